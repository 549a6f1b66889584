/*
 * Turns device capabilities, a requested quality and the framebuffer size into one
 * RenderQualityPolicy that sets the tier, resolution scale, shadows, bloom, materials and
 * lighting. The selection function gathers the request from preferences and environment variables,
 * resolves it and logs the outcome. Resolution first settles the tier, since the later choices
 * depend on it, and records reasons for reductions as bits in fallback. Once the bloom and
 * image-based lighting resources have been attempted, the two apply functions correct the policy
 * to match what was really built.
 */
#include "qorv_native/render_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorv_native/environment_flag.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/vulkan_device_context.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace num = veva_varu::numeric;

// Optimal-tiling features of the float format: sampled image, colour
// attachment and linear filtering make it HDR-capable; blit source and
// destination make it blittable.
constexpr std::uint32_t kHdrFeatures = 0x1081;
constexpr std::uint32_t kBlitFeatures = 0xC00;
constexpr std::uint32_t kSampledImage = 0x1;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The device facts the policy is resolved over.
struct DeviceFacts {
  bool hdrCapable = false;
  bool blittable = false;
  bool depthSampled = false;
  std::uint32_t max2d = 0;
  std::uint32_t samplers = 0;
  std::uint64_t localMemory = 0;
};

DeviceFacts facts_of(const RendererCapabilityManifest& m) {
  DeviceFacts f;
  const std::uint32_t floatFeatures = m.rgba16f.optimalTilingFeatures;
  f.hdrCapable = (floatFeatures & kHdrFeatures) == kHdrFeatures;
  f.blittable = (floatFeatures & kBlitFeatures) == kBlitFeatures;
  f.depthSampled = (m.depthFormat.optimalTilingFeatures & kSampledImage) != 0;
  f.max2d = m.properties.limits.maxImageDimension2D;
  f.samplers = m.properties.limits.maxPerStageDescriptorSamplers;
  // The captured memory budget is preferred over the heap size, but a budget of zero counts as
  // unknown and falls back to the heap.
  f.localMemory = m.memoryBudgetCaptured != 0 && m.largestDeviceLocalBudgetBytes != 0 ? m.largestDeviceLocalBudgetBytes
                                                                                      : m.largestDeviceLocalHeapBytes;
  return f;
}

// A feature switch is off only for exactly "0", "false", "FALSE" or "off".
bool switched_off(const char* name) {
  // An unset variable leaves the feature on, and so do spellings such as "Off" or "no".
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  for (const char* off : {"0", "false", "FALSE", "off"}) {
    if (std::strcmp(value, off) == 0) return true;
  }
  return false;
}

const char* bloom_name(std::uint32_t mode) {
  switch (mode) {
    case render_bloom::kPyramid: return "pyramid";
    case render_bloom::kThreshold9Tap: return "threshold-9tap";
    default: return "off";
  }
}

}  // namespace

// Only a missing or empty name, "auto" and "adaptive" let the device choose the tier. An unknown
// name is reported and pinned to balanced, not treated as automatic.
RenderQualityRequestedTier renderQualityParseRequest(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, "auto") == 0 || std::strcmp(name, "adaptive") == 0) {
    return {render_tier::kBalanced, true};
  }
  if (std::strcmp(name, "low") == 0) return {render_tier::kLow, false};
  if (std::strcmp(name, "balanced") == 0 || std::strcmp(name, "medium") == 0) return {render_tier::kBalanced, false};
  if (std::strcmp(name, "high") == 0) return {render_tier::kHigh, false};
  if (std::strcmp(name, "ultra") == 0) return {render_tier::kUltra, false};
  std::fprintf(stderr, "[render-quality] unknown QORV_RENDER_QUALITY=%s; using %s\n", name,
               renderQualityTierName(render_tier::kBalanced));
  return {render_tier::kBalanced, false};
}

const char* renderQualityTierName(std::uint32_t tier) {
  switch (tier) {
    case render_tier::kLow: return "low";
    case render_tier::kHigh: return "high";
    case render_tier::kUltra: return "ultra";
    default: return "balanced";
  }
}

// Editor mode ignores the tier and steps by pixel count: 2560x1440 has 3,686,400 pixels and gets
// 0.75, while 3840x2160 has 8,294,400 and gets 0.5. Outside the editor only the high tier is
// scaled; ultra renders at full size.
float renderQualitySceneResolutionScale(std::uint32_t tier, bool editor, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (editor) {
    if (pixels > 6'999'999) return 0.5f;
    return pixels >= 3'000'000 ? 0.75f : 1.0f;
  }
  if (tier == render_tier::kHigh && pixels >= 2'985'985) {
    // The square root spreads the reduction over both sides so that the area meets the budget of
    // 2,985,984 pixels. For 3840x2160 the ratio is 0.36, giving a scale of 0.6 and a scene of
    // 2304x1296.
    return num::f64_to_f32(std::sqrt(2'985'984.0 / num::usize_to_f64(pixels)));
  }
  return 1.0f;
}

RenderSceneExtent renderQualitySceneExtent(const RenderQualityPolicy* policy, std::uint32_t width,
                                           std::uint32_t height) {
  float scale = policy != nullptr ? policy->sceneScale : 1.0f;
  // Written as a negated range so that NaN is caught as well. A zeroed policy, as left by
  // selectRenderQuality without a context, therefore also renders at full scale.
  if (!(scale > 0.0f && scale <= 1.0f)) scale = 1.0f;
  const auto side = [scale](std::uint32_t length) {
    // Rounds to the nearest pixel and never below 1: a side of 1081 at 0.75 is 810.75 and becomes
    // 811.
    const double scaled = std::floor(num::usize_to_f64(length) * static_cast<double>(scale) + 0.5);
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, num::f64_to_usize_saturating(scaled)));
  };
  return {side(width), side(height)};
}

// The first level is half the given size, and each side halves, rounding down, until it reaches 1.
// At 8 bytes per texel, 1920x1080 with 3 levels is 518,400 + 129,600 + 32,400 texels, or 5,443,200
// bytes.
std::uint64_t bloomPyramidBytes(std::uint32_t width, std::uint32_t height, std::uint32_t levels) {
  std::uint64_t texels = 0;
  std::uint32_t w = width;
  std::uint32_t h = height;
  for (std::uint32_t level = 0; level < levels; ++level) {
    w = std::max<std::uint32_t>(1, w / 2);
    h = std::max<std::uint32_t>(1, h / 2);
    texels += std::uint64_t{w} * h;
  }
  return texels * 8;
}

// The policy is reset before the request is checked, so a missing request, missing capabilities or
// a zero-sized framebuffer leaves the defaults in place. Apart from its inputs it reads nothing,
// and the same request gives the same policy.
void resolveRenderQualityPolicy(RenderQualityPolicy* policy, const RenderQualityRequest* request) {
  if (policy == nullptr) return;
  *policy = RenderQualityPolicy{};
  if (request == nullptr || request->capabilities == nullptr || request->framebufferWidth == 0 ||
      request->framebufferHeight == 0) {
    return;
  }
  RenderQualityPolicy& p = *policy;
  const RenderQualityRequest& r = *request;
  const DeviceFacts d = facts_of(*r.capabilities);
  const std::uint32_t width = r.framebufferWidth;
  const std::uint32_t height = r.framebufferHeight;
  const std::uint64_t pixels = std::uint64_t{width} * height;

  // The tier the device and the framebuffer allow.
  p.requestedTier = r.requestedTier;
  // The automatic tier is worked out even for an explicit request, because it is also reported in
  // the policy.
  std::uint32_t automatic = render_tier::kBalanced;
  std::uint32_t automaticFallback = 0;
  if (!d.hdrCapable) {
    automatic = render_tier::kLow;
    automaticFallback = render_fallback::kNoHdrFormat;
  } else if (d.max2d >= 16384 && d.localMemory >= 12 * kGiB) {
    if (pixels <= 9'000'000) {
      automatic = render_tier::kUltra;
    } else {
      automatic = render_tier::kHigh;
      automaticFallback = render_fallback::kFramebufferPixels;
    }
  } else if (d.max2d >= 8192 && d.localMemory >= 4 * kGiB) {
    automatic = render_tier::kHigh;
  }
  // Applies however high was reached. A 12 GiB device at 9.5 million pixels stays at high, but
  // above 10 million it drops to balanced.
  if (automatic == render_tier::kHigh && pixels > 10'000'000) {
    automatic = render_tier::kBalanced;
    automaticFallback |= render_fallback::kFramebufferPixels;
  }
  p.automaticTier = automatic;

  // The tier in force, lowered to what the device can do.
  std::uint32_t tier = r.adaptive != 0 ? automatic : std::min(r.requestedTier, render_tier::kUltra);
  // Reasons for the automatic choice matter only when that choice is used.
  p.fallback = r.adaptive != 0 ? automaticFallback : 0;
  if (!d.hdrCapable && tier != render_tier::kLow) {
    tier = render_tier::kLow;
    p.fallback |= render_fallback::kNoHdrFormat;
  } else {
    // These minimums are looser than the automatic ones: an explicit ultra needs 8 GiB and
    // 8192-pixel images, not 12 GiB and 16384.
    if (tier == render_tier::kUltra && d.localMemory < 8 * kGiB) {
      tier = render_tier::kHigh;
      p.fallback |= render_fallback::kLocalMemory;
    } else if (tier == render_tier::kUltra && d.max2d <= 8191) {
      tier = render_tier::kHigh;
      p.fallback |= render_fallback::kImageTooSmall;
    }
    // Tested after the ultra step so that a tier can fall twice: an explicit ultra with 1 GiB
    // becomes high and then balanced. Exactly 2 GiB is enough, as the limit is one byte below it.
    if (tier == render_tier::kHigh && d.localMemory <= 2'147'483'647) {
      tier = render_tier::kBalanced;
      p.fallback |= render_fallback::kLocalMemory;
    } else if (tier == render_tier::kHigh && d.max2d <= 4095) {
      tier = render_tier::kBalanced;
      p.fallback |= render_fallback::kImageTooSmall;
    }
  }
  p.tier = tier;
  const bool high = tier >= render_tier::kHigh;
  const bool ultra = tier == render_tier::kUltra;
  p.hdr = d.hdrCapable && tier != render_tier::kLow ? 1 : 0;
  if (p.hdr != 0) p.features |= render_feature::kHdr;

  // Shadows.
  if (r.shadowsDisabled == 0 && d.depthSampled && high) {
    p.shadows = 1;
    p.shadowMapSize = ultra ? 4096 : 2048;
    p.features |= render_feature::kShadows;
  } else {
    p.shadows = 0;
    p.shadowMapSize = 1;
    // Lower tiers have no shadows by design, so no reason is recorded for them. When both causes
    // apply, the device limit is the one reported.
    if (high) p.fallback |= !d.depthSampled ? render_fallback::kDepthNotSampled : render_fallback::kSwitchedOff;
  }

  // Detail, materials, exposure and tone.
  p.proceduralOctaves = tier == render_tier::kLow ? 1 : tier == render_tier::kBalanced ? 2 : 4;
  p.celestialQuality = tier;
  if (high) {
    // Switching advanced materials off affects only this field; the raised exposure of the high
    // tiers stays.
    p.materialQuality = r.advancedMaterialsDisabled != 0 ? 0 : ultra ? 2 : 1;
    p.exposure = 1.08f;
  } else {
    p.materialQuality = 0;
    p.exposure = 1.0f;
  }
  if (ultra) {
    p.toneParameters[0] = 0.92f;
    p.toneParameters[1] = 0.20f;
    p.toneParameters[2] = 0.72f;
  } else {
    p.toneParameters[0] = 1.08f;
    p.toneParameters[1] = 0.12f;
    p.toneParameters[2] = 0.64f;
  }
  p.editor = r.editor != 0 ? 1 : 0;
  // Uses the tier after lowering, so a request reduced from high to balanced is not scaled outside
  // the editor.
  p.sceneScale = renderQualitySceneResolutionScale(tier, p.editor != 0, width, height);

  // The advanced path: bloom, effects, environment and image-based lighting.
  const bool advanced = d.hdrCapable && high;
  if (advanced) {
    p.postQuality = ultra ? 2 : 1;
    if (r.bloomDisabled != 0) {
      p.fallback |= render_fallback::kSwitchedOff;
    } else {
      // Set before the device checks, so it is 1 for the nine-tap mode as well as the pyramid.
      p.bloomAttempted = 1;
      // The checks are independent, so fallback can show several reasons at once.
      std::uint32_t reasons = 0;
      if (!d.blittable) reasons |= render_fallback::kFloatNotBlittable;
      if (d.samplers < 2) reasons |= render_fallback::kSamplerDescriptors;
      if (d.max2d < width || d.max2d < height) reasons |= render_fallback::kImageTooSmall;
      if (reasons != 0) {
        p.bloomMode = render_bloom::kThreshold9Tap;
        p.fallback |= reasons;
      } else {
        p.bloomMode = render_bloom::kPyramid;
        // High drops from three levels to two when the scene is scaled down; ultra keeps four even
        // when the editor scales it.
        p.bloomLevels = ultra ? 4 : p.sceneScale < 1.0f ? 2 : 3;
        // Sized from the framebuffer, not from the scaled scene extent.
        p.bloomBytes = bloomPyramidBytes(width, height, p.bloomLevels);
        p.features |= render_feature::kBloomPyramid;
      }
    }
    p.advancedEffects = 1;
    p.plumeVolume = 1;
    p.environmentAnalytic = r.environmentResponseDisabled == 0 ? 1 : 0;
    if (r.environmentResponseDisabled != 0) {
      p.features |= render_feature::kAdvancedEffects | render_feature::kPlumeVolume;
      p.fallback |= render_fallback::kSwitchedOff;
    } else {
      p.environmentQuality = ultra ? 2 : 1;
      p.features |= render_feature::kAdvancedEffects | render_feature::kPlumeVolume |
                    render_feature::kEnvironmentAnalytic;
      // Image-based lighting depends on the environment response, so it is reached only with that
      // switch on, and it also needs at least 8 samplers per stage. Otherwise the analytic
      // environment remains.
      if (d.samplers >= 8 && r.imageBasedLightingDisabled == 0) {
        p.imageBasedLighting = 1;
        p.iblQuality = p.environmentQuality;
        p.features |= render_feature::kImageBasedLighting;
      } else {
        p.fallback |= d.samplers < 8 ? render_fallback::kSamplerDescriptors : render_fallback::kSwitchedOff;
      }
    }
    p.features |= render_feature::kAdvancedPath;
  }
  if (p.materialQuality != 0) {
    p.features |= render_feature::kAdvancedMaterials;
  } else if (high && r.advancedMaterialsDisabled != 0) {
    p.fallback |= render_fallback::kSwitchedOff;
  }
}

// Gathers the request, resolves it and prints one summary line. Environment variables are read on
// each call, so a change takes effect the next time this runs.
void selectRenderQuality(RenderQualityPolicy* policy, const VulkanDeviceContext* context, std::uint32_t width,
                         std::uint32_t height) {
  if (policy == nullptr) return;
  if (context == nullptr) {
    // Without a context every byte is cleared, which differs from the default-constructed policy
    // that resolution leaves on a bad request.
    std::memset(static_cast<void*>(policy), 0, sizeof *policy);
    return;
  }
  const char* requested = graphicsPreferencesRequestedQuality();
  // The replacement also keeps a null pointer out of the %s argument in the log line below.
  if (requested == nullptr || requested[0] == '\0') requested = "auto";
  const RenderQualityRequestedTier parsed = renderQualityParseRequest(requested);
  RenderQualityRequest request;
  request.capabilities = &context->capabilities.manifest;
  request.requestedTier = parsed.tier;
  request.adaptive = parsed.adaptive ? 1 : 0;
  request.bloomDisabled = switched_off("QORV_BLOOM") ? 1 : 0;
  request.shadowsDisabled = switched_off("QORV_SHADOWS") ? 1 : 0;
  // The other three switches are the harness's alone.
  if (environmentValueEquals("TESSIVAR_CANDIDATE", "1")) {
    request.environmentResponseDisabled = switched_off("QORV_ENVIRONMENT_RESPONSE") ? 1 : 0;
    request.imageBasedLightingDisabled = switched_off("QORV_IMAGE_BASED_LIGHTING") ? 1 : 0;
    request.advancedMaterialsDisabled = switched_off("QORV_ADVANCED_MATERIALS") ? 1 : 0;
  }
  request.editor = environmentValueEquals("QORV_RUNTIME_DEFAULT_MODE", "forge") ? 1 : 0;
  request.framebufferWidth = width;
  request.framebufferHeight = height;
  resolveRenderQualityPolicy(policy, &request);

  const RenderQualityPolicy& p = *policy;
  // Gathered again only for the memory figure in the log; the policy is already final.
  const DeviceFacts d = facts_of(context->capabilities.manifest);
  const RenderSceneExtent scene = renderQualitySceneExtent(policy, width, height);
  const char* shadows = p.shadows == 0 ? "off" : p.shadowMapSize == 4096 ? "directional-4096" : "directional-2048";
  const char* environment = p.imageBasedLighting != 0     ? "split-sum-v1"
                            : p.environmentAnalytic != 0 ? "analytic-hemisphere-v1"
                                                         : "off";
  const char* material = p.materialQuality > 1    ? "packed-height-parallax-v1"
                         : p.materialQuality == 1 ? "derived-normal-v1"
                                                  : "baseline-v1";
  // The arguments must follow the order and types of the format string, which is why the 64-bit
  // values are cast for %llu and the floats to double. Plume quality and parallax steps are not
  // policy fields but are derived here: plume quality is 0 without the volume, 2 for ultra and 1
  // otherwise.
  std::printf(
      "[render-quality] device=\"%s\" requested=%s source=%s automatic=%s framebuffer=%ux%u pixels=%llu "
      "localMemoryMiB=%llu tier=%s hdr=%s bloom=%s bloomLevels=%u bloomBytes=%llu shadows=%s sceneFormat=%s "
      "features=0x%08x fallback=0x%08x exposure=%.2f proceduralOctaves=%u celestialQuality=%u profile=%s "
      "sceneScale=%.3f sceneExtent=%ux%u plume=%s plumeQuality=%u environment=%s environmentQuality=%u ibl=%s "
      "iblQuality=%u material=%s parallaxSteps=%u materialSamplers=4 materialQuality=%u postQuality=%u\n",
      context->capabilities.properties.deviceName, requested, graphicsPreferencesRequestSource(),
      renderQualityTierName(p.automaticTier), width, height,
      static_cast<unsigned long long>(std::uint64_t{width} * height),
      static_cast<unsigned long long>(d.localMemory / kMiB), renderQualityTierName(p.tier),
      p.hdr != 0 ? "fp16" : "swapchain", bloom_name(p.bloomMode), p.bloomLevels,
      static_cast<unsigned long long>(p.bloomBytes), shadows, p.hdr != 0 ? "rgba16f" : "ldr", p.features, p.fallback,
      static_cast<double>(p.exposure), p.proceduralOctaves, p.celestialQuality,
      p.editor != 0 ? "interactive-editor" : "game", static_cast<double>(p.sceneScale), scene.width, scene.height,
      p.plumeVolume != 0 ? "analytic-volume-v1" : "analytic-baseline-v1",
      p.plumeVolume == 0 ? 0u : p.tier == render_tier::kUltra ? 2u : 1u, environment, p.environmentQuality,
      p.imageBasedLighting != 0 ? "irradiance+prefiltered-specular+brdf-lut" : "off", p.iblQuality, material,
      p.materialQuality > 1 ? 8u : 0u, p.materialQuality, p.postQuality);
  // Pushes the line out at once, even when stdout is buffered to a pipe or file.
  std::fflush(stdout);
}

// Replaces the planned bloom settings with the real outcome. Without an attempt the policy is left
// untouched, so a disabled bloom is not reported as a failure.
void applyRenderBloomConstructionResult(RenderQualityPolicy* policy, bool attempted, bool pyramidBuilt,
                                        std::uint32_t levels, std::uint64_t bytes) {
  if (policy == nullptr || !attempted) return;
  if (pyramidBuilt) {
    policy->bloomMode = render_bloom::kPyramid;
    policy->bloomLevels = levels;
    policy->bloomBytes = bytes;
    policy->features |= render_feature::kBloomPyramid;
    policy->bloomConstructionFailed = 0;
    // Bloom and image-based lighting share one failure bit, so it is cleared only if the other has
    // not failed. If lighting failed and bloom succeeds, the bit stays set.
    if (policy->iblConstructionFailed == 0) policy->fallback &= ~render_fallback::kConstructionFailed;
  } else {
    // A failed pyramid falls back to the nine-tap mode instead of turning bloom off, and the level
    // and byte counts are cleared to match.
    policy->bloomMode = render_bloom::kThreshold9Tap;
    policy->bloomLevels = 0;
    policy->bloomBytes = 0;
    policy->bloomConstructionFailed = 1;
    policy->features &= ~render_feature::kBloomPyramid;
    policy->fallback |= render_fallback::kConstructionFailed;
  }
}

// Works like the bloom counterpart, and the two can be called in either order because each checks
// the other's failure field before clearing the shared bit.
void applyRenderIblConstructionResult(RenderQualityPolicy* policy, bool requested, bool constructed) {
  if (policy == nullptr || !requested) return;
  if (constructed) {
    policy->imageBasedLighting = 1;
    policy->features |= render_feature::kImageBasedLighting;
    policy->iblConstructionFailed = 0;
    if (policy->bloomConstructionFailed == 0) policy->fallback &= ~render_fallback::kConstructionFailed;
  } else {
    // Only image-based lighting is withdrawn; the analytic environment and its quality keep their
    // values.
    policy->imageBasedLighting = 0;
    policy->iblQuality = 0;
    policy->iblConstructionFailed = 1;
    policy->features &= ~render_feature::kImageBasedLighting;
    policy->fallback |= render_fallback::kConstructionFailed;
  }
}

}  // namespace qorv_native
