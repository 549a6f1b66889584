// One interpolator sample of 24 ships at their widest, between two buffered
// frames, as the client presents the world every frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "replication_samples.h"

namespace {

namespace wi = qorv_client::presentation::world_interpolation;
namespace qp = qorv_protocol;

void BM_SampleTwentyFourShips(benchmark::State& state) {
  std::vector<qp::ReplicatedShip> ships;
  for (std::uint8_t id = 0; id < 24; ++id) ships.push_back(qorv_protocol_test::largest_ship(id));
  // A delay that is not a multiple of the frame spacing keeps the clock
  // between two frames; frame time 0 holds it there.
  wi::WorldFrameInterpolator interpolator(60.0, 7);
  for (std::int64_t tick = 0; tick < 8; ++tick) {
    for (auto& ship : ships) ship.motion.position[0] = static_cast<std::int32_t>(tick * 100);
    interpolator.offer(*qp::WorldFrame::try_new(tick * 3, ships));
  }
  interpolator.sample(0.0f);
  for (auto _ : state) {
    const auto frame = interpolator.sample(0.0f);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_SampleTwentyFourShips);

}  // namespace
