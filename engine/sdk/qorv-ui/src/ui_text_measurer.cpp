/*
 * Measures text in whole pixels in two ways. DeterministicUiTextMeasurer estimates from a fixed
 * advance per UTF-16 unit, so it needs no font. HostUiTextMeasurer asks the product host and falls
 * back to that estimate when the host is unavailable, the request is invalid or the answer is
 * missing or does not fit the request. metrics_revision() gives a number that differs when the
 * host's scale or availability does.
 */
#include "qorv_ui/ui_text_measurer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "qorv_host_api/text_measurement.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
namespace {

using veva_varu::numeric::f32_to_i32_saturating;
using veva_varu::numeric::i128_to_f32;

// A wider limit counts as none: lines then end only at '\n'.
constexpr std::int32_t kLargestBoundedWidth = 999'999'999;

// floor(a x b x c + 0.5) as i32: a logical text length in pixels.
std::int32_t text_pixels(float value, float scale, float text_scale) {
  return f32_to_i32_saturating(std::floor(value * scale * text_scale + 0.5f));
}

// The factors multiply in another order than in text_pixels(), and float products can differ in
// the last bit, so the two are not interchangeable. The result is at least 1.
std::int32_t line_height_pixels(float line_height, UiDensity density) {
  return std::max(f32_to_i32_saturating(std::floor(density.text_scale * (density.scale * line_height) + 0.5f)), 1);
}

// Length of `text` in UTF-16 code units: each character counts 1, a
// character beyond U+FFFF (a four-byte sequence) 2. Continuation bytes count
// nothing, so bytes that are not UTF-8 still give a bounded answer.
std::uint64_t utf16_units(std::string_view text) {
  std::uint64_t n = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0u) != 0x80u) n += b >= 0xF0u ? 2 : 1;
  }
  return n;
}

}  // namespace

// With size and line height 20, no letter spacing, scales of 1 and a width of 120, the advance is
// 0.6 x 20 = 12 and a line holds 10 units. A text of 25 units then takes 3 lines and measures 120
// by 60.
UiTextMetrics DeterministicUiTextMeasurer::measure(std::string_view text, const UiTextStyle& style,
                                                   std::int32_t max_width, UiDensity density,
                                                   std::int32_t max_lines) {
  using veva_varu::saturating_add;
  const std::int32_t font = text_pixels(style.size, density.scale, density.text_scale);
  const std::int32_t spacing = f32_to_i32_saturating(std::floor(style.letter_spacing * density.scale + 0.5f));
  // Negative letter spacing could bring the advance to 0 or below; the floor of 1 keeps the
  // division below valid.
  const float advance = std::max(0.6f * i128_to_f32(font) + i128_to_f32(spacing), 1.0f);
  const std::int32_t line_height = line_height_pixels(style.line_height, density);
  const bool unbounded = max_width > kLargestBoundedWidth;
  // At least one unit per line, even for a width of 0 or less, because the line count divides by
  // this.
  const std::uint64_t per_line =
      unbounded ? 0 : static_cast<std::uint64_t>(std::max(f32_to_i32_saturating(i128_to_f32(max_width) / advance), 1));

  std::uint64_t lines = 0;
  std::uint64_t widest = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    const std::uint64_t n = utf16_units(text.substr(start, feed == std::string_view::npos ? text.npos : feed - start));
    if (unbounded) {
      lines = saturating_add<std::uint64_t>(lines, 1);
      widest = std::max(widest, n);
    } else {
      // Rounds up, and an empty line still counts as one.
      lines = saturating_add<std::uint64_t>(lines, std::max<std::uint64_t>((n + per_line - 1) / per_line, 1));
      widest = std::max(widest, std::min(n, per_line));
    }
    // Tested after counting, so empty text has 1 line and "a\n" has 2.
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  // A negative limit means none, and 0 counts as 1. `widest` still includes lines beyond the
  // limit.
  if (max_lines >= 0) lines = std::min<std::uint64_t>(lines, static_cast<std::uint64_t>(std::max(max_lines, 1)));

  const std::int32_t width =
      std::max(std::min(f32_to_i32_saturating(advance * veva_varu::numeric::usize_to_f32(widest)), max_width), 0);
  // The cap serves the height alone; the returned line count stays 64-bit.
  const auto capped_lines = static_cast<std::int32_t>(std::min<std::uint64_t>(lines, INT32_MAX));
  const std::int32_t height = veva_varu::saturating_mul(line_height, capped_lines);
  if (height < 0) veva_varu::panic("bounded text measurement remains non-negative");
  return UiTextMetrics{width, height, lines, f32_to_i32_saturating(i128_to_f32(line_height) * 0.8f)};
}

UiTextMetrics HostUiTextMeasurer::measure(std::string_view text, const UiTextStyle& style, std::int32_t max_width,
                                          UiDensity density, std::int32_t max_lines) {
  if (host_available_) {
    qorv_host_api::TextMeasureRequest request;
    request.text = text;
    // Rounded to whole pixels before host_scale_ applies: at density 1 and host scale 2, 15.6
    // becomes 32, not 31.2.
    request.size = i128_to_f32(text_pixels(style.size, density.scale, density.text_scale)) * host_scale_;
    request.line_height = i128_to_f32(text_pixels(style.line_height, density.scale, density.text_scale)) * host_scale_;
    request.maximum_width = f32_to_i32_saturating(std::floor(i128_to_f32(max_width) * host_scale_));
    request.letter_spacing =
        i128_to_f32(f32_to_i32_saturating(std::floor(style.letter_spacing * density.scale + 0.5f))) * host_scale_;
    request.weight = style.weight <= 0xFFFFu ? style.weight : 0;
    // No limit (negative) asks for the most lines a request carries.
    request.maximum_lines = max_lines < 0 ? qorv_host_api::TextMeasureRequest::kMaxLines
                                          : std::min<std::uint32_t>(static_cast<std::uint32_t>(max_lines),
                                                                    qorv_host_api::TextMeasureRequest::kMaxLines);
    request.italic = style.italic != 0;
    if (request.is_valid()) {
      const auto answer = host_->measure_text(request);
      if (answer && qorv_host_api::measurement_fits(request, *answer)) {
        // Rounds up before and after dividing: a width of 100.2 at host scale 2 becomes 101, then
        // 50.5, then 51.
        const std::int32_t width = f32_to_i32_saturating(std::ceil(std::ceil(answer->width) / host_scale_));
        const std::int32_t height = f32_to_i32_saturating(std::ceil(std::ceil(answer->height) / host_scale_));
        if (width < 0 || height < 0) veva_varu::panic("validated host metrics");
        return UiTextMetrics{width, height, answer->line_count,
                             f32_to_i32_saturating(std::ceil(answer->first_baseline / host_scale_))};
      }
    }
  }
  return DeterministicUiTextMeasurer().measure(text, style, max_width, density, max_lines);
}

// The scale's bit pattern moves up one bit and availability takes the lowest, so the two cannot
// collide.
std::uint64_t HostUiTextMeasurer::metrics_revision() const {
  return std::uint64_t{std::bit_cast<std::uint32_t>(host_scale_)} * 2 + (host_available_ ? 1 : 0);
}

}  // namespace qorv_ui
