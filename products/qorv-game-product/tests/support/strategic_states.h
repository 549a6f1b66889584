#pragma once
// Strategic states of a given tick and socket lanes, everything else at its
// defaults, for the presentation tests and benchmarks.
#include <span>
#include <string>

#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product_testing {

// The parts of a power-grid state with fixed ruleset and arena digests,
// everything else at its defaults.
inline qorv_protocol::StrategicStateParts strategic_parts(std::uint64_t tick) {
  qorv_protocol::StrategicStateParts parts{.ruleset = *qorv_protocol::ProtocolText<128>::try_new("power-grid-v1"),
                                           .ruleset_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'a')),
                                           .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'b'))};
  parts.tick = tick;
  return parts;
}

inline qorv_protocol::StrategicState strategic_state(std::uint64_t tick,
                                                     std::span<const qorv_protocol::StrategicSocketState> sockets) {
  auto parts = strategic_parts(tick);
  parts.sockets = sockets;
  return *qorv_protocol::StrategicState::try_new(parts);
}

}  // namespace qorv_game_product_testing
