/*
 * Builds arena data in memory by appending rows to the tables of one PreparedArenaData. Each row
 * takes its table's current size as its index, so index and position agree as long as rows are
 * only appended through these methods. Sockets come first in practice, because edges and hangars
 * refer to them by the index that socket() or relay() returned. References are stored as given,
 * without a lookup, so a test can also name a socket that does not exist.
 */
#pragma once
// Small prepared arenas for the conduit route tests, built table by table.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "qorv_arena_data/prepared_arena.h"

namespace qorv_game_product::testing {

namespace qad = qorv_arena_data;

struct RouteArena {
  qad::PreparedArenaData data;

  // The grid is square: width fills both dimensions, and the tables start with whatever
  // PreparedArenaData holds by default.
  RouteArena(const std::uint32_t width, const std::uint32_t tile) {
    data.grid_width = width;
    data.grid_height = width;
    data.tile_size = tile;
  }

  // An absent y or assembly is stored as absent rather than replaced by zero, whereas relay()
  // passes a real height of 0.
  std::uint32_t socket(const qad::ArenaSocketKind kind, const std::int32_t x, const std::optional<std::int32_t> y,
                       const std::int32_t z, const std::optional<std::uint32_t> assembly = std::nullopt) {
    qad::ArenaSocket s;
    s.index = static_cast<std::uint32_t>(data.sockets.size());
    s.kind = kind;
    s.world_x = x;
    s.world_y = y;
    s.world_z = z;
    s.deployment_assembly_index = assembly;
    data.sockets.push_back(s);
    return s.index;
  }

  // A relay at (x, 0, z) without an assembly.
  std::uint32_t relay(const std::int32_t x, const std::int32_t z) {
    return socket(qad::ArenaSocketKind::Relay, x, 0, z);
  }

  std::uint32_t edge(const std::uint32_t from, const std::uint32_t to, std::initializer_list<std::uint32_t> cells) {
    qad::ArenaPowerEdge e;
    e.index = static_cast<std::uint32_t>(data.edges.size());
    e.from_socket_index = from;
    e.to_socket_index = to;
    // Must be read before the insert below, since the cells of all edges share one flat list. A
    // first edge with 3 cells gets start 0 and count 3; a second with 2 cells gets start 3 and
    // count 2. An empty list gives count 0.
    e.first_route_cell = static_cast<std::uint32_t>(data.edge_route_cell_indices.size());
    e.route_cell_count = static_cast<std::uint32_t>(cells.size());
    data.edge_route_cell_indices.insert(data.edge_route_cell_indices.end(), cells);
    data.edges.push_back(e);
    return e.index;
  }

  // An underpass with the given half width through samples (x, y, z).
  void underpass(const std::int32_t half_width,
                 std::initializer_list<std::tuple<std::int32_t, std::int32_t, std::int32_t>> samples) {
    qad::ArenaRelayUnderpass u;
    u.index = static_cast<std::uint32_t>(data.relay_underpasses.size());
    u.route_half_width = half_width;
    // Samples keep the caller's order, and all carry the same label "s", so they can't be told
    // apart by it.
    for (const auto& [x, y, z] : samples) u.route_samples.push_back({"s", x, y, z});
    data.relay_underpasses.push_back(std::move(u));
  }

  // An infrastructure product; with a bay collar of the given half extents
  // (millimetres) when they are given.
  std::uint32_t product(const std::optional<std::pair<std::int32_t, std::int32_t>> collar) {
    qad::ArenaInfrastructureProduct p;
    p.index = static_cast<std::uint32_t>(data.infrastructure_products.size());
    qad::ArenaInfrastructureComponent frame;
    frame.role = qad::ArenaInfrastructureRole::TowerFrame;
    // The frame is present with or without a collar and reaches 100 m to each side, so a collar of
    // ordinary size is much smaller than it.
    frame.local_half_extent_x_millimeters = 100000;
    frame.local_half_extent_z_millimeters = 100000;
    p.components.push_back(frame);
    if (collar) {
      qad::ArenaInfrastructureComponent c;
      c.role = qad::ArenaInfrastructureRole::BayCollar;
      c.local_half_extent_x_millimeters = collar->first;
      c.local_half_extent_z_millimeters = collar->second;
      p.components.push_back(c);
    }
    data.infrastructure_products.push_back(std::move(p));
    // Read back from the table because p has been moved from.
    return data.infrastructure_products.back().index;
  }

  // A hangar rooted at `root` with its power terminal (each value optional).
  void hangar(const std::uint32_t root, std::optional<std::int32_t> tx, std::optional<std::int32_t> ty,
              std::optional<std::int32_t> tz, std::optional<std::int32_t> fx, std::optional<std::int32_t> fz) {
    qad::ArenaHangar h;
    h.index = static_cast<std::uint32_t>(data.hangars.size());
    h.root_socket_index = root;
    // Each terminal value is copied independently, so a test can leave out a single coordinate or
    // direction.
    h.compiled_power_terminal_world_x = tx;
    h.compiled_power_terminal_world_y = ty;
    h.compiled_power_terminal_world_z = tz;
    h.compiled_power_terminal_forward_x = fx;
    h.compiled_power_terminal_forward_z = fz;
    data.hangars.push_back(std::move(h));
  }
};

}  // namespace qorv_game_product::testing
