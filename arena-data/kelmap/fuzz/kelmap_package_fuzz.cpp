// Map-package admission over arbitrary bytes and over single-byte flips and
// truncations of every input the container accepts. Nothing may crash; an
// accepted archive lies inside its input with ascending names and matching
// CRCs; and no flip or truncation of an accepted archive is accepted again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "qorv_arena_data/kelmap/stored_zip.h"

namespace {

namespace zip = qorv_arena_data::kelmap::stored_zip;

bool accepted(std::span<const std::uint8_t> bytes) {
  const auto archive = zip::read_archive(bytes);
  if (!archive) return false;
  const auto entries = archive->entries();
  if (entries.empty() || entries.size() > zip::kMaxEntries) std::abort();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (entry.data.data() < bytes.data() || entry.data.data() + entry.data.size() > bytes.data() + bytes.size()) {
      std::abort();
    }
    if (zip::crc32(entry.data) != entry.crc32) std::abort();
    if (i > 0 && !(entries[i - 1].name < entry.name)) std::abort();
  }
  return true;
}

// A deterministic stream of positions derived from the input itself.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (!accepted(input)) return 0;

  std::uint64_t seed = size;
  for (const auto byte : input) seed = mix(seed ^ byte);
  std::vector<std::uint8_t> mutant(input.begin(), input.end());
  for (int round = 0; round < 32; ++round) {
    seed = mix(seed + static_cast<std::uint64_t>(round));
    const std::size_t at = seed % size;
    const auto flip = static_cast<std::uint8_t>(1u << (seed >> 40) % 8);
    mutant[at] ^= flip;
    if (accepted(mutant)) std::abort();
    mutant[at] ^= flip;
  }
  for (int round = 0; round < 8; ++round) {
    seed = mix(seed + 100u + static_cast<std::uint64_t>(round));
    if (accepted(input.first(seed % size))) std::abort();
  }
  return 0;
}
