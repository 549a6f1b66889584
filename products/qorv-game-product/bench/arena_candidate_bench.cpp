// Preparing the default arena's candidate (admission, route plan, sector
// model set) and binding its terrain and model groups into a manifest that
// holds its models, as an arena worker does.
#include <benchmark/benchmark.h>

#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"
#include "../tests/support/candidate_models.h"

namespace {

namespace ao = qorv_game_product::arena_owner;
namespace sr = qorv_game_product::arena_sector_residency;
using namespace qorv_residency;

void BM_PrepareAndBindRiftCrucible(benchmark::State& state) {
  const std::string text =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto manifest = qorv_game_product_testing::model_manifest(*ao::prepare_candidate(text, std::nullopt).value());
  const auto owner = SourceMemoryOwner::create(Budget::create(std::uint64_t{1} << 30));
  const sr::BindingContext context{manifest, owner->handle()};
  for (auto _ : state) {
    auto candidate = ao::prepare_candidate(text, std::nullopt);
    const auto bound = sr::bind_sector_models(**candidate, context);
    benchmark::DoNotOptimize(bound);
    benchmark::DoNotOptimize(candidate);
  }
}
BENCHMARK(BM_PrepareAndBindRiftCrucible)->Unit(benchmark::kMillisecond);

}  // namespace
