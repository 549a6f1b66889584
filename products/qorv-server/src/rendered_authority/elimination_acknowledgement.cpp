/*
 * Turns the tick of the snapshot the local player was shown into a cursor of the elimination
 * journal. note_published() queues a frame's last entry with the tick it went out at;
 * acknowledge() takes the queued frames older than the presented tick and returns the newest one's
 * cursor. Both first follow the epoch, and a change of epoch empties the queue.
 */
#include "qorv_server/rendered_authority/elimination_acknowledgement.h"

#include <algorithm>

namespace qorv_server::rendered_authority {

void LocalEliminationAcknowledgement::follow_epoch(std::uint64_t epoch) {
  if (epoch == epoch_) return;
  epoch_ = epoch;
  count_ = 0;
  acknowledged_tick_.reset();
}

void LocalEliminationAcknowledgement::note_published(std::uint64_t epoch, std::uint64_t last, std::uint64_t tick,
                                                     std::uint64_t cursor) {
  follow_epoch(epoch);
  // What the peer acknowledged is never asked about again.
  std::size_t kept = 0;
  while (kept < count_ && queued_[kept].last <= cursor) ++kept;
  if (kept != 0) {
    std::move(queued_.begin() + static_cast<std::ptrdiff_t>(kept), queued_.begin() + static_cast<std::ptrdiff_t>(count_),
              queued_.begin());
    count_ -= kept;
  }
  if (last <= cursor) return;
  // A frame sent again keeps the tick it first went out at.
  if (count_ != 0 && queued_[count_ - 1].last >= last) return;
  if (count_ == kCapacity) {
    // When full, the oldest frame goes: a later frame's cursor is higher and covers it.
    std::move(queued_.begin() + 1, queued_.end(), queued_.begin());
    --count_;
  }
  queued_[count_++] = {last, tick};
}

std::optional<std::uint64_t> LocalEliminationAcknowledgement::acknowledge(std::int64_t epoch, std::int64_t tick,
                                                                          std::uint64_t journal_epoch,
                                                                          std::uint64_t runtime_tick) {
  follow_epoch(journal_epoch);
  if (epoch < 0 || static_cast<std::uint64_t>(epoch) != journal_epoch || tick < 0) return std::nullopt;
  const auto presented = static_cast<std::uint64_t>(tick);
  // A snapshot of the tick still running cannot have been presented.
  const std::uint64_t newest = runtime_tick >= 1 ? runtime_tick - 1 : 0;
  if (presented > newest) return std::nullopt;
  // The same tick may be presented twice, but an older one is refused.
  if (acknowledged_tick_ && presented < *acknowledged_tick_) return std::nullopt;
  acknowledged_tick_ = presented;
  std::size_t taken = 0;
  while (taken < count_ && queued_[taken].tick < presented) ++taken;
  // With frames {last 3, tick 10} and {last 5, tick 12} queued, tick 12 takes only the first and
  // returns 3; tick 13 would take both and return 5.
  if (taken == 0) return std::nullopt;
  const std::uint64_t cursor = queued_[taken - 1].last;
  std::move(queued_.begin() + static_cast<std::ptrdiff_t>(taken), queued_.begin() + static_cast<std::ptrdiff_t>(count_),
            queued_.begin());
  count_ -= taken;
  return cursor;
}

}  // namespace qorv_server::rendered_authority
