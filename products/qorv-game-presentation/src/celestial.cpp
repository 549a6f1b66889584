/*
 * Describes a compiled celestial environment in two forms: a log line of key=value pairs, and a
 * sky mesh whose material carries the figures. celestial_mesh scales angles and seeds into
 * fractions and spreads them over the material's arrays and its effect block. packed_parameters
 * collects those slots again into one flat array, so the two have to change together. The packing
 * cannot be fully undone, because angles outside their range are clamped.
 */
#include "qorv_game_presentation/celestial.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "qorv_celestial/compiler.h"
#include "veva_varu/numeric.h"

namespace qorv_game_presentation::celestial {

namespace {

using qorv_celestial::CelestialBodyKind;
using qorv_celestial::CelestialFamily;

// The shortest decimal text that reads back to the same float, without
// exponent and without a decimal point when whole.
void append_float(std::string& out, const float value) {
  // 64 characters hold any float in fixed notation: the largest has 39 digits before the point,
  // and the tiniest need fewer than 60 characters in all. That is why the result's error code is
  // not read.
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  out.append(text.data(), result.ptr);
}

const char* family_text(const CelestialFamily family) {
  switch (family) {
    case CelestialFamily::GasGiant:
      return "gas-giant";
    case CelestialFamily::Eclipse:
      return "eclipse";
    case CelestialFamily::Rocky:
      break;
  }
  return "rocky";
}

const char* kind_text(const CelestialBodyKind kind) {
  return kind == CelestialBodyKind::GasGiant ? "gas-giant" : "rocky";
}

}  // namespace

std::string celestial_environment_log(const qorv_celestial::CelestialEnvironment& e,
                                      const std::uint8_t preview_layer_mask, const std::uint8_t preview_profile_code) {
  std::string line = "[celestial-environment] id=" + e.id + " compiler=";
  line += qorv_celestial::kCompilerTag;
  const auto field = [&](const char* key, const float value) {
    line += ' ';
    line += key;
    line += '=';
    append_float(line, value);
  };
  field("seed", e.seed);
  line += " family=";
  line += family_text(e.family);
  field("starSeed", e.star_seed);
  field("nebulaSeed", e.nebula_seed);
  field("bodySeed", e.body_seed);
  field("primaryRadius", e.primary_radius);
  field("primaryAzimuth", e.primary_azimuth);
  field("primaryElevation", e.primary_elevation);
  field("ringOuter", e.ring_outer);
  field("ringInclination", e.ring_inclination);
  field("sunRadius", e.sun_radius);
  field("sunAzimuth", e.sun_azimuth);
  field("sunElevation", e.sun_elevation);
  line += " secondaryBodies=";
  for (std::size_t i = 0; i < e.bodies.size(); ++i) {
    if (i > 0) line += '|';
    line += kind_text(e.bodies[i].kind);
    // Each body reads kind:radius:azimuth:elevation, with a bar between bodies, as in
    // "rocky:0.1:20:5|gas-giant:0.05:-10:3". Without bodies the value stays empty.
    for (const float v : {e.bodies[i].radius, e.bodies[i].azimuth, e.bodies[i].elevation}) {
      line += ':';
      append_float(line, v);
    }
  }
  // std::to_string prints the byte as a number, where appending it directly would add a single
  // character.
  line += " previewLayerMask=" + std::to_string(preview_layer_mask);
  line += " previewProfileCode=" + std::to_string(preview_profile_code);
  return line;
}

namespace {

float clamp01(const float v) { return std::clamp(v, 0.0f, 1.0f); }

// A body's radius with 0.25 added for a gas giant, so that the fraction
// tells the kind (radii stay below 0.25).
float radius_term(const qorv_celestial::CelestialEnvironmentBody& body) {
  return body.kind == CelestialBodyKind::GasGiant ? body.radius + 0.25f : body.radius;
}

// Divisor that turns the three seeds into fractions: a seed of 9,999,999 packs to 1.
constexpr float kSeedRange = 9'999'999.0f;

}  // namespace

std::expected<qorv_presentation::MeshInstance, qorv_presentation::AssetLocatorError> celestial_mesh(
    const qorv_presentation::PresentationId id, const qorv_celestial::CelestialEnvironment& e,
    const std::array<float, 3>& position, const std::uint8_t preview_layer_mask, const std::uint8_t preview_profile_code,
    const float scale) {
  const auto locator = qorv_presentation::AssetLocator::try_new(kSkyLocator);
  if (!locator) return std::unexpected(locator.error());
  const float family = veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(e.family));
  // A mask of 15, all four low bits set, packs to 1, and a mask of 3 to 0.2.
  const float mask = veva_varu::numeric::u32_to_f32(preview_layer_mask) / 15.0f;
  qorv_presentation::MeshInstance mesh;
  mesh.id = id;
  mesh.locator = *locator;
  mesh.position = position;
  mesh.scale = {scale, scale, scale};
  // The sky draws every node of its model. With no node asked for, the host
  // would take the mesh for a model-less effect (it carries an effect block)
  // and never load the sphere.
  mesh.resources.render_component_mask = ~std::uint64_t{0};
  auto& m = mesh.material;
  // Each angle's range maps to 0 to 1: primary azimuth -45 to 45, primary elevation -12 to 28,
  // ring inclination 8 to 68, sun azimuth -180 to 180. A primary azimuth of 0 packs to 0.5.
  m.surface_treatment = qorv_presentation::SurfaceTreatment{
      e.seed,
      {clamp01((e.primary_azimuth + 45.0f) / 90.0f), clamp01((e.primary_elevation + 12.0f) / 40.0f),
       clamp01((e.ring_inclination - 8.0f) / 60.0f), clamp01((e.sun_azimuth + 180.0f) / 360.0f)},
      family,
      0.0f};
  m.procedural_material = std::array{e.primary_radius, e.ring_outer, e.sun_radius, e.shading_a};
  // The last entry maps sun elevation -18 to 36, so 9 packs to 0.5.
  m.procedural_terrain = std::array{e.family == CelestialFamily::GasGiant ? 1.0f : 0.0f, e.shading_b,
                                    e.lead_body_radius, clamp01((e.sun_elevation + 18.0f) / 54.0f)};
  m.debug_colour = std::array{e.star_seed / kSeedRange, e.nebula_seed / kSeedRange, e.body_seed / kSeedRange, mask};
  qorv_presentation::EffectBlock1 weapon;
  weapon.kind = 0;
  // Values for two absent bodies: azimuth 0 and elevation 0 on the scales used below (60 / 120 and
  // 24 / 60), with radius 0.
  weapon.values = {0.5f, 0.4f, 0.0f, 0.5f, 0.4f, 0.0f};
  // Only the first two bodies are packed, although the log line lists them all.
  if (!e.bodies.empty()) {
    weapon.values[0] = clamp01((e.bodies[0].azimuth + 60.0f) / 120.0f);
    weapon.values[1] = clamp01((e.bodies[0].elevation + 24.0f) / 60.0f);
    weapon.values[2] = radius_term(e.bodies[0]);
  }
  if (e.bodies.size() > 1) {
    weapon.values[3] = clamp01((e.bodies[1].azimuth + 60.0f) / 120.0f);
    weapon.values[4] = clamp01((e.bodies[1].elevation + 24.0f) / 60.0f);
    weapon.values[5] = radius_term(e.bodies[1]);
  }
  // Shares the slot with the second body's radius term. As that stays below 0.5, the whole part is
  // the code and the fraction the radius: code 3 with a gas giant of radius 0.1 gives 3.35. It has
  // to be added after the body has set the slot.
  weapon.values[5] += veva_varu::numeric::u32_to_f32(preview_profile_code);
  m.effect_block_1 = weapon;
  m.lod_class = 1;
  return mesh;
}

std::optional<SkyParameters> packed_parameters(const qorv_presentation::MeshInstance& mesh) {
  const auto& m = mesh.material;
  // The five material slots are optional, so each must be present before it is read below.
  if (mesh.locator.as_str() != kSkyLocator || !m.surface_treatment || !m.procedural_material ||
      !m.procedural_terrain || !m.debug_colour || !m.effect_block_1) {
    return std::nullopt;
  }
  const auto& s = *m.surface_treatment;
  const auto& tint = *m.debug_colour;
  const auto& material = *m.procedural_material;
  const auto& terrain = *m.procedural_terrain;
  const auto& weapon = m.effect_block_1->values;
  // Indices 3 and 7 are not written below and keep the zero set here.
  SkyParameters p{};
  p[0] = s.strength;
  p[1] = s.parameter;
  // Values are copied as packed, not scaled back. The mask fraction comes from the fourth
  // component of the debug colour, and the seed fractions in the first three go to indices 4 to 6.
  p[2] = tint[3];
  p[4] = tint[0];
  p[5] = tint[1];
  p[6] = tint[2];
  for (std::size_t i = 0; i < 4; ++i) {
    p[8 + i] = s.weights[i];
    p[12 + i] = material[i];
    p[16 + i] = terrain[i];
  }
  // Index 25 receives the slot that holds both the second body's radius term and the preview
  // profile code.
  for (std::size_t i = 0; i < 6; ++i) p[20 + i] = weapon[i];
  return p;
}

}  // namespace qorv_game_presentation::celestial
