#include "qorv_game_presentation/celestial.h"

#include <array>
#include <charconv>

#include "qorv_celestial/compiler.h"

namespace qorv_game_presentation::celestial {

namespace {

using qorv_celestial::CelestialBodyKind;
using qorv_celestial::CelestialFamily;

// The shortest decimal text that reads back to the same float, without
// exponent and without a decimal point when whole.
void append_float(std::string& out, const float value) {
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
    for (const float v : {e.bodies[i].radius, e.bodies[i].azimuth, e.bodies[i].elevation}) {
      line += ':';
      append_float(line, v);
    }
  }
  line += " previewLayerMask=" + std::to_string(preview_layer_mask);
  line += " previewProfileCode=" + std::to_string(preview_profile_code);
  return line;
}

}  // namespace qorv_game_presentation::celestial
