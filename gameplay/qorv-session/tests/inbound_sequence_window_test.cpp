// The 64-entry replay window over 32-bit message sequences.
#include "qorv_session/inbound_sequence_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace inbound_sequence_window_test {
namespace {

using qorv_session::InboundSequenceWindow;

// A step of a scenario: a sequence offered to accept(), or a floor.
struct Step {
  bool floor = false;
  std::uint32_t sequence = 0;
  bool accepted = false;  // expected verdict of accept(); unused for a floor
};

Step offer(std::uint32_t sequence, bool accepted) { return {false, sequence, accepted}; }
Step floor_at(std::uint32_t sequence) { return {true, sequence, false}; }

TEST(InboundSequenceWindow, ScenarioRows) {
  struct Row {
    std::string name;
    std::vector<Step> steps;
  };
  const std::uint32_t top = 4294967295u;
  // The verdicts follow from the distance to the highest sequence, taken modulo 2^32. After 71 the
  // oldest one still open is 71 - 63 = 8, so 7 is refused for age and 8 is taken once. From
  // 4294967290 to 3 is a step of 9, so 3 is newer. A floor uses up everything at or below it:
  // after floor 100, 37 is refused although it is only 63 behind.
  const Row rows[] = {
      {"duplicates, older and the 64-wide edge",
       {offer(7, true), offer(7, false), offer(6, true), offer(71, true), offer(7, false), offer(8, true),
        offer(8, false), offer(71, false)}},
      {"wrap-around counts as newer",
       {offer(4294967290u, true), offer(3, true), offer(4294967289u, true), offer(4294967289u, false),
        offer(4294967290u, false), offer(2, true), offer(top, true)}},
      {"exactly 2^31 ahead counts as old", {offer(10, true), offer(10u + 0x8000'0000u, false), offer(11, true)}},
      {"just under 2^31 ahead is newer", {offer(10, true), offer(10u + 0x7FFF'FFFFu, true), offer(10, false)}},
      {"a jump of 64 or more clears the history",
       {offer(100, true), offer(99, true), offer(164, true), offer(100, false), offer(101, true), offer(99, false)}},
      {"floor on an empty window", {floor_at(100), offer(100, false), offer(99, false), offer(37, false), offer(101, true)}},
      {"floor ahead of the window",
       {offer(5, true), offer(3, true), floor_at(20), offer(20, false), offer(4, false), offer(21, true),
        offer(19, false)}},
      {"floor inside the window",
       {offer(50, true), floor_at(40), offer(40, false), offer(39, false), offer(41, true), offer(49, true),
        offer(50, false), offer(51, true)}},
      {"floor older than the window leaves it as it was",
       {offer(200, true), floor_at(100), offer(150, true), offer(100, false), offer(201, true)}},
      {"floor across the wrap", {offer(top - 2, true), floor_at(2), offer(1, false), offer(top, false), offer(3, true)}},
  };
  for (const Row& row : rows) {
    // Each row starts with an empty window, so a row's steps depend on each other but rows don't.
    InboundSequenceWindow window;
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      if (step.floor) {
        window.advance_floor(step.sequence);
        continue;
      }
      // The order of steps matters, as an accepted sequence changes the verdict on later ones.
      EXPECT_EQ(window.accept(step.sequence), step.accepted)
          << row.name << ", step " << i << ": sequence " << step.sequence;
    }
  }
}

TEST(InboundSequenceWindow, AcceptsEachOfAShuffledRunOnceWithinTheWindow) {
  InboundSequenceWindow window;
  // Sequences 1..64 in a scrambled order all fit the window once the highest
  // is seen; each is accepted exactly once.
  std::vector<std::uint32_t> order;
  // 37 is odd and so shares no factor with 64, which makes the products run through every
  // remainder once: 1, 38, 11, 48 and so on, without a repeat.
  for (std::uint32_t i = 0; i < 64; ++i) order.push_back(1 + (i * 37) % 64);
  for (const auto s : order) EXPECT_TRUE(window.accept(s)) << s;
  // Even 1 is just 63 behind the highest, so these refusals come from the record of used sequences
  // and not from age.
  for (const auto s : order) EXPECT_FALSE(window.accept(s)) << s;
  EXPECT_EQ(window.highest(), 64u);
}

}  // namespace

}  // namespace inbound_sequence_window_test
