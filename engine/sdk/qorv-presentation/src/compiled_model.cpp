/*
 * Parses a model bundled with its textures and checks it against fixed limits. from_bytes walks
 * the file layout, a header, the model bytes, then a header and pixels for each texture, and hands
 * the pieces to admit. admit checks sizes, mip chains, half-float values and slot order, and works
 * out the total file size. Callers that already hold the pieces can use admit directly, which is
 * why it repeats some of the parser's tests.
 */
#include "qorv_presentation/compiled_model.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"

namespace qorv_presentation {
namespace {

constexpr char kCompiledModelMagic[8] = {'Q', 'V', 'M', 'T', '0', '0', '0', '1'};
// An even stride keeps two-byte half floats from straddling two polling blocks.
constexpr std::size_t kPollStride = 4096;

std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return little_endian::load<std::uint32_t>(bytes.data() + at);
}

}  // namespace

// Halves the longer side, rounding down, until it reaches 1. A 5 by 3 texture goes 5, 2, 1 and has
// 3 levels.
std::uint32_t full_mip_count(std::uint32_t width, std::uint32_t height) {
  std::uint32_t side = std::max(width, height);
  std::uint32_t levels = 1;
  while (side > 1) {
    side /= 2;
    ++levels;
  }
  return levels;
}

// Each side halves separately and stays at 1 once there. A 4 by 2 texture with four-byte texels
// takes 32 + 8 + 4 = 44 bytes.
std::uint64_t full_chain_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t profile) {
  const std::uint64_t texel = profile == kHalfFloatProfile ? 8 : 4;
  std::uint64_t total = 0;
  std::uint32_t w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  for (;;) {
    total += std::uint64_t(w) * h * texel;
    if (w == 1 && h == 1) break;
    w = std::max<std::uint32_t>(w / 2, 1);
    h = std::max<std::uint32_t>(h / 2, 1);
  }
  return total;
}

std::expected<CompiledModel, ResidencyStatus> CompiledModel::from_bytes(std::span<const std::uint8_t> bytes,
                                                                        Cancellation cancel) {
  const auto invalid = std::unexpected(ResidencyStatus::Invalid);
  if (cancel.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
  // Oversized input reports Limit, so a caller can tell it from a malformed file.
  if (bytes.size() > kMaxCompiledModelFileBytes) return std::unexpected(ResidencyStatus::Limit);
  if (bytes.size() < kCompiledModelHeaderBytes || std::memcmp(bytes.data(), kCompiledModelMagic, sizeof kCompiledModelMagic) != 0) {
    return invalid;
  }
  const std::uint32_t model_length = load_u32(bytes, 8);
  const std::uint32_t texture_count = load_u32(bytes, 12);
  if (texture_count < 1 || texture_count > kMaxCompiledTextures) return invalid;
  // The header size was checked above, so this subtraction cannot wrap; adding to model_length
  // instead could hide an overflow on a narrow size type.
  if (model_length > bytes.size() - kCompiledModelHeaderBytes) return invalid;
  const std::span<const std::uint8_t> model = bytes.subspan(kCompiledModelHeaderBytes, model_length);
  std::array<CompiledTexture, kMaxCompiledTextures> textures{};
  std::size_t at = kCompiledModelHeaderBytes + model_length;
  for (std::uint32_t i = 0; i < texture_count; ++i) {
    // at never passes the end of the bytes, because each advance is checked against what remains.
    // That keeps this subtraction from wrapping.
    if (bytes.size() - at < kCompiledTextureHeaderBytes) return invalid;
    CompiledTexture& t = textures[i];
    t.slot = load_u32(bytes, at);
    t.profile = load_u32(bytes, at + 4);
    t.width = load_u32(bytes, at + 8);
    t.height = load_u32(bytes, at + 12);
    t.mip_count = load_u32(bytes, at + 16);
    t.byte_length = load_u32(bytes, at + 20);
    at += kCompiledTextureHeaderBytes;
    if (t.profile > kHalfFloatProfile || bytes.size() - at < t.byte_length) return invalid;
    t.pixels = bytes.subspan(at, t.byte_length);
    at += t.byte_length;
  }
  // Bytes left over after the last texture make the file invalid.
  if (at != bytes.size()) return invalid;
  return admit(model, std::span<const CompiledTexture>(textures.data(), texture_count), cancel);
}

std::expected<CompiledModel, ResidencyStatus> CompiledModel::admit(std::span<const std::uint8_t> model,
                                                                   std::span<const CompiledTexture> textures,
                                                                   Cancellation cancel) {
  const auto invalid = std::unexpected(ResidencyStatus::Invalid);
  if (cancel.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
  if (textures.empty() || textures.size() > kMaxCompiledTextures) return invalid;
  if (model.empty() || model.size() > kMaxCompiledModelBytes) return invalid;
  CompiledModel result;
  result.model = model;
  std::uint64_t total = kCompiledModelHeaderBytes + model.size();
  for (std::size_t i = 0; i < textures.size(); ++i) {
    const CompiledTexture& t = textures[i];
    if (t.slot > 3 || t.width < 1 || t.width > kMaxCompiledTextureSide || t.height < 1 ||
        t.height > kMaxCompiledTextureSide || t.profile > kHalfFloatProfile) {
      return invalid;
    }
    // Only a complete mip chain is accepted, down to 1 by 1, and the declared length must equal
    // both the computed size and the pixels held.
    if (t.mip_count != full_mip_count(t.width, t.height) ||
        t.byte_length != full_chain_bytes(t.width, t.height, t.profile) || t.pixels.size() != t.byte_length) {
      return invalid;
    }
    // Walks blocks of 4096 bytes for every profile so that cancellation is noticed; only
    // half-float data is inspected.
    for (std::size_t step = 0; step < t.pixels.size(); step += kPollStride) {
      if (cancel.should_stop()) return std::unexpected(ResidencyStatus::Cancelled);
      if (t.profile != kHalfFloatProfile) continue;
      const std::size_t end = std::min(t.pixels.size(), step + kPollStride);
      for (std::size_t b = step; b + 1 < end; b += 2) {
        // Joins the bytes low first, so 0x00 then 0x7C gives 0x7C00, an infinity, and is refused.
        const std::uint16_t half = std::uint16_t(t.pixels[b] | t.pixels[b + 1] << 8);
        // All five exponent bits set: an infinity or a NaN.
        if ((half & 0x7C00u) == 0x7C00u) return invalid;
      }
    }
    // Slots must strictly ascend, which rules out duplicates. As slots run from 0 to 3, at most
    // four textures can pass.
    if (i > 0 && t.slot <= textures[i - 1].slot) return invalid;
    // Counts the texture headers too, so the total matches the file layout even when admit is
    // called without a file.
    total += kCompiledTextureHeaderBytes + t.byte_length;
    if (total > kMaxCompiledModelFileBytes) return std::unexpected(ResidencyStatus::Limit);
    result.textures[i] = t;
  }
  result.texture_count = textures.size();
  result.total_bytes = total;
  return result;
}

}  // namespace qorv_presentation
