#pragma once
#include <cstdint>

namespace qorv_client_network::replication {

// The state of one slot of a delivery ring.
enum class ReleaseTag : std::uint8_t {
  Empty = 0,
  Held = 1,      // delivered, not yet handed on
  Released = 2,  // handed on with a forwarded packet
};

}  // namespace qorv_client_network::replication
