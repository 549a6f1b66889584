#pragma once
// The container of a map package: a ZIP archive in one canonical form. Every
// entry is stored (not compressed) with flags 0, time 0, date 1980-01-01, no
// extra fields and no comments; at most three entries with names in strictly
// ascending byte order; local headers with their data first, then the central
// directory in the same order, then the end record as the last 22 bytes.
// Nothing else may stand before, between or after these parts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_arena_data/kelmap/kelmap_error.h"

namespace qorv_arena_data::kelmap::stored_zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::uint16_t kVersion = 20;      // "made by" and "needed to extract"
inline constexpr std::uint16_t kDosDate = 0x0021;  // 1 January 1980
inline constexpr std::size_t kLocalHeaderSize = 30;    // plus the name
inline constexpr std::size_t kCentralHeaderSize = 46;  // plus the name
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kMaxEntries = 3;

// One entry of an admitted archive. Name and data are views into the package
// bytes and live as long as they do.
struct Entry {
  std::string_view name;  // valid UTF-8, not yet checked against the path rule
  std::span<const std::uint8_t> data;
  std::uint32_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
};

// The entries of an admitted archive in archive order (1 to 3 of them).
struct Archive {
  std::array<Entry, kMaxEntries> slots{};
  std::size_t count = 0;

  std::span<const Entry> entries() const { return {slots.data(), count}; }
  // The entry with exactly this name, or nullptr.
  const Entry* find(std::string_view name) const;
};

// A little-endian cursor over the package bytes. Every read that would pass
// the end, and text that is not UTF-8, fails as a non-canonical archive.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

  // The u32 at the position, without moving.
  std::expected<std::uint32_t, KelMapError> peek_u32() const;
  std::expected<std::uint16_t, KelMapError> read_u16();
  std::expected<std::uint32_t, KelMapError> read_u32();
  // A u32 read as a byte length.
  std::expected<std::size_t, KelMapError> read_size();
  // The next `length` bytes, which must be valid UTF-8.
  std::expected<std::string_view, KelMapError> read_text(std::size_t length);
  std::expected<std::span<const std::uint8_t>, KelMapError> read_bytes(std::size_t length);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// The ZIP CRC-32 (reflected polynomial 0xEDB88320, initial and final
// complement); 0 for empty data.
std::uint32_t crc32(std::span<const std::uint8_t> data);

// Reads and verifies the whole container byte for byte: local headers and
// CRCs, the central directory, the end record and the name order. Refusals:
// DuplicatePath for a repeated name (reported before the order check), and
// ArchiveNotCanonical for everything else. Entry names are not checked
// against the path rule here.
std::expected<Archive, KelMapError> read_archive(std::span<const std::uint8_t> package);

}  // namespace qorv_arena_data::kelmap::stored_zip
