// The replay through the world presentation's frame update: what the live
// match records is played back as the ghost the publication draws, heard
// with its listener and flybys, sought to a decoy flare, and left for the
// chase view at its end.
#include <gtest/gtest.h>

#include <algorithm>

#include "qorv_game_product/world/observer_replay.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_testing/counting_allocator.h"
#include "world/scripted_world.h"

namespace qorv_game_product {
namespace replay_presentation_test {
namespace {

using world::CameraView;
using world_test::authority_of;
using world_test::ScriptedRelay;
using world_test::WorldHost;
using world_test::world_of;

constexpr std::uint8_t kOwner = 0;
constexpr std::uint8_t kFlarePilot = 1;
constexpr std::uint64_t kFlareId = 4242;

class ReplayPresentationTest : public ::testing::Test {
 protected:
  ReplayPresentationTest() {
    input.host = &host;
    input.relay = &relay;
    relay.world = world_of(4);
    relay.owner = kOwner;
    relay.live_match(4);
    relay.authority = authority_of(*relay.world, 10);
  }

  void step(float delta = 1.0f / 60.0f) {
    input.frame_delta = delta;
    ASSERT_TRUE(presentation.update(input));
  }

  // From now on pilot 1 keeps a live decoy flare and two of its three
  // permille values full (the authority's default has all three full).
  void arm_flare() {
    relay::StrategicPresentation strategic;
    strategic.pilot_count = 1;
    strategic.pilots[0].name = *qorv_protocol::StrategicActorId::try_new("player-1");
    strategic.pilots[0].flare_active = true;
    strategic.pilots[0].flare_id = kFlareId;
    relay.strategic = strategic;
    relay.projectiles[40] = world::RelayProjectile{40, {7.0f, 3.0f, 1.0f}, {0.0f, 9.0f, 0.0f}, 3, true, kFlarePilot};
    relay.authority->ships[kFlarePilot].status = (std::uint64_t{1000} << 20) | 1000;
  }

  std::vector<AudioFact> take_facts() {
    std::vector<AudioFact> out = relay.facts;
    relay.facts.clear();
    return out;
  }

  WorldHost host;
  ScriptedRelay relay;
  WorldPresentation presentation;
  WorldPresentationInput input;
};

TEST_F(ReplayPresentationTest, PlaysTheRecordingAsAGhostHeardWithItsFlybysUntilItReturnsToChase) {
  step(0.01f);
  const Vec3 eye = presentation.latest_camera()->eye;
  // Ship 3 races past the camera: the recording holds its flyby.
  relay.world->ships()[3].position = {eye[0] + 30.0f, eye[1], eye[2]};
  relay.world->ships()[3].velocity = {200.0f, 0.0f, 0.0f};
  for (int i = 0; i < 30; ++i) step(0.05f);
  ASSERT_EQ(presentation.replay_ring.size(), 30u);
  EXPECT_FALSE(presentation.replay_sample);

  input.requested_view = CameraView::Replay;
  (void)take_facts();
  step();
  ASSERT_EQ(presentation.camera.normal_view, CameraView::Replay);
  ASSERT_TRUE(presentation.replay_sample);
  EXPECT_EQ(presentation.replay_sample->frame.player_slot, kOwner);
  EXPECT_EQ(presentation.replay_sample->frame.position, relay.world->ships()[kOwner].position);

  int frames = 1;
  bool heard_replay = false;
  bool heard_flyby = false;
  while (presentation.camera.normal_view == CameraView::Replay && frames < 1000) {
    for (const AudioFact& fact : take_facts()) {
      if (fact.kind == 1) {
        EXPECT_EQ(fact.mode, 3u);
        heard_replay = true;
      }
      if (fact.kind == 3) {
        EXPECT_EQ(fact.id, 4u);  // slot 3, plus one
        EXPECT_EQ(fact.mode, 1u);
        EXPECT_EQ(fact.sequence, 0u);
        EXPECT_EQ(fact.vector, (std::array<float, 3>{200.0f, 0.0f, 0.0f}));
        heard_flyby = true;
      }
    }
    ASSERT_TRUE(presentation.replay_sample);
    step();
    ++frames;
  }
  EXPECT_TRUE(heard_replay);
  EXPECT_TRUE(heard_flyby);
  // 30 ticks from the first at 20 a second.
  EXPECT_NEAR(frames / 60.0, 1.5, 0.05);
  EXPECT_EQ(presentation.camera.normal_view, CameraView::Player);
  EXPECT_FALSE(presentation.replay_sample);
  ASSERT_FALSE(host.preference_writes.empty());
  EXPECT_EQ(host.preference_writes.back().second, "chase");
  step();
  for (const AudioFact& fact : take_facts()) {
    EXPECT_NE(fact.kind, 3u);
    if (fact.kind == 1) {
      EXPECT_EQ(fact.mode, 1u);
    }
  }
}

TEST_F(ReplayPresentationTest, TheOrdnanceSeekJumpsToTheOldestRecordedFlare) {
  for (int i = 0; i < 10; ++i) step(0.05f);
  arm_flare();
  for (int i = 0; i < 15; ++i) step(0.05f);
  EXPECT_FALSE(presentation.seek_acceptance_ordnance_replay(kFlarePilot));  // no replay yet

  input.requested_view = CameraView::Replay;
  step();
  ASSERT_TRUE(presentation.camera.replay);
  EXPECT_EQ(presentation.camera.replay->time, 1.0f);
  EXPECT_FALSE(presentation.seek_acceptance_ordnance_replay(3));  // never flew a flare
  EXPECT_EQ(presentation.camera.replay->time, 1.0f);

  ASSERT_TRUE(presentation.seek_acceptance_ordnance_replay(kFlarePilot));
  EXPECT_EQ(presentation.camera.replay->time, 11.0f);
  EXPECT_EQ(presentation.camera.observed_subject.slot, kFlarePilot);
  ASSERT_TRUE(presentation.replay_sample);
  EXPECT_EQ(presentation.replay_sample->frame.player_slot, kFlarePilot);
  EXPECT_EQ(presentation.replay_sample->flare_id, kFlareId);
  EXPECT_EQ(presentation.replay_sample->flare_position, (std::array<float, 3>{7.0f, 3.0f, 1.0f}));
  // The replay goes on from there, following the flare's pilot.
  step();
  ASSERT_TRUE(presentation.camera.replay);
  EXPECT_EQ(presentation.camera.replay->subject_slot, kFlarePilot);
  EXPECT_GT(presentation.camera.replay->time, 11.0f);

  // Reset drops the replay with its ghost.
  presentation.reset();
  EXPECT_FALSE(presentation.camera.replay);
  EXPECT_FALSE(presentation.replay_sample);
  EXPECT_FALSE(presentation.seek_acceptance_ordnance_replay(kFlarePilot));
}

// A replay allocates its frozen copy when it starts and nothing while it
// runs (but the text of the log lines a frame writes).
TEST_F(ReplayPresentationTest, ARunningReplayAllocatesNothing) {
  host.keep_lines = false;
  for (int i = 0; i < 40; ++i) step(0.05f);
  input.requested_view = CameraView::Replay;
  step();
  step();
  int quiet_frames = 0;
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_TRUE(presentation.camera.replay);
    const std::uint64_t lines = host.log_writes;
    const std::uint64_t before = qorv_testing::allocation_count();
    step();
    const std::uint64_t allocations = qorv_testing::allocation_count() - before;
    if (host.log_writes != lines) continue;
    ++quiet_frames;
    ASSERT_EQ(allocations, 0u) << "frame " << frame;
  }
  EXPECT_GT(quiet_frames, 40);
}

}  // namespace
}  // namespace replay_presentation_test
}  // namespace qorv_game_product
