/*
 * Checks and builds the power graph of a runtime arena document, made of sockets and the edges
 * that join them. Sockets refer to their adjacent edges through spans of a shared edge index
 * table, and edges refer to sockets by index and to route cells through spans of another table.
 * The arena::validate functions compare these references with table sizes given by the caller, and
 * the prepare functions decode entries into records without repeating those comparisons.
 */
#include "qorv_arena_data/power_graph.h"

#include <string_view>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

// Returns an empty optional for unknown text, so the caller chooses the refusal message. Matching
// is exact: "power-core" is accepted and "Power-Core" is not.
std::optional<ArenaSocketKind> socket_kind_from_text(std::string_view text) {
  if (text == "relay") return ArenaSocketKind::Relay;
  if (text == "power-core") return ArenaSocketKind::PowerCore;
  if (text == "utility") return ArenaSocketKind::Utility;
  if (text == "hangar-root") return ArenaSocketKind::HangarRoot;
  return std::nullopt;
}

namespace arena {
namespace {

// A span [first, first + count) of a pool of `length` entries, compared so
// that no sum can overflow.
ArenaResult<void> span_inside(const qorv_json::Value& entry, const char* first_key, const char* count_key,
                              std::size_t length, std::string_view message) {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  ARENA_ASSIGN(first, required_nonnegative(entry, first_key));
  ARENA_ASSIGN(count, required_nonnegative(entry, count_key));
  // Checking first before subtracting keeps length - first from wrapping. With length 5, first 4
  // and count 1 pass, count 2 is refused because only 1 entry remains, and first 5 with count 0 is
  // a valid empty span.
  if (first > length || count > length - first) return refuse(message);
  return {};
}

ArenaResult<void> socket_index_below(const qorv_json::Value& edge, const char* key, std::size_t socket_count,
                                     std::string_view message) {
  std::uint64_t socket = 0;
  ARENA_ASSIGN(socket, required_nonnegative(edge, key));
  // Indices count from zero, so equality is refused too: with 4 sockets the highest index is 3,
  // and with no sockets no edge can pass.
  if (socket >= socket_count) return refuse(message);
  return {};
}

}  // namespace

// The span is measured against the edge index table, not the edge table itself. The edge numbers
// stored in that table are not looked at here.
ArenaResult<void> validate_sockets(qorv_json::Items sockets, std::size_t socket_edge_index_count) {
  ARENA_TRY(validate_index_table(sockets, "socket index table is not contiguous"));
  for (const qorv_json::Value& socket : sockets) {
    if (!socket.is_object()) return refuse("runtime socket must be an object");
    ARENA_TRY(span_inside(socket, "firstAdjacentEdge", "adjacentEdgeCount", socket_edge_index_count,
                          "socket adjacency span exceeds the edge index table"));
  }
  return {};
}

// The two ends are tested separately against the socket table and are not compared with each
// other.
ArenaResult<void> validate_edges(qorv_json::Items edges, std::size_t socket_count,
                                 std::size_t route_cell_count) {
  ARENA_TRY(validate_index_table(edges, "edge index table is not contiguous"));
  for (const qorv_json::Value& edge : edges) {
    if (!edge.is_object()) return refuse("runtime edge must be an object");
    ARENA_TRY(socket_index_below(edge, "fromSocketIndex", socket_count, "edge source socket is outside the socket table"));
    ARENA_TRY(socket_index_below(edge, "toSocketIndex", socket_count, "edge target socket is outside the socket table"));
    ARENA_TRY(span_inside(edge, "firstRouteCell", "routeCellCount", route_cell_count,
                          "edge route span exceeds the route table"));
  }
  return {};
}

}  // namespace arena

namespace prepared::tables {
namespace {

// Copies the text into an owned string, so the record does not depend on the JSON value.
ArenaResult<std::string> compatible_structure(const qorv_json::Value& element) {
  if (!element.is_string()) return refuse("runtime compatible structure must be a string");
  return std::string(element.text());
}

ArenaResult<ArenaSocket> prepare_socket(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime socket must be an object");
  ArenaSocket socket;
  Entries structures;
  // The key cannot be left out, but required_array accepts an empty list.
  ARENA_ASSIGN(structures, required_array(entry, "compatibleStructures"));
  ARENA_ASSIGN(socket.compatible_structures,
               detail::build_table<std::string>(structures, "prepared compatible-structure allocation failed",
                                                compatible_structure));
  ARENA_ASSIGN(socket.index, required_u32(entry, "index"));
  ARENA_ASSIGN(socket.id, required_string(entry, "id"));
  std::string_view kind;
  ARENA_ASSIGN(kind, required_string(entry, "kind"));
  const auto decoded = socket_kind_from_text(kind);
  if (!decoded) return refuse("runtime socket kind is unsupported");
  socket.kind = *decoded;
  ARENA_ASSIGN(socket.cell_index, required_u32(entry, "cellIndex"));
  ARENA_ASSIGN(socket.world_x, required_i32(entry, "worldX"));
  // worldY may be missing or null and then stays an empty optional, unlike worldX and worldZ, so
  // code that uses the record must handle its absence.
  ARENA_ASSIGN(socket.world_y, optional_i32(entry, "worldY"));
  ARENA_ASSIGN(socket.world_z, required_i32(entry, "worldZ"));
  ARENA_ASSIGN(socket.defence_contribution, required_i32(entry, "defenceContribution"));
  ARENA_ASSIGN(socket.first_adjacent_edge, required_u32(entry, "firstAdjacentEdge"));
  ARENA_ASSIGN(socket.adjacent_edge_count, required_u32(entry, "adjacentEdgeCount"));
  ARENA_ASSIGN(socket.deployment_assembly_index, optional_u32(entry, "deploymentAssemblyIndex"));
  return socket;
}

// Socket indices and the route span are kept as numbers, so they stay meaningful only while the
// socket and route tables keep their document order.
ArenaResult<ArenaPowerEdge> prepare_edge(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime edge must be an object");
  ArenaPowerEdge edge;
  ARENA_ASSIGN(edge.index, required_u32(entry, "index"));
  ARENA_ASSIGN(edge.id, required_string(entry, "id"));
  ARENA_ASSIGN(edge.from_socket_index, required_u32(entry, "fromSocketIndex"));
  ARENA_ASSIGN(edge.to_socket_index, required_u32(entry, "toSocketIndex"));
  ARENA_ASSIGN(edge.capacity, required_i32(entry, "capacity"));
  ARENA_ASSIGN(edge.first_route_cell, required_u32(entry, "firstRouteCell"));
  ARENA_ASSIGN(edge.route_cell_count, required_u32(entry, "routeCellCount"));
  return edge;
}

}  // namespace

ArenaResult<std::vector<ArenaSocket>> prepare_sockets(qorv_json::Items sockets) {
  return detail::build_table<ArenaSocket>(sockets, "prepared socket allocation failed", prepare_socket);
}

ArenaResult<std::vector<ArenaPowerEdge>> prepare_edges(qorv_json::Items edges) {
  return detail::build_table<ArenaPowerEdge>(edges, "prepared edge allocation failed", prepare_edge);
}

}  // namespace prepared::tables
}  // namespace qorv_arena_data
