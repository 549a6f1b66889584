// The fixed-step ship kernels of one tick for a full match (flight, hover and
// attitude for 24 ships), and the two compound searches between two ships of
// the shipped hull (nine boxes each): the deepest overlap and the earliest
// swept contact. Keep the 24-ship tick under 10 microseconds.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_simulation/hover_suspension.h"
#include "qorv_simulation/ship_flight.h"
#include "qorv_simulation/surface_attitude.h"
#include "qorv_testing/files.h"
#include "vevo_daza_dove/prepare.h"
#include "veva_varu/numeric.h"

namespace {

using namespace qorv_simulation;
using namespace qorv_runtime::physical_ship_sweep::compound_contact;

// The shipped hull's gameplay boxes as the physical world keeps them.
const std::vector<CollisionBox>& shipped_hull() {
  // Loaded and prepared once, on the first call. Both compound benchmarks call this before their
  // loops, so reading and parsing the asset is never timed.
  static const std::vector<CollisionBox> boxes = [] {
    const auto bytes = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                               "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
    const auto ship = vevo_daza_dove::prepare(bytes);
    std::vector<CollisionBox> out;
    using veva_varu::numeric::f64_to_f32;
    for (const auto& shape : ship->manifest().gameplay_collision.shapes) {
      out.push_back({{f64_to_f32(shape.center.x), f64_to_f32(shape.center.y), f64_to_f32(shape.center.z)},
                     {f64_to_f32(shape.half_extents.x), f64_to_f32(shape.half_extents.y),
                      f64_to_f32(shape.half_extents.z)}});
    }
    return out;
  }();
  return boxes;
}

// What one ship carries from tick to tick. It starts at rest at height 6, and each hover step's
// height and vertical velocity become the input of the next.
struct ShipKernels {
  ShipFlightState flight;
  HoverSuspensionState hover;
  SurfaceAttitudeState attitude;
  float y = 6.0f;
  float vy = 0.0f;
};

// One iteration steps all 24 ships once. Their state is never reset between iterations, so the
// kernels run on evolving motion rather than on one repeated input.
void BM_FlightHoverAttitude24Ships(benchmark::State& state) {
  std::array<ShipKernels, 24> ships{};
  std::uint32_t tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < ships.size(); ++i) {
      ShipKernels& ship = ships[i];
      // The offset of 37 ticks per ship puts the ships at different points of the input pattern
      // within one iteration.
      const std::uint32_t t = tick + static_cast<std::uint32_t>(i) * 37;
      // Boost is held for two ticks in every 200, strafe changes each tick and yaw every seven. At
      // t = 15 boost is off, strafe is 15 % 3 - 1 = -1 and yaw is 15 / 7 % 3 - 1 = 1.
      const ShipFlightAxes axes{.boost = t % 200 < 2,
                                .forward = 1,
                                .strafe = static_cast<std::int8_t>(static_cast<int>(t % 3) - 1),
                                .yaw = static_cast<std::int8_t>(static_cast<int>(t / 7 % 3) - 1)};
      const auto flown = ship.flight.step(axes, 40000 + t % 60000);
      // A staircase under the ship: 0.75 higher every 30 ticks up to 3.0, then back to 0. At t =
      // 100 it is 3 * 0.75 = 2.25.
      const float top = static_cast<float>(t / 30 % 5) * 0.75f;
      // Hover takes the magnitude of the forward speed that the flight step above has just
      // updated, so flight has to run first.
      const auto hovered = ship.hover.step({ship.y, ship.vy, top, ship.flight.local_forward_velocity > 0.0f
                                                                      ? ship.flight.local_forward_velocity
                                                                      : -ship.flight.local_forward_velocity,
                                            false, kFixedTickSeconds});
      ship.y = hovered->y;
      ship.vy = hovered->vertical_velocity;
      // The clearance uses the height hover has just written, so this step must follow the hover
      // update.
      const auto tilted = ship.attitude.step({0.1f, 0.98f, -0.15f}, 0.7f, ship.y - top, kFixedTickSeconds);
      benchmark::DoNotOptimize(flown);
      benchmark::DoNotOptimize(tilted);
    }
    ++tick;
  }
  state.counters["ships"] = 24;
}
BENCHMARK(BM_FlightHoverAttitude24Ships);

// A pose at height 6 turned about the vertical axis. The caller passes the cosine and sine of half
// the yaw angle: 45 degrees is cos 22.5 = 0.9238795 and sin 22.5 = 0.38268343.
qorv_host_api::PhysicsTransform at(float x, float z, float yaw_w, float yaw_y) {
  qorv_host_api::PhysicsTransform t;
  t.position = {x, 6.0f, z};
  t.orientation = {yaw_w, 0.0f, yaw_y, 0.0f};
  return t;
}

// Two hulls side by side, the second turned 45 degrees and pushed 2 m into the first.
void BM_DeepestCompoundOverlap(benchmark::State& state) {
  const auto& hull = shipped_hull();
  const auto a = at(0.0f, 0.0f, 1.0f, 0.0f);
  const auto b = at(6.0f, 1.0f, 0.9238795f, 0.38268343f);
  // Checked once outside the timing, because a pair that misses would measure a different search.
  // After the error is set the loop below runs no iterations.
  if (!deepest_compound_overlap(a, b, hull, hull)) state.SkipWithError("the hulls do not overlap");
  for (auto _ : state) benchmark::DoNotOptimize(deepest_compound_overlap(a, b, hull, hull));
  state.counters["boxes"] = static_cast<double>(hull.size());
}
BENCHMARK(BM_DeepestCompoundOverlap);

// One hull boosting into a second that turns across its path.
void BM_FirstSweptCompoundContact(benchmark::State& state) {
  const auto& hull = shipped_hull();
  // Over the sweep the first hull moves 8.7 along x without turning, while the second shifts by -1
  // in both x and z and yaws from 45 to 60 degrees.
  const auto a0 = at(-20.0f, 0.0f, 1.0f, 0.0f);
  const auto a1 = at(-11.3f, 0.0f, 1.0f, 0.0f);
  const auto b0 = at(0.0f, 3.0f, 0.9238795f, 0.38268343f);
  const auto b1 = at(-1.0f, 2.0f, 0.8660254f, 0.5f);
  if (!first_swept_compound_contact(a0, a1, b0, b1, hull, hull)) state.SkipWithError("the hulls do not meet");
  for (auto _ : state) benchmark::DoNotOptimize(first_swept_compound_contact(a0, a1, b0, b1, hull, hull));
  state.counters["boxes"] = static_cast<double>(hull.size());
}
BENCHMARK(BM_FirstSweptCompoundContact);

}  // namespace
