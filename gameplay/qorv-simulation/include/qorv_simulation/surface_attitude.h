#pragma once
// The pitch and roll of a ship following the support surface: a slightly
// over-damped spring tilts the ship toward the surface normal, within 16
// degrees, while the ship is close enough to the surface and inside a
// weighted attitude region; elsewhere it levels out. Pure and deterministic,
// single precision in a fixed order.
#include <array>
#include <expected>
#include <optional>

#include "qorv_simulation/float_rules.h"
#include "qorv_simulation/simulation_input_error.h"

namespace qorv_simulation {

// The tilt limit, 16 degrees in radians (0x3E8EFA35).
inline constexpr float kSurfaceTiltLimitRadians = f32_from_bits(0x3E8EFA35u);
// The largest step the spring integrates, 1/30 s (0x3D088889); longer steps are cut to it.
inline constexpr float kSurfaceAttitudeMaxStepSeconds = f32_from_bits(0x3D088889u);

// A new ship's state is all zero, inactive.
struct SurfaceAttitudeState {
  float pitch_radians = 0.0f;
  float roll_radians = 0.0f;
  float pitch_velocity_radians_per_second = 0.0f;
  float roll_velocity_radians_per_second = 0.0f;
  bool influence_active = false;  // tracking the surface (engage and sustain bands give hysteresis)

  // One step toward the surface `normal` (x, y, z; need not be unit length).
  // `volume_weight`: the attitude region's weight at the ship, clamped to 0..1
  // ("volume_weight", finite). `clearance`: the hull bottom's height above the
  // support, none without a support ("clearance", finite when present).
  // `delta_seconds`: finite, not negative. On an error nothing changes.
  std::expected<void, SimulationInputError> step(const std::array<float, 3>& normal, float volume_weight,
                                                 std::optional<float> clearance, float delta_seconds);
};

}  // namespace qorv_simulation
