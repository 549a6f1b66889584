#pragma once
// LocalEliminationAcknowledgement: what the local player has taken of the
// elimination journal, worked out from the snapshot its client last
// presented. The local player says which authority snapshot it presented
// (the journal's epoch and the snapshot's tick); the lane's local peer keeps
// an elimination cursor, as every peer does. The in-process queue is read in
// order, so a client that presented the world frame of tick T took every
// elimination frame queued before it, that is every one queued at a runtime
// tick below T (the eliminations follow the world group within one
// publication). This record keeps the tick at which each frame's last
// elimination was first queued and turns an accepted acknowledgement into
// the cursor the lane takes. Fixed capacity; nothing allocates. Main thread
// only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_server/elimination_journal.h"

namespace qorv_server::rendered_authority {

class LocalEliminationAcknowledgement {
 public:
  // Frames remembered at once: at most one per journal sequence retained.
  static constexpr std::size_t kCapacity = OfficialEliminationJournal::kCapacity;

  // A frame of `epoch` ending at journal sequence `last` was queued at
  // runtime tick `tick`; the local peer has acknowledged up to `cursor`.
  // Frames at or below the cursor are forgotten; a frame ending where an
  // earlier one ended keeps the earlier tick. Another epoch forgets the
  // previous one whole. When full, the oldest frame gives way.
  void note_published(std::uint64_t epoch, std::uint64_t last, std::uint64_t tick, std::uint64_t cursor);

  // The client presented the snapshot of (`epoch`, `tick`). Accepted when
  // the epoch is the journal's (`journal_epoch`), the tick is not negative,
  // at most `runtime_tick` - 1 (0 before tick 1) and not below the last
  // accepted tick of the epoch; anything else is ignored. For an accepted
  // one: the last journal sequence of the frames queued before that
  // snapshot, which are then forgotten; none when no remembered frame was.
  std::optional<std::uint64_t> acknowledge(std::int64_t epoch, std::int64_t tick, std::uint64_t journal_epoch,
                                           std::uint64_t runtime_tick);

  // The last accepted tick of the current epoch.
  std::optional<std::uint64_t> acknowledged_tick() const { return acknowledged_tick_; }
  // Frames queued and not yet acknowledged.
  std::size_t remembered() const { return count_; }

 private:
  struct Queued {
    std::uint64_t last = 0;  // the frame's last journal sequence
    std::uint64_t tick = 0;  // the runtime tick it was first queued at
  };
  // A new journal epoch: nothing of the old one counts.
  void follow_epoch(std::uint64_t epoch);

  std::array<Queued, kCapacity> queued_{};  // ascending by sequence and tick
  std::size_t count_ = 0;
  std::uint64_t epoch_ = 0;
  std::optional<std::uint64_t> acknowledged_tick_;
};

}  // namespace qorv_server::rendered_authority
