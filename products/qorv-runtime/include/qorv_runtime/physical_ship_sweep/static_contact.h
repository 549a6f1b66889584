#pragma once
// A swept ship box clipped against one static solid of the arena, one
// separating axis at a time. The ship motion stage picks the axes, runs the
// clip for each and reads the state afterwards.
#include <array>
#include <limits>

#include "qorv_runtime/physical_ship_sweep/compound_contact.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact::static_contact {

// Running state of one swept box against one solid. Starts as made here with
// the box's start centre and its motion over the tick.
struct StaticClipState {
  Vector3 start{};         // box centre at fraction 0, in the solid's frame
  Vector3 displacement{};  // box motion over the tick
  float t_enter = 0.0f;
  float t_exit = 1.0f;
  float best_depth = std::numeric_limits<float>::infinity();  // least penetration seen at the start
  Vector3 best_normal{};                                      // its direction out of the solid
  bool overlapping = true;                                    // no axis so far separates them at the start
};

// A static arena solid, as far as the clip reads it.
struct StaticSolid {
  std::array<Vector3, 8> corners{};  // in the frame of the clip state's start position

  // Projects the solid and the box onto `axis` and narrows the state's entry
  // and exit fractions. False: the box cannot touch the solid during the
  // tick (or the axis is degenerate); true: not excluded yet.
  bool clip(StaticClipState& state, const SweptBox& swept_box, const Vector3& axis) const;
};

}  // namespace qorv_runtime::physical_ship_sweep::compound_contact::static_contact
