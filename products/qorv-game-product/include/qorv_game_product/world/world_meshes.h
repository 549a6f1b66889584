#pragma once
// The builders that turn one presented ship, projectile or beam into records
// of the frame's draft, the geometry they share, the intact-node masking of
// damaged ships, the ordnance residency set and the assembly bounds of a
// ship with its cannon. Every builder returns its record or a code (80 for
// any malformed or missing input); none keeps state.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/particle_emitter.h"
#include "qorv_presentation/quaternion.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace vevo_daza_dove {
class PreparedShip;
struct ShipFrame;
struct ShipNode;
}  // namespace vevo_daza_dove

namespace qorv_game_product::world {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

// The one ship of the game and its folder.
inline constexpr std::string_view kShipId = "re-d2-erozivadev";
inline constexpr std::string_view kShipFolder = "models/ship/re-d2-erozivadev/";
inline constexpr std::string_view kShipHull = "models/ship/re-d2-erozivadev/ship.glb";
inline constexpr std::string_view kCubeModel = "models/cube.glb";
inline constexpr std::string_view kGuidedRocketModel = "models/ordnance/guided-rocket-v1.glb";

// Builders' code for malformed or missing input.
inline constexpr std::uint32_t kBuilderMalformed = 80;
inline constexpr std::uint32_t kIntactNodeMissing = 837;

// Identity families (prefix + number).
inline constexpr std::uint64_t kShipHullId = 0xF010000000000001ull;
inline constexpr std::uint64_t kCannonId = 0xF020000000000001ull;
inline constexpr std::uint64_t kProjectileId = 0xF030000000000001ull;
inline constexpr std::uint64_t kBeamId = 0xF040000000000001ull;
inline constexpr std::uint64_t kPlasmaChargeId = 0xF050000000000001ull;
inline constexpr std::uint64_t kTransientEffectFamily = 0xF060000000000000ull;
inline constexpr std::uint64_t kMaterializationEmitterId = 0xF070000000000001ull;
inline constexpr std::uint64_t kThrusterEmitterId = 0xF080000000000001ull;
inline constexpr std::uint64_t kReplayGhostHullId = 0xF090000000000001ull;
inline constexpr std::uint64_t kReplayGhostCannonId = 0xF0A0000000000001ull;
inline constexpr std::uint64_t kReplayFlareId = 0xF0B0000000000001ull;
inline constexpr std::uint64_t kCockpitInteriorId = 0xF0C0000000000001ull;
inline constexpr std::uint64_t kTowerFragmentId = 0xF0C0000000000101ull;
inline constexpr std::uint64_t kResidentShipResourceId = 0xF0D0000000000001ull;
inline constexpr std::uint64_t kTowerCollapseEmitterId = 0xF0D0000000000001ull;
inline constexpr std::uint64_t kResidentCubeId = 0xF0D1000000000001ull;
inline constexpr std::uint64_t kResidentGuidedRocketId = 0xF0D1000000000002ull;
inline constexpr std::uint64_t kShipDebrisFamily = 0xF0E0000000000000ull;

// The tint of a ship-side mesh by team: 1 green, 2..254 red, 0 and 255
// none.
std::optional<std::array<float, 4>> team_tint(std::uint8_t team);

// An axis-aligned box in the ship's own frame.
struct AssemblyBounds {
  Vec3 min{};
  Vec3 max{};
  bool operator==(const AssemblyBounds&) const = default;
};

namespace geometry {
// `v` rotated by `q`.
Vec3 rotate(const qorv_presentation::Quaternion& q, const Vec3& v);
// The inverse of the unit rotation `q`.
qorv_presentation::Quaternion conjugate(const qorv_presentation::Quaternion& q);
float magnitude(const Vec3& v);
// A presented ship's rotation (stored x, y, z, w) as a quaternion.
qorv_presentation::Quaternion ship_rotation(const InterpolatedShipFrame& ship);
}  // namespace geometry

namespace ship {
// "models/ship/re-d2-erozivadev/" + `path`, or 80.
std::expected<qorv_presentation::AssetLocator, std::uint32_t> ship_asset(std::string_view path);
// The hull of a presented ship (no tint).
std::expected<qorv_presentation::MeshInstance, std::uint32_t> ship_mesh(const InterpolatedShipFrame& ship);
// The ship's cannon: the child node of its "cannon-pitch" joint and that
// node's model; found once and shared by every cannon of a frame.
struct CannonModel {
  const vevo_daza_dove::ShipNode* node = nullptr;  // in the ship data
  qorv_presentation::AssetLocator locator;
};
std::expected<CannonModel, std::uint32_t> cannon_model(const vevo_daza_dove::PreparedShip& data);
// The articulated cannon attached to the hull of the same slot.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> cannon_mesh(const InterpolatedShipFrame& ship,
                                                                          const vevo_daza_dove::PreparedShip& data,
                                                                          std::uint8_t team, float opacity);
// The same with the cannon's model already found in `data`.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> cannon_mesh(const InterpolatedShipFrame& ship,
                                                                          const vevo_daza_dove::PreparedShip& data,
                                                                          const CannonModel& model,
                                                                          std::uint8_t team, float opacity);
// The orientation of a ship-data frame (forward, up).
std::expected<qorv_presentation::Quaternion, std::uint32_t> ship_frame_rotation(const vevo_daza_dove::ShipFrame& frame);
// The thruster plume emitter of `slot`, with one program frame per fx frame
// of every actuator that drives a known control channel.
std::expected<qorv_presentation::ParticleEmitter, std::uint32_t> retained_ship_thruster_emitter(
    std::uint8_t slot, const vevo_daza_dove::PreparedShip& data);
}  // namespace ship

namespace projectile_render {
// One presented projectile (kind 0..3; the caller refuses other kinds).
std::expected<qorv_presentation::MeshInstance, std::uint32_t> projectile_mesh(const RelayProjectile& projectile);
// The plasma charge glow of `slot`, hidden.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> retained_charge_mesh(std::uint8_t slot);
// The sustained beam of `source` from its muzzle to its target's shield or
// its range. The beam is on when bit 0 of its byte is set.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> beam_mesh(
    const InterpolatedShipFrame& source, const InterpolatedWorldFrame& world,
    const std::optional<effect_geometry::CannonRig>& rig, const vevo_daza_dove::PreparedShip* data);
// The hidden beam of `slot` kept resident while its beam is off.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> beam_placeholder(std::uint8_t slot);
}  // namespace projectile_render

namespace ship_destruction {
// A ship-data vector in presentation floats.
Vec3 ship_vector(double x, double y, double z);
// Hides the modules of node `node_id` that live detached components of
// `slot` carry away: 837 for a missing node or a module count outside 1..64.
std::expected<void, std::uint32_t> apply_intact_node_mask(qorv_presentation::MeshInstance& mesh,
                                                          const vevo_daza_dove::PreparedShip& data,
                                                          std::span<const AuthorityDebrisBody> detached,
                                                          std::uint8_t slot, std::string_view node_id);
}  // namespace ship_destruction

namespace residency {
// The invisible meshes that keep the ordnance and ship assets resident;
// nothing when `installed` is false. 80 for a bad path, 812 when refused.
std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft,
                                           const vevo_daza_dove::PreparedShip* data, bool installed);
}  // namespace residency

namespace materialization::assembly {
// The ship's overall bounds joined with its cannon's box at `pitch`.
std::expected<AssemblyBounds, std::uint32_t> bounds(const vevo_daza_dove::PreparedShip& data, float pitch);
}  // namespace materialization::assembly

}  // namespace qorv_game_product::world
