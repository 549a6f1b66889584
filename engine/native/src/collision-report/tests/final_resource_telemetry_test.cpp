// The headless server's final resource line: its fixed shape, and the live
// counts of a real Halvex world and the real datagram transport.
#include <gtest/gtest.h>

#include "halvex/halvex.h"
#include "qorv_native/final_resource_telemetry.h"
#include "qorv_native/udp_transport.h"

namespace qorv_native {
namespace final_resource_telemetry_test {
namespace {

// 37 bodies and 2 datagrams differ from each other and from the two ones, so printing either in
// the wrong place changes the line.
TEST(HeadlessResourceLine, NamesEveryCountInItsPlace) {
  HeadlessResourceCounts counts;
  counts.physics_worlds = 1;
  counts.physics_bodies = 37;
  counts.network_transport_initialized = 1;
  counts.network_held_datagrams = 2;
  EXPECT_EQ(headless_resource_line(counts),
            "[headless-resources-final] display=none audio=none renderBridgeStorages=0 "
            "renderBridgeCaptureFailures=0 physicsWorlds=1 physicsBodies=37 networkTransportInitialized=1 "
            "networkFaultHeldDatagrams=2\n");
}

// The counts cover the whole process, so the zeros at the start hold only if no earlier test left
// a world, a body or the transport alive.
TEST(HeadlessResourceLine, CountsWhatIsAliveAndNothingAfterItIsGone) {
  const HeadlessResourceCounts before = headless_resource_counts();
  EXPECT_EQ(before.physics_worlds, 0u);
  EXPECT_EQ(before.physics_bodies, 0u);
  EXPECT_EQ(before.network_transport_initialized, 0);

  const float gravity[3] = {0.0f, -9.81f, 0.0f};
  PhysicsContext* world = initPhysics(gravity);
  ASSERT_NE(world, nullptr);
  AABB box{};
  box.minimum[0] = box.minimum[1] = box.minimum[2] = -1.0f;
  box.maximum[0] = box.maximum[1] = box.maximum[2] = 1.0f;
  // The two bodies share one box and differ only in the seventh argument, 1 and 0; both must be
  // counted.
  HalvexRigidBody* first = createPhysicsRigidBodyFromAABBs(world, nullptr, 1, -1, &box, 1, 1.0f, false);
  HalvexRigidBody* second = createPhysicsRigidBodyFromAABBs(world, nullptr, 1, -1, &box, 1, 0.0f, false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Success is 0 here, while the initialized value read afterwards is 1.
  ASSERT_EQ(networkInit("127.0.0.1", 0), 0);

  const HeadlessResourceCounts alive = headless_resource_counts();
  EXPECT_EQ(alive.physics_worlds, 1u);
  EXPECT_EQ(alive.physics_bodies, 2u);
  EXPECT_EQ(alive.network_transport_initialized, 1);
  // Nothing has been sent, so starting the transport alone must not add held datagrams.
  EXPECT_EQ(alive.network_held_datagrams, 0u);

  // Bodies go first because their deletion takes the world, which therefore has to be still alive.
  deletePhysicsRigidBody(world, first);
  deletePhysicsRigidBody(world, second);
  destroyPhysics(world);
  networkShutdown();
  // Checked through the formatted line, so sampling and formatting are covered together and each
  // count must be back at 0 once its owner is gone.
  EXPECT_EQ(headless_resource_line(headless_resource_counts()),
            "[headless-resources-final] display=none audio=none renderBridgeStorages=0 "
            "renderBridgeCaptureFailures=0 physicsWorlds=0 physicsBodies=0 networkTransportInitialized=0 "
            "networkFaultHeldDatagrams=0\n");
}

}  // namespace
}  // namespace final_resource_telemetry_test
}  // namespace qorv_native
