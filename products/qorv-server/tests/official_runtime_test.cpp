// The official runtime over the real lane: a real match on rift-crucible,
// clients joined through the receive pump with real hellos and sealed
// packets, the battle-result outbox on a real directory.
#include "qorv_server/official_runtime.h"

#include <gtest/gtest.h>

#include "official_runtime_lane.h"

namespace official_runtime_test {
namespace {

using official_runtime_lane::RuntimeLaneTest;

TEST_F(RuntimeLaneTest, AClientJoinsThroughThePumpAndHasItsMapAdmitted) {
  auto& lane = start();
  auto& client = lane.join_with_map(1);
  EXPECT_EQ(client.session.client_id.as_str(), "client-1");
}

}  // namespace
}  // namespace official_runtime_test
