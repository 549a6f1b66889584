// ClientApplication in-process over a scripted host: initialization with
// the shipped ship manifest and the stored profile, the frame order and its
// failures, the runtime's catch-up clamp, the map part of a configuration
// and shutdown.
#include "qorv_client/client_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "support/client_host.h"
#include "support/map_offers.h"
#include "support/replication_packets.h"
#include "support/scripted_server.h"
#include "qorv_testing/files.h"

namespace client_application_test {
namespace {

namespace qc = qorv_client;
namespace qp = qorv_protocol;
namespace host_api = qorv_host_api;
namespace session = qorv_client_network::session;

// The client host with the ship manifest as content kind 3, a profile in
// the preference store and an input service that counts its reads.
class AppHost : public client_test::ClientHost {
 public:
  std::optional<std::vector<std::uint8_t>> manifest = qorv_testing::read_file(
      std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  // Takes precedence over the manifest: when this is set, the read of kind 3 fails even though the
  // bytes are there.
  std::optional<host_api::HostContentError> manifest_error;
  // None: no preference store.
  std::optional<std::optional<std::string>> profile = std::optional<std::string>();
  // When set, read_input fails with this error; when empty, it succeeds without a snapshot.
  std::optional<host_api::HostInputError> input_error;
  // Counts attempts, failed ones included, because read_input increments it before looking at the
  // scripted error. A test can therefore tell "never asked" from "asked and refused".
  int input_reads = 0;
  int preference_reads = 0;

  // The buffer is cleared before anything is decided, so an absent or refused read leaves no bytes
  // from an earlier one behind. Kinds other than 3 are absent and ignore the scripted error.
  std::expected<host_api::ContentRead, host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (kind != 3) return host_api::ContentRead::Absent;
    if (manifest_error) return std::unexpected(*manifest_error);
    if (!manifest) return host_api::ContentRead::Absent;
    for (const auto byte : *manifest) (void)buffer.push(byte);
    return host_api::ContentRead::Found;
  }
  // The nested optional gives three outcomes: no outer value means there is no store, an outer
  // value without text means nothing is stored, and text is copied out byte by byte. Asking for
  // another key also yields Missing.
  std::expected<host_api::PreferenceRead, host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    ++preference_reads;
    buffer.clear();
    if (!profile) return host_api::PreferenceRead::Unavailable;
    // The outer optional must be tested before this line, because `*profile` is dereferenced here.
    if (key != qorv_player_input::profile::kPreferenceKey || !*profile) return host_api::PreferenceRead::Missing;
    for (const char c : **profile) (void)buffer.push(static_cast<std::uint8_t>(c));
    return host_api::PreferenceRead::Found;
  }
  std::expected<std::optional<host_api::HostInputSnapshot>, host_api::HostInputError> read_input() override {
    ++input_reads;
    if (input_error) return std::unexpected(*input_error);
    return std::nullopt;
  }
};

// GoogleTest constructs this fixture anew for each test, so a test starts with an uninitialized
// application and with read counters at zero.
class Client : public ::testing::Test {
 protected:
  AppHost host;
  qc::ClientApplication app;
};

TEST_F(Client, InitializeInstallsTheShipOnceAndStartsTheRuntime) {
  ASSERT_TRUE(app.initialize(host));
  EXPECT_EQ(app.runtime().phase(), qorv_runtime::RuntimePhase::Running);
  ASSERT_TRUE(app.ship_catalogue());
  // Compares the catalogue with the identity of the ship the runtime actually holds, so the two
  // cannot come from different manifests unnoticed.
  EXPECT_EQ(*app.ship_catalogue(), app.runtime().initial_ship()->artifact_identity());

  // Again: the catalogue is prepared again but cannot be installed.
  const auto again = app.initialize(host);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), qc::client_error::kLifecycle);
  // The refused second call must leave the runtime that the first call started running.
  EXPECT_EQ(app.runtime().phase(), qorv_runtime::RuntimePhase::Running);
}

TEST_F(Client, TheCannonRigComesFromTheInstalledShip) {
  EXPECT_FALSE(app.cannon_presentation_rig(0.0f)) << "no ship yet";
  ASSERT_TRUE(app.initialize(host));
  // The rig is a flat array. This test relies on elements 3 to 5 being the muzzle direction and on
  // 6 and 7 being the joint's lower and upper limit.
  const auto level = app.cannon_presentation_rig(0.0f);
  const auto raised = app.cannon_presentation_rig(0.2f);
  ASSERT_TRUE(level);
  ASSERT_TRUE(raised);
  EXPECT_LT((*level)[6], (*level)[7]) << "the joint's limits, minimum first";
  EXPECT_NE((*level)[4], (*raised)[4]) << "the muzzle turns with the pitch";
  // The direction must stay a unit vector; the tolerance of 1e-4 leaves room for rounding in
  // single precision.
  const float length = std::sqrt((*level)[3] * (*level)[3] + (*level)[4] * (*level)[4] + (*level)[5] * (*level)[5]);
  EXPECT_NEAR(length, 1.0f, 1e-4f);
}

TEST_F(Client, TheShipManifestDecidesTheCatalogue) {
  struct Row {
    const char* name;
    std::function<void(AppHost&)> script;
    std::optional<std::uint32_t> error;
    bool catalogue;
  };
  // A missing manifest is not an error: initialization succeeds and simply leaves no catalogue. A
  // failed read and a manifest that was read but is unusable (`{}`) both stop initialization, each
  // with its own code.
  const Row rows[] = {
      {"no manifest", [](AppHost& h) { h.manifest.reset(); }, std::nullopt, false},
      {"read refused",
       [](AppHost& h) { h.manifest_error = host_api::HostContentError{host_api::HostContentError::Kind::HostRejected}; },
       qc::client_error::kShipRead, false},
      {"manifest refused", [](AppHost& h) { h.manifest = std::vector<std::uint8_t>{'{', '}'}; },
       qc::client_error::kShipPrepare, false},
  };
  for (const Row& row : rows) {
    AppHost scripted;
    row.script(scripted);
    // Each row needs its own application, because a second initialize on the same one fails with
    // kLifecycle whatever the manifest says.
    qc::ClientApplication client;
    const auto initialized = client.initialize(scripted);
    EXPECT_EQ(initialized.has_value(), !row.error) << row.name;
    // Calling error() on a result that holds a value is undefined, so the code is compared only
    // when initialization really failed. The expectation above already reports a mismatch.
    if (row.error && !initialized) {
      EXPECT_EQ(initialized.error(), *row.error) << row.name;
    }
    EXPECT_EQ(client.ship_catalogue().has_value(), row.catalogue) << row.name;
  }
}

TEST_F(Client, TheProfileComesFromTheStoreUnlessHandedIn) {
  using Origin = qorv_player_input::InputProfileOrigin;
  struct Row {
    std::optional<std::optional<std::string>> stored;
    Origin origin;
    std::uint8_t version;
  };
  // The version is the number after the leading "v", so "v7|..." gives 7 and "v11|..." gives 11.
  // Without usable text it is 0. The origin keeps the three reasons for that apart: no store,
  // nothing stored, and text that was rejected.
  const Row rows[] = {
      {std::nullopt, Origin::NoPreferenceStore, 0},
      {std::optional<std::string>(), Origin::NothingStored, 0},
      {std::string("not a profile"), Origin::Rejected, 0},
      {std::string("v7|ln=0041|cf=72"), Origin::Stored, 7},
      {std::string("v11|ln=0041|c=pad-7"), Origin::Stored, 11},
  };
  for (const Row& row : rows) {
    AppHost scripted;
    scripted.profile = row.stored;
    qc::ClientApplication client;
    // Initialization succeeds in every row: an absent or rejected profile shows up only in the
    // origin and the version, not as an error.
    ASSERT_TRUE(client.initialize(scripted));
    EXPECT_EQ(client.input_profile_origin(), row.origin);
    EXPECT_EQ(client.input_profile_version(), row.version);
  }

  auto handed = qorv_player_input::PlayerInputProfile::defaults(Origin::Stored);
  handed.version = 9;
  handed.selected_controller = "pad-1";
  ASSERT_TRUE(app.initialize(host, &handed));
  // A profile handed in replaces the lookup completely; the store is not even asked.
  EXPECT_EQ(host.preference_reads, 0);
  EXPECT_EQ(app.input_profile_origin(), Origin::Stored);
  EXPECT_EQ(app.input_profile_version(), 9);
  EXPECT_EQ(app.input_runtime().selected_controller, std::optional<std::string>("pad-1"));

  // The controller name is one byte over the limit. It is dropped as a whole rather than cut to 64
  // bytes, and the earlier "pad-1" does not survive either.
  app.apply_player_input_settings(qorv_player_input::InputBindingProfile::defaults(), std::string(65, 'c'));
  EXPECT_FALSE(app.input_runtime().selected_controller) << "longer than 64 bytes";
  // Applying settings also moves the version from the 9 handed in to the newest one.
  EXPECT_EQ(app.input_profile_version(), qorv_player_input::profile::kNewestVersion);
}

TEST_F(Client, ABacklogAdvancesTheRuntimeByAtMostTwoTicks) {
  ASSERT_TRUE(app.initialize(host));
  // A frame of 0.1 s is worth more than two ticks, yet only two run. The zero-length update
  // further down would run more ticks if the excess had been kept.
  ASSERT_TRUE(app.update(host, 1.0, 0.1f));
  EXPECT_EQ(app.runtime().tick(), 2u);
  EXPECT_EQ(app.runtime().last_update_report().ticks_run, 2u);
  // The rest of the backlog was dropped, not owed.
  ASSERT_TRUE(app.update(host, 1.1, 0.0f));
  EXPECT_EQ(app.runtime().tick(), 2u);
  EXPECT_GE(app.last_sampled_input_frames(), 1u);
}

// A slow machine's frames reach the runtime clamped to a tenth of a second;
// the link keeps the host's clock, so a heartbeat still leaves each second
// and the silence rule still judges the server after five real seconds.
TEST_F(Client, TheLinkKeepsTheHostClockThroughClampedFrames) {
  ASSERT_TRUE(app.initialize(host));
  const auto config = qorv_client_network::RenderedNetworkConfig::trusted_direct(
      *host_api::NetworkAddress::try_new("10.0.0.2"), 47070, *qorv_client_network::PlayerName::from_str("pilot"));
  ASSERT_TRUE(app.configure_rendered_network(host, config));
  ASSERT_TRUE(app.update(host, 10.0, 0.1f));
  // The hello is read back because the scripted answer repeats the ship catalogue it announced.
  // The size is asserted before its first element is used.
  const auto first = client_test::hellos_sent(host);
  ASSERT_EQ(first.size(), 1u);
  // The answer is only queued here; the update at 10.1 reads it and establishes the session. That
  // makes 10.1 the moment from which the server's silence is measured.
  host.queue(client_test::config_answer(app.network().trusted()->session_token(),
                                        {.admission = qp::MapAdmission::Admitted,
                                         .phase = "active",
                                         .player = 3,
                                         .ship_catalogue = first[0].ship_catalogue}));
  ASSERT_TRUE(app.update(host, 10.1, 0.1f));
  ASSERT_TRUE(app.network().trusted()->established());

  // Remembers how many packets have left so far, so that the helpers below look only at newer
  // ones.
  std::size_t from = host.sent.size();
  // The host clock moves to 11.1, 12.1, 13.1 and 14.1 while the frame times add up to only 0.4 s.
  // A link that counted frame time would not have sent a heartbeat for each of these seconds.
  for (int second = 1; second <= 4; ++second) ASSERT_TRUE(app.update(host, 10.1 + second, 0.1f));
  const auto controls = client_test::controls_sent(host, from);
  // Only heartbeats are counted, so other control packets sent in the same frames do not disturb
  // the result.
  const auto heartbeats = std::count_if(controls.begin(), controls.end(), [](const qp::ClientControlPacket& c) {
    return std::holds_alternative<qp::ClientControlPacket::Heartbeat>(c.body);
  });
  EXPECT_EQ(heartbeats, 4) << "one a second of host time, not one each ten frames";
  EXPECT_TRUE(app.network().trusted()->established());

  // The fifth silent second: a new hello carrying the session.
  from = host.sent.size();
  // 15.1 is five seconds after the answer at 10.1, although the frames since then sum to 0.5 s.
  ASSERT_TRUE(app.update(host, 15.1, 0.1f));
  EXPECT_FALSE(app.network().trusted()->established());
  const auto hellos = client_test::hellos_sent(host, from);
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_TRUE(hellos[0].reconnect_token);

  // A host clock that stands still leaves the frame's own time.
  ASSERT_TRUE(app.configure_rendered_network(host, config));
  from = host.sent.size();
  // The first frame sends the hello and the seven after it add 7 * 0.125 = 0.875 s, short of the
  // one-second retry. The ninth frame brings the wait to exactly 1.0 s, since 0.125 has an exact
  // binary form, and the second hello leaves.
  for (int frame = 0; frame < 8; ++frame) ASSERT_TRUE(app.update(host, 20.0, 0.125f));
  EXPECT_EQ(client_test::hellos_sent(host, from).size(), 1u) << "the first hello only: 0.875 s have passed";
  ASSERT_TRUE(app.update(host, 20.0, 0.125f));
  EXPECT_EQ(client_test::hellos_sent(host, from).size(), 2u);
}

TEST_F(Client, AFrameFailsAtItsFirstFailingStep) {
  ASSERT_TRUE(app.initialize(host));
  for (const double time : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const auto updated = app.update(host, time, 0.016f);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), qc::client_error::kTime);
  }
  EXPECT_EQ(host.input_reads, 0) << "the time is checked before any input is read";

  host.input_error = host_api::HostInputError{host_api::HostInputError::Kind::HostRejected, 5};
  EXPECT_EQ(app.update(host, 1.0, 0.016f).error(), qc::client_error::kInput);
  // Input is read before the runtime advances, so a failed read leaves the tick at zero.
  EXPECT_EQ(app.runtime().tick(), 0u);
  host.input_error.reset();

  // A negative frame time is the runtime's refusal of its delta: code 2.
  EXPECT_EQ(app.update(host, 1.0, -1.0f).error(), 2u);

  // The network fails (LAN discovery without random numbers): input and
  // runtime have already run.
  ASSERT_TRUE(app.configure_rendered_network(host, qorv_client_network::RenderedNetworkConfig::lan_discovery()));
  // The discovery query needs a random nonce, so refusing random numbers makes the network step
  // fail while the steps before it still work.
  host.refuse_random = true;
  const int reads = host.input_reads;
  const auto updated = app.update(host, 2.0, 1.0f);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), qc::client_error::kNetwork);
  EXPECT_EQ(host.input_reads, reads + 1);
  // The one-second frame was clamped to two ticks, and these stand although the update as a whole
  // failed: earlier steps are not rolled back.
  EXPECT_EQ(app.runtime().tick(), 2u);
}

TEST_F(Client, RuntimeErrorsMapOntoTheClientsCodes) {
  using Kind = qorv_runtime::RuntimeError::Kind;
  // The codes are written as plain numbers, so a changed mapping shows up here. InvalidDelta's 2
  // is the value that a negative frame time returns from update.
  const std::pair<Kind, std::uint32_t> rows[] = {
      {Kind::InvalidLifecycle, 1}, {Kind::InvalidDelta, 2}, {Kind::RetainedMatch, 4},
      {Kind::FixedStep, 5},        {Kind::BotWorld, 13},    {Kind::DeployableWeapon, 16},
  };
  for (const auto& [kind, code] : rows) EXPECT_EQ(qc::runtime_error_code(qorv_runtime::RuntimeError::of(kind)), code);
}

TEST_F(Client, APreinstalledOfferWaitsForTheInstalledMap) {
  ASSERT_TRUE(app.initialize(host));
  const client_network_test::PackageOffers offers;
  // The same fields are used for both configurations; the second differs from the first only in
  // its admission, so the change of phase comes from that alone.
  auto fields = client_network_test::config_fields();
  fields.map_offer = client_network_test::offer_of(offers.preinstalled_fields());
  app.accept_server_configuration(host, *qp::ServerConfig::try_new(fields), "10.0.0.2", 1.0);
  EXPECT_EQ(app.map_control().status().phase, session::MapPhase::AwaitingPreinstalledMap);
  EXPECT_FALSE(app.map_resend_due()) << "nothing to report yet";

  // The installed map is the offered one: reported verified, due at once,
  // and the resend timer counts down only until it is admitted.
  EXPECT_TRUE(app.confirm_active_map(host, *fields.map_offer));
  EXPECT_EQ(app.map_control().status().phase, session::MapPhase::Verified);
  EXPECT_TRUE(app.map_resend_due());
  ASSERT_TRUE(app.update(host, 1.1, 0.25f));
  // The timer was at zero when the map was confirmed, and 0 - 0.25 = -0.25. Nothing resets it,
  // because no network mode is configured in this test to carry a report.
  EXPECT_FLOAT_EQ(app.map_control().admission.resend_timer, -0.25f);
  fields.map_admission = qp::MapAdmission::Admitted;
  app.accept_server_configuration(host, *qp::ServerConfig::try_new(fields), "10.0.0.2", 1.2);
  EXPECT_EQ(app.map_control().status().phase, session::MapPhase::Admitted);
  EXPECT_FALSE(app.map_resend_due());
}

TEST_F(Client, ShutdownStopsEverythingButKeepsTheSettings) {
  auto handed = qorv_player_input::PlayerInputProfile::defaults(qorv_player_input::InputProfileOrigin::Stored);
  handed.version = 9;
  handed.selected_controller = "pad-1";
  ASSERT_TRUE(app.initialize(host, &handed));
  // Discovery opens a transport, which gives the shutdown below something to close.
  ASSERT_TRUE(app.configure_rendered_network(host, qorv_client_network::RenderedNetworkConfig::lan_discovery()));
  app.set_input_override(4);
  // The override takes effect as control owner through an update, so one frame must run before the
  // owner is checked.
  ASSERT_TRUE(app.update(host, 1.0, 0.05f));
  EXPECT_EQ(app.control_owner(), 4) << "the override blocks the pilot's controls";
  app.shutdown(host);
  EXPECT_EQ(app.runtime().phase(), qorv_runtime::RuntimePhase::Stopped);
  EXPECT_EQ(app.network().mode(), qorv_client_network::mode::kOffline);
  EXPECT_FALSE(app.network().transport_open());
  EXPECT_EQ(host.shutdowns, 1);
  EXPECT_EQ(app.map_control().status().phase, session::MapPhase::NoOffer);
  EXPECT_EQ(app.input_override(), 0);
  EXPECT_EQ(app.control_owner(), 0);
  EXPECT_EQ(app.input_history().last_frame_number(), 0u);
  EXPECT_EQ(app.last_sampled_input_frames(), 0u);
  // The controller, the origin and the version still come from the profile handed in: shutdown
  // clears the state of the session, not the player's settings.
  EXPECT_EQ(app.input_runtime().selected_controller, std::optional<std::string>("pad-1"));
  EXPECT_EQ(app.input_profile_origin(), qorv_player_input::InputProfileOrigin::Stored);
  EXPECT_EQ(app.input_profile_version(), 9);
}

}  // namespace

}  // namespace client_application_test
