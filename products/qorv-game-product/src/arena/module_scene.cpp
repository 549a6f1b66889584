/*
 * Converts arena modules, power routes, fallback towers and terrain into the values and mesh
 * instances that the presentation layer takes. Module helpers work out variant, material and
 * transform from the module alone. For routes, publish_routes walks the plan, asks
 * route_presentation for the look of each item, advances its stored blend and pushes a mesh into
 * the draft. The caller owns the blend values between calls and must size them as route_item_count
 * counts. The other functions keep no state.
 */
#include "qorv_game_product/arena/module_scene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/terrain.h"
#include "qorv_game_product/arena/route_plan.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation::module_scene {

namespace {

namespace numeric = veva_varu::numeric;
using qorv_arena_data::ArenaModule;
using qorv_arena_data::ArenaModuleLayer;
using qorv_presentation::Vec3;
using qorv_protocol::ReplicatedTeam;

float f32(std::int64_t value) { return numeric::i128_to_f32(value); }

// Turns thousandths into a fraction, so 250 becomes 0.25.
float permille(std::int32_t value) { return f32(value) / 1000.0f; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded to lower case, so the word must be passed in lower case or its capitals
// will never match.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = lower(text[at + i]) == word[i];
    if (same) return true;
  }
  return false;
}

// The first match wins: material set, then model, then layer. A module with "ridge" in its model
// name therefore gets 2 even on the Boundary layer, unless an earlier test has already matched.
float surface_style(const ArenaModule& module) {
  if (module.material_set == "compiled-industrial-v2") return 7.0f;
  if (module.material_set == "compiled-industrial-v1") return 1.0f;
  if (module.layer == ArenaModuleLayer::Platform && module.model == "models/modules/platform-4x4-exposed-rock-deck.glb") {
    return 6.0f;
  }
  if (contains_ignoring_case(module.model, "ridge")) return 2.0f;
  switch (module.layer) {
    case ArenaModuleLayer::Platform:
      return 0.0f;
    case ArenaModuleLayer::Structures:
    case ArenaModuleLayer::Cover:
      return 1.0f;
    case ArenaModuleLayer::Boundary:
      return 3.0f;
    case ArenaModuleLayer::Decoration:
      return 5.0f;
  }
  return 0.0f;
}

// Returns null both when there is no strategic state and when the index is past its sockets, so
// callers need one test.
const qorv_protocol::StrategicSocketState* lane(const qorv_protocol::StrategicState* strategic, std::uint64_t index) {
  if (strategic == nullptr) return nullptr;
  const auto sockets = strategic->sockets();
  if (index >= sockets.size()) return nullptr;
  return &sockets[index];
}

std::uint8_t team_number(ReplicatedTeam team) { return static_cast<std::uint8_t>(team); }

}  // namespace

// Goes through the shortest decimal text of the double and parses that as a float. Rounding the
// decimal text can, in rare near-halfway cases, give a different last bit from a direct cast, so
// swapping in a cast may change results. NaN, infinities and values beyond float range give
// kConversionError.
std::expected<float, std::uint32_t> decimal_to_f32(const double value) {
  if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    return std::unexpected(kConversionError);
  }
  // The shortest form of a double needs at most 24 characters, so the write cannot run out of
  // room.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), value);
  float result = 0.0f;
  const auto read = std::from_chars(text, written.ptr, result);
  if (read.ec == std::errc::result_out_of_range) {
    // Below the smallest subnormal: the nearest float is a signed zero or the
    // smallest subnormal, which the binary rounding finds as well.
    return numeric::f64_to_f32(value);
  }
  if (read.ec != std::errc{} || !std::isfinite(result)) return std::unexpected(kConversionError);
  return result;
}

// Follows the same seed rule as module_model_path in the sector residency code. Change both
// together, or modules will show models that their sector does not list. The result may view the
// module's own text, so keep the module alive while using it.
std::string_view module_variant(const ArenaModule& module) {
  static constexpr std::array<std::string_view, 3> kCover{"models/modules/cover-1x1.glb", "models/modules/cover-1x1-v1.glb",
                                                          "models/modules/cover-1x1-v2.glb"};
  static constexpr std::array<std::string_view, 3> kPlatform{"models/modules/platform-4x4.glb",
                                                             "models/modules/platform-4x4-v1.glb",
                                                             "models/modules/platform-4x4-v2.glb"};
  if (module.model == kCover[0]) return kCover[module.surface_seed % 3];
  if (module.model == kPlatform[0]) return kPlatform[module.surface_seed % 3];
  return module.model;
}

qorv_presentation::MeshMaterialChannels module_material(const ArenaModule& module, const bool highlight) {
  qorv_presentation::MeshMaterialChannels material;
  qorv_presentation::SurfaceTreatment surface;
  surface.strength = numeric::u32_to_f32(module.surface_seed);
  surface.weights = {permille(module.damage_permille), permille(module.grime_permille),
                     permille(module.scorch_permille), permille(module.emissive_wear_permille)};
  surface.parameter = numeric::u32_to_f32(module.decal_quarter_turns);
  surface.mode_selector = module.material_set == "industrial-dark" ? 1.0f : 0.0f;
  material.surface_treatment = surface;

  // Maps 0 to 1000 onto base to base plus span, while a missing value takes its own default
  // instead of the base. For relief, 500 gives 0.2 + 1.3 * 0.5 = 0.85, and a missing value gives
  // 0.55.
  const auto scaled = [](const std::optional<std::int32_t>& value, float base, float span, float absent) {
    return value ? base + span * permille(*value) : absent;
  };
  material.procedural_material = std::array<float, 4>{scaled(module.relief_permille, 0.2f, 1.3f, 0.55f), 1.65f, 0.32f,
                                                      scaled(module.panel_density_permille, 0.25f, 3.75f, 1.0f)};
  // The fourth number is not a terrain amount but the style code from surface_style.
  material.procedural_terrain =
      std::array<float, 4>{scaled(module.metal_rock_blend_permille, 0.0f, 1.0f, 0.0f),
                           scaled(module.rock_frequency_permille, 0.35f, 3.65f, 1.0f),
                           scaled(module.strata_permille, 0.0f, 1.0f, 0.35f), surface_style(module)};
  if (highlight) material.debug_colour = std::array<float, 4>{0.08f, 0.72f, 0.96f, 1.0f};
  material.dither_mode = qorv_presentation::kNoLodDither;
  material.lod_class = 2;
  return material;
}

ModuleTransform module_transform(const ArenaModule& module, const std::uint32_t tile_size) {
  const std::uint32_t quarter_turns = module.rotation_quarter_turns & 3u;
  // A quaternion holds half the turn angle, so a quarter turn adds pi/4 here. One turn gives about
  // (0.707, 0, -0.707, 0) with w first, which is -90 degrees about y.
  const double angle = -static_cast<double>(quarter_turns) * std::numbers::pi / 4.0;
  ModuleTransform transform;
  transform.rotation = {numeric::f64_to_f32(std::cos(angle)), 0.0f, numeric::f64_to_f32(std::sin(angle)), 0.0f};
  // An odd number of quarter turns swaps the sides of the footprint. A module 2 wide and 4 high,
  // turned once, covers 4 cells in x.
  const bool odd = (quarter_turns & 1u) != 0;
  const float x_extent = numeric::u32_to_f32(odd ? module.footprint_height_cells : module.footprint_width_cells);
  const float z_extent = numeric::u32_to_f32(odd ? module.footprint_width_cells : module.footprint_height_cells);
  const float tile = numeric::u32_to_f32(tile_size);
  // The module position is the low corner of its footprint, and half the extent moves it to the
  // centre. With world_x 8, tile 4 and 4 cells in x, the centre is 8 + 4 * 4 / 2 = 16.
  transform.translation = {f32(module.world_x) + x_extent * tile / 2.0f, f32(module.world_y),
                           f32(module.world_z) + z_extent * tile / 2.0f};
  transform.scale = {module.reflected ? -1.0f : 1.0f, 1.0f, 1.0f};
  return transform;
}

// Eases a value from one end to the other while progress crosses the window, with a smoothstep
// that starts and stops gently. For window 200 to 600, from 0 to 100 and progress 300, t is 0.25,
// s is 0.15625 and the result is 15.625.
float presentation_axis(const std::int32_t window_start, const std::int32_t window_end, const std::int32_t from,
                        const std::int32_t to, const float progress) {
  if (to == from) return f32(from);
  const std::int64_t window = static_cast<std::int64_t>(window_end) - window_start;
  // An empty or reversed window jumps straight to the end value, which also keeps the division
  // below away from zero.
  if (window <= 0) return f32(to);
  // Progress stops at 1000, so a window that ends later is never finished: 800 to 1200 gets no
  // further than t 0.5.
  const float p = std::clamp(progress, 0.0f, 1000.0f);
  const float t = std::clamp((p - f32(window_start)) / f32(static_cast<std::int32_t>(window)), 0.0f, 1.0f);
  const float s = t * t * (3.0f - 2.0f * t);
  return f32(from) + s * f32(static_cast<std::int32_t>(static_cast<std::int64_t>(to) - from));
}

// Combines the edges that touch one route piece into a colour, an intensity and a state code.
// Without strategic state or edges the default look is returned.
RoutePresentation route_presentation(const std::span<const qorv_arena_data::ArenaPowerEdge> edges,
                                     const std::span<const std::uint32_t> edge_indices,
                                     const qorv_protocol::StrategicState* strategic) {
  RoutePresentation out;
  if (strategic == nullptr || edge_indices.empty()) return out;
  const std::size_t lanes = strategic->sockets().size();
  std::uint32_t powered = 0;
  std::uint32_t unpowered = 0;
  bool contested = false;
  for (const std::uint32_t index : edge_indices) {
    // Edges or sockets outside the tables are passed over, so the rest can still decide the look.
    if (index >= edges.size()) continue;
    const auto& edge = edges[index];
    if (edge.from_socket_index >= lanes || edge.to_socket_index >= lanes) continue;
    const auto& a = strategic->sockets()[edge.from_socket_index];
    const auto& b = strategic->sockets()[edge.to_socket_index];
    const std::uint8_t owner_a = team_number(a.owner);
    const std::uint8_t owner_b = team_number(b.owner);
    if (owner_a != 0 && owner_a == owner_b) {
      // Team 1 sets bit 1 and any other owner sets bit 2, so a mask of 3 means that both kinds are
      // present.
      const std::uint32_t bit = owner_a == 1 ? 1u : 2u;
      if (a.powered && b.powered) {
        powered |= bit;
      } else {
        unpowered |= bit;
      }
    } else if (owner_a != 0 && owner_b != 0) {
      contested = true;
    }
  }
  // The order is the priority: power beats contest, and contest beats unpowered ownership.
  if (powered == 1) {
    out.colour = {0.06f, 1.0f, 0.24f};
    out.intensity = 1.0f;
  } else if (powered == 2) {
    out.colour = {1.0f, 0.04f, 0.08f};
    out.intensity = 1.0f;
  } else if (powered == 3) {
    out.colour = {1.0f, 0.48f, 0.04f};
    out.intensity = 1.0f;
  } else if (contested) {
    out.colour = {1.0f, 0.48f, 0.04f};
    out.intensity = 0.92f;
  } else if (unpowered == 1) {
    out.colour = {0.035f, 0.31f, 0.12f};
    out.intensity = 0.76f;
  } else if (unpowered == 2) {
    out.colour = {0.34f, 0.035f, 0.055f};
    out.intensity = 0.76f;
  } else if (unpowered == 3) {
    // Only the intensity is set, so the colour stays at its default.
    out.intensity = 0.76f;
  }
  // Packs the three findings without overlap: powered in the low two bits, contested as 4,
  // unpowered from 8 up. Powered 1, contested and unpowered 2 give 1 + 4 + 16 = 21. next_value
  // restarts the blend when this number changes, even if the colour does not.
  out.state = powered + (contested ? 4u : 0u) + 8u * unpowered;
  return out;
}

// Adds up the defence contributions of the sockets next to a hangar and returns a level that falls
// as support grows: 2 for none, 1 for a sum of one, 0 for two or more. Two supporting neighbours
// worth 1 each therefore give 0.
std::uint8_t hangar_defence(const qorv_arena_data::PreparedArenaData& arena, const std::uint32_t hangar_lane,
                            const std::uint32_t socket_index, const qorv_protocol::StrategicState* strategic) {
  // A lane of 2 or more, which hangar_lane gives to other team slots, must leave here before it is
  // used to index the hangars.
  if (strategic == nullptr || strategic->tick() < 900 || hangar_lane >= 2 || socket_index >= arena.sockets.size()) {
    return 0;
  }
  const auto& socket = arena.sockets[socket_index];
  const std::uint64_t first = socket.first_adjacent_edge;
  const std::uint64_t end = first + socket.adjacent_edge_count;
  // No adjacent edges, or a range past the table, counts the same as no support.
  if (socket.adjacent_edge_count == 0 || end > arena.socket_edge_indices.size()) return 2;
  const ReplicatedTeam hangar_owner = strategic->hangars()[hangar_lane].owner;
  std::int64_t sum = 0;
  for (std::uint64_t i = first; i < end; ++i) {
    const std::uint32_t edge_index = arena.socket_edge_indices[i];
    if (edge_index >= arena.edges.size()) continue;
    const auto& edge = arena.edges[edge_index];
    std::uint32_t other = 0;
    // The edge may name this socket at either end, and the neighbour is the opposite one. An edge
    // that names it at neither end is ignored.
    if (edge.from_socket_index == socket_index) {
      other = edge.to_socket_index;
    } else if (edge.to_socket_index == socket_index) {
      other = edge.from_socket_index;
    } else {
      continue;
    }
    if (other >= arena.sockets.size()) continue;
    const auto* state = lane(strategic, other);
    if (state == nullptr) continue;
    const std::int32_t contribution = arena.sockets[other].defence_contribution;
    if (contribution <= 0) continue;
    // A neighbour counts only when it is powered, has health left, is fully built and has the
    // hangar's owner.
    if (state->powered && state->health != 0 && state->construction_permille == 1000 && state->owner == hangar_owner) {
      sum += contribution;
    }
  }
  if (sum >= 2) return 0;
  return sum == 1 ? 1 : 2;
}

// Gives the number of entries publish_routes needs in its values. Both must apply the same length
// and renders tests, or publishing returns false.
std::size_t route_item_count(const arena_routes::PowerRoutePlanWire& plan) {
  std::size_t count = 0;
  for (const auto& segment : plan.segments) count += segment.geometry.length > arena_routes::kTolerance ? 1 : 0;
  for (const auto& junction : plan.junctions) count += junction.renders ? 1 : 0;
  return count;
}

namespace {

qorv_presentation::MeshInstance route_mesh(std::string_view model, qorv_presentation::PresentationId id,
                                           const RoutePresentation& look, float blend, bool conduit, std::uint32_t index,
                                           bool hide) {
  qorv_presentation::MeshInstance mesh;
  mesh.id = id;
  // The result is used without a test, so the model must be a path that AssetLocator accepts; both
  // callers pass constants.
  mesh.locator = *qorv_presentation::AssetLocator::try_new(model);
  mesh.resources.render_component_mask = ~0ull;
  qorv_presentation::SurfaceTreatment surface;
  // Spreads the seeds by index so that neighbouring pieces differ: index 3 gives 14151 for a
  // conduit and 18169 for a junction.
  const float seed = conduit ? 14100.0f + 17.0f * numeric::u32_to_f32(index) : 18100.0f + 23.0f * numeric::u32_to_f32(index);
  surface.strength = seed;
  surface.weights = conduit ? std::array<float, 4>{0.03f, 0.10f, 0.02f, 0.24f}
                            : std::array<float, 4>{0.025f, 0.08f, 0.015f, 0.28f};
  surface.parameter = numeric::u32_to_f32(index);
  surface.mode_selector = 1.0f;
  mesh.material.surface_treatment = surface;
  mesh.material.procedural_material = std::array<float, 4>{blend, 1.65f, 0.32f, 1.0f};
  mesh.material.procedural_terrain = std::array<float, 4>{0.0f, 0.0f, 0.0f, 4.0f};
  mesh.material.debug_colour = std::array<float, 4>{look.colour[0], look.colour[1], look.colour[2], 1.0f};
  mesh.material.dither_mode = qorv_presentation::kNoLodDither;
  mesh.material.lod_class = 4;
  mesh.opacity = look.intensity;
  mesh.visible = hide ? 0 : 1;
  return mesh;
}

// Advances the blend of one item. It is 1 when not animating or on the first state, 0 when the
// state has just changed, and otherwise grows by delta up to 4096: 0.4 with delta 0.25 becomes
// 0.65.
RouteValue next_value(const RouteValue& stored, const RoutePresentation& look, const RouteContext& context) {
  float blend = 1.0f;
  if (context.animate && stored.state != kInitialRouteState) {
    if (stored.state != look.state) {
      blend = 0.0f;
    } else {
      // A NaN or negative delta counts as zero, so the blend never runs backwards or turns into
      // NaN.
      const float step = std::isnan(context.delta) ? 0.0f : std::max(context.delta, 0.0f);
      blend = std::min(stored.blend + step, 4096.0f);
    }
  }
  return {look.state, blend};
}

}  // namespace

// Pushes the conduits and then the junctions, with values holding one entry per drawn item in that
// order. Keep the plan order stable between calls, or a blend passes to another item. On false,
// earlier meshes may already be in the draft and earlier values already advanced.
bool publish_routes(qorv_presentation::PresentationDraft& draft, const qorv_arena_data::PreparedArenaData& arena,
                    const arena_routes::PowerRoutePlanWire& plan, const std::span<RouteValue> values,
                    const RouteContext& context) {
  std::size_t e = 0;
  for (const auto& segment : plan.segments) {
    const auto& g = segment.geometry;
    if (!(g.length > arena_routes::kTolerance)) continue;
    if (e >= values.size()) return false;
    const RoutePresentation look = route_presentation(arena.edges, segment.incident_edge_indices, context.strategic);
    values[e] = next_value(values[e], look, context);
    const auto cx = decimal_to_f32(g.center_x);
    const auto cy = decimal_to_f32(g.center_y);
    const auto cz = decimal_to_f32(g.center_z);
    const auto length = decimal_to_f32(g.length);
    const auto heading = decimal_to_f32(g.angle_radians);
    const auto slope = decimal_to_f32(g.elevation_radians);
    if (!cx || !cy || !cz || !length || !heading || !slope) return false;
    // Conduits and junctions start from different high bases, so adding a 32-bit index cannot make
    // their ids collide.
    auto mesh = route_mesh(kConduitModel, 0x2000000000000001ull + segment.index, look, values[e].blend, true,
                           segment.index, context.hide);
    const float yaw_cos = std::cos(-*heading / 2.0f);
    const float yaw_sin = std::sin(-*heading / 2.0f);
    const float slope_cos = std::cos(*slope / 2.0f);
    const float slope_sin = std::sin(*slope / 2.0f);
    // The product of a yaw about y and a slope about z, with w first: the piece is tilted first
    // and then turned. With no slope it is the plain yaw.
    mesh.rotation = {yaw_cos * slope_cos, yaw_sin * slope_sin, yaw_sin * slope_cos, yaw_cos * slope_sin};
    mesh.position = {*cx, *cy, *cz};
    mesh.scale = {*length, 1.0f, 1.0f};
    if (!draft.push_mesh(mesh)) return false;
    ++e;
  }
  for (const auto& junction : plan.junctions) {
    if (!junction.renders) continue;
    if (e >= values.size()) return false;
    const RoutePresentation look = route_presentation(arena.edges, junction.incident_edge_indices, context.strategic);
    values[e] = next_value(values[e], look, context);
    const auto x = decimal_to_f32(junction.x);
    const auto y = decimal_to_f32(junction.y);
    const auto z = decimal_to_f32(junction.z);
    if (!x || !y || !z) return false;
    auto mesh = route_mesh(kJunctionModel, 0x3000000000000001ull + junction.index, look, values[e].blend, false,
                           junction.index, context.hide);
    mesh.position = {*x, *y, *z};
    if (!draft.push_mesh(mesh)) return false;
    ++e;
  }
  // Entries left over mean that the values were sized for a different plan.
  return e == values.size();
}

std::expected<qorv_presentation::MeshInstance, std::uint32_t> fallback_tower_mesh(const FallbackTower& tower) {
  auto locator = qorv_presentation::AssetLocator::try_new(tower.model);
  if (!locator || tower.socket == nullptr) return std::unexpected(kLocatorError);
  // Class 7 and classes above 10 are refused.
  if (tower.material_class > 10 || tower.material_class == 7) return std::unexpected(kMaterialClassError);
  const bool tower_class = tower.material_class == 3;
  // std::max would pass a NaN in its first argument through, so NaN is replaced by the floor
  // explicitly.
  const auto at_least = [](float value, float floor) { return std::isnan(value) ? floor : std::max(value, floor); };
  qorv_presentation::MeshInstance mesh;
  mesh.resources.render_component_mask = ~0ull;
  mesh.id = tower.id;
  mesh.locator = *locator;
  mesh.position = {f32(tower.socket->world_x), tower.height, f32(tower.socket->world_z)};
  mesh.scale = tower.scale;
  qorv_presentation::SurfaceTreatment surface;
  surface.strength = tower.surface_seed;
  // Class 3 has higher floors for damage, grime and scorch but a lower one for emissive wear: a
  // grime of 0.1 rises to 0.2 there and stays 0.1 in other classes.
  surface.weights = {
      at_least(tower.damage, tower_class ? 0.05f : 0.02f), at_least(tower.grime, tower_class ? 0.2f : 0.08f),
      at_least(tower.scorch, tower_class ? 0.04f : 0.01f), at_least(tower.emissive_wear, tower_class ? 0.03f : 0.18f)};
  surface.parameter = numeric::u32_to_f32(tower.socket->index);
  surface.mode_selector = 3.0f;
  mesh.material.surface_treatment = surface;
  mesh.material.procedural_material =
      std::array<float, 4>{0.72f, 3.2f * tower.emissive_scale, 0.62f * tower.emissive_scale, 1.35f};
  mesh.material.debug_colour = std::array<float, 4>{tower.colour[0], tower.colour[1], tower.colour[2], 1.0f};
  mesh.material.dither_mode = qorv_presentation::kNoLodDither;
  mesh.material.lod_class = tower.material_class;
  mesh.opacity = tower.presence;
  mesh.visible = tower.visible;
  return mesh;
}

// Builds one instance per terrain product, in order, and gives up on all of them if one fails. The
// number stored beside the geometry is the position counted from 1.
std::expected<std::vector<qorv_presentation::BakedTerrainInstance>, std::uint32_t> terrain_instances(
    const qorv_arena_data::PreparedArenaData& arena) {
  std::vector<qorv_presentation::BakedTerrainInstance> instances;
  instances.reserve(arena.terrain_products.size());
  for (std::size_t i = 0; i < arena.terrain_products.size(); ++i) {
    auto geometry = qorv_game_presentation::terrain::baked_terrain_geometry(arena.terrain_products[i]);
    if (!geometry) return std::unexpected(kTerrainError);
    instances.push_back({std::make_shared<const qorv_presentation::BakedTerrainGeometry>(std::move(*geometry)), i + 1, 1});
  }
  return instances;
}

// Gives the two known team slots lanes 0 and 1. Others start at 2, so index 0 becomes lane 2 and
// cannot be mistaken for a team.
std::uint32_t hangar_lane(const std::string_view team_slot, const std::uint32_t index) {
  if (team_slot == "team-a") return 0;
  if (team_slot == "team-b") return 1;
  return 2 + index;
}

}  // namespace qorv_game_product::arena_presentation::module_scene
