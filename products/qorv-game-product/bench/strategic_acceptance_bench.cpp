// Acceptance of the fullest strategic state (32 socket lanes, 24 ships, 36
// deployables), as the presentation relay checks each completed one.
#include <benchmark/benchmark.h>

#include "relay/strategic_state_records.h"

namespace {

using namespace strategic_acceptance_test;

void BM_AcceptFullStrategicState(benchmark::State& state) {
  const StateRecords records;
  const auto strategic = records.state();
  const auto offer = offer_for(kArenaDigest);
  for (auto _ : state) {
    std::optional<qorv_game_product::relay::StrategicTimeline> timeline;
    const auto accepted = qorv_game_product::relay::accept_strategic_state(strategic, 1, &offer, timeline);
    benchmark::DoNotOptimize(accepted);
    benchmark::DoNotOptimize(timeline);
  }
}
BENCHMARK(BM_AcceptFullStrategicState);

}  // namespace
