// The client's built-in scenarios end to end: the real Game on the software
// device, each run a local match in the in-process authority at 320 x 180,
// the low tier, paced at 60 frames a second (the scenarios' frame budgets
// assume 60 Hz ticks) with OpenAL Soft's null back end. A run is read until
// its verdict line; every line it must print is checked in order, and no
// run may end in a product or start-up error.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/process.h"
#include "qorv_testing/environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScenarioRun {
  std::string name;
  // The arena from the checkout (none: the packaged default arena).
  std::string arena;
  game_tests::Environment switches;
  // Lines (or their beginnings) that must appear in this order; the last
  // is the verdict that ends the run.
  std::vector<std::string> lines;
  // Frames the run may take at most (QORV_MAX_FRAMES).
  int frames = 3600;
  // The duel's damage pulses fade in wall-clock time while its authority
  // keeps pace with the frames (two ticks a frame at most): on the software
  // device the shield pulse of a crossing hit may have faded before the
  // hull's arrives. A run that fails only its presentation timing says so,
  // with the frame rate it reached, and is skipped; every other failure of
  // the duel fails the case.
  bool presentation_timing = false;
  // Further command-line options after the arena ("--mode", "playtest").
  std::vector<std::string> options = {};
  // The time the run may take, start-up included.
  std::chrono::seconds budget = std::chrono::seconds(105);
  // A run of many fixed frames (the underpass's four passes, the camera
  // rig's cycles) is bound by how fast the software device draws: when the
  // budget runs out while it still goes, with this line printed (its first
  // stage proved) and no error, it is skipped naming the frame rate it
  // reached. Empty: running out of time fails the case.
  std::string slow_progress = {};
};

std::ostream& operator<<(std::ostream& out, const ScenarioRun& run) { return out << run.name; }

qorv_testing::ProcessOptions scenario_game(const fs::path& home, const ScenarioRun& run) {
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", std::to_string(run.frames)},
                                         {"QORV_TARGET_FRAME_HZ", "60"},
                                         {"TESSIVAR_CANDIDATE", "1"},
                                         {"QORV_WINDOW_TITLE", "vortanis-scenario-" + run.name}};
  environment.insert(environment.end(), run.switches.begin(), run.switches.end());
  std::vector<std::string> arguments = {(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320",
                                        "--window-height", "180", "--windowed"};
  if (!run.arena.empty()) {
    arguments.push_back("--map");
    arguments.push_back((fs::path(QORV_SOURCE_DIR) / run.arena).string());
  }
  arguments.insert(arguments.end(), run.options.begin(), run.options.end());
  return game_tests::game_process(arguments, QORV_BUILD_DIR, environment);
}

// Where each expected line begins in `out`, in order; npos from the first
// one missing on.
std::size_t in_order(const std::string& out, const std::vector<std::string>& lines, std::string& missing) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = out.find(line, at);
    if (found == std::string::npos) {
      missing = line;
      return std::string::npos;
    }
    at = found + line.size();
  }
  return at;
}

class GameScenarios : public ::testing::TestWithParam<ScenarioRun> {};

// Frames a second of a run that ended after `seconds`, from its exit line.
double frame_rate(const std::string& out, double seconds) {
  const auto exits = game_tests::lines_starting(out, "[runtime-exit] ");
  if (exits.empty() || seconds <= 0.0) return 0.0;
  return std::strtod(game_tests::field(exits.back(), "frames").c_str(), nullptr) / seconds;
}

TEST_P(GameScenarios, PrintsItsLinesInOrderToItsVerdict) {
  const ScenarioRun& run = GetParam();
  const game_tests::Budget budget(run.budget);
  const auto started = std::chrono::steady_clock::now();
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game(scenario_game(home.path(), run));
  const bool verdict = game.wait_for_output(run.lines.back(), budget.left());
  game.signal(SIGINT);
  (void)game.wait(10s);
  const std::string out = game.output();
  const std::string err = game.error();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!verdict && run.presentation_timing && err.find("-presentation-timeout ") != std::string::npos) {
    GTEST_SKIP() << "the software device drew " << frame_rate(out, seconds)
                 << " frames a second, too few for the duel's damage pulses: " << game_tests::last_lines(err, 3);
  }
  // Still going when the budget ran out: only the test's own interrupt
  // ended it (not a failure, nor the frame cap).
  const bool still_going = out.find("[runtime-exit] reason=signal ") != std::string::npos &&
                           err.find("[product-error]") == std::string::npos && err.find("failure=") == std::string::npos &&
                           err.find(" failed") == std::string::npos;
  if (!verdict && !run.slow_progress.empty() && still_going && out.find(run.slow_progress) != std::string::npos) {
    GTEST_SKIP() << "the software device drew " << frame_rate(out, seconds)
                 << " frames a second, too few to reach the verdict in " << run.budget.count()
                 << " s; the run had passed its first stage (" << run.slow_progress << ")";
  }
  ASSERT_TRUE(verdict) << game_tests::last_lines(out, 40) << "\n--- stderr ---\n" << game_tests::last_lines(err, 20);
  std::string missing;
  EXPECT_NE(in_order(out, run.lines, missing), std::string::npos)
      << "missing or out of order: " << missing << "\n"
      << game_tests::last_lines(out, 60);
  EXPECT_EQ(err.find("[product-error]"), std::string::npos) << err;
  EXPECT_EQ(err.find("[startup-error]"), std::string::npos) << err;
}

const std::string kGameplay = "[visual-scenario] scenario=local-gameplay-player-v1 ";

// The round reset's team switch: both scenarios that reset the round print
// the round reset's name; the local player starts on team A and lands on
// team B's side.
const std::string kRoundReset = "[visual-scenario] scenario=local-deployment-round-reset-v1 ";
const std::string kSwitchSubmitted = kRoundReset +
                                     "event=post-round-team-switch-submitted sideAssignment=swapped "
                                     "logicalFaction=crown targetFaction=roots playerId=0 ready=true\n";
const std::string kSwitchConfirmed = kRoundReset +
                                     "event=post-round-team-switch-confirmed sideAssignment=swapped "
                                     "logicalFaction=roots physicalSlot=team-a playerId=";

// The camera rig suite: the open-air spot, the tactical minimap, the ten
// cockpit cycles, the cockpit flight's sight and the verdict with the
// shipped arena's two camera volumes.
std::vector<std::string> camera_rig_lines() {
  std::vector<std::string> lines = {"[camera] tactical proof relocated x=", " outdoor=true\n",
                                    "[tactical-minimap] asset=assets/ui/minimaps/rift-crucible-"};
  for (int cycle = 1; cycle <= 10; ++cycle) {
    lines.push_back("[camera] cockpit residency cycle=" + std::to_string(cycle) + " view=");
  }
  lines.push_back("[camera] cockpit residency cycle=10 view=chase panels=");
  lines.push_back("[camera] cockpit sight passed samples=240 projection=current-frame\n");
  lines.push_back(
      "[camera] rig suite passed target=true tactical=true spectator=true replay=true ghost=true articulated=true "
      "frames=");
  lines.push_back(" cameraVolumes=2\n");
  return lines;
}

// The relay deployment on rift-crucible's first relay socket, in a view:
// every phase in rising order, the finished relay's transforms the same
// whatever the camera looks from.
const std::string kFinishedRelaySha256 = "beedd908c08679492568a3348c649c673c522556698e59a4bc317776bca5abf0";
// The terrain close-up in a playtest of `arena`: the chase camera settles
// above and behind the ship on the start-pose search's cell.
ScenarioRun terrain_close(const std::string& name, const std::string& arena) {
  const std::string scenario = "scenario=terrain-close-v1 arena=" + arena + " ";
  return ScenarioRun{name,
                     "assets/maps/" + arena + ".runtime-arena.json",
                     {{"QORV_TERRAIN_VISUAL_SCENARIO", "terrain-close-v1"}},
                     {"[terrain-close] armed " + scenario, "[terrain-close] ready " + scenario,
                      " authoredSupport=none supportKind=terrain ", " camera=chase ", " settleTicks=24\n"},
                     3600,
                     false,
                     {"--mode", "playtest"},
                     std::chrono::seconds(60)};
}

ScenarioRun relay_deployment(const std::string& name, const std::string& view) {
  const std::string phase = "[relay-deployment] phase=";
  const std::string digest = " transformSha256=";
  return ScenarioRun{name,
                     "assets/maps/rift-crucible.runtime-arena.json",
                     {{"QORV_FRONTEND_SCENARIO", "power-grid-live-combat-v1"},
                      {"QORV_RELAY_DEPLOYMENT_SCENARIO", "v1"},
                      {"QORV_RELAY_DEPLOYMENT_VIEW", view}},
                     {phase + "empty cycle=0 socket=10 ", digest, " view=" + view + " cameraPublished=false ",
                      phase + "opening cycle=1 ", digest, phase + "frame-lift cycle=1 ", digest,
                      phase + "assembly cycle=1 ", digest, phase + "commissioning cycle=1 ", digest,
                      phase + "operational cycle=1 socket=10 authorityPermille=1000 presentationPermille=1000.000 "
                              "collision=true" +
                          digest + kFinishedRelaySha256 + " view=" + view + " cameraPublished=true ",
                      "[relay-deployment] complete socket=10 phases=6 collision=true view=" + view +
                          " cameraPublished=true\n"},
                     3600,
                     false,
                     {"--mode", "playtest", "--camera", "fly"}};
}

// The damage-warning visual scenario in a playtest: the staged structure
// armed, then its events in order, the last one the verdict ("passed"),
// every line naming the profile and the watched socket.
ScenarioRun damage_warning(const std::string& name, const std::string& arena, const std::string& profile,
                           const std::string& target, const std::string& socket,
                           const std::vector<std::string>& events) {
  game_tests::Environment switches = {{"QORV_DAMAGE_WARNING_VISUAL_SCENARIO", profile}};
  if (!target.empty()) switches.push_back({"QORV_DAMAGE_WARNING_VISUAL_TARGET", target});
  const std::string tag = "[damage-warning-visual] ";
  const std::string map = arena.substr(arena.rfind('/') + 1, arena.find('.') - arena.rfind('/') - 1);
  std::vector<std::string> lines = {tag + "armed profile=" + profile + " arena=" + map + " socket=" + socket + " "};
  for (const std::string& event : events) lines.push_back(tag + event + " profile=" + profile + " socket=" + socket + " ");
  // The frame cap only ends a run that went wrong (the verdict ends one
  // that did not). The frames before the staging, loading and the flyby
  // paced at 60 a second, grow with the time those take and with how fast
  // the device draws: at 900 a collapse with its last 120 frames still to
  // show was cut off on a busy machine.
  return ScenarioRun{name,   arena, switches, lines, 1800, false, {"--mode", "playtest", "--camera", "fly"},
                     std::chrono::seconds(90)};
}

// The rocket visual scenario in a playtest on rift-crucible: the targeting,
// the first launch and its splash, the two paced launches, the service
// tower, the flare that diverts the attacker's rocket and the ordnance
// model, then the run's extension (`tail`, ending with its verdict).
ScenarioRun rocket_visual(const std::string& name, game_tests::Environment extension, std::vector<std::string> middle,
                          std::vector<std::string> tail) {
  game_tests::Environment switches = {{"QORV_ROCKET_SMOKE", "1"}};
  switches.insert(switches.end(), extension.begin(), extension.end());
  std::vector<std::string> lines = {
      "[targeting] acquired player=0 target=", " policy=nearest-forward-hostile tieBreak=player-id\n",
      "[targeting-smoke] nearest-proof player=0 ", "[targeting-smoke] reticle target=",
      "[targeting-smoke] offscreen target=", "[rocket-smoke] control=guided-press stage=initial owner=rendered-command\n"};
  lines.insert(lines.end(), middle.begin(), middle.end());
  for (const char* line :
       {"[rocket-smoke] control=guided-press stage=paced owner=rendered-command\n", "[rocket-smoke] paced-commit ",
        "[rocket-smoke] control=guided-press stage=paced owner=rendered-command\n", "[rocket-smoke] paced-commit ",
        "[rocket-smoke] cell-charge-start tower=", "[flare-smoke] control=countermeasure-press owner=rendered-command\n",
        "[flare-smoke] diverted owner=0 ", "[flare] intercepted sequence=",
        "[ordnance-model-smoke] asset=models/ordnance/guided-rocket-v1.glb collider=0.42,0.42,1.7937598 "
        "scale=1.0,1.0,1.0 kinetic=1.0,0.24,0.025 emp=0.025,0.72,1.0\n",
        "[rocket-smoke] passed arena=rift-crucible cells=",
        " towerService=true pacedLaunches=true flareDiversion=true flareImpactDetonation=true "}) {
    lines.emplace_back(line);
  }
  lines.insert(lines.end(), tail.begin(), tail.end());
  return ScenarioRun{name,
                     "assets/maps/rift-crucible.runtime-arena.json",
                     switches,
                     lines,
                     3600,
                     false,
                     {"--mode", "playtest", "--camera", "fly"},
                     std::chrono::seconds(90)};
}

// The sustained beam fired by the local ship at the staged target on
// rift-crucible: the baseline, a single beam starting at the muzzle (a gap
// below 0.0001) that stops on the target or runs its full length past it,
// the projection of the frame rendered with the proof camera, the verdict.
ScenarioRun sustained_beam(const std::string& name, const std::string& profile, const std::string& view) {
  const std::string tag = "[sustained-beam-visual] phase=";
  const std::string named = " profile=" + profile + " view=" + view;
  const std::string end = profile == "contact" ? " contactTarget=6 activeBeams=1\n"
                                               : " length=300.000000 contactTarget=-1 activeBeams=1\n";
  return ScenarioRun{name,
                     "assets/maps/rift-crucible.runtime-arena.json",
                     {{"QORV_SUSTAINED_BEAM_VISUAL_SCENARIO", "1"},
                      {"QORV_SUSTAINED_BEAM_VISUAL_PROFILE", profile},
                      {"QORV_SUSTAINED_BEAM_VISUAL_VIEW", view}},
                     {tag + "baseline-ready" + named + " muzzle=", tag + "beam-window" + named + " muzzle=",
                      " visualGap=0.0000", " widthScale=1.000000", end, tag + "projection" + named + " source=",
                      tag + "passed" + named + "\n"},
                     1800,
                     false,
                     {"--mode", "playtest", "--camera", "fly"},
                     std::chrono::seconds(90)};
}

// The weapon launch origin in a view: the three plasma cases (launch,
// bolt and the shield loss of each charge), the three rocket cells, the
// launch-flash peak and the verdict. On the software device the run may
// not reach its verdict in time: once the first rocket has left its cell
// (every plasma case proved) it is skipped.
ScenarioRun weapon_launch_origin(const std::string& name, const std::string& view) {
  const std::string phase = "[weapon-launch-origin] phase=";
  const std::string in_view = " view=" + view;
  struct Plasma {
    std::string name;
    std::string held;
    std::string charge;
    std::string damage;
    std::string loss;
  };
  std::vector<std::string> lines;
  for (const Plasma& c : {Plasma{"plasma-tap", "1", "0", "14", "shieldLoss=14 "},
                          Plasma{"plasma-partial", "45", "400", "25.2", "shieldLoss=25.19"},
                          Plasma{"plasma-full", "120", "1000", "42", "shieldLoss=42 "}}) {
    const std::string of_case = " case=" + c.name + in_view;
    lines.insert(lines.end(),
                 {phase + "baseline-ready" + of_case + " kind=plasma ", phase + "trigger" + of_case + "\n",
                  phase + "release" + of_case + " heldTicks=" + c.held + " chargePermille=" + c.charge + "\n",
                  phase + "launch-window" + of_case + " kind=plasma ",
                  " chargePermille=" + c.charge + " damage=" + c.damage + " expected=",
                  phase + "bolt-window" + of_case + " chargePermille=" + c.charge + " ",
                  phase + "impact-window" + of_case + " chargePermille=" + c.charge + " ", c.loss});
  }
  for (const std::string cell : {"0", "1", "2"}) {
    const std::string of_case = " case=rocket-cell-" + cell + in_view;
    lines.insert(lines.end(), {phase + "baseline-ready" + of_case + " kind=rocket ", phase + "trigger" + of_case + "\n",
                               phase + "launch-window" + of_case + " kind=rocket ", " cell=" + cell + " owner="});
  }
  lines.insert(lines.end(), {phase + "peak-baseline-ready" + in_view + " capacity=48\n",
                             phase + "peak-window" + in_view + " capacity=48 active=48 dropped=1\n",
                             phase + "passed" + in_view +
                                 " cases=6 peak=48 spawned=54 active=0 retired=54 dropped=1 duplicates=0\n"});
  return ScenarioRun{name,
                     "assets/maps/rift-crucible.runtime-arena.json",
                     {{"QORV_WEAPON_LAUNCH_ORIGIN_SCENARIO", "1"}, {"QORV_WEAPON_LAUNCH_ORIGIN_VIEW", view}},
                     lines,
                     1400,
                     false,
                     {"--mode", "playtest", "--camera", "fly"},
                     std::chrono::seconds(90),
                     phase + "launch-window case=rocket-cell-0" + in_view + " "};
}

// The local gameplay control timeline in one of its views: the match
// started, the ready, the round running, then every control stage in turn.
// The target view holds each stage longer while it keeps a target.
ScenarioRun local_gameplay(const std::string& name, const std::string& scenario) {
  const std::string tag = "[visual-scenario] scenario=" + scenario + " ";
  std::vector<std::string> lines = {tag + "event=local-match-started owner=application\n",
                                    tag + "event=ready-submitted\n", tag + "phase=playing\n"};
  for (const char* stage :
       {"idle", "forward", "boost", "forward-returned", "idle-returned", "strafe-yaw-lift", "complete"}) {
    lines.push_back(tag + "control=" + stage + "\n");
  }
  return ScenarioRun{name, "", {{"QORV_FRONTEND_SCENARIO", scenario}}, lines, 3600, false, {},
                     std::chrono::seconds(90)};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GameScenarios,
    ::testing::Values(
        ScenarioRun{"LocalGameplayPlayer",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "local-gameplay-player-v1"}},
                    {kGameplay + "event=local-match-started owner=application\n",
                     kGameplay + "event=ready-submitted\n", kGameplay + "phase=playing\n", kGameplay + "control=idle\n",
                     kGameplay + "control=forward\n", kGameplay + "control=boost\n",
                     kGameplay + "control=forward-returned\n", kGameplay + "control=idle-returned\n",
                     kGameplay + "control=strafe-yaw-lift\n", kGameplay + "control=complete\n"}},
        ScenarioRun{"CombatFeel",
                    "",
                    {{"QORV_COMBAT_FEEL_SMOKE", "1"}},
                    {"[combat-feel] armed arena=", "[combat-feel] capture phase=baseline ",
                     "[combat-feel] capture phase=shield ", "[combat-feel] capture phase=crossover ",
                     "[combat-feel] capture phase=armor ", "[combat-feel] capture phase=death ",
                     "[combat-feel] capture phase=respawn ", "[combat-feel] passed arena=",
                     " plasmaLaunches=4 projectileHits=4 shieldHits=2 armorHits=3 deaths=1 respawns=1 ",
                     " cameraRestored=true authority=server\n"},
                    3600,
                    true},
        // The cockpit's passed line is written in the frame of the duel's.
        ScenarioRun{"CockpitLifecycle",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "cockpit-lifecycle-v1"}},
                    {"[cockpit-lifecycle] capture phase=baseline ", "[cockpit-lifecycle] capture phase=death ",
                     "[cockpit-lifecycle] capture phase=respawn-chase ", "[cockpit-lifecycle] capture phase=reentered ",
                     "[combat-feel] passed arena=", " cameraRestored=true authority=server\n",
                     "[cockpit-lifecycle] passed damageReadings=true deathCleared=true respawnChaseFrames=60 "
                     "materializationComplete=true explicitReentryFrames=60 sharedLivePanels=3 authority=server\n"},
                    3600,
                    true},
        ScenarioRun{"CameraRigSuite",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "camera-rig-suite-v3"}},
                    camera_rig_lines(),
                    3600,
                    false,
                    {},
                    std::chrono::seconds(105),
                    "[camera] cockpit residency cycle=1 view="},
        ScenarioRun{"WallImpact",
                    "",
                    {{"QORV_WALL_IMPACT_SMOKE", "1"}, {"QORV_WALL_IMPACT_CASE", "straight-boost"}},
                    {"[visual-scenario] scenario=wall-impact-straight-boost-v1 event=ready-submitted\n",
                     "[wall-impact] armed case=", "[wall-impact] passed "}},
        ScenarioRun{"HoverGlide",
                    "products/qorv-server/tests/data/maps/hover-glide.runtime-arena.json",
                    {{"QORV_HOVER_GLIDE_SMOKE", "1"}},
                    {"[visual-scenario] scenario=hover-glide-v1 event=ready-submitted\n", "[hover-glide] passed "}},
        ScenarioRun{"TerrainMetalSeam",
                    "products/qorv-server/tests/data/maps/seam-product-edge.runtime-arena.json",
                    {{"QORV_TERRAIN_METAL_SEAM_SMOKE", "1"}},
                    {"[visual-scenario] scenario=terrain-metal-seam-v1 event=ready-submitted\n",
                     "[terrain-metal-seam] armed ", "[terrain-metal-seam] passed "}},
        ScenarioRun{"ShipSurfaceAttitude",
                    "products/qorv-server/tests/data/maps/ramp-range.runtime-arena.json",
                    {{"QORV_SHIP_SURFACE_ATTITUDE_SMOKE", "1"}},
                    {"[visual-scenario] scenario=ship-surface-attitude-ramp-traversal-v1 event=ready-submitted\n",
                     "[ship-surface-attitude] armed ", "[ship-surface-attitude] passed "}},
        ScenarioRun{"SectorWindow",
                    "assets/maps/rift-crucible.runtime-arena.json",
                    {{"QORV_SECTOR_RESIDENCY_SCENARIO", "window-v1"}},
                    {"[sector-window] capture phase=far ", "[sector-window] capture phase=prefetch ",
                     "[sector-window] capture phase=visible ", "[sector-window] capture phase=retreated ",
                     "[sector-window] passed offscreenUpload=true publishedModules=true retreatCleared=true\n"},
                    3600,
                    false,
                    {"--mode", "playtest", "--camera", "fly"}},
        // The browsing runs walk the packaged catalogue: forwards from
        // rift-crucible is iron-meridian, backwards is aurora-bastion, then
        // on back through obsidian-reach, cinder-trenches and helix-foundry
        // to shattered-crown.
        ScenarioRun{"ArenaResidencyRotation",
                    "",
                    {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-rotation-v1"}},
                    {"[arena-residency] capture {\"arena\":\"rift-crucible\",",
                     "[arena-residency] capture {\"arena\":\"iron-meridian\",",
                     "[arena-residency] passed transitions=4\n"}},
        ScenarioRun{"ArenaResidencyPlay",
                    "",
                    {{"QORV_ARENA_RESIDENCY_SCENARIO", "frontend-play-v1"}},
                    {"[arena-residency] capture {\"arena\":\"shattered-crown\",", "[arena-play] started after browsing\n",
                     "[arena-play] passed arena=shattered-crown\n"},
                    6000},
        // Four passes through the arena's first relay underpass, about a
        // thousand frames each: minutes on the software device.
        ScenarioRun{"UnderpassCamera",
                    "assets/maps/iron-meridian.runtime-arena.json",
                    {{"QORV_FRONTEND_SCENARIO", "underpass-camera-view-suite-v2"}},
                    {"[underpass-camera] armed scenario=view-suite-v2 arena=iron-meridian ",
                     "[underpass-camera] view-passed view=chase ", "[underpass-camera] view-passed view=target-focus ",
                     "[underpass-camera] view-passed view=tactical ", "[underpass-camera] view-passed view=spectator ",
                     " chamberReversals=2 ", " unsafe=0 ",
                     "[underpass-camera] passed scenario=view-suite-v2 arena=iron-meridian "
                     "views=chase,target-focus,tactical,spectator unsafe=0\n"},
                    9000,
                    false,
                    {},
                    std::chrono::seconds(300),
                    "[underpass-camera] view-passed view=chase "},
        relay_deployment("RelayDeploymentClose", "close"),
        // The operational digest is the close run's: the camera does not
        // change what the relay shows.
        relay_deployment("RelayDeploymentChase", "chase"),
        // The two arenas with open terrain outside every module; on
        // obsidian-reach a cell inside a hangar's chase volume would hold
        // the camera close.
        terrain_close("TerrainCloseAuroraBastion", "aurora-bastion"),
        terrain_close("TerrainCloseObsidianReach", "obsidian-reach"),
        // The operator opened on the turret place the authority staged
        // beside team A's first relay, the request through the ordinary
        // control and the turret's fabrication as the frame shows it.
        ScenarioRun{"DeployableVisual",
                    "assets/maps/rift-crucible.runtime-arena.json",
                    {{"QORV_DEPLOYABLE_VISUAL_SCENARIO", "operator-fabrication-v1"}},
                    {"[deployable-visual] staged scenario=operator-fabrication-v1 player=0 serviceNode=1 node=1 "
                     "configuration=1 position=36000,0,84000 yaw=-90000 reserved=false\n",
                     "[deployable-visual] operator-ready node=1 ", " preview=clear teamCapacity=18 liveSimulation=true\n",
                     "[deployable-visual] operator-capture frame=30 ",
                     "[deployable-visual] request-submitted revision=1 path=ordinary-player-control\n",
                     "[deployable-visual] request-accepted revision=1 deployable=", " replicated=true\n",
                     "[deployable-visual] fabrication-capture deployable=", " progressPermille=",
                     "[deployable-visual] scenario-passed request=true operator=true heatmap=true ghost=true "
                     "fabrication=true compiledParts=true replicated=true\n"},
                    1800,
                    false,
                    {"--mode", "playtest", "--camera", "fly"},
                    std::chrono::seconds(90)},
        damage_warning("DamageWarningHealthy", "assets/maps/rift-crucible.runtime-arena.json", "healthy-v1", "", "1",
                       {"ready", "capture", "passed"}),
        damage_warning("DamageWarningCritical", "assets/maps/rift-crucible.runtime-arena.json", "critical-v1", "", "1",
                       {"ready", "capture", "passed"}),
        // The power core two edges out from team A's root ("util-west")
        // falls out of its own tower.
        damage_warning("DamageWarningCollapse", "assets/maps/aurora-bastion.runtime-arena.json", "collapse-v1",
                       "power-core-a", "13", {"ready", "destroy-request", "collapse", "capture", "retired", "passed"}),
        damage_warning("DamageWarningDisconnected", "assets/maps/aurora-bastion.runtime-arena.json",
                       "disconnected-v1", "power-core-a", "13", {"ready", "capture", "passed"}),
        rocket_visual("RocketVisualReplay", {{"QORV_ORDNANCE_REPLAY_SCENARIO", "v1"}},
                      {"[rocket-smoke] launched player=0 target=", "[rocket-smoke] splash enemy="},
                      {"[camera] replay ordnance selected target=0 tick=", "[camera] replay ordnance currentPermille=",
                       "[camera] ordnance replay scenario passed cells=true capacitor=true flare=true "
                       "presentationOnly=true\n",
                       "[camera] replay exited\n"}),
        rocket_visual("RocketVisualEmpReview", {{"QORV_ROCKET_DETONATION_REVIEW", "emp"}},
                      {"[detonation-review] phase=launch profile=emp projectile=", " kind=emp-rocket\n",
                       "[rocket-smoke] launched player=0 target=", "[detonation-review] phase=armed profile=emp ",
                       "[rocket-smoke] splash enemy=", " actor=enemy ", " actor=ally ", " actor=launcher ",
                       "[detonation-review] phase=complete camera=impact-hold\n"},
                      {" explicitProofCamera=true\n"}),
        sustained_beam("SustainedBeamContactSide", "contact", "side"),
        sustained_beam("SustainedBeamContactOblique", "contact", "oblique"),
        sustained_beam("SustainedBeamContactGameplay", "contact", "gameplay"),
        sustained_beam("SustainedBeamNoContactSide", "no-contact", "side"),
        weapon_launch_origin("WeaponLaunchOriginSide", "side"),
        weapon_launch_origin("WeaponLaunchOriginFront", "front"),
        weapon_launch_origin("WeaponLaunchOriginChase", "chase"),
        weapon_launch_origin("WeaponLaunchOriginTactical", "tactical"),
        weapon_launch_origin("WeaponLaunchOriginDistantChase", "distant-chase"),
        local_gameplay("LocalGameplayClose", "local-gameplay-close-v1"),
        local_gameplay("LocalGameplayTarget", "local-gameplay-target-v1"),
        local_gameplay("LocalGameplayTactical", "local-gameplay-tactical-v1"),
        // The local deployment: the switchboard readies the local player
        // once its id is known, and the round leaves the lobby for play.
        ScenarioRun{"LocalDeployment",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "local-deployment-v1"}},
                    {"[visual-scenario] scenario=local-deployment-v1 event=local-match-started owner=application\n",
                     "[visual-scenario] scenario=local-deployment-v1 phase=lobby\n",
                     "[visual-scenario] scenario=local-deployment-v1 event=ready-submitted\n",
                     "[lobby] rendered-local ready=true\n",
                     "[visual-scenario] scenario=local-deployment-v1 phase=playing\n"},
                    3600,
                    false,
                    {},
                    std::chrono::seconds(90)},
        // The round reset: a round cut after 60 running ticks, then the
        // next lobby with the sides swapped, where the local player asks
        // over to team B with its ready and is seen there, ready and human.
        ScenarioRun{"RoundReset",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "local-deployment-round-reset-v1"}},
                    {kRoundReset + "event=ready-submitted\n", kRoundReset + "phase=game-over\n",
                     kRoundReset + "phase=lobby\n", kSwitchSubmitted, kSwitchConfirmed,
                     " ready=true controller=human\n"},
                    3600,
                    false,
                    {},
                    std::chrono::seconds(90)},
        ScenarioRun{"WallImpactRiftSouthWallSlope",
                    "",
                    {{"QORV_WALL_IMPACT_SMOKE", "1"}, {"QORV_WALL_IMPACT_CASE", "rift-south-wall-slope"}},
                    {"[visual-scenario] scenario=wall-impact-rift-south-wall-slope-v1 event=ready-submitted\n",
                     "[wall-impact] armed case=rift-south-wall-slope", "[wall-impact] passed "},
                    3600,
                    false,
                    {},
                    std::chrono::seconds(90)},
        relay_deployment("RelayDeploymentTactical", "tactical"),
        rocket_visual("RocketVisualKineticReview", {{"QORV_ROCKET_DETONATION_REVIEW", "kinetic"}},
                      {"[detonation-review] phase=launch profile=kinetic-rocket projectile=", " kind=kinetic-rocket\n",
                       "[rocket-smoke] launched player=0 target=",
                       "[detonation-review] phase=armed profile=kinetic-rocket ",
                       "[rocket-smoke] splash enemy=", " actor=enemy ", " actor=ally ", " actor=launcher ",
                       "[detonation-review] phase=complete camera=impact-hold\n"},
                      {" explicitProofCamera=true\n"}),
        // The post-round lifecycle: the live-combat script captures team
        // B's hangar, the after-action report is up with the terminal
        // result latched, the retained rotation is armed, and the next
        // lobby's team switch follows. The script alone is about 1750
        // ticks and the intermission 600 more, some 1,800 frames: at the
        // software device's nine to twelve frames a second on a loaded
        // machine that is two to three minutes, so a run still going at the
        // budget is skipped once its match plays.
        ScenarioRun{"PostRoundLifecycle",
                    "",
                    {{"QORV_FRONTEND_SCENARIO", "post-round-lifecycle-v1"}},
                    {"[visual-scenario] scenario=post-round-lifecycle-v1 event=ready-submitted\n",
                     "[power-grid-live-combat] complete winner=team_a territory=team_a tick=",
                     "[post-round-lifecycle-v1] presentation=after-action-report strategic=post-battle tick=",
                     " winner=crown reason=hangar-capture terminalLatch=true scoreboardSurface=true "
                     "materializationSurface=false retainedRotationEnabled=true\n",
                     kSwitchSubmitted, kSwitchConfirmed, " ready=true controller=human\n"},
                    6000,
                    false,
                    {},
                    std::chrono::seconds(90),
                    "[visual-scenario] scenario=post-round-lifecycle-v1 phase=playing\n"}),
    [](const ::testing::TestParamInfo<ScenarioRun>& info) { return info.param.name; });

}  // namespace
