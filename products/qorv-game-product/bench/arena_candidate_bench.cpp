// Preparing the default arena's candidate (admission, route plan, sector
// model set) and binding its terrain and model groups into a manifest that
// holds its models, as an arena worker does.
#include <benchmark/benchmark.h>

#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_residency/source_memory.h"
#include "qorv_testing/files.h"

namespace {

namespace ao = qorv_game_product::arena_owner;
namespace sr = qorv_game_product::arena_sector_residency;
using namespace qorv_residency;

// A manifest holding one model resource per model of the candidate.
std::shared_ptr<const ResourceManifest> model_manifest(const ao::GameArenaCandidate& candidate) {
  std::vector<ResourceSpec> specs;
  std::uint32_t next = 1;
  for (const auto& model : candidate.model_set.value().models) {
    specs.push_back(ResourceSpec{
        .id = *ResourceId::try_new(next++),
        .source = ResourceSource::try_new(18, model.as_str()).value(),
        .digest = veva_varu::sha256::digest(model.as_str()),
        .kind = resource_kind::kGltfModel,
        .format = 1,
        .limits = {.input_bytes = 1024, .prepared_bytes = 4096, .device_bytes = 4096},
        .dependencies = {},
    });
  }
  return std::make_shared<const ResourceManifest>(ResourceManifest::try_new(std::move(specs)).value());
}

void BM_PrepareAndBindRiftCrucible(benchmark::State& state) {
  const std::string text =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto manifest = model_manifest(*ao::prepare_candidate(text, std::nullopt).value());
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
