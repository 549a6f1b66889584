// One frame of the world publication in a busy match: both full teams
// beaming and charging, two wrecks with their debris, 256 projectiles,
// every transient-effect pool full, four collapsing towers, the replay ghost
// and the ordnance check, published into a draft with room for a full frame.
// Goal: 200 µs a frame; a warm frame allocates nothing (a frame that does is
// reported as an error).
#include <benchmark/benchmark.h>

#include "warm_frames.h"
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
  const auto publish = [&] {
    auto draft = *store.begin(1920, 1080, 1.0f);
    const bool published = world.publish(draft, input).has_value();
    const std::size_t meshes = draft.frame().meshes.size();
    draft.publish();
    return published ? meshes : 0;
  };
  bench_support::time_warm_frames(state, publish, "the busy frame did not publish");
}
BENCHMARK(BM_WorldPublishBusyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
