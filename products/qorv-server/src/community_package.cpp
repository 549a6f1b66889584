/*
 * Checks that a server configuration and a package catalogue describe the same maps in the same
 * order, and derives one fingerprint from the digests of both. validate_membership reports the
 * first relation that does not hold. package_fingerprint hashes the text made by
 * package_fingerprint_text, so the two always agree.
 */
#include "qorv_server/community_package.h"

#include <string>

namespace qorv_server::community_package {

namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;

std::expected<void, server_config::CommunityServerConfigError> validate_membership(
    const server_config::DecodedCommunityServerConfig& configuration,
    const package_catalogue::DecodedCommunityPackageCatalogue& catalogue) {
  const auto relation = [](std::string_view path) {
    return std::unexpected(server_config::CommunityServerConfigError::relation(path));
  };
  const auto& gameplay = configuration.document.gameplay;
  const auto& members = catalogue.document.maps;
  // Equal lengths leave no extra map on either side and keep rotation[i] in range in the loop
  // below.
  if (gameplay.maps.size() != members.size() || gameplay.rotation.size() != members.size()) {
    return relation("maps.length");
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const server_config::CommunityMap* map = nullptr;
    for (const auto& candidate : gameplay.maps) {
      // Catalogue order is rotation order: member i must describe the map whose id stands at
      // rotation[i], wherever that map sits in the configured list.
      if (candidate.id == gameplay.rotation[i]) {
        map = &candidate;
        break;
      }
    }
    if (map == nullptr) return relation("maps.rotation");
    const auto& member = members[i];
    if (map->file != member.filename) return relation("maps.filename");
    if (map->arena_id != member.arena_id) return relation("maps.arenaId");
    if (map->gameplay_sha256 != member.source_gameplay_sha256) return relation("maps.gameplaySha256");
    if (map->artifact_sha256 != member.artifact_sha256) return relation("maps.artifactSha256");
    // The compiler version is held against a constant of this server, not against the
    // configuration.
    if (member.compiler_version != kPackageCompilerVersion) return relation("maps.compilerVersion");
    if (member.ruleset_version != gameplay.ruleset_version) return relation("maps.rulesetVersion");
  }
  return {};
}

std::string package_fingerprint_text(const veva_varu::sha256::Digest& configuration_fingerprint,
                                     const package_catalogue::CommunityPackageCatalogueDigest& catalogue_digest) {
  // This exact text is what gets hashed, so a change to key order, spacing or schemaVersion
  // changes every fingerprint. Both values are hex and need no JSON escaping.
  return "{\"configFingerprint\":\"" + veva_varu::sha256::to_hex(configuration_fingerprint) +
         "\",\"packageCatalogueSha256\":\"" + catalogue_digest.to_hex() + "\",\"schemaVersion\":1}";
}

veva_varu::sha256::Digest package_fingerprint(
    const veva_varu::sha256::Digest& configuration_fingerprint,
    const package_catalogue::CommunityPackageCatalogueDigest& catalogue_digest) {
  return veva_varu::sha256::digest(package_fingerprint_text(configuration_fingerprint, catalogue_digest));
}

}  // namespace qorv_server::community_package
