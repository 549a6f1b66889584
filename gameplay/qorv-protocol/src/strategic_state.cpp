/*
 * Builds a strategic state from loose parts and looks up targets in it. try_new checks sizes,
 * cross references, duplicates and single records, and copies the parts into the state's own
 * storage only after every check has passed, so a failure never yields a half-filled state.
 * resolve_target later relies on the uniqueness established there, since it stops at the first
 * match.
 */
#include "qorv_protocol/strategic_state.h"

#include <algorithm>
#include <limits>

namespace qorv_protocol {

namespace {

using Error = StrategicStateValueError;

constexpr std::uint64_t kHighestSigned = std::numeric_limits<std::int64_t>::max();

bool is_side(ReplicatedTeam team) { return team == ReplicatedTeam::A || team == ReplicatedTeam::B; }

// Whether any record repeats the `key` of an earlier one.
template <typename Record, typename Key>
bool repeats(std::span<const Record> records, Key&& key) {
  // Compares every pair, so the cost grows with the square of the count. try_new calls this after
  // its capacity check, which keeps the spans short. Empty and single-record spans have no pair
  // and return false.
  for (std::size_t i = 1; i < records.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (key(records[i]) == key(records[j])) return true;
    }
  }
  return false;
}

std::optional<Error> socket_error(const StrategicSocketState& s) {
  if (s.structure > 2 || s.construction_permille > 1000) return Error::Enum;
  if (s.health < 0 || s.construction_cooldown < 0 || s.shield < 0 || s.shield_break_countdown < 0 ||
      s.shield_recovery_delay < 0) {
    return Error::Counter;
  }
  return std::nullopt;
}

std::optional<Error> hangar_error(const StrategicHangarState& h) {
  if (h.capture_permille > 1000 || !is_side(h.owner)) return Error::Team;
  if (h.health < 0) return Error::Counter;
  return std::nullopt;
}

std::optional<Error> designation_error(const StrategicDesignation& d) {
  // A missing revision is accepted, but one that is present can't be 0. The designator is optional
  // in the same way.
  if (d.revision && *d.revision == 0) return Error::Timeline;
  if (d.designator && !d.designator->names_player()) return Error::Identity;
  if (d.tick < 0) return Error::Timeline;
  return std::nullopt;
}

}  // namespace

// Sets only the ruleset and the two digests; try_new fills in everything else once the parts have
// passed.
StrategicState::StrategicState(const StrategicStateParts& parts)
    : ruleset_(parts.ruleset), ruleset_digest_(parts.ruleset_digest), arena_digest_(parts.arena_digest) {}

std::expected<StrategicState, StrategicStateValueError> StrategicState::try_new(const StrategicStateParts& parts) {
  // This has to come before the copies further down, which write into fixed storage without a
  // bounds check of their own.
  if (parts.sockets.size() > kMaxSockets || parts.edges.size() > kMaxEdges || parts.ships.size() > kMaxShips ||
      parts.deployables.size() > kMaxDeployables) {
    return std::unexpected(Error::Capacity);
  }
  // A focus is an index into the sockets: with 3 sockets, 0 to 2 pass and 3 is refused. With no
  // sockets, any focus that is set is refused.
  for (const auto& focus : parts.objective_focus) {
    if (focus && *focus >= parts.sockets.size()) return std::unexpected(Error::Capacity);
  }
  if (repeats(parts.ships, [](const StrategicShip& s) { return s.actor.as_str(); })) {
    return std::unexpected(Error::Identity);
  }
  if (repeats(parts.deployables, [](const StrategicDeployable& d) { return d.id; })) {
    return std::unexpected(Error::Identity);
  }
  if (parts.tick > kHighestSigned || parts.command_sequence > kHighestSigned) {
    return std::unexpected(Error::Timeline);
  }
  for (const auto& socket : parts.sockets) {
    if (const auto error = socket_error(socket)) return std::unexpected(*error);
  }
  for (const auto& hangar : parts.hangars) {
    if (const auto error = hangar_error(hangar)) return std::unexpected(*error);
  }
  for (const auto& designation : parts.designations) {
    if (const auto error = designation_error(designation)) return std::unexpected(*error);
  }
  // Records built around their constructors would make a state whose
  // document no client can read; they are refused here as there.
  for (const auto& ship : parts.ships) {
    // Only the error matters here; the checked copy is dropped, and the original record is copied
    // later.
    if (const auto checked = StrategicShip::try_new(ship); !checked) return std::unexpected(checked.error());
  }
  for (const auto& deployable : parts.deployables) {
    if (const auto checked = StrategicDeployable::try_new(deployable); !checked) {
      return std::unexpected(checked.error());
    }
  }
  StrategicState state(parts);
  state.tick_ = parts.tick;
  state.command_sequence_ = parts.command_sequence;
  state.finished_ = parts.finished;
  state.winner_ = parts.winner;
  state.finish_cause_ = parts.finish_cause;
  state.capturing_victor_ = parts.capturing_victor;
  state.team_counters_ = parts.team_counters;
  state.objective_focus_ = parts.objective_focus;
  // Fills the leading slots only. The counts set below tell how many slots are in use, so both
  // must come from the same spans.
  std::ranges::copy(parts.sockets, state.sockets_.begin());
  std::ranges::copy(parts.edges, state.edges_.begin());
  state.hangars_ = parts.hangars;
  std::ranges::copy(parts.ships, state.ships_.begin());
  std::ranges::copy(parts.deployables, state.deployables_.begin());
  state.designations_ = parts.designations;
  // The counts are narrowed to 8 bits, which holds as long as the capacity limits stay at 255 or
  // less; a count of 256 would be stored as 0.
  state.socket_count_ = static_cast<std::uint8_t>(parts.sockets.size());
  state.edge_count_ = static_cast<std::uint8_t>(parts.edges.size());
  state.ship_count_ = static_cast<std::uint8_t>(parts.ships.size());
  state.deployable_count_ = static_cast<std::uint8_t>(parts.deployables.size());
  return state;
}

// Gives a pointer to the matching record rather than a copy, so the result must not outlive this
// state. An id without a target identity and an id that matches no record both give monostate.
StrategicTargetRef StrategicState::resolve_target(const StrategicActorId& id) const {
  const auto identity = id.target_identity();
  if (!identity) return std::monostate{};
  if (identity->kind == StrategicTargetIdentity::Kind::Player) {
    const auto in_use = ships();
    const auto found =
        std::ranges::find_if(in_use, [&](const StrategicShip& s) { return s.actor.as_str() == identity->player; });
    if (found == in_use.end()) return std::monostate{};
    return &*found;
  }
  const auto in_use = deployables();
  const auto found = std::ranges::find(in_use, identity->deployable, &StrategicDeployable::id);
  if (found == in_use.end()) return std::monostate{};
  return &*found;
}

}  // namespace qorv_protocol
