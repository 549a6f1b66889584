#pragma once
// The map a server's match uses, and how a client that lacks it may obtain
// it. Travels as the nested map "mapOffer" of the server configuration and of
// the discovery advertisement.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/server_config_error.h"

namespace qorv_protocol {

// How a client may obtain an offered map it lacks. The value is the wire
// order.
enum class MapTransferPolicy : std::uint8_t {
  Preinstalled = 0,  // "preinstalled": only a map the client already holds
  LanHttpV1 = 1,     // "lan-http-v1": over HTTP from the server's content port
  Disabled = 2,      // "disabled": no transfer
};

std::string_view wire_text(MapTransferPolicy policy);
// Exact, case-sensitive match; none for any other text.
std::optional<MapTransferPolicy> map_transfer_policy_from_wire(std::string_view text);

// The largest map package a transfer may announce: 16 MiB.
inline constexpr std::uint32_t kMaxOfferedPackageBytes = 16'777'216;

// The versions a map package was built with; a client compares them with
// what it can run.
struct MapCompatibility {
  Sha256Digest module_pack_set_digest;     // "m"
  std::uint32_t package_version = 1;       // "p", not 0
  std::uint32_t arena_schema_version = 1;  // "s", not 0
  ProtocolText<128> compiler_version;      // "c"
  ProtocolText<128> ruleset_version;       // "r"
  ProtocolText<128> generator_version;     // "g"
  bool operator==(const MapCompatibility&) const = default;
};

// Every field of an offer, before its rules are checked.
struct MapOfferFields {
  ProtocolText<128> arena_id;                                           // "i"
  Sha256Digest gameplay_digest;                                         // "g"
  Sha256Digest artifact_digest;                                         // "a"
  MapCompatibility compatibility;                                       // "c"
  MapTransferPolicy transfer_policy = MapTransferPolicy::Preinstalled;  // "t"
  std::optional<Sha256Digest> package_digest{};                         // "q"
  std::uint32_t package_bytes = 0;                                      // "b", 0 when not given
  std::uint16_t content_port = 0;                                       // "p", 0 when not given
  bool operator==(const MapOfferFields&) const = default;
};

// An offer whose fields keep the rules: both compatibility versions non-zero,
// and by transfer policy
//   preinstalled: no package digest, package bytes 0, content port 0;
//   lan-http-v1:  a package digest, 1..16 MiB, a non-zero content port;
//   disabled:     content port 0, and either no digest and 0 bytes or a
//                 digest and 1..16 MiB.
class MapOffer {
 public:
  // The offer, or ServerConfigError::MapOffer when a rule fails.
  static std::expected<MapOffer, ServerConfigError> try_new(const MapOfferFields& fields);

  const MapOfferFields& fields() const { return fields_; }

  // Whether both offers name the same map: arena id, both digests and every
  // compatibility field equal. How it is transferred (policy, port, package
  // bytes and digest) is not compared.
  bool same_map_as(const MapOffer& other) const;

  bool operator==(const MapOffer&) const = default;

 private:
  explicit MapOffer(const MapOfferFields& fields) : fields_(fields) {}
  MapOfferFields fields_;
};

// Writes the offer as an indefinite map at the encoder's position: "i", "g",
// "a", then "q" when present, "b" unless 0, "t" unless preinstalled, "p"
// unless 0, then "c". The caller writes the key before it. Capacity when it
// does not fit; the caller abandons the whole packet.
CodecResult<void> encode_map_offer(Encoder<kMessageCapacity>& encoder, const MapOffer& offer);
// Writes the compatibility map "c": "p", "s", "c", "r", "g", "m".
CodecResult<void> encode_compatibility(Encoder<kMessageCapacity>& encoder, const MapCompatibility& compatibility);

// Longest key text inside the offer and compatibility maps.
inline constexpr std::size_t kMapOfferKeyBytes = 8;

// Reads an offer map (definite or indefinite) at the decoder's position.
// Keys are texts of at most 8 bytes (longer is Capacity); unknown keys are
// skipped; a repeated key keeps its last value. Package bytes, content port
// and transfer policy are checked as they are read, the compatibility map as
// it ends, the rest when the offer map ends, and then MapOffer::try_new
// (InvalidField "map offer"). An error inside is reported at once, before
// anything of the enclosing message is checked.
CodecResult<MapOffer> decode_map_offer(Decoder& decoder);

}  // namespace qorv_protocol
