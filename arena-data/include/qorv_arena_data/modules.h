#pragma once
// Modules: the placed platform pieces, structures, cover, boundary walls and
// decoration of an arena, each on a rectangle of grid cells and owning a
// contiguous run of the collision table.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_arena_data/arena_error.h"
#include "qorv_json/json.h"

namespace qorv_arena_data {

enum class ArenaModuleLayer : std::uint8_t { Platform, Structures, Cover, Boundary, Decoration };

// Which cells of the footprint rectangle a module occupies: the whole
// rectangle named explicitly, or an explicit list of (column, row) pairs,
// 1 to 4096 of them, strictly ascending by column then row.
struct ArenaModuleFootprintOccupancy {
  enum class Kind : std::uint8_t { Rectangle, Cells };
  Kind kind = Kind::Rectangle;
  std::vector<std::array<std::uint32_t, 2>> cells;  // empty for Rectangle
};

// Identity of the compiled product a module was built from; every text is
// carried unchecked.
struct ArenaCompiledModuleProduct {
  std::optional<std::string> stable_id;
  std::optional<std::string> compiler_identity;
  std::optional<std::string> manifest_sha256;
  std::optional<std::string> render_sha256;
  std::optional<std::string> materialization_plan_sha256;
};

enum class ArenaModulePracticalLightKind : std::uint8_t { Point, Spot };

// A light fixed to a module. Position in world millimetres (not relative to
// the module), direction in thousandths, colour, intensity and cone cosine in
// thousandths, range in millimetres.
struct ArenaModulePracticalLight {
  std::uint32_t index = 0;  // as written; not tied to the light's position
  std::string id;
  std::string emitter_id;
  ArenaModulePracticalLightKind kind = ArenaModulePracticalLightKind::Point;
  std::array<std::int32_t, 3> world_position_millimeters{};
  std::array<std::int32_t, 3> direction_permille{};
  std::array<std::int32_t, 3> color_milli{};
  std::int32_t intensity_milli = 0;
  std::int32_t range_millimeters = 0;
  std::int32_t outer_cone_cosine_milli = 0;
  std::int32_t priority = 0;
};

// One placed module. World positions in whole world units (metres); looks in
// thousandths, 0..1000; its collision primitives are the run
// [first_collision_box, first_collision_box + collision_box_count).
// (world_x, world_z) is the lower corner of the rectangle the module covers
// as placed, and the footprint is the one before rotation: an odd number of
// quarter turns swaps width and height on the grid.
struct ArenaModule {
  std::uint32_t index = 0;
  ArenaModuleLayer layer = ArenaModuleLayer::Platform;
  std::string id;
  std::string model;
  std::string material_set;
  std::uint32_t footprint_width_cells = 0;   // at least 1
  std::uint32_t footprint_height_cells = 0;  // at least 1
  std::optional<ArenaModuleFootprintOccupancy> footprint_occupancy;
  std::uint32_t surface_seed = 0;
  std::int32_t damage_permille = 0;
  std::int32_t grime_permille = 0;
  std::int32_t scorch_permille = 0;
  std::int32_t emissive_wear_permille = 0;
  std::optional<std::int32_t> metal_rock_blend_permille;
  std::optional<std::int32_t> rock_frequency_permille;
  std::optional<std::int32_t> strata_permille;
  std::optional<std::int32_t> relief_permille;
  std::optional<std::int32_t> panel_density_permille;
  std::uint32_t decal_quarter_turns = 0;
  ArenaCompiledModuleProduct compiled_product;
  std::vector<ArenaModulePracticalLight> practical_lights;
  std::int32_t world_x = 0;
  std::int32_t world_y = 0;
  std::int32_t world_z = 0;
  std::uint32_t rotation_quarter_turns = 0;  // not reduced; 7 stays 7
  bool reflected = false;
  std::uint32_t first_collision_box = 0;
  std::uint32_t collision_box_count = 0;
};

namespace arena {
// Validation of the `modules` entries against the number of collision
// primitives: index table, footprints, looks and collision spans.
ArenaResult<void> validate_modules(qorv_json::Items modules, std::size_t collision_box_count);
}  // namespace arena

namespace prepared::tables {
// Builds the module records of a validated `modules` array, in table order.
ArenaResult<std::vector<ArenaModule>> prepare_modules(qorv_json::Items modules);
}  // namespace prepared::tables

}  // namespace qorv_arena_data
