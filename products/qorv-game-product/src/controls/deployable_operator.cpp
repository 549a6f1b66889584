#include "qorv_game_product/controls/deployable_operator.h"

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::game_controls::deployable_operator {

ConfigurationWork configuration_work(std::uint8_t) { return {}; }

std::uint8_t DeployableOperatorControl::personal_count(bool, std::uint8_t, const qorv_protocol::StrategicState*) {
  return 0;
}
std::optional<SupportingNode> DeployableOperatorControl::supporting_node(std::int32_t, std::int32_t, bool,
                                                                         std::uint8_t,
                                                                         const qorv_protocol::StrategicState*,
                                                                         const qorv_arena_data::PreparedArenaData*) {
  return std::nullopt;
}
bool DeployableOperatorControl::ensure_collision(const qorv_arena_data::PreparedArenaData&) { return false; }
void DeployableOperatorControl::update_support_height(const qorv_arena_data::PreparedArenaData*) {}
std::uint8_t DeployableOperatorControl::preview(bool, std::uint8_t, const qorv_protocol::StrategicState*,
                                                const qorv_arena_data::PreparedArenaData*) {
  return kVerdictUnavailable;
}
void DeployableOperatorControl::publish_surface(bool, std::uint8_t, const qorv_protocol::StrategicState*,
                                                const qorv_arena_data::PreparedArenaData*) {}

namespace placement {

std::optional<std::uint8_t> actor_player(const qorv_protocol::StrategicActorId&) { return std::nullopt; }
bool operational(const qorv_protocol::StrategicSocketState& socket) { return socket.powered; }
std::optional<std::uint8_t> local_team(std::uint8_t, const qorv_protocol::StrategicState&) { return std::nullopt; }
const qorv_protocol::StrategicDeployable* operator_deployable(std::uint8_t, const qorv_protocol::StrategicState&) {
  return nullptr;
}
bool deployable_too_close(const qorv_protocol::StrategicState&, bool, std::uint64_t, std::int32_t, std::int32_t) {
  return false;
}
bool protected_footprint(const qorv_arena_data::PreparedArenaData&, std::int32_t, std::int32_t) { return false; }
qorv_arena_data::collision_query::IntegerAabb placement_aabb(std::int32_t, std::int32_t, std::int32_t) { return {}; }

}  // namespace placement
}  // namespace qorv_game_product::game_controls::deployable_operator
