/*
 * Builds a complete mip chain for an image of four bytes per texel inside a single allocation,
 * with the full-size level first and each smaller one directly behind it. The public builder
 * checks its input, sums the level sizes, copies the base image and then filters level by level,
 * so rounding from one level carries into the next. The profile decides how texels are averaged:
 * plain bytes, linear light for colour, or renormalised directions for normals. The plain variant
 * of the builder supplies malloc as the allocator, so its result is released with free.
 */
#include "qorv_native/texture_mip_chain.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

// Keeps the byte count in 64 bits: 2^62 texels at four bytes each would be 2^64, which wraps to
// zero.
constexpr std::uint64_t kMostTexels = std::uint64_t{1} << 62;

std::uint8_t round_unit(double value) {
  const double clamped = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
  // Adding 0.5 before the floor rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
  return static_cast<std::uint8_t>(veva_varu::numeric::f64_to_usize_saturating(std::floor(clamped * 255.0 + 0.5)));
}

double encode_srgb(double linear) {
  const double x = linear < 0.0 ? 0.0 : (linear > 1.0 ? 1.0 : linear);
  // The sRGB transfer curve: a straight segment near black, a power curve above it. Linear 0.5
  // encodes to about 0.735, or byte 188.
  const double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  return encoded > 1.0 ? 1.0 : encoded;
}

// One level from the previous one (w x h into w2 x h2).
void filter_level(const std::uint8_t* source, std::uint32_t w, std::uint32_t h, std::uint8_t* out, std::uint32_t w2,
                  std::uint32_t h2, std::uint32_t profile, const double* linear) {
  for (std::uint32_t k = 0; k < h2; ++k) {
    // Integer spans give each source row to exactly one output row, even at odd sizes: 5 rows into
    // 2 gives 0..2 and 2..5. Columns work the same way.
    const std::uint64_t row0 = std::uint64_t{h} * k / h2;
    const std::uint64_t row1 = std::uint64_t{h} * (k + 1) / h2;
    for (std::uint32_t l = 0; l < w2; ++l) {
      const std::uint64_t col0 = std::uint64_t{w} * l / w2;
      const std::uint64_t col1 = std::uint64_t{w} * (l + 1) / w2;
      // Not zero as long as the target is no larger than the source, which the caller's halving
      // ensures; the divisions below depend on it.
      const std::uint64_t n = (row1 - row0) * (col1 - col0);
      std::uint64_t sums[4] = {};
      double lin[3] = {};
      double vx = 0.0;
      double vy = 0.0;
      double vz = 0.0;
      for (std::uint64_t r = row0; r < row1; ++r) {
        for (std::uint64_t c = col0; c < col1; ++c) {
          const std::uint8_t* t = source + (r * w + c) * 4;
          for (int i = 0; i < 4; ++i) sums[i] += t[i];
          if (profile == texture_profile::kColor) {
            // Colour is summed as linear light, because averaging the encoded bytes would darken
            // the smaller levels.
            for (int i = 0; i < 3; ++i) lin[i] += linear[t[i]];
          } else if (profile == texture_profile::kNormal) {
            const double x = t[0] * 2.0 / 255.0 - 1.0;
            const double y = t[1] * 2.0 / 255.0 - 1.0;
            vx += x;
            vy += y;
            // The third component is rebuilt from the first two as that of a unit vector. fmax
            // keeps the root real when rounding or bad data makes x and y too long.
            vz += std::sqrt(std::fmax(0.0, 1.0 - x * x - y * y));
          }
        }
      }
      std::uint8_t* d = out + (std::uint64_t{k} * w2 + l) * 4;
      // Adding half the divisor rounds to nearest: a sum of 10 over 4 texels gives 12 / 4 = 3.
      // Channels that the profile does not overwrite below keep this plain average, including
      // alpha.
      for (int i = 0; i < 4; ++i) d[i] = static_cast<std::uint8_t>((sums[i] + n / 2) / n);
      if (profile == texture_profile::kColor) {
        for (int i = 0; i < 3; ++i) {
          double average = lin[i] / veva_varu::numeric::usize_to_f64(static_cast<std::size_t>(n));
          if (average < 0.0) average = 0.0;
          d[i] = round_unit(encode_srgb(average));
        }
      } else if (profile == texture_profile::kNormal) {
        const double length = std::sqrt(vx * vx + vy * vy + vz * vz);
        // Directions that cancel out have no usable length; a scale of zero then stores the
        // neutral value 128 in both channels.
        const double scale = length > 0.000001 ? 1.0 / length : 0.0;
        d[0] = round_unit(vx * scale * 0.5 + 0.5);
        d[1] = round_unit(vy * scale * 0.5 + 0.5);
      }
    }
  }
}

void* heap_allocate(void*, std::size_t size) { return std::malloc(size); }

}  // namespace

// Counts halvings of the longer side down to 1, so 300 x 20 has 9 levels: 300, 150, 75, 37, 18, 9,
// 4, 2, 1.
std::uint32_t textureMipLevelCount(std::uint32_t width, std::uint32_t height) {
  std::uint32_t side = width > height ? width : height;
  std::uint32_t levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  return levels;
}

bool buildTextureRgbaMipChainWithAllocator(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                           std::uint64_t byteLength, std::uint32_t profile, std::uint8_t** outPixels,
                                           std::uint64_t* outBytes, std::uint32_t* outLevels,
                                           MipChainAllocate allocate, void* context) {
  // A refusal here leaves the outputs untouched, while a later failure leaves them zeroed. The
  // texel limit is tested before the multiplication by four that it protects.
  if (outPixels == nullptr || outBytes == nullptr || outLevels == nullptr || pixels == nullptr ||
      allocate == nullptr || profile > texture_profile::kData || width == 0 || height == 0 ||
      std::uint64_t{width} * height >= kMostTexels || byteLength != std::uint64_t{width} * height * 4) {
    return false;
  }
  *outPixels = nullptr;
  *outBytes = 0;
  *outLevels = 0;
  const std::uint32_t levels = textureMipLevelCount(width, height);
  std::uint64_t total = 0;
  for (std::uint32_t k = 0; k < levels; ++k) {
    // The shorter side reaches zero first and is held at 1. These sizes must agree with the
    // halving in the filter loop, or the levels would overrun the allocation.
    const std::uint64_t w = width >> k > 0 ? width >> k : 1;
    const std::uint64_t h = height >> k > 0 ? height >> k : 1;
    const std::uint64_t bytes = w * h * 4;
    if (total > UINT64_MAX - bytes) return false;
    total += bytes;
  }
  double linear[256];
  if (profile == texture_profile::kColor) {
    // Decodes the 256 possible byte values once. Other profiles leave the table unset and
    // filter_level does not read it for them.
    for (int v = 0; v < 256; ++v) {
      const double c = v / 255.0;
      linear[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
  }
  if (total > SIZE_MAX) return false;
  auto* chain = static_cast<std::uint8_t*>(allocate(context, static_cast<std::size_t>(total)));
  if (chain == nullptr) return false;
  std::memcpy(chain, pixels, byteLength);
  std::uint8_t* previous = chain;
  std::uint32_t w = width;
  std::uint32_t h = height;
  for (std::uint32_t k = 1; k < levels; ++k) {
    const std::uint32_t w2 = w / 2 > 0 ? w / 2 : 1;
    const std::uint32_t h2 = h / 2 > 0 ? h / 2 : 1;
    // w and h still describe the previous level here, so this steps just past its last texel.
    std::uint8_t* next = previous + std::uint64_t{w} * h * 4;
    filter_level(previous, w, h, next, w2, h2, profile, linear);
    previous = next;
    w = w2;
    h = h2;
  }
  *outPixels = chain;
  *outBytes = total;
  *outLevels = levels;
  return true;
}

bool buildTextureRgbaMipChainForProfile(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t byteLength, std::uint32_t profile, std::uint8_t** outPixels,
                                        std::uint64_t* outBytes, std::uint32_t* outLevels) {
  return buildTextureRgbaMipChainWithAllocator(pixels, width, height, byteLength, profile, outPixels, outBytes,
                                               outLevels, heap_allocate, nullptr);
}

}  // namespace qorv_native
