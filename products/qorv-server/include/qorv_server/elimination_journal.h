#pragma once
// The numbered record of every ship elimination of a lane's match, from which
// each peer is sent the eliminations it has not acknowledged yet, at most
// four per frame. A ring of the last 128 eliminations of the current epoch;
// a new arena or a side swap starts a new epoch with an empty ring. One
// allocation at construction; recording, framing and the arena transition
// allocate nothing.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_protocol/elimination_event.h"
#include "qorv_simulation/team.h"

namespace qorv_runtime {
struct CombatDestructionImpact;
struct CombatEliminationEvent;
}  // namespace qorv_runtime

namespace qorv_server {

struct RuntimeEliminationMappingError {
  enum class Tag : std::uint8_t {
    SequenceExhausted = 0,   // "elimination sequence is exhausted"
    Event = 1,               // the elimination event error of `code`
    Frame = 2,               // the elimination frame error of `code`
    HistoryLost = 3,         // "runtime elimination history was lost"
    DisplayName = 4,         // "runtime elimination display name is invalid"
    DestructionImpact = 5,   // "runtime elimination destruction impact is invalid"
  };
  Tag tag = Tag::SequenceExhausted;
  std::uint8_t code = 0;  // Event: EliminationEventError, Frame: EliminationFrameError

  static RuntimeEliminationMappingError of(qorv_protocol::EliminationEventError error) {
    return {Tag::Event, static_cast<std::uint8_t>(error)};
  }
  static RuntimeEliminationMappingError of(qorv_protocol::EliminationFrameError error) {
    return {Tag::Frame, static_cast<std::uint8_t>(error)};
  }
  bool operator==(const RuntimeEliminationMappingError&) const = default;
};

std::string message(const RuntimeEliminationMappingError& error);

// One elimination as its lane hands it over: the replicated event (the
// journal gives it its epoch and sequence) and the teams of the victim and,
// with an attacker, of the attacker.
struct JournalElimination {
  qorv_protocol::EliminationEvent event;
  qorv_simulation::Team victim_team = qorv_simulation::Team::A;
  std::optional<qorv_simulation::Team> attacker_team;
  bool operator==(const JournalElimination&) const = default;
};

// Whether a runtime impact's direction is a unit vector in thousandths: each
// component within -1000..=1000 and the squares adding up to
// 900,000..=1,100,000 (about 5 % either way).
bool unit_impact_direction(const qorv_runtime::CombatDestructionImpact& impact);

// The names and teams a lane gives one runtime elimination.
struct EliminationParties {
  qorv_protocol::ProtocolText<64> victim_name;
  qorv_simulation::Team victim_team = qorv_simulation::Team::A;
  std::optional<qorv_protocol::ProtocolText<64>> attacker_name;  // with an attacker
  std::optional<qorv_simulation::Team> attacker_team;            // with an attacker
};

// The journal entry of one runtime elimination: its tick (saturated to the
// signed range), seed, impact, relation, weapon and players, with `parties`
// and `epoch`; the journal gives it its own sequence when it records it.
JournalElimination journal_elimination(const qorv_runtime::CombatEliminationEvent& record, std::uint64_t epoch,
                                       const EliminationParties& parties);

class OfficialEliminationJournal {
 public:
  static constexpr std::size_t kCapacity = 128;

  // Empty: epoch 1, next sequence 1.
  OfficialEliminationJournal();

  // Validates `elimination` and appends it with the current epoch and the
  // next sequence, emptying the oldest entry when the ring is full: the
  // stored record, or SequenceExhausted, or Event with the first failed
  // check (tick negative; an impact that is not a non-zero speed with a unit
  // direction in thousandths; an attacker without complete identity (id,
  // name and team); a relation that does not fit: none without an attacker,
  // with one a same-team relation (Team or SelfInflicted) exactly when the
  // teams match and SelfInflicted exactly when the attacker is the victim).
  // The journal is unchanged by a failure.
  std::expected<JournalElimination, RuntimeEliminationMappingError> record(const JournalElimination& elimination);

  // The next one to four retained eliminations after sequence `after` for a
  // peer at `epoch`, with the retained window and the gap flag (the peer
  // missed eliminations the ring no longer holds); none for another epoch or
  // a peer that has everything.
  std::expected<std::optional<qorv_protocol::EliminationEventFrame>, RuntimeEliminationMappingError> frame_after(
      std::uint64_t epoch, std::uint64_t after) const;

  // A new epoch (1 again past the largest signed 64-bit value) with an
  // empty ring and next sequence 1: the new epoch.
  std::uint64_t prepare_arena_transition();

  std::uint64_t epoch() const { return epoch_; }
  std::uint64_t next_sequence() const { return next_sequence_; }
  std::size_t count() const { return count_; }

 private:
  friend struct JournalTestAccess;
  std::uint64_t epoch_ = 1;
  std::unique_ptr<std::optional<JournalElimination>[]> entries_;
  std::uint64_t next_sequence_ = 1;
  std::uint8_t head_ = 0;
  std::uint8_t count_ = 0;
};

}  // namespace qorv_server
