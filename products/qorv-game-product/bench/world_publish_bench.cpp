// One frame of the world publication in a busy match: both full teams
// beaming and charging, two wrecks with their debris, 256 projectiles,
// every transient-effect pool full, four collapsing towers, the replay ghost
// and the ordnance check, published into a draft with room for a full frame.
#include <benchmark/benchmark.h>

#include "qorv_testing/counting_allocator.h"
#include "world/busy_world.h"

namespace {

namespace gw = qorv_game_product::world;

void BM_WorldPublishBusyFrame(benchmark::State& state) {
  using Fixture = gw::testing::PublicationFixture;
  qorv_game_product::WorldPresentation world;
  gw::testing::busy_world(world, Fixture::ship(), Fixture::arena());
  auto store = qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 64);
  gw::PublishInput input;
  input.installed = true;
  input.installed_ship = &Fixture::ship();
  input.arena = &Fixture::arena();

  std::uint64_t meshes = 0;
  const std::uint64_t allocations_before = qorv_testing::allocation_count();
  for (auto _ : state) {
    auto draft = *store.begin(1920, 1080, 1.0f);
    const auto result = world.publish(draft, input);
    if (!result) {
      state.SkipWithError("the busy frame did not publish");
      break;
    }
    meshes = draft.frame().meshes.size();
    draft.publish();
  }
  state.counters["meshes"] = static_cast<double>(meshes);
  state.counters["allocations/frame"] = benchmark::Counter(
      static_cast<double>(qorv_testing::allocation_count() - allocations_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WorldPublishBusyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
