// The window-side host functions on a real host context, reached the way the
// application reaches them: through a RawProductHost over a table of the
// native group functions. The setters refuse and keep; the surface, metrics
// and telemetry are read only when held and valid; graphics and recording
// answer without providers as the headless host does, and forward to the
// desktop host's providers when they are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/window_records.h"
#include "qorv_native/host_context.h"
#include "qorv_native/service_groups.h"
#include "qorv_native/window_services.h"

namespace qorv_native {
namespace services_window_services_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace di = qorv_entry_abi::desktop_input;
namespace wr = qorv_entry_abi::window_records;
namespace rr = qorv_entry_abi::recording_record;
using qorv_host_api::HostGroup;
using qorv_host_api::HostInputError;

// Used both to build the table and to check that each group has its functions, so a group added
// here is covered by both.
constexpr HostGroup kWindowGroups[] = {HostGroup::Input,           HostGroup::PresentationSurface,
                                       HostGroup::ExitRequest,     HostGroup::GraphicsSettings,
                                       HostGroup::GameplayRecording, HostGroup::DisplayMetrics,
                                       HostGroup::LocalLightingTelemetry};

// Each test gets a fresh context. Tests change its fields directly where the window side would,
// then look at the result through the product host or the raw functions.
class WindowServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // As qorvApplicationHostReset leaves it.
    b::store_u32(context->input_snapshot.data(), 0, 1);
    // Version 1 and size 3616 form the header that the input reader requires. Everything after it
    // can stay zero, which reads as an empty snapshot.
    b::store_u32(context->input_snapshot.data(), 4, 3616);
  }

  // The product host of an application given the window-side groups.
  qorv_entry_abi::RawProductHost host() {
    // The host takes what it needs before this local table goes away. The context pointer written
    // into each group is only borrowed, so the host must not be used after the fixture's context
    // is gone.
    qorv_entry_abi::HostServicesTableV1 table;
    for (const HostGroup g : kWindowGroups) {
      const auto& layout = qorv_host_api::host_group_layout(g);
      const GroupFunctions functions = native_group_functions(g);
      // The function array has one length for every group, so it is cut to the count given by the
      // group's layout before it is written.
      table.write_group(g, 1, layout.size(), context.get(), std::span(functions).first(layout.function_count));
    }
    return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
  }

  std::unique_ptr<ApplicationHostContext> context = std::make_unique<ApplicationHostContext>();
};

// A valid snapshot with one named controller. The slot works as a marker: 2 is the stored record,
// 9 the refused ones and 4 the nameless one.
di::DesktopInputSnapshot pad_record(std::uint32_t slot) {
  di::DesktopInputSnapshot r;
  r.focused = 1;
  r.controller_count = 1;
  r.controllers[0].slot = slot;
  r.controllers[0].set_name("Controller 2");
  r.controllers[0].set_identifier("joystick-2");
  r.framebuffer_width = 800;
  r.framebuffer_height = 600;
  return r;
}

TEST_F(WindowServices, EveryWindowGroupHasItsFunctions) {
  for (const HostGroup g : kWindowGroups) {
    const GroupFunctions functions = native_group_functions(g);
    const std::uint32_t count = qorv_host_api::host_group_layout(g).function_count;
    // Only the first `count` entries must be set; any later ones belong to no function of this
    // group and are not checked.
    EXPECT_TRUE(std::all_of(functions.begin(), functions.begin() + count, [](auto f) { return f != nullptr; }))
        << static_cast<int>(g);
  }
}

TEST_F(WindowServices, InputSetterStoresOrRefusesAndKeepsThePrevious) {
  auto app = host();
  const auto empty = app.read_input();
  // Two layers are tested: the outer one says the read did not fail, the inner one that a snapshot
  // is there.
  ASSERT_TRUE(empty && *empty) << "a reset host holds an empty snapshot";
  EXPECT_FALSE((*empty)->focused);
  EXPECT_EQ((*empty)->controller_count, 0);

  const di::RecordBytes first = di::encode(pad_record(2));
  EXPECT_EQ(qorvApplicationHostSetInputSnapshotV1(context.get(), first.data()), 1u);
  EXPECT_EQ(context->last_status, 0u);
  const auto read = app.read_input();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->controllers[0].slot, 2);
  EXPECT_EQ((*read)->framebuffer_width, 800u);

  struct Row {
    const char* name;
    void (*change)(di::DesktopInputSnapshot&);
  };
  // Each row spoils one field of an otherwise valid record, so a refusal points to that check
  // alone: version, size, a focus flag that is neither 0 nor 1, or too many controllers.
  const Row refused[] = {
      {"version 2", [](di::DesktopInputSnapshot& r) { r.version = 2; }},
      {"size 3560", [](di::DesktopInputSnapshot& r) { r.size = 3560; }},
      {"focus 2", [](di::DesktopInputSnapshot& r) { r.focused = 2; }},
      {"17 controllers", [](di::DesktopInputSnapshot& r) { r.controller_count = 17; }},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    // Cleared first, so the 1 expected below must come from this call and not from the row before.
    context->last_status = 0;
    // Slot 9 differs from the stored slot 2, so a setter that copied before checking would fail
    // the byte comparison below.
    di::DesktopInputSnapshot r = pad_record(9);
    row.change(r);
    const di::RecordBytes bytes = di::encode(r);
    EXPECT_EQ(qorvApplicationHostSetInputSnapshotV1(context.get(), bytes.data()), 0u);
    EXPECT_EQ(context->last_status, 1u) << "invalid argument";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), context->input_snapshot.begin())) << "the previous stays";
  }
  context->last_status = 0;
  EXPECT_EQ(qorvApplicationHostSetInputSnapshotV1(context.get(), nullptr), 0u);
  EXPECT_EQ(context->last_status, 1u);
  // With no context there is nowhere to store a status, so the return value is the only answer.
  EXPECT_EQ(qorvApplicationHostSetInputSnapshotV1(nullptr, first.data()), 0u);

  // The host checks only what it must; the logic refuses the rest.
  di::DesktopInputSnapshot nameless = pad_record(4);
  // The setter stores this record and answers 1, because an empty name is not among its checks.
  // The logic finds it on reading and reports InvalidSnapshot, which is an error and not a missing
  // snapshot.
  nameless.controllers[0].set_name("");
  const di::RecordBytes stored = di::encode(nameless);
  EXPECT_EQ(qorvApplicationHostSetInputSnapshotV1(context.get(), stored.data()), 1u);
  const auto refused_read = app.read_input();
  ASSERT_FALSE(refused_read.has_value());
  EXPECT_EQ(refused_read.error(), HostInputError{HostInputError::Kind::InvalidSnapshot});
}

TEST_F(WindowServices, InputReadNeedsTheHeader) {
  // The caller writes version and size into the record before the call, so the host knows how much
  // room it has. A zeroed record therefore fails.
  alignas(8) std::array<std::uint8_t, 3616> record{};
  EXPECT_EQ(qorvApplicationHostReadInputV1(context.get(), record.data()), 2u) << "no header";
  b::store_u32(record.data(), 0, 1);
  // One byte short of the full size, which shows that the size must match and that a right version
  // is not enough.
  b::store_u32(record.data(), 4, 3615);
  EXPECT_EQ(qorvApplicationHostReadInputV1(context.get(), record.data()), 2u);
  b::store_u32(record.data(), 4, 3616);
  EXPECT_EQ(qorvApplicationHostReadInputV1(context.get(), record.data()), 0u);
  EXPECT_EQ(qorvApplicationHostReadInputV1(context.get(), nullptr), 2u);
  EXPECT_EQ(qorvApplicationHostReadInputV1(nullptr, record.data()), 2u);
}

TEST_F(WindowServices, SurfaceAndMetricsOnlyWhenCapturedAndValid) {
  auto app = host();
  EXPECT_FALSE(app.read_presentation_surface()) << "nothing captured this frame";
  EXPECT_FALSE(app.read_display_metrics());
  qorv_host_api::PresentationSurfaceSnapshot surface;
  surface.pixel_width = 1280;
  surface.pixel_height = 720;
  surface.heading_degrees = 90.0f;
  surface.view[0] = surface.projection[5] = 1.0f;
  wr::encode_presentation_surface(surface, context->presentation_surface);
  // The bytes are already in the context here; only the captured flag is still 0. Writing a record
  // and raising its flag are separate steps, and the read needs both.
  EXPECT_FALSE(app.read_presentation_surface()) << "a record from an earlier frame is not read";
  context->presentation_surface_captured = 1;
  const auto read = app.read_presentation_surface();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pixel_width, 1280u);
  EXPECT_EQ(read->heading_degrees, 90.0f);
  EXPECT_EQ(read->projection[5], 1.0f);
  // The flag is still 1, so the refusal now comes from the value: an infinite number in the camera
  // vector makes the whole surface unreadable.
  surface.camera_forward[0] = std::numeric_limits<float>::infinity();
  wr::encode_presentation_surface(surface, context->presentation_surface);
  EXPECT_FALSE(app.read_presentation_surface()) << "captured but not valid";

  wr::encode_display_metrics({2560, 1440, 1280, 720}, context->display_metrics);
  EXPECT_FALSE(app.read_display_metrics());
  context->display_metrics_valid = 1;
  EXPECT_EQ(app.read_display_metrics(), (qorv_host_api::DisplayMetrics{2560, 1440, 1280, 720}));
  // The valid flag stays set and only the third number drops to 0, so the zero itself is what
  // refuses the metrics.
  wr::encode_display_metrics({2560, 1440, 0, 720}, context->display_metrics);
  EXPECT_FALSE(app.read_display_metrics());

  // Just a non-null output for the metrics call, so that its null context is the only bad
  // argument.
  std::array<std::uint8_t, 164> out{};
  EXPECT_EQ(qorvApplicationHostReadPresentationSurfaceV1(context.get(), nullptr), 2u);
  EXPECT_EQ(qorvApplicationHostReadDisplayMetricsV1(nullptr, out.data()), 2u);
}

TEST_F(WindowServices, TelemetryIsStoredOnlyWhenEveryRuleHolds) {
  auto app = host();
  EXPECT_FALSE(app.read_local_lighting_telemetry()) << "none stored yet";
  const qorv_host_api::LocalLightingTelemetry good{40, 32, 48, 8, 200, 1500, 12, 4096, 2.5f, 1, 1};
  std::array<std::uint8_t, 44> bytes{};
  wr::encode_local_lighting_telemetry(good, bytes);
  EXPECT_EQ(qorvApplicationHostSetLocalLightingTelemetryV1(context.get(), bytes.data()), 1u);
  EXPECT_EQ(app.read_local_lighting_telemetry(), good);
  // The first record goes over a limit with 129 in its first field. The other three are `good`
  // with one field set to 0: the eighth, the second and the tenth in turn. They break rules that
  // tie fields together, as each of those fields holds a plain number on its own.
  for (const auto& broken : {qorv_host_api::LocalLightingTelemetry{129, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0, 0},
                             qorv_host_api::LocalLightingTelemetry{40, 32, 48, 8, 200, 1500, 12, 0, 2.5f, 1, 1},
                             qorv_host_api::LocalLightingTelemetry{40, 0, 48, 8, 200, 1500, 12, 4096, 2.5f, 1, 1},
                             qorv_host_api::LocalLightingTelemetry{40, 32, 48, 8, 200, 1500, 12, 4096, 2.5f, 0, 1}}) {
    wr::encode_local_lighting_telemetry(broken, bytes);
    EXPECT_EQ(qorvApplicationHostSetLocalLightingTelemetryV1(context.get(), bytes.data()), 0u);
    // Reading the good record back after every refusal shows that the setter checks before it
    // writes.
    EXPECT_EQ(app.read_local_lighting_telemetry(), good) << "the stored record stays";
  }
  EXPECT_EQ(qorvApplicationHostSetLocalLightingTelemetryV1(context.get(), nullptr), 0u);
}

TEST_F(WindowServices, ExitRequestSetsTheFlag) {
  auto app = host();
  EXPECT_EQ(context->exit_requested, 0u);
  EXPECT_TRUE(app.request_exit());
  EXPECT_EQ(context->exit_requested, 1u);
  // A repeated request succeeds too, so callers need not remember whether they have already asked.
  EXPECT_TRUE(app.request_exit());
  EXPECT_EQ(context->exit_requested, 1u) << "the flag stays set";
}

TEST_F(WindowServices, WithoutProvidersGraphicsAndRecordingAnswerAsTheHeadlessHost) {
  alignas(8) std::array<std::uint8_t, 2360> record{};
  // Filled with 0xCD so that the zeros below are known to be written. All 2,360 bytes are checked
  // after the recording read, which clears the record even though it answers 1 for no snapshot.
  record.fill(0xCD);
  EXPECT_EQ(qorvApplicationHostReadGraphicsSettingsV1(context.get(), record.data()), 1u);
  // Without providers a save answers -1, which the logic turns into Unavailable. That keeps it
  // apart from 0, which a provider gives for a failed save.
  EXPECT_EQ(qorvApplicationHostSaveGraphicsQualityV1(context.get(), 2), -1);
  EXPECT_EQ(qorvApplicationHostStartGameplayRecordingV1(context.get(), 1, 60, 1, 1, 30), 0u);
  EXPECT_EQ(qorvApplicationHostStopGameplayRecordingV1(context.get()), 0u);
  EXPECT_EQ(qorvApplicationHostPerformGameplayRecordingActionV1(context.get(), 1), 0u);
  EXPECT_EQ(qorvApplicationHostReadGameplayRecordingV1(context.get(), record.data()), 1u);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t v) { return v == 0; })) << "zeroed";

  auto app = host();
  EXPECT_FALSE(app.graphics_settings());
  EXPECT_EQ(app.save_graphics_quality(qorv_host_api::GraphicsQuality::High), qorv_host_api::GraphicsQualitySave::Unavailable);
  EXPECT_FALSE(app.start_gameplay_recording({}));
  EXPECT_FALSE(app.stop_gameplay_recording());
  EXPECT_FALSE(app.perform_gameplay_recording_action(0));
  EXPECT_FALSE(app.gameplay_recording_snapshot());
}

// Scripted desktop-host providers.
struct Desktop {
  std::uint32_t quality = 3;
  std::uint32_t locked = 0;
  std::uint32_t save_answer = 1;
  std::vector<std::uint32_t> saved;
  std::vector<std::uint32_t> start_words;
  // One answer shared by all four recorder callbacks, so setting it to 0 makes start, stop, read
  // and action fail together.
  std::uint32_t answer = 1;
  bool record_was_zeroed = false;
  rr::GameplayRecordingRecord recording;
  std::vector<std::uint32_t> actions;
};

Desktop& desktop(void* context) { return *static_cast<Desktop*>(context); }

// The callbacks are lambdas without captures, stored as plain function pointers, so they reach
// their state only through the &d passed back as the first argument. `d` must stay alive while the
// context is used. The initializers go by position, so their order must follow the fields.
void install_providers(ApplicationHostContext& c, Desktop& d) {
  c.graphics_preferences = {&d, [](void* x) { return desktop(x).quality; }, [](void* x) { return desktop(x).locked; },
                            [](void* x, std::uint32_t q) {
                              desktop(x).saved.push_back(q);
                              return desktop(x).save_answer;
                            }};
  c.gameplay_recorder = {&d,
                         [](void* x, const std::uint32_t* words) {
                           // The words are copied, six of them, so the test can look at them after
                           // the call has returned.
                           desktop(x).start_words.assign(words, words + 6);
                           return desktop(x).answer;
                         },
                         [](void* x) { return desktop(x).answer; },
                         [](void* x, void* record) {
                           const auto* p = static_cast<const std::uint8_t*>(record);
                           // Checked before encode overwrites the record; the other order would
                           // lose the proof that the host had cleared it.
                           desktop(x).record_was_zeroed = std::all_of(p, p + 2360, [](std::uint8_t v) { return v == 0; });
                           // The record is written even when the answer is 0, so a missing
                           // snapshot in that case comes from the answer and not from an empty
                           // record.
                           rr::encode(desktop(x).recording, std::span<std::uint8_t, 2360>(static_cast<std::uint8_t*>(record), 2360));
                           return desktop(x).answer;
                         },
                         [](void* x, std::uint32_t action) {
                           desktop(x).actions.push_back(action);
                           return desktop(x).answer;
                         }};
}

TEST_F(WindowServices, GraphicsForwardToThePreferences) {
  Desktop d;
  install_providers(*context, d);
  // Tier and quality use separate scales: tier 2 and quality 3 both come out as High. The fallback
  // mask is passed on unchanged, 0x11 in and 0x11 out.
  context->graphics_active_tier = 2;
  context->graphics_fallback_mask = 0x00000011;
  auto app = host();
  EXPECT_EQ(app.graphics_settings(), (qorv_host_api::GraphicsSettings{qorv_host_api::GraphicsQuality::High,
                                                                       qorv_host_api::RenderTier::High, false, 0x11}));
  d.locked = 1;
  // The provider's number is passed on as it is and the logic checks it. One unknown quality drops
  // the whole settings result, including the lock flag.
  d.quality = 7;
  EXPECT_FALSE(app.graphics_settings()) << "a quality the logic does not know";
  d.quality = 0;
  EXPECT_TRUE(app.graphics_settings()->locked_by_environment);
  using Save = qorv_host_api::GraphicsQualitySave;
  // The provider's answers 1, 2 and 3 each have a meaning of their own. 0 and the unknown 9 both
  // become Failed, so a new answer code would read as a failure until it is mapped.
  const std::pair<std::uint32_t, Save> saves[] = {
      {1, Save::Saved}, {2, Save::Unchanged}, {3, Save::Locked}, {0, Save::Failed}, {9, Save::Failed}};
  for (const auto& [answer, expected] : saves) {
    d.save_answer = answer;
    EXPECT_EQ(app.save_graphics_quality(qorv_host_api::GraphicsQuality::Balanced), expected) << answer;
  }
  // Balanced is sent as 2, once for each of the five answers. `locked` is still 1 here, so the
  // logic does not stop a save itself but leaves the refusal to the provider.
  EXPECT_EQ(d.saved, (std::vector<std::uint32_t>{2, 2, 2, 2, 2}));
}

TEST_F(WindowServices, RecordingForwardsToTheRecorder) {
  Desktop d;
  install_providers(*context, d);
  d.recording.supported = 1;
  d.recording.state = 1;
  rr::GameplayRecordingRecord::set_text(d.recording.library_path, "/home/pilot/Videos/Vortanis");
  auto app = host();
  EXPECT_TRUE(app.start_gameplay_recording({1, 60, 1, 1, 120}));
  // Five request values become six words: 120 moves from fifth to sixth place behind the inserted
  // 0. A recorder that reads the minutes at index 4 would get 0.
  EXPECT_EQ(d.start_words, (std::vector<std::uint32_t>{1, 60, 1, 1, 0, 120})) << "a zero word before the minutes";
  const auto snapshot = app.gameplay_recording_snapshot();
  // Looked at right after the read, since it tells what the record held when the recorder was
  // called.
  EXPECT_TRUE(d.record_was_zeroed);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->state, qorv_host_api::GameplayRecordingState::Ready);
  EXPECT_EQ(snapshot->library_path, "/home/pilot/Videos/Vortanis");
  EXPECT_TRUE(app.perform_gameplay_recording_action(3));
  EXPECT_EQ(d.actions, std::vector<std::uint32_t>{3});
  EXPECT_TRUE(app.stop_gameplay_recording());
  // The recording data stays valid from here on; only the answer changes, so each false below is
  // the recorder's refusal passed on by the host.
  d.answer = 0;
  EXPECT_FALSE(app.start_gameplay_recording({1, 60, 1, 1, 120}));
  EXPECT_FALSE(app.gameplay_recording_snapshot()) << "the recorder gave no snapshot";
  EXPECT_FALSE(app.stop_gameplay_recording());
  EXPECT_FALSE(app.perform_gameplay_recording_action(0));
}

}  // namespace
}  // namespace services_window_services_test
}  // namespace qorv_native
