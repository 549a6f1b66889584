// The hover-glide scenario's authority side on a real match over Bullet: the local ship flown off the
// hover-glide course by the client's shaping (forward while measuring, for 300 ticks) passes; the judgement's
// bounds on evidence gathered sample by sample.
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
#include "qorv_server/rendered_authority/acceptance/hover_glide.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::testing::RuntimeMatch;
namespace glide = hover_glide;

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

class HoverGlideRun : public ::testing::Test {
 protected:
  void SetUp() override {
    arena = test_map("hover-glide");
    auto started = RuntimeMatch::start(arena, qorv_runtime::testing::default_ship(), host, {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    // The ships have materialised and fly.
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

  // One authority update as the client drives it: the control shaped from the scenario, one tick, the advance.
  bool update(HoverGlideAcceptance& scenario) {
    const bool ahead = scenario.active() && scenario.ticks_since_armed() < 300;
    match->controls(0).flight.forward =
        ahead ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
    if (!match->tick()) ADD_FAILURE() << "tick failed";
    return scenario.advance(host, match->runtime());
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines) {
      if (line.category == "hover-glide") out.push_back(line.message);
    }
    return out;
  }

  server_test::AuthorityHost host;
  qorv_arena_data::PreparedArena arena;
  std::unique_ptr<RuntimeMatch> match;
};

TEST_F(HoverGlideRun, LaunchesOnceAndGlidesThePassedCourse) {
  HoverGlideAcceptance scenario(0);
  bool failed = false;
  for (int n = 0; n < 400 && !scenario.finished() && !failed; ++n) failed = update(scenario);
  const auto written = lines();
  ASSERT_FALSE(failed) << ::testing::PrintToString(written);
  ASSERT_TRUE(scenario.finished()) << ::testing::PrintToString(written);
  ASSERT_EQ(written.size(), 2u) << ::testing::PrintToString(written);
  EXPECT_TRUE(written[0].starts_with("[hover-glide] measured arena=fixtures/hover-glide frames=360 ")) << written[0];
  EXPECT_EQ(written[1], "[hover-glide] passed " + written[0].substr(std::string("[hover-glide] measured ").size()));
  EXPECT_TRUE(written[1].ends_with(" surfaceLaunches=1 surfaceAirborne=true finalSurfaceLaunches=1")) << written[1];
}

}  // namespace
}  // namespace qorv_server::rendered_authority
