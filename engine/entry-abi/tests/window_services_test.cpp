// The window-side operations of the product host over scripted groups: text
// measurement, clipboard, graphics settings, gameplay recording, surface,
// metrics, telemetry and the exit request, each as a table of host answers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/window_records.h"
#include "qorv_testing/files.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace entry_abi_window_services_test {
namespace {

namespace b = bytes;
namespace ws = window_services;
namespace wr = window_records;
namespace rr = recording_record;
using qorv_host_api::ClipboardError;
using qorv_host_api::GameplayRecordingState;
using qorv_host_api::GraphicsQuality;
using qorv_host_api::GraphicsQualitySave;
using qorv_host_api::HostGroup;
using qorv_host_api::RenderTier;
using qorv_host_api::TextMeasureRequest;
using qorv_host_api::TextMeasurement;

// NaN compares false with every number, so a range check written as "below the minimum or above
// the maximum" would let it through. The NaN rows below guard against that form.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What the scripted host answers and what it saw.
struct Script {
  std::uint32_t status = 0;
  // Saving the graphics quality returns a signed status, with -1 as one of its answers, so it
  // needs a field apart from the unsigned one.
  std::int32_t signed_status = 0;
  std::vector<std::uint8_t> record;  // copied into the caller's record
  std::string text;                  // clipboard contents written into the buffer
  // Kept apart from the text's own size so that a row can report a length that the written bytes
  // do not match.
  std::uint32_t length = 0;          // clipboard length reported
  int calls = 0;
  // Some scripted functions append here and the recording ones replace the contents, so a test
  // that looks at the words has to reset the script first.
  std::vector<std::uint32_t> words;  // arguments seen
  std::vector<std::uint8_t> request;  // a record the host was handed
  std::string received_text;
  bool zeroed_buffer = false;
};
Script script;

// Run before each scripted case, because the call count and several of the vectors only grow
// otherwise.
void reset() { script = Script{}; }

// Serves every group whose function fills one fixed record. It copies as many bytes as the script
// holds, so the helper has to size the record to the group's layout first. The copy happens
// whatever the status, which lets a test pair a good record with a failing status.
std::uint32_t copy_record(void*, void* record) {
  ++script.calls;
  std::memcpy(record, script.record.data(), script.record.size());
  return script.status;
}

// The order of the list is the order of the group's slots, so a shorter list leaves the later
// functions absent. The context is static to keep its address valid after the return.
RawProductHost host_of(HostGroup group, std::initializer_list<HostFunction> functions) {
  static int context = 0;
  return scripted::host_with(group, &context, std::span(functions.begin(), functions.size()));
}

// Names the input group with an empty function list. No operation tested here belongs to that
// group, so each one finds its own group missing.
RawProductHost without_groups() { return scripted::host_with(HostGroup::Input, nullptr, {}); }

// --- Text measurement ---

std::uint32_t measure(void* context, const void* request, void* result) {
  ++script.calls;
  script.words.push_back(context == nullptr ? 0 : 1);
  // The record is one 8-byte pointer and eight 4-byte fields, 40 bytes in all. It is copied so
  // that the test can inspect it after the call; the text pointer inside still refers to the
  // caller's text.
  script.request.assign(static_cast<const std::uint8_t*>(request), static_cast<const std::uint8_t*>(request) + 40);
  std::memcpy(result, script.record.data(), 16);
  return script.status;
}

// A request that passes every bound. Each row changes one field of it, so a refusal can only come
// from that field. The maximum width of 200 is also the limit the scripted answers are held to.
TextMeasureRequest measure_request() {
  TextMeasureRequest r;
  r.text = "Power grid online";
  r.size = 18.0f;
  r.line_height = 24.0f;
  r.weight = 600;
  r.italic = true;
  r.maximum_width = 200;
  r.maximum_lines = 1000;
  r.letter_spacing = -0.5f;
  return r;
}

// Encodes the answer into the 16-byte record, scripts it and makes one measurement. The reset
// comes first, so afterwards the call count and the captured request belong to this measurement
// alone.
std::optional<TextMeasurement> measure_with(const TextMeasureRequest& request, const TextMeasurement& answer,
                                            std::uint32_t status = 0) {
  reset();
  script.record.resize(16);
  wr::encode_text_measurement(answer, std::span<std::uint8_t, 16>(script.record.data(), 16));
  script.status = status;
  RawProductHost host = scripted::host_with(HostGroup::TextMeasurement, nullptr,
                                            std::array{scripted::fn(&measure)});
  return host.measure_text(request);
}

TEST(MeasureText, RequestBoundsAreCheckedWithoutAHostCall) {
  // One byte over the limit and exactly at it. Both strings live for the whole test, since the row
  // functions capture them by reference.
  const std::string long_text(16385, 'x');
  const std::string longest_text(16384, 'x');
  struct Row {
    std::string name;
    std::function<void(TextMeasureRequest&)> change;
    // Also tells whether a measurement comes back: the scripted answer is valid for each accepted
    // request, so a refusal before the call is the only way to get none.
    bool asks_host;
  };
  const Row rows[] = {
      {"weight 0", [](TextMeasureRequest& r) { r.weight = 0; }, false},
      {"weight 1", [](TextMeasureRequest& r) { r.weight = 1; }, true},
      {"weight 1000", [](TextMeasureRequest& r) { r.weight = 1000; }, true},
      {"weight 1001", [](TextMeasureRequest& r) { r.weight = 1001; }, false},
      {"size 0", [](TextMeasureRequest& r) { r.size = 0.0f; }, false},
      {"size 1024", [](TextMeasureRequest& r) { r.size = 1024.0f; }, true},
      {"size 1024.5", [](TextMeasureRequest& r) { r.size = 1024.5f; }, false},
      {"size NaN", [](TextMeasureRequest& r) { r.size = kNaN; }, false},
      {"line height 0", [](TextMeasureRequest& r) { r.line_height = 0.0f; }, false},
      {"line height 4096", [](TextMeasureRequest& r) { r.line_height = 4096.0f; }, true},
      {"line height 4096.5", [](TextMeasureRequest& r) { r.line_height = 4096.5f; }, false},
      {"maximum width -1", [](TextMeasureRequest& r) { r.maximum_width = -1; }, false},
      {"maximum lines 0", [](TextMeasureRequest& r) { r.maximum_lines = 0; }, false},
      {"maximum lines 65535", [](TextMeasureRequest& r) { r.maximum_lines = 65535; }, true},
      {"maximum lines 65536", [](TextMeasureRequest& r) { r.maximum_lines = 65536; }, false},
      {"letter spacing 1024", [](TextMeasureRequest& r) { r.letter_spacing = 1024.0f; }, true},
      {"letter spacing -1024.5", [](TextMeasureRequest& r) { r.letter_spacing = -1024.5f; }, false},
      {"letter spacing infinite", [](TextMeasureRequest& r) { r.letter_spacing = kInf; }, false},
      {"letter spacing NaN", [](TextMeasureRequest& r) { r.letter_spacing = kNaN; }, false},
      {"16,384 bytes of text", [&](TextMeasureRequest& r) { r.text = longest_text; }, true},
      {"16,385 bytes of text", [&](TextMeasureRequest& r) { r.text = long_text; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextMeasureRequest request = measure_request();
    row.change(request);
    // One line, 100 wide, fits each request that reaches the host, so the answer's own checks do
    // not disturb the result.
    const auto m = measure_with(request, {100.0f, 24.0f, 1, 18.0f});
    EXPECT_EQ(script.calls, row.asks_host ? 1 : 0);
    EXPECT_EQ(m.has_value(), row.asks_host);
  }
}

TEST(MeasureText, TheHostReceivesTheRequestRecord) {
  const TextMeasureRequest request = measure_request();
  const auto m = measure_with(request, {150.5f, 48.0f, 2, 18.0f});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (TextMeasurement{150.5f, 48.0f, 2, 18.0f}));
  EXPECT_EQ(script.words, std::vector<std::uint32_t>{0}) << "the group has no context";
  const std::uint8_t* p = script.request.data();
  // The pointers themselves are compared: the host is given the caller's text in place, not a
  // copy, and its length in a separate field.
  EXPECT_EQ(b::load_pointer(p, 0), request.text.data());
  EXPECT_EQ(b::load_u32(p, 8), request.text.size());
  EXPECT_EQ(b::load_f32(p, 12), 18.0f);
  EXPECT_EQ(b::load_f32(p, 16), 24.0f);
  EXPECT_EQ(b::load_u32(p, 20), 600u);
  EXPECT_EQ(b::load_u32(p, 24), 1u);
  EXPECT_EQ(b::load_i32(p, 28), 200);
  EXPECT_EQ(b::load_u32(p, 32), 1000u);
  EXPECT_EQ(b::load_f32(p, 36), -0.5f);
  // The answer is the one accepted above, so the status alone makes the measurement fail.
  EXPECT_FALSE(measure_with(request, {150.5f, 48.0f, 2, 18.0f}, 1).has_value()) << "host status 1";
  RawProductHost host = without_groups();
  EXPECT_FALSE(host.measure_text(request).has_value());
}

TEST(MeasureText, EveryCheckOfTheAnswer) {
  struct Row {
    std::string name;
    TextMeasurement answer;
    std::uint32_t maximum_lines;
    bool accepted;
  };
  // Two line limits apply at once: 600 lines fail although 1,000 were asked for, and 4 fail when
  // only 3 were. The height limit 2,097,152 is 512 lines of 4,096 each, and 2,097,152.25 is the
  // next value a 32-bit float can hold. A width equal to the maximum of 200 and a baseline equal
  // to the height are both allowed.
  const Row rows[] = {
      {"a plain answer", {100.0f, 24.0f, 1, 18.0f}, 1000, true},
      {"zero everything but one line", {0.0f, 0.0f, 1, 0.0f}, 1000, true},
      {"width equal to the maximum (overflow)", {200.0f, 24.0f, 1, 18.0f}, 1000, true},
      {"width above the maximum", {200.5f, 24.0f, 1, 18.0f}, 1000, false},
      {"negative width", {-1.0f, 24.0f, 1, 18.0f}, 1000, false},
      {"NaN width", {kNaN, 24.0f, 1, 18.0f}, 1000, false},
      {"negative height", {100.0f, -0.5f, 1, 0.0f}, 1000, false},
      {"infinite height", {100.0f, kInf, 1, 18.0f}, 1000, false},
      {"height 2,097,152", {100.0f, 2097152.0f, 512, 18.0f}, 1000, true},
      {"height above 2,097,152", {100.0f, 2097152.25f, 512, 18.0f}, 1000, false},
      {"no line", {100.0f, 24.0f, 0, 18.0f}, 1000, false},
      {"512 lines", {100.0f, 12288.0f, 512, 18.0f}, 1000, true},
      {"600 lines of at most 1,000", {100.0f, 14400.0f, 600, 18.0f}, 1000, false},
      {"more lines than asked", {100.0f, 96.0f, 4, 18.0f}, 3, false},
      {"baseline at the height", {100.0f, 24.0f, 1, 24.0f}, 1000, true},
      {"baseline below the height", {100.0f, 24.0f, 1, 24.5f}, 1000, false},
      {"negative baseline", {100.0f, 24.0f, 1, -1.0f}, 1000, false},
      {"NaN baseline", {100.0f, 24.0f, 1, kNaN}, 1000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextMeasureRequest request = measure_request();
    request.maximum_lines = row.maximum_lines;
    const auto m = measure_with(request, row.answer);
    // Every row reaches the host, so a missing measurement means that the answer was refused and
    // not the request.
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(m.has_value(), row.accepted);
  }
}

// --- Clipboard ---

std::uint32_t write_clipboard(void* context, const char* text, std::uint32_t length) {
  ++script.calls;
  script.words.push_back(context == nullptr ? 0 : 1);
  // Built from pointer and length, so the test relies on no terminating NUL from the caller.
  script.received_text.assign(text, length);
  return script.status;
}

std::uint32_t read_clipboard(void*, char* buffer, std::uint32_t capacity, std::uint32_t* length) {
  ++script.calls;
  script.words.push_back(capacity);
  // Looked at before the copy, while the buffer is still as the caller prepared it.
  script.zeroed_buffer = std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; });
  // Clipped to the capacity, while the length below comes straight from the script; this is how a
  // row reports 4,097 bytes for a 4,096-byte buffer.
  std::memcpy(buffer, script.text.data(), std::min<std::size_t>(script.text.size(), capacity));
  *length = script.length;
  return script.status;
}

// The write function takes the first slot of the group and the read function the second.
RawProductHost clipboard_host() {
  return scripted::host_with(HostGroup::Clipboard, nullptr,
                             std::array{scripted::fn(&write_clipboard), scripted::fn(&read_clipboard)});
}

// Turns a result into a word, so that rows can state success and each error in one string column.
std::string outcome(const std::expected<void, ClipboardError>& r) {
  if (r) return "ok";
  switch (r.error()) {
    case ClipboardError::Unavailable: return "Unavailable";
    case ClipboardError::InvalidText: return "InvalidText";
    case ClipboardError::Rejected: return "Rejected";
  }
  return "?";
}

// Keeps three cases apart: an error, a successful read of an empty clipboard, and text with its
// size in bytes. Errors are wrapped again and passed to the overload above, so both use the same
// words.
std::string outcome(const std::expected<std::optional<std::string>, ClipboardError>& r) {
  if (!r) return outcome(std::expected<void, ClipboardError>(std::unexpected(r.error())));
  return *r ? "text of " + std::to_string((*r)->size()) : "empty";
}

TEST(Clipboard, WriteStatusesAndBounds) {
  struct Row {
    std::string text;
    std::uint32_t status;
    std::string expected;
    int calls;
  };
  // The last four rows cover the text's own bounds: empty text, 4,097 bytes and an embedded NUL
  // are refused with no host call, while 4,096 bytes pass. Status 4 shows that a number without a
  // meaning of its own counts as rejected. The NUL row gives its length, because the literal would
  // otherwise end at the NUL.
  const Row rows[] = {
      {"hangar 7", 0, "ok", 1},
      {"hangar 7", 1, "Unavailable", 1},
      {"hangar 7", 2, "InvalidText", 1},
      {"hangar 7", 3, "Rejected", 1},
      {"hangar 7", 4, "Rejected", 1},
      {"", 0, "InvalidText", 0},
      {std::string(4096, 'c'), 0, "ok", 1},
      {std::string(4097, 'c'), 0, "InvalidText", 0},
      {std::string("a\0b", 3), 0, "InvalidText", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected + " " + std::to_string(row.text.size()));
    reset();
    script.status = row.status;
    RawProductHost host = clipboard_host();
    EXPECT_EQ(outcome(host.write_clipboard(row.text)), row.expected);
    EXPECT_EQ(script.calls, row.calls);
    if (row.calls) {
      EXPECT_EQ(script.received_text, row.text);
    }
  }
  RawProductHost host = without_groups();
  EXPECT_EQ(outcome(host.write_clipboard("text")), "Unavailable");
  EXPECT_EQ(outcome(host.write_clipboard("")), "InvalidText") << "the text is checked first";
}

TEST(Clipboard, ReadStatusesLengthsAndContents) {
  struct Row {
    std::string name;
    std::uint32_t status;
    std::string text;
    std::uint32_t length;
    std::string expected;
  };
  // Success with length 0 means an empty clipboard, not an empty string. In "\xC3\x28" the first
  // byte opens a two-byte sequence and the second cannot continue it, so the text is refused. The
  // three bytes of the last row are one character, and the size counts bytes.
  const Row rows[] = {
      {"status 0", 0, "Vega 7", 6, "text of 6"},
      {"status 1", 1, "", 0, "Unavailable"},
      {"status 2", 2, "", 0, "InvalidText"},
      {"status 3", 3, "", 0, "Rejected"},
      {"empty clipboard", 0, "", 0, "empty"},
      {"4,096 bytes", 0, std::string(4096, 'x'), 4096, "text of 4096"},
      {"a length of 4,097", 0, std::string(4096, 'x'), 4097, "InvalidText"},
      {"a NUL byte", 0, std::string("ab\0cd", 5), 5, "InvalidText"},
      {"not UTF-8", 0, "\xC3\x28", 2, "InvalidText"},
      {"multibyte UTF-8", 0, "\xE2\x82\xAC", 3, "text of 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    script.status = row.status;
    script.text = row.text;
    script.length = row.length;
    RawProductHost host = clipboard_host();
    const auto read = host.read_clipboard();
    EXPECT_EQ(outcome(read), row.expected);
    // The single entry also shows that each read asks the host once, without a size query first.
    EXPECT_EQ(script.words, std::vector<std::uint32_t>{4096}) << "capacity 4,096";
    EXPECT_TRUE(script.zeroed_buffer);
    if (read && *read) {
      EXPECT_EQ(**read, row.text);
      // The returned string must still have room for a full read, so shrinking it to its contents
      // would fail here.
      EXPECT_GE((*read)->capacity(), 4096u);
    }
  }
  RawProductHost host = without_groups();
  EXPECT_EQ(outcome(host.read_clipboard()), "Unavailable");
  EXPECT_EQ(error_text(ClipboardError::Rejected), "clipboard host rejected the request");
}

// --- Graphics settings ---

std::int32_t save_quality(void*, std::uint32_t quality) {
  ++script.calls;
  script.words.push_back(quality);
  return script.signed_status;
}

// Encodes the four fields into the 16-byte record and reads them back through a host. The save
// function is present too, but it is not called.
std::optional<qorv_host_api::GraphicsSettings> graphics_with(const wr::GraphicsSettingsRecord& record,
                                                              std::uint32_t status = 0) {
  reset();
  script.record.resize(16);
  wr::encode_graphics_settings(record, std::span<std::uint8_t, 16>(script.record.data(), 16));
  script.status = status;
  RawProductHost host = host_of(HostGroup::GraphicsSettings, {scripted::fn(&copy_record), scripted::fn(&save_quality)});
  return host.graphics_settings();
}

TEST(Graphics, SettingsRecordRangesAndTheFallbackMask) {
  // Quality 3 and tier 2 both read as High: the two enumerations number their levels differently,
  // so the values cannot be swapped.
  const auto settings = graphics_with({3, 2, 1, 0x00000005});
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(*settings, (qorv_host_api::GraphicsSettings{GraphicsQuality::High, RenderTier::High, true, 5}));
  struct Row {
    wr::GraphicsSettingsRecord record;
    bool accepted;
  };
  // Each refused row goes one step past a single limit: quality 5 where 4 is the highest, tier 4
  // where 3 is, and a locked flag of 2 where only 0 and 1 are valid. The mask has no such range,
  // as all bits set is accepted.
  const Row rows[] = {
      {{0, 0, 0, 0}, true},          {{4, 3, 1, 0}, true},           {{5, 0, 0, 0}, false},
      {{0, 4, 0, 0}, false},         {{0, 0, 2, 0}, false},          {{2, 1, 0, 0xFFFFFFFF}, true},
      {{1, 0, 0, 0x80000000}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.record.requested_quality) + " " + std::to_string(row.record.active_tier) + " " +
                 std::to_string(row.record.locked));
    const auto s = graphics_with(row.record);
    ASSERT_EQ(s.has_value(), row.accepted);
    if (s) {
      EXPECT_EQ(s->fallback_mask, row.record.fallback_mask) << "any mask passes unchanged";
    }
  }
  EXPECT_FALSE(graphics_with({3, 2, 0, 0}, 1).has_value()) << "status 1: not configured";
  RawProductHost host = without_groups();
  EXPECT_FALSE(host.graphics_settings().has_value());
}

TEST(Graphics, SaveOutcomes) {
  // Only -1, 1, 2 and 3 have an outcome of their own. Status 0 is a failure, and 4 and -2 show
  // that unlisted numbers on either side end up as failures too.
  const std::pair<std::int32_t, GraphicsQualitySave> rows[] = {
      {-1, GraphicsQualitySave::Unavailable}, {0, GraphicsQualitySave::Failed},  {1, GraphicsQualitySave::Saved},
      {2, GraphicsQualitySave::Unchanged},    {3, GraphicsQualitySave::Locked},  {4, GraphicsQualitySave::Failed},
      {-2, GraphicsQualitySave::Failed},
  };
  for (const auto& [status, expected] : rows) {
    SCOPED_TRACE(status);
    reset();
    script.signed_status = status;
    RawProductHost host =
        host_of(HostGroup::GraphicsSettings, {scripted::fn(&copy_record), scripted::fn(&save_quality)});
    EXPECT_EQ(host.save_graphics_quality(GraphicsQuality::Ultra), expected);
    // Ultra crosses the boundary as the number 4, in exactly one call.
    EXPECT_EQ(script.words, std::vector<std::uint32_t>{4});
  }
  // Each function of the group stands alone.
  reset();
  RawProductHost read_only = host_of(HostGroup::GraphicsSettings, {scripted::fn(&copy_record)});
  EXPECT_EQ(read_only.save_graphics_quality(GraphicsQuality::Low), GraphicsQualitySave::Unavailable);
  // The group's other function must not be called in place of the absent one.
  EXPECT_EQ(script.calls, 0);
  RawProductHost host = without_groups();
  EXPECT_EQ(host.save_graphics_quality(GraphicsQuality::Low), GraphicsQualitySave::Unavailable);
}

// --- Gameplay recording ---

std::uint32_t start_recording(void*, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                              std::uint32_t e) {
  ++script.calls;
  // Replaces earlier words instead of appending, so the list holds the arguments of the latest
  // start only.
  script.words = {a, b, c, d, e};
  return script.status;
}
std::uint32_t stop_recording(void*) {
  ++script.calls;
  return script.status;
}
std::uint32_t recording_action(void*, std::uint32_t action) {
  ++script.calls;
  script.words = {action};
  return script.status;
}

// The slots in order are start, stop, snapshot and action. The snapshot slot uses the general
// record copier, so script.record has to hold a full encoded snapshot before that one is called.
RawProductHost recording_host() {
  return host_of(HostGroup::GameplayRecording, {scripted::fn(&start_recording), scripted::fn(&stop_recording),
                                                scripted::fn(&copy_record), scripted::fn(&recording_action)});
}

TEST(Recording, StartChecksRateAndMinutesBeforeTheHost) {
  for (const std::uint8_t fps : {24, 30, 45, 60, 120}) {
    for (const std::uint16_t minutes : {0, 15, 30, 45, 60, 90, 120, 240}) {
      SCOPED_TRACE(std::to_string(fps) + " fps, " + std::to_string(minutes) + " minutes");
      reset();
      // For the recorder 1 means success, unlike measurement and clipboard, where 0 does. The
      // default status would make each start fail.
      script.status = 1;
      RawProductHost host = recording_host();
      // Of the 40 combinations 8 pass: two rates with four durations. The values 45 fps, 45
      // minutes and 90 minutes lie between accepted ones, which shows that a fixed set is checked
      // and not a range.
      const bool passed = (fps == 30 || fps == 60) && (minutes == 15 || minutes == 30 || minutes == 60 || minutes == 120);
      EXPECT_EQ(host.start_gameplay_recording({2, fps, 1, 0, minutes}), passed);
      EXPECT_EQ(script.calls, passed ? 1 : 0);
      if (passed) {
        EXPECT_EQ(script.words, (std::vector<std::uint32_t>{2, fps, 1, 0, minutes}));
      }
    }
  }
  // Resolution, quality and audio reach the recorder as they are; it decides.
  for (const std::uint32_t status : {0u, 2u}) {
    reset();
    script.status = status;
    RawProductHost host = recording_host();
    EXPECT_FALSE(host.start_gameplay_recording({3, 60, 2, 2, 30}));
    EXPECT_EQ(script.words, (std::vector<std::uint32_t>{3, 60, 2, 2, 30}));
  }
}

TEST(Recording, StopAndActions) {
  for (const std::uint32_t status : {0u, 1u, 2u}) {
    reset();
    script.status = status;
    RawProductHost host = recording_host();
    EXPECT_EQ(host.stop_gameplay_recording(), status == 1);
    EXPECT_EQ(host.perform_gameplay_recording_action(qorv_host_api::recording_action::kShareLatestClip), status == 1);
    // Only the action function records a word; the stop call before it leaves the list empty.
    EXPECT_EQ(script.words, std::vector<std::uint32_t>{2});
  }
  reset();
  script.status = 1;
  RawProductHost host = recording_host();
  EXPECT_TRUE(host.perform_gameplay_recording_action(200)) << "the number reaches the recorder unchanged";
  EXPECT_EQ(script.words, std::vector<std::uint32_t>{200});
  RawProductHost none = without_groups();
  EXPECT_FALSE(none.start_gameplay_recording({}));
  EXPECT_FALSE(none.stop_gameplay_recording());
  EXPECT_FALSE(none.perform_gameplay_recording_action(0));
  EXPECT_FALSE(none.gameplay_recording_snapshot().has_value());
}

// A valid snapshot with a different number in each counter, so that two swapped fields would show.
// The golden file holds the encoding of exactly these values, so a change here needs a matching
// change there.
rr::GameplayRecordingRecord recording_record() {
  rr::GameplayRecordingRecord r;
  r.supported = 1;
  r.state = 3;
  r.elapsed_seconds = 83.25;
  r.encoded_bytes = 51234567;
  r.video_frames_submitted = 4995;
  r.video_frames_dropped = 3;
  r.audio_buffers_submitted = 7800;
  r.audio_buffers_dropped = 1;
  rr::GameplayRecordingRecord::set_text(r.latest_clip_path, "/home/pilot/Movies/Vortanis/clip-0007.mp4");
  rr::GameplayRecordingRecord::set_text(r.library_path, "/home/pilot/Movies/Vortanis");
  rr::GameplayRecordingRecord::set_text(r.last_error, "");
  return r;
}

// Sends a record through the whole path: encoded to bytes, copied by the scripted recorder, then
// decoded and checked by the host.
std::optional<qorv_host_api::GameplayRecordingSnapshot> snapshot_of(const rr::GameplayRecordingRecord& record,
                                                                    std::uint32_t status = 0) {
  reset();
  const rr::RecordBytes bytes = rr::encode(record);
  script.record.assign(bytes.begin(), bytes.end());
  script.status = status;
  RawProductHost host = recording_host();
  return host.gameplay_recording_snapshot();
}

TEST(Recording, SnapshotRecordLayoutAtItsByteOffsets) {
  rr::GameplayRecordingRecord r = recording_record();
  // The base record leaves this text empty, which would say nothing about where the field starts.
  rr::GameplayRecordingRecord::set_text(r.last_error, "permission denied");
  const rr::RecordBytes bytes = rr::encode(r);
  const std::uint8_t* p = bytes.data();
  EXPECT_EQ(b::load_u32(p, 0), 1u);
  EXPECT_EQ(b::load_u32(p, 4), 3u);
  // 83.25 is 64 times 1.30078125: the exponent 6 plus the bias 1023 gives 0x405, and the fraction
  // 77/256 gives 0x4D.
  EXPECT_EQ(b::load_u64(p, 8), 0x4054D00000000000u) << "83.25 as an f64";
  EXPECT_EQ(b::load_u64(p, 16), 51234567u);
  EXPECT_EQ(b::load_u64(p, 24), 4995u);
  EXPECT_EQ(b::load_u64(p, 32), 3u);
  EXPECT_EQ(b::load_u64(p, 40), 7800u);
  EXPECT_EQ(b::load_u64(p, 48), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 56)), "/home/pilot/Movies/Vortanis/clip-0007.mp4");
  // Two 32-bit words, one f64 and five 64-bit counters take 56 bytes. Each path field has 1,024
  // bytes, so the library path starts at 1,080 and the error text at 2,104; its 256 bytes end at
  // 2,359.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1080)), "/home/pilot/Movies/Vortanis");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 2104)), "permission denied");
  EXPECT_EQ(p[2359], 0);
}

TEST(Recording, SnapshotGoldenBytes) {
  const rr::RecordBytes bytes = rr::encode(recording_record());
  const std::string golden = qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/recording-snapshot.bin");
  // The sizes must match before the comparison below, which takes its length from the encoded
  // bytes alone and would read past a shorter file.
  ASSERT_EQ(golden.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(golden.data())));
}

TEST(Recording, SnapshotRules) {
  const auto full = snapshot_of(recording_record());
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->supported);
  EXPECT_EQ(full->state, GameplayRecordingState::Recording);
  EXPECT_EQ(full->elapsed_seconds, 83.25);
  EXPECT_EQ(full->encoded_bytes, 51234567u);
  EXPECT_EQ(full->video_frames_dropped, 3u);
  EXPECT_EQ(full->audio_buffers_submitted, 7800u);
  EXPECT_EQ(full->latest_clip_path, "/home/pilot/Movies/Vortanis/clip-0007.mp4");
  EXPECT_EQ(full->last_error, "");

  // An all-zero record is valid: state 0 means unavailable, and a NUL in the first byte makes each
  // text empty.
  const auto zeroed = snapshot_of(rr::GameplayRecordingRecord{});
  ASSERT_TRUE(zeroed.has_value()) << "a recorder that filled nothing";
  EXPECT_EQ(*zeroed, qorv_host_api::GameplayRecordingSnapshot{});
  EXPECT_FALSE(zeroed->supported);
  EXPECT_EQ(zeroed->state, GameplayRecordingState::Unavailable);
  EXPECT_TRUE(zeroed->latest_clip_path.empty() && zeroed->library_path.empty() && zeroed->last_error.empty());

  using R = rr::GameplayRecordingRecord;
  struct Row {
    std::string name;
    std::function<void(R&)> change;
    bool accepted;
  };
  // Each row changes one field of a valid record. Negative zero passes because it compares equal
  // to zero. A path of 1,023 bytes leaves room for the NUL in its 1,024-byte field, and one more
  // byte does not. The byte 0xFF cannot occur in UTF-8, yet at index 200 it does no harm, because
  // the empty error text ends at index 0.
  const Row rows[] = {
      {"state 5", [](R& r) { r.state = 5; }, true},
      {"state 6", [](R& r) { r.state = 6; }, false},
      {"supported 2", [](R& r) { r.supported = 2; }, false},
      {"negative elapsed", [](R& r) { r.elapsed_seconds = -0.5; }, false},
      {"negative zero elapsed", [](R& r) { r.elapsed_seconds = -0.0; }, true},
      {"infinite elapsed", [](R& r) { r.elapsed_seconds = std::numeric_limits<double>::infinity(); }, false},
      {"NaN elapsed", [](R& r) { r.elapsed_seconds = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"clip path of 1,023 bytes", [](R& r) { R::set_text(r.latest_clip_path, std::string(1023, 'p')); }, true},
      {"clip path of 1,024 bytes without NUL", [](R& r) { R::set_text(r.latest_clip_path, std::string(1024, 'p')); },
       false},
      {"library path without NUL", [](R& r) { R::set_text(r.library_path, std::string(1024, 'l')); }, false},
      {"error text without NUL", [](R& r) { R::set_text(r.last_error, std::string(256, 'e')); }, false},
      {"error text not UTF-8", [](R& r) { R::set_text(r.last_error, "bad \xFF"); }, false},
      {"bytes after the NUL are not read", [](R& r) { r.last_error[200] = '\xFF'; }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    R r = recording_record();
    row.change(r);
    EXPECT_EQ(snapshot_of(r).has_value(), row.accepted);
  }
  EXPECT_FALSE(snapshot_of(recording_record(), 1).has_value()) << "the recorder gave no snapshot";
}

// --- Surface, metrics, telemetry, exit ---

qorv_host_api::PresentationSurfaceSnapshot surface() {
  qorv_host_api::PresentationSurfaceSnapshot s;
  s.pixel_width = 2560;
  s.pixel_height = 1440;
  s.camera_position = {10.0f, 42.5f, -7.0f};
  s.camera_forward = {0.0f, 0.0f, -1.0f};
  s.heading_degrees = 270.0f;
  for (int i = 0; i < 16; ++i) {
    // Indices 0, 5, 10 and 15 are the diagonal, so the view is the identity matrix. The projection
    // gets sixteen different values, which makes a shifted or swapped element visible.
    s.view[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    s.projection[i] = static_cast<float>(i) * 0.5f;
  }
  return s;
}

std::optional<qorv_host_api::PresentationSurfaceSnapshot> surface_of(const qorv_host_api::PresentationSurfaceSnapshot& s,
                                                                      std::uint32_t status = 0) {
  reset();
  // 164 bytes: two sizes (8), position and forward (12 each), the heading (4) and two matrices of
  // 64 bytes each.
  script.record.resize(164);
  wr::encode_presentation_surface(s, std::span<std::uint8_t, 164>(script.record.data(), 164));
  script.status = status;
  RawProductHost host = host_of(HostGroup::PresentationSurface, {scripted::fn(&copy_record)});
  return host.read_presentation_surface();
}

TEST(Surface, RecordLayoutAndValidity) {
  std::array<std::uint8_t, 164> bytes{};
  wr::encode_presentation_surface(surface(), bytes);
  EXPECT_EQ(b::load_u32(bytes.data(), 0), 2560u);
  EXPECT_EQ(b::load_u32(bytes.data(), 4), 1440u);
  // The position starts at 8 and the forward direction at 20, so 12 is the position's second
  // component and 28 the forward's third.
  EXPECT_EQ(b::load_f32(bytes.data(), 12), 42.5f);
  EXPECT_EQ(b::load_f32(bytes.data(), 28), -1.0f);
  EXPECT_EQ(b::load_f32(bytes.data(), 32), 270.0f);
  EXPECT_EQ(b::load_f32(bytes.data(), 36), 1.0f) << "view first";
  // The view takes the 64 bytes from 36, which puts the projection at 100; its last element is 15
  // times 0.5.
  EXPECT_EQ(b::load_f32(bytes.data(), 100 + 4 * 15), 7.5f) << "then the projection";

  const auto read = surface_of(surface());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->projection, surface().projection);
  EXPECT_EQ(read->camera_position, surface().camera_position);
  EXPECT_FALSE(surface_of(surface(), 1).has_value()) << "not captured this frame";
  using S = qorv_host_api::PresentationSurfaceSnapshot;
  // The rows put a NaN or an infinity into each float group in turn, since one such value anywhere
  // must drop the whole snapshot.
  const std::pair<std::string, std::function<void(S&)>> invalid[] = {
      {"width 0", [](S& s) { s.pixel_width = 0; }},
      {"height 0", [](S& s) { s.pixel_height = 0; }},
      {"NaN in the projection", [](S& s) { s.projection[10] = kNaN; }},
      {"infinite view", [](S& s) { s.view[3] = kInf; }},
      {"NaN position", [](S& s) { s.camera_position[1] = kNaN; }},
      {"infinite forward", [](S& s) { s.camera_forward[2] = -kInf; }},
      {"NaN heading", [](S& s) { s.heading_degrees = kNaN; }},
  };
  for (const auto& [name, change] : invalid) {
    SCOPED_TRACE(name);
    S s = surface();
    change(s);
    EXPECT_FALSE(surface_of(s).has_value());
  }
}

TEST(Metrics, AllFourSizesOrNothing) {
  // Encodes the sizes and reads them back with a fresh script each time, so that each case below
  // differs from the valid one in one value only.
  const auto metrics_of = [](qorv_host_api::DisplayMetrics m, std::uint32_t status = 0) {
    reset();
    script.record.resize(16);
    wr::encode_display_metrics(m, std::span<std::uint8_t, 16>(script.record.data(), 16));
    script.status = status;
    RawProductHost host = host_of(HostGroup::DisplayMetrics, {scripted::fn(&copy_record)});
    return host.read_display_metrics();
  };
  EXPECT_EQ(metrics_of({2560, 1440, 1280, 720}), (qorv_host_api::DisplayMetrics{2560, 1440, 1280, 720}));
  EXPECT_FALSE(metrics_of({0, 1440, 1280, 720}));
  EXPECT_FALSE(metrics_of({2560, 0, 1280, 720}));
  EXPECT_FALSE(metrics_of({2560, 1440, 0, 720}));
  EXPECT_FALSE(metrics_of({2560, 1440, 1280, 0}));
  EXPECT_FALSE(metrics_of({2560, 1440, 1280, 720}, 1));
  RawProductHost host = without_groups();
  EXPECT_FALSE(host.read_display_metrics());
}

TEST(Telemetry, ReadKeepsOnlyWellFormedRecords) {
  const auto telemetry_of = [](qorv_host_api::LocalLightingTelemetry t, std::uint32_t status = 0) {
    reset();
    script.record.resize(44);
    wr::encode_local_lighting_telemetry(t, std::span<std::uint8_t, 44>(script.record.data(), 44));
    script.status = status;
    RawProductHost host = host_of(HostGroup::LocalLightingTelemetry, {scripted::fn(&copy_record)});
    return host.read_local_lighting_telemetry();
  };
  // Eleven 4-byte fields make the 44-byte record. The eighth is at offset 28, the ninth, a float,
  // at 32 and the last at 40.
  const qorv_host_api::LocalLightingTelemetry good{40, 32, 48, 8, 200, 1500, 12, 4096, 2.5f, 1, 1};
  std::array<std::uint8_t, 44> bytes{};
  wr::encode_local_lighting_telemetry(good, bytes);
  EXPECT_EQ(b::load_u32(bytes.data(), 28), 4096u);
  EXPECT_EQ(b::load_f32(bytes.data(), 32), 2.5f);
  EXPECT_EQ(b::load_u32(bytes.data(), 40), 1u);
  EXPECT_EQ(telemetry_of(good), good);
  auto broken = good;
  // One count changes and the rest stays as in the accepted record, so this value alone makes the
  // host drop the whole reading.
  broken.selected_lights = 41;
  EXPECT_FALSE(telemetry_of(broken));
  EXPECT_FALSE(telemetry_of(good, 1));
}

TEST(ExitRequest, TakenOnlyWithAGroup) {
  // Static because the function below has to be a plain function pointer: a lambda that captured a
  // local counter could not be converted to one.
  static int requests = 0;
  void (*request)(void*) = [](void*) { ++requests; };
  RawProductHost host = host_of(HostGroup::ExitRequest, {scripted::fn(request)});
  EXPECT_TRUE(host.request_exit());
  EXPECT_EQ(requests, 1);
  RawProductHost none = without_groups();
  EXPECT_FALSE(none.request_exit());
  // The count stays at 1, so the refused request did not reach the function of the first host.
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace entry_abi_window_services_test
}  // namespace qorv_entry_abi
