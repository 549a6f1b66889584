// The control and telemetry exports' argument checks and statuses on an
// application the native host started, and the boundary that turns a
// failure into status 5.
#include "qorv_headless_ffi/control.h"
#include "qorv_headless_ffi/telemetry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_testing/environment.h"
#include "recording_runtime.h"
#include "server_launches.h"

namespace control_test {
namespace {

// An offline server on the default arena, started through the real host
// (another launch when a fixture names one).
class ControlExports : public ::testing::Test {
 protected:
  // A fatal failure in here skips the test body, but GoogleTest still runs TearDown, so every
  // return path leaves the context to be stopped and released there. The environment is set before
  // the host starts, so the application finds its home and settings path in the scratch directory.
  void SetUp() override {
    env.set_home(home.path());
    env.set("QORV_PLAYER_SETTINGS_PATH", home / "settings/player-settings.ini");
    server_test::reset_runtime_script();
    arena = server_test::source_path(server_test::kDefaultArena);
    ship = server_test::source_path(server_test::kShippedManifest);
    // The config takes bare character pointers from `arena` and `ship`. Both strings are fixture
    // members, so the pointers stay good after SetUp returns; they must not become locals or be
    // reassigned while a test runs.
    qorv_native::ContentBindingsLaunchConfig config;
    config.runtime_arena_path = arena.c_str();
    config.ship_manifest_path = ship.c_str();
    ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), &config));
    // This table is a local and is gone once SetUp returns, unlike `descriptor` and `entry`, which
    // are members because the session keeps them.
    alignas(8) std::array<std::uint8_t, 104> table{};
    qorvContentBindingsTable(table.data(), bindings.get());
    qorvApplicationHostReset(context.get());
    const auto record = server_test::launch_record(fields);
    // The start's own lines are captured and dropped. Its result waits in `started` until the
    // capture has ended: an ASSERT directly on the call could return with standard output still
    // captured, and GoogleTest aborts when a second capture of the same stream begins.
    testing::internal::CaptureStdout();
    const bool started = qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), table.data(),
                                                  record.data(), static_cast<std::uint32_t>(record.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << context->last_status;
    application = context->application;
  }
  // Stop comes before the release of the runtime. The members are destroyed only after this, so
  // the descriptor, entry table and bindings outlast the session that uses them.
  void TearDown() override {
    qorvApplicationHostStop(context.get());
    qorvApplicationHostReleaseRuntime(context.get());
  }

  // SetUp encodes this into the launch record, so a derived fixture picks another launch by
  // assigning it in its constructor.
  server_test::LaunchFields fields = server_test::offline_launch();
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
  std::string arena;
  std::string ship;
  std::unique_ptr<qorv_native::ContentBindings> bindings = std::make_unique<qorv_native::ContentBindings>();
  std::unique_ptr<qorv_native::ApplicationHostContext> context =
      std::make_unique<qorv_native::ApplicationHostContext>();
  // Declared ahead of `entry`, whose initialiser passes its address on. Members are built in
  // declaration order and destroyed in reverse, so the constructor object exists before the table
  // and outlives it.
  qorv_entry_abi::EntryConstructor constructor;
  // The session keeps both tables for as long as it runs.
  qorv_entry_abi::RawApplicationDescriptorV1 descriptor =
      qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
  qorv_entry_abi::ApplicationEntryTableV1 entry = qorv_entry_abi::ApplicationEntryTableV1::encode(
      qorv_entry_abi::product_entry_functions<server_test::RecordedServerApplication>(&constructor));
  void* application = nullptr;
};

// The offline application has no lane, so well-formed lane commands end in 4. A 1 from the same
// application therefore shows that the argument was refused before the lane was looked for.
TEST_F(ControlExports, ArgumentsAreCheckedBeforeTheLane) {
  const std::string address = "127.0.0.1";
  const std::string name = "DebugClient";
  // For the address and the name only a refused length is tried. For the control text both sides
  // are: 255 bytes get as far as the missing lane (4) and 256 do not (1).
  const std::string long_address(128, 'a');
  const std::string long_name(64, 'n');
  const std::string long_control(256, 'c');
  // The byte 0xC3 opens a two-byte UTF-8 sequence and the string ends there, so the text is
  // truncated rather than merely non-ASCII. The next two strings are valid UTF-8 and fail only for
  // their control character.
  const std::string bad_utf8 = "pilot\xc3";
  const std::string newline = "pilot\n";
  const std::string del = "pilot\x7f";
  // The starting values are chosen so that a write shows: `owns` has to change to 1 and `out` has
  // to stay at -1.
  std::uint32_t owns = 0;
  std::int32_t out = -1;
  // The length always comes from the string, so an empty address arrives as a valid pointer with
  // length 0. A null pointer with a length cannot be made this way, and the row for it calls the
  // export directly.
  const auto handshake = [&](void* app, const std::string& a, const std::string& n) {
    return qorvHeadlessDebugRequestHandshakeV1(app, a.data(), static_cast<std::uint32_t>(a.size()), 47070, n.data(),
                                               static_cast<std::uint32_t>(n.size()));
  };
  // The control text is a raw pointer with its own length, so a row can pass null with 0. That
  // means no control text and is accepted, unlike a null address with a length.
  const auto input = [&](void* app, const std::string& a, const std::string& id, const char* control,
                         std::uint32_t control_length) {
    return qorvHeadlessDebugSubmitInputV1(app, a.data(), static_cast<std::uint32_t>(a.size()), 47070, id.data(),
                                          static_cast<std::uint32_t>(id.size()), control, control_length);
  };
  struct Row {
    const char* name;
    // The call is stored and made only in the loop below, under the row's trace, so building the
    // table touches neither the application nor `owns` and `out`.
    std::function<std::uint32_t()> call;
    std::uint32_t status;
  };
  // The on/off exports accept 0 and 1 and refuse 2 or 7 with status 1. Player 24 gets the same 4
  // as player 0, so on this application the number is not treated as a bad argument. In the direct
  // handshake call, 11 is the length of "DebugClient".
  const std::vector<Row> rows = {
      {"owns: null application", [&] { return qorvHeadlessOwnsRuntimeV1(nullptr, &owns); }, 1},
      {"owns: null out", [&] { return qorvHeadlessOwnsRuntimeV1(application, nullptr); }, 1},
      {"owns", [&] { return qorvHeadlessOwnsRuntimeV1(application, &owns); }, 0},
      {"activate: null", [&] { return qorvHeadlessActivateTransportV1(nullptr); }, 1},
      {"activate: no lane", [&] { return qorvHeadlessActivateTransportV1(application); }, 4},
      {"admission: null", [&] { return qorvHeadlessSetFreshAdmissionOpenV1(nullptr, 1); }, 1},
      {"admission: 2", [&] { return qorvHeadlessSetFreshAdmissionOpenV1(application, 2); }, 1},
      {"admission: no server lane", [&] { return qorvHeadlessSetFreshAdmissionOpenV1(application, 0); }, 4},
      {"suspend: null", [&] { return qorvHeadlessSetNetworkSuspendedV1(nullptr, 0); }, 1},
      {"suspend: 7", [&] { return qorvHeadlessSetNetworkSuspendedV1(application, 7); }, 1},
      {"suspend: no lane", [&] { return qorvHeadlessSetNetworkSuspendedV1(application, 1); }, 4},
      {"kill player: null out", [&] { return qorvHeadlessDebugKillPlayerV1(application, 0, nullptr); }, 1},
      {"kill player: null", [&] { return qorvHeadlessDebugKillPlayerV1(nullptr, 0, &out); }, 1},
      {"kill player 24", [&] { return qorvHeadlessDebugKillPlayerV1(application, 24, &out); }, 4},
      {"kill player 0", [&] { return qorvHeadlessDebugKillPlayerV1(application, 0, &out); }, 4},
      {"kill all: null out", [&] { return qorvHeadlessDebugKillAllV1(application, nullptr); }, 1},
      {"kill all", [&] { return qorvHeadlessDebugKillAllV1(application, &out); }, 4},
      {"handshake: null", [&] { return handshake(nullptr, address, name); }, 1},
      {"handshake: empty address", [&] { return handshake(application, "", name); }, 1},
      {"handshake: 128-byte address", [&] { return handshake(application, long_address, name); }, 1},
      {"handshake: 64-byte name", [&] { return handshake(application, address, long_name); }, 1},
      {"handshake: not UTF-8", [&] { return handshake(application, address, bad_utf8); }, 1},
      {"handshake: line feed", [&] { return handshake(application, newline, name); }, 1},
      {"handshake: DEL", [&] { return handshake(application, address, del); }, 1},
      {"handshake: null address with a length",
       [&] { return qorvHeadlessDebugRequestHandshakeV1(application, nullptr, 4, 47070, name.data(), 11); }, 1},
      {"handshake: no headless client", [&] { return handshake(application, address, name); }, 4},
      {"input: 64-byte id", [&] { return input(application, address, long_name, nullptr, 0); }, 1},
      {"input: 256-byte control", [&] { return input(application, address, name, long_control.data(), 256); }, 1},
      {"input: control with a line feed", [&] { return input(application, address, name, newline.data(), 6); }, 1},
      {"input: no control", [&] { return input(application, address, name, nullptr, 0); }, 4},
      {"input: 255-byte control", [&] { return input(application, address, name, long_control.data(), 255); }, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.status);
  }
  // Checked after the loop because the stored calls only run there.
  EXPECT_EQ(owns, 1u) << "the offline authority owns its runtime";
  EXPECT_EQ(out, -1) << "a refused kill leaves its answer alone";
}

// A trusted headless client of 127.0.0.1:47070 on the real host.
class ClientControlExports : public ControlExports {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so this assignment is in place when
  // the launch record is encoded. The base class's offline launch is built first and then
  // replaced.
  ClientControlExports() { fields = server_test::client_launch(); }
};

TEST_F(ClientControlExports, TheDebugCommandsReachTheClientOfTheirServer) {
  const auto handshake = [&](const std::string& address, std::uint16_t port) {
    const std::string name = "DebugClient";
    return qorvHeadlessDebugRequestHandshakeV1(application, address.data(), static_cast<std::uint32_t>(address.size()),
                                               port, name.data(), static_cast<std::uint32_t>(name.size()));
  };
  std::uint32_t owns = 0;
  ASSERT_EQ(qorvHeadlessOwnsRuntimeV1(application, &owns), 0u);
  EXPECT_EQ(owns, 1u) << "the client owns the process";
  // The rows below run on an activated transport, so a failure here ends the test instead of
  // failing each of them in turn.
  ASSERT_EQ(qorvHeadlessActivateTransportV1(application), 0u) << "an unbound transport";
  struct Row {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t status;
  };
  const std::string address = "127.0.0.1";
  const std::string id = "client-1";
  const std::string control = "fire thrust";
  const std::vector<Row> rows = {
      {"handshake: the client's server", [&] { return handshake(address, 47070); }, 0},
      {"handshake: another port", [&] { return handshake(address, 47071); }, 4},
      {"handshake: port 0", [&] { return handshake(address, 0); }, 4},
      {"handshake: another address", [&] { return handshake("127.0.0.2", 47070); }, 4},
      {"handshake: control character", [&] { return handshake("127.0.0.1\x1b", 47070); }, 1},
      {"input: before a session", [&] {
         return qorvHeadlessDebugSubmitInputV1(application, address.data(), 9, 47070, id.data(), 8, control.data(),
                                               static_cast<std::uint32_t>(control.size()));
       }, 4},
      {"suspend", [&] { return qorvHeadlessSetNetworkSuspendedV1(application, 1); }, 0},
      {"resume", [&] { return qorvHeadlessSetNetworkSuspendedV1(application, 0); }, 0},
      {"admission: no server lane", [&] { return qorvHeadlessSetFreshAdmissionOpenV1(application, 0); }, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.status);
  }
}

// The offline authority publishes its three telemetry lines; a record that
// breaks its rules is status 1, a boot id that is not lower-case hexadecimal
// 4, and neither writes a line.
TEST_F(ControlExports, OperationalTelemetryIsPublishedOrRefusedWhole) {
  // The braces zero every field that is not set below. Version and size must go with the record's
  // layout, and kind 2 is the one printed as phase=final.
  HeadlessOperationalSampleV1 sample{};
  sample.version = 1;
  sample.size = 192;
  sample.kind = 2;
  // Exactly 32 digits are copied, without the terminating zero.
  std::memcpy(sample.boot_id, "00112233445566778899aabbccddeeff", 32);
  sample.resident_bytes = 4096;
  sample.peak_resident_bytes = 8192;
  // The capture ends before anything is compared, so a failed expectation's own message is not
  // swallowed. `out` is overwritten by each call and cannot carry text over from an earlier one.
  const auto publish = [&](void* app, const HeadlessOperationalSampleV1* s, std::string& out) {
    testing::internal::CaptureStdout();
    const std::uint32_t status = qorvHeadlessPublishOperationalTelemetryV1(app, s);
    out = testing::internal::GetCapturedStdout();
    return status;
  };
  std::string out;
  ASSERT_EQ(publish(application, &sample, out), 0u);
  EXPECT_TRUE(out.starts_with("[server-health-v1] phase=final process_role=authoritative-server "
                              "boot_id=00112233445566778899aabbccddeeff "))
      << out;
  // The leading line feed makes sure the tag begins a line of its own. The order of these two
  // lines is not checked, only that the health line comes first.
  EXPECT_NE(out.find("\n[server-network-v1] phase=final "), std::string::npos) << out;
  EXPECT_NE(out.find("\n[server-queues-v1] phase=final "), std::string::npos) << out;

  // Each copy breaks one rule of a sample that was just accepted. 'A' is a hexadecimal digit and
  // wrong only in its case, and a peak of 4095 lies one byte below the resident 4096.
  HeadlessOperationalSampleV1 upper = sample;
  upper.boot_id[10] = 'A';
  HeadlessOperationalSampleV1 small_peak = sample;
  small_peak.peak_resident_bytes = 4095;
  HeadlessOperationalSampleV1 kind = sample;
  kind.kind = 3;
  const struct {
    const char* name;
    void* application;
    const HeadlessOperationalSampleV1* sample;
    std::uint32_t status;
  } rows[] = {
      {"upper-case boot id", application, &upper, 4},
      {"peak below resident", application, &small_peak, 1},
      {"kind 3", application, &kind, 1},
      {"null sample", application, nullptr, 1},
      {"null application", nullptr, &sample, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(publish(row.application, row.sample, out), row.status);
    EXPECT_EQ(out, "");
  }
}

// This export takes the record by itself, without an application, so no fixture or host is needed.
TEST(TelemetryExports, ALoopGapIsWrittenOrRefused) {
  HeadlessLoopGapV1 gap{};
  gap.version = 1;
  gap.size = 136;
  gap.sequence = 3;
  // The times are nanoseconds: a 20 ms gap that ends at 90 ms. The whole gap is put under
  // `unattributed`, and with owner 7 it is classified as mixed-unclassified.
  gap.gap_end = 90'000'000;
  gap.gap = 20'000'000;
  gap.unattributed = 20'000'000;
  gap.owner = 7;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qorvHeadlessPublishLoopGapV1(gap), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("[headless-outer-loop-gap-v2] sequence=3 gap_end_ns=90000000 gap_ns=20000000 ")) << out;
  EXPECT_TRUE(out.ends_with(" classification=mixed-unclassified\n")) << out;
  gap.owner = 1;  // not the largest
  testing::internal::CaptureStdout();
  // Only the owner differs from the accepted call, so the refusal comes from that field and not
  // from the amounts. Nothing is printed for it.
  EXPECT_EQ(qorvHeadlessPublishLoopGapV1(gap), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ControlBoundary, AFailureInsideACallIsStatusFive) {
  using qorv_headless_ffi::control::guarded;
  EXPECT_EQ(guarded([]() -> std::uint32_t { throw std::runtime_error("inside the application"); }), 5u);
  // std::bad_alloc does not derive from std::runtime_error, so the boundary has to catch more than
  // the one family of exceptions.
  EXPECT_EQ(guarded([]() -> std::uint32_t { throw std::bad_alloc(); }), 5u);
  // A status that is returned normally passes through unchanged, so 5 is kept for exceptions here.
  EXPECT_EQ(guarded([]() -> std::uint32_t { return 4; }), 4u);
}

}  // namespace

}  // namespace control_test
