/*
 * Checks level-of-detail families read from a catalogue document and turns the accepted ones into
 * runtime records with a digest and a bounding radius. admit walks the records in document order
 * and passes each to validate, which runs the family, motion, policy and authority rules and stops
 * at the first failure. One AdmissionState lives through the whole walk and carries the claimed
 * paths and the previous level 0 path from family to family. The model list must already be sorted
 * by path, because levels are looked up by bisection.
 */
#include "zeva_rivoz_erazivedi/progressive.h"

#include <cmath>

#include "canonical_json.h"
#include "family_members.h"
#include "text_forms.h"

namespace zeva_rivoz_erazivedi::progressive {
namespace {

constexpr std::size_t kMaxLevelPathBytes = 240;
constexpr std::uint32_t kMinVertices = 3;
constexpr std::uint32_t kMinTriangles = 1;
constexpr std::uint32_t kMaxElements = 2000000;  // vertices or triangles per level
constexpr double kMaxBound = 2000000.0;          // root displacement, object-space units
constexpr double kMaxCoordinate = 1000000.0;     // box coordinates, object-space units
constexpr double kMaxPixels = 16.0;
constexpr double kMinTransitionSeconds = 0.05;
constexpr double kMaxTransitionSeconds = 1.0;
// 2^-49 is eight times the double spacing just above 1.0, so the product leaves room for rounding
// in the two hypot calls of bounding_radius.
constexpr double kRadiusMargin = 1.0 + 0x1p-49;

Result conflicting() { return std::unexpected(CatalogueResidencyError::of(CatalogueErrorCode::ConflictingModelMetadata)); }

bool is_bound(double value) { return std::isfinite(value) && value >= 0.0 && value <= kMaxBound; }

// The step from level i - 1 to level i through tier i - 1.
bool step_holds(const FamilyModel& finer, const FamilyModel& coarser, const FamilyTier& tier) {
  // Triangles must drop at each step while vertices may stay equal: 2000 to 1000 triangles passes,
  // 2000 to 2000 does not. The parent digest ties the tier to the finer level.
  return coarser.triangles < finer.triangles && coarser.vertices <= finer.vertices && coarser.sha256 != finer.sha256 &&
         tier.parent_sha256 == finer.sha256 && text_forms::is_lower_digest(tier.correspondence_sha256) &&
         is_bound(tier.root_displacement_bound) &&
         (!tier.companion_sha256 || text_forms::is_lower_digest(*tier.companion_sha256));
}

bool level_holds(const FamilyRecord& family, std::size_t i, std::span<const RuntimeModel> models,
                 AdmissionState& state) {
  const FamilyModel& level = family.models[i];
  const RuntimeModel* model = text_forms::find_model(models, level.path);
  if (model == nullptr || model->format != RuntimeModelFormat::Glb) return false;
  if (level.path.size() > kMaxLevelPathBytes || level.sha256 != model->sha256) return false;
  if (level.vertices < kMinVertices || level.vertices > kMaxElements) return false;
  if (level.triangles < kMinTriangles || level.triangles > kMaxElements) return false;
  // The claimed set is shared by the whole document, so a path used by two levels fails even when
  // they belong to different families.
  if (!state.claimed.insert(level.path).second) return false;
  // Level 0 has no finer neighbour; the short-circuit keeps i - 1 from wrapping below zero.
  return i == 0 || step_holds(family.models[i - 1], level, family.tiers[i - 1]);
}

bool box_holds(const Bounds& box) {
  bool extended = false;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double lo = box.minimum[axis];
    const double hi = box.maximum[axis];
    if (!std::isfinite(lo) || lo > hi || !std::isfinite(hi)) return false;
    if (std::fmax(std::fabs(lo), std::fabs(hi)) > kMaxCoordinate) return false;
    // One axis with a positive extent is enough: a flat box from (0,0,0) to (1,1,0) passes, a
    // single point fails.
    extended = extended || hi > lo;
  }
  return extended;
}

bool family_holds(const FamilyRecord& family, std::span<const RuntimeModel> models, AdmissionState& state) {
  const std::string_view level0 = family.models[0].path;
  // Level 0 paths must rise strictly from family to family, which also rejects a repeated one.
  if (state.previous_level0 && !(*state.previous_level0 < level0)) return false;
  state.previous_level0 = level0;
  if (family.format != kFamilyFormat || family.coordinate_space != kCoordinateSpace) return false;
  const auto& m = family.models;
  // step_holds compares neighbours only, so the pair of levels 0 and 2 needs this check.
  if (m[0].sha256 == m[1].sha256 || m[0].sha256 == m[2].sha256 || m[1].sha256 == m[2].sha256) return false;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!level_holds(family, i, models, state)) return false;
  }
  // Bounds may stay equal or grow towards the coarser tier: 0.25 then 0.5 passes, 0.5 then 0.25
  // fails.
  if (family.tiers[0].root_displacement_bound > family.tiers[1].root_displacement_bound) return false;
  return box_holds(family.bounds);
}

}  // namespace

// Accepts 0 < enter < exit <= 16 pixels and 0.05 to 1.0 seconds, both ends included. NaN fails the
// comparisons, so transition_seconds needs no isfinite call.
Result validate_policy(const Policy& p) {
  const bool holds = std::isfinite(p.enter_pixels) && p.exit_pixels <= kMaxPixels && p.enter_pixels < p.exit_pixels &&
                     p.enter_pixels > 0.0 && std::isfinite(p.exit_pixels) &&
                     p.transition_seconds >= kMinTransitionSeconds && p.transition_seconds <= kMaxTransitionSeconds;
  return holds ? Result() : conflicting();
}

Result validate(const FamilyRecord& family, std::span<const RuntimeModel> models, AdmissionState& state) {
  if (!family_holds(family, models, state)) return conflicting();
  // Motion rules run after the family rules, so state already holds the paths claimed by this
  // family's levels.
  if (family.motion) {
    if (auto motion = validate_motion(*family.motion, family, models, state); !motion) return motion;
  }
  if (auto policy = validate_policy(family.policy); !policy) return policy;
  return validate_authority(family);
}

std::expected<std::vector<RuntimeLodFamily>, CatalogueResidencyError> admit(const RuntimeModelDocument& document) {
  if (document.progressive_families.size() > kMaxFamilies) {
    return std::unexpected(CatalogueResidencyError::of(CatalogueErrorCode::InvalidModelCount));
  }
  AdmissionState state;
  std::vector<RuntimeLodFamily> families;
  families.reserve(document.progressive_families.size());
  for (const FamilyRecord& record : document.progressive_families) {
    if (auto valid = validate(record, document.models, state); !valid) return std::unexpected(valid.error());
    RuntimeLodFamily family;
    static_cast<FamilyRecord&>(family) = record;
    family.family_sha256 = veva_varu::sha256::digest(encode_family(record));
    family.bounding_radius = bounding_radius(record.bounds);
    families.push_back(std::move(family));
  }
  return families;
}

// The output feeds family_sha256, so a change to key order, number form or null handling changes
// the digests of the families it touches.
std::string encode_family(const FamilyRecord& family) {
  std::string out = "{";
  canonical::text_member(out, "format", family.format);
  canonical::text_member(out, "coordinateSpace", family.coordinate_space);
  canonical::write_key(out, "models");
  out += '[';
  for (const FamilyModel& level : family.models) {
    canonical::separate(out);
    out += '{';
    canonical::text_member(out, "path", level.path);
    canonical::text_member(out, "sha256", level.sha256);
    canonical::unsigned_member(out, "vertices", level.vertices);
    canonical::unsigned_member(out, "triangles", level.triangles);
    out += '}';
  }
  out += ']';
  canonical::write_key(out, "tiers");
  out += '[';
  for (const FamilyTier& tier : family.tiers) {
    canonical::separate(out);
    out += '{';
    canonical::text_member(out, "parentSha256", tier.parent_sha256);
    canonical::number_member(out, "rootDisplacementBound", tier.root_displacement_bound);
    canonical::text_member(out, "correspondenceSha256", tier.correspondence_sha256);
    canonical::write_key(out, "companionSha256");
    // A missing companion is written as null, while a missing motion leaves its key out entirely.
    if (tier.companion_sha256) {
      canonical::write_text(out, *tier.companion_sha256);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += ']';
  canonical::write_key(out, "bounds");
  out += '{';
  for (const auto& [key, corner] : {std::pair{"minimum", &family.bounds.minimum}, {"maximum", &family.bounds.maximum}}) {
    canonical::write_key(out, key);
    out += '[';
    for (const double coordinate : *corner) {
      canonical::separate(out);
      canonical::write_number(out, coordinate);
    }
    out += ']';
  }
  out += '}';
  canonical::write_key(out, "policy");
  out += '{';
  canonical::number_member(out, "enterPixels", family.policy.enter_pixels);
  canonical::number_member(out, "exitPixels", family.policy.exit_pixels);
  canonical::number_member(out, "transitionSeconds", family.policy.transition_seconds);
  out += '}';
  write_authority_member(out, family.authority);
  if (family.motion) write_motion_member(out, *family.motion);
  out += '}';
  return out;
}

std::string canonical_number(double value) {
  std::string out;
  canonical::write_number(out, value);
  return out;
}

// Radius of a sphere around the origin, not around the box centre, that covers the box. Each axis
// takes its farther face: minimum (-3,0,0) and maximum (1,4,0) give extents 3, 4 and 0, so the
// radius is 5 times the margin.
double bounding_radius(const Bounds& bounds) {
  double extent[3];
  for (std::size_t axis = 0; axis < 3; ++axis) {
    extent[axis] = std::fmax(std::fabs(bounds.minimum[axis]), std::fabs(bounds.maximum[axis]));
  }
  return std::hypot(std::hypot(extent[0], extent[1]), extent[2]) * kRadiusMargin;
}

}  // namespace zeva_rivoz_erazivedi::progressive
