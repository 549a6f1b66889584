// The grid-show fixture reader: the test's own fixture read into the state
// it describes, the defaults a bare line takes, and the lines it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "fixture.h"

namespace fixture_test {
namespace {

using qorv_protocol::ReplicatedTeam;

// A path that does not open gives an empty text, so a wrong data directory shows in the
// expectations of the caller and not here.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks for 17 lanes and expects exactly 17, so the data must not name a socket above index 16; a
// higher one would widen the state.
TEST(GridShowFixture, TheGpuFixtureReadsIntoItsState) {
  const auto fixture = grid_show::parse_fixture(read(std::string(QORV_GRID_SHOW_DATA) + "/hangar_a_side.txt"));
  ASSERT_TRUE(fixture) << fixture.error().line << ": " << fixture.error().reason;
  const auto state = grid_show::build_state(*fixture, 17);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->tick(), 1210u);
  ASSERT_EQ(state->sockets().size(), 17u);
  // A default-constructed lane is how a socket that the fixture leaves out must look.
  EXPECT_EQ(state->sockets()[0], qorv_protocol::StrategicSocketState{});
  const auto& critical = state->sockets()[4];
  EXPECT_EQ(critical.owner, ReplicatedTeam::B);
  EXPECT_EQ(critical.structure, 1);
  EXPECT_EQ(critical.construction_permille, 1000);
  EXPECT_EQ(critical.health, 600);
  EXPECT_TRUE(critical.powered);
  EXPECT_EQ(state->hangars()[0].health, 2400);
  EXPECT_EQ(state->hangars()[1].owner, ReplicatedTeam::B);
  ASSERT_EQ(state->ships().size(), 2u);
  EXPECT_EQ(state->ships()[1].actor.as_str(), "player-4");
  EXPECT_EQ(state->ships()[1].x, 450);

  ASSERT_EQ(state->deployables().size(), 3u);
  const auto& building = state->deployables()[0];
  EXPECT_EQ(building.lifecycle, 0);
  EXPECT_EQ(building.fabrication, 50);
  EXPECT_EQ(building.fabrication_required, 100);
  EXPECT_EQ(building.configuration, 1);
  const auto& aiming = state->deployables()[1];
  EXPECT_EQ(aiming.position, (std::array<std::int32_t, 3>{480000, 0, 450000}));
  EXPECT_EQ(aiming.yaw, 90000);
  EXPECT_EQ(aiming.aim_yaw, 90000);
  // The target must lead to a ship that is present in the same state; the variant's alternative
  // shows what kind of thing was found.
  EXPECT_TRUE(std::holds_alternative<const qorv_protocol::StrategicShip*>(state->resolve_target(*aiming.target)));
  const auto& wreck = state->deployables()[2];
  EXPECT_EQ(wreck.team, ReplicatedTeam::B);
  EXPECT_EQ(wreck.lifecycle, 3);
  EXPECT_EQ(wreck.health, 0);
  EXPECT_EQ(wreck.cooldown, 30);
  EXPECT_EQ(wreck.operator_id.as_str(), "player-4");

  // Loose parts are not carried into the strategic state, so they are checked on the fixture
  // itself.
  ASSERT_EQ(fixture->loose_parts.size(), 1u);
  const auto& part = fixture->loose_parts[0];
  EXPECT_EQ(part.id, 3u);
  EXPECT_EQ(part.body, 4000u);
  EXPECT_EQ(part.kind, 2);
  EXPECT_EQ(part.position, (qorv_presentation::Vec3{453.0f, 1.5f, 388.0f}));
  EXPECT_EQ(part.life, 40);
}

TEST(GridShowFixture, BareLinesTakeALiveFullDefault) {
  // Gives each command just what it requires: the turret its id and position, the loose part its
  // id, body and position. Every other value checked below is a default.
  const auto fixture = grid_show::parse_fixture("socket 2\nturret 9 at=1,2,3\nloose 9 body=1 at=0,0,0\nmarked 2\n");
  ASSERT_TRUE(fixture) << fixture.error().reason;
  EXPECT_EQ(fixture->marked_socket, 2u);
  const auto state = grid_show::build_state(*fixture, 0);
  ASSERT_TRUE(state) << state.error();
  // No arena lanes asked for: the highest socket named decides.
  ASSERT_EQ(state->sockets().size(), 3u);
  EXPECT_EQ(state->sockets()[2].owner, ReplicatedTeam::None);
  EXPECT_EQ(state->sockets()[2].construction_permille, 1000);
  const auto& turret = state->deployables()[0];
  EXPECT_EQ(turret.team, ReplicatedTeam::A);
  EXPECT_EQ(turret.lifecycle, 2);
  // Health and charge are compared with the turret's own limits and not with numbers, so the test
  // keeps its meaning if the default limits change.
  EXPECT_EQ(turret.health, turret.maximum_health);
  EXPECT_EQ(turret.charge, turret.capacity);
  EXPECT_FALSE(turret.target);
  EXPECT_EQ(fixture->loose_parts[0].life, 24);
  EXPECT_EQ(fixture->loose_parts[0].kind, 0);
}

// Pairs each bad text with its exact reason, so rewording a message in the reader means changing
// this table too.
TEST(GridShowFixture, RefusesABadLineByItsNumber) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"socket 32", "socket index 0..31"},
      {"socket 1 owner=3", "bad option owner=3"},
      {"socket 1 construction=1001", "bad option construction=1001"},
      {"socket 1 owner", "expected key=value, got owner"},
      {"socket 1\nsocket 1", "socket 1 named twice"},
      {"hangar 2", "hangar slot 0 or 1"},
      {"hangar 0 owner=0", "bad option owner=0"},
      {"ship x", "ship PLAYER: a player number"},
      {"turret 0 at=0,0,0", "turret ID: a positive id"},
      {"turret 4", "turret 4 needs at=X,Y,Z"},
      {"turret 4 at=1,2", "bad option at=1,2"},
      {"turret 4 at=0,0,0 yaw=180000", "bad option yaw=180000"},
      {"turret 4 at=0,0,0 config=4", "bad option config=4"},
      {"turret 4 at=0,0,0 health=5", "bad option health=5"},
      {"turret 4 at=0,0,0 target=", "bad option target="},
      {"loose 4 at=0,0,0", "loose part needs body=N and at=X,Y,Z"},
      {"loose 4 body=1 at=nan,0,0", "bad option at=nan,0,0"},
      {"tick", "expected tick N"},
      {"tick -1", "expected tick N"},
      {"marked", "expected marked SOCKET"},
      {"towers 3", "unknown command towers"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("# first\n\n") + c.line + "\n";
    const auto fixture = grid_show::parse_fixture(text);
    // Must be an ASSERT: error() may not be read from a result that holds a fixture, so an
    // accepted line ends the test here.
    ASSERT_FALSE(fixture) << c.line;
    EXPECT_EQ(fixture.error().reason, c.reason) << c.line;
    EXPECT_GE(fixture.error().line, 3u) << c.line;
  }
}

// What the lines allow but the state's own checks do not is refused when the
// state is built.
TEST(GridShowFixture, TheStateChecksWhatTheLinesLeaveOpen) {
  // Health above its maximum, one turret id used twice, a target with id 0, and one ship named
  // twice. A repeated socket, by contrast, is already refused by the reader.
  for (const char* text : {"turret 4 at=0,0,0 health=2000/1000", "turret 4 at=0,0,0\nturret 4 at=1,1,1",
                           "turret 4 at=0,0,0 target=deployable-0", "ship 1\nship 1"}) {
    const auto fixture = grid_show::parse_fixture(text);
    // Parsing has to succeed first; otherwise the refusal below could come from the reader and
    // would prove nothing about build_state.
    ASSERT_TRUE(fixture) << text;
    EXPECT_FALSE(grid_show::build_state(*fixture, 17)) << text;
  }
}

}  // namespace

}  // namespace fixture_test
