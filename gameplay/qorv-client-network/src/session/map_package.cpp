/*
 * Decides whether a map is the one the server offered, either for an arena the client already
 * holds or for raw package bytes. The arena checks answer yes or no, with one entry for
 * preinstalled maps and one for the other two policies. prepare_addressed_map_package() checks the
 * offer and the size, has the bytes prepared against the expected digest, and then compares the
 * result with the offer once more. All of these paths require a compatibility that this client
 * supports.
 */
#include "qorv_client_network/session/map_package.h"

#include <string_view>

#include "veva_varu/sha256.h"

namespace qorv_client_network::session {

namespace {

using qorv_protocol::MapOffer;
using qorv_protocol::MapTransferPolicy;
using Kind = ClientMapPackageErrorKind;

ClientMapPackageError error_of(Kind kind) { return ClientMapPackageError{kind, std::nullopt}; }

// The switch has no default, so a compiler can warn when a new kind has no name; until it gets one
// it reads Unknown.
std::string_view kel_map_kind_name(qorv_arena_data::kelmap::KelMapErrorKind kind) {
  using K = qorv_arena_data::kelmap::KelMapErrorKind;
  switch (kind) {
    case K::InvalidJson: return "InvalidJson";
    case K::UnsupportedSchema: return "UnsupportedSchema";
    case K::ValidationFailed: return "ValidationFailed";
    case K::AllocationFailed: return "AllocationFailed";
    case K::BoundsExceeded: return "BoundsExceeded";
    case K::ArchiveNotCanonical: return "ArchiveNotCanonical";
    case K::DuplicatePath: return "DuplicatePath";
    case K::UnsafePath: return "UnsafePath";
    case K::MissingEntry: return "MissingEntry";
    case K::UnexpectedEntry: return "UnexpectedEntry";
    case K::InvalidManifest: return "InvalidManifest";
    case K::UnsupportedPackageVersion: return "UnsupportedPackageVersion";
    case K::UnsupportedArenaSchema: return "UnsupportedArenaSchema";
    case K::UnsupportedCompiler: return "UnsupportedCompiler";
    case K::UnsupportedRuleset: return "UnsupportedRuleset";
    case K::UnsupportedGenerator: return "UnsupportedGenerator";
    case K::UnsupportedDependency: return "UnsupportedDependency";
    case K::InvalidSha256: return "InvalidSha256";
    case K::ByteCountMismatch: return "ByteCountMismatch";
    case K::EntryHashMismatch: return "EntryHashMismatch";
    case K::InvalidPreview: return "InvalidPreview";
    case K::ArtifactHashMismatch: return "ArtifactHashMismatch";
    case K::PackageHashMismatch: return "PackageHashMismatch";
    case K::ValidationAllocationFailed: return "ValidationAllocationFailed";
  }
  return "Unknown";
}

// The digest of "power-grid-industrial", NUL, `version`.
veva_varu::sha256::Digest single_pack_digest(std::string_view version) {
  veva_varu::sha256::Hasher hasher;
  constexpr char kNul = '\0';
  hasher.update(kSupportedModulePack);
  // The length is given explicitly, because a string_view made from a C string would stop at the
  // NUL and add nothing. The separator keeps name and version apart: "ab" with "c" and "a" with
  // "bc" would otherwise hash alike.
  hasher.update(std::string_view(&kNul, 1));
  hasher.update(version);
  return hasher.finish();
}

bool packs_match(std::span<const qorv_arena_data::ArenaModulePack> packs, const qorv_protocol::Sha256Digest& digest) {
  // The digest is worked out anew from the arena's own packs; if that fails, the packs count as
  // not matching.
  const auto computed = module_pack_set_sha256(packs);
  return computed && *computed == digest.to_bytes();
}

// The offer's identity against an arena the client holds, whatever the
// policy: a supported compatibility, then the arena id, both digests, the
// schema, compiler, generator and ruleset versions and the module-pack-set
// digest.
bool arena_is_offered_map(const qorv_arena_data::PreparedArena& arena, const MapOffer& offer) {
  const auto& fields = offer.fields();
  const auto& compatibility = fields.compatibility;
  const auto& artifact = arena.data.artifact;
  if (!is_supported_map_compatibility(compatibility)) return false;
  if (arena.arena_id != fields.arena_id.as_str()) return false;
  if (arena.source_gameplay_sha256 != fields.gameplay_digest.to_bytes() ||
      arena.artifact_sha256 != fields.artifact_digest.to_bytes()) {
    return false;
  }
  if (arena.schema_version != compatibility.arena_schema_version) return false;
  if (artifact.compiler_version != compatibility.compiler_version.as_str()) return false;
  // Both versions are optional in the artifact; an arena that lacks one of them is refused, not
  // taken as a match.
  if (!artifact.generator_version || *artifact.generator_version != compatibility.generator_version.as_str() ||
      !artifact.ruleset_version || *artifact.ruleset_version != compatibility.ruleset_version.as_str()) {
    return false;
  }
  return packs_match(artifact.module_packs, compatibility.module_pack_set_digest);
}

}  // namespace

std::string debug_string(const ClientMapPackageError& error) {
  switch (error.kind) {
    case Kind::Preparation: {
      std::string text = "Preparation(";
      text += error.preparation ? kel_map_kind_name(error.preparation->kind) : std::string_view("Unknown");
      text += ')';
      return text;
    }
    case Kind::Unaddressed: return "Unaddressed";
    case Kind::Unsupported: return "Unsupported";
    case Kind::IdentityMismatch: return "IdentityMismatch";
  }
  return "Unknown";
}

bool is_supported_map_compatibility(const qorv_protocol::MapCompatibility& compatibility) {
  if (compatibility.package_version != 1 || compatibility.arena_schema_version != 1) return false;
  if (compatibility.compiler_version.as_str() != kSupportedCompiler ||
      compatibility.ruleset_version.as_str() != kSupportedRuleset ||
      compatibility.generator_version.as_str() != kSupportedGenerator) {
    return false;
  }
  // The offer carries a digest and not a list of packs, so each supported version is hashed and
  // compared. An offer for a set with more than the one pack finds no match.
  const auto offered = compatibility.module_pack_set_digest.to_bytes();
  for (const std::string_view version : kSupportedModulePackVersions) {
    if (single_pack_digest(version) == offered) return true;
  }
  return false;
}

// Refuses an offer under any other policy, even if the arena is the same.
bool preinstalled_map_matches_arena(const qorv_arena_data::PreparedArena& arena, const MapOffer& offer) {
  return offer.fields().transfer_policy == MapTransferPolicy::Preinstalled && arena_is_offered_map(arena, offer);
}

// Disabled is included because ClientMapAcquisition::start() may still use a committed package
// under that policy, only without a transfer.
bool downloaded_map_matches_arena(const qorv_arena_data::PreparedArena& arena, const MapOffer& offer) {
  const MapTransferPolicy policy = offer.fields().transfer_policy;
  return (policy == MapTransferPolicy::LanHttpV1 || policy == MapTransferPolicy::Disabled) &&
         arena_is_offered_map(arena, offer);
}

// Turns package bytes into a prepared map or returns the kind of failure. The cheap checks of the
// offer come first, then the size, and the full preparation last.
std::expected<qorv_arena_data::kelmap::PreparedKelMap, ClientMapPackageError> prepare_addressed_map_package(
    std::span<const std::uint8_t> package, const MapOffer& offer) {
  const auto& fields = offer.fields();
  const auto& compatibility = fields.compatibility;
  const bool addressed_policy = fields.transfer_policy == MapTransferPolicy::LanHttpV1 ||
                                fields.transfer_policy == MapTransferPolicy::Disabled;
  if (!addressed_policy || !fields.package_digest || fields.package_bytes == 0) {
    return std::unexpected(error_of(Kind::Unaddressed));
  }
  if (!is_supported_map_compatibility(compatibility)) return std::unexpected(error_of(Kind::Unsupported));
  // A truncated or overlong package is turned away by its length alone, before its contents are
  // looked at.
  if (package.size() != fields.package_bytes) return std::unexpected(error_of(Kind::IdentityMismatch));

  qorv_arena_data::kelmap::KelMapExpectedIdentity expected;
  expected.byte_count = fields.package_bytes;
  expected.package_sha256 = fields.package_digest->to_bytes();
  auto prepared = qorv_arena_data::kelmap::prepare_kelmap(package, expected);
  // The inner error is kept because its kind later decides the reported reason and whether the
  // stage is discarded.
  if (!prepared) return std::unexpected(ClientMapPackageError{Kind::Preparation, prepared.error()});

  const auto& arena = prepared->arena;
  const auto& manifest = prepared->manifest;
  // A package can be whole and valid and still hold another map or other versions than the offer
  // says, so what came out is compared field by field. The versions are taken from the manifest,
  // the pack digest from the arena's own packs.
  const bool same = arena.arena_id == fields.arena_id.as_str() &&
                    arena.source_gameplay_sha256 == fields.gameplay_digest.to_bytes() &&
                    arena.artifact_sha256 == fields.artifact_digest.to_bytes() &&
                    prepared->package_sha256 == fields.package_digest->to_bytes() &&
                    prepared->package_byte_count == fields.package_bytes &&
                    manifest.package_version == compatibility.package_version &&
                    manifest.arena_schema_version == compatibility.arena_schema_version &&
                    manifest.compiler_version == compatibility.compiler_version.as_str() &&
                    manifest.ruleset_version == compatibility.ruleset_version.as_str() &&
                    manifest.generator_version == compatibility.generator_version.as_str() &&
                    packs_match(arena.data.artifact.module_packs, compatibility.module_pack_set_digest);
  if (!same) return std::unexpected(error_of(Kind::IdentityMismatch));
  // The explicit move is needed because *prepared is not the name of a local variable, so
  // returning it plainly would ask for a copy.
  return std::move(*prepared);
}

}  // namespace qorv_client_network::session
