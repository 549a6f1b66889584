#pragma once
// The error of every model catalogue operation: a 32-bit code and a 32-bit
// payload. Codes 0 to 9 wrap a resource manifest error (its own code and
// payload); 10 to 15 are the catalogue's own. Each rule class fails with one
// code; callers print the debug form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_residency/manifest_error.h"

namespace zeva_rivoz_erazivedi {

enum class CatalogueErrorCode : std::uint32_t {
  MissingInputLength = 10,        // kept for the code table; no operation returns it
  InvalidInputLength = 11,        // a model's "inputBytes" out of range
  InvalidDigest = 12,             // a model's "sha256" malformed
  InvalidModelPath = 13,          // the document does not read into its records, or a path rule
  ConflictingModelMetadata = 14,  // a family, authority or motion rule
  InvalidModelCount = 15,         // size, schema, model or family count
};

struct CatalogueResidencyError {
  std::uint32_t code = 0;
  std::uint32_t payload = 0;

  static CatalogueResidencyError of(CatalogueErrorCode code) {
    return CatalogueResidencyError{static_cast<std::uint32_t>(code), 0};
  }
  static CatalogueResidencyError manifest(qorv_residency::ManifestError error) {
    return CatalogueResidencyError{static_cast<std::uint32_t>(error.code), error.payload};
  }

  // The wrapped manifest error for codes 0 to 9.
  std::optional<qorv_residency::ManifestError> manifest_error() const;

  friend bool operator==(const CatalogueResidencyError&, const CatalogueResidencyError&) = default;
};

// The variant name: "Manifest" for codes 0 to 9, else the code's name.
std::string_view variant_name(const CatalogueResidencyError& error);

// "InvalidModelPath", or for a wrapped manifest error
// "Manifest(InvalidLimits(ResourceId(1)))".
std::string debug_string(const CatalogueResidencyError& error);

}  // namespace zeva_rivoz_erazivedi
