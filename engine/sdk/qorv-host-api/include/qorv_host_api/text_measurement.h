#pragma once
// Measuring a text with the interface fonts, as laid out by the renderer.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_host_api {

// One text to lay out. Sizes are in pixels.
struct TextMeasureRequest {
  static constexpr std::size_t kMaxTextBytes = 16384;
  static constexpr std::uint32_t kMaxLines = 65535;

  std::string_view text;        // at most 16,384 bytes
  float size = 16.0f;           // above 0, at most 1,024
  float line_height = 20.0f;    // above 0, at most 4,096
  std::uint32_t weight = 400;   // variable-font weight, 1 to 1,000
  bool italic = false;
  std::int32_t maximum_width = 0;   // at least 0
  std::uint32_t maximum_lines = 1;  // 1 to 65,535
  float letter_spacing = 0.0f;      // finite, at most 1,024 either way

  // Every bound above holds.
  bool is_valid() const;
};

struct TextMeasurement {
  float width = 0.0f;  // the maximum width when the layout overflowed
  float height = 0.0f;
  std::uint32_t line_count = 0;
  float first_baseline = 0.0f;  // from the top
  friend bool operator==(const TextMeasurement&, const TextMeasurement&) = default;
};

// The most lines a measurement reports, and its tallest height.
inline constexpr std::uint32_t kMaxMeasuredLines = 512;
inline constexpr float kMaxMeasuredHeight = 2097152.0f;

// True when `measurement` is a possible answer to `request`: width zero or
// positive, finite and at most the maximum width; height zero or positive,
// finite and at most 2,097,152; 1 to min(maximum lines, 512) lines; a
// baseline zero or positive, finite and at most the height.
bool measurement_fits(const TextMeasureRequest& request, const TextMeasurement& measurement);

}  // namespace qorv_host_api
