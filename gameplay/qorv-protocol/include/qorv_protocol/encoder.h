#pragma once
// Encoder<N>: writes CBOR items into a fixed array of N bytes and refuses to
// pass it. Nothing allocates; the bytes live inside the encoder, which is the
// encoded message that codecs return.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

// Every write returns Capacity when it does not fit. A failed write may leave
// a head without its argument or payload behind: the caller abandons the
// encoder on the first failure, so no partial message is ever used.
template <std::size_t N>
class Encoder {
 public:
  static constexpr std::size_t kCapacity = N;

  // A head of `major` (0..7) with `value` as its argument, in the shortest
  // form: 0..23 in the initial byte, then 1, 2, 4 or 8 big-endian bytes.
  CodecResult<void> argument(std::uint8_t major, std::uint64_t value);
  // Major type 0.
  CodecResult<void> unsigned_integer(std::uint64_t value);
  // Major type 0 for value >= 0, else major type 1 with argument -1 - value.
  CodecResult<void> integer(std::int64_t value);
  // Head of major type 3 with the byte length, then the bytes (UTF-8 is the
  // caller's to guarantee).
  CodecResult<void> text(std::string_view bytes);
  // Head of major type 2 with the byte length, then the bytes.
  CodecResult<void> byte_string(std::span<const std::uint8_t> bytes);
  // 0xF4 or 0xF5.
  CodecResult<void> boolean(bool value);
  // 0xF6.
  CodecResult<void> null();
  // The indefinite-length head of an array (0x9F) or map (0xBF).
  CodecResult<void> begin_indefinite(std::uint8_t major);
  // The break byte 0xFF that ends an indefinite container.
  CodecResult<void> end_indefinite();

  // The bytes written so far.
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), length_}; }
  std::size_t size() const { return length_; }

  friend bool operator==(const Encoder& a, const Encoder& b) {
    return a.length_ == b.length_ && std::equal(a.buffer_.begin(), a.buffer_.begin() + a.length_, b.buffer_.begin());
  }

 private:
  CodecResult<void> put(std::span<const std::uint8_t> bytes);
  CodecResult<void> put_byte(std::uint8_t byte);

  std::array<std::uint8_t, N> buffer_{};
  std::size_t length_ = 0;
};

extern template class Encoder<kDatagramCapacity>;
extern template class Encoder<kMessageCapacity>;
extern template class Encoder<kDocumentCapacity>;

}  // namespace qorv_protocol
