#pragma once
// Source memory: the bytes that readers of large sources hold outside the
// preparation workers, accounted on the session's source-bytes budget. Each
// live reservation also takes one of at most 1,024 places of a count budget.
// Usable from any thread.
#include <cstdint>
#include <expected>
#include <memory>

#include "qorv_residency/budget.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_session.h"

namespace qorv_residency {

// At most this many source reservations live at once.
inline constexpr std::uint64_t kMaxSourceReservations = 1024;

class SourceMemoryOwner;

// Bytes and one count place held until dropped.
class SourceReservation final : public SourceMemoryReservation {
 public:
  SourceReservation(Reservation bytes, Reservation count, std::uint64_t amount)
      : bytes_(std::move(bytes)), count_(std::move(count)), amount_(amount) {}
  std::uint64_t bytes() const override { return amount_; }

 private:
  Reservation bytes_;
  Reservation count_;
  std::uint64_t amount_;
};

// The budget handed to other subsystems. It names its owner without keeping
// it alive: once the session has dropped the owner, every reservation is
// Unavailable.
class SourceMemoryHandle final : public SourceMemoryBudget {
 public:
  explicit SourceMemoryHandle(std::weak_ptr<SourceMemoryOwner> owner) : owner_(std::move(owner)) {}
  // Unavailable without an owner, InvalidRequest for 0 bytes, Budget when the
  // count or the bytes do not fit (then nothing is held).
  std::expected<std::unique_ptr<SourceMemoryReservation>, ResourceError> reserve(std::uint64_t bytes) override;

 private:
  std::weak_ptr<SourceMemoryOwner> owner_;
};

// The session's owner of source memory: the shared bytes budget, its own
// count budget and the handle that names it.
class SourceMemoryOwner {
 public:
  // An owner over `bytes` (the session's source-bytes budget) and its handle.
  static std::shared_ptr<SourceMemoryOwner> create(std::shared_ptr<Budget> bytes);

  const std::shared_ptr<Budget>& bytes_budget() const { return bytes_; }
  const std::shared_ptr<Budget>& count_budget() const { return count_; }
  // A further reference to the handle.
  std::shared_ptr<SourceMemoryHandle> handle() const { return handle_; }

  SourceMemoryOwner(std::shared_ptr<Budget> bytes, std::shared_ptr<Budget> count)
      : bytes_(std::move(bytes)), count_(std::move(count)) {}

 private:
  std::shared_ptr<Budget> bytes_;
  std::shared_ptr<Budget> count_;
  std::shared_ptr<SourceMemoryHandle> handle_;
};

}  // namespace qorv_residency
