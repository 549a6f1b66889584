/*
 * Checks the exact text and timing of three kinds of log output: the per-frame motion diagnostic,
 * the deployment cinematic lines, and the cannon pose line. A Frame fixture owns a fake host, a
 * world and the cameras, and its input struct points at them, so a test changes a member, calls
 * the update again and reads what the host collected. The state that spans frames
 * (MotionDiagnostic, DeploymentLogState, the written flag) sits outside the input, so the order
 * and number of calls matter. Expected sequence numbers and one-time lines depend on each earlier
 * step in the same test.
 */
#include "qorv_game_product/world/presentation_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_product_host.h"

namespace qorv_game_product::world {
namespace presentation_log_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// Slot of the locally owned ship. The expected lines spell it out as owner=3 and player-3, so
// changing it means changing those strings too.
constexpr std::uint8_t kOwner = 3;

// Builds a ship that is in play and unrotated. Fields not set here keep their defaults, so a test
// that needs velocity, queueing, cannon pitch or materialization sets them itself.
InterpolatedShipFrame ship(std::uint8_t slot, Vec3 position) {
  InterpolatedShipFrame s;
  s.player_slot = slot;
  s.position = position;
  s.present = 1;
  s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  return s;
}

Camera camera_at(Vec3 eye, Vec3 target) {
  Camera c;
  c.eye = eye;
  c.target = target;
  return c;
}

// One frame of the presented world as the log lines see it: the owner's ship
// in a live match behind a chase camera, on a host that reports its display.
struct Frame {
  // Must stay declared before host: members are constructed in declaration order and host's
  // initializer uses the journal.
  Journal journal;
  FakeProductHost host{journal};
  InterpolatedWorldFrame world;
  MatchStatus status;
  Camera camera = camera_at({0.0f, 5.0f, -10.0f}, {0.0f, 0.0f, 0.0f});
  // Starts in the same pose as camera, which is what makes the hand-off test report zero error and
  // poseMatched=true.
  Camera rig = camera_at({0.0f, 5.0f, -10.0f}, {0.0f, 0.0f, 0.0f});
  DeploymentView cinematic;
  // Holds pointers to the members above, so changing camera, status or world is seen by the next
  // call without touching this struct. For the same reason a Frame has to stay where it was built;
  // a copy's pointers would still lead to the original.
  PresentationLogInput in;

  Frame() {
    // Framebuffer width and height come first, then the logical window, as in
    // framebuffer=1920x1080 logicalWindow=1280x720.
    host.display_metrics = qorv_host_api::DisplayMetrics{1920, 1080, 1280, 720};
    status.present = true;
    status.phase = 1;
    status.arena_name = "Kessel Reach";
    InterpolatedShipFrame own = ship(kOwner, {1.0f, 2.0f, 3.0f});
    own.velocity = {4.0f, 0.0f, -2.5f};
    // The first ship pushed, so it lands at index 0, where own() looks for it. Ships that tests
    // add later follow from index 1.
    EXPECT_TRUE(world.push(own));
    in.match_status = &status;
    in.world_frame = &world;
    in.owner = kOwner;
    in.camera = &camera;
    in.rig_camera = &rig;
    // One sixtieth of a second, printed as deltaMs=16.667 and well below the 35 ms at which a
    // frame counts as a gap.
    in.frame_delta = 1.0f / 60.0f;
    in.arena_label = "Kessel Reach";
  }
  // Finds the ship by index and not by slot, so it still returns slot 3's ship after a test points
  // in.owner at another one.
  InterpolatedShipFrame& own() { return world.ships()[0]; }
  std::vector<std::string> lines(std::string_view category) const { return host.lines_of(category); }
};

// ---------------------------------------------------------------------------
// Motion diagnostic

struct MotionRun : Frame {
  MotionDiagnostic diagnostic;
  // Number of motion lines already accounted for. The host keeps every line, so only growth past
  // this count shows that the current frame wrote one.
  std::size_t seen = 0;

  // One frame; the motion line it wrote, if any.
  std::optional<std::string> step() {
    step_motion_diagnostic(diagnostic, in, host);
    const auto all = lines("motion-diagnostic");
    EXPECT_LE(all.size(), seen + 1) << "at most one motion line a frame";
    if (all.size() == seen) return std::nullopt;
    seen = all.size();
    return all.back();
  }
  // Moves the ship and leaves the camera alone, so the offset between ship and camera changes by
  // the same amount as the ship.
  std::optional<std::string> step_at(Vec3 position) {
    own().position = position;
    return step();
  }
};

// A missing line gives false, so expecting false from this also passes when nothing was written.
// Tests that need a line to exist assert a true match as well.
bool has(const std::optional<std::string>& line, std::string_view part) {
  return line && line->find(part) != std::string::npos;
}

// A ping-pong is a step away followed by a return. With x going 1.0, 1.5, 1.0, the third sample
// lies 0.5 from the second (shipStep) and 0 from the first (shipReturnError). The first frame has
// no earlier sample, so its steps are zero and its line is a plain sample.
TEST(MotionDiagnostic, ShipPingPongWritesTheFullAnomalyLine) {
  MotionRun run;
  run.in.authority_present = true;
  // One tick per frame keeps the zero-step and overrun flags clear, leaving the bounce as the sole
  // cause of the anomaly.
  run.in.authority_ticks = 1;
  const auto first = run.step_at({1.0f, 2.0f, 3.0f});
  EXPECT_EQ(first,
            "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 event=sample sequence=1 "
            "source=same-process-authority owner=3 fixedSteps=1 scene=chase deltaMs=16.667 framebuffer=1920x1080 "
            "logicalWindow=1280x720 displayChanged=true cameraCoherent=true shipPingPong=false cameraPingPong=false "
            "zeroStepShipMotion=false zeroStepCameraMotion=false fixedStepOverrun=false frameGap=false "
            "shipStep=0.000000 cameraStep=0.000000 shipReturnError=0.000000 cameraReturnError=0.000000 "
            "ship=1.000000,2.000000,3.000000 velocity=4.000000,0.000000,-2.500000 camera=0.000000,5.000000,-10.000000 "
            "shipCameraPingPong=false shipCameraStep=0.000000 shipCameraReturnError=0.000000");
  // Half a metre out: a plain step, nothing to report.
  EXPECT_EQ(run.step_at({1.5f, 2.0f, 3.0f}), std::nullopt);
  // And back again: the ship and its offset from the still camera bounce.
  EXPECT_EQ(run.step_at({1.0f, 2.0f, 3.0f}),
            "[motion-diagnostic] schema=qorv-motion-diagnostic-v1 event=anomaly sequence=3 "
            "source=same-process-authority owner=3 fixedSteps=1 scene=chase deltaMs=16.667 framebuffer=1920x1080 "
            "logicalWindow=1280x720 displayChanged=false cameraCoherent=true shipPingPong=true cameraPingPong=false "
            "zeroStepShipMotion=false zeroStepCameraMotion=false fixedStepOverrun=false frameGap=false "
            "shipStep=0.500000 cameraStep=0.000000 shipReturnError=0.000000 cameraReturnError=0.000000 "
            "ship=1.000000,2.000000,3.000000 velocity=4.000000,0.000000,-2.500000 camera=0.000000,5.000000,-10.000000 "
            "shipCameraPingPong=true shipCameraStep=0.500000 shipCameraReturnError=0.000000");
  // The opening sample line does not count; only the bounce does.
  EXPECT_EQ(run.diagnostic.anomalies, 1u);
}

TEST(MotionDiagnostic, CameraPingPongNeedsThreeCoherentSamplesOfOneScene) {
  MotionRun run;
  // Moves the eye from z -10 to -10.5 and back over three frames and returns the third frame's
  // line, the first one with two earlier samples to compare against.
  const auto bounce = [&run] {
    run.camera.eye = {0.0f, 5.0f, -10.0f};
    run.step();
    run.camera.eye = {0.0f, 5.0f, -10.5f};
    run.step();
    run.camera.eye = {0.0f, 5.0f, -10.0f};
    return run.step();
  };
  const auto line = bounce();
  EXPECT_TRUE(has(line, "cameraPingPong=true"));
  // The ship stands still, so its own flag stays false, but its offset from the bouncing camera
  // bounces too.
  EXPECT_TRUE(has(line, "shipCameraPingPong=true"));
  EXPECT_TRUE(has(line, "shipPingPong=false"));

  // In the cockpit the camera is not expected to trail the ship smoothly.
  MotionRun cockpit;
  cockpit.in.normal_view = CameraView::Cockpit;
  cockpit.camera.eye = {0.0f, 5.0f, -10.0f};
  cockpit.step();
  cockpit.camera.eye = {0.0f, 5.0f, -10.5f};
  cockpit.step();
  cockpit.camera.eye = {0.0f, 5.0f, -10.0f};
  EXPECT_EQ(cockpit.step(), std::nullopt);
}

TEST(MotionDiagnostic, AStartAfterAGapOrAnOwnerChangeReportsASampleWithoutSteps) {
  MotionRun run;
  run.step_at({0.0f, 0.0f, 0.0f});
  run.step_at({0.5f, 0.0f, 0.0f});

  // No sample: the ship left play. Nothing is written, not even for a
  // display change, and the stored samples are forgotten.
  run.own().present = 0;
  run.host.display_metrics = qorv_host_api::DisplayMetrics{2560, 1440, 1280, 720};
  EXPECT_EQ(run.step(), std::nullopt);
  run.own().present = 1;
  const auto back = run.step_at({9.0f, 0.0f, 0.0f});
  EXPECT_TRUE(has(back, "event=sample sequence=4 "));
  EXPECT_TRUE(has(back, "shipStep=0.000000 cameraStep=0.000000"));
  // The new display size was already taken in during the frame without a sample, so it no longer
  // counts as a change here.
  EXPECT_TRUE(has(back, "displayChanged=false"));

  // Another owner: the new ship's first frame starts over.
  run.step_at({9.5f, 0.0f, 0.0f});
  EXPECT_TRUE(run.world.push(ship(7, {40.0f, 0.0f, 0.0f})));
  run.in.owner = 7;
  const auto other = run.step();
  EXPECT_TRUE(has(other, "event=sample sequence=6 "));
  EXPECT_TRUE(has(other, "owner=7 "));
  EXPECT_TRUE(has(other, "shipStep=0.000000"));
  // ... and compares with itself from then on.
  run.world.ships()[1].position = {40.6f, 0.0f, 0.0f};
  run.step();
  // The two stored samples shift by one each sampled frame. Both now belong to slot 7, which shows
  // that nothing of slot 3's path was kept.
  EXPECT_EQ(run.diagnostic.previous->ship, (Vec3{40.6f, 0.0f, 0.0f}));
  EXPECT_EQ(run.diagnostic.before_previous->ship, (Vec3{40.0f, 0.0f, 0.0f}));
}

TEST(MotionDiagnostic, ASampleNeedsASettledPresentShipAndACamera) {
  struct Case {
    const char* name;
    std::uint16_t materialization_frames;
    std::uint16_t materialization_clock;
    bool camera;
    float x;
    bool sampled;
  };
  // With materialization_frames set, the clock decides: 299 is still too early and 300 is enough.
  // A zero frame count needs no clock at all.
  const Case cases[] = {
      {"settled", 0, 0, true, 1.0f, true},
      {"materializing", 1, 299, true, 1.0f, false},
      {"materialized", 1, 300, true, 1.0f, true},
      {"no camera", 0, 0, false, 1.0f, false},
      {"not finite", 0, 0, true, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    MotionRun run;
    run.own().materialization_frames = c.materialization_frames;
    run.own().materialization_clock = c.materialization_clock;
    run.own().position[0] = c.x;
    if (!c.camera) run.in.camera = nullptr;
    EXPECT_EQ(run.step().has_value(), c.sampled) << c.name;
    // A refused frame must also leave no stored sample, or a later frame would be compared with a
    // NaN or half-materialized position.
    EXPECT_EQ(run.diagnostic.previous.has_value(), c.sampled) << c.name;
  }
}

TEST(MotionDiagnostic, ZeroStepAndOverrunFlagsBelongToTheSameProcessSource) {
  struct Case {
    const char* name;
    bool authority;
    std::uint32_t ticks;
    const char* expected;  // the line's parts; none: no line
  };
  // Tick counts matter only with the authority present: the remote source ignores even 5 ticks and
  // prints fixedSteps=-1. With it, motion during 0 ticks is an anomaly, 1 and 2 ticks are normal,
  // and 3 is an overrun.
  const Case cases[] = {
      {"remote", false, 0, nullptr},
      {"remote with ticks", false, 5, nullptr},
      {"no step ran", true, 0,
       "fixedSteps=0 scene=chase deltaMs=16.667 framebuffer=1920x1080 logicalWindow=1280x720 displayChanged=false "
       "cameraCoherent=true shipPingPong=false cameraPingPong=false zeroStepShipMotion=true "
       "zeroStepCameraMotion=true fixedStepOverrun=false"},
      {"one step", true, 1, nullptr},
      {"two steps", true, 2, nullptr},
      {"three steps", true, 3, "fixedSteps=3 scene=chase"},
  };
  for (const Case& c : cases) {
    MotionRun run;
    run.in.authority_present = c.authority;
    run.in.authority_ticks = c.ticks;
    const auto first = run.step();
    EXPECT_TRUE(has(first, c.authority ? "source=same-process-authority" : "source=remote-interpolated")) << c.name;
    EXPECT_EQ(has(first, "fixedSteps=-1 "), !c.authority) << c.name;
    // Ship and camera both shift by 0.1 on x, a one-way move that cannot be a ping-pong. Any
    // anomaly therefore comes from the tick count.
    run.own().position = {1.1f, 2.0f, 3.0f};
    run.camera.eye = {0.1f, 5.0f, -10.0f};
    const auto line = run.step();
    if (c.expected == nullptr) {
      EXPECT_EQ(line, std::nullopt) << c.name << ": " << line.value_or("");
      continue;
    }
    EXPECT_TRUE(has(line, c.expected)) << c.name << ": " << line.value_or("none");
    EXPECT_TRUE(has(line, "event=anomaly")) << c.name;
    EXPECT_EQ(has(line, "fixedStepOverrun=true"), c.ticks > 2) << c.name;
  }

  // Held at the launch pad the camera is not coherent: only the ship's
  // step counts.
  MotionRun held;
  held.in.authority_present = true;
  // Blocking the cockpit makes the camera incoherent, so its 0.1 move is left out of the zero-step
  // check while the ship's equal move still raises the flag.
  held.in.cockpit_blocked = true;
  held.step();
  held.own().position = {1.1f, 2.0f, 3.0f};
  held.camera.eye = {0.1f, 5.0f, -10.0f};
  const auto line = held.step();
  EXPECT_TRUE(has(line, "cameraCoherent=false"));
  EXPECT_TRUE(has(line, "zeroStepShipMotion=true zeroStepCameraMotion=false"));
}

TEST(MotionDiagnostic, FrameDeltasAtTheGapBoundary) {
  struct Case {
    float delta;
    const char* millis;
    bool gap;
  };
  // The boundary is inclusive: 35 ms is a gap, 34.9 ms is not. Negative, infinite and NaN deltas
  // are printed as zero and so are never gaps.
  const Case cases[] = {
      {0.035f, "deltaMs=35.000", true},
      {0.0349f, "deltaMs=34.900", false},
      {0.25f, "deltaMs=250.000", true},
      {-0.02f, "deltaMs=0.000", false},
      {std::numeric_limits<float>::infinity(), "deltaMs=0.000", false},
      {std::numeric_limits<float>::quiet_NaN(), "deltaMs=0.000", false},
  };
  for (const Case& c : cases) {
    MotionRun run;
    run.in.frame_delta = c.delta;
    EXPECT_TRUE(has(run.step(), c.millis)) << c.delta;
    // The first frame writes a line whatever its delta, so it can only prove the printed value.
    // The second frame writes one only for an anomaly and so proves the gap decision.
    const auto line = run.step();
    EXPECT_EQ(line.has_value(), c.gap) << c.delta;
    if (c.gap) {
      EXPECT_TRUE(has(line, std::string(c.millis) + " ")) << c.delta;
      EXPECT_TRUE(has(line, "event=anomaly")) << c.delta;
      EXPECT_TRUE(has(line, "frameGap=true")) << c.delta;
    }
  }
}

// Frames 2 to 65 use up the 64 counted anomalies. Frames 66 to 119 are gaps as well but stay
// silent, until the periodic line at frame 120. That line still says event=anomaly, yet the
// counter remains at 64.
TEST(MotionDiagnostic, CountedAnomaliesStopAtSixtyFourButPeriodicAndDisplayLinesGoOn) {
  MotionRun run;
  run.in.frame_delta = 0.05f;  // every frame after the first is a gap
  run.step();
  for (int frame = 2; frame <= 65; ++frame) {
    EXPECT_TRUE(has(run.step(), "event=anomaly")) << frame;
  }
  EXPECT_EQ(run.diagnostic.anomalies, 64u);
  for (int frame = 66; frame < 120; ++frame) {
    EXPECT_EQ(run.step(), std::nullopt) << frame;
  }
  const auto periodic = run.step();
  EXPECT_TRUE(has(periodic, "event=anomaly sequence=120 "));
  EXPECT_TRUE(has(periodic, "frameGap=true"));
  EXPECT_EQ(run.step(), std::nullopt);

  run.host.display_metrics = qorv_host_api::DisplayMetrics{1280, 720, 1280, 720};
  // Frame 122 is neither periodic nor within the anomaly allowance, so the changed display alone
  // causes this line.
  const auto resized = run.step();
  EXPECT_TRUE(has(resized, "sequence=122 "));
  EXPECT_TRUE(has(resized, "framebuffer=1280x720 logicalWindow=1280x720 displayChanged=true"));
  EXPECT_EQ(run.diagnostic.anomalies, 64u);

  // Unknown metrics (a zero size) report zero sizes and keep the last known.
  run.host.display_metrics = qorv_host_api::DisplayMetrics{1280, 0, 1280, 720};
  // Runs through frame 239 so that the next step is frame 240, the next periodic line, which has
  // to be written even while the metrics are unknown.
  for (int frame = 123; frame < 240; ++frame) run.step();
  const auto blind = run.step();
  EXPECT_TRUE(has(blind, "sequence=240 "));
  EXPECT_TRUE(has(blind, "framebuffer=0x0 logicalWindow=0x0 displayChanged=false"));
  run.host.display_metrics = qorv_host_api::DisplayMetrics{1280, 720, 1280, 720};
  EXPECT_EQ(run.step(), std::nullopt) << "the same metrics as before the gap";
}

// ---------------------------------------------------------------------------
// Deployment cinematic

struct Deployment : Frame {
  DeploymentLogState state;

  Deployment() {
    status.phase = 3;
    // The second value is the team and the third the slot: slot 3 is on team 1 (team-a), slot 5 on
    // team 2 (team-b), and slot 6 has team 0, logged as unknown.
    status.roster[0] = {1, 1, kOwner};
    status.roster[1] = {1, 2, 5};
    status.roster[2] = {1, 0, 6};
    status.roster_count = 3;
    own().position = {1.0f, 2.0f, 3.0f};
    // Slot 6 has no team, slot 9 is not on the roster, slot 10 waits in the
    // queue and slot 12 is out of play.
    InterpolatedShipFrame waiting = ship(10, {60.0f, 2.0f, 3.0f});
    waiting.queued = 1;
    InterpolatedShipFrame gone = ship(12, {80.0f, 2.0f, 3.0f});
    gone.present = 0;
    // With the owner's ship this makes six in the world, matching admitted=6 and queued=1 in the
    // first line. Push order is also the order in which the ships are announced.
    for (const auto& s : {ship(5, {50.0f, 2.0f, 3.0f}), ship(6, {55.0f, 2.0f, 3.0f}), ship(9, {70.0f, 2.0f, 3.0f}),
                          waiting, gone}) {
      EXPECT_TRUE(world.push(s));
    }
    cinematic.camera = camera_at({10.0f, 20.5f, -30.0f}, {1.0f, 2.0f, 3.25f});
    cinematic.own_team = "team-a";
    cinematic.other_team = "team-b";
    cinematic.progress = 0.0f;
    cinematic.remaining_ms = 8000.0f;
    cinematic.phase = 0;
    in.deployment = &cinematic;
  }
  // Runs one update that must succeed and returns only the lines it added. Categories are kept as
  // a prefix, so a test checks the order across both of them and notices any unexpected line.
  std::vector<std::string> step() {
    const std::size_t before = host.logs.size();
    EXPECT_TRUE(write_deployment_lines(state, in, host).has_value());
    std::vector<std::string> out;
    for (std::size_t i = before; i < host.logs.size(); ++i) {
      EXPECT_EQ(host.logs[i].level, 1u);
      out.push_back(host.logs[i].category + " | " + host.logs[i].message);
    }
    return out;
  }
};

TEST(DeploymentLog, TheCinematicFromStartToHandOff) {
  Deployment d;
  EXPECT_EQ(d.step(), (std::vector<std::string>{
                          "power-grid-runtime | [power-grid-runtime] initial deployment staged admitted=6 queued=1 "
                          "presented=0",
                          "deployment-cinematic | [deployment-cinematic] started arena=Kessel Reach alliedSlot=team-a "
                          "enemySlot=team-b duration=8.0 deterministic=true simulationContinues=true",
                          "deployment-cinematic | [deployment-cinematic] phase=enemy-hangar progress=0 arena=Kessel "
                          "Reach camera=deployment-camera activeCamera=true x=10 y=20.5 z=-30 lookX=1 lookY=2 "
                          "lookZ=3.25",
                      }));
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::Started);

  // 959 ms in: the ships are not announced yet.
  d.cinematic.progress = 0.119875f;
  d.cinematic.remaining_ms = 7041.0f;
  EXPECT_TRUE(d.step().empty());
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::Started);

  // 960 ms: every present ship that is not queued, once.
  d.cinematic.remaining_ms = 7040.0f;
  EXPECT_EQ(d.step(), (std::vector<std::string>{
                          "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-3 team=team-a",
                          "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-5 team=team-b",
                          "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-6 team=unknown",
                          "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-9 team=unknown",
                      }));
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::ShipsLogged);
  d.cinematic.remaining_ms = 5000.0f;
  EXPECT_TRUE(d.step().empty());

  // The later shots are logged as well.
  d.cinematic.phase = 1;
  d.cinematic.progress = 0.5f;
  EXPECT_EQ(d.step(), (std::vector<std::string>{
                          "deployment-cinematic | [deployment-cinematic] phase=allied-hangar progress=0.5 arena=Kessel "
                          "Reach camera=deployment-camera activeCamera=true x=10 y=20.5 z=-30 lookX=1 lookY=2 "
                          "lookZ=3.25",
                      }));
  EXPECT_TRUE(d.step().empty());

  // Live: the chase camera takes over exactly where the cinematic ended.
  d.in.deployment = nullptr;
  d.status.phase = 1;
  EXPECT_EQ(d.step(), (std::vector<std::string>{
                          "deployment-cinematic | [deployment-cinematic] handoff camera=camera1 poseMatched=true "
                          "positionError=0 orientationError=0",
                          "power-grid-runtime | [power-grid-runtime] authoritative simulation active",
                      }));
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::Idle);
  EXPECT_TRUE(d.step().empty());
}

TEST(DeploymentLog, ACinematicThatStartsLateAnnouncesTheShipsAtOnceWithSwappedSides) {
  Deployment d;
  d.status.sides_swapped = true;
  // 8000 - 3000 puts the first update 5000 ms in, past the 960 ms mark. The three opening lines
  // and the four ship lines therefore come from one call, with the ships starting at index 3.
  // Swapped sides exchange team-a and team-b.
  d.cinematic.remaining_ms = 3000.0f;
  const auto lines = d.step();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-3 team=team-b");
  EXPECT_EQ(lines[4], "power-grid-runtime | [power-grid-runtime] ship materialized actor=player-5 team=team-a");
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::ShipsLogged);
}

TEST(DeploymentLog, AHandOffWithoutBothCamerasReportsInfiniteErrors) {
  for (int absent = 0; absent < 2; ++absent) {
    Deployment d;
    // The cinematic has to be logged as started first; going live counts as a hand-off only after
    // that.
    d.step();
    d.in.deployment = nullptr;
    d.status.phase = 1;
    (absent == 0 ? d.in.camera : d.in.rig_camera) = nullptr;
    const auto lines = d.step();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "deployment-cinematic | [deployment-cinematic] handoff camera=camera1 poseMatched=false "
              "positionError=inf orientationError=inf");
  }
}

// Position error is the distance between the eyes, and orientation error the angle between the
// viewing directions in degrees. Moving eye and target together changes only the first, turning
// from +z to +x about the same eye gives 90 for the second, and field of view affects neither. A
// shift of 0.0005 still matches; one of 3.0 does not.
TEST(DeploymentLog, HandOffErrorMeasuresTheEyeDistanceAndTheTurnBetweenViews) {
  const Camera base = camera_at({0.0f, 5.0f, -10.0f}, {0.0f, 5.0f, 0.0f});
  Camera near = base;
  near.eye[0] += 0.0005f;
  near.target[0] += 0.0005f;
  Camera turned = camera_at({0.0f, 5.0f, -10.0f}, {10.0f, 5.0f, -10.0f});
  Camera moved = base;
  moved.eye[1] += 3.0f;
  moved.target[1] += 3.0f;
  Camera zoomed = base;
  zoomed.field_of_view_degrees = 70.0f;

  const HandoffError same = handoff_error(&base, &zoomed);
  EXPECT_EQ(same.position, 0.0f);
  EXPECT_EQ(same.orientation, 0.0f);
  EXPECT_TRUE(same.matched());

  const HandoffError small = handoff_error(&base, &near);
  EXPECT_NEAR(small.position, 0.0005f, 1e-6f);
  EXPECT_TRUE(small.matched());

  const HandoffError turn = handoff_error(&base, &turned);
  EXPECT_EQ(turn.position, 0.0f);
  EXPECT_NEAR(turn.orientation, 90.0f, 1e-3f);
  EXPECT_FALSE(turn.matched());

  const HandoffError shift = handoff_error(&moved, &base);
  EXPECT_FLOAT_EQ(shift.position, 3.0f);
  EXPECT_NEAR(shift.orientation, 0.0f, 1e-3f);
  EXPECT_FALSE(shift.matched());

  EXPECT_TRUE(std::isinf(handoff_error(nullptr, &base).orientation));
  EXPECT_TRUE(std::isinf(handoff_error(&base, nullptr).position));
}

TEST(DeploymentLog, DeploymentWithoutACinematicIsSkippedOnce) {
  Deployment d;
  d.in.deployment = nullptr;
  EXPECT_EQ(d.step(), (std::vector<std::string>{
                          "deployment-cinematic | [deployment-cinematic] skipped reason=missing-authored-hangar-camera",
                      }));
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::Skipped);
  EXPECT_TRUE(d.step().empty());
  // A camera-less view is no cinematic either.
  d.cinematic.camera.reset();
  d.in.deployment = &d.cinematic;
  EXPECT_TRUE(d.step().empty());
  // Going live after a skipped deployment is no hand-off.
  d.status.phase = 1;
  EXPECT_TRUE(d.step().empty());
  EXPECT_EQ(d.state.phase, DeploymentLogPhase::Idle);
}

TEST(DeploymentLog, ALineThatCannotBeWrittenFailsTheUpdate) {
  {
    Deployment d;
    // The opening power-grid-runtime line is still accepted; the update fails on the cinematic
    // line that follows it.
    d.host.rejected_log_category = "deployment-cinematic";
    EXPECT_EQ(write_deployment_lines(d.state, d.in, d.host), std::unexpected(kPresentationLogFailure));
  }
  {
    Deployment d;
    d.status.arena_name = "Kessel\nReach";  // not a valid log message
    EXPECT_EQ(write_deployment_lines(d.state, d.in, d.host), std::unexpected(kPresentationLogFailure));
  }
  {
    Deployment d;
    // The category is rejected only after this first update, because the opening lines use
    // power-grid-runtime too and would fail before the ships are due.
    d.step();
    d.cinematic.remaining_ms = 1000.0f;
    d.host.rejected_log_category = "power-grid-runtime";
    EXPECT_EQ(write_deployment_lines(d.state, d.in, d.host), std::unexpected(kPresentationLogFailure));
    // The state advances only once the ship lines are written, so a failed announcement is not
    // lost.
    EXPECT_EQ(d.state.phase, DeploymentLogPhase::Started) << "the ships are announced again next frame";
  }
  {
    Deployment d;
    d.in.deployment = nullptr;
    d.host.rejected_log_category = "deployment-cinematic";
    EXPECT_EQ(write_deployment_lines(d.state, d.in, d.host), std::unexpected(kPresentationLogFailure));
  }
}

// ---------------------------------------------------------------------------
// Cannon pose

TEST(CannonPoseLine, TheFirstRaisedCannonOfAnArenaIsLoggedOnce) {
  Frame f;
  f.own().cannon_pitch = 0.0099f;
  InterpolatedShipFrame second = ship(8, {});
  second.cannon_pitch = -0.25f;
  InterpolatedShipFrame third = ship(11, {});
  third.cannon_pitch = 0.5f;
  ASSERT_TRUE(f.world.push(second));
  ASSERT_TRUE(f.world.push(third));

  bool written = false;
  ASSERT_TRUE(write_cannon_pose_line(written, f.in, f.host).has_value());
  // The caller owns the flag. Once it is set, this second call succeeds without adding a line.
  ASSERT_TRUE(write_cannon_pose_line(written, f.in, f.host).has_value());
  EXPECT_TRUE(written);
  EXPECT_EQ(f.lines("world-presentation"),
            (std::vector<std::string>{"[world-presentation] arena=Kessel Reach event=cannon-pose player=8 radians=-0.25"}));

  // The flag cleared for a new arena; without a label the arena is unknown.
  written = false;
  f.in.arena_label.reset();
  // Levels slot 8, so the search now goes on to slot 11.
  f.world.ships()[1].cannon_pitch = 0.0f;
  ASSERT_TRUE(write_cannon_pose_line(written, f.in, f.host).has_value());
  EXPECT_EQ(f.lines("world-presentation").back(),
            "[world-presentation] arena=unknown event=cannon-pose player=11 radians=0.5");

  // No raised cannon, or no world: nothing, and the flag stays clear.
  Frame level;
  bool level_written = false;
  ASSERT_TRUE(write_cannon_pose_line(level_written, level.in, level.host).has_value());
  level.in.world_frame = nullptr;
  ASSERT_TRUE(write_cannon_pose_line(level_written, level.in, level.host).has_value());
  EXPECT_FALSE(level_written);
  EXPECT_TRUE(level.lines("world-presentation").empty());
}

TEST(CannonPoseLine, ARejectedLineFailsAndIsTriedAgain) {
  Frame f;
  f.own().cannon_pitch = 0.02f;
  f.host.rejected_log_category = "world-presentation";
  bool written = false;
  EXPECT_EQ(write_cannon_pose_line(written, f.in, f.host), std::unexpected(kPresentationLogFailure));
  // The flag must stay clear after a failure, since a set flag would suppress the retry below.
  EXPECT_FALSE(written);
  f.host.rejected_log_category.clear();
  ASSERT_TRUE(write_cannon_pose_line(written, f.in, f.host).has_value());
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace presentation_log_test
}  // namespace qorv_game_product::world
