/*
 * Decodes one packet of a named kind and prints its re-encoding. decode_lan_message picks the
 * codec by name and mostly hands its decode and encode functions to reencode; a bare offer map has
 * its own path, and the last kind prints only a classification.
 */
#include "lan_messages.h"

#include <algorithm>
#include <iterator>

#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "wire_output.h"

namespace wire_codec {

namespace {

using namespace qorv_protocol;

// An offer map on its own, bounded like the messages that carry it; nothing
// may follow it.
CodecResult<Encoder<kMessageCapacity>> reencode_bare_offer(std::span<const std::uint8_t> bytes) {
  // The output encoder has this same capacity; a packet of exactly kMessageCapacity bytes still
  // passes.
  if (bytes.size() > kMessageCapacity) return std::unexpected(ProtocolCodecError::capacity());
  Decoder decoder(bytes);
  const auto offer = decode_map_offer(decoder);
  if (!offer) return std::unexpected(offer.error());
  // Meaningful only after the offer has been read, since decoding moves the decoder forward; one
  // leftover byte makes the packet malformed.
  if (!decoder.at_end()) return std::unexpected(ProtocolCodecError::malformed());
  Encoder<kMessageCapacity> out;
  if (auto written = encode_map_offer(out, *offer); !written) return std::unexpected(written.error());
  return out;
}

// Decodes with `decode` and prints the re-encoding by `encode`.
template <typename Decode, typename Encode>
int reencode(std::span<const std::uint8_t> packet, Decode decode, Encode encode) {
  const auto decoded = decode(packet);
  if (!decoded) return refuse(decoded.error());
  // A failure to encode is not checked here: the result goes on whole, and print_reencoding
  // handles it.
  return print_reencoding(encode(*decoded));
}

// Keep in step with the branches of decode_lan_message: a name added only here would be handled as
// server-config-kind.
constexpr std::string_view kLanKinds[] = {"trusted-handshake",       "map-offer",     "discovery-query",
                                          "discovery-advertisement", "server-config", "server-config-kind"};

}  // namespace

bool is_lan_kind(std::string_view kind) { return std::ranges::find(kLanKinds, kind) != std::end(kLanKinds); }

int decode_lan_message(std::string_view kind, std::span<const std::uint8_t> packet) {
  if (kind == "trusted-handshake") {
    return reencode(packet, TrustedHandshakePacketCodec::decode, TrustedHandshakePacketCodec::encode);
  }
  if (kind == "map-offer") return print_reencoding(reencode_bare_offer(packet));
  if (kind == "discovery-query") {
    return reencode(packet, DiscoveryPacketCodec::decode_query, DiscoveryPacketCodec::encode_query);
  }
  if (kind == "discovery-advertisement") {
    return reencode(packet, DiscoveryPacketCodec::decode_advertisement, DiscoveryPacketCodec::encode_advertisement);
  }
  if (kind == "server-config")
    return reencode(packet, ServerConfigPacketCodec::decode, ServerConfigPacketCodec::encode);
  // Reached by any kind not matched above, so callers check is_lan_kind first. A packet of another
  // kind is a successful "ok other"; only an error from the inspection itself is refused.
  const auto is_config = ServerConfigPacketCodec::has_message_kind(packet);
  if (!is_config) return refuse(is_config.error());
  std::cout << (*is_config ? "ok server-config\n" : "ok other\n");
  return qorv_tool::kExitOk;
}

}  // namespace wire_codec
