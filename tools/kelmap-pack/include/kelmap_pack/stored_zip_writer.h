#pragma once
// Writes ZIP archives in the canonical stored form that map-package admission
// reads (see qorv_arena_data/kelmap/stored_zip.h): stored entries, flags 0,
// time 0, date 1980-01-01, no extra fields, no comments, the central directory
// after the data and the end record last.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelmap_pack {

// One entry to write; the views must outlive the call.
struct ZipEntryView {
  std::string_view name;
  std::span<const std::uint8_t> data;
};

// The archive bytes of `entries`, written in the order given (a canonical
// package lists them in ascending name order; tests also write other orders).
// Panics when a name exceeds 65,535 bytes or the archive 4 GiB.
std::vector<std::uint8_t> write_stored_zip(std::span<const ZipEntryView> entries);

}  // namespace kelmap_pack
