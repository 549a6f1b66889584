#pragma once
// A point or direction in world space for the bots' aiming rules.

namespace qorv_simulation_ai {

// Metres (or metres per second), +Y up.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const Vector3&) const = default;
};

}  // namespace qorv_simulation_ai
