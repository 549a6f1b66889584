/*
 * Tests a moving box against a static convex solid along one axis at a time, in the manner of a
 * separating axis test. Each call projects the solid's corners and the box onto the axis and folds
 * the result into the caller's StaticClipState, which must hold starting values before the first
 * call. Over successive calls the state gathers the shared touch interval, the overlap at the
 * start and the shallowest way out.
 */
#include "qorv_runtime/physical_ship_sweep/static_contact.h"

#include <cmath>

#include "qorv_simulation/float_rules.h"
#include "vector_forms.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact::static_contact {

using namespace qorv_runtime::vector_forms;
using qorv_simulation::compare_max;
using qorv_simulation::compare_min;
using qorv_simulation::nan_ignoring_max;
using qorv_simulation::nan_ignoring_min;

bool StaticSolid::clip(StaticClipState& state, const SweptBox& swept_box, const Vector3& axis) const {
  if (degenerate(axis)) return false;
  const Vector3 n = normalise(axis);

  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const Vector3& corner : corners) {
    const float p = dot(corner, n);
    lo = nan_ignoring_min(lo, p);
    hi = nan_ignoring_max(hi, p);
  }
  const float r = projected_radius(swept_box.axes, swept_box.half_extents, n);
  const float low_edge = lo - r;   // S: lowest centre projection that still touches
  const float high_edge = hi + r;  // U: highest
  const float v = dot(state.start, n);
  const float x = dot(state.displacement, n);
  const bool inside = low_edge <= v && v <= high_edge;
  // One axis with the centre outside its edges clears the flag for good.
  state.overlapping = state.overlapping && inside;

  // The shorter way out at the start: toward the low side (-n) or the high side (+n).
  const float to_low = v - low_edge;
  const float to_high = high_edge - v;
  const float depth = compare_min(to_low, to_high);
  // The strict comparison lets the earlier axis keep its normal on equal depths.
  if (state.best_depth > depth) {
    state.best_depth = depth;
    state.best_normal = to_high > to_low ? negate(n) : n;
  }

  // Without motion along n the division below is meaningless, so the start position alone decides
  // and the interval stays as it was.
  if (std::fabs(x) < kMotionThreshold) return inside;
  // Edges 1 and 5 with the centre at -1 and a motion of 4 give times 0.5 and 1.5. A negative x
  // reverses their order, hence the min and max below.
  const float t1 = (low_edge - v) / x;
  const float t2 = (high_edge - v) / x;
  state.t_enter = compare_max(state.t_enter, compare_min(t1, t2));
  state.t_exit = compare_min(state.t_exit, compare_max(t1, t2));
  return state.t_exit >= state.t_enter;
}

}  // namespace qorv_runtime::physical_ship_sweep::compound_contact::static_contact
