// The weapon launch origin scenario's authority side over Bullet on rift-crucible: arming (the target, the
// isolated bots, the armed line once), an owner that never flies, the spawn lines (only the newest launch per
// update, never twice), the plasma round's travel; and, in a real in-client authority, its update step, the
// enable guard, a staged case, the held pair launching from its staged origin, the fixed step started afresh
// and a staging whose host refuses a body.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/rendered_authority/acceptance/weapon_launch_origin.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"

namespace qorv_server::rendered_authority {
namespace {

namespace wlo = weapon_launch_origin;
using qorv_runtime::testing::RuntimeMatch;

constexpr std::uint64_t kLocalPilot = 77;

std::vector<std::string> messages(const server_test::AuthorityHost& host, std::string_view category) {
  std::vector<std::string> out;
  for (const auto& line : host.lines) {
    if (line.category == category) out.push_back(line.message);
  }
  return out;
}

// --- The scenario on a runtime match, advanced as the authority's updates do ---

class LaunchOrigin : public ::testing::Test {
 protected:
  void start(std::uint8_t per_team) {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = per_team});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    // Every ship back to its bot; the local player, slot 0, flies under its own input.
    for (std::uint8_t slot = 0; slot < 2 * per_team; ++slot) {
      ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::ControlRelease{slot}));
    }
    pilot(false);
    for (auto& ship : match->physical().ships) {
      if (!ship) continue;
      ship->active = true;
      ship->materialization_elapsed_ticks = 300;
    }
    // The cannon takes the pilot's new control stream in.
    tick();
  }
  void TearDown() override {
    if (!match) return;
    match.reset();
    host.destroy_physics_world();
  }

  // The local pilot's next input: primary fire held or not.
  void pilot(bool fire) {
    qorv_protocol::ControlState controls;
    controls.weapon.primary_fire = fire;
    ASSERT_TRUE(match->runtime().apply_player_control(
        qorv_runtime::RemoteControlFrame{kLocalPilot, ++input_tick, controls, 0}));
  }
  void tick() {
    auto hook = [] { return qorv_runtime::TickMode::Active; };
    ASSERT_TRUE(match->runtime().update_internal(host, qorv_runtime::testing::kOneTickDelta,
                                                 qorv_runtime::LobbyHook(hook)));
  }
  void advance() {
    const auto advanced = scenario.advance(host, match->runtime());
    ASSERT_TRUE(advanced) << wlo::debug_string(advanced.error());
  }
  // A one-tick tap of primary fire, then ticks until its round is launched: the launch's sequence.
  std::uint64_t tap() {
    const auto before = match->runtime().latest_plasma_launch();
    const std::uint64_t seen = before ? before->event_sequence : 0;
    pilot(true);
    tick();
    pilot(false);
    for (int n = 0; n < 120; ++n) {
      tick();
      const auto launch = match->runtime().latest_plasma_launch();
      if (launch && launch->event_sequence > seen) return launch->event_sequence;
    }
    ADD_FAILURE() << "no plasma launch";
    return 0;
  }
  std::vector<std::string> spawns() const { return messages(host, wlo::kEventCategory); }
  std::vector<std::string> scenario_lines() const { return messages(host, wlo::kCategory); }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
  WeaponLaunchOriginAcceptance scenario{0};
  std::uint64_t input_tick = 0;
};

TEST_F(LaunchOrigin, ArmsOnceAgainstTheFirstOpposingShipAndHoldsEveryBot) {
  for (const std::uint8_t per_team : {1, 6}) {
    SCOPED_TRACE(int(per_team));
    start(per_team);
    scenario = WeaponLaunchOriginAcceptance(0);
    for (int n = 0; n < 3; ++n) {
      advance();
      tick();
    }
    ASSERT_TRUE(scenario.armed());
    // Team B's first slot: with one player per team, the other team's only ship.
    EXPECT_EQ(scenario.target(), per_team);
    EXPECT_EQ(scenario_lines(), std::vector<std::string>{"[weapon-launch-origin] armed isolatedActors=true "
                                                         "inputOwner=scenario owner=0 target=" +
                                                         std::to_string(per_team)});
    EXPECT_TRUE(match->runtime().bots_suspended());
    EXPECT_FALSE(scenario.isolated(0));
    for (std::uint8_t slot = 1; slot < 2 * per_team; ++slot) {
      EXPECT_TRUE(scenario.isolated(slot)) << int(slot);
      EXPECT_EQ(match->runtime().player_control()->slot(slot)->authority, qorv_runtime::PlayerControlAuthority::Remote);
    }
    EXPECT_EQ(scenario.telemetry().owner, 0);
    EXPECT_EQ(scenario.telemetry().target, per_team);
    EXPECT_FALSE(scenario.telemetry().plasma_launch);
    TearDown();
    host.lines.clear();
  }
}

TEST_F(LaunchOrigin, AnOwnerThatNeverFliesNeverArmsOrLogs) {
  struct Case {
    const char* name;
    bool active;
    std::uint16_t materialised_ticks;
  };
  for (const Case c : {Case{"out of play", false, 300}, Case{"still materialising", true, 0}}) {
    SCOPED_TRACE(c.name);
    start(3);
    scenario = WeaponLaunchOriginAcceptance(0);
    for (int n = 0; n < 30; ++n) {
      auto& owner = *match->physical().ships[0];
      owner.active = c.active;
      owner.materialization_elapsed_ticks = c.materialised_ticks;
      advance();
      if (n == 10) {
        pilot(true);
      } else if (n == 11) {
        pilot(false);
      }
      tick();
    }
    EXPECT_FALSE(scenario.armed());
    EXPECT_FALSE(scenario.isolated(1));
    EXPECT_TRUE(host.lines.empty()) << host.lines.front().message;
    // An unarmed refresh is refused.
    EXPECT_EQ(scenario.refresh(match->runtime()).error().kind, wlo::Error::Kind::Unarmed);
    TearDown();
  }
}

TEST_F(LaunchOrigin, OnlyTheNewestLaunchBetweenTwoUpdatesIsLoggedAndNeverTwice) {
  start(3);
  advance();
  ASSERT_TRUE(scenario.armed());
  const std::uint64_t first = tap();
  for (int n = 0; n < 30; ++n) tick();
  const std::uint64_t second = tap();
  ASSERT_GT(second, first);
  advance();
  auto lines = spawns();
  ASSERT_EQ(lines.size(), 1u);
  const auto launch = *match->runtime().latest_plasma_launch();
  EXPECT_EQ(lines[0], wlo::plasma_spawn_line(launch));
  EXPECT_TRUE(lines[0].starts_with("[weapon-event] phase=authority-spawn kind=plasma owner=0 controller=human "
                                   "eventSequence=" +
                                   std::to_string(second) + " shotSequence="))
      << lines[0];
  EXPECT_EQ(scenario.last_logged_plasma_sequence(), second);
  // The next updates find the same newest launch: nothing more.
  for (int n = 0; n < 5; ++n) {
    tick();
    advance();
  }
  EXPECT_EQ(spawns().size(), 1u);
  // A third shot is logged on its own.
  const std::uint64_t third = tap();
  advance();
  lines = spawns();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(" eventSequence=" + std::to_string(third) + " "), std::string::npos) << lines[1];
}

TEST_F(LaunchOrigin, TheRoundsTravelRatioReachesOneAtTenUnitsFromItsOrigin) {
  start(3);
  advance();
  const std::uint64_t sequence = tap();
  std::vector<float> ratios;
  bool full = false;
  for (int n = 0; n < 10 && !full; ++n) {
    advance();
    const auto& round = scenario.telemetry().plasma_round;
    ASSERT_TRUE(round);
    ASSERT_TRUE(round->live);
    ASSERT_EQ(scenario.telemetry().plasma_launch->event_sequence, sequence);
    EXPECT_EQ(round->projectile, scenario.telemetry().plasma_launch->projectile_id);
    const auto& at = round->slot.position;
    const auto& from = round->slot.origin;
    const float distance = std::hypot(at[0] - from[0], at[1] - from[1], at[2] - from[2]);
    EXPECT_NEAR(round->travel_distance, distance, 1e-3f);
    EXPECT_FLOAT_EQ(round->travel_ratio, std::min(round->travel_distance / 10.0f, 1.0f));
    ratios.push_back(round->travel_ratio);
    full = round->travel_distance >= 10.0f;
    tick();
  }
  ASSERT_TRUE(full) << ::testing::PrintToString(ratios);
  EXPECT_EQ(ratios.back(), 1.0f);
  EXPECT_LT(ratios.front(), 1.0f) << "the first refresh sees the round near its muzzle";
}

// --- In a real in-client authority ---

// The authority's host, whose pose calls are recorded and one body's refused.
class StagingHost : public server_test::AuthorityHost {
 public:
  std::optional<std::uint32_t> refuse_pose_of;
  std::vector<std::pair<std::uint32_t, qorv_host_api::PhysicsTransform>> poses;
  std::expected<void, qorv_host_api::HostPhysicsError> set_physics_body_transform(
      qorv_host_api::PhysicsBodyId id, const qorv_host_api::PhysicsTransform& transform) override {
    poses.emplace_back(id, transform);
    if (refuse_pose_of == id) return std::unexpected(qorv_host_api::HostPhysicsError::HostFailure);
    return AuthorityHost::set_physics_body_transform(id, transform);
  }
};

RenderedServerSetup local_setup(std::uint8_t per_team, bool lan_host = false) {
  RenderedServerSetup setup;
  setup.player_name = "Pilot";
  setup.server_name = "Local War";
  setup.arena_locator = "/maps/rift-crucible.runtime-arena.json";
  setup.players_per_team = per_team;
  if (lan_host) {
    setup.lan_host = true;
    setup.bind_address = "127.0.0.1";
    setup.udp_port = 47123;
  }
  return setup;
}

class LaunchOriginAuthority : public ::testing::Test {
 protected:
  void prepare(std::uint8_t per_team = 3, bool lan_host = false) {
    auto prepared = RenderedServerAuthority::prepare(host, local_setup(per_team, lan_host),
                                                     [](const char*) { return std::optional<std::string>(); });
    ASSERT_TRUE(prepared) << prepared.error().text;
    authority = std::move(*prepared);
  }
  void TearDown() override {
    if (authority && !authority->stopped()) authority->shutdown(host);
  }
  // Frames until the round runs; `frames` more after that.
  void play(int frames = 0) {
    authority->lane().local_peer->ready = true;
    int extra = 0;
    for (int frame = 0; frame < 3000 && extra <= frames; ++frame) {
      const auto updated = authority->update(host, 1.0f / 60.0f);
      ASSERT_TRUE(updated) << updated.error().text;
      authority->events().clear();
      if (authority->lane().lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning) ++extra;
    }
    ASSERT_EQ(authority->lane().lobby_lifecycle.phase, lobby_lifecycle::phase::kRunning);
  }
  const qorv_runtime::physical_ship_world::PhysicalPlayerShip& ship(std::uint8_t slot) {
    return *authority->runtime().physical_world()->ships[slot];
  }

  StagingHost host;
  std::unique_ptr<RenderedServerAuthority> authority;
};

TEST_F(LaunchOriginAuthority, TheUpdateArmsTheScenarioOnceTheLocalShipFlies) {
  prepare();
  ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
  const auto& state = authority->scenarios().weapon_launch_origin;
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->armed());
  play(400);
  ASSERT_TRUE(state->armed());
  EXPECT_EQ(messages(host, wlo::kCategory).size(), 1u);
  EXPECT_EQ(state->owner(), *authority->local_player_slot());
  EXPECT_EQ(state->telemetry().owner_entry.player_index, state->owner());
}

TEST_F(LaunchOriginAuthority, TheHooksAreRefusedOnALanHostBesideAnotherScenarioAndWithoutTheScenario) {
  using Kind = RenderedServerAuthorityErrorKind;
  const qorv_runtime::WeaponLaunchCase plasma{};
  {
    prepare(3, true);
    EXPECT_EQ(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority).error().kind,
              Kind::Configuration);
    EXPECT_EQ(authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, true).error().kind,
              Kind::Configuration);
    EXPECT_EQ(authority_acceptance::retire_weapon_launch_origin_rockets(*authority, host).error().kind,
              Kind::Configuration);
    authority->shutdown(host);
  }
  prepare();
  // Without the scenario: WeaponLaunchOrigin, the staging's refusal logged.
  EXPECT_EQ(authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, true).error().kind,
            Kind::WeaponLaunchOrigin);
  EXPECT_EQ(messages(host, wlo::kCategory),
            std::vector<std::string>{"[weapon-launch-origin] phase=authority-stage error=NotEnabled"});
  EXPECT_EQ(authority_acceptance::retire_weapon_launch_origin_rockets(*authority, host).error().kind,
            Kind::WeaponLaunchOrigin);
  // Beside another scenario, and twice.
  ASSERT_TRUE(authority_acceptance::enable_hover_glide_acceptance(*authority));
  EXPECT_EQ(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority).error().kind,
            Kind::Configuration);
  authority->scenarios().clear();
  ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
  EXPECT_EQ(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority).error().kind,
            Kind::Configuration);
  // Without the local peer.
  authority->scenarios().clear();
  authority->lane().local_peer.reset();
  EXPECT_EQ(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority).error().kind, Kind::Trusted);
  EXPECT_FALSE(authority->scenarios().any());
}

TEST_F(LaunchOriginAuthority, AStagedCaseArmsPlacesThePairAndRefreshes) {
  prepare();
  play();
  ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
  const auto& state = authority->scenarios().weapon_launch_origin;
  const std::uint8_t owner = *authority->local_player_slot();
  // The target worn down before its first staging.
  authority->runtime().physical_world()->ships[3]->shield = 40.0f;
  const qorv_runtime::WeaponLaunchCase plasma{qorv_runtime::WeaponLaunchKind::Plasma, 0, 1, 0.0f};
  const auto staged = authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, true);
  ASSERT_TRUE(staged) << staged.error().text << ::testing::PrintToString(messages(host, wlo::kCategory));
  ASSERT_TRUE(state->armed());
  EXPECT_EQ(staged->owner, owner);
  EXPECT_EQ(staged->target, state->target());
  EXPECT_TRUE(state->staged());
  const auto& target = ship(staged->target);
  EXPECT_EQ(target.transform.position.x, staged->aim_point[0]);
  EXPECT_EQ(target.transform.position.y, staged->aim_point[1]);
  EXPECT_EQ(target.transform.position.z, staged->aim_point[2]);
  EXPECT_EQ(target.shield, 100.0f);
  EXPECT_EQ(target.armor, 100.0f);
  EXPECT_EQ(target.transform.linear_velocity.x, 0.0f);
  // The target stands 230 ahead of the muzzle, along its forward axis.
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(staged->aim_point[axis], staged->expected_origin[axis] + 230.0f * staged->forward[axis], 1e-2f);
  }
  EXPECT_EQ(state->telemetry().target_shield, 100.0f);
  // A later staging of the case keeps the target as it stands.
  authority->runtime().physical_world()->ships[staged->target]->shield = 55.0f;
  ASSERT_TRUE(authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, false));
  EXPECT_EQ(ship(staged->target).shield, 55.0f);
  // Without rockets in flight nothing is retired.
  const auto retired = authority_acceptance::retire_weapon_launch_origin_rockets(*authority, host);
  ASSERT_TRUE(retired) << retired.error().text;
  EXPECT_EQ(*retired, 0);
}

// The client's frames: each stages the case again (a plasma case at the
// ship's current cannon pitch), then submits its command and updates. The
// launch leaves from the origin the last staging gave, to the client's
// tolerance, however long the cannon took to settle: the staged pair hangs
// in the air, where nothing but the hold keeps it.
TEST_F(LaunchOriginAuthority, TheStagedPairIsHeldSoEveryLaunchLeavesFromTheStagedOrigin) {
  using qorv_runtime::WeaponLaunchKind;
  struct Case {
    const char* name;
    WeaponLaunchKind kind;
    std::int16_t pitch_request;
  };
  for (const Case c : {Case{"plasma, cannon lowered", WeaponLaunchKind::Plasma, -1000},
                       Case{"plasma, cannon raised", WeaponLaunchKind::Plasma, 1000},
                       Case{"rocket cell 0", WeaponLaunchKind::Rocket, 0}}) {
    SCOPED_TRACE(c.name);
    prepare();
    play();
    ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
    const std::uint8_t owner = *authority->local_player_slot();
    const bool plasma = c.kind == WeaponLaunchKind::Plasma;
    const auto latest = [&]() -> std::optional<std::pair<std::uint64_t, std::array<float, 3>>> {
      if (plasma) {
        const auto launch = authority->runtime().latest_plasma_launch();
        if (launch) return std::pair{launch->event_sequence, launch->muzzle.position};
        return std::nullopt;
      }
      const auto launch = authority->runtime().latest_guided_launch();
      if (launch) return std::pair{launch->event_sequence, launch->position};
      return std::nullopt;
    };
    std::optional<wlo::StagedCase> staged;
    LocalSubmission submission;
    submission.lobby.ready = true;
    submission.control.weapon.cannon_pitch.value = c.pitch_request;
    const auto frame = [&](bool press) {
      const auto world = authority->world_presentation_state();
      ASSERT_TRUE(world);
      float pitch = 0.0f;
      for (std::size_t i = 0; i < world->ship_count; ++i) {
        if (world->ships[i].player_slot == owner) pitch = world->ships[i].cannon_pitch;
      }
      const qorv_runtime::WeaponLaunchCase launch{c.kind, 0, 0, pitch};
      const auto again = authority_acceptance::stage_weapon_launch_origin_case(*authority, host, launch, !staged);
      ASSERT_TRUE(again) << again.error().text;
      staged = *again;
      const auto placed = ship(owner).transform.position;
      submission.control.target_player = staged->target;
      submission.control.weapon.primary_fire = plasma && press;
      submission.control.weapon.guided_ordnance = !plasma && press;
      ASSERT_TRUE(authority->submit(host, submission));
      ASSERT_TRUE(authority->update(host, 1.0f / 60.0f));
      authority->events().clear();
      // Neither ship of the pair has moved from where the staging put it.
      ASSERT_EQ(ship(owner).transform.position, placed);
      const auto& target = ship(staged->target).transform.position;
      ASSERT_EQ((std::array{target.x, target.y, target.z}), staged->aim_point);
    };
    // The cannon swings to its stop, the rocket cadence runs out.
    for (int n = 0; n < 90; ++n) ASSERT_NO_FATAL_FAILURE(frame(false));
    const auto before = latest();
    ASSERT_NO_FATAL_FAILURE(frame(true));
    std::optional<std::array<float, 3>> origin;
    for (int n = 0; n < 30 && !origin; ++n) {
      const auto now = latest();
      if (now && (!before || now->first > before->first)) {
        origin = now->second;
        break;
      }
      ASSERT_NO_FATAL_FAILURE(frame(false));
    }
    ASSERT_TRUE(origin) << "no launch";
    const auto& expected = staged->expected_origin;
    const float distance = std::hypot((*origin)[0] - expected[0], (*origin)[1] - expected[1], (*origin)[2] - expected[2]);
    EXPECT_LE(distance, 1e-4f) << ::testing::PrintToString(*origin) << " staged " << ::testing::PrintToString(expected);
    authority->shutdown(host);
    host.lines.clear();
  }
}

// Slow frames before the cases leave time owed to the fixed step; a case's
// first staging drops it, so one tick's frame runs one tick, as the client's
// trigger holds count them. A later staging of the case keeps the step going.
TEST_F(LaunchOriginAuthority, AFirstStagingDropsTheTimeOwedToTheFixedStep) {
  prepare();
  play();
  ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
  const auto& runtime = authority->runtime();
  const auto owed_frames = [&] {
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(authority->update(host, 0.25f));
    authority->events().clear();
  };
  const auto ticks_of_a_tick_frame = [&] {
    EXPECT_TRUE(authority->update(host, 1.0f / 60.0f));
    authority->events().clear();
    return runtime.last_update_report().ticks_run;
  };
  const qorv_runtime::WeaponLaunchCase plasma{};
  owed_frames();
  ASSERT_EQ(ticks_of_a_tick_frame(), 2) << "the slow frames left time owed";
  owed_frames();
  ASSERT_TRUE(authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, true));
  for (int n = 0; n < 5; ++n) EXPECT_EQ(ticks_of_a_tick_frame(), 1) << n;
  owed_frames();
  ASSERT_TRUE(authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, false));
  EXPECT_EQ(ticks_of_a_tick_frame(), 2);
}

TEST_F(LaunchOriginAuthority, ARefusedBodySetsTheShipsMovedBackInReverseOrderAndLogs) {
  prepare();
  play();
  ASSERT_TRUE(authority_acceptance::enable_weapon_launch_origin_acceptance(*authority));
  // Slots 0..2 are moved before slot 3's hull body is refused.
  std::vector<qorv_host_api::PhysicsTransform> before;
  for (std::uint8_t slot = 0; slot < 6; ++slot) before.push_back(ship(slot).transform);
  const std::uint32_t refused = ship(3).hull_body_id;
  host.refuse_pose_of = refused;
  host.poses.clear();
  const qorv_runtime::WeaponLaunchCase plasma{qorv_runtime::WeaponLaunchKind::Plasma, 0, 0, 0.0f};
  const auto staged = authority_acceptance::stage_weapon_launch_origin_case(*authority, host, plasma, true);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, RenderedServerAuthorityErrorKind::WeaponLaunchOrigin);
  const auto lines = messages(host, wlo::kCategory);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[weapon-launch-origin] phase=authority-stage error=Staging(\"native physics host "
                          "operation failed\")")
      << lines.back();
  EXPECT_EQ(host.lines.back().level, qorv_host_api::kLogError);
  // Moves: the hull and shield bodies of slots 0, 1 and 2, the refused hull of slot 3; then back: 2, 1, 0.
  std::vector<std::uint32_t> order;
  for (const auto& [body, pose] : host.poses) order.push_back(body);
  std::vector<std::uint32_t> expected;
  for (std::uint8_t slot : {0, 1, 2}) expected.insert(expected.end(), {ship(slot).hull_body_id, ship(slot).shield_body_id});
  expected.push_back(refused);
  for (std::uint8_t slot : {2, 1, 0}) expected.insert(expected.end(), {ship(slot).hull_body_id, ship(slot).shield_body_id});
  EXPECT_EQ(order, expected);
  // The restored poses are the ships' own, and no record moved.
  for (std::size_t k = 7; k < host.poses.size(); ++k) {
    const std::uint8_t slot = static_cast<std::uint8_t>(2 - (k - 7) / 2);
    EXPECT_EQ(host.poses[k].second.position, before[slot].position) << k;
  }
  for (std::uint8_t slot = 0; slot < 6; ++slot) EXPECT_EQ(ship(slot).transform.position, before[slot].position);
  EXPECT_FALSE(authority->scenarios().weapon_launch_origin->staged());
}

}  // namespace
}  // namespace qorv_server::rendered_authority
