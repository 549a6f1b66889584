// One request and the refresh of every request it runs, on a broker of 1,024
// nodes with 256 request slots of which 255 are already occupied. The slot is
// forgotten again so each iteration finds the same broker.
#include <benchmark/benchmark.h>

#include <random>

#include "qorv_residency/session_driver.h"
#include "residency_fixtures.h"

namespace {

using namespace residency_fixtures;

ResourceManifest random_graph() {
  std::mt19937 rng(55);
  std::vector<ResourceSpec> entries;
  for (std::uint32_t i = 1; i <= 1024; ++i) {
    if (i <= 256) {
      entries.push_back(raw(i, "leaf " + std::to_string(i)));
      continue;
    }
    std::vector<std::uint32_t> deps;
    const std::uint32_t count = 1 + rng() % 4;
    for (std::uint32_t d = 0; d < count; ++d) {
      const std::uint32_t dep = 1 + rng() % (i - 1);
      if (std::find(deps.begin(), deps.end(), dep) == deps.end()) deps.push_back(dep);
    }
    entries.push_back(group(i, deps));
  }
  return manifest(std::move(entries));
}

void BM_RequestAndRefresh(benchmark::State& state) {
  const ResourceManifest m = random_graph();
  SessionDriver driver(broker(m, limits(std::uint64_t{1} << 40, 256, 2)));
  std::unique_ptr<ResourceSession> session = driver.client();
  for (std::uint32_t i = 0; i < 255; ++i) {
    if (!session->request(id(1024 - i), RequestOptions{std::nullopt, false, static_cast<std::uint8_t>(i)})) {
      state.SkipWithError("setup request refused");
      return;
    }
  }
  std::uint32_t next = 0;
  for (auto _ : state) {
    const auto handle = session->request(id(700 + next % 64), RequestOptions{1000, false, 9});
    benchmark::DoNotOptimize(handle);
    if (!handle || !session->forget(*handle)) {
      state.SkipWithError("request refused");
      return;
    }
    ++next;
  }
}
BENCHMARK(BM_RequestAndRefresh);

}  // namespace
