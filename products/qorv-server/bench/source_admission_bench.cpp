// The per-datagram cost of source admission under a flood: a full table of
// 128 tracked senders, each datagram from one of them, and a flood from the
// sender in the table's last entry (the longest lookup) whose own bucket is
// empty.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qorv_server/source_admission.h"

namespace {

using namespace qorv_server::source_admission;

std::vector<DatagramSourceKey> senders() {
  std::vector<DatagramSourceKey> keys;
  for (int n = 0; n < 128; ++n) {
    keys.push_back(DatagramSourceKey::of("198.51.100." + std::to_string(n), static_cast<std::uint16_t>(20000 + n)));
  }
  return keys;
}

// Fills the table: 48 at once, then one per new-source token.
std::uint64_t fill(SourceAdmissionLimiter& limiter, const std::vector<DatagramSourceKey>& keys) {
  std::uint64_t now = 1'000'000'000;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    if (n >= 48) now += 41'666'667;
    (void)limiter.admit(keys[n], now);
  }
  return now;
}

// 128 tracked senders taking turns, 100 us apart on the simulated clock.
void BM_AdmitTrackedSenders(benchmark::State& state) {
  const auto keys = senders();
  SourceAdmissionLimiter limiter;
  std::uint64_t now = fill(limiter, keys);
  std::size_t next = 0;
  for (auto _ : state) {
    now += 100'000;
    benchmark::DoNotOptimize(limiter.admit(keys[next], now));
    next = (next + 1) % keys.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmitTrackedSenders);

// One sender in the last table entry flooding at one instant: every datagram
// after its burst is refused by its own bucket.
void BM_AdmitFloodingSender(benchmark::State& state) {
  const auto keys = senders();
  SourceAdmissionLimiter limiter;
  const std::uint64_t now = fill(limiter, keys);
  for (auto _ : state) benchmark::DoNotOptimize(limiter.admit(keys.back(), now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmitFloodingSender);

}  // namespace
