#pragma once
// Values the LAN message tests share: a map offer of each transfer policy, a
// server configuration, a trusted handshake and the discovery pair, each
// valid, and the raw CBOR of an offer so single keys can be changed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packet_bytes.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/trusted_handshake_packet.h"

namespace lan_fixtures {

using namespace qorv_protocol;
using namespace qorv_protocol_test;

inline const std::string kGameplayHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kArtifactHex(64, 'a');
inline const std::string kPackageHex(64, 'b');
inline const std::string kModulePackHex(64, 'c');
inline const std::string kToken = "0123456789abcdef0123456789abcdef";
inline const std::string kNonce = "fedcba9876543210fedcba9876543210";

template <typename T>
T value_of(std::string_view text) {
  const auto value = T::try_new(text);
  if (!value) throw std::invalid_argument("bad fixture text: " + std::string(text));
  return *value;
}

inline MapCompatibility compatibility() {
  return MapCompatibility{
      .module_pack_set_digest = value_of<Sha256Digest>(kModulePackHex),
      .package_version = 3,
      .arena_schema_version = 2,
      .compiler_version = value_of<ProtocolText<128>>("kelmap-compiler 4.1"),
      .ruleset_version = value_of<ProtocolText<128>>("power-grid-v1"),
      .generator_version = value_of<ProtocolText<128>>("arena-gen 2"),
  };
}

// The rift crucible offered as preinstalled only.
inline MapOfferFields preinstalled_fields() {
  return MapOfferFields{
      .arena_id = value_of<ProtocolText<128>>("rift-crucible"),
      .gameplay_digest = value_of<Sha256Digest>(kGameplayHex),
      .artifact_digest = value_of<Sha256Digest>(kArtifactHex),
      .compatibility = compatibility(),
  };
}

// The same map over LAN HTTP: a package digest, 4,096 bytes, port 47071.
inline MapOfferFields lan_http_fields() {
  auto fields = preinstalled_fields();
  fields.transfer_policy = MapTransferPolicy::LanHttpV1;
  fields.package_digest = value_of<Sha256Digest>(kPackageHex);
  fields.package_bytes = 4096;
  fields.content_port = 47071;
  return fields;
}

inline MapOffer offer(const MapOfferFields& fields) {
  const auto made = MapOffer::try_new(fields);
  if (!made) throw std::invalid_argument("fixture offer refused");
  return *made;
}

// The compatibility map's pairs and the offer map's pairs, written by hand
// in the encoder's order, so a test can drop, add or change one.
inline Bytes compatibility_pairs() {
  return concat({pair("p", cbor_uint(3)), pair("s", cbor_uint(2)), pair("c", cbor_text("kelmap-compiler 4.1")),
                 pair("r", cbor_text("power-grid-v1")), pair("g", cbor_text("arena-gen 2")),
                 pair("m", cbor_text(kModulePackHex))});
}
inline Bytes identity_pairs() {
  return concat(
      {pair("i", cbor_text("rift-crucible")), pair("g", cbor_text(kGameplayHex)), pair("a", cbor_text(kArtifactHex))});
}
inline Bytes lan_http_transfer_pairs() {
  return concat({pair("q", cbor_text(kPackageHex)), pair("b", cbor_uint(4096)), pair("t", cbor_text("lan-http-v1")),
                 pair("p", cbor_uint(47071))});
}
// An offer map of the identity pairs, `extra` pairs and the compatibility map.
inline Bytes offer_map(const Bytes& extra = {}, const Bytes& compatibility = compatibility_pairs()) {
  return map_of(concat({identity_pairs(), extra, pair("c", map_of(compatibility))}));
}

inline ServerConfigFields config_fields() {
  return ServerConfigFields{
      .session_token = value_of<SessionToken>(kToken),
      .nonce = value_of<HandshakeNonce>(kNonce),
      .client_id = value_of<ClientId>("pilot-1"),
      .sequence = 7,
  };
}

inline ServerConfig config(const ServerConfigFields& fields) {
  const auto made = ServerConfig::try_new(fields);
  if (!made)
    throw std::invalid_argument(std::string("fixture configuration refused: ") + std::string(message(made.error())));
  return *made;
}

inline TrustedHandshakePacket handshake() {
  return TrustedHandshakePacket{
      .sequence = 1,
      .build_id = value_of<ProtocolText<64>>(kShippingBuildId),
      .nonce = value_of<HandshakeNonce>(kNonce),
  };
}

inline DiscoveryAdvertisement advertisement(std::uint32_t nonce) {
  return DiscoveryAdvertisement{
      .sequence = 1,
      .nonce = nonce,
      .protocol_version = kProtocolVersion,
      .build_id = value_of<ProtocolText<64>>(kShippingBuildId),
      .server_id = value_of<ProtocolText<128>>("lan-7f3a"),
      .server_name = value_of<ProtocolText<128>>("Hangar Bay"),
      .join_port = 47000,
      .phase = value_of<ProtocolText<32>>("lobby"),
      .arena_id = value_of<ProtocolText<128>>("rift-crucible"),
      .arena_gameplay_digest = value_of<Sha256Digest>(kGameplayHex),
      .human_players = 3,
      .max_players = 12,
      .map_offer = offer(lan_http_fields()),
  };
}

}  // namespace lan_fixtures

namespace lan_fixtures {

// A body map's pairs by key, to build packets by hand: `with` replaces a
// key's value (or appends the key), `without` drops it, `also` appends a
// pair even when the key is there (a repeat).
class Pairs {
 public:
  Pairs(std::initializer_list<std::pair<std::string, Bytes>> pairs) : pairs_(pairs) {}

  Pairs with(std::string_view key, const Bytes& value) const {
    Pairs copy = *this;
    for (auto& [k, v] : copy.pairs_) {
      if (k == key) {
        v = value;
        return copy;
      }
    }
    copy.pairs_.emplace_back(std::string(key), value);
    return copy;
  }
  Pairs without(std::string_view key) const {
    Pairs copy = *this;
    std::erase_if(copy.pairs_, [key](const auto& p) { return p.first == key; });
    return copy;
  }
  Pairs also(std::string_view key, const Bytes& value) const {
    Pairs copy = *this;
    copy.pairs_.emplace_back(std::string(key), value);
    return copy;
  }
  Bytes bytes() const {
    Bytes out;
    for (const auto& [k, v] : pairs_) out = concat({out, pair(k, v)});
    return out;
  }
  // The indefinite frame of `kind` around the pairs.
  Bytes message(std::string_view kind) const { return qorv_protocol_test::message(kind, bytes()); }

 private:
  std::vector<std::pair<std::string, Bytes>> pairs_;
};

}  // namespace lan_fixtures

namespace lan_fixtures {

// The keys of the map at the start of `bytes`, in order (values skipped).
inline std::vector<std::string> map_keys(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> keys;
  Decoder decoder(bytes);
  const auto read = read_map(decoder, 64, [&keys](std::string_view key, Decoder&) -> CodecResult<bool> {
    keys.emplace_back(key);
    return false;
  });
  if (!read) throw std::invalid_argument("not a map of text keys");
  return keys;
}

// The keys of a message's body map, in order.
inline std::vector<std::string> body_keys(std::span<const std::uint8_t> packet) {
  Decoder decoder(packet);
  if (!decoder.container(cbor::kArray) || !decoder.text(64)) throw std::invalid_argument("not a message");
  return map_keys(packet.subspan(decoder.position()));
}

using Keys = std::vector<std::string>;

}  // namespace lan_fixtures

namespace lan_fixtures {

// One packet for a decoder, and the error it must give (none: it decodes).
struct DecodeRow {
  const char* name;
  Bytes packet;
  std::optional<ProtocolCodecError> error;
};

// The bytes an encoder wrote, or none when it failed.
template <std::size_t N>
std::optional<Bytes> bytes_of(const CodecResult<Encoder<N>>& encoded) {
  if (!encoded) return std::nullopt;
  return Bytes(encoded->bytes().begin(), encoded->bytes().end());
}

// Each refused row fails with its error; each accepted row's value encodes
// (through `encode`, giving optional bytes) to bytes that decode to it again.
template <typename Decode, typename Encode>
void expect_rows(std::span<const DecodeRow> rows, Decode decode, Encode encode) {
  for (const DecodeRow& row : rows) {
    const auto decoded = decode(row.packet);
    if (row.error) {
      if (decoded) {
        ADD_FAILURE() << row.name << ": decoded";
      } else {
        EXPECT_EQ(decoded.error(), *row.error) << row.name << ": " << debug_string(decoded.error());
      }
      continue;
    }
    if (!decoded) {
      ADD_FAILURE() << row.name << ": " << debug_string(decoded.error());
      continue;
    }
    const std::optional<Bytes> again = encode(*decoded);
    if (!again) {
      ADD_FAILURE() << row.name << ": does not encode again";
      continue;
    }
    EXPECT_EQ(decode(*again), *decoded) << row.name;
  }
}

}  // namespace lan_fixtures
