// The combat-feel scenario's authority side on a real match over Bullet on
// rift-crucible: the whole duel acknowledged hold by hold as the client does,
// the parking of every other ship, the players-per-team limits, shots that
// land on the wrong layer, a second launch in one shot, a respawn that never
// comes back whole, and acknowledgements out of order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"

namespace qorv_server {
namespace {

using qorv_runtime::testing::RuntimeMatch;
using rendered_authority::CombatFeelAcceptance;
namespace cf = combat_feel_acceptance;

constexpr std::uint64_t kLocalPilot = 77;

class CombatFeel : public ::testing::Test {
 protected:
  void start(std::uint8_t per_team) {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = per_team});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    // The match's test pilots hand every ship back to its (suspended) bot;
    // the local player, slot 0, holds still under its own input.
    for (std::uint8_t slot = 0; slot < 2 * per_team; ++slot) {
      ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::ControlRelease{slot}));
    }
    ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::RemoteControlFrame{kLocalPilot, 1, {}, 0}));
    for (auto& ship : match->physical().ships) {
      if (!ship) continue;
      ship->active = true;
      ship->materialization_elapsed_ticks = 300;
    }
  }
  void TearDown() override {
    if (!match) return;
    match.reset();
    host.destroy_physics_world();
  }

  // One fixed tick, nothing else sent.
  void tick() {
    auto hook = [] { return qorv_runtime::TickMode::Active; };
    ASSERT_TRUE(match->runtime().update_internal(host, qorv_runtime::testing::kOneTickDelta,
                                                 qorv_runtime::LobbyHook(hook)));
  }

  // Advances and ticks, as the authority's updates do, until the stage is
  // an `S`; `between` runs after each advance. False when the scenario
  // failed or the ticks ran out.
  template <typename S>
  bool run_until(const std::function<void()>& between = {}, int ticks = 1500) {
    for (int i = 0; i < ticks; ++i) {
      if (feel.advance(host, match->runtime())) return false;
      if (std::holds_alternative<S>(feel.stage())) return true;
      if (between) between();
      tick();
    }
    return false;
  }

  // The client watches a hold for a few frames before it acknowledges it
  // (the shooter's cannon sees its new control stream in the meantime).
  void observe() {
    const cf::Stage held = feel.stage();
    for (int i = 0; i < 10; ++i) {
      ASSERT_FALSE(feel.advance(host, match->runtime()));
      ASSERT_EQ(feel.stage(), held);
      tick();
    }
  }

  std::vector<std::string> lines() const { return host.messages(cf::kCategory); }
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == cf::kCategory && line.level == qorv_host_api::kLogError) out.push_back(line.message);
    }
    return out;
  }
  qorv_runtime::physical_ship_world::PhysicalPlayerShipSnapshot ship(std::uint8_t slot) {
    return *qorv_runtime::physical_ship_world::snapshot(match->physical(), slot);
  }
  std::string counters() const {
    return std::to_string(feel.launches()) + "," + std::to_string(feel.impacts()) + "," +
           std::to_string(feel.shield_hits()) + "," + std::to_string(feel.armor_hits());
  }
  // Every step but `step` is refused, the stage unchanged.
  void expect_only(std::uint8_t step) {
    const cf::Stage before = feel.stage();
    for (std::uint8_t other = 0; other <= 5; ++other) {
      if (other == step) continue;
      EXPECT_FALSE(feel.acknowledge(other)) << "step " << int(other) << " in " << cf::debug_string(before);
      EXPECT_EQ(feel.stage(), before);
    }
  }
  // Steps the run to shot `shot`'s impact wait, acknowledging the holds
  // before it.
  void reach_shot(std::uint8_t shot) {
    ASSERT_TRUE(run_until<cf::Baseline>()) << ::testing::PrintToString(lines());
    observe();
    ASSERT_TRUE(feel.acknowledge(0));
    for (std::uint8_t s = 0; s < shot; ++s) {
      ASSERT_TRUE(run_until<cf::AwaitImpact>());
      const bool held = s == 0   ? run_until<cf::HoldShield>()
                        : s == 1 ? run_until<cf::HoldCrossover>()
                                 : run_until<cf::HoldArmor>();
      ASSERT_TRUE(held) << ::testing::PrintToString(lines());
      observe();
      ASSERT_TRUE(feel.acknowledge(s + 1));
    }
    ASSERT_TRUE(run_until<cf::AwaitImpact>()) << ::testing::PrintToString(lines());
  }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
  CombatFeelAcceptance feel;
};

TEST_F(CombatFeel, FourShotsAndTheRespawnPassHoldByHold) {
  start(6);
  ASSERT_TRUE(run_until<cf::Baseline>()) << ::testing::PrintToString(lines());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0],
            "[combat-feel] armed arena=rift-crucible authority=server victim=0 shooter=6 distance=30 viewport=1280x720");
  EXPECT_EQ(feel.victim(), 0);
  EXPECT_EQ(feel.shooter(), 6);
  // Every other ship is held, the shooter's too; the local player is not.
  EXPECT_FALSE(feel.parked(0));
  for (std::uint8_t slot = 1; slot < 12; ++slot) EXPECT_TRUE(feel.parked(slot)) << int(slot);
  EXPECT_FALSE(feel.parked(12));
  const auto poses = *feel.staged_poses();
  const float dx = ship(6).transform.position.x - ship(0).transform.position.x;
  const float dz = ship(6).transform.position.z - ship(0).transform.position.z;
  EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 30.0f, 0.01f);
  EXPECT_EQ(ship(0).transform.position.x, poses.victim_position[0]);

  expect_only(0);
  observe();
  ASSERT_TRUE(feel.acknowledge(0));
  EXPECT_EQ(feel.stage(), cf::Stage(cf::PrepareShot{0, std::nullopt}));

  struct Hold {
    std::function<bool()> reach;
    std::uint8_t next_step;
    const char* counters;  // launches, impacts, shield hits, armour hits
  };
  const std::vector<Hold> holds{
      {[&] { return run_until<cf::HoldShield>(); }, 1, "1,1,1,0"},
      {[&] { return run_until<cf::HoldCrossover>(); }, 2, "2,2,2,1"},
      {[&] { return run_until<cf::HoldArmor>(); }, 3, "3,3,2,2"},
      {[&] { return run_until<cf::Respawned>(); }, 4, "4,4,2,3"},
  };
  for (const auto& hold : holds) {
    ASSERT_TRUE(hold.reach()) << "before step " << int(hold.next_step) << ": "
                              << ::testing::PrintToString(lines());
    EXPECT_EQ(counters(), hold.counters) << "before step " << int(hold.next_step);
    expect_only(hold.next_step);
    observe();
    ASSERT_TRUE(feel.acknowledge(hold.next_step));
  }
  EXPECT_EQ(lines().back(), "[combat-feel-authority] respawn authoritative=true shield=100 armor=100");
  EXPECT_TRUE(failures().empty()) << ::testing::PrintToString(failures());
  EXPECT_EQ(ship(0).shield, 100.0f);
  EXPECT_EQ(ship(0).armor, 100.0f);

  // Complete: the release of the held ships is what finishes the run.
  ASSERT_TRUE(std::holds_alternative<cf::Complete>(feel.stage()));
  EXPECT_FALSE(feel.finished());
  EXPECT_EQ(counters(), "4,4,2,3");
  ASSERT_FALSE(feel.advance(host, match->runtime()));
  EXPECT_TRUE(feel.finished());
  const auto* controls = match->runtime().player_control();
  for (std::uint8_t slot = 1; slot < 12; ++slot) {
    EXPECT_FALSE(feel.parked(slot));
    EXPECT_EQ(controls->slot(slot)->authority, qorv_runtime::PlayerControlAuthority::Bot) << int(slot);
  }
  EXPECT_EQ(controls->slot(0)->remote_owner, kLocalPilot);
  for (std::uint8_t step = 0; step <= 4; ++step) EXPECT_FALSE(feel.acknowledge(step));
}

TEST_F(CombatFeel, TwelvePerTeamParksEveryOtherShip400AwayAnd12ApartPerSlot) {
  start(12);
  ASSERT_TRUE(run_until<cf::Baseline>()) << ::testing::PrintToString(lines());
  EXPECT_TRUE(lines()[0].ends_with(" victim=0 shooter=12 distance=30 viewport=1280x720")) << lines()[0];
  const auto victim = feel.staged_poses()->victim_position;
  for (std::uint8_t slot = 1; slot < 24; ++slot) {
    if (slot == 12) continue;
    const float side = slot < 12 ? 1.0f : -1.0f;
    const auto at = ship(slot).transform.position;
    EXPECT_EQ(at.x, (12.0f * slot + 400.0f) * side + victim[0]) << int(slot);
    EXPECT_EQ(at.y, victim[1]) << int(slot);
    EXPECT_EQ(at.z, 400.0f * side + victim[2]) << int(slot);
  }
}

TEST_F(CombatFeel, TooManyPlayersPerTeamFailWhileWaitingForShips) {
  struct Case {
    std::uint8_t per_team;
    bool parks_first;  // the parking loop runs up to slot 24
  };
  for (const Case c : {Case{13, true}, Case{24, false}}) {
    SCOPED_TRACE(int(c.per_team));
    start(12);
    // The player table of a larger roster over the same 24 ships.
    qorv_runtime::testing::RuntimeAccess::controls(match->runtime()) =
        qorv_runtime::AuthoritativePlayerControlWorld(c.per_team);
    feel = {};
    host.lines.clear();
    EXPECT_TRUE(feel.advance(host, match->runtime()));
    EXPECT_TRUE(std::holds_alternative<cf::WaitingForShips>(feel.stage()));
    EXPECT_EQ(feel.parked(1), c.parks_first);
    EXPECT_EQ(feel.parked(23), c.parks_first);
    EXPECT_FALSE(feel.victim());
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_TRUE(failures()[0].starts_with("[combat-feel] failed reason=stage-operation stage=WaitingForShips "
                                          "launches=0 impacts=0 shieldHits=0 armorHits=0 "))
        << failures()[0];
    EXPECT_TRUE(failures()[0].ends_with(" victim=None shooter=None")) << failures()[0];
    TearDown();
  }
}

TEST_F(CombatFeel, AShotOnTheWrongLayerFails) {
  struct Case {
    std::uint8_t shot;
    float shield;  // forced on the victim while the shot flies
    float armor;
  };
  for (const Case c : {Case{0, 0.0f, 100.0f}, Case{2, 100.0f, 100.0f}}) {
    SCOPED_TRACE(int(c.shot));
    start(6);
    feel = {};
    host.lines.clear();
    reach_shot(c.shot);
    const auto force = [&] { ASSERT_TRUE(match->runtime().rebase_combat_feel_acceptance_vitality(0, c.shield, c.armor)); };
    EXPECT_FALSE(run_until<cf::Complete>(force, 120));
    ASSERT_EQ(failures().size(), 1u) << ::testing::PrintToString(lines());
    EXPECT_TRUE(failures()[0].starts_with("[combat-feel] failed reason=stage-operation stage=AwaitImpact { shot: " +
                                          std::to_string(c.shot) + ", start_tick: "))
        << failures()[0];
    EXPECT_NE(failures()[0].find(c.shot == 0 ? "layer: Hull" : "layer: Shield"), std::string::npos) << failures()[0];
    TearDown();
  }
}

TEST_F(CombatFeel, ASecondLaunchInOneShotFailsAtItsCompletion) {
  start(6);
  reach_shot(0);
  // Once the scripted shot has left, the shooter's trigger is tapped again
  // on the same control stream, before the first round lands.
  std::uint64_t sequence = feel.control_sequence();
  int call = 0;
  const auto tap = [&] {
    if (++call > 3 || call == 1) return;
    qorv_protocol::ControlState controls;
    controls.weapon.primary_fire = call == 2;
    ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::RemoteControlFrame{1, ++sequence, controls, 6}));
  };
  EXPECT_FALSE(run_until<cf::HoldShield>(tap, 120));
  ASSERT_EQ(failures().size(), 1u) << ::testing::PrintToString(lines());
  EXPECT_TRUE(failures()[0].starts_with("[combat-feel] failed reason=stage-operation stage=AwaitImpact { shot: 0, "))
      << failures()[0];
  EXPECT_NE(failures()[0].find(" launches=2 impacts=1 shieldHits=1 armorHits=0 "), std::string::npos)
      << failures()[0];
}

TEST_F(CombatFeel, ARespawnShortOfFullIsNotAcceptedAndTimesOutAfter1200Ticks) {
  start(6);
  reach_shot(3);
  ASSERT_TRUE(run_until<cf::AwaitRespawn>()) << ::testing::PrintToString(lines());
  const std::uint64_t started = std::get<cf::AwaitRespawn>(feel.stage()).start_tick;
  // Each tick the victim is back in play it is left with half a shield.
  bool came_back = false;
  bool failed = false;
  for (int i = 0; i < 1400 && !failed; ++i) {
    tick();
    if (ship(0).active) {
      came_back = true;
      ASSERT_TRUE(match->runtime().rebase_combat_feel_acceptance_vitality(0, 50.0f, 100.0f));
    }
    failed = feel.advance(host, match->runtime());
    ASSERT_FALSE(std::holds_alternative<cf::Respawned>(feel.stage()));
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(came_back);
  EXPECT_EQ(match->runtime().tick() - started, 1201u);
  const auto written = failures();
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  const std::string stage = "stage=AwaitRespawn { start_tick: " + std::to_string(started) + ", saw_inactive: true } ";
  EXPECT_TRUE(written[0].starts_with("[combat-feel] failed reason=authoritative-respawn-timeout " + stage)) << written[0];
  EXPECT_TRUE(written[1].starts_with("[combat-feel] failed reason=stage-operation " + stage)) << written[1];
  EXPECT_NE(written[0].find(" launches=4 impacts=4 shieldHits=2 armorHits=3 "), std::string::npos) << written[0];
  EXPECT_NE(written[0].find(" victim=Some(PhysicalPlayerShipSnapshot { player_id: 0, "), std::string::npos);
  // The state stays where it failed, and fails again on the next update.
  EXPECT_TRUE(feel.advance(host, match->runtime()));
}

}  // namespace
}  // namespace qorv_server
