/*
 * Counts units lent against a fixed limit without taking a lock. A reservation holds part of the
 * shared budget, keeps that budget alive and gives its amount back on destruction, so callers that
 * refuse early need no cleanup.
 */
#include "qorv_residency/budget.h"

#include <utility>

#include "veva_varu/panic.h"

namespace qorv_residency {

std::shared_ptr<Budget> Budget::create(std::uint64_t limit) { return std::make_shared<Budget>(limit); }

bool Budget::try_take(std::uint64_t amount) {
  std::uint64_t current = used_.load(std::memory_order_relaxed);
  for (;;) {
    // Testing amount against the limit first keeps the subtraction from wrapping. With a limit of
    // 100 and 70 used, 30 fits since 70 > 70 is false, while 40 fails since 70 > 60.
    if (amount > limit_ || current > limit_ - amount) return false;
    if (used_.compare_exchange_weak(current, current + amount, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return true;
    }
  }
}

void Budget::give_back(std::uint64_t amount) {
  const std::uint64_t before = used_.fetch_sub(amount, std::memory_order_acq_rel);
  if (before < amount) veva_varu::panic("a budget was given back more than it lent");
}

std::optional<Reservation> Reservation::reserve(std::shared_ptr<Budget> budget, std::uint64_t amount) {
  if (!budget->try_take(amount)) return std::nullopt;
  return Reservation(std::move(budget), amount);
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)), amount_(std::exchange(other.amount_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // The old amount goes back before the new one is adopted.
    release();
    budget_ = std::move(other.budget_);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

Reservation::~Reservation() { release(); }

void Reservation::lower_to(std::uint64_t amount) {
  if (amount > amount_) veva_varu::panic("a reservation can only be lowered");
  if (budget_) budget_->give_back(amount_ - amount);
  amount_ = amount;
}

void Reservation::release() {
  if (budget_ && amount_ != 0) budget_->give_back(amount_);
  amount_ = 0;
  budget_.reset();
}

}  // namespace qorv_residency
