/*
 * Gatekeeping and translation between presentation records and native render structures. The
 * validators judge lights, meshes, materials, resources, emitters, terrain, camera up and shadow
 * focus from their arguments alone and answer with a bool. UI paints take a longer path:
 * measureUiPayloadBytes adds up the string bytes, fitCanvas gives scale and offsets, and
 * translatePaint turns a paint into a UiCommand while appending strings to a TextSink. That sink
 * and its FontFamilyCache are the state carried from one paint to the next, so both must stay
 * paired for a whole run of paints. Timing marks are formatted separately, for slow frames.
 */
#include "qorv_native/presentation_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "qorv_native/application_frame.h"
#include "qorv_native/scene_lighting.h"
#include "veva_varu/numeric.h"

namespace qorv_native::presentation_rules {
namespace {

namespace n = veva_varu::numeric;

// The largest signed 32-bit value, because the sink counts its bytes in an int32.
constexpr std::int64_t kMostBytes = 2'147'483'647;

bool finite(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Both ends are inclusive. With the largest float as `high`, the test means any finite value from
// `low` upwards.
bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// Negative zero counts as zero here, while NaN does not.
bool all_zero(const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (values[i] != 0.0f) return false;
  }
  return true;
}

// A float holds every integer exactly up to 2^24, so the limits used with this test (65535 and
// 16777215) lose no whole number.
bool whole(float value, float high) { return within(value, 0.0f, high) && std::trunc(value) == value; }

// A scaled coordinate as whole pixels, halves away from zero.
bool pixel(double value, std::int32_t* out) {
  // The range is tested before the conversion to int32, and NaN or infinity is refused. On false
  // `*out` keeps its old value.
  if (!std::isfinite(value) || value < -2147483648.0 || value > 2147483647.0) return false;
  const double rounded = std::round(value);
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
  *out = n::f64_to_i32_saturating(rounded);
  return true;
}

double f64(std::int32_t value) { return n::i64_to_f64(value); }

// The product is formed in double so that overflow shows before narrowing: 3e38 at scale 2 gives
// 6e38, beyond the float range, and the result is false.
bool scaled_f32(float value, double scale, float* out) {
  const double product = static_cast<double>(value) * scale;
  if (!std::isfinite(product) || std::fabs(product) > static_cast<double>(std::numeric_limits<float>::max())) {
    return false;
  }
  *out = n::f64_to_f32(product);
  return std::isfinite(*out);
}

// Reserves space first and copies second. `required` grows even when the bytes do not fit, while
// `count` moves only after a copy. With capacity 10 and 8 bytes used, a 5-byte append leaves
// required at 13, count at 8 and returns false; later appends to that sink then fail as well,
// since `required` never shrinks here.
bool append_bytes(TextSink* sink, const char* bytes, std::uint32_t length, std::uint32_t* offset) {
  // The subtraction runs in 64 bits, so it cannot wrap. A refusal here leaves the sink untouched,
  // unlike the capacity test below.
  if (sink->required < 0 || static_cast<std::int64_t>(sink->required) > kMostBytes - length) return false;
  const std::int32_t at = sink->required;
  sink->required = at + static_cast<std::int32_t>(length);
  if (sink->required > sink->capacity || sink->data == nullptr) return false;
  std::memcpy(sink->data + at, bytes, length);
  sink->count = sink->required;
  *offset = static_cast<std::uint32_t>(at);
  return true;
}

// Text may be empty, but a font family needs at least one byte. The length limits must hold before
// apply_text copies from the record's buffers.
bool text_record_valid(const r::TextRecord& t) {
  return t.textLength <= r::kTextBytes && t.familyLength >= 1 && t.familyLength <= r::kFamilyBytes &&
         t.alignment <= 2 && t.overflow <= 2;
}

// The text's three lengths at `scale`; false when one is not a finite f32.
bool scaled_text(const r::TextRecord& t, double scale, float out[3]) {
  return scaled_f32(t.fontSize, scale, &out[0]) && scaled_f32(t.lineHeight, scale, &out[1]) &&
         scaled_f32(t.letterSpacing, scale, &out[2]);
}

// Appends the text and then the family, filling the command as it goes. A false return can leave
// the text already in the sink, so the caller must discard the command.
bool apply_text(UiCommand* out, const r::TextRecord& t, const float scaled[3], TextSink* sink,
                FontFamilyCache* cache) {
  if (!append_bytes(sink, t.text, t.textLength, &out->textOffset)) return false;
  out->textLength = t.textLength;
  // Families are compared by content, so separate records naming the same family share one copy.
  // Only the latest family is remembered: the order A, B, A stores A twice. The cache keeps a
  // pointer into the record and an offset into this sink, so it must not outlive either.
  if (cache->valid && cache->length == t.familyLength && std::memcmp(cache->family, t.family, t.familyLength) == 0) {
    out->fontFamilyOffset = cache->offset;
  } else {
    if (!append_bytes(sink, t.family, t.familyLength, &out->fontFamilyOffset)) return false;
    *cache = FontFamilyCache{t.family, t.familyLength, out->fontFamilyOffset, true};
  }
  out->fontFamilyLength = t.familyLength;
  out->fontSize = scaled[0];
  out->lineHeight = scaled[1];
  out->letterSpacing = scaled[2];
  out->weight = t.weight;
  // Any nonzero input becomes exactly 1.
  out->italic = t.italic != 0 ? 1 : 0;
  out->alignment = t.alignment;
  out->lineLimit = t.lineLimit;
  out->overflowMode = t.overflow;
  return true;
}

}  // namespace

// Accepts a relative path of slash-separated segments by scanning its bytes once. Nothing is
// opened or normalised, and bytes of 0x80 and above pass without being decoded.
bool validAssetBytes(const char* locator, std::uint32_t length) {
  if (locator == nullptr || length == 0 || length > r::kLocatorBytes) return false;
  if (locator[0] == '/' || locator[length - 1] == '/') return false;
  std::uint32_t segment = 0;
  // Runs one step past the last byte so that the final segment is checked too. The `i == length`
  // test comes first, which keeps locator[length] from being read.
  for (std::uint32_t i = 0; i <= length; ++i) {
    if (i == length || locator[i] == '/') {
      const std::uint32_t size = i - segment;
      const char* s = locator + segment;
      // "a//b" fails at its second slash with size 0, and "a/../b" fails with size 2. A segment of
      // three dots passes.
      if (size == 0 || (size == 1 && s[0] == '.') || (size == 2 && s[0] == '.' && s[1] == '.')) return false;
      segment = i + 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(locator[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') return false;
  }
  return true;
}

bool validShaderBytes(const char* locator, std::uint32_t length) {
  // Demanding more than 4 bytes refuses a bare ".spv" and keeps the suffix pointer inside the
  // buffer, so it must stay ahead of memcmp.
  return validAssetBytes(locator, length) && length > 4 && std::memcmp(locator + length - 4, ".spv", 4) == 0;
}

// The suffix match is case-sensitive: "ship.glb" qualifies and "ship.GLB" does not.
bool fileModelLocator(const char* locator, std::uint32_t length) {
  if (!validAssetBytes(locator, length)) return false;
  const std::string_view text(locator, length);
  return text.ends_with(".glb") || text.ends_with(".gltf");
}

bool cameraUpValid(const r::CameraUpRecordV1& up, const r::PresentationFrameRecordV1& frame) {
  // The header is checked even when no up vector is present, and the generation must match so that
  // an up vector is not paired with a different frame's camera.
  if (up.version != r::kVersion || up.size != sizeof(r::CameraUpRecordV1) || up.generation != frame.generation) {
    return false;
  }
  if (up.present > 1 || frame.cameraPresent > 1) return false;
  if (up.present == 0) return true;
  if (frame.cameraPresent != 1 || !finite(up.up, 3) || !finite(frame.eye, 3) || !finite(frame.target, 3)) {
    return false;
  }
  const double u[3] = {up.up[0], up.up[1], up.up[2]};
  const double length = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  // `length` is the squared length. A vector of length 1.0001 squares to about 1.0002 and is
  // refused, so the real tolerance is about 0.00005.
  if (std::fabs(length - 1.0) > 0.0001) return false;
  const double d[3] = {static_cast<double>(frame.target[0]) - frame.eye[0],
                       static_cast<double>(frame.target[1]) - frame.eye[1],
                       static_cast<double>(frame.target[2]) - frame.eye[2]};
  const double distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // The squared distance must exceed 1e-12, which puts eye and target more than 1e-6 apart, and
  // stay below the largest float. The negated comparisons also turn NaN into a refusal.
  if (!(distance > 1e-12) || !(distance < 3.4028234663852886e38)) return false;
  const double c[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
  // For a unit up vector the squared cross product equals distance times sin² of the angle between
  // view and up. The test thus needs a sine above 0.0001, about 0.006 degrees away from parallel;
  // closer than that, no stable sideways axis can be derived.
  return c[0] * c[0] + c[1] * c[1] + c[2] * c[2] > distance * 1e-8;
}

// An absent focus is valid with or without a camera; a present one needs the camera, a bounded
// centre and a radius from 1 to 1100.
bool shadowFocusValid(const r::ShadowFocusRecordV1& focus, bool camera) {
  if (focus.present > 1) return false;
  if (focus.present == 0) return true;
  if (!camera) return false;
  for (const float c : focus.centre) {
    if (!within(c, -1000000.0f, 1000000.0f)) return false;
  }
  return within(focus.radius, 1.0f, 1100.0f);
}

// Checks what all kinds share, then what each kind allows, and fills a local light. `*out` is
// written only on success, so a refused light leaves the caller's value alone.
bool translateLight(NativeLight* out, const r::LightRecord& l) {
  if (out == nullptr || l.identity == 0 || l.kind < 1 || l.kind > 4) return false;
  for (const float c : l.colour) {
    if (!within(c, 0.0f, std::numeric_limits<float>::max())) return false;
  }
  if (!within(l.intensity, 0.0f, std::numeric_limits<float>::max())) return false;
  if (!finite(l.position, 3) || !std::isfinite(l.range) || !finite(l.direction, 3) || !std::isfinite(l.cone)) {
    return false;
  }
  const bool direction = !all_zero(l.direction, 3);
  std::uint32_t kind = 0;
  switch (l.kind) {
    case r::light_kind::kPoint:
      // A point light may carry any finite direction, as only range and cone are restricted. Its
      // variantWord is passed through, as for spots, whereas the kinds below require zero.
      if (!(l.range > 0.0f) || l.cone != 0.0f) return false;
      kind = native_light_kind::kPoint;
      break;
    case r::light_kind::kSpot:
      // A spot's cone lies strictly between 0 and 1, so both end values are refused.
      if (!direction || !(l.range > 0.0f) || !(l.cone > 0.0f) || !(l.cone < 1.0f)) return false;
      kind = native_light_kind::kSpot;
      break;
    case r::light_kind::kDirectional:
      if (!direction || l.range != 0.0f || l.cone != 0.0f || l.variantWord != 0) return false;
      kind = native_light_kind::kDirectional;
      break;
    // The range test on entry keeps kinds outside 1 to 4 from arriving here. Direction is optional
    // for this kind.
    default:
      if (l.range != 0.0f || l.cone != 0.0f || l.variantWord != 0) return false;
      kind = native_light_kind::kFourth;
      break;
  }
  NativeLight light;
  NativeLightRecord& n = light.record;
  std::copy(l.position, l.position + 3, n.position);
  n.range = l.range;
  std::copy(l.colour, l.colour + 3, n.color);
  n.one = 1.0f;
  std::copy(l.direction, l.direction + 3, n.direction);
  n.cone = l.cone;
  n.kind = kind;
  n.intensity = l.intensity;
  n.auxiliary = l.variantWord;
  // The record has room for the low 32 bits only: identity 0x100000005 becomes 5. Distinct lights
  // can therefore share identityLow, and the full value is kept beside the record.
  n.identityLow = static_cast<std::uint32_t>(l.identity & 0xFFFF'FFFFu);
  light.identity = l.identity;
  *out = light;
  return true;
}

bool meshRecordValid(const r::MeshRecord& m) {
  if (m.identity == 0 || m.locatorLength < 1 || m.locatorLength > r::kLocatorBytes || m.visible > 1) return false;
  if (!finite(m.position, 3) || !finite(m.rotation, 4) || !finite(m.scale, 3) || !finite(m.velocity, 3)) return false;
  // Negative scale is allowed, but a zero on any axis would flatten the mesh and make its
  // transform non-invertible. The rotation need not be unit length, only nonzero.
  if (m.scale[0] == 0.0f || m.scale[1] == 0.0f || m.scale[2] == 0.0f || all_zero(m.rotation, 4)) return false;
  // Only the bytes are screened here; the segment rules of validAssetBytes do not apply to a mesh
  // locator, and fileModelLocator is the test that adds them.
  for (std::uint32_t i = 0; i < m.locatorLength; ++i) {
    const auto byte = static_cast<unsigned char>(m.locator[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') return false;
  }
  return true;
}

// Works in two layers: every float block must be finite whether or not its flag is set, while the
// range rules apply only to flagged blocks.
bool materialRecordValid(const r::MaterialRecord& m) {
  namespace mf = r::material_flag;
  if (!within(m.opacity, 0.0f, 1.0f) || m.flags > mf::kAll || m.lodClass > 10 || m.lodClass == 7) return false;
  if (!finite(m.surfaceTreatment, 7) || !finite(m.proceduralMaterial, 4) || !finite(m.proceduralTerrain, 4) ||
      !finite(m.debugColour, 4) || !finite(m.effect, 6)) {
    return false;
  }
  if (m.flags & mf::kSurfaceTreatment) {
    if (m.surfaceTreatment[0] < 0.0f) return false;
    for (int w = 1; w <= 4; ++w) {
      if (!within(m.surfaceTreatment[w], 0.0f, 1.0f)) return false;
    }
  }
  if ((m.flags & mf::kProceduralTerrain) &&
      (!within(m.proceduralTerrain[0], 0.0f, 1.0f) || !within(m.proceduralTerrain[2], 0.0f, 1.0f))) {
    return false;
  }
  if (m.flags & mf::kDebugColour) {
    for (const float c : m.debugColour) {
      if (!within(c, 0.0f, 1.0f)) return false;
    }
  }
  const float* v = m.effect;
  // The mode is stored as a float, so a band around 3 is tested instead of equality. It counts
  // only with the surface treatment flag set, and effect blocks 2 and 3 refuse to be combined with
  // it.
  const bool modeThree = (m.flags & mf::kSurfaceTreatment) && m.surfaceTreatment[6] > 2.5f && m.surfaceTreatment[6] < 3.5f;
  if (m.flags & mf::kEffectBlock3) {
    // The three effect blocks read the same six floats with different meanings, so no two may be
    // set together. Block 3 rules out both others here, and block 2 rules out block 1 below.
    if ((m.flags & (mf::kEffectBlock1 | mf::kEffectBlock2)) || m.effectKind != 0 || modeThree) return false;
    const double length = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                                     static_cast<double>(v[2]) * v[2]);
    // The first three values must form a unit vector. This is the true length, not the squared
    // one, so 1.0005 passes and 1.002 fails.
    if (std::fabs(length - 1.0) > 0.001 || std::fabs(v[3]) > 1000000.0f || !within(v[4], 0.001f, 100.0f) ||
        !within(v[5], 0.0f, 8.0f)) {
      return false;
    }
  }
  if (m.flags & mf::kEffectBlock2) {
    if ((m.flags & mf::kEffectBlock1) || m.effectKind != 0 || modeThree) return false;
    // The two fractions must also fit together within 1: 0.6 and 0.3 pass, 0.6 and 0.5 do not.
    if (!whole(v[0], 16777215.0f) || !whole(v[1], 16777215.0f) || !within(v[2], 0.0f, 1.0f) ||
        !within(v[3], 0.0f, 1.0f) || v[2] + v[3] > 1.0f || !whole(v[4], 65535.0f) || !within(v[5], 0.0f, 1.0f)) {
      return false;
    }
  }
  if (m.flags & mf::kEffectBlock1) {
    if (m.effectKind < 0) return false;
    // Kinds 9 to 12 need whole numbers up to 65535 in these two slots; for other kinds the values
    // need only be finite.
    if (m.effectKind >= 9 && m.effectKind <= 12 && (!whole(v[3], 65535.0f) || !whole(v[4], 65535.0f))) return false;
  }
  return true;
}

bool resourceRecordValid(const r::MeshResourceRecord& s, std::uint64_t mesh) {
  namespace rf = r::resource_flag;
  if (s.identity != mesh || s.flags > rf::kAll || s.reserved0 != 0 || s.reserved1 != 0) return false;
  // Flag and length must agree in both directions, so a set flag without a path is refused, and so
  // is a path without its flag. The levels flag requires the reduced and the coarse path together.
  if (((s.flags & rf::kFallback) != 0) != (s.fallbackLength != 0)) return false;
  if (((s.flags & rf::kLevels) != 0) != (s.reducedLength != 0)) return false;
  if (((s.flags & rf::kLevels) != 0) != (s.coarseLength != 0)) return false;
  // With the flag set, the parent must be another mesh. Without it, the parent, slot, translation
  // and rotation must all be zero, so leftover attachment data is refused.
  if (s.flags & rf::kAttachment) {
    if (s.parent == 0 || s.parent == mesh || s.slot > 3 || !finite(s.translation, 3) || !finite(s.rotation, 4)) {
      return false;
    }
    const double q = static_cast<double>(s.rotation[0]) * s.rotation[0] +
                     static_cast<double>(s.rotation[1]) * s.rotation[1] +
                     static_cast<double>(s.rotation[2]) * s.rotation[2] +
                     static_cast<double>(s.rotation[3]) * s.rotation[3];
    // `q` is a squared length, so rotations shorter than 0.0001 are refused as too close to zero
    // to normalise reliably.
    if (q < 1e-8) return false;
  } else if (s.parent != 0 || s.slot != 0 || !all_zero(s.translation, 3) || !all_zero(s.rotation, 4)) {
    return false;
  }
  if (s.flags & rf::kFallback) {
    if (!validAssetBytes(s.fallback, s.fallbackLength) || !finite(s.fallbackScale, 3)) return false;
    if (s.fallbackScale[0] == 0.0f || s.fallbackScale[1] == 0.0f || s.fallbackScale[2] == 0.0f) return false;
  }
  if ((s.flags & rf::kLevels) &&
      (!validAssetBytes(s.reduced, s.reducedLength) || !validAssetBytes(s.coarse, s.coarseLength))) {
    return false;
  }
  return true;
}

bool emitterRecordValid(const r::ParticleEmitterRecord& e) {
  if (e.identity == 0) return false;
  if (!validShaderBytes(e.compute, e.computeLength) || !validShaderBytes(e.vertex, e.vertexLength) ||
      !validShaderBytes(e.fragment, e.fragmentLength)) {
    return false;
  }
  // The texture is optional and a length of 0 means none, whereas the three shaders are mandatory.
  if (e.textureLength != 0 && !validAssetBytes(e.texture, e.textureLength)) return false;
  if (!finite(e.position, 3) || !finite(e.rotation, 4) || all_zero(e.rotation, 4) || !finite(e.scale, 3)) return false;
  if (e.scale[0] == 0.0f || e.scale[1] == 0.0f || e.scale[2] == 0.0f) return false;
  if (e.capacity < 1 || e.capacity > 65536 || e.secondCount < 1 || e.secondCount > e.capacity) return false;
  // Bounding the frame count here is what keeps the loop over `frames` below inside the array.
  if (e.styles[0] > 1 || e.styles[1] > 1 || e.thrusterFrameCount > r::kThrusterFrames) return false;
  if (!within(e.stateValues[0], 0.0f, std::numeric_limits<float>::max()) || !within(e.stateValues[1], 0.0f, 1.0f) ||
      e.stateWords[0] < 0 || e.stateWords[1] < 0) {
    return false;
  }
  // Writing the test as a negated `>` also refuses a NaN lifetime. Spawn rate may be 0, but
  // lifetime may not.
  if (!(e.lifetime > 0.0f) || !std::isfinite(e.lifetime) || !within(e.spawnRate, 0.0f, std::numeric_limits<float>::max())) {
    return false;
  }
  if (!finite(e.acceleration, 3) || !finite(e.spawnMin, 3) || !finite(e.spawnMax, 3) || !finite(e.velocityMin, 3) ||
      !finite(e.velocityMax, 3)) {
    return false;
  }
  for (std::uint32_t i = 0; i < e.thrusterFrameCount; ++i) {
    const r::ThrusterFrameRecord& f = e.frames[i];
    if (!finite(f.origin, 3) || !(f.plumeExtent > 0.0f) || !std::isfinite(f.plumeExtent) || !finite(f.direction, 3) ||
        f.controlBits == 0 || f.reserved[0] != 0 || f.reserved[1] != 0 || f.reserved[2] != 0) {
      return false;
    }
  }
  return true;
}

bool terrainRecordValid(const r::BakedTerrainRecord& t) {
  if (t.identity == 0 || t.visible > 1 || t.sourceKind > 2 || t.reserved0 != 0 || t.reserved1 != 0) return false;
  // The digest is exactly 64 lowercase hex digits followed by a terminator; uppercase digits are
  // refused.
  for (int i = 0; i < 64; ++i) {
    const char c = t.digest[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return t.digest[64] == '\0';
}

// Fits w by h inside W by H without distortion and centres it. For 1920 by 1080 in 2560 by 1600
// the ratios are 1.333 and 1.481; the smaller wins, the height becomes 1440, and offsetY is 80
// with offsetX 0.
CanvasFit fitCanvas(std::uint32_t w, std::uint32_t h, std::uint32_t W, std::uint32_t H) {
  const double cw = n::usize_to_f64(w);
  const double ch = n::usize_to_f64(h);
  const double tw = n::usize_to_f64(W);
  const double th = n::usize_to_f64(H);
  const double byWidth = tw / cw;
  const double byHeight = th / ch;
  CanvasFit fit;
  // 0/0 gives NaN when both widths are zero, and the height ratio then decides. A NaN height ratio
  // needs no branch, because std::min returns its first argument when the comparison is false.
  fit.scale = std::isnan(byWidth) ? byHeight : std::min(byWidth, byHeight);
  fit.offsetX = (tw - cw * fit.scale) * 0.5;
  fit.offsetY = (th - ch * fit.scale) * 0.5;
  return fit;
}

// Failed means a malformed command or reference, or a string that did not fit the sink; Dropped
// means a scaled value was not representable or a prewarm scale was unusable. `*out` is written
// only for Translated. Dropped is decided before any append, so it leaves sink and cache
// unchanged, while Failed may not.
PaintResult translatePaint(UiCommand* out, const r::PaintCommandRecord& p, const PaintSources& sources,
                           TextSink* sink, FontFamilyCache* cache, std::uint32_t canvasWidth,
                           std::uint32_t canvasHeight, double scale, double offsetX, double offsetY) {
  if (out == nullptr || sink == nullptr || cache == nullptr) return PaintResult::Failed;
  if (p.kind < 1 || p.kind > 6) return PaintResult::Failed;
  UiCommand c{};
  c.kind = p.kind;
  c.color = p.colour;
  c.opacity = p.opacity;
  const double x0 = f64(p.rect[0]), y0 = f64(p.rect[1]), x1 = f64(p.rect[2]), y1 = f64(p.rect[3]);
  const double clip[4] = {f64(p.clip[0]), f64(p.clip[1]), f64(p.clip[2]), f64(p.clip[3])};
  bool placed = true;
  // A line's rect holds two end points, so the offset applies to both; other kinds hold a size,
  // which is only scaled. At scale 2 and offset 10, a third value of 5 becomes 20 for a line and
  // 10 for a rectangle.
  if (p.kind == r::paint_kind::kLine) {
    placed = pixel(x0 * scale + offsetX, &c.x) && pixel(y0 * scale + offsetY, &c.y) &&
             pixel(x1 * scale + offsetX, &c.width) && pixel(y1 * scale + offsetY, &c.height);
  } else {
    placed = pixel(x0 * scale + offsetX, &c.x) && pixel(y0 * scale + offsetY, &c.y) && pixel(x1 * scale, &c.width) &&
             pixel(y1 * scale, &c.height);
  }
  placed = placed && pixel(clip[0] * scale + offsetX, &c.clipX) && pixel(clip[1] * scale + offsetY, &c.clipY) &&
           pixel(clip[2] * scale, &c.clipWidth) && pixel(clip[3] * scale, &c.clipHeight);
  // Placement is settled before the reference is looked at, so a command with unusable coordinates
  // is Dropped even if its reference is out of range.
  if (!placed) return PaintResult::Dropped;
  switch (p.kind) {
    case r::paint_kind::kRectangle:
      if (!scaled_f32(p.radius, scale, &c.radius) || !scaled_f32(p.borderWidth, scale, &c.borderWidth)) {
        return PaintResult::Dropped;
      }
      break;
    case r::paint_kind::kLine:
      if (!scaled_f32(p.radius, scale, &c.radius)) return PaintResult::Dropped;
      break;
    case r::paint_kind::kText:
    case r::paint_kind::kTextPrewarm: {
      if (p.reference >= sources.textCount || !text_record_valid(sources.texts[p.reference])) {
        return PaintResult::Failed;
      }
      double textScale = scale;
      if (p.kind == r::paint_kind::kTextPrewarm) {
        // A prewarm's rect must start at the origin with a positive size, because its width and
        // height are the divisors for the scale below.
        if (p.rect[0] != 0 || p.rect[1] != 0 || p.rect[2] <= 0 || p.rect[3] <= 0) return PaintResult::Failed;
        const double byWidth = n::usize_to_f64(canvasWidth) / f64(p.rect[2]);
        const double byHeight = n::usize_to_f64(canvasHeight) / f64(p.rect[3]);
        // Prewarmed text is scaled by its own rect, not by the `scale` argument. A canvas of 2560
        // by 1440 over a rect of 1280 by 960 gives ratios 2 and 1.5, so 1.5 is used.
        textScale = std::isnan(byWidth) ? byHeight : std::min(byWidth, byHeight);
        if (!(textScale > 0.0) || !std::isfinite(textScale)) return PaintResult::Dropped;
      }
      float scaled[3];
      if (!scaled_text(sources.texts[p.reference], textScale, scaled)) return PaintResult::Dropped;
      if (!apply_text(&c, sources.texts[p.reference], scaled, sink, cache)) return PaintResult::Failed;
      break;
    }
    default: {  // images
      if (p.reference >= sources.labelCount) return PaintResult::Failed;
      const r::InlineLabelRecord& label = sources.labels[p.reference];
      if (label.length < 1 || label.length > r::kLocatorBytes || !finite(p.imageRect, 4) || p.radius < 0.0f) {
        return PaintResult::Failed;
      }
      float radius = 0.0f;
      // Scaling comes before the append so that a radius that cannot be represented drops the
      // command without using sink space.
      if (!scaled_f32(p.radius, scale, &radius) || radius < 0.0f) return PaintResult::Dropped;
      if (!append_bytes(sink, label.bytes, label.length, &c.textOffset)) return PaintResult::Failed;
      c.textLength = label.length;
      std::copy(p.imageRect, p.imageRect + 4, c.imageRect);
      c.radius = radius;
      break;
    }
  }
  *out = c;
  return PaintResult::Translated;
}

// Follows the string order of translatePaint to size its sink. Two texts of 5 and 3 bytes sharing
// a 6-byte family need 5 + 6 + 3 = 14. Commands later dropped are still counted, so for a fresh
// sink and cache the result is an upper bound. No paints give 0, and an invalid kind, reference or
// length gives -1.
std::int64_t measureUiPayloadBytes(const r::PaintCommandRecord* paints, std::uint32_t count,
                                   const PaintSources& sources) {
  std::int64_t total = 0;
  const r::TextRecord* last = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    const r::PaintCommandRecord& p = paints[i];
    switch (p.kind) {
      case r::paint_kind::kRectangle:
      case r::paint_kind::kLine:
        break;
      case r::paint_kind::kText:
      case r::paint_kind::kTextPrewarm: {
        if (p.reference >= sources.textCount) return -1;
        const r::TextRecord& t = sources.texts[p.reference];
        if (!text_record_valid(t)) return -1;
        total += t.textLength;
        // Must match the reuse rule in apply_text: a family costs bytes again whenever it differs
        // from the one just before it.
        if (last == nullptr || last->familyLength != t.familyLength ||
            std::memcmp(last->family, t.family, t.familyLength) != 0) {
          total += t.familyLength;
          last = &t;
        }
        break;
      }
      case r::paint_kind::kImage:
      case r::paint_kind::kImagePrewarm: {
        if (p.reference >= sources.labelCount) return -1;
        const std::uint32_t length = sources.labels[p.reference].length;
        if (length < 1 || length > r::kLocatorBytes) return -1;
        total += length;
        break;
      }
      default:
        return -1;
    }
    // Tested after each paint, which keeps the total within what the sink's int32 counters can
    // hold.
    if (total > kMostBytes) return -1;
  }
  return total;
}

// Builds one log line from 18 marks, giving 17 consecutive steps, or returns an empty string when
// the frame took under 4 ms.
std::string presentationTimingLine(const std::array<TimingMark, kTimingMarks>& marks, const TimingCounts& counts) {
  const auto span = [](std::int64_t from, std::int64_t to) {
    // An unset (negative) or reversed pair counts as 0, so a bad first or last wall mark makes the
    // total 0 and suppresses the line. A bad mark in between zeroes the steps it breaks but leaves
    // the total intact.
    if (from < 0 || to < 0 || to < from) return 0.0;
    return n::i64_to_f64(to - from) / 1e6;
  };
  const double total = span(marks[0].wallNanoseconds, marks[17].wallNanoseconds);
  if (!std::isfinite(total) || total < 4.0) return {};
  double steps[17];
  for (std::uint32_t i = 0; i < 17; ++i) steps[i] = span(marks[i].wallNanoseconds, marks[i + 1].wallNanoseconds);
  char line[1024];
  // Labels and arguments are matched by position alone, so a new step must be inserted at the same
  // place in the format, the arguments and the marks. Output beyond the buffer is cut off but
  // still terminated.
  std::snprintf(line, sizeof line,
                "[presentation-bridge-anomaly] schema=presentation-bridge-anomaly-v1 generation=%llu "
                "totalWallMs=%.6f totalThreadCpuMs=%.6f frameMs=%.6f cameraClipMs=%.6f cameraProjectionMs=%.6f "
                "cameraUpMs=%.6f worldUiMs=%.6f shadowFocusMs=%.6f lightsMs=%.6f materialsMs=%.6f resourcesMs=%.6f "
                "particlesMs=%.6f terrainMs=%.6f worldUiValidationMs=%.6f lightValidationMs=%.6f uiMeasureMs=%.6f "
                "sceneReconcileMs=%.6f uiTranslateMs=%.6f finalizeMs=%.6f meshes=%u emitters=%u lights=%u "
                "uiPaints=%u\n",
                static_cast<unsigned long long>(counts.generation), total,
                span(marks[0].cpuNanoseconds, marks[17].cpuNanoseconds), steps[0], steps[1], steps[2], steps[3],
                steps[4], steps[5], steps[6], steps[7], steps[8], steps[9], steps[10], steps[11], steps[12],
                steps[13], steps[14], steps[15], steps[16], counts.meshes, counts.emitters, counts.lights,
                counts.paints);
  return line;
}

// Unset, empty or exactly "0" means off. Any other value turns timing on, even "false" or "00".
bool presentationTimingEnabled() {
  const char* value = std::getenv("QORV_PERF_LOG");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace qorv_native::presentation_rules
