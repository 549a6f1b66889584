// Every one of the 2^32 f32 bit patterns through the four f32-to-integer
// conversions, split over the machine's cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>
#include <vector>

#include "numeric_reference.h"
#include "veva_varu/numeric.h"

namespace numeric_exhaustive_test {
using namespace veva_varu::numeric;

TEST(NumericExhaustive, EveryF32BitPatternToEveryIntegerWidth) {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  // All ones means no mismatch yet; real patterns stay below 2^32, so none can equal it.
  std::atomic<std::uint64_t> first_bad{~std::uint64_t{0}};
  std::vector<std::thread> workers;
  constexpr std::uint64_t kTotal = std::uint64_t{1} << 32;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Each range ends where the next begins, so nothing is skipped or done twice. Three threads
      // split at 1431655765 and 2863311530, and the last one ends at 2^32.
      const std::uint64_t begin = kTotal * t / threads;
      const std::uint64_t end = kTotal * (t + 1) / threads;
      std::uint64_t local = 0;
      for (std::uint64_t b = begin; b < end; ++b) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(b));
        const bool ok = f32_to_i32_saturating(v) == numeric_reference::saturating<std::int32_t>(v) &&
                        f32_to_i64_saturating(v) == numeric_reference::saturating<std::int64_t>(v) &&
                        f32_to_u32_saturating(v) == numeric_reference::saturating<std::uint32_t>(v) &&
                        f32_to_u64_saturating(v) == numeric_reference::saturating<std::uint64_t>(v);
        if (!ok) {
          if (local++ == 0) {
            std::uint64_t expected = ~std::uint64_t{0};
            // Succeeds just for the first worker to report, so the stored pattern need not be the
            // lowest bad one.
            first_bad.compare_exchange_strong(expected, b);
          }
        }
      }
      // Added once per worker, which keeps the loop free of shared writes.
      mismatches += local;
    });
  }
  // The workers hold references to the locals above, so they must finish before the totals are
  // read.
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0u) << "first mismatching pattern 0x" << std::hex << first_bad.load();
}

}  // namespace numeric_exhaustive_test
