#pragma once
// Whether the client can play an offered map at all, whether an arena it
// already has installed is that map, and the proof that a downloaded map
// package is exactly the offered map. Pure; the proof runs on the map
// package worker's thread (map_package_worker.h).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/module_pack_set.h"

namespace qorv_client_network::session {

// The one digest of a module-pack set, shared with the server.
using qorv_protocol::module_pack_set_sha256;

// The compiler, ruleset and generator versions and the module-pack versions
// this client runs.
inline constexpr std::string_view kSupportedCompiler = "arena-compiler-v2";
inline constexpr std::string_view kSupportedRuleset = "power-grid-v1";
inline constexpr std::string_view kSupportedGenerator = "arena-gen-v2";
inline constexpr std::string_view kSupportedModulePack = "power-grid-industrial";
inline constexpr std::string_view kSupportedModulePackVersions[] = {"1.2.0", "1.3.1", "1.5.0", "1.6.0", "1.7.0"};

// Why a package is not playable as the offered map; the variants in this
// order.
enum class ClientMapPackageErrorKind : std::uint8_t {
  Preparation,       // the package itself was refused (its refusal kept)
  Unaddressed,       // the offer addresses no package
  Unsupported,       // the offer's compatibility block is not one this client runs
  IdentityMismatch,  // a valid package that is not the offered map
};

struct ClientMapPackageError {
  ClientMapPackageErrorKind kind = ClientMapPackageErrorKind::IdentityMismatch;
  // Preparation only: the package refusal, unchanged.
  std::optional<qorv_arena_data::kelmap::KelMapError> preparation;
  friend bool operator==(const ClientMapPackageError&, const ClientMapPackageError&) = default;
};

// "Preparation(ByteCountMismatch)", "Unaddressed", "Unsupported",
// "IdentityMismatch".
std::string debug_string(const ClientMapPackageError& error);

// Package version 1, arena schema version 1, the supported compiler, ruleset
// and generator texts byte for byte, and a module-pack-set digest of the one
// pack "power-grid-industrial" at a supported version.
bool is_supported_map_compatibility(const qorv_protocol::MapCompatibility& compatibility);

// Whether `arena` is the map `offer` names as preinstalled: the policy is
// "preinstalled", the compatibility supported, and the arena id, both
// digests, schema, compiler, generator and ruleset versions and the
// module-pack-set digest equal the offer's.
bool preinstalled_map_matches_arena(const qorv_arena_data::PreparedArena& arena, const qorv_protocol::MapOffer& offer);

// Whether `arena` is the map `offer` names as a package to download or to
// take from the content store: the policy is "lan-http-v1" or "disabled",
// and the rest holds as for a preinstalled arena.
bool downloaded_map_matches_arena(const qorv_arena_data::PreparedArena& arena, const qorv_protocol::MapOffer& offer);

// Proves `package` (the whole file) is the map `offer` addresses: the offer
// must address a package (Unaddressed) with a supported compatibility
// (Unsupported) and the byte count must be the offered one (IdentityMismatch,
// before any parsing); the package is admitted against the offered size and
// SHA-256 (Preparation) and must then match the offer field by field
// (IdentityMismatch).
std::expected<qorv_arena_data::kelmap::PreparedKelMap, ClientMapPackageError> prepare_addressed_map_package(
    std::span<const std::uint8_t> package, const qorv_protocol::MapOffer& offer);

}  // namespace qorv_client_network::session
