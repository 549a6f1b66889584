/*
 * Writes CBOR items one after another into a fixed buffer of N bytes. The item methods build an
 * initial byte and argument or a single marker byte, and append through put and put_byte, which
 * refuse with a capacity error whatever does not fit. The encoder does not track nesting, so
 * callers must pair begin_indefinite with end_indefinite. An item that fails halfway leaves its
 * first bytes in the buffer.
 */
#include "qorv_protocol/encoder.h"

#include <cstring>

namespace qorv_protocol {

// length_ never exceeds N, so the subtraction cannot wrap, whereas adding the sizes first could. A
// refused span writes nothing.
template <std::size_t N>
CodecResult<void> Encoder<N>::put(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > N - length_) return std::unexpected(ProtocolCodecError::capacity());
  if (!bytes.empty()) std::memcpy(buffer_.data() + length_, bytes.data(), bytes.size());
  length_ += bytes.size();
  return {};
}

template <std::size_t N>
CodecResult<void> Encoder<N>::put_byte(std::uint8_t byte) {
  if (length_ == N) return std::unexpected(ProtocolCodecError::capacity());
  buffer_[length_++] = byte;
  return {};
}

// Picks the shortest form for the value and stores the argument big-endian. For 500 with major
// type 0 the width is 2, giving 0x19 0x01 0xF4.
template <std::size_t N>
CodecResult<void> Encoder<N>::argument(std::uint8_t major, std::uint64_t value) {
  const auto top = static_cast<std::uint8_t>((major & 7u) << 5);
  std::array<std::uint8_t, 8> following{};
  std::size_t width = 0;
  std::uint8_t initial = 0;
  if (value < cbor::kOneByteArgument) {
    initial = static_cast<std::uint8_t>(top | value);
  } else if (value <= 0xFF) {
    initial = top | 24u;
    width = 1;
  } else if (value <= 0xFFFF) {
    initial = top | 25u;
    width = 2;
  } else if (value <= 0xFFFF'FFFFu) {
    initial = top | 26u;
    width = 4;
  } else {
    initial = top | 27u;
    width = 8;
  }
  for (std::size_t i = 0; i < width; ++i) following[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  // The initial byte goes in while there is room for it; the argument only whole.
  if (auto r = put_byte(initial); !r) return r;
  return put(std::span(following.data(), width));
}

template <std::size_t N>
CodecResult<void> Encoder<N>::unsigned_integer(std::uint64_t value) {
  return argument(cbor::kUnsigned, value);
}

// CBOR stores a negative number as -1 - value: -500 becomes 499, written 0x39 0x01 0xF3.
template <std::size_t N>
CodecResult<void> Encoder<N>::integer(std::int64_t value) {
  if (value >= 0) return argument(cbor::kUnsigned, static_cast<std::uint64_t>(value));
  // -1 - value, computed without overflow for the most negative value.
  return argument(cbor::kNegative, ~static_cast<std::uint64_t>(value));
}

// The length counts bytes, not characters. If the head fits and the bytes do not, the head stays
// behind.
template <std::size_t N>
CodecResult<void> Encoder<N>::text(std::string_view bytes) {
  if (auto r = argument(cbor::kText, bytes.size()); !r) return r;
  return put(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

template <std::size_t N>
CodecResult<void> Encoder<N>::byte_string(std::span<const std::uint8_t> bytes) {
  if (auto r = argument(cbor::kBytes, bytes.size()); !r) return r;
  return put(bytes);
}

template <std::size_t N>
CodecResult<void> Encoder<N>::boolean(bool value) {
  return put_byte(value ? cbor::kTrue : cbor::kFalse);
}

template <std::size_t N>
CodecResult<void> Encoder<N>::null() {
  return put_byte(cbor::kNull);
}

template <std::size_t N>
CodecResult<void> Encoder<N>::begin_indefinite(std::uint8_t major) {
  return put_byte(static_cast<std::uint8_t>(((major & 7u) << 5) | cbor::kIndefinite));
}

template <std::size_t N>
CodecResult<void> Encoder<N>::end_indefinite() {
  return put_byte(cbor::kBreak);
}

// The template bodies live in this source file, so a further capacity needs its own line here to
// link.
template class Encoder<kDatagramCapacity>;
template class Encoder<kMessageCapacity>;
template class Encoder<kDocumentCapacity>;

}  // namespace qorv_protocol
