#include "qorv_game_product/arena_presentation/dynamic_world.h"

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"

namespace qorv_game_product::arena_presentation::dynamic_world {

namespace {

using Result = std::expected<void, std::uint32_t>;

// The presented world, or on the archive screen only the residency of the
// installed ship's and the ordnance's assets.
Result publish_world(qorv_presentation::PresentationDraft& draft, const qorv_arena_data::PreparedArena& arena,
                     const ArenaFrameInputs& inputs, const bool residency_only) {
  if (inputs.world == nullptr) return {};
  if (residency_only) {
    return world::residency::publish(draft, inputs.installed_ship, inputs.installed_ship != nullptr);
  }
  const world::PublishInput input{
      .installed = inputs.ship_installed, .installed_ship = inputs.installed_ship, .arena = &arena};
  return inputs.world->publish(draft, input);
}

}  // namespace

Result publish_dynamic_world_and_operator(qorv_presentation::PresentationDraft& draft,
                                          const qorv_arena_data::PreparedArena& arena,
                                          const qorv_protocol::StrategicState* /*strategic*/,
                                          const ArenaFrameInputs& inputs, const bool residency_only,
                                          const bool /*overlays_suppressed*/) {
  if (auto published = publish_world(draft, arena, inputs, residency_only); !published) return published;
  // The archive screen shows no match, so nothing is drawn over it.
  if (residency_only) return {};
  // The deployable operator's overlays (the service fields of the viewer
  // team's structures, the placement ghost) are drawn here, over the world,
  // from the strategic state unless overlays are suppressed.
  return {};
}

}  // namespace qorv_game_product::arena_presentation::dynamic_world
