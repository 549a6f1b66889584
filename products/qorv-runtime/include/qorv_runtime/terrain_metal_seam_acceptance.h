#pragma once
// The runtime side of the terrain metal-seam check: where a ship can fly from
// lower ground up onto a raised deck across a straight seam, chosen from the
// prepared arena alone, and what the check reads of its ship every tick.
//
// A target is one face of a deck: a point on the face at ground plan, the
// axis pointing from the deck out over the lower surface, and the tops on
// either side. Three generators offer candidates: the shared edges of two
// terrain products (ProductEdge), the deck boxes of exposed-rock-deck modules
// over baked terrain (BakedMetal) and the deck boxes standing on the
// substrate box of exposed-rock modules (LegacyMetal). The candidates are
// sorted and the first that passes validation wins, so the same arena always
// yields the same target. Acceptance only: everything here allocates freely
// and runs once per staging.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qorv_runtime/physical_world_errors.h"

namespace qorv_arena_data {
struct ArenaCollisionBox;
struct PreparedArenaData;
namespace collision_query {
struct ArenaCollisionQueryScratch;
}
}  // namespace qorv_arena_data

namespace qorv_runtime {

// Which generator produced a target; also the first sort key of the
// candidates.
enum class TerrainMetalSeamKind : std::uint8_t { ProductEdge = 0, BakedMetal = 1, LegacyMetal = 2 };

// One seam target. Lengths in metres; `outward` is exactly one of (-1, 0),
// (1, 0), (0, -1), (0, 1).
struct TerrainMetalSeamStaging {
  TerrainMetalSeamKind kind = TerrainMetalSeamKind::ProductEdge;
  // ProductEdge: "terrain-product-edge-{substrate}-{deck}" (product indices);
  // metal kinds: the arena module's id.
  std::string module_id;
  // ProductEdge: "terrain-product-{substrate}"; BakedMetal: "baked-terrain";
  // LegacyMetal: the id of the module's substrate collision box.
  std::string substrate_id;
  // ProductEdge: "terrain-product-{deck}"; metal kinds: the deck box's id.
  std::string deck_id;
  std::array<float, 2> face{};     // (x, z): a point on the seam face
  std::array<float, 2> outward{};  // (x, z): from the deck out over the lower surface
  float lower_top = 0.0f;          // the surface outside the face
  float upper_top = 0.0f;          // the deck top inside the face
  bool operator==(const TerrainMetalSeamStaging&) const = default;
};

// What the check reads of its ship in one tick.
struct TerrainMetalSeamSample {
  bool support_found = false;
  float support_top = 0.0f;  // meaningful when found
  std::uint64_t static_wall_impact_count = 0;
  std::uint64_t damage_event_count = 0;
  std::array<float, 3> position{};  // the ship's transform position
  float forward_speed = 0.0f;       // the flight's forward velocity, never below 0
  std::uint32_t glidable_support_step_count = 0;
  float last_glidable_support_rise = 0.0f;
  bool operator==(const TerrainMetalSeamSample&) const = default;
};

namespace terrain_metal_seam_acceptance {

inline constexpr float kOuterProbeDistance = 31.4f;  // face to the start of the approach
inline constexpr float kInnerProbeDistance = 10.4f;  // face to the point on the deck
inline constexpr float kFootprintHalfAlongOutward = 7.4f;
inline constexpr float kFootprintHalfAlongFace = 7.75f;

// face + outward x 31.4: the start of the approach, on the lower surface.
std::array<float, 2> outer_point(const TerrainMetalSeamStaging& target);
// face - outward x 10.4: on the deck.
std::array<float, 2> inner_point(const TerrainMetalSeamStaging& target);
// The ship footprint's (x, z) half extents: 7.4 along the outward axis and
// 7.75 along the face.
std::array<float, 2> footprint_half_extents(const TerrainMetalSeamStaging& target);

// The arena's seam target: every generator's candidates, sorted by kind,
// then module id, then deck id (bytes; stable), and the first that passes
// validation. "acceptance relocation position is invalid" when none passes;
// a query error (scratch allocation, refused input, inconsistent data) as it
// came. Reads the arena only; nothing survives a failure.
std::expected<TerrainMetalSeamStaging, PhysicalShipWorldUpdateError> resolve_target(
    const qorv_arena_data::PreparedArenaData& arena);

// Whether no collision box obstructs the target's approach lane: the plan
// rectangle between the inner and the outer point widened by the footprint
// plus 0.25 on each axis, in the band from upper_top + 0.15 to
// upper_top + 9.0 (all comparisons strict). The target's own substrate and
// deck boxes never obstruct.
bool route_is_clear(std::span<const qorv_arena_data::ArenaCollisionBox> boxes, const TerrainMetalSeamStaging& target);

// Appends the ProductEdge candidate of that face when the terrain on both
// sides has a height and the step (inner - outer) lies within -0.15 to 12;
// otherwise appends nothing. Terrain query errors are passed on.
std::expected<void, PhysicalShipWorldUpdateError> add_product_edge_candidate(
    const qorv_arena_data::PreparedArenaData& arena, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch,
    std::vector<TerrainMetalSeamStaging>& candidates, std::size_t substrate, std::size_t deck, std::array<float, 2> face,
    std::array<float, 2> outward);

// The three generators, in the order resolve_target runs them; each list in
// generation order. The product-edge list is not yet route-checked.
std::expected<std::vector<TerrainMetalSeamStaging>, PhysicalShipWorldUpdateError> product_edge_targets(
    const qorv_arena_data::PreparedArenaData& arena, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch);
std::expected<std::vector<TerrainMetalSeamStaging>, PhysicalShipWorldUpdateError> baked_metal_targets(
    const qorv_arena_data::PreparedArenaData& arena, qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch);
std::vector<TerrainMetalSeamStaging> legacy_metal_targets(const qorv_arena_data::PreparedArenaData& arena);

}  // namespace terrain_metal_seam_acceptance

}  // namespace qorv_runtime
