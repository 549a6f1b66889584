/*
 * Checks the module table of a runtime arena document and turns it into typed ArenaModule records.
 * arena::validate_modules tests table order, footprints, permille values and collision spans on
 * the JSON values, while prepared::tables::prepare_modules decodes each entry field by field. The
 * decoding step checks types and integer widths but repeats neither the positive-footprint test
 * nor the span test, so those rules rest on validate_modules. Both report a problem as a refusal
 * message.
 */
#include "qorv_arena_data/modules.h"

#include <string_view>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "qorv_arena_data/value_forms.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena {

// Takes the number of collision boxes rather than the boxes, because only the bounds of each
// module's span are tested here.
ArenaResult<void> validate_modules(qorv_json::Items modules, std::size_t collision_box_count) {
  ARENA_TRY(validate_index_table(modules, "module index table is not contiguous"));
  for (const qorv_json::Value& module : modules) {
    if (!module.is_object()) return refuse("runtime module must be an object");
    // An unreadable value and zero are refused alike, so each side of a footprint is at least one
    // cell.
    for (const char* key : {"footprintWidthCells", "footprintHeightCells"}) {
      const auto cells = value_forms::nonnegative(module.find(key));
      if (!cells || *cells == 0) return refuse("runtime module footprint must be positive");
    }
    for (const char* key : {"damagePermille", "grimePermille", "scorchPermille", "emissiveWearPermille"}) {
      ARENA_TRY(validate_permille(module, key));
    }
    // These five keys may be left out. The test is on presence alone, so a key that is present
    // with JSON null still goes to validate_permille, whereas optional_i32 in the prepare step
    // reads null as not given.
    for (const char* key :
         {"metalRockBlendPermille", "rockFrequencyPermille", "strataPermille", "reliefPermille", "panelDensityPermille"}) {
      if (module.find(key).has_value()) ARENA_TRY(validate_permille(module, key));
    }
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    ARENA_ASSIGN(first, required_nonnegative(module, "firstCollisionBox"));
    ARENA_ASSIGN(count, required_nonnegative(module, "collisionBoxCount"));
    // The first comparison has to come before the subtraction, which would wrap around in unsigned
    // arithmetic if first were larger than the table. With 10 boxes, first 8 and count 2 pass
    // because 2 is not above 10 - 8, while count 3 is refused. An empty span at first 10 also
    // passes.
    if (first > collision_box_count || count > collision_box_count - first) {
      return refuse("module collision span exceeds the collision table");
    }
  }
  return {};
}

}  // namespace arena

namespace prepared::tables {
namespace {

// Matches the layer text exactly, including case, and refuses anything else, so a new
// ArenaModuleLayer value needs its own line here before documents can use it.
ArenaResult<ArenaModuleLayer> decode_layer(std::string_view text) {
  if (text == "platform") return ArenaModuleLayer::Platform;
  if (text == "structures") return ArenaModuleLayer::Structures;
  if (text == "cover") return ArenaModuleLayer::Cover;
  if (text == "boundary") return ArenaModuleLayer::Boundary;
  if (text == "decoration") return ArenaModuleLayer::Decoration;
  return refuse("runtime module layer is unsupported");
}

// Reads the optional footprint shape of a module. A missing key gives an empty optional, while a
// key present with null is refused because null is not an object. A rectangle carries only its
// kind, and a cells shape adds a list of column and row pairs inside width by height.
ArenaResult<std::optional<ArenaModuleFootprintOccupancy>> prepare_occupancy(const qorv_json::Value& module,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) {
  const std::optional<qorv_json::Value> value = module.find("footprintOccupancy");
  if (!value) return std::optional<ArenaModuleFootprintOccupancy>();
  constexpr std::string_view kInvalid = "runtime module footprint occupancy is invalid";
  if (!value->is_object() || value->members().empty()) return refuse(kInvalid);
  const std::optional<qorv_json::Value> kind = value->find("kind");
  if (!kind || !kind->is_string()) return refuse(kInvalid);
  ArenaModuleFootprintOccupancy occupancy;
  if (kind->text() == "rectangle") {
    // Exact member counts keep out unknown keys: kind must stand alone here, and the cells form
    // below needs exactly kind and cells.
    if (value->members().size() != 1) return refuse(kInvalid);
    occupancy.kind = ArenaModuleFootprintOccupancy::Kind::Rectangle;
    return occupancy;
  }
  if (kind->text() != "cells") return refuse(kInvalid);
  const std::optional<qorv_json::Value> cells = value->find("cells");
  if (value->members().size() != 2 || !cells || !cells->is_array()) return refuse(kInvalid);
  // The list holds 1 to 4096 pairs, and this bound is checked before the size is used to reserve
  // memory.
  if (cells->items().empty() || cells->items().size() > 4096) return refuse(kInvalid);
  occupancy.kind = ArenaModuleFootprintOccupancy::Kind::Cells;
  ARENA_TRY(detail::reserve(occupancy.cells, cells->items().size(), "module footprint occupancy allocation failed"));
  for (const qorv_json::Value& pair : cells->items()) {
    if (!pair.is_array() || pair.items().size() != 2) return refuse(kInvalid);
    const auto column = value_forms::u32(pair.items()[0]);
    const auto row = value_forms::u32(pair.items()[1]);
    // Columns and rows count from zero, so a 3 by 2 footprint accepts column 2 and row 1 but
    // refuses column 3 or row 2.
    if (!column || !row || *column >= width || *row >= height) return refuse(kInvalid);
    const std::array<std::uint32_t, 2> cell{*column, *row};
    // std::array compares column first and then row, so the pairs must rise strictly in that
    // order. After [0, 5], [1, 0] passes, while a repeated [0, 5] or a smaller [0, 4] is refused.
    // This rules out duplicates without a separate set and gives each shape a single valid
    // listing.
    if (!occupancy.cells.empty() && !(occupancy.cells.back() < cell)) return refuse(kInvalid);
    occupancy.cells.push_back(cell);
  }
  return occupancy;
}

// The numbers have to fit i32 and each vector needs three components, but no narrower range is
// tested here. outerConeCosineMilli is required for both kinds, so a point light has to carry it
// too.
ArenaResult<ArenaModulePracticalLight> prepare_light(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime module practical light must be an object");
  ArenaModulePracticalLight light;
  ARENA_ASSIGN(light.index, required_u32(entry, "index"));
  ARENA_ASSIGN(light.id, required_string(entry, "id"));
  ARENA_ASSIGN(light.emitter_id, required_string(entry, "emitterId"));
  std::string_view kind;
  ARENA_ASSIGN(kind, required_string(entry, "kind"));
  if (kind == "point") {
    light.kind = ArenaModulePracticalLightKind::Point;
  } else if (kind == "spot") {
    light.kind = ArenaModulePracticalLightKind::Spot;
  } else {
    return refuse("runtime module practical-light kind is unsupported");
  }
  ARENA_ASSIGN(light.world_position_millimeters, required_i32_vector3(entry, "worldPositionMillimeters"));
  ARENA_ASSIGN(light.direction_permille, required_i32_vector3(entry, "directionPermille"));
  ARENA_ASSIGN(light.color_milli, required_i32_vector3(entry, "colorMilli"));
  ARENA_ASSIGN(light.intensity_milli, required_i32(entry, "intensityMilli"));
  ARENA_ASSIGN(light.range_millimeters, required_i32(entry, "rangeMillimeters"));
  ARENA_ASSIGN(light.outer_cone_cosine_milli, required_i32(entry, "outerConeCosineMilli"));
  ARENA_ASSIGN(light.priority, required_i32(entry, "priority"));
  return light;
}

ArenaResult<ArenaModule> prepare_module(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime module must be an object");
  ArenaModule module;
  ARENA_ASSIGN(module.index, required_u32(entry, "index"));
  std::string_view layer;
  ARENA_ASSIGN(layer, required_string(entry, "layer"));
  ARENA_ASSIGN(module.layer, decode_layer(layer));
  ARENA_ASSIGN(module.id, required_string(entry, "id"));
  ARENA_ASSIGN(module.model, required_string(entry, "model"));
  ARENA_ASSIGN(module.material_set, required_string(entry, "materialSet"));
  ARENA_ASSIGN(module.footprint_width_cells, required_u32(entry, "footprintWidthCells"));
  ARENA_ASSIGN(module.footprint_height_cells, required_u32(entry, "footprintHeightCells"));
  // Width and height must already be read at this point, because they bound the listed cells.
  ARENA_ASSIGN(module.footprint_occupancy,
               prepare_occupancy(entry, module.footprint_width_cells, module.footprint_height_cells));
  ARENA_ASSIGN(module.surface_seed, required_u32(entry, "surfaceSeed"));
  ARENA_ASSIGN(module.damage_permille, required_i32(entry, "damagePermille"));
  ARENA_ASSIGN(module.grime_permille, required_i32(entry, "grimePermille"));
  ARENA_ASSIGN(module.scorch_permille, required_i32(entry, "scorchPermille"));
  ARENA_ASSIGN(module.emissive_wear_permille, required_i32(entry, "emissiveWearPermille"));
  ARENA_ASSIGN(module.metal_rock_blend_permille, optional_i32(entry, "metalRockBlendPermille"));
  ARENA_ASSIGN(module.rock_frequency_permille, optional_i32(entry, "rockFrequencyPermille"));
  ARENA_ASSIGN(module.strata_permille, optional_i32(entry, "strataPermille"));
  ARENA_ASSIGN(module.relief_permille, optional_i32(entry, "reliefPermille"));
  ARENA_ASSIGN(module.panel_density_permille, optional_i32(entry, "panelDensityPermille"));
  ARENA_ASSIGN(module.decal_quarter_turns, required_u32(entry, "decalQuarterTurns"));
  // The five compiled product strings are optional one by one, so a record may hold some of them
  // and not others.
  ArenaCompiledModuleProduct& product = module.compiled_product;
  ARENA_ASSIGN(product.stable_id, optional_string(entry, "compiledProductStableId"));
  ARENA_ASSIGN(product.compiler_identity, optional_string(entry, "compiledProductCompilerIdentity"));
  ARENA_ASSIGN(product.manifest_sha256, optional_string(entry, "compiledProductManifestSha256"));
  ARENA_ASSIGN(product.render_sha256, optional_string(entry, "compiledProductRenderSha256"));
  ARENA_ASSIGN(product.materialization_plan_sha256, optional_string(entry, "compiledMaterializationPlanSha256"));
  Entries lights;
  // A missing or null list becomes empty entries, so a module without lights takes the same path
  // as one with them.
  ARENA_ASSIGN(lights, optional_array(entry, "practicalLights"));
  ARENA_ASSIGN(module.practical_lights, detail::build_table<ArenaModulePracticalLight>(
                                            lights, "prepared module practical-light allocation failed", prepare_light));
  ARENA_ASSIGN(module.world_x, required_i32(entry, "worldX"));
  ARENA_ASSIGN(module.world_y, required_i32(entry, "worldY"));
  ARENA_ASSIGN(module.world_z, required_i32(entry, "worldZ"));
  ARENA_ASSIGN(module.rotation_quarter_turns, required_u32(entry, "rotationQuarterTurns"));
  ARENA_ASSIGN(module.reflected, required_bool(entry, "reflected"));
  ARENA_ASSIGN(module.first_collision_box, required_u32(entry, "firstCollisionBox"));
  ARENA_ASSIGN(module.collision_box_count, required_u32(entry, "collisionBoxCount"));
  return module;
}

}  // namespace

ArenaResult<std::vector<ArenaModule>> prepare_modules(qorv_json::Items modules) {
  return detail::build_table<ArenaModule>(modules, "prepared module allocation failed", prepare_module);
}

}  // namespace prepared::tables
}  // namespace qorv_arena_data
