// One fixed step of the cosmetic debris world on the real host physics
// world over the default arena, with the most it flies at once: sixteen
// wrecks with their components, four towers' pieces and thirty-six
// deployables' pieces. The world is thrown again, outside the timing,
// before its first pieces would run out.
#include <benchmark/benchmark.h>

#include <memory>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"

namespace {

namespace gw = qorv_game_product::world;

// Everything in flight at once; false when a throw was refused.
bool throw_everything(gw::RenderedCosmeticDestructionPhysics& world, qorv_host_api::PhysicsWorld& host) {
  const auto& arena = qorv_runtime::testing::rift_crucible();
  const auto& ship = qorv_runtime::testing::default_ship();
  for (std::uint8_t slot = 0; slot < 16; ++slot) {
    qorv_host_api::PhysicsTransform pose;
    pose.position = {100.0f + 12.0f * slot, 30.0f, 144.0f};
    pose.linear_velocity = {20.0f, 0.0f, 5.0f};
    if (!world.trigger_ship(host, ship, slot, 0x1000u + slot, std::nullopt, pose, 0.0f)) return false;
  }
  std::uint32_t towers = 0;
  for (const auto& socket : arena.data.sockets) {
    if (towers == 4 || !socket.deployment_assembly_index) continue;
    const auto& product = arena.data.infrastructure_products[*socket.deployment_assembly_index];
    if (!product.destruction || product.destruction->components.empty()) continue;
    if (!world.trigger_tower(host, arena, socket.index)) return false;
    ++towers;
  }
  for (std::uint64_t id = 1; id <= 36; ++id) {
    gw::StrategicExplosion e;
    e.deployable_id = id;
    e.deployable_pose = {static_cast<std::int32_t>(100'000 + 9'000 * id), 0, 150'000, 0};
    if (!world.trigger_deployable(host, e)) return false;
  }
  return true;
}

void BM_CosmeticDebrisStepInAFullFrame(benchmark::State& state) {
  qorv_runtime::testing::HalvexHost host;
  std::unique_ptr<gw::RenderedCosmeticDestructionPhysics> world;
  const auto fresh = [&] {
    host.physics().destroy_physics_world();
    bool created = false;
    auto built = gw::RenderedCosmeticDestructionPhysics::build(host.physics(), qorv_runtime::testing::rift_crucible(),
                                                               &qorv_runtime::testing::default_ship(), created);
    if (!built || !throw_everything(**built, host.physics())) return false;
    world = std::move(*built);
    return true;
  };
  if (!fresh()) {
    state.SkipWithError("the cosmetic world refused a throw");
    return;
  }
  int steps = 0;
  for (auto _ : state) {
    if (++steps == 140) {
      state.PauseTiming();
      const bool ok = fresh();
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError("the cosmetic world refused a throw");
        return;
      }
      steps = 0;
    }
    benchmark::DoNotOptimize(world->step(host.physics(), 1.0f / 60.0f));
  }
}
BENCHMARK(BM_CosmeticDebrisStepInAFullFrame);

}  // namespace
