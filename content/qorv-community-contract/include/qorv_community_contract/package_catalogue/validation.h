#pragma once
// The rules behind the package catalogue's checks.
#include <expected>
#include <span>
#include <string_view>

#include "qorv_community_contract/package_catalogue/types.h"

namespace qorv_community_contract::package_catalogue::validation {

using Check = std::expected<void, CommunityPackageCatalogueError>;

// 1 to 64 bytes, beginning with an ASCII letter or digit, holding only ASCII
// letters, digits, "-", "." and "_".
bool valid_version(std::string_view text);

// "defaultArenaId": absent is Invalid "defaultArenaId"; not an arena id (1
// to 128 bytes, first a letter or digit, then letters, digits, "_" and "-")
// or not the first entry's arena id is Inconsistent "defaultArenaId".
Check validate_default(const CommunityPackageCatalogueDocument& document);

// No two of `values` (one field over all entries) are the same bytes; else
// Invalid with `path`.
Check unique(std::span<const std::string_view> values, std::string_view path);

// Every rule after the version, in order: the entry count, each entry, the
// declared order and the uniqueness of filenames, arena ids and both digests.
Check validate_catalogue(const CommunityPackageCatalogueDocument& document);

}  // namespace qorv_community_contract::package_catalogue::validation
