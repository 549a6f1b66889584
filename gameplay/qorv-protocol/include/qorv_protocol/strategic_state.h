#pragma once
// StrategicState: the replicated view of one power-grid match: the grid's
// sockets and conduit edges, the two hangars, every ship's and deployable's
// strategic record, each team's designation and objective focus, the match
// clock, outcome and per-team counters, and the identities of the ruleset and
// the arena. Servers build one per strategic publication and encode it
// (strategic_codec.h); clients decode it for presentation. A fixed-size
// value: every array is held at its capacity with a count beside it, the
// places past the count at the records' defaults; nothing allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/strategic_records.h"

namespace qorv_protocol {

// How a match ended ("x").
enum class StrategicFinishCause : std::uint8_t {
  None = 0,           // still running
  HangarCapture = 1,  // a hangar capture ended it
  Timeout = 2,        // the match time ran out
};

// Every member of a state, the arrays as slices, for StrategicState::try_new.
// Team pairs are team A's, then team B's.
struct StrategicStateParts {
  ProtocolText<128> ruleset;                                       // "r", e.g. "power-grid-v1"
  Sha256Digest ruleset_digest;                                     // "rh"
  Sha256Digest arena_digest;                                       // "a": the active arena
  std::uint64_t tick = 0;                                          // "t": 0..=2^63 - 1
  std::uint64_t command_sequence = 0;                              // "q": the last match command applied, 0..=2^63 - 1
  bool finished = false;                                           // "p"
  ReplicatedTeam winner = ReplicatedTeam::None;                    // "w": none while running or after a drawn timeout
  StrategicFinishCause finish_cause = StrategicFinishCause::None;  // "x"
  // "o": the team that completed the deciding hangar capture, else none.
  ReplicatedTeam capturing_victor = ReplicatedTeam::None;
  std::array<std::int64_t, 2> team_counters{};  // "sa", "sb"
  // "of": each team's objective focus socket, below the socket count.
  std::array<std::optional<std::uint16_t>, 2> objective_focus{};
  std::span<const StrategicSocketState> sockets{};  // at most 32
  std::span<const bool> edges{};                    // "e": one per conduit edge, at most 48
  std::array<StrategicHangarState, 2> hangars{StrategicHangarState{}, StrategicHangarState{0, 0, ReplicatedTeam::B}};
  std::span<const StrategicShip> ships{};              // at most 24
  std::span<const StrategicDeployable> deployables{};  // at most 36
  std::array<StrategicDesignation, 2> designations{};
};

// A ship or deployable of a state, by reference into it.
using StrategicTargetRef = std::variant<std::monostate, const StrategicShip*, const StrategicDeployable*>;

class StrategicState {
 public:
  static constexpr std::size_t kMaxSockets = 32;
  static constexpr std::size_t kMaxEdges = 48;
  static constexpr std::size_t kMaxShips = 24;
  static constexpr std::size_t kMaxDeployables = 36;

  // The state, or the first failure of, in this order: more than 32
  // sockets, 48 edges, 24 ships or 36 deployables, or a present objective
  // focus (A's, then B's) not below the socket count, Capacity; a ship actor
  // repeating an earlier ship's Identity; a deployable id repeating an
  // earlier one's Identity; tick or command sequence above 2^63 - 1
  // Timeline; socket by socket, a structure above 2 or progress above 1000
  // Enum, then a negative health, cooldown, shield, break countdown or
  // recovery delay Counter; hangar by hangar, capture above 1000 or an owner
  // that is not A or B Team, negative health Counter; designation by
  // designation, a present revision of 0 Timeline, a designator that is not
  // a player Identity, a negative tick Timeline. The records themselves are
  // checked by their own try_new, not here.
  static std::expected<StrategicState, StrategicStateValueError> try_new(const StrategicStateParts& parts);

  const ProtocolText<128>& ruleset() const { return ruleset_; }
  const Sha256Digest& ruleset_digest() const { return ruleset_digest_; }
  const Sha256Digest& arena_digest() const { return arena_digest_; }
  std::uint64_t tick() const { return tick_; }
  std::uint64_t command_sequence() const { return command_sequence_; }
  bool finished() const { return finished_; }
  ReplicatedTeam winner() const { return winner_; }
  StrategicFinishCause finish_cause() const { return finish_cause_; }
  ReplicatedTeam capturing_victor() const { return capturing_victor_; }
  const std::array<std::int64_t, 2>& team_counters() const { return team_counters_; }
  const std::array<std::optional<std::uint16_t>, 2>& objective_focus() const { return objective_focus_; }
  std::span<const StrategicSocketState> sockets() const { return {sockets_.data(), socket_count_}; }
  std::span<const bool> edges() const { return {edges_.data(), edge_count_}; }
  const std::array<StrategicHangarState, 2>& hangars() const { return hangars_; }
  std::span<const StrategicShip> ships() const { return {ships_.data(), ship_count_}; }
  std::span<const StrategicDeployable> deployables() const { return {deployables_.data(), deployable_count_}; }
  const std::array<StrategicDesignation, 2>& designations() const { return designations_; }

  // The ship or deployable `id` names: for a player identity the first ship
  // whose actor has the same bytes, for a deployable identity the first
  // deployable with that id; nothing when `id` names nothing or nothing
  // matches.
  StrategicTargetRef resolve_target(const StrategicActorId& id) const;

  bool operator==(const StrategicState&) const = default;

 private:
  explicit StrategicState(const StrategicStateParts& parts);

  ProtocolText<128> ruleset_;
  Sha256Digest ruleset_digest_;
  Sha256Digest arena_digest_;
  std::uint64_t tick_ = 0;
  std::uint64_t command_sequence_ = 0;
  bool finished_ = false;
  ReplicatedTeam winner_ = ReplicatedTeam::None;
  StrategicFinishCause finish_cause_ = StrategicFinishCause::None;
  ReplicatedTeam capturing_victor_ = ReplicatedTeam::None;
  std::array<std::int64_t, 2> team_counters_{};
  std::array<std::optional<std::uint16_t>, 2> objective_focus_{};
  std::array<StrategicSocketState, kMaxSockets> sockets_{};
  std::array<bool, kMaxEdges> edges_{};
  std::array<StrategicHangarState, 2> hangars_{};
  std::array<StrategicShip, kMaxShips> ships_{};
  std::array<StrategicDeployable, kMaxDeployables> deployables_{};
  std::array<StrategicDesignation, 2> designations_{};
  std::uint8_t socket_count_ = 0;
  std::uint8_t edge_count_ = 0;
  std::uint8_t ship_count_ = 0;
  std::uint8_t deployable_count_ = 0;
};

}  // namespace qorv_protocol
