#pragma once
// Pictures the desktop host exports, for tests: the 32-bit uncompressed BMP
// files of the frame export read into red-green-blue-alpha pixels, single
// pixels probed, and a picture compared with a golden one. A golden matches
// when the mean absolute difference over the red, green and blue samples is
// at most 4/255 and at least 98 % of the pixels differ by at most 24/255 in
// every one of them (alpha is not compared). A mismatch names the command
// that regenerates the golden.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorv_testing {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top first, 4 bytes a pixel
};

// Reads a BMP of 32 bits a pixel without compression (rows top-down, for a
// negative height, or bottom-up); nothing, with the reason in `error` when
// given, for anything else.
std::optional<RgbaImage> read_bmp(const std::filesystem::path& path, std::string* error = nullptr);

// The pixel at (x, y) as red, green, blue, alpha; throws std::out_of_range
// outside the picture.
std::array<std::uint8_t, 4> probe_pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y);

struct ImageDifference {
  bool sameSize = false;
  double meanAbsolute = 0.0;  // in 1/255 steps
  double withinFraction = 0.0;  // of pixels within 24/255 in red, green and blue
  bool matches = false;
};

ImageDifference compare_images(const RgbaImage& actual, const RgbaImage& golden);

// Empty when the picture at `actual` matches the golden at `golden`;
// otherwise what differs (or why a file could not be read) and the line
// "regenerate with: <regenerateCommand>".
std::string golden_mismatch(const std::filesystem::path& actual, const std::filesystem::path& golden,
                            const std::string& regenerateCommand);

}  // namespace qorv_testing
