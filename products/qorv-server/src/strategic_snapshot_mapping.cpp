/*
 * Turns the runtime's view of a strategic match into a validated protocol state. The entry points
 * first refuse a missing arena, a missing match or too many records; ships, deployables,
 * designations and objective focus are then mapped in that order, and the first error ends the
 * work. Actor names become checked protocol identities on the way, and each ship and deployable
 * passes its own protocol check before the state as a whole is checked. The result carries the
 * fixed ship and deployable arrays beside the state, with placeholders in the slots that no record
 * fills.
 */
#include "qorv_server/strategic_snapshot_mapping.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "qorv_simulation/power_grid_match.h"

namespace qorv_server {
namespace {

using qorv_protocol::StrategicActorId;
using qorv_protocol::StrategicDeployable;
using qorv_protocol::StrategicShip;
using Error = StrategicSnapshotMappingError;
using Kind = StrategicSnapshotMappingErrorKind;

constexpr std::string_view kRuleset = "power-grid-v1";
constexpr std::string_view kRulesetDigest = "96214816b61d7bcc603234e73685fdd90781214c9406565f68190c5889678d65";
// Must stay a valid StrategicActorId: both mapping functions dereference the parse result without
// testing it.
constexpr std::string_view kPlaceholderActor = "empty";
constexpr std::size_t kHangars = 2;

Error error_of(Kind kind) { return Error{kind}; }
Error protocol(qorv_protocol::StrategicStateValueError e) { return Error{Kind::Protocol, e}; }

// The identity when it is valid and names a player.
std::optional<StrategicActorId> player_identity(std::string_view text) {
  auto id = StrategicActorId::try_new(text);
  if (!id || !id->names_player()) return std::nullopt;
  return id;
}

// Maps ship records into the front of a fixed array, keeping their order. The caller must have
// checked the count against kMaxShips, because the slots are indexed here without a bounds test.
std::expected<std::array<StrategicShip, qorv_protocol::StrategicState::kMaxShips>, Error> map_ships(
    const RuntimeStrategicReplicationSnapshot& view) {
  StrategicShip placeholder;
  placeholder.actor = *StrategicActorId::try_new(kPlaceholderActor);
  placeholder.team = qorv_protocol::ReplicatedTeam::A;
  std::array<StrategicShip, qorv_protocol::StrategicState::kMaxShips> slots;
  // Slots past the last record keep this placeholder, so with 3 records slots 0 to 2 are real and
  // the rest name the placeholder actor on team A.
  slots.fill(placeholder);
  for (std::size_t i = 0; i < view.ships.size(); ++i) {
    const StrategicShipRecord& record = view.ships[i];
    auto actor = player_identity(record.actor);
    if (!actor) return std::unexpected(error_of(Kind::ActorIdentity));
    auto control = map_control_result(record);
    if (!control) return std::unexpected(control.error());
    // The record's plain values are copied first and the two mapped fields are then written over
    // them, so whatever the values held for those fields does not survive.
    StrategicShip ship = record.values;
    ship.actor = *actor;
    ship.deployable_request = *control;
    auto checked = StrategicShip::try_new(ship);
    if (!checked) return std::unexpected(protocol(checked.error()));
    slots[i] = *checked;
  }
  return slots;
}

// A target has three forms: none gives an empty optional, a player name must pass player_identity,
// and a numeric id becomes a text identity. The outer expected carries failure, so having no
// target is a success.
std::expected<std::optional<StrategicActorId>, Error> deployable_target(const StrategicDeployableTarget& target) {
  if (std::holds_alternative<std::monostate>(target)) return std::optional<StrategicActorId>{};
  if (const auto* player = std::get_if<std::string_view>(&target)) {
    auto id = player_identity(*player);
    if (!id) return std::unexpected(error_of(Kind::ActorIdentity));
    return std::optional<StrategicActorId>{*id};
  }
  const std::int64_t deployable = std::get<DeployableIdTarget>(target).id;
  // Deployable ids start at 1; zero and negative ids are refused as bad identities.
  if (deployable < 1) return std::unexpected(error_of(Kind::ActorIdentity));
  // Room for the longest case: the prefix takes 11 characters and a positive 64-bit id at most 19
  // digits, 30 of the 40. That is why the to_chars result is used without an error test. Id 7
  // becomes "deployable-7".
  std::array<char, 40> text{};
  constexpr std::string_view kPrefix = "deployable-";
  std::copy(kPrefix.begin(), kPrefix.end(), text.begin());
  const auto written = std::to_chars(text.data() + kPrefix.size(), text.data() + text.size(), deployable);
  auto id = StrategicActorId::try_new({text.data(), static_cast<std::size_t>(written.ptr - text.data())});
  if (!id) return std::unexpected(error_of(Kind::ActorIdentity));
  return std::optional<StrategicActorId>{*id};
}

// Same scheme as map_ships: records fill the front and placeholders the rest. The operator must be
// a player, while the target may be a player, another deployable or nothing. The caller must have
// checked the count against kMaxDeployables.
std::expected<std::array<StrategicDeployable, qorv_protocol::StrategicState::kMaxDeployables>, Error> map_deployables(
    const RuntimeStrategicReplicationSnapshot& view) {
  StrategicDeployable placeholder;
  placeholder.operator_id = *StrategicActorId::try_new(kPlaceholderActor);
  std::array<StrategicDeployable, qorv_protocol::StrategicState::kMaxDeployables> slots;
  slots.fill(placeholder);
  for (std::size_t i = 0; i < view.deployables.size(); ++i) {
    const StrategicDeployableRecord& record = view.deployables[i];
    auto operator_id = player_identity(record.operator_actor);
    if (!operator_id) return std::unexpected(error_of(Kind::ActorIdentity));
    auto target = deployable_target(record.target);
    if (!target) return std::unexpected(target.error());
    StrategicDeployable deployable = record.values;
    deployable.operator_id = *operator_id;
    deployable.target = *target;
    // Team index 0 or 1 travels as team A (1) or B (2); anything else is
    // refused below as an invalid relationship.
    deployable.team = record.team_index < 2 ? static_cast<qorv_protocol::ReplicatedTeam>(record.team_index + 1)
                                            : qorv_protocol::ReplicatedTeam::None;
    auto checked = StrategicDeployable::try_new(deployable);
    if (!checked) return std::unexpected(protocol(checked.error()));
    slots[i] = *checked;
  }
  return slots;
}

std::expected<qorv_protocol::StrategicDesignation, Error> map_designation(const StrategicDesignationRecord& record) {
  qorv_protocol::StrategicDesignation designation = record.values;
  // Cleared so that the designator can come only from the checked target name; a record without a
  // target ends with none.
  designation.designator.reset();
  if (record.target) {
    auto id = player_identity(*record.target);
    if (!id) return std::unexpected(error_of(Kind::ActorIdentity));
    designation.designator = *id;
  }
  return designation;
}

// Finds each team's single focus, index 0 for team A and 1 for team B. Without a match both stay
// empty, which is not an error.
std::expected<std::array<std::optional<std::uint16_t>, 2>, Error> map_objectives(
    const RuntimeStrategicReplicationSnapshot& view) {
  std::array<std::optional<std::uint16_t>, 2> focus{};
  if (view.match == nullptr) return focus;
  // One buffer serves both teams in turn. That works because objective_focus returns the target by
  // value, so nothing still points into the buffer when the second projection reuses it.
  auto buffer = qorv_simulation::PowerGridObjectiveBuffer::create(objective_buffer_capacity(view.sockets.size()));
  if (!buffer) return std::unexpected(Error{Kind::Objectives, {}, buffer.error()});
  for (const auto team : {qorv_simulation::Team::A, qorv_simulation::Team::B}) {
    const auto projection = view.match->project_objectives(team, *buffer);
    if (!projection) return std::unexpected(Error{Kind::Objectives, {}, projection.error()});
    focus[team == qorv_simulation::Team::A ? 0 : 1] = objective_focus(*projection);
  }
  return focus;
}

}  // namespace

std::string message(const StrategicSnapshotMappingError& error) {
  switch (error.kind) {
    case Kind::MissingArena: return "strategic replication requires an active arena";
    case Kind::MissingPowerGridMatch: return "strategic replication requires a power-grid match";
    case Kind::Capacity: return "strategic arena exceeds protocol capacity";
    case Kind::MissingSocket: return "strategic snapshot is missing a socket";
    case Kind::MissingEdge: return "strategic snapshot is missing an edge";
    case Kind::MissingShip: return "strategic snapshot is missing a ship";
    case Kind::MissingDeployable: return "strategic snapshot is missing a deployable";
    case Kind::MissingDeployableControl: return "strategic snapshot is missing a deployable control result";
    case Kind::RulesetIdentity: return "strategic ruleset identity is invalid";
    case Kind::ActorIdentity: return "strategic actor identity is invalid";
    case Kind::Objectives: return qorv_simulation::message(error.objectives);
    case Kind::Protocol: return std::string(qorv_protocol::message(error.protocol));
  }
  return "strategic snapshot mapping failed";
}

// Keeps unknown apart from false: absent is 0, false is 1 and true is 2.
std::uint8_t optional_flag_byte(std::optional<bool> flag) { return flag ? (*flag ? 2 : 1) : 0; }

// Reads the outcome of a ship's last deployable control. Code -2 means the result is missing and
// is an error, tested first so that a zero sequence cannot hide it. Codes of -3 and below, or
// sequence 0, mean nothing to report; -1 is a refusal, and codes from 0 up carry values.
std::expected<std::optional<qorv_protocol::StrategicDeployableRequest>, Error> map_control_result(
    const StrategicShipRecord& ship) {
  if (ship.control_code == -2) return std::unexpected(error_of(Kind::MissingDeployableControl));
  if (ship.control_code <= -3 || ship.control_sequence == 0) {
    return std::optional<qorv_protocol::StrategicDeployableRequest>{};
  }
  qorv_protocol::StrategicDeployableRequest request;
  // The revision is signed while the sequence is unsigned, so large sequences stop at the maximum:
  // 3,000,000,000 becomes 2,147,483,647 instead of turning negative.
  request.revision = static_cast<std::int32_t>(std::min<std::uint32_t>(ship.control_sequence, INT32_MAX));
  // The shift by three keeps refusals clear of kinds 1 and 2 used below: reason 0 travels as kind
  // 3, reason 2 as kind 5.
  if (ship.control_code == -1) {
    // A refusal: its reason travels plus three, without values.
    request.kind = static_cast<std::uint8_t>(ship.control_reason + 3);
    return request;
  }
  // Code 2 keeps its own kind and sends only the first value; the other codes that get here become
  // kind 1 and send both.
  request.kind = ship.control_code == 2 ? 2 : 1;
  request.first = ship.control_first;
  if (request.kind == 1) request.second = ship.control_second;
  return request;
}

// Picks the highest priority and, on a tie, the lowest target, so the result does not depend on
// the projection's order. With priority 4 on target 9, and priority 7 on targets 12 and 3, the
// focus is 3. An empty projection gives no focus.
std::optional<std::uint16_t> objective_focus(std::span<const qorv_simulation::PowerGridObjective> projection) {
  const qorv_simulation::PowerGridObjective* chosen = nullptr;
  for (const auto& objective : projection) {
    // Kinds above 5 can never become the focus, whatever their priority.
    if (static_cast<std::uint8_t>(objective.kind) > 5) continue;
    if (chosen == nullptr || objective.priority > chosen->priority ||
        (objective.priority == chosen->priority && objective.target < chosen->target)) {
      chosen = &objective;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return chosen->target;
}

// Every socket gets one place and each hangar two: 12 sockets need 12 + 2 * 2 = 16.
std::size_t objective_buffer_capacity(std::size_t socket_count) { return socket_count + 2 * kHangars; }

// The arena is tested before the snapshot, so a runtime with neither reports the missing arena.
std::expected<MappedStrategicSnapshot, Error> MappedStrategicSnapshot::try_from_runtime(
    const StrategicRuntimeSource& runtime) {
  if (!runtime.arena_active) return std::unexpected(error_of(Kind::MissingArena));
  if (runtime.snapshot == nullptr) return std::unexpected(error_of(Kind::MissingPowerGridMatch));
  return try_from_snapshot(*runtime.snapshot);
}

std::expected<MappedStrategicSnapshot, Error> MappedStrategicSnapshot::try_from_snapshot(
    const RuntimeStrategicReplicationSnapshot& view) {
  using qorv_protocol::StrategicState;
  // Has to come before the mapping, whose loops write one slot per record into arrays of exactly
  // these limits. A count equal to its limit still passes.
  if (view.sockets.size() > StrategicState::kMaxSockets || view.edges.size() > StrategicState::kMaxEdges ||
      view.ships.size() > StrategicState::kMaxShips || view.deployables.size() > StrategicState::kMaxDeployables) {
    return std::unexpected(error_of(Kind::Capacity));
  }
  auto ships = map_ships(view);
  if (!ships) return std::unexpected(ships.error());
  auto deployables = map_deployables(view);
  if (!deployables) return std::unexpected(deployables.error());
  std::array<qorv_protocol::StrategicDesignation, 2> designations{};
  for (std::size_t team = 0; team < 2; ++team) {
    auto designation = map_designation(view.designations[team]);
    if (!designation) return std::unexpected(designation.error());
    designations[team] = *designation;
  }
  auto focus = map_objectives(view);
  if (!focus) return std::unexpected(focus.error());
  const auto ruleset = qorv_protocol::ProtocolText<128>::try_new(kRuleset);
  const auto ruleset_digest = qorv_protocol::Sha256Digest::try_new(kRulesetDigest);
  if (!ruleset || !ruleset_digest) return std::unexpected(error_of(Kind::RulesetIdentity));

  // The ship and deployable spans cover only the real records, so the placeholders behind them
  // stay out of the protocol state although the arrays returned below include them.
  const qorv_protocol::StrategicStateParts parts{
      .ruleset = *ruleset,
      .ruleset_digest = *ruleset_digest,
      .arena_digest = view.arena_digest,
      .tick = view.tick,
      .command_sequence = view.command_sequence,
      .finished = view.finished,
      .winner = view.winner,
      .finish_cause = view.finish_cause,
      .capturing_victor = view.capturing_victor,
      .team_counters = view.team_counters,
      .objective_focus = *focus,
      .sockets = view.sockets,
      .edges = view.edges,
      .hangars = view.hangars,
      .ships = std::span(ships->data(), view.ships.size()),
      .deployables = std::span(deployables->data(), view.deployables.size()),
      .designations = designations,
  };
  auto state = StrategicState::try_new(parts);
  if (!state) return std::unexpected(protocol(state.error()));
  return MappedStrategicSnapshot{*state, *ships, *deployables};
}

}  // namespace qorv_server
