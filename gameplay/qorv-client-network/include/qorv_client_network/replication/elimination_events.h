#pragma once
// EliminationEventReceiver: keeps the eliminations of the server's journal in
// sequence order and the (epoch, acknowledged sequence) pair the client
// acknowledges, allowing a hole only where the server says history is lost.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_client_network/replication/release_tag.h"
#include "qorv_protocol/elimination_event.h"

namespace qorv_client_network::replication {

struct EliminationCounters {
  std::uint64_t gaps = 0;
  std::uint64_t skipped_events = 0;
  std::uint64_t overflows = 0;
};

// Why an elimination packet was not taken.
namespace elimination_refusal {
inline constexpr std::uint8_t kConfiguration = 2;  // the configuration's epoch or count is invalid
inline constexpr std::uint8_t kFull = 3;           // the pending ring has no room
inline constexpr std::uint8_t kEpoch = 4;          // another epoch, or none known yet
inline constexpr std::uint8_t kOrder = 5;          // a hole not allowed, or out of order
}  // namespace elimination_refusal

struct EliminationAccepted {
  std::int64_t acknowledged_sequence = 0;
  std::uint8_t new_events = 0;
  bool gap_skipped = false;
  friend bool operator==(const EliminationAccepted&, const EliminationAccepted&) = default;
};

struct PendingElimination {
  std::optional<qorv_protocol::EliminationEvent> event;
  std::int64_t sequence = 0;
  ReleaseTag tag = ReleaseTag::Empty;
};

class EliminationEventReceiver {
 public:
  static constexpr std::size_t kCapacity = 128;

  std::expected<EliminationAccepted, std::uint8_t> offer(const qorv_protocol::EliminationEventFrame& frame);
  // Follows the configuration's epoch and count: another epoch replaces the
  // pair and drops what is pending; the same epoch raises the acknowledged
  // sequence to the count.
  std::expected<void, std::uint8_t> align(std::int64_t epoch, std::int64_t count);
  void clear_pending();
  // Marks the held entries released and empties the ring, oldest first,
  // stopping after an entry that was released already.
  void release_forwarded();
  void reset();

  std::int64_t epoch() const { return epoch_; }
  std::int64_t acknowledged_sequence() const { return acknowledged_; }
  std::size_t pending_count() const { return count_; }
  // Pending entry `i` (0 the oldest).
  const PendingElimination& pending(std::size_t i) const { return ring_[(head_ + i) % kCapacity]; }
  const EliminationCounters& counters() const { return counters_; }

 private:
  std::array<PendingElimination, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::int64_t epoch_ = 0;
  std::int64_t acknowledged_ = 0;
  EliminationCounters counters_;
};

}  // namespace qorv_client_network::replication
