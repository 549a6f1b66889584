// The environment's image-based-lighting tables on the CPU: sizes, the
// product key's stability, and what the tables hold.
#include <gtest/gtest.h>

#include <cstring>

#include "qorv_native/environment_lighting.h"

namespace environment_lighting_test {
namespace {

using namespace qorv_native;

TEST(EnvironmentIbl, SizesOfEachQualityAndRefusals) {
  // One product is filled, destroyed and filled again, so destroying has to leave it fit for
  // another build. The accepted qualities are 1 and 2, with the values on either side refused.
  EnvironmentIblProduct product;
  EXPECT_FALSE(buildEnvironmentIblProduct(0, &product));
  EXPECT_FALSE(buildEnvironmentIblProduct(3, &product));
  ASSERT_TRUE(buildEnvironmentIblProduct(1, &product));
  EXPECT_EQ(product.irradianceBytes + product.specularBytes + product.brdfBytes, 4384u);
  EXPECT_EQ(product.roughnessLevels, 4u);
  destroyEnvironmentIblProduct(&product);
  ASSERT_TRUE(buildEnvironmentIblProduct(2, &product));
  EXPECT_EQ(product.irradianceBytes + product.specularBytes + product.brdfBytes, 17088u);
  EXPECT_EQ(product.specularWidth, 5u);
  EXPECT_EQ(product.brdfWidth, 64u);
  destroyEnvironmentIblProduct(&product);
  EXPECT_EQ(product.irradiance, nullptr);
}

TEST(EnvironmentIbl, TheKeyIsTheSameOnEveryBuildAndTheGroundIsDarker) {
  for (std::uint32_t quality : {1u, 2u}) {
    EnvironmentIblProduct first;
    EnvironmentIblProduct second;
    ASSERT_TRUE(buildEnvironmentIblProduct(quality, &first));
    // Two separate builds must agree on the key, so nothing that differs from run to run, such as
    // a buffer's address, may enter it.
    ASSERT_TRUE(buildEnvironmentIblProduct(quality, &second));
    // Room for the 64 characters of the key and the terminating zero.
    char a[65];
    char b[65];
    environmentIblProductKey(first, a);
    environmentIblProductKey(second, b);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::strlen(a), 64u);
    const std::uint8_t* low = first.irradiance;
    // This steps over height - 1 texels of 4 bytes, which reaches the last row when a row is one
    // texel wide.
    const std::uint8_t* high = first.irradiance + (first.irradianceHeight - 1) * 4;
    for (int c = 0; c < 3; ++c) EXPECT_LT(low[c], high[c]) << "channel " << c << " quality " << quality;
    // Starting at 3 and stepping by 4 visits the fourth byte of each texel, which must be opaque
    // throughout.
    for (std::uint64_t i = 3; i < first.brdfBytes; i += 4) ASSERT_EQ(first.brdf[i], 255);
    // The BRDF table's blue is 0; its scale and bias stay within [0, 1].
    EXPECT_EQ(first.brdf[2], 0);
    destroyEnvironmentIblProduct(&first);
    destroyEnvironmentIblProduct(&second);
  }
  double zenith[3];
  double ground[3];
  // The argument runs from 1 straight up to -1 straight down.
  environmentSkyRadiance(1.0, zenith);
  environmentSkyRadiance(-1.0, ground);
  EXPECT_NEAR(zenith[2], 0.82, 1e-6);
  EXPECT_NEAR(ground[0], 0.14, 1e-6);
}

TEST(EnvironmentIbl, NoLightingWithoutADevice) {
  // Creation without a device yields null, so the accessors and the destroy call must accept that
  // null and answer with an empty handle or false.
  EXPECT_EQ(createEnvironmentLighting(nullptr, 1), nullptr);
  EXPECT_EQ(environmentLightingIrradianceView(nullptr), VK_NULL_HANDLE);
  EXPECT_FALSE(environmentLightingIblConstructed(nullptr));
  destroyEnvironmentLighting(nullptr);
}

}  // namespace

}  // namespace environment_lighting_test
