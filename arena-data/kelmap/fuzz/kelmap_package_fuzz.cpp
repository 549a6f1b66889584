// Map-package admission over arbitrary bytes, and over single-byte flips and
// truncations of every input whose container is canonical.
//
// - Nothing may crash.
// - An accepted container lies inside its input, with ascending names and
//   matching CRCs; an admitted package reports its own length and hash.
// - No raw flip or truncation of a canonical container is canonical again.
// - A flip inside an entry's data with both CRC fields repaired reaches the
//   manifest and arena checks; such a mutant may be admitted, but never when
//   the original package hash is pinned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_arena_data/kelmap/stored_zip.h"
#include "veva_varu/sha256.h"

namespace {

namespace kelmap = qorv_arena_data::kelmap;
namespace zip = kelmap::stored_zip;
using Bytes = std::vector<std::uint8_t>;

void require(bool condition) {
  if (!condition) std::abort();
}

bool container_accepted(std::span<const std::uint8_t> bytes) {
  const auto archive = zip::read_archive(bytes);
  if (!archive) return false;
  const auto entries = archive->entries();
  require(!entries.empty() && entries.size() <= zip::kMaxEntries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    require(entry.data.data() >= bytes.data() && entry.data.data() + entry.data.size() <= bytes.data() + bytes.size());
    require(zip::crc32(entry.data) == entry.crc32);
    require(i == 0 || entries[i - 1].name < entry.name);
  }
  return true;
}

// Admits `bytes` without expectations; checks what an admitted package says
// about itself. Returns whether it was admitted.
bool admitted(std::span<const std::uint8_t> bytes) {
  const auto prepared = kelmap::prepare_kelmap(bytes, {});
  if (!prepared) return false;
  require(prepared->package_byte_count == bytes.size());
  require(prepared->package_sha256 == veva_varu::sha256::digest(bytes));
  require(prepared->arena.artifact_sha256 == prepared->manifest.artifact_sha256);
  require(kelmap::decode_manifest(prepared->manifest_bytes).has_value());
  return true;
}

std::uint32_t read_u32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void write_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where each entry's data and both of its CRC fields stand.
struct EntrySpot {
  std::size_t data_begin = 0;
  std::size_t data_end = 0;
  std::size_t local_crc = 0;
  std::size_t central_crc = 0;
};

std::vector<EntrySpot> entry_spots(const Bytes& bytes) {
  const auto archive = zip::read_archive(bytes);
  std::vector<EntrySpot> spots;
  std::size_t central = read_u32(bytes, bytes.size() - zip::kEndRecordSize + 16);
  for (const auto& entry : archive->entries()) {
    const auto begin = static_cast<std::size_t>(entry.data.data() - bytes.data());
    spots.push_back({begin, begin + entry.data.size(), entry.local_header_offset + 14u, central + 16});
    central += zip::kCentralHeaderSize + entry.name.size();
  }
  return spots;
}

// A deterministic stream of choices derived from the input itself.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const bool canonical = container_accepted(input);
  require(!admitted(input) || canonical);
  if (!canonical) return 0;

  const Bytes original(input.begin(), input.end());
  const kelmap::KelMapExpectedIdentity pinned{.package_sha256 = veva_varu::sha256::digest(input)};
  const auto spots = entry_spots(original);
  std::uint64_t seed = size;
  for (const auto byte : input) seed = mix(seed ^ byte);

  Bytes mutant = original;
  for (int round = 0; round < 24; ++round) {
    seed = mix(seed + static_cast<std::uint64_t>(round));
    const std::size_t at = seed % size;
    const auto flip = static_cast<std::uint8_t>(1u << (seed >> 40) % 8);
    mutant[at] ^= flip;
    require(!container_accepted(mutant));
    require(!kelmap::prepare_kelmap(mutant, pinned));

    // The same flip with the entry's CRC repaired, when it fell inside data.
    for (const auto& spot : spots) {
      if (at < spot.data_begin || at >= spot.data_end) continue;
      const std::span<const std::uint8_t> entry_data(mutant.data() + spot.data_begin, spot.data_end - spot.data_begin);
      const std::uint32_t crc = zip::crc32(entry_data);
      write_u32(mutant, spot.local_crc, crc);
      write_u32(mutant, spot.central_crc, crc);
      require(container_accepted(mutant));
      admitted(mutant);
      require(!kelmap::prepare_kelmap(mutant, pinned));
      write_u32(mutant, spot.local_crc, read_u32(original, spot.local_crc));
      write_u32(mutant, spot.central_crc, read_u32(original, spot.central_crc));
    }
    mutant[at] ^= flip;
  }
  for (int round = 0; round < 6; ++round) {
    seed = mix(seed + 100u + static_cast<std::uint64_t>(round));
    const auto prefix = input.first(seed % size);
    require(!container_accepted(prefix));
    require(!kelmap::prepare_kelmap(prefix, pinned));
  }
  return 0;
}
