#pragma once
// The arena's power graph: sockets, where power structures stand, and power
// edges, the conduits between two sockets. Sockets list their edges and edges
// their route cells as spans into two shared index pools of the document
// (`socketEdgeIndices`, `edgeRouteCellIndices`).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

enum class ArenaSocketKind : std::uint8_t { Relay, PowerCore, Utility, HangarRoot };

// One socket. Positions in whole world units (metres).
struct ArenaSocket {
  std::vector<std::string> compatible_structures;  // as written, unchecked
  std::uint32_t index = 0;                         // equals the position
  std::string id;
  ArenaSocketKind kind = ArenaSocketKind::Relay;
  std::uint32_t cell_index = 0;  // not tied to the grid by admission
  std::int32_t world_x = 0;
  std::optional<std::int32_t> world_y;
  std::int32_t world_z = 0;
  std::int32_t defence_contribution = 0;
  // The edges touching the socket: socket_edge_indices[first .. first + count).
  std::uint32_t first_adjacent_edge = 0;
  std::uint32_t adjacent_edge_count = 0;
  // Position in the infrastructure product table of the structure deployed
  // here; not checked by admission.
  std::optional<std::uint32_t> deployment_assembly_index;
};

// One power edge between two sockets (a loop is allowed). Its route is
// edge_route_cell_indices[first_route_cell .. first_route_cell +
// route_cell_count), in the order the route visits the cells.
struct ArenaPowerEdge {
  std::uint32_t index = 0;  // equals the position
  std::string id;
  std::uint32_t from_socket_index = 0;
  std::uint32_t to_socket_index = 0;
  std::int32_t capacity = 0;
  std::uint32_t first_route_cell = 0;
  std::uint32_t route_cell_count = 0;
};

// Parses one of "relay", "power-core", "utility", "hangar-root" (exact bytes).
std::optional<ArenaSocketKind> socket_kind_from_text(std::string_view text);

namespace arena {
// `socket_edge_index_count`: entries of `socketEdgeIndices`.
ArenaResult<void> validate_sockets(qorv_json::Items sockets, std::size_t socket_edge_index_count);
// `route_cell_count`: entries of `edgeRouteCellIndices`.
ArenaResult<void> validate_edges(qorv_json::Items edges, std::size_t socket_count,
                                 std::size_t route_cell_count);
}  // namespace arena

namespace prepared::tables {
ArenaResult<std::vector<ArenaSocket>> prepare_sockets(qorv_json::Items sockets);
ArenaResult<std::vector<ArenaPowerEdge>> prepare_edges(qorv_json::Items edges);
}  // namespace prepared::tables

}  // namespace qorv_arena_data
