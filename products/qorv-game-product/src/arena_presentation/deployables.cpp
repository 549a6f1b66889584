#include "qorv_game_product/arena_presentation/deployables.h"

#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_game_product::arena_presentation::deployables {

std::string_view mount_locator(const std::uint8_t configuration) {
  return configuration < kMounts.size() ? kMounts[configuration] : kFoundation;
}

qorv_presentation::Quaternion yaw(std::int32_t) { return {}; }
qorv_presentation::Quaternion absolute_aim_rotation(std::int32_t, std::int32_t) { return {}; }
qorv_presentation::MeshMaterialChannels turret_material(const qorv_protocol::StrategicDeployable&) { return {}; }
float part_unit_value(const qorv_protocol::StrategicDeployable&) { return 1.0f; }

bool push_part(qorv_presentation::PresentationDraft&, qorv_presentation::PresentationId, std::string_view,
               const qorv_presentation::Vec3&, const qorv_presentation::Quaternion&, const qorv_presentation::Vec3&,
               const qorv_presentation::MeshMaterialChannels&, float, std::uint8_t) {
  return true;
}
bool publish_fabrication_parts(qorv_presentation::PresentationDraft&, std::uint32_t, const FabricationRequest&) {
  return true;
}
bool publish_laser_beam(qorv_presentation::PresentationDraft&, const qorv_protocol::StrategicDeployable&,
                        std::uint64_t, const qorv_protocol::StrategicState*, bool) {
  return true;
}
bool publish_deployable(qorv_presentation::PresentationDraft&, const qorv_protocol::StrategicDeployable&,
                        std::uint64_t, const qorv_protocol::StrategicState*, std::span<const DetachedDeployablePart>,
                        bool) {
  return true;
}
bool publish_deployables(qorv_presentation::PresentationDraft&, const DeployableTable*,
                         const qorv_protocol::StrategicState*, std::span<const DetachedDeployablePart>, bool) {
  return true;
}

}  // namespace qorv_game_product::arena_presentation::deployables
