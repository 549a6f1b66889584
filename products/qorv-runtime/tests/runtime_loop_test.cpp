// The fixed-tick loop: the accumulator and its tolerance, the two-tick limit,
// the prediction runtime's backlog cap, the deltas it refuses, suspension,
// the lobby's tick modes with a physical world on the recording host, and
// the failures that end an update.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fake_physics_host.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"

namespace qorv_runtime {
namespace runtime_loop_test {
namespace {

using testing::FakePhysicsHost;
using testing::PhysicsCallKind;
using testing::RuntimeAccess;

// Feeds chosen deltas to the runtime's update calls and checks how many fixed ticks run, what
// stays in the accumulator and what the report says. An authority made here can be updated at
// once, while a prediction has to be initialized first. The host-less call takes a flag that
// suspends the update. Tests with a physical world first attach it to a fake host, then pass that
// host to each hosted update with a lobby hook, whose mode for the tick parks the ships, moves
// them alone or runs the strategic match too. Time left by one update counts in the next, so call
// order matters.
std::unique_ptr<QorvRuntime> authority(std::uint8_t players_per_team = 1) {
  AuthoritySetup setup;
  setup.players_per_team = players_per_team;
  auto runtime = QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup);
  if (!runtime) throw std::runtime_error(message(runtime.error()));
  return std::move(*runtime);
}

// A created prediction is still in the Created phase, where an update is refused, so it is
// initialized before it is handed out.
std::unique_ptr<QorvRuntime> running_prediction() {
  auto runtime = QorvRuntime::create_prediction();
  runtime->initialize();
  return runtime;
}

// One host-less update per row on a fresh runtime (after `before`), with the
// report it leaves.
TEST(RuntimeLoop, TheAccumulatorRunsAtMostTwoTicksPerUpdate) {
  struct Row {
    const char* name;
    bool prediction;
    // Deltas run first, so that a row can begin with time already in the accumulator.
    std::vector<float> before;
    float delta;
    std::uint8_t ticks;
    double accumulator;  // within 1e-12
  };
  // Floats near 1/60 lie about 1.9e-9 apart, so the rows 5e-9 and 1e-8 short of a tick stay
  // distinct after the cast and fall on either side of the tolerance. A tick run 5e-9 early would
  // leave -5e-9, yet the row expects 0.0 within 1e-12: the remainder is floored at zero.
  const double tick = kFixedTickSeconds;
  const Row rows[] = {
      {"1/60 - 5e-9 runs a tick", false, {}, static_cast<float>(tick - 5e-9), 1, 0.0},
      {"1/60 - 1e-8 does not",
       false,
       {},
       static_cast<float>(tick - 1e-8),
       0,
       static_cast<double>(static_cast<float>(tick - 1e-8))},
      {"0.05 runs two ticks and keeps the rest", false, {}, 0.05f, 2, static_cast<double>(0.05f) - 2 * tick},
      {"then 0 runs the rest's tick", false, {0.05f}, 0.0f, 1, std::fmax(static_cast<double>(0.05f) - 3 * tick, 0.0)},
      {"-0.0 is a zero delta", false, {}, -0.0f, 0, 0.0},
      {"the prediction caps 1.0 at 1/30", true, {}, 1.0f, 2, 0.0},
      {"an authority keeps its backlog", false, {}, 1.0f, 2, 1.0 - 2 * tick},
  };
  for (const Row& row : rows) {
    auto runtime = row.prediction ? running_prediction() : authority();
    for (const float d : row.before) ASSERT_TRUE(runtime->update_with_suspension(d, false)) << row.name;
    // Read after the earlier deltas, because the 0.05 among them has already run two ticks.
    const std::uint64_t start = runtime->tick();
    const auto updated = runtime->update_with_suspension(row.delta, false);
    ASSERT_TRUE(updated) << row.name << ": " << message(updated.error());
    const UpdateReport& report = runtime->last_update_report();
    EXPECT_EQ(report.ticks_run, row.ticks) << row.name;
    EXPECT_EQ(report.tick, start + row.ticks) << row.name;
    EXPECT_EQ(runtime->tick(), start + row.ticks) << row.name;
    EXPECT_EQ(report.suspended, 0) << row.name;
    EXPECT_NEAR(report.accumulator, row.accumulator, 1e-12) << row.name;
    // Compared without a tolerance: the report has to carry the very value the next update goes on
    // from.
    EXPECT_EQ(runtime->accumulator(), report.accumulator) << row.name;
  }
}

// The tick observer sees every tick an update runs, after the tick; a false
// answer ends the update there, leaving the due tick for the next update.
TEST(RuntimeLoop, TheTickObserverFollowsEveryTickAndCanEndTheUpdate) {
  auto runtime = authority();
  std::vector<std::uint64_t> seen;
  bool go_on = true;
  auto observe = [&] {
    seen.push_back(runtime->tick());
    return go_on;
  };
  // The runtime gets the address of this local, so the observer has to stay alive for each update
  // made while it is set.
  TickObserver observer(observe);
  runtime->set_tick_observer(&observer);

  // 0.005 s is short of a tick and stays in the accumulator. The next 0.05 s make it 0.055 s, of
  // which two ticks run and about 0.0217 s remain.
  ASSERT_TRUE(runtime->update_with_suspension(0.005f, false));
  EXPECT_TRUE(seen.empty()) << "an update that runs no tick observes nothing";
  ASSERT_TRUE(runtime->update_with_suspension(0.05f, false));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2})) << "each tick counted before the observer sees it";

  go_on = false;
  seen.clear();
  // The 0.0217 s left over and another 0.05 s would be enough for two ticks. The false answer
  // after tick 3 holds back the second, and about 0.055 s stay in the accumulator.
  ASSERT_TRUE(runtime->update_with_suspension(0.05f, false));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(runtime->last_update_report().ticks_run, 1);
  EXPECT_EQ(runtime->tick(), 3u);
  EXPECT_GE(runtime->accumulator() + kFixedTickTolerance, kFixedTickSeconds) << "the stopped tick stays due";

  runtime->set_tick_observer(nullptr);
  seen.clear();
  // A zero delta adds nothing, so the ticks counted here come from the backlog alone.
  ASSERT_TRUE(runtime->update_with_suspension(0.0f, false));
  EXPECT_TRUE(seen.empty());
  EXPECT_GE(runtime->tick(), 4u);
}

// Each update brings three ticks' worth of time and runs two, so the backlog grows by one tick,
// 1/60 s, per call. After six updates 12 ticks have run where 18 were due, and about 0.1 s waits.
TEST(RuntimeLoop, AnAuthorityUpdatedTwentyTimesASecondFallsBehind) {
  auto runtime = authority();
  double previous = 0.0;
  for (int i = 1; i <= 6; ++i) {
    ASSERT_TRUE(runtime->update_with_suspension(0.05f, false));
    EXPECT_EQ(runtime->last_update_report().ticks_run, 2);
    // The tolerance is wider than in the first test because 0.05f lies about 7.5e-10 above 0.05,
    // and that error enters with each update.
    EXPECT_NEAR(runtime->accumulator() - previous, 0.05 - 2 * kFixedTickSeconds, 1e-9) << i;
    previous = runtime->accumulator();
  }
  EXPECT_EQ(runtime->tick(), 12u);
}

// Both update calls have to refuse a row with the same message, and neither may touch the tick or
// the last report.
TEST(RuntimeLoop, RefusedDeltasAndPhasesChangeNothing) {
  struct Row {
    const char* name;
    // A factory, since each row is run twice and each run needs a runtime of its own.
    std::function<std::unique_ptr<QorvRuntime>()> runtime;
    float delta;
    std::string expected;
  };
  // Even the smallest negative float is refused, although -0.0 passes as zero. The phase and
  // timeline rows use 0.02, a valid delta long enough for one tick, so that only the runtime's
  // state is left to refuse.
  const Row rows[] = {
      {"a negative subnormal", [] { return authority(); }, -1e-45f, "runtime delta must be finite and non-negative"},
      {"-1", [] { return authority(); }, -1.0f, "runtime delta must be finite and non-negative"},
      {"NaN", [] { return authority(); }, std::numeric_limits<float>::quiet_NaN(),
       "runtime delta must be finite and non-negative"},
      {"infinity", [] { return authority(); }, std::numeric_limits<float>::infinity(),
       "runtime delta must be finite and non-negative"},
      {"a created runtime", [] { return QorvRuntime::create_prediction(); }, 0.02f,
       "cannot update while runtime is Created"},
      {"a stopped runtime",
       [] {
         auto runtime = authority();
         runtime->shutdown();
         return runtime;
       },
       0.02f, "cannot update while runtime is Stopped"},
      {"the last tick of the timeline",
       [] {
         auto runtime = authority();
         // One more tick would wrap the 64-bit counter round to zero.
         RuntimeAccess::set_tick(*runtime, std::numeric_limits<std::uint64_t>::max());
         return runtime;
       },
       0.02f, "fixed-step timeline overflowed"},
  };
  for (const Row& row : rows) {
    for (const bool hosted : {false, true}) {
      auto runtime = row.runtime();
      FakePhysicsHost host;
      DirectServerLobbyHook direct;
      const UpdateReport before = runtime->last_update_report();
      const std::uint64_t tick = runtime->tick();
      const auto updated = hosted ? runtime->update_internal(host, row.delta, LobbyHook(direct))
                                  : runtime->update_with_suspension(row.delta, false);
      ASSERT_FALSE(updated) << row.name;
      EXPECT_EQ(message(updated.error()), row.expected) << row.name << (hosted ? " (hosted)" : "");
      EXPECT_EQ(runtime->last_update_report(), before) << row.name;
      EXPECT_EQ(runtime->tick(), tick) << row.name;
    }
  }
}

TEST(RuntimeLoop, ASuspendedUpdateClearsTheAccumulatorAndTheNextAdvancesOneTick) {
  auto runtime = authority();
  // Less than a tick, so it stays in the accumulator and gives the suspended update something to
  // clear.
  ASSERT_TRUE(runtime->update_with_suspension(0.01f, false));
  ASSERT_TRUE(runtime->update_with_suspension(0.5f, true));
  EXPECT_EQ(runtime->last_update_report(), (UpdateReport{0, 0.0, 0, 1}));
  EXPECT_EQ(runtime->accumulator(), 0.0);
  // Counted as usual, 0.5 s would run two ticks and leave about 0.467 s behind. The first update
  // after a suspension drops that time, so a long pause does not turn into a backlog.
  ASSERT_TRUE(runtime->update_with_suspension(0.5f, false));
  EXPECT_EQ(runtime->last_update_report(), (UpdateReport{1, 0.0, 1, 0})) << "exactly 1/60 s, whatever the delta";
  ASSERT_TRUE(runtime->update_with_suspension(0.5f, false));
  EXPECT_EQ(runtime->last_update_report().ticks_run, 2) << "then the delta counts again";
}

// A physical world needs its host: the host-less update refuses to run it.
TEST(RuntimeLoop, TheHostlessUpdateRefusesAPhysicalWorld) {
  auto runtime = authority();
  FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  ASSERT_NE(runtime->physical_world(), nullptr);
  // The delta is valid and long enough for a tick, so the refusal comes from the attached world
  // alone.
  const auto refused = runtime->update_with_suspension(0.02f, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "the active physical ship world requires its native host");
}

// The lobby before the match: more than 424 ticks left parks the ships (mode
// 0), the last 424 move them (mode 1) without an active strategic match.
TEST(RuntimeLoop, TheLobbyModesParkOrMoveTheShips) {
  auto runtime = authority(1);
  FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  qorv_protocol::ControlState forward;
  forward.flight.forward = qorv_simulation::ControlAxis::Positive;
  // Applied once and not renewed, so the ship has to fly on this control when the physical ticks
  // begin.
  ASSERT_TRUE(runtime->apply_player_control(RemoteControlFrame{1, 1, forward, 0}));

  int remaining = 430;
  // The counter drops before the comparison, once per tick. From 430, the first six ticks see 429
  // down to 424 and halt; the seventh sees 423 and moves the ships.
  auto countdown = [&remaining] { return --remaining >= 424 ? TickMode::Halted : TickMode::PhysicalOnly; };
  // Returns a copy of the record as it stands at the call, so each check reads the current state.
  const auto ship = [&] { return *runtime->physical_world()->ships[0]; };
  const std::uint64_t match_tick = runtime->match()->tick();

  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(runtime->update_internal(host, static_cast<float>(kFixedTickSeconds), LobbyHook(countdown)));
  EXPECT_FALSE(ship().active) << "parked";
  const std::uint32_t hull = ship().hull_body_id;
  EXPECT_EQ(host.active(hull), std::optional<bool>(false));
  const auto parked = ship().transform.position;

  for (int i = 0; i < 400; ++i)
    ASSERT_TRUE(runtime->update_internal(host, static_cast<float>(kFixedTickSeconds), LobbyHook(countdown)));
  EXPECT_TRUE(ship().active) << "mode 1 runs the physical step";
  EXPECT_EQ(host.active(hull), std::optional<bool>(true));
  EXPECT_NE(ship().transform.position, parked) << "the held forward control flies the ship";
  EXPECT_EQ(runtime->match()->tick(), match_tick) << "the strategic match rests";
  EXPECT_EQ(runtime->strategic_tick_state(), 0u);
  // Six halted ticks and 400 physical ones: the control clock counts both kinds, though the
  // match's counter has not moved.
  EXPECT_EQ(runtime->player_control()->control_tick(), 406u);

  DirectServerLobbyHook direct;
  ASSERT_TRUE(runtime->update_internal(host, 0.034f, LobbyHook(direct)));
  EXPECT_EQ(runtime->match()->tick(), match_tick + 1) << "two active ticks at rate 30: one strategic tick";
}

// After a retired match a halted tick parks what it can; an active one has no
// match to run the ships with.
TEST(RuntimeLoop, WithoutAMatchOnlyTheHaltedTickRuns) {
  auto runtime = authority(1);
  FakePhysicsHost host;
  ASSERT_TRUE(runtime->start_physical_ship_world(host));
  ASSERT_TRUE(runtime->retire_power_grid_match());
  auto halted = [] { return TickMode::Halted; };
  // 0.02 s runs one tick and leaves about 0.0033 s, too little to add a second tick to the next
  // update. Each of the two calls therefore runs just one mode.
  ASSERT_TRUE(runtime->update_internal(host, 0.02f, LobbyHook(halted)));
  EXPECT_FALSE(runtime->physical_world()->ships[0]->active);
  DirectServerLobbyHook direct;
  // The halted tick has already parked the ship, but an active tick still needs its fleet entry
  // and ends the update with an error.
  const auto refused = runtime->update_internal(host, 0.02f, LobbyHook(direct));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "physical ship strategic fleet entry is missing");
}

}  // namespace
}  // namespace runtime_loop_test
}  // namespace qorv_runtime
