// The local pilot's target selection and the designation candidate order.
#include "qorv_game_product/controls/target_acquisition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>

#include "qorv_game_product/controls/game_controls.h"
#include "qorv_game_product/match_ui/match_ui.h"

namespace target_acquisition_test {
namespace {

namespace gc = qorv_game_product::game_controls;
namespace td = qorv_game_product::game_controls::tactical_designation;
using qorv_game_product::GameControls;
using qorv_game_product::match_ui::LobbySlot;
using qorv_game_product::match_ui::LobbyView;

// Pins how the local pilot's target is chosen and kept, and how two designation candidates rank.
// The fixture holds one lobby and one ship list; a test writes the ships, then calls acquire() to
// look for a new target or retain() to judge one by id, both over that same state. The acceptance
// tests go through GameControls, whose has_target and target carry the outcome from one call to
// the next. The last test uses no fixture and compares pairs of candidates in both directions.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint8_t kLocal = 1;

// Builds an entry that passes the enemy checks unless a test spoils it: presence 1 and a finite
// positive hull. The orientation keeps the entry's default, which the tests rely on as facing +Z.
gc::PresentedShipEntry ship(std::uint8_t id, float x, float y, float z, float hull = 100.0f) {
  gc::PresentedShipEntry entry;
  entry.player_id = id;
  entry.presence = 1;
  entry.x = x;
  entry.y = y;
  entry.z = z;
  entry.hull = hull;
  return entry;
}

// The local pilot (1, team 1) sits at the origin facing +Z; 2 and 3 are
// enemies (team 2), 4 is a teammate, 9 has no lobby slot.
class TargetAcquisition : public ::testing::Test {
 protected:
  TargetAcquisition() {
    lobby.slots = {slot(kLocal, 1), slot(2, 2), slot(3, 2), slot(4, 1)};
    set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f)});
  }
  static LobbySlot slot(std::uint8_t id, std::uint8_t team) {
    LobbySlot s;
    s.player_id = id;
    s.team = team;
    return s;
  }
  void set_ships(std::initializer_list<gc::PresentedShipEntry> entries) {
    // Starts from an empty list, because the loop appends at ships.count. Entries keep the
    // argument order, so tests can reach the second ship as entries[1].
    ships = {};
    for (const auto& entry : entries) ships.entries[ships.count++] = entry;
  }
  // Appends behind whatever is listed, so the local ship from the constructor or from the last
  // set_ships stays in place.
  void add_ship(const gc::PresentedShipEntry& entry) { ships.entries[ships.count++] = entry; }
  gc::TargetChoice acquire() { return gc::acquire_target(true, kLocal, &lobby, &ships); }
  bool retain(std::uint8_t target) { return gc::retain_target(true, target, true, kLocal, &lobby, &ships).found; }

  LobbyView lobby;
  gc::PresentedShipList ships;
};

TEST_F(TargetAcquisition, OnlyShipsStrictlyAheadOfTheThresholdAreAcquired) {
  struct Case {
    float dz;
    bool acquired;
  };
  for (const Case c : {Case{0.0f, false}, Case{0.001f, false}, Case{0.0011f, true}, Case{-0.0011f, false}}) {
    SCOPED_TRACE(c.dz);
    // The enemy stands 5 to the side, so the distance is about 5 in each case and only dz decides.
    // 0.001 itself is refused and 0.0011 accepted; a miss reports target 0.
    set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 5.0f, 0.0f, c.dz)});
    EXPECT_EQ(acquire(), (gc::TargetChoice{c.acquired, c.acquired ? std::uint8_t{2} : std::uint8_t{0}}));
  }
}

TEST_F(TargetAcquisition, TheNearestWinsAndBitIdenticalDistancesGoToTheLowerId) {
  // Nearer beats a lower id.
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 0.0f, 0.0f, 10.0f), ship(3, 0.0f, 0.0f, 5.0f)});
  EXPECT_EQ(acquire(), (gc::TargetChoice{true, 3}));
  // 3-4-5 both ways: the same squared length, in either list order.
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(3, 3.0f, 0.0f, 4.0f), ship(2, 4.0f, 0.0f, 3.0f)});
  // 9 + 16 and 16 + 9 are both exactly 25 in float, so the tie is real and not a matter of
  // rounding. Ship 3 is listed first here: a rule that kept the first of two equals would return
  // 3.
  EXPECT_EQ(acquire(), (gc::TargetChoice{true, 2}));
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 4.0f, 0.0f, 3.0f), ship(3, 3.0f, 0.0f, 4.0f)});
  EXPECT_EQ(acquire(), (gc::TargetChoice{true, 2}));
}

TEST_F(TargetAcquisition, AheadFollowsTheLocalShipsOrientationAndPosition) {
  // The cosine and the sine of 45 degrees, the half angle of a quarter turn. With w = y = half the
  // quaternion turns +Z onto +X; with w = x = half it turns +Z onto -Y.
  const float half = std::sqrt(0.5f);
  struct Case {
    const char* name;
    float qw, qx, qy, qz;
    float ex, ey, ez;  // the enemy, relative to the local ship
    bool acquired;
  };
  const Case cases[] = {
      {"turned about: +Z is behind", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 10.0f, false},
      {"turned about: -Z is ahead", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -10.0f, true},
      {"yawed a quarter: +X is ahead", half, 0.0f, half, 0.0f, 10.0f, 0.0f, 0.0f, true},
      {"yawed a quarter: -X is behind", half, 0.0f, half, 0.0f, -10.0f, 0.0f, 0.0f, false},
      {"pitched a quarter: -Y is ahead", half, half, 0.0f, 0.0f, 0.0f, -10.0f, 0.0f, true},
      {"pitched a quarter: +Y is behind", half, half, 0.0f, 0.0f, 0.0f, 10.0f, 0.0f, false},
      {"rolled: +Z still ahead", half, 0.0f, 0.0f, half, 0.0f, 0.0f, 10.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The local ship stands away from the origin, so only a choice made from the offset between
    // the ships passes: the enemy 10 ahead in the rolled case sits at z = -40.
    auto local = ship(kLocal, 100.0f, 20.0f, -50.0f);
    local.qw = c.qw;
    local.qx = c.qx;
    local.qy = c.qy;
    local.qz = c.qz;
    // The local ship comes second here, so it has to be found by its id and not by its place in
    // the list.
    set_ships({ship(2, 100.0f + c.ex, 20.0f + c.ey, -50.0f + c.ez), local});
    EXPECT_EQ(acquire().found, c.acquired);
  }
}

TEST_F(TargetAcquisition, AShipBehindIsNeverAcquiredButKeptOnceHeld) {
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 0.0f, 0.0f, -10.0f)});
  EXPECT_FALSE(acquire().found);
  // Keeping a target asks only whether it is still a valid enemy, not whether it is ahead, so
  // turning away from a ship does not lose it.
  EXPECT_EQ(gc::retain_target(true, 2, true, kLocal, &lobby, &ships), (gc::TargetChoice{true, 2}));
  // Out of range is no limit either.
  ships.entries[1].z = 1.0e6f;
  // The ship is now ahead as well, at a distance of a million; the square, 1e12, is far below the
  // float maximum, so the comparison still works.
  EXPECT_EQ(acquire(), (gc::TargetChoice{true, 2}));
}

TEST_F(TargetAcquisition, ShipsThatAreNoValidEnemiesAreNeitherAcquiredNorKept) {
  struct Case {
    const char* name;
    gc::PresentedShipEntry entry;
    std::uint8_t presence;
  };
  const Case cases[] = {
      {"teammate", ship(4, 0.0f, 0.0f, 10.0f), 1},
      {"not in the lobby", ship(9, 0.0f, 0.0f, 10.0f), 1},
      {"hull 0", ship(2, 0.0f, 0.0f, 10.0f, 0.0f), 1},
      {"negative hull", ship(2, 0.0f, 0.0f, 10.0f, -5.0f), 1},
      {"NaN hull", ship(2, 0.0f, 0.0f, 10.0f, kNaN), 1},
      {"infinite hull", ship(2, 0.0f, 0.0f, 10.0f, kInf), 1},
      {"absent", ship(2, 0.0f, 0.0f, 10.0f), 0},
      {"presence 2", ship(2, 0.0f, 0.0f, 10.0f), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = c.entry;
    // ship() sets presence to 1, so the case's own value has to replace it. Only 1 counts as
    // present: 0 and 2 are both refused.
    entry.presence = c.presence;
    set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), entry});
    // Each entry is straight ahead at 10, so nothing but the named property can rule it out, and
    // the same property also ends a target already held.
    EXPECT_FALSE(acquire().found);
    EXPECT_FALSE(retain(entry.player_id));
  }
}

TEST_F(TargetAcquisition, DegenerateGeometryDisqualifiesOnlyTheCandidate) {
  struct Case {
    const char* name;
    float x, y, z;
  };
  const Case cases[] = {
      {"on the local ship", 0.0f, 0.0f, 0.0f},
      {"NaN position", kNaN, 0.0f, 10.0f},
      {"infinite position", 0.0f, 0.0f, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, c.x, c.y, c.z)});
    // At zero offset nothing lies ahead, and a NaN or infinite position gives no usable distance.
    EXPECT_FALSE(acquire().found);
    // A sound enemy further on is still found.
    add_ship(ship(3, 0.0f, 0.0f, 50.0f));
    // Ship 3 is listed after the bad entry on purpose. A NaN kept as the best distance so far
    // would make each later comparison false and hide it.
    EXPECT_EQ(acquire(), (gc::TargetChoice{true, 3}));
  }
}

TEST_F(TargetAcquisition, RetainLooksAtTheFirstEntryWithTheTargetsId) {
  auto gone = ship(2, 0.0f, 0.0f, 10.0f);
  gone.presence = 0;
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), gone, ship(2, 0.0f, 0.0f, 20.0f)});
  // The second entry for id 2 would pass on its own, but the absent first one decides and the
  // search does not go on.
  EXPECT_FALSE(retain(2));
  EXPECT_FALSE(retain(7));  // no entry at all
}

TEST_F(TargetAcquisition, MissingInputsGiveNoTarget) {
  add_ship(ship(2, 0.0f, 0.0f, 10.0f));
  // Shows that the full set of inputs works, so each failure below comes from the one input taken
  // away.
  ASSERT_TRUE(acquire().found);
  ASSERT_TRUE(retain(2));

  EXPECT_FALSE(gc::acquire_target(false, kLocal, &lobby, &ships).found);
  EXPECT_FALSE(gc::acquire_target(true, kLocal, nullptr, &ships).found);
  EXPECT_FALSE(gc::acquire_target(true, kLocal, &lobby, nullptr).found);
  EXPECT_FALSE(gc::acquire_target(true, 5, &lobby, &ships).found);  // no local ship
  // A refused retain still carries the id it was asked about, unlike a failed acquire, which
  // reports 0.
  EXPECT_EQ(gc::retain_target(false, 2, true, kLocal, &lobby, &ships), (gc::TargetChoice{false, 2}));
  EXPECT_EQ(gc::retain_target(true, 2, false, kLocal, &lobby, &ships), (gc::TargetChoice{false, 2}));
  EXPECT_FALSE(gc::retain_target(true, 2, true, kLocal, nullptr, &ships).found);
  EXPECT_FALSE(gc::retain_target(true, 2, true, kLocal, &lobby, nullptr).found);

  // The local pilot without a lobby slot has no team: nothing either way.
  lobby.slots.erase(lobby.slots.begin());
  EXPECT_FALSE(acquire().found);
  EXPECT_FALSE(retain(2));
}

TEST_F(TargetAcquisition, TablesLongerThanTwentyFourAreBrokenInvariants) {
  add_ship(ship(2, 0.0f, 0.0f, 10.0f));
  // Only the count grows; two entries are filled. 25 is one past the limit, and it must throw
  // instead of passing as "no target".
  ships.count = 25;
  EXPECT_THROW(acquire(), std::logic_error);
  EXPECT_THROW(retain(2), std::logic_error);

  // Makes the ship list sound again, so the throws below can come only from the lobby.
  ships.count = 2;
  lobby.slots.resize(25, slot(20, 2));
  EXPECT_THROW(acquire(), std::logic_error);
  EXPECT_THROW(retain(2), std::logic_error);
  GameControls controls;
  EXPECT_THROW(controls.acquire_acceptance_target(true, kLocal, &lobby, &ships), std::logic_error);

  // Exactly 24 slots are still accepted, even though 20 of them repeat id 20.
  lobby.slots.resize(24);
  EXPECT_TRUE(acquire().found);
}

TEST_F(TargetAcquisition, AcceptanceAcquisitionKeepsAHeldTargetBeforeLookingAnew) {
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 0.0f, 0.0f, -30.0f), ship(3, 0.0f, 0.0f, 5.0f)});
  GameControls controls;
  // Sets up the state an earlier successful acquisition leaves behind.
  controls.has_target = true;
  controls.target = 2;
  // 2 is behind and 3 nearer ahead, but 2 stays a valid enemy.
  EXPECT_EQ(controls.acquire_acceptance_target(true, kLocal, &lobby, &ships), (gc::TargetChoice{true, 2}));
  EXPECT_TRUE(controls.has_target);
  EXPECT_EQ(controls.target, 2);

  // With hull 0 the held ship fails the retain check, so the call falls through to a new search
  // and stores its result, ship 3.
  ships.entries[1].hull = 0.0f;
  EXPECT_EQ(controls.acquire_acceptance_target(true, kLocal, &lobby, &ships), (gc::TargetChoice{true, 3}));
  EXPECT_EQ(controls.target, 3);

  // Now 3 is absent and 2 still has no hull, so both steps fail and has_target must be cleared.
  ships.entries[2].presence = 0;
  EXPECT_FALSE(controls.acquire_acceptance_target(true, kLocal, &lobby, &ships).found);
  EXPECT_FALSE(controls.has_target);
}

TEST_F(TargetAcquisition, AcceptanceNamingStoresTheSlotWithItsOutcome) {
  set_ships({ship(kLocal, 0.0f, 0.0f, 0.0f), ship(2, 0.0f, 0.0f, -30.0f)});
  GameControls controls;

  // Ship 2 is behind: naming a target follows the retain rule, so it succeeds where a fresh search
  // would not.
  EXPECT_TRUE(controls.retain_named_acceptance_target(true, kLocal, &lobby, &ships, 2));
  EXPECT_TRUE(controls.has_target);
  EXPECT_EQ(controls.target, 2);

  // Slot 3 is in the lobby but has no ship.
  EXPECT_FALSE(controls.retain_named_acceptance_target(true, kLocal, &lobby, &ships, 3));
  // A failed naming still writes the id, so target alone means nothing without has_target.
  EXPECT_FALSE(controls.has_target);
  EXPECT_EQ(controls.target, 3);

  // Without the local player or a record the controls stay as they are.
  controls.has_target = true;
  // Differs from the 3 passed below, so a stray write would show.
  controls.target = 2;
  EXPECT_FALSE(controls.retain_named_acceptance_target(false, kLocal, &lobby, &ships, 3));
  EXPECT_FALSE(controls.retain_named_acceptance_target(true, kLocal, nullptr, &ships, 3));
  EXPECT_FALSE(controls.retain_named_acceptance_target(true, kLocal, &lobby, nullptr, 3));
  EXPECT_TRUE(controls.has_target);
  EXPECT_EQ(controls.target, 2);
}

TEST(CandidatePrecedes, RanksByAlignmentThenDistanceThenSocketInTotalOrder) {
  struct Case {
    const char* name;
    td::DesignationCandidate a, b;
    bool a_first, b_first;
  };
  // Fields are alignment, distance and socket. In the signed zero and NaN rows the socket numbers
  // favour the other candidate: a plain float comparison would treat +0 and -0 as equal and let
  // socket 3 win, while the total order puts -0 below +0, and NaN beyond infinity on the side of
  // its sign.
  const Case cases[] = {
      {"better aligned though further", {0.97f, 900.0f, 7}, {0.95f, 1.0f, 3}, true, false},
      {"same alignment: nearer first", {0.9f, 4.0f, 9}, {0.9f, 5.0f, 1}, true, false},
      {"all else equal: lower socket", {0.9f, 4.0f, 3}, {0.9f, 4.0f, 7}, true, false},
      {"equal candidates", {0.9f, 4.0f, 3}, {0.9f, 4.0f, 3}, false, false},
      {"+0 aligned before -0", {0.0f, 1.0f, 7}, {-0.0f, 1.0f, 3}, true, false},
      {"-0 distance before +0", {0.5f, -0.0f, 7}, {0.5f, 0.0f, 3}, true, false},
      {"NaN alignment above everything", {kNaN, 1.0f, 7}, {kInf, 1.0f, 3}, true, false},
      {"negative NaN alignment below everything", {-kNaN, 1.0f, 3}, {-kInf, 1.0f, 7}, false, true},
      {"NaN distance after infinity", {0.5f, kNaN, 3}, {0.5f, kInf, 7}, false, true},
      {"negative alignments", {-0.2f, 1.0f, 3}, {-0.5f, 1.0f, 7}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking both ways shows that the order is strict: at most one of the two precedes, and equal
    // candidates give false twice, as a sort comparator must.
    EXPECT_EQ(td::candidate_precedes(c.a, c.b), c.a_first);
    EXPECT_EQ(td::candidate_precedes(c.b, c.a), c.b_first);
  }
}

}  // namespace

}  // namespace target_acquisition_test
