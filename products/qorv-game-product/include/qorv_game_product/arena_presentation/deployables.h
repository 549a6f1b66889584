#pragma once
// The deployable grid turrets of a match as scene content: eleven meshes per
// turret (foundation, chassis, power core, yaw cradle, weapon mount, the
// fabrication lattice with its four anchors, the laser beam) whose
// visibility, colour and material follow its lifecycle, fabrication, health,
// charge, team and aim, and the loose parts of wrecked turrets. Stateless;
// main thread only.
//
// How a replicated turret record reads here: the beam's sequence counter is
// `fire_sequence`, its cycle counter `cadence`, the wreck counter (also the
// relocation cooldown) `cooldown`, the field state `pause` (0 running, 1 and
// 2 held), and a turret aims while it has a `target`.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_presentation/mesh_material.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_protocol {
class StrategicState;
struct StrategicDeployable;
}  // namespace qorv_protocol

namespace qorv_game_product::arena_presentation::deployables {

inline constexpr std::size_t kDeployableSlots = 36;
inline constexpr std::uint64_t kPartsPerDeployable = 11;
// Turret n owns kDeployableIdBase + 11 n + k: k 0 foundation, 1 chassis,
// 2 power core, 3 yaw cradle, 4 mount, 5 lattice, 6..9 anchors, 10 beam.
inline constexpr qorv_presentation::PresentationId kDeployableIdBase = 0xC000000000000001ull;

// The turret kit.
inline constexpr std::string_view kFoundation = "models/deployables/grid-turret-v1/foundation.glb";
inline constexpr std::string_view kChassis = "models/deployables/grid-turret-v1/chassis.glb";
inline constexpr std::string_view kPowerCore = "models/deployables/grid-turret-v1/power-core.glb";
inline constexpr std::string_view kYawCradle = "models/deployables/grid-turret-v1/mount-yaw-cradle.glb";
inline constexpr std::array<std::string_view, 4> kMounts = {
    "models/deployables/grid-turret-v1/mount-cannon.glb", "models/deployables/grid-turret-v1/mount-laser.glb",
    "models/deployables/grid-turret-v1/mount-missile.glb", "models/deployables/grid-turret-v1/mount-emp.glb"};
inline constexpr std::string_view kLattice = "models/deployables/grid-turret-v1/fabrication-lattice.glb";
inline constexpr std::string_view kAnchor = "models/deployables/grid-turret-v1/anchor.glb";
inline constexpr std::string_view kServiceField = "models/deployables/grid-turret-v1/service-field.glb";

// The mount of a configuration; the foundation for one above 3.
std::string_view mount_locator(std::uint8_t configuration);

// The four anchors' local (x, z) offsets, metres.
inline constexpr std::array<std::array<float, 2>, 4> kAnchorOffsets = {
    {{-4.75f, -4.75f}, {4.75f, -4.75f}, {-4.75f, 4.75f}, {4.75f, 4.75f}}};
// The yaw cradle and mount stand this far above the turret's origin.
inline constexpr float kMountHeight = 11.5f;

// A loose part of a wrecked turret, as the caller keeps it.
struct DetachedDeployablePart {
  qorv_presentation::Quaternion orientation;
  std::uint64_t id = 0;    // the turret it came from
  std::uint32_t body = 0;  // 0 once the part no longer exists
  qorv_presentation::Vec3 position{0.0f, 0.0f, 0.0f};
  qorv_presentation::Vec3 auxiliary{0.0f, 0.0f, 0.0f};
  std::uint16_t life = 0;  // frames; the part fades over its last 24
  std::uint8_t kind = 0;   // 0 chassis, 1 yaw cradle, 2 weapon mount; others are skipped
  std::uint8_t configuration = 0;
};

// A caller's fixed table of turrets that replaces the strategic state's; an
// empty slot is skipped.
using DeployableTable = std::array<std::optional<qorv_protocol::StrategicDeployable>, kDeployableSlots>;

// Rotation about +y by `angle` thousandths of a degree.
qorv_presentation::Quaternion yaw(std::int32_t angle);
// The orientation looking along (sin a cos b, sin b, cos a cos b) with +y up;
// yaw(aim_yaw) when that cannot be formed.
qorv_presentation::Quaternion absolute_aim_rotation(std::int32_t aim_yaw, std::int32_t aim_pitch);

// The material the part meshes, the lattice and the anchors share.
qorv_presentation::MeshMaterialChannels turret_material(const qorv_protocol::StrategicDeployable& deployable);
// The unit value of the five part meshes.
float part_unit_value(const qorv_protocol::StrategicDeployable& deployable);

// Validates `locator` and pushes one part (no alternates, no auxiliary
// vector). False on a refused locator or push.
[[nodiscard]] bool push_part(qorv_presentation::PresentationDraft& draft, qorv_presentation::PresentationId id,
                             std::string_view locator, const qorv_presentation::Vec3& position,
                             const qorv_presentation::Quaternion& orientation, const qorv_presentation::Vec3& scale,
                             const qorv_presentation::MeshMaterialChannels& material, float unit_value,
                             std::uint8_t visible);

struct FabricationRequest {
  qorv_presentation::MeshMaterialChannels material;
  qorv_presentation::Vec3 position{0.0f, 0.0f, 0.0f};  // metres
  qorv_presentation::Quaternion orientation;           // the turret's yaw
  float fabrication = 0.0f;                            // [0, 1]
  bool lattice = false;                                // the lattice and anchors are shown
};

// The lattice and the four anchors of turret `ordinal`; always pushed.
[[nodiscard]] bool publish_fabrication_parts(qorv_presentation::PresentationDraft& draft, std::uint32_t ordinal,
                                             const FabricationRequest& request);
// The laser beam of turret `ordinal`; always pushed, hidden unless the
// turret fires its laser now.
[[nodiscard]] bool publish_laser_beam(qorv_presentation::PresentationDraft& draft,
                                      const qorv_protocol::StrategicDeployable& deployable, std::uint64_t ordinal,
                                      const qorv_protocol::StrategicState* strategic, bool allowed);
// The eleven meshes of one turret. False on any refusal, and for an ordinal
// whose identities do not fit (checked before anything is pushed).
[[nodiscard]] bool publish_deployable(qorv_presentation::PresentationDraft& draft,
                                      const qorv_protocol::StrategicDeployable& deployable, std::uint64_t ordinal,
                                      const qorv_protocol::StrategicState* strategic,
                                      std::span<const DetachedDeployablePart> detached, bool muted);
// Every turret of the frame: the table's present slots (ordinals counting
// present slots only, no state, no loose parts), else the state's turrets
// followed by the loose parts, else nothing.
[[nodiscard]] bool publish_deployables(qorv_presentation::PresentationDraft& draft, const DeployableTable* table,
                                       const qorv_protocol::StrategicState* strategic,
                                       std::span<const DetachedDeployablePart> detached, bool muted);

}  // namespace qorv_game_product::arena_presentation::deployables
