/*
 * Parses a zip package of uncompressed entries and accepts one exact byte layout, so that a given
 * set of entries has a single valid encoding. read_archive drives a Reader forward once over the
 * bytes: local headers with their data, central directory, end record. The take helpers compare
 * fields with fixed or already known values, and a disagreement ends in the not-canonical error.
 * Reader hands out views into the package rather than copies, so the package bytes must outlive
 * them.
 */
#include "qorv_arena_data/kelmap/stored_zip.h"

#include <zlib.h>

#include "veva_varu/utf8.h"

namespace qorv_arena_data::kelmap::stored_zip {

namespace {

using errors::kNotCanonicalZip;

std::unexpected<KelMapError> not_canonical() { return std::unexpected(kNotCanonicalZip); }

// Reads one field and requires a fixed value.
bool take_u16(Reader& reader, std::uint16_t required) {
  // A wrong value is consumed too, so after false the reader has moved on; callers give up instead
  // of trying another reading.
  const auto value = reader.read_u16();
  return value && *value == required;
}

bool take_u32(Reader& reader, std::uint32_t required) {
  const auto value = reader.read_u32();
  return value && *value == required;
}

bool take_size(Reader& reader, std::size_t required) {
  const auto value = reader.read_size();
  return value && *value == required;
}

// Local header and data of one entry, the reader standing on its signature.
std::expected<Entry, KelMapError> read_local_entry(Reader& reader) {
  Entry entry;
  // The cast loses nothing because read_archive first refuses packages above UINT32_MAX.
  entry.local_header_offset = static_cast<std::uint32_t>(reader.position());
  // After the version, the three zeros are flags, method and time: no data descriptor and no
  // compression.
  if (!take_u32(reader, kLocalHeaderSignature) || !take_u16(reader, kVersion) || !take_u16(reader, 0) ||
      !take_u16(reader, 0) || !take_u16(reader, 0) || !take_u16(reader, kDosDate)) {
    return not_canonical();
  }
  const auto crc = reader.read_u32();
  const auto compressed = reader.read_size();
  // Stored data has equal compressed and uncompressed sizes, so the second size must repeat the
  // first.
  if (!crc || !compressed || !take_size(reader, *compressed)) return not_canonical();
  const auto name_length = reader.read_u16();
  if (!name_length || !take_u16(reader, 0)) return not_canonical();
  const auto name = reader.read_text(*name_length);
  if (!name) return not_canonical();
  const auto data = reader.read_bytes(*compressed);
  if (!data) return not_canonical();
  if (crc32(*data) != *crc) return not_canonical();
  entry.name = *name;
  entry.data = *data;
  entry.crc32 = *crc;
  return entry;
}

// One central directory header, which must repeat `entry` exactly.
bool read_central_header(Reader& reader, const Entry& entry) {
  const std::size_t size = entry.data.size();
  // The zeros rule out flags, compression, extra field, comment, further disks and attributes. The
  // name length came from a 16-bit field, so its cast is lossless.
  if (!take_u32(reader, kCentralHeaderSignature) || !take_u16(reader, kVersion) || !take_u16(reader, kVersion) ||
      !take_u16(reader, 0) || !take_u16(reader, 0) || !take_u16(reader, 0) || !take_u16(reader, kDosDate) ||
      !take_u32(reader, entry.crc32) || !take_size(reader, size) || !take_size(reader, size) ||
      !take_u16(reader, static_cast<std::uint16_t>(entry.name.size())) || !take_u16(reader, 0) ||
      !take_u16(reader, 0) || !take_u16(reader, 0) || !take_u16(reader, 0) || !take_u32(reader, 0) ||
      !take_u32(reader, entry.local_header_offset)) {
    return false;
  }
  const auto name = reader.read_text(entry.name.size());
  return name && *name == entry.name;
}

}  // namespace

const Entry* Archive::find(std::string_view name) const {
  for (const auto& entry : entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::expected<std::uint32_t, KelMapError> Reader::peek_u32() const {
  // A short rest leaves the position alone. Bytes are widened before the shift, since shifting a
  // promoted int by 24 could reach its sign bit. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
  if (remaining() < 4) return not_canonical();
  const auto* p = bytes_.data() + position_;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::expected<std::uint16_t, KelMapError> Reader::read_u16() {
  if (remaining() < 2) return not_canonical();
  const auto* p = bytes_.data() + position_;
  position_ += 2;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::expected<std::uint32_t, KelMapError> Reader::read_u32() {
  const auto value = peek_u32();
  if (value) position_ += 4;
  return value;
}

std::expected<std::size_t, KelMapError> Reader::read_size() { return read_u32(); }

std::expected<std::string_view, KelMapError> Reader::read_text(std::size_t length) {
  const auto bytes = read_bytes(length);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!veva_varu::utf8::is_valid(text)) return not_canonical();
  return text;
}

std::expected<std::span<const std::uint8_t>, KelMapError> Reader::read_bytes(std::size_t length) {
  // Comparing with what remains, rather than adding length to the position, leaves no sum that
  // could overflow.
  if (remaining() < length) return not_canonical();
  const auto bytes = bytes_.subspan(position_, length);
  position_ += length;
  return bytes;
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  // crc32_z takes a size_t length, so a large entry is not cut to zlib's narrower uInt.
  return static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
}

std::expected<Archive, KelMapError> read_archive(std::span<const std::uint8_t> package) {
  // Offsets are 32-bit fields, so a larger package cannot be canonical.
  if (package.size() < 4 || package.size() > UINT32_MAX) return not_canonical();
  Archive archive;
  Reader reader(package);

  // Local headers with their data, back to back from offset 0.
  while (reader.peek_u32().value_or(0) == kLocalHeaderSignature) {
    const auto entry = read_local_entry(reader);
    if (!entry) return std::unexpected(entry.error());
    if (archive.count == kMaxEntries) return not_canonical();
    if (archive.find(entry->name) != nullptr) return std::unexpected(errors::kDuplicatePath);
    archive.slots[archive.count++] = *entry;
    if (reader.remaining() < 4) return not_canonical();
  }
  if (archive.count == 0) return not_canonical();

  // Central directory: one header per entry, in the same order.
  const std::size_t directory_offset = reader.position();
  for (const auto& entry : archive.entries()) {
    if (!read_central_header(reader, entry)) return not_canonical();
  }
  const std::size_t directory_size = reader.position() - directory_offset;

  // End record, ending exactly at the end of the package.
  const auto count = static_cast<std::uint16_t>(archive.count);
  // The count stands twice, for this disk and in total. Directory size and offset must equal what
  // was just measured, and nothing may follow the empty comment.
  if (!take_u32(reader, kEndRecordSignature) || !take_u16(reader, 0) || !take_u16(reader, 0) ||
      !take_u16(reader, count) || !take_u16(reader, count) || !take_size(reader, directory_size) ||
      !take_size(reader, directory_offset) || !take_u16(reader, 0) || reader.remaining() != 0) {
    return not_canonical();
  }

  // Names strictly ascending by bytes (a prefix sorts first).
  const auto entries = archive.entries();
  // Repeated names were refused earlier with their own error, so a failure here means wrong order.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].name < entries[i].name)) return not_canonical();
  }
  return archive;
}

}  // namespace qorv_arena_data::kelmap::stored_zip
