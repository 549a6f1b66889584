#pragma once
// Sealed-package mode: the configuration and the package's map catalogue must
// describe the same maps, and the run is identified by both together.
#include <expected>

#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_community_contract/server_config/error.h"
#include "veva_varu/sha256.h"

namespace qorv_server::community_package {

// The compiler every packaged map must have been built with.
inline constexpr std::string_view kPackageCompilerVersion = "arena-compiler-v2";

// Maps, catalogue members and rotation entries agree in number
// ("maps.length"); the i-th rotation entry names a configured map
// ("maps.rotation") that matches the i-th member text for text
// ("maps.filename", "maps.arenaId", "maps.gameplaySha256",
// "maps.artifactSha256"); every member was built by the package compiler
// ("maps.compilerVersion") for the configured ruleset ("maps.rulesetVersion").
// Failures are the configuration's relation error carrying that path.
std::expected<void, qorv_community_contract::server_config::CommunityServerConfigError> validate_membership(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue& catalogue);

// The text the package fingerprint hashes: exactly 198 bytes,
// {"configFingerprint":"<64 hex>","packageCatalogueSha256":"<64 hex>","schemaVersion":1}.
std::string package_fingerprint_text(
    const veva_varu::sha256::Digest& configuration_fingerprint,
    const qorv_community_contract::package_catalogue::CommunityPackageCatalogueDigest& catalogue_digest);

// SHA-256 of package_fingerprint_text: the identity of a sealed package run.
veva_varu::sha256::Digest package_fingerprint(
    const veva_varu::sha256::Digest& configuration_fingerprint,
    const qorv_community_contract::package_catalogue::CommunityPackageCatalogueDigest& catalogue_digest);

}  // namespace qorv_server::community_package
