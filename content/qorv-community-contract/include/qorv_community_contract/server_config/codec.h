#pragma once
// CommunityServerConfigCodec: the one way from the bytes of a community server
// configuration to a trusted value. Pure: no host, clock or log.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "qorv_community_contract/server_config/error.h"
#include "qorv_community_contract/server_config/types.h"
#include "veva_varu/sha256.h"

namespace qorv_community_contract::server_config {

// A validated configuration. `document` is the document as read except that
// gameplay.maps is sorted by id (byte order); gameplay.rotation keeps its
// order. `fingerprint` is the SHA-256 of the canonical form (canonical.h).
struct DecodedCommunityServerConfig {
  CommunityServerConfigDocument document;
  veva_varu::sha256::Digest fingerprint{};
};

struct CommunityServerConfigCodec {
  // The largest document, in bytes.
  static constexpr std::size_t kMaxDocumentBytes = 65'536;

  // Bounds the input (1 to kMaxDocumentBytes), reads it strictly (every
  // reading failure is Malformed), checks "schemaVersion" (UnsupportedVersion),
  // runs the rules in order (the first violation's field or relation error),
  // sorts the maps and computes the fingerprint. Memory running out is
  // Canonicalization while the canonical tree is built, Allocation anywhere
  // else; nothing is thrown.
  static std::expected<DecodedCommunityServerConfig, CommunityServerConfigError> decode(std::string_view bytes);
};

// The canonical bytes of a document (decoded, maps sorted): what the
// fingerprint hashes. `reserve` is the output's first capacity (decode gives
// the input's length). Allocation when the reservation fails,
// Canonicalization when the tree cannot be built.
std::expected<std::string, CommunityServerConfigError> canonical_bytes(const CommunityServerConfigDocument& document,
                                                                       std::size_t reserve);

}  // namespace qorv_community_contract::server_config
