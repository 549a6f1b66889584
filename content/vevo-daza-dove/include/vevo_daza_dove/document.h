#pragma once
// The front of ship admission: the size bound, the general and the strict
// reading of the same bytes, the root, and the semantic identity, the hash of
// the canonical form with "artifactID" emptied.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_json/json.h"
#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/ship_data_error.h"

namespace vevo_daza_dove::document {

// Largest admitted manifest: 16 MiB. Checked before anything is allocated.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;

// Deepest nesting of the general reading, the root counting as level 1.
inline constexpr std::size_t kMaxNesting = canonical::kMaxNesting;

// The first 12 bytes of a SHA-256; written as 24 lower-case hexadecimal digits.
using ArtifactIdentity = std::array<std::uint8_t, 12>;

// One manifest read twice: the general reading (members sorted by key bytes)
// that the typed reading works on, which points into the manifest's bytes, and
// the strict tree in document order.
struct Document {
  qorv_json::Document general;
  canonical::CanonicalValue strict;
};

// Admission steps 1 to 5: size bound, general reading, strict reading,
// nothing but whitespace after the value, an object at the root. `bytes` must
// outlive the result.
ShipResult<Document> read(std::string_view bytes);

// Admission steps 6 and 7 on the strict root object: "artifactID" must be a
// root member holding a string; its value is emptied in place (the member keeps
// its position) and the first 12 bytes of the SHA-256 of the canonical form are
// returned.
ShipResult<ArtifactIdentity> semantic_identity(canonical::CanonicalValue& strict_root);

// 24 lower-case hexadecimal digits.
std::string to_hex(const ArtifactIdentity& identity);

}  // namespace vevo_daza_dove::document
