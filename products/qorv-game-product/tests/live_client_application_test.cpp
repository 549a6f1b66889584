// The client core behind the application core's interface: initialized from
// the host's ship manifest and stored profile, answering the installed ship
// and the map questions of the per-frame order, confirming the installed
// arena as the offered map and handing its report to the endpoint, and
// handing the trusted session's newest input frame to the relay, and an
// official link's figures.
#include "qorv_game_product/client/live_client_application.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "null_product_host.h"
#include "qorv_client/client_application.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_testing/files.h"
#include "support/map_offers.h"
#include "support/official_server.h"
#include "support/replication_packets.h"
#include "support/scripted_server.h"

namespace live_client_application_test {
namespace {

namespace gp = qorv_game_product;
namespace qp = qorv_protocol;
namespace host_api = qorv_host_api;

// A host with the installed ship's manifest and no input service, over
// `Base` for its network.
template <typename Base>
class ManifestHostOver final : public Base {
 public:
  std::vector<std::uint8_t> manifest = qorv_testing::read_file(
      std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");

  std::expected<host_api::ContentRead, host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    if (kind != 3) return host_api::ContentRead::Absent;
    for (const auto byte : manifest) (void)buffer.push(byte);
    return host_api::ContentRead::Found;
  }
  // The frame's input; none: no input service, an all-zero snapshot.
  std::optional<host_api::HostInputSnapshot> input;
  std::expected<std::optional<host_api::HostInputSnapshot>, host_api::HostInputError> read_input() override {
    return input;
  }
};
using ManifestHost = ManifestHostOver<qorv_game_product_testing::NullProductHost>;

std::unique_ptr<gp::GameArenaCandidate> arena_candidate(const std::string& name) {
  const auto bytes = qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/" + name);
  auto candidate = gp::arena_owner::prepare_candidate(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::nullopt);
  return candidate ? std::move(*candidate) : nullptr;
}

TEST(LiveClientApplication, ConfirmsTheInstalledArenaAsTheOfferedMap) {
  ManifestHost host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  EXPECT_TRUE(client.core().ship_catalogue()) << "the host's ship is installed";
  EXPECT_FALSE(client.map_status()) << "no offer";
  EXPECT_EQ(client.connection_state(), 0);

  const client_network_test::PackageOffers offers;
  auto fields = client_network_test::config_fields();
  fields.map_offer = client_network_test::offer_of(offers.preinstalled_fields());
  client.core().accept_server_configuration(host, *qp::ServerConfig::try_new(fields), "10.0.0.2", 1.0);
  auto status = client.map_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1) << "awaiting the preinstalled map";
  EXPECT_FALSE(status->confirmed);
  EXPECT_FALSE(client.map_resend_due());

  const auto arena = arena_candidate("rift-crucible.runtime-arena.json");
  ASSERT_NE(arena, nullptr);
  EXPECT_TRUE(client.preinstalled_map_matches_arena(*arena, *status));
  EXPECT_EQ(client.map_status(), status) << "asking confirms nothing";
  const qp::MapOffer* offered = client.offered_map();
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(*offered, *fields.map_offer);
  EXPECT_TRUE(client.confirm_active_map(host, *offered));
  status = client.map_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->confirmed);
  EXPECT_TRUE(client.map_resend_due());

  gp::LiveCommand command;
  client.store_outgoing_command(command);
  EXPECT_FALSE(client.core().network().pending_commands().map_status) << "not asked for";
  command.map_status = *status;
  client.store_outgoing_command(command);
  const auto& sent = client.core().network().pending_commands().map_status;
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, qp::MapStatusKind::Verified);
  EXPECT_EQ(sent->gameplay_digest, fields.map_offer->fields().gameplay_digest);

  client.shutdown();
  EXPECT_EQ(client.core().runtime().phase(), qorv_runtime::RuntimePhase::Stopped);
}

TEST(LiveClientApplication, AnswersTheShipItsCoreInstalled) {
  ManifestHost host;
  gp::LiveClientApplication client;
  EXPECT_EQ(client.installed_ship(), nullptr) << "nothing installed before initialization";
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  const vevo_daza_dove::PreparedShip* ship = client.installed_ship();
  ASSERT_NE(ship, nullptr);
  EXPECT_EQ(ship, client.core().runtime().initial_ship());
  EXPECT_FALSE(ship->manifest().render_resources.empty());
}

TEST(LiveClientApplication, PassesTheInputRouteOnAsTheOverride) {
  ManifestHost host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.update(host, 0.5, 1.0f / 60.0f)) << "a frame before initialization does nothing";
  EXPECT_EQ(client.core().runtime().tick(), 0u);
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  client.set_input_route(3);
  ASSERT_TRUE(client.update(host, 1.0, 1.0f / 60.0f));
  EXPECT_EQ(client.core().control_owner(), 3);
  EXPECT_FALSE(client.action_pressed(gp::InputAction::MenuBack));
  // A non-finite time is the core's refusal, passed through.
  EXPECT_EQ(client.update(host, std::numeric_limits<double>::quiet_NaN(), 0.0f).error(), 3u);
}

// A report the admission step makes on the offered map: kept with the
// offer's digests, and the map control's status turns failed with its
// reason; a kind or reason the wire does not know, or no offer, leaves it.
TEST(LiveClientApplication, AFailedReportOnTheOfferedMapIsStored) {
  ManifestHost host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  client.submit_map_report(gp::MapAdmissionReport{1, 1});
  EXPECT_FALSE(client.core().map_control().admission.report()) << "no offer";

  const client_network_test::PackageOffers offers;
  auto fields = client_network_test::config_fields();
  fields.map_offer = client_network_test::offer_of(offers.preinstalled_fields());
  client.core().accept_server_configuration(host, *qp::ServerConfig::try_new(fields), "10.0.0.2", 1.0);
  client.submit_map_report(gp::MapAdmissionReport{3, 1});
  client.submit_map_report(gp::MapAdmissionReport{1, 6});
  EXPECT_EQ(client.map_status()->code, 1) << "unknown kind and reason ignored";

  client.submit_map_report(gp::MapAdmissionReport{1, 1});
  EXPECT_EQ(client.map_status()->code, 6);
  const auto& report = client.core().map_control().admission.report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, qp::MapStatusKind::Failed);
  EXPECT_EQ(report->reason, qp::MapStatusReason::MissingPreinstalled);
  EXPECT_EQ(report->artifact_digest, fields.map_offer->fields().artifact_digest);
  client.shutdown();
}

// A trusted session sends input frames once the server seats the pilot on
// the admitted map; each take hands the newest one the endpoint started
// since the last take, and the controls the core sampled come with it.
TEST(LiveClientApplication, HandsTheTrustedSessionsNewestInputFrameOnce) {
  constexpr float kPeriod = 1.0f / 30.0f;
  ManifestHostOver<client_test::ClientHost> host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  const auto config = qorv_client_network::RenderedNetworkConfig::trusted_direct(
      *host_api::NetworkAddress::try_new("10.0.0.2"), 47070, *qorv_client_network::PlayerName::from_str("pilot"));
  ASSERT_TRUE(client.configure_rendered_network(host, config));
  ASSERT_TRUE(client.update(host, 0.0, kPeriod));
  const auto* trusted = client.core().network().trusted();
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(client.take_local_input_frame(), 0u) << "handshaking";
  EXPECT_FALSE(client.local_control());

  client_test::ConfigAnswer seated;
  seated.admission = qp::MapAdmission::Admitted;
  seated.phase = "active";
  seated.player = 3;
  seated.ship_catalogue = client.core().ship_catalogue();
  host.queue(client_test::config_answer(trusted->session_token(), seated));
  double time = 0.0;
  ASSERT_TRUE(client.update(host, time += kPeriod, kPeriod));
  ASSERT_TRUE(trusted->session());
  const auto first = trusted->session()->history.last_frame_number();
  EXPECT_GT(first, 0u) << "seated: input frames flow without a key held";
  EXPECT_EQ(client.take_local_input_frame(), first);
  EXPECT_EQ(client.take_local_input_frame(), 0u) << "taken";
  const auto control = client.local_control();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->flight, qorv_simulation::ShipFlightControl{}) << "no key held";

  // Several frames between takes: only the newest is handed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.update(host, time += kPeriod, kPeriod));
  const auto newest = trusted->session()->history.last_frame_number();
  EXPECT_GT(newest, first + 1);
  EXPECT_EQ(client.take_local_input_frame(), newest);
  EXPECT_EQ(client.take_local_input_frame(), 0u);

  client.retire_rendered_network(host);
  EXPECT_EQ(client.take_local_input_frame(), 0u);
  EXPECT_FALSE(client.local_control()) << "no session";
  client.shutdown();
}

}  // namespace

namespace {

// The match interface reads the scoreboard key held, the lobby keys
// pressed, the pointer's press in framebuffer pixels and the endpoint's link
// as the core sampled and holds them.
TEST(LiveClientApplication, AnswersTheMatchInterfacesKeysPointerAndLink) {
  constexpr std::uint32_t kTab = 258;
  constexpr std::uint32_t kR = 82;
  ManifestHostOver<client_test::ClientHost> host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  host_api::HostInputSnapshot input;
  input.focused = true;
  input.framebuffer_width = 640;
  input.framebuffer_height = 360;
  for (const std::uint32_t key : {kTab, kR}) input.held_keys[key / 64] |= std::uint64_t{1} << (key % 64);
  input.pointer_flags = host_api::pointer_flag::kPresent | host_api::pointer_flag::kHeld | host_api::pointer_flag::kPressed;
  input.pointer_x = 312;
  input.pointer_y = 343;
  host.input = input;
  ASSERT_TRUE(client.update(host, 0.1, 1.0f / 60.0f));
  EXPECT_TRUE(client.action_held(gp::InputAction::ViewScoreboard));
  EXPECT_TRUE(client.action_pressed(gp::InputAction::LobbyReady));
  EXPECT_FALSE(client.action_pressed(gp::InputAction::ChangeTeam));
  EXPECT_EQ(client.pointer_press(), (gp::PointerPress{312, 343, 640, 360}));

  // Held on: no new press; the button held is no press either.
  host.input->pointer_flags = host_api::pointer_flag::kPresent | host_api::pointer_flag::kHeld;
  ASSERT_TRUE(client.update(host, 0.2, 1.0f / 60.0f));
  EXPECT_TRUE(client.action_held(gp::InputAction::ViewScoreboard));
  EXPECT_FALSE(client.action_pressed(gp::InputAction::LobbyReady));
  EXPECT_FALSE(client.pointer_press());

  EXPECT_EQ(client.link_health(), gp::LinkHealth{}) << "offline: no session";
  const auto config = qorv_client_network::RenderedNetworkConfig::trusted_direct(
      *host_api::NetworkAddress::try_new("10.0.0.2"), 47070, *qorv_client_network::PlayerName::from_str("pilot"));
  ASSERT_TRUE(client.configure_rendered_network(host, config));
  ASSERT_TRUE(client.update(host, 0.3, 1.0f / 60.0f));
  client_test::ConfigAnswer seated;
  seated.admission = qp::MapAdmission::Admitted;
  seated.phase = "lobby";
  seated.player = 1;
  seated.ship_catalogue = client.core().ship_catalogue();
  host.queue(client_test::config_answer(client.core().network().trusted()->session_token(), seated));
  ASSERT_TRUE(client.update(host, 0.4, 1.0f / 60.0f));
  EXPECT_EQ(client.link_health(), (gp::LinkHealth{1, false, std::nullopt})) << "connected on the admitted map";
  client.shutdown();
}

// The deployable operator reads its kind cycle, rotation, request, recall
// and cursor keys through the default bindings, and the pointer over the
// focused window, as the core sampled them.
TEST(LiveClientApplication, AnswersTheOperatorsControlsAndPointer) {
  constexpr std::uint32_t kW = 87;
  constexpr std::uint32_t kG = 71;
  constexpr std::uint32_t kBackspace = 259;
  constexpr std::uint32_t kRightArrow = 262;
  constexpr std::uint32_t kRightBracket = 93;
  ManifestHost host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  host_api::HostInputSnapshot input;
  input.focused = true;
  input.framebuffer_width = 640;
  input.framebuffer_height = 360;
  for (const std::uint32_t key : {kW, kG, kBackspace, kRightArrow, kRightBracket}) {
    input.held_keys[key / 64] |= std::uint64_t{1} << (key % 64);
  }
  input.text[0] = U'\u00e9';
  input.text[1] = U'7';
  input.text_count = 2;
  input.pointer_flags = host_api::pointer_flag::kPresent | host_api::pointer_flag::kHeld;
  input.pointer_x = 12;
  input.pointer_y = 300;
  host.input = input;
  ASSERT_TRUE(client.update(host, 0.1, 1.0f / 60.0f));
  EXPECT_TRUE(client.action_pressed(gp::InputAction::DeployableNextKind));
  EXPECT_FALSE(client.action_pressed(gp::InputAction::DeployablePreviousKind));
  EXPECT_TRUE(client.action_pressed(gp::InputAction::DeployableRequest));
  EXPECT_TRUE(client.action_pressed(gp::InputAction::DeployableRecall));
  // Backspace is also the text editor's delete; the typed text comes in order.
  EXPECT_TRUE(client.action_pressed(gp::InputAction::UiDelete));
  EXPECT_EQ(std::u32string(client.typed_text().begin(), client.typed_text().end()), U"\u00e9" U"7");
  EXPECT_TRUE(client.lan_servers(6).empty()) << "not discovering";
  EXPECT_EQ(client.action_value(gp::InputAction::DeployableRotateRight), 1.0f);
  EXPECT_EQ(client.action_value(gp::InputAction::DeployableRotateLeft), 0.0f);
  EXPECT_EQ(client.action_value(gp::InputAction::CursorForward), 1.0f);
  EXPECT_EQ(client.action_value(gp::InputAction::CursorBack), 0.0f);
  EXPECT_EQ(client.pointer_state(), (gp::PointerState{12, 300, 640, 360, input.pointer_flags}));

  // Unfocused, the pointer is over no window of ours.
  host.input->focused = false;
  ASSERT_TRUE(client.update(host, 0.2, 1.0f / 60.0f));
  EXPECT_FALSE(client.pointer_state());
  client.shutdown();
}

// The systems archive's keys reach the frontend through the default
// bindings: R cycles the product state, J / L / I / K orbit and = / - zoom.
TEST(LiveClientApplication, AnswersTheArchiveKeys) {
  const struct {
    std::uint32_t key;
    gp::InputAction action;
  } rows[] = {
      {82, gp::InputAction::ArchiveCycleState}, {74, gp::InputAction::ArchiveOrbitLeft},
      {76, gp::InputAction::ArchiveOrbitRight}, {73, gp::InputAction::ArchiveOrbitUp},
      {75, gp::InputAction::ArchiveOrbitDown},  {61, gp::InputAction::ArchiveZoomIn},
      {45, gp::InputAction::ArchiveZoomOut},
  };
  for (const auto& row : rows) {
    ManifestHost host;
    gp::LiveClientApplication client;
    ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
    host_api::HostInputSnapshot input;
    input.focused = true;
    input.held_keys[row.key / 64] |= std::uint64_t{1} << (row.key % 64);
    host.input = input;
    ASSERT_TRUE(client.update(host, 0.1, 1.0f / 60.0f));
    EXPECT_TRUE(client.action_pressed(row.action)) << row.key;
    EXPECT_EQ(client.action_value(row.action), 1.0f) << row.key;
    for (const auto& other : rows) {
      if (other.key != row.key) {
        EXPECT_EQ(client.action_value(other.action), 0.0f) << row.key << " " << other.key;
      }
    }
    client.shutdown();
  }
}

}  // namespace

namespace {

// The LAN servers the core hears while it searches the LAN, none in any
// other mode: what the LAN directory lists.
TEST(LiveClientApplication, AnswersTheLanServersHeardWhileSearching) {
  ManifestHostOver<client_test::ClientHost> host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  EXPECT_TRUE(client.lan_servers(6).empty());
  ASSERT_TRUE(client.configure_rendered_network(host, qorv_client_network::RenderedNetworkConfig::lan_discovery()));
  ASSERT_TRUE(client.update(host, 0.0, 0.0f));
  ASSERT_FALSE(host.sent.empty());
  const auto query = qp::DiscoveryPacketCodec::decode_query(host.sent.back().payload);
  ASSERT_TRUE(query);
  const qp::DiscoveryAdvertisement ad{.nonce = query->nonce,
                                      .build_id = *qp::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p18"),
                                      .server_id = *qp::ProtocolText<128>::try_new("lan-host"),
                                      .server_name = *qp::ProtocolText<128>::try_new("Ridge LAN"),
                                      .join_port = 47070,
                                      .phase = *qp::ProtocolText<32>::try_new("lobby"),
                                      .arena_id = *qp::ProtocolText<128>::try_new("rift-crucible"),
                                      .arena_gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'c')),
                                      .human_players = 1,
                                      .max_players = 12};
  const auto encoded = qp::DiscoveryPacketCodec::encode_advertisement(ad);
  ASSERT_TRUE(encoded);
  host.queue(encoded->bytes(), "192.168.1.20", 47070);
  ASSERT_TRUE(client.update(host, 0.1, 0.0f));
  const auto heard = client.lan_servers(6);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, "Ridge LAN");
  EXPECT_EQ(heard[0].human_players, 1);
  EXPECT_EQ(heard[0].max_players, 12);
  EXPECT_EQ(heard[0].phase, "lobby");
  EXPECT_EQ(heard[0].address, "192.168.1.20");
  EXPECT_EQ(heard[0].port, 47070);
  EXPECT_TRUE(client.lan_servers(0).empty()) << "the limit";

  ASSERT_TRUE(client.configure_rendered_network(host, qorv_client_network::RenderedNetworkConfig::offline()));
  EXPECT_TRUE(client.lan_servers(6).empty());
  client.shutdown();
}

}  // namespace

namespace {

// An official link that spent its hello budget without an answer reports the
// failure and the recovery's counters beside its health; offline there are
// no figures.
TEST(LiveClientApplication, AnswersAnOfficialLinksFigures) {
  session_test::UnretiredSecretWatch watch;
  ManifestHostOver<client_test::OfficialClientHost> host;
  gp::LiveClientApplication client;
  ASSERT_TRUE(client.initialize(host, gp::PlayerProfile{}));
  EXPECT_FALSE(client.official_link_figures()) << "offline";
  {
    const auto config = qorv_client_network::RenderedNetworkConfig::official(
        *host_api::NetworkAddress::try_new("10.0.0.2"), 47070, std::nullopt, client_test::kTicket,
        client_test::kPacketKey, false, *qorv_client_network::PlayerName::from_str("pilot"));
    ASSERT_TRUE(config);
    ASSERT_TRUE(client.configure_rendered_network(host, *config));
  }
  double now = 0.0;
  for (int frame = 0; frame < 100; ++frame) {
    now += 0.25;
    ASSERT_TRUE(client.update(host, now, 0.25f));
  }
  const auto figures = client.official_link_figures();
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->failure_code, "secure-bootstrap-timeout");
  EXPECT_EQ(figures->attempt, 0u);
  EXPECT_EQ(figures->retries, 4u);
  EXPECT_EQ(figures->sent, 4u);
  EXPECT_EQ(figures->received, 0u);
  EXPECT_GE(figures->elapsed_milliseconds, 15000u);
  EXPECT_TRUE(client.link_health().official);
  client.shutdown();
  EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
}

}  // namespace
}  // namespace live_client_application_test
