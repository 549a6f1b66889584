#pragma once
// The address a player types to reach a server directly: HOST or HOST:PORT,
// an IPv6 host in square brackets.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_host_api/network_values.h"

namespace qorv_game_product::direct_endpoint {

// The port used when the text names none.
inline constexpr std::uint16_t kDefaultPort = 47070;

struct Endpoint {
  qorv_host_api::NetworkAddress host;
  std::uint16_t port = kDefaultPort;
};

// The host (at most 63 bytes) and port of `text`, or the refusal as the
// frontend shows it: "ENTER A SERVER ADDRESS", "INVALID BRACKETED ADDRESS",
// "INVALID ADDRESS SUFFIX", "INVALID SERVER ADDRESS", "INVALID SERVER PORT"
// or "SERVER PORT MUST BE 1-65535". The host is checked before the port.
std::expected<Endpoint, std::string_view> validate(std::string_view text);

}  // namespace qorv_game_product::direct_endpoint
