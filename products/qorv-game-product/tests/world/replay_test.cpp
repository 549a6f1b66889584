/*
 * Follows a recording from frame time to stored frames. The clock turns frame deltas into 50
 * millisecond periods and counts them as ticks, collect_replay_subjects turns the world's ships
 * into an observation frame, and the ring stores that frame if it is well formed and newer than
 * its last one. The tests check the three together on a full world, then the clock's limits and
 * the ring's refusals on their own. A frame needs its tick before it is pushed, since the ring
 * orders frames by it.
 */
#include "qorv_game_product/world/replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qorv_game_product::world {
namespace replay_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// The rotation is the identity because the ring refuses a zero quaternion. The position depends on
// the slot, so slot 3 stands at x = 30.
InterpolatedShipFrame ship(std::uint8_t slot) {
  InterpolatedShipFrame s;
  s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  s.position = {static_cast<float>(slot) * 10.0f, 2.0f, 0.0f};
  s.present = 1;
  s.player_slot = slot;
  return s;
}

InterpolatedWorldFrame full_world() {
  InterpolatedWorldFrame world;
  for (std::uint8_t slot = 0; slot < InterpolatedWorldFrame::kMaxShips; ++slot) world.push(ship(slot));
  return world;
}

// Records the world as the presentation's update does: one frame per period.
void record(ReplayClock& clock, ReplayRing& ring, const InterpolatedWorldFrame& world, float frame_delta) {
  const std::uint32_t periods = clock.advance(frame_delta);
  for (std::uint32_t i = 0; i < periods; ++i) {
    ReplayObservationFrame frame;
    // When collection yields no usable frame, the period passes without a push, though the clock's
    // tick has already moved on.
    if (!collect_replay_subjects(world.ships(), frame)) continue;
    frame.tick = clock.tick;
    ring.push(frame);
  }
}

// Both full teams are recorded: a match above eight per team still replays.
TEST(ReplayRing, AFullWorldRecordsEveryShipEveryPeriod) {
  const InterpolatedWorldFrame world = full_world();
  ReplayClock clock;
  ReplayRing ring;
  // 120 frames of 1/60 second make 2 seconds, or 40 periods. The check allows one more or less for
  // rounding in the accumulated time.
  for (int i = 0; i < 120; ++i) record(clock, ring, world, 1.0f / 60.0f);
  EXPECT_NEAR(static_cast<double>(ring.size()), 40.0, 1.0);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const ReplayObservationFrame& frame = ring[i];
    ASSERT_EQ(frame.subject_count, 24);
    EXPECT_EQ(frame.recorded().back().frame.player_slot, 23);
  }

  InterpolatedWorldFrame partial = world;
  // A queued ship and an absent one are both left out, so 24 becomes 22. The others close up,
  // which puts slot 4 at index 3.
  partial.ships()[3].queued = 1;
  partial.ships()[5].present = 0;
  ReplayObservationFrame frame;
  ASSERT_TRUE(collect_replay_subjects(partial.ships(), frame));
  EXPECT_EQ(frame.subject_count, 22);
  EXPECT_EQ(frame.subjects[3].frame.player_slot, 4);
}

TEST(ReplayClock, RecordsAPeriodPer50MillisecondsAndAtMostFivePerFrame) {
  struct Row {
    float delta;
    std::uint32_t periods;
  };
  // Half a second holds ten periods but is cut to five. A delta below one period, a negative one
  // and a non-finite one all record nothing.
  const Row rows[] = {{0.05f, 1}, {0.5f, 5}, {0.25f, 5}, {0.1f, 2}, {0.02f, 0}, {-1.0f, 0},
                      {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 0}};
  for (const Row& row : rows) {
    ReplayClock clock;
    EXPECT_EQ(clock.advance(row.delta), row.periods) << row.delta;
    EXPECT_EQ(clock.tick, row.periods);
  }
  ReplayClock carried;
  EXPECT_EQ(carried.advance(0.03f), 0u);
  // The remainder carries over: 0.03 + 0.03 is 0.06, which pays for one 0.05 period and leaves
  // 0.01.
  EXPECT_EQ(carried.advance(0.03f), 1u);
  EXPECT_NEAR(carried.accumulator, 0.01f, 1e-5f);
}

TEST(ReplayRing, RefusesBrokenFramesAndStaleTicks) {
  ReplayObservationFrame good;
  InterpolatedWorldFrame world;
  world.push(ship(1));
  world.push(ship(2));
  ASSERT_TRUE(collect_replay_subjects(world.ships(), good));
  good.tick = 10;
  // Two different deployables, with zeros between them that may repeat. A row below writes 7 a
  // second time to make a real duplicate.
  good.deployables[0] = 7;
  good.deployables[4] = 8;
  ASSERT_TRUE(good.is_valid());

  struct Row {
    const char* name;
    void (*edit)(ReplayObservationFrame&);
  };
  // Each row breaks one rule in a copy of the good frame, so a refusal can be put down to that
  // rule alone.
  const Row rows[] = {
      {"two subjects of one slot", [](ReplayObservationFrame& f) { f.subjects[1].frame.player_slot = 1; }},
      {"zero rotation", [](ReplayObservationFrame& f) { f.subjects[0].frame.rotation = {}; }},
      {"non-finite position",
       [](ReplayObservationFrame& f) { f.subjects[1].frame.position[0] = std::numeric_limits<float>::infinity(); }},
      {"one deployable twice", [](ReplayObservationFrame& f) { f.deployables[9] = 7; }},
      {"flyby with a broken velocity",
       [](ReplayObservationFrame& f) {
         f.ship_flyby.present = 1;
         f.ship_flyby.velocity[1] = std::numeric_limits<float>::quiet_NaN();
       }},
      {"live flare without an identifier", [](ReplayObservationFrame& f) { f.subjects[0].flare_state = 1; }},
      {"status floor above the value",
       [](ReplayObservationFrame& f) {
         f.subjects[0].flare_state = 0;
         f.subjects[0].status_floor = 5;
       }},
  };
  for (const Row& row : rows) {
    ReplayObservationFrame broken = good;
    row.edit(broken);
    // A new ring per row keeps the tick check out of it: with nothing stored, tick 10 cannot be
    // stale.
    ReplayRing ring;
    EXPECT_FALSE(ring.push(broken)) << row.name;
    EXPECT_TRUE(ring.empty()) << row.name;
  }

  ReplayRing ring;
  EXPECT_TRUE(ring.push(good));
  EXPECT_FALSE(ring.push(good));  // same tick
  ReplayObservationFrame older = good;
  older.tick = 9;
  EXPECT_FALSE(ring.push(older));
  // Tick 10 is already stored, so these kCapacity pushes are one more than fits. The last push
  // drops the oldest frame and leaves 11 at the front.
  for (std::uint64_t tick = 11; tick < 11 + ReplayRing::kCapacity; ++tick) {
    ReplayObservationFrame next = good;
    next.tick = tick;
    ASSERT_TRUE(ring.push(next));
  }
  EXPECT_EQ(ring.size(), ReplayRing::kCapacity);
  EXPECT_EQ(ring.front().tick, 11u);
  EXPECT_EQ(ring.back().tick, 10u + ReplayRing::kCapacity);
  // Wrapping keeps the order: every frame one tick after the one before.
  for (std::size_t i = 1; i < ring.size(); ++i) ASSERT_EQ(ring[i].tick, ring[i - 1].tick + 1) << i;
}

}  // namespace
}  // namespace replay_test
}  // namespace qorv_game_product::world
