#pragma once
// The module-pack-set digest of a map offer's compatibility block: what a
// server offers and what a client compares, computed by this one function on
// both ends.
#include <optional>
#include <span>

#include "qorv_arena_data/prepared_arena.h"
#include "veva_varu/sha256.h"

namespace qorv_protocol {

// SHA-256 of the packs sorted by id, then version (byte order, a shorter
// prefix first), each written as id, NUL, version, with a line feed between
// packs. The empty list hashes the empty input. Nothing when the sorting
// scratch cannot be allocated.
std::optional<veva_varu::sha256::Digest> module_pack_set_sha256(
    std::span<const qorv_arena_data::ArenaModulePack> packs);

}  // namespace qorv_protocol
