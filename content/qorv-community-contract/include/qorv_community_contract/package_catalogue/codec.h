#pragma once
// CommunityPackageCatalogueCodec: reads and checks a package map catalogue.
// Pure: no host, clock or log.
#include <cstddef>
#include <expected>
#include <string_view>

#include "qorv_community_contract/package_catalogue/types.h"

namespace qorv_community_contract::package_catalogue {

struct CommunityPackageCatalogueCodec {
  // The largest catalogue, in bytes.
  static constexpr std::size_t kMaxDocumentBytes = 262'144;

  // Bounds the input (1 to kMaxDocumentBytes, its first character after
  // blanks "{" or "["), reads it strictly (Malformed), checks the version
  // (UnsupportedVersion), then every entry, the order and the uniqueness
  // rules (the first Invalid or Inconsistent), and digests the bytes.
  static std::expected<DecodedCommunityPackageCatalogue, CommunityPackageCatalogueError> decode(
      std::string_view bytes);
};

}  // namespace qorv_community_contract::package_catalogue
