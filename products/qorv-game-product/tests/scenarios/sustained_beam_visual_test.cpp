// The sustained-beam visual acceptance: the proof camera of each view, what
// makes a presented beam stable, the projection of the rendered frame, the
// staged command's baseline, and the beam window and the hold frame by frame
// over presentations built here; and the command step through the
// switchboard.
#include "qorv_game_product/scenarios/sustained_beam_visual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/recording_neighbours.h"
#include "support/seated_lobby.h"

namespace sustained_beam_visual_test {
namespace {

namespace gp = qorv_game_product;
namespace sb = qorv_game_product::acceptance_sustained_beam_visual;
namespace qp = qorv_protocol;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;

constexpr std::uint8_t kTarget = 6;

// One beam along +z from (10, 2, 5), the ship upright, stopping 80 units on
// the staged target.
sb::SustainedBeamPresentation contact_beam() {
  sb::SustainedBeamPresentation beam;
  beam.active_beams = 1;
  beam.muzzle = {10.0f, 2.0f, 5.0f};
  beam.beam_start = beam.muzzle;
  beam.direction = {0.0f, 0.0f, 1.0f};
  beam.up = {0.0f, 1.0f, 0.0f};
  beam.target_centre = gp::Vec3{10.0f, 2.0f, 90.0f};
  beam.length = 80.0f;
  beam.contact = kTarget;
  return beam;
}

sb::SustainedBeamPresentation full_length_beam() {
  sb::SustainedBeamPresentation beam = contact_beam();
  beam.length = 300.0f;
  beam.contact.reset();
  return beam;
}

gp::Camera chase_camera() {
  gp::Camera camera;
  camera.eye = {10.0f, 12.0f, -30.0f};
  camera.target = {10.0f, 2.0f, 5.0f};
  camera.field_of_view_degrees = 52.0f;
  camera.near_distance = 0.5f;
  camera.far_distance = 4000.0f;
  return camera;
}

sb::SustainedBeamVisualScenario staged(std::uint8_t profile, std::uint8_t view, sb::Phase phase) {
  sb::SustainedBeamVisualScenario scenario;
  scenario.profile = profile;
  scenario.view = view;
  scenario.staged = true;
  scenario.record.target = kTarget;
  scenario.phase = phase;
  return scenario;
}

// The proof camera stands beside the muzzle (contact) or the beam's middle
// (no contact) on the side the ship's up crossed with the beam points to,
// keeps the presented field of view and has its own planes; the gameplay
// view is the presented camera itself.
TEST(SustainedBeamProofCamera, EachViewFramesTheBeam) {
  struct Case {
    std::string_view name;
    std::uint8_t profile;
    std::uint8_t view;
    sb::SustainedBeamPresentation beam;
    gp::Vec3 eye;
    gp::Vec3 target;
  };
  const Case cases[] = {
      {"contact side", 0, 0, contact_beam(), {27.0f, 6.0f, 3.5f}, {10.0f, 2.0f, 13.0f}},
      {"contact oblique", 0, 1, contact_beam(), {22.0f, 7.0f, -4.0f}, {10.0f, 2.0f, 13.0f}},
      {"no-contact side", 1, 0, full_length_beam(), {400.0f, 27.0f, 155.0f}, {10.0f, 2.0f, 155.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gp::Camera camera = sb::proof_camera(c.profile, c.view, c.beam, chase_camera());
    EXPECT_EQ(camera.eye, c.eye);
    EXPECT_EQ(camera.target, c.target);
    EXPECT_EQ(camera.field_of_view_degrees, 52.0f);
    EXPECT_EQ(camera.near_distance, 0.1f);
    EXPECT_EQ(camera.far_distance, 2600.0f);
    EXPECT_FALSE(camera.up);
    EXPECT_EQ(camera.last, 0.0f);
    EXPECT_TRUE(gp::is_valid(camera));
  }
  // A beam fired the other way along x: the side turns with it.
  sb::SustainedBeamPresentation across = contact_beam();
  across.direction = {-1.0f, 0.0f, 0.0f};
  EXPECT_EQ(sb::proof_camera(0, 0, across, chase_camera()).eye, (gp::Vec3{11.5f, 6.0f, 22.0f}));
  EXPECT_EQ(sb::proof_camera(0, sb::kGameplayView, contact_beam(), chase_camera()), chase_camera());
}

TEST(SustainedBeamStability, OneBeamAtTheMuzzleThatEndsAsTheProfileSays) {
  struct Case {
    std::string_view name;
    std::uint8_t profile;
    bool staged;
    sb::SustainedBeamPresentation beam;
    bool stable;
  };
  const auto with = [](sb::SustainedBeamPresentation beam, auto change) {
    change(beam);
    return beam;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"contact on the target", 0, true, contact_beam(), true},
      {"two beams", 0, true, with(contact_beam(), [](auto& b) { b.active_beams = 2; }), false},
      {"no beam on", 0, true, with(contact_beam(), [](auto& b) { b.active_beams = 0; }), false},
      {"gap within", 0, true, with(contact_beam(), [](auto& b) { b.beam_start[1] += 0.00005f; }), true},
      {"gap too wide", 0, true, with(contact_beam(), [](auto& b) { b.beam_start[1] += 0.0005f; }), false},
      {"gap not a number", 0, true, with(contact_beam(), [nan](auto& b) { b.beam_start[0] = nan; }), false},
      {"contact on another ship", 0, true, with(contact_beam(), [](auto& b) { b.contact = 7; }), false},
      {"contact profile without contact", 0, true, full_length_beam(), false},
      {"contact before staging", 0, false, contact_beam(), false},
      {"full length", 1, true, full_length_beam(), true},
      {"full length unstaged", 1, false, full_length_beam(), true},
      {"length 299.9", 1, true, with(full_length_beam(), [](auto& b) { b.length = 299.9f; }), false},
      {"length not a number", 1, true, with(full_length_beam(), [nan](auto& b) { b.length = nan; }), false},
      {"no-contact profile touching", 1, true, with(full_length_beam(), [](auto& b) { b.contact = kTarget; }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sb::SustainedBeamVisualScenario scenario = staged(c.profile, 0, sb::Phase::BeamWindow);
    scenario.staged = c.staged;
    EXPECT_EQ(sb::stable(scenario, c.beam), c.stable);
  }
}

// A surface whose view is the identity and whose projection makes clip w
// the point's z: a point (x, y, z) lands on ((x/z + 1) / 2, (y/z + 1) / 2)
// of the 320 x 180 pixels.
qorv_host_api::PresentationSurfaceSnapshot depth_surface(gp::Vec3 camera = {}) {
  qorv_host_api::PresentationSurfaceSnapshot surface;
  surface.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  surface.projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  surface.pixel_width = 320;
  surface.pixel_height = 180;
  surface.camera_position = camera;
  return surface;
}

// The source, the beam's end and the target's centre in pixels.
sb::SustainedBeamPresentation projected_beam() {
  sb::SustainedBeamPresentation beam = contact_beam();
  beam.muzzle = {1.0f, 0.0f, 2.0f};
  beam.beam_start = beam.muzzle;
  beam.direction = {0.0f, 1.0f, 0.0f};
  beam.up = {0.0f, 0.0f, 1.0f};
  beam.length = 2.0f;
  beam.target_centre = gp::Vec3{-2.0f, -1.0f, 4.0f};
  return beam;
}

TEST(SustainedBeamProjection, ThreePointsOnThePixelsTheFrameUsed) {
  Journal journal;
  FakeProductHost host{journal};
  ASSERT_TRUE(sb::report_projection(host, 0, 1, projected_beam(), depth_surface()));
  EXPECT_EQ(host.lines_of("sustained-beam-visual"),
            std::vector<std::string>{"[sustained-beam-visual] phase=projection profile=contact view=oblique "
                                     "source=240,90 contact=240,180 shipCentre=80,67.5"});
  EXPECT_EQ(host.logs.back().level, 1u);
}

// Any of the three points at clip w 0.0001 or behind fails without a line;
// just in front of it projects. A target not presented fails too.
TEST(SustainedBeamProjection, APointBehindTheCameraFailsSilently) {
  struct Case {
    std::string_view name;
    sb::SustainedBeamPresentation beam;
    bool projects;
  };
  const auto with = [](auto change) {
    sb::SustainedBeamPresentation beam = projected_beam();
    change(beam);
    return beam;
  };
  const Case cases[] = {
      {"source at w 0.0001", with([](auto& b) { b.muzzle[2] = 0.0001f; }), false},
      {"source just in front", with([](auto& b) { b.muzzle[2] = 0.0002f; }), true},
      {"end behind", with([](auto& b) { b.direction = {0.0f, 0.0f, -1.0f}; b.length = 3.0f; }), false},
      {"centre behind", with([](auto& b) { b.target_centre = gp::Vec3{0.0f, 0.0f, -4.0f}; }), false},
      {"target not presented", with([](auto& b) { b.target_centre.reset(); }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeProductHost host{journal};
    const auto reported = sb::report_projection(host, 0, 0, c.beam, depth_surface());
    EXPECT_EQ(reported.has_value(), c.projects);
    if (!c.projects) {
      EXPECT_EQ(reported.error(), 84u);
    }
    EXPECT_EQ(host.lines_of("sustained-beam-visual").size(), c.projects ? 1u : 0u);
  }
}

// The staged command: the record copied, its target designated and the beam
// selected; the trigger stays off through the twelve baseline frames and is
// held from the beam window on.
TEST(SustainedBeamCommand, TwelveBaselineFramesThenTheTriggerHeld) {
  Journal journal;
  FakeProductHost host{journal};
  sb::SustainedBeamVisualScenario scenario;
  const sb::StagedRecord record{{120.0f, 119.625f, 150.75f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0, kTarget};
  for (int frame = 1; frame <= 13; ++frame) {
    SCOPED_TRACE(frame);
    gp::LiveCommand command;
    ASSERT_TRUE(sb::shape_staged_command(scenario, host, record, command));
    EXPECT_TRUE(scenario.staged);
    EXPECT_EQ(scenario.record.muzzle, record.muzzle);
    EXPECT_EQ(command.control.target_player, kTarget);
    EXPECT_EQ(command.control.weapon.primary_weapon, qorv_simulation::PrimaryWeaponMode::ShieldBeam);
    EXPECT_EQ(command.control.weapon.primary_fire, frame == 13);
    EXPECT_EQ(scenario.phase, frame < 12 ? sb::Phase::Baseline : sb::Phase::BeamWindow);
  }
  EXPECT_EQ(scenario.frames, 0u) << "the beam window counts its own frames";
  EXPECT_EQ(host.lines_of("sustained-beam-visual"),
            std::vector<std::string>{
                "[sustained-beam-visual] phase=baseline-ready profile=contact view=side muzzle=120,119.625,150.75"});
}

// The observer over frames built here, on a host whose surface the test
// sets.
struct BeamObserver : ::testing::Test {
  Journal journal;
  FakeProductHost host{journal};

  std::expected<void, std::uint32_t> frame(sb::SustainedBeamVisualScenario& scenario,
                                           std::optional<sb::SustainedBeamPresentation> beam) {
    return sb::observe_beam_frame(scenario, host, sb::BeamFrame{std::move(beam), chase_camera()});
  }
  std::vector<std::string> lines() const { return host.lines_of("sustained-beam-visual"); }
  std::vector<std::uint32_t> levels() const {
    std::vector<std::uint32_t> out;
    for (const auto& l : host.logs) out.push_back(l.level);
    return out;
  }
};

// A second beam breaks the run of stable frames: six in a row are needed,
// and the window line prints the gap and the length with six decimals.
TEST_F(BeamObserver, TwoBeamsRestartTheStableRunInTheBeamWindow) {
  sb::SustainedBeamVisualScenario scenario = staged(0, 0, sb::Phase::BeamWindow);
  sb::SustainedBeamPresentation beam = contact_beam();
  beam.muzzle = {0.0f, 0.0f, 0.0f};
  beam.beam_start = {0.00005f, 0.0f, 0.0f};
  beam.length = 90.5f;
  sb::SustainedBeamPresentation doubled = beam;
  doubled.active_beams = 2;
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(frame(scenario, beam));
  ASSERT_TRUE(frame(scenario, doubled));
  EXPECT_EQ(scenario.stable_frames, 0u);
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(frame(scenario, beam));
  EXPECT_EQ(scenario.phase, sb::Phase::BeamWindow);
  EXPECT_TRUE(lines().empty());
  ASSERT_TRUE(frame(scenario, beam));
  EXPECT_EQ(scenario.phase, sb::Phase::Hold);
  EXPECT_EQ(scenario.frames, 0u);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "[sustained-beam-visual] phase=beam-window profile=contact view=side muzzle=0,0,0 "
                         "beam=0.00005,0,0 visualGap=0.000050 widthScale=1.000000 length=90.500000 contactTarget=6 "
                         "activeBeams=1"});
  ASSERT_TRUE(scenario.proof_camera);
  EXPECT_EQ(*scenario.proof_camera, sb::proof_camera(0, 0, beam, chase_camera()));
}

// Without a beam the window times out on its 121st frame; with a beam that
// never settles it names what it saw, contact -1 without one.
TEST_F(BeamObserver, TheBeamWindowEndsOnItsHundredAndTwentyFirstFrame) {
  struct Case {
    std::string_view name;
    std::uint8_t profile;
    std::optional<sb::SustainedBeamPresentation> beam;
    std::string line;
  };
  sb::SustainedBeamPresentation short_beam = full_length_beam();
  short_beam.length = 299.9f;
  const Case cases[] = {
      {"no beam", 0, std::nullopt, "[sustained-beam-visual] failed reason=beam-timeout"},
      {"short beam", 1, short_beam,
       "[sustained-beam-visual] failed reason=beam-stability-timeout activeBeams=1 visualGap=0.000000 "
       "length=299.899994 contactTarget=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.logs.clear();
    sb::SustainedBeamVisualScenario scenario = staged(c.profile, 0, sb::Phase::BeamWindow);
    for (int n = 1; n <= 120; ++n) ASSERT_TRUE(frame(scenario, c.beam)) << n;
    EXPECT_TRUE(lines().empty());
    const auto failed = frame(scenario, c.beam);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), 84u);
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(levels(), std::vector<std::uint32_t>{3});
    EXPECT_EQ(scenario.phase, sb::Phase::BeamWindow) << "the slot keeps its phase";
  }
}

// In the hold every frame needs the one stable beam: a second beam or none
// fails at once.
TEST_F(BeamObserver, TheHoldFailsOnTheFirstFrameWithoutItsBeam) {
  struct Case {
    std::string_view name;
    std::optional<sb::SustainedBeamPresentation> beam;
    std::string line;
  };
  sb::SustainedBeamPresentation doubled = contact_beam();
  doubled.active_beams = 2;
  const Case cases[] = {
      {"two beams", doubled,
       "[sustained-beam-visual] failed reason=invalid-presentation phase=hold activeBeams=2 visualGap=0.000000 "
       "length=80.000000 contactTarget=6"},
      {"no beam", std::nullopt, "[sustained-beam-visual] failed reason=beam-missing phase=hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.logs.clear();
    sb::SustainedBeamVisualScenario scenario = staged(0, 0, sb::Phase::Hold);
    scenario.proof_camera = sb::proof_camera(0, 0, contact_beam(), chase_camera());
    ASSERT_TRUE(frame(scenario, contact_beam()));
    const auto failed = frame(scenario, c.beam);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), 84u);
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(levels(), std::vector<std::uint32_t>{3});
  }
}

// A rendered frame taken with another camera (more than 0.05 from the proof
// camera) delays the projection, and the verdict waits for it past the 90th
// frame; once the surface shows the proof camera both lines follow.
TEST_F(BeamObserver, TheVerdictWaitsForAFrameRenderedWithTheProofCamera) {
  sb::SustainedBeamVisualScenario scenario = staged(0, 0, sb::Phase::Hold);
  const sb::SustainedBeamPresentation beam = projected_beam();
  scenario.proof_camera = sb::proof_camera(0, 0, beam, chase_camera());
  const gp::Vec3 eye = scenario.proof_camera->eye;
  host.presentation_surface = depth_surface({eye[0], eye[1], eye[2] + 0.051f});
  for (int n = 1; n <= 95; ++n) ASSERT_TRUE(frame(scenario, beam)) << n;
  EXPECT_FALSE(scenario.projection_reported);
  EXPECT_EQ(scenario.phase, sb::Phase::Hold);
  EXPECT_TRUE(lines().empty());

  host.presentation_surface = depth_surface({eye[0], eye[1], eye[2] + 0.049f});
  ASSERT_TRUE(frame(scenario, beam));
  EXPECT_EQ(scenario.phase, sb::Phase::Passed);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[sustained-beam-visual] phase=projection profile=contact view=side source=240,90 "
                         "contact=240,180 shipCentre=80,67.5",
                         "[sustained-beam-visual] phase=passed profile=contact view=side"}));
  // Done: later frames, even without a beam, change nothing.
  ASSERT_TRUE(frame(scenario, std::nullopt));
  EXPECT_EQ(lines().size(), 2u);
}

// The projection may come early; the verdict still waits for the 90th frame.
// In the gameplay view the proof camera is the presented one, so a surface
// rendered with the presented camera projects at once.
TEST_F(BeamObserver, TheGameplayViewProjectsWithThePresentedCamera) {
  sb::SustainedBeamVisualScenario scenario = staged(0, sb::kGameplayView, sb::Phase::Hold);
  scenario.proof_camera = chase_camera();
  host.presentation_surface = depth_surface(chase_camera().eye);
  ASSERT_TRUE(frame(scenario, projected_beam()));
  EXPECT_TRUE(scenario.projection_reported);
  EXPECT_EQ(scenario.proof_camera, chase_camera());
  for (int n = 2; n <= 89; ++n) ASSERT_TRUE(frame(scenario, projected_beam())) << n;
  EXPECT_EQ(scenario.phase, sb::Phase::Hold);
  ASSERT_TRUE(frame(scenario, projected_beam()));
  EXPECT_EQ(scenario.phase, sb::Phase::Passed);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[sustained-beam-visual] phase=projection profile=contact view=gameplay source=240,90 "
                         "contact=240,180 shipCentre=80,67.5",
                         "[sustained-beam-visual] phase=passed profile=contact view=gameplay"}));
}

// Through the switchboard: with the switch the slot takes every frame (the
// command neutral, the ready once in the lobby) and without an authority
// in play it waits without failing; its camera is the switchboard's
// sustained-beam camera.
TEST(SustainedBeamSlot, TakesTheFrameOnceSwitchedOn) {
  constexpr std::uint8_t kLocal = 3;
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::ScenarioSwitchboard board;
  recorded.parts.relay->assigned = kLocal;
  const auto frame = [&](qp::LobbyPhase phase) {
    recorded.parts.relay->lobby = qorv_game_product_testing::seated_lobby(kLocal, qp::LobbyController::Human, phase);
    gp::LiveCommand command;
    command.control.flight.forward = qorv_simulation::ControlAxis::Positive;
    command.control.weapon.primary_fire = true;
    EXPECT_TRUE(board.prepare_acceptance_command(app, host, command, 0.016f));
    return command;
  };

  EXPECT_TRUE(frame(qp::LobbyPhase::Lobby).control.weapon.primary_fire) << "no slot without the switch";
  EXPECT_FALSE(board.sustained_beam);
  EXPECT_FALSE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::SustainedBeamVisual));

  app.launch_switches.scenarios.sustained_beam_visual = gp::SustainedBeamVisualSwitch{1, 0};
  EXPECT_TRUE(board.holds_playtest_acceptance(app, gp::PlaytestAcceptance::SustainedBeamVisual));
  const gp::LiveCommand ready = frame(qp::LobbyPhase::Lobby);
  ASSERT_TRUE(board.sustained_beam);
  EXPECT_EQ(board.sustained_beam->profile, 1);
  EXPECT_EQ(board.sustained_beam->view, 0);
  EXPECT_TRUE(ready.lobby_ready);
  EXPECT_FALSE(ready.control.weapon.primary_fire);
  EXPECT_EQ(ready.control.flight.forward, qorv_simulation::ControlAxis::Neutral);
  EXPECT_FALSE(frame(qp::LobbyPhase::Lobby).lobby_ready) << "the ready goes once";

  const gp::LiveCommand playing = frame(qp::LobbyPhase::Playing);
  EXPECT_FALSE(playing.control.weapon.primary_fire);
  EXPECT_FALSE(playing.control.target_player);
  EXPECT_FALSE(board.sustained_beam->staged);
  ASSERT_TRUE(board.run(gp::ScenarioHook::SustainedBeamVisual, app, host));
  EXPECT_TRUE(host.lines_of("sustained-beam-visual").empty());

  EXPECT_FALSE(board.cameras().sustained_beam);
  board.sustained_beam->proof_camera = chase_camera();
  EXPECT_EQ(board.cameras().sustained_beam, chase_camera());
}

}  // namespace
}  // namespace sustained_beam_visual_test
