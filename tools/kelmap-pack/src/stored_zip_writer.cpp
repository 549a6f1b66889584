#include "kelmap_pack/stored_zip_writer.h"

#include <cstddef>
#include <limits>

#include "qorv_arena_data/kelmap/stored_zip.h"
#include "veva_varu/panic.h"

namespace kelmap_pack {

namespace zip = qorv_arena_data::kelmap::stored_zip;

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
  if (value > std::numeric_limits<std::uint16_t>::max()) veva_varu::panic("stored ZIP field exceeds 16 bits");
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) veva_varu::panic("stored ZIP field exceeds 32 bits");
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_name(std::vector<std::uint8_t>& out, std::string_view name) { out.insert(out.end(), name.begin(), name.end()); }

}  // namespace

std::vector<std::uint8_t> write_stored_zip(std::span<const ZipEntryView> entries) {
  std::vector<std::uint8_t> out;
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> crcs;
  for (const auto& entry : entries) {
    const std::uint32_t crc = zip::crc32(entry.data);
    offsets.push_back(out.size());
    crcs.push_back(crc);
    put_u32(out, zip::kLocalHeaderSignature);
    put_u16(out, zip::kVersion);
    put_u16(out, 0);  // flags
    put_u16(out, 0);  // method: stored
    put_u16(out, 0);  // time
    put_u16(out, zip::kDosDate);
    put_u32(out, crc);
    put_u32(out, entry.data.size());
    put_u32(out, entry.data.size());
    put_u16(out, entry.name.size());
    put_u16(out, 0);  // extra field length
    put_name(out, entry.name);
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  const std::size_t directory_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    put_u32(out, zip::kCentralHeaderSignature);
    put_u16(out, zip::kVersion);  // made by
    put_u16(out, zip::kVersion);  // needed to extract
    put_u16(out, 0);              // flags
    put_u16(out, 0);              // method
    put_u16(out, 0);              // time
    put_u16(out, zip::kDosDate);
    put_u32(out, crcs[i]);
    put_u32(out, entry.data.size());
    put_u32(out, entry.data.size());
    put_u16(out, entry.name.size());
    put_u16(out, 0);  // extra field length
    put_u16(out, 0);  // comment length
    put_u16(out, 0);  // disk number start
    put_u16(out, 0);  // internal attributes
    put_u32(out, 0);  // external attributes
    put_u32(out, offsets[i]);
    put_name(out, entry.name);
  }
  const std::size_t directory_size = out.size() - directory_offset;
  put_u32(out, zip::kEndRecordSignature);
  put_u16(out, 0);  // this disk
  put_u16(out, 0);  // disk of the central directory
  put_u16(out, entries.size());
  put_u16(out, entries.size());
  put_u32(out, directory_size);
  put_u32(out, directory_offset);
  put_u16(out, 0);  // comment length
  return out;
}

}  // namespace kelmap_pack
