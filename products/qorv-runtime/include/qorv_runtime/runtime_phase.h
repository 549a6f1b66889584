#pragma once
// The lifecycle of the runtime of one match.
#include <cstdint>
#include <string_view>

namespace qorv_runtime {

// The physical world starts only while the runtime is Running.
enum class RuntimePhase : std::uint8_t { Created = 0, Running = 1, Stopped = 2 };

// "Created", "Running" or "Stopped".
std::string_view debug_string(RuntimePhase phase);

}  // namespace qorv_runtime
