#include "qorv_runtime/physical_ship_world/acceptance_staging.h"

namespace qorv_runtime::physical_ship_world::acceptance_staging {

void apply_motion_reset(PhysicalPlayerShip& ship, float yaw_degrees) {
  auto& flight = ship.flight;
  flight.local_lateral_velocity = 0.0f;
  flight.local_forward_velocity = 0.0f;
  flight.yaw_degrees = yaw_degrees;
  flight.yaw_velocity_degrees_per_second = 0.0f;
  flight.boost_elapsed_seconds = 0.0f;
  flight.post_boost_velocity = 0.0f;
  flight.boost_active = false;
  flight.boost_input_armed = false;

  // The support top is forgotten; the hover finds its support again from
  // the new place.
  auto& hover = ship.hover;
  hover.retained_support_top.reset();
  hover.manual_lift_offset = 0.0f;
  hover.glidable_support_step_count = 0;
  hover.last_glidable_support_rise = 0.0f;
  hover.surface_launch_count = 0;
  hover.surface_airborne_elapsed = 0.0f;
  hover.surface_airborne_ceiling_y = 0.0f;
  hover.accumulated_rising_support = 0.0f;
  hover.support_rise_memory_remaining = 0.0f;
  hover.surface_airborne = false;

  ship.active = true;
}

void apply_full_reset(PhysicalPlayerShip& ship, float yaw_degrees) {
  apply_motion_reset(ship, yaw_degrees);
  auto& attitude = ship.surface_attitude;
  attitude.pitch_radians = 0.0f;
  attitude.roll_radians = 0.0f;
  attitude.pitch_velocity_radians_per_second = 0.0f;
  attitude.roll_velocity_radians_per_second = 0.0f;
  attitude.influence_active = false;
  ship.manual_lift_delivered = false;
  ship.transform_changed = false;
}

}  // namespace qorv_runtime::physical_ship_world::acceptance_staging
