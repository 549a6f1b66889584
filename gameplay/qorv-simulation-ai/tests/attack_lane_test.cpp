// Attack lane geometry: the assault formation, the squad's rotating
// assignment, breach cell candidates, the firing envelope, the capture
// approach and the staging point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "qorv_simulation_ai/attack_lane_policy.h"

namespace qorv_simulation_ai {
namespace attack_lane_test {
namespace {

namespace lanes = AttackLanePolicy;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(AttackLanePolicy, SevenMembersStandInTwoStaggeredRows) {
  // Lane along +x: depth adds to x, the lateral offset to z.
  const NavigationPoint anchor{100.0f, 50.0f};
  struct Member {
    float lateral;
    float depth;
  };
  const Member expected[] = {{-28.5f, 4}, {-14.25f, 12}, {-9.5f, 4}, {4.75f, 12}, {9.5f, 4}, {23.75f, 12}, {28.5f, 4}};
  for (std::uint8_t member = 0; member < 7; ++member) {
    SCOPED_TRACE(int{member});
    const auto p = lanes::hangar_assault(5, 0, member, 7, anchor);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, anchor.x + expected[member].depth);
    EXPECT_EQ(p->z, anchor.z + expected[member].lateral);
  }
  // Up to six stand in one row at depth 4, centred.
  for (std::uint8_t member = 0; member < 3; ++member) {
    const auto p = lanes::hangar_assault(0, -3, member, 3, anchor);
    ASSERT_TRUE(p);
    // Lane along -z: the lateral axis (-u.z, u.x) is +x; slots 19 apart.
    EXPECT_EQ(p->z, anchor.z - 4.0f);
    EXPECT_EQ(p->x, anchor.x + (static_cast<float>(member) - 1.0f) * 19.0f);
  }
  // Twelve: six in each row.
  std::set<std::pair<float, float>> places;
  for (std::uint8_t member = 0; member < 12; ++member) {
    const auto p = lanes::hangar_assault(1, 0, member, 12, anchor);
    ASSERT_TRUE(p);
    places.insert({p->x, p->z});
  }
  EXPECT_EQ(places.size(), 12u);

  EXPECT_FALSE(lanes::hangar_assault(1, 0, 0, 13, anchor));
  EXPECT_FALSE(lanes::hangar_assault(1, 0, 0, 0, anchor));
  EXPECT_FALSE(lanes::hangar_assault(1, 0, 7, 7, anchor));
  EXPECT_FALSE(lanes::hangar_assault(0, 0, 0, 7, anchor));
  EXPECT_FALSE(lanes::hangar_assault(1, 0, 0, 7, {kInf, 0.0f}));
  EXPECT_TRUE(lanes::hangar_assault(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                    0, 7, anchor));
}

TEST(AttackLanePolicy, ExactlyOneMemberIsAssignedAndTheChoiceRotates) {
  const NavigationPoint a{12.0f, 40.0f};
  std::set<int> chosen;
  for (int step = 0; step < 40; ++step) {
    const NavigationPoint b{a.x + 8.0f * static_cast<float>(step), a.z - 3.0f * static_cast<float>(step)};
    int assigned = 0;
    for (std::uint8_t member = 0; member < 5; ++member) {
      if (lanes::assigned_to_member(8, member, 5, a, b)) {
        ++assigned;
        chosen.insert(member);
      }
    }
    EXPECT_EQ(assigned, 1) << step;
  }
  EXPECT_EQ(chosen.size(), 5u);
  // k = (1 - 0) + 7 (0 - 1) = -6, -6 mod 4 = 2.
  EXPECT_TRUE(lanes::assigned_to_member(10, 2, 4, {5.0f, 15.0f}, {15.0f, 5.0f}));
  EXPECT_TRUE(lanes::assigned_to_member(10, 0, 1, {}, {}));
  EXPECT_FALSE(lanes::assigned_to_member(10, 1, 1, {}, {}));
  EXPECT_FALSE(lanes::assigned_to_member(10, 0, 0, {}, {}));
  EXPECT_FALSE(lanes::assigned_to_member(10, 4, 4, {}, {}));
  // Non-finite and far points neither crash nor wrap into a fault.
  int assigned = 0;
  for (std::uint8_t member = 0; member < 3; ++member) {
    assigned += lanes::assigned_to_member(0, member, 3, {kInf, std::nanf("")}, {-kInf, 1e30f});
  }
  EXPECT_EQ(assigned, 1);
}

NavigationPoint offset(NavigationPoint p, NavigationPoint seed, float tile) {
  return {(p.x - seed.x) / tile, (p.z - seed.z) / tile};
}

TEST(AttackLanePolicy, BreachCandidatesSpiralOutFromTheSeed) {
  const NavigationPoint from{200.0f, 120.0f};
  const NavigationPoint to{40.0f, 120.0f};
  // A reach within one tile: one ring of eight around the seed.
  const auto seed = lanes::breach_cell_candidate(16, 10, 0, 0, from, to);
  ASSERT_TRUE(seed);
  // 7.5 from `from` toward `to` lies in the cell from 192 to 208.
  EXPECT_EQ(seed->x, 200.0f);
  EXPECT_EQ(seed->z, 120.0f);
  const std::pair<float, float> ring[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  for (std::uint32_t attempt = 1; attempt <= 8; ++attempt) {
    const NavigationPoint o = offset(*lanes::breach_cell_candidate(16, 10, 0, attempt, from, to), *seed, 16.0f);
    EXPECT_EQ(o.x, ring[attempt - 1].first) << attempt;
    EXPECT_EQ(o.z, ring[attempt - 1].second) << attempt;
  }
  for (const std::uint32_t attempt : {9u, 100u, std::numeric_limits<std::uint32_t>::max()}) {
    const NavigationPoint o = offset(*lanes::breach_cell_candidate(16, 10, 0, attempt, from, to), *seed, 16.0f);
    EXPECT_EQ(o.x, -1.0f);
    EXPECT_EQ(o.z, 0.0f);
  }

  // Two rings cover the 5 x 5 square once each, the outer ring from its
  // bottom-left corner.
  const auto seed2 = *lanes::breach_cell_candidate(10, 20, 0, 0, from, to);
  std::set<std::pair<float, float>> cells;
  for (std::uint32_t attempt = 0; attempt < 25; ++attempt) {
    const NavigationPoint o = offset(*lanes::breach_cell_candidate(10, 20, 0, attempt, from, to), seed2, 10.0f);
    cells.insert({o.x, o.z});
    if (attempt == 9) {
      EXPECT_EQ(std::make_pair(o.x, o.z), std::make_pair(-2.0f, -2.0f));
    }
    if (attempt == 24) {
      EXPECT_EQ(std::make_pair(o.x, o.z), std::make_pair(-2.0f, -1.0f));
    }
  }
  EXPECT_EQ(cells.size(), 25u);

  // Lateral slots shift the seed sideways by whole tiles: slot 1 to one
  // side, slot 2 to the other.
  const auto left = *lanes::breach_cell_candidate(16, 10, 1, 0, from, to);
  const auto right = *lanes::breach_cell_candidate(16, 10, 2, 0, from, to);
  EXPECT_EQ(offset(left, *seed, 16.0f).z, 1.0f);
  EXPECT_EQ(offset(right, *seed, 16.0f).z, -1.0f);

  // Coincident points use the direction (1, 0).
  const auto same = *lanes::breach_cell_candidate(16, 16, 0, 0, from, from);
  EXPECT_EQ(same.x, 184.0f);  // 12 back along x: the cell from 176 to 192
  EXPECT_EQ(same.z, 120.0f);
  // A tile of 0 gives nothing; a square too large to count stays on the seed.
  EXPECT_FALSE(lanes::breach_cell_candidate(0, 10, 0, 3, from, to));
  const auto huge = lanes::breach_cell_candidate(1, std::numeric_limits<std::uint32_t>::max(), 0, 5, from, to);
  const auto huge_seed = lanes::breach_cell_candidate(1, std::numeric_limits<std::uint32_t>::max(), 0, 0, from, to);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->x, huge_seed->x);
  EXPECT_EQ(huge->z, huge_seed->z);
}

TEST(AttackLanePolicy, TheFiringEnvelopeKeepsAMargin) {
  for (const std::uint32_t tile : {1u, 8u, 40u, 1000u}) {
    EXPECT_FALSE(lanes::inside_firing_envelope(tile, 4, {0, 0}, {0, 0})) << tile;
  }
  // Tile 8: margin 4, so a reach of 100 covers 96.
  EXPECT_TRUE(lanes::inside_firing_envelope(8, 100, {96.0f, 0.0f}, {0.0f, 0.0f}));
  EXPECT_FALSE(lanes::inside_firing_envelope(8, 100, {96.01f, 0.0f}, {0.0f, 0.0f}));
  // Tile 100: margin 10.
  EXPECT_TRUE(lanes::inside_firing_envelope(100, 100, {0.0f, 90.0f}, {0.0f, 0.0f}));
  EXPECT_FALSE(lanes::inside_firing_envelope(100, 100, {0.0f, 90.5f}, {0.0f, 0.0f}));
  EXPECT_FALSE(lanes::inside_firing_envelope(8, 100, {std::nanf(""), 0.0f}, {0.0f, 0.0f}));
}

TEST(AttackLanePolicy, CaptureApproachAndStaging) {
  auto p = lanes::hangar_capture_approach(10, {0, 0}, {3, 4});
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(p->x, 6.0f);
  EXPECT_FLOAT_EQ(p->z, 8.0f);
  p = lanes::hangar_capture_approach(10, {5, 5}, {5, 5});
  EXPECT_EQ(p->x, 15.0f);
  EXPECT_EQ(p->z, 5.0f);
  EXPECT_FALSE(lanes::hangar_capture_approach(10, {kInf, 0}, {3, 4}));

  struct Case {
    std::uint8_t lateral;
    float z;
  };
  // A fifth of the spread along the way, 8 % of it sideways per slot, at most 20 %.
  const Case cases[] = {{0, 0.0f}, {1, 8.0f}, {2, -8.0f}, {3, 16.0f}, {5, 20.0f}, {6, -20.0f}, {255, 20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.lateral});
    const auto s = lanes::staging(100, c.lateral, {0, 0}, {10, 0});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, 20.0f);
    EXPECT_EQ(s->z, c.z);
  }
  EXPECT_FALSE(lanes::staging(100, 1, {0, std::nanf("")}, {10, 0}));
  EXPECT_EQ(lanes::lateral_index(0), 0);
  EXPECT_EQ(lanes::lateral_index(4), -2);
  EXPECT_EQ(lanes::lateral_index(255), 128);
}

}  // namespace
}  // namespace attack_lane_test
}  // namespace qorv_simulation_ai
