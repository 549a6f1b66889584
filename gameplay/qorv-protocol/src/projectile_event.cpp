/*
 * Checks projectile events and the frames that carry them before either is handed out, and gives
 * each refusal a readable text. An event is checked field by field and returned as a copy. A frame
 * checks only its own tick and the number of events, so the events are expected to have passed
 * ReplicatedProjectileEvent::try_new already.
 */
#include "qorv_protocol/projectile_event.h"

#include <algorithm>
#include <limits>

namespace qorv_protocol {

std::string_view message(ProjectileEventValueError error) {
  switch (error) {
    case ProjectileEventValueError::Timeline:
      return "projectile event timeline is outside the signed wire range";
    case ProjectileEventValueError::EventSequence:
      return "projectile event sequence is outside the positive wire range";
    case ProjectileEventValueError::ProjectileIdentity:
      return "projectile event identity is outside the fixed pool namespace for its kind";
    case ProjectileEventValueError::Permille:
      return "projectile event charge is outside 0..=1000";
    case ProjectileEventValueError::Capacity:
      return "projectile event frame exceeds eight facts";
  }
  // Reached for a value outside the named errors; it shares the Capacity text.
  return "projectile event frame exceeds eight facts";
}

std::expected<ReplicatedProjectileEvent, ProjectileEventValueError> ReplicatedProjectileEvent::try_new(
    const ReplicatedProjectileEvent& fields) {
  // The sequence is unsigned but must fit a signed 64-bit integer, so 9223372036854775807 is the
  // largest accepted.
  constexpr auto kLargestSequence = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (fields.tick < 0) return std::unexpected(ProjectileEventValueError::Timeline);
  if (fields.sequence == 0 || fields.sequence > kLargestSequence) {
    return std::unexpected(ProjectileEventValueError::EventSequence);
  }
  // Which identities are valid depends on the event's kind, so the two are checked together.
  if (!in_identity_namespace(fields.kind, fields.identity)) {
    return std::unexpected(ProjectileEventValueError::ProjectileIdentity);
  }
  if (fields.charge > 1000) return std::unexpected(ProjectileEventValueError::Permille);
  return fields;
}

std::expected<ProjectileEventFrame, ProjectileEventValueError> ProjectileEventFrame::try_new(
    std::int64_t tick, std::span<const ReplicatedProjectileEvent> events) {
  if (tick < 0) return std::unexpected(ProjectileEventValueError::Timeline);
  // Must come before the copy below, which checks no bounds itself.
  if (events.size() > kMaxEvents) return std::unexpected(ProjectileEventValueError::Capacity);
  ProjectileEventFrame frame;
  std::ranges::copy(events, frame.events_.begin());
  frame.tick_ = tick;
  frame.count_ = static_cast<std::uint8_t>(events.size());
  return frame;
}

}  // namespace qorv_protocol
