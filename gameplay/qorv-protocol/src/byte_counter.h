#pragma once
// ByteCounter: the encoder's writes without the bytes. A record writer that is
// a template over its output tells, through this counter, how many bytes the
// record takes, with the very code that writes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_protocol {

class ByteCounter {
 public:
  // A head in its shortest form: 1, 2, 3, 5 or 9 bytes.
  static constexpr std::size_t head_bytes(std::uint64_t value) {
    return value < 24 ? 1 : value <= 0xFF ? 2 : value <= 0xFFFF ? 3 : value <= 0xFFFF'FFFFu ? 5 : 9;
  }

  CodecResult<void> argument(std::uint8_t, std::uint64_t value) { return add(head_bytes(value)); }
  CodecResult<void> unsigned_integer(std::uint64_t value) { return add(head_bytes(value)); }
  CodecResult<void> integer(std::int64_t value) {
    return add(head_bytes(value >= 0 ? static_cast<std::uint64_t>(value) : ~static_cast<std::uint64_t>(value)));
  }
  CodecResult<void> text(std::string_view bytes) { return add(head_bytes(bytes.size()) + bytes.size()); }
  CodecResult<void> boolean(bool) { return add(1); }
  CodecResult<void> begin_indefinite(std::uint8_t) { return add(1); }
  CodecResult<void> end_indefinite() { return add(1); }

  std::size_t size() const { return size_; }

 private:
  CodecResult<void> add(std::size_t bytes) {
    size_ += bytes;
    return {};
  }
  std::size_t size_ = 0;
};

}  // namespace qorv_protocol
