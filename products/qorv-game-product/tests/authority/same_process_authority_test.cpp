// The client's in-process authority over the server's: what crosses between
// them, and a local match of the real application against the real
// authority in a Bullet world, presented through the live relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "authority_host.h"
#include "qorv_game_product/authority/same_process_authority.h"
#include "qorv_game_product/client/live_client_application.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/scenarios/combat_feel.h"
#include "qorv_game_product/session/match_ui_sync.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_host_api/content_transfer_values.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "server_mapping.h"
#include "support/null_neighbours.h"

namespace same_process_authority_test {
namespace {

namespace gp = qorv_game_product;
namespace ra = qorv_server::rendered_authority;
namespace cn = qorv_client_network;

TEST(SameProcessAuthority, TheServerStateBecomesTheClientWorld) {
  auto server = std::make_unique<ra::WorldPresentationState>();
  server->ship_count = 2;
  server->ships[0].player_slot = 12;
  server->ships[0].position = {1.0f, 2.0f, 3.0f};
  server->ships[0].rotation = {0.5f, 0.1f, 0.2f, 0.3f};  // w first
  server->ships[1].player_slot = 0;
  server->ships[2].player_slot = 7;  // behind the count: not presented
  server->wreck_count = 1;
  server->wrecks[0] = {{1.0f, 0.0f, 0.0f, 0.0f}, 513, {4.0f, 5.0f, 6.0f}, {0.5f, 0.0f, 0.0f}, {0.0f, 9.0f, 0.0f},
                       80, 12, 1};
  server->hero_debris_count = 1;
  server->hero_debris[0] = {{0.0f, 1.0f, 0.0f, 0.0f}, 466, 2, {7.0f, 8.0f, 9.0f}, {}, {}, 79, 12, 1};
  server->deployable_debris_count = 1;
  server->deployable_debris[0].deployable = 41;
  server->deployable_debris[0].body = 530;
  server->deployable_debris[0].destruction_value = 140;
  server->tower_debris_count = 1;
  server->tower_debris[0].identity = {430, 5, 2};  // body, socket, destruction piece
  server->tower_debris[0].destruction_value = 200;
  server->ticks_advanced = 2;

  gp::world::WorldPresentationState world;
  gp::authority::client_world(*server, world);
  ASSERT_EQ(world.ship_count, 2);
  EXPECT_EQ(world.ships[0].player_slot, 12);
  EXPECT_EQ(world.ships[0].position, (gp::Vec3{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(world.ships[0].orientation, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.5f}));
  EXPECT_EQ(world.ships[2], gp::world::AuthorityShip{});

  ASSERT_EQ(world.wreck_hull_count, 1);
  const auto& wreck = world.wreck_hulls[0];
  EXPECT_EQ(wreck.body, 513u);
  EXPECT_EQ(wreck.rotation, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(wreck.velocity, (gp::Vec3{0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(wreck.lifetime, 80);  // the wreck slot's remaining ticks
  EXPECT_EQ(wreck.player_slot, 12);
  EXPECT_TRUE(wreck.live());

  ASSERT_EQ(world.detached_component_count, 1);
  EXPECT_EQ(world.detached_components[0].component, 2);
  EXPECT_EQ(world.detached_components[0].lifetime, 79);
  EXPECT_EQ(world.detached_components[0].player_slot, 12);

  ASSERT_EQ(world.deployable_debris_count, 1);
  EXPECT_EQ(world.deployable_debris[0].body, 530u);
  EXPECT_EQ(world.deployable_debris[0].lifetime, 140);

  ASSERT_EQ(world.tower_fragment_count, 1);
  const auto& fragment = world.tower_fragments[0];
  EXPECT_EQ(fragment.body, 430u);
  EXPECT_EQ(fragment.socket, 5u);
  EXPECT_EQ(fragment.module, 2u);
  EXPECT_EQ(fragment.lifetime, 200);
  EXPECT_EQ(world.tick_count, 2u);
}

TEST(SameProcessAuthority, TheSubmissionCarriesTheLobbyRequest) {
  gp::AuthoritySubmission submission;
  submission.control.flight.forward = qorv_simulation::ControlAxis::Positive;
  submission.team_preference = "team-b";
  submission.ready = true;
  submission.ship_selection = true;
  submission.admission = false;
  submission.acknowledgement = std::pair<std::int64_t, std::int64_t>{2, 40};
  const ra::LocalSubmission sent = gp::authority::server_submission(submission);
  EXPECT_EQ(sent.control, submission.control);
  ASSERT_TRUE(sent.lobby.team_preference);
  EXPECT_EQ(sent.lobby.team_preference->as_str(), "team-b");
  EXPECT_EQ(sent.lobby.ready, true);
  EXPECT_TRUE(sent.lobby.ship_selection);
  EXPECT_EQ(sent.admission, false);
  ASSERT_TRUE(sent.acknowledgement);
  EXPECT_EQ(sent.acknowledgement->epoch, 2);
  EXPECT_EQ(sent.acknowledgement->tick, 40);

  // A preference the lane cannot read is not sent; nothing asked, nothing sent.
  submission.team_preference = std::string(33, 'a');
  EXPECT_FALSE(gp::authority::server_submission(submission).lobby.team_preference);
  EXPECT_FALSE(gp::authority::server_submission(gp::AuthoritySubmission{}).lobby.team_preference);
  EXPECT_FALSE(gp::authority::server_submission(gp::AuthoritySubmission{}).lobby.ready);
}

TEST(SameProcessAuthority, ARefusedPreparationIsTheServersError) {
  server_test::AuthorityHost host;
  gp::SameProcessAuthorityFactory factory;
  ra::RenderedServerSetup server_setup;
  server_setup.player_name = "Ace";
  server_setup.server_name = "Local";
  server_setup.arena_locator = "maps/rift-crucible.runtime-arena.json";
  server_setup.players_per_team = 13;
  const auto refused = factory.prepare(host, server_setup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug, "Configuration");
  EXPECT_EQ(refused.error().display, "rendered server configuration is invalid");
}

// ---------------------------------------------------------------------------
// A local match of the application

constexpr float kFrame = 1.0f / 30.0f;
constexpr int kFrames = 1200;
constexpr std::uint8_t kPerTeam = 12;

float distance(const gp::Vec3& a, const gp::Vec3& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

std::unique_ptr<gp::GameApplication> live_application() {
  gp::GameNeighbours parts = qorv_game_product_testing::null_neighbours();
  parts.client = std::make_unique<gp::LiveClientApplication>();
  parts.relay = std::make_unique<gp::relay::PresentationRelay>(parts.client.get());
  parts.authority_factory = std::make_unique<gp::SameProcessAuthorityFactory>();
  return std::make_unique<gp::GameApplication>(std::move(parts), false);
}

// "local-lobby-v1" on the rift crucible with `per_team` players a side.
std::expected<void, std::uint32_t> start_local_lobby(gp::GameApplication& app, server_test::AuthorityHost& host,
                                                     std::uint8_t per_team) {
  gp::game_launch::LocalLaunchSetup server_setup;
  server_setup.player_name = *cn::PlayerName::from_str("Ace");
  server_setup.players_per_team = per_team;
  server_setup.runtime_arena_path = "maps/rift-crucible.runtime-arena.json";
  server_setup.server_name = "Local Arena";
  app.local_launch_setup = server_setup;
  gp::game_launch::FrontendScenario lobby;
  lobby.value = 12;
  return app.start_local_match(host, lobby);
}

bool has_line(const server_test::AuthorityHost& host, std::string_view prefix) {
  for (const auto& line : host.lines) {
    if (line.message.starts_with(prefix)) return true;
  }
  return false;
}

// Mode 4 from the launch's LocalLaunchSetup at 12 per team: the local
// player declares ready from the first frame and holds forward throughout.
// The relay takes the authority's configuration and replication, the
// presented world holds all 24 ships, and once the round runs the local
// ship flies on its commands and the bots fly theirs; in the lobby nothing
// moves.
TEST(SameProcessAuthority, ALocalMatchRunsThroughTheRelay) {
  server_test::AuthorityHost host;
  auto app = live_application();
  ASSERT_TRUE(start_local_lobby(*app, host, kPerTeam));
  ASSERT_TRUE(app->authority);
  EXPECT_TRUE(has_line(host, "[network] client connected id=rendered-local player=0 tickRate=30 snapshotRate=20 "
                             "playersPerTeam=12 phase=lobby protocol=19"));
  EXPECT_TRUE(has_line(host, "[visual-scenario] scenario=local-lobby-v1 event=local-match-started owner=application"));
  auto& relay = static_cast<gp::relay::PresentationRelay&>(*app->parts.relay);
  EXPECT_EQ(relay.assigned_local_player(), 0u);

  std::array<std::optional<gp::Vec3>, 24> first{};
  std::array<gp::Vec3, 24> last{};
  bool lobby_still = true;
  bool ran = false;
  double time = 0.0;
  for (int frame = 0; frame < kFrames; ++frame) {
    gp::LiveCommand command;
    command.lobby_ready = true;
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    ASSERT_TRUE(app->submit_rendered_network_command(host, command)) << frame;
    ASSERT_TRUE(app->authority->update(host, kFrame)) << frame;
    time += kFrame;
    ASSERT_TRUE(app->pump_presentation_relay(host, time, kFrame)) << frame;
    ASSERT_TRUE(app->update_world_presentation(host, kFrame)) << frame;

    const auto world = app->authority->world_presentation_state();
    ASSERT_TRUE(world) << frame;
    ASSERT_EQ(world->ship_count, 24) << frame;
    const auto* lobby_state = relay.lobby_state();
    const bool playing = lobby_state != nullptr && lobby_state->phase() == qorv_protocol::LobbyPhase::Playing;
    for (std::size_t i = 0; i < world->ship_count; ++i) {
      const auto& ship = world->ships[i];
      if (!first[ship.player_slot]) first[ship.player_slot] = ship.position;
      if (!playing && !ran && distance(*first[ship.player_slot], ship.position) > 0.5f) lobby_still = false;
      last[ship.player_slot] = ship.position;
    }
    ran = ran || playing;
  }

  EXPECT_TRUE(lobby_still);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(has_line(host, "[lobby] rendered-local ready=true"));
  EXPECT_GT(relay.counters().configurations, 0u);
  EXPECT_GT(relay.counters().world_frames, 0u);
  EXPECT_EQ(relay.counters().dropped, (std::array<std::uint64_t, 2>{}));
  const auto* presented = relay.presented_world_frame();
  ASSERT_NE(presented, nullptr);
  EXPECT_EQ(presented->ship_count(), 24u);
  ASSERT_TRUE(app->parts.world->world_frame);
  EXPECT_EQ(app->parts.world->world_frame->ship_count(), 24u);
  EXPECT_TRUE(app->parts.world->authority_present);

  EXPECT_GE(distance(*first[0], last[0]), 10.0f);
  int bots_moved = 0;
  for (std::size_t slot = 1; slot < 24; ++slot) bots_moved += distance(*first[slot], last[slot]) >= 10.0f;
  EXPECT_GE(bots_moved, 12);
  for (const auto& line : host.lines) EXPECT_EQ(line.message.find("local command failed"), std::string::npos);

  app->shutdown(host);
  EXPECT_FALSE(app->authority);
  EXPECT_TRUE(has_line(host, "[rendered-authority] checkpoint schema=strategic-state-v1 tick="));
}

gp::relay::PresentationRelay& relay_of(gp::GameApplication& app) {
  return static_cast<gp::relay::PresentationRelay&>(*app.parts.relay);
}

// A local match at one a side whose journal records five eliminations, two
// and then three. Each frame the application acknowledges the snapshot the
// relay last presented, the authority publishes, the relay drains. Every
// elimination goes out with each update until a snapshot queued after its
// first frame is presented, then never again: the relay takes each once,
// and the local player's cursor reaches the last.
TEST(SameProcessAuthority, EachEliminationGoesOutUntilThePresentedSnapshotAcknowledgesIt) {
  server_test::AuthorityHost host;
  auto app = live_application();
  ASSERT_TRUE(start_local_lobby(*app, host, 1));
  auto& relay = relay_of(*app);
  auto& server = *app->authority->server();
  const auto record = [&](std::uint8_t victim) {
    qorv_server::JournalElimination elimination{
        qorv_protocol::EliminationEvent{.victim_id = victim,
                                        .victim_name = *qorv_protocol::ProtocolText<64>::try_new("Wing")},
        qorv_simulation::Team::B, std::nullopt};
    ASSERT_TRUE(server.lane().elimination_journal.record(elimination));
  };
  std::map<std::uint64_t, int> publications;  // by journal sequence
  std::map<std::uint64_t, int> first_frame;
  int last_publication = -1;
  double time = 0.0;
  constexpr int kRun = 240;
  for (int frame = 0; frame < kRun; ++frame) {
    if (frame == 40) {
      record(1);
      record(0);
    }
    if (frame == 90) {
      for (int k = 0; k < 3; ++k) record(1);
    }
    ASSERT_TRUE(app->submit_rendered_network_command(host, gp::LiveCommand{})) << frame;
    const std::uint64_t cursor = server.lane().local_peer->elimination_cursor;
    ASSERT_TRUE(app->authority->update(host, kFrame)) << frame;
    const auto& queue = server.events();
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const auto packet = qorv_protocol::EliminationEventsPacketCodec::decode(queue.at(i).bytes());
      if (!packet) continue;
      for (const auto& event : packet->frame.events()) {
        EXPECT_GT(event.sequence, cursor) << "published after its acknowledgement, frame " << frame;
        if (publications[event.sequence]++ == 0) first_frame[event.sequence] = frame;
        last_publication = frame;
      }
    }
    time += kFrame;
    ASSERT_TRUE(app->pump_presentation_relay(host, time, kFrame)) << frame;
  }
  EXPECT_EQ(server.lane().local_peer->elimination_cursor, 5u);
  ASSERT_EQ(publications.size(), 5u);
  for (const auto& [sequence, count] : publications) {
    // Published from its first update until the relay presented a snapshot
    // queued after it: the interpolation's delay plus a frame, and more.
    EXPECT_GE(count, 2) << sequence;
    EXPECT_LE(count, 12) << sequence;
  }
  EXPECT_EQ(first_frame[1], 40);
  EXPECT_EQ(first_frame[3], 90);
  EXPECT_LT(last_publication, kRun - 60) << "nothing is published once everything is acknowledged";
  EXPECT_EQ(relay.elimination_queue(0).size(), 5u) << "the relay takes each elimination once";
  EXPECT_EQ(relay.counters().dropped, (std::array<std::uint64_t, 2>{}));
  const auto presented = relay.latest_presentation_tick();
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->first, 1);
  EXPECT_LT(presented->second, static_cast<std::int64_t>(server.runtime().tick()));
  app->shutdown(host);
}

// A local match at one a side: once the round runs, the pilot taps the
// relay control until the match counts an attempt (it counts none before
// the launch countdown ends). The authority keeps the attempt in the local
// slot's record, and the match interface, synchronised every frame,
// announces the record's answer once.
TEST(SameProcessAuthority, TheLocalPilotsRelayRequestIsAnsweredInTheMatchInterface) {
  server_test::AuthorityHost host;
  auto app = live_application();
  ASSERT_TRUE(start_local_lobby(*app, host, 1));
  auto& relay = relay_of(*app);
  const gp::MatchUi& ui = *app->parts.match_ui;
  int playing_frames = 0;
  std::optional<int> answered_at;
  double time = 0.0;
  for (int frame = 0; frame < 2 * kFrames && !(answered_at && frame > *answered_at + 30); ++frame) {
    const auto* state = relay.lobby_state();
    const bool playing = state != nullptr && state->phase() == qorv_protocol::LobbyPhase::Playing;
    if (playing) ++playing_frames;
    gp::LiveCommand command;
    command.lobby_ready = true;
    if (!answered_at && (playing_frames / 10) % 2 == 1) {
      command.control.deploy_power_node = true;
      command.pilot.buttons = gp::kButtonDeployPowerNode;
    }
    ASSERT_TRUE(app->submit_rendered_network_command(host, command)) << frame;
    ASSERT_TRUE(app->authority->update(host, kFrame)) << frame;
    time += kFrame;
    ASSERT_TRUE(app->pump_presentation_relay(host, time, kFrame)) << frame;
    ASSERT_TRUE(app->update_world_presentation(host, kFrame)) << frame;
    ASSERT_TRUE(app->parts.session->synchronize_live_match_ui(*app, host, kFrame)) << frame;
    const auto record = app->authority->relay_attempt(0);
    ASSERT_TRUE(record) << frame;
    if (!answered_at && record->attempts != 0) answered_at = frame;
  }
  ASSERT_TRUE(answered_at) << "no attempt was counted";
  ASSERT_EQ(ui.match_view, gp::match_ui::kViewLive);

  const auto record = app->authority->relay_attempt(0);
  EXPECT_EQ(record->attempts, 1u);
  const auto outcome = gp::match_sync::relay_outcome_of(*record);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->outcome, gp::match_ui::tracking::RelayOutcome::NoBuildableRelay) << record->result_code;
  EXPECT_EQ(ui.tracking.last_relay_request, std::optional<std::uint64_t>(2u));
  std::vector<std::string> texts;
  for (const auto& notification : ui.tracking.notifications) texts.push_back(notification.text);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "NO BUILDABLE RELAY IN RANGE"), 1) << testing::PrintToString(texts);
  app->shutdown(host);
}

// "combat-feel-v1" from a local launch, client and authority in one
// process: until the authority has both ships flying the client's ship holds
// still; then the shaper keeps the authority's shooter targeted with the
// cannon half raised, and the client answers each hold of the authority as
// it comes: 0 at the baseline, 1 to 3 after the three hits, 4 after the
// respawn. Every answer out of turn is refused and changes nothing.
TEST(SameProcessAuthority, TheCombatFeelHandshakeAnswersEachHoldInTurn) {
  namespace cf = gp::combat_feel;
  server_test::AuthorityHost host;
  auto app = live_application();
  cf::CombatFeelSlots slots;
  EXPECT_FALSE(cf::acknowledge_combat_feel(*app, 0)) << "no authority";

  ASSERT_TRUE(start_local_lobby(*app, host, 2));
  gp::game_launch::FrontendScenario duel;
  duel.value = 20;
  app->remembered_scenario = duel;
  ASSERT_TRUE(app->authority);
  ra::RenderedServerAuthority& server = *app->authority->server();
  gp::LiveCommand unarmed;
  EXPECT_EQ(cf::prepare_combat_feel_command(*app, slots, unarmed, true), gp::ShaperAnswer::Failed);
  EXPECT_FALSE(cf::acknowledge_combat_feel(*app, 0)) << "never armed";
  ASSERT_TRUE(ra::authority_acceptance::enable_combat_feel_acceptance(server, host));
  slots.feel.stage = cf::Stage::Complete;  // a previous match's leftovers
  slots.cockpit.passed = true;
  app->parts.relay->expect_staged_vitality(0, 140);
  cf::begin_combat_feel_acceptance(*app, slots);
  EXPECT_EQ(slots.feel.stage, cf::Stage::Baseline);
  EXPECT_EQ(slots.cockpit.mode, cf::CockpitLifecycleMode::Disabled) << "armed only for the cockpit lifecycle";
  EXPECT_FALSE(slots.cockpit.passed);
  ASSERT_NE(app->parts.relay->combat_feel_audio_evidence(), nullptr);
  EXPECT_TRUE(app->parts.relay->combat_feel_audio_evidence()->enabled);
  EXPECT_FALSE(relay_of(*app).audio().vitals().suppress);
  EXPECT_EQ(app->parts.world->camera.combat_feel_observation.recording, true);
  app->remembered_scenario->value = 21;
  cf::begin_combat_feel_acceptance(*app, slots);
  EXPECT_EQ(slots.cockpit.mode, cf::CockpitLifecycleMode::Armed);
  app->remembered_scenario->value = 20;
  cf::begin_combat_feel_acceptance(*app, slots);
  const ra::CombatFeelAcceptance& acceptance = *server.combat_feel_acceptance();

  auto& relay = relay_of(*app);
  std::vector<std::uint8_t> answered;
  double time = 0.0;
  for (int frame = 0; frame < 3000 && !acceptance.finished(); ++frame) {
    const auto* state = relay.lobby_state();
    const bool playing = state != nullptr && state->phase() == qorv_protocol::LobbyPhase::Playing;
    gp::LiveCommand command;
    command.lobby_ready = true;
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    ASSERT_EQ(cf::prepare_combat_feel_command(*app, slots, command, playing), gp::ShaperAnswer::Handled) << frame;
    EXPECT_EQ(command.control.flight.forward, qorv_simulation::ControlAxis::Neutral);
    if (playing && acceptance.shooter()) {
      EXPECT_EQ(command.control.target_player, acceptance.shooter()) << frame;
      EXPECT_EQ(command.control.weapon.cannon_pitch.value, 500);
    } else {
      EXPECT_FALSE(command.control.target_player) << frame;
    }
    ASSERT_TRUE(app->submit_rendered_network_command(host, command)) << frame;
    ASSERT_TRUE(app->authority->update(host, kFrame)) << frame;
    time += kFrame;
    ASSERT_TRUE(app->pump_presentation_relay(host, time, kFrame)) << frame;

    const auto awaited = acceptance.awaited_acknowledgement();
    if (!awaited) continue;
    for (std::uint8_t other = 0; other < 5; ++other) {
      if (other != *awaited) {
        EXPECT_FALSE(cf::acknowledge_combat_feel(*app, other)) << frame;
      }
    }
    ASSERT_EQ(acceptance.awaited_acknowledgement(), awaited);
    ASSERT_TRUE(cf::acknowledge_combat_feel(*app, *awaited)) << frame;
    answered.push_back(*awaited);
    EXPECT_FALSE(acceptance.awaited_acknowledgement()) << "the hold is over";
    EXPECT_FALSE(cf::acknowledge_combat_feel(*app, *awaited)) << "once";
  }
  EXPECT_EQ(answered, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(acceptance.finished());
  EXPECT_EQ(acceptance.shield_hits(), 2);
  EXPECT_EQ(acceptance.armor_hits(), 3);
  app->shutdown(host);
}

// ---------------------------------------------------------------------------
// A LAN host serving its arena package

using qorv_host_api::ContentServerPoll;
using qorv_host_api::ContentTransferError;
using Poll = std::expected<ContentServerPoll, ContentTransferError>;

// The authority host with a content server that binds port 47310 and
// answers polls from a script (Idle once it is used up).
class ContentHost final : public server_test::AuthorityHost {
 public:
  std::deque<Poll> polls;
  int starts = 0;
  int stops = 0;

  std::expected<std::uint16_t, ContentTransferError> start_content_server(
      const qorv_host_api::ContentServerRequest&) override {
    ++starts;
    return std::uint16_t{47310};
  }
  Poll poll_content_server(std::uint64_t) override {
    if (polls.empty()) return ContentServerPoll::Idle;
    const Poll next = polls.front();
    polls.pop_front();
    return next;
  }
  void stop_content_server() override { ++stops; }
};

cn::RenderedNetworkConfig lan_host(const std::string& digest) {
  cn::AuthorityRequest request;
  request.mode = cn::mode::kLanHost;
  request.players_per_team = 2;
  request.server_name = "LAN Arena";
  request.arena_path = "maps/rift-crucible.runtime-arena.json";
  request.player_name = *cn::PlayerName::from_str("Ace");
  request.port = 47071;
  request.endpoint_kind = 1;
  request.identifier = 4096;  // the package's size
  request.block[63] = 1;
  auto config = std::move(*cn::RenderedNetworkConfig::authority(request));
  config.set_content_transfer_address(*veva_varu::InlineText<64>::from_str("127.0.0.1"));
  config.set_served_package("/srv/maps/" + digest + ".kelmap", digest);
  return config;
}

// Mode 5 with a package to serve: the authority hosts on its UDP port, the
// content server starts and the authority offers the package on the
// server's port; the same configuration again keeps both. Two failed polls
// keep the server, the third takes it down and the authority offers the map
// without downloads; leaving for the title stops nothing more.
TEST(SameProcessAuthority, ALanHostServesItsPackage) {
  ContentHost host;
  auto app = live_application();
  const std::string digest(64, 'c');
  ASSERT_TRUE(app->configure_rendered_network(host, lan_host(digest)));
  ASSERT_TRUE(app->authority);
  ASSERT_EQ(host.transports.size(), 1u);
  EXPECT_EQ(host.transports[0], (std::pair<std::string, std::uint16_t>{"127.0.0.1", 47071}));
  ASSERT_TRUE(app->content_server);
  EXPECT_EQ(app->content_server->port, 47310);
  const auto offer = [&] { return app->authority->server()->lane().configuration.map_offer.fields(); };
  EXPECT_EQ(offer().transfer_policy, qorv_protocol::MapTransferPolicy::LanHttpV1);
  EXPECT_EQ(offer().content_port, 47310);
  EXPECT_EQ(offer().package_bytes, 4096u);

  gp::RenderedServerAuthority* first = app->authority.get();
  ASSERT_TRUE(app->configure_rendered_network(host, lan_host(digest)));
  EXPECT_EQ(app->authority.get(), first);
  EXPECT_EQ(host.starts, 1);
  EXPECT_EQ(host.stops, 0);

  const ContentTransferError io{ContentTransferError::Kind::Io};
  host.polls = {std::unexpected(io), std::unexpected(io), std::unexpected(io)};
  for (int poll = 1; poll <= 2; ++poll) {
    ASSERT_TRUE(app->parts.session->pump_content_server(*app, host));
    EXPECT_TRUE(app->content_server) << poll;
    EXPECT_EQ(app->content_server_failures, poll);
  }
  ASSERT_TRUE(app->parts.session->pump_content_server(*app, host));
  EXPECT_FALSE(app->content_server);
  EXPECT_EQ(app->content_server_failures, 0);
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(offer().transfer_policy, qorv_protocol::MapTransferPolicy::Disabled);
  EXPECT_EQ(offer().content_port, 0);

  ASSERT_TRUE(app->configure_rendered_network(host, cn::RenderedNetworkConfig::offline()));
  EXPECT_FALSE(app->authority);
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(host.transport_shutdowns, 1);
}

}  // namespace
}  // namespace same_process_authority_test
