// The real world-probe program with the cosmetic debris world allowed: its
// host offers no physics world, so on an arena the world falls back once,
// with the host's refusal, and is not tried again until it stops being
// wanted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_run.h"

namespace world_probe_debris_test {
namespace {

using namespace world_probe_testing;

const std::string kFallback =
    "log cosmetic-physics [cosmetic-physics] phase=fallback owner=remote-rendered arena=rift-crucible "
    "error=native host rejected a compiled arena physics body";

TEST(WorldProbeDebris, WithoutAHostPhysicsWorldTheCosmeticWorldFallsBackOncePerWish) {
  struct Row {
    const char* name;
    std::string script;
    std::size_t fallbacks;
  };
  const std::string ship = "ship 1 0 2 0 1 0 0 0 team=1\n";
  const Row rows[] = {
      {"no arena: nothing is tried", ship + "frame 0.016\nframe 0.016\n", 0},
      {"an arena: one fallback over many frames", ship + "arena rift-crucible\nframe 0.016\nframe 0.016\nframe 0.5\n",
       1},
      {"the ship not installed: nothing is tried", ship + "installed 0\narena rift-crucible\nframe 0.016\n", 0},
      {"a same-process world clears the mark; the remote world tries again",
       ship + "arena rift-crucible\nframe 0.016\nframe 0.016 ticks=1\nframe 0.016\nframe 0.016\n", 2},
  };
  for (const Row& row : rows) {
    const auto outcome = run(row.script);
    ASSERT_EQ(outcome.status, 0) << row.name << outcome.err;
    const auto lines = lines_starting(outcome.out, "log cosmetic-physics ");
    EXPECT_EQ(lines, std::vector<std::string>(row.fallbacks, kFallback)) << row.name << "\n" << outcome.out;
  }
}

}  // namespace
}  // namespace world_probe_debris_test
