/*
 * Decodes padded Base64 text into bytes, one group of four characters at a time, with separate
 * refusals for a bad length, a bad character and bad padding.
 */
#include "qorv_arena_data/base64.h"

#include "support.h"

namespace qorv_arena_data::prepared::tables {

using detail::refuse;

namespace {

// The value of an alphabet character, or -1 (the padding character included).
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

ArenaResult<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  constexpr std::string_view kAlphabet = "runtime material Base64 alphabet is invalid";
  constexpr std::string_view kPadding = "runtime material Base64 padding is invalid";
  if (text.size() % 4 != 0) return refuse("runtime material Base64 length is invalid");
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  // Three bytes per group is the upper bound; padding in the last group leaves one or two fewer.
  ARENA_TRY(detail::reserve(out, text.size() / 4 * 3, "prepared material allocation failed"));
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const int a = sextet(text[at]);
    const int b = sextet(text[at + 1]);
    if (a < 0 || b < 0) return refuse(kAlphabet);
    // For "TWE=" the values are 19, 22 and 4: this byte is 19 * 4 + 22 / 16 = 77, and the next is
    // (22 * 16 + 4 / 4) % 256 = 97.
    out.push_back(static_cast<std::uint8_t>((a * 4 + b / 16) % 256));
    if (text[at + 2] == '=') {
      // Padding may stand only in the last group, and the bits it leaves unused must be zero, so
      // "TQ==" passes (Q is 16) while "TR==" (R is 17) is refused.
      if (!last || b % 16 != 0 || text[at + 3] != '=') return refuse(kPadding);
      break;
    }
    const int c = sextet(text[at + 2]);
    if (c < 0) return refuse(kAlphabet);
    out.push_back(static_cast<std::uint8_t>((b * 16 + c / 4) % 256));
    if (text[at + 3] == '=') {
      if (!last || c % 4 != 0) return refuse(kPadding);
      break;
    }
    const int d = sextet(text[at + 3]);
    if (d < 0) return refuse(kAlphabet);
    out.push_back(static_cast<std::uint8_t>((c * 64 + d) % 256));
  }
  out.shrink_to_fit();
  return out;
}

}  // namespace qorv_arena_data::prepared::tables
