// Admission and the exact JSON read against the time RapidJSON alone needs to
// parse the same bytes (rapidjson::Document::Parse, default flags), on three
// documents: the default arena, a generated arena of 12 MiB (tables of
// objects and long number arrays) and a 12 MiB arena that is almost all one
// array of one-digit numbers. Each benchmark reports its time per MiB
// ("per_MiB", seconds); after the run a table prints the ratios to keep low
// (exact read / RapidJSON, admission / RapidJSON), the share of admission
// spent hashing the canonical text, and the admission ratio had the hash run
// on the portable code instead of the processor's SHA instructions.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>

#include "large_documents.h"
#include "qorv_arena_data/arena.h"
#include "qorv_json/json.h"
#include "qorv_testing/files.h"
#include "veva_varu/sha256.h"

namespace {

constexpr std::size_t kLargeBytes = 12 * 1024 * 1024;
constexpr const char* kDocumentNames[] = {"default arena", "generated 12 MiB", "small numbers 12 MiB"};

const std::string& document(std::int64_t which) {
  static const std::string documents[] = {
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"),
      arena_test::generated_arena(kLargeBytes),
      arena_test::small_numbers_arena(kLargeBytes),
  };
  return documents[which];
}

void report(benchmark::State& state, const std::string& bytes) {
  const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  state.counters["per_MiB"] =
      benchmark::Counter(mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void RapidJsonParse(benchmark::State& state) {
  const std::string& bytes = document(state.range(0));
  for (auto _ : state) {
    rapidjson::Document parsed;
    parsed.Parse(bytes.data(), bytes.size());
    if (parsed.HasParseError()) state.SkipWithError("parse error");
    benchmark::DoNotOptimize(parsed);
  }
  report(state, bytes);
}

void ExactJsonRead(benchmark::State& state) {
  const std::string& bytes = document(state.range(0));
  for (auto _ : state) {
    auto parsed = qorv_json::parse(bytes);
    if (!parsed) state.SkipWithError("parse error");
    benchmark::DoNotOptimize(parsed);
  }
  report(state, bytes);
}

void ArenaPrepare(benchmark::State& state) {
  const std::string& bytes = document(state.range(0));
  for (auto _ : state) {
    auto arena = qorv_arena_data::arena::prepare(bytes);
    if (!arena) state.SkipWithError("refused");
    benchmark::DoNotOptimize(arena);
  }
  report(state, bytes);
}

// The digest admission computes: these documents are canonical, so their
// canonical text is their bytes.
void CanonicalTextSha256(benchmark::State& state) {
  const std::string& bytes = document(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(veva_varu::sha256::digest(bytes));
  report(state, bytes);
}

// The same digest on the portable code: whole blocks only (the tail is one
// block at most).
void CanonicalTextSha256Portable(benchmark::State& state) {
  const std::string& bytes = document(state.range(0));
  const auto blocks = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() / 64 * 64);
  for (auto _ : state) {
    veva_varu::sha256::State hash{};
    veva_varu::sha256::detail::compress_portable(hash, blocks);
    benchmark::DoNotOptimize(hash);
  }
  report(state, bytes);
}

BENCHMARK(RapidJsonParse)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ExactJsonRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ArenaPrepare)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(CanonicalTextSha256)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(CanonicalTextSha256Portable)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratios per document.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %6s %11s %11s %11s %8s %9s %11s %17s\n", "document", "MiB", "rapidjson", "exact read",
                "admission", "read/rj", "admit/rj", "hash/admit", "admit/rj portable");
    for (std::int64_t which = 0; which < 3; ++which) {
      const std::string arg = "/" + std::to_string(which);
      const auto time = [&](const char* name) {
        const auto it = seconds_.find(name + arg);
        return it == seconds_.end() ? 0.0 : it->second;
      };
      const double rapid = time("RapidJsonParse"), read = time("ExactJsonRead"), admit = time("ArenaPrepare"),
                   hash = time("CanonicalTextSha256"), portable = time("CanonicalTextSha256Portable");
      if (rapid <= 0.0 || admit <= 0.0) continue;
      // Adjusted times are per iteration, in the benchmarks' unit (ms).
      std::printf("%-22s %6.2f %8.2f ms %8.2f ms %8.2f ms %7.2fx %8.2fx %10.0f%% %16.2fx\n", kDocumentNames[which],
                  static_cast<double>(document(which).size()) / (1024.0 * 1024.0), rapid, read, admit, read / rapid,
                  admit / rapid, 100.0 * hash / admit, (admit - hash + portable) / rapid);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Every large block comes from the heap and freed memory stays with the
  // process, so each iteration of every contender reuses pages it touched
  // before: the figures compare parsing work, not the cost of faulting in
  // fresh pages (which on some virtual machines outweighs the parsing).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // One warm-up round of each contender on each document touches those pages.
  for (std::int64_t which = 0; which < 3; ++which) {
    rapidjson::Document parsed;
    parsed.Parse(document(which).data(), document(which).size());
    benchmark::DoNotOptimize(qorv_arena_data::arena::prepare(document(which)));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
