// Who a trusted-LAN lobby slot shows and the names eliminations are
// journalled under, for each kind of seat holder; and the whole lobby state
// mapped from a real runtime on the default arena.
#include "qorv_server/trusted_lan/lobby.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace trusted_lan_lobby_test {
namespace {

namespace lan = qorv_server::trusted_lan;
namespace proto = qorv_protocol;
namespace phase = qorv_server::lobby_lifecycle::phase;
using proto::LobbyController;

// The name goes through try_new and the result is dereferenced at once, so callers must pass a
// name that LobbyDisplayName accepts. Fields not set here keep their defaults. Passing admitted as
// false gives a pending map admission, which the lobby rows treat as a seat not yet held by a
// human.
lan::TrustedLanSession seated(std::uint8_t seat, std::string_view name, bool admitted, bool ready) {
  lan::TrustedLanSession session;
  session.seat = seat;
  session.map_admission = admitted ? lan::map_admission::kAdmitted : lan::map_admission::kPending;
  session.display_name = *proto::LobbyDisplayName::try_new(name);
  session.ready = ready;
  return session;
}

// Seats are zero-based player ids: the local peer holds 0, sessions hold 1 to 3, and 5 exists only
// as a lease. Other ids have no holder and fall through to a bot name. Tests reach Vera as
// sessions[0], so the order of the pushes in SetUp matters.
class TrustedLanSeats : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions.push_back(seated(1, "Vera", true, true));
    sessions.push_back(seated(2, "Ilko", true, false));
    // Ready is true on purpose: a slot that comes back not ready then shows that the pending
    // admission overrides the flag.
    sessions.push_back(seated(3, "Dagny", false, true));  // still verifying its map
    local.emplace();
    local->seat = 0;
    local->display_name = *proto::LobbyDisplayName::try_new("Host Pilot");
    local->ready = false;
    lan::TrustedLanReconnectLease lease;
    // Seat 5 is kept out of sessions, so only a function that is handed the leases can know about
    // it.
    lease.session = seated(5, "Gone", true, true);
    leases.push_back(lease);
  }

  std::vector<lan::TrustedLanSession> sessions;
  std::optional<lan::TrustedLanLocalPeer> local;
  std::vector<lan::TrustedLanReconnectLease> leases;
};

// Each row is a separate lobby_slot call on the same seats; only the id, team code and phase
// change.
TEST_F(TrustedLanSeats, LobbySlotsShowHumansSeatsInVerificationAndShippingBots) {
  struct Case {
    std::uint8_t id;
    std::uint8_t team_code;
    std::uint8_t phase;
    std::string name;
    LobbyController controller;
    bool ready;
  };
  // The number in a "Bot N" name is the id plus one, so seat 3 reads "Bot 4". An unready human
  // keeps the name when the controller turns to Bot: Ilko in the intermission is still "Ilko". Bot
  // names may repeat, as ids 11 and 16 show, so a name does not identify a player.
  const std::vector<Case> cases{
      // In the lobby a human owns the slot whether ready or not.
      {0, 1, phase::kLobby, "Host Pilot", LobbyController::Human, false},
      {2, 1, phase::kLobby, "Ilko", LobbyController::Human, false},
      // Once the round is under way only a ready human flies it.
      {0, 1, phase::kRunning, "Host Pilot", LobbyController::Bot, false},
      {1, 1, phase::kCountdown, "Vera", LobbyController::Human, true},
      {2, 1, phase::kIntermission, "Ilko", LobbyController::Bot, false},
      // A seat whose map is not verified yet shows its number, never ready.
      {3, 1, phase::kLobby, "Bot 4", LobbyController::Bot, false},
      // A reconnect lease keeps the seat, but the lobby shows its bot.
      {5, 1, phase::kLobby, "Sparrow", LobbyController::Bot, false},
      {11, 2, phase::kLobby, "Kestrel", LobbyController::Bot, false},
      {16, 2, phase::kLobby, "Kestrel", LobbyController::Bot, false},
      {20, 2, phase::kLobby, "Sparrowhawk", LobbyController::Bot, false},
      {21, 2, phase::kLobby, "Rorarizivo", LobbyController::Bot, false},
      {23, 2, phase::kRunning, "Falcon", LobbyController::Bot, false},
  };
  for (const auto& c : cases) {
    // The int braces make the ids print as numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "player " << int{c.id} << " phase " << int{c.phase});
    // Leases are not among the arguments, which is why leased seat 5 comes out as an ordinary bot.
    const auto slot = lan::lobby::lobby_slot(c.id, c.team_code, sessions, local, c.phase);
    ASSERT_TRUE(slot) << slot.error().text;
    EXPECT_EQ(slot->player_id, c.id);
    EXPECT_EQ(slot->team, c.team_code == 1 ? proto::ReplicatedTeam::A : proto::ReplicatedTeam::B);
    EXPECT_EQ(slot->display_name.as_str(), c.name);
    EXPECT_EQ(slot->controller, c.controller);
    EXPECT_EQ(slot->ready, c.ready);
  }
}

TEST_F(TrustedLanSeats, LobbySlotWithoutADisplayNameIsRefused) {
  // Seat 1 still has an admitted session, so this shows that a bad human name gives an error and
  // not a fallback to the bot's name.
  sessions[0].display_name = {};
  const auto slot = lan::lobby::lobby_slot(1, 1, sessions, local, phase::kLobby);
  ASSERT_FALSE(slot);
  EXPECT_EQ(slot.error().kind, lan::lobby::TrustedLanLobbyPublisherErrorKind::Name);
  EXPECT_EQ(slot.error().text, "trusted LAN lobby name is invalid");
}

// No phase is passed here, so readiness cannot change the name through the phase as it does the
// lobby controller: unready Ilko is still named. The leases are passed, and seat 5 becomes "Bot 6"
// where the lobby says "Sparrow".
TEST_F(TrustedLanSeats, EliminationNamesFollowTheSeatHolder) {
  const std::vector<std::pair<std::uint8_t, std::string>> cases{
      {0, "Host Pilot"}, {1, "Vera"},    {2, "Ilko"},    {3, "Bot 4"},
      // Unlike the lobby, a lease's seat is named by its number.
      {5, "Bot 6"},      {11, "Kestrel"}, {16, "Kestrel"}, {22, "Raptor"},
  };
  for (const auto& [id, expected] : cases) {
    const auto name = lan::elimination::trusted_elimination_name(id, sessions, leases, local);
    ASSERT_TRUE(name) << int{id};
    EXPECT_EQ(name->as_str(), expected) << int{id};
  }
  // This has to follow the loop, because the row for id 1 needs Vera's name intact.
  sessions[0].display_name = {};
  const auto refused = lan::elimination::trusted_elimination_name(1, sessions, leases, local);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, lan::TrustedLanServerErrorKind::EliminationName);
  EXPECT_EQ(refused.error().text, "trusted LAN elimination display name is invalid");
}

// --- The lobby state ---

// Public: the refusal rows below break it through a reference.
class TrustedLanLobbyMapping : public ::testing::Test {
 public:
  void SetUp() override { make(12); }
  // Replaces the runtime, configuration, local peer and sessions together, so the configured team
  // size matches the runtime's. It leaves lifecycle alone; a test that changed it must reset it
  // itself.
  void make(std::uint8_t players_per_team) {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto created = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = players_per_team});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    const auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
    ASSERT_TRUE(offer);
    configuration = qorv_server::server_admission::ServerConfigurationPolicy{.map_offer = *offer,
                     .players_per_team = players_per_team,
                     .server_name = *proto::ProtocolText<128>::try_new("Local War"),
                     .phase = *proto::ProtocolText<32>::try_new("lobby"),
                     .profile_key = std::nullopt};
    // A fresh peer also undoes a row that cleared the name. Its seat keeps the default, and the
    // mapping test expects it in slot 0.
    local.emplace();
    local->display_name = *proto::LobbyDisplayName::try_new("Pilot");
    // With 12 a team, ids 12 to 23 are team B, so seat 13 puts a human on the second team.
    sessions = {seated(13, "Vera", true, true)};
  }
  // Reads the members as they are at the call, so a test changes one and maps again.
  auto mapped() const { return lan::lobby::map_lobby(*runtime, *configuration, lifecycle, sessions, local); }

  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<qorv_server::server_admission::ServerConfigurationPolicy> configuration;
  qorv_server::lobby_lifecycle::OfficialLobbyLifecycle lifecycle;
  std::vector<lan::TrustedLanSession> sessions;
  std::optional<lan::TrustedLanLocalPeer> local;
};

TEST_F(TrustedLanLobbyMapping, TwelveATeamGiveTwentyFourSlotsTeamAFirst) {
  const auto state = mapped();
  ASSERT_TRUE(state) << state.error().text;
  ASSERT_EQ(state->slots().size(), 24u);
  // A slot's index equals its player id. The team changes at players_per_team: id 11 is in A, id
  // 12 in B.
  for (std::uint8_t id = 0; id < 24; ++id) {
    EXPECT_EQ(state->slots()[id].player_id, id);
    EXPECT_EQ(state->slots()[id].team, id < 12 ? proto::ReplicatedTeam::A : proto::ReplicatedTeam::B) << int{id};
  }
  EXPECT_EQ(state->slots()[0].display_name.as_str(), "Pilot");
  EXPECT_EQ(state->slots()[0].controller, LobbyController::Human);
  EXPECT_EQ(state->slots()[13].display_name.as_str(), "Vera");
  EXPECT_EQ(state->slots()[1].controller, LobbyController::Bot);
  EXPECT_EQ(state->arena_id().as_str(), "rift-crucible");
  EXPECT_EQ(state->arena_gameplay_digest(), configuration->map_offer.fields().gameplay_digest);
  EXPECT_EQ(state->side(), proto::SideAssignment::Normal);
  // The expected value is computed from the same runtime and lifecycle, so the test does not fix a
  // countdown length.
  EXPECT_EQ(static_cast<std::uint32_t>(state->countdown_millis()),
            qorv_server::lobby_lifecycle::authoritative_lobby_countdown_millis(*runtime, lifecycle));
}

TEST_F(TrustedLanLobbyMapping, TheCountdownAndTheRoundArePlayingTheIntermissionGameover) {
  const std::vector<std::pair<std::uint8_t, proto::LobbyPhase>> rows{
      {phase::kLobby, proto::LobbyPhase::Lobby},
      {phase::kCountdown, proto::LobbyPhase::Playing},
      {phase::kRunning, proto::LobbyPhase::Playing},
      {phase::kIntermission, proto::LobbyPhase::Gameover}};
  for (const auto& [lifecycle_phase, expected] : rows) {
    // Only the lifecycle's phase moves; the runtime is not stepped between rows, so the mapped
    // phase must come from the lifecycle.
    lifecycle.phase = lifecycle_phase;
    lifecycle.readiness = qorv_server::lobby_lifecycle::readiness::kAllReady;
    const auto state = mapped();
    ASSERT_TRUE(state) << int{lifecycle_phase};
    EXPECT_EQ(state->phase(), expected) << int{lifecycle_phase};
    // The intermission state does not follow the phase: it stays LockIn in all four rows, Gameover
    // included.
    EXPECT_EQ(state->intermission(), proto::IntermissionState::LockIn) << "the wait state as it is";
  }
}

// Each row breaks the state one way (some two ways, to show which check
// comes first) and names the refusal.
TEST_F(TrustedLanLobbyMapping, RefusalsComeInTheirOrder) {
  using Lifecycle = qorv_server::lobby_lifecycle::SideAssignment;
  struct Row {
    const char* name;
    std::function<void(TrustedLanLobbyMapping&)> breakage;
    std::string text;
  };
  const std::vector<Row> rows{
      {"side flags differ", [](auto& t) { t.lifecycle.side_assignment = Lifecycle::Swapped; },
       "trusted LAN lobby and match side assignment differ"},
      {"side flags differ and 13 a team",
       [](auto& t) {
         t.lifecycle.side_assignment = Lifecycle::Swapped;
         // On its own, 13 exceeds the runtime's 12 and would be a roster refusal; the side text
         // shows which check wins.
         t.configuration->players_per_team = 13;
       },
       "trusted LAN lobby and match side assignment differ"},
      {"no one a team", [](auto& t) { t.configuration->players_per_team = 0; }, "trusted LAN lobby roster is invalid"},
      {"more players than the runtime holds", [](auto& t) {
         // make also rewrites the configuration, so it must run before the 7 is set, or the
         // mismatch of 7 against 6 would be lost.
         t.make(6);
         t.configuration->players_per_team = 7;
       },
       "trusted LAN lobby roster is invalid"},
      {"a human without a name", [](auto& t) { t.local->display_name = {}; }, "trusted LAN lobby name is invalid"},
      {"no match", [](auto& t) { (void)t.runtime->retire_power_grid_match(); },
       "strategic replication requires a power-grid match"},
      {"no arena",
       [](auto& t) {
         t.runtime = qorv_runtime::QorvRuntime::create_empty_authority(std::nullopt, 0);
         // The swapped side is the second breakage, there to show that the missing arena is
         // reported first.
         t.lifecycle.side_assignment = Lifecycle::Swapped;
       },
       "strategic replication requires an active arena"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Earlier rows retire the match or replace the runtime, so each row starts from a full
    // rebuild. The lifecycle is reset separately because make does not touch it.
    make(12);
    lifecycle = {};
    row.breakage(*this);
    const auto state = mapped();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().text, row.text);
  }
}

TEST(TrustedLanShippingBots, EveryNameIsAValidDisplayName) {
  // Ids 0 to 23 cover the full roster of two teams of 12, the size the mapping tests use.
  for (std::uint8_t id = 0; id < 24; ++id) {
    EXPECT_TRUE(proto::LobbyDisplayName::try_new(lan::shipping_bot_name(id))) << int{id};
  }
}

}  // namespace

}  // namespace trusted_lan_lobby_test
