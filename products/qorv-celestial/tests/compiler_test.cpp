// The sky derived from map seeds: normalisation, families and the bounds the
// sky shading relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "qorv_celestial/compiler.h"

namespace compiler_test {
namespace {

using namespace qorv_celestial;

TEST(CelestialCompiler, SeedsNormaliseAndPickTheFamily) {
  struct Case {
    std::optional<std::int64_t> seed;
    std::int64_t normalised;
    CelestialFamily family;
    const char* id;
  };
  // The negative rows cover the lift into range: -10,000,001 leaves a remainder of -1 and ends at
  // 9,999,999, and INT64_MIN leaves -4,775,808 and ends at 5,224,192. Seeds 2 and 3 both have to
  // be rocky, as the family switch sends both remainders to its default.
  const Case cases[] = {
      {std::nullopt, 2087, CelestialFamily::Rocky, "celestial/map-seed-2087-v8"},
      {0, 0, CelestialFamily::GasGiant, "celestial/map-seed-0-v8"},
      {1, 1, CelestialFamily::Eclipse, "celestial/map-seed-1-v8"},
      {2, 2, CelestialFamily::Rocky, "celestial/map-seed-2-v8"},
      {3, 3, CelestialFamily::Rocky, "celestial/map-seed-3-v8"},
      {-1, 9'999'999, CelestialFamily::Rocky, "celestial/map-seed-9999999-v8"},
      {10'000'000, 0, CelestialFamily::GasGiant, "celestial/map-seed-0-v8"},
      {-10'000'001, 9'999'999, CelestialFamily::Rocky, "celestial/map-seed-9999999-v8"},
      {INT64_MIN, 5'224'192, CelestialFamily::GasGiant, "celestial/map-seed-5224192-v8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(normalised_seed(c.seed), c.normalised);
    const CelestialEnvironment e = compile_map_seed(c.seed);
    EXPECT_EQ(e.id, c.id);
    EXPECT_EQ(e.family, c.family);
    EXPECT_EQ(e.seed, static_cast<float>(c.normalised));
  }
  // Compares whole skies, id included, so nothing may depend on the seed as it was before
  // normalisation.
  EXPECT_EQ(compile_map_seed(10'000'000), compile_map_seed(0));
  EXPECT_EQ(compile_map_seed(-1), compile_map_seed(9'999'999));
  EXPECT_EQ(compile_map_seed(5150), compile_map_seed(5150));
}

TEST(CelestialCompiler, FamiliesShapeTheirBodies) {
  const CelestialEnvironment giant = compile_map_seed(0);
  EXPECT_GE(giant.ring_outer, 1.48f);
  // ASSERT ends the test here on a wrong count, before the indexing below could read past the end.
  ASSERT_EQ(giant.bodies.size(), 2u);
  EXPECT_EQ(giant.bodies[0].kind, CelestialBodyKind::Rocky);
  EXPECT_EQ(giant.bodies[1].kind, CelestialBodyKind::GasGiant);
  EXPECT_EQ(giant.lead_body_radius, giant.bodies[0].radius);

  const CelestialEnvironment eclipse = compile_map_seed(1);
  EXPECT_EQ(eclipse.ring_outer, 0.0f);
  ASSERT_EQ(eclipse.bodies.size(), 2u);
  // Exact equality holds because the compiler forms the radius with this same float product.
  EXPECT_EQ(eclipse.bodies[0].radius, 0.96f * eclipse.sun_radius);
  // The offsets reach at most 1.2 and 0.55 degrees; the limits leave a little room for float
  // rounding.
  EXPECT_LT(std::abs(eclipse.bodies[0].azimuth - eclipse.sun_azimuth), 1.25f);
  EXPECT_LT(std::abs(eclipse.bodies[0].elevation - eclipse.sun_elevation), 0.6f);

  const CelestialEnvironment rocky = compile_map_seed(std::nullopt);
  EXPECT_EQ(rocky.ring_outer, 0.0f);
  ASSERT_EQ(rocky.bodies.size(), 1u);
  // 65,537 * 2087 is 136,775,719; adding each field's offset and keeping the remainder by
  // 10,000,000 gives these three values.
  EXPECT_EQ(rocky.star_seed, 758660.0f);
  EXPECT_EQ(rocky.nebula_seed, 3062698.0f);
  EXPECT_EQ(rocky.body_seed, 5785652.0f);
}

TEST(CelestialCompiler, BodiesStayWithinTheirBounds) {
  // A step of 7 shares no factor with 4, so the walk meets every family: 0, 7, 14 and 21 leave
  // remainders 0, 3, 2 and 1.
  for (std::int64_t seed = 0; seed < 20'000; seed += 7) {
    const CelestialEnvironment e = compile_map_seed(seed);
    SCOPED_TRACE(e.id);
    ASSERT_FALSE(e.bodies.empty());
    if (e.family == CelestialFamily::Eclipse) {
      ASSERT_GE(e.bodies[0].elevation, -24.0f);
      ASSERT_LE(e.bodies[0].azimuth, 60.0f);
    } else {
      ASSERT_GE(e.bodies[0].azimuth, -60.0f);
      ASSERT_LE(e.bodies[0].azimuth, 60.0f);
      ASSERT_LE(e.bodies[0].elevation, 36.0f);
    }
  }
}

}  // namespace

}  // namespace compiler_test
