/*
 * Takes in numbered elimination events for one epoch and keeps the new ones in a ring until they
 * are released. align() sets the epoch and the acknowledged sequence and has to succeed before
 * offer() accepts a frame. offer() makes all its checks before it stores an event, so a refused
 * frame leaves the ring and the acknowledged sequence unchanged.
 */
#include "qorv_client_network/replication/elimination_events.h"

#include <limits>

namespace qorv_client_network::replication {

namespace {

// Saturates at the int64 maximum, so a huge sequence cannot turn negative.
std::int64_t signed_sequence(std::uint64_t sequence) {
  return sequence > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(sequence);
}

}  // namespace

std::expected<void, std::uint8_t> EliminationEventReceiver::align(std::int64_t epoch, std::int64_t count) {
  if (epoch < 1 || count < 0) return std::unexpected(elimination_refusal::kConfiguration);
  // A new epoch restarts the numbering, so pending events are dropped and the count may go down.
  // Within one epoch it only rises.
  if (epoch != epoch_) {
    epoch_ = epoch;
    acknowledged_ = count;
    clear_pending();
  } else if (count > acknowledged_) {
    acknowledged_ = count;
  }
  return {};
}

std::expected<EliminationAccepted, std::uint8_t> EliminationEventReceiver::offer(
    const qorv_protocol::EliminationEventFrame& frame) {
  if (epoch_ == 0 || signed_sequence(frame.epoch()) != epoch_) return std::unexpected(elimination_refusal::kEpoch);
  const auto events = frame.events();
  // The sequence just before the frame's first event. With 5 acknowledged and a frame starting at
  // 9, base is 8 and the gap is 3, for events 6 to 8.
  const std::int64_t base = signed_sequence(events.front().sequence) - 1;
  std::int64_t gap = 0;
  if (acknowledged_ < base) {
    if (!frame.history_lost()) return std::unexpected(elimination_refusal::kOrder);
    gap = base - acknowledged_;
  }
  const std::int64_t follows = (acknowledged_ >= base ? acknowledged_ : base) + 1;
  // Skips events already acknowledged. With 10 acknowledged and a frame of 9 to 12, the first new
  // one is 11, which equals follows.
  std::size_t first_new = 0;
  while (first_new < events.size() && signed_sequence(events[first_new].sequence) <= acknowledged_) ++first_new;
  if (first_new < events.size() && signed_sequence(events[first_new].sequence) != follows) {
    return std::unexpected(elimination_refusal::kOrder);
  }
  const std::size_t fresh = events.size() - first_new;
  if (count_ + fresh > kCapacity) {
    ++counters_.overflows;
    return std::unexpected(elimination_refusal::kFull);
  }
  if (gap > 0) {
    ++counters_.gaps;
    counters_.skipped_events += static_cast<std::uint64_t>(gap);
  }
  for (std::size_t i = first_new; i < events.size(); ++i) {
    auto& slot = ring_[(head_ + count_) % kCapacity];
    slot.event = events[i];
    slot.sequence = signed_sequence(events[i].sequence);
    slot.tag = ReleaseTag::Held;
    ++count_;
    acknowledged_ = slot.sequence;
  }
  if (acknowledged_ < 0) acknowledged_ = 0;
  return EliminationAccepted{acknowledged_, static_cast<std::uint8_t>(fresh), gap > 0};
}

void EliminationEventReceiver::clear_pending() {
  for (auto& slot : ring_) slot.tag = ReleaseTag::Empty;
  head_ = 0;
  count_ = 0;
}

// Releases from the oldest slot on and stops after removing one that was already tagged Released.
void EliminationEventReceiver::release_forwarded() {
  while (count_ > 0) {
    auto& slot = ring_[head_];
    const bool was_released = slot.tag == ReleaseTag::Released;
    slot.tag = ReleaseTag::Released;
    head_ = (head_ + 1) % kCapacity;
    --count_;
    if (was_released) break;
  }
}

void EliminationEventReceiver::reset() {
  clear_pending();
  epoch_ = 0;
  acknowledged_ = 0;
  counters_ = {};
}

}  // namespace qorv_client_network::replication
