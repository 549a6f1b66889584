#pragma once
// The sky of an arena: a primary body (a planet, ringed when it is a gas
// giant), a sun and one or two secondary bodies. Angles are degrees, radii
// angular; every value is a 32-bit float so that all clients agree bit for
// bit.
#include <cstdint>
#include <string>
#include <vector>

namespace qorv_celestial {

enum class CelestialBodyKind : std::uint8_t { Rocky = 0, GasGiant = 1 };

enum class CelestialFamily : std::uint8_t { Rocky = 0, GasGiant = 1, Eclipse = 2 };

// One secondary body.
struct CelestialEnvironmentBody {
  float radius = 0.0f;
  float azimuth = 0.0f;
  float elevation = 0.0f;
  CelestialBodyKind kind = CelestialBodyKind::Rocky;
  friend bool operator==(const CelestialEnvironmentBody&, const CelestialEnvironmentBody&) = default;
};

// A whole sky. The four seeds hold whole numbers below 10,000,000;
// `ring_outer` is 0 without a ring; `lead_body_radius` repeats the first
// secondary body's radius; `shading_a` and `shading_b` go to the sky shading.
struct CelestialEnvironment {
  std::string id;  // "celestial/map-seed-<s>-v8"
  std::vector<CelestialEnvironmentBody> bodies;  // one or two
  float seed = 0.0f;
  float star_seed = 0.0f;
  float nebula_seed = 0.0f;
  float body_seed = 0.0f;
  float primary_radius = 0.0f;
  float ring_outer = 0.0f;
  float sun_radius = 0.0f;
  float shading_a = 0.0f;
  float shading_b = 0.0f;
  float lead_body_radius = 0.0f;
  float primary_azimuth = 0.0f;
  float primary_elevation = 0.0f;
  float ring_inclination = 0.0f;
  float sun_azimuth = 0.0f;
  float sun_elevation = 0.0f;
  CelestialFamily family = CelestialFamily::Rocky;
  friend bool operator==(const CelestialEnvironment&, const CelestialEnvironment&) = default;
};

}  // namespace qorv_celestial
