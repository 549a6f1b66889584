#pragma once
// The error of building a resource manifest (and of the builders of
// entries that feed one): a 32-bit code and a 32-bit payload.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_residency/resource_id.h"

namespace qorv_residency {

enum class ManifestErrorCode : std::uint32_t {
  InvalidSource = 0,         // a builder's source was refused
  InvalidBudget = 1,         // for builders of entries
  ResourceCount = 2,         // 0 or more than 1,024 resources
  DuplicateId = 3,           // payload: the repeated id
  MissingDependency = 4,     // payload: the absent dependency
  DuplicateDependency = 5,   // payload: the dependency listed twice
  DependencyCount = 6,       // payload: the entry with more than 64
  Cycle = 7,                 // the dependency graph has a cycle
  InvalidLimits = 8,         // payload: the entry that is not valid storage
  ConflictingLimits = 9,     // payload: the later resource of an equal key
};

// The variant name ("MissingDependency").
std::string_view name(ManifestErrorCode code);
// Codes 3 to 6, 8 and 9 carry a resource id; 0, 1, 2 and 7 carry nothing.
bool carries_resource(ManifestErrorCode code);
// The code for this number, or nothing above 9.
std::optional<ManifestErrorCode> manifest_error_code_from(std::uint32_t code);

struct ManifestError {
  ManifestErrorCode code = ManifestErrorCode::InvalidSource;
  std::uint32_t payload = 0;  // the resource id's value; 0 when the code carries none

  // An error without payload.
  static ManifestError of(ManifestErrorCode code) { return ManifestError{code, 0}; }
  // An error naming `id`.
  static ManifestError of(ManifestErrorCode code, ResourceId id) { return ManifestError{code, id.get()}; }

  // The named resource, for the codes that carry one.
  std::optional<ResourceId> resource() const;

  friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

// The variant name, with the resource in parentheses where the code carries
// one: "Cycle", "InvalidLimits(ResourceId(1))".
std::string debug_string(const ManifestError& error);

}  // namespace qorv_residency
