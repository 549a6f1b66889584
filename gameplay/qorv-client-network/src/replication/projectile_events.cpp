/*
 * Filters out projectile events seen before and queues the rest for delivery. Two rings work side
 * by side: one remembers sequences, the other holds events until release, so an event already
 * released is still recognised as a duplicate while its sequence is remembered.
 */
#include "qorv_client_network/replication/projectile_events.h"

namespace qorv_client_network::replication {

bool ProjectileEventReceiver::remembered(std::uint64_t identifier) const {
  for (std::size_t i = 0; i < seen_count_; ++i) {
    if (seen_[i] == identifier) return true;
  }
  return false;
}

ProjectileEventCounts ProjectileEventReceiver::offer(const qorv_protocol::ProjectileEventFrame& frame) {
  ProjectileEventCounts counts;
  for (const auto& event : frame.events()) {
    if (remembered(event.sequence)) {
      ++counts.duplicates;
      continue;
    }
    if (seen_count_ < kRemembered) {
      seen_[seen_count_++] = event.sequence;
    } else {
      // Once the memory is full, seen_head_ marks the oldest sequence, which is overwritten and no
      // longer recognised.
      seen_[seen_head_] = event.sequence;
      seen_head_ = (seen_head_ + 1) % kRemembered;
    }
    // A full queue gives up its oldest event. Moving head_ and lowering count_ first makes the
    // write below land in the freed slot.
    if (count_ == kDelivered) {
      delivered_[head_].tag = ReleaseTag::Released;
      head_ = (head_ + 1) % kDelivered;
      --count_;
      ++counts.evicted;
    }
    delivered_[(head_ + count_) % kDelivered] = {event, ReleaseTag::Held};
    ++count_;
    ++counts.accepted;
  }
  totals_.accepted += counts.accepted;
  totals_.duplicates += counts.duplicates;
  totals_.evicted += counts.evicted;
  return counts;
}

void ProjectileEventReceiver::release_forwarded() {
  while (count_ > 0) {
    auto& slot = delivered_[head_];
    const bool was_released = slot.tag == ReleaseTag::Released;
    slot.tag = ReleaseTag::Released;
    head_ = (head_ + 1) % kDelivered;
    --count_;
    if (was_released) break;
  }
}

void ProjectileEventReceiver::reset() { *this = ProjectileEventReceiver(); }

}  // namespace qorv_client_network::replication
