#include "qorv_game_product/arena_presentation/strategic_scene.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/arena_presentation/damage_warnings.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::arena_presentation::strategic_scene {

StructureCondition structure_condition(bool, std::int32_t, std::int32_t) { return StructureCondition::Intact; }
float critical_intensity(std::uint32_t, std::uint64_t) { return 1.0f; }

std::expected<void, std::uint32_t> publish_strategic_scene(qorv_presentation::PresentationDraft&,
                                                           const qorv_arena_data::PreparedArenaData&,
                                                           const StrategicSceneInput&) {
  return {};
}

}  // namespace qorv_game_product::arena_presentation::strategic_scene
