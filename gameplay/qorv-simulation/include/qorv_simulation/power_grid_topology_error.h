#pragma once
// Refusals of a power-grid topology description, each with its fixed text.
#include <cstdint>
#include <string>

#include "qorv_simulation/team.h"

namespace qorv_simulation {

// In the order the checks of validation run.
enum class PowerGridTopologyErrorKind : std::uint8_t {
  NoSockets = 0,
  SocketCountExceeded = 1,
  EdgeCountExceeded = 2,
  HangarCount = 3,             // found
  RepeatedSide = 4,            // side
  RepeatedRoot = 5,            // socket
  RootOutOfRange = 6,          // socket
  RootNotHangarRoot = 7,       // socket
  RepeatedStagingPad = 8,      // side
  EdgeEndpointOutOfRange = 9,  // edge
  SelfEdge = 10,               // edge
  DuplicateEdge = 11,          // edge
  DefenceBranches = 12,        // side, count, required
  BackboneDisconnected = 13,
  ScoreOverflow = 14,
};

// A kind and the payload its text prints; fields a kind does not use stay 0.
struct PowerGridTopologyError {
  PowerGridTopologyErrorKind kind = PowerGridTopologyErrorKind::NoSockets;
  std::uint64_t found = 0;
  PhysicalSide side = PhysicalSide::A;
  std::uint16_t socket = 0;
  std::uint16_t edge = 0;
  std::uint32_t count = 0;
  std::uint8_t required = 0;

  bool operator==(const PowerGridTopologyError&) const = default;
};

// The fixed English text with the payload in decimal and sides as their
// letter, e.g. "power-grid edge 2 duplicates an endpoint pair".
std::string message(const PowerGridTopologyError& error);

}  // namespace qorv_simulation
