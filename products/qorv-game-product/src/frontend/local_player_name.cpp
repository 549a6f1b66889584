/*
 * Turns raw text into a tidy local player name and finds where the text's grapheme clusters, the
 * characters a reader sees, begin and end. Normalizing first rewrites the input one code point at
 * a time, dropping controls and folding white space, then asks the boundary function for the
 * clusters of the result and cuts at the last one that fits both limits. The boundary function
 * decides each split from two neighbouring code points plus one flag for regional indicators. When
 * nothing usable is left, the default name is returned.
 */
#include "qorv_game_product/frontend/local_player_name.h"

#include <cstdint>

#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

bool in(char32_t c, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

bool is_white_space(char32_t c) {
  return in(c, {{0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}});
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool extends(char32_t c) {
  return in(c, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
                {0x05C4, 0x05C5}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED},
                {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D},
                {0x08D3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
                {0x0951, 0x0957}, {0x0962, 0x0963}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200D, 0x200D},
                {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0100, 0xE01EF}});
}

bool is_spacing_mark(char32_t c) {
  return in(c, {{0x0903, 0x0903}, {0x093B, 0x093B}, {0x093E, 0x0940}, {0x0949, 0x094C}, {0x0982, 0x0983},
                {0x09BF, 0x09C0}, {0x09C7, 0x09C8}, {0x09CB, 0x09CC}});
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

enum class Hangul : std::uint8_t { Other, L, V, T, LV, LVT };

Hangul hangul(char32_t c) {
  if (in(c, {{0x1100, 0x115F}, {0xA960, 0xA97C}})) return Hangul::L;
  if (in(c, {{0x1160, 0x11A7}, {0xD7B0, 0xD7C6}})) return Hangul::V;
  if (in(c, {{0x11A8, 0x11FF}, {0xD7CB, 0xD7FB}})) return Hangul::T;
  // The precomposed syllables come in blocks of 28, the first of each block having no trailing
  // consonant. 0xAC00 and 0xAC1C (offset 28) are LV, while 0xAC01 (offset 1) is LVT.
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Hangul::LV : Hangul::LVT;
  return Hangul::Other;
}

// Lets a syllable spelled in separate parts stay whole: 0x1112, 0x1161, 0x11AB classify as L, V,
// T, and both pairs join.
bool hangul_joins(char32_t previous, char32_t current) {
  const Hangul a = hangul(previous);
  const Hangul b = hangul(current);
  switch (a) {
    case Hangul::L:
      return b == Hangul::L || b == Hangul::V || b == Hangul::LV || b == Hangul::LVT;
    case Hangul::V:
    case Hangul::LV:
      return b == Hangul::V || b == Hangul::T;
    case Hangul::LVT:
    case Hangul::T:
      return b == Hangul::T;
    case Hangul::Other:
      return false;
  }
  return false;
}

// Whether a cluster boundary falls between two characters.
bool is_boundary(char32_t previous, char32_t current, bool pairing) {
  if (previous == 0x0D && current == 0x0A) return false;
  // Must precede the joining rules below, so that a combining mark after a control starts its own
  // cluster.
  if (is_control(previous) || is_control(current)) return true;
  if (extends(current)) return false;
  if (is_spacing_mark(current) || previous == 0x200D) return false;
  if (hangul_joins(previous, current)) return false;
  if (is_regional_indicator(previous) && is_regional_indicator(current) && pairing) return false;
  return true;
}

std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

}  // namespace

std::vector<std::size_t> local_name_grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> out{0};
  std::size_t at = 0;
  char32_t previous = 0;
  bool pairing = false;
  while (at < text.size()) {
    const auto decoded = veva_varu::utf8::decode(text, at);
    if (!decoded) break;
    const char32_t c = decoded->code_point;
    bool boundary = false;
    if (at > 0) {
      boundary = is_boundary(previous, c, pairing);
      if (boundary) out.push_back(at);
    }
    // The flag is true while one indicator waits for a partner. Four in a row set it true, false,
    // true, false, so the third starts a new cluster and the second and fourth do not.
    if (is_regional_indicator(c)) {
      pairing = !pairing;
    } else if (boundary) {
      pairing = false;
    }
    previous = c;
    at += decoded->length;
  }
  if (at > 0) out.push_back(at);
  return out;
}

std::string normalize_local_player_name(std::string_view text) {
  std::string written;
  bool pending_space = false;
  char buffer[4];
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = veva_varu::utf8::decode(text, at);
    if (!decoded) break;
    at += decoded->length;
    const char32_t c = decoded->code_point;
    // Tested before is_control because tab, line feed and 0x85 are in both sets, and they must
    // separate words rather than vanish. The space is written only when a later character arrives,
    // so leading and trailing runs leave none.
    if (is_white_space(c)) {
      pending_space = !written.empty();
      continue;
    }
    if (is_control(c)) continue;
    if (pending_space) written.push_back(' ');
    pending_space = false;
    written.append(buffer, veva_varu::utf8::encode(c, buffer));
  }
  if (written.empty()) return std::string(kDefaultLocalPlayerName);

  // The longest run of whole clusters within both limits.
  const std::vector<std::size_t> boundaries = local_name_grapheme_boundaries(written);
  std::size_t cut = 0;
  std::size_t units = 0;
  std::size_t counted_to = 0;
  // Index 0 is the start of the text, so boundaries[i] ends cluster i. A cluster that overflows
  // the UTF-16 limit leaves cut at the end of the one before it.
  for (std::size_t i = 1; i < boundaries.size() && i <= kMaxLocalNameClusters; ++i) {
    for (std::size_t at = counted_to; at < boundaries[i];) {
      const auto decoded = veva_varu::utf8::decode(written, at);
      units += utf16_units(decoded->code_point);
      at += decoded->length;
    }
    counted_to = boundaries[i];
    if (units > kMaxLocalNameUtf16Units) break;
    cut = boundaries[i];
  }
  // A cut just after a space would keep it at the end, and the name would
  // not read back the same.
  while (cut > 0 && written[cut - 1] == ' ') --cut;
  // Reached when the first cluster alone is over the UTF-16 limit, since the text never starts
  // with a space.
  if (cut == 0) return std::string(kDefaultLocalPlayerName);
  return written.substr(0, cut);
}

}  // namespace qorv_game_product
