#pragma once
// Why a strategic record or state was refused when built. A decoder reports
// it as an invalid field naming the record; the server reports its text.
#include <cstdint>
#include <string_view>

namespace qorv_protocol {

// In this order; the value is part of the error's identity in logs.
enum class StrategicStateValueError : std::uint8_t {
  Capacity = 0,  // an array over its capacity, or an objective focus past the sockets
  Timeline = 1,  // a tick, sequence, revision or identifier outside its signed range
  Counter = 2,   // a count, health or charge that is negative or past its bound
  Team = 3,      // a team relationship that cannot hold
  Identity = 4,  // an actor identity that names the wrong thing, or a repeat
  Enum = 5,      // an enumeration or angle outside its values
};

// The fixed English text, e.g. "strategic actor identity is invalid".
std::string_view message(StrategicStateValueError error);

}  // namespace qorv_protocol
