// The server's match runtime over QorvRuntime: the match start-up prepares
// step by step, the texts and codes of the runtime's refusals and errors, and
// a physical world that starts over the host and retires once.
#include "qorv_server/qorv_match_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_server/server_runtime.h"
#include "server_launches.h"
#include "spy_host.h"
#include "vevo_daza_dove/prepare.h"

namespace qorv_match_runtime_test {
namespace {

using namespace qorv_server;

// Drives QorvMatchRuntime through its factory, the MatchRuntime interface and the server_runtime
// start-up helpers, then looks at the QorvRuntime inside it through adapter() to see what each
// call left behind. Control follows one lifecycle: create, initialize, take an arena, start a
// match, start the physical world over a host, retire that world, retire the match, shut down. The
// tests enter this order at different points and check that a call out of turn is refused with a
// fixed text or code. Each test builds its own runtime, so nothing carries over between them.
vevo_daza_dove::PreparedShip shipped_ship() {
  auto ship = vevo_daza_dove::prepare(server_test::source_text(server_test::kShippedManifest));
  if (!ship) throw std::runtime_error("the shipped manifest is refused");
  return std::move(*ship);
}

// Prepares the arena afresh on every call, so each start-up gets one of its own to consume. It
// throws on refusal because gtest's ASSERT macros return void and cannot be used in a function
// that returns a value.
qorv_arena_data::PreparedArena default_arena() {
  auto arena = qorv_arena_data::arena::prepare(server_test::source_text(server_test::kDefaultArena));
  if (!arena) throw std::runtime_error("the default arena is refused");
  return std::move(*arena);
}

// The cast is to a reference, so a runtime of another type throws std::bad_cast instead of giving
// a null to check. The result refers into the given runtime and is valid only as long as that
// runtime lives.
const QorvMatchRuntime& adapter(const MatchRuntime& runtime) { return dynamic_cast<const QorvMatchRuntime&>(runtime); }

TEST(QorvMatchRuntime, TheDefaultFactoryMakesAnEmptyServerOwnedAuthority) {
  const auto runtime = default_runtime_factory()->create(shipped_ship());
  const qorv_runtime::QorvRuntime& inner = adapter(*runtime).runtime();
  EXPECT_EQ(runtime->phase(), qorv_runtime::RuntimePhase::Created);
  EXPECT_EQ(inner.materialization_flag(), 0);
  EXPECT_EQ(inner.rules(), qorv_simulation::kDefaultMatchRules);
  ASSERT_NE(inner.initial_ship(), nullptr);
  EXPECT_EQ(inner.initial_ship()->manifest().ship_id, "re-d2-erozivadev");
  EXPECT_EQ(inner.arena(), nullptr);
  // The team size reads 0 until a match is prepared; creating the runtime with a ship does not set
  // it.
  EXPECT_EQ(runtime->players_per_team(), 0);
  EXPECT_EQ(runtime->physical_ship_world(), nullptr);
  EXPECT_FALSE(inner.battle_seed_override());
}

TEST(QorvMatchRuntime, ALocalStartPlaysTheArenaAtTheLaunchsPlayersPerTeam) {
  QorvMatchRuntimeFactory factory;
  const acceptance_scenarios::PowerGridAiScenario soak{7, 1800};
  // Both rounds pass 6 players per team to the start-up. Without a scenario the match keeps 6, but
  // with the soak scenario it plays 12, so the scenario overrides the argument.
  for (const auto& [scenario, per_team] :
       {std::pair{std::optional<acceptance_scenarios::PowerGridAiScenario>{}, 6}, std::pair{std::optional(soak), 12}}) {
    SCOPED_TRACE(per_team);
    auto prepared = server_runtime::prepare_server_runtime(factory, nullptr, nullptr, default_arena(), shipped_ship(),
                                                           scenario, 6);
    ASSERT_TRUE(prepared) << prepared.error().text;
    const MatchRuntime& runtime = **prepared;
    const qorv_runtime::QorvRuntime& inner = adapter(runtime).runtime();
    EXPECT_EQ(runtime.phase(), qorv_runtime::RuntimePhase::Running);
    EXPECT_EQ(runtime.players_per_team(), per_team);
    ASSERT_TRUE(inner.retained_match());
    // Both teams are filled: 2 * 6 gives 12 ships in the first round and 2 * 12 gives 24 in the
    // second.
    EXPECT_EQ(inner.retained_match()->ship_count, 2u * per_team);
    EXPECT_EQ(inner.retained_match()->sides_swapped, 0);
    // The first arena activated on a fresh runtime gets epoch 1, the number that the refusal texts
    // in the next test quote.
    EXPECT_EQ(inner.arena_epoch(), 1u);
    EXPECT_NE(inner.bot_world(), nullptr);
    const auto& installed = adapter(runtime).acceptance_scenario();
    ASSERT_EQ(installed.has_value(), scenario.has_value());
    if (installed) {
      EXPECT_EQ(installed->seed, 7u);
    }
  }
}

TEST(QorvMatchRuntime, RefusalsCarryTheRuntimesTextsAndTheirStartUpCodes) {
  QorvMatchRuntimeFactory factory;
  // Without a ship the bots cannot start.
  const auto shipless = [&] {
    // The runtime is local to the lambda and is gone when the result is checked, so the refusal
    // has to hold up without it.
    auto runtime = factory.create(std::nullopt);
    return server_runtime::prepare_match(*runtime, default_arena(), 6);
  }();
  ASSERT_FALSE(shipless);
  EXPECT_EQ(shipless.error().code(), 50u);
  EXPECT_EQ(shipless.error().text, "bot world requires an admitted ship");

  // A second match on a prepared runtime: its arena is refused while the
  // first match is retained.
  auto runtime = factory.create(shipped_ship());
  // This first preparation must succeed, since it is what leaves the arena and the match in place
  // for the two refusals below.
  ASSERT_TRUE(server_runtime::prepare_match(*runtime, default_arena(), 6));
  const auto again = server_runtime::prepare_match(*runtime, default_arena(), 6);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), 43u);
  EXPECT_EQ(again.error().text, "cannot replace arena epoch 1 while its power-grid match is retained");
  // Asking for the match directly gets past the arena step that stopped prepare_match, and meets a
  // second refusal of its own. One arena epoch therefore carries at most one retained match,
  // whichever way the start is requested.
  EXPECT_EQ(runtime->start_power_grid_match(12, 0).error(), "arena epoch 1 already has a retained power-grid match");

  // A stopped runtime refuses everything with its phase.
  runtime->shutdown();
  EXPECT_EQ(runtime->initialize().error(), "cannot initialize while runtime is Stopped");
  EXPECT_EQ(runtime->replace_arena(default_arena()).error(), "cannot activate an arena while runtime is Stopped");
}

TEST(QorvMatchRuntime, EachRuntimeErrorTakesItsCodeAndKeepsItsText) {
  using qorv_runtime::RuntimeError;
  using Kind = RuntimeError::Kind;
  // Kind and code are kept apart because the mapping has two steps: runtime_error() picks the
  // kind, and runtime_error_code() turns that kind into the number.
  struct Row {
    RuntimeError error;
    RuntimeErrorKind kind;
    std::uint32_t code;
  };
  // Codes 3 and 13 have no row here. The last row wraps a decoy flare error in a PhysicalStepError
  // and still expects DecoyFlare and 12, the same as the bare error above it, so the mapping has
  // to look inside the wrapper.
  const std::vector<Row> rows = {
      {RuntimeError::invalid_lifecycle("update", qorv_runtime::RuntimePhase::Created),
       RuntimeErrorKind::InvalidLifecycle, 1},
      {RuntimeError::of(Kind::InvalidDelta), RuntimeErrorKind::Delta, 2},
      {RuntimeError::retained_match(3), RuntimeErrorKind::RetainedMatch, 4},
      {RuntimeError::of(qorv_runtime::FixedStepError::TimelineOverflow), RuntimeErrorKind::FixedStep, 5},
      {RuntimeError::of(qorv_simulation::MatchTickError::InvariantViolation), RuntimeErrorKind::PowerGridAdvance, 6},
      {RuntimeError::of(Kind::PhysicalWorldRequiresHost), RuntimeErrorKind::PhysicalWorldWithoutHost, 7},
      {RuntimeError::of(qorv_runtime::PhysicalShipWorldUpdateError{}), RuntimeErrorKind::PhysicalShipWorld, 8},
      {RuntimeError::of(qorv_runtime::PlasmaWeaponWorldUpdateError{}), RuntimeErrorKind::PlasmaWeapon, 9},
      {RuntimeError::of(qorv_runtime::SustainedBeamWorldUpdateError{}), RuntimeErrorKind::SustainedBeam, 10},
      {RuntimeError::of(qorv_runtime::GuidedWeaponWorldUpdateError{}), RuntimeErrorKind::GuidedWeapon, 11},
      {RuntimeError::of(qorv_runtime::DecoyFlareWorldUpdateError{}), RuntimeErrorKind::DecoyFlare, 12},
      {RuntimeError::of(qorv_runtime::PowerGridAiAcceptanceError::of(
           qorv_runtime::PowerGridAiAcceptanceError::Kind::QueueFull)),
       RuntimeErrorKind::PowerGridAiAcceptance, 14},
      {RuntimeError::of(qorv_arena_data::collision_query::ArenaCollisionQueryError{}), RuntimeErrorKind::ArenaQuery,
       15},
      {RuntimeError::of(qorv_runtime::DeployableWeaponWorldUpdateError{}), RuntimeErrorKind::DeployableWeapon, 16},
      {RuntimeError::of(qorv_runtime::PhysicalStepError(qorv_runtime::DecoyFlareWorldUpdateError{})),
       RuntimeErrorKind::DecoyFlare, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(qorv_runtime::message(row.error));
    // The namespace must be spelled out: the using-declaration at the top of this test makes a
    // plain RuntimeError mean the qorv_runtime type.
    const qorv_server::RuntimeError mapped = runtime_error(row.error);
    EXPECT_EQ(mapped.kind, row.kind);
    EXPECT_EQ(runtime_error_code(mapped.kind), row.code);
    EXPECT_EQ(mapped.text, qorv_runtime::message(row.error));
  }
}

TEST(QorvMatchRuntime, TheUpdateRefusesWhatTheRuntimeRefuses) {
  server_test::SpyHost host;
  QorvMatchRuntimeFactory factory;
  auto runtime = factory.create(shipped_ship());
  // The delta is a valid one, so only the Created phase can be the reason for this refusal.
  const auto created = runtime->update_internal(host, 0.016f);
  ASSERT_FALSE(created);
  EXPECT_EQ(runtime_error_code(created.error().kind), 1u);
  EXPECT_EQ(created.error().text, "cannot update while runtime is Created");

  ASSERT_TRUE(runtime->initialize());
  // -1e-45f rounds to the negative float closest to zero, which places the limit exactly at zero:
  // not even the smallest negative step is let through.
  for (const float delta : {std::nanf(""), std::numeric_limits<float>::infinity(), -1e-45f}) {
    const auto refused = runtime->update_internal(host, delta);
    ASSERT_FALSE(refused);
    EXPECT_EQ(runtime_error_code(refused.error().kind), 2u);
    EXPECT_EQ(refused.error().text, "runtime delta must be finite and non-negative");
  }
  // Without a match there is nothing physical: the ticks run on their own.
  ASSERT_TRUE(runtime->update_internal(host, 0.05f));
  // The count of 2 also shows that the update before initialize and the three refused deltas
  // advanced nothing.
  EXPECT_EQ(runtime->last_update().tick, 2u);
  EXPECT_EQ(runtime->last_update().ticks_run, 2);
  // 0.05 s is nominally three ticks of 1/60 s, yet two run and about 0.0167 s waits in the
  // accumulator for a later update.
  EXPECT_NEAR(runtime->last_update().accumulator_seconds, 0.05 - 2.0 / 60.0, 1e-6);
  EXPECT_FALSE(runtime->last_update().suspended);
  EXPECT_EQ(host.physics_steps, 0);
}

TEST(QorvMatchRuntime, ThePhysicalWorldStartsOverTheHostAndRetiresOnce) {
  server_test::SpyHost host;
  QorvMatchRuntimeFactory factory;

  // No match prepared: the start succeeds without a ship.
  auto empty = factory.create(shipped_ship());
  ASSERT_TRUE(empty->initialize());
  const auto nothing = empty->start_physical_ship_world(host);
  ASSERT_TRUE(nothing);
  // The result has two levels: the outer one says whether the start failed, the inner bool whether
  // a world was made. Having no match is a success with false, and the host is not asked for a
  // physics world.
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(host.physics_worlds_created, 0);
  EXPECT_FALSE(empty->retire_physical_ship_world());

  auto prepared =
      server_runtime::prepare_server_runtime(factory, nullptr, nullptr, default_arena(), shipped_ship(), std::nullopt, 6);
  ASSERT_TRUE(prepared);
  MatchRuntime& runtime = **prepared;
  const auto started = runtime.start_physical_ship_world(host);
  ASSERT_TRUE(started) << qorv_runtime::message(started.error());
  EXPECT_TRUE(*started);
  EXPECT_EQ(host.physics_worlds_created, 1);
  auto* world = runtime.physical_ship_world();
  ASSERT_NE(world, nullptr);
  std::size_t ships = 0;
  // Slots can be empty, so the ships are counted rather than taken from the container's size. Each
  // one present needs two bodies known to the host, one for the hull and one for the shield.
  for (const auto& ship : world->ships) {
    if (!ship) continue;
    ++ships;
    EXPECT_TRUE(host.bodies.contains(ship->hull_body_id));
    EXPECT_TRUE(host.bodies.contains(ship->shield_body_id));
  }
  EXPECT_EQ(ships, 12u);
  const qorv_runtime::QorvRuntime& inner = adapter(runtime).runtime();
  // The combat and plasma worlds come up together with the physical world; no separate call starts
  // them.
  EXPECT_NE(inner.combat_world(), nullptr);
  EXPECT_NE(inner.plasma_world(), nullptr);

  // A second start finds the world there.
  const auto twice = runtime.start_physical_ship_world(host);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, qorv_runtime::PhysicalShipWorldStartError::Kind::AlreadyStarted);

  // Retiring the physical world takes the five weapon and combat worlds down with it. The return
  // value tells whether there was a world to retire, so a repeated call is harmless and gives
  // false.
  EXPECT_TRUE(runtime.retire_physical_ship_world());
  EXPECT_EQ(runtime.physical_ship_world(), nullptr);
  EXPECT_EQ(inner.combat_world(), nullptr);
  EXPECT_EQ(inner.plasma_world(), nullptr);
  EXPECT_EQ(inner.guided_world(), nullptr);
  EXPECT_EQ(inner.decoy_flare_world(), nullptr);
  EXPECT_EQ(inner.beam_world(), nullptr);
  EXPECT_FALSE(runtime.retire_physical_ship_world()) << "nothing left to retire";
  // The match stays until it is retired itself.
  EXPECT_TRUE(inner.retained_match());
  // The match has a retirement of its own, done here after the physical world is gone and before
  // the shutdown.
  runtime.retire_power_grid_match();
  EXPECT_FALSE(inner.retained_match());
  runtime.shutdown();
  EXPECT_EQ(runtime.phase(), qorv_runtime::RuntimePhase::Stopped);
}

}  // namespace

}  // namespace qorv_match_runtime_test
