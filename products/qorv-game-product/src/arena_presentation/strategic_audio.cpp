// Where the strategic layer's sounds sit; the hangar explosion's position is
// shared with the visual strategic effects.
#include "qorv_game_product/arena_presentation/strategic_audio.h"

#include <string_view>

#include "qorv_arena_data/arena.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::strategic_audio {

namespace {

constexpr float kHangarExplosionHeight = 0.38f;  // tile sizes above the ground

// The team slots of the hangar records, by team: a hangar is found by the
// team it belongs to, not by its place in the arena's table, so the
// strategic state's team A and team B records meet their own hangar even
// when an arena lists team B's hangar first.
constexpr std::string_view kTeamSlots[2] = {"team-a", "team-b"};

}  // namespace

std::optional<std::array<float, 3>> hangar_explosion_position(const qorv_arena_data::PreparedArena& arena,
                                                              std::uint8_t hangar) {
  using veva_varu::numeric::i128_to_f32;
  if (hangar >= 2) return std::nullopt;
  const qorv_arena_data::PreparedArenaData& data = arena.data;
  const qorv_arena_data::ArenaHangar* found = nullptr;
  for (const auto& candidate : data.hangars) {
    if (candidate.team_slot == kTeamSlots[hangar]) {
      found = &candidate;
      break;
    }
  }
  if (found == nullptr || found->root_socket_index >= data.sockets.size()) return std::nullopt;
  const qorv_arena_data::ArenaSocket& root = data.sockets[found->root_socket_index];
  const float x = i128_to_f32(found->compiled_objective_world_x.value_or(root.world_x));
  const float z = i128_to_f32(found->compiled_objective_world_z.value_or(root.world_z));
  const float offset = i128_to_f32(found->compiled_objective_world_y.value_or(0));
  const float y = kHangarExplosionHeight * i128_to_f32(data.tile_size) + offset;
  return std::array<float, 3>{x, y, z};
}

}  // namespace qorv_game_product::strategic_audio
