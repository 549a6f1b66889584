#pragma once
// The power-grid topology: the fixed graph of sockets, undirected power edges
// and the two hangars of one match, as the arena gives it
// (PowerGridTopologySpec) and as validation accepts it (PowerGridTopology).
// The topology never changes while a match runs; the energy network keeps the
// changing per-socket state beside it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "qorv_simulation/deployment_exclusion.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/planar_position.h"
#include "qorv_simulation/power_grid_topology_error.h"
#include "qorv_simulation/team.h"

namespace qorv_simulation {

// Position of a socket in the socket vector, and of an edge in the edge vector.
using SocketIndex = std::uint16_t;
using EdgeIndex = std::uint16_t;

// The most sockets and the most edges a topology may have (compact u16 indices).
inline constexpr std::size_t kMaxPowerGridSockets = 65536;
inline constexpr std::size_t kMaxPowerGridEdges = 65536;

enum class PowerGridSocketKind : std::uint8_t { Relay = 0, Utility = 1, HangarRoot = 2 };

struct PowerGridSocketSpec {
  std::optional<PowerGridDeploymentExclusion> deployment_exclusion{};
  PlanarPosition position{};  // whole metres
  PowerGridSocketKind kind = PowerGridSocketKind::Relay;
  bool operator==(const PowerGridSocketSpec&) const = default;
};

// An undirected edge between two sockets.
struct PowerGridEdgeSpec {
  SocketIndex from = 0;
  SocketIndex to = 0;
  bool operator==(const PowerGridEdgeSpec&) const = default;
};

struct PowerGridStagingPad {
  PlanarPosition position{};  // whole metres
  std::uint8_t facing = 0;  // 0..3: the pad faces -x, +x, -y, +y
  bool operator==(const PowerGridStagingPad&) const = default;
};

struct PowerGridHangarSpec {
  std::vector<PowerGridStagingPad> staging_pads{};  // possibly empty
  SocketIndex root = 0;                           // the hangar-root socket
  PhysicalSide side = PhysicalSide::A;
  std::array<std::uint8_t, 5> presentation{};     // hangar presentation data, carried unchanged
  bool operator==(const PowerGridHangarSpec&) const = default;
};

class PowerGridTopology;

struct PowerGridTopologySpec {
  std::vector<PowerGridSocketSpec> sockets{};  // position = SocketIndex
  std::vector<PowerGridEdgeSpec> edges{};      // position = EdgeIndex
  std::vector<PowerGridHangarSpec> hangars{};

  // Validates the description (taken over) against the rules record; the
  // first failing check decides the error. On success the hangars come out
  // ordered by side and the match duration is resolved from the distance of
  // the two hangar roots.
  std::expected<PowerGridTopology, PowerGridTopologyError> validate(const MatchRules& rules) &&;
};

// A validated topology. Only validation builds one; it is immutable.
class PowerGridTopology {
 public:
  std::span<const PowerGridSocketSpec> sockets() const { return sockets_; }
  std::span<const PowerGridEdgeSpec> edges() const { return edges_; }
  // Exactly two hangars: index 0 is side A, index 1 side B.
  const std::array<PowerGridHangarSpec, 2>& hangars() const { return hangars_; }
  // The edges at `socket` in ascending edge order (each edge is listed at
  // both of its endpoints). `socket` must be below the socket count.
  std::span<const EdgeIndex> adjacency(SocketIndex socket) const {
    return std::span<const EdgeIndex>(adjacency_).subspan(adjacency_offsets_[socket],
                                                          adjacency_offsets_[socket + 1u] - adjacency_offsets_[socket]);
  }
  // The endpoint of `edge` that is not `socket`.
  SocketIndex other_end(EdgeIndex edge, SocketIndex socket) const {
    const PowerGridEdgeSpec& e = edges_[edge];
    return e.from == socket ? e.to : e.from;
  }
  // Strategic ticks the match lasts (the resolved duration).
  std::uint32_t match_duration_ticks() const { return match_duration_ticks_; }

 private:
  friend struct PowerGridTopologySpec;
  PowerGridTopology() = default;

  std::vector<PowerGridSocketSpec> sockets_{};
  std::vector<PowerGridEdgeSpec> edges_{};
  std::array<PowerGridHangarSpec, 2> hangars_;
  std::vector<std::uint32_t> adjacency_offsets_;  // socket count + 1 entries
  std::vector<EdgeIndex> adjacency_{};              // 2 x edge count entries
  std::uint32_t match_duration_ticks_ = 0;
};

}  // namespace qorv_simulation
