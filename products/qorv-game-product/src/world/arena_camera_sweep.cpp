/*
 * Sweeps a box of half extent kHalfExtent along a line through an arena's collision boxes and
 * reports how far along it first hits. for_arena builds the sweep with its scratch storage,
 * made_for tells whether it still belongs to a given arena, and first_hit runs the query.
 */
#include "qorv_game_product/world/arena_camera_sweep.h"

#include <utility>

#include "qorv_arena_data/arena.h"

namespace qorv_game_product::world {

using qorv_arena_data::collision_query::ArenaCollisionQueryScratch;
using qorv_arena_data::collision_query::ArenaVector3;

// Keeps a pointer to the arena, not a copy, so the arena must outlive the sweep.
ArenaCameraSweep::ArenaCameraSweep(const qorv_arena_data::PreparedArena& arena, ArenaCollisionQueryScratch scratch)
    : arena_(&arena),
      identity_(arena.artifact_sha256),
      box_count_(arena.data.collision_boxes.size()),
      scratch_(std::move(scratch)) {}

std::optional<ArenaCameraSweep> ArenaCameraSweep::for_arena(const qorv_arena_data::PreparedArena& arena) {
  if (arena.data.collision_boxes.empty()) return std::nullopt;
  auto scratch = ArenaCollisionQueryScratch::try_for(arena.data);
  if (!scratch) return std::nullopt;
  return ArenaCameraSweep(arena, std::move(*scratch));
}

bool ArenaCameraSweep::made_for(const qorv_arena_data::PreparedArena& arena) const {
  // The address alone could match a different arena later stored in the same place, so the hash
  // and box count are compared too.
  return arena_ == &arena && identity_ == arena.artifact_sha256 && box_count_ == arena.data.collision_boxes.size();
}

std::optional<float> ArenaCameraSweep::first_hit(const Vec3& from, const Vec3& to) {
  const auto hit = scratch_.first_collision_expanded(arena_->data, ArenaVector3{from[0], from[1], from[2]},
                                                     ArenaVector3{to[0], to[1], to[2]},
                                                     ArenaVector3{kHalfExtent, kHalfExtent, kHalfExtent}, kSolidMask);
  // A failed query and a free path both come back as nullopt, so the caller cannot tell them
  // apart.
  if (!hit || !*hit) return std::nullopt;
  return (*hit)->fraction;
}

}  // namespace qorv_game_product::world
