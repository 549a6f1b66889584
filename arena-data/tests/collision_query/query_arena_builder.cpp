/*
 * Turns a test plan into an admitted arena by way of text. arena_document writes the plan as a
 * JSON description, lets arena_gen make the runtime document from it and then inserts the terrain,
 * and build_arena hands that text to arena::prepare. A refusal there, or in scratch_for, becomes
 * an exception, so tests can use the returned value without checking it. The JSON is joined by
 * hand and nothing is escaped, so an id must not contain a quote or a backslash.
 */
#include "query_arena_builder.h"

#include <algorithm>
#include <stdexcept>

#include "arena_gen.h"

namespace query_test {

namespace {

std::string ints(std::initializer_list<std::int64_t> values) {
  std::string out = "[";
  for (const std::int64_t v : values) {
    // The text starts with the bracket alone, so a length above 1 means a number has been written
    // and a comma is due: {1, -2} becomes [1,-2].
    if (out.size() > 1) out += ",";
    out += std::to_string(v);
  }
  return out + "]";
}

// The render and collision parts get the same domain and heights. The normals are zeros, one for
// each height, so their arrays keep the length of the sample grid, and the triangle list stays
// empty.
std::string terrain_product(const TerrainSpec& t) {
  const std::string domain = "{\"originXMillimeters\":" + std::to_string(t.origin_x) +
                             ",\"originZMillimeters\":" + std::to_string(t.origin_z) +
                             ",\"sampleSpacingMillimeters\":" + std::to_string(t.spacing) +
                             ",\"sampleCountX\":" + std::to_string(t.samples_x) +
                             ",\"sampleCountZ\":" + std::to_string(t.samples_z) + "}";
  std::string heights = "[", zeros = "[";
  for (std::size_t k = 0; k < t.heights.size(); ++k) {
    heights += (k ? "," : "") + std::to_string(t.heights[k]);
    zeros += k ? ",0" : "0";
  }
  heights += "]";
  zeros += "]";
  // For an empty list min_element returns the end iterator, which must not be dereferenced, so
  // both bounds fall back to 0. Otherwise they are taken from the samples and cannot disagree with
  // them.
  const std::int32_t lowest = t.heights.empty() ? 0 : *std::min_element(t.heights.begin(), t.heights.end());
  const std::int32_t highest = t.heights.empty() ? 0 : *std::max_element(t.heights.begin(), t.heights.end());
  return "{\"productVersion\":1,\"kernelVersion\":\"test\",\"sourceGraphSha256\":\"\",\"renderSha256\":\"\","
         "\"collisionSha256\":\"\",\"render\":{\"domain\":" + domain + ",\"heightsMillimeters\":" + heights +
         ",\"normalXSnorm16\":" + zeros + ",\"normalYSnorm16\":" + zeros + ",\"normalZSnorm16\":" + zeros +
         ",\"triangleIndices\":[]},\"collision\":{\"domain\":" + domain + ",\"categoryBits\":" +
         std::to_string(t.category) + ",\"minimumHeightMillimeters\":" + std::to_string(lowest) +
         ",\"maximumHeightMillimeters\":" + std::to_string(highest) + ",\"heightsMillimeters\":" + heights + "}}";
}

}  // namespace

std::string arena_document(const ArenaPlan& plan) {
  std::string boxes;
  for (const PrimitiveSpec& p : plan.primitives) {
    if (!boxes.empty()) boxes += ",";
    // The key decides the kind of primitive, while the six numbers have the same layout for both:
    // centre x, y, z, then half extents x, y, z. Only a ramp gets a slope as well.
    boxes += "{\"id\":\"" + p.id + "\",\"category\":" + std::to_string(p.category) + ",\"" + (p.ramp ? "ramp" : "box") +
             "\":" + ints({p.center[0], p.center[1], p.center[2], p.half[0], p.half[1], p.half[2]});
    if (p.ramp) boxes += ",\"slope\":" + ints({p.slope[0], p.slope[1]});
    boxes += "}";
  }
  const std::string description =
      "{\"arenaId\":\"tests/query\",\"grid\":{\"width\":" + std::to_string(plan.width) +
      ",\"height\":" + std::to_string(plan.height) + ",\"tileSize\":" + std::to_string(plan.tile) +
      "},\"modules\":[{\"id\":\"ground\",\"layer\":\"platform\",\"model\":\"models/test.glb\",\"materialSet\":\"test\","
      "\"cells\":" + ints({0, 0, plan.width, plan.height}) + ",\"boxes\":[" + boxes +
      "]}],\"sockets\":[],\"edges\":[],\"zones\":[],\"hangars\":[]}";
  std::string document = arena_gen::generate_from_text(description);
  if (!plan.terrain.empty()) {
    std::string extra = "\"terrainGeometry\":" + terrain_product(plan.terrain.front());
    if (plan.terrain.size() > 1) {
      extra += ",\"terrainGeometryPatches\":[";
      // Product 0 has already been written as the primary one, so patches start at 1 and the comma
      // is left out for that first patch.
      for (std::size_t k = 1; k < plan.terrain.size(); ++k) extra += (k > 1 ? "," : "") + terrain_product(plan.terrain[k]);
      extra += "]";
    }
    // The last closing brace of the document is that of the root object, so the terrain becomes
    // its last member. The leading comma relies on the generator having written at least one
    // member before it.
    document.insert(document.rfind('}'), "," + extra);
  }
  return document;
}

qorv_arena_data::PreparedArena build_arena(const ArenaPlan& plan) {
  auto admitted = qorv_arena_data::arena::prepare(arena_document(plan));
  if (!admitted) throw std::runtime_error("test arena refused: " + qorv_arena_data::debug_string(admitted.error()));
  return std::move(*admitted);
}

ArenaPlan grid_with(std::vector<PrimitiveSpec> primitives) {
  // The grid size comes from the defaults of ArenaPlan; changing those changes each test that
  // relies on this layout.
  ArenaPlan plan;
  plan.primitives = std::move(primitives);
  return plan;
}

qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_for(const qorv_arena_data::PreparedArena& arena) {
  auto scratch = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena.data);
  if (!scratch) throw std::runtime_error("query scratch: " + debug_string(scratch.error()));
  return std::move(*scratch);
}

}  // namespace query_test
