#pragma once
// The LAN join messages of wire-codec decode: trusted-handshake, map-offer
// (a bare offer map), discovery-query, discovery-advertisement,
// server-config, and server-config-kind ("ok server-config" or "ok other").
#include <cstdint>
#include <span>
#include <string_view>

namespace wire_codec {

// Whether `kind` names one of the LAN join message decoders.
bool is_lan_kind(std::string_view kind);

// Decodes `packet` as one of those kinds and prints the answer; the exit
// status.
int decode_lan_message(std::string_view kind, std::span<const std::uint8_t> packet);

}  // namespace wire_codec
