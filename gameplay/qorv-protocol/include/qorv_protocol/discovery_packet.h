#pragma once
// LAN discovery: a client's "discovery-query" (sent to UDP port 47070 of the
// broadcast address and of the local host) and a server's
// "discovery-advertisement" answer. Never sealed; plain UDP, 1,120-byte
// encoder.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/shipping_build.h"

namespace qorv_protocol {

// The UDP port servers listen on for discovery queries.
inline constexpr std::uint16_t kDiscoveryPort = 47070;

// What a client looking for servers sends: the version and build it speaks
// and a nonce the answers echo.
struct DiscoveryQuery {
  std::uint32_t sequence = 1;                        // "sequence", 1..4,294,967,295
  std::uint32_t nonce = 0;                           // "nonce", any value
  std::int32_t protocol_version = kProtocolVersion;  // "protocolVersion", written only when not 19
  // "buildId", written only when not the shipping build.
  ProtocolText<64> build_id = *ProtocolText<64>::try_new(kShippingBuildId);
  bool operator==(const DiscoveryQuery&) const = default;
};

// A server's answer to a query. Every field but the map offer is required on
// the wire.
struct DiscoveryAdvertisement {
  std::uint32_t sequence = 1;                        // "sequence", 1..4,294,967,295
  std::uint32_t nonce = 0;                           // "nonce": the answered query's nonce
  std::int32_t protocol_version = kProtocolVersion;  // "protocolVersion"
  ProtocolText<64> build_id;                         // "buildId"
  ProtocolText<128> server_id;                       // "serverId"
  ProtocolText<128> server_name;                     // "serverName"
  std::uint16_t join_port = 0;                       // "joinPort", 1..65,535: where to send the handshake
  ProtocolText<32> phase;                            // "phase"
  ProtocolText<128> arena_id;                        // "arenaId"
  Sha256Digest arena_gameplay_digest;                // "arenaGameplaySha256"
  std::uint8_t human_players = 0;                    // "humanPlayers", at most max players
  std::uint8_t max_players = 0;                      // "maxPlayers", 1..255
  std::optional<MapOffer> map_offer{};               // "mapOffer": absent (or null on the wire) means none
  bool operator==(const DiscoveryAdvertisement&) const = default;
};

struct DiscoveryPacketCodec {
  // "sequence", "nonce", then "protocolVersion" and "buildId" only when they
  // differ from 19 and the shipping build. Capacity is the only failure.
  static CodecResult<Encoder<kMessageCapacity>> encode_query(const DiscoveryQuery& query);
  // Reads a query of at most 1,120 bytes. "sequence" and "nonce" must be
  // unsigned integers (else Malformed); a "protocolVersion" outside 32 bits is
  // InvalidField at once; the rest is checked after the frame is closed:
  // sequence, nonce, build id.
  static CodecResult<DiscoveryQuery> decode_query(std::span<const std::uint8_t> packet);

  // Every pair in wire order, "mapOffer" last and only when there is one
  // (never a null). Capacity is the only failure.
  static CodecResult<Encoder<kMessageCapacity>> encode_advertisement(const DiscoveryAdvertisement& advertisement);
  // Reads an advertisement of at most 1,120 bytes. An error inside the map
  // offer is reported at once; the other fields are checked after the frame
  // is closed in wire order, then a join port or maximum of 0, or more human
  // players than the maximum, is InvalidField "discovery advertisement".
  static CodecResult<DiscoveryAdvertisement> decode_advertisement(std::span<const std::uint8_t> packet);

  // The framing both decoders share: at most 1,120 bytes, the outer array,
  // the kind (a text of at most 32 bytes that must be `kind`) and the
  // presence of a body. Leaves the decoder on the body map.
  static CodecResult<MessageReader> begin_decode(std::span<const std::uint8_t> packet, std::string_view kind);
};

}  // namespace qorv_protocol
