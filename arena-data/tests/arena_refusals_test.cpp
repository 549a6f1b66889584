// Every refusal of arena admission, one row each: a small mutation of a
// generated fixture (or a raw text, or a direct call where no document can
// reach the rule) and the exact kind and message it must produce. A final
// check reads the sources and fails when some message has no row.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "arena_doc.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/navigation.h"
#include "qorv_arena_data/prepared_readers.h"
#include "qorv_arena_data/spatial_index.h"
#include "qorv_testing/files.h"
#include "refusal_rows.h"

namespace qad = qorv_arena_data;
using qad::ArenaErrorKind;

namespace arena_test {

// A row with a single edit isolates one rule. A row with several edits either needs them together,
// as when width and height must both be 2^32 for the cell count 2^64 to overflow, or carries a
// second fault that must lose, which pins the order of the checks. For example, module 0 with
// index 1 and damage 5000 must report the index. Swapping those two checks would fail that row,
// though the document would still be refused.
std::vector<Row> main_table_rows() {
  // Three kinds occur in this table: InvalidJson for text that does not parse to an object,
  // UnsupportedSchema for a schema or compiler version that is not supported, and this one for the
  // rest. A version of the wrong JSON type belongs to the rest: schemaVersion 2 is
  // UnsupportedSchema, while the string "1" is a validation failure. The kind is compared as well
  // as the message, so moving a check to another kind means changing its row.
  const auto V = ArenaErrorKind::ValidationFailed;
  // The row closes these with 129 matching brackets, so the text is balanced and the refusal
  // cannot come from a missing bracket.
  const std::string deep(129, '[');
  // Many rows stand one step outside a limit whose last accepted value is tested in
  // admission_test.cpp: 160 id characters against 159, tile size 1000001 against 1000000, route
  // cell 64 against 63, 4097 occupancy cells against 4096. Changing a limit means changing both
  // places. Integers are judged by spelling as well as value, so a zone index of 0.0 is refused
  // where 0 is right. One field can also meet several limits: a footprint width of 0 is not
  // positive, while 4294967296 is positive but does not fit 32 bits.
  return {
      // The document and its top level.
      raw("not json", "{", ArenaErrorKind::InvalidJson, "runtime arena JSON is malformed"),
      raw("array top level", "[]", ArenaErrorKind::InvalidJson, "runtime arena JSON is malformed"),
      raw("trailing text", "{} x", ArenaErrorKind::InvalidJson, "runtime arena JSON is malformed"),
      raw("129 levels", deep + std::string(129, ']'), ArenaErrorKind::InvalidJson, "runtime arena JSON is malformed"),
      edited("unknown key, even null, before required keys", "minimal", {{"/zzExtra", "null"}, {"/zones", std::nullopt}},
             V, "runtime arena contains an unknown top-level field"),
      edited("missing zones", "minimal", {{"/zones", std::nullopt}}, V, "runtime arena is missing a required top-level field"),
      edited("compatibility array", "minimal", {{"/compatibility", "[]"}}, V, "runtime arena compatibility must be an object"),
      edited("seed null", "minimal", {{"/presentationSeed", "null"}}, V, "runtime presentation seed must be an integer"),
      edited("seed fraction", "minimal", {{"/presentationSeed", "1.5"}}, V, "runtime presentation seed must be an integer"),
      edited("terrain null", "minimal", {{"/terrainGeometry", "null"}}, V, "runtime terrain fields must be omitted instead of null"),
      edited("terrain patches null", "minimal", {{"/terrainGeometryPatches", "null"}}, V,
             "runtime terrain fields must be omitted instead of null"),
      edited("schema as string", "minimal", {{"/schemaVersion", "\"1\""}}, V, "runtime arena integer field is missing or invalid"),
      edited("schema 2", "minimal", {{"/schemaVersion", "2"}}, ArenaErrorKind::UnsupportedSchema, "unsupported runtime arena schema"),
      edited("compiler number", "minimal", {{"/compilerVersion", "2"}}, V, "runtime arena string field is missing or invalid"),
      edited("compiler v1", "minimal", {{"/compilerVersion", "\"arena-compiler-v1\""}}, ArenaErrorKind::UnsupportedSchema,
             "unsupported runtime arena compiler"),
      edited("id upper case", "minimal", {{"/arenaId", "\"Rift\""}}, V, "runtime arena id is invalid"),
      edited("id empty", "minimal", {{"/arenaId", "\"\""}}, V, "runtime arena id is invalid"),
      edited("id space", "minimal", {{"/arenaId", "\"a b\""}}, V, "runtime arena id is invalid"),
      edited("id 160 bytes", "minimal", {{"/arenaId", "\"" + std::string(160, 'a') + "\""}}, V, "runtime arena id is invalid"),
      edited("source hash upper case", "minimal", {{"/sourceGameplaySha256", "\"" + std::string(64, 'A') + "\""}}, V,
             "source gameplay hash must be lowercase SHA-256"),
      edited("source hash 63", "minimal", {{"/sourceGameplaySha256", "\"" + std::string(63, 'a') + "\""}}, V,
             "source gameplay hash must be lowercase SHA-256"),
      edited("grid array", "minimal", {{"/grid", "[]"}}, V, "runtime arena object field is missing or invalid"),
      edited("grid width negative", "minimal", {{"/grid/width", "-1"}}, V, "runtime arena nonnegative integer field is missing or invalid"),
      edited("tile size 0", "minimal", {{"/grid/tileSize", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("grid overflow", "minimal", {{"/grid/width", "4294967296"}, {"/grid/height", "4294967296"}}, V,
             "runtime arena grid size overflows"),
      edited("tile size 1000001", "minimal", {{"/grid/tileSize", "1000001"}}, V, "runtime arena tile size is outside the safe range"),
      edited("modules object", "minimal", {{"/modules", "{}"}}, V, "runtime arena array field is missing or invalid"),
      edited("camera volumes object", "minimal", {{"/cameraVolumes", "{}"}}, V, "runtime arena optional array field is invalid"),
      edited("socket edge index = edge count", "minimal", {{"/socketEdgeIndices/0", "1"}}, V, "socket edge index is outside the edge table"),
      edited("socket edge index negative", "minimal", {{"/socketEdgeIndices/0", "-1"}}, V, "socket edge index is outside the edge table"),
      edited("route cell = cell count", "minimal", {{"/edgeRouteCellIndices/0", "64"}}, V, "power route cell is outside the arena grid"),
      edited("zone index 1 at 0", "minimal", {{"/zones/0/index", "1"}}, V, "zone index table is not contiguous"),
      edited("zone index 1.0", "minimal", {{"/zones/0/index", "0.0"}}, V, "runtime arena nonnegative integer field is missing or invalid"),
      edited("zone entry number", "minimal", {{"/zones/0", "5"}}, V, "runtime indexed table entry must be an object"),
      edited("camera volume index", "minimal", {{"/cameraVolumes", R"([{"index":1}])"}}, V, "camera volume index table is not contiguous"),

      // The whole document is validated before any table is built: a fault only
      // preparation sees, in the first table built, loses to a validation fault
      // in the last table validated.
      edited("validation of the spatial index before preparation of the modules", "minimal",
             {{"/modules/0/layer", "\"structure\""}, {"/spatial/chunkSizeCells", "8"}}, V,
             "runtime spatial chunk size is unsupported"),

      // Prepared assembly reads the compatibility block, which validation does not examine.
      edited("module packs object", "minimal", {{"/compatibility/modulePacks", "{}"}}, V, "runtime optional array field is invalid"),
      edited("module pack string", "minimal", {{"/compatibility/modulePacks/0", "\"pack\""}}, V, "runtime module pack must be an object"),
      edited("module pack version number", "minimal", {{"/compatibility/modulePacks/0/version", "1"}}, V,
             "runtime string field is missing or invalid"),
      edited("generator version number", "minimal", {{"/compatibility/generatorVersion", "5"}}, V, "runtime optional string field is invalid"),
      edited("navigation word 2^64", "minimal", {{"/navigation/platformWords/0", "18446744073709551616"}}, V,
             "runtime navigation word is invalid"),
      prepared_only("grid width beyond u32", "minimal", {{"/grid/width", "4294967296"}}, V, "runtime nonnegative integer exceeds u32"),
      prepared_only("navigation missing", "minimal", {{"/navigation", std::nullopt}}, V, "runtime object field is missing or invalid"),
      prepared_only("navigation plane missing", "minimal", {{"/navigation/walkableWords", std::nullopt}}, V,
                    "runtime array field is missing or invalid"),
      prepared_only("seed beyond i64", "minimal", {{"/presentationSeed", "9223372036854775808"}}, V, "runtime optional integer exceeds i64"),

      // Shared readers whose only users are the optional tables.
      direct("i16 array element 32768", [] { return outcome(qad::prepared::tables::prepare_i16_array(qorv_json::parse("[32768]")->root().items())); },
             V, "runtime integer exceeds i16"),
      direct("i64 field fraction", [] { return outcome(qad::prepared::tables::required_i64(qorv_json::parse(R"({"k":1.5})")->root(), "k")); },
             V, "runtime integer field is missing or invalid"),
      direct("optional bool 1", [] { return outcome(qad::prepared::tables::optional_bool(qorv_json::parse(R"({"k":1})")->root(), "k")); },
             V, "runtime optional boolean field is invalid"),

      // Modules.
      edited("module index 1 at 0, other faults ignored", "minimal",
             {{"/modules/0/index", "1"}, {"/modules/0/damagePermille", "5000"}}, V, "module index table is not contiguous"),
      edited("footprint 0", "minimal", {{"/modules/0/footprintWidthCells", "0"}}, V, "runtime module footprint must be positive"),
      edited("footprint -1", "minimal", {{"/modules/0/footprintWidthCells", "-1"}}, V, "runtime module footprint must be positive"),
      edited("footprint 1.5", "minimal", {{"/modules/1/footprintHeightCells", "1.5"}}, V, "runtime module footprint must be positive"),
      edited("footprint missing", "minimal", {{"/modules/1/footprintHeightCells", std::nullopt}}, V, "runtime module footprint must be positive"),
      edited("damage 1001", "minimal", {{"/modules/0/damagePermille", "1001"}}, V, "runtime permille value is outside 0..1000"),
      edited("damage -1", "minimal", {{"/modules/0/damagePermille", "-1"}}, V, "runtime permille value is outside 0..1000"),
      edited("grime missing", "minimal", {{"/modules/0/grimePermille", std::nullopt}}, V, "runtime arena integer field is missing or invalid"),
      edited("strata null", "minimal", {{"/modules/0/strataPermille", "null"}}, V, "runtime arena integer field is missing or invalid"),
      edited("relief 1001", "minimal", {{"/modules/0/reliefPermille", "1001"}}, V, "runtime permille value is outside 0..1000"),
      edited("collision span start past table", "minimal", {{"/modules/1/firstCollisionBox", "4"}, {"/modules/1/collisionBoxCount", "0"}},
             V, "module collision span exceeds the collision table"),
      edited("collision span too long", "minimal", {{"/modules/1/firstCollisionBox", "1"}, {"/modules/1/collisionBoxCount", "3"}},
             V, "module collision span exceeds the collision table"),
      edited("collision span first negative", "minimal", {{"/modules/1/firstCollisionBox", "-1"}}, V,
             "runtime arena nonnegative integer field is missing or invalid"),
      edited("footprint beyond u32", "minimal", {{"/modules/0/footprintWidthCells", "4294967296"}}, V, "runtime nonnegative integer exceeds u32"),
      edited("layer singular", "minimal", {{"/modules/0/layer", "\"structure\""}}, V, "runtime module layer is unsupported"),
      edited("layer missing", "minimal", {{"/modules/0/layer", std::nullopt}}, V, "runtime string field is missing or invalid"),
      edited("occupancy rectangle with cells", "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"rectangle","cells":[[0,0]]})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy descending", "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"cells","cells":[[1,0],[0,1]]})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy duplicate", "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"cells","cells":[[0,0],[0,0]]})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy column = width", "minimal", {{"/modules/1/footprintOccupancy", R"({"kind":"cells","cells":[[8,0]]})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy empty list", "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"cells","cells":[]})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy null", "minimal", {{"/modules/0/footprintOccupancy", "null"}}, V, "runtime module footprint occupancy is invalid"),
      edited("occupancy other kind", "minimal", {{"/modules/0/footprintOccupancy", R"({"kind":"ring"})"}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("occupancy of 4097 cells", "minimal",
             {{"/modules/0/footprintWidthCells", "4097"}, {"/modules/0/footprintOccupancy", occupancy_row(4097)}}, V,
             "runtime module footprint occupancy is invalid"),
      edited("stable id number", "minimal", {{"/modules/0/compiledProductStableId", "42"}}, V, "runtime optional string field is invalid"),
      edited("lights object", "minimal", {{"/modules/0/practicalLights", "{}"}}, V, "runtime optional array field is invalid"),
      edited("light number", "minimal", {{"/modules/0/practicalLights", "[5]"}}, V, "runtime module practical light must be an object"),
      edited("light kind area", "minimal", {{"/modules/0/practicalLights", light_with("\"kind\":\"area\"")}}, V,
             "runtime module practical-light kind is unsupported"),
      edited("light colour of two", "minimal", {{"/modules/0/practicalLights", light_with("\"colorMilli\":[1,2]")}}, V,
             "runtime practical-light vector must contain three values"),
      edited("light colour text", "minimal", {{"/modules/0/practicalLights", light_with("\"colorMilli\":[1,2,\"3\"]")}}, V,
             "runtime practical-light vector value must fit i32"),
      edited("light position missing", "minimal", {{"/modules/0/practicalLights", light_without("worldPositionMillimeters")}}, V,
             "runtime array field is missing or invalid"),
      edited("light intensity fraction", "minimal", {{"/modules/0/practicalLights", light_with("\"intensityMilli\":1.5")}}, V,
             "runtime integer exceeds i32"),
      edited("module worldX beyond i32", "minimal", {{"/modules/0/worldX", "2147483648"}}, V, "runtime integer exceeds i32"),
      edited("reflected 0", "minimal", {{"/modules/0/reflected", "0"}}, V, "runtime boolean field is missing or invalid"),
      prepared_only("module number", "minimal", {{"/modules/0", "5"}}, V, "runtime module must be an object"),
      direct("module field pass on a non-object", [] {
        // The named result keeps the parsed document alive while its items are read below. Its
        // single entry is null, so the check for an object must answer before a field is looked
        // up.
        const auto entries = qorv_json::parse("[null]");
        // Calls the module field pass alone. Its message is the one that the row for a zone entry
        // of 5 also expects, so the source scan at the end cannot tell the two checks apart, and
        // only this row shows that the module pass makes its own.
        return qad::arena::validate_modules(entries->root().items(), 0);
      }, V, "runtime indexed table entry must be an object"),

      // Collision boxes.
      edited("collision index 5 at 1, other faults ignored", "minimal",
             {{"/collisionBoxes/1/index", "5"}, {"/collisionBoxes/0/moduleIndex", "9"}}, V, "collision index table is not contiguous"),
      edited("collision module = module count", "minimal", {{"/collisionBoxes/0/moduleIndex", "2"}}, V,
             "collision module index is outside the module table"),
      edited("half extent 0", "minimal", {{"/collisionBoxes/0/halfExtentY", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("half extent -1", "minimal", {{"/collisionBoxes/0/halfExtentY", "-1"}}, V,
             "runtime arena nonnegative integer field is missing or invalid"),
      edited("collision kind missing", "minimal", {{"/collisionBoxes/0/kind", std::nullopt}}, V, "runtime arena string field is missing or invalid"),
      edited("slope axis fraction", "minimal", {{"/collisionBoxes/0/slopeAxisX", "0.0"}}, V, "runtime arena integer field is missing or invalid"),
      edited("kind Box", "minimal", {{"/collisionBoxes/0/kind", "\"Box\""}}, V, "runtime collision kind is unsupported"),
      edited("ramp (1,1)", "minimal", {{"/collisionBoxes/1/slopeAxisZ", "1"}}, V, "runtime collision slope axis is invalid"),
      edited("ramp (2,0)", "minimal", {{"/collisionBoxes/1/slopeAxisX", "2"}}, V, "runtime collision slope axis is invalid"),
      edited("box (0,-1)", "minimal", {{"/collisionBoxes/0/slopeAxisZ", "-1"}}, V, "runtime collision slope axis is invalid"),
      edited("half extent 3000000000", "minimal", {{"/collisionBoxes/0/halfExtentX", "3000000000"}}, V, "runtime integer exceeds i32"),
      edited("category bits negative", "minimal", {{"/collisionBoxes/0/categoryBits", "-1"}}, V, "runtime nonnegative integer exceeds u32"),
      edited("collision id number", "minimal", {{"/collisionBoxes/0/id", "5"}}, V, "runtime string field is missing or invalid"),
      prepared_only("collision number", "minimal", {{"/collisionBoxes/0", "5"}}, V, "runtime collision must be an object"),

      // Sockets and edges.
      edited("socket index", "minimal", {{"/sockets/1/index", "0"}}, V, "socket index table is not contiguous"),
      edited("edge index", "minimal", {{"/edges/0/index", "1"}}, V, "edge index table is not contiguous"),
      edited("socket adjacency past pool", "minimal", {{"/sockets/1/firstAdjacentEdge", "1"}, {"/sockets/1/adjacentEdgeCount", "2"}},
             V, "socket adjacency span exceeds the edge index table"),
      edited("edge source = socket count", "minimal", {{"/edges/0/fromSocketIndex", "2"}, {"/edges/0/routeCellCount", "99"}}, V,
             "edge source socket is outside the socket table"),
      edited("edge target = socket count", "minimal", {{"/edges/0/toSocketIndex", "2"}}, V, "edge target socket is outside the socket table"),
      edited("edge route past pool", "minimal", {{"/edges/0/routeCellCount", "7"}}, V, "edge route span exceeds the route table"),
      edited("no compatible structures", "minimal", {{"/sockets/0/compatibleStructures", std::nullopt}}, V,
             "runtime array field is missing or invalid"),
      edited("compatible structure number", "minimal", {{"/sockets/0/compatibleStructures/0", "3"}}, V,
             "runtime compatible structure must be a string"),
      edited("socket kind core", "minimal", {{"/sockets/0/kind", "\"core\""}}, V, "runtime socket kind is unsupported"),
      edited("socket worldX missing", "minimal", {{"/sockets/0/worldX", std::nullopt}}, V, "runtime integer exceeds i32"),
      edited("socket worldY text", "minimal", {{"/sockets/0/worldY", "\"up\""}}, V, "runtime optional integer exceeds i32"),
      edited("assembly index -1", "minimal", {{"/sockets/0/deploymentAssemblyIndex", "-1"}}, V,
             "runtime optional nonnegative integer exceeds u32"),
      edited("cell index negative", "minimal", {{"/sockets/0/cellIndex", "-1"}}, V, "runtime nonnegative integer exceeds u32"),
      edited("edge capacity fraction", "minimal", {{"/edges/0/capacity", "1.5"}}, V, "runtime integer exceeds i32"),
      prepared_only("socket number", "minimal", {{"/sockets/0", "5"}}, V, "runtime socket must be an object"),
      prepared_only("edge number", "minimal", {{"/edges/0", "5"}}, V, "runtime edge must be an object"),
      prepared_only("socket edge pool beyond u32", "minimal", {{"/socketEdgeIndices/0", "4294967296"}}, V, "runtime integer exceeds u32"),

      // Hangars.
      edited("hangar index", "minimal", {{"/hangars/0/index", "1"}}, V, "hangar index table is not contiguous"),
      edited("hangar module = module count, zone bad too", "minimal",
             {{"/hangars/0/moduleIndex", "2"}, {"/hangars/0/launchZoneIndex", "9"}}, V, "hangar module index is outside the module table"),
      edited("hangar root = socket count", "minimal", {{"/hangars/0/rootSocketIndex", "2"}}, V, "hangar root socket is outside the socket table"),
      edited("hangar zone = zone count", "minimal", {{"/hangars/0/launchZoneIndex", "1"}}, V, "hangar launch zone is outside the zone table"),
      edited("pads object", "minimal", {{"/hangars/0/stagingPads", "{}"}}, V, "runtime optional array field is invalid"),
      edited("pad number", "minimal", {{"/hangars/0/stagingPads/0", "5"}}, V, "runtime staging pad must be an object"),
      edited("pad without facingZ", "minimal", {{"/hangars/0/stagingPads/0/facingZ", std::nullopt}}, V, "runtime integer exceeds i32"),
      edited("pad id number", "minimal", {{"/hangars/0/stagingPads/0/id", "7"}}, V, "runtime optional string field is invalid"),
      edited("faulty pad before missing id", "minimal", {{"/hangars/0/stagingPads/1/index", "-1"}, {"/hangars/0/id", std::nullopt}}, V,
             "runtime nonnegative integer exceeds u32"),
      edited("objective Y 2^31", "minimal", {{"/hangars/0/compiledObjectiveWorldY", "2147483648"}}, V, "runtime optional integer exceeds i32"),
      edited("team slot missing", "minimal", {{"/hangars/0/teamSlot", std::nullopt}}, V, "runtime string field is missing or invalid"),
      prepared_only("hangar number", "minimal", {{"/hangars/0", "5"}}, V, "runtime hangar must be an object"),

      // Navigation and zones.
      edited("navigation width one more", "minimal", {{"/navigation/width", "9"}}, V, "navigation bounds do not match the arena grid"),
      edited("navigation width 8.0", "minimal", {{"/navigation/width", "8.0"}}, V, "runtime arena nonnegative integer field is missing or invalid"),
      edited("navigation empty", "minimal", {{"/navigation", "{}"}}, V, "runtime arena nonnegative integer field is missing or invalid"),
      edited("words per row 0", "minimal", {{"/navigation/wordsPerRow", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("words per row 2", "minimal", {{"/navigation/wordsPerRow", "2"}}, V, "navigation word stride is invalid"),
      edited("plane one word too many", "minimal", {{"/navigation/walkableWords/-", "0"}}, V, "navigation word table has the wrong length"),
      edited("blocked plane missing", "minimal", {{"/navigation/blockedWords", std::nullopt}}, V, "runtime arena array field is missing or invalid"),
      direct("word count overflows", [] {
        // 2^40 rows of 2^35 words make 2^75 words, far over 64 bits. No word plane is given, so
        // the product must be checked before a plane is looked up; otherwise the row would get the
        // message for a missing array.
        const auto navigation = qorv_json::parse(R"({"width":1099511627776,"height":1099511627776,"wordsPerRow":34359738368})");
        // The two numbers repeat the object's width and height, so the comparison with the grid
        // passes and the product is reached. A document with this grid does not get so far,
        // because 2^40 times 2^40 cells already overflow the grid size.
        return outcome(qad::arena::validate_navigation(navigation->root(), 1099511627776u, 1099511627776u));
      }, V, "navigation word count overflows"),
      edited("zone team slot 1", "minimal", {{"/zones/0/teamSlot", "1"}}, V, "runtime optional string field is invalid"),
      edited("zone word 1.5", "minimal", {{"/zones/0/cellWords/0", "1.5"}}, V, "runtime navigation word is invalid"),
      edited("zone id missing", "minimal", {{"/zones/0/id", std::nullopt}}, V, "runtime string field is missing or invalid"),
      edited("zone index beyond u32", "minimal", {{"/zones/0/index", "4294967296"}}, V, "zone index table is not contiguous"),
      prepared_only("zone number", "minimal", {{"/zones/0", "5"}}, V, "runtime zone must be an object"),

      // Spatial index.
      edited("chunk size 0", "minimal", {{"/spatial/chunkSizeCells", "0"}}, V, "runtime arena positive integer field is invalid"),
      edited("chunk size 8", "minimal", {{"/spatial/chunkSizeCells", "8"}}, V, "runtime spatial chunk size is unsupported"),
      edited("chunks wide missing", "minimal", {{"/spatial/chunksWide", std::nullopt}}, V,
             "runtime arena nonnegative integer field is missing or invalid"),
      edited("chunks wide 3", "minimal", {{"/spatial/chunksWide", "3"}}, V, "runtime spatial bounds are invalid"),
      edited("one chunk too many", "minimal", {{"/spatial/chunks/-", R"({"index":4})"}}, V, "runtime spatial chunk count is invalid"),
      edited("chunk index 2 at 1", "minimal", {{"/spatial/chunks/1/index", "2"}}, V, "spatial chunk index table is not contiguous"),
      edited("residency partial", "minimal", {{"/spatial/staticCollisionResidency", "\"near-chunks\""}}, V,
             "runtime static collision residency is unsupported"),
      edited("residency missing", "minimal", {{"/spatial/staticCollisionResidency", std::nullopt}}, V,
             "runtime arena string field is missing or invalid"),
      edited("module pool past modules", "minimal", {{"/spatial/chunkModuleIndices/0", "2"}}, V,
             "spatial module index is outside the module table"),
      edited("candidate pool past boxes", "minimal", {{"/spatial/chunkCollisionBoxIndices/0", "3"}}, V,
             "spatial collision index is outside the collision table"),
      edited("owned pool past boxes", "minimal", {{"/spatial/chunkOwnedCollisionBoxIndices/0", "3"}}, V,
             "spatial owned collision index is outside the collision table"),
      edited("owned pool short", "minimal", {{"/spatial/chunkOwnedCollisionBoxIndices", "[1,2]"}}, V,
             "spatial collision ownership does not cover the collision table"),
      edited("chunk bound", "minimal", {{"/spatial/chunks/1/cellMinX", "0"}}, V, "runtime spatial chunk bounds are invalid"),
      edited("chunk bound text", "minimal", {{"/spatial/chunks/1/cellMaxXExclusive", "\"8\""}}, V,
             "runtime arena nonnegative integer field is missing or invalid"),
      edited("span past pool", "minimal", {{"/spatial/chunks/0/moduleIndexCount", "7"}}, V, "runtime spatial chunk span exceeds its table"),
      edited("span gap", "minimal", {{"/spatial/chunks/1/firstModuleIndex", "3"}}, V, "runtime spatial chunk spans are not contiguous"),
      edited("last span short", "minimal", {{"/spatial/chunks/3/moduleIndexCount", "0"}}, V,
             "runtime spatial spans are not contiguous and complete"),
      edited("owned not ascending", "minimal", {{"/spatial/chunkOwnedCollisionBoxIndices", "[2,1,0]"}}, V,
             "runtime collision ownership is not unique and ordered"),
      edited("owned again by a later chunk", "minimal", {{"/spatial/chunkOwnedCollisionBoxIndices", "[1,2,2]"}}, V,
             "runtime collision ownership is not unique and ordered"),
      edited("owned by another chunk", "minimal", {{"/spatial/chunkOwnedCollisionBoxIndices", "[0,2,1]"}}, V,
             "runtime collision ownership disagrees with the primitive centre"),
      edited("owner not a candidate", "minimal", {{"/spatial/chunkCollisionBoxIndices/3", "0"}}, V,
             "runtime collision owner is missing from its query candidates"),
      edited("centre -1 lies in cell -1", "minimal", {{"/collisionBoxes/1/centerX", "-1"}}, V,
             "runtime collision centre is outside the arena grid"),
      edited("centre fraction", "minimal", {{"/collisionBoxes/1/centerX", "24.0"}}, V, "runtime arena integer field is missing or invalid"),
      prepared_only("chunk number", "minimal", {{"/spatial/chunks/0", "5"}}, V, "runtime spatial chunk must be an object"),
      direct("owned element not an integer", [] {
        // One chunk over the single cell (0, 0): the upper bounds are exclusive, so 1 ends it
        // after cell 0. It owns one primitive and has no modules or candidates, so the empty pools
        // passed below agree with its spans and the owned element is the first fault met.
        const auto chunk = qorv_json::parse(
            R"([{"index":0,"cellMinX":0,"cellMinZ":0,"cellMaxXExclusive":1,"cellMaxZExclusive":1,"firstModuleIndex":0,"moduleIndexCount":0,)"
            R"("firstCollisionBoxIndex":0,"collisionBoxIndexCount":0,"firstOwnedCollisionBoxIndex":0,"ownedCollisionBoxIndexCount":1}])");
        // A string holding a digit, not the number 0. It must be refused as it stands and not
        // converted.
        const auto owned = qorv_json::parse(R"(["0"])");
        // One primitive to match the one owned entry. Its missing centre does not matter, since
        // without a valid index it cannot be looked up.
        const auto boxes = qorv_json::parse(R"([{}])");
        // The pools go in the order modules, candidates, owned, followed by the primitives. The
        // third number in braces is the tile size, which a later row raises on its own.
        return qad::arena::spatial::validate_chunks(chunk->root().items(), {}, {}, owned->root().items(), boxes->root().items(), {1, 1, 1, 1, 4});
      }, V, "runtime owned collision index is invalid"),
      direct("owned primitive entry not an object", [] {
        // Like the chunk above, but with one candidate too, so that the primitive's owner also
        // lists it. The row must fail on the primitive's type and not on a missing candidate.
        const auto chunk = qorv_json::parse(
            R"([{"index":0,"cellMinX":0,"cellMinZ":0,"cellMaxXExclusive":1,"cellMaxZExclusive":1,"firstModuleIndex":0,"moduleIndexCount":0,)"
            R"("firstCollisionBoxIndex":0,"collisionBoxIndexCount":1,"firstOwnedCollisionBoxIndex":0,"ownedCollisionBoxIndexCount":1}])");
        // The same one-entry list serves as candidate pool and owned pool: primitive 0 is both
        // owned by the chunk and offered by it to queries.
        const auto indices = qorv_json::parse("[0]");
        // The index 0 is valid and finds this entry, a number where an object with centerX and
        // centerZ is needed.
        const auto boxes = qorv_json::parse("[7]");
        return qad::arena::spatial::validate_chunks(chunk->root().items(), {}, indices->root().items(), indices->root().items(), boxes->root().items(), {1, 1, 1, 1, 4});
      }, V, "runtime collision must be an object"),
      direct("tile size beyond i64", [] {
        // Bounds and spans are correct here, so that neither can refuse the chunk before the tile
        // size does.
        const auto chunk = qorv_json::parse(
            R"([{"index":0,"cellMinX":0,"cellMinZ":0,"cellMaxXExclusive":1,"cellMaxZExclusive":1,"firstModuleIndex":0,"moduleIndexCount":0,)"
            R"("firstCollisionBoxIndex":0,"collisionBoxIndexCount":1,"firstOwnedCollisionBoxIndex":0,"ownedCollisionBoxIndexCount":1}])");
        const auto indices = qorv_json::parse("[0]");
        // A centre at (0, 0) lies in cell 0 at any tile size, so the primitive agrees with its
        // owner and leaves the tile size as the only fault.
        const auto boxes = qorv_json::parse(R"([{"centerX":0,"centerZ":0}])");
        // 9223372036854775808 is 2^63, one above the largest signed 64-bit value. Centres are
        // signed, so finding their cell needs a tile size that fits the signed type. A document
        // cannot bring this value here, because its tile size must not exceed 1000000; the check
        // matters to a direct caller of validate_chunks.
        return qad::arena::spatial::validate_chunks(chunk->root().items(), {}, indices->root().items(), indices->root().items(), boxes->root().items(),
                                                     {1, 1, 9223372036854775808u, 1, 4});
      }, V, "runtime tile size is not representable"),
  };
}

}  // namespace arena_test

namespace arena_refusals_test {
namespace {

using arena_test::Row;

// The one list of rows that test registration, the row tests and the source scan share. An index
// from one of them is valid in the others because the list is built once and does not change
// afterwards.
const std::vector<Row>& all_rows() {
  // A function-local static is built on the first call, whichever caller comes first. A list at
  // namespace scope would depend on the order in which translation units are initialised.
  static const std::vector<Row> rows = [] {
    // The main rows come first, so a row added to the optional tables does not change their
    // numbers. A row added inside the main table shifts the numbers of the rows after it, and with
    // them their test names.
    auto all = arena_test::main_table_rows();
    for (auto& row : arena_test::optional_table_rows()) all.push_back(std::move(row));
    return all;
  }();
  return rows;
}

// The parameter is a row's index, not the row, so GoogleTest prints a plain number for it and the
// row itself is looked up in the shared list.
class Refusal : public testing::TestWithParam<std::size_t> {};

// Runs one row and compares its refusal with the table. The message is compared in full, so a
// rewording in the sources must be made in the row as well.
TEST_P(Refusal, GivesItsKindAndMessage) {
  const Row& row = all_rows()[GetParam()];
  // The test name has its punctuation replaced, so the trace gives the row's name as written.
  SCOPED_TRACE(row.name);
  const auto result = row.run();
  // Stops here when the input was admitted, because there is then no error to read on the next
  // lines.
  ASSERT_FALSE(result.has_value()) << "admitted";
  // Message and kind are both EXPECTs, so one run shows both differences when a refusal comes from
  // another check than the intended one.
  EXPECT_EQ(result.error().message, row.message);
  EXPECT_EQ(result.error().kind, row.kind) << qad::kind_name(result.error().kind);
}

// Range leaves out its end, so the indexes run from 0 to size() - 1 and a new row becomes a test
// without further registration. The row list is needed while tests are being registered, before
// the first of them runs.
INSTANTIATE_TEST_SUITE_P(Rows, Refusal, testing::Range<std::size_t>(0, all_rows().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           std::string name = all_rows()[info.param].name;
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name. "damage -1" becomes "damage__1", the space and the minus each
                           // turning into an underscore.
                           for (char& c : name) {
                             // isalnum is undefined for negative values other than EOF, and a
                             // plain char may be negative, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           // Test names must be unique. Row names that differ only in punctuation
                           // become equal above, and the index keeps them apart; it also leads
                           // back to the row.
                           return std::to_string(info.param) + "_" + name;
                         });

// Reservation failures and the limits on sums and counts of table lengths
// (32-bit table counts and positions, the 64-bit total of triangle indices)
// cannot be reached by any document that fits in memory.
bool unreachable(const std::string& message) {
  // The first two phrases excuse any message that contains them, the other three only an exact
  // match, so rewording one of those in the sources makes it count as uncovered. "navigation word
  // count overflows" does not contain "count overflowed" and is not excused: its direct row is
  // required. Add a message here only when no row can produce it, since an excused message is no
  // longer checked.
  return message.find("allocation failed") != std::string::npos || message.find("count overflowed") != std::string::npos ||
         message == "runtime arena table count exceeds the ABI" || message == "prepared infrastructure index exceeds u32" ||
         message == "runtime terrain index count overflows";
}

// Ties the table to the sources: a literal in the scanned files that looks like a message must be
// expected by some row. The check goes one way and by text alone. A message used in two places
// needs only one row, and a row whose message has vanished from the sources is not noticed here
// but fails in its own test.
TEST(RefusalTable, EveryMessageInTheSourcesHasARow) {
  std::set<std::string> covered;
  // Collects what the rows expect, not what they produced; the row tests prove that the messages
  // really come out.
  for (const Row& row : all_rows()) covered.insert(std::string(row.message));
  // Matches a quote, then a run of ordinary characters or backslash pairs, then a quote. An
  // escaped quote therefore does not end the literal, and group 1 is the text between the outer
  // quotes with its escapes still in place.
  const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
  // A set, so that a literal found in several files is reported once, in sorted order.
  std::set<std::string> missing;
  for (const auto& file : qorv_testing::files_below(std::string(QORV_SOURCE_DIR) + "/arena-data/src")) {
    // Only .cpp files are read, so a refusal message has to stand in one of them to be held
    // against the table.
    if (file.extension() != ".cpp" || file.filename() == "arena_error.cpp") continue;
    // The arena queries answer with their own error, not an admission refusal.
    if (file.parent_path().filename() == "collision_query") continue;
    // Character literals such as '"' would pair up with string quotes.
    const std::string source =
        std::regex_replace(qorv_testing::read_text(file), std::regex("'(?:[^'\\\\]|\\\\.)'"), "' '");
    // The iterator refers to source and literal while it advances, so both must outlive the loop
    // and neither may be a temporary. Each literal is tested alone: a message split into adjacent
    // literals would be looked up piece by piece, so keep a message in one literal.
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
      const std::string text = (*it)[1];
      // Messages are told from other strings by form: a lower-case first letter and at least one
      // space. "socket index table is not contiguous" is taken, while a key such as
      // "collisionBoxes" and a text that starts with a space or a capital are passed over. A new
      // message must keep this form to be covered by the check.
      if (text.empty() || text.front() < 'a' || text.front() > 'z' || text.find(' ') == std::string::npos) continue;
      if (unreachable(text)) continue;
      if (!covered.contains(text)) missing.insert(text);
    }
  }
  // Non-fatal, so one run lists all the messages that still need a row.
  for (const auto& message : missing) ADD_FAILURE() << "no row produces \"" << message << "\"";
}

}  // namespace

}  // namespace arena_refusals_test
