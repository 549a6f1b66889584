// Applications on the real host asking for the window-side services: a
// windowed client with the game's capabilities reads the input the desktop
// host stores before each update, opens its residency while initializing,
// queues an extension that the next frame's advance admits, and asks to exit;
// a headless server's capabilities offer none of these groups, so every
// operation gives its unavailable answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/window_services.h"
#include "qorv_testing/environment.h"
#include "residency_descriptor.h"
#include "toy_application.h"

namespace window_services_end_to_end_test {
namespace {

namespace di = qorv_entry_abi::desktop_input;
using qorv_residency::ResourceError;

// Two small applications run on a real host, and what they observe is compared as lists of
// strings. The fixture encodes a descriptor and an entry table for the chosen application class,
// and the host builds and drives the instance from those. The test never holds that instance, so
// the application writes its findings into the file-wide record, which the fixture clears before
// each test. Both applications share the manifest and the input formatter. Each test starts the
// host, runs one or two frames, compares the record and stops the host.
qorv_residency::ResourceManifest manifest() {
  std::vector<qorv_residency::ResourceSpec> specs;
  specs.push_back({.id = *qorv_residency::ResourceId::try_new(1),
                   .source = *qorv_residency::ResourceSource::try_new(1, "models/hull.bin"),
                   .digest = {},
                   .kind = qorv_residency::resource_kind::kRawBytes,
                   .format = 1,
                   .limits = {64, 64, 0},
                   .dependencies = {}});
  return *qorv_residency::ResourceManifest::try_new(std::move(specs));
}

// What the application saw, frame by frame.
struct Seen {
  std::optional<ResourceError> open_error;  // nothing: a session was opened
  bool session = false;
  std::vector<std::string> frames;          // one line per update
  // Two levels: an empty optional means no result was handed over yet, while a present one holds
  // the extension's own success or error.
  std::optional<std::expected<void, ResourceError>> result;
  // The headless answers.
  std::vector<std::string> answers;
};
// Global because the host constructs the application, which leaves the test no pointer through
// which to read members. It outlives a single test, so SetUp must reset it.
Seen seen;

// Reading input has three outcomes: an error, success without a snapshot, and success with one.
// They become "input <error>", "input none" and a line of fields, so a single string comparison
// tells them apart.
std::string input_line(qorv_host_api::ProductHost& host) {
  const auto input = host.read_input();
  if (!input) return "input " + debug_string(input.error());
  if (!*input) return "input none";
  const auto& s = **input;
  return "input focused=" + std::to_string(s.focused) + " keys=" + std::to_string(s.held_key_count()) +
         " controllers=" + std::to_string(s.controller_count) + " pointer=" + std::to_string(s.pointer_x) + "," +
         std::to_string(s.pointer_y);
}

// Every callback returns success whatever the services answered. A refusal therefore shows up in
// the record instead of making the start or the update fail.
class WindowApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    auto session = host.open_residency(manifest(), {805306368, 0, 0, 0, 256, 256, 0, 2});
    if (session) {
      seen.session = true;
      // Ownership moves into the member so that a granted session would last until shutdown rather
      // than end with this call.
      session_ = std::move(*session);
    } else {
      seen.open_error = session.error();
    }
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    // Incremented before use, so the first update is frame 1, matching the numbers the test passes
    // to frame().
    ++frame_;
    seen.frames.push_back(input_line(host));
    if (frame_ == 1) {
      const auto queued = host.queue_residency_extension(
          manifest(), {{"models/hull.glb", *qorv_residency::ResourceId::try_new(1), *qorv_residency::ResourceId::try_new(1)}});
      seen.frames.push_back(queued ? "queued" : "refused");
      // Polled in the same update that queued the extension, to show that queueing alone yields no
      // result; the residency advance that admits it comes at the start of the next frame.
      seen.frames.push_back(host.take_residency_extension_result() ? "result" : "no result yet");
    }
    if (frame_ == 2) {
      // Frame 2's advance has run by now, so the result is ready. It is stored whole and the test
      // checks both its presence and its value.
      seen.result = host.take_residency_extension_result();
      seen.frames.push_back(host.request_exit() ? "exit requested" : "exit not taken");
    }
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override { session_.reset(); }

 private:
  int frame_ = 0;
  std::unique_ptr<qorv_residency::ResourceSession> session_;
};

// Appends one answer per operation, in call order. The test compares the whole list, so adding or
// moving a call here means changing the expected list at the same position.
class HeadlessApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    const auto session = host.open_residency(manifest(), {});
    seen.answers.push_back(session ? "session" : std::string(qorv_residency::name(session.error())));
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    auto& a = seen.answers;
    a.push_back(input_line(host));
    a.push_back(host.read_presentation_surface() ? "surface" : "no surface");
    a.push_back(host.read_display_metrics() ? "metrics" : "no metrics");
    a.push_back(host.read_local_lighting_telemetry() ? "telemetry" : "no telemetry");
    a.push_back(host.request_exit() ? "exit taken" : "exit not taken");
    a.push_back(host.graphics_settings() ? "graphics" : "no graphics");
    // Only Unavailable gives "save unavailable"; any other outcome, including a different failure,
    // is recorded as "saved" and breaks the comparison.
    a.push_back(host.save_graphics_quality(qorv_host_api::GraphicsQuality::Low) ==
                        qorv_host_api::GraphicsQualitySave::Unavailable
                    ? "save unavailable"
                    : "saved");
    a.push_back(host.start_gameplay_recording({}) ? "started" : "not started");
    a.push_back(host.stop_gameplay_recording() ? "stopped" : "not stopped");
    a.push_back(host.gameplay_recording_snapshot() ? "snapshot" : "no snapshot");
    a.push_back(host.perform_gameplay_recording_action(1) ? "performed" : "not performed");
    a.push_back(host.write_clipboard("x").error() == qorv_host_api::ClipboardError::Unavailable ? "no clipboard"
                                                                                                : "clipboard");
    a.push_back(host.measure_text({}) ? "measured" : "not measured");
    const auto queued = host.queue_residency_retirement(manifest());
    a.push_back(queued ? "queued" : std::string(qorv_residency::name(queued.error())));
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {}
};

// Owns the host context and everything handed to it at start. Tests stop the host themselves as
// part of what they check, and TearDown covers a test that left early at a failed assertion.
class WindowServicesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    env_.set_home("/home/pilot");
    qorvApplicationHostReset(context.get());
  }
  void TearDown() override {
    // The application must be stopped before the runtime is released, and only if one is still
    // attached.
    if (context->application) qorvApplicationHostStop(context.get());
    qorvApplicationHostReleaseRuntime(context.get());
  }

  // Encodes the descriptor and the table into fixture members rather than locals, because the host
  // receives raw pointers to them and the table is built around the address of the constructor
  // member. Both tests keep using the host long after this call returns.
  template <typename App>
  bool start(const qorv_entry_abi::ApplicationDescriptor& d, const void* presentation, const void* audio) {
    descriptor = qorv_entry_abi::RawApplicationDescriptorV1::from(d);
    entry = qorv_entry_abi::ApplicationEntryTableV1::encode(
        qorv_entry_abi::product_entry_functions<App>(&constructor, presentation, audio));
    return qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), nullptr, nullptr, 0);
  }

  // One desktop frame: advance residency, the host's input capture, update.
  bool frame(std::uint64_t number, const di::DesktopInputSnapshot& input) {
    // The advance comes before the update so that work queued in one frame is settled when the
    // next update looks for it. Time is in nanoseconds at about 60 frames a second: frame 2 passes
    // 33,333,334. Success is 0 here but 1 for the input setter below.
    if (qorvApplicationSessionAdvanceResidency(&context->session, number * 16666667, number) != 0) return false;
    const di::RecordBytes record = di::encode(input);
    if (qorvApplicationHostSetInputSnapshotV1(context.get(), record.data()) != 1) return false;
    return qorvApplicationHostUpdate(context.get(), number / 60.0, 1.0f / 60.0f);
  }

  // Declared first and so destroyed last, after the constructor, descriptor and table that were
  // passed to the host.
  std::unique_ptr<qorv_native::ApplicationHostContext> context =
      std::make_unique<qorv_native::ApplicationHostContext>();
  qorv_entry_abi::EntryConstructor constructor;
  // Only an initial value; start() replaces it, and the empty entry table below, before the host
  // sees either.
  qorv_entry_abi::RawApplicationDescriptorV1 descriptor =
      qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
  qorv_entry_abi::ApplicationEntryTableV1 entry = qorv_entry_abi::ApplicationEntryTableV1::encode({});
  qorv_testing::ScopedEnvironment env_;
};

TEST_F(WindowServicesEndToEnd, WindowedClientReadsInputAndAdmitsItsExtensionNextFrame) {
  toy::ResidencyDescriptor residency;
  toy::CallbackTables callbacks;
  // Must be set after SetUp's reset and before start, since the application opens its residency
  // during initialization, inside the start call.
  context->residency_descriptor = residency.data();
  ASSERT_TRUE(start<WindowApplication>(qorv_entry_abi::kGameDescriptor, callbacks.presentation.data(),
                                       callbacks.audio.data()))
      << context->last_status;
  // The residency is asked while initializing; this host grants no file for
  // the manifest's one resource.
  EXPECT_FALSE(seen.session);
  // The headless host answers the same request with Unavailable. Getting SourceDenied here shows
  // that the service was offered and that the manifest's source was what it refused.
  EXPECT_EQ(seen.open_error, ResourceError::SourceDenied);

  di::DesktopInputSnapshot input;
  input.focused = 1;
  input.held_keys[1] = 0b11;  // keys 64 and 65
  input.framebuffer_width = 1280;
  input.framebuffer_height = 720;
  input.pointer_present = 1;
  input.pointer_x = 400;
  input.pointer_y = 300;
  ASSERT_TRUE(frame(1, input));
  // The coordinates stay at 400,300 in the snapshot, yet the second frame is expected to read 0,0:
  // without a pointer, its old position must not reach the application.
  input.pointer_present = 0;
  ASSERT_TRUE(frame(2, input));
  // The first three lines come from frame 1 and the last two from frame 2.
  EXPECT_EQ(seen.frames, (std::vector<std::string>{
                             "input focused=1 keys=2 controllers=0 pointer=400,300",
                             "queued",
                             "no result yet",
                             "input focused=1 keys=2 controllers=0 pointer=0,0",
                             "exit requested",
                         }));
  // Stops the test when no result arrived, because the next line dereferences it.
  ASSERT_TRUE(seen.result.has_value()) << "admitted by the second frame's advance";
  // The extension was accepted into the queue and still ends in an error, so "queued" promises
  // only that a result will follow.
  EXPECT_EQ(*seen.result, std::unexpected(ResourceError::Unavailable)) << "residency never opened";
  // The request only raises a flag on the context; the host keeps its application until the
  // explicit stop below.
  EXPECT_EQ(context->exit_requested, 1u);
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
}

TEST_F(WindowServicesEndToEnd, HeadlessCapabilitiesOfferNoneOfTheWindowServices) {
  ASSERT_TRUE(start<HeadlessApplication>(qorv_entry_abi::kHeadlessDescriptor, nullptr, nullptr))
      << context->last_status;
  ASSERT_TRUE(frame(1, di::DesktopInputSnapshot{})) << "the setter itself works on any host";
  // The first entry comes from initialization and the other fourteen from the single update.
  // "Unavailable" appears twice, for opening the residency and for queueing a retirement.
  EXPECT_EQ(seen.answers, (std::vector<std::string>{
                              "Unavailable",
                              "input none",
                              "no surface",
                              "no metrics",
                              "no telemetry",
                              "exit not taken",
                              "no graphics",
                              "save unavailable",
                              "not started",
                              "not stopped",
                              "no snapshot",
                              "not performed",
                              "no clipboard",
                              "not measured",
                              "Unavailable",
                          }));
  // A refused exit request must leave the flag untouched.
  EXPECT_EQ(context->exit_requested, 0u);
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
}

}  // namespace

}  // namespace window_services_end_to_end_test
