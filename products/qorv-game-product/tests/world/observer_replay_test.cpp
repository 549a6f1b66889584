// The observer and replay views through the real camera update: the replay
// starts only from a long enough recording, plays at presentation speed and
// returns to chase past its newest frame, its subject steps with the
// previous- and next-subject presses and gives way when it vanishes, and
// the observer follows the chosen ship in play.
#include "qorv_game_product/world/observer_replay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"

namespace qorv_game_product::world {
namespace observer_replay_test {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;

constexpr std::uint8_t kOwner = 3;

// Where a slot's ship was recorded at a tick: far from the live world, so
// that a camera framing the recording is told apart from the live chase.
std::array<float, 3> recorded_position(std::uint8_t slot, std::uint64_t tick) {
  return {1000.0f + 100.0f * slot, 40.0f, static_cast<float>(tick)};
}

ReplaySubject recorded(std::uint8_t slot, std::uint64_t tick, float pitch = 0.0f) {
  ReplaySubject s;
  s.frame.has_ship = 1;
  s.frame.present = 1;
  s.frame.hull = 100.0f;
  s.frame.player_slot = slot;
  s.frame.position = recorded_position(slot, tick);
  s.frame.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  s.frame.cannon_pitch = pitch;
  return s;
}

InterpolatedShipFrame live_ship(std::uint8_t slot, float hull = 100.0f) {
  InterpolatedShipFrame ship;
  ship.player_slot = slot;
  ship.present = 1;
  ship.hull = hull;
  ship.position = {10.0f * slot, 5.0f, 0.0f};
  ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  return ship;
}

float distance(const Vec3& a, const std::array<float, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The owner's live match with a recording in the ring, stepped through the
// camera frame by frame at 60 frames a second.
struct Viewing {
  InterpolatedWorldFrame world;
  ReplayRing ring;
  CameraFrameInput input;
  CameraState state;

  explicit Viewing(std::initializer_list<std::uint8_t> live = {kOwner}) {
    for (const std::uint8_t slot : live) world.push(live_ship(slot));
    input.world_frame = &world;
    input.has_owner = true;
    input.owner_slot = kOwner;
    input.match_status_present = true;
    input.match_live = true;
    input.frame_delta = 1.0f / 60.0f;
    input.replay_ring = &ring;
  }

  // Frames of ticks first..last, each recording the slots `slots_at` gives.
  void record(std::uint64_t first, std::uint64_t last,
              const std::function<std::vector<std::uint8_t>(std::uint64_t)>& slots_at) {
    for (std::uint64_t tick = first; tick <= last; ++tick) {
      ReplayObservationFrame frame;
      frame.tick = tick;
      for (const std::uint8_t slot : slots_at(tick)) frame.subjects[frame.subject_count++] = recorded(slot, tick);
      ASSERT_TRUE(ring.push(frame)) << tick;
    }
  }
  void record(std::uint64_t first, std::uint64_t last, std::vector<std::uint8_t> slots) {
    record(first, last, [slots](std::uint64_t) { return slots; });
  }

  bool frame() { return update_camera(state, input); }
  bool press(bool next) {
    (next ? input.controls.next_subject_pressed : input.controls.previous_subject_pressed) = true;
    const bool changed = frame();
    input.controls = {};
    return changed;
  }
  std::uint8_t subject() const { return state.replay->subject_slot; }
};

TEST(ReplayView, StartsOnlyFromMoreThanNineteenFramesAndNeverAdvancesOnItsFirstFrame) {
  for (const std::uint64_t frames : {0u, 19u, 20u}) {
    Viewing v;
    v.record(5, 4 + frames, {kOwner});
    for (int i = 0; i < 3; ++i) v.frame();
    v.input.requested_view = CameraView::Replay;
    const bool changed = v.frame();
    const std::string label = std::to_string(frames) + " frames";
    EXPECT_FALSE(changed) << label;  // chase to chase, or into the replay
    if (frames < 20) {
      EXPECT_EQ(v.state.normal_view, CameraView::Player) << label;
      EXPECT_EQ(v.state.replay, nullptr) << label;
      EXPECT_FALSE(v.state.observed_subject.present) << label;
      // The chase camera goes on from a fresh rig.
      ASSERT_TRUE(v.state.camera) << label;
      EXPECT_LT(distance(v.state.camera->eye, v.world.ships()[0].position), 50.0f) << label;
      continue;
    }
    ASSERT_EQ(v.state.normal_view, CameraView::Replay);
    ASSERT_NE(v.state.replay, nullptr);
    EXPECT_EQ(v.state.replay->time, 5.0f);
    EXPECT_EQ(v.state.replay->timeline.size(), 20u);
    EXPECT_EQ(v.subject(), kOwner);
    EXPECT_TRUE(v.state.observed_subject.present);
    EXPECT_EQ(v.state.observed_subject.slot, kOwner);
    // The rig frames the recorded ship with the replay's parameters.
    ASSERT_TRUE(v.state.camera);
    EXPECT_LT(distance(v.state.camera->eye, recorded_position(kOwner, 5)), 50.0f);
    EXPECT_EQ(v.state.camera->field_of_view_degrees, 64.0f);
    EXPECT_EQ(v.state.camera->near_distance, 0.1f);
  }
}

TEST(ReplayView, AFullRingPlaysForAboutTwelveSecondsAndReturnsToChasePastItsNewestTick) {
  Viewing v;
  v.record(1, 240, {kOwner});
  v.input.requested_view = CameraView::Replay;
  ASSERT_FALSE(v.frame());
  ASSERT_EQ(v.state.normal_view, CameraView::Replay);

  int frames = 1;
  bool changed = false;
  float last_time = 0.0f;
  while (v.state.normal_view == CameraView::Replay && frames < 2000) {
    last_time = v.state.replay->time;
    changed = v.frame();
    ++frames;
    if (v.state.replay) {
      // Presentation speed: a third of a tick each 1/60 s, the rig on the
      // recorded ship where the replay stands.
      ASSERT_NEAR(v.state.replay->time - last_time, 1.0f / 3.0f, 1e-3f);
      ASSERT_TRUE(v.state.observed_subject.present);
      ASSERT_LT(distance(v.state.camera->eye, recorded_position(kOwner, 0)), 300.0f);
    }
  }
  EXPECT_NEAR(frames / 60.0, 12.0, 0.1);
  EXPECT_LE(last_time, 240.0f);
  EXPECT_EQ(v.state.normal_view, CameraView::Player);
  EXPECT_TRUE(changed);  // back to chase is a change of the normal view
  EXPECT_EQ(v.state.replay, nullptr);
  EXPECT_FALSE(v.state.observed_subject.present);
  // The request stays applied: the chase view holds.
  v.frame();
  EXPECT_EQ(v.state.normal_view, CameraView::Player);
}

TEST(ReplayView, ThePressesStepThroughTheRecordedShipsWithWrapAround) {
  Viewing v;
  v.input.owner_slot = 9;
  v.record(1, 200, {2, 5, 9});
  v.input.requested_view = CameraView::Replay;
  v.frame();
  ASSERT_EQ(v.subject(), 9);

  v.press(true);
  EXPECT_EQ(v.subject(), 2);
  EXPECT_EQ(v.state.observed_subject.slot, 2);
  ASSERT_TRUE(v.state.replay->sample);
  EXPECT_EQ(v.state.replay->sample->frame.player_slot, 2);
  v.press(false);
  EXPECT_EQ(v.subject(), 9);
  v.press(true);
  v.press(true);
  EXPECT_EQ(v.subject(), 5);

  // Both keys at once cancel out; from a slot not recorded any press gives
  // the lowest.
  v.input.controls.next_subject_pressed = v.input.controls.previous_subject_pressed = true;
  v.frame();
  EXPECT_EQ(v.subject(), 5);
  v.state.replay->subject_slot = 4;
  v.press(false);
  EXPECT_EQ(v.subject(), 2);
}

TEST(ReplayView, AVanishedShipGivesWayToTheLowestSlotAndAnEmptyStretchStillAdvances) {
  Viewing v;
  // The owner (3) is recorded until tick 20, ship 8 until 40, nothing after.
  v.record(1, 60, [](std::uint64_t tick) {
    std::vector<std::uint8_t> slots;
    if (tick <= 20) slots.push_back(kOwner);
    if (tick <= 40) slots.push_back(8);
    return slots;
  });
  v.input.requested_view = CameraView::Replay;
  v.frame();
  ASSERT_EQ(v.subject(), kOwner);

  while (v.state.replay->time < 20.5f) v.frame();
  EXPECT_EQ(v.subject(), kOwner);  // still recorded in the earlier frame of the pair
  while (v.state.replay->time < 21.5f) v.frame();
  EXPECT_EQ(v.subject(), 8);
  ASSERT_TRUE(v.state.replay->sample);
  EXPECT_EQ(v.state.replay->sample->frame.player_slot, 8);

  while (v.state.replay->time < 41.0f) v.frame();
  const Camera held = *v.state.camera;
  const float before = v.state.replay->time;
  v.frame();
  EXPECT_FALSE(v.state.replay->sample);
  EXPECT_FLOAT_EQ(v.state.replay->time - before, 1.0f);  // a whole tick, not a third
  EXPECT_EQ(*v.state.camera, held);                        // nothing to frame: the last camera stays
}

TEST(ReplayView, StartsOnTheObservedShipElseTheOwnerElseTheLowestSlot) {
  struct Row {
    const char* name;
    std::optional<std::uint8_t> observed;
    bool has_owner;
    std::uint8_t expected;
  };
  const Row rows[] = {
      {"observed ship recorded", 7, true, 7},
      {"observed ship not recorded", 6, true, kOwner},
      {"no owner", std::nullopt, false, 1},
      {"neither recorded", 6, true, 1},
  };
  for (const Row& row : rows) {
    Viewing v;
    const bool owner_recorded = std::string(row.name) != "neither recorded";
    v.record(1, 30, owner_recorded ? std::vector<std::uint8_t>{1, kOwner, 7} : std::vector<std::uint8_t>{1, 7});
    v.input.has_owner = row.has_owner;
    if (row.observed) v.state.observed_subject = {true, *row.observed};
    v.input.requested_view = CameraView::Replay;
    v.frame();
    ASSERT_NE(v.state.replay, nullptr) << row.name;
    EXPECT_EQ(v.subject(), row.expected) << row.name;
  }
}

TEST(ReplayView, AScenariosReplayStartsWhereTheOwnersCannonFirstMoved) {
  for (const bool scenario : {false, true}) {
    Viewing v;
    for (std::uint64_t tick = 1; tick <= 30; ++tick) {
      ReplayObservationFrame frame;
      frame.tick = tick;
      frame.subjects[frame.subject_count++] = recorded(1, tick, 0.5f);
      frame.subjects[frame.subject_count++] = recorded(kOwner, tick, tick >= 12 ? -0.02f : 0.005f);
      ASSERT_TRUE(v.ring.push(frame));
    }
    v.state.observed_subject = {true, 1};
    if (scenario) v.state.normal_view_override = static_cast<std::uint8_t>(CameraView::Replay);
    v.input.requested_view = CameraView::Replay;
    v.frame();
    ASSERT_NE(v.state.replay, nullptr);
    EXPECT_EQ(v.state.replay->time, scenario ? 12.0f : 1.0f);
    EXPECT_EQ(v.subject(), scenario ? kOwner : 1);
    ASSERT_TRUE(v.state.replay->sample);
    EXPECT_EQ(v.state.replay->sample->frame.cannon_pitch, scenario ? -0.02f : 0.5f);
  }
}

TEST(ReplayView, AForcedTacticalViewOrANewRequestDropsTheReplay) {
  Viewing v;
  v.record(1, 100, {kOwner});
  v.input.requested_view = CameraView::Replay;
  v.frame();
  for (int i = 0; i < 30; ++i) v.frame();
  ASSERT_GT(v.state.replay->time, 5.0f);

  v.input.force_tactical = true;
  EXPECT_FALSE(v.frame());
  EXPECT_EQ(v.state.normal_view, CameraView::Tactical);
  EXPECT_EQ(v.state.replay, nullptr);
  EXPECT_FALSE(v.state.observed_subject.present);
  // Released, the replay view comes back and starts over.
  v.input.force_tactical = false;
  EXPECT_FALSE(v.frame());
  EXPECT_EQ(v.state.normal_view, CameraView::Replay);
  ASSERT_NE(v.state.replay, nullptr);
  EXPECT_EQ(v.state.replay->time, 1.0f);

  v.input.requested_view = CameraView::Observer;
  v.frame();
  EXPECT_EQ(v.state.normal_view, CameraView::Observer);
  EXPECT_EQ(v.state.replay, nullptr);
}

TEST(ObserverView, FollowsTheChosenShipAndThePressesStepIt) {
  Viewing v({2, kOwner, 9});
  // Cycling never leads into the observer or replay views.
  for (int i = 0; i < 8; ++i) {
    v.input.controls.view_cycle_pressed = true;
    v.frame();
    ASSERT_LT(static_cast<int>(v.state.normal_view), static_cast<int>(CameraView::Observer));
  }
  v.input.controls = {};
  v.input.requested_view = CameraView::Observer;
  v.frame();
  ASSERT_EQ(v.state.normal_view, CameraView::Observer);
  EXPECT_TRUE(v.state.observed_subject.present);
  EXPECT_EQ(v.state.observed_subject.slot, kOwner);

  const std::uint8_t expected[] = {9, 2, kOwner};
  for (const std::uint8_t slot : expected) {
    v.press(true);
    EXPECT_EQ(v.state.observed_subject.slot, slot);
  }
  v.press(false);
  EXPECT_EQ(v.state.observed_subject.slot, 2);
  // The rig settles behind the observed ship.
  for (int i = 0; i < 300; ++i) v.frame();
  EXPECT_LT(distance(v.state.camera->eye, v.world.ships()[0].position), 45.0f);
  EXPECT_GT(distance(v.state.camera->eye, v.world.ships()[2].position), 60.0f);

  // With no hull left anywhere nothing is observed, and the rig follows the
  // first ship in play.
  for (auto& ship : v.world.ships()) ship.hull = 0.0f;
  v.world.ships()[0].present = 0;
  for (int i = 0; i < 300; ++i) v.frame();
  EXPECT_FALSE(v.state.observed_subject.present);
  EXPECT_LT(distance(v.state.camera->eye, v.world.ships()[1].position), 45.0f);

  // Back in chase the observed ship is forgotten.
  for (auto& ship : v.world.ships()) ship.hull = 50.0f;
  v.frame();
  ASSERT_TRUE(v.state.observed_subject.present);
  v.input.requested_view = CameraView::Player;
  v.frame();
  EXPECT_FALSE(v.state.observed_subject.present);
}

TEST(ReplayPresentation, TheOrdnanceSeekTakesTheOldestFrameOfAFlareWithTwoFullValues) {
  const auto with_flare = [](std::uint64_t tick, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    ReplaySubject s = recorded(4, tick);
    s.flare_state = 1;
    s.flare_id = 77;
    s.status_value = 1000;
    s.permille_a = a;
    s.permille_b = b;
    s.permille_c = c;
    return s;
  };
  ReplayRing ring;
  for (std::uint64_t tick = 1; tick <= 30; ++tick) {
    ReplayObservationFrame frame;
    frame.tick = tick;
    frame.subjects[frame.subject_count++] = recorded(2, tick);
    if (tick == 8) frame.subjects[frame.subject_count++] = with_flare(tick, 1000, 1000, 1000);  // three full
    if (tick == 11 || tick == 20) frame.subjects[frame.subject_count++] = with_flare(tick, 1000, 0, 1000);
    if (tick == 15) frame.subjects[frame.subject_count++] = with_flare(tick, 1000, 1000, 0);
    ASSERT_TRUE(ring.push(frame));
  }
  ReplayPresentation replay;
  replay.timeline = ReplayTimeline(ring);
  replay.time = 3.0f;
  replay.subject_slot = 2;

  EXPECT_EQ(seek_ordnance_replay(replay, 2), std::nullopt);  // no flare of that ship
  EXPECT_EQ(replay.time, 3.0f);
  EXPECT_EQ(replay.subject_slot, 2);

  EXPECT_EQ(seek_ordnance_replay(replay, 4), true);
  EXPECT_EQ(replay.time, 11.0f);
  EXPECT_EQ(replay.subject_slot, 4);
  ASSERT_TRUE(replay.sample);
  EXPECT_EQ(replay.sample->flare_id, 77u);
  EXPECT_EQ(replay.sample->frame.position, recorded_position(4, 11));

  ReplayPresentation empty;
  EXPECT_EQ(seek_ordnance_replay(empty, 4), std::nullopt);
}

}  // namespace
}  // namespace observer_replay_test
}  // namespace qorv_game_product::world
