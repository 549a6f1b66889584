// PreviewCameraSession: the ten modes of the tooling's free camera.
#include "qorv_game_product/tooling/preview_camera.h"

#include "qorv_arena_data/arena.h"

namespace qorv_game_product::tooling {

std::expected<Camera, std::uint32_t> PreviewCameraSession::update(const qorv_arena_data::PreparedArena&,
                                                                  const HeldKeys&, float) {
  return std::unexpected(kPreviewCameraError);
}

void PreviewCameraSession::update_inspect(const qorv_arena_data::PreparedArena&, const HeldKeys&, float) {}

bool walkable_world(const qorv_arena_data::PreparedArena&, float, float) { return false; }

std::array<std::uint32_t, 2> select_walk_cell(const qorv_arena_data::PreparedArena&, std::uint32_t column,
                                              std::uint32_t row, std::int32_t, std::int32_t) {
  return {column, row};
}

UnderpassPose underpass_pose(std::span<const qorv_arena_data::UnderpassRouteSample>, std::size_t, std::size_t,
                             std::size_t) {
  return {};
}

}  // namespace qorv_game_product::tooling
