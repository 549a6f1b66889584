/*
 * Decides whether a mesh instance is fit to draw by checking its resources, transform, material
 * channels and state. MeshInstance::is_valid asks the resource set and the material for their own
 * verdicts and adds the rules that span them, such as morph against attachment. Small range
 * helpers refuse NaN and infinity throughout.
 */
#include "qorv_presentation/mesh_instance.h"

#include <cmath>

namespace qorv_presentation {
namespace {

bool all_finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

bool within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// Truncation leaves a whole number unchanged, so 3.0 passes and 3.5 fails.
bool whole_within(float v, float high) { return within(v, 0.0f, high) && std::trunc(v) == v; }

bool non_zero_scale(const Vec3& s) { return is_finite(s) && s[0] != 0.0f && s[1] != 0.0f && s[2] != 0.0f; }

bool valid_attachment(const RenderAttachment& a) {
  const Quaternion& q = a.rotation;
  if (!is_usable_rotation(q)) return false;
  // The host normalises the rotation and refuses one too short to normalise.
  const float squared = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  // The limit is on the squared length, so a rotation shorter than 0.0001 is refused.
  return squared >= 1e-8f && a.slot <= 3 && is_finite(a.offset);
}

bool valid_block_1(const EffectBlock1& b) {
  if (b.kind < 0 || !all_finite(b.values.data(), b.values.size())) return false;
  // For kinds 9 to 12 these two floats must hold whole numbers that fit in 16 bits; other kinds
  // need only finite values.
  if (b.kind >= 9 && b.kind <= 12) return whole_within(b.values[3], 65535.0f) && whole_within(b.values[4], 65535.0f);
  return true;
}

bool valid_block_2(const EffectBlock2& b) {
  const auto& v = b.values;
  // 16777215 is 2^24 - 1, within the range where a float holds each whole number exactly. The two
  // fractions v[2] and v[3] must also sum to at most 1, so 0.6 and 0.5 fail together.
  return whole_within(v[0], 16777215.0f) && whole_within(v[1], 16777215.0f) && within(v[2], 0.0f, 1.0f) &&
         within(v[3], 0.0f, 1.0f) && v[2] + v[3] <= 1.0f && whole_within(v[4], 65535.0f) && within(v[5], 0.0f, 1.0f);
}

bool valid_block_3(const EffectBlock3& b) {
  const auto& v = b.values;
  if (!all_finite(v.data(), v.size())) return false;
  const float squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // The first three values must form a unit vector to within 0.001.
  return std::fabs(std::sqrt(squared) - 1.0f) <= 0.001f && std::fabs(v[3]) <= 1000000.0f &&
         within(v[4], 0.001f, 100.0f) && within(v[5], 0.0f, 8.0f);
}

}  // namespace

bool MeshResourceSet::is_valid() const {
  if (is_resident()) {
    if (fallback || reduced || coarse || fallback_scale) return false;
  } else {
    if (resident[2] != 0) return false;
    // The fallback and its scale come as a pair; either one alone is refused.
    if (fallback.has_value() != fallback_scale.has_value()) return false;
    if (fallback_scale && !non_zero_scale(*fallback_scale)) return false;
  }
  // reduced and coarse must also be both present or both absent.
  if (reduced.has_value() != coarse.has_value()) return false;
  return !attachment || valid_attachment(*attachment);
}

bool MeshMaterialChannels::is_valid() const {
  const int blocks = int(effect_block_1.has_value()) + int(effect_block_2.has_value()) +
                     int(effect_block_3.has_value());
  // The effect blocks exclude one another, so an instance carries at most one.
  if (blocks > 1) return false;
  if (lod_class > kMaxLodClass || lod_class == kUnusedLodClass) return false;
  if (!within(dither_threshold, 0.0f, 1.0f)) return false;
  if (surface_treatment) {
    const SurfaceTreatment& s = *surface_treatment;
    if (!std::isfinite(s.strength) || s.strength < 0.0f) return false;
    for (const float w : s.weights) {
      if (!within(w, 0.0f, 1.0f)) return false;
    }
    if (!std::isfinite(s.parameter) || !std::isfinite(s.mode_selector)) return false;
    // The selector is a float, so values strictly between 2.5 and 3.5 count as mode three. That
    // mode cannot be combined with effect block 2 or 3, though block 1 is allowed.
    const bool mode_three = s.mode_selector > 2.5f && s.mode_selector < 3.5f;
    if (mode_three && (effect_block_2 || effect_block_3)) return false;
  }
  if (procedural_material && !all_finite(procedural_material->data(), 4)) return false;
  if (procedural_terrain) {
    const auto& t = *procedural_terrain;
    // Elements 0 and 2 are fractions from 0 to 1, while 1 and 3 need only be finite.
    if (!all_finite(t.data(), 4) || !within(t[0], 0.0f, 1.0f) || !within(t[2], 0.0f, 1.0f)) return false;
  }
  if (debug_colour) {
    for (const float c : *debug_colour) {
      if (!within(c, 0.0f, 1.0f)) return false;
    }
  }
  if (effect_block_1 && !valid_block_1(*effect_block_1)) return false;
  if (effect_block_2 && !valid_block_2(*effect_block_2)) return false;
  return !effect_block_3 || valid_block_3(*effect_block_3);
}

bool MeshInstance::is_valid() const {
  if (locator.empty() || !resources.is_valid()) return false;
  // Morphing and attachment exclude each other on one instance.
  if (morph != 0 && resources.attachment) return false;
  // A mesh fixed to itself has no parent to follow.
  if (resources.attachment && resources.attachment->parent == id) return false;
  if (!is_finite(position) || !is_usable_rotation(rotation) || !non_zero_scale(scale)) return false;
  if (!is_finite(velocity) || !within(opacity, 0.0f, 1.0f)) return false;
  // visible and progressive act as flags, so only 0 and 1 are accepted.
  if (visible > 1 || progressive > 1 || !within(morph_weight, 0.0f, 1.0f)) return false;
  return material.is_valid();
}

}  // namespace qorv_presentation
