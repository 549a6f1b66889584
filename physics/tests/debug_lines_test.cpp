// Debug lines: the bounded vertex store, its statistics and its one message.
#include <gtest/gtest.h>

#include <string>

#include "halvex_fixture.h"
#include "physics_context.h"

namespace debug_lines_test {
namespace {

using halvex_test::box;
using halvex_test::user;
using halvex_test::World;

// A ramp is drawn as the eight edges of its hull points.
constexpr int kLinesPerRamp = 8;

// Each ramp adds 8 lines, which is 16 vertices, to a generated frame. All of them stay at the
// origin, since only the number of lines matters. A failed ASSERT ends this helper but not the
// calling test.
void add_ramps(World& world, int count) {
  for (int i = 0; i < count; ++i) {
    // Mask 0: thousands of overlapping bodies, but no broadphase pairs.
    ASSERT_NE(world.add({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 1, 0)}, 0.0f, false, user(0),
                        1, 0),
              nullptr);
  }
}

// Every call here must accept a null context and answer with zeros or null. A new world that has
// not generated a frame gives the same zero statistics and no vertex data, and clearing it is
// allowed.
TEST(DebugLines, NothingWithoutAContextOrBeforeTheFirstFrame) {
  const PhysicsDebugDrawStats zero{};
  auto same = [](const PhysicsDebugDrawStats& a, const PhysicsDebugDrawStats& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  EXPECT_TRUE(same(generatePhysicsDebugLines(nullptr), zero));
  EXPECT_TRUE(same(getPhysicsDebugDrawStats(nullptr), zero));
  EXPECT_EQ(getPhysicsDebugVertexData(nullptr), nullptr);
  EXPECT_EQ(getPhysicsDebugVertexCount(nullptr), 0);
  clearPhysicsDebugLines(nullptr);
  World world;
  EXPECT_TRUE(same(getPhysicsDebugDrawStats(world.context()), zero));
  EXPECT_EQ(getPhysicsDebugVertexData(world.context()), nullptr);
  clearPhysicsDebugLines(world.context());
}

TEST(DebugLines, DrawsEveryShapeAsLinesInTheWorldFrame) {
  World world;
  HalvexRigidBody* ramp = world.add({box(1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_RAMP, 1, 0)}, 0.0f,
                                    false, user(0));
  // Moved away from the origin, so vertices left in the ramp's own frame would lie around x = 0
  // and fail the check below.
  halvex_test::place(ramp, 10.0f, 0.0f, 0.0f);
  const PhysicsDebugDrawStats stats = generatePhysicsDebugLines(world.context());
  // Two vertices per line: 8 lines give 16.
  EXPECT_EQ(stats.vertex_count, 2 * kLinesPerRamp);
  EXPECT_EQ(stats.vertex_capacity, 50000);
  EXPECT_EQ(stats.dropped_lines, 0);
  EXPECT_EQ(stats.peak_vertex_count, 2 * kLinesPerRamp);
  EXPECT_EQ(stats.generated_frames, 1u);
  EXPECT_EQ(getPhysicsDebugVertexCount(world.context()), 2 * kLinesPerRamp);
  const float* vertices = getPhysicsDebugVertexData(world.context());
  ASSERT_NE(vertices, nullptr);
  for (int i = 0; i < stats.vertex_count; ++i) {
    // The store holds three floats per vertex. The ramp reaches 1.0 from its centre, and 1.1
    // leaves a little slack.
    EXPECT_NEAR(vertices[3 * i], 10.0f, 1.1f) << "vertex " << i << " sits around the ramp's place";
    EXPECT_NEAR(vertices[3 * i + 1], 0.0f, 1.1f);
  }
}

TEST(DebugLines, ExactlyTwentyFiveThousandLinesFitAndNothingIsDropped) {
  World world;
  // 25000 / 8 = 3125 ramps without a remainder, so their lines fill the 50000 vertices exactly.
  // This is the last size at which nothing may be dropped or printed.
  add_ramps(world, 25000 / kLinesPerRamp);
  testing::internal::CaptureStderr();
  const PhysicsDebugDrawStats stats = generatePhysicsDebugLines(world.context());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stats.vertex_count, 50000);
  EXPECT_EQ(stats.dropped_lines, 0);
  EXPECT_EQ(stats.total_dropped_lines, 0u);
}

TEST(DebugLines, LinesBeyondTheCapacityAreCountedAndTheMessageComesOnce) {
  World world;
  // 3126 ramps make 25008 lines, 8 over the capacity. The store stays full at 50000 vertices and
  // the excess is only counted.
  add_ramps(world, 25000 / kLinesPerRamp + 1);
  testing::internal::CaptureStderr();
  PhysicsDebugDrawStats stats = generatePhysicsDebugLines(world.context());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Physics debug draw capacity reached: vertices=50000 droppedLines=8. Additional wireframe lines stay "
            "bounded.\n");
  EXPECT_EQ(stats.vertex_count, 50000);
  EXPECT_EQ(stats.dropped_lines, kLinesPerRamp);
  EXPECT_EQ(stats.total_dropped_lines, 8u);

  // A later frame that drops more prints nothing.
  add_ramps(world, 1);
  testing::internal::CaptureStderr();
  stats = generatePhysicsDebugLines(world.context());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Now 3127 ramps make 25016 lines. dropped_lines belongs to this frame alone and is 16; the
  // running total adds the first frame's 8 and becomes 24.
  EXPECT_EQ(stats.dropped_lines, 2 * kLinesPerRamp);
  EXPECT_EQ(stats.total_dropped_lines, 24u);
  EXPECT_EQ(stats.generated_frames, 2u);

  // Clearing empties the frame; the running figures stay.
  clearPhysicsDebugLines(world.context());
  stats = getPhysicsDebugDrawStats(world.context());
  EXPECT_EQ(stats.vertex_count, 0);
  EXPECT_EQ(stats.dropped_lines, 0);
  // The peak, the frame count and the total survive a clear, unlike the two figures above, which
  // describe the current frame.
  EXPECT_EQ(stats.peak_vertex_count, 50000);
  EXPECT_EQ(stats.generated_frames, 2u);
  EXPECT_EQ(stats.total_dropped_lines, 24u);
  EXPECT_EQ(getPhysicsDebugVertexCount(world.context()), 0);
}

// Bullet's own calls into the drawer outside a frame: lines are ignored, and
// warnings go to standard error.
TEST(DebugLines, TheDrawerIgnoresLinesOutsideAFrameAndPrintsBulletWarnings) {
  World world;
  add_ramps(world, 1);
  // One complete frame first, so the store holds 16 vertices and any extra line drawn later would
  // show as 18.
  generatePhysicsDebugLines(world.context());
  btIDebugDraw* drawer = world.context()->world->getDebugDrawer();
  ASSERT_NE(drawer, nullptr);
  // Bullet reads the debug mode to decide what to draw; zero asks for nothing.
  EXPECT_EQ(drawer->getDebugMode(), 0) << "the frame has ended";
  drawer->drawLine(btVector3(0.0f, 0.0f, 0.0f), btVector3(1.0f, 1.0f, 1.0f), btVector3(1.0f, 0.0f, 0.0f));
  PhysicsDebugDrawStats stats = getPhysicsDebugDrawStats(world.context());
  EXPECT_EQ(stats.vertex_count, 2 * kLinesPerRamp);
  // An ignored line is not a dropped one: it must leave both drop counters alone, since those
  // stand for lines beyond the capacity.
  EXPECT_EQ(stats.dropped_lines, 0);
  EXPECT_EQ(stats.total_dropped_lines, 0u);

  // The same after a clear, which also ends the frame.
  clearPhysicsDebugLines(world.context());
  // The store is empty now and has room, so the line is refused because no frame is open and not
  // for want of space.
  drawer->drawLine(btVector3(0.0f, 0.0f, 0.0f), btVector3(1.0f, 1.0f, 1.0f), btVector3(1.0f, 0.0f, 0.0f));
  stats = getPhysicsDebugDrawStats(world.context());
  EXPECT_EQ(stats.vertex_count, 0);
  EXPECT_EQ(stats.dropped_lines, 0);

  testing::internal::CaptureStderr();
  drawer->reportErrorWarning("Overflow in AABB");
  // The drawer adds the prefix and the line break; Bullet's text is passed through unchanged.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bullet warning: Overflow in AABB\n");
}

TEST(DebugLines, OrdinaryStepsDrawNothing) {
  World world;
  add_ramps(world, 1);
  generatePhysicsDebugLines(world.context());
  clearPhysicsDebugLines(world.context());
  // The drawer stays attached to the world while it steps, so lines that Bullet drew during a step
  // would show up here. The frame count of 1 is from the call above; stepping must not open a
  // frame.
  for (int i = 0; i < 5; ++i) world.step();
  const PhysicsDebugDrawStats stats = getPhysicsDebugDrawStats(world.context());
  EXPECT_EQ(stats.vertex_count, 0);
  EXPECT_EQ(stats.generated_frames, 1u);
}

}  // namespace

}  // namespace debug_lines_test
