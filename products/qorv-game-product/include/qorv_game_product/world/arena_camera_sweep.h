#pragma once
// The camera's probes against a prepared arena: a box of half extents 1.25
// swept through the arena's solid geometry (collision categories of mask 14)
// with a query scratch sized once for that arena, so that a probe allocates
// nothing.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_game_product/world/camera_rig.h"

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product::world {

class ArenaCameraSweep final : public CameraSweep {
 public:
  static constexpr float kHalfExtent = 1.25f;
  static constexpr std::uint32_t kSolidMask = 14;

  // A sweep for `arena`, or none when it has no collision boxes or its
  // scratch cannot be made. The arena must outlive the sweep.
  static std::optional<ArenaCameraSweep> for_arena(const qorv_arena_data::PreparedArena& arena);

  // Whether this sweep was made for `arena` (the same content, at the same
  // place, with the same number of boxes).
  bool made_for(const qorv_arena_data::PreparedArena& arena) const;

  // The fraction of the first contact, or none when the path is clear or the
  // query refused it.
  std::optional<float> first_hit(const Vec3& from, const Vec3& to) override;

 private:
  ArenaCameraSweep(const qorv_arena_data::PreparedArena& arena, qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch);

  const qorv_arena_data::PreparedArena* arena_;
  std::array<std::uint8_t, 32> identity_{};
  std::size_t box_count_ = 0;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_;
};

}  // namespace qorv_game_product::world
