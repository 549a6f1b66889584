/*
 * Hands out source memory reservations, each holding one place in a count budget and its size in a
 * byte budget. The owner stores the handle while the handle refers back weakly, which avoids an
 * ownership cycle; after the owner is gone, reserve() returns Unavailable.
 */
#include "qorv_residency/source_memory.h"

namespace qorv_residency {

std::shared_ptr<SourceMemoryOwner> SourceMemoryOwner::create(std::shared_ptr<Budget> bytes) {
  auto owner = std::make_shared<SourceMemoryOwner>(std::move(bytes), Budget::create(kMaxSourceReservations));
  owner->handle_ = std::make_shared<SourceMemoryHandle>(owner);
  return owner;
}

std::expected<std::unique_ptr<SourceMemoryReservation>, ResourceError> SourceMemoryHandle::reserve(
    std::uint64_t bytes) {
  const std::shared_ptr<SourceMemoryOwner> owner = owner_.lock();
  if (!owner) return std::unexpected(ResourceError::Unavailable);
  // Refused first, so an empty reservation never uses up a count place.
  if (bytes == 0) return std::unexpected(ResourceError::InvalidRequest);
  std::optional<Reservation> count = Reservation::reserve(owner->count_budget(), 1);
  if (!count) return std::unexpected(ResourceError::Budget);
  std::optional<Reservation> held = Reservation::reserve(owner->bytes_budget(), bytes);
  if (!held) return std::unexpected(ResourceError::Budget);  // the count place goes back with `count`
  return std::make_unique<SourceReservation>(std::move(*held), std::move(*count), bytes);
}

}  // namespace qorv_residency
