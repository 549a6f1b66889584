// The local-play scenarios take a ship over only once it flies: a ship in
// play but still materialising is held where it appeared and cannot fire, so
// each scenario waits, writing nothing, until the ship has materialised.
// On a real match of six a team on the default arena over Bullet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "authority_host.h"
#include "qorv_runtime/physical_ship_world/physical_player_ship.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/combat_feel.h"
#include "qorv_server/rendered_authority/acceptance/hover_glide.h"
#include "qorv_server/rendered_authority/acceptance/terrain_metal_seam.h"
#include "qorv_server/rendered_authority/acceptance/wall_impact.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::physical_ship_world::kMaterializationHoldTicks;
using qorv_runtime::testing::RuntimeMatch;

constexpr std::uint8_t kPerTeam = 6;

class ShipFlies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = RuntimeMatch::start(qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(),
                                       host, {.players_per_team = kPerTeam});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
  }
  void TearDown() override {
    match.reset();
    host.destroy_physics_world();
  }
  // Every ship in play, `elapsed` ticks into its materialisation.
  void materialise(std::uint16_t elapsed) {
    for (auto& slot : match->worlds().physical->ships) {
      if (!slot) continue;
      slot->active = true;
      slot->materialization_elapsed_ticks = elapsed;
    }
  }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
};

// One scenario: a fresh one, one update of it (true: it failed), and
// whether it has taken the ship over (staged it, armed, or measures).
struct Scenario {
  const char* name;
  std::function<bool(qorv_host_api::ProductHost&, qorv_runtime::QorvRuntime&)> advance;
  std::function<bool()> took_over;
};

TEST_F(ShipFlies, EachScenarioWaitsForTheShipToMaterialise) {
  auto wall = std::make_shared<WallImpactAcceptance>(0, wall_impact_acceptance::kRiftSouthWallSlope);
  auto glide = std::make_shared<HoverGlideAcceptance>(0);
  auto seam = std::make_shared<TerrainMetalSeamAcceptance>(0);
  auto feel = std::make_shared<CombatFeelAcceptance>();
  // The default arena has no seam target: taking the ship over, the seam run
  // finds none and fails, which shows it no longer waits.
  bool seam_failed = false;
  const Scenario scenarios[] = {
      {"wall impact", [&](auto& h, auto& r) { return wall->advance(h, r); },
       [&] { return wall->stage() != wall_impact_acceptance::Stage::WaitingForShip; }},
      {"hover glide", [&](auto& h, auto& r) { return glide->advance(h, r); }, [&] { return glide->active(); }},
      {"terrain/metal seam",
       [&](auto& h, auto& r) { return seam_failed = seam->advance(h, r); },
       [&] { return seam_failed || seam->drive(); }},
      {"combat feel", [&](auto& h, auto& r) { return feel->advance(h, r); },
       [&] { return feel->awaited_acknowledgement().has_value(); }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    TearDown();
    SetUp();
    host.lines.clear();
    // Half-way through materialising, held there: nothing happens.
    for (int update = 0; update < 30; ++update) {
      materialise(kMaterializationHoldTicks / 2);
      ASSERT_FALSE(s.advance(host, match->runtime()));
      ASSERT_TRUE(match->tick());
    }
    EXPECT_FALSE(s.took_over());
    EXPECT_TRUE(host.lines.empty()) << host.lines.front().message;
    // Materialised: the next update takes the ship over.
    materialise(kMaterializationHoldTicks);
    (void)s.advance(host, match->runtime());
    EXPECT_TRUE(s.took_over());
  }
}

}  // namespace
}  // namespace qorv_server::rendered_authority
