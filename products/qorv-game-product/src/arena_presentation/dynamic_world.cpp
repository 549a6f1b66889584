#include "qorv_game_product/arena_presentation/dynamic_world.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation::dynamic_world {

namespace {

namespace qp = qorv_presentation;
namespace numeric = veva_varu::numeric;
namespace operator_control = game_controls::deployable_operator;

using Result = std::expected<void, std::uint32_t>;

// Any refusal while drawing the operator's overlays.
constexpr std::uint32_t kOverlayError = 72;
constexpr std::uint8_t kNoInterface = 2;

// The three service-field rings around a working structure, outermost
// first; the unit value is the brighter one around the socket that would
// support the turret being placed.
struct Ring {
  float extent;
  float height;
  std::array<float, 4> colour;
  float supporting_unit;
  float other_unit;
};
constexpr std::array<Ring, 3> kRings = {{
    {480.0f, 0.12f, {1.0f, 0.05f, 0.07f, 1.0f}, 0.13f, 0.06f},
    {360.0f, 0.15f, {1.0f, 0.56f, 0.03f, 1.0f}, 0.15f, 0.08f},
    {240.0f, 0.18f, {0.055f, 1.0f, 0.22f, 1.0f}, 0.18f, 0.11f},
}};
constexpr qp::PresentationId kRingIdBase = 0xD000000000000001ull;
constexpr std::array<float, 4> kSupportingField = {0.0f, 1.7f, 0.8f, 0.0f};
constexpr std::array<float, 4> kOtherField = {0.0f, 0.9f, 0.35f, 0.0f};
constexpr std::uint32_t kOverlayLodClass = 3;

// The placement ghost takes the identities a turret of ordinal 36 would
// own, one past the last turret the scene draws.
constexpr qp::PresentationId kGhostIdBase =
    deployables::kDeployableIdBase + deployables::kPartsPerDeployable * deployables::kDeployableSlots;
constexpr float kGhostLatticeUnit = 0.28f;
constexpr float kGhostAnchorUnit = 0.38f;

// The ghost's colour by placement verdict: red refused, amber for a limit
// or a cooldown, green placeable.
std::array<float, 4> verdict_colour(const std::uint8_t verdict) {
  if (verdict == operator_control::kVerdictClear) return {0.055f, 1.0f, 0.22f, 1.0f};
  if (verdict >= operator_control::kVerdictPersonalCapacity && verdict <= operator_control::kVerdictCoolingDown) {
    return {1.0f, 0.58f, 0.04f, 1.0f};
  }
  return {1.0f, 0.045f, 0.075f, 1.0f};
}

qp::MeshMaterialChannels ring_material(const Ring& ring, const bool supporting) {
  qp::MeshMaterialChannels material;
  material.procedural_material = supporting ? kSupportingField : kOtherField;
  material.debug_colour = ring.colour;
  material.dither_mode = qp::kNoLodDither;
  material.lod_class = kOverlayLodClass;
  return material;
}

qp::MeshMaterialChannels ghost_material(const std::uint8_t verdict) {
  qp::MeshMaterialChannels material;
  material.surface_treatment = qp::SurfaceTreatment{
      .strength = 93000.0f, .weights = {0.0f, 0.05f, 0.0f, 0.0f}, .parameter = 0.0f, .mode_selector = 3.0f};
  material.procedural_material = std::array<float, 4>{0.62f, 1.8f, 0.9f, 2.2f};
  material.debug_colour = verdict_colour(verdict);
  material.dither_mode = qp::kNoLodDither;
  material.lod_class = kOverlayLodClass;
  return material;
}

// The viewer's team (1 or 2) from its signed byte; none below 1.
std::optional<qorv_protocol::ReplicatedTeam> viewer_team(const std::uint8_t byte) {
  if (static_cast<std::int8_t>(byte) < 1) return std::nullopt;
  return static_cast<qorv_protocol::ReplicatedTeam>(byte);
}

// The service fields of the viewer team's working structures: complete,
// standing, powered sockets of that team.
Result publish_service_fields(qp::PresentationDraft& draft, const qorv_arena_data::PreparedArena& arena,
                              const qorv_protocol::StrategicState& strategic, const qorv_protocol::ReplicatedTeam team,
                              const operator_control::OperatorView& view) {
  const auto lanes = strategic.sockets();
  const std::size_t count = std::min(lanes.size(), arena.data.sockets.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& lane = lanes[i];
    if (lane.owner != team || !operator_control::placement::operational(lane) || lane.health == 0 ||
        lane.construction_permille != 1000) {
      continue;
    }
    if (i > 0xFFFF) return std::unexpected(kOverlayError);
    const auto& socket = arena.data.sockets[i];
    const float base = qorv_game_presentation::socket_frame::socket_base_height(arena.data, socket, false);
    const bool supporting = view.node_found != 0 && view.node_socket == i;
    for (std::size_t r = 0; r < kRings.size(); ++r) {
      const Ring& ring = kRings[r];
      const qp::Vec3 position{numeric::i128_to_f32(socket.world_x), base + ring.height,
                              numeric::i128_to_f32(socket.world_z)};
      if (!deployables::push_part(draft, kRingIdBase + 3 * std::uint64_t{i} + r, deployables::kServiceField,
                                  position, {}, {ring.extent, 1.0f, ring.extent}, ring_material(ring, supporting),
                                  supporting ? ring.supporting_unit : ring.other_unit, 1)) {
        return std::unexpected(kOverlayError);
      }
    }
  }
  return {};
}

// The ghost of the turret the operator is about to place, at the cursor,
// turned to the placement yaw and coloured by the verdict. It does not aim.
Result publish_ghost(qp::PresentationDraft& draft, const operator_control::OperatorView& view) {
  const qp::Vec3 g{numeric::i128_to_f32(view.cursor_x) / 1000.0f, numeric::i128_to_f32(view.cursor_y) / 1000.0f,
                   numeric::i128_to_f32(view.cursor_z) / 1000.0f};
  const qp::Vec3 mount{g[0], g[1] + deployables::kMountHeight, g[2]};
  const qp::Quaternion rotation = deployables::yaw(view.yaw);
  const qp::Vec3 unit_scale{1.0f, 1.0f, 1.0f};
  const auto material = ghost_material(view.verdict);

  if (!deployables::push_part(draft, kGhostIdBase + 0, deployables::kFoundation, g, rotation, unit_scale, material,
                              0.34f, 1) ||
      !deployables::push_part(draft, kGhostIdBase + 1, deployables::kChassis, g, rotation, unit_scale, material,
                              0.38f, 1)) {
    return std::unexpected(kOverlayError);
  }
  struct Part {
    std::string_view locator;
    qp::Vec3 position;
    float unit;
  };
  const std::array<Part, 4> parts = {{{deployables::kPowerCore, g, 0.42f},
                                      {deployables::kYawCradle, mount, 0.42f},
                                      {deployables::mount_locator(view.configuration), mount, 0.42f},
                                      {deployables::kLattice, g, kGhostLatticeUnit}}};
  qp::PresentationId id = kGhostIdBase + 2;
  for (const Part& part : parts) {
    if (!deployables::push_part(draft, id++, part.locator, part.position, rotation, unit_scale, material, part.unit,
                                1)) {
      return std::unexpected(kOverlayError);
    }
  }
  // The anchors' local offsets turned by the ghost's yaw.
  const float s = 2.0f * rotation.w * rotation.y;
  const float k = 1.0f - 2.0f * rotation.y * rotation.y;
  for (const auto& [ox, oz] : deployables::kAnchorOffsets) {
    const qp::Vec3 position{g[0] + (k * ox + s * oz), g[1], g[2] + (-s * ox + k * oz)};
    if (!deployables::push_part(draft, id++, deployables::kAnchor, position, rotation, unit_scale, material,
                                kGhostAnchorUnit, 1)) {
      return std::unexpected(kOverlayError);
    }
  }
  return {};
}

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
                                          const qorv_protocol::StrategicState* strategic,
                                          const ArenaFrameInputs& inputs, const bool residency_only,
                                          const bool overlays_suppressed) {
  if (auto published = publish_world(draft, arena, inputs, residency_only); !published) return published;
  // The archive screen shows no match, so nothing is drawn over it.
  if (residency_only) return {};
  if (inputs.interface_mode == kNoInterface || inputs.match_interface == nullptr) return {};

  // The deployable operator's overlays are drawn over the world while a
  // placement preview is open and no placement request is waiting for the
  // authority's answer.
  const auto& view = inputs.match_interface->operator_view;
  if (overlays_suppressed || view.active == 0 || view.pending != 0) return {};
  if (const auto team = viewer_team(inputs.viewer_team); strategic != nullptr && team) {
    if (auto fields = publish_service_fields(draft, arena, *strategic, *team, view); !fields) return fields;
  }
  return publish_ghost(draft, view);
}

}  // namespace qorv_game_product::arena_presentation::dynamic_world
