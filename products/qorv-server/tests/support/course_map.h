#pragma once
// The course maps of the in-client authority's scenario tests (products/qorv-server/tests/data/maps, made by
// arena-gen from tools/arena-gen/descriptions) and a test fixture flying a match on one.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "authority_host.h"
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

// A match of one player a team on a course map, its ships past their materialisation and in play, on a host
// of type `Host` (an AuthorityHost or one derived from it); slot 0 is the local pilot.
template <typename Host>
class CourseRun : public ::testing::Test {
 protected:
  void start(std::string_view name) { start_on(course_map(name)); }
  // The same on `prepared` with `setup`.
  void start_on(qorv_arena_data::PreparedArena prepared, const qorv_runtime::testing::MatchSetup& setup = {
                                                             .players_per_team = 1}) {
    arena = std::move(prepared);
    auto started = qorv_runtime::testing::RuntimeMatch::start(arena, qorv_runtime::testing::default_ship(), host, setup);
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    for (auto& slot : match->worlds().physical->ships) {
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = 300;
    }
  }
  void TearDown() override {
    match.reset();
    host.destroy_physics_world();
  }

  // One tick with the local pilot holding forward or not, as the client shapes its command.
  void tick_holding_forward(bool ahead) {
    match->controls(0).flight.forward =
        ahead ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
    if (auto ticked = match->tick(); !ticked) ADD_FAILURE() << ticked.error();
  }

  // The lines written under `category`, in order.
  std::vector<std::string> lines(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == category) out.push_back(line.message);
    }
    return out;
  }

  Host host;
  qorv_arena_data::PreparedArena arena;
  std::unique_ptr<qorv_runtime::testing::RuntimeMatch> match;
};

}  // namespace server_test
