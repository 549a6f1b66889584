// ui-text: the interface text engine on the shipped fonts, from the command
// line (docs/ui-text.md).
//
//   ui-text layout [OPTIONS] TEXT
//       `lines=N width=W height=H glyphs=G overflowed=0|1 truncated=0|1
//        faces=F,F,...` (the face of each laid-out glyph)
//   ui-text measure [OPTIONS] TEXT
//       the host's text measurement: `width=W height=H lines=N baseline=B`,
//       or `status=1` (exit 1) when it refuses
//
//   OPTIONS: --size S (16) --line-height L (20) --weight W (400) --italic
//            --width PX (1000000000: no wrapping) --lines N (512)
//            --spacing X (0) --fonts DIR (assets/fonts) --stdin (TEXT is
//            read from standard input instead of the last argument)
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/window_records.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_native/ui_text.h"
#include "qorv_tool/tool_io.h"

namespace {

using namespace qorv_native;
namespace ws = qorv_entry_abi::window_services;
namespace wr = qorv_entry_abi::window_records;

// The tool name goes in front of the error lines, as in "ui-text: /nonexistent/InterVariable.ttf:
// cannot be loaded as a font".
constexpr std::string_view kTool = "ui-text";
constexpr std::string_view kSynopsis =
    "ui-text layout|measure [--size S] [--line-height L] [--weight W] [--italic] [--width PX] [--lines N] "
    "[--spacing X] [--fonts DIR] [--stdin | TEXT]";
// Larger than a measured text may be, so the refusal is the engine's.
constexpr std::size_t kMostStdinBytes = 1u << 20;

// The numbers are kept as 64-bit integers, wider than the engine's parameters, so an out-of-range
// value gets past parsing and is clamped just before the engine call. The text is optional so that
// an empty argument, which is a valid text of one line and no glyphs, differs from no text at all.
struct Options {
  float size = 16.0f;
  float lineHeight = 20.0f;
  std::int64_t weight = 400;
  bool italic = false;
  std::int64_t width = kUiTextUnboundedWidth;
  std::int64_t lines = kUiTextLayoutLines;
  float spacing = 0.0f;
  std::string fonts = "assets/fonts";
  bool fromStdin = false;
  std::optional<std::string> text;
};

// Accepts the argument only when the whole of it is one number: "12px" parses as 12 but stops
// before the end, so it gives nullopt, as do an empty string and a value T cannot hold. A leading
// plus sign or space is refused too, because from_chars takes neither.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Walks the arguments after the command word. Any mistake gives nullopt, which run answers with
// the usage line. An option given twice keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Steps i onto the value, so the loop does not read it again as an option or as the text. This
    // is also why "--width -1" reaches the engine as a number. With no argument left, i stays put
    // and the option fails.
    const auto takeFloat = [&](float* out) {
      const auto v = hasValue ? number<float>(argv[++i]) : std::nullopt;
      if (v) *out = *v;
      return v.has_value();
    };
    const auto takeInt = [&](std::int64_t* out) {
      const auto v = hasValue ? number<std::int64_t>(argv[++i]) : std::nullopt;
      if (v) *out = *v;
      return v.has_value();
    };
    bool ok = true;
    if (a == "--size") {
      ok = takeFloat(&o.size);
    } else if (a == "--line-height") {
      ok = takeFloat(&o.lineHeight);
    } else if (a == "--weight") {
      ok = takeInt(&o.weight);
    } else if (a == "--italic") {
      o.italic = true;
    } else if (a == "--width") {
      ok = takeInt(&o.width);
    } else if (a == "--lines") {
      ok = takeInt(&o.lines);
    } else if (a == "--spacing") {
      ok = takeFloat(&o.spacing);
    } else if (a == "--fonts") {
      ok = hasValue;
      if (ok) o.fonts = argv[++i];
    } else if (a == "--stdin") {
      // Only noted here; standard input is read once the whole command line has proved well
      // formed.
      o.fromStdin = true;
    } else if (!a.starts_with("--") && !o.text) {
      // The first argument without a leading "--" is the text, and a second one falls through to
      // the error below. A text that itself begins with "--" has to come through --stdin.
      o.text = std::string(a);
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  // Exactly one source of text is needed: the two sides are equal when both --stdin and a text
  // were given, or neither.
  if (o.fromStdin == o.text.has_value()) return std::nullopt;
  if (o.fromStdin) {
    std::string input;
    char buffer[4096];
    std::size_t n = 0;
    // Reading stops soon after the limit is passed, so endless input cannot fill memory. Exactly
    // 1048576 bytes are still accepted; one more makes the size test below refuse them.
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0 && input.size() <= kMostStdinBytes) {
      input.append(buffer, n);
    }
    if (input.size() > kMostStdinBytes) return std::nullopt;
    o.text = std::move(input);
  }
  return o;
}

// Shortest text that reads back as the same float.
std::string shortest(float value) {
  // to_chars writes no terminating zero, so the string is cut at the returned end. Whole values
  // print without a fraction, 20.0f as "20", and large ones may take exponent form, 1000000.0f as
  // "1e+06".
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? std::string(text.data(), end) : std::string("nan");
}

// Saturates instead of wrapping: 4294967297 becomes 2147483647, where a bare cast would turn it
// into a plausible 1.
std::int32_t clampToI32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The fonts start-up loads, in its order; false with one line on standard
// error when one cannot be used.
bool loadFonts(const std::string& folder) {
  const std::string primary = folder + "/InterVariable.ttf";
  if (!uiTextInitialize(primary.c_str())) {
    qorv_tool::fail(kTool, primary + ": cannot be loaded as a font", qorv_tool::kExitUnreadable);
    return false;
  }
  const char* fallbacks[] = {"NotoSansArabicVariable.ttf", "NotoSansSymbols2-Regular.ttf"};
  for (int i = 0; i < 2; ++i) {
    const std::string path = folder + "/" + fallbacks[i];
    // The call must return the face index the font was given. The primary font is face 0, so the
    // Arabic font has to become 1 and the symbol font 2; the numbers printed after faces= depend
    // on this order.
    if (uiTextRegisterFallbackFont(path.c_str()) != i + 1) {
      qorv_tool::fail(kTool, path + ": cannot be loaded as a font", qorv_tool::kExitUnreadable);
      return false;
    }
  }
  return true;
}

// Lays the text out directly through the engine. The buffers have the full sizes passed as
// capacities, and only the first glyphCount glyphs are read back.
int layout(const Options& o) {
  std::vector<UiShapedGlyph> glyphs(kUiTextLayoutGlyphs);
  std::vector<UiTextLine> lines(kUiTextLayoutLines);
  UiTextLayout result;
  // The length is tested first, so the cast to a 32-bit length in the call cannot change it.
  if (o.text->size() > INT32_MAX ||
      !uiTextLayoutUtf8(o.text->data(), static_cast<std::int32_t>(o.text->size()), clampToI32(o.weight),
                        o.italic ? 1 : 0, clampToI32(o.width), clampToI32(o.lines), o.size, o.lineHeight, o.spacing,
                        glyphs.data(), kUiTextLayoutGlyphs, lines.data(), kUiTextLayoutLines, &result)) {
    return qorv_tool::fail(kTool, "the text engine refused the layout", qorv_tool::kExitRefused);
  }
  std::string faces;
  for (std::int32_t i = 0; i < result.glyphCount; ++i) {
    if (i > 0) faces += ',';
    faces += std::to_string(glyphs[static_cast<std::size_t>(i)].faceIndex);
  }
  std::printf("lines=%d width=%s height=%s glyphs=%d overflowed=%u truncated=%u faces=%s\n", result.lineCount,
              shortest(result.width).c_str(), shortest(result.height).c_str(), result.glyphCount, result.overflowed,
              result.truncated, faces.c_str());
  return qorv_tool::kExitOk;
}

// Takes the path of a host request: the options are encoded into a request record, and the answer
// is decoded from a second record.
int measure(const Options& o) {
  qorv_host_api::TextMeasureRequest request;
  request.text = *o.text;
  request.size = o.size;
  request.line_height = o.lineHeight;
  // The field is unsigned, so a negative weight becomes 0 instead of wrapping to a huge one; the
  // engine then refuses 0. The line limit below is treated the same way, while the width stays
  // signed and lets -1 through to be refused.
  request.weight = static_cast<std::uint32_t>(std::clamp<std::int64_t>(o.weight, 0, UINT32_MAX));
  request.italic = o.italic;
  request.maximum_width = clampToI32(o.width);
  request.maximum_lines = static_cast<std::uint32_t>(std::clamp<std::int64_t>(o.lines, 0, UINT32_MAX));
  request.letter_spacing = o.spacing;
  alignas(8) std::array<std::uint8_t, ws::kTextMeasureRequestBytes> encoded{};
  alignas(8) std::array<std::uint8_t, ws::kTextMeasurementBytes> answer{};
  wr::encode_text_measure_request(request, encoded);
  // A text longer than the record's length field can say is refused here.
  if (o.text->size() > UINT32_MAX || measureHostText(nullptr, encoded.data(), answer.data()) != 0) {
    // A refusal is a result of this command, so it goes to standard output, unlike the error line
    // layout writes.
    std::printf("status=1\n");
    return qorv_tool::kExitRefused;
  }
  const auto m = wr::decode_text_measurement(answer);
  std::printf("width=%s height=%s lines=%u baseline=%s\n", shortest(m.width).c_str(), shortest(m.height).c_str(),
              m.line_count, shortest(m.first_baseline).c_str());
  return qorv_tool::kExitOk;
}

// Checks the command word and options before loading fonts, so a usage error needs no font folder.
int run(int argc, char** argv) {
  if (argc < 2) return qorv_tool::usage(kSynopsis);
  const std::string_view command = argv[1];
  if (command != "layout" && command != "measure") return qorv_tool::usage(kSynopsis);
  const auto options = parse(argc, argv);
  if (!options) return qorv_tool::usage(kSynopsis);
  if (!loadFonts(options->fonts)) {
    // A fallback font can fail after the primary one was loaded, so the engine is shut down on
    // this path too. loadFonts has already reported the error.
    uiTextShutdown();
    return qorv_tool::kExitUnreadable;
  }
  const int status = command == "layout" ? layout(*options) : measure(*options);
  uiTextShutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
