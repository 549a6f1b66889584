// The strategic scene of the busiest frame (32 socket lanes, both hangars,
// 36 turrets in every lifecycle with loose parts, every warning slot
// filled) published into a draft of the game's store size. Each iteration
// begins a fresh draft, which it abandons.
#include <benchmark/benchmark.h>

#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "strategic/full_frame.h"

namespace {

namespace ss = qorv_game_product::arena_presentation::strategic_scene;

void BM_StrategicSceneBusiestFrame(benchmark::State& state) {
  const auto arena = full_frame::arena();
  const auto records = full_frame::records();
  const auto strategic = records.build();
  const auto parts = full_frame::loose_parts(records);
  const std::vector<float> progress(full_frame::kSockets, 1000.0f);
  const std::vector<float> exposure{0.0f, 0.45f};
  const ss::StrategicSceneInput input{
      .focus = qorv_presentation::Vec3{192.0f, 40.0f, 128.0f},
      .marked_socket = 5,
      .socket_progress = progress,
      .hangar_exposure = exposure,
      .strategic = &strategic,
      .detached_parts = parts,
  };
  auto store = qorv_presentation::PresentationStore::new_with_particle_emitters({8192, 1, 1, 1}, 64);
  for (auto _ : state) {
    auto draft = store.begin(64, 64, 1.0f);
    if (!draft) {
      state.SkipWithError("the draft did not begin");
      return;
    }
    if (!ss::publish_strategic_scene(*draft, arena->prepared.data, input)) {
      state.SkipWithError("the scene was refused");
      return;
    }
    benchmark::DoNotOptimize(draft->frame().meshes.size());
  }
}
BENCHMARK(BM_StrategicSceneBusiestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
