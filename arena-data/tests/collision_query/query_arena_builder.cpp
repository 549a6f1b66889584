#include "query_arena_builder.h"

#include <stdexcept>

#include "arena_gen.h"

namespace query_test {

namespace {

std::string ints(std::initializer_list<std::int64_t> values) {
  std::string out = "[";
  for (const std::int64_t v : values) {
    if (out.size() > 1) out += ",";
    out += std::to_string(v);
  }
  return out + "]";
}

}  // namespace

std::string arena_document(const ArenaSpec& spec) {
  std::string boxes;
  for (const PrimitiveSpec& p : spec.primitives) {
    if (!boxes.empty()) boxes += ",";
    boxes += "{\"id\":\"" + p.id + "\",\"category\":" + std::to_string(p.category) + ",\"" + (p.ramp ? "ramp" : "box") +
             "\":" + ints({p.center[0], p.center[1], p.center[2], p.half[0], p.half[1], p.half[2]});
    if (p.ramp) boxes += ",\"slope\":" + ints({p.slope[0], p.slope[1]});
    boxes += "}";
  }
  const std::string description =
      "{\"arenaId\":\"tests/query\",\"grid\":{\"width\":" + std::to_string(spec.width) +
      ",\"height\":" + std::to_string(spec.height) + ",\"tileSize\":" + std::to_string(spec.tile) +
      "},\"modules\":[{\"id\":\"ground\",\"layer\":\"platform\",\"model\":\"models/test.glb\",\"materialSet\":\"test\","
      "\"cells\":" + ints({0, 0, spec.width, spec.height}) + ",\"boxes\":[" + boxes +
      "]}],\"sockets\":[],\"edges\":[],\"zones\":[],\"hangars\":[]}";
  std::string document = arena_gen::generate_from_text(description);
  if (!spec.extra_members.empty()) {
    const std::size_t close = document.rfind('}');
    document.insert(close, "," + spec.extra_members);
  }
  return document;
}

qorv_arena_data::PreparedArena build_arena(const ArenaSpec& spec) {
  auto admitted = qorv_arena_data::arena::prepare(arena_document(spec));
  if (!admitted) throw std::runtime_error("test arena refused: " + qorv_arena_data::debug_string(admitted.error()));
  return std::move(*admitted);
}

ArenaSpec grid_with(std::vector<PrimitiveSpec> primitives) {
  ArenaSpec spec;
  spec.primitives = std::move(primitives);
  return spec;
}

qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_for(const qorv_arena_data::PreparedArena& arena) {
  auto scratch = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena.data);
  if (!scratch) throw std::runtime_error("query scratch: " + debug_string(scratch.error()));
  return std::move(*scratch);
}

}  // namespace query_test
