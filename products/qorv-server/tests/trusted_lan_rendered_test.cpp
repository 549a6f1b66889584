// The lane as the client's in-process authority builds and drives it, on the
// default arena over the lane tests' host: the lane itself, its local player,
// the bot-only readiness, the arena switch in the lobby, the replacement
// round, and the one way ships are parked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lane_host.h"
#include "null_product_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "server_fixtures.h"

namespace trusted_lan_rendered_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
namespace lifecycle = qorv_server::lobby_lifecycle;
using server_test::LaneHost;

// Turns an arena into the configuration a lane is built from. The map offer is made under the
// arena's own artifact digest, so the lane's offer and the runtime's arena agree as long as a test
// hands the same arena to both. The phase here is a fixed text and is separate from
// lobby_lifecycle.phase, which the tests move on their own.
qorv_server::server_admission::ServerConfigurationPolicy policy_for(const qorv_arena_data::PreparedArena& arena,
                                                                     std::uint8_t players_per_team) {
  const auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
  EXPECT_TRUE(offer);
  return {.map_offer = *offer,
          .players_per_team = players_per_team,
          .server_name = *proto::ProtocolText<128>::try_new("Local War"),
          .phase = *proto::ProtocolText<32>::try_new("lobby"),
          .profile_key = std::nullopt};
}

// Sixteen consecutive bytes from `first`, the run in which LaneHost hands out its random bytes, so
// a test can name the exact token or nonce a draw must give. counting_bytes(9) holds 9 to 24; a
// start above 240 would wrap through 0, as the element is one byte wide.
std::array<std::uint8_t, 16> counting_bytes(std::uint8_t first) {
  std::array<std::uint8_t, 16> bytes{};
  for (auto& byte : bytes) byte = first++;
  return bytes;
}

// --- Building the lane ---

TEST(RenderedLaneBuild, NeedsAPortAndNamesItselfByEightRandomBytes) {
  LaneHost host;
  host.random_counter = 0xFF;  // the next bytes drawn are 00 01 02 ...
  const auto policy = policy_for(qorv_runtime::testing::rift_crucible(), 6);
  // Port 0 is turned down as a configuration error before the host is asked for random bytes. The
  // order matters to the ids below: had the refusal drawn its eight bytes, the first lane built
  // would start at 08 instead of 00.
  const auto refused = lan::TrustedLanServerRuntime::try_new(host, policy, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), lan::TrustedLanServerError::configuration());
  EXPECT_EQ(host.random_counter, 0xFF) << "a refused port draws nothing";

  const auto lane = lan::TrustedLanServerRuntime::try_new(host, policy, lan::kDefaultJoinPort);
  ASSERT_TRUE(lane) << lane.error().text;
  EXPECT_EQ(lane->server_id.as_str(), "lan-0001020304050607");
  EXPECT_EQ(lane->join_port, 47070);
  EXPECT_EQ(lane->maximum_sessions, 24);
  // The lists are reserved for the full 24 sessions while the lane is built. Reserving may give
  // more room than was asked for, hence at least rather than equal. Growing past the capacity
  // later would move the elements and break references held into them.
  EXPECT_GE(lane->sessions.capacity(), 24u);
  EXPECT_GE(lane->reconnect_leases.capacity(), 24u);
  EXPECT_GE(lane->pilot_progress.capacity(), 24u);
  EXPECT_FALSE(lane->local_peer);
  EXPECT_EQ(lane->seat_generation, 1u);
  EXPECT_EQ(lane->elimination_journal.epoch(), 1u);
  EXPECT_EQ(lane->elimination_journal.next_sequence(), 1u);
  EXPECT_EQ(lane->lobby_lifecycle.phase, lifecycle::phase::kLobby);
  EXPECT_EQ(lane->lobby_lifecycle.side_assignment, lifecycle::SideAssignment::Normal);
  EXPECT_EQ(lane->rotation_acceptance, lan::rotation_state::kOff);
  EXPECT_EQ(lane->rotation_acceptance_reason, "disabled");
  const auto& limits = lane->admission_limiter.policy();
  EXPECT_EQ(limits.tracked_sources, 128u);
  // A pair is the burst that can be spent at once and the rate at which it comes back. One source
  // may take 96 in a burst, the lane as a whole 256, and senders not yet tracked share 48. The
  // receive tests lean on that last number.
  EXPECT_EQ(std::pair(limits.global.burst, limits.global.rate), std::pair(256u, 1'200u));
  EXPECT_EQ(std::pair(limits.per_source.burst, limits.per_source.rate), std::pair(96u, 180u));
  EXPECT_EQ(std::pair(limits.new_source.burst, limits.new_source.rate), std::pair(48u, 24u));
  // Thirty seconds, written in nanoseconds like the host clock it is compared with.
  EXPECT_EQ(limits.idle_eviction_nanos, 30'000'000'000u);
  EXPECT_EQ(lane->admission_limiter.global_bucket().burst, 256u);
  EXPECT_FALSE(lane->admission_limiter.global_bucket().last_refill) << "starts full, never used";

  // A LAN host listens on its own port.
  const auto hosted = lan::TrustedLanServerRuntime::try_new(host, policy, 52000);
  ASSERT_TRUE(hosted);
  EXPECT_EQ(hosted->join_port, 52000);
  // The second lane's id continues exactly where the first one stopped, at 08. That shows a build
  // draws eight bytes and no more, which the token and nonce checks further down depend on.
  EXPECT_EQ(hosted->server_id.as_str(), "lan-08090a0b0c0d0e0f");
}

// The port and policy are the ones that succeed in the test above, so the failure can come from
// the host alone. It is reported as a Network error, which keeps it apart from the Configuration
// error of a bad port or name.
TEST(RenderedLaneBuild, ARandomSourceFailureBuildsNoLane) {
  qorv_game_product_testing::NullProductHost host;  // offers no random source
  const auto lane = lan::TrustedLanServerRuntime::try_new(host, policy_for(qorv_runtime::testing::rift_crucible(), 6),
                                                          lan::kDefaultJoinPort);
  ASSERT_FALSE(lane);
  EXPECT_EQ(lane.error().kind, lan::TrustedLanServerErrorKind::Network);
}

// --- The lane with a match ---

class RenderedLane : public ::testing::Test {
 protected:
  // Order matters here: the authority creates the match, the physical world needs that match,
  // parking needs the ships of that world, and the lane comes last. Six players a team make twelve
  // ships. The lane's id uses up the host's first eight random bytes, so draws made by a test
  // begin at 9.
  void SetUp() override {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto created = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = 6});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    ASSERT_TRUE(runtime->start_physical_ship_world(host));
    ASSERT_TRUE(qorv_server::park_physical_ships(host, *runtime->physical_world()));
    auto built = lan::TrustedLanServerRuntime::try_new(host, policy_for(arena, 6), lan::kDefaultJoinPort);
    ASSERT_TRUE(built);
    lane.emplace(std::move(*built));
  }

  // A LAN session on `port` holding `seat` with the map verified.
  void seat_session(std::uint16_t port, std::uint8_t seat) {
    // Puts a session straight into the lane without a handshake or a map status, so nothing is
    // sent or logged for it and no random bytes are drawn. The token stays at its default value,
    // and neither the seat nor the port is checked against sessions already there.
    lan::TrustedLanSession session;
    session.source = lan::SessionSource::of("127.0.0.1", port);
    session.client_id = *proto::ClientId::try_new("client-" + std::to_string(port));
    session.display_name = *proto::LobbyDisplayName::try_new("Peer" + std::to_string(port));
    session.seat = seat;
    session.map_admission = lan::map_admission::kAdmitted;
    session.ready = true;
    lane->sessions.push_back(session);
  }
  // True when the ships present are out of play with the shield body off as well; empty slots are
  // passed over. A runtime without a physical world gives false, so the check also proves that the
  // world exists.
  bool all_ships_parked() const {
    const auto* world = runtime->physical_world();
    if (world == nullptr) return false;
    return std::ranges::all_of(world->ships, [](const auto& ship) {
      return !ship || (ship->parked && !ship->active && ship->shield_body_inactive);
    });
  }

  LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<lan::TrustedLanServerRuntime> lane;
};

TEST_F(RenderedLane, TheLocalPeerTakesTokenNonceSessionNumberAndTheJournalsEnd) {
  ASSERT_TRUE(lane->install_rendered_local_peer(host, "Pilot"));
  ASSERT_TRUE(lane->local_peer);
  const auto& peer = *lane->local_peer;
  // The lane drew bytes 1..8 for its id; the token takes the next sixteen,
  // the nonce the sixteen after.
  EXPECT_EQ(peer.session_token, proto::SessionToken::from_bytes(counting_bytes(9)));
  EXPECT_EQ(peer.handshake_nonce, proto::HandshakeNonce::from_bytes(counting_bytes(25)));
  EXPECT_EQ(peer.session_number(), 1u);
  // seat_generation is the number the next session will get: it stood at 1, the peer took 1, and 2
  // is left. Installing a peer and seating a session draw from the same count, so their numbers
  // differ.
  EXPECT_EQ(lane->seat_generation, 2u) << "the next session takes the next number";
  EXPECT_EQ(peer.seat, 0);
  EXPECT_EQ(peer.display_name.as_str(), "Pilot");
  EXPECT_FALSE(peer.ready);
  EXPECT_EQ(peer.outbound_sequence, 1u);
  EXPECT_EQ(peer.command_counter, 0u);
  EXPECT_EQ(peer.elimination_epoch, 1u);
  // The cursor is the last elimination the peer counts as seen, one less than the journal's next
  // sequence. Here that is 1 - 1 = 0; the next test gets 6 - 1 = 5.
  EXPECT_EQ(peer.elimination_cursor, 0u) << "a fresh journal";
  EXPECT_EQ(lane->human_count(), 1u);

  // There is one local peer per lane.
  const auto second = lane->install_rendered_local_peer(host, "Other");
  // A refused second install must leave the first peer in place, since the name checked below
  // would otherwise be the new one.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "trusted LAN configuration is invalid");
  EXPECT_EQ(lane->local_peer->display_name.as_str(), "Pilot");
}

TEST_F(RenderedLane, APeerInstalledAfterFiveEliminationsIsSentNoneOfThem) {
  // Twelve players, the same number as the lane's match, so seats 7 and 1 used below are both in
  // range.
  qorv_runtime::AuthoritativeCombatWorld combat(12);
  for (std::uint64_t tick = 1; tick <= 5; ++tick) {
    ASSERT_TRUE(combat.record_elimination(tick, qorv_runtime::CombatWeapon::KineticRocket, 7, qorv_simulation::Team::B,
                                          1, qorv_simulation::Team::A, std::nullopt));
  }
  ASSERT_TRUE(lane->journal_eliminations(&combat));
  ASSERT_EQ(lane->elimination_journal.next_sequence(), 6u);
  ASSERT_TRUE(lane->install_rendered_local_peer(host, "Pilot"));
  EXPECT_EQ(lane->local_peer->elimination_cursor, 5u);
  EXPECT_EQ(lane->local_peer->elimination_epoch, lane->elimination_journal.epoch());
  // The result has two layers: the outer one says whether epoch and cursor were valid for this
  // journal, the inner one whether there is anything left to send. Being up to date is therefore a
  // success that carries no frame.
  const auto frame = lane->elimination_journal.frame_after(lane->local_peer->elimination_epoch,
                                                           lane->local_peer->elimination_cursor);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(*frame) << "nothing after the cursor";
}

TEST_F(RenderedLane, AnInvalidNameOrAFailingRandomSourceInstallsNothing) {
  // An empty name, one with a space in front, one with a control character at its end and one a
  // single character over the limit. Unlike the names in a handshake, which are mapped and
  // trimmed, a local name is taken as it is or refused.
  for (const std::string& name : std::vector<std::string>{"", " Pilot", "Pilot\n", std::string(33, 'p')}) {
    const auto refused = lane->install_rendered_local_peer(host, name);
    ASSERT_FALSE(refused) << '"' << name << '"';
    EXPECT_EQ(refused.error(), lan::TrustedLanServerError::configuration());
  }
  EXPECT_EQ(lane->seat_generation, 1u) << "no session number was taken";
  qorv_game_product_testing::NullProductHost no_random;
  // The name is valid this time, so the error comes from the random source and has the Network
  // kind.
  const auto failed = lane->install_rendered_local_peer(no_random, "Pilot");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lan::TrustedLanServerErrorKind::Network);
  EXPECT_FALSE(lane->local_peer);
  // Exactly 32 characters fit. That this install succeeds also shows that the refusals before it
  // left no half-installed peer behind, since a lane with a peer refuses another.
  EXPECT_TRUE(lane->install_rendered_local_peer(host, std::string(32, 'p')));
}

TEST(RenderedLocalPeer, OutboundSequencesStartAtOneAndSkipZeroWhenTheyWrap) {
  lan::TrustedLanLocalPeer peer;
  EXPECT_EQ(peer.next_outbound_sequence(), 1u);
  EXPECT_EQ(peer.next_outbound_sequence(), 2u);
  // The call hands out the stored value and then steps it. From 4,294,967,295, the largest 32-bit
  // value, a plain step would store 0; the step goes to 1 instead, so 0 is not used as a sequence
  // even after a wrap.
  peer.outbound_sequence = 4'294'967'295u;
  EXPECT_EQ(peer.next_outbound_sequence(), 4'294'967'295u);
  EXPECT_EQ(peer.next_outbound_sequence(), 1u);
}

TEST_F(RenderedLane, BotOnlyModesReadyTheLocalSeat) {
  // Without a local peer there is no seat to make ready, so the call is refused before it writes
  // anything; the single line counted below belongs to the second call.
  EXPECT_EQ(lane->enable_rendered_bot_only_acceptance(host).error(), lan::TrustedLanServerError::configuration());
  ASSERT_TRUE(lane->install_rendered_local_peer(host, "Pilot"));
  ASSERT_TRUE(lane->enable_rendered_bot_only_acceptance(host));
  EXPECT_TRUE(lane->local_peer->ready);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0].level, 1u);
  EXPECT_EQ(host.lines[0].category, "network");
  EXPECT_EQ(host.lines[0].message,
            "[power-grid-ai] rendered observer ready controllerMode=production preserveBotAuthority=1");

  // A refused line is the lane's log error; the seat stays ready.
  lane->local_peer->ready = false;
  // The host refuses log lines while this is set. The seat was just set back to not ready, so
  // finding it ready afterwards shows that readiness is set before the line is written and is not
  // undone when the write fails.
  host.refuse_logs = 9;
  const auto failed = lane->enable_rendered_bot_only_acceptance(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lan::TrustedLanServerErrorKind::Log);
  EXPECT_TRUE(lane->local_peer->ready);
}

// --- The arena switch ---

TEST_F(RenderedLane, NoArenaSwitchOnceTheCountdownStarted) {
  // What must survive a refused switch is captured once and compared after each phase, so a change
  // made in one turn would also show up in the later ones.
  const auto arena_before = runtime->active_arena();
  const auto match_before = runtime->retained_match();
  const auto offer_before = lane->configuration.map_offer;
  for (const std::uint8_t phase : {lifecycle::phase::kCountdown, lifecycle::phase::kRunning,
                                   lifecycle::phase::kIntermission}) {
    lane->lobby_lifecycle.phase = phase;
    // The arena is moved into the call, so a new copy is loaded for each phase. The offer is built
    // from it first, while it still holds its data.
    auto other = server_test::fixture_arena("two-hangar.runtime-arena.json");
    const auto offer = qorv_server::community_maps::preinstalled_map_offer(other, other.artifact_sha256);
    ASSERT_TRUE(offer);
    const auto refused = lane->activate_rendered_arena(host, *runtime, std::move(other), *offer);
    ASSERT_FALSE(refused) << int{phase};
    EXPECT_EQ(refused.error(), lan::TrustedLanServerError::configuration());
    EXPECT_EQ(runtime->active_arena(), arena_before);
    EXPECT_EQ(runtime->retained_match(), match_before);
    EXPECT_NE(runtime->match(), nullptr);
    EXPECT_TRUE(all_ships_parked()) << "the physical world stays";
    EXPECT_EQ(lane->configuration.map_offer, offer_before);
    EXPECT_EQ(lane->lobby_lifecycle.phase, phase);
  }
  // A refused switch writes nothing, in any of the three phases.
  EXPECT_TRUE(host.lines.empty());
}

// Every peer is sent to confirm the new map; the one whose host refuses the
// datagram is counted and the others are still served.
TEST_F(RenderedLane, AnArenaSwitchInTheLobbyStartsAFreshRoundOnTheNewMap) {
  ASSERT_TRUE(lane->install_rendered_local_peer(host, "Pilot"));
  lane->local_peer->ready = true;
  seat_session(45001, 1);
  seat_session(45002, 7);
  // One of the two sessions cannot be reached, to show that its failed send neither stops the
  // switch nor keeps the session after it from being served.
  host.refuse_sends_to = 45001;
  // Set to Swapped beforehand so that the return to Normal below is a visible effect of the switch
  // rather than the starting value.
  lane->lobby_lifecycle.side_assignment = lifecycle::SideAssignment::Swapped;
  const std::uint64_t match_epoch = runtime->match_epoch();
  const std::uint64_t failed_sends = lane->ingress.failed_sends;

  auto other = server_test::fixture_arena("two-hangar.runtime-arena.json");
  const auto offer = qorv_server::community_maps::preinstalled_map_offer(other, other.artifact_sha256);
  ASSERT_TRUE(offer);
  const auto switched = lane->activate_rendered_arena(host, *runtime, std::move(other), *offer);
  ASSERT_TRUE(switched) << switched.error().text;

  EXPECT_EQ(runtime->active_arena()->arena_id, "two-hangar");
  EXPECT_EQ(lane->configuration.map_offer, *offer);
  ASSERT_TRUE(runtime->retained_match());
  // The test fixes only that the epoch moves forward. The log lines checked later read the number
  // back from the runtime for the same reason.
  EXPECT_GT(runtime->match_epoch(), match_epoch);
  EXPECT_EQ(runtime->retained_match()->ship_count, 12u) << "the retired match's ship count";
  EXPECT_EQ(runtime->retained_match()->sides_swapped, 0);
  EXPECT_EQ(lane->lobby_lifecycle.side_assignment, lifecycle::SideAssignment::Normal);
  EXPECT_EQ(lane->lobby_lifecycle.phase, lifecycle::phase::kLobby);
  EXPECT_TRUE(all_ships_parked());

  // Everyone confirms the map again, in the journal's new epoch.
  EXPECT_EQ(lane->elimination_journal.epoch(), 2u);
  // Both sessions are kept, yet none counts as admitted: the map they had verified is no longer
  // the one offered. Readiness is dropped with it, so a round cannot count down on answers given
  // for the old map.
  for (const auto& session : lane->sessions) {
    EXPECT_EQ(session.map_admission, lan::map_admission::kPending);
    EXPECT_FALSE(session.admitted_and_seated());
    EXPECT_FALSE(session.ready);
    EXPECT_EQ(session.elimination_epoch, 2u);
  }
  EXPECT_FALSE(lane->local_peer->ready);
  EXPECT_EQ(lane->local_peer->elimination_epoch, 2u);

  EXPECT_TRUE(host.configs_to(45001).empty());
  const auto configs = host.configs_to(45002);
  // One configuration per session, naming the new arena with admission pending. It is what tells a
  // client to verify the map again.
  ASSERT_EQ(configs.size(), 1u);
  ASSERT_TRUE(configs[0].fields().map_offer);
  EXPECT_EQ(configs[0].fields().map_offer->fields().arena_id.as_str(), "two-hangar");
  EXPECT_EQ(configs[0].fields().map_admission, proto::MapAdmission::Pending);
  EXPECT_EQ(lane->ingress.failed_sends, failed_sends + 1);

  const std::string artifact(offer->fields().artifact_digest.as_str());
  const auto lines = host.messages();
  // The whole log in its order: the round restarts first, then the map is required, then the
  // activation is reported. retainedSessions counts the two network sessions and not the local
  // player.
  const std::vector<std::string> expected{
      "[network] trusted round restarted matchEpoch=" + std::to_string(runtime->match_epoch()) +
          " sideAssignment=Normal eliminationEpoch=2",
      "[network] required map arena=two-hangar artifact=" + artifact + " policy=preinstalled",
      "[network] rendered Arena activated arena=two-hangar artifact=" + artifact +
          " retainedSessions=2 eliminationEpoch=2"};
  EXPECT_EQ(lines, expected);

  // Confirming the new map admits the peer again.
  const auto& fields = offer->fields();
  // Session 1 is the one on port 45002, which the host can reach. The digests come from the new
  // offer; those of the old arena would not match it.
  const proto::ClientControlPacket status{{5, lane->sessions[1].client_id, lane->sessions[1].session_token},
                                          proto::ClientControlPacket::MapStatus{fields.gameplay_digest,
                                                                                fields.artifact_digest}};
  host.queue(proto::ClientControlPacketCodec::encode(status)->bytes(), 45002);
  // No community maps are passed, and a delta of zero handles the queued datagram without letting
  // time pass.
  ASSERT_TRUE(lane->update_with_rotation(host, *runtime, nullptr, nullptr, 0.0f));
  EXPECT_TRUE(lane->sessions[1].admitted_and_seated());
}

// A new arena that cannot host the match fails after the old match was
// retired: the runtime is left without one, for the caller to report.
TEST_F(RenderedLane, AnArenaThatCannotHostTheMatchLeavesNoMatch) {
  // This arena has a single hangar while a match needs two, so an offer can be made for it but no
  // round can start on it.
  auto minimal = server_test::fixture_arena("minimal.runtime-arena.json");
  const auto offer = qorv_server::community_maps::preinstalled_map_offer(minimal, minimal.artifact_sha256);
  ASSERT_TRUE(offer);
  const auto failed = lane->activate_rendered_arena(host, *runtime, std::move(minimal), *offer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, lan::TrustedLanServerErrorKind::RoundTransition);
  EXPECT_EQ(runtime->match(), nullptr);
  // The physical world is gone as well, because it is bound to the ships of the retired match.
  // Code that runs after this failure must expect null from both accessors.
  EXPECT_EQ(runtime->physical_world(), nullptr);
}

// --- The replacement round ---

TEST_F(RenderedLane, AReplacementRoundKeepsTheLobbyPhaseAndRebindsEveryone) {
  ASSERT_TRUE(lane->install_rendered_local_peer(host, "Pilot"));
  lane->local_peer->ready = true;
  lane->local_peer->guided_pair_staged = true;
  seat_session(45001, 1);
  // A queued frame is planted by hand: clearing first gives a known state, then the entry and the
  // length are set together. It stands for input meant for the old match, which must not steer a
  // ship in the new one.
  lane->sessions[0].clear_input_queue();
  lane->sessions[0].input_queue[0] = proto::InputFrame{};
  lane->sessions[0].input_queue_len = 1;
  // A leftover position from the old match's numbering. Left at 9, it would pass over the first
  // nine eliminations of a match that counts from 1 again.
  lane->elimination_cursor = 9;
  lane->lobby_lifecycle.phase = lifecycle::phase::kCountdown;
  // The order is that of a real restart: the worlds bound to the ships go first, then the match.
  // The host is told to destroy its physics world only if the runtime reports that there was one.
  if (runtime->clear_ship_bound_worlds()) host.destroy_physics_world();
  ASSERT_TRUE(runtime->retire_power_grid_match());

  // The ship count is passed in because the match that could tell it has already been retired.
  // Twelve is two teams of six.
  const auto started = lane->start_replacement_round(host, *runtime, 12, lifecycle::SideAssignment::Swapped);
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_EQ(lane->lobby_lifecycle.phase, lifecycle::phase::kCountdown);
  ASSERT_TRUE(runtime->retained_match());
  EXPECT_EQ(runtime->retained_match()->sides_swapped, 1);
  EXPECT_TRUE(all_ships_parked());
  EXPECT_EQ(lane->elimination_cursor, 0u) << "the new match numbers its eliminations from 1";
  EXPECT_EQ(lane->elimination_journal.epoch(), 2u);
  EXPECT_EQ(lane->sessions[0].elimination_epoch, 2u);
  EXPECT_EQ(lane->sessions[0].input_queue_len, 0);
  EXPECT_TRUE(lane->sessions[0].admitted_and_seated()) << "the map stays confirmed";
  EXPECT_FALSE(lane->local_peer->ready);
  // Cleared with the round, since this flag is what limits the guided pair to one staging and the
  // new round may stage again.
  EXPECT_FALSE(lane->local_peer->guided_pair_staged);
  EXPECT_EQ(lane->local_peer->elimination_epoch, 2u);
  // The restart line stands alone. Unlike the arena switch, a replacement round keeps the map and
  // therefore does not announce a required one.
  EXPECT_EQ(host.messages(), std::vector<std::string>{"[network] trusted round restarted matchEpoch=" +
                                                      std::to_string(runtime->match_epoch()) +
                                                      " sideAssignment=Swapped eliminationEpoch=2"});
}

// --- Parking ---

bool same_pose(const qorv_host_api::PhysicsTransform& a, const qorv_host_api::PhysicsTransform& b) {
  // Compared exactly and without a tolerance: a pose that is put back must be the recorded one,
  // not one near it.
  return a.position == b.position && a.orientation == b.orientation && a.linear_velocity == b.linear_velocity;
}

// Four ships of a started world; the second one in play and moving.
std::unique_ptr<qorv_runtime::QorvRuntime> moving_second_ship(LaneHost& host) {
  auto runtime = *qorv_runtime::QorvRuntime::create_authority(qorv_runtime::testing::rift_crucible(),
                                                              qorv_runtime::testing::default_ship(),
                                                              {.players_per_team = 2});
  EXPECT_TRUE(runtime->start_physical_ship_world(host));
  auto& second = *runtime->physical_world()->ships[1];
  // Set in the runtime's own record, not through the host, so that parking has a velocity to clear
  // and a failed parking has something to restore.
  second.transform.linear_velocity = {3.0f, 0.0f, -2.0f};
  second.active = true;
  return runtime;
}

TEST(ShipParking, EveryShipWaitsAtItsPoseAtRestWithBothBodiesOff) {
  LaneHost host;
  auto runtime = moving_second_ship(host);
  auto& ships = runtime->physical_world()->ships;
  auto& second = *ships[1];
  // A copy, taken before parking, because the reference above follows whatever parking changes.
  const auto pose = second.transform.position;

  // Switched on after the world was started, so the recorded calls are those of the parking alone
  // and can be counted.
  host.record_body_calls = true;
  ASSERT_TRUE(qorv_server::park_physical_ships(host, *runtime->physical_world()));
  ASSERT_EQ(host.body_calls.size(), 4u * 4u) << "four ships, two bodies, a pose and a switch each";
  // Slot 1: hull then shield placed at rest, then both switched off.
  const auto* calls = &host.body_calls[4];
  EXPECT_EQ(calls[0].body, second.hull_body_id);
  EXPECT_EQ(calls[1].body, second.shield_body_id);
  // With four calls to a ship, 0 and 1 are the hull and shield poses, 2 and 3 their switches. The
  // poses keep the position but carry no velocity, so a moving ship does not drift on while it
  // waits.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(calls[i].transform);
    EXPECT_EQ(calls[i].pose.position, pose);
    EXPECT_EQ(calls[i].pose.linear_velocity, (qorv_host_api::PhysicsVector3{}));
    EXPECT_FALSE(calls[2 + i].transform);
    EXPECT_FALSE(calls[2 + i].active);
  }
  for (const auto& ship : ships) {
    if (!ship) continue;
    EXPECT_TRUE(ship->parked && !ship->active && ship->shield_body_inactive);
    EXPECT_EQ(ship->transform.linear_velocity, (qorv_host_api::PhysicsVector3{}));
    EXPECT_EQ(ship->materialization_elapsed_ticks, 0);
  }
}

// A refused shield body puts the hull back as it was; the slots before stay
// parked and the ones after are not touched.
TEST(ShipParking, ARefusedShieldBodyPutsTheHullBack) {
  for (const bool refuse_pose : {true, false}) {
    SCOPED_TRACE(refuse_pose ? "pose refused" : "switch refused");
    LaneHost host;
    auto runtime = moving_second_ship(host);
    auto& ships = runtime->physical_world()->ships;
    auto& second = *ships[1];
    const auto before = second.transform;

    host.record_body_calls = true;
    // The pair names the body and the kind of call to refuse: true for placing it, false for
    // switching it. Both runs let the hull's call through and fail on the shield's, which is the
    // point where the two bodies would disagree.
    host.refuse_body_call = std::pair(second.shield_body_id, refuse_pose);
    const auto parked = qorv_server::park_physical_ships(host, *runtime->physical_world());
    ASSERT_FALSE(parked);
    // The refusal carries the slot, here 1, together with the host's error, so the caller can tell
    // which ship stopped the pass.
    EXPECT_EQ(parked.error(), (qorv_server::ShipParkingRefusal{1, qorv_host_api::HostPhysicsError::HostFailure}));
    EXPECT_TRUE(ships[0]->parked);
    EXPECT_FALSE(second.parked);
    EXPECT_TRUE(same_pose(second.transform, before)) << "the recorded pose is kept";
    // The last call is the one that undoes the hull: a pose call when a pose was refused, a switch
    // when a switch was refused.
    const auto& last = host.body_calls.back();
    EXPECT_EQ(last.body, second.hull_body_id);
    if (refuse_pose) {
      EXPECT_TRUE(last.transform);
      EXPECT_TRUE(same_pose(last.pose, before)) << "the hull is put back where it was";
    } else {
      EXPECT_FALSE(last.transform);
      EXPECT_TRUE(last.active) << "the hull is switched back on";
    }
    EXPECT_FALSE(ships[2]->parked);
  }
}

}  // namespace

}  // namespace trusted_lan_rendered_test
