// The per-frame advance of a session of 300 resources, all resident and idle
// (nothing to dispatch, nothing to promote): the cost every frame pays.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "native_fakes.h"
#include "residency_fixtures.h"

namespace {

using namespace residency_fixtures;
namespace rs = qorv_entry_abi::residency;

void BM_AdvanceIdle300(benchmark::State& state) {
  native_fakes::ModelPreparationTable preparation;
  native_fakes::PromotionTable promotion(false);
  // The promotion device below keeps a plain pointer to this object. Locals are destroyed in
  // reverse order, so declaring it before the host and session lets it outlive them.
  native_fakes::Device device;
  auto shared = std::make_shared<rs::PromotionDevice>(&device, rs::PromotionTable::from(promotion.bytes.data()));
  ResidencyLimits l = limits(1 << 28, 512, 2, 1 << 24);
  l.promotion_nanoseconds_per_frame = 1'000'000;
  auto host = rs::NativeResidency::create(preparation.copy(), std::move(shared), 4096, 1024, l).value();
  std::vector<ResourceSpec> entries;
  TableGrantSource source;
  for (std::uint32_t r = 1; r <= 300; ++r) {
    entries.push_back(raw(r, "resource " + std::to_string(r)));
    // The source serves the same text that the resource's entry was built from, under that
    // resource's locator.
    source.files[locator_of(r)] = "resource " + std::to_string(r);
  }
  const ResourceManifest m = manifest(entries);
  auto session = host->open(source, m, l, {}).value();
  std::vector<RequestHandle> requests;
  for (std::uint32_t r = 1; r <= 300; ++r) requests.push_back(session->request(id(r), {}).value());
  std::uint64_t now = 1'000'000;
  std::uint64_t frame = 0;
  // Warm-up outside the timed loop: advances until each request polls as Resident. The sleep gives
  // work on other threads time to finish between rounds.
  for (int round = 0; round < 100000; ++round) {
    now += 1'000'000;
    if (!host->advance(now, ++frame)) state.SkipWithError("advance refused");
    bool all = true;
    for (const RequestHandle& h : requests) all = all && session->poll(h)->state == ResidencyState::Resident;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  for (auto _ : state) {
    // Time is simulated and moves on 1 ms per iteration, continuing the warm-up's clock and frame
    // count so that both keep rising. DoNotOptimize keeps the unused result from being discarded.
    now += 1'000'000;
    benchmark::DoNotOptimize(host->advance(now, ++frame));
  }
}
BENCHMARK(BM_AdvanceIdle300);

}  // namespace
