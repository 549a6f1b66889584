/*
 * Builds the optional sky mesh of a script frame. The seed and radius are checked first, then the
 * compiled seed, the eye and the radius go into one celestial mesh. The result is written to the
 * output only on success.
 */
#include "sky_member.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "qorv_celestial/compiler.h"
#include "qorv_game_presentation/celestial.h"
#include "qorv_json/json.h"

namespace present_script {

std::string read_sky(const qorv_json::Value& frame, const qorv_presentation::Vec3& eye,
                     std::optional<qorv_presentation::MeshInstance>* sky) {
  const auto member = frame.find("sky");
  if (!member) return {};
  if (!member->is_object()) return "a sky is not an object";
  std::optional<std::int64_t> seed;
  // Null and absent both leave `seed` empty, and that empty value is what the seed compiler
  // receives.
  if (const auto value = member->find("seed"); value && !value->is_null()) {
    const std::string_view text = value->is_number() ? value->text() : std::string_view();
    std::int64_t whole = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    // A non-number has empty text and is refused here. Negative seeds pass, while "1.5" leaves
    // characters unread and fails.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return "a sky's seed is not a whole number or null";
    }
    seed = whole;
  }
  const auto radius = member->find("radius");
  float r = 0.0f;
  if (radius && radius->is_number()) {
    const std::string_view text = radius->text();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), r);
    // Zero serves as the mark for an unusable radius, so a missing, mistyped or overflowing one
    // such as 1e40 meets the same refusal below.
    if (error != std::errc() || end != text.data() + text.size()) r = 0.0f;
  }
  if (!std::isfinite(r) || !(r > 0.0f)) return "a sky's radius is not a positive number";
  auto mesh = qorv_game_presentation::celestial::celestial_mesh(
      kSkyIdentity, qorv_celestial::compile_map_seed(seed), {eye[0], eye[1], eye[2]}, 15, 0, r);
  if (!mesh) return "the sky mesh is refused";
  *sky = std::move(*mesh);
  return {};
}

}  // namespace present_script
