/*
 * Turns a numeric error code into a nested manifest error or into text. debug_string joins both:
 * the variant name, then the manifest error in parentheses if the code maps to one.
 */
#include "zeva_rivoz_erazivedi/catalogue_error.h"

namespace zeva_rivoz_erazivedi {

// The payload is handed on unchanged; a code without a manifest counterpart gives nullopt.
std::optional<qorv_residency::ManifestError> CatalogueResidencyError::manifest_error() const {
  const auto wrapped = qorv_residency::manifest_error_code_from(code);
  if (!wrapped) return std::nullopt;
  return qorv_residency::ManifestError{*wrapped, payload};
}

std::string_view variant_name(const CatalogueResidencyError& error) {
  switch (error.code) {
    case 10: return "MissingInputLength";
    case 11: return "InvalidInputLength";
    case 12: return "InvalidDigest";
    case 13: return "InvalidModelPath";
    case 14: return "ConflictingModelMetadata";
    case 15: return "InvalidModelCount";
    // Codes below 10 share one name, since the nested error tells them apart.
    default: return error.code < 10 ? "Manifest" : "Unknown";
  }
}

std::string debug_string(const CatalogueResidencyError& error) {
  std::string text(variant_name(error));
  if (const auto wrapped = error.manifest_error()) text += "(" + qorv_residency::debug_string(*wrapped) + ")";
  return text;
}

}  // namespace zeva_rivoz_erazivedi
