#pragma once
// Cannon pitch: the pitch that points the cannon at a world point, tracking
// of a desired pitch inside the weapon's pitch envelope, and whether a
// structure can be reached from a ship standing on a sloped surface.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_simulation_ai/cannon_track.h"
#include "qorv_simulation_ai/combat_execution_error.h"
#include "qorv_simulation_ai/vector3.h"

namespace qorv_simulation_ai {

// A weapon muzzle frame in world space; forward and up are unit length (not
// necessarily orthogonal).
struct AimFrame {
  Vector3 origin;
  Vector3 forward;
  Vector3 up;

  // Normalises forward, then up; a degenerate axis is AimFrameAxes.
  static std::expected<AimFrame, CombatExecutionError> try_new(Vector3 origin, Vector3 forward, Vector3 up);
};

// The unit normal of the surface a ship stands on.
struct SurfaceNormal {
  Vector3 value;

  // Normalises; a degenerate vector is CombatExecutionError::SurfaceNormal.
  static std::expected<SurfaceNormal, CombatExecutionError> try_new(Vector3 vector);
};

// The cannon's pitch limits in radians, minimum <= maximum.
struct CannonPitchEnvelope {
  float minimum = 0.0f;
  float neutral = 0.0f;
  float maximum = 0.0f;

  // CannonPitch for a non-finite value, CannonPitchEnvelope when minimum >
  // maximum.
  static std::expected<CannonPitchEnvelope, CombatExecutionError> try_new(float minimum, float neutral,
                                                                         float maximum);
};

// One degree in radians (0x3C8EFA35): the settling and envelope tolerance.
inline constexpr float kCannonPitchTolerance = 0.017453292f;

struct CannonPitchPolicy {
  std::optional<CannonPitchEnvelope> envelope;  // none: the cannon does not pitch

  // The current pitch plus the angle, in the frame's forward/up plane, from
  // forward to the point; the current pitch when that angle is undefined.
  static float target_for_world_aim(const AimFrame& frame, Vector3 point, float current_pitch);

  // The command and clamped target toward the desired pitch, settled within a
  // degree of the current pitch, outside the envelope beyond a degree past
  // its limits.
  CannonTrack track(float current_pitch, float desired_pitch) const;

  // Whether a cannon at `origin` on a surface of normal `normal` can pitch
  // onto `target` (within a degree beyond the envelope).
  static bool structure_reachable(Vector3 origin, Vector3 target, const SurfaceNormal& normal,
                                  const CannonPitchEnvelope& envelope);
};

}  // namespace qorv_simulation_ai
