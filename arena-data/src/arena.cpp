/*
 * Turns the JSON text of a runtime arena into a PreparedArena, or into the error of the first
 * check that fails. prepare parses the text, then validate_header checks the keys, versions,
 * identity and grid, and validate_tables checks the tables using the grid values from that Header.
 * Only after both succeed is the canonical text written and hashed, the prepared data built and
 * the table sizes narrowed into the result. The order of checks matters, because later ones rely
 * on what earlier ones established and it decides which error a document with several faults
 * reports.
 */
#include "qorv_arena_data/arena.h"

#include <algorithm>
#include <array>
#include <optional>

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/canonical_json.h"
#include "qorv_arena_data/value_forms.h"
#include "support.h"
#include "veva_varu/sha256.h"

namespace qorv_arena_data::arena {

using detail::refuse;

namespace {

// The 22 top-level keys a runtime arena document may hold, in byte order.
constexpr std::array<std::string_view, 22> kTopLevelKeys = {
    "arenaId", "cameraVolumes", "collisionBoxes", "compatibility", "compilerVersion", "edgeRouteCellIndices",
    "edges", "grid", "hangars", "infrastructureAssemblies", "modules", "navigation", "presentationSeed",
    "relayUnderpasses", "schemaVersion", "socketEdgeIndices", "sockets", "sourceGameplaySha256", "spatial",
    "terrainGeometry", "terrainGeometryPatches", "zones",
};

// The 16 required keys, in the order their presence is tested.
constexpr std::array<std::string_view, 16> kRequiredKeys = {
    "arenaId", "collisionBoxes", "compatibility", "compilerVersion", "edgeRouteCellIndices", "edges",
    "grid", "hangars", "modules", "navigation", "schemaVersion", "socketEdgeIndices", "sockets",
    "sourceGameplaySha256", "spatial", "zones",
};

// What the top-level checks learn and the later steps need.
struct Header {
  // A view that does not own its characters, so it is usable only while the parsed document is
  // alive; prepare copies it into a string for the result.
  std::string_view arena_id;
  std::array<std::uint8_t, 32> source_gameplay_sha256{};
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t tile_size = 0;
};

// Element counts at full size_t width, narrowed later by table_count. validate_tables fills this
// by position, and nearly all the fields share one type, so reordering them here without changing
// that return would swap counts with no compile error.
struct TableSizes {
  std::size_t modules = 0;
  std::size_t collision_boxes = 0;
  std::size_t sockets = 0;
  std::size_t edges = 0;
  std::size_t route_cells = 0;
  std::size_t socket_edge_indices = 0;
  std::size_t hangars = 0;
  std::size_t zones = 0;
  std::size_t camera_volumes = 0;
  TerrainProductSummary terrain;
};

// Accepts 1 to 159 characters from a small ASCII set: "maps/test-1" passes, while "Maps/test-1"
// fails on its capital letter.
bool valid_arena_id(std::string_view id) {
  if (id.empty() || id.size() >= 160) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == '_';
  });
}

// Steps 2 to 11: the keys of the top level, the versions, the identity texts
// and the grid.
ArenaResult<Header> validate_header(const qorv_json::Value& document) {
  for (const qorv_json::Member& member : document.members()) {
    // Binary search relies on the key table staying in byte order; a new key added out of place
    // could be reported as unknown.
    if (!std::binary_search(kTopLevelKeys.begin(), kTopLevelKeys.end(), member.key())) {
      return refuse("runtime arena contains an unknown top-level field");
    }
  }
  // Establishes that the required keys exist, which is why the lookups of compatibility and
  // compilerVersion below can be dereferenced without another test.
  for (const std::string_view key : kRequiredKeys) {
    if (!document.find(key)) return refuse("runtime arena is missing a required top-level field");
  }
  if (!document.find("compatibility")->is_object()) return refuse("runtime arena compatibility must be an object");
  // An absent seed passes; only one that is present and not an integer is refused.
  if (const std::optional<qorv_json::Value> seed = document.find("presentationSeed");
      seed && !value_forms::integer(seed)) {
    return refuse("runtime presentation seed must be an integer");
  }
  // Both keys are optional, so absence is the one way to say there is no terrain, and an explicit
  // null is refused here before the terrain validation runs.
  for (const char* key : {"terrainGeometry", "terrainGeometryPatches"}) {
    if (const std::optional<qorv_json::Value> terrain = document.find(key); terrain && terrain->is_null()) {
      return refuse("runtime terrain fields must be omitted instead of null");
    }
  }
  const auto schema = value_forms::integer(document.find("schemaVersion"));
  if (!schema) return refuse("runtime arena integer field is missing or invalid");
  // A readable version other than 1, such as 2, gets the UnsupportedSchema kind, so callers can
  // tell a different format from a value that is not an integer at all. The compiler version below
  // is split the same way.
  if (*schema != 1) return std::unexpected(ArenaError{ArenaErrorKind::UnsupportedSchema, "unsupported runtime arena schema"});
  const std::optional<qorv_json::Value> compiler = document.find("compilerVersion");
  if (!compiler->is_string()) return refuse("runtime arena string field is missing or invalid");
  if (compiler->text() != "arena-compiler-v2") {
    return std::unexpected(ArenaError{ArenaErrorKind::UnsupportedSchema, "unsupported runtime arena compiler"});
  }
  Header header;
  ARENA_ASSIGN(header.arena_id, required_string(document, "arenaId"));
  if (!valid_arena_id(header.arena_id)) return refuse("runtime arena id is invalid");
  std::string_view source_hash;
  ARENA_ASSIGN(source_hash, required_string(document, "sourceGameplaySha256"));
  const auto decoded = decode_sha256(source_hash);
  if (!decoded) return refuse("source gameplay hash must be lowercase SHA-256");
  header.source_gameplay_sha256 = *decoded;
  qorv_json::Value grid;
  ARENA_ASSIGN(grid, required_object(document, "grid"));
  ARENA_ASSIGN(header.width, required_positive(grid, "width"));
  ARENA_ASSIGN(header.height, required_positive(grid, "height"));
  std::uint64_t cells = 0;
  // The product itself is discarded; only the overflow matters. A grid of 2^32 by 2^32 is refused
  // here, so validate_tables can multiply width by height again without wrapping.
  if (__builtin_mul_overflow(header.width, header.height, &cells)) return refuse("runtime arena grid size overflows");
  ARENA_ASSIGN(header.tile_size, required_positive(grid, "tileSize"));
  // The bound is inclusive: 1,000,000 passes and 1,000,001 does not.
  if (header.tile_size > 1'000'000) return refuse("runtime arena tile size is outside the safe range");
  return header;
}

// Every element a non-negative integer below `limit`, else `message`.
ArenaResult<void> pool_below(Entries pool, std::uint64_t limit, std::string_view message) {
  // An empty pool passes for any limit. With a limit of 4, the value 3 passes and 4 is refused;
  // with a limit of 0, any element is refused.
  for (const qorv_json::Value& element : pool) {
    const auto value = value_forms::nonnegative(element);
    if (!value || *value >= limit) return refuse(message);
  }
  return {};
}

// Steps 12 to 18: every table's validation, in the document's fixed order.
ArenaResult<TableSizes> validate_tables(const qorv_json::Value& document, const Header& header) {
  // All the arrays are fetched before any is validated, because checks need sizes of tables that
  // come later: modules are checked with the box count, and boxes with the module count. A missing
  // array is therefore reported ahead of bad contents in another.
  Entries modules, boxes, sockets, edges, route_cells, socket_edges, hangars, zones;
  ARENA_ASSIGN(modules, required_array(document, "modules"));
  ARENA_ASSIGN(boxes, required_array(document, "collisionBoxes"));
  ARENA_ASSIGN(sockets, required_array(document, "sockets"));
  ARENA_ASSIGN(edges, required_array(document, "edges"));
  ARENA_ASSIGN(route_cells, required_array(document, "edgeRouteCellIndices"));
  ARENA_ASSIGN(socket_edges, required_array(document, "socketEdgeIndices"));
  ARENA_ASSIGN(hangars, required_array(document, "hangars"));
  ARENA_ASSIGN(zones, required_array(document, "zones"));
  // The optional keeps an absent table distinct from an empty array, and only a table that is
  // present is validated.
  std::optional<Entries> camera_volumes;
  std::optional<Entries> relay_underpasses;
  ARENA_ASSIGN(camera_volumes, optional_array(document, "cameraVolumes"));
  ARENA_ASSIGN(relay_underpasses, optional_array(document, "relayUnderpasses"));

  ARENA_TRY(validate_modules(modules, boxes.size()));
  ARENA_TRY(validate_collision_boxes(boxes, modules.size()));
  ARENA_TRY(validate_sockets(sockets, socket_edges.size()));
  ARENA_TRY(validate_edges(edges, sockets.size(), route_cells.size()));
  ARENA_TRY(pool_below(socket_edges, edges.size(), "socket edge index is outside the edge table"));
  // Cells are numbered across the whole grid, so an 8 by 4 grid allows 0 to 31.
  ARENA_TRY(pool_below(route_cells, header.width * header.height, "power route cell is outside the arena grid"));
  ARENA_TRY(validate_hangars(hangars, modules.size(), sockets.size(), zones.size()));
  ARENA_TRY(validate_index_table(zones, "zone index table is not contiguous"));
  if (camera_volumes) ARENA_TRY(validate_index_table(*camera_volumes, "camera volume index table is not contiguous"));
  // Without camera volumes the count is 0, and that is the count the underpass validation
  // receives.
  const std::size_t camera_volume_count = camera_volumes ? camera_volumes->size() : 0;
  if (relay_underpasses) {
    // The local variable has the same name as the namespace. This still compiles because lookup of
    // a name before :: ignores variables.
    ARENA_TRY(relay_underpasses::validate_relay_underpasses(*relay_underpasses, modules.size(), sockets.size(),
                                                            camera_volume_count));
  }

  qorv_json::Value navigation;
  ARENA_ASSIGN(navigation, required_object(document, "navigation"));
  ARENA_TRY(validate_navigation(navigation, header.width, header.height));
  qorv_json::Value spatial_object;
  ARENA_ASSIGN(spatial_object, required_object(document, "spatial"));
  // Unlike the other tables, the boxes are passed whole rather than as a count.
  ARENA_TRY(spatial::validate(spatial_object, header.width, header.height, header.tile_size, modules.size(), boxes));
  TerrainProductSummary terrain;
  ARENA_ASSIGN(terrain, validate_terrain_products(document));

  // Values must follow the declaration order of TableSizes, since they are matched by position.
  return TableSizes{modules.size(), boxes.size(), sockets.size(), edges.size(), route_cells.size(),
                    socket_edges.size(), hangars.size(), zones.size(), camera_volume_count, terrain};
}

// Refuses a count that does not fit in 32 bits instead of letting the cast truncate it:
// 4,294,967,295 passes, while 4,294,967,296 would otherwise become 0.
ArenaResult<std::uint32_t> table_count(std::uint64_t count) {
  if (count > 0xFFFF'FFFFu) return refuse("runtime arena table count exceeds the ABI");
  return static_cast<std::uint32_t>(count);
}

}  // namespace

// Returns either a complete arena or an error, never a partly filled result. The parse result
// stays in scope throughout, because the document and the header's id view depend on it.
ArenaResult<PreparedArena> prepare(std::string_view bytes) {
  const auto parsed = qorv_json::parse(bytes);
  // Text that does not parse and a root that is not an object give the same error; the root is
  // looked at only after parsing succeeded.
  if (!parsed || !parsed->root().is_object()) {
    return std::unexpected(ArenaError{ArenaErrorKind::InvalidJson, "runtime arena JSON is malformed"});
  }
  const qorv_json::Value& document = parsed->root();
  Header header;
  ARENA_ASSIGN(header, validate_header(document));
  TableSizes sizes;
  ARENA_ASSIGN(sizes, validate_tables(document, header));

  PreparedArena arena;
  // Reserves room based on the input length before writing, so that a failed reservation comes
  // back as an error.
  ARENA_TRY(detail::reserve(arena.canonical_json, bytes.size(), "canonical arena allocation failed"));
  write_canonical(document, arena.canonical_json);
  // The digest covers the canonical text, not the input bytes, so inputs with the same canonical
  // form share one hash. It must follow write_canonical.
  arena.artifact_sha256 = veva_varu::sha256::digest(arena.canonical_json);

  // Runs only once both validation passes have accepted the document.
  ARENA_ASSIGN(arena.data, prepared::prepare(document));

  ARENA_ASSIGN(arena.module_count, table_count(sizes.modules));
  ARENA_ASSIGN(arena.collision_box_count, table_count(sizes.collision_boxes));
  ARENA_ASSIGN(arena.hangar_count, table_count(sizes.hangars));
  ARENA_ASSIGN(arena.socket_count, table_count(sizes.sockets));
  ARENA_ASSIGN(arena.edge_count, table_count(sizes.edges));
  ARENA_ASSIGN(arena.edge_route_cell_count, table_count(sizes.route_cells));
  ARENA_ASSIGN(arena.socket_edge_index_count, table_count(sizes.socket_edge_indices));
  ARENA_ASSIGN(arena.zone_count, table_count(sizes.zones));
  ARENA_ASSIGN(arena.camera_volume_count, table_count(sizes.camera_volumes));
  ARENA_ASSIGN(arena.terrain_product_count, table_count(sizes.terrain.product_count));
  // The vertex and index counts are taken over as they are, without passing through table_count.
  arena.terrain_vertex_count = sizes.terrain.vertex_count;
  arena.terrain_index_count = sizes.terrain.index_count;
  arena.arena_id = std::string(header.arena_id);
  arena.source_gameplay_sha256 = header.source_gameplay_sha256;
  // The constant is exact, because validate_header refuses any schema version but 1.
  arena.schema_version = 1;
  return arena;
}

}  // namespace qorv_arena_data::arena
