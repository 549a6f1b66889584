/*
 * Checks a raw grid description and compiles it into an immutable-looking lookup form with
 * adjacency lists. The checks run from simple to structural, and later steps index arrays on the
 * strength of earlier ones, so their order must be kept. Graph checks then run on the compiled
 * adjacency, the match duration is derived, and only after the last possible refusal are the
 * specification's vectors moved into the topology.
 */
#include "qorv_simulation/power_grid_topology.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

namespace qorv_simulation {
namespace {

using Error = PowerGridTopologyError;
using Kind = PowerGridTopologyErrorKind;

std::unexpected<Error> refuse(Error error) { return std::unexpected(error); }

// The range test has to come first, because the kind test uses the root as an index into sockets.
std::optional<Error> validate_roots(const std::vector<PowerGridSocketSpec>& sockets,
                                    std::span<const PowerGridHangarSpec> hangars) {
  for (const PowerGridHangarSpec& hangar : hangars) {
    if (hangar.root >= sockets.size()) return Error{.kind = Kind::RootOutOfRange, .socket = hangar.root};
    if (sockets[hangar.root].kind != PowerGridSocketKind::HangarRoot) {
      return Error{.kind = Kind::RootNotHangarRoot, .socket = hangar.root};
    }
  }
  return std::nullopt;
}

// Pads of one hangar compare by position only; the facing does not count.
bool repeats_a_pad(std::span<const PowerGridStagingPad> pads) {
  std::vector<std::pair<std::int32_t, std::int32_t>> positions;
  positions.reserve(pads.size());
  for (const PowerGridStagingPad& pad : pads) positions.emplace_back(pad.position.x, pad.position.y);
  std::sort(positions.begin(), positions.end());
  return std::adjacent_find(positions.begin(), positions.end()) != positions.end();
}

// Endpoints in range and distinct, in edge order; then the first duplicate
// endpoint pair in (larger, smaller, index) order names its higher index.
std::optional<Error> validate_edges(std::span<const PowerGridEdgeSpec> edges, std::size_t socket_count) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto index = static_cast<EdgeIndex>(i);
    if (edges[i].from >= socket_count || edges[i].to >= socket_count) {
      return Error{.kind = Kind::EdgeEndpointOutOfRange, .edge = index};
    }
    if (edges[i].from == edges[i].to) return Error{.kind = Kind::SelfEdge, .edge = index};
  }
  std::vector<std::tuple<SocketIndex, SocketIndex, EdgeIndex>> keys;
  keys.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Ordering the endpoints makes edges undirected: edge 0 from 2 to 5 and edge 1 from 5 to 2
    // both get the key (5, 2), and edge 1 is reported as the duplicate.
    const auto [low, high] = std::minmax(edges[i].from, edges[i].to);
    keys.emplace_back(high, low, static_cast<EdgeIndex>(i));
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (std::get<0>(keys[i]) == std::get<0>(keys[i - 1]) && std::get<1>(keys[i]) == std::get<1>(keys[i - 1])) {
      return Error{.kind = Kind::DuplicateEdge, .edge = std::get<2>(keys[i])};
    }
  }
  return std::nullopt;
}

// Degree counts, prefix sums, then one fill pass in edge order, so each
// socket's list is in ascending edge order.
void compile_adjacency(std::span<const PowerGridEdgeSpec> edges, std::size_t socket_count,
                       std::vector<std::uint32_t>& offsets, std::vector<EdgeIndex>& list) {
  // Socket s owns the entries from offsets[s] up to offsets[s + 1]. Edges 0-1 and 1-2 over three
  // sockets give offsets 0, 1, 3, 4 and the list 0, 0, 1, 1, so socket 1 holds edges 0 and 1.
  // Endpoints must already be in range.
  offsets.assign(socket_count + 1, 0);
  for (const PowerGridEdgeSpec& edge : edges) {
    ++offsets[edge.from + 1u];
    ++offsets[edge.to + 1u];
  }
  for (std::size_t s = 0; s < socket_count; ++s) offsets[s + 1] += offsets[s];
  list.assign(2 * edges.size(), 0);
  // The fill advances this copy of the start positions, so the offsets themselves stay intact for
  // lookups.
  std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    list[cursor[edges[i].from]++] = static_cast<EdgeIndex>(i);
    list[cursor[edges[i].to]++] = static_cast<EdgeIndex>(i);
  }
}

}  // namespace

// Callable on an rvalue only, since success empties the specification. The first failed check
// decides the error.
std::expected<PowerGridTopology, PowerGridTopologyError> PowerGridTopologySpec::validate(const MatchRules& rules) && {
  if (sockets.empty()) return refuse({.kind = Kind::NoSockets});
  if (sockets.size() > kMaxPowerGridSockets) return refuse({.kind = Kind::SocketCountExceeded});
  if (edges.size() > kMaxPowerGridEdges) return refuse({.kind = Kind::EdgeCountExceeded});
  // The lines below read hangars[0] and hangars[1], so the count must be settled before them.
  if (hangars.size() != 2) return refuse({.kind = Kind::HangarCount, .found = hangars.size()});
  if (hangars[0].side == hangars[1].side) return refuse({.kind = Kind::RepeatedSide, .side = hangars[0].side});
  if (hangars[0].root == hangars[1].root) return refuse({.kind = Kind::RepeatedRoot, .socket = hangars[0].root});
  if (const auto error = validate_roots(sockets, hangars)) return refuse(*error);
  for (const PowerGridHangarSpec& hangar : hangars) {
    // Each hangar is tested alone, so pads of different hangars may share a position.
    if (repeats_a_pad(hangar.staging_pads)) return refuse({.kind = Kind::RepeatedStagingPad, .side = hangar.side});
  }
  if (const auto error = validate_edges(edges, sockets.size())) return refuse(*error);

  PowerGridTopology topology;
  compile_adjacency(edges, sockets.size(), topology.adjacency_offsets_, topology.adjacency_);
  const auto adjacency = [&topology](SocketIndex s) { return topology.adjacency(s); };
  // The topology has its adjacency by now but not yet its edges, which stay in the specification
  // until the end, so the far endpoint is looked up here.
  const auto other_end = [this](EdgeIndex e, SocketIndex s) { return edges[e].from == s ? edges[e].to : edges[e].from; };

  // Defence branches: relay-socket neighbours of each root.
  const std::uint8_t required = rules.hangar_defence_branches;
  for (const PowerGridHangarSpec& hangar : hangars) {
    std::uint32_t count = 0;
    for (const EdgeIndex edge : adjacency(hangar.root)) {
      // Duplicate edges were refused above, so this counts distinct neighbours.
      // PowerGridNetwork::hangar_defence() applies the same threshold to powered relays, which a
      // root with too few relay sockets could never meet.
      if (sockets[other_end(edge, hangar.root)].kind == PowerGridSocketKind::Relay) ++count;
    }
    if (count < required) {
      return refuse({.kind = Kind::DefenceBranches, .side = hangar.side, .count = count, .required = required});
    }
  }

  // Backbone: a breadth-first search over every edge from the first root.
  {
    std::vector<bool> seen(sockets.size(), false);
    std::vector<SocketIndex> queue;
    queue.reserve(sockets.size());
    queue.push_back(hangars[0].root);
    seen[hangars[0].root] = true;
    // Uses an index because the queue grows during the loop. Marking sockets as seen when they are
    // queued keeps each to one entry.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const SocketIndex u = queue[head];
      for (const EdgeIndex edge : adjacency(u)) {
        const SocketIndex v = other_end(edge, u);
        if (!seen[v]) {
          seen[v] = true;
          queue.push_back(v);
        }
      }
    }
    // Only the link between the two roots is required; other sockets may lie apart from it.
    if (!seen[hangars[1].root]) return refuse({.kind = Kind::BackboneDisconnected});
  }

  // Resolved duration: compact arenas keep the base duration.
  const __int128 roots_squared =
      squared_distance(sockets[hangars[0].root].position, sockets[hangars[1].root].position);
  std::uint32_t duration = rules.match_duration_ticks;
  // Comparing squares avoids a square root and its rounding. A distance exactly equal to the
  // radius already counts as extended.
  if (roots_squared >= squared_radius(rules.compact_arena_radius_metres)) {
    // Multiplied in 64 bits and then capped: 18000 ticks with a factor of 2 give 36000, while a
    // product beyond 32 bits becomes the largest 32-bit value instead of wrapping.
    const std::uint64_t extended = std::uint64_t{rules.match_duration_ticks} * rules.extended_duration_factor;
    duration = extended > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                     : static_cast<std::uint32_t>(extended);
  }

  // The structure score of a whole match must fit a signed 64-bit counter.
  const unsigned __int128 score_bound = static_cast<unsigned __int128>(duration) * sockets.size() *
                                        rules.structure_score_per_tick;
  // The bound assumes that each socket scores on every tick: 36000 ticks, 100 sockets and 5 points
  // give 18000000. The product is formed in 128 bits so that it cannot wrap before this test.
  if (score_bound > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return refuse({.kind = Kind::ScoreOverflow});
  }

  // Puts side A at index 0 whatever the input order, so a hangar index also identifies a side. The
  // sides were found to differ above, so one swap is enough.
  if (hangars[1].side == PhysicalSide::A) std::swap(hangars[0], hangars[1]);
  topology.hangars_ = {std::move(hangars[0]), std::move(hangars[1])};
  topology.sockets_ = std::move(sockets);
  topology.edges_ = std::move(edges);
  topology.match_duration_ticks_ = duration;
  return topology;
}

}  // namespace qorv_simulation
