// The elimination ring and the frames cut from it.
#include "qorv_server/elimination_journal.h"

#include <algorithm>
#include <array>
#include <limits>

#include "qorv_runtime/combat_elimination.h"

namespace qorv_server {
namespace {

using qorv_protocol::EliminationEventError;
using qorv_protocol::EliminationRelation;

constexpr std::uint64_t kLargestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Checks an elimination before it is numbered. Attacker id, name and team must be all present or
// all absent, and the relation must agree with them: equal ids on one team require SelfInflicted,
// different ids on one team require Team, and different teams exclude both. Equal ids on different
// teams are refused whatever the relation.
std::optional<EliminationEventError> check(const JournalElimination& elimination) {
  const auto& event = elimination.event;
  if (event.server_tick < 0) return EliminationEventError::ServerTick;
  if (event.impact && !event.impact->is_valid()) return EliminationEventError::DestructionImpact;
  // One attacker field is enough to count as an attacker, so a partly filled identity is reported
  // as AttackerIdentity and not mistaken for an unattributed elimination.
  const bool attacker_present =
      event.attacker_id.has_value() || event.attacker_name.has_value() || elimination.attacker_team.has_value();
  if (!attacker_present) {
    if (event.relation != EliminationRelation::Unattributed) return EliminationEventError::Relation;
    return std::nullopt;
  }
  if (!event.attacker_id || !event.attacker_name || !elimination.attacker_team) {
    return EliminationEventError::AttackerIdentity;
  }
  const bool same_team = *elimination.attacker_team == elimination.victim_team;
  const bool same_team_relation =
      event.relation == EliminationRelation::Team || event.relation == EliminationRelation::SelfInflicted;
  const bool self_inflicted = *event.attacker_id == event.victim_id;
  if (event.relation == EliminationRelation::Unattributed || same_team_relation != same_team ||
      (event.relation == EliminationRelation::SelfInflicted) != self_inflicted) {
    return EliminationEventError::Relation;
  }
  return std::nullopt;
}

}  // namespace

// Components are thousandths, so a vector of length one has squares adding up to 1000000; ten
// percent either way is allowed for rounding. Components 600 and 800 with the rest zero give
// 360000 + 640000 and pass, while 500 and 500 give 500000 and fail.
bool unit_impact_direction(const qorv_runtime::CombatDestructionImpact& impact) {
  std::int64_t squares = 0;
  for (const std::int16_t component : impact.direction_milliper) {
    if (component < -1000 || component > 1000) return false;
    squares += std::int64_t{component} * component;
  }
  return squares >= 900'000 && squares <= 1'100'000;
}

// Translates a runtime record into journal form without judging it; an impact or relation that
// does not fit is refused later, by OfficialEliminationJournal::record.
JournalElimination journal_elimination(const qorv_runtime::CombatEliminationEvent& record, std::uint64_t epoch,
                                       const EliminationParties& parties) {
  std::optional<qorv_protocol::DestructionImpact> impact;
  if (record.destruction_impact) {
    const auto& recorded = *record.destruction_impact;
    impact = qorv_protocol::DestructionImpact{recorded.position_centimetres, recorded.speed_centimetres_per_second,
                                              recorded.direction_milliper};
  }
  // The relation is cast number for number and the weapon is shifted by one, so runtime weapon 0
  // becomes protocol weapon 1; renumbering an enumeration on either side breaks this. The tick is
  // capped at the signed maximum, because a larger one could turn negative in the cast and be
  // refused by check.
  return JournalElimination{
      .event = {.epoch = epoch,
                .sequence = record.event_sequence,  // the journal numbers it again
                .server_tick = static_cast<std::int64_t>(
                    std::min<std::uint64_t>(record.server_tick, std::numeric_limits<std::int64_t>::max())),
                .destruction_seed = record.destruction_seed,
                .impact = impact,
                .relation = static_cast<qorv_protocol::EliminationRelation>(record.relation),
                .weapon = static_cast<qorv_protocol::EliminationWeapon>(static_cast<std::uint8_t>(record.weapon) + 1),
                .attacker_id = record.attacker_player_id,
                .attacker_name = parties.attacker_name,
                .victim_id = record.victim_player_id,
                .victim_name = parties.victim_name},
      .victim_team = parties.victim_team,
      .attacker_team = parties.attacker_team};
}

std::string message(const RuntimeEliminationMappingError& error) {
  using Tag = RuntimeEliminationMappingError::Tag;
  switch (error.tag) {
    case Tag::SequenceExhausted:
      return "elimination sequence is exhausted";
    case Tag::Event:
      // The meaning of code depends on the tag: an event error here, a frame error in the next
      // case.
      return std::string(qorv_protocol::message(static_cast<EliminationEventError>(error.code)));
    case Tag::Frame:
      return std::string(qorv_protocol::message(static_cast<qorv_protocol::EliminationFrameError>(error.code)));
    case Tag::HistoryLost:
      return "runtime elimination history was lost";
    case Tag::DisplayName:
      return "runtime elimination display name is invalid";
    case Tag::DestructionImpact:
      return "runtime elimination destruction impact is invalid";
  }
  return "elimination sequence is exhausted";
}

// Array make_unique value-initializes the slots, so all start empty. frame_after relies on unused
// slots being empty, as it walks the whole capacity.
OfficialEliminationJournal::OfficialEliminationJournal()
    : entries_(std::make_unique<std::optional<JournalElimination>[]>(kCapacity)) {}

// Numbers and stores an elimination, returning the stored copy. All checks come before the first
// write, so a refusal changes neither the ring nor the next sequence.
std::expected<JournalElimination, RuntimeEliminationMappingError> OfficialEliminationJournal::record(
    const JournalElimination& elimination) {
  if (next_sequence_ >= kLargestSigned) return std::unexpected(RuntimeEliminationMappingError{});
  if (next_sequence_ == 0) return std::unexpected(RuntimeEliminationMappingError::of(EliminationEventError::Sequence));
  if (const auto refused = check(elimination)) return std::unexpected(RuntimeEliminationMappingError::of(*refused));
  JournalElimination stored = elimination;
  // The journal's own epoch and sequence replace whatever the caller filled in.
  stored.event.epoch = epoch_;
  stored.event.sequence = next_sequence_;
  // What is stored must also be what the peers' decoders accept.
  if (auto accepted = qorv_protocol::EliminationEvent::try_new(stored.event); !accepted) {
    return std::unexpected(RuntimeEliminationMappingError::of(accepted.error()));
  }
  // When full, the oldest entry makes room. With head_ at 0, slot 0 is cleared, head_ becomes 1
  // and count_ drops by one, so the write position below comes round to slot 0. The eight-bit
  // head_ limits kCapacity to 256.
  if (count_ == kCapacity) {
    entries_[head_].reset();
    head_ = static_cast<std::uint8_t>((head_ + 1) % kCapacity);
    --count_;
  }
  entries_[(head_ + count_) % kCapacity] = stored;
  ++count_;
  ++next_sequence_;
  return stored;
}

// Cuts a frame of events newer than `after`. An empty result is not an error: the epoch is a
// different one, the caller is up to date, or nothing is held.
std::expected<std::optional<qorv_protocol::EliminationEventFrame>, RuntimeEliminationMappingError>
OfficialEliminationJournal::frame_after(std::uint64_t epoch, std::uint64_t after) const {
  if (epoch != epoch_) return std::nullopt;
  const std::uint64_t latest = next_sequence_ == 0 ? 0 : next_sequence_ - 1;
  if (after >= latest) return std::nullopt;
  std::uint64_t oldest = next_sequence_;
  // Walking from head_ meets the entries in the order they were recorded, so the first filled slot
  // is the oldest one kept.
  for (std::size_t k = 0; k < kCapacity; ++k) {
    const auto& entry = entries_[(head_ + k) % kCapacity];
    if (entry) {
      oldest = entry->event.sequence;
      break;
    }
  }
  const std::uint64_t first = std::max(after == std::numeric_limits<std::uint64_t>::max() ? after : after + 1, oldest);
  std::array<const qorv_protocol::EliminationEvent*, qorv_protocol::EliminationEventFrame::kMaxEvents> found{};
  std::size_t taken = 0;
  // Takes the earliest matching events first and stops at the frame's limit, so a caller far
  // behind catches up over several calls, each time passing the last sequence it received.
  for (std::size_t k = 0; k < kCapacity && taken < found.size(); ++k) {
    const auto& entry = entries_[(head_ + k) % kCapacity];
    if (entry && entry->event.sequence >= first) found[taken++] = &entry->event;
  }
  if (taken == 0) return std::nullopt;
  // Slots beyond `taken` keep copies of the first event and never reach the frame, as the span
  // covers only the filled part. The four copies are written out by hand and must be kept in step
  // with kMaxEvents.
  std::array<qorv_protocol::EliminationEvent, qorv_protocol::EliminationEventFrame::kMaxEvents> events{
      *found[0], *found[0], *found[0], *found[0]};
  for (std::size_t k = 1; k < taken; ++k) events[k] = *found[k];
  // True when events the caller lacks have been overwritten. With oldest at 10, an `after` of 5 is
  // a gap because 6 to 9 are gone, while 9 is not. Testing oldest first keeps the subtraction from
  // wrapping.
  const bool gap = oldest > 0 && after < oldest - 1;
  auto frame = qorv_protocol::EliminationEventFrame::try_new(epoch_, oldest, latest, gap,
                                                             std::span(events.data(), taken));
  if (!frame) return std::unexpected(RuntimeEliminationMappingError::of(frame.error()));
  return std::optional(*frame);
}

// Starts an empty journal under a new epoch, so followers still asking with the old one get no
// frame. Sequences restart at 1, and the epoch wraps to 1, not 0.
std::uint64_t OfficialEliminationJournal::prepare_arena_transition() {
  epoch_ = epoch_ >= kLargestSigned ? 1 : epoch_ + 1;
  for (std::size_t k = 0; k < kCapacity; ++k) entries_[k].reset();
  head_ = 0;
  count_ = 0;
  next_sequence_ = 1;
  return epoch_;
}

}  // namespace qorv_server
