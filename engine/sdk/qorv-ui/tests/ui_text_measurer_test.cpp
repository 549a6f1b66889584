// Text measurers: the deterministic estimate's arithmetic and line rules,
// and the host measurer driven through the real product host over a
// host-services table whose text-measurement function the test scripts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/window_records.h"
#include "qorv_ui/ui_text_measurer.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
namespace ui_text_measurer_test {
namespace {

using qorv_host_api::TextMeasureRequest;
using qorv_host_api::TextMeasurement;
namespace ws = qorv_entry_abi::window_services;
namespace wr = qorv_entry_abi::window_records;

// Checks two ways of measuring text: an estimate computed by arithmetic alone, and a measurer that
// asks the host and falls back to that estimate. For the host cases, a test resets the shared
// script, sets the answer, builds a product host over a table and calls measure; the table's
// function records the request and returns the scripted answer. The test then checks both what was
// sent, in host pixels, and what came back, in interface pixels. The script is a global, so a case
// that reads it must reset it first.
constexpr std::int32_t kUnbounded = kUiUnbounded;

// Sizes are in interface pixels, before density and host scale. Weight and italics keep their
// defaults, and tests that need others set them on the returned style.
UiTextStyle style_of(float size, float line_height, float letter_spacing = 0.0f) {
  UiTextStyle s;
  s.family = UiSharedText("ui");
  s.size = size;
  s.line_height = line_height;
  s.letter_spacing = letter_spacing;
  return s;
}

TEST(DeterministicUiTextMeasurer, Rows) {
  struct Row {
    std::string name;
    std::string text;
    UiTextStyle style;
    std::int32_t max_width;
    UiDensity density;
    std::int32_t max_lines;
    // In the order width, height, line count, baseline. For "abcde" at a maximum of 20: floor(20 /
    // 9.6) = 2 characters a line, so 3 lines, 3 x 20 = 60 high, and a width of 2 x 9.6 = 19.2 cut
    // to 19.
    UiTextMetrics expected;
  };
  const UiTextStyle s16 = style_of(16, 20);
  const UiDensity one{1, 1};
  // Widths are cut, not rounded: four characters give 38.4 and so 38, and three UTF-16 units give
  // 28.8 and so 28. In the density row the advance is 28.8 + 3 = 31.8, twice that is 63.6, and the
  // width is 63.
  const Row rows[] = {
      // advance 9.6, line height 20, baseline trunc(20 x 0.8)
      {"five letters unbounded", "abcde", s16, kUnbounded, one, -1, {48, 20, 1, 16}},
      {"two characters a line", "abcde", s16, 20, one, -1, {19, 60, 3, 16}},
      {"empty text", "", s16, kUnbounded, one, -1, {0, 20, 1, 16}},
      {"empty text, bounded", "", s16, 100, one, -1, {0, 20, 1, 16}},
      {"trailing line feed", "abcde\n", s16, kUnbounded, one, -1, {48, 40, 2, 16}},
      {"widest paragraph", "ab\nabcd\nabc", s16, kUnbounded, one, -1, {38, 60, 3, 16}},
      {"max lines 0 as 1", "abcde", s16, 20, one, 0, {19, 20, 1, 16}},
      {"max lines -1 unlimited", "a\nb\nc\nd", s16, kUnbounded, one, -1, {9, 80, 4, 16}},
      {"max lines 2", "a\nb\nc\nd", s16, kUnbounded, one, 2, {9, 40, 2, 16}},
      // a character beyond U+FFFF counts two code units; é counts one
      {"UTF-16 units", "\xc3\xa9\xf0\x9f\x9a\x80", s16, kUnbounded, one, -1, {28, 20, 1, 16}},
      // narrower than one character: still one character a line, capped at the width
      {"width below one advance", "abc", s16, 5, one, -1, {5, 60, 3, 16}},
      {"negative maximum width", "abc", s16, -4, one, -1, {0, 60, 3, 16}},
      // 999,999,999 is bounded: 104,166,666 characters a line
      {"largest bounded width", "abcde", s16, 999'999'999, one, -1, {48, 20, 1, 16}},
      // density (1.5, 2): font floor(16 x 1.5 x 2 + 0.5) = 48, advance 28.8
      // plus spacing floor(2 x 1.5 + 0.5) = 3; line floor(2 x 30 + 0.5) = 60
      {"density and spacing", "ab", style_of(16, 20, 2), kUnbounded, {1.5f, 2.0f}, -1, {63, 60, 1, 48}},
      // an advance below 1 is raised to 1
      {"negative spacing", "abcd", style_of(16, 20, -20), kUnbounded, one, -1, {4, 20, 1, 16}},
      {"zero line height is one pixel", "a", style_of(16, 0), kUnbounded, one, -1, {9, 1, 1, 0}},
  };
  // One measurer serves all the rows, so a result that depended on an earlier call would show up
  // as a wrong row.
  DeterministicUiTextMeasurer m;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const UiTextMetrics got = m.measure(row.text, row.style, row.max_width, row.density, row.max_lines);
    EXPECT_EQ(got.width, row.expected.width);
    EXPECT_EQ(got.height, row.expected.height);
    EXPECT_EQ(got.line_count, row.expected.line_count);
    EXPECT_EQ(got.baseline, row.expected.baseline);
  }
  // Still 0 after all the measuring above, since the estimate depends on its arguments alone.
  EXPECT_EQ(m.metrics_revision(), 0u);
}

TEST(DeterministicUiTextMeasurer, HugeCountsSaturate) {
  DeterministicUiTextMeasurer m;
  // 4,096 lines of 4,096 pixels: the height saturates at the largest i32.
  const std::string feeds(4095, '\n');
  const UiTextMetrics tall = m.measure(feeds, style_of(16, 4096), kUnbounded, {1, 1}, -1);
  EXPECT_EQ(tall.line_count, 4096u);
  // The product is 16,777,216, which fits an i32 and is reported exactly.
  EXPECT_EQ(tall.height, 4096 * 4096);
  const UiTextMetrics huge = m.measure(feeds, style_of(16, 1e9f), kUnbounded, {1, 1}, -1);
  // 4,096 lines of 1e9 pixels come to about 4.1e12, far beyond an i32, so the height stops at the
  // largest value instead of wrapping.
  EXPECT_EQ(huge.height, std::numeric_limits<std::int32_t>::max());
}

// --- The host measurer over a scripted text-measurement function ---

struct HostScript {
  std::optional<TextMeasurement> answer;  // none: the host fails the call
  std::vector<TextMeasureRequest> requests;
  // Holds a copy of each request's text, at the same index as its request, for tests to read once
  // the call has returned.
  std::vector<std::string> texts;
};
// Global because the table takes a plain function pointer, which cannot capture anything, and the
// function ignores its first argument.
HostScript script;

// Stands in for the host's side of the call: both arguments are raw byte records of fixed size,
// decoded and encoded by the window record functions. A return of 0 means success, and anything
// else is a failure.
std::uint32_t measure_function(void*, const void* request, void* result) {
  const auto record = std::span<const std::uint8_t, ws::kTextMeasureRequestBytes>(
      static_cast<const std::uint8_t*>(request), ws::kTextMeasureRequestBytes);
  // Recorded before the outcome is decided, so a call that the script fails still counts as a
  // request.
  script.requests.push_back(wr::decode_text_measure_request(record));
  script.texts.emplace_back(script.requests.back().text);
  // Returns without writing to the result, so the caller has no measurement to use.
  if (!script.answer) return 1;
  wr::encode_text_measurement(*script.answer,
                              std::span<std::uint8_t, ws::kTextMeasurementBytes>(static_cast<std::uint8_t*>(result),
                                                                                 ws::kTextMeasurementBytes));
  return 0;
}

// The product host a logic session gets, over a table with only the
// text-measurement group (or none).
qorv_entry_abi::RawProductHost host(bool with_group = true) {
  qorv_entry_abi::HostServicesTableV1 table;
  if (with_group) {
    const auto group = qorv_host_api::HostGroup::TextMeasurement;
    // The cast drops the signature, so the compiler no longer checks it: the function's parameters
    // and return type must match what the host calls for this group.
    const std::array functions{reinterpret_cast<qorv_entry_abi::HostFunction>(&measure_function)};
    table.write_group(group, 1, qorv_host_api::host_group_layout(group).size(), nullptr, functions);
  }
  // The result is dereferenced unchecked, so the table must be readable with the group and without
  // it.
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

TEST(HostUiTextMeasurer, RequestIsInHostPixels) {
  script = {};
  // The fractions make the rounding visible: at scale 2 a width of 90.2 is 45.1 interface pixels,
  // which rounding to the nearest would turn into 45 instead of 46.
  script.answer = TextMeasurement{90.2f, 59.5f, 2, 24.2f};
  auto h = host();
  HostUiTextMeasurer m(h, 2.0f, true);
  UiTextStyle s = style_of(16, 20, 1.2f);
  s.weight = 600;
  s.italic = 1;
  // density (1.5, 1): font floor(24 + 0.5) = 24 -> 48 host pixels; line 30
  // -> 60; spacing floor(1.8 + 0.5) = 2 -> 4; width floor(100 x 2) = 200.
  const UiTextMetrics got = m.measure("Power grid", s, 100, {1.5f, 1.0f}, 3);
  // Fatal, because the lines below index the first request and the first text.
  ASSERT_EQ(script.requests.size(), 1u);
  const TextMeasureRequest& r = script.requests[0];
  EXPECT_EQ(script.texts[0], "Power grid");
  EXPECT_EQ(r.size, 48.0f);
  EXPECT_EQ(r.line_height, 60.0f);
  EXPECT_EQ(r.letter_spacing, 4.0f);
  // The maximum width is multiplied by the host scale only; the density of 1.5 applies to the
  // font, line height and spacing but not here.
  EXPECT_EQ(r.maximum_width, 200);
  EXPECT_EQ(r.weight, 600u);
  EXPECT_TRUE(r.italic);
  EXPECT_EQ(r.maximum_lines, 3u);
  // Back in interface pixels, rounded up: ceil(ceil(90.2) / 2) = 46,
  // ceil(ceil(59.5) / 2) = 30, ceil(24.2 / 2) = 13.
  EXPECT_EQ(got, (UiTextMetrics{46, 30, 2, 13}));
}

TEST(HostUiTextMeasurer, LineLimitsAndUnboundedWidth) {
  struct Row {
    std::int32_t max_lines;
    std::int32_t max_width;
    // 65535 is the largest 16-bit value; both no limit and a limit above it are sent as that.
    std::uint32_t sent_lines;
    std::int32_t sent_width;
  };
  const Row rows[] = {
      {-1, kUnbounded, 65535, kUnbounded},   // no limit: the most a request carries
      {70000, 50, 65535, 50},                // capped
      {1, 50, 1, 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.max_lines);
    // Cleared for each row, so the count of one below refers to this row's call.
    script = {};
    script.answer = TextMeasurement{10.0f, 20.0f, 1, 16.0f};
    auto h = host();
    HostUiTextMeasurer m(h, 1.0f, true);
    const UiTextMetrics got = m.measure("abc", style_of(16, 20), row.max_width, {1, 1}, row.max_lines);
    ASSERT_EQ(script.requests.size(), 1u);
    EXPECT_EQ(script.requests[0].maximum_lines, row.sent_lines);
    EXPECT_EQ(script.requests[0].maximum_width, row.sent_width);
    // At scale 1 whole numbers come back unchanged, so this also shows that the answer was
    // accepted and not replaced by the estimate, which would be 28 wide for "abc" unbounded.
    EXPECT_EQ(got, (UiTextMetrics{10, 20, 1, 16}));
  }
}

TEST(HostUiTextMeasurer, AnythingOutOfBoundsGivesTheEstimate) {
  const UiTextStyle s16 = style_of(16, 20);
  const UiTextMetrics estimate = DeterministicUiTextMeasurer().measure("abcde", s16, 20, {1, 1}, -1);
  ASSERT_EQ(estimate, (UiTextMetrics{19, 60, 3, 16}));
  struct Row {
    std::string name;
    std::optional<TextMeasurement> answer;
    UiTextStyle style;
    std::int32_t max_lines;
    // Separates the two ways to the estimate: the host is asked and its answer rejected, or the
    // request is refused before any call.
    bool asks_host;
  };
  UiTextStyle heavy = s16;
  heavy.weight = 70000;  // does not fit a u16: sent as 0, refused before the host
  UiTextStyle huge = style_of(2000, 20);
  // Each rejected answer breaks one bound: 21 exceeds the width of 20, 3 lines exceed 2, a
  // baseline of 61 lies below a height of 60. The last three rows carry an acceptable answer, so
  // using it would give a result other than the estimate.
  const Row rows[] = {
      {"wider than the maximum", TextMeasurement{21.0f, 60.0f, 3, 16.0f}, s16, -1, true},
      {"no lines", TextMeasurement{19.0f, 60.0f, 0, 16.0f}, s16, -1, true},
      {"more lines than allowed", TextMeasurement{19.0f, 60.0f, 3, 16.0f}, s16, 2, true},
      {"NaN height", TextMeasurement{19.0f, std::numeric_limits<float>::quiet_NaN(), 3, 16.0f}, s16, -1, true},
      {"baseline beyond the height", TextMeasurement{19.0f, 60.0f, 3, 61.0f}, s16, -1, true},
      {"the host fails", std::nullopt, s16, -1, true},
      {"weight too large", TextMeasurement{10.0f, 20.0f, 1, 16.0f}, heavy, -1, false},
      {"font too large", TextMeasurement{10.0f, 20.0f, 1, 16.0f}, huge, -1, false},
      {"max lines 0", TextMeasurement{10.0f, 20.0f, 1, 16.0f}, s16, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script = {};
    script.answer = row.answer;
    auto h = host();
    HostUiTextMeasurer m(h, 1.0f, true);
    const UiTextMetrics got = m.measure("abcde", row.style, 20, {1, 1}, row.max_lines);
    // Computed afresh for each row, because the style and the line limit change the estimate: with
    // at most 2 lines it is 40 high, not 60.
    EXPECT_EQ(got, DeterministicUiTextMeasurer().measure("abcde", row.style, 20, {1, 1}, row.max_lines));
    EXPECT_EQ(script.requests.size(), row.asks_host ? 1u : 0u);
  }

  // Without the host's group, or while the host is marked unavailable.
  script = {};
  script.answer = TextMeasurement{10.0f, 20.0f, 1, 16.0f};
  auto bare = host(false);
  EXPECT_EQ(HostUiTextMeasurer(bare, 1.0f, true).measure("abcde", s16, 20, {1, 1}, -1), estimate);
  auto h = host();
  EXPECT_EQ(HostUiTextMeasurer(h, 1.0f, false).measure("abcde", s16, 20, {1, 1}, -1), estimate);
  // The script was reset before both measurers ran, so an empty list shows that neither of them
  // called the host.
  EXPECT_TRUE(script.requests.empty());
}

TEST(HostUiTextMeasurer, RevisionFollowsScaleAndAvailability) {
  auto h = host();
  HostUiTextMeasurer m(h, 1.0f, false);
  // 0x3f800000 is the bit pattern of 1.0f. The revision is the scale's bits doubled, with the
  // lowest bit telling whether the host is available, so a change of either gives a new number.
  EXPECT_EQ(m.metrics_revision(), 0x3f800000ull * 2);
  m.set_host_available(true);
  EXPECT_EQ(m.metrics_revision(), 0x3f800000ull * 2 + 1);
  m.set_host_scale(2.0f);
  // The pattern of 2.0f doubled is 0x80000000, too large for a signed 32-bit integer, hence the
  // 64-bit literals.
  EXPECT_EQ(m.metrics_revision(), 0x40000000ull * 2 + 1);
  m.set_host_scale(1.0f);
  m.set_host_available(false);
  // The revision is derived from the present state and does not count changes, so restoring the
  // scale and the availability restores the number.
  EXPECT_EQ(m.metrics_revision(), 0x3f800000ull * 2) << "back to where it was";
}

}  // namespace
}  // namespace ui_text_measurer_test
}  // namespace qorv_ui
