// The BMP reader, the probe and the golden comparison on hand-made files.
#include "qorv_testing/bmp_image.h"

#include <gtest/gtest.h>

#include <string>

#include "qorv_testing/environment.h"

namespace bmp_image_test {
namespace {

using qorv_testing::RgbaImage;

// A 32-bit BMP whose pixel (x, y) is blue x, green y, red 200, alpha 255;
// rows top first for a negative height.
std::string bmp(std::int32_t width, std::int32_t height) {
  // The 54 zero bytes are the 14-byte file header and the 40-byte info header; every field not set
  // below stays zero, which for the compression field means plain uncompressed pixels.
  std::string bytes(54, '\0');
  // Writes 32 bits low byte first, as BMP stores them: 54 becomes 36 00 00 00, and a height of -3,
  // cast to unsigned, becomes FD FF FF FF.
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(10, 54);
  put(14, 40);
  put(18, static_cast<std::uint32_t>(width));
  put(22, static_cast<std::uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = 32;
  for (std::uint32_t stored = 0; stored < rows; ++stored) {
    // A positive height stores the bottom row first: with height 3, stored row 0 is y 2 and stored
    // row 2 is y 0.
    const std::uint32_t y = height < 0 ? stored : rows - 1 - stored;
    for (std::int32_t x = 0; x < width; ++x) {
      // Samples go out in file order, blue, green, red, alpha. At four bytes a pixel each row is
      // already a multiple of four bytes, so no row padding is needed.
      bytes += static_cast<char>(x);
      bytes += static_cast<char>(y);
      bytes += static_cast<char>(200);
      bytes += static_cast<char>(255);
    }
  }
  return bytes;
}

TEST(BmpImage, ReadsBothRowOrdersAndProbes) {
  qorv_testing::ScratchDirectory dir;
  for (const std::int32_t height : {-3, 3}) {
    qorv_testing::write_text(dir / "a.bmp", bmp(4, height));
    const auto image = qorv_testing::read_bmp(dir / "a.bmp");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 3u);
    // The probe answers in red, green, blue, alpha order, so x 3 comes back third and y 2 second.
    // Getting the same answer for both heights shows that the reader undid the row order.
    EXPECT_EQ(qorv_testing::probe_pixel(*image, 3, 2), (std::array<std::uint8_t, 4>{200, 2, 3, 255})) << height;
  }
  // The whole file is 54 + 4 * 3 * 4 = 102 bytes; 60 keeps the headers intact and one and a half
  // pixels, so the failure must come from the pixel data.
  qorv_testing::write_text(dir / "short.bmp", bmp(4, -3).substr(0, 60));
  std::string why;
  EXPECT_FALSE(qorv_testing::read_bmp(dir / "short.bmp", &why).has_value());
  EXPECT_EQ(why, "pixels cut short");
  EXPECT_FALSE(qorv_testing::read_bmp(dir / "missing.bmp").has_value());
}

TEST(BmpImage, GoldenComparison) {
  RgbaImage golden{10, 10, std::vector<std::uint8_t>(400, 100)};
  RgbaImage actual = golden;
  EXPECT_TRUE(qorv_testing::compare_images(actual, golden).matches);
  // Every sample 4 off: the mean is at the limit.
  for (auto& b : actual.rgba) b = 104;
  EXPECT_TRUE(qorv_testing::compare_images(actual, golden).matches);
  for (auto& b : actual.rgba) b = 105;
  EXPECT_FALSE(qorv_testing::compare_images(actual, golden).matches);
  // Two pixels far off keep the mean low but leave 98 % within 24/255;
  // three do not.
  actual = golden;
  // Raises the red sample of pixels 0, 1 and 2 to 25 above the golden, one past the limit of 24.
  // The mean stays tiny, so only the 97 of 100 pixels within the limit can fail the match.
  for (int p = 0; p < 3; ++p) actual.rgba[p * 4] = 125;
  auto d = qorv_testing::compare_images(actual, golden);
  EXPECT_DOUBLE_EQ(d.withinFraction, 0.97);
  EXPECT_FALSE(d.matches);
  // Puts pixel 2 back, leaving 98 of 100 pixels within the limit, which is just enough.
  actual.rgba[8] = 100;
  EXPECT_TRUE(qorv_testing::compare_images(actual, golden).matches);
  actual.rgba[3] = 0;  // alpha is not compared
  EXPECT_TRUE(qorv_testing::compare_images(actual, golden).matches);
  // 5x20 holds the same 400 bytes as 10x10, so only the dimensions can tell the two apart.
  EXPECT_FALSE(qorv_testing::compare_images(RgbaImage{5, 20, golden.rgba}, golden).sameSize);

  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "a.bmp", bmp(4, -3));
  qorv_testing::write_text(dir / "b.bmp", bmp(4, 3));
  // The two files hold the same picture in opposite row orders; an empty string means no mismatch.
  EXPECT_EQ(qorv_testing::golden_mismatch(dir / "a.bmp", dir / "b.bmp", "make it"), "");
  qorv_testing::write_text(dir / "c.bmp", bmp(3, 3));
  const std::string message = qorv_testing::golden_mismatch(dir / "a.bmp", dir / "c.bmp", "cp a.bmp c.bmp");
  EXPECT_NE(message.find("4x3 against a golden of 3x3"), std::string::npos) << message;
  EXPECT_NE(message.find("\nregenerate with: cp a.bmp c.bmp"), std::string::npos) << message;
}

}  // namespace

}  // namespace bmp_image_test
