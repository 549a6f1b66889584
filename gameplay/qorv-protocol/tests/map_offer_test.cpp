// The map offer: golden bytes of both encodings, the decoder's rows (transfer
// rules, value ranges, key lengths, the compatibility map, check order) and
// what same_map_as compares.
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/module_pack_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_fixtures.h"

namespace map_offer_test {
namespace {

using namespace lan_fixtures;
using Error = ProtocolCodecError;

// A bare offer map, decoded as the message decoders decode it.
CodecResult<MapOffer> decode_offer(const Bytes& bytes) {
  // A decode error is returned as it came, so the rows below see the decoder's own error. Only a
  // successful decode goes on to the end check, where bytes left after the map turn the result
  // into malformed.
  Decoder decoder(bytes);
  auto offer = decode_map_offer(decoder);
  if (offer && !decoder.at_end()) return std::unexpected(Error::malformed());
  return offer;
}

// Encodes into a local buffer and copies the bytes out before it goes away. A failed encode
// throws, so a test stops there instead of comparing an empty or partial result.
Bytes encoded(const MapOffer& offer) {
  Encoder<kMessageCapacity> out;
  const auto written = encode_map_offer(out, offer);
  if (!written) throw std::runtime_error("offer did not encode");
  return Bytes(out.bytes().begin(), out.bytes().end());
}

// Each policy is checked in both directions against bytes built by the fixtures rather than by the
// encoder, so a mistake shared by encoder and decoder can't cancel itself out.
TEST(MapOffer, GoldenBytesOfEachPolicyDecodeBackEqual) {
  // A preinstalled offer writes only "i", "g", "a" and "c".
  const Bytes preinstalled = offer_map();
  const MapOffer preinstalled_offer = offer(preinstalled_fields());
  EXPECT_EQ(hex_of(encoded(preinstalled_offer)), hex_of(preinstalled));
  EXPECT_EQ(map_keys(preinstalled), (Keys{"i", "g", "a", "c"}));
  const auto decoded = decode_offer(preinstalled);
  // The assert has to come before the dereferences below, which need a decoded value.
  ASSERT_TRUE(decoded) << debug_string(decoded.error());
  EXPECT_EQ(*decoded, preinstalled_offer);
  // None of these four was on the wire. A missing "t" reads as preinstalled, a missing "q" as no
  // digest, and a missing "b" or "p" as 0. The rows in DecoderRows that leave out "t" lean on this
  // default.
  EXPECT_EQ(decoded->fields().transfer_policy, MapTransferPolicy::Preinstalled);
  EXPECT_FALSE(decoded->fields().package_digest);
  EXPECT_EQ(decoded->fields().package_bytes, 0u);
  EXPECT_EQ(decoded->fields().content_port, 0u);

  // Over LAN HTTP: "q", "b", "t" and "p" between the identity and "c".
  const Bytes lan_http = offer_map(lan_http_transfer_pairs());
  const MapOffer lan_http_offer = offer(lan_http_fields());
  EXPECT_EQ(hex_of(encoded(lan_http_offer)), hex_of(lan_http));
  // The result equals an offer only if it holds one, so a decode error fails here too.
  EXPECT_EQ(decode_offer(lan_http), lan_http_offer);

  // The compatibility map alone, and its exact start.
  Encoder<kMessageCapacity> out;
  ASSERT_TRUE(encode_compatibility(out, compatibility()));
  EXPECT_EQ(hex_of(out.bytes()), hex_of(map_of(compatibility_pairs())));
  // Ten hex digits are five bytes: bf opens a map of indefinite length, 61 70 is the one-character
  // key "p", 03 is package version 3, and the last 61 is the head of the next one-character key.
  EXPECT_EQ(hex_of(out.bytes()).substr(0, 10), "bf61700361");
}

TEST(MapOffer, DecoderRows) {
  const auto policy = [](std::string_view text) { return pair("t", cbor_text(text)); };
  const Bytes digest = pair("q", cbor_text(kPackageHex));
  const Bytes port = pair("p", cbor_uint(47071));
  // The value is signed and 64 bits wide so that one helper can write both -1 and 4,294,967,296,
  // the first value past 32 bits.
  const auto bytes = [](std::int64_t value) { return pair("b", cbor_int(value)); };
  // Builds the six compatibility pairs minus the named key. The result is bare pairs with no map
  // around them, so rows can append more pairs or put a definite head in front.
  const auto compat_without = [](std::string_view key) {
    Bytes pairs;
    for (const auto& [k, v] :
         std::initializer_list<std::pair<std::string_view, Bytes>>{{"p", cbor_uint(3)},
                                                                   {"s", cbor_uint(2)},
                                                                   {"c", cbor_text("kelmap-compiler 4.1")},
                                                                   {"r", cbor_text("power-grid-v1")},
                                                                   {"g", cbor_text("arena-gen 2")},
                                                                   {"m", cbor_text(kModulePackHex)}}) {
      if (k != key) pairs = concat({pairs, pair(k, v)});
    }
    return pairs;
  };
  // Drops the key first and then appends it with the new value, so the key appears once and is
  // read last. Rows built this way don't depend on how repeated keys are handled.
  const auto compat_with = [&](std::string_view key, const Bytes& value) {
    return concat({compat_without(key), pair(key, value)});
  };
  // An empty optional stands for "no error expected".
  const auto ok = std::optional<Error>{};
  // Kept in a variable because the "cut inside" row needs two iterators into the same bytes. The
  // three bytes it cuts are the closing breaks of the offer map and of the compatibility map
  // inside it, plus the final byte of the last value.
  const Bytes whole = offer_map();
  // The expected error shows which stage refuses the input. Ranges are checked on reading: package
  // version 2^32 gives "map package version". Version 0 passes that and is refused only when the
  // compatibility map ends, after the missing-text checks, as "map compatibility". Transfer rules
  // come last, as "map offer": lan-http needs a digest, a port and 1 to 16,777,216 bytes; disabled
  // takes no port, and digest and bytes only together. A row passing "i" or "a" to offer_map
  // repeats a key already there and relies on the last one winning.
  const DecodeRow rows[] = {
      // Transfer rules, through MapOffer::try_new.
      {"lan-http without a digest", offer_map(concat({bytes(4096), policy("lan-http-v1"), port})),
       Error::invalid_field("map offer")},
      {"lan-http with 0 bytes", offer_map(concat({digest, bytes(0), policy("lan-http-v1"), port})),
       Error::invalid_field("map offer")},
      {"lan-http without a port", offer_map(concat({digest, bytes(4096), policy("lan-http-v1")})),
       Error::invalid_field("map offer")},
      {"lan-http of 16 MiB", offer_map(concat({digest, bytes(16'777'216), policy("lan-http-v1"), port})), ok},
      {"lan-http of 16 MiB and a byte", offer_map(concat({digest, bytes(16'777'217), policy("lan-http-v1"), port})),
       Error::invalid_field("map offer")},
      {"disabled with a port", offer_map(concat({policy("disabled"), pair("p", cbor_uint(1))})),
       Error::invalid_field("map offer")},
      {"disabled with a digest and 0 bytes", offer_map(concat({digest, policy("disabled")})),
       Error::invalid_field("map offer")},
      {"disabled with a digest and 1,000 bytes", offer_map(concat({digest, bytes(1000), policy("disabled")})), ok},
      {"disabled with neither", offer_map(policy("disabled")), ok},
      {"disabled with bytes but no digest", offer_map(concat({bytes(1000), policy("disabled")})),
       Error::invalid_field("map offer")},
      {"preinstalled with 5 bytes", offer_map(concat({bytes(5), policy("preinstalled")})),
       Error::invalid_field("map offer")},
      {"preinstalled with a digest", offer_map(digest), Error::invalid_field("map offer")},
      {"preinstalled with an empty digest", offer_map(pair("q", cbor_text(""))), ok},
      // Values checked as they are read.
      {"policy in other case", offer_map(policy("Disabled")), Error::invalid_field("map transfer policy")},
      {"policy of 33 bytes", offer_map(policy(std::string(33, 'x'))), Error::capacity()},
      {"port 65,536", offer_map(pair("p", cbor_uint(65536))), Error::invalid_field("map content port")},
      {"port -1", offer_map(pair("p", cbor_int(-1))), Error::invalid_field("map content port")},
      {"bytes -1", offer_map(bytes(-1)), Error::invalid_field("map package bytes")},
      {"bytes 2^32", offer_map(bytes(4'294'967'296)), Error::invalid_field("map package bytes")},
      {"bytes as a text", offer_map(pair("b", cbor_text("5"))), Error::malformed()},
      // Keys: at most 8 bytes; unknown ones skipped; the last of a repeat wins.
      {"unknown key of 7 bytes", offer_map(pair("sevench", cbor_uint(1))), ok},
      {"unknown key of 8 bytes", offer_map(pair("eightchr", map_of(pair("x", cbor_uint(1))))), ok},
      {"key of 9 bytes", offer_map(pair("ninechars", cbor_uint(1))), Error::capacity()},
      {"compatibility key of 9 bytes", offer_map({}, concat({compatibility_pairs(), pair("ninechars", cbor_uint(1))})),
       Error::capacity()},
      {"repeated policy, last valid", offer_map(concat({policy("lan-http-v1"), policy("preinstalled")})), ok},
      // The compatibility map, checked as it ends.
      {"package version 0", offer_map({}, compat_with("p", cbor_uint(0))), Error::invalid_field("map compatibility")},
      {"schema version 0", offer_map({}, compat_with("s", cbor_uint(0))), Error::invalid_field("map compatibility")},
      {"no package version", offer_map({}, compat_without("p")), Error::missing_field("map package version")},
      {"package version 2^32", offer_map({}, compat_with("p", cbor_uint(4'294'967'296))),
       Error::invalid_field("map package version")},
      {"schema version -1", offer_map({}, compat_with("s", cbor_int(-1))),
       Error::invalid_field("map arena schema version")},
      {"no compiler version", offer_map({}, compat_without("c")), Error::missing_field("map compiler version")},
      {"compiler version with a trailing space", offer_map({}, compat_with("c", cbor_text("4.1 "))),
       Error::invalid_field("map compiler version")},
      {"no ruleset version", offer_map({}, compat_without("r")), Error::missing_field("map ruleset version")},
      {"empty generator version", offer_map({}, compat_with("g", cbor_text(""))),
       Error::invalid_field("map generator version")},
      {"no module pack digest", offer_map({}, compat_without("m")), Error::missing_field("module-pack-set sha256")},
      {"upper-case module pack digest", offer_map({}, compat_with("m", cbor_text(std::string(64, 'C')))),
       Error::invalid_field("module-pack-set sha256")},
      {"version 0 reported after the texts", offer_map({}, concat({compat_without("m"), pair("p", cbor_uint(0))})),
       Error::missing_field("module-pack-set sha256")},
      // The offer map's own fields, checked as it ends.
      {"package digest of 63 characters", offer_map(pair("q", cbor_text(kPackageHex.substr(1)))),
       Error::invalid_field("map package sha256")},
      {"package digest of 65 characters", offer_map(pair("q", cbor_text(kPackageHex + "b"))), Error::capacity()},
      {"no arena id",
       map_of(concat({pair("g", cbor_text(kGameplayHex)), pair("a", cbor_text(kArtifactHex)),
                      pair("c", map_of(compatibility_pairs()))})),
       Error::missing_field("map arena id")},
      {"arena id with a tab", offer_map(pair("i", cbor_text("rift\tcrucible"))), Error::invalid_field("map arena id")},
      {"no gameplay digest",
       map_of(concat(
           {pair("i", cbor_text("x")), pair("a", cbor_text(kArtifactHex)), pair("c", map_of(compatibility_pairs()))})),
       Error::missing_field("map gameplay sha256")},
      {"upper-case artifact digest", offer_map(pair("a", cbor_text(std::string(64, 'A')))),
       Error::invalid_field("map artifact sha256")},
      {"no compatibility", map_of(identity_pairs()), Error::missing_field("map compatibility")},
      {"a bad package digest before a missing arena id",
       map_of(concat({pair("q", cbor_text("x")), pair("c", map_of(compatibility_pairs()))})),
       Error::invalid_field("map package sha256")},
      // Errors inside the compatibility map come before the offer's own.
      {"compatibility error before a missing arena id", map_of(pair("c", map_of(compat_with("p", cbor_uint(0))))),
       Error::invalid_field("map compatibility")},
      // Forms.
      {"definite maps",
       concat({cbor_head(5, 4), identity_pairs(), pair("c", concat({cbor_head(5, 6), compatibility_pairs()}))}), ok},
      {"an array", Bytes{0x80}, Error::malformed()},
      {"cut inside", Bytes(whole.begin(), whole.end() - 3), Error::unexpected_end()},
  };
  // The lambda gives the helper a way to turn a decoded offer back into bytes. It uses encoded(),
  // so an accepted offer that can't be encoded throws.
  expect_rows(rows, decode_offer, [](const MapOffer& offer) { return std::optional<Bytes>(encoded(offer)); });
}

// Builds offers straight from fields, with no decoder in between. The error differs from the
// wire's: schema version 0 is ServerConfigError::MapOffer here, while the decoder reports it as
// "map compatibility" before it gets as far as the transfer rules.
TEST(MapOffer, TryNewKeepsTheTransferRules) {
  auto zero_version = preinstalled_fields();
  zero_version.compatibility.arena_schema_version = 0;
  auto lan_without_port = lan_http_fields();
  // Port 0 means no port, the same value a decoded offer has when "p" is missing.
  lan_without_port.content_port = 0;
  // Starts from the LAN fields and so keeps their digest, byte count and port. Under the disabled
  // policy only the port is wrong.
  auto disabled = lan_http_fields();
  disabled.transfer_policy = MapTransferPolicy::Disabled;
  // Copied before the port is cleared, so the two differ in the port alone: the one that keeps it
  // is refused and the one with 0 is accepted.
  auto disabled_closed = disabled;
  disabled_closed.content_port = 0;
  struct Row {
    const char* name;
    MapOfferFields fields;
    bool valid;
  };
  const Row rows[] = {
      {"preinstalled", preinstalled_fields(), true}, {"lan-http", lan_http_fields(), true},
      {"schema version 0", zero_version, false},     {"lan-http without a port", lan_without_port, false},
      {"disabled with a port", disabled, false},     {"disabled with a digest and bytes", disabled_closed, true},
  };
  for (const Row& row : rows) {
    const auto made = MapOffer::try_new(row.fields);
    EXPECT_EQ(made.has_value(), row.valid) << row.name;
    // Only a refused offer has an error to read.
    if (!made) {
      EXPECT_EQ(made.error(), ServerConfigError::MapOffer) << row.name;
      EXPECT_EQ(message(made.error()), "server map offer is invalid");
    }
  }
}

// Every row but the first changes one field of the identity or the compatibility map, so a field
// left out of same_map_as would fail its own row. The first swaps in the whole LAN set, which has
// the same map but different transfer fields.
TEST(MapOffer, SameMapComparesTheMapNotItsTransfer) {
  const MapOffer base = offer(preinstalled_fields());
  struct Row {
    const char* name;
    void (*change)(MapOfferFields&);
    bool same;
  };
  // The new values must still make a valid offer, since each goes through offer() below. That is
  // why versions move to 4 and 3 rather than 0, and the digests borrow other well-formed ones.
  const Row rows[] = {
      {"transfer policy, port, bytes and digest", [](MapOfferFields& f) { f = lan_http_fields(); }, true},
      {"arena id", [](MapOfferFields& f) { f.arena_id = value_of<ProtocolText<128>>("rift-crucible-2"); }, false},
      {"gameplay digest", [](MapOfferFields& f) { f.gameplay_digest = value_of<Sha256Digest>(kArtifactHex); }, false},
      {"artifact digest", [](MapOfferFields& f) { f.artifact_digest = value_of<Sha256Digest>(kGameplayHex); }, false},
      {"package version", [](MapOfferFields& f) { f.compatibility.package_version = 4; }, false},
      {"schema version", [](MapOfferFields& f) { f.compatibility.arena_schema_version = 3; }, false},
      {"compiler version",
       [](MapOfferFields& f) { f.compatibility.compiler_version = value_of<ProtocolText<128>>("kelmap-compiler 4.2"); },
       false},
      {"ruleset version",
       [](MapOfferFields& f) { f.compatibility.ruleset_version = value_of<ProtocolText<128>>("power-grid-v2"); },
       false},
      {"generator version",
       [](MapOfferFields& f) { f.compatibility.generator_version = value_of<ProtocolText<128>>("arena-gen 3"); },
       false},
      {"module pack digest",
       [](MapOfferFields& f) { f.compatibility.module_pack_set_digest = value_of<Sha256Digest>(kPackageHex); }, false},
  };
  for (const Row& row : rows) {
    // Fresh fields for each row keep one change from carrying over into the next.
    auto fields = preinstalled_fields();
    row.change(fields);
    const MapOffer other = offer(fields);
    EXPECT_EQ(base.same_map_as(other), row.same) << row.name;
    // Asked from both sides, as the answer must not depend on which offer is the receiver.
    EXPECT_EQ(other.same_map_as(base), row.same) << row.name;
    // In the first row this holds while same_map_as is true, which shows that equality also covers
    // the transfer fields.
    EXPECT_NE(other, base) << row.name;  // every change is a different offer
  }
}

TEST(MapOffer, EncodingThatDoesNotFitIsCapacity) {
  const MapOffer lan_http = offer(lan_http_fields());
  // Measured from a real encoding, so the test still hits the exact boundary if the fixture's
  // fields change length.
  const std::size_t size = encoded(lan_http).size();
  // Fill the encoder so that the offer misses by one byte, then by none.
  for (const std::size_t room : {size - 1, size}) {
    Encoder<kMessageCapacity> out;
    // The 3 is the head of a CBOR text of 256 to 65,535 bytes: one type byte and two length bytes.
    // Head and filler together take kMessageCapacity - room bytes and leave exactly room free. A
    // filler outside that range would have a head of another size, which the size assert below
    // would catch.
    const std::string filler(kMessageCapacity - room - 3, 'x');
    ASSERT_TRUE(out.text(filler));
    ASSERT_EQ(out.size(), kMessageCapacity - room);
    // With size - 1 bytes free the encode must fail, and with size bytes free it must succeed, so
    // an offer may fill the buffer to its last byte.
    EXPECT_EQ(encode_map_offer(out, lan_http).has_value(), room == size) << room;
  }
}

// The hashed text is id, a zero byte, then version, with a newline between packs and none after
// the last. The zero byte keeps pairs apart: without it, id "a" with version "10" and id "a1" with
// version "0" would both read "a10".
TEST(ModulePackSet, DigestSortsPacksAndFramesThem) {
  const std::vector<qorv_arena_data::ArenaModulePack> packs = {{"b", "1"}, {"a", "2"}};
  using namespace std::string_view_literals;
  // The packs go in as b, a and are hashed as a, b: seven bytes, 61 00 32 0a 62 00 31. The literal
  // is split after each \0 because "\02" would be read as a single octal escape. The sv suffix
  // keeps the full length, where a plain C string would end at the first zero byte.
  EXPECT_EQ(module_pack_set_sha256(packs), veva_varu::sha256::digest("a\0"
                                                                     "2\n"
                                                                     "b\0"
                                                                     "1"sv));
  // Same id: by version; a prefix sorts first.
  const std::vector<qorv_arena_data::ArenaModulePack> versions = {{"a", "10"}, {"a", "1"}};
  EXPECT_EQ(module_pack_set_sha256(versions), veva_varu::sha256::digest("a\0"
                                                                              "1\n"
                                                                              "a\0"
                                                                              "10"sv));
  // An empty set is valid input and hashes zero bytes, with no separator or marker added.
  EXPECT_EQ(module_pack_set_sha256({}), veva_varu::sha256::digest(""sv));
}

}  // namespace

}  // namespace map_offer_test
