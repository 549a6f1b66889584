// Text helpers of the frontend.
#include "qorv_game_product/frontend/rendering.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "veva_varu/panic.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::frontend::rendering {
namespace {

using qorv_host_api::GameplayRecordingState;

enum class Casing : std::uint8_t { Lower, Upper };

// The full Unicode default case mapping of `text` (the root locale:
// special casing such as "ß" -> "SS" and the final sigma included).
// Bytes that are not UTF-8 come back unchanged.
std::string mapped(std::string_view text, Casing casing) {
  // Plain ASCII needs no ICU: the root locale maps these letters one to one, so the length stays
  // the same.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (casing == Casing::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (casing == Casing::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  if (!veva_varu::utf8::is_valid(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) veva_varu::panic("the case mapping did not open");
  // A first guess at the size, since a mapping may lengthen the text. If it is too small, the loop
  // below runs once more with the length ICU asks for.
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const auto convert = casing == Casing::Lower ? ucasemap_utf8ToLower : ucasemap_utf8ToUpper;
    const int32_t length = convert(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
    // On overflow ICU still reports the full length needed. The status is reset at the top of the
    // loop because ICU functions do nothing when entered with a failure status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    ucasemap_close(map);
    if (U_FAILURE(status)) veva_varu::panic("the case mapping failed on valid UTF-8");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  ucasemap_close(map);
  veva_varu::panic("the case mapping did not settle its length");
}

// One word of a name: lower case, its first character in upper case.
std::string word(std::string_view piece) {
  // `piece` must not be empty, which arena_display_name ensures: with an empty one `head` would be
  // 1, and taking the rest from there would throw.
  const std::string lower = mapped(piece, Casing::Lower);
  const auto first = veva_varu::utf8::decode(lower, 0);
  // Measured in bytes, so a first letter such as "é" is raised whole. If the text does not decode,
  // one byte is split off instead.
  const std::size_t head = first ? first->length : 1;
  return mapped(std::string_view(lower).substr(0, head), Casing::Upper) + lower.substr(head);
}

// Whether `text` holds a character that is not white space; text that is
// not UTF-8 counts as holding one.
bool has_visible_character(std::string_view text) {
  if (!veva_varu::utf8::is_valid(text)) return !text.empty();
  // A double negative: if it is not true that no character is visible, at least one is. Empty text
  // therefore gives false.
  return !veva_varu::utf8::none_of(text, [](char32_t c) { return !veva_varu::unicode::is_white_space(c); });
}

}  // namespace

std::string upper_case(std::string_view text) { return mapped(text, Casing::Upper); }

std::string whole_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  std::array<char, 64> buffer{};
  // Whole values keep one decimal, so 3 reads "3.0". Others take the shortest text that reads back
  // as the same float, such as "0.1"; infinity goes that way too, since it fails the isfinite
  // test.
  if (std::isfinite(value) && value - std::trunc(value) == 0.0f) {
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, 1);
    if (error != std::errc()) veva_varu::panic("a float did not fit its text");
    return std::string(buffer.data(), end);
  }
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) veva_varu::panic("a float did not fit its text");
  return std::string(buffer.data(), end);
}

// Splits at '-' and '_' and skips empty pieces: "frozen--orbit_2" becomes "Frozen Orbit 2". An
// identifier that is empty or made of separators alone gives "Unknown Arena".
std::string arena_display_name(std::string_view arena_id) {
  std::string out;
  std::size_t at = 0;
  while (at <= arena_id.size()) {
    // With no separator left, find_first_of returns npos, which min turns into the size; `at` then
    // moves past the end and the loop stops.
    const std::size_t end = std::min(arena_id.find_first_of("-_", at), arena_id.size());
    if (end > at) {
      if (!out.empty()) out += ' ';
      out += word(arena_id.substr(at, end - at));
    }
    at = end + 1;
  }
  return out.empty() ? "Unknown Arena" : out;
}

// Divisions drop the remainder: 1.5 GiB shows as "1 GiB", and anything below 1024 bytes as "0
// KiB".
std::string format_recording_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kGib = 1ull << 30;
  constexpr std::uint64_t kMib = 1ull << 20;
  if (bytes >= kGib) return std::to_string(bytes / kGib) + " GiB";
  if (bytes >= kMib) return std::to_string(bytes / kMib) + " MiB";
  return std::to_string(bytes >> 10) + " KiB";
}

std::string recording_status_detail(const qorv_host_api::GameplayRecordingSnapshot& snapshot) {
  switch (snapshot.state) {
    case GameplayRecordingState::Unavailable: return "This platform does not provide the recording backend.";
    case GameplayRecordingState::Ready: {
      const std::string_view path = snapshot.latest_clip_path;
      const std::size_t slash = path.rfind('/');
      // Shows the file name alone. A missing path, or one that ends in '/', leaves the name empty
      // and falls back to the general message.
      const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
      return name.empty() ? "Recording saved." : std::string(name);
    }
    case GameplayRecordingState::Preparing:
      return "Resolving this game window and software encoder. Gameplay continues.";
    case GameplayRecordingState::Recording:
      return "Complete game window, video only.";
    case GameplayRecordingState::Finalizing:
      return "Writing the final MP4 index. Keep playing while the clip is made shareable.";
    case GameplayRecordingState::Failed:
      // An error made of white space alone would show as a blank row, so it gets the general text
      // instead.
      if (has_visible_character(snapshot.last_error)) return snapshot.last_error;
      return "Recording stopped safely. Open Recording settings for recovery.";
  }
  // Reached only by a state value that none of the cases names.
  return "This platform does not provide the recording backend.";
}

}  // namespace qorv_game_product::frontend::rendering
