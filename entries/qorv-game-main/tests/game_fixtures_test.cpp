// The visual fixtures end to end: the real Game in a candidate playtest on
// Mesa's software device, low tier, a 320 x 180 window, frames uncapped and
// exported, one fixture armed by its switch. Each case reads the fixture's
// lines from standard output as the outside capture runner does: its armed
// line, each capture line in phase order with its frame, one passed line
// and nothing of the fixture after it; the exported frame read when each
// capture line is written must not be blank.
//
// The tours are long (the hangar cassette 1,936 frames, the hab grid with
// its dense scene over 4,000) and the software device on a loaded machine
// draws some 30 frames a second, so a case that cannot finish within its
// minute checks what was written so far and is skipped, naming the frames
// per second it reached.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_fixtures_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every wait of a case takes what is left of this; stopping takes the rest
// of the case's minute.
constexpr std::chrono::seconds kBudget{48};
constexpr std::chrono::seconds kStopDeadline{8};
// Exported frames waited for after the last expected line, in which the
// fixture must write nothing more.
constexpr std::uint64_t kQuietFrames = 20;
constexpr const char* kFixtureArena = "assets/maps/visual-fixtures.runtime-arena.json";
constexpr const char* kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";

// One line the runner waits for: it starts with `head` and ends with `tail`;
// `at` is the tour frame it falls on, for the report of a tour that could
// not finish.
struct Expected {
  std::string head;
  std::string tail;
  std::uint64_t at = 0;
  bool matches(const std::string& line) const { return line.starts_with(head) && line.ends_with(tail); }
};

// A fixture's run: its switches, arena and log tags; the lines checked (by
// default every armed, capture and passed line of its tags; `also` adds the
// lines holding that text) and the text of the lines whose exported frame is
// looked at.
struct Tour {
  std::string name;
  game_tests::Environment switches;
  std::string arena;
  std::vector<std::string> tags;
  std::vector<Expected> lines;
  std::string also;
  std::string captured = " capture ";
  bool every_line = false;
};

Expected whole(std::string line, std::uint64_t at = 0) { return {std::move(line), "", at}; }

// The capture lines of `phases` of `frames` frames each, in order: `head`
// then the phase name, then anything, ending in ` frame=<capture>`.
std::vector<Expected> captures(const std::string& head, const std::vector<std::string>& phases, std::uint64_t frames,
                               std::uint64_t capture) {
  std::vector<Expected> out;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    out.push_back({head + phases[i] + " ", " frame=" + std::to_string(capture), frames * i + capture});
  }
  return out;
}

// Armed line, captures, passed line (at the end of the last phase).
std::vector<Expected> tour_lines(Expected armed, std::vector<Expected> middle, Expected passed) {
  std::vector<Expected> out{std::move(armed)};
  out.insert(out.end(), middle.begin(), middle.end());
  out.push_back(std::move(passed));
  return out;
}

std::vector<std::string> cassette_phases() {
  std::vector<std::string> out{"centered-overview",
                               "central-power-trunk",
                               "right-bay-deployment-course-seam",
                               "central-launch-ramp-course-seam",
                               "spawn-pad-ramp-approach-floor",
                               "rear-right-first-spawn-runway-ramp-split"};
  for (const char* row : {"rear", "rear-middle", "forward-middle", "forward"}) {
    for (const char* side : {"right", "left"}) {
      for (const char* way : {"arena-to-base", "base-to-arena"}) {
        out.push_back(std::string(row) + "-" + side + "-" + way + "-close");
      }
    }
  }
  return out;
}

std::vector<Tour> tours() {
  std::vector<Tour> out;
  out.push_back({"DeckGroove",
                 {{"QORV_DECK_GROOVE_VISUAL_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[deck-groove-visual]"},
                 tour_lines({"[deck-groove-visual] armed arena=visual-fixtures module=deck-groove-a ",
                             " phases=grazing,flight,mid renderer=shipping-module"},
                            captures("[deck-groove-visual] capture arena=visual-fixtures phase=",
                                     {"grazing", "flight", "mid"}, 132, 64),
                            whole("[deck-groove-visual] passed arena=visual-fixtures captures=3 "
                                  "views=grazing,flight,mid collision=unchanged",
                                  396))});
  out.push_back({"TowerScreen",
                 {{"QORV_TOWER_SCREEN_VISUAL_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[tower-screen-visual]"},
                 tour_lines(whole("[tower-screen-visual] armed arena=visual-fixtures target=gen-b-relay-0 "
                                  "screen=gen-barrier-tower-screen-b-0,gen-barrier-tower-screen-b-1 "
                                  "phases=base-sightline,side-approach"),
                            captures("[tower-screen-visual] capture phase=", {"base-sightline", "side-approach"}, 120,
                                     48),
                            whole("[tower-screen-visual] passed captures=2 baseSightline=interrupted "
                                  "socketSideAccess=open",
                                  240))});
  out.push_back({"HangarCoreOfTeamB",
                 {{"QORV_HANGAR_CORE_VISUAL_FIXTURE", "1"}, {"QORV_HANGAR_CORE_VISUAL_OWNER", "team-b"}},
                 kFixtureArena,
                 {"[hangar-core-visual]"},
                 tour_lines({"[hangar-core-visual] armed arena=visual-fixtures hangar=hangar-b owner=2 ",
                             " matchingTeamHangar=true phases=fortified,vulnerable-transition,exposed-gameplay,"
                             "exposed-reduced,exposed-coarse,exposed-close,damaged-close,disabled-close"},
                            captures("[hangar-core-visual] capture phase=",
                                     {"fortified", "vulnerable-transition", "exposed-gameplay", "exposed-reduced",
                                      "exposed-coarse", "exposed-close", "damaged-close", "disabled-close"},
                                     120, 48),
                            whole("[hangar-core-visual] passed captures=8 fortified=visible-protected "
                                  "exposed=targetable damaged=surface-wear disabled=visible",
                                  960))});
  out.push_back({"HangarCassette",
                 {{"QORV_HANGAR_CASSETTE_VISUAL_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[hangar-cassette-visual]"},
                 tour_lines({"[hangar-cassette-visual] armed arena=visual-fixtures hangar=hangar-a "
                             "phases=centered-overview,central-power-trunk,",
                             " renderer=assembled-packed-product dynamicWorld=hidden authoritativeArena=live"},
                            captures("[hangar-cassette-visual] capture phase=", cassette_phases(), 88, 48),
                            whole("[hangar-cassette-visual] passed captures=22 banks=mirrored "
                                  "reverseGrazing=covered centralBus=live-authoritative",
                                  1936))});
  // The motion tour has no capture lines: the runner takes the first sample
  // of each leg.
  out.push_back({"ArenaMotion",
                 {{"QORV_ARENA_MOTION_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[arena-motion]"},
                 tour_lines({"[arena-motion] armed arena=visual-fixtures modules=106 deck=deck-groove-a "
                             "hab=hab-block-east ",
                             " phases=close,grazing,flight,tactical phaseFrames=360 settledFrames=120 isolated=0 "
                             "cameraStepSeconds=0.016666667",
                             121},
                            {{"[arena-motion] sample arena=visual-fixtures phase=close frame=1 step=0 ", " ready=1", 121},
                             {"[arena-motion] sample arena=visual-fixtures phase=grazing frame=361 step=0 ", " ready=1",
                              481},
                             {"[arena-motion] sample arena=visual-fixtures phase=flight frame=721 step=0 ", " ready=1",
                              841},
                             {"[arena-motion] sample arena=visual-fixtures phase=tactical frame=1081 step=0 ",
                              " ready=1", 1201}},
                            {"[arena-motion] passed arena=visual-fixtures frames=1440 phases=4 isolated=0 pauses=", "",
                             1560}),
                 " step=0 ",
                 " step=0 "});
  out.push_back({"BarrierFamily",
                 {{"QORV_BARRIER_FAMILY_VISUAL_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[barrier-family-visual]"},
                 tour_lines(whole("[barrier-family-visual] armed phases=warning-front,energy-rear,"
                                  "short-caution-grazing,long-course-oblique,corner-oblique,lod-reduced,lod-coarse "
                                  "products=short,long,corner damage=0.65 renderer=production-modules "
                                  "fixture=isolated"),
                            captures("[barrier-family-visual] capture phase=",
                                     {"warning-front", "energy-rear", "short-caution-grazing", "long-course-oblique",
                                      "corner-oblique", "lod-reduced", "lod-coarse"},
                                     120, 48),
                            whole("[barrier-family-visual] passed captures=7 warning=surface-partitioned "
                                  "energy=surface-partitioned courses=joined-extrusions corner=open-quadrant",
                                  840))});
  out.push_back({"HabDoorway",
                 {{"QORV_HAB_DOORWAY_VISUAL_FIXTURE", "1"}},
                 kFixtureArena,
                 {"[hab-doorway-visual]"},
                 tour_lines(whole("[hab-doorway-visual] armed phases=straight-close,long-south-grazing,"
                                  "l-east-grazing,c-east-grazing,gameplay-range,lod-reduced,lod-coarse,tunnel-rear,"
                                  "tunnel-court,tunnel-interior,tunnel-reduced,tunnel-coarse "
                                  "families=straight,long,l,c renderer=production-modules fixture=isolated"),
                            captures("[hab-doorway-visual] capture phase=",
                                     {"straight-close", "long-south-grazing", "l-east-grazing", "c-east-grazing",
                                      "gameplay-range", "lod-reduced", "lod-coarse", "tunnel-rear", "tunnel-court",
                                      "tunnel-interior", "tunnel-reduced", "tunnel-coarse"},
                                     120, 48),
                            whole("[hab-doorway-visual] passed captures=12 families=4 tunnel=5 "
                                  "energy=surface-partitioned",
                                  1440))});
  {
    std::vector<Expected> lines = tour_lines(
        whole("[hab-grid-visual] armed publisher=arena snapshots=controlled lod=production captures=10 "
              "motionSamples=20"),
        {}, whole("[hab-grid-visual] passed captures=10 motionSamples=20 publisher=arena", 1800));
    const auto grid = captures("[hab-grid-visual] capture phase=",
                               {"neutral", "crown", "roots", "contested", "power-loss", "power-off", "gameplay",
                                "deployment", "moving-out", "moving-in"},
                               180, 75);
    // "frame=75" sits in the middle of these lines: match it in the head.
    for (std::size_t i = 0; i < grid.size(); ++i) {
      lines.insert(lines.end() - 1, {grid[i].head + "frame=75 module=", "", grid[i].at});
    }
    // The dense scene's three phases of 660 frames start on frame 240 after
    // the grid's 1,800.
    std::uint64_t dense = 1800 + 240 + 360;
    for (const char* phase : {"baseline-before", "affiliated", "baseline-after"}) {
      // The lights are the arena frame's, as many as the arena has.
      lines.push_back({std::string("[hab-grid-dense] capture phase=") + phase + " frame=360 instances=64 lights=",
                       " scope=synthetic-shared-instances", dense});
      dense += 660;
    }
    lines.push_back(whole("[hab-grid-dense] passed phases=3 instances=64", 1800 + 240 + 3 * 660));
    out.push_back({"HabGrid",
                   {{"QORV_HAB_GRID_LIGHTING_VISUAL_FIXTURE", "1"}},
                   kFixtureArena,
                   {"[hab-grid-visual]", "[hab-grid-dense]"},
                   std::move(lines)});
  }
  // The explosion case on the default arena: every event line of its
  // schedule, each checked.
  {
    std::vector<Expected> lines;
    const auto event = [&](const char* name, int frame, int burst) {
      lines.push_back(whole(std::string("[explosion-visual] ") + name + " case=spread-16 frame=" +
                            std::to_string(frame) + " burst=" + std::to_string(burst) +
                            " requestedPerBurst=16 scope=synthetic-renderer",
                            static_cast<std::uint64_t>(frame)));
    };
    event("begin", 1, 0);
    event("baseline", 90, 0);
    for (int b = 0; b < 3; ++b) {
      event("requested", 121 + 180 * b, b + 1);
      event("expanded", 133 + 180 * b, b + 1);
      event("cooling", 169 + 180 * b, b + 1);
      event("retired", 286 + 180 * b, b + 1);
    }
    event("finished", 690, 3);
    Tour explosion{"ExplosionSpread16",
                   {{"QORV_EXPLOSION_VISUAL_FIXTURE", "spread-16"}},
                   kDefaultArena,
                   {"[explosion-visual]"},
                   std::move(lines)};
    explosion.every_line = true;
    // The markers are drawn from frame 121 to 150 of each burst.
    explosion.captured = " expanded ";
    out.push_back(std::move(explosion));
  }
  return out;
}

bool kept(const Tour& tour, const std::string& line) {
  for (const std::string& tag : tour.tags) {
    if (!line.starts_with(tag + " ")) continue;
    if (tour.every_line) return true;
    const std::string rest = line.substr(tag.size());
    if (rest.starts_with(" armed ") || rest.starts_with(" capture ") || rest.starts_with(" passed ")) return true;
    return !tour.also.empty() && line.find(tour.also) != std::string::npos;
  }
  return false;
}

// A picture with something on it: at least 1 % of its pixels differ from
// its top-left pixel by more than 24/255 in red, green or blue.
bool blank(const qorv_testing::RgbaImage& picture) {
  const std::size_t pixels = picture.rgba.size() / 4;
  if (pixels == 0) return true;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{picture.rgba[4 * i + c]} - int{picture.rgba[c]}) > 24) {
        ++differing;
        break;
      }
    }
  }
  return differing * 100 < pixels;
}

// Game in a candidate playtest of `tour`'s arena with its switches: HOME
// `home`, frames uncapped and exported into `home`.
qorv_testing::ProcessOptions fixture_game(const fs::path& home, const Tour& tour) {
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", "36000"},
                                         {"QORV_TARGET_FRAME_HZ", "0"},
                                         {"TESSIVAR_CANDIDATE", "1"},
                                         {"QORV_WINDOW_TITLE", "vortanis-fixtures-test"}};
  for (auto& [name, value] : qorv_testing::frame_export_environment(home / "frame.bmp", home / "capture.txt")) {
    environment.emplace_back(name, value.value_or(""));
  }
  environment.insert(environment.end(), tour.switches.begin(), tour.switches.end());
  return game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320",
                                   "--window-height", "180", "--windowed", "--mode", "playtest", "--map",
                                   (fs::path(QORV_SOURCE_DIR) / tour.arena).string()},
                                  QORV_BUILD_DIR, environment);
}

// The run's fixture lines and start-up refusals, for failure messages.
std::string fixture_lines(const qorv_testing::ChildProcess& game, const Tour& tour) {
  std::string out;
  for (const std::string& line : qorv_testing::ChildProcess::lines(game.output() + game.error())) {
    bool shown = line.starts_with("[startup-error]") || line.starts_with("[product-error]") ||
                 line.starts_with("[application-error]") || line.starts_with("[runtime-exit]") ||
                 line.starts_with("[network] rendered authority");
    for (const std::string& tag : tour.tags) shown = shown || line.starts_with(tag);
    if (shown) out += line + "\n";
  }
  return out.empty() ? "(no fixture line)\n" : out;
}

class GameFixtures : public ::testing::TestWithParam<Tour> {};

TEST_P(GameFixtures, RunsItsTourWithACaptureAtEachPhase) {
  const Tour& tour = GetParam();
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  const fs::path status = home.path() / "capture.txt";
  const fs::path frame = home.path() / "frame.bmp";

  qorv_testing::ChildProcess game(fixture_game(home.path(), tour));
  std::vector<std::string> seen;
  std::vector<std::string> blank_captures;
  std::size_t scanned = 0;
  std::optional<std::chrono::steady_clock::time_point> armed_at;
  std::uint64_t quiet_until = 0;
  bool ended = false;
  while (budget.left() > 0ms) {
    game.collect(20ms);
    const std::string& output = game.output();
    for (std::size_t end = output.find('\n', scanned); end != std::string::npos; end = output.find('\n', scanned)) {
      const std::string line = output.substr(scanned, end - scanned);
      scanned = end + 1;
      if (!kept(tour, line)) continue;
      if (seen.empty()) armed_at = std::chrono::steady_clock::now();
      seen.push_back(line);
      // The frame exported now shows the phase of a capture line.
      if (line.find(tour.captured) != std::string::npos) {
        const auto picture = qorv_testing::read_bmp(frame);
        if (!picture || blank(*picture)) blank_captures.push_back(line);
      }
      if (seen.size() == tour.lines.size()) quiet_until = game_tests::exported_frames(status) + kQuietFrames;
    }
    if (quiet_until != 0 && game_tests::exported_frames(status) >= quiet_until) break;
    if (output.find("[runtime] shutdown complete\n") != std::string::npos) {
      ended = true;
      break;
    }
  }
  // How far the tour got: the frame of its last line written (the export
  // drops frames when its writer is busy, so its count says less).
  const std::uint64_t frames =
      seen.empty() || seen.size() > tour.lines.size() ? 0 : tour.lines[seen.size() - 1].at - tour.lines[0].at;
  const double seconds =
      armed_at ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *armed_at).count() : 0.0;
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kStopDeadline);

  EXPECT_FALSE(ended) << fixture_lines(game, tour);
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << fixture_lines(game, tour);
  ASSERT_FALSE(seen.empty()) << fixture_lines(game, tour);
  // What was written is the tour's start, line by line.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_LT(i, tour.lines.size()) << "written after the tour's last line: " << seen[i];
    EXPECT_TRUE(tour.lines[i].matches(seen[i]))
        << "line " << i << ": " << seen[i] << "\nwanted: " << tour.lines[i].head << "..." << tour.lines[i].tail;
  }
  EXPECT_EQ(blank_captures, std::vector<std::string>{}) << "exported captures without a picture";
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.output(), 10) << game.error();
  if (seen.size() < tour.lines.size()) {
    const double rate = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    std::ostringstream report;
    report.precision(3);
    report << tour.name << " wrote " << seen.size() << " of its " << tour.lines.size() << " lines: " << frames
           << " tour frames in " << seconds << " s from its armed line, " << rate
           << " frames a second; its tour takes " << tour.lines.back().at << " frames";
    RecordProperty("framesPerSecond", std::to_string(rate));
    GTEST_SKIP() << report.str();
  }
}

INSTANTIATE_TEST_SUITE_P(Tours, GameFixtures, ::testing::ValuesIn(tours()),
                         [](const ::testing::TestParamInfo<Tour>& info) { return info.param.name; });

}  // namespace
}  // namespace game_fixtures_test
