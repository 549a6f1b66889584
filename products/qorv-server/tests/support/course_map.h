#pragma once
// The course maps of the in-client authority's scenario tests (products/qorv-server/tests/data/maps, made by
// arena-gen from tools/arena-gen/descriptions) and a match on them whose ships already fly.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"

namespace server_test {

// The prepared map `name`.runtime-arena.json; throws when it is missing or refused.
inline qorv_arena_data::PreparedArena course_map(std::string_view name) {
  const std::string path = qorv_runtime::testing::source_path("products/qorv-server/tests/data/maps/" +
                                                             std::string(name) + ".runtime-arena.json");
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto prepared = qorv_arena_data::arena::prepare(text.str());
  if (!prepared) throw std::runtime_error("course map refused: " + path);
  return std::move(*prepared);
}

// Every ship of `match` past its materialisation and in play.
inline void fly_every_ship(qorv_runtime::testing::RuntimeMatch& match) {
  for (auto& slot : match.worlds().physical->ships) {
    if (!slot) continue;
    slot->active = true;
    slot->materialization_elapsed_ticks = 300;
  }
}

}  // namespace server_test
