// The wall-impact run on a real match of one player a team over Bullet, the
// test flying the local ship the way the client does (forward while the run
// is active, boost until the release mark): both cases pass with their
// lines; the arena refusals; the first impact's inward threshold per case;
// the first-impact and cool-down budgets; a second damage failing the check
// without a line; the capture at update 180 however long the wait was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "authority_host.h"
#include "qorv_arena_data/arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/rendered_authority/acceptance/wall_impact.h"
#include "qorv_testing/files.h"

namespace qorv_server::rendered_authority {
namespace {

using qorv_runtime::testing::RuntimeMatch;
using wall_impact_acceptance::kRiftSouthWallSlope;
using wall_impact_acceptance::kStraightBoost;
using wall_impact_acceptance::Stage;

// Slot of the local ship. The scenario's constructor, the flight controls and the wall telemetry
// are all given this slot, so they have to stay in agreement.
constexpr std::uint8_t kLocal = 0;

// A map of the server's test data, prepared.
qorv_arena_data::PreparedArena test_map(std::string_view name) {
  const auto text = qorv_testing::read_text(qorv_runtime::testing::source_path(
      "products/qorv-server/tests/data/maps/" + std::string(name) + ".runtime-arena.json"));
  auto prepared = qorv_arena_data::arena::prepare(text);
  // Throws instead of asserting, because gtest's fatal assertions work only in functions that
  // return void.
  if (!prepared) throw std::runtime_error("test map " + std::string(name) + " is refused");
  return std::move(*prepared);
}

const qorv_arena_data::PreparedArena& arena_named(std::string_view name) {
  if (name == "rift-crucible") return qorv_runtime::testing::rift_crucible();
  // Prepared maps are kept for the whole test process. References handed out stay valid when a
  // later map is added, since std::map never moves its nodes; a hashed or vector-based container
  // would need that checked again. std::less<> lets find take the string_view without building a
  // string.
  static std::map<std::string, qorv_arena_data::PreparedArena, std::less<>> maps;
  auto found = maps.find(name);
  if (found == maps.end()) found = maps.emplace(std::string(name), test_map(name)).first;
  return found->second;
}

// The key=value pairs of a line's body.
std::map<std::string, std::string> fields(std::string_view body) {
  std::map<std::string, std::string> out;
  std::istringstream words{std::string(body)};
  for (std::string word; words >> word;) {
    // Splits at the first '=', so a value may itself hold one: "frames=180" gives out["frames"] =
    // "180". Words without '=' are skipped, and a repeated key keeps its last value.
    const auto equals = word.find('=');
    if (equals != std::string::npos) out[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return out;
}

// Holds one host and at most one running match. Tests that loop over arenas call start and stop
// once per row on the same host, so lines logged by an earlier row remain until the test clears
// them.
class WallImpact : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }
  void stop() {
    // A test body may already have stopped its last match, in which case the call from TearDown
    // finds null and does nothing.
    if (!match) return;
    // The match was started on this host, so it is released before the host's physics world is
    // destroyed.
    match.reset();
    host.destroy_physics_world();
  }

  void start(std::string_view arena, bool ships_active = true) {
    auto started = RuntimeMatch::start(arena_named(arena), qorv_runtime::testing::default_ship(), host,
                                       {.players_per_team = 1});
    ASSERT_TRUE(started) << started.error();
    match = std::move(*started);
    for (auto& ship : match->physical().ships) {
      if (ship && !ships_active) ship->active = false;
    }
    // With ships_active false the ships are left out of play, which keeps a scenario in
    // WaitingForShip until the test calls activate itself.
    if (ships_active) activate();
  }
  void activate() {
    for (auto& ship : match->physical().ships) {
      if (!ship) continue;
      ship->active = true;
      ship->materialization_elapsed_ticks = 300;
    }
  }

  // One authority update of one tick: the client's command shaped from the
  // scenario's run, the tick, then the scenario's step.
  bool update(WallImpactAcceptance& scenario) {
    // The command is shaped before the tick, from the state the previous advance left. The update
    // in which the scenario arms therefore still flies neutral, and thrust begins one update
    // later.
    auto& flight = match->controls(kLocal).flight;
    flight.forward =
        scenario.run_active() ? qorv_simulation::ControlAxis::Positive : qorv_simulation::ControlAxis::Neutral;
    flight.boost = scenario.run_active() && !scenario.boost_release_reached();
    // The tick comes before the scenario's step, so an impact made in this tick is already in the
    // telemetry that advance reads.
    const auto ticked = match->tick();
    EXPECT_TRUE(ticked) << ticked.error();
    // True means the scenario failed in this update, hence the ASSERT_FALSE around ordinary
    // updates.
    return scenario.advance(host, match->runtime());
  }
  // Updates until the scenario leaves `stage` (false) or fails (true).
  bool update_through(WallImpactAcceptance& scenario, Stage stage) {
    // The cap of 400 ends a scenario that is stuck; the check after the loop then reports it,
    // although the return value is still false. A scenario already past the stage runs no update
    // at all.
    for (int n = 0; n < 400 && scenario.stage() == stage; ++n) {
      if (update(scenario)) return true;
    }
    EXPECT_NE(scenario.stage(), stage);
    return false;
  }

  // A reference into the live world, so that tests can forge an impact or a second damage by
  // writing to it.
  qorv_runtime::physical_ship_world::StaticWallImpactTelemetry& telemetry() {
    return match->physical().wall_telemetry[kLocal];
  }
  std::vector<std::string> lines() const { return host.messages(wall_impact_acceptance::kCategory); }
  std::string failure_line() const {
    // Returns the first match, not the latest. A test that runs several scenarios has to clear
    // host.lines between them or it reads the earlier failure.
    for (const auto& line : host.lines) {
      if (line.category == wall_impact_acceptance::kCategory && line.level == 3) return line.message;
    }
    return {};
  }

  server_test::AuthorityHost host;
  std::unique_ptr<RuntimeMatch> match;
};

// The armed line is matched by its two ends because the value between them is left open: the
// support in the slope case, the heading in the boosted one.
struct PassingRun {
  std::string_view arena;
  std::uint8_t wall_case;
  std::string_view armed_prefix;
  std::string_view armed_suffix;
  float minimum_inward;
};

TEST_F(WallImpact, BothCasesPassOnARealRunAndCaptureAtUpdate180) {
  const PassingRun runs[] = {
      {"rift-crucible", kRiftSouthWallSlope,
       "[wall-impact] armed case=rift-south-wall-slope arena=rift-crucible wall=gen-boundary-south-0/body support=",
       " heading=0 sweep=cruise-straight authority=server local=true", 100.0f},
      {"wall-boost", kStraightBoost,
       "[wall-impact] armed case=straight-boost arena=wall-boost wall=gen-boundary-east-0/body support=0 heading=",
       " sweep=boost-max authority=server local=true", 450.0f},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.arena);
    host.lines.clear();
    start(run.arena, /*ships_active=*/false);
    WallImpactAcceptance scenario(kLocal, run.wall_case);
    // The wait for the ship (updates that advance no tick while it is out)
    // costs the run nothing.
    for (int n = 0; n < 7; ++n) ASSERT_FALSE(scenario.advance(host, match->runtime()));
    EXPECT_EQ(scenario.stage(), Stage::WaitingForShip);
    EXPECT_EQ(scenario.total_frames(), 0u);
    EXPECT_FALSE(scenario.run_active());
    activate();

    int updates = 0;
    while (!scenario.finished() && updates < 400) {
      ASSERT_FALSE(update(scenario)) << failure_line();
      ++updates;
      // Thrust belongs to the wait for the impact only. In that stage the slope case has its boost
      // released from the start, while the straight boost keeps it held until the wall is hit.
      if (scenario.stage() == Stage::AwaitFirstImpact) {
        EXPECT_TRUE(scenario.run_active());
        EXPECT_EQ(scenario.boost_release_reached(), run.wall_case != kStraightBoost);
      } else {
        EXPECT_FALSE(scenario.run_active());
      }
    }
    ASSERT_TRUE(scenario.finished());
    EXPECT_EQ(updates, 180);
    EXPECT_TRUE(match->runtime().bots_suspended());

    const auto written = lines();
    ASSERT_EQ(written.size(), 3u) << ::testing::PrintToString(written);
    EXPECT_TRUE(written[0].starts_with(run.armed_prefix)) << written[0];
    EXPECT_TRUE(written[0].ends_with(run.armed_suffix)) << written[0];
    ASSERT_TRUE(written[1].starts_with("[wall-impact] measured ")) << written[1];
    ASSERT_TRUE(written[2].starts_with("[wall-impact] passed ")) << written[2];
    const std::string body = written[1].substr(std::string_view("[wall-impact] measured ").size());
    // The passed line has to repeat the measured figures character for character.
    EXPECT_EQ(written[2].substr(std::string_view("[wall-impact] passed ").size()), body);

    // Not const, since operator[] inserts an empty string for a missing key. Such a field then
    // fails its comparison, or makes the number parsing throw, which gtest reports as a failure.
    auto f = fields(body);
    EXPECT_EQ(f["arena"], run.arena);
    EXPECT_EQ(f["frames"], "180");
    EXPECT_EQ(f["damageEvents"], "1");
    EXPECT_GE(std::stoull(f["cooldownSuppressed"]), 2u);
    // The three figures belong together: the scenario holds the shield at 4, so 6 damage takes all
    // 4 of the shield and the remaining 2 come off the armor.
    EXPECT_NEAR(std::stof(f["damage"]), 6.0f, 0.05f);
    EXPECT_NEAR(std::stof(f["shieldDamage"]), 4.0f, 0.05f);
    EXPECT_NEAR(std::stof(f["armorDamage"]), 2.0f, 0.05f);
    EXPECT_EQ(f["cueEvents"], "1");
    EXPECT_GE(std::stoull(f["cueSuppressed"]), 1u);
    EXPECT_GE(std::stof(f["inward"]), run.minimum_inward);
    EXPECT_GE(std::stof(f["bounce"]), 10.0f);
    EXPECT_LE(std::stof(f["bounce"]), 16.01f);
    EXPECT_TRUE(body.ends_with(" authority=server local=true")) << body;

    // Final: nothing moves any more.
    ASSERT_FALSE(scenario.advance(host, match->runtime()));
    EXPECT_EQ(scenario.total_frames(), 180u);
    EXPECT_EQ(lines().size(), 3u);
    stop();
  }
}

TEST_F(WallImpact, AnArenaWithoutTheCasesWallFailsOnceTheShipIsActiveWithoutALine) {
  struct Row {
    std::string_view arena;
    std::uint8_t wall_case;
  };
  // bot-parity's boundary bodies are not generated ones; the south-wall
  // case runs on rift-crucible only.
  const Row rows[] = {{"bot-parity", kStraightBoost}, {"wall-boost", kRiftSouthWallSlope}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arena);
    host.lines.clear();
    start(row.arena, /*ships_active=*/false);
    WallImpactAcceptance scenario(kLocal, row.wall_case);
    // While the ship is out of play the unsuitable arena is not refused yet; the refusal comes
    // with the first update after activation.
    ASSERT_FALSE(scenario.advance(host, match->runtime()));
    activate();
    EXPECT_TRUE(update(scenario));
    EXPECT_TRUE(update(scenario));  // the same stage, refused again
    EXPECT_EQ(scenario.stage(), Stage::WaitingForShip);
    EXPECT_TRUE(lines().empty()) << ::testing::PrintToString(lines());
    stop();
  }
}

TEST_F(WallImpact, TheFirstImpactsInwardThresholdIsTheCases) {
  start("rift-crucible");
  struct Row {
    std::uint8_t wall_case;
    bool fails;
  };
  // Both rows share one match and get the same forged telemetry, so only the wall case can make
  // the outcomes differ.
  for (const Row row : {Row{kStraightBoost, true}, Row{kRiftSouthWallSlope, false}}) {
    SCOPED_TRACE(static_cast<int>(row.wall_case));
    host.lines.clear();
    WallImpactAcceptance scenario(kLocal, row.wall_case);
    // Arms and stages in a single update. No tick runs in this test, so the simulation cannot add
    // impacts of its own.
    ASSERT_FALSE(scenario.advance(host, match->runtime()));
    ASSERT_EQ(scenario.stage(), Stage::AwaitFirstImpact) << failure_line();
    // One impact recorded this update, just under the boosted threshold.
    auto& t = telemetry();
    t.static_wall_impact_count = 1;
    // Just short of the 450 asked of the boosted run, yet enough for the slope case.
    t.maximum_inward_speed = 449.9f;
    t.maximum_bounce_speed = 12.0f;
    t.damage_event_count = 1;
    EXPECT_EQ(scenario.advance(host, match->runtime()), row.fails);
    if (row.fails) {
      // totalFrames includes the failing update: one to arm and one to see the impact make 2.
      // stageFrames counts only the stage's earlier updates, so it is still 0.
      EXPECT_TRUE(failure_line().starts_with(
          "[wall-impact] failed reason=invalid-first-impact case=straight-boost stage=AwaitFirstImpact stageFrames=0 "
          "totalFrames=2 telemetry=Some(StaticWallImpactTelemetry { static_wall_impact_count: 1, "))
          << failure_line();
      EXPECT_NE(failure_line().find("maximum_inward_speed: 449.9, "), std::string::npos) << failure_line();
      EXPECT_EQ(scenario.stage(), Stage::AwaitFirstImpact);
    } else {
      EXPECT_EQ(scenario.stage(), Stage::ProveCooldown);
      EXPECT_TRUE(failure_line().empty()) << failure_line();
    }
  }
}

TEST_F(WallImpact, FirstImpactAndCooldownBudgetsRunOutWithTheirReasons) {
  start("wall-boost");
  // Updates in which the runtime advances no tick: the ship never gets to
  // the wall.
  {
    WallImpactAcceptance scenario(kLocal, kStraightBoost);
    ASSERT_FALSE(scenario.advance(host, match->runtime()));
    // Set away from the staged value after arming, so the check after the loop shows that the
    // scenario writes it back while waiting.
    match->physical().ships[kLocal]->shield = 60.0f;
    for (std::uint32_t n = 0; n < wall_impact_acceptance::kFirstImpactUpdates; ++n) {
      ASSERT_FALSE(scenario.advance(host, match->runtime())) << "update " << n;
    }
    // Held at the staging vitality while the impact is awaited.
    EXPECT_EQ(match->physical().ships[kLocal]->shield, 4.0f);
    // The budget is inclusive: the loop uses it up without failing, and the next update fails. One
    // arming update, 91 waits and this one give the totalFrames=93 in the line.
    EXPECT_TRUE(scenario.advance(host, match->runtime()));
    EXPECT_TRUE(failure_line().starts_with("[wall-impact] failed reason=first-impact-timeout case=straight-boost "
                                           "stage=AwaitFirstImpact stageFrames=91 totalFrames=93 telemetry=Some("))
        << failure_line();
  }
  host.lines.clear();
  {
    WallImpactAcceptance scenario(kLocal, kStraightBoost);
    ASSERT_FALSE(update_through(scenario, Stage::WaitingForShip));
    // Real ticks are needed here, since the ship has to fly into the wall to reach ProveCooldown.
    ASSERT_FALSE(update_through(scenario, Stage::AwaitFirstImpact)) << failure_line();
    ASSERT_EQ(scenario.stage(), Stage::ProveCooldown);
    // From here no tick runs, so the telemetry gains no further contacts that could prove the
    // cool-down, and the budget runs out.
    for (std::uint32_t n = 0; n < wall_impact_acceptance::kCooldownUpdates; ++n) {
      ASSERT_FALSE(scenario.advance(host, match->runtime())) << "update " << n;
    }
    EXPECT_TRUE(scenario.advance(host, match->runtime()));
    EXPECT_TRUE(failure_line().starts_with(
        "[wall-impact] failed reason=cooldown-timeout case=straight-boost stage=ProveCooldown stageFrames=11 "))
        << failure_line();
  }
}

TEST_F(WallImpact, ASecondDamageFailsTheFullCheckWithoutALine) {
  start("rift-crucible");
  WallImpactAcceptance scenario(kLocal, kRiftSouthWallSlope);
  ASSERT_FALSE(update_through(scenario, Stage::WaitingForShip));
  ASSERT_FALSE(update_through(scenario, Stage::AwaitFirstImpact)) << failure_line();
  ASSERT_FALSE(update_through(scenario, Stage::ProveCooldown)) << failure_line();
  ASSERT_EQ(scenario.stage(), Stage::AwaitCapture);
  const auto written = lines().size();
  // Forged only once AwaitCapture is reached, so the earlier stages have passed on the real single
  // damage. The updates up to 179 must still succeed, because the full check is made at the
  // capture update.
  telemetry().damage_event_count = 2;
  while (scenario.total_frames() + 1 < wall_impact_acceptance::kCaptureUpdate) ASSERT_FALSE(update(scenario));
  EXPECT_TRUE(update(scenario));
  EXPECT_TRUE(update(scenario));  // the same stage, refused again
  EXPECT_EQ(scenario.stage(), Stage::AwaitCapture);
  EXPECT_EQ(lines().size(), written) << ::testing::PrintToString(lines());
}

TEST_F(WallImpact, ARefusedArmedLineFailsAndTheNextUpdateStagesAgain) {
  start("wall-boost");
  WallImpactAcceptance scenario(kLocal, kStraightBoost);
  // While this is set the host refuses log writes, so the armed line cannot be written.
  host.refuse_logs = 7;
  EXPECT_TRUE(scenario.advance(host, match->runtime()));
  // The stage moves on only after the line is accepted, which is what lets the next update try
  // again.
  EXPECT_EQ(scenario.stage(), Stage::WaitingForShip);
  host.refuse_logs.reset();
  EXPECT_FALSE(scenario.advance(host, match->runtime()));
  EXPECT_EQ(scenario.stage(), Stage::AwaitFirstImpact);
  // One line in all: the refused attempt left nothing behind and the retry wrote the armed line
  // once.
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace qorv_server::rendered_authority
