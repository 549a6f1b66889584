#pragma once
// The power-grid topology of a match, prepared from the active arena's
// tables: its sockets (kind, planar position in whole metres, the deployment
// exclusion box of the socket's structure in millimetres), power edges and
// two hangars with their staging pads, validated against the rules record.
// Pure; keeps no state.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_topology.h"

namespace qorv_runtime::power_grid_arena {

// The ruleset compatibility text an arena must carry.
inline constexpr std::string_view kPowerGridRuleset = "power-grid-v1";

enum class PowerGridArenaErrorKind : std::uint8_t {
  RulesetMismatch,               // the arena is not built for these rules
  UnsupportedSocketKind,         // socket: a power-core socket
  UnsupportedHangarSide,         // hangar: team slot other than "team-a" or "team-b"
  IndexOutOfCompactRange,        // value: a socket index above 65,535
  EdgeCapacity,                  // edge: capacity other than 100
  PadFacingNotCardinal,          // hangar, pad
  MissingInfrastructureProduct,  // socket, assembly
  KindMismatch,                  // socket, assembly
  InvalidExclusionEnvelope,      // socket: a negative half extent
  Allocation,                    // memory for the topology was not available
  Topology,                      // the description was refused: `topology`
  // first: the arena's socket or edge count; second: the capacity it exceeds
  // (kReplicatedSocketCapacity or kReplicatedEdgeCapacity)
  ReplicatedCapacity,
};

// The strategic state every publication of a match carries holds at most 32
// sockets and 48 power edges; an arena with more could never be replicated.
inline constexpr std::uint64_t kReplicatedSocketCapacity = 32;
inline constexpr std::uint64_t kReplicatedEdgeCapacity = 48;

struct PowerGridArenaError {
  PowerGridArenaErrorKind kind = PowerGridArenaErrorKind::RulesetMismatch;
  // The numbers the text names, in its order (see the kinds).
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  qorv_simulation::PowerGridTopologyError topology{};  // Topology only

  bool operator==(const PowerGridArenaError&) const = default;
};

// The fixed English text, e.g. "arena edge 7 is not a binary power link"; a
// refused topology shows the validation's own text.
std::string message(const PowerGridArenaError& error);

// Builds the description from the arena's tables in their order and
// validates it with `rules`. An arena with more sockets or edges than the
// strategic state replicates is refused first, before its tables are read.
std::expected<qorv_simulation::PowerGridTopology, PowerGridArenaError> prepare_power_grid_topology(
    const qorv_arena_data::PreparedArena& arena, const qorv_simulation::MatchRules& rules);

}  // namespace qorv_runtime::power_grid_arena
