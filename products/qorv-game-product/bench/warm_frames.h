#pragma once
// The loop the frame publication benchmarks share: one frame first (it
// checks the fixed asset texts once for the process), then timed frames.
// A refused frame, or any allocation of a warm frame, is reported as the
// benchmark's error; the mesh count and the allocations per frame are shown.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "qorv_testing/counting_allocator.h"

namespace bench_support {

// `publish` publishes one frame and returns its mesh count, 0 when refused.
template <typename Publish>
void time_warm_frames(benchmark::State& state, Publish publish, const char* refused) {
  if (publish() == 0) {
    state.SkipWithError(refused);
    return;
  }
  std::size_t meshes = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = qorv_testing::allocation_count();
    meshes = publish();
    allocations += qorv_testing::allocation_count() - before;
    if (meshes == 0) {
      state.SkipWithError(refused);
      return;
    }
  }
  if (allocations != 0) state.SkipWithError("a warm frame allocated");
  state.counters["meshes"] = static_cast<double>(meshes);
  state.counters["allocations/frame"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

}  // namespace bench_support
