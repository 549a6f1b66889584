/*
 * Makes grid descriptions and turns them into validated topologies, panicking on a refusal so that
 * tests need not handle one. chain_spec only describes a grid; validated consumes a description
 * and checks it against the given rules.
 */
#include "topology_builders.h"

#include <utility>

#include "veva_varu/panic.h"

namespace qorv_simulation::test_support {

PowerGridTopologySpec chain_spec(std::size_t socket_count, std::int32_t spacing) {
  if (socket_count < 6) veva_varu::panic("a chain needs at least 6 sockets");
  PowerGridTopologySpec spec;
  spec.sockets.resize(socket_count);
  for (std::size_t i = 0; i < socket_count; ++i) {
    spec.sockets[i].position = {static_cast<std::int32_t>(i) * spacing, 0};
  }
  const auto last = static_cast<SocketIndex>(socket_count - 1);
  spec.sockets[0].kind = PowerGridSocketKind::HangarRoot;
  spec.sockets[last].kind = PowerGridSocketKind::HangarRoot;
  // Leaves 1 and last - 1 sit beside the chain, off its line.
  spec.sockets[1].position = {0, spacing};
  spec.sockets[last - 1u].position = {static_cast<std::int32_t>(last) * spacing, spacing};
  spec.edges.push_back({0, 1});
  spec.edges.push_back({0, 2});
  // Links the inner sockets 2 to last - 2, leaving out both leaves. For 8 sockets it adds (2,3),
  // (3,4) and (4,5); for 6 only (2,3).
  for (SocketIndex i = 2; i + 1u <= last - 2u; ++i) spec.edges.push_back({i, static_cast<SocketIndex>(i + 1)});
  spec.edges.push_back({last, static_cast<SocketIndex>(last - 2)});
  spec.edges.push_back({last, static_cast<SocketIndex>(last - 1)});
  spec.hangars.push_back({.root = 0, .side = PhysicalSide::A});
  spec.hangars.push_back({.root = last, .side = PhysicalSide::B});
  return spec;
}

PowerGridTopology validated(PowerGridTopologySpec spec, const MatchRules& rules) {
  // validate consumes the description, so a caller that needs it afterwards must keep a copy.
  auto topology = std::move(spec).validate(rules);
  if (!topology) veva_varu::panic("test topology refused: " + message(topology.error()));
  return std::move(*topology);
}

}  // namespace qorv_simulation::test_support
