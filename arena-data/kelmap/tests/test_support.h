#pragma once
// Test helpers: locating and patching the headers of a canonical stored ZIP,
// so a test can turn one field of a real package into a non-canonical value,
// and a readable form of KelMapError in failure output.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "qorv_arena_data/kelmap/kelmap_error.h"

namespace qorv_arena_data::kelmap {
inline void PrintTo(const KelMapError& error, std::ostream* out) {
  *out << "kind=" << static_cast<int>(error.kind) << " message=\"" << error.message << '"';
}
}  // namespace qorv_arena_data::kelmap

namespace kelmap_test {

using Bytes = std::vector<std::uint8_t>;

// Offsets of the local headers, central headers and end record of a canonical
// archive (found by walking the central directory from the end record).
struct ZipLayout {
  std::vector<std::size_t> local;
  std::vector<std::size_t> central;
  std::size_t end = 0;
};

inline std::uint32_t get_u32(const Bytes& bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

inline std::uint16_t get_u16(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline void set_u16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void set_u32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline ZipLayout layout_of(const Bytes& bytes) {
  ZipLayout layout;
  layout.end = bytes.size() - 22;
  const std::size_t count = get_u16(bytes, layout.end + 10);
  std::size_t at = get_u32(bytes, layout.end + 16);
  for (std::size_t i = 0; i < count; ++i) {
    layout.central.push_back(at);
    layout.local.push_back(get_u32(bytes, at + 42));
    at += 46 + get_u16(bytes, at + 28);
  }
  return layout;
}

}  // namespace kelmap_test
