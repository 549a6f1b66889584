#pragma once
// CommunityPackageCatalogueCodec: reads and checks a package map catalogue,
// and writes one in the layout the shipped catalogues use. Pure: no host,
// clock or log.
#include <cstddef>
#include <expected>
#include <string>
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

  // The document as text: two-space indentation, one field a line, fields
  // in document order, the two optional texts after "maps" when present,
  // a final newline. Writes what it is given; `decode` judges it.
  static std::string encode(const CommunityPackageCatalogueDocument& document);
};

}  // namespace qorv_community_contract::package_catalogue
