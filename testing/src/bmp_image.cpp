/*
 * Decodes uncompressed 32-bit BMP files into top-down RGBA pixels and judges whether a picture is
 * close enough to a golden one. golden_mismatch ties the steps together: it reads both files,
 * compares them and words the outcome, with an empty string for a match. A file that cannot be
 * read or has another format comes back from read_bmp as nullopt with a reason, which ends up in
 * that message.
 */
#include "qorv_testing/bmp_image.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "qorv_testing/files.h"

namespace qorv_testing {
namespace {

// Reads four bytes, lowest first, so 36 00 00 00 in hex gives 54. There is no bounds check: the
// caller must know that at + 3 is inside `b`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::optional<RgbaImage> refuse(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<RgbaImage> read_bmp(const std::filesystem::path& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_file(path);
  } catch (const std::exception& e) {
    return refuse(error, e.what());
  }
  // A file header of 14 bytes and an info header of 40 make 54, so the fixed offsets read below
  // are all in range.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return refuse(error, "not a BMP file");
  const std::uint32_t offset = u32_at(bytes, 10);
  const auto width = static_cast<std::int32_t>(u32_at(bytes, 18));
  const auto height = static_cast<std::int32_t>(u32_at(bytes, 22));
  const std::uint32_t bits = bytes[28] | bytes[29] << 8;
  if (bits != 32 || u32_at(bytes, 30) != 0) return refuse(error, "not 32 bits a pixel without compression");
  // INT32_MIN is refused because its absolute value does not fit in an int, which std::abs below
  // would need.
  if (width <= 0 || height == 0 || height == INT32_MIN) return refuse(error, "bad size");
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(std::abs(height));
  // Multiplied in 64 bits: both sides are below 2^31, so even the byte count, four times the
  // product, cannot overflow.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // The offset is tested first, otherwise the subtraction would wrap around and let a short file
  // through.
  if (offset > bytes.size() || bytes.size() - offset < pixels * 4) return refuse(error, "pixels cut short");
  image.rgba.resize(pixels * 4);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // A positive height means the rows are stored bottom-up: with height 3, output row 0 comes
    // from stored row 2. A negative height means they are top-down already.
    const std::uint32_t sourceRow = height < 0 ? row : image.height - 1 - row;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* in = bytes.data() + offset + (std::uint64_t{sourceRow} * image.width + x) * 4;
      std::uint8_t* out = image.rgba.data() + (std::uint64_t{row} * image.width + x) * 4;
      // Stored pixels are blue, green, red, alpha; the first and third bytes change places.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  return image;
}

std::array<std::uint8_t, 4> probe_pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  if (x >= image.width || y >= image.height) throw std::out_of_range("probe outside the picture");
  const std::uint8_t* p = image.rgba.data() + (std::uint64_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

ImageDifference compare_images(const RgbaImage& actual, const RgbaImage& golden) {
  ImageDifference d;
  d.sameSize = actual.width == golden.width && actual.height == golden.height &&
               actual.rgba.size() == golden.rgba.size();
  // Without pixels the divisions below would be by zero.
  if (!d.sameSize || actual.rgba.empty()) return d;
  std::uint64_t sum = 0;
  std::uint64_t within = 0;
  const std::size_t pixels = actual.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    int largest = 0;
    // Alpha is left out of the comparison.
    for (int c = 0; c < 3; ++c) {
      const int delta = std::abs(int{actual.rgba[i * 4 + c]} - int{golden.rgba[i * 4 + c]});
      sum += static_cast<std::uint64_t>(delta);
      if (delta > largest) largest = delta;
    }
    // The worst channel decides for the whole pixel: deltas of 3, 25 and 0 put it outside.
    if (largest <= 24) ++within;
  }
  d.meanAbsolute = static_cast<double>(sum) / static_cast<double>(pixels * 3);
  d.withinFraction = static_cast<double>(within) / static_cast<double>(pixels);
  // The two limits catch different faults. If 3 of 100 pixels are off by 100 in each channel, the
  // mean is only 3.0, but the fraction within is 0.97 and the match fails.
  d.matches = d.meanAbsolute <= 4.0 && d.withinFraction >= 0.98;
  return d;
}

std::string golden_mismatch(const std::filesystem::path& actual, const std::filesystem::path& golden,
                            const std::string& regenerateCommand) {
  std::string why;
  const auto a = read_bmp(actual, &why);
  std::string message;
  if (!a) {
    message = actual.string() + ": " + why;
  } else if (const auto g = read_bmp(golden, &why); !g) {
    message = golden.string() + ": " + why;
  } else {
    const ImageDifference d = compare_images(*a, *g);
    if (d.matches) return {};
    char line[256];
    if (!d.sameSize) {
      std::snprintf(line, sizeof line, "%ux%u against a golden of %ux%u", a->width, a->height, g->width, g->height);
    } else {
      std::snprintf(line, sizeof line, "mean difference %.3f/255 (at most 4), %.2f%% of pixels within 24/255 (at least 98%%)",
                    d.meanAbsolute, d.withinFraction * 100.0);
    }
    message = actual.string() + " differs from " + golden.string() + ": " + line;
  }
  return message + "\nregenerate with: " + regenerateCommand;
}

}  // namespace qorv_testing
