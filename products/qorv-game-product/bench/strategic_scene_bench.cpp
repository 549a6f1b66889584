// The strategic scene of the busiest frame (32 socket lanes, both hangars,
// 36 turrets in every lifecycle with loose parts, every warning slot
// filled) published into a draft of the game's store size. Each iteration
// begins a fresh draft, which it abandons. Goal: 100 µs a frame; a warm
// frame allocates nothing (a frame that does is reported as an error).
#include <benchmark/benchmark.h>

#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "strategic/full_frame.h"
#include "warm_frames.h"

namespace {

namespace ss = qorv_game_product::arena_presentation::strategic_scene;

void BM_StrategicSceneBusiestFrame(benchmark::State& state) {
  const auto arena = full_frame::arena();
  const auto records = full_frame::records();
  const auto strategic = records.build();
  const auto parts = full_frame::loose_parts(records);
  const full_frame::SceneInput scene;
  const ss::StrategicSceneInput input = scene.of(strategic, parts);
  auto store = qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 64);
  const auto publish = [&] {
    auto draft = store.begin(64, 64, 1.0f);
    if (!draft) return std::size_t{0};
    if (!ss::publish_strategic_scene(*draft, arena->prepared.data, input)) return std::size_t{0};
    return draft->frame().meshes.size();
  };
  bench_support::time_warm_frames(state, publish, "the scene was refused");
}
BENCHMARK(BM_StrategicSceneBusiestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
