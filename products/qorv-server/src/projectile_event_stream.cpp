/*
 * Merges four runtime journals of projectile launches, impacts and detonations into one bounded
 * queue and hands them out in frames tied to snapshots. observe_runtime reads each journal from
 * its own cursor, turns new records into protocol events and queues them under a shared sequence
 * number. frame_for_snapshot takes events from the front and puts each back at the end until its
 * sends are used up, so an event can survive a lost frame. When the queue is full, the less
 * important events give way, and counters record what was lost or dropped.
 */
#include "qorv_server/projectile_event_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_protocol/quantize_centimetres.h"

namespace qorv_server {
namespace {

using qorv_protocol::ProjectileEventKind;
using qorv_protocol::ReplicatedProjectileEvent;
using qorv_protocol::ReplicatedProjectileKind;
using Error = OfficialProjectileEventStreamError;
using ErrorKind = ProjectileEventStreamErrorKind;

constexpr Error protocol(qorv_protocol::ProjectileEventValueError e) { return {ErrorKind::Protocol, e}; }

// Compares against the room left, since adding first would already wrap. The counter then stays at
// its maximum.
void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
  counter = amount > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                         : counter + amount;
}

// Larger is more important: detonations, then impacts, then launches.
std::uint8_t priority(ProjectileEventKind kind) {
  switch (kind) {
    case ProjectileEventKind::RocketDetonation: return 3;
    case ProjectileEventKind::ShieldImpact:
    case ProjectileEventKind::SolidImpact: return 2;
    case ProjectileEventKind::Launch: return 1;
  }
  return 0;
}

// All three axes are tested before any is converted, so one NaN or infinity rejects the whole
// position and nothing non-finite reaches the quantizer.
std::expected<std::array<std::int32_t, 3>, Error> centimetres(const std::array<float, 3>& metres) {
  if (!std::all_of(metres.begin(), metres.end(), [](float v) { return std::isfinite(v); })) {
    return std::unexpected(Error{ErrorKind::NonFinitePosition});
  }
  return std::array<std::int32_t, 3>{qorv_protocol::quantize_centimetres(metres[0]),
                                     qorv_protocol::quantize_centimetres(metres[1]),
                                     qorv_protocol::quantize_centimetres(metres[2])};
}

ReplicatedProjectileKind rocket_kind(std::uint8_t payload) {
  return payload == 0 ? ReplicatedProjectileKind::KineticRocket : ReplicatedProjectileKind::EmpRocket;
}

}  // namespace

std::string_view message(const OfficialProjectileEventStreamError& error) {
  switch (error.kind) {
    case ErrorKind::NonFinitePosition: return "projectile presentation position is not finite";
    case ErrorKind::TimelineOverflow: return "projectile presentation sequence overflowed";
    case ErrorKind::Protocol: break;
  }
  return qorv_protocol::message(error.protocol);
}

// The journal is a ring in which record s sits in slot (s - 1) % kRing, and next is the number the
// coming record will get. The cursor is the last number dealt with, 0 at the start. With 64 slots,
// next = 100 and cursor = 20, the newest record is 99 and the oldest still held is 36, so 21 to 35
// count as 15 lost and reading starts at 36.
template <typename Journal, typename Make>
std::expected<void, Error> OfficialProjectileEventStream::read_journal(const Journal& journal, std::uint64_t& cursor,
                                                                      Make make) {
  constexpr std::uint64_t kRing = Journal::kSlots;
  const std::uint64_t head = journal.next;
  // A next of 0 or 1 means nothing has been written yet, and head - 2 below would wrap.
  if (head < 2) return {};
  const std::uint64_t newest = head - 1;
  const auto& newest_slot = journal.slots[(head - 2) % kRing];
  // If the newest slot does not carry the number that next implies, nothing is read and the cursor
  // stays, so the next call looks again.
  if (!newest_slot || journal_sequence(*newest_slot) != newest) return {};
  if (cursor >= newest) return {};
  std::uint64_t sequence = cursor + 1;
  const std::uint64_t oldest = head > kRing ? head - kRing : 1;
  if (sequence < oldest) {
    add_saturating(counters_.lost, oldest - sequence);
    sequence = oldest;
  }
  for (; sequence <= newest; ++sequence) {
    const auto& slot = journal.slots[(sequence - 1) % kRing];
    // Each slot must carry the number expected of it; an empty or differing one counts as one lost
    // record and the loop goes on.
    if (!slot || journal_sequence(*slot) != sequence) {
      add_saturating(counters_.lost, 1);
    } else if (auto made = make(*slot); !made) {
      return std::unexpected(made.error());
    }
    // Moves only after the record was taken or counted as lost. A record that make refuses is thus
    // met again on the next call.
    cursor = sequence;
  }
  return {};
}

std::expected<void, Error> OfficialProjectileEventStream::observe_runtime(const RuntimeProjectileJournals& journals) {
  // A new arena epoch means other journals, so old cursors and queued events no longer apply.
  // next_sequence_ is left alone, so numbers are not used twice across arenas.
  if (!bound_ || journals.arena_epoch != arena_epoch_) {
    bound_ = true;
    arena_epoch_ = journals.arena_epoch;
    cursors_ = {};
    count_ = 0;
  }
  // A null journal is skipped. The journals are read launches first, so among records found in one
  // call a launch gets a lower number than an impact or detonation.
  if (journals.plasma_launches != nullptr) {
    auto read = read_journal(*journals.plasma_launches, cursors_[0], [&](const PlasmaLaunchRecord& r)
                                                                         -> std::expected<void, Error> {
      const auto position = centimetres(r.muzzle);
      if (!position) return std::unexpected(position.error());
      ReplicatedProjectileEvent event;
      event.tick = r.server_tick;
      event.identity = r.projectile_id;
      event.position = *position;
      event.charge = r.charge_permille;
      event.kind = ReplicatedProjectileKind::Plasma;
      event.event_kind = ProjectileEventKind::Launch;
      return enqueue_with_source(event, 2, {r.player_id, r.source}, true);
    });
    if (!read) return read;
  }
  if (journals.guided_launches != nullptr) {
    auto read = read_journal(*journals.guided_launches, cursors_[1], [&](const GuidedLaunchRecord& r)
                                                                         -> std::expected<void, Error> {
      const auto position = centimetres(r.position);
      if (!position) return std::unexpected(position.error());
      ReplicatedProjectileEvent event;
      event.tick = r.tick;
      // The detonation below forms the same sum, so both events of a rocket carry one identity:
      // pool index 7 gives 1007 in each.
      event.identity = 1000 + r.pool_index;
      event.position = *position;
      event.kind = rocket_kind(r.payload);
      event.event_kind = ProjectileEventKind::Launch;
      return enqueue_with_source(event, 2, {r.owner, 255}, true);
    });
    if (!read) return read;
  }
  if (journals.plasma_impacts != nullptr) {
    auto read = read_journal(*journals.plasma_impacts, cursors_[2], [&](const PlasmaImpactRecord& r)
                                                                        -> std::expected<void, Error> {
      const auto position = centimetres(r.position);
      if (!position) return std::unexpected(position.error());
      ReplicatedProjectileEvent event;
      event.identity = r.projectile_id;
      event.position = *position;
      event.charge = r.value;
      // The player and the socket are set only for their own kind of target; for other targets
      // both keep their defaults.
      if (r.target == PlasmaImpactTarget::Player) event.player = r.target_byte;
      if (r.target == PlasmaImpactTarget::RelayShield) event.socket = r.target_index;
      event.kind = ReplicatedProjectileKind::Plasma;
      event.event_kind =
          r.layer == PlasmaImpactLayer::Shield ? ProjectileEventKind::ShieldImpact : ProjectileEventKind::SolidImpact;
      // The event has no tick of its own here, so it gets the tick of the frame that first carries
      // it. Sends grow with importance: 2 for launches, 4 for impacts and 8 for detonations.
      return enqueue_with_source(event, 4, {std::nullopt, r.source}, false, r);
    });
    if (!read) return read;
  }
  if (journals.guided_detonations != nullptr) {
    auto read = read_journal(*journals.guided_detonations, cursors_[3], [&](const GuidedDetonationRecord& r)
                                                                            -> std::expected<void, Error> {
      const auto position = centimetres(r.position);
      if (!position) return std::unexpected(position.error());
      ReplicatedProjectileEvent event;
      event.identity = 1000 + r.pool_index;
      event.position = *position;
      event.kind = rocket_kind(r.payload);
      event.event_kind = ProjectileEventKind::RocketDetonation;
      return enqueue_with_source(event, 8, {std::nullopt, 255}, false);
    });
    if (!read) return read;
  }
  return {};
}

std::expected<void, Error> OfficialProjectileEventStream::enqueue_with_source(
    ReplicatedProjectileEvent event, std::uint8_t sends, ProjectileEventSource source, bool own_tick,
    const std::optional<PlasmaImpactRecord>& impact) {
  // A negative next_sequence_ is the mark that the last number was given out; from then on each
  // event is refused.
  if (next_sequence_ < 0) return std::unexpected(Error{ErrorKind::TimelineOverflow});
  event.sequence = static_cast<std::uint64_t>(next_sequence_);
  const auto checked = ReplicatedProjectileEvent::try_new(event);
  if (!checked) return std::unexpected(protocol(checked.error()));
  // Past the largest sequence the stream cannot number another event.
  next_sequence_ = next_sequence_ == std::numeric_limits<std::int64_t>::max() ? -1 : next_sequence_ + 1;

  // The number is already spent at this point, so an event dropped below leaves a gap in the
  // sequence.
  const std::uint8_t own = priority(event.event_kind);
  if (count_ == kQueueSlots) {
    std::uint8_t lowest = std::numeric_limits<std::uint8_t>::max();
    for (const Queued& q : queue()) lowest = std::min(lowest, priority(q.event.event_kind));
    add_saturating(counters_.dropped, 1);
    // Either the newcomer or one queued event goes, and dropped has counted it. With a queue full
    // of impacts, a new launch (1 against 2) is turned away, while a new impact pushes out the
    // first queued one. On a tie only a launch yields.
    if (own < lowest || (event.event_kind == ProjectileEventKind::Launch && own == lowest)) return {};
    for (std::size_t i = 0; i < count_; ++i) {
      if (priority(queue_[i].event.event_kind) == lowest) {
        remove(i);
        break;
      }
    }
  }
  insert(Queued{event, sends, own_tick, false, source, impact});
  add_saturating(counters_.queued, 1);
  return {};
}

// A detonation goes behind the detonations at the front, an impact before the first launch, and a
// launch at the end. The caller must have left a free slot.
void OfficialProjectileEventStream::insert(const Queued& queued) {
  const auto kind = queued.event.event_kind;
  std::size_t at = count_;
  if (kind == ProjectileEventKind::RocketDetonation) {
    at = 0;
    while (at < count_ && queue_[at].event.event_kind == ProjectileEventKind::RocketDetonation) ++at;
  } else if (kind != ProjectileEventKind::Launch) {
    at = 0;
    while (at < count_ && queue_[at].event.event_kind != ProjectileEventKind::Launch) ++at;
  }
  // The ranges overlap and move towards the end, so the copy has to run from the back.
  std::copy_backward(queue_.begin() + at, queue_.begin() + count_, queue_.begin() + count_ + 1);
  queue_[at] = queued;
  ++count_;
}

bool OfficialProjectileEventStream::remove(std::size_t index) {
  if (index >= count_) return false;
  std::copy(queue_.begin() + index + 1, queue_.begin() + count_, queue_.begin() + index);
  --count_;
  queue_[count_] = Queued{};
  return true;
}

std::expected<std::optional<qorv_protocol::ProjectileEventFrame>, Error> OfficialProjectileEventStream::frame_for_snapshot(
    std::int64_t tick) {
  frame_sequence_count_ = 0;
  if (tick < 0) return std::unexpected(protocol(qorv_protocol::ProjectileEventValueError::Timeline));
  if (count_ == 0) return std::optional<qorv_protocol::ProjectileEventFrame>{};
  std::array<ReplicatedProjectileEvent, kFrameEvents> events{};
  // Fixed before the loop, so events put back at the end during it are not taken a second time for
  // the same frame.
  const std::size_t n = std::min<std::size_t>(count_, kFrameEvents);
  for (std::size_t i = 0; i < n; ++i) {
    Queued taken = queue_[0];
    remove(0);
    if (!taken.retained) {
      // Lists only events that go out for the first time in this frame; repeats are left out.
      frame_sequences_[frame_sequence_count_++] = static_cast<std::int64_t>(taken.event.sequence);
      if (!taken.own_tick) {
        // Stamped on the first send only. Repeats keep that tick, so every copy of the event is
        // the same. The new tick needs the check that the queued event passed without it.
        taken.event.tick = tick;
        const auto checked = ReplicatedProjectileEvent::try_new(taken.event);
        if (!checked) return std::unexpected(protocol(checked.error()));
      }
    }
    events[i] = taken.event;
    if (taken.sends_left > 1) {
      --taken.sends_left;
      taken.retained = true;
      // There is room, since the remove above has just freed a slot. An event with 2 sends comes
      // back here once with 1 left and is gone after its second frame.
      queue_[count_++] = taken;
    }
  }
  const auto frame = qorv_protocol::ProjectileEventFrame::try_new(tick, std::span(events.data(), n));
  if (!frame) return std::unexpected(protocol(frame.error()));
  add_saturating(counters_.frames, 1);
  add_saturating(counters_.events_sent, n);
  return std::optional<qorv_protocol::ProjectileEventFrame>{*frame};
}

// Forgets the queue and the cursors but keeps the sequence, the counters and the arena binding.
// With cursors at 0, the next read starts at the oldest record the journals still hold.
void OfficialProjectileEventStream::reset_for_round() {
  cursors_ = {};
  frame_sequence_count_ = 0;
  for (std::size_t i = 0; i < count_; ++i) queue_[i] = Queued{};
  count_ = 0;
}

}  // namespace qorv_server
