// One client frame of player input: the runtime reads a snapshot with keys
// and a gamepad, the router routes it and the owner applies it.
#include <benchmark/benchmark.h>

#include "input_frames.h"
#include "qorv_player_input/pilot.h"

namespace {

using namespace qorv_player_input;

void BM_InputFrame(benchmark::State& state) {
  const auto frame = testing::Frame()
                         .keys({87, 68, 32, 265})
                         .pad("Xbox Wireless Controller", "pad-b", {0.1f, -0.7f, 0.4f, 0.3f, 0.0f, 0.9f},
                              testing::button(0) | testing::button(12));
  const auto idle = testing::Frame().pad("Xbox Wireless Controller", "pad-b");
  InputRuntime runtime;
  runtime.apply_settings(InputBindingProfile::defaults(), "pad-b");
  PilotInputRouter router;
  PilotControlOwner owner;
  bool busy = false;
  for (auto _ : state) {
    runtime.update(busy ? frame.get() : idle.get());
    const PilotControlResult result = owner.apply(router.route(runtime, kNotBlocked));
    benchmark::DoNotOptimize(result);
    busy = !busy;
  }
}
BENCHMARK(BM_InputFrame);

}  // namespace
