// The per-frame order over recording neighbours and a fake host.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <thread>
#include <utility>

#include "qorv_game_product/game_application.h"
#include "qorv_testing/files.h"
#include "support/fake_product_host.h"
#include "support/one_model_manifest.h"
#include "support/recording_neighbours.h"
#include "vevo_daza_dove/prepare.h"

namespace game_application_update_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;
using qorv_game_product_testing::RecordingModelResidency;
using qorv_game_product_testing::RecordingTooling;

// The smallest camera a frame accepts here: an eye apart from its target, with the other fields at
// their defaults. Tests spoil one field of it to get a refusal, or move the eye to tell one camera
// from another.
gp::Camera valid_camera() {
  gp::Camera camera;
  camera.eye = {0.0f, 10.0f, -20.0f};
  camera.target = {0.0f, 0.0f, 0.0f};
  return camera;
}

// Everything a frame can reach: a same-process authority, a current arena the
// presentation is activated for, model residency, the arena library,
// tooling, a title camera and a started community worker.
struct FullFrame {
  // The journal is declared first because the host and the recorded application write to it, and
  // app refers into recorded, so this order has to be kept.
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  // Borrowed: the arena presentation owns the residency, and the pointer lets a test change its
  // models afterwards.
  RecordingModelResidency* model_residency = nullptr;

  FullFrame() {
    app.authority = std::make_unique<RecordingAuthority>(journal);
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    // A bare pointer to the candidate the owner holds, so a test that replaces the candidate has
    // to set this again.
    app.parts.arena_presentation->activated = app.arena.owner.current.get();
    auto residency = std::make_unique<RecordingModelResidency>(journal);
    // The manifest holds one model, made from the number 1. The retirement test relies on it
    // lacking the model numbered 77, and the progressive test on it lacking the one numbered 3.
    residency->manifest = qorv_game_product_testing::one_model_manifest(1);
    model_residency = residency.get();
    app.parts.arena_presentation->model_residency = std::move(residency);
    app.arena.library = std::make_unique<gp::arena_library::GameArenaLibrary>(
        std::vector<gp::arena_library::GrantedArena>{}, std::nullopt);
    app.tooling = std::make_unique<RecordingTooling>(journal);
    // The title screen's frame takes its camera from here and checks it, so without a usable one
    // the frames of the other tests could not be relied on to succeed.
    recorded.parts.frontend->state.title_camera = valid_camera();
    recorded.parts.lobby->started = true;
  }
};

// The order is part of the check: golden_frame inserts the list as it stands, and the failure test
// pairs it with a row of codes by position. A call added or moved here needs the same change in
// observer_codes.
const std::vector<std::string> kObserverCalls = {
    "scenarios.advance_network_beam_observer",
    "scenarios.advance_network_ramming_observer",
    "scenarios.publish_full_match_performance",
    "scenarios.report_acceptance_phase",
    "scenarios.advance_post_round_lifecycle_acceptance",
    "scenarios.advance_combat_feel_acceptance",
    "scenarios.advance_terrain_close_visual_acceptance",
    "scenarios.advance_sustained_beam_visual_acceptance",
    "scenarios.advance_rocket_visual_acceptance",
    "scenarios.advance_relay_deployment_acceptance",
    "scenarios.advance_weapon_launch_origin_acceptance",
    "scenarios.advance_damage_warning_visual_acceptance",
    "scenarios.advance_deployable_visual_acceptance",
};
// These calls close the frame, also in an isolated launch. As with the observers, report_codes is
// paired with them by position.
const std::vector<std::string> kReportCalls = {
    "scenarios.report_sector_residency",         "scenarios.report_arena_residency",
    "scenarios.report_acceptance_camera_rig",    "scenarios.report_cockpit_lifecycle",
    "scenarios.report_pf_v2_fleet_presentation",
};

// The journal expected of one full frame. session.prepare_official_frontend stands in it twice, on
// either side of frontend.update. The authority takes the command and runs before the relay
// receives and presents, and the world presentation follows the relay, so it works from what this
// frame brought.
std::vector<std::string> golden_frame() {
  std::vector<std::string> steps = {
      "client.set_input_route",
      "client.update",
      "official.admission_wait",
      "official.activation_delay",
      "official.layout_line",
      "official.community_responses",
      "frontend.synchronize_community",
      "official.community_handoff",
      "session.prepare_official_frontend",
      "frontend.update",
      "session.prepare_official_frontend",
      "session.poll_frontend_arena",
      "scenarios.prepare_deployable_visual_acceptance",
      "session.compose_live_controls",
      "scenarios.prepare_acceptance_command",
      "authority.submit",
      "authority.update",
      "session.pump_content_server",
      "relay.receive",
      "relay.present",
      "scenarios.reconcile_acceptance_underpass_presentation",
      "scenarios.prepare_full_match_epoch",
      "session.update_world_presentation",
  };
  // The observers run between the world presentation's update and the choice of camera, so a
  // camera that a scenario sets in its own step can still be used in the same frame.
  steps.insert(steps.end(), kObserverCalls.begin(), kObserverCalls.end());
  for (const char* s : {"scenarios.observe_acceptance_underpass_camera",
                        "arena_presentation.set_camera", "tooling.step", "session.synchronize_live_match_ui",
                        "arena_presentation.publish", "residency.report"}) {
    steps.emplace_back(s);
  }
  steps.insert(steps.end(), kReportCalls.begin(), kReportCalls.end());
  return steps;
}

TEST(GameApplicationUpdate, OneFrameRunsTheStepsInOrder) {
  FullFrame frame;
  // update returns an expected value, so the assertion reads as success with no error code. The
  // clock is 1 s and the frame is one sixtieth of a second long.
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 1.0f / 60.0f));
  EXPECT_EQ(frame.journal.calls, golden_frame());
  // The frame's last step handed the idle arena work's retirement to the
  // library.
  EXPECT_TRUE(frame.app.arena.library->retiring());
  // FullFrame sets none of the values checked from here on, so they show what the frame itself
  // passed on to the publication and to the frontend's state.
  ASSERT_EQ(frame.recorded.parts.arena_presentation->published.size(), 1u);
  EXPECT_EQ(frame.recorded.parts.arena_presentation->published[0].world_outcome, 3);
  EXPECT_EQ(frame.recorded.parts.frontend->state.now_playing, (std::array<std::uint32_t, 3>{4, 5, 6}));
  EXPECT_EQ(frame.recorded.parts.frontend->state.now_playing_notice, 0);
}

// While the start-up pipeline has not finished (here: the player quit during
// loading), or when it fails, no other step of the frame runs.
TEST(GameApplicationUpdate, StartupFrameRunsOnlyTheFirstStep) {
  FullFrame quit;
  // Phase 4 is the quit during loading: the update still reports success, yet no neighbour is
  // called and the library is not told to retire anything.
  quit.app.startup_phase = 4;
  ASSERT_TRUE(quit.app.update(quit.host, 1.0, 0.016f));
  EXPECT_TRUE(quit.journal.calls.empty());
  EXPECT_FALSE(quit.app.arena.library->retiring());

  // A start-up step that fails (phase 2 without its catalogue worker, or
  // this host's failing input read) ends the frame with its code.
  FullFrame failed;
  failed.app.startup_phase = 2;
  EXPECT_EQ(failed.app.update(failed.host, 1.0, 0.016f).error(), 74u);
  // An empty journal shows that the failure came before client.set_input_route, the first recorded
  // call of a normal frame.
  EXPECT_TRUE(failed.journal.calls.empty());
}

TEST(GameApplicationUpdate, IsolatedLaunchSkipsTheGameSessionYetPublishesAndRetires) {
  FullFrame frame;
  // Only this flag differs from the full frame. The session, relay, authority and observer steps
  // drop out, while tooling, publication, the residency report and the closing reports stay, and
  // the library still begins its retirement.
  frame.app.client_core_initialized = false;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  std::vector<std::string> expected = {"tooling.step", "arena_presentation.publish",
                                       "residency.report"};
  expected.insert(expected.end(), kReportCalls.begin(), kReportCalls.end());
  EXPECT_EQ(frame.journal.calls, expected);
  EXPECT_TRUE(frame.app.arena.library->retiring());
}

// Each neighbour failing once in turn: the update returns its code and no
// later step runs.
TEST(GameApplicationUpdate, EachFailureEndsTheFrameWithItsCode) {
  // The code each call's failure must come back as; 7 is shared by many steps, so the journal, not
  // the code, tells which step ended the frame. Calls of the golden frame that have no row, such
  // as frontend.update and arena_presentation.set_camera, are not tried.
  std::map<std::string, std::uint32_t> codes = {
      {"client.update", 7},
      {"official.admission_wait", 7},       {"official.activation_delay", 7},
      {"official.layout_line", 81},         {"official.community_responses", 7},
      {"official.community_handoff", 7},    {"session.prepare_official_frontend", 84},
      {"session.poll_frontend_arena", 7},   {"scenarios.prepare_deployable_visual_acceptance", 84},
      {"scenarios.prepare_acceptance_command", 7}, {"authority.submit", 60},
      {"authority.update", 60},             {"session.pump_content_server", 64},
      {"relay.receive", 7},                 {"relay.present", 7},
      {"scenarios.reconcile_acceptance_underpass_presentation", 84},
      {"session.update_world_presentation", 7}, {"scenarios.observe_acceptance_underpass_camera", 84},
      {"tooling.step", 7},                  {"session.synchronize_live_match_ui", 7},
      {"arena_presentation.publish", 7},    {"residency.report", 90},
  };
  // Paired by position with kObserverCalls, so both must have the same length. For example, index
  // 2 gives scenarios.publish_full_match_performance the code 81, and index 8 gives
  // scenarios.advance_rocket_visual_acceptance the code 7.
  const std::uint32_t observer_codes[] = {79, 79, 81, 84, 84, 84, 84, 84, 7, 84, 7, 7, 84};
  for (std::size_t i = 0; i < kObserverCalls.size(); ++i) codes[kObserverCalls[i]] = observer_codes[i];
  // Paired with kReportCalls in the same way: the two residency reports give 7, the other three
  // 84.
  const std::uint32_t report_codes[] = {7, 7, 84, 84, 84};
  for (std::size_t i = 0; i < kReportCalls.size(); ++i) codes[kReportCalls[i]] = report_codes[i];

  for (const auto& [call, code] : codes) {
    // A new fixture for each call, so that nothing a broken-off frame left behind can reach the
    // next case.
    FullFrame frame;
    frame.journal.failing = call;
    const auto r = frame.app.update(frame.host, 1.0, 0.016f);
    // Checked before the code is read, since error() may only be called on a result that failed.
    ASSERT_FALSE(r) << call;
    EXPECT_EQ(r.error(), code) << call;
    // The failing call is journaled too, so it must be found. For
    // session.prepare_official_frontend, which a full frame makes twice, this is the first call,
    // and the frame has to end there.
    const auto first = std::ranges::find(frame.journal.calls, call);
    ASSERT_NE(first, frame.journal.calls.end()) << call;
    // Nothing after the failing call means the frame stopped at it. The streamed text reads the
    // element after it, which is sound because the stream is evaluated only when the check fails,
    // and then that element exists.
    EXPECT_EQ(std::next(first), frame.journal.calls.end()) << call << " was followed by " << *std::next(first);
  }
}

TEST(GameApplicationUpdate, AuthorityFailuresWriteOneLine) {
  FullFrame submit;
  submit.journal.failing = "authority.submit";
  // Submit and update share code 60, so only the logged line tells them apart: its phase and its
  // error name both differ.
  EXPECT_EQ(submit.app.update(submit.host, 1.0, 0.016f).error(), 60u);
  EXPECT_EQ(submit.host.lines_of("rendered-authority"),
            std::vector<std::string>{"[rendered-authority] phase=submit error=Authority"});
  EXPECT_EQ(submit.host.logs.back().level, 3u);
  FullFrame update;
  update.journal.failing = "authority.update";
  EXPECT_EQ(update.app.update(update.host, 1.0, 0.016f).error(), 60u);
  EXPECT_EQ(update.host.lines_of("rendered-authority"),
            std::vector<std::string>{"[rendered-authority] phase=update error=Runtime"});
}

// A scenario that counts its frames as ticks (the weapon launch origin's
// trigger holds): the authority then runs at most one tick a frame, however
// long the frame.
TEST(GameApplicationUpdate, AScenarioPacingByFramesGivesTheAuthorityOneTickAFrame) {
  // Both settings run the same two frames. The first, 0.05 s long, is longer than a tick of 1/60 s
  // (about 0.0167 s) and is cut to it only when pacing is on. The second, 0.01 s, is shorter than
  // a tick and passes unchanged either way.
  for (const bool on : {false, true}) {
    FullFrame frame;
    frame.recorded.parts.scenarios->paces_by_frames = on;
    auto& authority = static_cast<RecordingAuthority&>(*frame.app.authority);
    ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.05f));
    ASSERT_TRUE(frame.app.update(frame.host, 1.05, 0.01f));
    EXPECT_EQ(authority.update_deltas, (std::vector<float>{on ? 1.0f / 60.0f : 0.05f, 0.01f})) << on;
  }
}

TEST(GameApplicationUpdate, InvalidCamerasAndFailedRetirementHaveTheirCodes) {
  FullFrame live;
  auto& title_camera = live.recorded.parts.frontend->state.title_camera;
  // With the eye on its own target the camera has no direction to look in. The frame ends with 70
  // before the tooling step, which comes after the camera in the golden frame.
  title_camera->target = title_camera->eye;
  EXPECT_EQ(live.app.update(live.host, 1.0, 0.016f).error(), 70u);
  EXPECT_FALSE(live.journal.has("tooling.step"));

  FullFrame scenario;
  gp::Camera bad = valid_camera();
  // The title camera stays valid here, so the refusal can only come from the scenario's camera:
  // one that overrides the title's goes through the same check.
  bad.field_of_view_degrees = 180.0f;
  scenario.recorded.parts.scenarios->held.rocket_smoke = bad;
  EXPECT_EQ(scenario.app.update(scenario.host, 1.0, 0.016f).error(), 70u);

  // A model in use that the residency manifest lacks: the library's answer,
  // a frame or more later, fails the frame.
  FullFrame retirement;
  // Model 77 is marked as in use, while the fixture's manifest was made for model 1 only.
  retirement.model_residency->models = {{*qorv_residency::ResourceId::try_new(77), true, false, false, false}};
  // Starts out as a success and then keeps the latest result. The loop ends only on a failing
  // frame and yields between frames, since the library's answer does not come within the call that
  // asked for it.
  std::expected<void, std::uint32_t> frame;
  while ((frame = retirement.app.update(retirement.host, 1.0, 0.016f))) std::this_thread::yield();
  EXPECT_EQ(frame.error(), 90u);

  FullFrame title;
  title.host.rejected_log_category = "title-residency";
  // A false mark against a ready residency makes a title line due in this frame. The host refuses
  // that category, and the refusal comes back as 90, not as the 81 of the two lines below.
  title.app.title_residency_mark = false;
  EXPECT_EQ(title.app.update(title.host, 1.0, 0.016f).error(), 90u);

  FullFrame lines;
  lines.recorded.parts.frontend->title_shot = "[visual-scenario] shot title";
  lines.host.rejected_log_category = "visual-scenario";
  EXPECT_EQ(lines.app.update(lines.host, 1.0, 0.016f).error(), 81u);

  FullFrame teammate;
  // The same fixture is used twice: the line is first accepted and the frame succeeds, then a new
  // line is refused and the frame fails with 81.
  teammate.recorded.parts.scenarios->teammate_line = "[teammate-labels] visible=2";
  EXPECT_TRUE(teammate.app.update(teammate.host, 1.0, 0.016f));
  EXPECT_EQ(teammate.host.lines_of("teammate-labels"), std::vector<std::string>{"[teammate-labels] visible=2"});
  teammate.recorded.parts.scenarios->teammate_line = "[teammate-labels] visible=3";
  teammate.host.rejected_log_category = "teammate-labels";
  EXPECT_EQ(teammate.app.update(teammate.host, 1.0, 0.016f).error(), 81u);
}

// The input route rows, first applicable row wins.
TEST(GameApplicationUpdate, InputRoute) {
  // setup changes a full frame before its only update; route and live are what must be found
  // afterwards.
  struct Row {
    const char* what;
    std::function<void(FullFrame&)> setup;
    std::uint8_t route;
    bool live;
  };
  // The starting point of every row but the first: in a match, player 7 assigned, the relay live
  // and the fixture's same-process authority in place. By itself it gives route 255 with live
  // controls, so whatever a row adds is what changes its result.
  const auto playing = [](FullFrame& f) {
    f.recorded.parts.frontend->state.screen = gp::screen::kLiveMatch;
    f.app.network_mode = 4;
    f.recorded.parts.relay->assigned = 7;
    f.recorded.parts.relay->live = true;
  };
  // Where several conditions hold, the result shows which is asked first. The two respawn rows
  // mark a boundary: with 299 as the ship's last number the route is still 2 and the controls are
  // off, with 300 it is 255 and they are live again.
  const std::vector<Row> rows = {
      {"title screen: map pending", [](FullFrame&) {}, 3, false},
      {"playing", playing, 255, true},
      {"operator panel", [&](FullFrame& f) { playing(f); f.app.controls.operator_panel_open = true; }, 4, true},
      {"eliminated ship with the operator panel open",
       [&](FullFrame& f) {
         // Both the open panel (route 4, controls live) and the eliminated ship (route 2, controls
         // off) apply here. The ship wins, for the route and for the controls.
         playing(f);
         f.app.controls.operator_panel_open = true;
         // Ships are looked up by player number, so the key has to be the 7 that playing assigned.
         f.recorded.parts.relay->ships[7] = {true, 0, 0};
       },
       2, false},
      {"respawning ship", [&](FullFrame& f) { playing(f); f.recorded.parts.relay->ships[7] = {false, 1, 299}; }, 2,
       false},
      {"respawned ship", [&](FullFrame& f) { playing(f); f.recorded.parts.relay->ships[7] = {false, 1, 300}; }, 255,
       true},
      {"observer view", [&](FullFrame& f) { playing(f); f.app.parts.world->camera.normal_view = gp::world::CameraView::Observer; }, 5, false},
      {"replay view byte", [&](FullFrame& f) { playing(f); f.app.parts.arena_presentation->configuration.view = 6; },
       5, false},
      {"lobby not live", [&](FullFrame& f) { playing(f); f.recorded.parts.relay->live = false; }, 1, false},
      {"no link",
       [&](FullFrame& f) {
         // Without the authority in this process the client's connection decides, and 0 counts as
         // no link. The relay is still live, so route 1 has a second cause besides the row above.
         playing(f);
         f.app.authority.reset();
         f.recorded.parts.client->connection = 0;
       },
       1, false},
      {"remote, quiet link, map not staged",
       [&](FullFrame& f) {
         // Dropping the authority makes the frame a remote one. The connection is up but
         // arena_staged was never set, so the map still counts as pending and the route is the
         // title screen's 3.
         playing(f);
         f.app.authority.reset();
         f.app.network_mode = 2;
         f.recorded.parts.client->connection = 2;
       },
       3, false},
      {"remote, staged, preinstalled map matches",
       [&](FullFrame& f) {
         // Network mode 3 is answered by map_matches; the next row uses mode 2, another map status
         // and downloaded_map_matches. Each row sets only its own match flag.
         playing(f);
         f.app.authority.reset();
         f.app.network_mode = 3;
         f.recorded.parts.client->connection = 1;
         f.app.parts.arena_presentation->arena_staged = true;
         f.recorded.parts.client->status = gp::MapStatus{2, true};
         f.recorded.parts.client->map_matches = true;
       },
       255, true},
      {"remote, staged, downloaded map matches",
       [&](FullFrame& f) {
         playing(f);
         f.app.authority.reset();
         f.app.network_mode = 2;
         f.recorded.parts.client->connection = 1;
         f.app.parts.arena_presentation->arena_staged = true;
         f.recorded.parts.client->status = gp::MapStatus{4, true};
         f.recorded.parts.client->downloaded_map_matches = true;
       },
       255, true},
      {"remote, staged, offered map not presented",
       [&](FullFrame& f) {
         // The arena is staged and the link is up as in the row before, but the map status says
         // not presented and no match flag is set, so the route falls back to 3.
         playing(f);
         f.app.authority.reset();
         f.app.network_mode = 2;
         f.recorded.parts.client->connection = 1;
         f.app.parts.arena_presentation->arena_staged = true;
         f.recorded.parts.client->status = gp::MapStatus{3, false};
       },
       3, false},
  };
  for (const auto& row : rows) {
    // Rows must not share a fixture, because several of them remove the authority or change the
    // relay for good.
    FullFrame frame;
    row.setup(frame);
    ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f)) << row.what;
    EXPECT_EQ(frame.recorded.parts.client->input_route(), row.route) << row.what;
    EXPECT_EQ(frame.app.controls.controls_live, row.live) << row.what;
  }
}

TEST(GameApplicationUpdate, OperatorPanelTakesTheBackKey) {
  FullFrame frame;
  frame.app.controls.operator_panel_open = true;
  // While the panel is open, a frame with the back key leaves out frontend.update altogether, so
  // the same key press cannot also act on the screen behind the panel.
  frame.recorded.parts.client->pressed = {gp::InputAction::MenuBack};
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_FALSE(frame.journal.has("frontend.update"));
  // The journal is not cleared in between. It held no frontend.update after the first frame, so
  // the one found now comes from this frame, where another key is pressed.
  frame.recorded.parts.client->pressed = {gp::InputAction::MusicNext};
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_TRUE(frame.journal.has("frontend.update"));
}

TEST(GameApplicationUpdate, OneMusicCommandAFrameAndTheRecordingKey) {
  FullFrame frame;
  // Two music keys are down at once and only one command reaches the relay. The recording key does
  // not count as a music command and is handled in the same frame.
  frame.recorded.parts.client->pressed = {gp::InputAction::MusicPrevious, gp::InputAction::MusicNext,
                                          gp::InputAction::ToggleRecording};
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.recorded.parts.relay->music_commands, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(frame.journal.has("session.toggle_recording"));
  frame.recorded.parts.client->pressed = {gp::InputAction::MusicNowPlaying, gp::InputAction::MusicReplay,
                                          gp::InputAction::ToggleRecording};
  // On the settings screen the music keys still work, but the recording key does nothing.
  frame.recorded.parts.frontend->state.screen = gp::screen::kSettings;
  // Needed because the first frame's session.toggle_recording would otherwise still be found
  // below. The relay's music commands are not cleared, so the expected list holds both frames'
  // commands.
  frame.journal.clear();
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.recorded.parts.relay->music_commands, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(frame.journal.has("session.toggle_recording"));
}

// Title residency lines only on a change, and only on the title screen.
TEST(GameApplicationUpdate, TitleResidencyLines) {
  FullFrame frame;
  auto& residency = static_cast<RecordingModelResidency&>(*frame.app.parts.arena_presentation->model_residency);
  // The assertion inside returns from this lambda only, so a failed frame is reported and the test
  // carries on with the next one.
  const auto frame_with = [&](bool ready, std::uint8_t screen) {
    residency.is_ready = ready;
    frame.recorded.parts.frontend->state.screen = screen;
    ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  };
  // Over the five title frames, lines come from the first (ready), the third (loading) and the
  // fifth (ready again). The second and fourth repeat the state already reported and write
  // nothing.
  frame_with(true, gp::screen::kTitle);
  frame_with(true, gp::screen::kTitle);
  frame_with(false, gp::screen::kTitle);
  frame_with(false, gp::screen::kTitle);
  frame_with(true, gp::screen::kTitle);
  frame_with(false, gp::screen::kSettings);  // leaves the title while loading
  frame_with(true, gp::screen::kSettings);   // ready off the title: no line
  frame_with(true, gp::screen::kTitle);      // back on the title: nothing changed
  // The three lines are those of the title frames alone. The later change to loading and back
  // happened off the title, so the last state reported, ready, still held on the return.
  EXPECT_EQ(frame.host.lines_of("title-residency"),
            (std::vector<std::string>{"[title-residency] state=ready", "[title-residency] state=loading",
                                      "[title-residency] state=ready"}));
}

// The sector-residency window camera against a hand-computed eye and target.
TEST(GameApplicationUpdate, SectorWindowCamera) {
  FullFrame frame;
  // Sectors without a model group are never chosen.
  frame.app.arena.owner.current->prepared.data.tile_size = 4;
  // The entry without a group starts at -9 and would be the lowest of all if it were not skipped.
  // Two of the others start at 3, and the one whose next number is 4 is chosen over the one with
  // 7, although it stands later in the list.
  frame.app.arena.owner.current->model_set = gp::arena_sector_residency::ArenaModelSet{
      {}, {}, {{0, 5, 2, 9, 6}, {std::nullopt, -9, 0, 0, 0}, {1, 3, 7, 5, 11}, {2, 3, 4, 5, 9}}};
  frame.app.parts.arena_presentation->activated = frame.app.arena.owner.current.get();
  // Phase 2 at frame 90, the two numbers the distance d below is worked out from.
  frame.recorded.parts.scenarios->sector = gp::SectorResidencyScenario{2, 90, std::nullopt};
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  // The entry (3, 4, 5, 9): x = 3, z = (4 + 9) / 2 = 6.5; phase 2 at frame 90:
  // d = 42 - 8 * 0.5 = 38; s = 4.
  const auto& camera = frame.app.parts.arena_presentation->camera;
  ASSERT_TRUE(camera);
  // With the figures above, the eye's x is 4 * (3 - 38) = -140 and its z is 4 * 6.5 = 26. The
  // target has the same z and a larger x, 44, so the camera looks straight along the x axis and
  // slightly down.
  EXPECT_EQ(camera->eye, (gp::Vec3{4.0f * (3.0f - 38.0f), 12.0f, 26.0f}));
  EXPECT_EQ(camera->target, (gp::Vec3{44.0f, 2.0f, 26.0f}));
  EXPECT_FALSE(camera->up);
  EXPECT_EQ(camera->field_of_view_degrees, 55.0f);
  EXPECT_EQ(camera->far_distance, 20000.0f);
  // The presentation's focus follows the eye, and the scenario gets the same camera written back.
  EXPECT_EQ(frame.app.parts.arena_presentation->configuration.focus, camera->eye);
  EXPECT_EQ(frame.recorded.parts.scenarios->sector->camera, camera);

  FullFrame missing;
  // The only entry has no group, so there is no sector to look at, and the frame fails with 84
  // instead of falling back to the title camera.
  missing.app.arena.owner.current->model_set =
      gp::arena_sector_residency::ArenaModelSet{{}, {}, {{std::nullopt, 1, 1, 1, 1}}};
  missing.recorded.parts.scenarios->sector = gp::SectorResidencyScenario{};
  EXPECT_EQ(missing.app.update(missing.host, 1.0, 0.016f).error(), 84u);
}

TEST(GameApplicationUpdate, ScenarioCameraOverridesAndFocusPin) {
  FullFrame frame;
  // Each scenario camera gets an eye of its own, so comparing the camera tells which one was used.
  gp::Camera beam = valid_camera();
  beam.eye = {1.0f, 2.0f, 3.0f};
  gp::Camera relay = valid_camera();
  relay.eye = {7.0f, 8.0f, 9.0f};
  gp::Camera deployable = valid_camera();
  deployable.eye = {4.0f, 4.0f, 4.0f};
  // This camera stays held for the rest of the test. The later cameras therefore have to win over
  // it, not merely replace an empty slot.
  frame.recorded.parts.scenarios->held.sustained_beam = beam;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.app.parts.arena_presentation->camera, beam);
  // The deployable camera is laid over from its first stage on, not only
  // once the live camera follows it (from the request on).
  frame.recorded.parts.scenarios->held.deployable = deployable;
  // Stage 0 is the first stage, the lowest at which the camera has to be laid over.
  frame.recorded.parts.scenarios->held.deployable_stage = 0;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.app.parts.arena_presentation->camera, deployable);
  EXPECT_EQ(frame.app.parts.arena_presentation->configuration.focus, deployable.eye);
  frame.recorded.parts.scenarios->held.relay_deployment = relay;
  // With the pin set, the relay camera takes over the view, but the focus keeps the deployable
  // camera's eye from the frame before. Without the pin it would have moved to the relay's eye, as
  // it did in the last step.
  frame.app.parts.arena_presentation->configuration.focus_pin = 1;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.app.parts.arena_presentation->camera, relay);
  EXPECT_EQ(frame.app.parts.arena_presentation->configuration.focus, deployable.eye);
}

TEST(GameApplicationUpdate, PublicationRequest) {
  FullFrame frame;
  // The first pair differs from the second, so the height of 1440 checked below can only have come
  // from the first.
  frame.host.display_metrics = qorv_host_api::DisplayMetrics{2560, 1440, 1280, 720};
  frame.recorded.parts.client->status = gp::MapStatus{1, false};
  frame.app.parts.match_ui->lobby_state = gp::match_ui::LobbyView{};
  frame.app.parts.match_ui->lobby_state->slots = {{1, 1, true, false, "one"}, {3, 2, true, false, "three"}};
  // The viewer's number selects the lobby slot that starts with 3, whose second number is 2; that
  // is the local team expected in the request. The slot of player 1 would give 1.
  frame.app.parts.match_ui->viewer_player_id = 3;
  // A real ship file is read from the source tree and prepared, so the test needs QORV_SOURCE_DIR
  // to point at it.
  const auto ship = vevo_daza_dove::prepare(qorv_testing::read_file(
      std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json"));
  ASSERT_TRUE(ship);
  // The client gets only the address, so ship has to stay alive through the updates below, and the
  // request must carry that very address.
  frame.recorded.parts.client->ship = &*ship;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.25f));
  EXPECT_EQ(frame.app.parts.arena_presentation->drawable_height, 1440u);
  // Refers into the vector that later frames append to, so everything about this request is
  // checked before the next publishing update.
  const auto& request = frame.recorded.parts.arena_presentation->published.back();
  EXPECT_TRUE(request.map_loading);
  EXPECT_EQ(request.local_team, 2);
  EXPECT_EQ(request.delta, 0.25f);
  // The world presentation publishes the presented world with the client's
  // installed ship.
  EXPECT_EQ(request.world, frame.app.parts.world.get());
  EXPECT_EQ(request.installed_ship, &*ship);
  EXPECT_FALSE(request.archive_screen);
  // The interface stage draws for the client core and the frontend.
  EXPECT_EQ(request.client, frame.app.parts.client.get());
  EXPECT_EQ(request.frontend, frame.app.parts.frontend.get());
  EXPECT_EQ(request.match_interface, frame.app.parts.match_ui.get());
  frame.app.parts.frontend->state.screen = gp::screen::kSystemsArchive;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.25f));
  EXPECT_TRUE(frame.recorded.parts.arena_presentation->published.back().archive_screen);
  // A zero in the second pair gives a drawable height of 0, even though the first pair still says
  // 1440.
  frame.host.display_metrics = qorv_host_api::DisplayMetrics{2560, 1440, 0, 720};
  frame.app.parts.arena_presentation->activated = nullptr;
  // The count is taken before the update, to show that a frame without an activated arena succeeds
  // and yet publishes nothing.
  const auto published = frame.recorded.parts.arena_presentation->published.size();
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.25f));
  EXPECT_EQ(frame.app.parts.arena_presentation->drawable_height, 0u);
  EXPECT_EQ(frame.recorded.parts.arena_presentation->published.size(), published);
}

// The progressive level-of-detail verification's lines follow the model
// residency report.
TEST(GameApplicationUpdate, ProgressiveVerificationLines) {
  // Builds a state in which all the lines can be written. The failing cases at the end start from
  // it and spoil one thing each, so their code 90 has one cause.
  const auto progressive_frame = [](FullFrame& frame) {
    auto& residency = static_cast<RecordingModelResidency&>(*frame.app.parts.arena_presentation->model_residency);
    residency.manifest = qorv_game_product_testing::one_model_manifest(1);
    gp::ProgressiveVerification p;
    p.scene_ready = true;
    p.moving = true;
    p.ready_report_pending = true;
    p.ship_digest.emplace();
    p.ship_digest->fill(0xab);
    // The first model is in the manifest and has 512 instances. The second is not in it but has no
    // instances, so it neither gets a line nor fails the frame.
    p.models = {{"models/m1.glb", 1, 512}, {"models/unused.glb", 2, 0}};
    // 120 is a multiple of 60, so the motion line is due in the very first frame.
    p.samples = 120;
    p.camera = valid_camera();
    p.camera->eye[2] = -42.5f;
    p.meshes = 1024;
    p.resident = 900;
    p.morphs = 12;
    p.dithers = 3;
    p.morphing_samples = 40;
    frame.app.parts.arena_presentation->progressive = p;
    frame.host.display_metrics = qorv_host_api::DisplayMetrics{1920, 1080, 1920, 1080};
  };
  FullFrame frame;
  progressive_frame(frame);
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  const auto lines = frame.host.lines_of("progressive-stress");
  // One ready line, one line for the single model in use, and one motion line.
  ASSERT_EQ(lines.size(), 3u);
  std::string ship_digest;
  // The digest is 32 bytes of 0xab, which print as "ab" 32 times, 64 characters in all.
  for (int i = 0; i < 32; ++i) ship_digest += "ab";
  EXPECT_EQ(lines[0], "[progressive-stress] ready scene=moving-v1 ships=512 meshes=1024 settledFrames=180 shipSha256=" +
                          ship_digest + " drawableHeight=1080 cameraStepSeconds=0.016666667");
  // Only the two ends of the line are compared, since the digest between them belongs to the model
  // in the manifest and is not spelled out here.
  EXPECT_TRUE(lines[1].starts_with("[progressive-stress-resource] path=models/m1.glb sha256=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" instances=512")) << lines[1];
  EXPECT_EQ(lines[2],
            "[progressive-stress-motion] samples=120 cameraZ=-42.5 meshes=1024 resident=900 morphs=12 dithers=3 "
            "morphingSamples=40");
  // The ready report is written once; the motion line at every multiple of 60.
  frame.app.parts.arena_presentation->progressive->samples = 121;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 0.016f));
  EXPECT_EQ(frame.host.lines_of("progressive-stress").size(), 3u);

  FullFrame no_digest;
  progressive_frame(no_digest);
  no_digest.app.parts.arena_presentation->progressive->ship_digest.reset();
  EXPECT_EQ(no_digest.app.update(no_digest.host, 1.0, 0.016f).error(), 90u);
  FullFrame unresolved;
  progressive_frame(unresolved);
  // Like the unused model this one is missing from the manifest, but it has one instance, and a
  // model in use must be found there.
  unresolved.app.parts.arena_presentation->progressive->models.push_back({"models/m3.glb", 3, 1});
  EXPECT_EQ(unresolved.app.update(unresolved.host, 1.0, 0.016f).error(), 90u);
  FullFrame no_camera;
  progressive_frame(no_camera);
  no_camera.app.parts.arena_presentation->progressive->camera.reset();
  EXPECT_EQ(no_camera.app.update(no_camera.host, 1.0, 0.016f).error(), 90u);
  FullFrame rejected;
  progressive_frame(rejected);
  rejected.host.rejected_log_category = "progressive-stress";
  EXPECT_EQ(rejected.app.update(rejected.host, 1.0, 0.016f).error(), 90u);
}

// A frontend whose frame opens the settings screen when asked to, and
// which takes the recorder's snapshots as the real one does, noting the
// frame time each came with.
class OpeningFrontend : public qorv_game_product_testing::RecordingFrontend {
 public:
  using RecordingFrontend::RecordingFrontend;
  // Asks for one opening only: update clears it as it reads it, so the screen is set on that frame
  // and the frontend is left alone on the following ones.
  bool open = false;
  std::vector<double> snapshot_deltas;
  std::optional<gp::FrontendAction> update(gp::ClientApplication& client, const gp::GameArenaCandidate* arena,
                                           float delta) override {
    // The screen changes before the base class runs, so the rest of the same frame already sees
    // the settings screen.
    if (std::exchange(open, false)) state.screen = gp::screen::kSettings;
    return RecordingFrontend::update(client, arena, delta);
  }
  void accept_recording_snapshot(const qorv_host_api::GameplayRecordingSnapshot& snapshot, double delta) override {
    snapshot_deltas.push_back(delta);
    // Calls the product's own frontend directly, past the recording class, so that the snapshot is
    // really taken in and not only noted.
    GameFrontend::accept_recording_snapshot(snapshot, delta);
  }
};

// A relay playing track 1 of a combat situation, 12.5 s of 200 s in.
class PlayingRelay : public qorv_game_product_testing::RecordingRelay {
 public:
  using RecordingRelay::RecordingRelay;
  gp::music::RelayMusic::NowPlaying music_now_playing() override {
    // The track's position and length travel as the raw bits of their floats inside an integer
    // array. The test reads them back as 12.5 and 200, which fails if the bits are converted as
    // numbers on the way.
    return {std::array<std::uint32_t, 3>{1, std::bit_cast<std::uint32_t>(12.5f), std::bit_cast<std::uint32_t>(200.0f)},
            0, gp::music::MusicSituation::Combat};
  }
};

// The settings screen's frame: its opened line once each time it opens,
// the music playing copied into its menu, and the recorder's snapshot
// handed over with the frame time (the saved-clip notice runs on it).
TEST(GameApplicationUpdate, TheSettingsScreenIsFedEachFrame) {
  FullFrame frame;
  auto owned = std::make_unique<OpeningFrontend>(frame.journal);
  // Taken before ownership moves into the application. The fixture's recorded frontend is no
  // longer the installed one from there on, so this test works through front and gives it a title
  // camera again.
  OpeningFrontend& front = *owned;
  front.state.title_camera = valid_camera();
  frame.app.parts.frontend = std::move(owned);
  frame.app.parts.relay = std::make_unique<PlayingRelay>(frame.journal);
  front.settings_opened = "[player-settings] opened screen=hub route=title rows=8";
  // The host has to offer a snapshot, otherwise there would be nothing to hand to the frontend.
  frame.host.recording = qorv_host_api::GameplayRecordingSnapshot{};

  // Each call is one frame of 0.25 s on a clock that stands still; the later check on the snapshot
  // times counts these calls.
  const auto step = [&](bool open) {
    front.open = open;
    return frame.app.update(frame.host, 100.0, 0.25f).has_value();
  };
  ASSERT_TRUE(step(false));
  EXPECT_TRUE(frame.host.lines_of("player-settings").empty());
  ASSERT_TRUE(step(true));
  // The screen is still open from the frame before, so no second line may appear.
  ASSERT_TRUE(step(false));
  EXPECT_EQ(frame.host.lines_of("player-settings"),
            std::vector<std::string>{"[player-settings] opened screen=hub route=title rows=8"});
  // Closed and opened again: the line again.
  front.state.screen = gp::screen::kTitle;
  ASSERT_TRUE(step(false));
  ASSERT_TRUE(step(true));
  EXPECT_EQ(frame.host.lines_of("player-settings").size(), 2u);

  const gp::SettingsNowPlaying& playing = front.state.settings_menu.now_playing;
  EXPECT_EQ(playing.track, 1u);
  EXPECT_EQ(playing.position, 12.5f);
  EXPECT_EQ(playing.duration, 200.0f);
  EXPECT_EQ(playing.situation, static_cast<std::uint8_t>(gp::music::MusicSituation::Combat));
  // Five steps ran, so five snapshots came, each with the frame time of 0.25. Some of those frames
  // were on the title screen, so the hand-over does not wait for the settings to be open.
  EXPECT_EQ(front.snapshot_deltas, std::vector<double>(5, 0.25));

  // Nothing playing: no situation to show.
  FullFrame quiet;
  ASSERT_TRUE(quiet.app.update(quiet.host, 1.0, 0.016f));
  // 255 stands for no situation and is no member of the set that Combat belongs to, so the menu
  // can tell silence from a real one.
  EXPECT_EQ(quiet.recorded.parts.frontend->state.settings_menu.now_playing.situation, 255u);

  // A refused opened line is a broken invariant, as the title's lines are.
  FullFrame refused;
  auto opening = std::make_unique<OpeningFrontend>(refused.journal);
  opening->state.title_camera = valid_camera();
  opening->settings_opened = "[player-settings] opened screen=hub route=title rows=8";
  // The screen opens in the first frame, which makes the line due at once; the host refuses it and
  // the frame fails with 81.
  opening->open = true;
  refused.app.parts.frontend = std::move(opening);
  refused.host.rejected_log_category = "player-settings";
  EXPECT_EQ(refused.app.update(refused.host, 1.0, 0.016f).error(), 81u);
}


// The soak's completion reads what the client heard and drew: every frame,
// after the relay presented, the authority gets the relay audio's record
// and the arena presentation's measurement as ledgers, each absent while
// the client has none.
TEST(GameApplicationUpdate, TheSoakGetsTheFramesLedgersAfterTheRelay) {
  FullFrame frame;
  auto* authority = static_cast<RecordingAuthority*>(frame.app.authority.get());
  // Only with this set does the authority take ledgers. The golden frame runs without it and so
  // has no such call.
  authority->publisher = true;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 1.0f / 60.0f));
  const auto& calls = frame.journal.calls;
  const auto delivered = std::find(calls.begin(), calls.end(), "authority.deliver_power_grid_ledgers");
  ASSERT_NE(delivered, calls.end());
  // Directly after the relay's step, so the audio record already covers what this frame presented.
  EXPECT_EQ(*std::prev(delivered), "relay.present");
  ASSERT_EQ(authority->ledgers.size(), 1u);
  // The delivery takes place even when the client has neither record; both halves are then empty,
  // not filled with zeros.
  EXPECT_FALSE(authority->ledgers[0].first);
  EXPECT_FALSE(authority->ledgers[0].second);

  auto& relay = *frame.recorded.parts.relay;
  // The record is created and switched on first, and only then given distinct numbers, so that a
  // swapped field would show up below.
  relay.audio_evidence.emplace().enable();
  relay.audio_evidence->observed_frames = 5;
  relay.audio_evidence->frame_sources_high_water = 33;
  relay.audio_evidence->semantic_suppressions = 2;
  relay.audio_evidence->semantic_high_water = 4;
  auto& presentation = *frame.recorded.parts.arena_presentation;
  // Turning observation on creates the measurement that the next lines write through.
  presentation.observe_presentation(true);
  presentation.observation->frames = 6;
  presentation.observation->mesh_peak = 900;
  presentation.observation->paint_peak = 120;
  presentation.observation->deployable_mesh_peak = 22;
  presentation.observation->visible_deployable_mesh_peak = 11;
  presentation.observation->deployable_peak = 2;
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 1.0f / 60.0f));
  ASSERT_EQ(authority->ledgers.size(), 2u);
  const auto& [audio, drawn] = authority->ledgers[1];
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->observed_frames, 5u);
  // The capacities are not set in this test: the application adds them to the counts, so that a
  // peak such as 33 sources can be judged against its limit of 512.
  EXPECT_EQ(audio->frame_capacity, 512);
  EXPECT_EQ(audio->semantic_voice_capacity, 27);
  EXPECT_EQ(audio->frame_sources_high_water, 33);
  EXPECT_EQ(audio->semantic_suppressions, 2u);
  EXPECT_EQ(audio->semantic_high_water, 4);
  ASSERT_TRUE(drawn);
  // Compared as a whole, so every peak must land in its own field: 900 meshes, 120 paints, 22
  // deployable meshes of which 11 are visible, and 2 deployables, each beside its capacity.
  EXPECT_EQ(*drawn, (gp::PowerGridAiPresentationLedger{.observed_frames = 6,
                                                       .mesh_capacity = 8192,
                                                       .mesh_high_water = 900,
                                                       .ui_paint_capacity = 2048,
                                                       .ui_paint_high_water = 120,
                                                       .deployable_mesh_capacity = 396,
                                                       .deployable_mesh_high_water = 22,
                                                       .visible_deployable_mesh_high_water = 11,
                                                       .deployable_capacity = 36,
                                                       .deployable_high_water = 2}));

  // Without the soak nothing is handed over.
  authority->publisher = false;
  // Both records still exist on the client, so it is the authority's setting alone that stops the
  // delivery, and the count stays at 2.
  ASSERT_TRUE(frame.app.update(frame.host, 1.0, 1.0f / 60.0f));
  EXPECT_EQ(authority->ledgers.size(), 2u);
}

}  // namespace

}  // namespace game_application_update_test
