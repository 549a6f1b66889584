#pragma once
// Texture mip chains: one RGBA8 image into a complete chain in one
// contiguous block, level 0 first, down to 1 x 1, each level filtered from
// the previous one as its content needs: colour averaged in linear light,
// normal maps as renormalised unit vectors, plain and data textures as
// numbers. Model preparation passes its arena, the image loader the heap.
// No shared state; any thread.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Texture profiles.
namespace texture_profile {
inline constexpr std::uint32_t kPlain = 0;
inline constexpr std::uint32_t kColor = 1;   // sRGB-encoded colour
inline constexpr std::uint32_t kNormal = 2;  // tangent-space normal map
inline constexpr std::uint32_t kData = 3;    // metallic-roughness
inline constexpr std::uint32_t kHalfFloat = 4;  // 16-bit float texels: compiled textures only, never filtered here
}  // namespace texture_profile

using MipChainAllocate = void* (*)(void* context, std::size_t size);

// Levels of a chain for an image of that size: 1 + floor(log2(max side)).
std::uint32_t textureMipLevelCount(std::uint32_t width, std::uint32_t height);

// Builds the chain into one allocation of exactly its total size. Refused
// (false, outputs untouched) for a missing pointer or allocate function, a
// profile above 3, a zero side, width x height of 2^62 or more, or a byte
// length other than width x height x 4; false after clearing the outputs
// when the total overflows or the allocation fails.
bool buildTextureRgbaMipChainWithAllocator(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                           std::uint64_t byteLength, std::uint32_t profile, std::uint8_t** outPixels,
                                           std::uint64_t* outBytes, std::uint32_t* outLevels,
                                           MipChainAllocate allocate, void* context);

// The same on the heap (std::malloc); the caller frees the chain.
bool buildTextureRgbaMipChainForProfile(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t byteLength, std::uint32_t profile, std::uint8_t** outPixels,
                                        std::uint64_t* outBytes, std::uint32_t* outLevels);

}  // namespace qorv_native
