/*
 * Turns loaded arena data into a validated power-grid topology and refuses input the grid cannot
 * represent instead of repairing it. Control enters at prepare_power_grid_topology, which checks
 * the ruleset and table sizes, has build_spec copy sockets, edges and hangars in input order, and
 * hands the result to the spec's own validation with the match rules. A refusal carries a kind
 * with up to two numbers, or a nested topology error. What the numbers mean depends on the kind,
 * so message and the refusing code must agree. Nothing is kept between calls.
 */
#include "qorv_runtime/power_grid_arena.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>

namespace qorv_runtime::power_grid_arena {
namespace {

using namespace qorv_simulation;
using qorv_arena_data::ArenaSocketKind;
using Kind = PowerGridArenaErrorKind;

// Compared exactly with envelope ids in build_spec; a product without this id gives its socket no
// deployment exclusion.
constexpr std::string_view kExclusionEnvelope = "above-deck-ship-exclusion";
// The one edge capacity accepted. Edges in the spec hold just their two ends, so another capacity
// would be lost without notice if it were let through.
constexpr std::int32_t kBinaryLinkCapacity = 100;

std::unexpected<PowerGridArenaError> refuse(Kind kind, std::uint64_t first = 0, std::uint64_t second = 0) {
  return std::unexpected(PowerGridArenaError{kind, first, second, {}});
}

// Having no default lets a compiler that warns about unhandled enumerators point here when a kind
// is added. PowerCore maps to none, so one such socket makes build_spec refuse the whole arena.
std::optional<PowerGridSocketKind> grid_kind(ArenaSocketKind kind) {
  switch (kind) {
    case ArenaSocketKind::Relay: return PowerGridSocketKind::Relay;
    case ArenaSocketKind::Utility: return PowerGridSocketKind::Utility;
    case ArenaSocketKind::HangarRoot: return PowerGridSocketKind::HangarRoot;
    case ArenaSocketKind::PowerCore: return std::nullopt;
  }
  return std::nullopt;
}

// Facing codes 0..3 for the unit facings (-1, 0), (1, 0), (0, -1), (0, 1).
std::optional<std::uint8_t> facing_code(std::int32_t x, std::int32_t z) {
  if (x == -1 && z == 0) return 0;
  if (x == 1 && z == 0) return 1;
  if (x == 0 && z == -1) return 2;
  if (x == 0 && z == 1) return 3;
  // Diagonals, (0, 0) and longer vectors such as (2, 0) have no code, and build_spec refuses the
  // pad.
  return std::nullopt;
}

std::optional<SocketIndex> compact(std::uint32_t index) {
  // Tested before the narrowing cast, which would otherwise wrap a large index onto a different
  // socket. Whether the socket exists is not decided here.
  if (index > std::numeric_limits<SocketIndex>::max()) return std::nullopt;
  return static_cast<SocketIndex>(index);
}

std::expected<PowerGridTopologySpec, PowerGridArenaError> build_spec(const qorv_arena_data::PreparedArenaData& data) {
  PowerGridTopologySpec spec;
  spec.sockets.reserve(data.sockets.size());
  for (std::size_t i = 0; i < data.sockets.size(); ++i) {
    const qorv_arena_data::ArenaSocket& socket = data.sockets[i];
    const auto kind = grid_kind(socket.kind);
    // Refuses instead of skipping: edges and hangars name sockets by position, so dropping one
    // would shift every later index.
    if (!kind) return refuse(Kind::UnsupportedSocketKind, i);
    PowerGridSocketSpec out{.position = {socket.world_x, socket.world_z}, .kind = *kind};
    if (socket.deployment_assembly_index) {
      const std::uint32_t assembly = *socket.deployment_assembly_index;
      // The assembly index is data from the arena, so it is bounded before it is used as a
      // subscript. Both numbers go into the refusal because the message names socket and product.
      if (assembly >= data.infrastructure_products.size()) {
        return refuse(Kind::MissingInfrastructureProduct, i, assembly);
      }
      const qorv_arena_data::ArenaInfrastructureProduct& product = data.infrastructure_products[assembly];
      if (product.socket_kind != socket.kind) return refuse(Kind::KindMismatch, i, assembly);
      const auto envelope = std::find_if(product.envelopes.begin(), product.envelopes.end(),
                                         [](const auto& e) { return e.id == kExclusionEnvelope; });
      if (envelope != product.envelopes.end()) {
        // The extents become unsigned below, where -1 would turn into 4294967295. Zero is
        // accepted.
        if (envelope->half_extent_x_millimeters < 0 || envelope->half_extent_z_millimeters < 0) {
          return refuse(Kind::InvalidExclusionEnvelope, i);
        }
        out.deployment_exclusion = PowerGridDeploymentExclusion{
            envelope->center_x_millimeters, envelope->center_z_millimeters,
            static_cast<std::uint32_t>(envelope->half_extent_x_millimeters),
            static_cast<std::uint32_t>(envelope->half_extent_z_millimeters)};
      }
    }
    spec.sockets.push_back(out);
  }

  spec.edges.reserve(data.edges.size());
  for (std::size_t i = 0; i < data.edges.size(); ++i) {
    const qorv_arena_data::ArenaPowerEdge& edge = data.edges[i];
    if (edge.capacity != kBinaryLinkCapacity) return refuse(Kind::EdgeCapacity, i);
    const auto from = compact(edge.from_socket_index);
    // The number reported is the socket index that did not fit, not the edge's position, since the
    // message for this kind speaks of a socket index.
    if (!from) return refuse(Kind::IndexOutOfCompactRange, edge.from_socket_index);
    const auto to = compact(edge.to_socket_index);
    if (!to) return refuse(Kind::IndexOutOfCompactRange, edge.to_socket_index);
    spec.edges.push_back({*from, *to});
  }

  spec.hangars.reserve(data.hangars.size());
  for (std::size_t i = 0; i < data.hangars.size(); ++i) {
    const qorv_arena_data::ArenaHangar& hangar = data.hangars[i];
    PowerGridHangarSpec out;
    if (hangar.team_slot == "team-a") {
      out.side = PhysicalSide::A;
    } else if (hangar.team_slot == "team-b") {
      out.side = PhysicalSide::B;
    } else {
      return refuse(Kind::UnsupportedHangarSide, i);
    }
    out.staging_pads.reserve(hangar.staging_pads.size());
    for (std::size_t p = 0; p < hangar.staging_pads.size(); ++p) {
      const qorv_arena_data::ArenaSpawnPad& pad = hangar.staging_pads[p];
      const auto facing = facing_code(pad.facing_x, pad.facing_z);
      if (!facing) return refuse(Kind::PadFacingNotCardinal, i, p);
      out.staging_pads.push_back({{pad.world_x, pad.world_z}, *facing});
    }
    const auto root = compact(hangar.root_socket_index);
    if (!root) return refuse(Kind::IndexOutOfCompactRange, hangar.root_socket_index);
    out.root = *root;
    spec.hangars.push_back(std::move(out));
  }
  return spec;
}

}  // namespace

std::string message(const PowerGridArenaError& error) {
  const std::string first = std::to_string(error.first);
  const std::string second = std::to_string(error.second);
  switch (error.kind) {
    case Kind::RulesetMismatch: return "arena and power-grid ruleset compatibility do not match";
    case Kind::UnsupportedSocketKind: return "arena socket " + first + " is not a shipping power-grid socket";
    case Kind::UnsupportedHangarSide: return "arena hangar " + first + " has an unsupported physical side";
    case Kind::IndexOutOfCompactRange:
      return "arena socket index " + first + " exceeds the compact simulation range";
    case Kind::EdgeCapacity: return "arena edge " + first + " is not a binary power link";
    case Kind::PadFacingNotCardinal:
      return "arena hangar " + first + " staging pad " + second + " does not use a cardinal unit facing";
    case Kind::MissingInfrastructureProduct:
      return "arena socket " + first + " references missing infrastructure product " + second;
    case Kind::KindMismatch:
      return "arena socket " + first + " and infrastructure product " + second + " have different kinds";
    case Kind::InvalidExclusionEnvelope:
      return "arena socket " + first + " has an invalid deployment exclusion envelope";
    case Kind::Allocation: return "power-grid topology allocation failed";
    case Kind::Topology: return qorv_simulation::message(error.topology);
    case Kind::ReplicatedCapacity:
      // Both capacity refusals share one kind, and second alone tells them apart. The wording
      // therefore relies on the edge and socket capacities being different numbers.
      return std::string(error.second == kReplicatedEdgeCapacity ? "arena edge count " : "arena socket count ") + first +
             " exceeds the replicated capacity " + second;
  }
  return "power-grid topology allocation failed";
}

std::expected<PowerGridTopology, PowerGridArenaError> prepare_power_grid_topology(
    const qorv_arena_data::PreparedArena& arena, const MatchRules& rules) {
  const auto& ruleset = arena.data.artifact.ruleset_version;
  // An arena that states no ruleset version is refused just like one that states a different
  // version.
  if (!ruleset || *ruleset != kPowerGridRuleset) return refuse(Kind::RulesetMismatch);
  // Both table sizes are checked before build_spec reserves or copies anything. A table exactly at
  // its capacity passes.
  if (arena.data.sockets.size() > kReplicatedSocketCapacity) {
    return refuse(Kind::ReplicatedCapacity, arena.data.sockets.size(), kReplicatedSocketCapacity);
  }
  if (arena.data.edges.size() > kReplicatedEdgeCapacity) {
    return refuse(Kind::ReplicatedCapacity, arena.data.edges.size(), kReplicatedEdgeCapacity);
  }
  // Building and validating allocate, so running out of memory becomes an ordinary refusal here.
  // Other exceptions still reach the caller.
  try {
    auto spec = build_spec(arena.data);
    if (!spec) return std::unexpected(spec.error());
    // validate runs on the moved spec, which must not be read afterwards.
    auto topology = std::move(*spec).validate(rules);
    if (!topology) return std::unexpected(PowerGridArenaError{Kind::Topology, 0, 0, topology.error()});
    return std::move(*topology);
  } catch (const std::bad_alloc&) {
    return refuse(Kind::Allocation);
  }
}

}  // namespace qorv_runtime::power_grid_arena
