// Admission of arenas whose collision query candidate lists are long: 4000
// primitives owned by chunk 0 and listed last by it, behind N further
// candidate entries in chunk 0's own list (OwnerListLong) or in chunk 1's
// (NeighbourListLong, the baseline). The ownership check must stay linear in
// the lengths of the lists: at each N the two take about the same time, and
// both grow with N only as the document does. A check that rescans the
// owner's list for each primitive makes OwnerListLong/262144 about a
// hundred times slower than its baseline.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "arena_doc.h"
#include "long_candidate_lists.h"
#include "qorv_arena_data/arena.h"

namespace {

constexpr int kOwned = 4000;

const std::string& document(int padding, bool padding_in_owner) {
  static std::map<std::pair<int, bool>, std::string> documents;
  auto [at, added] = documents.try_emplace({padding, padding_in_owner});
  if (added) {
    at->second = arena_test::text_of(arena_test::long_candidate_lists_arena(kOwned, padding, padding_in_owner));
  }
  return at->second;
}

void admit(benchmark::State& state, bool padding_in_owner) {
  const auto padding = static_cast<int>(state.range(0));
  const std::string& bytes = document(padding, padding_in_owner);
  for (auto _ : state) {
    auto arena = qorv_arena_data::arena::prepare(bytes);
    if (!arena) state.SkipWithError("refused");
    benchmark::DoNotOptimize(arena);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void OwnerListLong(benchmark::State& state) { admit(state, true); }
void NeighbourListLong(benchmark::State& state) { admit(state, false); }

BENCHMARK(NeighbourListLong)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnerListLong)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace
