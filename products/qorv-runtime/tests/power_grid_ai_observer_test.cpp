// The soak observer on a real 12-per-team bot match of the default arena,
// with its physical world on the real host: the window waits for every ship
// to be in play on a playing tick, checkpoints come at 600 and at the soak's
// last tick, a ship that went exactly 2 units from its start counts as moved,
// and the observer's ticks between checkpoints allocate nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>
#include <vector>

#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_testing/counting_allocator.h"

namespace qorv_runtime {
namespace power_grid_ai_observer_test {
namespace {

constexpr std::uint64_t kSeed = 24024;
constexpr std::uint32_t kDuration = 1200;

// The dedicated server's lobby in short: parked, then flying without
// strategy or bots, then playing.
struct ShortLobby {
  static constexpr std::uint64_t kHaltedTicks = 10;
  static constexpr std::uint64_t kPhysicalTicks = 10;
  TickMode operator()() {
    ++ticks;
    if (ticks <= kHaltedTicks) return TickMode::Halted;
    if (ticks <= kHaltedTicks + kPhysicalTicks) return TickMode::PhysicalOnly;
    return TickMode::Active;
  }
  std::uint64_t ticks = 0;
};

struct Soak {
  Soak() {
    AuthoritySetup setup;
    setup.players_per_team = 12;
    setup.battle_seed_override = kSeed;
    auto created = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
    if (!created) throw std::runtime_error(message(created.error()));
    runtime = std::move(*created);
    if (!runtime->start_physical_ship_world(host.physics())) throw std::runtime_error("no physical world");
  }
  std::expected<void, RuntimeError> tick() {
    return runtime->update_internal(host.physics(), 1.0f / 60.0f, LobbyHook(lobby));
  }
  // Everything the observer queued, oldest first, as its consumers take it.
  std::vector<PowerGridAiEvidence> drain() {
    std::vector<PowerGridAiEvidence> taken;
    while (auto e = runtime->power_grid_ai_acceptance()->take()) taken.push_back(std::move(*e));
    return taken;
  }
  std::size_t active_ships() const {
    std::size_t active = 0;
    for (const auto& ship : runtime->physical_world()->ships) active += ship && ship->active ? 1 : 0;
    return active;
  }
  const PowerGridAiAcceptance& observer() const { return *runtime->power_grid_ai_acceptance(); }
  std::uint32_t window_ticks() const { return observer().window() ? observer().window()->ticks : 0; }

  testing::HalvexHost host;
  ShortLobby lobby;
  std::unique_ptr<QorvRuntime> runtime;
};

TEST(PowerGridAiObserver, OpensOnThePlayingTickAllShipsAreInAndChecksInAtSixHundredAndTheEnd) {
  Soak soak;
  ASSERT_TRUE(soak.runtime->install_power_grid_ai_acceptance(kSeed, kDuration));

  // Parked and flying-only ticks never open the window, even with every ship
  // in play. On the first playing tick one ship is already destroyed.
  std::uint64_t all_in_without_play = 0;
  for (std::uint64_t t = 0; t < ShortLobby::kHaltedTicks + ShortLobby::kPhysicalTicks; ++t) {
    ASSERT_TRUE(soak.tick());
    EXPECT_FALSE(soak.observer().window()) << "tick " << soak.runtime->tick();
    EXPECT_TRUE(soak.drain().empty());
    all_in_without_play += soak.active_ships() == kPowerGridAiBots ? 1 : 0;
  }
  EXPECT_GT(all_in_without_play, 0u) << "the flying-only ticks had every ship in play";
  const std::uint8_t destroyed = 5;
  ASSERT_TRUE(testing::RuntimeAccess::match(*soak.runtime)
                  .destroy_physical_ship(soak.runtime->player_control()->slot(destroyed)->fleet_handle));

  std::uint64_t shut_with_a_ship_out = 0;
  while (!soak.observer().window()) {
    ASSERT_LT(shut_with_a_ship_out, 2000u) << "the destroyed ship respawns";
    ASSERT_TRUE(soak.tick());
    const std::vector<PowerGridAiEvidence> taken = soak.drain();
    if (!soak.observer().window()) {
      EXPECT_LT(soak.active_ships(), kPowerGridAiBots) << "tick " << soak.runtime->tick();
      EXPECT_TRUE(taken.empty());
      ++shut_with_a_ship_out;
      continue;
    }
    // The opening tick: every ship in play, Armed and nothing else.
    EXPECT_EQ(soak.active_ships(), kPowerGridAiBots);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, PowerGridAiEvidence::Kind::Armed);
    EXPECT_EQ(taken[0].seed, kSeed);
    EXPECT_EQ(taken[0].duration_ticks, kDuration);
    EXPECT_EQ(+taken[0].team_a_players, 12);
    EXPECT_EQ(+taken[0].team_b_players, 12);
    EXPECT_EQ(taken[0].checkpoint, nullptr);
    EXPECT_EQ(soak.window_ticks(), 0u);
  }
  EXPECT_GT(shut_with_a_ship_out, 100u) << "the window waited for the respawn";
  const std::uint64_t opened_at = soak.runtime->tick();

  // Checkpoints: 600 (not final), then the last tick. The last checkpoint
  // faces both gates; a failed gate fails that tick and pushes nothing. A
  // soak this short may well fail a gate on the default content, so both
  // outcomes are checked for what they must leave behind.
  std::vector<std::uint32_t> checkpoint_ticks;
  std::optional<RuntimeError> failure;
  while (soak.window_ticks() < kDuration) {
    const auto ticked = soak.tick();
    EXPECT_EQ(soak.window_ticks(), soak.runtime->tick() - opened_at + (ticked ? 0 : 1));
    if (!ticked) {
      failure = ticked.error();
      break;
    }
    for (const PowerGridAiEvidence& e : soak.drain()) {
      ASSERT_EQ(e.kind, PowerGridAiEvidence::Kind::Checkpoint) << "Armed comes once";
      ASSERT_NE(e.checkpoint, nullptr);
      const PowerGridAiCheckpoint& c = *e.checkpoint;
      EXPECT_EQ(c.tick, soak.window_ticks());
      EXPECT_EQ(c.final, c.tick == kDuration);
      EXPECT_EQ(c.completed_fixed_tick, soak.runtime->tick());
      EXPECT_EQ(c.pool_capacity, kPowerGridAiPoolCapacity);
      EXPECT_EQ(c.deployable.capacity, kPowerGridAiDeployableCapacity);
      EXPECT_EQ(+c.updated_bots, 24) << "every controller ran";
      EXPECT_NE(c.state_hash, PowerGridAiDigest{});
      EXPECT_NE(c.base_state_hash, c.state_hash);
      if (c.final) {
        EXPECT_EQ(evidence_analysis::validate_organic_gate(c), std::nullopt) << "pushed only past both gates";
        EXPECT_EQ(authority_evidence::validate_deployable_gate(c.deployable), std::nullopt);
      }
      checkpoint_ticks.push_back(c.tick);
    }
  }
  ASSERT_EQ(soak.window_ticks(), kDuration);
  if (failure) {
    ASSERT_EQ(failure->kind, RuntimeError::Kind::AiAcceptance) << message(*failure);
    const auto& error = std::get<PowerGridAiAcceptanceError>(failure->payload);
    EXPECT_EQ(error.kind, PowerGridAiAcceptanceError::Kind::GateFailed) << message(error);
    EXPECT_EQ(checkpoint_ticks, std::vector<std::uint32_t>{600});
    EXPECT_EQ(soak.observer().queued(), 0u) << "a failed gate pushes nothing";
    EXPECT_FALSE(soak.observer().completed());
    return;
  }
  EXPECT_EQ(checkpoint_ticks, (std::vector<std::uint32_t>{600, 1200}));
  EXPECT_TRUE(soak.observer().completed());
  // Completed: the observer rests.
  for (int t = 0; t < 600; ++t) {
    ASSERT_TRUE(soak.tick());
    EXPECT_TRUE(soak.drain().empty());
  }
  EXPECT_EQ(soak.window_ticks(), kDuration);
}

// Between checkpoints the whole tick, the observer's running evidence and
// the combat census included, allocates nothing; a checkpoint tick hands
// over its record.
TEST(PowerGridAiObserver, TheTicksBetweenCheckpointsAllocateNothing) {
  Soak soak;
  ASSERT_TRUE(soak.runtime->install_power_grid_ai_acceptance(kSeed, kDuration));
  soak.runtime->set_combat_census_enabled(true);
  while (!soak.observer().window()) {
    ASSERT_LT(soak.runtime->tick(), 100u) << "every ship is in play on the first playing tick";
    ASSERT_TRUE(soak.tick());
  }
  ASSERT_EQ(soak.drain().size(), 1u);
  const auto quiet_until = [&](std::uint32_t last) {
    const std::uint64_t before = qorv_testing::allocation_count();
    while (soak.window_ticks() < last) {
      const auto ticked = soak.tick();
      ASSERT_TRUE(ticked) << message(ticked.error());
    }
    EXPECT_EQ(qorv_testing::allocation_count(), before) << "window ticks up to " << last;
    EXPECT_EQ(soak.observer().queued(), 0u);
  };
  quiet_until(kPowerGridAiCheckpointTicks - 1);
  ASSERT_TRUE(soak.tick());
  ASSERT_EQ(soak.window_ticks(), kPowerGridAiCheckpointTicks);
  std::vector<PowerGridAiEvidence> taken = soak.drain();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_NE(taken[0].checkpoint, nullptr);
  taken.clear();
  quiet_until(kDuration - 1);
  EXPECT_GT(soak.observer().window()->peak_active_projectiles, 0u) << "the bots fired while observed";
  // The census counted the fight, each resolved shot by its layer.
  const RuntimeCombatCensus& census = soak.runtime->combat_census();
  EXPECT_GT(census.plasma.launches, 0u);
  EXPECT_GT(census.plasma.hits, 0u);
  const auto& layers = census.plasma_retired_by_outcome;
  EXPECT_EQ(layers[0] + layers[1] + layers[2] + census.plasma_resolved_not_seen, census.plasma.hits);
  EXPECT_EQ(census.plasma_resolved_not_seen, 0u);
}

// The observer driven directly over the real worlds of a started match, with
// the ships placed by hand: a bot counts as moved when its movement ticks
// grew and its ship went at least 2 units (squared distance 4.0) from where
// the window found it.
TEST(PowerGridAiObserver, ASquaredDisplacementOfFourCountsAsMoved) {
  Soak soak;
  while (soak.lobby.ticks <= ShortLobby::kHaltedTicks + ShortLobby::kPhysicalTicks) ASSERT_TRUE(soak.tick());
  ASSERT_EQ(soak.active_ships(), kPowerGridAiBots);
  QorvRuntime& runtime = *soak.runtime;
  auto& ships = testing::RuntimeAccess::physical(runtime).ships;
  const auto& worlds = testing::RuntimeAccess::worlds(runtime);
  PowerGridAiObservation o;
  o.arena = runtime.arena();
  o.match = runtime.match();
  o.controls = runtime.player_control();
  o.bots = runtime.bot_world();
  o.physical = runtime.physical_world();
  o.plasma = worlds.plasma.get();
  o.guided = worlds.guided.get();
  o.flares = worlds.decoy_flares.get();
  o.combat = worlds.combat.get();
  o.completed_fixed_ticks = runtime.tick();
  o.active = true;
  RuntimeCombatCensus census;
  PowerGridAiAcceptance acceptance(kSeed, kDuration);

  const auto start_x = [](std::size_t slot) { return 100.0f + 8.0f * static_cast<float>(slot); };
  constexpr float kStartZ = -50.0f;
  for (std::size_t slot = 0; slot < kPowerGridAiBots; ++slot) {
    ships[slot]->transform.position.x = start_x(slot);
    ships[slot]->transform.position.z = kStartZ;
  }
  ASSERT_TRUE(observe_power_grid_ai(&acceptance, census, o));
  ASSERT_TRUE(acceptance.window());
  ASSERT_EQ(acceptance.take()->kind, PowerGridAiEvidence::Kind::Armed);

  constexpr std::size_t kShort = 7;      // just under 2 units away
  constexpr std::size_t kAlongZ = 11;    // exactly 2 units along z
  constexpr std::size_t kNoOwnMove = 3;  // 2 units away, but its bot never moved it
  for (std::size_t slot = 0; slot < kPowerGridAiBots; ++slot) {
    auto& position = ships[slot]->transform.position;
    position.x = start_x(slot) + 2.0f;
    if (slot == kShort) position.x = std::nextafter(start_x(slot) + 2.0f, 0.0f);
    if (slot == kAlongZ) {
      position.x = start_x(slot);
      position.z = kStartZ - 2.0f;
    }
    BotPilot& pilot = testing::RuntimeAccess::pilot(runtime, slot);
    pilot.organic.observed_ticks += 1;
    if (slot != kNoOwnMove) pilot.organic.moving_ticks += 1;
  }
  for (std::uint32_t t = 1; t <= kPowerGridAiCheckpointTicks; ++t) {
    const auto observed = observe_power_grid_ai(&acceptance, census, o);
    ASSERT_TRUE(observed) << t << ": " << message(observed.error());
  }
  const auto& window = *acceptance.window();
  EXPECT_EQ(window.max_displacement_sq[0], 4.0f);
  EXPECT_EQ(window.max_displacement_sq[kAlongZ], 4.0f);
  EXPECT_LT(window.max_displacement_sq[kShort], 4.0f);
  auto evidence = acceptance.take();
  ASSERT_TRUE(evidence);
  ASSERT_NE(evidence->checkpoint, nullptr);
  const PowerGridAiCheckpoint& c = *evidence->checkpoint;
  EXPECT_EQ(c.tick, kPowerGridAiCheckpointTicks);
  EXPECT_FALSE(c.final);
  EXPECT_EQ(+c.moved_bots, 22) << "all but the short one and the one its bot never moved";
  EXPECT_EQ(+c.updated_bots, 24);
  EXPECT_EQ(c.min_movement_ticks, 0u);
  EXPECT_EQ(c.bots[kAlongZ].position[2], kStartZ - 2.0f);
}

}  // namespace
}  // namespace power_grid_ai_observer_test
}  // namespace qorv_runtime
