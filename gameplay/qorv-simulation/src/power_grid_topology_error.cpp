/*
 * Turns a topology error record into one line of English. The kind selects the sentence, and each
 * sentence reads just the fields that matter to it: a side, a socket index, an edge index, or a
 * found, present or required count. The function changes nothing and has a general sentence to
 * fall back on.
 */
#include "qorv_simulation/power_grid_topology_error.h"


namespace qorv_simulation {

std::string message(const PowerGridTopologyError& error) {
  using Kind = PowerGridTopologyErrorKind;
  // Built before the switch, so side_letter runs for every kind, including those whose text never
  // mentions a side.
  const std::string side(side_letter(error.side));
  switch (error.kind) {
    case Kind::NoSockets: return "power-grid topology has no sockets";
    case Kind::SocketCountExceeded: return "power-grid socket count exceeds the compact index range";
    case Kind::EdgeCountExceeded: return "power-grid edge count exceeds the compact index range";
    case Kind::HangarCount: return "power-grid topology requires two hangars, found " + std::to_string(error.found);
    case Kind::RepeatedSide: return "power-grid topology repeats physical side " + side;
    case Kind::RepeatedRoot: return "power-grid hangars repeat root socket " + std::to_string(error.socket);
    case Kind::RootOutOfRange: return "power-grid hangar root " + std::to_string(error.socket) + " is out of range";
    case Kind::RootNotHangarRoot:
      return "power-grid hangar root " + std::to_string(error.socket) + " is not a hangar-root socket";
    case Kind::RepeatedStagingPad: return "power-grid hangar " + side + " repeats a staging pad";
    case Kind::EdgeEndpointOutOfRange:
      return "power-grid edge " + std::to_string(error.edge) + " has an out-of-range endpoint";
    case Kind::SelfEdge: return "power-grid edge " + std::to_string(error.edge) + " connects a socket to itself";
    case Kind::DuplicateEdge: return "power-grid edge " + std::to_string(error.edge) + " duplicates an endpoint pair";
    // Two numbers are reported: a count of 1 against a required 2 reads "has 1 defence branches; 2
    // required".
    case Kind::DefenceBranches:
      return "power-grid hangar " + side + " has " + std::to_string(error.count) + " defence branches; " +
             std::to_string(error.required) + " required";
    case Kind::BackboneDisconnected: return "power-grid hangar roots do not share a conduit backbone";
    case Kind::ScoreOverflow:
      return "power-grid topology could overflow the signed authoritative score accumulator";
  }
  // Reached when the kind matches no case. The switch has no default, so a compiler can warn when
  // a new kind lacks a sentence.
  return "power-grid topology is invalid";
}

}  // namespace qorv_simulation
