// SHA-256 throughput of our digest against OpenSSL's on large inputs. The
// ratio of the two per-byte rates is the figure to watch. The portable rounds
// alone (the path of processors without SHA extensions) run beside them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "veva_varu/sha256.h"

namespace {

std::vector<std::uint8_t> input(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 0x12345678u;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

void BM_Digest(benchmark::State& state) {
  const auto bytes = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(veva_varu::sha256::digest(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The rounds of the portable code over the same bytes (a whole number of
// blocks), without padding.
void BM_PortableRounds(benchmark::State& state) {
  const auto bytes = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    veva_varu::sha256::State s{};
    veva_varu::sha256::detail::compress_portable(s, bytes);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSsl(benchmark::State& state) {
  const auto bytes = input(static_cast<std::size_t>(state.range(0)));
  unsigned char out[32];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Digest)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortableRounds)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSsl)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

namespace {

// Prints the usual table, then our times over OpenSSL's for each input size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"1048576", "16777216"}) {
      const auto theirs = seconds_.find(std::string("BM_OpenSsl/") + size);
      if (theirs == seconds_.end()) continue;
      for (const char* ours : {"Digest", "PortableRounds"}) {
        const auto found = seconds_.find(std::string("BM_") + ours + "/" + size);
        if (found == seconds_.end()) continue;
        std::printf("sha256 %s bytes: %s/openssl = %.2f\n", size, ours, found->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
