#pragma once
// A flat wall across the z axis, as the camera's box sweep meets it: the
// swept box (half extents 1.25) stops when its face touches the wall.
#include <cmath>
#include <optional>

#include "qorv_game_product/world/camera_rig.h"

namespace qorv_game_product::world::testing {

class WallSweep final : public CameraSweep {
 public:
  explicit WallSweep(float wall_z) : wall_z_(wall_z) {}
  void move_to(float wall_z) { wall_z_ = wall_z; }

  std::optional<float> first_hit(const Vec3& from, const Vec3& to) override {
    const bool above = from[2] > wall_z_;
    const float stop = above ? wall_z_ + 1.25f : wall_z_ - 1.25f;
    const bool reaches = above ? to[2] < stop : to[2] > stop;
    if (!reaches) return std::nullopt;
    const float travel = std::fabs(to[2] - from[2]);
    const float before = above ? from[2] - stop : stop - from[2];
    return before <= 0.0f ? 0.0f : before / travel;
  }

 private:
  float wall_z_;
};

// A sweep that reports the same fraction for every path.
class FixedSweep final : public CameraSweep {
 public:
  explicit FixedSweep(std::optional<float> fraction) : fraction_(fraction) {}
  std::optional<float> first_hit(const Vec3&, const Vec3&) override { return fraction_; }

 private:
  std::optional<float> fraction_;
};

}  // namespace qorv_game_product::world::testing
