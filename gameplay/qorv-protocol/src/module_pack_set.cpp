/*
 * Computes one SHA-256 over a set of module packs, sorted by id and then version through pointers,
 * so the caller's order neither matters nor changes.
 */
#include "qorv_protocol/module_pack_set.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

namespace qorv_protocol {

std::optional<veva_varu::sha256::Digest> module_pack_set_sha256(
    std::span<const qorv_arena_data::ArenaModulePack> packs) {
  std::vector<const qorv_arena_data::ArenaModulePack*> sorted;
  try {
    // Reserving everything up front keeps the later push_back calls from allocating outside the
    // try block.
    sorted.reserve(packs.size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (const auto& pack : packs) sorted.push_back(&pack);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    if (a->id != b->id) return a->id < b->id;
    return a->version < b->version;
  });
  veva_varu::sha256::Hasher hasher;
  constexpr char kNul = '\0';
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Newlines only separate: packs b/2 and a/1 hash as a, NUL, 1, newline, b, NUL, 2.
    if (i > 0) hasher.update(std::string_view("\n"));
    hasher.update(sorted[i]->id);
    hasher.update(std::string_view(&kNul, 1));
    hasher.update(sorted[i]->version);
  }
  return hasher.finish();
}

}  // namespace qorv_protocol
