#pragma once
// RenderedServerSetup: what the client application hands its in-process
// authority when it prepares or reconfigures it: who plays, what the server
// is called, which arena it runs, how LAN peers may fetch the map, and
// whether it hosts LAN peers at all.
#include <cstdint>
#include <optional>
#include <string>

namespace qorv_server::rendered_authority {

// The offered map's transfer terms, in the values of the map offer: policy 0
// "preinstalled", 1 "lan-http-v1", 2 "disabled".
struct MapTransferTerms {
  std::uint32_t package_bytes = 0;
  std::uint16_t content_port = 0;
  std::optional<std::string> package_sha256;  // 64 lower-case hexadecimal characters
  std::uint8_t transfer_policy = 0;

  // Equal in every field; the digests compare only when both are present,
  // and two absent digests are equal.
  bool operator==(const MapTransferTerms& other) const;
};

struct RenderedServerSetup {
  std::optional<std::string> bind_address;  // present exactly for a LAN host
  std::string player_name;                  // the local player's lobby name, 1..32 bytes
  std::string server_name;                  // the advertised name, 1..128 bytes of protocol text
  std::string arena_locator;                // logical resource locator of the runtime arena document
  MapTransferTerms map_transfer;
  std::uint16_t udp_port = 0;        // the LAN host's port; 0 for local-only play
  std::uint8_t players_per_team = 0; // 1..12
  bool lan_host = false;

  bool operator==(const RenderedServerSetup&) const = default;
};

// Players per team in 1..12, the three texts non-empty, and a LAN host with a
// port and a non-empty bind address, or local play with neither.
bool valid(const RenderedServerSetup& setup);

}  // namespace qorv_server::rendered_authority
