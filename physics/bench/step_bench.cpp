// Time per step of an arena-sized world: 24 kinematic hull ships flying
// circuits through 150 static boxes, with contact reports delivered. Each
// iteration builds a fresh world and times 600 steps; the figure reported is
// the time of one step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "halvex/halvex.h"

namespace {

// The benchmark steps a world in which kinematic ships are moved by hand along circles through a
// grid of static boxes. In each iteration the world and its bodies are built outside the timed
// span, then every step places all ships and advances the world once. The collision callback only
// increments a global counter, which runs on over the iterations of a run and ends as a
// reports-per-step figure. Bodies are deleted before their context, since destroying the world
// does not free them.
constexpr int kShips = 24;
constexpr int kStructures = 150;
constexpr int kSteps = 600;

std::uint64_t g_reports = 0;
void count_report(const HalvexCollisionReport*) { ++g_reports; }

AABB record(float hx, float hy, float hz, float ox, float oy, float oz, int kind) {
  return AABB{{-hx, -hy, -hz}, {hx, hy, hz}, {ox, oy, oz}, kind, 0, 0};
}

void place(HalvexRigidBody* body, float x, float y, float z, float yaw, const float* velocity) {
  const float position[3] = {x, y, z};
  // A turn about the y axis in w, x, y, z order, which takes half the angle: a yaw of pi gives
  // about (0, 0, 1, 0).
  const float orientation[4] = {std::cos(yaw * 0.5f), 0.0f, std::sin(yaw * 0.5f), 0.0f};
  updatePhysicsRigidBodyTransform(body, position, orientation, velocity);
}

void BM_StepShipsAmongStructures(benchmark::State& state) {
  // Only the addresses matter: they give each body a distinct, non-null user pointer, without
  // which its contacts would not be reported. Ships use slots 0 to 23 and boxes 24 to 173.
  static char slots[kShips + kStructures];
  g_reports = 0;
  for (auto _ : state) {
    const float gravity[3] = {0.0f, -9.8f, 0.0f};
    PhysicsContext* context = initPhysics(gravity);
    setCollisionCallbackFunction(context, &count_report);
    std::vector<HalvexRigidBody*> bodies;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < kStructures; ++i) {
      const AABB block = record(2.0f, 3.0f + static_cast<float>(i % 4), 2.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_BOX);
      HalvexRigidBody* body = createPhysicsRigidBodyFromAABBs(context, &slots[kShips + i], 1, 2, &block, 1, 0.0f, false);
      // Fifteen columns by ten rows, 10 m apart: box 16 has column 1 and row 1, so it stands at x
      // = -65, z = -40.
      place(body, -75.0f + 10.0f * static_cast<float>(i % 15), 0.0f, -50.0f + 10.0f * static_cast<float>(i / 15), 0.0f,
            zero);
      bodies.push_back(body);
    }
    std::vector<HalvexRigidBody*> ships;
    for (int i = 0; i < kShips; ++i) {
      const AABB hull[3] = {record(1.5f, 0.5f, 3.0f, 0.0f, 0.0f, 0.0f, HALVEX_PRIMITIVE_HULL_CORNERS),
                            record(3.0f, 0.2f, 1.0f, 0.0f, 0.0f, -1.0f, HALVEX_PRIMITIVE_HULL_CORNERS),
                            record(0.5f, 0.8f, 1.0f, 0.0f, 0.6f, 1.5f, HALVEX_PRIMITIVE_HULL_CORNERS)};
      HalvexRigidBody* ship = createPhysicsRigidBodyFromAABBs(context, &slots[i], 2, 3, hull, 3, 10.0f, true);
      ships.push_back(ship);
      bodies.push_back(ship);
    }

    const auto start = std::chrono::steady_clock::now();
    for (int step = 0; step < kSteps; ++step) {
      const float t = static_cast<float>(step) / 60.0f;
      for (int i = 0; i < kShips; ++i) {
        // Circuits of radius 20 to 66 m at about 25 m/s, crossing the blocks.
        const float radius = 20.0f + 2.0f * static_cast<float>(i);
        // Angular speed is speed over radius, so all ships move at 25 m/s; the 0.26 rad offset per
        // ship spreads them around.
        const float angle = t * 25.0f / radius + 0.26f * static_cast<float>(i);
        const float velocity[3] = {-25.0f * std::sin(angle), 0.0f, 25.0f * std::cos(angle)};
        // The yaw of -angle turns the hull's +z axis to (-sin, 0, cos), the direction of the
        // velocity.
        place(ships[i], radius * std::cos(angle), 2.0f + static_cast<float>(i % 3), radius * std::sin(angle), -angle,
              velocity);
      }
      stepPhysicsSimulation(context, 1.0f / 60.0f);
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The manual time covers placing the ships as well as stepping, divided by the 600 steps.
    state.SetIterationTime(elapsed / kSteps);

    for (HalvexRigidBody* body : bodies) deletePhysicsRigidBody(context, body);
    destroyPhysics(context);
  }
  state.counters["reports_per_step"] =
      benchmark::Counter(static_cast<double>(g_reports) / (static_cast<double>(state.iterations()) * kSteps));
}

}  // namespace

BENCHMARK(BM_StepShipsAmongStructures)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
