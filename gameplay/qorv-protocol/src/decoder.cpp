/*
 * Reads CBOR items one after another from a byte span, through a cursor that the methods share.
 * Typed readers take an initial byte, split it into major type and info, and let argument() fetch
 * the value or length; the skip methods walk past an item of any type. Containers are opened with
 * container() and then stepped with next_element() before each element. Strings come back as
 * slices of the input, not copies. A failed call does not put the cursor back, so the decoder may
 * then stand in the middle of an item.
 */
#include "qorv_protocol/decoder.h"

#include <limits>

#include "qorv_protocol/cbor_constants.h"
#include "veva_varu/int_math.h"
#include "veva_varu/utf8.h"

namespace qorv_protocol {

namespace {

// The top three bits are the major type and the low five the info: 0x62 splits into 3 (text) and 2
// (its length).
constexpr std::uint8_t major_of(std::uint8_t initial) { return static_cast<std::uint8_t>(initial >> 5); }
constexpr std::uint8_t info_of(std::uint8_t initial) { return static_cast<std::uint8_t>(initial & 0x1F); }
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

std::optional<std::uint8_t> Decoder::peek() const {
  if (at_end()) return std::nullopt;
  return input_[position_];
}

CodecResult<std::uint8_t> Decoder::take_byte() {
  if (at_end()) return std::unexpected(ProtocolCodecError::unexpected_end());
  return input_[position_++];
}

CodecResult<std::span<const std::uint8_t>> Decoder::take(std::uint64_t count) {
  // Compared with the bytes left rather than as position_ + count, which could wrap for a huge
  // 64-bit length taken from the packet. Passing this test also makes the narrowing to size_t
  // below lossless.
  if (count > input_.size() - position_) return std::unexpected(ProtocolCodecError::unexpected_end());
  const auto slice = input_.subspan(position_, static_cast<std::size_t>(count));
  position_ += static_cast<std::size_t>(count);
  return slice;
}

// Small info values are the argument itself; 24 to 27 mean that 1, 2, 4 or 8 bytes follow. Info 28
// to 31 is malformed, and that includes the indefinite marker, so callers that accept indefinite
// items must handle it before calling.
CodecResult<std::uint64_t> Decoder::argument(std::uint8_t info) {
  if (info < cbor::kOneByteArgument) return info;
  if (info > 27) return std::unexpected(ProtocolCodecError::malformed());
  const std::size_t width = std::size_t{1} << (info - cbor::kOneByteArgument);
  const auto bytes = take(width);
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t value = 0;
  // Big-endian: bytes 01 2C give 1 << 8 | 0x2C = 300. Longer encodings than needed are accepted,
  // so 18 05 reads as 5 just like 05.
  for (const std::uint8_t b : *bytes) value = value << 8 | b;
  return value;
}

CodecResult<std::span<const std::uint8_t>> Decoder::definite_string(std::uint8_t major, std::size_t max) {
  const auto initial = take_byte();
  if (!initial) return std::unexpected(initial.error());
  // A chunked string is refused because the result has to be one contiguous slice of the input.
  if (major_of(*initial) != major || info_of(*initial) == cbor::kIndefinite) {
    return std::unexpected(ProtocolCodecError::malformed());
  }
  const auto length = argument(info_of(*initial));
  if (!length) return std::unexpected(length.error());
  // A field that is merely too long reports the fixed bound, even when its
  // bytes are missing.
  if (*length > max) return std::unexpected(ProtocolCodecError::capacity());
  return take(*length);
}

CodecResult<std::string_view> Decoder::text(std::size_t max) {
  const auto bytes = definite_string(cbor::kText, max);
  if (!bytes) return std::unexpected(bytes.error());
  // The view points into the input, so it must not outlive the packet buffer.
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!veva_varu::utf8::is_valid(view)) return std::unexpected(ProtocolCodecError::malformed());
  return view;
}

CodecResult<std::span<const std::uint8_t>> Decoder::byte_string(std::size_t max) {
  return definite_string(cbor::kBytes, max);
}

CodecResult<std::int64_t> Decoder::integer() {
  const auto initial = take_byte();
  if (!initial) return std::unexpected(initial.error());
  const std::uint8_t info = info_of(*initial);
  if (info == cbor::kIndefinite) return std::unexpected(ProtocolCodecError::malformed());
  // The whole head is read before its type is judged: a cut argument is
  // UnexpectedEnd whatever the major type.
  const auto value = argument(info);
  if (!value) return std::unexpected(value.error());
  switch (major_of(*initial)) {
    case cbor::kUnsigned:
      // CBOR unsigned values reach 2^64 - 1, but the result is signed, so anything above 2^63 - 1
      // is refused before the cast.
      if (*value > kInt64Max) return std::unexpected(ProtocolCodecError::malformed());
      return static_cast<std::int64_t>(*value);
    case cbor::kNegative:
      // -1 - n; n = 2^63 - 1 would give -2^63, which is refused with anything larger.
      if (*value >= kInt64Max) return std::unexpected(ProtocolCodecError::malformed());
      return -1 - static_cast<std::int64_t>(*value);
    default:
      return std::unexpected(ProtocolCodecError::malformed());
  }
}

CodecResult<std::uint64_t> Decoder::unsigned_integer() {
  const auto initial = take_byte();
  if (!initial) return std::unexpected(initial.error());
  // Initial bytes 0x00 to 0x1B are exactly major type 0 with info 0 to 27, so one comparison
  // checks both. The major bits are then zero, which lets the whole byte serve as the info. Unlike
  // integer(), this judges the type before reading the argument, and it accepts the full 64-bit
  // range.
  if (*initial > 0x1B) return std::unexpected(ProtocolCodecError::malformed());
  return argument(*initial);
}

CodecResult<bool> Decoder::boolean() {
  const auto byte = take_byte();
  if (!byte) return std::unexpected(byte.error());
  if (*byte == cbor::kTrue) return true;
  if (*byte == cbor::kFalse) return false;
  return std::unexpected(ProtocolCodecError::malformed());
}

CodecResult<ContainerHead> Decoder::container(std::uint8_t major) {
  const auto initial = take_byte();
  if (!initial) return std::unexpected(initial.error());
  if (major_of(*initial) != major) return std::unexpected(ProtocolCodecError::malformed());
  // The count stays unset because the end is marked by a break byte, which next_element() looks
  // for.
  if (info_of(*initial) == cbor::kIndefinite) return ContainerHead{.indefinite = true};
  // For a map this counts pairs, not items. It is not compared with the input size here, so
  // callers should not reserve memory from it.
  const auto count = argument(info_of(*initial));
  if (!count) return std::unexpected(count.error());
  return ContainerHead{.indefinite = false, .count = *count};
}

// Tells whether another element follows. A definite head is counted down in place, so the same
// head must be passed for the whole container. For an indefinite one the break is consumed when
// found, and a further call would examine the byte after the container.
CodecResult<bool> Decoder::next_element(ContainerHead& head) {
  if (!head.indefinite) {
    if (head.count == 0) return false;
    --head.count;
    return true;
  }
  const auto next = peek();
  if (!next) return std::unexpected(ProtocolCodecError::unexpected_end());
  if (*next != cbor::kBreak) return true;
  ++position_;
  return false;
}

CodecResult<void> Decoder::skip_string(std::uint8_t major, std::uint8_t info) {
  // Skipped strings have their length checked against the input but not their UTF-8, and no
  // maximum length applies.
  if (info != cbor::kIndefinite) {
    const auto length = argument(info);
    if (!length) return std::unexpected(length.error());
    if (auto payload = take(*length); !payload) return std::unexpected(payload.error());
    return {};
  }
  // A run of definite chunks of the same major type, ended by the break.
  for (;;) {
    const auto initial = take_byte();
    if (!initial) return std::unexpected(initial.error());
    if (*initial == cbor::kBreak) return {};
    // Chunks may not be indefinite themselves, so this loop needs no nesting or depth count.
    if (major_of(*initial) != major || info_of(*initial) == cbor::kIndefinite) {
      return std::unexpected(ProtocolCodecError::malformed());
    }
    const auto length = argument(info_of(*initial));
    if (!length) return std::unexpected(length.error());
    if (auto payload = take(*length); !payload) return std::unexpected(payload.error());
  }
}

// Skips one complete item, recursing into containers and tags. The depth limit keeps nested input
// from using up the call stack, and it is tested before a byte is read.
CodecResult<void> Decoder::skip_at_depth(unsigned depth) {
  if (depth > cbor::kMaxSkipDepth) return std::unexpected(ProtocolCodecError::capacity());
  const auto initial = take_byte();
  if (!initial) return std::unexpected(initial.error());
  const std::uint8_t major = major_of(*initial);
  const std::uint8_t info = info_of(*initial);
  switch (major) {
    case cbor::kUnsigned:
    case cbor::kNegative:
    case cbor::kTag: {
      if (info == cbor::kIndefinite) return std::unexpected(ProtocolCodecError::malformed());
      if (auto value = argument(info); !value) return std::unexpected(value.error());
      // A tag is followed by the item it applies to, so skipping goes on with that item. It counts
      // as one level deeper, which bounds a long chain of tags as well.
      if (major == cbor::kTag) return skip_at_depth(depth + 1);
      return {};
    }
    case cbor::kBytes:
    case cbor::kText:
      return skip_string(major, info);
    case cbor::kArray:
    case cbor::kMap: {
      if (info == cbor::kIndefinite) {
        for (;;) {
          // The break is looked for before recursing, since skip_at_depth() would reject it as a
          // malformed item.
          const auto next = peek();
          if (!next) return std::unexpected(ProtocolCodecError::unexpected_end());
          if (*next == cbor::kBreak) {
            ++position_;
            return {};
          }
          if (auto r = skip_at_depth(depth + 1); !r) return r;
        }
      }
      const auto count = argument(info);
      if (!count) return std::unexpected(count.error());
      // Every item takes at least one byte, so an absurd count runs out of
      // input (UnexpectedEnd) after at most the remaining bytes.
      const std::uint64_t items = major == cbor::kMap ? veva_varu::saturating_mul<std::uint64_t>(*count, 2) : *count;
      for (std::uint64_t i = 0; i < items; ++i) {
        if (auto r = skip_at_depth(depth + 1); !r) return r;
      }
      return {};
    }
    default: {  // simple values and floats
      if (info < cbor::kOneByteArgument) return {};
      // Info 31 is the break byte, which is malformed where an item is expected.
      if (info > 27) return std::unexpected(ProtocolCodecError::malformed());
      // Info 24 has one byte of payload, and 25, 26 and 27 have the 2, 4 and 8 bytes of a float.
      // The contents are not examined.
      if (auto payload = take(std::uint64_t{1} << (info - cbor::kOneByteArgument)); !payload) {
        return std::unexpected(payload.error());
      }
      return {};
    }
  }
}

}  // namespace qorv_protocol
