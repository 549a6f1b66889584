/*
 * Converts map offers to and from their CBOR map and holds the rules that tie the transfer policy,
 * package digest, package size and content port together. Decoding first collects raw values by
 * short key, checks each once the map has ended, then passes them through MapOffer::try_new, so a
 * decoded offer meets the same rules as one built in code. Encoding starts from a finished
 * MapOffer and leaves out values equal to the ones decoding starts with. Compatibility data
 * travels as a nested map with its own key set.
 */
#include "qorv_protocol/map_offer.h"

#include <array>

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"
#include "wire_names.h"

namespace qorv_protocol {

namespace {

using Error = ProtocolCodecError;
using Out = Encoder<kMessageCapacity>;
using namespace message_fields;

// Entries stand in the order of the MapTransferPolicy values, because wire_text uses the enum
// value as the index.
constexpr std::array<std::string_view, 3> kPolicyTexts = {"preinstalled", "lan-http-v1", "disabled"};

// Longest values inside the offer.
constexpr std::size_t kDigestTextBytes = Sha256Digest::kChars;
// Matches the ProtocolText<128> that the arena id and the three compatibility texts are built
// into.
constexpr std::size_t kLongTextBytes = 128;
// Wider than the longest known name (12 bytes), so an unknown name of up to 32 bytes is still read
// and then refused under kPolicyField.
constexpr std::size_t kPolicyTextBytes = 32;

// Field names the errors carry.
constexpr std::string_view kPackageBytesField = "map package bytes";
constexpr std::string_view kContentPortField = "map content port";
constexpr std::string_view kPolicyField = "map transfer policy";
constexpr std::string_view kPackageVersionField = "map package version";
constexpr std::string_view kSchemaVersionField = "map arena schema version";
constexpr std::string_view kCompilerField = "map compiler version";
constexpr std::string_view kRulesetField = "map ruleset version";
constexpr std::string_view kGeneratorField = "map generator version";
constexpr std::string_view kModulePackField = "module-pack-set sha256";
constexpr std::string_view kCompatibilityField = "map compatibility";
constexpr std::string_view kPackageDigestField = "map package sha256";
constexpr std::string_view kArenaIdField = "map arena id";
constexpr std::string_view kGameplayField = "map gameplay sha256";
constexpr std::string_view kArtifactField = "map artifact sha256";
constexpr std::string_view kOfferField = "map offer";

// Zero is refused because a size of 0 stands for no announced package.
bool announced_package(std::uint32_t bytes) { return bytes >= 1 && bytes <= kMaxOfferedPackageBytes; }

// Preinstalled allows no transfer data, LanHttpV1 needs digest, size and port together, and
// Disabled forbids the port but may still announce a package.
bool transfer_rules_hold(const MapOfferFields& f) {
  switch (f.transfer_policy) {
    case MapTransferPolicy::Preinstalled:
      return !f.package_digest && f.package_bytes == 0 && f.content_port == 0;
    case MapTransferPolicy::LanHttpV1:
      return f.package_digest && announced_package(f.package_bytes) && f.content_port != 0;
    case MapTransferPolicy::Disabled:
      // Digest and size come together or not at all: no digest with 0 bytes passes, a digest with
      // 0 bytes fails, and so does 500 bytes without a digest.
      return f.content_port == 0 && (f.package_digest ? announced_package(f.package_bytes) : f.package_bytes == 0);
  }
  // A value outside the three cases is refused.
  return false;
}

CodecResult<MapTransferPolicy> read_policy(Decoder& decoder) {
  const auto text = decoder.text(kPolicyTextBytes);
  if (!text) return std::unexpected(text.error());
  const auto policy = map_transfer_policy_from_wire(*text);
  if (!policy) return std::unexpected(Error::invalid_field(kPolicyField));
  return *policy;
}

// Works in two phases: the values are stored while the map is read, then checked in a fixed order,
// so a read error is reported ahead of a missing or invalid field.
CodecResult<MapCompatibility> decode_compatibility(Decoder& decoder) {
  std::optional<std::int64_t> package_version, schema_version;
  std::optional<std::string_view> compiler, ruleset, generator, module_pack;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == "p") return assign(package_version, d.integer());
    if (key == "s") return assign(schema_version, d.integer());
    if (key == "c") return assign(compiler, d.text(kLongTextBytes));
    if (key == "r") return assign(ruleset, d.text(kLongTextBytes));
    if (key == "g") return assign(generator, d.text(kLongTextBytes));
    if (key == "m") return assign(module_pack, d.text(kDigestTextBytes));
    // An unknown key is no error at this point; false leaves its value to read_map.
    return false;
  };
  if (auto r = read_map(decoder, kMapOfferKeyBytes, on_key); !r) return std::unexpected(r.error());

  // Zero passes this range check and is refused further down: -1 fails here as "map package
  // version", while 0 fails later as "map compatibility".
  const auto package = check_range<std::uint32_t>(package_version, kPackageVersionField);
  if (!package) return std::unexpected(package.error());
  const auto schema = check_range<std::uint32_t>(schema_version, kSchemaVersionField);
  if (!schema) return std::unexpected(schema.error());
  const auto compiler_text = check_required<ProtocolText<128>>(compiler, kCompilerField);
  if (!compiler_text) return std::unexpected(compiler_text.error());
  const auto ruleset_text = check_required<ProtocolText<128>>(ruleset, kRulesetField);
  if (!ruleset_text) return std::unexpected(ruleset_text.error());
  const auto generator_text = check_required<ProtocolText<128>>(generator, kGeneratorField);
  if (!generator_text) return std::unexpected(generator_text.error());
  const auto module_pack_digest = check_required<Sha256Digest>(module_pack, kModulePackField);
  if (!module_pack_digest) return std::unexpected(module_pack_digest.error());
  // Runs after the text checks, so a missing digest is reported before a zero version. Both
  // versions share one field name.
  if (*package == 0 || *schema == 0) return std::unexpected(Error::invalid_field(kCompatibilityField));
  // The values are matched to members by position. Swapping the two versions, or two of the three
  // texts, would still compile, so keep this order in step with MapCompatibility.
  return MapCompatibility{*module_pack_digest, *package, *schema, *compiler_text, *ruleset_text, *generator_text};
}

}  // namespace

// The value indexes the table directly, so it must be one of the named policies.
std::string_view wire_text(MapTransferPolicy policy) { return kPolicyTexts[static_cast<std::size_t>(policy)]; }

std::optional<MapTransferPolicy> map_transfer_policy_from_wire(std::string_view text) {
  return from_wire_name<MapTransferPolicy>(kPolicyTexts, text);
}

// One error covers a zero version and broken transfer rules, so the caller can't tell which
// failed. The arena id and the digests aren't examined here.
std::expected<MapOffer, ServerConfigError> MapOffer::try_new(const MapOfferFields& fields) {
  const auto& compatibility = fields.compatibility;
  if (compatibility.package_version == 0 || compatibility.arena_schema_version == 0 || !transfer_rules_hold(fields)) {
    return std::unexpected(ServerConfigError::MapOffer);
  }
  return MapOffer(fields);
}

// Compares what the map is, not how it is delivered: policy, package digest, size and port are
// ignored. Two offers that differ only in content port are the same map.
bool MapOffer::same_map_as(const MapOffer& other) const {
  const auto& a = fields_;
  const auto& b = other.fields_;
  return a.arena_id == b.arena_id && a.gameplay_digest == b.gameplay_digest && a.artifact_digest == b.artifact_digest &&
         a.compatibility == b.compatibility;
}

// Writes all six pairs without conditions, since decode_compatibility requires each of them.
CodecResult<void> encode_compatibility(Out& out, const MapCompatibility& c) {
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_unsigned(out, "p", c.package_version); !r) return r;
  if (auto r = pair_unsigned(out, "s", c.arena_schema_version); !r) return r;
  if (auto r = pair_text(out, "c", c.compiler_version.as_str()); !r) return r;
  if (auto r = pair_text(out, "r", c.ruleset_version.as_str()); !r) return r;
  if (auto r = pair_text(out, "g", c.generator_version.as_str()); !r) return r;
  if (auto r = pair_text(out, "m", c.module_pack_set_digest.as_str()); !r) return r;
  return out.end_indefinite();
}

// Keys are scoped to their map: "p" is the content port here but the package version inside "c",
// and "g" is the gameplay digest here but the generator version there.
CodecResult<void> encode_map_offer(Out& out, const MapOffer& offer) {
  const MapOfferFields& f = offer.fields();
  if (auto r = out.begin_indefinite(cbor::kMap); !r) return r;
  if (auto r = pair_text(out, "i", f.arena_id.as_str()); !r) return r;
  if (auto r = pair_text(out, "g", f.gameplay_digest.as_str()); !r) return r;
  if (auto r = pair_text(out, "a", f.artifact_digest.as_str()); !r) return r;
  if (f.package_digest) {
    if (auto r = pair_text(out, "q", f.package_digest->as_str()); !r) return r;
  }
  // Left out at 0, the value decode_map_offer starts from.
  if (f.package_bytes != 0) {
    if (auto r = pair_unsigned(out, "b", f.package_bytes); !r) return r;
  }
  // Preinstalled is the decoder's starting policy, so leaving it out still round-trips. Such an
  // offer has no digest, size or port either, and is written as "i", "g", "a" and "c" alone.
  if (f.transfer_policy != MapTransferPolicy::Preinstalled) {
    if (auto r = pair_text(out, "t", wire_text(f.transfer_policy)); !r) return r;
  }
  if (f.content_port != 0) {
    if (auto r = pair_unsigned(out, "p", f.content_port); !r) return r;
  }
  // The key is written by hand because its value is a whole map, which encode_compatibility opens
  // and closes itself.
  if (auto r = out.text("c"); !r) return r;
  if (auto r = encode_compatibility(out, f.compatibility); !r) return r;
  return out.end_indefinite();
}

CodecResult<MapOffer> decode_map_offer(Decoder& decoder) {
  std::optional<std::string_view> arena_id, gameplay, artifact, package_digest;
  std::optional<MapCompatibility> compatibility;
  // These starting values are what an absent "b", "p" or "t" means. They must stay in step with
  // what encode_map_offer leaves out.
  std::uint32_t package_bytes = 0;
  std::uint16_t content_port = 0;
  auto policy = MapTransferPolicy::Preinstalled;
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == "a") return assign(artifact, d.text(kDigestTextBytes));
    if (key == "g") return assign(gameplay, d.text(kDigestTextBytes));
    if (key == "q") return assign(package_digest, d.text(kDigestTextBytes));
    if (key == "i") return assign(arena_id, d.text(kLongTextBytes));
    // Size and port are range-checked while the map is read, unlike the texts: a port of 70000
    // stops the read at once with "map content port".
    if (key == "b") return assign(package_bytes, read_in_range<std::uint32_t>(d, kPackageBytesField));
    if (key == "p") return assign(content_port, read_in_range<std::uint16_t>(d, kContentPortField));
    if (key == "t") return assign(policy, read_policy(d));
    if (key == "c") return assign(compatibility, decode_compatibility(d));
    return false;
  };
  if (auto r = read_map(decoder, kMapOfferKeyBytes, on_key); !r) return std::unexpected(r.error());

  // An empty "q" counts as no package digest.
  if (package_digest && package_digest->empty()) package_digest.reset();
  // The check order decides which error is reported when several fields are bad: package digest,
  // arena id, gameplay, artifact, then compatibility.
  const auto digest = check_optional<Sha256Digest>(package_digest, kPackageDigestField);
  if (!digest) return std::unexpected(digest.error());
  const auto arena = check_required<ProtocolText<128>>(arena_id, kArenaIdField);
  if (!arena) return std::unexpected(arena.error());
  const auto gameplay_digest = check_required<Sha256Digest>(gameplay, kGameplayField);
  if (!gameplay_digest) return std::unexpected(gameplay_digest.error());
  const auto artifact_digest = check_required<Sha256Digest>(artifact, kArtifactField);
  if (!artifact_digest) return std::unexpected(artifact_digest.error());
  if (!compatibility) return std::unexpected(Error::missing_field(kCompatibilityField));

  // Only here are the fields checked against each other. With "t" set to "lan-http-v1" and no "p",
  // the port is still 0, so the offer is refused as "map offer".
  const auto offer = MapOffer::try_new(MapOfferFields{
      .arena_id = *arena,
      .gameplay_digest = *gameplay_digest,
      .artifact_digest = *artifact_digest,
      .compatibility = *compatibility,
      .transfer_policy = policy,
      .package_digest = *digest,
      .package_bytes = package_bytes,
      .content_port = content_port,
  });
  if (!offer) return std::unexpected(Error::invalid_field(kOfferField));
  return *offer;
}

}  // namespace qorv_protocol
