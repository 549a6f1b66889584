#pragma once
// CompiledModel: a "QVMT0001" compiled model file read on a residency worker:
// a GLB model with up to four texture mip chains built ahead of time. The
// result borrows the input bytes and owns nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_presentation/residency_status.h"

namespace qorv_presentation {

inline constexpr std::size_t kCompiledModelHeaderBytes = 16;
inline constexpr std::size_t kCompiledTextureHeaderBytes = 24;
inline constexpr std::uint64_t kMaxCompiledModelFileBytes = 268435456;
inline constexpr std::uint64_t kMaxCompiledModelBytes = 67108864;
inline constexpr std::size_t kMaxCompiledTextures = 4;
inline constexpr std::uint32_t kMaxCompiledTextureSide = 4096;
// Texture profile whose texels are four 16-bit floats (8 bytes); every other
// profile has 4 bytes per texel.
inline constexpr std::uint32_t kHalfFloatProfile = 4;

struct CompiledTexture {
  std::span<const std::uint8_t> pixels;  // level 0 first, each level row by row
  std::uint32_t byte_length = 0;
  std::uint32_t slot = 0;                // 0 base colour, 1 normal, 2 metallic-roughness, 3 emissive
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_count = 0;
  std::uint32_t profile = 0;             // 0 to 4
};

// Levels of the full mip chain of width × height (down to 1 × 1).
std::uint32_t full_mip_count(std::uint32_t width, std::uint32_t height);
// Bytes of the full mip chain at the profile's texel size.
std::uint64_t full_chain_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t profile);

struct CompiledModel {
  std::array<CompiledTexture, kMaxCompiledTextures> textures{};
  std::size_t texture_count = 0;
  std::span<const std::uint8_t> model;  // the GLB bytes
  std::uint64_t total_bytes = 0;         // 16 + model + each texture's 24 + pixels

  std::span<const CompiledTexture> texture_list() const { return {textures.data(), texture_count}; }

  // Reads and checks a whole file: Limit above 256 MiB, Invalid for a wrong
  // layout or texture, Cancelled when `cancel` asks to stop (polled first and
  // once per 4,096 pixel bytes).
  static std::expected<CompiledModel, ResidencyStatus> from_bytes(std::span<const std::uint8_t> bytes,
                                                                  Cancellation cancel);
  // Checks the textures found by from_bytes and builds the model.
  static std::expected<CompiledModel, ResidencyStatus> admit(std::span<const std::uint8_t> model,
                                                             std::span<const CompiledTexture> textures,
                                                             Cancellation cancel);
};

}  // namespace qorv_presentation
