#pragma once
// What world frames and projectile frames share: records strictly ascending
// by their identity, and the cut of a record list into packets by encoded
// size.
#include <algorithm>
#include <cstddef>
#include <span>

namespace qorv_protocol {

// Whether each record's `key` is above the one before.
template <typename Record, typename Key>
bool strictly_ascending(std::span<const Record> records, Key Record::*key) {
  return std::ranges::adjacent_find(records, [key](const Record& a, const Record& b) { return b.*key <= a.*key; }) ==
         records.end();
}

// The end (exclusive) of the packet that begins with record `start` of
// `count`: records in order until it holds `most` or the next would pass
// `budget` bytes, record i taking `bytes_of(i)`; at least one record, so a
// cut always ends.
template <typename BytesOf>
std::size_t cut_end(std::size_t count, std::size_t start, std::size_t most, std::size_t budget, BytesOf&& bytes_of) {
  std::size_t used = 0;
  std::size_t end = start;
  while (end < count && end - start < most) {
    const std::size_t bytes = bytes_of(end);
    if (end > start && used + bytes > budget) break;
    used += bytes;
    ++end;
  }
  return end;
}

}  // namespace qorv_protocol
