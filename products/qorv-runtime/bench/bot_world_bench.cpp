// One fixed tick of a 6v6 authority on rift-crucible (the real host world)
// flown by its bots, past the ships' materialisation; and the bot world's
// advance alone on the same match.
#include <benchmark/benchmark.h>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/halvex_host.h"
#include "qorv_runtime_testing/runtime_access.h"

namespace {

using namespace qorv_runtime;

struct BotMatch {
  BotMatch() {
    AuthoritySetup setup;
    setup.players_per_team = 6;
    runtime = std::move(*QorvRuntime::create_authority(testing::rift_crucible(), testing::default_ship(), setup));
    (void)runtime->start_physical_ship_world(host.physics());
    for (int t = 0; t < 600; ++t) tick();  // the bots are out of their hangars
  }
  bool tick() {
    DirectServerLobbyHook direct;
    return runtime->update_internal(host.physics(), 0.016666668f, LobbyHook(direct)).has_value() &&
           !runtime->match()->outcome().complete;
  }
  testing::HalvexHost host;
  std::unique_ptr<QorvRuntime> runtime;
};

void BM_SixAgainstSixTickWithBots(benchmark::State& state) {
  BotMatch match;
  for (auto _ : state) {
    if (!match.tick()) {
      state.SkipWithError("the tick failed or the match ended");
      return;
    }
    benchmark::DoNotOptimize(match.runtime->tick());
  }
}
BENCHMARK(BM_SixAgainstSixTickWithBots)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_SixAgainstSixBotAdvance(benchmark::State& state) {
  BotMatch match;
  auto& bots = testing::RuntimeAccess::bots(*match.runtime);
  std::uint64_t runs = 0;
  for (auto _ : state) {
    // A runtime tick between advances keeps the command sequences and the
    // match moving as in play; only the advance is timed.
    state.PauseTiming();
    if (!match.tick()) {
      state.SkipWithError("the tick failed or the match ended");
      return;
    }
    state.ResumeTiming();
    if (!bots.advance(testing::RuntimeAccess::bot_inputs(*match.runtime))) {
      state.SkipWithError("the advance failed");
      return;
    }
    ++runs;
  }
  benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_SixAgainstSixBotAdvance)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
