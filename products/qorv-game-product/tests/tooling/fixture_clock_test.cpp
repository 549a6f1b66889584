// The phase clock of the stepped visual fixtures, run update by update for
// the fixtures' phase counts and frame pairs and compared with the schedule
// the capture runner reads: armed on the first update, a capture on frame K
// of every phase, the first phase shown F - 1 frames and every later one F,
// passed once on the update that would start the phase after the last, and
// nothing after that.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorv_game_product/tooling/fixtures/phase_clock.h"

namespace fixture_clock_test {
namespace {

namespace fx = qorv_game_product::tooling::fixtures;

// One due step: the update (counted from 1) it fell on, what it was and the
// phase it names (the captured one; the new one for a phase change).
struct Due {
  std::uint64_t update;
  std::string what;
  std::uint64_t phase;
  friend bool operator==(const Due&, const Due&) = default;
};

void PrintTo(const Due& due, std::ostream* out) { *out << due.what << "@" << due.update << "/" << due.phase; }

TEST(FixturePhaseClock, FollowsTheCaptureSchedule) {
  const struct {
    const char* fixture;
    std::size_t phases;
    std::uint32_t frames;
    std::uint32_t capture;
  } rows[] = {
      {"deck groove", 3, 132, 64},   {"tower screen", 2, 120, 48},   {"hangar core", 8, 120, 48},
      {"hab doorway", 12, 120, 48},  {"barrier family", 7, 120, 48}, {"hangar cassette", 22, 88, 48},
      {"one phase", 1, 120, 48},     {"capture on the first frame", 2, 5, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::uint64_t f = row.frames;
    const std::uint64_t last = row.phases - 1;

    std::vector<Due> expected{{1, "armed", 0}};
    for (std::uint64_t p = 0; p < row.phases; ++p) {
      if (p > 0) expected.push_back({p * f, "phase", p});
      expected.push_back({p * f + row.capture, "capture", p});
    }
    expected.push_back({row.phases * f, "passed", last});

    fx::PhaseClock clock;
    std::vector<Due> seen;
    std::vector<std::uint64_t> shown(row.phases, 0);
    const std::uint64_t updates = row.phases * f + 3 * f;
    for (std::uint64_t update = 1; update <= updates; ++update) {
      const fx::ClockTick due = fx::tick(clock, row.phases, row.frames, row.capture);
      if (due.armed) seen.push_back({update, "armed", clock.phase});
      if (due.capture) seen.push_back({update, "capture", due.capture_phase});
      if (due.phase_changed) seen.push_back({update, "phase", clock.phase});
      if (due.passed) seen.push_back({update, "passed", clock.phase});
      ASSERT_LT(clock.phase, row.phases) << "update " << update;
      ASSERT_EQ(clock.done, update >= row.phases * f) << "update " << update;
      if (!clock.done) ++shown[clock.phase];
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(clock.phase, last) << "the last phase is held";

    // The frames each phase is the clock's phase (the first placement shows
    // the first phase once more before the first update).
    std::vector<std::uint64_t> lengths(row.phases, f);
    lengths[0] = f - 1;
    EXPECT_EQ(shown, lengths);
  }
}

}  // namespace
}  // namespace fixture_clock_test
