#pragma once
// Steering a ship on the horizontal plane: its orientation, how well it faces
// a wanted direction, and the yaw a weapon layer asks for to face a bearing.
// Single precision throughout, plain multiplies and adds in the order shown
// in the sources, so every peer computes the same bits.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/bot_frame.h"
#include "qorv_simulation_ai/combat_execution_error.h"

namespace qorv_simulation_ai {

// A unit quaternion; the ship's forward axis is its local +z.
struct Orientation {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  // Normalises the four components; a non-finite or (near) zero quaternion is
  // CombatExecutionError::Orientation.
  static std::expected<Orientation, CombatExecutionError> try_new(float w, float x, float y, float z);

  // The forward axis projected on the plane, not normalised: (x, z).
  float planar_forward_x() const;
  float planar_forward_z() const;
};

namespace PlanarSteering {
// Alignment and turn toward the planar direction (dx, dz); none when the
// direction is 0.1 long or shorter, or the ship faces straight up or down.
std::optional<Steering> solve(float desired_x, float desired_z, const Orientation& orientation);
}  // namespace PlanarSteering

namespace WeaponYawPolicy {
// The yaw value a weapon layer claims to face its target: kYawNegative,
// kYawNone, kYawPositive, or kYawNotClaimed (nothing to claim). `side` > 0
// means the target lies toward yaw value 0; `yaw_velocity` is in degrees per
// second, positive while turning the way yaw value 0 drives. Braking starts when the turn would
// overshoot; close to aligned the turn pulses on one tick in four (`phase`
// 0..3 picks which).
std::uint8_t command(bool active, bool yield_when_aligned, std::uint64_t tick, std::uint8_t phase, float alignment,
                     float side, float yaw_velocity);
}  // namespace WeaponYawPolicy

}  // namespace qorv_simulation_ai
