/*
 * Turns a map seed into a complete sky by arithmetic alone, keeping nothing between calls. The
 * seed is brought into range, its remainder by 4 picks the family, and ten fixed offsets yield ten
 * fractions that are stretched into that family's ranges. Some fractions feed several values, so
 * those values vary together. The primary body and the sun are set before the secondary bodies,
 * whose placement may read them.
 */
#include "qorv_celestial/compiler.h"

#include <algorithm>
#include <string>

#include "veva_varu/numeric.h"

namespace qorv_celestial {

namespace {

// a + (b - a) * r in 32-bit floats, the difference rounded before the product.
float lerp(const float a, const float b, const float r) {
  const float span = b - a;
  const float step = span * r;
  return a + step;
}

// Pseudo-random unit values of one seed: draw k of H = 37 s is
// ((H + k) mod 10,000) / 9999.
struct Draws {
  // Since 37 * 10,000 is a multiple of 10,000, seeds 10,000 apart get the same draws, and the same
  // family too because 10,000 divides by 4. Only the id and the four seed fields then tell their
  // skies apart.
  std::int32_t h;
  float operator()(const std::int32_t k) const {
    return veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>((h + k) % 10'000)) / 9999.0f;
  }
};

float derived_seed(const std::int64_t s, const std::int64_t offset) {
  // The product can pass 600 billion, so it stays in 64 bits until the modulus. Seed 2087 with
  // offset 23,982,941 sums to 160,758,660 and gives 758,660.
  return veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>((65'537 * s + offset) % kSeedModulus));
}

}  // namespace

std::int64_t normalised_seed(const std::optional<std::int64_t> map_seed) {
  if (!map_seed) return kDefaultSeed;
  // The remainder keeps the sign of the seed: -1 stays -1 here and is lifted to 9,999,999 below.
  const std::int64_t r = *map_seed % kSeedModulus;
  return r < 0 ? r + kSeedModulus : r;
}

CelestialEnvironment compile_map_seed(const std::optional<std::int64_t> map_seed) {
  const std::int64_t s = normalised_seed(map_seed);
  CelestialEnvironment e;
  switch (s % 4) {
    case 0:
      e.family = CelestialFamily::GasGiant;
      break;
    case 1:
      e.family = CelestialFamily::Eclipse;
      break;
    default:
      e.family = CelestialFamily::Rocky;
      break;
  }
  e.id = "celestial/map-seed-" + std::to_string(s) + "-v8";
  // Every value below 10,000,000 is exact in a 32-bit float.
  e.seed = veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(s));
  e.star_seed = derived_seed(s, 23'982'941);
  e.nebula_seed = derived_seed(s, 26'286'979);
  e.body_seed = derived_seed(s, 29'009'933);

  // 37 * s stays under 370,000,000, so even with the largest offset added the sum fits a signed
  // 32-bit integer.
  const Draws draw{static_cast<std::int32_t>(37 * s)};
  const float a = draw(134'623), b = draw(245'489), c = draw(372'193), d = draw(578'087), e_ = draw(799'819);
  const float f = draw(1'037'389), g = draw(1'179'931), h = draw(1'369'987), i = draw(1'512'529), j = draw(1'670'909);

  // The first secondary body of the gas-giant and rocky families.
  const auto near_primary = [&](const float radius) {
    // Reads the primary's azimuth and elevation through the captured sky, so both must be assigned
    // before the call. With the present ranges the azimuth falls between 0 and 56 and the
    // elevation between 10 and 28, so the limits act only if a range is widened.
    return CelestialEnvironmentBody{radius, std::clamp(lerp(22.0f, 34.0f, e_) + e.primary_azimuth, -60.0f, 60.0f),
                                    std::min(lerp(7.0f, 13.0f, d) + e.primary_elevation, 36.0f),
                                    CelestialBodyKind::Rocky};
  };
  switch (e.family) {
    case CelestialFamily::GasGiant:
      e.primary_radius = lerp(0.2f, 0.27f, a);
      e.primary_azimuth = lerp(-22.0f, 22.0f, f);
      e.primary_elevation = lerp(3.0f, 15.0f, g);
      e.ring_outer = lerp(1.48f, 1.78f, d);
      e.ring_inclination = lerp(22.0f, 38.0f, h);
      e.sun_radius = lerp(0.018f, 0.034f, b);
      // Falls between -172 and -96 degrees, so no wrap at -180 is needed.
      e.sun_azimuth = e.primary_azimuth - lerp(118.0f, 150.0f, i);
      e.sun_elevation = lerp(10.0f, 24.0f, j);
      e.shading_a = lerp(0.34f, 0.72f, c);
      e.shading_b = lerp(1.2f, 1.85f, d);
      e.bodies.push_back(near_primary(lerp(0.034f, 0.062f, e_)));
      e.bodies.push_back({lerp(0.026f, 0.038f, b), lerp(-42.0f, -30.0f, f), lerp(-10.0f, -4.0f, g),
                          CelestialBodyKind::GasGiant});
      break;
    case CelestialFamily::Eclipse:
      e.primary_radius = lerp(0.16f, 0.22f, a);
      e.primary_azimuth = lerp(-24.0f, -15.0f, f);
      e.primary_elevation = lerp(4.0f, 12.0f, g);
      e.ring_outer = 0.0f;
      e.ring_inclination = lerp(18.0f, 32.0f, h);
      e.sun_radius = lerp(0.045f, 0.06f, b);
      e.sun_azimuth = lerp(4.0f, 12.0f, i);
      e.sun_elevation = lerp(10.0f, 18.0f, j);
      e.shading_a = lerp(0.48f, 0.82f, c);
      e.shading_b = lerp(0.75f, 1.3f, d);
      // Placed over the sun so that it covers most of it.
      e.bodies.push_back({0.96f * e.sun_radius, std::min(e.sun_azimuth + lerp(0.45f, 1.2f, e_), 60.0f),
                          std::max(e.sun_elevation - lerp(0.15f, 0.55f, d), -24.0f), CelestialBodyKind::Rocky});
      e.bodies.push_back({lerp(0.022f, 0.032f, a), lerp(-42.0f, -30.0f, f), lerp(-9.0f, -3.0f, g),
                          CelestialBodyKind::Rocky});
      break;
    case CelestialFamily::Rocky:
      e.primary_radius = lerp(0.145f, 0.205f, a);
      e.primary_azimuth = lerp(-22.0f, 22.0f, f);
      e.primary_elevation = lerp(3.0f, 15.0f, g);
      e.ring_outer = 0.0f;
      e.ring_inclination = lerp(18.0f, 32.0f, h);
      e.sun_radius = lerp(0.018f, 0.034f, b);
      e.sun_azimuth = e.primary_azimuth - lerp(118.0f, 150.0f, i);
      e.sun_elevation = lerp(10.0f, 24.0f, j);
      e.shading_a = lerp(0.34f, 0.72f, c);
      e.shading_b = lerp(0.75f, 1.3f, d);
      e.bodies.push_back(near_primary(lerp(0.021f, 0.047f, e_)));
      break;
  }
  // Each family has added at least one body by now, which front() requires.
  e.lead_body_radius = e.bodies.front().radius;
  return e;
}

}  // namespace qorv_celestial
