#pragma once
// OfficialProjectileEventStream: launches, impacts and detonations read from
// the runtime's journals each update, kept in one bounded queue by
// importance and sent two to eight times each in the projectile event frames
// of consecutive publications. Shared by both publishers. Fixed capacity;
// nothing allocates. Main thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/projectile_event.h"
#include "qorv_server/projectile_journals.h"

namespace qorv_server {

enum class ProjectileEventStreamErrorKind : std::uint8_t { Protocol, NonFinitePosition, TimelineOverflow };

struct OfficialProjectileEventStreamError {
  ProjectileEventStreamErrorKind kind = ProjectileEventStreamErrorKind::Protocol;
  qorv_protocol::ProjectileEventValueError protocol = qorv_protocol::ProjectileEventValueError::Timeline;
  bool operator==(const OfficialProjectileEventStreamError&) const = default;
};

// "projectile presentation position is not finite", "projectile presentation
// sequence overflowed", or the protocol error's text.
std::string_view message(const OfficialProjectileEventStreamError& error);

// Where a new event's source bytes come from; never sent.
struct ProjectileEventSource {
  std::optional<std::uint8_t> player{};  // launches only
  std::uint8_t second = 255;
};

class OfficialProjectileEventStream {
 public:
  static constexpr std::size_t kQueueSlots = 64;
  static constexpr std::size_t kFrameEvents = qorv_protocol::ProjectileEventFrame::kMaxEvents;

  struct Counters {
    std::uint64_t queued = 0;
    std::uint64_t lost = 0;     // journal entries overwritten before read, empty or out of order
    std::uint64_t dropped = 0;  // refused for a full queue, or evicted
    std::uint64_t frames = 0;
    std::uint64_t events_sent = 0;
  };

  // A queued event with its sending state.
  struct Queued {
    qorv_protocol::ReplicatedProjectileEvent event;
    std::uint8_t sends_left = 0;
    bool own_tick = false;  // keeps its journal tick, else takes the first frame's
    bool retained = false;  // sent at least once
    ProjectileEventSource source;
    // A plasma impact's journal record, which travels with the event when
    // it is put back; never sent.
    std::optional<PlasmaImpactRecord> impact;
  };

  // Reads the journals' new entries and queues them. A changed arena epoch
  // (or the first call) rebinds the stream: cursors to 0, queue emptied.
  std::expected<void, OfficialProjectileEventStreamError> observe_runtime(const RuntimeProjectileJournals& journals);
  // Validates `event`, gives it the next sequence and places it by its class
  // (event kind); a full queue evicts the least important event nearest the
  // front or refuses the new one, counting either as dropped. `impact`: the
  // plasma impact journal record the slot keeps beside the event.
  std::expected<void, OfficialProjectileEventStreamError> enqueue_with_source(
      qorv_protocol::ReplicatedProjectileEvent event, std::uint8_t sends, ProjectileEventSource source, bool own_tick,
      const std::optional<PlasmaImpactRecord>& impact = std::nullopt);
  // Up to eight events from the front for the publication of `tick`; events
  // with sends left go back to the end. Nothing when the queue is empty.
  std::expected<std::optional<qorv_protocol::ProjectileEventFrame>, OfficialProjectileEventStreamError>
  frame_for_snapshot(std::int64_t tick);
  // Takes the event in slot `index` out and closes the gap; false when the
  // slot holds no event.
  bool remove(std::size_t index);
  // The publisher's round transition: cursors and frame sequences cleared,
  // queue emptied; the next sequence and the counters stay.
  void reset_for_round();

  const Counters& counters() const { return counters_; }
  std::span<const Queued> queue() const { return {queue_.data(), count_}; }
  std::span<const std::int64_t> frame_sequences() const { return {frame_sequences_.data(), frame_sequence_count_}; }
  std::int64_t next_sequence() const { return next_sequence_; }
  // For tests and operators repairing state: the sequence the next event gets.
  void set_next_sequence(std::int64_t sequence) { next_sequence_ = sequence; }

 private:
  template <typename Journal, typename Make>
  std::expected<void, OfficialProjectileEventStreamError> read_journal(const Journal& journal, std::uint64_t& cursor,
                                                                       Make make);
  void insert(const Queued& queued);

  std::array<Queued, kQueueSlots> queue_{};
  std::array<std::uint64_t, 4> cursors_{};
  std::array<std::int64_t, kFrameEvents> frame_sequences_{};
  Counters counters_;
  std::int64_t next_sequence_ = 1;
  std::uint64_t arena_epoch_ = 0;
  bool bound_ = false;
  std::uint8_t count_ = 0;
  std::uint8_t frame_sequence_count_ = 0;
};

}  // namespace qorv_server
