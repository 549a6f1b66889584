// Random topologies, structures and damage: the network's powered sockets,
// live edges, distances and screening against an independent flood fill, and
// the same structures reached in two different orders giving the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_simulation/power_grid_network.h"
#include "topology_builders.h"

namespace qorv_simulation {
namespace network_property_test {
namespace {

using Kind = PowerGridStructureKind;

// This is a randomised check of the power network against a second, simpler calculation of the
// same results. One seeded generator supplies the topologies, the play and the build orders, so a
// failing round can be repeated. Each round first plays random actions on one network and compares
// it with a flood fill after every step. It then picks a reachable set of structures on a scratch
// network and builds that set twice, once directly and once with detours. The two networks must
// end with the same ownership, power, distances and screening.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, n).
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  // The list must not be empty: below(0) would wrap n - 1 round to the largest size and index far
  // outside it.
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
  // Shuffles draw from this same engine, so the single seed fixes them as well.
  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

// Up to 64 sockets, two roots with two relay neighbours each, a random
// spanning tree, extra edges, random positions and edge orientations.
PowerGridTopologySpec random_spec(Random& random) {
  // Gives 6 to 64 sockets. Six is the least that can hold two roots and the two relays beside
  // each.
  const std::size_t n = 6 + random.below(59);
  PowerGridTopologySpec spec;
  spec.sockets.resize(n);
  for (auto& socket : spec.sockets) {
    socket.position = {static_cast<std::int32_t>(random.below(3000)), static_cast<std::int32_t>(random.below(3000))};
    // About 80% become relays, 18% utility sockets and 2% roots. Those last ones get no hangar
    // entry, so the network also meets root sockets that supply no power.
    socket.kind = random.chance(0.8)   ? PowerGridSocketKind::Relay
                  : random.chance(0.9) ? PowerGridSocketKind::Utility
                                       : PowerGridSocketKind::HangarRoot;
  }
  std::vector<SocketIndex> order(n);
  std::iota(order.begin(), order.end(), SocketIndex{0});
  std::shuffle(order.begin(), order.end(), random.engine());
  const SocketIndex root_a = order[0], root_b = order[1];
  spec.sockets[root_a].kind = PowerGridSocketKind::HangarRoot;
  spec.sockets[root_b].kind = PowerGridSocketKind::HangarRoot;
  // Overrides the random kinds, so each hangar root has two relay neighbours to build on.
  for (std::size_t i = 2; i < 6; ++i) spec.sockets[order[i]].kind = PowerGridSocketKind::Relay;

  std::set<std::pair<SocketIndex, SocketIndex>> pairs;
  const auto connect = [&pairs](SocketIndex u, SocketIndex v) {
    // Ordering each pair and keeping it in a set drops duplicates in either direction, and
    // self-loops are skipped, so random picks can repeat without harm.
    if (u != v) pairs.insert(std::minmax(u, v));
  };
  connect(root_a, order[2]);
  connect(root_a, order[3]);
  connect(root_b, order[4]);
  connect(root_b, order[5]);
  std::shuffle(order.begin(), order.end(), random.engine());
  // Linking each socket to one earlier in the shuffled order makes the whole graph connected,
  // whatever the extra edges add.
  for (std::size_t i = 1; i < n; ++i) connect(order[i], order[random.below(i)]);
  const std::size_t extra = random.below(n + 1);
  for (std::size_t i = 0; i < extra; ++i) connect(static_cast<SocketIndex>(random.below(n)), static_cast<SocketIndex>(random.below(n)));
  // The set yields pairs sorted with the lower index first. Random direction and a shuffle remove
  // that pattern, so results can't lean on edge order or orientation.
  for (const auto& [u, v] : pairs) spec.edges.push_back(random.chance(0.5) ? PowerGridEdgeSpec{u, v} : PowerGridEdgeSpec{v, u});
  std::shuffle(spec.edges.begin(), spec.edges.end(), random.engine());

  spec.hangars = {{.root = root_a, .side = PhysicalSide::A}, {.root = root_b, .side = PhysicalSide::B}};
  // The list order of the two hangars also varies, so code that takes the first entry to be side A
  // would be caught.
  if (random.chance(0.5)) std::swap(spec.hangars[0], spec.hangars[1]);
  return spec;
}

// Power is passed in rather than read from the socket, so the check uses the flood fill's own
// answer and not the one under test.
bool relay_in_service(const SocketState& s, bool powered) {
  return s.structure == Kind::Relay && s.hull > 0 && s.progress_permille == 1000 && powered;
}

// The first difference between the network and a flood fill over its edge
// list (relaxation until nothing changes), or "" when they agree.
std::string flood_fill_mismatch(const PowerGridNetwork& network) {
  const auto sockets = network.sockets();
  const auto edges = network.topology().edges();
  const std::size_t n = sockets.size();
  std::vector<bool> powered(n, false);
  for (const auto& hangar : network.topology().hangars()) {
    // Only roots listed as hangars feed the fill, and only while operational.
    if (sockets[hangar.root].operational()) powered[hangar.root] = true;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& e : edges) {
      for (const auto& [x, y] : {std::pair{e.from, e.to}, std::pair{e.to, e.from}}) {
        // Power crosses an edge in either direction, but only between sockets of one owner and
        // into an operational one. Flags only ever turn on, so the loop ends.
        if (powered[x] && !powered[y] && sockets[y].owner == sockets[x].owner && sockets[y].operational()) {
          powered[y] = changed = true;
        }
      }
    }
  }
  std::vector<bool> live(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    live[i] = powered[edges[i].from] && powered[edges[i].to] && sockets[edges[i].from].owner == sockets[edges[i].to].owner;
  }
  std::vector<std::uint32_t> distance(n, kUnreachedDistance);
  for (const auto& hangar : network.topology().hangars()) {
    if (powered[hangar.root]) distance[hangar.root] = 0;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (!live[i]) continue;
      for (const auto& [x, y] : {std::pair{edges[i].from, edges[i].to}, std::pair{edges[i].to, edges[i].from}}) {
        // An unreached socket offers no distance, which keeps the marker value out of the sum.
        // Distances only shrink, so this loop ends too.
        if (distance[x] != kUnreachedDistance && distance[x] + 1 < distance[y]) {
          distance[y] = distance[x] + 1;
          changed = true;
        }
      }
    }
  }
  std::ostringstream out;
  for (std::size_t s = 0; s < n; ++s) {
    if (sockets[s].powered != powered[s]) out << "socket " << s << " powered " << sockets[s].powered;
    if (network.distances()[s] != distance[s]) out << "socket " << s << " distance " << network.distances()[s] << " not " << distance[s];
    std::optional<SocketIndex> by;
    if (relay_in_service(sockets[s], powered[s]) && distance[s] != kUnreachedDistance) {
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!live[i] || (edges[i].from != s && edges[i].to != s)) continue;
        const SocketIndex c = edges[i].from == s ? edges[i].to : edges[i].from;
        if (!relay_in_service(sockets[c], powered[c]) || distance[c] <= distance[s]) continue;
        // The screening relay must be farther from the root than the one it screens; the nearest
        // such relay wins, then the lowest index. For a relay at distance 2 with live relay
        // neighbours 7 and 4 at distance 3, socket 4 is chosen, and a neighbour at distance 1 is
        // passed over.
        if (!by || distance[c] < distance[*by] || (distance[c] == distance[*by] && c < *by)) by = c;
      }
    }
    // The flag and the index are stored separately, so both are checked and must agree.
    if (sockets[s].screened != by.has_value() || sockets[s].screened_by != by) out << "socket " << s << " screening";
    if (!out.str().empty()) return out.str();
  }
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if ((network.live_edges()[i] != 0) != live[i]) out << "edge " << i << " live " << int(network.live_edges()[i]);
  }
  return out.str();
}

// The sizes run from a scratch to a hit large enough to be used below for tearing structures down.
constexpr std::uint32_t kDamages[] = {1, 100, 999, 2500, 3749, 5000, 100000};

Team random_team(Random& random) { return random.chance(0.5) ? Team::A : Team::B; }
Kind random_kind(Random& random) { return random.chance(0.7) ? Kind::Relay : Kind::PowerCore; }

// Random constructions, completions, ticks and hits; checked after each step.
void random_play(PowerGridNetwork& network, Random& random, int steps) {
  const std::size_t n = network.sockets().size();
  for (int step = 0; step < steps; ++step) {
    const auto socket = static_cast<SocketIndex>(random.below(n));
    switch (random.below(5)) {
      // Results are dropped on purpose: a refused action is a valid step too, and the network must
      // still match the fill after it. Hits fall to two of the five draws, so structures are lost
      // as well as built.
      case 0: (void)network.begin_construction(socket, random_team(random), random_kind(random)); break;
      case 1: (void)network.stage_commissioned_structure_for_acceptance(socket, random_team(random), random_kind(random)); break;
      case 2:
        for (std::size_t t = random.below(120); t > 0; --t) network.advance_tick();
        break;
      default: (void)network.damage_structure(socket, random_team(random), kDamages[random.below(std::size(kDamages))]); break;
    }
    const std::string mismatch = flood_fill_mismatch(network);
    // A fatal assertion only leaves this function, so the caller has to check HasFatalFailure
    // before going on.
    ASSERT_EQ(mismatch, "") << "step " << step;
  }
}

struct Target {
  Team team;
  Kind kind;
};

// Whether `socket` has a powered neighbour of `team` that is a root or a
// target (never a structure built and destroyed on the way).
bool in_reach(const PowerGridNetwork& network, const std::vector<std::optional<Target>>& targets, SocketIndex socket,
              Team team) {
  for (const EdgeIndex edge : network.topology().adjacency(socket)) {
    const SocketIndex other = network.topology().other_end(edge, socket);
    const SocketState& s = network.sockets()[other];
    const bool root_or_target =
        targets[other].has_value() || network.topology().sockets()[other].kind == PowerGridSocketKind::HangarRoot;
    // The neighbour must hold power for the same team right now. Detour structures don't count,
    // since they are torn down later and could leave the target cut off.
    if (root_or_target && s.owner == team && s.powered) return true;
  }
  return false;
}

// Grows a set of structures from both roots over empty relay and utility sockets.
std::vector<std::optional<Target>> random_targets(PowerGridNetwork& scratch, Random& random) {
  const std::size_t n = scratch.sockets().size();
  std::vector<std::optional<Target>> targets(n);
  const std::size_t wanted = random.below(n);
  // The tries are capped because random picks are often refused, so the set may end up smaller
  // than wanted.
  for (std::size_t tries = 0, built = 0; built < wanted && tries < 8 * n; ++tries) {
    const auto socket = static_cast<SocketIndex>(random.below(n));
    const Team team = random_team(random);
    const Kind kind = random_kind(random);
    // A target is recorded only once the network accepts it, so at least one order of building the
    // whole set is known to work.
    if (scratch.stage_commissioned_structure_for_acceptance(socket, team, kind)) {
      targets[socket] = Target{team, kind};
      ++built;
    }
  }
  return targets;
}

// Builds the targets in a random order that keeps each one in reach; with
// `detours`, also constructs over time, hits targets without destroying
// them, and builds and destroys structures outside the target set.
void build_targets(PowerGridNetwork& network, const std::vector<std::optional<Target>>& targets, Random& random,
                   bool detours) {
  const std::size_t n = targets.size();
  std::vector<SocketIndex> detour_sockets;
  // Each pass sorts the unfinished targets again. Ready ones are empty and in reach; waiting ones
  // are either out of reach or still under construction.
  for (;;) {
    std::vector<SocketIndex> ready, waiting;
    for (std::size_t s = 0; s < n; ++s) {
      if (!targets[s]) continue;
      const SocketState& state = network.sockets()[s];
      if (state.owner == Team::None) {
        (in_reach(network, targets, static_cast<SocketIndex>(s), targets[s]->team) ? ready : waiting).push_back(static_cast<SocketIndex>(s));
      } else if (state.progress_permille != 1000) {
        waiting.push_back(static_cast<SocketIndex>(s));
      }
    }
    if (ready.empty() && waiting.empty()) break;
    if (detours && random.chance(0.3)) {
      const auto socket = static_cast<SocketIndex>(random.below(n));
      if (targets[socket]) {
        const std::uint32_t hull = network.sockets()[socket].hull;
        const std::uint32_t shield = network.sockets()[socket].shield;
        // With the shield down, half the hull rounded down can't destroy the target: 2500 loses
        // 1250. A hull of 1, or an empty socket, gives 0, and the hit is skipped.
        const std::uint32_t damage = shield > 0 ? 1 + static_cast<std::uint32_t>(random.below(shield + 1000)) : hull / 2;
        if (damage > 0) (void)network.damage_structure(socket, opponent(targets[socket]->team), damage);
      } else if (network.stage_commissioned_structure_for_acceptance(socket, random_team(random), Kind::Relay)) {
        detour_sockets.push_back(socket);
      }
    }
    if (detours && !detour_sockets.empty() && random.chance(0.2)) {
      const SocketIndex socket = detour_sockets.back();
      detour_sockets.pop_back();
      // Repeats until the socket is empty instead of relying on one hit to clear it. The owner is
      // read again each time to pick the opposing team.
      while (network.sockets()[socket].structure != Kind::None) {
        (void)network.damage_structure(socket, opponent(network.sockets()[socket].owner), 100000);
      }
    }
    // Nothing can be placed yet, so time has to pass for structures under construction to finish
    // and bring their neighbours into reach.
    if (ready.empty()) {
      for (std::size_t t = 1 + random.below(150); t > 0; --t) network.advance_tick();
      continue;
    }
    const SocketIndex socket = random.pick(ready);
    if (detours && random.chance(0.3)) {
      ASSERT_TRUE(network.begin_construction(socket, targets[socket]->team, targets[socket]->kind));
      // Up to 39 ticks may leave the structure unfinished; later passes then count it as waiting
      // until it reaches 1000 permille.
      for (std::size_t t = random.below(40); t > 0; --t) network.advance_tick();
    } else {
      ASSERT_TRUE(network.stage_commissioned_structure_for_acceptance(socket, targets[socket]->team, targets[socket]->kind));
    }
  }
  // Detours still standing are removed, or the second network would own sockets that the first
  // leaves empty.
  for (const SocketIndex socket : detour_sockets) {
    while (network.sockets()[socket].structure != Kind::None) {
      (void)network.damage_structure(socket, opponent(network.sockets()[socket].owner), 100000);
    }
  }
}

TEST(PowerGridNetworkProperty, AgreesWithAFloodFillAndIgnoresTheOrderOfConstruction) {
  Random random(0x5eed2016);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const PowerGridTopologySpec spec = random_spec(random);
    const SideAssignment side = random.chance(0.5) ? SideAssignment::Normal : SideAssignment::Swapped;
    // Each call builds a new network from a copy of the spec, so the play, scratch and build runs
    // share no state, and the spec stays available for the loop below.
    const auto network_of = [&] {
      return PowerGridNetwork(test_support::validated(PowerGridTopologySpec(spec)), kDefaultMatchRules, side);
    };

    PowerGridNetwork played = network_of();
    random_play(played, random, 40);
    // Also leaves the remaining rounds, so the first failure is reported alone with its round
    // number.
    if (HasFatalFailure()) return;

    PowerGridNetwork scratch = network_of();
    const auto targets = random_targets(scratch, random);
    PowerGridNetwork first = network_of();
    PowerGridNetwork second = network_of();
    build_targets(first, targets, random, false);
    build_targets(second, targets, random, true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(flood_fill_mismatch(first), "");
    ASSERT_EQ(flood_fill_mismatch(second), "");
    // Hull and shield are left out on purpose: the hits during detours may leave them different,
    // while ownership, power and screening must not depend on how the structures were reached.
    for (std::size_t s = 0; s < spec.sockets.size(); ++s) {
      const SocketState& a = first.sockets()[s];
      const SocketState& b = second.sockets()[s];
      ASSERT_EQ(a.owner, b.owner) << s;
      ASSERT_EQ(a.structure, b.structure) << s;
      ASSERT_EQ(a.powered, b.powered) << s;
      ASSERT_EQ(a.screened, b.screened) << s;
      ASSERT_EQ(a.screened_by, b.screened_by) << s;
    }
    ASSERT_TRUE(std::ranges::equal(first.distances(), second.distances()));
    ASSERT_TRUE(std::ranges::equal(first.live_edges(), second.live_edges()));
  }
}

}  // namespace
}  // namespace network_property_test
}  // namespace qorv_simulation
