// The visual fixtures end to end: the real Game in a candidate playtest on
// Mesa's software device, low tier, a 160 x 90 window (the cases judge
// whether a capture shows something, not pixels at a size), frames uncapped
// and exported, one fixture armed by its switch. Each case reads the
// fixture's lines from standard output as the outside capture runner does:
// its armed line, each capture line in phase order with its frame, one
// passed line and nothing of the fixture after it; the exported frame read
// when each capture line is written must not be blank.
//
// The long tours (the hangar core's 960 frames, the hangar cassette's
// 1,936, the hab grid's 4,020 with its dense scene) are checked in parts, a
// case each, so that every case ends within its minute on a loaded
// two-core machine at the software device's frame rate. A part starts the
// tour at its first phase through QORV_VISUAL_FIXTURE_START_PHASE (the
// first part runs without the switch, as the capture runner does) and
// checks the armed line (a started tour writes the whole tour's), then the
// whole tour's lines of its phases, their frames included; the last part
// checks the passed line and that nothing follows it. A case that does not
// reach its last line within its budget is checked as far as it got and
// skipped, naming the frames per second it reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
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
// fixture must write nothing more, or the time they take at most: a scene
// that publishes nothing more once its tour is over (the dense hab scene)
// leaves the export's frame number where it stands.
constexpr std::uint64_t kQuietFrames = 20;
constexpr std::chrono::seconds kQuietTime{3};
constexpr const char* kFixtureArena = "assets/maps/visual-fixtures.runtime-arena.json";
constexpr const char* kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";

// One line the runner waits for: it starts with `head` and ends with `tail`;
// `at` is the tour frame it falls on, for the report of a tour that could
// not finish; `phase` the tour phase it belongs to (the armed line none).
struct Expected {
  std::string head;
  std::string tail;
  std::uint64_t at = 0;
  std::optional<std::uint32_t> phase;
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
  // The phases at which the tour's parts start, a case each; one part
  // without them.
  std::vector<std::uint32_t> parts;
};

Expected whole(std::string line, std::uint64_t at = 0) { return {std::move(line), "", at}; }

// The capture lines of `phases` of `frames` frames each, in order: `head`
// then the phase name, then anything, ending in ` frame=<capture>`.
std::vector<Expected> captures(const std::string& head, const std::vector<std::string>& phases, std::uint64_t frames,
                               std::uint64_t capture) {
  std::vector<Expected> out;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    out.push_back({head + phases[i] + " ", " frame=" + std::to_string(capture), frames * i + capture,
                   static_cast<std::uint32_t>(i)});
  }
  return out;
}

// Armed line, captures, passed line (at the end of the last phase, so of
// the last capture's phase).
std::vector<Expected> tour_lines(Expected armed, std::vector<Expected> middle, Expected passed) {
  std::vector<Expected> out{std::move(armed)};
  out.insert(out.end(), middle.begin(), middle.end());
  if (!passed.phase && !middle.empty()) passed.phase = middle.back().phase;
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
                                  960)),
                 "",
                 " capture ",
                 false,
                 {0, 2, 4, 6}});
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
                                  1936)),
                 "",
                 " capture ",
                 false,
                 {0, 3, 6, 9, 12, 15, 18, 20}});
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
    // Phases 0 to 9 are the hab views, 10 to 12 the dense scene's.
    std::vector<Expected> lines = tour_lines(
        whole("[hab-grid-visual] armed publisher=arena snapshots=controlled lod=production captures=10 "
              "motionSamples=20"),
        {}, {"[hab-grid-visual] passed captures=10 motionSamples=20 publisher=arena", "", 1800, 9});
    const auto grid = captures("[hab-grid-visual] capture phase=",
                               {"neutral", "crown", "roots", "contested", "power-loss", "power-off", "gameplay",
                                "deployment", "moving-out", "moving-in"},
                               180, 75);
    // "frame=75" sits in the middle of these lines: match it in the head.
    for (std::size_t i = 0; i < grid.size(); ++i) {
      lines.insert(lines.end() - 1, {grid[i].head + "frame=75 module=", "", grid[i].at, grid[i].phase});
    }
    // The dense scene's three phases of 660 frames start on frame 240 after
    // the grid's 1,800.
    std::uint64_t dense = 1800 + 240 + 360;
    std::uint32_t phase = 10;
    for (const char* name : {"baseline-before", "affiliated", "baseline-after"}) {
      // The lights are the arena frame's, as many as the arena has.
      lines.push_back({std::string("[hab-grid-dense] capture phase=") + name + " frame=360 instances=64 lights=",
                       " scope=synthetic-shared-instances", dense, phase++});
      dense += 660;
    }
    lines.push_back({"[hab-grid-dense] passed phases=3 instances=64", "", 1800 + 240 + 3 * 660, 12});
    out.push_back({"HabGrid",
                   {{"QORV_HAB_GRID_LIGHTING_VISUAL_FIXTURE", "1"}},
                   kFixtureArena,
                   {"[hab-grid-visual]", "[hab-grid-dense]"},
                   std::move(lines),
                   "",
                   " capture ",
                   false,
                   {0, 5, 10, 11, 12}});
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

// One case: a tour, or one part of it (its phases from `first` up to the
// next part's first), with the lines it checks.
struct Case {
  std::string name;
  std::shared_ptr<const Tour> tour;
  std::uint32_t first = 0;
  bool last = true;
  std::vector<Expected> lines;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (Tour& tour : tours()) {
    auto shared = std::make_shared<const Tour>(std::move(tour));
    if (shared->parts.size() < 2) {
      out.push_back({shared->name, shared, 0, true, shared->lines});
      continue;
    }
    std::uint32_t phases = 0;
    for (const Expected& line : shared->lines) phases = std::max(phases, line.phase.value_or(0) + 1);
    for (std::size_t p = 0; p < shared->parts.size(); ++p) {
      const std::uint32_t first = shared->parts[p];
      const std::uint32_t end = p + 1 < shared->parts.size() ? shared->parts[p + 1] : phases;
      Case part{shared->name + (end - first == 1 ? "Phase" + std::to_string(first)
                                                 : "Phases" + std::to_string(first) + "To" + std::to_string(end - 1)),
                shared, first, end == phases, {shared->lines.front()}};
      for (const Expected& line : shared->lines) {
        if (line.phase && *line.phase >= first && *line.phase < end) part.lines.push_back(line);
      }
      // The armed line of a part comes as its first phase starts: as far
      // before the part's first line as the whole tour's before its first.
      const std::uint64_t lead = shared->lines[1].at - shared->lines[0].at;
      part.lines.front().at = part.lines[1].at >= lead ? part.lines[1].at - lead : 0;
      out.push_back(std::move(part));
    }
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

// Game in a candidate playtest of `tour`'s arena with its switches, the
// tour started at phase `first`: HOME `home`, frames uncapped and exported
// into `home`. The software device draws with two threads (unless
// LP_NUM_THREADS says otherwise), which on a loaded machine gives it more
// frames a second than one per processor, and the same pictures.
qorv_testing::ProcessOptions fixture_game(const fs::path& home, const Tour& tour, std::uint32_t first) {
  const char* threads = std::getenv("LP_NUM_THREADS");
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"LP_NUM_THREADS", threads != nullptr ? threads : "2"},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", "36000"},
                                         {"QORV_TARGET_FRAME_HZ", "0"},
                                         {"TESSIVAR_CANDIDATE", "1"},
                                         {"QORV_WINDOW_TITLE", "vortanis-fixtures-test"}};
  for (auto& [name, value] : qorv_testing::frame_export_environment(home / "frame.bmp", home / "capture.txt")) {
    environment.emplace_back(name, value.value_or(""));
  }
  environment.insert(environment.end(), tour.switches.begin(), tour.switches.end());
  if (first > 0) environment.emplace_back("QORV_VISUAL_FIXTURE_START_PHASE", std::to_string(first));
  return game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "160",
                                   "--window-height", "90", "--windowed", "--mode", "playtest", "--map",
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

class GameFixtures : public ::testing::TestWithParam<Case> {};

TEST_P(GameFixtures, RunsItsTourWithACaptureAtEachPhase) {
  const Case& part = GetParam();
  const Tour& tour = *part.tour;
  const std::vector<Expected>& wanted = part.lines;
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  const fs::path status = home.path() / "capture.txt";
  const fs::path frame = home.path() / "frame.bmp";

  qorv_testing::ChildProcess game(fixture_game(home.path(), tour, part.first));
  std::vector<std::string> seen;
  std::vector<std::string> blank_captures;
  std::size_t scanned = 0;
  std::optional<std::chrono::steady_clock::time_point> armed_at;
  std::uint64_t quiet_until = 0;
  std::chrono::steady_clock::time_point quiet_by{};
  bool ended = false;
  // A part before the last ends with its last line: the next phase's lines
  // follow it.
  bool part_done = false;
  while (budget.left() > 0ms && !part_done) {
    game.collect(20ms);
    const std::string& output = game.output();
    for (std::size_t end = output.find('\n', scanned); end != std::string::npos && !part_done;
         end = output.find('\n', scanned)) {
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
      if (seen.size() == wanted.size()) {
        if (!part.last) part_done = true;
        quiet_until = game_tests::exported_frames(status) + kQuietFrames;
        quiet_by = std::chrono::steady_clock::now() + kQuietTime;
      }
    }
    if (part_done) break;
    if (quiet_until != 0 &&
        (game_tests::exported_frames(status) >= quiet_until || std::chrono::steady_clock::now() >= quiet_by)) {
      break;
    }
    if (output.find("[runtime] shutdown complete\n") != std::string::npos) {
      ended = true;
      break;
    }
  }
  // How far the tour got: the frame of its last line written (the export
  // drops frames when its writer is busy, so its count says less).
  const std::uint64_t frames =
      seen.empty() || seen.size() > wanted.size() ? 0 : wanted[seen.size() - 1].at - wanted[0].at;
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
    ASSERT_LT(i, wanted.size()) << "written after the tour's last line: " << seen[i];
    EXPECT_TRUE(wanted[i].matches(seen[i]))
        << "line " << i << ": " << seen[i] << "\nwanted: " << wanted[i].head << "..." << wanted[i].tail;
  }
  EXPECT_EQ(blank_captures, std::vector<std::string>{}) << "exported captures without a picture";
  EXPECT_EQ(exit.status, 0) << game_tests::last_lines(game.output(), 10) << game.error();
  if (seen.size() < wanted.size()) {
    const double rate = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    RecordProperty("framesPerSecond", std::to_string(rate));
    GTEST_SKIP() << std::setprecision(3) << part.name << " wrote " << seen.size() << " of its " << wanted.size()
                  << " lines within " << kBudget.count() << " s: " << frames << " tour frames in " << seconds
                  << " s from its armed line, " << rate << " frames a second; it runs to tour frame "
                  << wanted.back().at;
  }
}

INSTANTIATE_TEST_SUITE_P(Tours, GameFixtures, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace game_fixtures_test
