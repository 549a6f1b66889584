/*
 * Walks a JSON text once with a single forward cursor, checking syntax and filling the caller's
 * variables as it goes. The header's read_object and read_array drive it: open enters a container,
 * read_key and the value readers consume its contents, and next decides between another round and
 * the end. Strings take two steps: string_extent finds the closing quote, then unescape validates
 * and decodes the bytes between. A failed read can leave the cursor anywhere, even past the end,
 * so no read may follow one. Trailing bytes go unnoticed until at_document_end is asked.
 */
#include "document_reader.h"

#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include "veva_varu/utf8.h"

namespace qorv_game_product::community::detail {

namespace {

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The four hexadecimal digits of a \u escape at `at`.
std::optional<char32_t> hex_quad(std::string_view raw, std::size_t at) {
  // `at` must not exceed raw.size(), or the unsigned subtraction would wrap; both calls in
  // unescape keep to that.
  if (raw.size() - at < 4) return std::nullopt;
  const char* first = raw.data() + at;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, first + 4, value, 16);
  // from_chars stops at the first byte that is no hexadecimal digit without reporting an error:
  // for 12G4 `end` points at the G, and only the second test refuses it.
  if (error != std::errc() || end != first + 4) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Unescapes the raw bytes of a JSON string into `out`, which has room for
// raw.size() bytes (a string never grows by unescaping). The length written,
// or nothing when a byte is not allowed raw, an escape is unknown, a
// surrogate stands alone or the bytes are not UTF-8.
std::optional<std::size_t> unescape(std::string_view raw, char* out) {
  std::size_t written = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == '\\') {
      // string_extent saw to it that a byte follows every backslash.
      const char escape = raw[i + 1];
      i += 2;
      char plain = 0;
      switch (escape) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto code_point = hex_quad(raw, i);
          if (!code_point) return std::nullopt;
          i += 4;
          // A low surrogate is valid only right after a high one, and the branch below consumes
          // both together, so one met here stands alone.
          if (*code_point >= 0xDC00 && *code_point <= 0xDFFF) return std::nullopt;
          if (*code_point >= 0xD800 && *code_point <= 0xDBFF) {
            if (raw.size() - i < 2 || raw[i] != '\\' || raw[i + 1] != 'u') return std::nullopt;
            const auto low = hex_quad(raw, i + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            i += 6;
            code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
          }
          // At most 4 bytes from the 6 or 12 just read.
          const std::size_t length = veva_varu::utf8::encode(*code_point, out + written);
          if (length == 0) return std::nullopt;
          written += length;
          // The encoded bytes are already in `out`, so the one-character write after the switch
          // must be skipped.
          continue;
        }
        default:
          return std::nullopt;
      }
      out[written++] = plain;
    } else if (byte < 0x20) {
      return std::nullopt;
    } else if (byte < 0x80) {
      out[written++] = static_cast<char>(byte);
      ++i;
    } else {
      const auto decoded = veva_varu::utf8::decode(raw, i);
      if (!decoded) return std::nullopt;
      for (std::size_t k = 0; k < decoded->length; ++k) out[written++] = raw[i + k];
      i += decoded->length;
    }
  }
  return written;
}

}  // namespace

void DocumentReader::skip_white_space() {
  while (at_ < bytes_.size() && is_json_white_space(bytes_[at_])) ++at_;
}

bool DocumentReader::at_document_end() {
  skip_white_space();
  return at_ == bytes_.size();
}

bool DocumentReader::open(char first, char last, bool& more) {
  skip_white_space();
  if (at_ == bytes_.size() || bytes_[at_] != first) return false;
  ++at_;
  skip_white_space();
  // At the end of the text `more` is true, which leaves the failure to the next read, as that
  // finds no byte to start on.
  more = at_ == bytes_.size() || bytes_[at_] != last;
  if (!more) ++at_;
  return true;
}

bool DocumentReader::next(char last, bool& more) {
  skip_white_space();
  if (at_ == bytes_.size()) return false;
  const char c = bytes_[at_++];
  // A comma promises another entry, so in [1,] the next value read meets the bracket and fails;
  // trailing commas are refused that way.
  more = c == ',';
  return more || c == last;
}

bool DocumentReader::string_extent(std::string_view& raw) {
  skip_white_space();
  if (at_ == bytes_.size() || bytes_[at_] != '"') return false;
  const std::size_t start = ++at_;
  while (at_ < bytes_.size()) {
    const char c = bytes_[at_];
    if (c == '"') {
      raw = bytes_.substr(start, at_ - start);
      ++at_;
      return true;
    }
    // Stepping over the byte after a backslash keeps \" from ending the string. If the backslash
    // is the last byte, at_ lands one past the size, the loop ends and the read fails.
    at_ += c == '\\' ? 2 : 1;
  }
  return false;
}

bool DocumentReader::read_key(std::span<const std::string_view> keys, std::size_t& index) {
  if (!read_text(key_)) return false;
  skip_white_space();
  if (at_ == bytes_.size() || bytes_[at_] != ':') return false;
  ++at_;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key_) {
      index = i;
      return true;
    }
  }
  return false;
}

bool DocumentReader::read_text(std::string& out) {
  std::string_view raw;
  if (!string_extent(raw)) return false;
  // Sized to the upper bound first, because unescape writes without checking the room left. If it
  // fails, `out` is left with partly written text.
  out.resize(raw.size());
  const auto length = unescape(raw, out.data());
  if (!length) return false;
  out.resize(*length);
  return true;
}

bool DocumentReader::read_secret(qorv_host_api::SecretValue& out) {
  std::string_view raw;
  if (!string_extent(raw)) return false;
  if (raw.empty()) {
    out = qorv_host_api::SecretValue(nullptr, 0);
    return true;
  }
  // Zero-filled, so the bytes past the unescaped length hold nothing.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[raw.size()]());
  const auto length = unescape(raw, reinterpret_cast<char*>(buffer.get()));
  if (!length) {
    // A failed unescape may already have written part of the secret, so the buffer is wiped before
    // it is freed.
    qorv_host_api::wipe({buffer.get(), raw.size()});
    return false;
  }
  out = qorv_host_api::SecretValue(std::move(buffer), *length);
  return true;
}

bool DocumentReader::read_unsigned(std::uint64_t max, std::uint64_t& out) {
  skip_white_space();
  if (at_ == bytes_.size() || !is_digit(bytes_[at_])) return false;
  std::uint64_t value = 0;
  if (bytes_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < bytes_.size() && is_digit(bytes_[at_])) {
      const auto digit = static_cast<std::uint64_t>(bytes_[at_] - '0');
      // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 still
      // fits and gives the 64-bit maximum; for the digit 6 the limit drops to 1844674407370955160
      // and the number is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
  }
  // A second leading digit after 0, a fraction or an exponent.
  if (at_ < bytes_.size()) {
    const char c = bytes_[at_];
    if (is_digit(c) || c == '.' || c == 'e' || c == 'E') return false;
  }
  if (value > max) return false;
  out = value;
  return true;
}

bool DocumentReader::read_bool(bool& out) {
  skip_white_space();
  const std::string_view rest = bytes_.substr(at_);
  // Only the prefix is tested: in truex the x stays unread, and next or at_document_end then
  // refuses it.
  if (rest.starts_with("true")) {
    out = true;
    at_ += 4;
    return true;
  }
  if (rest.starts_with("false")) {
    out = false;
    at_ += 5;
    return true;
  }
  return false;
}

bool DocumentReader::take_null() {
  skip_white_space();
  if (!bytes_.substr(at_).starts_with("null")) return false;
  at_ += 4;
  return true;
}

}  // namespace qorv_game_product::community::detail
