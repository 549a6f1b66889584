// Admission of the largest checked-in arena document against the time the
// JSON library alone needs to parse the same bytes. Each benchmark reports
// its time per MiB ("per_MiB", seconds); the ratio of admission to the plain
// parse is the figure to keep low.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_json/json.h"
#include "qorv_testing/files.h"

namespace {

const std::string& largest_document() {
  static const std::string bytes = [] {
    std::string largest;
    for (const auto& file : qorv_testing::files_below(std::string(QORV_SOURCE_DIR) + "/arena-data/tests/data")) {
      std::string text = qorv_testing::read_text(file);
      if (text.size() > largest.size()) largest = std::move(text);
    }
    std::string default_arena = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
    return default_arena.size() > largest.size() ? default_arena : largest;
  }();
  return bytes;
}

void report(benchmark::State& state) {
  const double mib = static_cast<double>(largest_document().size()) / (1024.0 * 1024.0);
  state.counters["per_MiB"] =
      benchmark::Counter(mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest_document().size()));
}

void ArenaPrepare(benchmark::State& state) {
  for (auto _ : state) {
    auto arena = qorv_arena_data::arena::prepare(largest_document());
    if (!arena) state.SkipWithError("refused");
    benchmark::DoNotOptimize(arena);
  }
  report(state);
}

void ExactJsonRead(benchmark::State& state) {
  for (auto _ : state) {
    auto value = qorv_json::parse(largest_document());
    benchmark::DoNotOptimize(value);
  }
  report(state);
}

void RapidJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(largest_document().data(), largest_document().size());
    if (document.HasParseError()) state.SkipWithError("parse error");
    benchmark::DoNotOptimize(document);
  }
  report(state);
}

BENCHMARK(ArenaPrepare);
BENCHMARK(ExactJsonRead);
BENCHMARK(RapidJsonParse);

}  // namespace
