// The probes' control tokens: each names one control, tokens combine, empty
// ones are skipped and an unknown one refuses the whole list.
#include <gtest/gtest.h>

#include "control_tokens.h"

namespace control_tokens_test {
namespace {

using qorv_simulation::ControlAxis;

// Checks how a comma-separated list of tokens becomes one control state. The first list sets the
// flags and one direction of each axis, the second the opposite directions, so yaw, forward and
// strafe are each read both ways. The result is an optional, which keeps a refused list apart from
// a neutral state.
TEST(ControlTokens, EachTokenSetsItsControlAndTheyCombine) {
  const auto all = lan_probe::controls_of("thrust,fire,rocket,yaw_right,reverse,left,boost,node");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->flight.vertical_thrust);
  EXPECT_TRUE(all->weapon.primary_fire);
  EXPECT_TRUE(all->weapon.guided_ordnance);
  EXPECT_EQ(all->flight.yaw, ControlAxis::Positive);
  EXPECT_EQ(all->flight.forward, ControlAxis::Negative);
  EXPECT_EQ(all->flight.strafe, ControlAxis::Negative);
  EXPECT_TRUE(all->flight.boost);
  EXPECT_TRUE(all->deploy_power_node);

  const auto other = lan_probe::controls_of("yaw_left,forward,right");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->flight.yaw, ControlAxis::Negative);
  EXPECT_EQ(other->flight.forward, ControlAxis::Positive);
  EXPECT_EQ(other->flight.strafe, ControlAxis::Positive);
}

TEST(ControlTokens, EmptyTokensAreSkippedAndAnUnknownOneRefusesTheList) {
  // An empty list is a neutral state, not a refusal: an optional without a value would not equal a
  // default ControlState.
  EXPECT_EQ(lan_probe::controls_of(""), qorv_protocol::ControlState{});
  EXPECT_EQ(lan_probe::controls_of(",,fire,"), lan_probe::controls_of("fire"));
  // The valid token before the unknown one must not survive as a partial result.
  EXPECT_FALSE(lan_probe::controls_of("fire,jump").has_value());
  EXPECT_FALSE(lan_probe::controls_of("Fire").has_value());
}

}  // namespace

}  // namespace control_tokens_test
