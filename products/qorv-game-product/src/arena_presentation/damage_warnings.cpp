#include "qorv_game_product/arena_presentation/damage_warnings.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::arena_presentation {

float warning_time(std::uint64_t) { return 0.0f; }

qorv_presentation::Vec3 warning_root(const qorv_arena_data::PreparedArenaData&, const qorv_arena_data::ArenaSocket&) {
  return {0.0f, 0.0f, 0.0f};
}

namespace damage_warnings {

std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint32_t) {
  return std::unexpected(74u);
}
StructureSlots select(const qorv_arena_data::PreparedArenaData&, const qorv_protocol::StrategicState&,
                      const std::optional<qorv_presentation::Vec3>&) {
  return {};
}
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft&,
                                           const qorv_arena_data::PreparedArenaData&,
                                           const qorv_protocol::StrategicState*,
                                           const std::optional<qorv_presentation::Vec3>&, bool) {
  return {};
}

}  // namespace damage_warnings

namespace deployable_damage {

std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_emitter(std::uint32_t, std::uint32_t) {
  return std::unexpected(75u);
}
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft&, const qorv_protocol::StrategicState*,
                                           const std::optional<qorv_presentation::Vec3>&, bool) {
  return {};
}

}  // namespace deployable_damage
}  // namespace qorv_game_product::arena_presentation
