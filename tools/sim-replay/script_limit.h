#pragma once
// The largest control script sim-replay reads.
#include <cstddef>

namespace sim_replay {

// Bytes.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{1} << 20;

}  // namespace sim_replay
