// Built with FMA instructions available (x86-64-v3): the quantisation must
// still round the product before the sum, so 0.005 m stays 1 cm.
#include <gtest/gtest.h>

#include "qorv_protocol/quantize_centimetres.h"
#include "qorv_server/runtime_snapshot_mapping.h"

namespace qorv_server {
namespace runtime_snapshot_contraction_test {
namespace {

TEST(RuntimeSnapshotContraction, HalfCentimetreRoundsUpWithFmaAvailable) {
  RuntimeShipEntry entry;
  volatile float metres = 0.005f;
  entry.position = {metres, -metres, 0.0f};
  const auto ship = map_ship(entry);
  ASSERT_TRUE(ship);
  EXPECT_EQ(ship->motion.position[0], 1);
  EXPECT_EQ(ship->motion.position[1], 0);
  // The helper itself, compiled in this file.
  EXPECT_EQ(qorv_protocol::quantize_scaled(metres, 100.0f), 1);
  EXPECT_EQ(qorv_protocol::quantize_scaled(-metres, 100.0f), 0);
  volatile float pitch = -0.0031f;
  EXPECT_EQ(qorv_protocol::quantize_scaled(pitch, 1000.0f), -3);
}

}  // namespace
}  // namespace runtime_snapshot_contraction_test
}  // namespace qorv_server
