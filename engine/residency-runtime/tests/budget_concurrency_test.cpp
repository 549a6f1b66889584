// Budgets shared by many threads. Run under ThreadSanitizer by `make tsan`
// (label concurrency).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "qorv_residency/budget.h"
#include "qorv_residency/source_memory.h"

namespace budget_concurrency_test {
namespace {

using namespace qorv_residency;

// Threads reserve from one budget by two routes, directly and through the source memory owner,
// which was given the same budget object, so both compete for the same 1000 bytes.
TEST(BudgetConcurrency, EightThreadsNeverOverdraw) {
  constexpr std::uint64_t kLimit = 1000;
  auto budget = Budget::create(kLimit);
  auto owner = SourceMemoryOwner::create(budget);
  std::atomic<std::uint64_t> held_total{0};
  std::atomic<bool> overdrawn{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own fixed seed, so its random sequence repeats between runs although
      // the interleaving does not.
      std::mt19937 rng(t + 1);
      std::vector<Reservation> mine;
      std::vector<std::unique_ptr<SourceMemoryReservation>> source;
      for (int step = 0; step < 20000; ++step) {
        // Amounts run from 1 to 120. At the largest size eight reservations fit, at 960, and a
        // ninth is refused, so refusals are normal here.
        const std::uint64_t amount = 1 + rng() % 120;
        if (rng() % 2 == 0) {
          if (std::optional<Reservation> r = Reservation::reserve(budget, amount)) {
            held_total.fetch_add(amount);
            mine.push_back(std::move(*r));
          }
        } else if (auto r = owner->handle()->reserve(amount)) {
          held_total.fetch_add(amount);
          source.push_back(std::move(*r));
        }
        if (budget->used() > kLimit) overdrawn.store(true);
        if (rng() % 3 == 0 && !mine.empty()) {
          // The amount is read before pop_back() destroys the reservation.
          held_total.fetch_sub(mine.back().amount());
          mine.pop_back();
        }
        if (rng() % 3 == 0 && !source.empty()) {
          held_total.fetch_sub(source.back()->bytes());
          source.pop_back();
        }
      }
      // Only the tally is settled here; the reservations themselves go back when the vectors leave
      // scope, before join() returns.
      for (const Reservation& r : mine) held_total.fetch_sub(r.amount());
      for (const auto& r : source) held_total.fetch_sub(r->bytes());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overdrawn.load());
  EXPECT_EQ(held_total.load(), 0u);
  EXPECT_EQ(budget->used(), 0u) << "every reservation came back exactly";
  EXPECT_EQ(owner->count_budget()->used(), 0u);
}

}  // namespace

}  // namespace budget_concurrency_test
