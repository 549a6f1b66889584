// Ship choices on a real runtime over a spying host: when the ships must be
// rebuilt, the refusals for choices that name no admitted player or a runtime
// without selection, and the rebuild itself with its parked ships and the
// rollback of a body the host refuses to move.
#include "qorv_server/ship_selection.h"

#include <gtest/gtest.h>

#include "qorv_runtime/physical_ship_world/body_plan.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "server_launches.h"
#include "spy_host.h"
#include "vevo_daza_dove/prepare.h"

namespace ship_selection_test {
namespace {

using namespace qorv_server::ship_selection;
using qorv_runtime::QorvRuntime;

// An authority of 2 players per team: player slots 0 to 3.
std::unique_ptr<QorvRuntime> authority() {
  // Both are prepared anew on each call because create_authority takes them over by move. The
  // runtime it returns is running and has bots, but no physical world until ships are
  // materialized.
  auto ship = vevo_daza_dove::prepare(server_test::source_text(server_test::kShippedManifest));
  auto arena = qorv_arena_data::arena::prepare(server_test::source_text(server_test::kDefaultArena));
  if (!ship || !arena) throw std::runtime_error("the shipped ship or default arena is refused");
  auto runtime = QorvRuntime::create_authority(std::move(*arena), std::move(*ship), qorv_runtime::AuthoritySetup{2, std::nullopt, 0});
  if (!runtime) throw std::runtime_error(qorv_runtime::message(runtime.error()));
  return std::move(*runtime);
}

// The array starts zeroed, and zero in a slot means no choice; a named slot gets 1. Slots beyond
// the roster can be named too, which the refusal tests rely on.
ShipChoices choosing(std::initializer_list<std::size_t> slots) {
  ShipChoices choices{};
  for (const std::size_t slot : slots) choices[slot] = 1;
  return choices;
}

// Counts the occupied entries, since the world keeps a fixed set of optional ships and its size
// says nothing about how many there are. A runtime without a physical world counts as 0.
std::size_t ships_of(const QorvRuntime& runtime) {
  const auto* world = runtime.physical_world();
  if (world == nullptr) return 0;
  std::size_t count = 0;
  for (const auto& ship : world->ships) count += ship.has_value();
  return count;
}

// With no choice made, both functions answer false, meaning nothing to do, which is a success and
// not a refusal. This holds even for a runtime that has no roster or arena, so the absence of
// choices is settled before any other requirement.
TEST(ShipSelection, NoChoiceNeedsNothingAndTouchesNothing) {
  server_test::SpyHost host;
  const auto empty = QorvRuntime::create_empty_authority(std::nullopt, 0);
  auto running = authority();
  for (QorvRuntime* runtime : {empty.get(), running.get()}) {
    EXPECT_EQ(needs_materialization(*runtime, ShipChoices{}), false);
    EXPECT_EQ(materialize(host, *runtime, ShipChoices{}), false);
    EXPECT_EQ(runtime->physical_world(), nullptr);
  }
  EXPECT_EQ(host.physics_worlds_created, 0);
  EXPECT_EQ(host.physics_worlds_destroyed, 0);
  // The bots exist although there is still no physical world: a running authority has them before
  // its first rebuild.
  EXPECT_NE(running->bot_world(), nullptr);
}

TEST(ShipSelection, AChoiceMustNameAnAdmittedPlayerOfARuntimeThatOffersSelection) {
  struct Row {
    const char* name;
    bool control_world;
    bool selection_open;
    ShipChoices choices;
    std::string text;
  };
  // The rows fix the order of the checks: slots are taken in ascending order, and for each the
  // roster is checked before selection being open. With selection closed, {2, 9} stops at slot 2,
  // which is admitted, and so reports the missing frame; {9} alone fails the roster check first.
  // Checking the whole roster up front would give {2, 9} the other text.
  const Row rows[] = {
      {"slot 5 of slots 0..3", true, true, choosing({1, 5}), "ship selection requires an admitted roster slot"},
      {"no control world", false, true, choosing({0}), "ship selection requires an admitted roster slot"},
      {"selection closed, occupied slot", true, false, choosing({2, 9}), "ship selection requires an installed frame"},
      {"selection closed, empty slot", true, false, choosing({9}),
       "ship selection requires an admitted roster slot"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_test::SpyHost host;
    auto runtime = row.control_world ? authority() : QorvRuntime::create_empty_authority(std::nullopt, 0);
    runtime->set_ship_selection_open(row.selection_open);
    const auto needed = needs_materialization(*runtime, row.choices);
    ASSERT_FALSE(needed);
    EXPECT_EQ(message(needed.error()), row.text);
    // The rebuild repeats the check itself, so a caller that skips needs_materialization gets the
    // same refusal, before the host is asked for a world.
    const auto materialized = materialize(host, *runtime, row.choices);
    ASSERT_FALSE(materialized);
    EXPECT_EQ(message(materialized.error()), row.text);
    EXPECT_EQ(host.physics_worlds_created, 0);
    // A refusal is all or nothing: in the first row slot 1 is a valid choice, yet it must not stay
    // selected because slot 5 failed. The loop covers all 24 slots, not just the 4 of this roster.
    for (std::size_t slot = 0; slot < 24; ++slot) EXPECT_FALSE(runtime->ship_frame_selected(slot));
  }
}

// Follows one rebuild from owed time through parked ships to the next update, then repeats the
// request to show that it does nothing. Selection is not opened explicitly, because a new
// authority already offers it.
TEST(ShipSelection, ChoicesRebuildTheShipsParkedOnceAndTheNextUpdateRunsOneTick) {
  server_test::SpyHost host;
  host.record_transforms = true;
  auto runtime = authority();
  // A frame of time owed before the rebuild is not run afterwards.
  ASSERT_TRUE(runtime->update_with_suspension(0.01f, false));
  // Makes sure some time really is owed; otherwise the zero expected after the rebuild would prove
  // nothing.
  ASSERT_GT(runtime->accumulator(), 0.0);

  const ShipChoices choices = choosing({0, 3});
  EXPECT_EQ(needs_materialization(*runtime, choices), true);
  const auto rebuilt = materialize(host, *runtime, choices);
  ASSERT_TRUE(rebuilt) << message(rebuilt.error());
  // The result has two layers: the check above says the rebuild was not refused, this one that it
  // took place. A successful false would mean nothing was needed.
  EXPECT_TRUE(*rebuilt);
  EXPECT_EQ(host.physics_worlds_created, 1);
  // Two slots chose, but the whole roster is built: 2 teams of 2 give 4 ships, in a single physics
  // world.
  EXPECT_EQ(ships_of(*runtime), 4u);
  for (std::size_t slot = 0; slot < 24; ++slot) {
    // Only the slots that chose count as selected; the other two have ships but no selection.
    EXPECT_EQ(runtime->ship_frame_selected(slot), slot == 0 || slot == 3) << slot;
  }
  for (const auto& ship : runtime->physical_world()->ships) {
    if (!ship) continue;
    // Parked has to hold on both sides: in the runtime's flags and at the host, where hull and
    // shield are separate bodies that must each be inactive. One left active would keep moving in
    // the physics world while its ship counts as parked.
    EXPECT_TRUE(ship->parked);
    EXPECT_FALSE(ship->active);
    EXPECT_TRUE(host.inactive_bodies.contains(ship->hull_body_id));
    EXPECT_TRUE(host.inactive_bodies.contains(ship->shield_body_id));
    EXPECT_EQ(ship->transform.linear_velocity, (qorv_host_api::PhysicsVector3{}));
  }
  // The bots fly the rebuilt fleet.
  EXPECT_NE(runtime->bot_world(), nullptr);
  EXPECT_EQ(runtime->accumulator(), 0.0);
  // Read after the rebuild, so the difference below measures the update alone.
  const std::uint64_t tick = runtime->tick();
  auto halted = [] { return qorv_runtime::TickMode::Halted; };
  ASSERT_TRUE(runtime->update_internal(host, 0.05f, qorv_runtime::LobbyHook(halted)));
  EXPECT_EQ(runtime->last_update_report().ticks_run, 1);
  EXPECT_EQ(runtime->tick(), tick + 1);

  // The world holds ships now: nothing more to do.
  const auto created = host.physics_worlds_created;
  // The counts are taken before the repeated request and compared after it. The transform calls
  // matter as much as the worlds: parking the ships again would move bodies that are already in
  // play.
  const auto calls = host.transform_calls.size();
  EXPECT_EQ(needs_materialization(*runtime, choices), false);
  EXPECT_EQ(materialize(host, *runtime, choices), false);
  EXPECT_EQ(host.physics_worlds_created, created);
  EXPECT_EQ(host.physics_worlds_destroyed, 0);
  EXPECT_EQ(host.transform_calls.size(), calls);
}

// Lets the host fail halfway through parking a ship, when its hull has moved and its shield has
// not, and checks that the failure is undone at the host and in the runtime.
TEST(ShipSelection, AShieldBodyTheHostWillNotMovePutsTheHullBackAndDropsTheNewWorld) {
  namespace plan = qorv_runtime::physical_ship_world::body_plan;
  server_test::SpyHost host;
  // This is the first shield in the body plan, while the choice below names slot 1: parking works
  // through the fleet in body order and does not start with the ship that was chosen.
  host.refuse_transform_body = plan::kFirstShieldBody;
  host.record_transforms = true;
  auto runtime = authority();
  const auto refused = materialize(host, *runtime, choosing({1}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ShipSelectionError::Kind::PhysicalShipWorldStart);
  EXPECT_EQ(refused.error().start_code(), 12);
  EXPECT_EQ(message(refused.error()), "native host rejected the physical ship world");
  // Hull, refused shield, hull back where it stood.
  EXPECT_EQ(host.transform_calls,
            (std::vector<std::uint32_t>{plan::kFirstHullBody, plan::kFirstShieldBody, plan::kFirstHullBody}));
  // The runtime must not keep a half-parked world: it is back to having none, and the host has
  // destroyed the world with all its bodies, so nothing leaks.
  EXPECT_EQ(runtime->physical_world(), nullptr);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_TRUE(host.bodies.empty());
}

// Builds the runtime by hand up to an admitted roster but never initializes it, so its phase is
// the one thing that stands in the way of the rebuild.
TEST(ShipSelection, ARuntimeThatIsNotRunningRefusesTheRebuild) {
  server_test::SpyHost host;
  auto ship = vevo_daza_dove::prepare(server_test::source_text(server_test::kShippedManifest));
  auto arena = qorv_arena_data::arena::prepare(server_test::source_text(server_test::kDefaultArena));
  ASSERT_TRUE(ship && arena);
  auto runtime = QorvRuntime::create_empty_authority(std::move(*ship), 0);
  ASSERT_TRUE(runtime->replace_arena(std::move(*arena)));
  // Two players per team admit slot 0; without this step the refusal would be about the roster and
  // not about the phase.
  ASSERT_TRUE(runtime->start_player_control_world(2));
  // The question looks at the choices and the missing ships but not at the phase, so a true here
  // does not promise that materialize will succeed.
  EXPECT_EQ(needs_materialization(*runtime, choosing({0})), true);
  const auto refused = materialize(host, *runtime, choosing({0}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ShipSelectionError::Kind::Runtime);
  EXPECT_EQ(message(refused.error()), "cannot materialize ship choices while runtime is Created");
  // The phase is checked before the choice is recorded and before the host creates a world, so the
  // refused call leaves no trace.
  EXPECT_FALSE(runtime->ship_frame_selected(0));
  EXPECT_EQ(host.physics_worlds_created, 0);
}

}  // namespace

}  // namespace ship_selection_test
