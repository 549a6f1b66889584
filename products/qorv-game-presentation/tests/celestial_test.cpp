// The sky's log line.
#include <gtest/gtest.h>

#include "qorv_celestial/compiler.h"
#include "qorv_game_presentation/celestial.h"

namespace celestial_test {
namespace {

namespace cel = qorv_game_presentation::celestial;

// No seed is passed, so the line also pins the default seed of 2087. The whole text is compared,
// so a change in field order, number formatting or the compiler's results fails here.
TEST(CelestialLog, TheDefaultSkyLineIsExact) {
  EXPECT_EQ(cel::celestial_environment_log(qorv_celestial::compile_map_seed(std::nullopt), 15, 0),
            "[celestial-environment] id=celestial/map-seed-2087-v8 compiler=celestial-environment-compiler-v8 "
            "seed=2087 family=rocky starSeed=758660 nebulaSeed=3062698 bodySeed=5785652 primaryRadius=0.1560531 "
            "primaryAzimuth=-1.7227726 primaryElevation=11.580858 ringOuter=0 ringInclination=28.089409 "
            "sunRadius=0.022333233 sunAzimuth=-150.9195 sunElevation=21.380337 "
            "secondaryBodies=rocky:0.039300628:28.723673:21.764776 previewLayerMask=15 previewProfileCode=0");
}

TEST(CelestialLog, ListsEveryBodyAndTheArguments) {
  // Seed 0 gives a rocky body followed by a gas giant, which shows the bar between entries.
  qorv_celestial::CelestialEnvironment e = qorv_celestial::compile_map_seed(0);
  const std::string line = cel::celestial_environment_log(e, 3, 255);
  EXPECT_NE(line.find(" family=gas-giant "), std::string::npos) << line;
  EXPECT_NE(line.find("secondaryBodies=rocky:"), std::string::npos) << line;
  EXPECT_NE(line.find("|gas-giant:"), std::string::npos) << line;
  // The code is an eight-bit value and must be printed as a number, not as a character.
  EXPECT_TRUE(line.ends_with(" previewLayerMask=3 previewProfileCode=255")) << line;
  // An empty body list keeps its field name, with nothing after the equals sign.
  e.bodies.clear();
  EXPECT_NE(cel::celestial_environment_log(e, 15, 0).find(" secondaryBodies= previewLayerMask=15"), std::string::npos);
}

}  // namespace

}  // namespace celestial_test
