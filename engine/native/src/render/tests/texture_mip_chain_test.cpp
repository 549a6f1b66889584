// Texture mip chains: level sizes and totals, the box each texel averages,
// the filter of each texture profile, and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qorv_native/texture_mip_chain.h"

namespace texture_mip_chain_test {
namespace {

using namespace qorv_native;

struct Chain {
  std::uint8_t* pixels = nullptr;
  std::uint64_t bytes = 0;
  std::uint32_t levels = 0;
  ~Chain() { std::free(pixels); }
  bool build(const std::vector<std::uint8_t>& image, std::uint32_t w, std::uint32_t h, std::uint32_t profile) {
    return buildTextureRgbaMipChainForProfile(image.data(), w, h, image.size(), profile, &pixels, &bytes, &levels);
  }
};

std::vector<std::uint8_t> image_of(std::uint32_t w, std::uint32_t h, std::uint8_t (*texel)(std::uint32_t, std::uint32_t, int)) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) out[(std::size_t{y} * w + x) * 4 + c] = texel(x, y, c);
    }
  }
  return out;
}

TEST(MipChain, LevelsAndTotals) {
  struct Row {
    std::uint32_t w, h, levels;
    std::uint64_t bytes;
  };
  for (const Row row : {Row{1, 1, 1, 4}, Row{4, 1, 3, 28}, Row{5, 5, 3, 4 * (25 + 4 + 1)}, Row{8, 4, 4, 172},
                        Row{3, 7, 3, 4 * (21 + 3 + 1)}}) {
    const std::vector<std::uint8_t> image(std::size_t{row.w} * row.h * 4, 7);
    Chain chain;
    ASSERT_TRUE(chain.build(image, row.w, row.h, texture_profile::kPlain)) << row.w << "x" << row.h;
    EXPECT_EQ(chain.levels, row.levels);
    EXPECT_EQ(chain.bytes, row.bytes);
    EXPECT_EQ(textureMipLevelCount(row.w, row.h), row.levels);
  }
}

TEST(MipChain, OddSizesAverageBoxesOfTwoOrThree) {
  // Red holds x + 10 y: the 2 x 2 level's first texel averages the 2 x 2 box
  // at the origin, its last the 3 x 3 box at the far corner.
  const auto image = image_of(5, 5, [](std::uint32_t x, std::uint32_t y, int c) -> std::uint8_t {
    return c == 0 ? static_cast<std::uint8_t>(x + 10 * y) : 255;
  });
  Chain chain;
  ASSERT_TRUE(chain.build(image, 5, 5, texture_profile::kPlain));
  const std::uint8_t* level1 = chain.pixels + 25 * 4;
  EXPECT_EQ(level1[0], (0 + 1 + 10 + 11 + 2) / 4);        // 22 / 4, rounded half up: 6
  EXPECT_EQ(level1[3 * 4], (3 * (23 + 33 + 43) + 4) / 9);  // the box x 2..4, y 2..4: 33
  const std::uint8_t* level2 = level1 + 4 * 4;
  EXPECT_EQ(level2[3], 255);
}

TEST(MipChain, ColourAveragesInLinearLightNormalsAsVectors) {
  const std::vector<std::uint8_t> blackWhite = {0, 0, 0, 0, 255, 255, 255, 255};
  Chain colour;
  ASSERT_TRUE(colour.build(blackWhite, 2, 1, texture_profile::kColor));
  EXPECT_EQ(colour.pixels[8], 188);
  EXPECT_EQ(colour.pixels[11], 128) << "alpha averages as a number";
  Chain plain;
  ASSERT_TRUE(plain.build(blackWhite, 2, 1, texture_profile::kPlain));
  EXPECT_EQ(plain.pixels[8], 128);
  Chain data;
  ASSERT_TRUE(data.build(blackWhite, 2, 1, texture_profile::kData));
  EXPECT_EQ(data.pixels[8], 128);
  // Opposite x components cancel; the small y left is renormalised to
  // length 1. Blue and alpha are the stored values averaged.
  const std::vector<std::uint8_t> normals = {255, 128, 200, 10, 0, 128, 100, 20};
  Chain normal;
  ASSERT_TRUE(normal.build(normals, 2, 1, texture_profile::kNormal));
  EXPECT_EQ(normal.pixels[8], 128);
  EXPECT_EQ(normal.pixels[9], 255);
  EXPECT_EQ(normal.pixels[10], 150);
  EXPECT_EQ(normal.pixels[11], 15);
}

TEST(MipChain, Refusals) {
  const std::vector<std::uint8_t> image(16, 1);
  std::uint8_t* pixels = reinterpret_cast<std::uint8_t*>(0x1);
  std::uint64_t bytes = 99;
  std::uint32_t levels = 99;
  EXPECT_FALSE(buildTextureRgbaMipChainForProfile(image.data(), 2, 2, 15, 0, &pixels, &bytes, &levels));
  EXPECT_FALSE(buildTextureRgbaMipChainForProfile(image.data(), 2, 2, 16, 4, &pixels, &bytes, &levels));
  EXPECT_FALSE(buildTextureRgbaMipChainForProfile(image.data(), 0, 2, 0, 0, &pixels, &bytes, &levels));
  EXPECT_FALSE(buildTextureRgbaMipChainForProfile(nullptr, 2, 2, 16, 0, &pixels, &bytes, &levels));
  EXPECT_FALSE(buildTextureRgbaMipChainWithAllocator(image.data(), 2, 2, 16, 0, &pixels, &bytes, &levels, nullptr,
                                                     nullptr));
  EXPECT_EQ(bytes, 99u) << "refusals leave the outputs untouched";
  // An allocator that has no room: false with the outputs cleared.
  EXPECT_FALSE(buildTextureRgbaMipChainWithAllocator(
      image.data(), 2, 2, 16, 0, &pixels, &bytes, &levels, [](void*, std::size_t) -> void* { return nullptr; },
      nullptr));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(bytes, 0u);
}

}  // namespace

}  // namespace texture_mip_chain_test
