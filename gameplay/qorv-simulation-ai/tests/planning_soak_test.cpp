// A 6-versus-6 planning soak on the default arena: 9,000 fixed ticks of
// both team directors and twelve mission coordinators driving a real match
// (tests/support/planning_world.h). Nothing fails, no capacity is ever
// exceeded, nothing allocates after the first plans, and the digest of plan
// revisions, assignments and leases is the same in two runs and in another
// process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "planning_world.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/process.h"

namespace qorv_simulation_ai {
namespace planning_soak_test {
namespace {

using qorv_simulation::Team;

constexpr std::uint64_t kSoakTicks = 9000;

struct SoakResult {
  std::uint64_t digest = 0;
  std::uint64_t allocations_after_first_tick = 0;
  test_support::SoakCounts counts{};
  std::string failure;
};

SoakResult soak() {
  test_support::PlanningWorld world;
  SoakResult result;
  if (const auto first = world.advance(); !first) {
    result.failure = "fixed tick 0: " + first.error();
    return result;
  }
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t tick = 1; tick < kSoakTicks; ++tick) {
    if (const auto done = world.advance(); !done) {
      result.failure = "fixed tick " + std::to_string(tick) + ": " + done.error();
      return result;
    }
  }
  result.allocations_after_first_tick = qorv_testing::allocation_count() - before;
  result.digest = world.digest();
  result.counts = world.counts();
  return result;
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Set in the child process the soak starts: it prints its digest instead.
constexpr const char* kChildVariable = "QORV_PLANNING_SOAK_DIGEST_ONLY";

TEST(PlanningSoak, SixAgainstSixForNineThousandTicksPlansWithinCapacityAndRepeats) {
  const SoakResult first = soak();
  ASSERT_EQ(first.failure, "");
  if (std::getenv(kChildVariable) != nullptr) {
    std::printf("planning-soak-digest %s\n", hex(first.digest).c_str());
    return;
  }
  EXPECT_EQ(first.allocations_after_first_tick, 0u);
  EXPECT_EQ(first.counts.most_capacity_violations, 0u);
  // The soak did what it is for: plans, arrivals, building and cutting, and
  // cut observations that reached the leases.
  EXPECT_GT(first.counts.plans, 500u);
  EXPECT_GT(first.counts.arrivals, 1000u);
  EXPECT_GT(first.counts.builds, 4u);
  EXPECT_GT(first.counts.hits, 100u);
  EXPECT_GT(first.counts.observations_applied, 100u);

  const SoakResult second = soak();
  EXPECT_EQ(second.digest, first.digest);

  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto child = qorv_testing::run_command(std::string(kChildVariable) + "=1 " + self +
                                               " --gtest_filter=PlanningSoak.SixAgainstSix*");
  ASSERT_EQ(child.status, 0) << child.out;
  EXPECT_NE(child.out.find("planning-soak-digest " + hex(first.digest) + "\n"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace planning_soak_test
}  // namespace qorv_simulation_ai
