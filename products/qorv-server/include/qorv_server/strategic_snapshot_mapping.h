#pragma once
// The strategic state clients draw the power grid from, rebuilt from the
// running match for every publication. Shared by both publishers. Keeps no
// state; its only allocation is the objective buffer, released on return.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qorv_protocol/strategic_state.h"
#include "qorv_simulation/power_grid_objective.h"

namespace qorv_simulation {
class PowerGridMatch;
}

namespace qorv_server {

// One fleet ship as the match and the operator state describe it.
struct StrategicShipRecord {
  std::string_view actor;  // 1..=64 bytes, must name a player
  // Everything but the actor and the deployable request is copied.
  qorv_protocol::StrategicShip values;
  std::optional<bool> friendly_field{};
  // The operator's last deployable control result: -3 none, -2 missing, -1
  // refused (with `control_reason`), 0, 1, 2.
  std::int8_t control_code = -3;
  std::uint8_t control_reason = 0;
  std::uint32_t control_sequence = 0;
  std::optional<std::int64_t> control_first{};   // deployable ids the result names
  std::optional<std::int64_t> control_second{};
};

// A deployable's target: none, a player identity, or another deployable.
struct DeployableIdTarget {
  std::int64_t id = 0;
};
using StrategicDeployableTarget = std::variant<std::monostate, std::string_view, DeployableIdTarget>;

struct StrategicDeployableRecord {
  std::string_view operator_actor;  // must name a player
  StrategicDeployableTarget target;
  std::uint8_t team_index = 0;  // 0 team A, 1 team B
  std::optional<bool> flag{};
  // The remaining fields are copied (operator, target and team are replaced).
  qorv_protocol::StrategicDeployable values;
};

struct StrategicDesignationRecord {
  qorv_protocol::StrategicDesignation values;  // designator replaced by `target`
  std::optional<std::string_view> target{};    // must name a player
};

// The borrowed view over one runtime with an active arena and a match.
struct RuntimeStrategicReplicationSnapshot {
  std::span<const qorv_protocol::StrategicSocketState> sockets;  // the match's socket count
  std::span<const bool> edges;
  std::span<const StrategicShipRecord> ships;  // fleet order
  std::span<const StrategicDeployableRecord> deployables;  // DeployableField slots in use
  std::array<qorv_protocol::StrategicHangarState, 2> hangars{};  // team A, team B
  std::array<StrategicDesignationRecord, 2> designations{};
  qorv_protocol::Sha256Digest arena_digest;
  // Match-level lanes.
  std::uint64_t tick = 0;
  std::uint64_t command_sequence = 0;
  bool finished = false;
  qorv_protocol::ReplicatedTeam winner = qorv_protocol::ReplicatedTeam::None;
  qorv_protocol::StrategicFinishCause finish_cause = qorv_protocol::StrategicFinishCause::None;
  qorv_protocol::ReplicatedTeam capturing_victor = qorv_protocol::ReplicatedTeam::None;
  std::array<std::int64_t, 2> team_counters{};
  // The match whose objectives are projected; none projects nothing.
  const qorv_simulation::PowerGridMatch* match = nullptr;
};

// What the runtime offers the mapping: whether an arena is active and, when
// a power-grid match runs, the view over it.
struct StrategicRuntimeSource {
  bool arena_active = false;
  const RuntimeStrategicReplicationSnapshot* snapshot = nullptr;
};

enum class StrategicSnapshotMappingErrorKind : std::uint8_t {
  MissingArena,
  MissingPowerGridMatch,
  Capacity,
  MissingSocket,
  MissingEdge,
  MissingShip,
  MissingDeployable,
  MissingDeployableControl,
  RulesetIdentity,
  ActorIdentity,
  Objectives,
  Protocol,
};

struct StrategicSnapshotMappingError {
  StrategicSnapshotMappingErrorKind kind = StrategicSnapshotMappingErrorKind::Capacity;
  qorv_protocol::StrategicStateValueError protocol = qorv_protocol::StrategicStateValueError::Capacity;
  qorv_simulation::ObjectiveBufferError objectives{};
  bool operator==(const StrategicSnapshotMappingError&) const = default;
};

// The publishers' text, e.g. "strategic replication requires an active arena".
std::string message(const StrategicSnapshotMappingError& error);

// The byte an optional boolean travels as: 0 absent, 1 false, 2 true.
std::uint8_t optional_flag_byte(std::optional<bool> flag);

// The ship's deployable request lane from its control result; none for code
// -3 or sequence 0; MissingDeployableControl for code -2.
std::expected<std::optional<qorv_protocol::StrategicDeployableRequest>, StrategicSnapshotMappingError>
map_control_result(const StrategicShipRecord& ship);

// One team's objective focus: among directives of kind code 0..=5, the one
// with the greatest first field (priority), ties to the smallest second field
// (target); its target. None when no directive qualifies.
std::optional<std::uint16_t> objective_focus(std::span<const qorv_simulation::PowerGridObjective> projection);

// The objective buffer's capacity: the socket count plus twice the hangar
// count (one team's complete projection).
std::size_t objective_buffer_capacity(std::size_t socket_count);

struct MappedStrategicSnapshot {
  qorv_protocol::StrategicState state;
  // Every place of the fixed layout; places past the match's ships and
  // deployables hold the placeholder (actor "empty"). The state carries the
  // places in use.
  std::array<qorv_protocol::StrategicShip, qorv_protocol::StrategicState::kMaxShips> ship_slots{};
  std::array<qorv_protocol::StrategicDeployable, qorv_protocol::StrategicState::kMaxDeployables> deployable_slots{};

  // MissingArena without an active arena, then MissingPowerGridMatch without
  // a match; otherwise try_from_snapshot.
  static std::expected<MappedStrategicSnapshot, StrategicSnapshotMappingError> try_from_runtime(
      const StrategicRuntimeSource& runtime);
  static std::expected<MappedStrategicSnapshot, StrategicSnapshotMappingError> try_from_snapshot(
      const RuntimeStrategicReplicationSnapshot& view);
};

}  // namespace qorv_server
