/*
 * Hands out shared snapshots of the current source and guards its replacement; once a writer's
 * scope ends by an exception, later access is refused.
 */
#include "qorv_residency/model_source_owner.h"

#include <exception>

namespace qorv_residency {

std::expected<std::shared_ptr<const GrantedModelSource>, ResourceError> ModelSourceOwner::snapshot() const {
  std::shared_lock lock(lock_, std::try_to_lock);
  // Does not wait: contention and poisoning both read as Busy, while the worker variant blocks and
  // reports poisoning as Unavailable.
  if (!lock.owns_lock() || poisoned()) return std::unexpected(ResourceError::Busy);
  return source_;
}

std::expected<std::shared_ptr<const GrantedModelSource>, ResourceError> ModelSourceOwner::worker_snapshot() const {
  std::shared_lock lock(lock_);
  if (poisoned()) return std::unexpected(ResourceError::Unavailable);
  return source_;
}

std::optional<ModelSourceOwner::WriteGuard> ModelSourceOwner::try_write() {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || poisoned()) return std::nullopt;
  return WriteGuard(*this, std::move(lock));
}

ModelSourceOwner::WriteGuard::WriteGuard(ModelSourceOwner& owner, std::unique_lock<std::shared_mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

ModelSourceOwner::WriteGuard::~WriteGuard() {
  // Comparing with the count at construction detects only exceptions begun during this guard's
  // life. The flag is set before the lock is released.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
    owner_->poisoned_.store(true, std::memory_order_release);
  }
}

}  // namespace qorv_residency
