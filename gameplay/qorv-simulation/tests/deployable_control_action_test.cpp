// Equality of deployable control actions (cancellations carry no payload),
// and the control types shared with the match's own records.
#include "qorv_simulation/deployable_control_action.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/ship_weapon_control.h"

namespace deployable_control_action_test {
namespace {

using qorv_simulation::DeployableControlAction;

DeployableControlAction placement(DeployableControlAction::Kind kind) {
  DeployableControlAction action;
  action.kind = kind;
  action.position_mm = {1000, -250, 3000};
  action.yaw_millidegrees = 45000;
  action.socket = 12;
  action.configuration = 3;
  return action;
}

TEST(DeployableControlAction, CancellationsAreEqualWhateverTheirUnusedPayload) {
  DeployableControlAction stale = placement(DeployableControlAction::Kind::Cancel);
  EXPECT_EQ(stale, DeployableControlAction::cancel());
  EXPECT_NE(placement(DeployableControlAction::Kind::Place), DeployableControlAction::cancel());
}

TEST(DeployableControlAction, PlacementsCompareTagAndEveryField) {
  const auto place = placement(DeployableControlAction::Kind::Place);
  EXPECT_EQ(place, placement(DeployableControlAction::Kind::Place));
  EXPECT_NE(place, placement(DeployableControlAction::Kind::Relocate));
  auto moved = place;
  moved.position_mm[2] += 1;
  EXPECT_NE(place, moved);
  auto turned = place;
  turned.yaw_millidegrees = -45000;
  EXPECT_NE(place, turned);
  auto other_socket = place;
  other_socket.socket = 13;
  EXPECT_NE(place, other_socket);
  auto other_configuration = place;
  other_configuration.configuration = 0;
  EXPECT_NE(place, other_configuration);
}

// The warhead a pilot selects is the payload the fleet reserves a launch for.
static_assert(std::is_same_v<decltype(qorv_simulation::ShipWeaponControl::rocket_warhead),
                             decltype(qorv_simulation::GuidedLaunchTransaction::payload)>);

}  // namespace

}  // namespace deployable_control_action_test
