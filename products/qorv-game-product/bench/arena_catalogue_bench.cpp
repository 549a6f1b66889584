// Decoding a packaged arena catalogue of 128 entries at the 256 KiB bound,
// as the catalogue worker does once per launch.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/support/catalogue_documents.h"
#include "qorv_game_product/arena/arena_catalogue.h"

namespace {

namespace ac = qorv_game_product::arena_catalogue;

// 128 entries with long source paths and version texts, padded with white
// space to exactly 256 KiB.
std::string full_catalogue() {
  auto document = qorv_game_product_testing::numbered(128);
  const std::string directory(400, 'd');
  for (auto& entry : document.maps) {
    std::string file = entry["filename"];
    entry["source"] = "\"content/" + directory + "/" + file.substr(1);
    entry["generatorVersion"] = "\"" + std::string(96, 'g') + "\"";
    entry["rulesetVersion"] = "\"" + std::string(96, 'r') + "\"";
  }
  document.trailing.clear();
  const std::size_t size = document.text().size();
  if (size < ac::kMaxCatalogueBytes) document.trailing = std::string(ac::kMaxCatalogueBytes - size, ' ');
  return document.text();
}

void BM_DecodeFullCatalogue(benchmark::State& state) {
  const std::string text = full_catalogue();
  if (text.size() != ac::kMaxCatalogueBytes || !ac::GameArenaCatalogue::decode(text, "/games/MapCatalogue.json")) {
    state.SkipWithError("the fixture is not a valid full catalogue");
    return;
  }
  for (auto _ : state) {
    auto catalogue = ac::GameArenaCatalogue::decode(text, "/games/MapCatalogue.json");
    benchmark::DoNotOptimize(catalogue);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeFullCatalogue)->Unit(benchmark::kMicrosecond);

}  // namespace
