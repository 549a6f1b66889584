// The network ramming and beam harnesses on a real match of one player a
// team over Bullet: the ram staged, launched, damaging once and parting, its
// impact threshold and settle budget; both harnesses waiting without a human
// pilot and the beam's tick budget; the step only on a new runtime tick; the
// beam going by the trigger, not the selected weapon, and its active-tick
// minimum; the release budget's verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/network_acceptance_seats.h"
#include "qorv_server/network_beam_acceptance.h"
#include "qorv_server/network_ramming_acceptance.h"

namespace qorv_server {
namespace {

using qorv_runtime::testing::RuntimeMatch;
namespace ramming = network_ramming_acceptance;
namespace beam = network_beam_acceptance;

class NetworkAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    for (auto& slot : match->worlds().physical->ships) {
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = 300;
    }
  }
  void TearDown() override {
    match.reset();
    host.destroy_physics_world();
  }

  // Lines written under `category`, in order.
  std::vector<std::string> lines(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == category) out.push_back(line.message);
    }
    return out;
  }
  static bool has_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  // One fixed tick with no remote input: every slot stays with its owner.
  void bare_tick() {
    auto hook = [] { return qorv_runtime::TickMode::Active; };
    ASSERT_TRUE(match->runtime().update_internal(host, qorv_runtime::testing::kOneTickDelta,
                                                 qorv_runtime::LobbyHook(hook)));
  }
  void release_every_slot() {
    for (std::uint8_t slot = 0; slot < 2; ++slot) {
      ASSERT_TRUE(match->runtime().apply_player_control(qorv_runtime::ControlRelease{slot}));
    }
  }

  // Steps the ramming harness on the real match, a tick between steps, until
  // a step leaves it in `stage`; whether one did.
  bool ram_until(ramming::NetworkRammingAcceptance& harness, ramming::Stage stage) {
    for (int tick = 0; tick < 600; ++tick) {
      if (!harness.step(host, match->runtime())) return false;
      if (harness.stage() == stage) return true;
      if (!match->tick()) return false;
    }
    return false;
  }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
};

TEST_F(NetworkAcceptance, RammingStagesLaunchesDamagesOnceAndParts) {
  ramming::NetworkRammingAcceptance harness;
  for (int tick = 0; tick < 900 && harness.stage() != ramming::Stage::Complete; ++tick) {
    ASSERT_TRUE(harness.step(host, match->runtime())) << ::testing::PrintToString(lines(ramming::kCategory));
    ASSERT_TRUE(match->tick());
  }
  const auto written = lines(ramming::kCategory);
  ASSERT_EQ(harness.stage(), ramming::Stage::Complete) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 5u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with("[network-ramming] authority-armed arena=")) << written[0];
  EXPECT_TRUE(written[0].ends_with(" source=0 target=1 baselineShield=100")) << written[0];
  EXPECT_EQ(written[1], "[network-ramming] authority-launched source=0 target=1 speed=180");
  EXPECT_TRUE(written[2].starts_with("[network-ramming] authority-impact sourceShield=")) << written[2];
  EXPECT_TRUE(written[2].ends_with(" damageEvents=1")) << written[2];
  EXPECT_TRUE(written[3].starts_with("[network-ramming] authority-final source=0 target=1 ")) << written[3];
  // One step per tick: armed at step 1, 180 baseline ticks, the impact, at
  // least 18 settle ticks and 180 held ones.
  EXPECT_TRUE(written[4].starts_with("[network-ramming] authority-passed fixedTicks=")) << written[4];
  EXPECT_TRUE(written[4].ends_with(" damageEvents=1 duplicateImpulse=false duplicateDamage=false")) << written[4];
  EXPECT_GE(harness.total_ticks(), 1u + 180u + 1u + 18u + 180u);
}

TEST_F(NetworkAcceptance, HarnessesStepOnlyOnANewRuntimeTick) {
  ramming::NetworkRammingAcceptance ram;
  beam::NetworkBeamAcceptance shot;
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(ram.step(host, match->runtime()));
    ASSERT_TRUE(shot.step(host, match->runtime()));
  }
  EXPECT_EQ(ram.total_ticks(), 1u);
  EXPECT_EQ(shot.total_ticks(), 1u);
  ASSERT_TRUE(match->tick());
  ASSERT_TRUE(ram.step(host, match->runtime()));
  EXPECT_EQ(ram.total_ticks(), 2u);
  // Armed on the first step, which counts as the new stage's first tick.
  EXPECT_EQ(ram.stage(), ramming::Stage::Baseline);
  EXPECT_EQ(ram.stage_ticks(), 2u);
}

TEST_F(NetworkAcceptance, WithoutAHumanPilotBothWaitAndTheBeamRunsOutOfTicks) {
  release_every_slot();
  ASSERT_FALSE(network_acceptance::select_seats(*match->runtime().player_control()));
  ramming::NetworkRammingAcceptance ram;
  beam::NetworkBeamAcceptance shot;
  for (std::uint32_t tick = 0; tick < beam::kMaximumTicks; ++tick) {
    ASSERT_TRUE(ram.step(host, match->runtime()));
    ASSERT_TRUE(shot.step(host, match->runtime())) << "tick " << tick;
    bare_tick();
  }
  EXPECT_EQ(ram.stage(), ramming::Stage::Waiting);
  EXPECT_EQ(shot.stage(), beam::Stage::Arming);
  EXPECT_FALSE(shot.step(host, match->runtime()));  // the 1,201st tick
  EXPECT_TRUE(ram.step(host, match->runtime()));
  EXPECT_TRUE(lines(ramming::kCategory).empty());
  EXPECT_TRUE(lines(beam::kCategory).empty());
}

TEST_F(NetworkAcceptance, BeamArmsOnTheStagedPairAndFailsWithoutTheBeamInTime) {
  beam::NetworkBeamAcceptance shot;
  ASSERT_TRUE(shot.step(host, match->runtime()));
  const auto written = lines(beam::kCategory);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("[network-beam] authority-armed arena=")) << written[0];
  EXPECT_TRUE(written[0].find(" source=0 target=1 energy=") != std::string::npos) << written[0];
  EXPECT_TRUE(written[0].ends_with(" shield=100")) << written[0];
  // The pilot never fires: the wait ends without a line.
  bool failed = false;
  for (std::uint32_t tick = 0; tick <= beam::kAwaitTicks + 1 && !failed; ++tick) {
    ASSERT_TRUE(match->tick());
    failed = !shot.step(host, match->runtime());
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(shot.stage(), beam::Stage::AwaitingBeam);
  EXPECT_EQ(lines(beam::kCategory).size(), 1u);
}

// The source flies the way the "network-beam-contact" pilot does: the shield
// beam selected some ticks before the trigger is pulled, held for
// `hold_ticks`, then let go with the beam still selected. The harness goes by
// the beam itself, so the selection alone neither counts as the beam nor
// hides its release.
TEST_F(NetworkAcceptance, BeamFollowsTheTriggerNotTheSelectedWeapon) {
  struct Case {
    std::uint32_t hold_ticks;
    std::string_view verdict;  // the line the release writes
  };
  for (const Case c : {Case{40, "[network-beam] authority-final source=0 target=1 "},
                       Case{18, "[network-beam] authority-final-invalid activeTicks="}}) {
    SCOPED_TRACE(c.hold_ticks);
    TearDown();
    SetUp();
    host.lines.clear();
    beam::NetworkBeamAcceptance shot;
    ASSERT_TRUE(shot.step(host, match->runtime()));
    ASSERT_EQ(shot.stage(), beam::Stage::AwaitingBeam);
    auto& weapon = match->controls(0).weapon;
    weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
    bool ok = true;
    const auto run = [&](std::uint32_t ticks) {
      for (std::uint32_t tick = 0; tick < ticks && ok && shot.stage() != beam::Stage::Complete; ++tick) {
        ASSERT_TRUE(match->tick());
        ok = shot.step(host, match->runtime());
      }
    };
    run(20);
    EXPECT_TRUE(ok) << ::testing::PrintToString(lines(beam::kCategory));
    EXPECT_EQ(shot.stage(), beam::Stage::AwaitingBeam) << "selected, not fired";
    weapon.primary_fire = true;
    run(c.hold_ticks);
    weapon.primary_fire = false;
    run(60);
    const auto written = lines(beam::kCategory);
    ASSERT_GE(written.size(), 3u) << ::testing::PrintToString(written);
    EXPECT_TRUE(written[1].starts_with("[network-beam] authority-active source=0 target=1 ")) << written[1];
    EXPECT_TRUE(written[2].starts_with(c.verdict)) << written[2];
    if (c.verdict.ends_with("=")) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
      continue;
    }
    EXPECT_TRUE(ok) << ::testing::PrintToString(written);
    EXPECT_GE(shot.active_ticks(), beam::kMinimumActiveTicks);
    ASSERT_EQ(written.size(), 4u) << ::testing::PrintToString(written);
    EXPECT_TRUE(written[3].starts_with("[network-beam] authority-passed fixedTicks=")) << written[3];
    EXPECT_EQ(shot.stage(), beam::Stage::Complete);
  }
}

// An impact needs both shields below 99.999 with a ram cool-down running: a
// shield held at exactly 99.999 is none, and the launch runs out of its 90
// ticks; a hair below it is one at once.
TEST_F(NetworkAcceptance, RammingSeesAnImpactOnlyBelowTheShieldThreshold) {
  for (const float shield : {99.999f, std::nextafter(99.999f, 0.0f)}) {
    SCOPED_TRACE(shield);
    TearDown();
    SetUp();
    host.lines.clear();
    ramming::NetworkRammingAcceptance harness;
    ASSERT_TRUE(ram_until(harness, ramming::Stage::AwaitImpact));
    bool ok = true;
    for (int tick = 0; tick < 120 && ok && harness.stage() == ramming::Stage::AwaitImpact; ++tick) {
      ASSERT_TRUE(match->tick());
      for (std::uint8_t slot = 0; slot < 2; ++slot) {
        auto& ship = *match->worlds().physical->ships[slot];
        ship.shield = shield;
        ship.ram_damage_cooldowns[1 - slot] = 10;
      }
      ok = harness.step(host, match->runtime());
    }
    const auto written = lines(ramming::kCategory);
    ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
    if (shield == 99.999f) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(written[2].starts_with("[network-ramming] authority-impact-timeout ticks=91 sourceShield=99.999 "))
          << written[2];
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(harness.stage(), ramming::Stage::Settle);
      EXPECT_TRUE(written[2].starts_with("[network-ramming] authority-impact sourceShield=")) << written[2];
    }
  }
}

// Ships that never part beyond the impact distance fail the settle at its
// 121st tick, not before.
TEST_F(NetworkAcceptance, RammingShipsThatNeverPartFailTheSettleAtItsLastTick) {
  ramming::NetworkRammingAcceptance harness;
  ASSERT_TRUE(ram_until(harness, ramming::Stage::Settle)) << ::testing::PrintToString(lines(ramming::kCategory));
  auto& ships = match->worlds().physical->ships;
  const auto pinned_source = *ships[0];
  const auto pinned_target = *ships[1];
  std::uint32_t settle_steps = 0;
  bool ok = true;
  while (ok && settle_steps < 200) {
    ASSERT_TRUE(match->tick());
    // Held where the impact left them, shields untouched since.
    for (const auto* pinned : {&pinned_source, &pinned_target}) {
      auto& ship = *ships[pinned == &pinned_source ? 0 : 1];
      ship.transform.position = pinned->transform.position;
      ship.shield = pinned->shield;
    }
    ok = harness.step(host, match->runtime());
    ++settle_steps;
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(harness.stage(), ramming::Stage::Settle);
  const auto written = lines(ramming::kCategory);
  ASSERT_EQ(written.size(), 4u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[3].starts_with("[network-ramming] authority-settle-failed impactDistance=")) << written[3];
  EXPECT_TRUE(written[3].ends_with(" settleTicks=121")) << written[3];
  // The 121st step after the impact's.
  EXPECT_EQ(settle_steps, 121u);
}

// The release counts the ticks the beam was active: 23 are too few, 24 pass
// (the pulses paid by then are enough).
TEST_F(NetworkAcceptance, TheBeamReleaseNeedsTwentyFourActiveTicks) {
  for (const std::uint32_t active : {23u, 24u}) {
    SCOPED_TRACE(active);
    TearDown();
    SetUp();
    host.lines.clear();
    beam::NetworkBeamAcceptance shot;
    ASSERT_TRUE(shot.step(host, match->runtime()));
    auto& weapon = match->controls(0).weapon;
    weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
    weapon.primary_fire = true;
    bool ok = true;
    // Let go as the step that counted the last wanted tick is seen.
    for (int tick = 0; tick < 200 && ok && shot.stage() != beam::Stage::Complete; ++tick) {
      ASSERT_TRUE(match->tick());
      ok = shot.step(host, match->runtime());
      if (shot.active_ticks() == active) weapon.primary_fire = false;
    }
    const auto written = lines(beam::kCategory);
    ASSERT_GE(written.size(), 3u) << ::testing::PrintToString(written);
    EXPECT_EQ(ok, active == 24u) << ::testing::PrintToString(written);
    EXPECT_NE(written[2].find("activeTicks=" + std::to_string(active)), std::string::npos) << written[2];
    EXPECT_EQ(written[2].starts_with("[network-beam] authority-final-invalid "), active == 23u) << written[2];
  }
}

TEST(NetworkBeamRelease, BudgetsFromPaidPulsesAndTheRechargeAllowance) {
  struct Case {
    const char* name;
    float shield;
    std::uint32_t active_ticks;
    std::uint32_t pulses;
    std::uint32_t allowance;
    std::uint32_t maximum;
  };
  // Baseline shield 100 and energy 100,000; 30 strategic ticks a second at
  // 250 milli each.
  const Case cases[] = {
      {"five pulses over 24 ticks", 75.0f, 24, 5, 13 * 250, 13 * 250 + 100000 - 12500},
      {"23 ticks", 75.0f, 23, 5, 12 * 250, 12 * 250 + 100000 - 12500},
      {"rounding half away from zero", 87.5f, 24, 3, 13 * 250, 13 * 250 + 100000 - 7500},
      {"no damage", 100.0f, 40, 0, 21 * 250, 21 * 250 + 100000},
      {"shield above the baseline saturates at 0", 101.0f, 24, 0, 13 * 250, 13 * 250 + 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto budget = beam::release_budget(100.0f, c.shield, 100000, c.active_ticks, 30, 250);
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->paid_pulses, c.pulses);
    EXPECT_EQ(budget->paid_energy_milli, c.pulses * beam::kPulseCostMilli);
    EXPECT_EQ(budget->recharge_allowance_milli, c.allowance);
    EXPECT_EQ(budget->maximum_energy_milli, c.maximum);
  }
  // The cost cannot be held in 32 bits.
  EXPECT_FALSE(beam::release_budget(1e9f, 0.0f, 0, 24, 30, 250));
}

}  // namespace
}  // namespace qorv_server
