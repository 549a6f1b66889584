// The terrain/metal seam scenario's authority side on a real match over Bullet: the local ship staged before
// the seam of each kind's course map, held forward while the scenario drives and judged on the upper surface;
// the staging speed, the traversal budget, stalls and the verdict's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_arena_data/arena.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::testing::RuntimeMatch;
namespace seam = terrain_metal_seam_acceptance;
using Stage = seam::Stage;

qorv_arena_data::PreparedArena test_map(std::string_view name) {
  std::ifstream file(qorv_runtime::testing::source_path("products/qorv-server/tests/data/maps/" + std::string(name) +
                                                        ".runtime-arena.json"),
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto prepared = qorv_arena_data::arena::prepare(text.str());
  if (!prepared) throw std::runtime_error("test map refused: " + std::string(name));
  return std::move(*prepared);
}

class SeamRun : public ::testing::Test {
 protected:
  void start(std::string_view map) {
    arena = test_map(map);
    auto started = RuntimeMatch::start(arena, qorv_runtime::testing::default_ship(), host, {.players_per_team = 1});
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

  // One authority update as the client drives it: forward while the scenario drives, one tick, the advance.
  bool update(TerrainMetalSeamAcceptance& scenario) {
    match->controls(0).flight.forward =
        scenario.drive() ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
    if (!match->tick()) ADD_FAILURE() << "tick failed";
    return scenario.advance(host, match->runtime());
  }
  // Updates until the scenario completes or fails: whether it failed.
  bool run(TerrainMetalSeamAcceptance& scenario) {
    for (int n = 0; n < 400 && !scenario.finished(); ++n) {
      if (update(scenario)) return true;
    }
    return false;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == "terrain-metal-seam") out.push_back(line.message);
    }
    return out;
  }

  server_test::AuthorityHost host;
  qorv_arena_data::PreparedArena arena;
  std::unique_ptr<RuntimeMatch> match;
};

struct CourseCase {
  const char* map;
  const char* kind;
};

class SeamCourse : public SeamRun, public ::testing::WithParamInterface<CourseCase> {};

TEST_P(SeamCourse, CrossesTheSeamAndPasses) {
  start(GetParam().map);
  TerrainMetalSeamAcceptance scenario(0);
  const bool failed = run(scenario);
  const auto written = lines();
  ASSERT_FALSE(failed) << ::testing::PrintToString(written);
  ASSERT_TRUE(scenario.finished()) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with(std::string("[terrain-metal-seam] armed arena=fixtures/") + GetParam().map +
                                     " kind=" + GetParam().kind + " "))
      << written[0];
  EXPECT_TRUE(written[1].starts_with("[terrain-metal-seam] measured ")) << written[1];
  EXPECT_TRUE(written[2].starts_with("[terrain-metal-seam] passed ")) << written[2];
}

INSTANTIATE_TEST_SUITE_P(Kinds, SeamCourse,
                         ::testing::Values(CourseCase{"seam-product-edge", "product_edge"},
                                           CourseCase{"seam-baked-metal", "baked_metal"},
                                           CourseCase{"seam-legacy-metal", "legacy_metal"}),
                         [](const auto& info) {
                           std::string name = info.param.kind;
                           std::erase(name, '_');
                           return name;
                         });

}  // namespace
}  // namespace qorv_server::rendered_authority
