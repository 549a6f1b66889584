/*
 * Bakes a procedural sky into three small textures for image-based lighting and owns them together
 * with one shared sampler. The bake runs on the CPU: diffuse irradiance, roughness-prefiltered
 * specular and a BRDF table are sampled into byte buffers, hashed into a product key, uploaded,
 * and then freed. Sky colour depends solely on the vertical component of a direction, so one row
 * per height describes it and no azimuth axis is stored. When the bake is disabled or fails, 1x1
 * textures take its place, so a caller that gets a non-null object can bind it the same way in
 * both cases.
 */
#include "qorv_native/environment_lighting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <span>
#include <string>

#include "qorv_native/renderer_device_services.h"
#include "qorv_native/texture_sampler.h"
#include "qorv_native/vulkan_memory.h"
#include "veva_varu/numeric.h"
#include "veva_varu/sha256.h"

namespace qorv_native {
namespace {

struct Vec {
  double x, y, z;
};

Vec add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec scale(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The input must have non-zero length, since there is no guard on the division.
Vec normalize(Vec a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }

struct QualityTable {
  std::uint32_t irradianceHeight;
  std::uint32_t specularHeight;
  std::uint32_t brdfSize;
  std::uint32_t levels;
  std::uint32_t samples;
  std::uint32_t brdfSamples;
};

// Indexed directly by quality. Row 0 is a placeholder for the disabled setting, which
// buildEnvironmentIblProduct rejects before it looks here.
constexpr QualityTable kQualities[3] = {{0, 0, 0, 0, 0, 0}, {8, 16, 32, 4, 48, 64}, {16, 32, 64, 5, 96, 128}};

// Mirrors the 32 bits of k around the binary point to get evenly spread values in [0, 1). The
// swaps go from halves down to single bits, and the last factor is 2^-32: k=1 gives 0.5, k=2 gives
// 0.25, k=3 gives 0.75.
double radical_inverse(std::uint32_t k) {
  std::uint32_t bits = k;
  bits = (bits << 16) | (bits >> 16);
  bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
  bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
  bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
  bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
  return static_cast<double>(bits) * 2.3283064365386963e-10;
}

// A direction at polar angle (sine, cosine) and azimuth phi around `n`.
Vec around(Vec n, double sine, double cosine, double phi) {
  // The helper axis must not be parallel to n, or the cross product shrinks towards zero and
  // normalize divides by it. Near the poles the x axis replaces y.
  const Vec aux = std::fabs(n.y) >= 0.999 ? Vec{1.0, 0.0, 0.0} : Vec{0.0, 1.0, 0.0};
  const Vec t = normalize(cross(aux, n));
  const Vec b = cross(n, t);
  return add(add(scale(t, sine * std::cos(phi)), scale(b, sine * std::sin(phi))), scale(n, cosine));
}

// Maps a row centre to a unit vector in the xy plane, from bottom to top. With height 8, row 0 has
// y = 2 * 0.5 / 8 - 1 = -0.875 and row 7 has y = 0.875, so the exact poles are not sampled.
Vec row_direction(std::uint32_t row, std::uint32_t height) {
  const double c = 2.0 * (row + 0.5) / height - 1.0;
  return {std::sqrt(std::fmax(0.0, 1.0 - c * c)), c, 0.0};
}

// Picks a half vector from the GGX distribution around n. u=0 returns n itself, and a larger u
// tilts further away, more strongly as alpha grows. The 1e-6 floor keeps the divisor positive.
Vec ggx_half(Vec n, double alpha, double u, double phi) {
  const double cosine = std::sqrt((1.0 - u) / std::fmax(u * (alpha * alpha - 1.0) + 1.0, 1e-6));
  const double sine = std::sqrt(std::fmax(0.0, 1.0 - cosine * cosine));
  return around(n, sine, cosine, phi);
}

// Mirrors v about h, with v pointing away from the surface rather than towards it. The result has
// unit length when both inputs do.
Vec reflect(Vec v, Vec h) { return add(scale(h, 2.0 * dot(v, h)), scale(v, -1.0)); }

// Clamps to [0, 1] and rounds to the nearest step: 0.5 becomes floor(127.5 + 0.5) = 128.
std::uint8_t channel(double v) {
  const double clamped = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  return static_cast<std::uint8_t>(veva_varu::numeric::f64_to_usize_saturating(std::floor(clamped * 255.0 + 0.5)));
}

void store(std::uint8_t* texel, const double rgb[3]) {
  for (int i = 0; i < 3; ++i) texel[i] = channel(rgb[i]);
  texel[3] = 255;
}

void sky(Vec d, double out[3]) { environmentSkyRadiance(d.y, out); }

// The caller's buffer must hold 65 characters: 64 hex digits and the terminator.
void sha256_hex(const void* bytes, std::size_t length, char out[65]) {
  const auto digest =
      veva_varu::sha256::digest(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), length));
  const std::string hex = veva_varu::sha256::to_hex(digest);
  std::memcpy(out, hex.data(), 64);
  out[64] = '\0';
}

// Expects tightly packed texels of four bytes each, width * height * 4 in total, and returns false
// when the image could not be created.
bool upload(const RendererDeviceServices* services, std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
            const char* name, ImageMemory* out) {
  ImageData image;
  image.pixels = pixels;
  image.width = width;
  image.height = height;
  image.byteLength = std::uint64_t{width} * height * 4;
  return imageDataToNamedImageMemory(services, &image, out, name, memory_lifetime::kApplication);
}

// Releases all three images whatever state they are in, so it serves both a half-finished upload
// and normal destruction.
void release_textures(EnvironmentLighting* lighting) {
  const VkDevice device = lighting->services != nullptr ? lighting->services->device : VK_NULL_HANDLE;
  releaseImageMemoryHandles(device, &lighting->irradiance);
  releaseImageMemoryHandles(device, &lighting->prefilteredSpecular);
  releaseImageMemoryHandles(device, &lighting->brdfLookup);
}

// Bakes and uploads the full set. On failure it leaves no textures behind, so the caller can
// upload the fallback into the same fields.
bool build_full(EnvironmentLighting* lighting, std::uint32_t quality) {
  EnvironmentIblProduct product;
  if (!buildEnvironmentIblProduct(quality, &product)) return false;
  // The key hashes the pixel buffers, so it has to be computed before they are freed below.
  environmentIblProductKey(product, lighting->productKey);
  // The chain stops at the first failed upload, which can leave earlier images created. The
  // failure branch below releases those.
  const bool uploaded =
      upload(lighting->services, product.irradiance, product.irradianceWidth, product.irradianceHeight,
             "environment-irradiance", &lighting->irradiance) &&
      upload(lighting->services, product.specular, product.specularWidth, product.specularHeight,
             "environment-prefiltered-specular", &lighting->prefilteredSpecular) &&
      upload(lighting->services, product.brdf, product.brdfWidth, product.brdfHeight, "environment-brdf-lut",
             &lighting->brdfLookup);
  // These are written even if an upload failed, because destroying the product resets the sizes
  // they come from. After a failure createEnvironmentLighting overwrites them with the fallback
  // values.
  lighting->quality = quality;
  lighting->roughnessLevels = product.roughnessLevels;
  lighting->totalBytes = product.irradianceBytes + product.specularBytes + product.brdfBytes;
  destroyEnvironmentIblProduct(&product);
  if (!uploaded) {
    release_textures(lighting);
    return false;
  }
  // Set last, so the flag is raised only when all three textures exist.
  lighting->constructed = 1;
  return true;
}

}  // namespace

// Blends ground to horizon for the lower half and horizon to zenith for the upper half, then adds
// a glow band. Both branches give the horizon colour at up=0, so there is no seam. Red there is
// 0.24 + 0.08 * 0.72 = 0.2976.
void environmentSkyRadiance(double up, double out[3]) {
  const double v = std::fmin(std::fmax(0.5 * up + 0.5, 0.0), 1.0);
  constexpr double kHorizon[3] = {0.24, 0.29, 0.39};
  constexpr double kZenith[3] = {0.34, 0.53, 0.82};
  constexpr double kGround[3] = {0.14, 0.085, 0.06};
  constexpr double kGlow[3] = {0.72, 0.86, 1.0};
  // The band is centred on the horizon and fades quickly: at up=0.5 the exponential is already
  // down to about 0.011.
  const double glow = 0.08 * std::exp(-18.0 * up * up);
  for (int i = 0; i < 3; ++i) {
    double base = 0.0;
    if (v >= 0.5) {
      const double w = 2.0 * v - 1.0;
      base = (1.0 - w) * kHorizon[i] + w * kZenith[i];
    } else {
      const double w = 2.0 * v;
      base = (1.0 - w) * kGround[i] + w * kHorizon[i];
    }
    out[i] = base + glow * kGlow[i];
  }
}

// Fills CPU buffers that the caller then owns and must pass to destroyEnvironmentIblProduct. The
// output is emptied first and assigned only at the end, so a false return leaves it without
// pointers. Anything it held before is overwritten, not freed.
bool buildEnvironmentIblProduct(std::uint32_t quality, EnvironmentIblProduct* product) {
  if (product == nullptr) return false;
  *product = EnvironmentIblProduct{};
  if (quality != 1 && quality != 2) return false;
  const QualityTable& q = kQualities[quality];
  EnvironmentIblProduct p;
  p.roughnessLevels = q.levels;
  p.irradianceWidth = 1;
  p.irradianceHeight = q.irradianceHeight;
  // Each column is a roughness level and each row a direction, so one 2D texture holds the whole
  // chain without mipmaps.
  p.specularWidth = q.levels;
  p.specularHeight = q.specularHeight;
  p.brdfWidth = q.brdfSize;
  p.brdfHeight = q.brdfSize;
  // Widened to 64 bits before multiplying. For quality 1 the sizes are 1*8*4 = 32, 4*16*4 = 256
  // and 32*32*4 = 4096 bytes, 4384 in total.
  p.irradianceBytes = std::uint64_t{p.irradianceWidth} * p.irradianceHeight * 4;
  p.specularBytes = std::uint64_t{p.specularWidth} * p.specularHeight * 4;
  p.brdfBytes = std::uint64_t{p.brdfWidth} * p.brdfHeight * 4;
  p.irradiance = static_cast<std::uint8_t*>(std::calloc(p.irradianceBytes, 1));
  p.specular = static_cast<std::uint8_t*>(std::calloc(p.specularBytes, 1));
  p.brdf = static_cast<std::uint8_t*>(std::calloc(p.brdfBytes, 1));
  // One check covers all three allocations, because free accepts the null pointers among them.
  if (p.irradiance == nullptr || p.specular == nullptr || p.brdf == nullptr) {
    destroyEnvironmentIblProduct(&p);
    return false;
  }
  const double twoPi = 2.0 * std::numbers::pi;
  const std::uint32_t n = q.samples;

  for (std::uint32_t row = 0; row < p.irradianceHeight; ++row) {
    const Vec centre = row_direction(row, p.irradianceHeight);
    double sum[3] = {};
    for (std::uint32_t k = 0; k < n; ++k) {
      const double u = radical_inverse(k);
      // With sine sqrt(u) and cosine sqrt(1-u) the samples are already cosine-weighted, so a plain
      // average suffices. The stored value is therefore irradiance divided by pi.
      const Vec d = around(centre, std::sqrt(u), std::sqrt(1.0 - u), twoPi * k / n);
      double l[3];
      sky(d, l);
      for (int i = 0; i < 3; ++i) sum[i] += l[i];
    }
    const double average[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
    store(p.irradiance + std::uint64_t{row} * 4, average);
  }

  for (std::uint32_t level = 0; level < q.levels; ++level) {
    // Spreads roughness evenly from 0 to 1; four levels give 0, 1/3, 2/3 and 1. The table must
    // keep at least two levels for an enabled quality, or this divides by zero.
    const double r = static_cast<double>(level) / (q.levels - 1);
    const double alpha = std::fmax(r * r, 0.001);
    for (std::uint32_t row = 0; row < p.specularHeight; ++row) {
      const Vec normal = row_direction(row, p.specularHeight);
      double sum[3] = {};
      double weight = 0.0;
      for (std::uint32_t k = 0; k < n; ++k) {
        const Vec h = ggx_half(normal, alpha, radical_inverse(k), twoPi * k / n);
        // The view direction is taken to equal the normal, the usual split-sum simplification,
        // which lets the result depend on direction and roughness alone.
        const Vec l = reflect(normal, h);
        const double nl = dot(normal, l);
        // Directions below the surface add neither radiance nor weight, so dropping them does not
        // darken the average.
        if (nl <= 0.0) continue;
        double radiance[3];
        sky(l, radiance);
        for (int i = 0; i < 3; ++i) sum[i] += radiance[i] * nl;
        weight += nl;
      }
      double value[3];
      // With almost no weight the division would be unstable, so the sky straight along the normal
      // is used.
      if (weight <= 1e-6) {
        sky(normal, value);
      } else {
        for (int i = 0; i < 3; ++i) value[i] = sum[i] / weight;
      }
      store(p.specular + (std::uint64_t{row} * p.specularWidth + level) * 4, value);
    }
  }

  const Vec up{0.0, 1.0, 0.0};
  const std::uint32_t m = q.brdfSamples;
  for (std::uint32_t row = 0; row < p.brdfHeight; ++row) {
    const double r = (row + 0.5) / p.brdfHeight;
    const double alpha = std::fmax(r * r, 0.001);
    // Geometry term constant for image-based lighting, half of the squared roughness. It uses the
    // unclamped square, unlike alpha.
    const double k = r * r / 2.0;
    for (std::uint32_t column = 0; column < p.brdfWidth; ++column) {
      // Sampling at texel centres keeps nv strictly between 0 and 1, so the square root below
      // stays real and nv is never zero as a divisor.
      const double nv = (column + 0.5) / p.brdfWidth;
      const Vec view{std::sqrt(1.0 - nv * nv), nv, 0.0};
      double scaleSum = 0.0;
      double biasSum = 0.0;
      for (std::uint32_t s = 0; s < m; ++s) {
        const Vec h = ggx_half(up, alpha, radical_inverse(s), twoPi * s / m);
        const Vec l = reflect(view, h);
        const double nl = l.y;
        const double nh = h.y;
        const double vh = dot(view, h);
        // Rejected samples count as zero, since the sums are divided by the full m and not by the
        // number accepted.
        if (nl <= 0.0 || nh <= 0.0 || vh <= 0.0) continue;
        const double g = (nl / std::fmax(nl * (1.0 - k) + k, 1e-6)) * (nv / std::fmax(nv * (1.0 - k) + k, 1e-6));
        const double visible = g * vh / std::fmax(nh * nv, 1e-6);
        // Schlick's Fresnel weight. Splitting on it separates the part that multiplies the base
        // reflectance from the part added to it, so the table works for any material.
        const double fresnel = std::pow(1.0 - vh, 5.0);
        scaleSum += visible * (1.0 - fresnel);
        biasSum += visible * fresnel;
      }
      // Red holds the scale and green the bias. The red fallback texel in
      // createEnvironmentLighting relies on this layout.
      const double value[3] = {scaleSum / m, biasSum / m, 0.0};
      store(p.brdf + (std::uint64_t{row} * p.brdfWidth + column) * 4, value);
    }
  }
  *product = p;
  return true;
}

// Resetting the struct after freeing makes a second call on the same product harmless.
void destroyEnvironmentIblProduct(EnvironmentIblProduct* product) {
  if (product == nullptr) return;
  std::free(product->irradiance);
  std::free(product->specular);
  std::free(product->brdf);
  *product = EnvironmentIblProduct{};
}

// Hashes each texture, then hashes the three hex strings together. They sit at offsets 0, 65 and
// 130 with their terminators, and all 195 bytes enter the final digest, so changing the order or
// spacing changes the key.
void environmentIblProductKey(const EnvironmentIblProduct& product, char out[65]) {
  char keys[195];
  sha256_hex(product.irradiance, static_cast<std::size_t>(product.irradianceBytes), keys);
  sha256_hex(product.specular, static_cast<std::size_t>(product.specularBytes), keys + 65);
  sha256_hex(product.brdf, static_cast<std::size_t>(product.brdfBytes), keys + 130);
  sha256_hex(keys, sizeof keys, out);
}

// Returns null for a missing device, a quality above 2, or a failed allocation, sampler or
// fallback upload. A failed bake is not an error: it drops to the fallback. The services pointer
// is kept, so it must outlive the returned object.
EnvironmentLighting* createEnvironmentLighting(const RendererDeviceServices* services, std::uint32_t quality) {
  if (services == nullptr || services->device == VK_NULL_HANDLE || quality > 2) return nullptr;
  auto* lighting = new (std::nothrow) EnvironmentLighting{};
  if (lighting == nullptr) return nullptr;
  lighting->services = services;
  if (!createClampedLinearSampler(services->device, 0.0f, &lighting->sampler)) {
    destroyEnvironmentLighting(lighting);
    return nullptr;
  }
  if (quality != 0 && build_full(lighting, quality)) {
    std::printf(
        "[environment-ibl] technique=split-sum-v1 quality=%u roughnessLevels=%u bytes=%llu product=%s "
        "fallback=none\n",
        lighting->quality, lighting->roughnessLevels, static_cast<unsigned long long>(lighting->totalBytes),
        lighting->productKey);
    std::fflush(stdout);
    return lighting;
  }
  lighting->quality = 0;
  lighting->roughnessLevels = 0;
  // Three 1x1 textures of four bytes each.
  lighting->totalBytes = 12;
  std::memset(lighting->productKey, '0', 64);
  lighting->productKey[64] = '\0';
  // Black irradiance and specular contribute no environment light, while the red BRDF texel reads
  // as scale 1 and bias 0.
  std::uint8_t black[4] = {0, 0, 0, 255};
  std::uint8_t black2[4] = {0, 0, 0, 255};
  std::uint8_t red[4] = {255, 0, 0, 255};
  if (!upload(services, black, 1, 1, "environment-irradiance-fallback", &lighting->irradiance) ||
      !upload(services, black2, 1, 1, "environment-specular-fallback", &lighting->prefilteredSpecular) ||
      !upload(services, red, 1, 1, "environment-brdf-fallback", &lighting->brdfLookup)) {
    destroyEnvironmentLighting(lighting);
    return nullptr;
  }
  std::printf(
      "[environment-ibl] technique=analytic-fallback quality=0 roughnessLevels=0 bytes=12 product=%s "
      "fallback=%s\n",
      lighting->productKey, quality == 0 ? "policy-disabled" : "construction-failed");
  std::fflush(stdout);
  return lighting;
}

// Also cleans up objects abandoned halfway through creation, so each handle may still be null. The
// GPU must have finished using the textures and sampler.
void destroyEnvironmentLighting(EnvironmentLighting* lighting) {
  if (lighting == nullptr) return;
  release_textures(lighting);
  if (lighting->sampler != VK_NULL_HANDLE && lighting->services != nullptr) {
    vkDestroySampler(lighting->services->device, lighting->sampler, nullptr);
  }
  delete lighting;
}

bool environmentLightingIblConstructed(const EnvironmentLighting* lighting) {
  return lighting != nullptr && lighting->constructed != 0;
}

VkImageView environmentLightingIrradianceView(const EnvironmentLighting* lighting) {
  return lighting != nullptr ? lighting->irradiance.view : VK_NULL_HANDLE;
}

VkImageView environmentLightingPrefilteredSpecularView(const EnvironmentLighting* lighting) {
  return lighting != nullptr ? lighting->prefilteredSpecular.view : VK_NULL_HANDLE;
}

VkImageView environmentLightingBrdfLutView(const EnvironmentLighting* lighting) {
  return lighting != nullptr ? lighting->brdfLookup.view : VK_NULL_HANDLE;
}

VkSampler environmentLightingSampler(const EnvironmentLighting* lighting) {
  return lighting != nullptr ? lighting->sampler : VK_NULL_HANDLE;
}

}  // namespace qorv_native
