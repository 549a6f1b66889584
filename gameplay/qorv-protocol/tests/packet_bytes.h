#pragma once
// Byte helpers of the protocol tests: packets written as hex with white space
// between groups, and the hex of what an encoder or decoder produced.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "veva_varu/hex.h"

namespace qorv_protocol_test {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hex with any white space ignored; throws on anything else.
inline Bytes hex_bytes(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += static_cast<char>(std::tolower(c));
  }
  auto bytes = veva_varu::hex::decode_lower(compact);
  if (!bytes) throw std::invalid_argument("bad hex in a test: " + std::string(text));
  return *bytes;
}

inline std::string hex_of(std::span<const std::uint8_t> bytes) { return veva_varu::hex::encode(bytes); }

inline Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Hand-rolled CBOR pieces for building test packets independently of the
// encoder under test: a head in its shortest form, texts, byte strings and
// integers.
inline Bytes cbor_head(std::uint8_t major, std::uint64_t value) {
  const auto top = static_cast<std::uint8_t>(major << 5);
  if (value < 24) return {static_cast<std::uint8_t>(top | value)};
  int width = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFu ? 4 : 8;
  Bytes out{static_cast<std::uint8_t>(top | (width == 1 ? 24 : width == 2 ? 25 : width == 4 ? 26 : 27))};
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}
inline Bytes cbor_text(std::string_view text) { return concat({cbor_head(3, text.size()), ascii(text)}); }
inline Bytes cbor_bytes(const Bytes& bytes) { return concat({cbor_head(2, bytes.size()), bytes}); }
inline Bytes cbor_uint(std::uint64_t value) { return cbor_head(0, value); }
inline Bytes cbor_int(std::int64_t value) {
  return value >= 0 ? cbor_head(0, static_cast<std::uint64_t>(value)) : cbor_head(1, static_cast<std::uint64_t>(-1 - value));
}
inline Bytes cbor_bool(bool value) { return {static_cast<std::uint8_t>(value ? 0xF5 : 0xF4)}; }

// One key and its already-encoded value.
inline Bytes pair(std::string_view key, const Bytes& value) { return concat({cbor_text(key), value}); }

// The indefinite frame of `kind` around the given pairs.
inline Bytes message(std::string_view kind, const Bytes& pairs) {
  return concat({Bytes{0x9F}, cbor_text(kind), Bytes{0xBF}, pairs, Bytes{0xFF, 0xFF}});
}

// An indefinite map of the given pairs.
inline Bytes map_of(const Bytes& pairs) { return concat({Bytes{0xBF}, pairs, Bytes{0xFF}}); }

}  // namespace qorv_protocol_test
