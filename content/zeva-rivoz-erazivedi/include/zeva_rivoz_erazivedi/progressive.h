#pragma once
// Progressive level-of-detail families: admission of the document's family
// records against its model list, their canonical encoding and identity
// digest, and the bounding radius.
#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/catalogue_document.h"
#include "zeva_rivoz_erazivedi/catalogue_error.h"

namespace zeva_rivoz_erazivedi {

// An admitted family: the record's values unchanged plus its identity.
struct RuntimeLodFamily : FamilyRecord {
  // SHA-256 of the family's canonical encoding, as raw bytes.
  veva_varu::sha256::Digest family_sha256{};
  // Radius of a sphere about the object-space origin enclosing the box,
  // enlarged by the factor 1 + 2^-49.
  double bounding_radius = 0.0;
};

namespace progressive {

inline constexpr std::size_t kMaxFamilies = 85;
inline constexpr std::string_view kFamilyFormat = "rira-zizuzovadir-arov-e1";
inline constexpr std::string_view kCoordinateSpace = "identity-node-object-v1";
inline constexpr std::string_view kMotionFormat = "zade-rareroz-uravi-zevido-v1";
inline constexpr std::string_view kStaticAuthorityKind = "static-render-v1";
inline constexpr std::string_view kShipAuthorityKind = "ship-render-v1";

// What one admission run remembers across the families of a document. The
// views refer to the document's texts and live no longer than the run.
struct AdmissionState {
  std::optional<std::string_view> previous_level0;  // level-0 path of the family before
  std::set<std::string_view> claimed;               // model paths used by a level or carrier
};

using Result = std::expected<void, CatalogueResidencyError>;

// Admits every family of `document` (whose model list has passed its own
// rules and is strictly ascending by path), in document order. More than 85
// records: InvalidModelCount; the first failing family: its error, and no
// family survives.
std::expected<std::vector<RuntimeLodFamily>, CatalogueResidencyError> admit(const RuntimeModelDocument& document);

// The rules of one family, in their fixed order: order after the previous
// family, format and coordinate space, the levels against the model list
// (claiming their paths), tier bounds, box, motion, policy, authority. Any
// failure is ConflictingModelMetadata.
Result validate(const FamilyRecord& family, std::span<const RuntimeModel> models, AdmissionState& state);

// 0 < enterPixels < exitPixels <= 16 and 0.05 <= transitionSeconds <= 1, all
// finite.
Result validate_policy(const Policy& policy);

// A static authority allows no companion digest on either tier; a ship
// authority needs a well-formed manifest path whose directory holds the
// family's level 0, a digest, two identifiers and a companion on both tiers.
Result validate_authority(const FamilyRecord& family);

// The carriers against the model list and the claimed paths (claiming their
// paths) and the fixed shape of the three transitions.
Result validate_motion(const MotionRecord& motion, const FamilyRecord& family, std::span<const RuntimeModel> models,
                       AdmissionState& state);

// The canonical encoding: compact JSON, members in declared order, numbers in
// their shortest round-trip form, no "motion" member without a motion record.
std::string encode_family(const FamilyRecord& family);

// A finite 64-bit float as the canonical encoding writes it: "2.0", "0.05",
// "-0.0", "1e-6", "1e+16".
std::string canonical_number(double value);

// hypot(hypot(ax, ay), az) of the larger absolute coordinate per axis, times
// 1 + 2^-49.
double bounding_radius(const Bounds& bounds);

}  // namespace progressive
}  // namespace zeva_rivoz_erazivedi
