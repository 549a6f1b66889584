#pragma once
// The arena module scene: pure functions that turn prepared arena records
// into presentation records (a module's model, transform and material, the
// power conduits and junctions with their state colours, the hangars'
// defence state, the infrastructure towers drawn without their product, the
// baked terrain) and the exact decimal conversion through which arena
// doubles enter the scene. Nothing keeps state; main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_arena_data {
struct ArenaModule;
struct ArenaSocket;
struct ArenaPowerEdge;
struct PreparedArenaData;
}  // namespace qorv_arena_data

namespace qorv_protocol {
class StrategicState;
}

namespace qorv_presentation {
class PresentationDraft;
}

namespace qorv_game_product::arena_routes {
struct PowerRoutePlanWire;
}

namespace qorv_game_product::arena_presentation::module_scene {

// Error codes of the module scene.
inline constexpr std::uint32_t kConversionError = 71;     // a non-finite or out-of-range double
inline constexpr std::uint32_t kLocatorError = 72;        // a refused level-of-detail or tower locator
inline constexpr std::uint32_t kMaterialClassError = 73;  // a tower material class outside 0..10, or 7
inline constexpr std::uint32_t kTerrainError = 703;       // a terrain product that cannot be baked

// The route state of an item not yet shown: its first frame takes its state
// without a blend.
inline constexpr std::uint32_t kInitialRouteState = 0x80000000u;

inline constexpr std::string_view kConduitModel = "models/modules/power-conduit.glb";
inline constexpr std::string_view kJunctionModel = "models/modules/power-junction.glb";

// The decimal reading of an arena double as a 32-bit float: the shortest
// decimal text that reads back as `value`, rounded once to the nearest
// float. Unlike veva_varu::numeric::f64_to_f32, which rounds the binary value
// itself, this is what an author who typed the decimal meant. 71 for a value
// that is not finite or beyond the largest finite float.
std::expected<float, std::uint32_t> decimal_to_f32(double value);

// The model shown for a module: the plain 1x1 cover and 4x4 platform pick
// one of their three variants by surface seed; every other module its own.
std::string_view module_variant(const qorv_arena_data::ArenaModule& module);

// The module's material channels; `highlight` switches on the selection
// colour (0.08, 0.72, 0.96, 1).
qorv_presentation::MeshMaterialChannels module_material(const qorv_arena_data::ArenaModule& module, bool highlight);

struct ModuleTransform {
  qorv_presentation::Quaternion rotation;
  qorv_presentation::Vec3 translation{0.0f, 0.0f, 0.0f};
  qorv_presentation::Vec3 scale{1.0f, 1.0f, 1.0f};
};

// A module's placement: turned by -q quarter turns about y (q the two low
// bits of its rotation), centred on its rotated footprint whose lower corner
// is the module's world position, mirrored in x when reflected.
ModuleTransform module_transform(const qorv_arena_data::ArenaModule& module, std::uint32_t tile_size);

// Construction-progress interpolation of one axis of a moving component:
// `from` to `to` smoothly over the progress window (permille).
float presentation_axis(std::int32_t window_start, std::int32_t window_end, std::int32_t from, std::int32_t to,
                        float progress);

// How a power route is shown. The state packs: bit 0 team 1 powers both ends,
// bit 1 likewise team 2, bit 2 contested, bits 3 and 4 team 1 or 2 owns both
// ends unpowered.
struct RoutePresentation {
  qorv_presentation::Vec3 colour{0.04f, 0.72f, 0.96f};
  float alpha = 1.0f;
  std::uint32_t state = 0;
  float intensity = 0.58f;
};

RoutePresentation route_presentation(std::span<const qorv_arena_data::ArenaPowerEdge> edges,
                                     std::span<const std::uint32_t> edge_indices,
                                     const qorv_protocol::StrategicState* strategic);

// A hangar's defence: 0 defended, 1 partly defended, 2 exposed.
std::uint8_t hangar_defence(const qorv_arena_data::PreparedArenaData& arena, std::uint32_t hangar_lane,
                            std::uint32_t socket_index, const qorv_protocol::StrategicState* strategic);

// The displayed state of one published conduit or junction.
struct RouteValue {
  std::uint32_t state = kInitialRouteState;
  float blend = 1.0f;
};

struct RouteContext {
  const qorv_protocol::StrategicState* strategic = nullptr;
  float delta = 0.0f;
  std::uint8_t viewer_team = 255;
  bool hide = false;
  bool animate = false;
};

// The items publish_routes shows: conduits longer than 0.01 and rendered
// junctions.
std::size_t route_item_count(const arena_routes::PowerRoutePlanWire& plan);

// Pushes every conduit, then every rendered junction, updating `values`
// (one per item). False when `values` does not hold exactly one per item, a
// double does not convert or a mesh is refused.
bool publish_routes(qorv_presentation::PresentationDraft& draft, const qorv_arena_data::PreparedArenaData& arena,
                    const arena_routes::PowerRoutePlanWire& plan, std::span<RouteValue> values,
                    const RouteContext& context);

// An infrastructure tower drawn without its compiled product.
struct FallbackTower {
  std::string_view model;
  const qorv_arena_data::ArenaSocket* socket = nullptr;
  qorv_presentation::PresentationId id = 0;
  float height = 0.0f;
  qorv_presentation::Vec3 scale{1.0f, 1.0f, 1.0f};
  qorv_presentation::Vec3 colour{1.0f, 1.0f, 1.0f};
  float presence = 1.0f;  // the unit value, [0, 1]
  float surface_seed = 0.0f;
  float damage = 0.0f;
  float grime = 0.0f;
  float scorch = 0.0f;
  float emissive_wear = 0.0f;
  float emissive_scale = 1.0f;
  std::uint32_t material_class = 2;
  std::uint8_t visible = 1;
};

// 72 for a refused model, 73 for a material class above 10 or 7.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> fallback_tower_mesh(const FallbackTower& tower);

// The arena's terrain products baked in order, each paired with its
// position + 1; 703 at the first that cannot be baked.
std::expected<std::vector<qorv_presentation::BakedTerrainInstance>, std::uint32_t> terrain_instances(
    const qorv_arena_data::PreparedArenaData& arena);

// The team lane of a hangar: 0 "team-a", 1 "team-b"; a hangar of any other
// slot takes 2 + its own index, a lane no team has, so that two of them never
// share an overlay identity.
std::uint32_t hangar_lane(std::string_view team_slot, std::uint32_t index);

}  // namespace qorv_game_product::arena_presentation::module_scene
