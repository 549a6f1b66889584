#include "qorv_json/escapes.h"

#include <cstdint>
#include <cstring>

namespace qorv_json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of `word` below `limit` (limit <= 0x80). Bytes
// above the lowest flagged one may be flagged wrongly, the lowest never is.
constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit) {
  return (word - kOnes * limit) & ~word & kHighBits;
}
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t byte) { return bytes_below(word ^ (kOnes * byte), 1); }

bool needs_escape(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

}  // namespace

std::size_t unescaped_prefix(std::string_view text) {
  const char* const begin = text.data();
  const char* at = begin;
  const char* const end = begin + text.size();
  while (end - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t stop = bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20);
    if (stop != 0) return static_cast<std::size_t>(at - begin) + static_cast<std::size_t>(__builtin_ctzll(stop) / 8);
    at += 8;
  }
  while (at != end && !needs_escape(*at)) ++at;
  return static_cast<std::size_t>(at - begin);
}

}  // namespace qorv_json
