#pragma once
// Byte and count budgets shared by the main thread, the preparation workers
// and any thread holding source memory: a fixed limit and an atomic amount in
// use. A reservation is taken whole or refused without effect, so a budget is
// never overdrawn and never blocks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace qorv_residency {

class Budget {
 public:
  // A budget of `limit` (bytes or a count) with nothing in use.
  static std::shared_ptr<Budget> create(std::uint64_t limit);

  std::uint64_t limit() const { return limit_; }
  // The amount held by live reservations right now.
  std::uint64_t used() const { return used_.load(std::memory_order_acquire); }

  // Takes `amount` when used + amount neither overflows nor exceeds the
  // limit; false changes nothing. Any thread.
  bool try_take(std::uint64_t amount);
  // Gives back `amount` taken earlier. Any thread.
  void give_back(std::uint64_t amount);

  explicit Budget(std::uint64_t limit) : limit_(limit) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// An amount held on a budget; dropping it gives the amount back and lets go
// of the budget. Move-only; usable from any thread, one thread at a time.
class Reservation {
 public:
  // Reserves `amount` on `budget`, or nothing when it does not fit.
  static std::optional<Reservation> reserve(std::shared_ptr<Budget> budget, std::uint64_t amount);

  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  std::uint64_t amount() const { return amount_; }
  const std::shared_ptr<Budget>& budget() const { return budget_; }
  // Lowers the amount in place to `amount` (at most the current amount),
  // giving the difference back to the budget.
  void lower_to(std::uint64_t amount);

 private:
  Reservation(std::shared_ptr<Budget> budget, std::uint64_t amount) : budget_(std::move(budget)), amount_(amount) {}
  void release();

  std::shared_ptr<Budget> budget_;
  std::uint64_t amount_ = 0;
};

}  // namespace qorv_residency
