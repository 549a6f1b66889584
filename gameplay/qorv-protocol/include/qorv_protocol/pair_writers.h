#pragma once
// Key/value writers of the message codecs: a text key followed by one value,
// into an encoder of any capacity, or into anything with the encoder's writes
// (the replication codecs count a record's bytes with the same writers). Each
// returns Capacity when the pair does not fit (the encoder is then abandoned).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qorv_protocol/encoder.h"

namespace qorv_protocol {

// Key, then the value as a signed integer (major type 0 or 1).
template <typename Out>
CodecResult<void> pair_integer(Out& encoder, std::string_view key, std::int64_t value) {
  if (auto r = encoder.text(key); !r) return r;
  return encoder.integer(value);
}

// Key, then the value as an unsigned integer (major type 0).
template <typename Out>
CodecResult<void> pair_unsigned(Out& encoder, std::string_view key, std::uint64_t value) {
  if (auto r = encoder.text(key); !r) return r;
  return encoder.unsigned_integer(value);
}

// Key, then a text value.
template <typename Out>
CodecResult<void> pair_text(Out& encoder, std::string_view key, std::string_view value) {
  if (auto r = encoder.text(key); !r) return r;
  return encoder.text(value);
}

// Key, then 0xF4 or 0xF5.
template <typename Out>
CodecResult<void> pair_bool(Out& encoder, std::string_view key, bool value) {
  if (auto r = encoder.text(key); !r) return r;
  return encoder.boolean(value);
}

// Key, then a byte string value.
template <typename Out>
CodecResult<void> pair_bytes(Out& encoder, std::string_view key, std::span<const std::uint8_t> value) {
  if (auto r = encoder.text(key); !r) return r;
  return encoder.byte_string(value);
}

}  // namespace qorv_protocol
