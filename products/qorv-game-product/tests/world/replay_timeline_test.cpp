// The replay timeline's sampling over recorded frames: the frame pair around
// a time, a ship's interpolated pose, the flybys, the slots near a time, and
// the observer's choice of ship.
#include "qorv_game_product/world/replay_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "qorv_game_product/world/observer_replay.h"

namespace qorv_game_product::world {
namespace replay_timeline_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// The defaults make a subject that the ring accepts, with an identity rotation and a ship present,
// so a test names only the values it samples.
ReplaySubject subject(std::uint8_t slot, std::array<float, 3> position = {}, float pitch = 0.0f) {
  ReplaySubject s;
  s.frame.has_ship = 1;
  s.frame.present = 1;
  s.frame.player_slot = slot;
  s.frame.position = position;
  s.frame.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  s.frame.cannon_pitch = pitch;
  return s;
}

// Subjects are stored in the order given, unsorted, and without a bounds check, so a test must not
// list more than the frame has room for.
ReplayObservationFrame frame(std::uint64_t tick, std::initializer_list<ReplaySubject> subjects) {
  ReplayObservationFrame f;
  f.tick = tick;
  for (const ReplaySubject& s : subjects) f.subjects[f.subject_count++] = s;
  return f;
}

// The frames as the ring holds them, frozen into a timeline.
ReplayTimeline timeline_of(const std::vector<ReplayObservationFrame>& frames) {
  ReplayRing ring;
  for (const auto& f : frames) {
    // A refused frame throws instead of being dropped, since a test would otherwise sample a
    // shorter recording than it wrote down. Ticks must therefore rise from frame to frame.
    if (!ring.push(f)) throw std::runtime_error("fixture frame refused at tick " + std::to_string(f.tick));
  }
  // The ring ends with this function, so the tests rely on the timeline holding its own copy of
  // the frames.
  return ReplayTimeline(ring);
}

TEST(ReplayTimeline, TheFramePairAroundATime) {
  // The gaps are uneven, 2 ticks and then 8, to show that the fraction is measured within the
  // pair's own gap and not per tick.
  const ReplayTimeline timeline = timeline_of({frame(10, {}), frame(12, {}), frame(20, {})});
  struct Row {
    float time;
    std::uint64_t previous;
    std::uint64_t next;
    float fraction;
  };
  // Time 14 is 2 ticks into the gap of 8, hence 0.25, and 19.9 gives 7.9 / 8 = 0.9875. A time that
  // falls on a frame takes that frame for both sides. NaN gives the first and last frames with
  // fraction 0.
  const Row rows[] = {
      {11.0f, 10, 12, 0.5f}, {12.0f, 12, 12, 0.0f}, {14.0f, 12, 20, 0.25f}, {19.9f, 12, 20, 0.9875f},
      // Outside the recording both sides are the end frame, fraction 0.
      {3.0f, 10, 10, 0.0f},  {25.0f, 20, 20, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 10, 20, 0.0f},
  };
  for (const Row& row : rows) {
    const auto pair = timeline.sample_frame_pair(row.time);
    ASSERT_TRUE(pair) << row.time;
    EXPECT_EQ(pair->previous->tick, row.previous) << row.time;
    EXPECT_EQ(pair->next->tick, row.next) << row.time;
    EXPECT_NEAR(pair->fraction, row.fraction, 1e-6f) << row.time;
  }

  // One frame answers itself at every time.
  const ReplayTimeline single = timeline_of({frame(7, {subject(1)})});
  // The times lie before, on, just after and far beyond the only frame.
  for (const float time : {0.0f, 7.0f, 7.5f, 1e9f}) {
    const auto pair = single.sample_frame_pair(time);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->previous, pair->next);
    EXPECT_EQ(pair->fraction, 0.0f);
  }

  // An empty timeline answers nothing at all.
  const ReplayTimeline empty;
  EXPECT_FALSE(empty.sample_frame_pair(1.0f));
  EXPECT_FALSE(empty.sample(1, 1.0f));
  // Flybys come back as a plain value and not an optional, so "nothing recorded" is the default
  // value with neither flyby present.
  EXPECT_EQ(empty.sample_flybys(1.0f), ReplayFlybys{});
  EXPECT_TRUE(empty.subject_ids_near(1.0f).empty());
}

TEST(ReplayTimeline, AShipIsInterpolatedBetweenItsTwoFramesAndTakenWholeFromOne) {
  ReplaySubject a = subject(4, {0.0f, 10.0f, 0.0f}, 0.2f);
  ReplaySubject b = subject(4, {10.0f, 20.0f, -4.0f}, 0.4f);
  // Turned 90 degrees about y, written as the opposite quaternion: the blend
  // must take the short way, through 45 degrees.
  const float h = std::sqrt(0.5f);
  b.frame.rotation = {0.0f, -h, 0.0f, -h};
  a.frame.hull = 80.0f;
  b.frame.hull = 30.0f;
  a.status_value = 500;
  b.status_value = 900;
  // This ship is missing from the second frame, so it has no partner to blend with.
  ReplaySubject only_before = subject(6, {5.0f, 5.0f, 5.0f});
  const ReplayTimeline timeline = timeline_of({frame(10, {a, only_before}), frame(12, {b})});

  const auto mid = timeline.sample(4, 11.0f);
  ASSERT_TRUE(mid);
  // Time 11 is halfway from 10 to 12, so each blended value is the mean: x is 5, y is 15, z is -2
  // and the cannon pitch is 0.3.
  EXPECT_NEAR(mid->frame.position[0], 5.0f, 1e-5f);
  EXPECT_NEAR(mid->frame.position[1], 15.0f, 1e-5f);
  EXPECT_NEAR(mid->frame.position[2], -2.0f, 1e-5f);
  EXPECT_NEAR(mid->frame.cannon_pitch, 0.3f, 1e-6f);
  // A quaternion holds half the angle, so a turn of 45 degrees shows as the sine and cosine of
  // 22.5 degrees, which is 0.3926991 radians.
  const float s = std::sin(0.3926991f), c = std::cos(0.3926991f);
  EXPECT_NEAR(mid->frame.rotation[1], s, 1e-5f);
  EXPECT_NEAR(mid->frame.rotation[3], c, 1e-5f);
  // The rest comes from the earlier frame until the later one is reached.
  EXPECT_EQ(mid->frame.hull, 80.0f);
  // The status value is not blended: halfway it is still 500, not 700.
  EXPECT_EQ(mid->status_value, 500);
  // On tick 12 both sides of the pair are the later frame, so even the values that are never
  // blended switch over to it.
  const auto reached = timeline.sample(4, 12.0f);
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->frame.hull, 30.0f);
  EXPECT_EQ(reached->status_value, 900);

  // A ship only in the earlier frame stays where it was recorded.
  const auto lone = timeline.sample(6, 11.5f);
  ASSERT_TRUE(lone);
  // At 11.5 the fraction is 0.75, but without a later pose the position is neither blended nor
  // carried forward.
  EXPECT_EQ(lone->frame.position, only_before.frame.position);
  // Slot 9 is in neither frame, so there is nothing to sample.
  EXPECT_FALSE(timeline.sample(9, 11.0f));
}

TEST(ReplayTimeline, AFlareMovesOnlyBetweenTwoFramesOfTheSameFlare) {
  // The velocity is twice the position, so a test can tell whether both were blended or only one.
  const auto with_flare = [](std::uint64_t id, float x) {
    ReplaySubject s = subject(2);
    s.flare_state = 1;
    s.flare_id = id;
    s.flare_position = {x, 0.0f, 0.0f};
    s.flare_velocity = {x * 2.0f, 0.0f, 0.0f};
    return s;
  };
  const ReplayTimeline same = timeline_of({frame(1, {with_flare(9, 0.0f)}), frame(3, {with_flare(9, 8.0f)})});
  // The fraction is (2.5 - 1) / 2 = 0.75, which takes the position from 0 to 6 of 8 and the
  // velocity to 12 of 16.
  const auto moving = same.sample(2, 2.5f);
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->flare_position[0], 6.0f);
  EXPECT_EQ(moving->flare_velocity[0], 12.0f);

  // The positions are those of the first case and only the identifier changes. Blending two
  // different flares would draw one sliding to where the other is, so the earlier flare is held at
  // 0.
  const ReplayTimeline swapped = timeline_of({frame(1, {with_flare(9, 0.0f)}), frame(3, {with_flare(10, 8.0f)})});
  const auto held = swapped.sample(2, 2.5f);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->flare_id, 9u);
  EXPECT_EQ(held->flare_position[0], 0.0f);
}

TEST(ReplayTimeline, FlybysMoveUnderOneIdentifierAndAreHeldOtherwise) {
  // The same number goes into the position's x and the velocity's z, so one expected value checks
  // both.
  const auto flyby = [](std::int32_t id, float x) { return ReplayFlyby{1, id, {x, 0.0f, 0.0f}, {0.0f, 0.0f, x}}; };
  ReplayObservationFrame first = frame(1, {});
  ReplayObservationFrame second = frame(2, {});
  first.ship_flyby = flyby(5, 10.0f);
  second.ship_flyby = flyby(5, 20.0f);
  // The projectile changes its identifier between the frames while the ship keeps 5, so a single
  // sample shows one flyby moving and the other held.
  first.projectile_flyby = flyby(1007, 1.0f);
  second.projectile_flyby = flyby(1008, 3.0f);
  const ReplayTimeline timeline = timeline_of({first, second});

  const ReplayFlybys mid = timeline.sample_flybys(1.25f);
  EXPECT_EQ(mid.ship.present, 1u);
  // A quarter of the way from 10 to 20 is 12.5.
  EXPECT_EQ(mid.ship.position[0], 12.5f);
  EXPECT_EQ(mid.ship.velocity[2], 12.5f);
  EXPECT_EQ(mid.projectile, first.projectile_flyby);
  EXPECT_EQ(timeline.sample_flybys(2.0f).projectile, second.projectile_flyby);

  // A flyby that ends is held from the earlier frame until the later one.
  second.ship_flyby = {};
  const ReplayTimeline ending = timeline_of({first, second});
  EXPECT_EQ(ending.sample_flybys(1.5f).ship, first.ship_flyby);
  // On the later frame's own tick the ended flyby is gone.
  EXPECT_EQ(ending.sample_flybys(2.0f).ship.present, 0u);
}

TEST(ReplayTimeline, TheSlotsNearATimeAreBothFramesSortedOnce) {
  const ReplayTimeline timeline =
      timeline_of({frame(1, {subject(9), subject(2)}), frame(2, {subject(5), subject(9)}), frame(3, {subject(7)})});
  // The slots are copied into a vector before the lambda returns, because the identifiers they are
  // read from are local to it.
  const auto slots = [&](float time) {
    const ReplaySubjectIds ids = timeline.subject_ids_near(time);
    return std::vector<std::uint8_t>(ids.slots().begin(), ids.slots().end());
  };
  // The frames around 1.5 hold 9, 2 and 5, 9. Their union comes out in rising order, with 9 listed
  // once.
  EXPECT_EQ(slots(1.5f), (std::vector<std::uint8_t>{2, 5, 9}));
  // On a recorded tick only that frame counts, so slot 2 of the frame before is gone.
  EXPECT_EQ(slots(2.0f), (std::vector<std::uint8_t>{5, 9}));
  EXPECT_EQ(slots(2.1f), (std::vector<std::uint8_t>{5, 7, 9}));
  // Past the end the last frame alone answers.
  EXPECT_EQ(slots(30.0f), (std::vector<std::uint8_t>{7}));
}

TEST(ObservationSubject, StepsThroughTheShipsInPlayWithHullLeft) {
  InterpolatedWorldFrame world;
  for (const std::uint8_t slot : {1, 3, 4, 7, 8, 9}) {
    InterpolatedShipFrame ship;
    ship.player_slot = slot;
    // Slot 8 is not present and slots 1 and 4 have no hull left, so only 3, 7 and 9 can be chosen.
    ship.present = slot == 8 ? 0 : 1;
    ship.hull = slot == 1 || slot == 4 ? 0.0f : 50.0f;
    world.push(ship);
  }
  struct Row {
    bool has_current;
    std::uint8_t current;
    std::int8_t step;
    std::optional<std::uint8_t> subject;
  };
  // Steps wrap at both ends: 9 goes forward to 3, and 3 goes back to 9. Without a usable current
  // ship the step counts from the first candidate, 3, so +1 gives 7, -1 gives 9 and 0 gives 3
  // itself.
  const Row rows[] = {
      {true, 9, 1, 3},  {true, 3, -1, 9}, {true, 7, 0, 7},  {true, 7, 1, 9},
      // A current ship out of play counts as none.
      {true, 5, 1, 7},  {true, 4, 0, 3},  {true, 8, -1, 9}, {false, 0, 0, 3},
      {false, 0, -1, 9}, {false, 0, 1, 7},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(observation_subject(&world, row.has_current, row.current, row.step), row.subject)
        << int(row.current) << " step " << int(row.step);
  }

  InterpolatedWorldFrame alone;
  InterpolatedShipFrame ship;
  ship.player_slot = 6;
  ship.present = 1;
  ship.hull = 1.0f;
  alone.push(ship);
  // With one candidate every step wraps back to it, with or without a current ship.
  EXPECT_EQ(observation_subject(&alone, false, 0, 1), 6);
  EXPECT_EQ(observation_subject(&alone, true, 6, -1), 6);
  alone.ships()[0].hull = 0.0f;
  // Step 0 does not keep a current ship whose hull is gone. With no other candidate, the answer is
  // empty, as it is for a null world.
  EXPECT_EQ(observation_subject(&alone, true, 6, 0), std::nullopt);
  EXPECT_EQ(observation_subject(nullptr, true, 6, 0), std::nullopt);
}

}  // namespace
}  // namespace replay_timeline_test
}  // namespace qorv_game_product::world
