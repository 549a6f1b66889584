#pragma once
// The planar flight of a ship: forward and lateral velocity and yaw in the
// ship's own horizontal plane, driven by four discrete control axes and scaled
// by the ship's energy, advanced by exactly one fixed tick. It knows nothing of
// height, collisions or the arena. Pure and deterministic: the client's
// prediction replays it tick by tick and must land on the authority's bits.
#include <cstdint>
#include <expected>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

// One fixed tick, 1/60 s as the nearest float (0x3C888889).
inline constexpr float kFixedTickSeconds = f32_from_bits(0x3C888889u);

// Energy a boost costs when it starts, in milli-units.
inline constexpr std::uint32_t kBoostCostMilli = 33334;
// Energy a ship needs to start a boost (more than the cost: a boost never
// leaves a ship with less than 1,000).
inline constexpr std::uint32_t kBoostStartEnergyMilli = 34334;

// The control input of one tick, built from the pilot's discrete controls.
struct ShipFlightAxes {
  bool boost = false;        // the boost button is held this tick
  std::int8_t forward = 0;   // +1 thrust, -1 reverse, any other value coasts
  std::int8_t strafe = 0;    // lateral thrust multiplier; a positive value drives the lateral velocity negative
  std::int8_t yaw = 0;       // yaw thrust multiplier; a positive value drives the yaw rate negative
};

// What one step did besides changing the state.
struct ShipFlightStep {
  std::uint32_t boost_energy_milli = 0;  // this tick's boost start cost (kBoostCostMilli) or 0
  bool planar_motion = true;             // false only on the tick a boost ends: nothing moved or turned
  friend bool operator==(const ShipFlightStep&, const ShipFlightStep&) = default;
};

// A new ship's state is all zero (the motion stage sets the spawn yaw).
struct ShipFlightState {
  float local_lateral_velocity = 0.0f;           // units per second along the ship's lateral axis
  float local_forward_velocity = 0.0f;           // units per second along the ship's forward axis
  float yaw_degrees = 0.0f;                      // heading, accumulated, never wrapped
  float yaw_velocity_degrees_per_second = 0.0f;  // yaw rate
  float boost_elapsed_seconds = 0.0f;            // time since the running boost started, 0 without one
  float post_boost_velocity = 0.0f;              // forward speed allowance left by the last boost
  bool boost_active = false;                     // a boost is running
  bool boost_input_armed = false;                // the boost button was seen released since the last press

  // Advances the state by one fixed tick with `energy_milli` available before
  // this tick's flight costs. The caller subtracts the returned boost energy.
  // On an error the state is left as it was. Allocates nothing.
  std::expected<ShipFlightStep, SimulationInputError> step(ShipFlightAxes axes, std::uint32_t energy_milli);

  friend bool operator==(const ShipFlightState&, const ShipFlightState&) = default;
};

// The energy factor of the flight model, 0.15 (no energy) to 1 (20,000
// milli-units or more): every speed limit and thrust scales with it.
float flight_mobility(std::uint32_t energy_milli);

}  // namespace qorv_simulation
