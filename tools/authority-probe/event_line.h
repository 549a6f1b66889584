#pragma once
// The line authority-probe prints for one packet of the local queue:
// "event sequence=<n> kind=<0|1> type=<packet type> bytes=<n>", and for the
// packets it decodes further their own fields.
#include <cstdint>
#include <span>
#include <string>

namespace authority_probe {

std::string event_line(std::uint8_t kind, std::span<const std::uint8_t> bytes);

}  // namespace authority_probe
