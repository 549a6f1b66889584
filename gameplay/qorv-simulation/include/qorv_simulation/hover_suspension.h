#pragma once
// The height of a ship over the support surface under it: a critically damped
// spring holds it 6 units (plus the manual lift) above the support top, it
// falls where there is no support, and running fast over a support step of at
// least 1.25 (or cresting a rise remembered from the last 0.14 s) throws it
// into a short ballistic hop. Pure and deterministic, single precision in a
// fixed order.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

// One hover step's inputs. y, vertical_velocity and horizontal_speed are
// named "hover motion" in errors.
struct HoverInput {
  float y = 0.0f;                   // the ship's height, units
  float vertical_velocity = 0.0f;   // units per second, +Y up
  std::optional<float> support_top; // top of the support surface under the ship, if any ("support_top")
  float horizontal_speed = 0.0f;    // length of the horizontal velocity, not negative
  bool manual_lift = false;         // the lift is held and its energy paid by the caller
  float delta_time = 0.0f;          // seconds, not negative ("delta_time"); 1/60 s in the motion stage
};

// What the motion stage applies: the new height and vertical velocity.
struct HoverStep {
  std::optional<float> target_y;     // the spring's rest height, when the spring ran this tick
  std::optional<float> support_top;  // the input support top
  float y = 0.0f;
  float vertical_velocity = 0.0f;
};

// A new or respawned ship's state is all zero, nothing retained, grounded.
struct HoverSuspensionState {
  float manual_lift_offset = 0.0f;                   // extra hover height, 0..6 units
  std::uint32_t glidable_support_step_count = 0;     // support rises of 0.5..12 seen (saturating)
  float last_glidable_support_rise = 0.0f;           // the latest such rise
  std::uint32_t surface_launch_count = 0;            // surface launches (saturating)
  bool surface_airborne = false;                     // a surface launch is in flight
  std::optional<float> retained_support_top;         // support top of the last tick that had one
  float surface_airborne_elapsed = 0.0f;             // seconds since the launch, 0 when grounded
  float surface_airborne_ceiling_y = 0.0f;           // highest height the hop may reach
  float accumulated_rising_support = 0.0f;           // sum of the recent rises, at most 3
  float support_rise_memory_remaining = 0.0f;        // seconds the accumulated rise is remembered

  // One step. On an error (checked before anything changes) the state is
  // left as it was. Allocates nothing.
  std::expected<HoverStep, SimulationInputError> step(const HoverInput& input);
};

}  // namespace qorv_simulation
