/*
 * Turns manifest errors into text, converts numeric codes to error codes, and decides whether an
 * error's payload is to be read as a resource id.
 */
#include "qorv_residency/manifest_error.h"

namespace qorv_residency {

std::string_view name(ManifestErrorCode code) {
  switch (code) {
    case ManifestErrorCode::InvalidSource: return "InvalidSource";
    case ManifestErrorCode::InvalidBudget: return "InvalidBudget";
    case ManifestErrorCode::ResourceCount: return "ResourceCount";
    case ManifestErrorCode::DuplicateId: return "DuplicateId";
    case ManifestErrorCode::MissingDependency: return "MissingDependency";
    case ManifestErrorCode::DuplicateDependency: return "DuplicateDependency";
    case ManifestErrorCode::DependencyCount: return "DependencyCount";
    case ManifestErrorCode::Cycle: return "Cycle";
    case ManifestErrorCode::InvalidLimits: return "InvalidLimits";
    case ManifestErrorCode::ConflictingLimits: return "ConflictingLimits";
  }
  return "InvalidSource";
}

// Errors about the manifest as a whole carry no id. Codes not listed here fall to the default and
// count as carrying one, so a new whole-manifest code must be added to the list.
bool carries_resource(ManifestErrorCode code) {
  switch (code) {
    case ManifestErrorCode::InvalidSource:
    case ManifestErrorCode::InvalidBudget:
    case ManifestErrorCode::ResourceCount:
    case ManifestErrorCode::Cycle:
      return false;
    default:
      return true;
  }
}

std::optional<ManifestErrorCode> manifest_error_code_from(std::uint32_t code) {
  // Relies on ConflictingLimits having the highest value and on no gaps below it.
  if (code > static_cast<std::uint32_t>(ManifestErrorCode::ConflictingLimits)) return std::nullopt;
  return static_cast<ManifestErrorCode>(code);
}

std::optional<ResourceId> ManifestError::resource() const {
  if (!carries_resource(code)) return std::nullopt;
  return ResourceId::try_new(payload);
}

// A DuplicateId with payload 7 prints as DuplicateId(ResourceId(7)); a Cycle prints its name
// alone.
std::string debug_string(const ManifestError& error) {
  std::string text(name(error.code));
  if (carries_resource(error.code)) {
    text += "(ResourceId(" + std::to_string(error.payload) + "))";
  }
  return text;
}

}  // namespace qorv_residency
