#pragma once
// Environment lighting: three small textures and a sampler for split-sum
// image-based lighting of an analytic sky, computed on the CPU once at
// start-up (an irradiance column, a prefiltered specular table over
// roughness levels and a BRDF integration table), keyed by SHA-256 and
// uploaded as RGBA8. Quality 0, or a failed construction, gives 1 x 1
// fallback textures instead. The primary pass binds the three views and the
// sampler. Main thread only.
#include <vulkan/vulkan.h>

#include <cstdint>

#include "qorv_native/image_data.h"

namespace qorv_native {

struct RendererDeviceServices;

struct EnvironmentLighting {
  const RendererDeviceServices* services = nullptr;
  ImageMemory irradiance;
  ImageMemory prefilteredSpecular;
  ImageMemory brdfLookup;
  VkSampler sampler = VK_NULL_HANDLE;
  std::uint32_t quality = 0;  // 0 to 2
  std::uint32_t roughnessLevels = 0;
  std::uint64_t totalBytes = 0;
  char productKey[65] = {};
  std::uint8_t constructed = 0;  // the full product was built
};

// The CPU tables of one quality.
struct EnvironmentIblProduct {
  std::uint8_t* irradiance = nullptr;
  std::uint32_t irradianceWidth = 0;
  std::uint32_t irradianceHeight = 0;
  std::uint64_t irradianceBytes = 0;
  std::uint8_t* specular = nullptr;
  std::uint32_t specularWidth = 0;
  std::uint32_t specularHeight = 0;
  std::uint64_t specularBytes = 0;
  std::uint8_t* brdf = nullptr;
  std::uint32_t brdfWidth = 0;
  std::uint32_t brdfHeight = 0;
  std::uint64_t brdfBytes = 0;
  std::uint32_t roughnessLevels = 0;
};

// Qualities 1 and 2 only; false (and an empty product) otherwise.
bool buildEnvironmentIblProduct(std::uint32_t quality, EnvironmentIblProduct* product);
// Frees the arrays and zeroes the record; null is ignored.
void destroyEnvironmentIblProduct(EnvironmentIblProduct* product);
// The product key: the SHA-256 text of the three tables' SHA-256 texts
// (each with its NUL) laid end to end.
void environmentIblProductKey(const EnvironmentIblProduct& product, char out[65]);

// The sky radiance of a unit direction with up component `up` (red, green,
// blue).
void environmentSkyRadiance(double up, double out[3]);

// Null without services or device, for a quality above 2, or when the
// sampler or the fallback textures cannot be made. Prints its
// "[environment-ibl] ..." line.
EnvironmentLighting* createEnvironmentLighting(const RendererDeviceServices* services, std::uint32_t quality);
// Null is ignored.
void destroyEnvironmentLighting(EnvironmentLighting* lighting);
bool environmentLightingIblConstructed(const EnvironmentLighting* lighting);
// The handles, or null without lighting.
VkImageView environmentLightingIrradianceView(const EnvironmentLighting* lighting);
VkImageView environmentLightingPrefilteredSpecularView(const EnvironmentLighting* lighting);
VkImageView environmentLightingBrdfLutView(const EnvironmentLighting* lighting);
VkSampler environmentLightingSampler(const EnvironmentLighting* lighting);

}  // namespace qorv_native
