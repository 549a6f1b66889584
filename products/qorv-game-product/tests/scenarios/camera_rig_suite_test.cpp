// The camera rig suite's plain parts: the clock and its timeline, the
// open-air spot over the shipped arena, the cockpit residency count, the
// cockpit flight's judgement, the cockpit panel's texts over a real
// presentation frame, the verdict's evidence and the suite's log rules.
#include "qorv_game_product/scenarios/camera_rig_suite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_presentation/presentation_frame.h"
#include "support/fake_product_host.h"
#include "support/packaged_arenas.h"

namespace camera_rig_suite_test {
namespace {

namespace rig = qorv_game_product::camera_rig;
namespace qp = qorv_presentation;
using rig::TimelineStage;

// ---- the clock and the timeline ----

TEST(CameraRigClock, AFrameAdvancesTheClockByItsDeltaClampedToATenth) {
  struct Row {
    float clock;
    float delta;
    float expected;
  };
  // A delta that is NaN adds nothing. A clock that is NaN or negative restarts from 0 with the
  // frame's own delta still added, so one bad value cannot stick in the clock.
  const Row rows[] = {
      {0.0f, 0.016f, 0.016f},
      {1.0f, 0.5f, 1.1f},   // a long frame counts a tenth only
      {1.0f, -0.2f, 1.0f},  // time never runs back
      {1.0f, NAN, 1.0f},
      {NAN, 0.05f, 0.05f},  // a bad clock starts again
      {-3.0f, 0.05f, 0.05f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.clock << " + " << row.delta);
    EXPECT_FLOAT_EQ(rig::advance_clock(row.clock, row.delta), row.expected);
  }
}

TEST(CameraRigTimeline, EachMarkStartsItsStageWithItsModeAndPitch) {
  rig::CameraRigSuiteState state;
  struct Row {
    float t;
    TimelineStage stage;
    std::uint8_t mode;
    std::int16_t pitch;
  };
  // From 0.4 on, each row is the exact moment its stage begins, so a mark belongs to the stage it
  // starts: 0.399 is still Target and 0.4 is Tactical.
  const Row rows[] = {
      {0.0f, TimelineStage::Target, rig::kTargetMode, 500},
      {0.399f, TimelineStage::Target, rig::kTargetMode, 500},
      {0.4f, TimelineStage::Tactical, rig::kTacticalMode, 500},
      {3.6f, TimelineStage::Cockpit, rig::kCockpitMode, 500},
      {5.2f, TimelineStage::Chase, rig::kPlayerMode, 0},
      {5.7f, TimelineStage::Observer, rig::kObserverMode, 500},
      {6.2f, TimelineStage::Replay, rig::kReplayMode, 0},
      {7.0f, TimelineStage::Return, rig::kPlayerMode, 0},
      {7.4f, TimelineStage::Residency, rig::kCockpitMode, 500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.t);
    EXPECT_EQ(rig::timeline_stage(row.t), row.stage);
    const rig::FrameRequest request = rig::frame_request(state, row.t);
    EXPECT_EQ(request.mode, row.mode);
    EXPECT_EQ(request.pitch, row.pitch);
    EXPECT_FALSE(request.lift || request.forward || request.yaw != 0);
  }
}

TEST(CameraRigTimeline, AfterTheCyclesTheCockpitFlightLiftsTurnsBothWaysThenHoldsAndReturns) {
  rig::CameraRigSuiteState state;
  // A time past 7.4 is in the residency stage, where the half being counted picks the view: the
  // cockpit in the last row of the test above, the chase view here.
  state.cockpit_half = false;
  EXPECT_EQ(rig::frame_request(state, 8.0f).mode, rig::kPlayerMode);  // a chase half
  EXPECT_EQ(rig::frame_request(state, 8.0f).pitch, 0);
  // With the cycles complete the half no longer matters: cockpit_half is still false, yet the
  // requests below are for the cockpit.
  state.cycles = rig::kResidencyCycles;
  struct Row {
    std::uint16_t samples;
    bool lift;
    bool forward;
    std::int8_t yaw;
  };
  // The rows take the first and last sample of each part: 60 samples of lift, 90 of forward flight
  // turning one way, 90 turning the other, and from 240 on no input.
  const Row rows[] = {{0, true, false, 0},   {59, true, false, 0},   {60, false, true, 1},
                      {149, false, true, 1}, {150, false, true, -1}, {239, false, true, -1},
                      {240, false, false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.samples);
    state.motion.samples = row.samples;
    // The time is the same for each row, since the flight goes by its sample count and not by the
    // clock.
    const rig::FrameRequest request = rig::frame_request(state, 30.0f);
    EXPECT_EQ(request.mode, rig::kCockpitMode);
    EXPECT_EQ(request.lift, row.lift);
    EXPECT_EQ(request.forward, row.forward);
    EXPECT_EQ(request.yaw, row.yaw);
  }
  // The sight passed: the cockpit stays a second, still, then the chase view.
  state.sight_done = true;
  // sight_done alone does not end the cockpit view; sight_hold has to reach 1.0, and at exactly
  // 1.0 the view changes.
  state.sight_hold = 0.95f;
  const rig::FrameRequest held = rig::frame_request(state, 30.0f);
  EXPECT_EQ(held.mode, rig::kCockpitMode);
  EXPECT_FALSE(held.forward || held.lift || held.yaw != 0);
  state.sight_hold = 1.0f;
  const rig::FrameRequest back = rig::frame_request(state, 30.0f);
  EXPECT_EQ(back.mode, rig::kPlayerMode);
  EXPECT_EQ(back.pitch, 0);
}

// ---- the tactical relocation ----

TEST(CameraRigRelocation, TheCellNearestTheCentreWinsAndAnEqualOneLaterInTheScanDoesNot) {
  // A 4 x 4 grid: its centre lies between the middle four cells, all equally
  // near; the scan meets (1, 1) first, row by row.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open{{2, 2}, {1, 2}, {2, 1}, {1, 1}, {0, 0}};
  // Holds open by reference, so assigning a new list below changes the answers. The list's own
  // order has no effect: the scan decides between equal cells.
  const auto is_open = [&open](std::uint32_t c, std::uint32_t r) {
    return std::find(open.begin(), open.end(), std::pair{c, r}) != open.end();
  };
  EXPECT_EQ(rig::nearest_qualifying_cell(4, 4, is_open), (std::array<std::uint32_t, 2>{1, 1}));
  // Both cells are equally near, half a cell from the centre on each axis. Row 1 is scanned before
  // row 2, so the answer, column first, is (2, 1).
  open = {{2, 2}, {2, 1}};
  EXPECT_EQ(rig::nearest_qualifying_cell(4, 4, is_open), (std::array<std::uint32_t, 2>{2, 1}));
  // On a 5 x 5 grid the centre cell itself is nearest; far cells lose.
  open = {{0, 0}, {4, 4}, {2, 3}};
  // The centre cell (2, 2) is not open. (2, 3) is one cell from it, while the corners are two away
  // on both axes.
  EXPECT_EQ(rig::nearest_qualifying_cell(5, 5, is_open), (std::array<std::uint32_t, 2>{2, 3}));
  open = {};
  EXPECT_EQ(rig::nearest_qualifying_cell(5, 5, is_open), std::nullopt);
}

TEST(CameraRigRelocation, TheShippedArenaGivesAnOpenAirSpotOutsideItsCameraVolumes) {
  const auto rift = qorv_game_product_testing::packaged_default_arena();
  const auto& data = rift.prepared.data;
  const auto spot = rig::choose_tactical_spot(rift.prepared, {0.0f, 0.0f, 1.0f});
  ASSERT_TRUE(spot);
  const float tile = static_cast<float>(data.tile_size);
  // The placement is the middle of the cell, so cell 3 would lie 3.5 tiles from the grid's origin.
  // The height is the support plus 3.75.
  EXPECT_FLOAT_EQ(spot->placement[0], tile * (static_cast<float>(spot->cell[0]) + 0.5f));
  EXPECT_FLOAT_EQ(spot->placement[2], tile * (static_cast<float>(spot->cell[1]) + 0.5f));
  EXPECT_FLOAT_EQ(spot->placement[1], spot->support + 3.75f);
  for (const auto& volume : data.camera_volumes) {
    // The weight must be exactly 0: any positive weight, however slight, would mean the volume
    // still has a part in the view from this spot.
    EXPECT_EQ(qorv_arena_data::collision_query::camera_volume_blend_weight(volume, spot->placement[0],
                                                                           spot->placement[1], spot->placement[2]),
              0.0f)
        << volume.id;
  }
  // The same arena asked again answers alike: the scan is deterministic.
  const auto again = rig::choose_tactical_spot(rift.prepared, {0.0f, 0.0f, 1.0f});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cell, spot->cell);
}

TEST(CameraRigRelocation, AnArenaWithoutANavigableCellHasNoSpotSoTheTacticalStageFails) {
  auto rift = qorv_game_product_testing::packaged_default_arena();
  auto& nav = rift.prepared.data.navigation;
  std::fill(nav.walkable_words.begin(), nav.walkable_words.end(), 0u);
  EXPECT_EQ(rig::choose_tactical_spot(rift.prepared, {0.0f, 0.0f, 1.0f}), std::nullopt);
  // Every cell blocked is the same.
  auto blocked = qorv_game_product_testing::packaged_default_arena();
  auto& planes = blocked.prepared.data.navigation;
  // Sets all 64 bits of each word. The walkable plane stays as shipped, so here the blocked plane
  // alone rules the cells out.
  std::fill(planes.blocked_words.begin(), planes.blocked_words.end(), ~std::uint64_t{0});
  EXPECT_EQ(rig::choose_tactical_spot(blocked.prepared, {0.0f, 0.0f, 1.0f}), std::nullopt);
}

// ---- the cockpit residency ----

TEST(CameraRigResidency, TwelveFramesInTheExpectedHalfFlipItAndAWrongFrameRestartsTheCount) {
  rig::CameraRigSuiteState state;
  std::vector<rig::ResidencyLine> lines;
  const auto frames = [&](std::uint8_t mode, int count) {
    for (int i = 0; i < count; ++i) {
      if (const auto ended = rig::step_residency(state, mode)) lines.push_back(*ended);
    }
  };
  frames(rig::kCockpitMode, 11);
  EXPECT_TRUE(lines.empty());
  // One wrong frame discards the eleven before it. If they were kept, the first of the next eleven
  // would already end the half, and the second check for no lines would fail.
  frames(rig::kPlayerMode, 1);  // the camera left the cockpit too soon
  EXPECT_EQ(state.half_frames, 0);
  frames(rig::kCockpitMode, 11);
  EXPECT_TRUE(lines.empty());
  frames(rig::kCockpitMode, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].cycle, 1);
  EXPECT_TRUE(lines[0].cockpit);
  EXPECT_EQ(state.cycles, 0);  // a cycle ends with its chase half
  frames(rig::kCockpitMode, 5);  // the cockpit is the wrong half now
  frames(rig::kPlayerMode, 12);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].cycle, 1);
  EXPECT_FALSE(lines[1].cockpit);
  EXPECT_EQ(state.cycles, 1);

  for (int cycle = 2; cycle <= 10; ++cycle) {
    frames(rig::kCockpitMode, 12);
    frames(rig::kPlayerMode, 12);
  }
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.back().cycle, 10);
  EXPECT_FALSE(lines.back().cockpit);
  EXPECT_EQ(state.cycles, rig::kResidencyCycles);
  // Twice the length of a half, so a count still running would have added a line.
  frames(rig::kCockpitMode, 24);  // done: nothing more is counted
  EXPECT_EQ(lines.size(), 20u);
}

// ---- the cockpit flight ----

rig::MotionSample sample_at(std::uint64_t generation, float x, float heading_degrees, std::uint32_t speed) {
  const float radians = heading_degrees * 0.017453292f;
  rig::MotionSample s;
  s.generation = generation;
  s.position = {x, 10.0f, 0.0f};
  // Heading 0 points along +z and 90 along +x. With y at 0 the vector has unit length, so the dot
  // product of two samples is the cosine of the turn between them.
  s.forward = {std::sin(radians), 0.0f, std::cos(radians)};
  s.live_speed = speed;
  s.panel_error = 0.001f;
  s.head_clearance = 0.1f;
  return s;
}

TEST(CameraRigMotion, TheFlightMeasuresTravelDistanceTurnAndSpeedFromItsFirstSample) {
  rig::MotionTrack track;
  ASSERT_TRUE(rig::add_motion_sample(track, sample_at(1, 0.0f, 0.0f, 0)));
  ASSERT_TRUE(rig::add_motion_sample(track, sample_at(2, 5.0f, 30.0f, 12)));
  ASSERT_TRUE(rig::add_motion_sample(track, sample_at(3, 2.0f, 10.0f, 12)));
  EXPECT_EQ(track.samples, 3);
  // Travel runs from the first position to the last, 0 to 2, and is not the path of 5 + 3 = 8; the
  // largest distance keeps the 5 reached on the way.
  EXPECT_FLOAT_EQ(track.travel, 2.0f);
  EXPECT_FLOAT_EQ(track.largest_distance, 5.0f);
  // The turn is kept as a cosine, so the widest turn is the smallest value: 30 degrees gives about
  // 0.866, and the later 10 degrees, about 0.985, does not replace it.
  EXPECT_NEAR(track.smallest_alignment, std::cos(30.0f * 0.017453292f), 1e-6f);
  EXPECT_TRUE(track.live_speed_changed);
  // Three samples are enough here, so motion_sufficient does not itself ask for the full 240.
  EXPECT_TRUE(rig::motion_sufficient(track));

  // The same publication twice fails, and every sample after it too.
  EXPECT_EQ(rig::add_motion_sample(track, sample_at(3, 2.0f, 10.0f, 12)).error(), "duplicate published frame");
  // Generation 4 is new and repeats nothing; it is refused because a track that has failed once
  // stays failed.
  EXPECT_EQ(rig::add_motion_sample(track, sample_at(4, 2.0f, 10.0f, 12)).error(),
            "motion evidence previously failed");
  EXPECT_EQ(track.samples, 3);
}

TEST(CameraRigMotion, EachThresholdDecidesAlone) {
  rig::MotionTrack passing;
  passing.samples = 240;
  // Travel, distance and turn sit exactly on their limits, so this also shows that the limits
  // themselves pass.
  passing.travel = 1.0f;
  passing.largest_distance = 3.0f;
  passing.smallest_alignment = rig::kTurnCosine;  // exactly fifteen degrees
  passing.live_speed_changed = true;
  EXPECT_TRUE(rig::motion_sufficient(passing));

  struct Row {
    const char* name;
    void (*spoil)(rig::MotionTrack&);
  };
  // Each row spoils one value and leaves the rest passing. For the turn that is the next float
  // above kTurnCosine, since a larger cosine means a smaller turn.
  const Row rows[] = {
      {"travel", [](rig::MotionTrack& t) { t.travel = 0.99f; }},
      {"distance", [](rig::MotionTrack& t) { t.largest_distance = 2.99f; }},
      {"turn", [](rig::MotionTrack& t) { t.smallest_alignment = std::nextafter(rig::kTurnCosine, 1.0f); }},
      {"speed", [](rig::MotionTrack& t) { t.live_speed_changed = false; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rig::MotionTrack track = passing;
    row.spoil(track);
    EXPECT_FALSE(rig::motion_sufficient(track));
  }
}

// ---- the cockpit panel and the verdict ----

qp::UiTextStyle style() { return *qp::UiTextStyle::with_family("Inter"); }

qp::UiPaintGeometry at(std::uint64_t key) {
  qp::UiPaintGeometry g;
  g.bounds = {0, 0, 40, 12};
  g.clip = {0, 0, 640, 480};
  g.key = key;
  return g;
}

TEST(CameraRigCockpit, ThePanelMustReadLiveValuesAndNeverNoSignal) {
  struct Row {
    std::vector<const char*> texts;
    const char* failure;  // none: the panel passes
  };
  // Either rocket name is accepted. The fourth row has both faults, no signal and no live
  // readings, and NO SIGNAL is the one reported, so it takes precedence.
  const Row rows[] = {
      {{"CAP 80%", "SHIELD 100%", "ARMOR 100%", "KINETIC RKT"}, nullptr},
      {{"CAP 80%", "SHIELD 100%", "ARMOR 100%", "EMP RKT"}, nullptr},
      {{"CAP 80%", "SHIELD 100%", "ARMOR 100%", "KINETIC RKT", "NO SIGNAL"}, "cockpit instruments read NO SIGNAL"},
      {{"NO SIGNAL", "UNAVAILABLE"}, "cockpit instruments read NO SIGNAL"},
      {{"SHIELD 100%", "ARMOR 100%", "KINETIC RKT"}, "missing live cockpit reading"},
      {{"CAP 80%", "SHIELD 100%", "ARMOR 100%"}, "missing live cockpit reading"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.texts.size());
    qp::PresentationFrame frame({4, 16, 16, 0}, 0, true);
    std::uint64_t key = 1;
    for (const char* text : row.texts) ASSERT_TRUE(frame.world_ui->ui.push_ui_text(at(key++), text, style()));
    const auto checked = rig::check_cockpit_texts(frame);
    if (row.failure == nullptr) {
      EXPECT_TRUE(checked);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), row.failure);
    }
  }
}

TEST(CameraRigVerdict, OnlyTheFullEvidenceCallsForTheVerdict) {
  EXPECT_TRUE(rig::verdict_due(rig::kVerdictEvidence));
  EXPECT_TRUE(rig::verdict_due(rig::kVerdictEvidence | 0x1000));  // bits above the twelve do not count
  EXPECT_FALSE(rig::verdict_due(rig::kVerdictEvidence & ~rig::kReplayCannon));
  EXPECT_FALSE(rig::verdict_due(rig::kVerdictEvidence & ~rig::kObserverCycled));
  EXPECT_FALSE(rig::verdict_due(rig::kVerdictEvidence | rig::kSuitePassed));  // written once
}

TEST(CameraRigLog, ControlCharactersAndSizesOutsideTheLimitsAreFailures) {
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host(journal);
  EXPECT_TRUE(rig::camera_rig_log(host, 1, "[camera] replay exited"));
  EXPECT_FALSE(rig::camera_rig_log(host, 1, ""));
  EXPECT_FALSE(rig::camera_rig_log(host, 1, "[camera] two\nlines"));
  EXPECT_FALSE(rig::camera_rig_log(host, 1, "[camera] tab\there"));
  // 131072 characters, 128 KiB, is the longest accepted length; one more is refused.
  EXPECT_TRUE(rig::camera_rig_log(host, 1, std::string(131072, 'a')));
  EXPECT_FALSE(rig::camera_rig_log(host, 1, std::string(131073, 'a')));
  // Of the six calls above two succeeded, and the four refused texts left nothing in the host's
  // log.
  ASSERT_EQ(host.logs.size(), 2u);
  EXPECT_EQ(host.logs[0].category, "camera-rig-scenario");
  EXPECT_EQ(host.logs[0].message, "[camera] replay exited");
  // The same text was accepted at the start, so this failure comes from the host, and
  // camera_rig_log passes it on to its caller.
  host.rejected_log_category = "*";  // the host refuses to write
  EXPECT_FALSE(rig::camera_rig_log(host, 1, "[camera] replay exited"));
}

}  // namespace
}  // namespace camera_rig_suite_test
