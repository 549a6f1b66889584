// The world presentation's record and frame update: the stored normal view,
// reset and retirement of the cosmetic world, the replay capture driven by
// the frame time, the cockpit's materialization block, and the impact and
// listener facts handed to the relay.
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_game_product/world/cosmetic_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "veva_varu/panic.h"

#include "qorv_testing/counting_allocator.h"
#include "world/scripted_world.h"

namespace qorv_game_product {
namespace world_presentation_test {
namespace {

using world::CameraView;
using world_test::authority_of;
using world_test::ScriptedRelay;
using world_test::WorldHost;
using world_test::world_of;

// The load tests seed the host under this key, and the store test expects writes under the same
// one, so a preference written in one session can be read in the next.
constexpr std::string_view kKey = "camera.normal-view-v1";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A fresh host, relay and presentation for each test. The input holds pointers to the host and
// relay, so a test scripts the next frame by changing those objects in place and calling step().
// Whatever it sets in the input stays set for later steps.
class WorldUpdate : public ::testing::Test {
 protected:
  // Only the frame time is overwritten here. The result is the update's own, so callers wrap it in
  // ASSERT_TRUE; an ignored failure would leave the later checks reading a half-updated record.
  std::expected<void, std::uint32_t> step(float delta = 1.0f / 60.0f) {
    input.frame_delta = delta;
    return presentation.update(input);
  }

  WorldHost host;
  ScriptedRelay relay;
  WorldPresentation presentation;
  // Takes the addresses of two sibling members. They stay valid because both live in the same
  // fixture object as the input.
  WorldPresentationInput input = [this] {
    WorldPresentationInput in;
    in.host = &host;
    in.relay = &relay;
    return in;
  }();
};

TEST(CameraPreference, OnlyTheExactTextTacticalLoadsTheTacticalView) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool read_fails;
    CameraView view;
  };
  // The near misses show that the match is on exact bytes: no case folding, no trimming. A text
  // that fails to match gives the chase view, the same as no text at all.
  const Row rows[] = {
      {"tactical", "tactical", false, CameraView::Tactical},
      {"capitalised", "Tactical", false, CameraView::Player},
      {"trailing space", "tactical ", false, CameraView::Player},
      {"chase", "chase", false, CameraView::Player},
      {"not UTF-8", std::string("tactic\xff", 7), false, CameraView::Player},
      {"missing", std::nullopt, false, CameraView::Player},
      {"read fails", "tactical", true, CameraView::Player},
  };
  for (const Row& row : rows) {
    WorldHost host;
    // With nullopt the key is left out entirely, which is a different case from a key holding some
    // other text.
    if (row.stored) host.preferences[std::string(kKey)] = *row.stored;
    // The failing row still stores "tactical", so a Player result there can come only from the
    // failed read and not from the text.
    host.preference_fails = row.read_fails;
    WorldPresentation presentation;
    // Starts from a view that no row expects, so the checks below prove that the load assigned
    // normal_view rather than found it already right.
    presentation.camera.normal_view = CameraView::Replay;
    presentation.load_camera_preference(host);
    EXPECT_EQ(presentation.camera.normal_view_preference, row.view) << row.name;
    EXPECT_EQ(presentation.camera.normal_view, row.view) << row.name;
    EXPECT_EQ(presentation.camera_mode(), static_cast<std::uint8_t>(row.view)) << row.name;
  }

  // An overridden view stays; only the preference changes.
  WorldHost host;
  host.preferences[std::string(kKey)] = "tactical";
  WorldPresentation presentation;
  // A reset leaves 255 in this field, so 5 stands for an override in force. The load must then
  // update the preference without moving the camera off Observer.
  presentation.camera.normal_view_override = 5;
  presentation.camera.normal_view = CameraView::Observer;
  presentation.load_camera_preference(host);
  EXPECT_EQ(presentation.camera.normal_view_preference, CameraView::Tactical);
  EXPECT_EQ(presentation.camera.normal_view, CameraView::Observer);
}

TEST_F(WorldUpdate, AChosenChaseOrTacticalViewIsStoredAndNoOtherView) {
  struct Row {
    CameraView request;
    std::optional<std::string> written;
    CameraView shown;
  };
  // The rows are one sequence, not separate cases. A write depends on a change of view, so each
  // row starts from the view the row before it left: Player writes "chase" because CloseChase was
  // showing. Reordering the rows can change what is expected of them.
  const Row rows[] = {
      {CameraView::Tactical, "tactical", CameraView::Tactical},
      {CameraView::CloseChase, std::nullopt, CameraView::CloseChase},
      {CameraView::Player, "chase", CameraView::Player},
      {CameraView::Target, std::nullopt, CameraView::Target},
      {CameraView::Observer, std::nullopt, CameraView::Observer},
      // Nothing recorded to replay: the view falls back to chase at once,
      // which is a change to chase.
      {CameraView::Replay, "chase", CameraView::Player},
      {CameraView::Tactical, "tactical", CameraView::Tactical},
  };
  for (const Row& row : rows) {
    // Emptied for each row so that the size check counts the writes of this one step.
    host.preference_writes.clear();
    input.requested_view = row.request;
    ASSERT_TRUE(step());
    ASSERT_EQ(presentation.camera.normal_view, row.shown);
    if (row.written) {
      ASSERT_EQ(host.preference_writes.size(), 1u) << static_cast<int>(row.request);
      EXPECT_EQ(host.preference_writes[0].first, kKey);
      EXPECT_EQ(host.preference_writes[0].second, *row.written);
      // Checked only when something was written. For views such as Target or Observer the
      // preference keeps an earlier choice and differs from the view shown.
      EXPECT_EQ(presentation.camera.normal_view_preference, row.shown);
    } else {
      EXPECT_TRUE(host.preference_writes.empty()) << static_cast<int>(row.request);
    }
  }
}

TEST_F(WorldUpdate, RetireDestroysOnlyTheCosmeticWorldsHostWorldAndOnlyOnce) {
  // All counts are zero even for the second retirement, which follows launch counters of 4, 1 and
  // 0. The reset before it has to clear them, or the line would read spawned=4 and retired=1.
  const std::string line =
      "world-presentation [world-presentation] phase=scene-retiring event=projectile-launch spawned=0 active=0 "
      "retired=0 evictedAtCapacity=0 duplicatePresented=0";

  // Without a cosmetic world the host world may be the in-process
  // authority's: it is left alone.
  presentation.retire(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 0);

  relay.world = world_of(6);
  // Ten steps of one replay period each, so the ring holds frames and its emptiness after the
  // reset means something.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(step(0.05f));
  ASSERT_FALSE(presentation.replay_ring.empty());
  // Owning this object is what entitles the presentation to destroy the host's physics world. It
  // is put in place by hand, as are the lists and flags below, so that the reset and retirement
  // have something to clear.
  presentation.cosmetic_physics = std::make_unique<world::RenderedCosmeticDestructionPhysics>();
  presentation.cosmetic_ready.set = true;
  presentation.arena_label = "rift-crucible";
  presentation.authority_tower_fragments.resize(3);
  presentation.authority_wreck_hulls.resize(2);
  presentation.tower_fragments_valid = true;
  presentation.transient_effects.resize(2);
  presentation.cooling_wreckage.resize(1);
  presentation.projectile_launch_counters = {4, 1, 0};

  // Order matters: reset() is given no host, so it cannot end the host's world itself. If it
  // dropped the cosmetic physics, the retirement that follows would find none and the count would
  // stay at 0.
  presentation.reset();
  presentation.retire(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  EXPECT_FALSE(presentation.cosmetic_physics);
  EXPECT_FALSE(presentation.cosmetic_ready.set);
  EXPECT_FALSE(presentation.world_frame);
  EXPECT_TRUE(presentation.replay_ring.empty());
  // The clock restarts together with the ring. A ring emptied under a running clock would begin
  // its next recording at a high tick.
  EXPECT_EQ(presentation.replay_clock.tick, 0u);
  EXPECT_TRUE(presentation.retained_roster.empty());
  EXPECT_FALSE(presentation.arena_label);
  EXPECT_FALSE(presentation.latest_camera());
  EXPECT_TRUE(presentation.authority_tower_fragments.empty());
  EXPECT_TRUE(presentation.authority_wreck_hulls.empty());
  EXPECT_FALSE(presentation.tower_fragments_valid);
  EXPECT_TRUE(presentation.transient_effects.empty());
  EXPECT_TRUE(presentation.cooling_wreckage.empty());

  // A second retirement destroys nothing and says so again.
  presentation.retire(host);
  EXPECT_EQ(host.physics_worlds_destroyed, 1);
  // One line for each of the three retire() calls, whether or not a host world was destroyed.
  EXPECT_EQ(host.lines, (std::vector<std::string>{line, line, line}));
}

TEST_F(WorldUpdate, ResetKeepsThePreferredViewAndDropsTheRest) {
  host.preferences[std::string(kKey)] = "tactical";
  presentation.load_camera_preference(host);
  // Observer is shown but not stored as a preference, so after this step the view and the
  // preference differ and the reset has to choose between them.
  input.requested_view = CameraView::Observer;
  ASSERT_TRUE(step());
  ASSERT_EQ(presentation.camera.normal_view, CameraView::Observer);
  // Both are set after the step, so nothing but the reset can have cleared them. Arming the
  // elimination camera takes no more than a marker value.
  presentation.camera.normal_view_override = 5;
  presentation.camera.elimination_camera.marker = 1;

  presentation.reset();
  EXPECT_EQ(presentation.camera.normal_view, CameraView::Tactical);
  EXPECT_EQ(presentation.camera.normal_view_override, 255);
  EXPECT_FALSE(presentation.camera.elimination_camera.armed());
  // The interval goes back to 0.05 s, one sampling period, and not to zero.
  EXPECT_FLOAT_EQ(presentation.listener_motion.interval, 0.05f);
}

TEST_F(WorldUpdate, TheReplayClockRunsWithoutAWorldButRecordsOnlyWithOne) {
  ASSERT_TRUE(step(0.05f));
  ASSERT_TRUE(step(0.1f));
  // 0.05 s gives one period and 0.1 s two more, so the clock stands at 3 although there was no
  // world to record.
  EXPECT_EQ(presentation.replay_clock.tick, 3u);
  EXPECT_TRUE(presentation.replay_ring.empty());

  // A broken frame time counts as none.
  relay.world = world_of(3);
  // A NaN or infinity added to the clock's remainder would stay there and spoil each later frame.
  // The good step after the loop shows that the remainder survived: it yields exactly one period.
  for (const float delta : {-0.2f, kNaN, kInf, -kInf}) {
    ASSERT_TRUE(step(delta));
    EXPECT_EQ(presentation.replay_clock.tick, 3u) << delta;
    EXPECT_TRUE(presentation.replay_ring.empty()) << delta;
  }

  ASSERT_TRUE(step(0.05f));
  ASSERT_EQ(presentation.replay_ring.size(), 1u);
  // The first recorded frame carries tick 4, not 1, because the clock counted the three periods
  // that passed without a world.
  EXPECT_EQ(presentation.replay_ring.back().tick, 4u);
}

// Every ship of a full match is recorded, one frame per 0.05 s, and a long
// frame records at most five.
TEST_F(WorldUpdate, AFullMatchRecordsEveryShipOncePerPeriod) {
  relay.world = world_of(24);
  for (int frame = 0; frame < 60; ++frame) ASSERT_TRUE(step(1.0f / 60.0f));
  // One second at 0.05 s a period is 20 frames. The tolerance of one covers rounding in the sum of
  // sixty steps of 1/60 s.
  EXPECT_NEAR(static_cast<double>(presentation.replay_ring.size()), 20.0, 1.0);
  for (std::size_t i = 0; i < presentation.replay_ring.size(); ++i) {
    ASSERT_EQ(presentation.replay_ring[i].subject_count, 24) << i;
    if (i > 0) {
      // Consecutive ticks show that no period was skipped or recorded twice, which the size alone
      // would not.
      ASSERT_EQ(presentation.replay_ring[i].tick, presentation.replay_ring[i - 1].tick + 1);
    }
  }

  const std::size_t before = presentation.replay_ring.size();
  const std::uint64_t tick = presentation.replay_clock.tick;
  // Ten periods fit in 0.5 s, but the frame is held to five. The clock advances by the same five,
  // so the ticks in the ring stay consecutive even across a stall.
  ASSERT_TRUE(step(0.5f));
  EXPECT_EQ(presentation.replay_clock.tick, tick + 5);
  EXPECT_EQ(presentation.replay_ring.size(), before + 5);
  EXPECT_EQ(presentation.replay_ring.back().tick, tick + 5);
}

TEST_F(WorldUpdate, TheRingKeepsIncreasingTicksAndDropsItsOldestWhenFull) {
  relay.world = world_of(2);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(step(0.05f));
  ASSERT_EQ(presentation.replay_ring.back().tick, 10u);

  // A clock set back records nothing until it passes the newest frame.
  presentation.replay_clock.tick = 5;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(step(0.05f));
  EXPECT_EQ(presentation.replay_ring.size(), 10u);
  ASSERT_TRUE(step(0.05f));
  EXPECT_EQ(presentation.replay_ring.size(), 11u);
  EXPECT_EQ(presentation.replay_ring.back().tick, 11u);

  // The clock goes from 11 to 251. The ring then spans ticks 12 to 251, which is 240 frames or 12
  // seconds, and ticks 1 to 11 have been dropped from the front.
  for (int i = 0; i < 240; ++i) ASSERT_TRUE(step(0.05f));
  EXPECT_EQ(presentation.replay_ring.size(), world::ReplayRing::kCapacity);
  EXPECT_EQ(presentation.replay_ring.back().tick, 251u);
  EXPECT_EQ(presentation.replay_ring.front().tick, 12u);
}

TEST_F(WorldUpdate, ReplaySubjectsCarryTheirAuthorityStatusAndMarkers) {
  relay.world = world_of(4);
  relay.owner = 2;
  relay.authority = authority_of(*relay.world, 90);
  // A reference into the relay's authority frame: the edits below reach the update directly, and
  // it holds only while relay.authority is not assigned anew.
  auto& record = relay.authority->ships[1];
  // The fields are packed from the lowest bit up: 250, 500, 1000 and 120 in ten bits each, then
  // two bits holding 2, six bits holding 17, and 3 from bit 48. The checks below expect these
  // numbers back in permille_a, permille_b, permille_c, status_floor, status_count and
  // status_level.
  record.status = (std::uint64_t{3} << 48) | (std::uint64_t{17} << 42) | (std::uint64_t{2} << 40) |
                  (std::uint64_t{120} << 30) | (std::uint64_t{1000} << 20) | (std::uint64_t{500} << 10) | 250;
  record.value = 4000;  // clamped to 1000
  relay.authority->count = 3;  // no record of slot 3
  relay::StrategicPresentation strategic;
  strategic.pilot_count = 3;
  // The pilot's name gives the ship's slot, not its place in the list: pilot 0 is "player-01" and
  // its marker lands on slot 1, so a leading zero is accepted. Pilot 2 is "player-0" and belongs
  // to slot 0.
  strategic.pilots[0].name = *qorv_protocol::StrategicActorId::try_new("player-01");
  strategic.pilots[0].marker = 1;
  strategic.pilots[1].name = *qorv_protocol::StrategicActorId::try_new("player-2");
  strategic.pilots[1].marker = 0;
  strategic.pilots[2].name = *qorv_protocol::StrategicActorId::try_new("player-0");
  strategic.deployables[3].id = 41;
  relay.strategic = strategic;
  // Slot 2 is the owner's and its pilot entry says 0. The expected 1 can therefore come only from
  // this input, which takes precedence for the owner's ship.
  input.local_marker = 1;

  ASSERT_TRUE(step(0.05f));
  ASSERT_EQ(presentation.replay_ring.size(), 1u);
  const auto& frame = presentation.replay_ring.back();
  ASSERT_EQ(frame.subject_count, 4);
  const auto& s = frame.subjects[1];
  // The flare state has three values in these tests: 0 for a recorded ship without a flare, 1 for
  // one with a flare, and 2 for a ship that has no authority record.
  EXPECT_EQ(s.flare_state, 0u);
  EXPECT_EQ(s.status_flag, 1);
  EXPECT_EQ(s.status_mode, 1);
  EXPECT_EQ(s.status_value, 1000);
  EXPECT_EQ(s.status_floor, 120);
  EXPECT_EQ(s.permille_a, 250);
  EXPECT_EQ(s.permille_b, 500);
  EXPECT_EQ(s.permille_c, 1000);
  EXPECT_EQ(s.status_count, 17);
  EXPECT_EQ(s.status_level, 3);
  EXPECT_EQ(s.local_marker, 1);                    // the pilot's marker
  EXPECT_EQ(frame.subjects[2].local_marker, 1);    // the owner's own value
  EXPECT_EQ(frame.subjects[0].local_marker, 0);    // a pilot without a marker
  EXPECT_EQ(frame.subjects[3].flare_state, 2u);    // no record
  EXPECT_EQ(frame.subjects[3].status_value, 0);
  // The deployable keeps its index: id 41 was set at place 3 and is found there, with the places
  // before it left as they were.
  EXPECT_EQ(frame.deployables[3], 41u);
}

TEST_F(WorldUpdate, TheCockpitWaitsForTheOwnersFirstMaterialization) {
  struct Row {
    const char* name;
    void (*edit)(ScriptedRelay&);
    bool blocked;
  };
  // Each edit after the first takes away one condition of the block, so every condition is shown
  // to be necessary. A waiting block needs the owner's own ship to be materializing, acknowledged,
  // not alive and with no earlier death, all in the same frame.
  const Row rows[] = {
      {"first materialization", [](ScriptedRelay&) {}, true},
      {"not materializing", [](ScriptedRelay& r) { r.world->ships()[1].materialization_frames = 0; }, false},
      {"no acknowledgement", [](ScriptedRelay& r) { r.authority->ships[1].owner_acknowledgement.reset(); }, false},
      {"alive", [](ScriptedRelay& r) { r.authority->ships[1].flags = 1; }, false},
      {"died before", [](ScriptedRelay& r) { r.authority->ships[1].counter = 1; }, false},
      {"no record", [](ScriptedRelay& r) { r.authority->count = 1; }, false},
      {"no authority frame", [](ScriptedRelay& r) { r.authority.reset(); }, false},
      {"no owner", [](ScriptedRelay& r) { r.owner.reset(); }, false},
      {"another owner", [](ScriptedRelay& r) { r.owner = 0; }, false},
      {"no world", [](ScriptedRelay& r) { r.world.reset(); }, false},
  };
  for (const Row& row : rows) {
    // World, owner and authority are rebuilt before each edit because an earlier row may have
    // removed any of them. The presentation is shared, so the flag must also fall back to false by
    // itself after the first row set it.
    relay.world = world_of(3);
    relay.world->ships()[1].materialization_frames = 1;
    relay.world->ships()[1].materialization_clock = 12;
    relay.owner = 1;
    relay.authority = authority_of(*relay.world, 7);
    relay.authority->ships[1].owner_acknowledgement = 3;
    relay.authority->ships[1].flags = 0;
    relay.authority->ships[1].counter = 0;
    row.edit(relay);
    ASSERT_TRUE(step());
    EXPECT_EQ(presentation.cockpit_blocked, row.blocked) << row.name;
  }
}

TEST_F(WorldUpdate, TheArenaLabelFollowsTheRelayAndANewArenaClearsTheOnceFlags) {
  ASSERT_TRUE(step());
  EXPECT_FALSE(presentation.arena_label);
  relay.arena = "rift-crucible";
  ASSERT_TRUE(step());
  EXPECT_EQ(presentation.arena_label, "rift-crucible");
  // Set by hand as if all the once-per-arena work were done. The next step has the same arena and
  // must leave the flags alone, or that work would be repeated each frame.
  presentation.arena_once = {true, true, true};
  ASSERT_TRUE(step());
  EXPECT_EQ(presentation.arena_once, (std::array<bool, 3>{true, true, true}));
  // A name that is not valid UTF-8 becomes an empty label, not a missing one. It still counts as a
  // change of arena, so the flags are cleared.
  relay.arena = std::string("bad\xff", 4);
  ASSERT_TRUE(step());
  EXPECT_EQ(presentation.arena_label, "");
  EXPECT_EQ(presentation.arena_once, (std::array<bool, 3>{}));
  // When the relay has no arena to report, the last label stays. Compare the first step of this
  // test, where no arena had been seen and the label has no value.
  relay.arena.reset();
  ASSERT_TRUE(step());
  EXPECT_EQ(presentation.arena_label, "");
}

// Once the ring has wrapped, a frame of a full match allocates nothing but
// the text of the log lines it writes.
TEST_F(WorldUpdate, AWarmFrameOfAFullMatchAllocatesNothing) {
  // Stops the host from keeping the text of its lines, which would itself allocate during the
  // measured frames. The count of writes still runs and is used below to tell which frames logged.
  host.keep_lines = false;
  relay.world = world_of(24);
  // Moving ships, together with the markers, deployables and projectiles below, make the measured
  // frame do the work of a busy match and not of an idle one.
  for (auto& ship : relay.world->ships()) ship.velocity = {90.0f, 0.0f, 40.0f};
  relay.owner = 3;
  relay.arena = "rift-crucible";
  relay.authority = authority_of(*relay.world, 600);
  relay::StrategicPresentation strategic;
  strategic.pilot_count = 24;
  for (std::uint8_t slot = 0; slot < 24; ++slot) {
    strategic.pilots[slot].name = *qorv_protocol::StrategicActorId::try_new("player-" + std::to_string(slot));
    strategic.pilots[slot].marker = slot % 2;
  }
  for (std::size_t i = 0; i < strategic.deployables.size(); ++i) strategic.deployables[i].id = i + 1;
  relay.strategic = strategic;
  relay.live_match(24);
  relay.projectiles[0] = world::RelayProjectile{0, {1.0f, 0.0f, 0.0f}, {500.0f, 0.0f, 0.0f}, 0, true, 5};
  relay.projectiles[172] = world::RelayProjectile{2000, {1.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}, 3, true, 1};
  // 780 frames are 13 seconds, about 260 replay periods, so the ring of 240 is full and already
  // dropping its oldest frames. Measuring sooner would count the ring's own growth.
  for (int frame = 0; frame < 60 * 13; ++frame) ASSERT_TRUE(step());
  ASSERT_EQ(presentation.replay_ring.size(), world::ReplayRing::kCapacity);
  relay.facts.clear();

  int quiet_frames = 0;
  for (int frame = 0; frame < 600; ++frame) {
    const std::uint64_t lines = host.log_writes;
    // Read straight before and after the step, so that nothing the test does itself falls between
    // the two counts.
    const std::uint64_t before = qorv_testing::allocation_count();
    ASSERT_TRUE(step());
    const std::uint64_t allocations = qorv_testing::allocation_count() - before;
    // A frame that logged has to build its text and is left out of the check.
    if (host.log_writes != lines) continue;
    ++quiet_frames;
    ASSERT_EQ(allocations, 0u) << "frame " << frame;
  }
  // Guards the loop against passing on nothing: if most frames logged, they would be skipped and
  // the zero check would hardly run.
  EXPECT_GT(quiet_frames, 500);
  EXPECT_EQ(presentation.replay_ring.back().subject_count, 24);
}


TEST(ListenerMotion, SamplesEveryFiftyMillisecondsAndStopsOnAJump) {
  world::ListenerMotion motion;
  const Vec3 start{10.0f, 5.0f, 0.0f};
  // The first frame only stores the position.
  EXPECT_FALSE(world::advance_listener_motion(motion, start, true, false, 0.02f));
  // Between samples the fact repeats the last velocity at the new position.
  auto between = world::advance_listener_motion(motion, Vec3{11.0f, 5.0f, 0.0f}, true, false, 0.02f);
  ASSERT_TRUE(between);
  EXPECT_EQ(between->kind, 1u);
  EXPECT_EQ(between->sequence, 0u);
  // Still zero, because no sample has been taken yet. A fact between samples carries a fresh
  // position with an older velocity.
  EXPECT_EQ(between->vector, (std::array<float, 3>{}));
  EXPECT_EQ(between->position, (std::array<float, 3>{11.0f, 5.0f, 0.0f}));
  // 0.06 s after the first position: a sample over the whole interval.
  auto sample = world::advance_listener_motion(motion, Vec3{13.0f, 5.0f, 0.0f}, true, false, 0.02f);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->sequence, 1u);
  EXPECT_EQ(sample->id, 1u);
  EXPECT_EQ(sample->mode, 1u);
  EXPECT_NEAR(sample->values[0], 0.06f, 1e-6f);
  // The ship of numbers is 13 - 10 = 3 units in 0.06 s, or 50 a second. Dividing by the nominal
  // 0.05 s would give 60, so the real interval has to be used.
  EXPECT_NEAR(sample->vector[0], 3.0f / 0.06f, 1e-3f);
  // Three steps of 0.02 s make 0.06 s; one period of 0.05 s is taken off and the remainder is
  // kept, so that sampling does not drift behind the frame time.
  EXPECT_NEAR(motion.accumulator, 0.01f, 1e-6f);
  // Faster than 600 units a second is scaled down to 600.
  auto fast = world::advance_listener_motion(motion, Vec3{13.0f, 5.0f, 60.0f}, true, true, 0.05f);
  ASSERT_TRUE(fast);
  EXPECT_NEAR(std::sqrt(fast->vector[2] * fast->vector[2]), 600.0f, 1e-2f);
  // The mode follows the second flag: 1 in the calls above, where it was false, and 3 here, where
  // it is true.
  EXPECT_EQ(fast->mode, 3u);
  // A jump of more than 80 units stops the listener and submits nothing.
  EXPECT_FALSE(world::advance_listener_motion(motion, Vec3{13.0f, 5.0f, 150.0f}, true, false, 0.05f));
  EXPECT_EQ(motion.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(motion.sample_count, 2u);
  // Outside a live match the position is forgotten.
  EXPECT_FALSE(world::advance_listener_motion(motion, Vec3{0.0f, 0.0f, 0.0f}, false, false, 0.05f));
  EXPECT_FALSE(motion.previous);
  // Live again, but with the position forgotten this counts as a first frame: it stores the
  // position and submits nothing.
  EXPECT_FALSE(world::advance_listener_motion(motion, Vec3{0.0f, 0.0f, 0.0f}, true, false, 0.05f));
  // A missing position clears the stored one even in a live match. The call before this one had
  // just stored a position, so the check that follows is not satisfied by accident.
  EXPECT_FALSE(world::advance_listener_motion(motion, std::nullopt, true, false, 0.05f));
  EXPECT_FALSE(motion.previous);
}

TEST_F(WorldUpdate, TheListenerIsHeardOnlyWithACameraInALiveMatch) {
  relay.world = world_of(2);
  ASSERT_TRUE(step(0.05f));
  ASSERT_TRUE(step(0.05f));
  // Two full periods with a world but no live match: the listener submits nothing and stores no
  // position, which is why the first live step below is still silent.
  EXPECT_TRUE(relay.facts_of_kind(1).empty());
  relay.live_match(2);
  ASSERT_TRUE(step(0.05f));  // stores the position
  ASSERT_TRUE(step(0.05f));
  const auto facts = relay.facts_of_kind(1);
  ASSERT_EQ(facts.size(), 1u);
  ASSERT_TRUE(presentation.latest_camera());
  // The fact uses the camera computed in this same frame, not the one of the frame before.
  EXPECT_EQ(facts[0].position, presentation.latest_camera()->eye);
  EXPECT_EQ(facts[0].sequence, 1u);
}

// A hard collision that costs the owner's shield, as the authority frames
// report it, reaches the relay as one impact sound.
TEST_F(WorldUpdate, AnImpactOnTheOwnersShipIsHeardOnceAtTheRelay) {
  relay.world = world_of(4);
  relay.owner = 3;
  relay.live_match(4);
  relay.authority = authority_of(*relay.world, 1);
  auto& record = relay.authority->ships[3];
  record.position = {400, 100, -200};
  // The first frame only gives the shield a value to compare with. Without it the later 990 would
  // have no earlier reading to be a loss from.
  ASSERT_TRUE(step());
  EXPECT_TRUE(relay.facts_of_kind(4).empty());

  // The tick must advance for the changed record to count as a new authority frame.
  relay.authority->tick = 2;
  record.shield = 990;  // one percent lost
  record.collision_flag = 1;
  record.impact_velocity = {180, 0};  // 18 units a second along x
  ASSERT_TRUE(step());
  const auto facts = relay.facts_of_kind(4);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_FLOAT_EQ(facts[0].values[0], 18.0f);
  EXPECT_NEAR(facts[0].values[1], 0.271f, 1e-6f);
  EXPECT_EQ(facts[0].id, 4u);
  // The sequence is taken from the camera's kick samples, so the sound and the camera shake of one
  // impact carry the same number.
  EXPECT_EQ(facts[0].sequence, presentation.camera.impact_kick.samples);
  EXPECT_EQ(facts[0].mode, 1u);
  // Positions in the record are hundredths of a unit, so {400, 100, -200} is heard at {4, 1, -2}.
  // The impact velocity is in tenths: 180 is 18 units a second.
  EXPECT_EQ(facts[0].position, (std::array<float, 3>{4.0f, 1.0f, -2.0f}));
  EXPECT_NEAR(facts[0].vector[0], 18.0f, 1e-4f);
  // The event has been taken by the end of the frame that raised it. Left in place, it would be
  // submitted again on the next one.
  EXPECT_FALSE(presentation.camera.impact_event);

  // The same collision reported again is no new impact.
  relay.authority->tick = 3;
  ASSERT_TRUE(step());
  EXPECT_EQ(relay.facts_of_kind(4).size(), 1u);
}

TEST_F(WorldUpdate, TheInProcessWorldReplacesItsShipsAndNetworkPlayEmptiesItsDebris) {
  relay.world = world_of(3);
  relay.owner = 1;
  world::WorldPresentationState state;
  state.ship_count = 2;
  // The state's ships are matched by slot, not by position in the list: entry 0 is slot 2 and
  // entry 1 is slot 1. Slot 0 is not in the state and must keep the relay's pose.
  state.ships[0] = {2, {50.0f, 6.0f, 7.0f}, {0.0f, 1.0f, 0.0f, 0.0f}};
  state.ships[1] = {1, {-3.0f, 4.0f, 5.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
  // The four counts fill their lists completely, which checks the largest accepted sizes; the end
  // of the test goes one beyond for the wreck hulls.
  state.tower_fragment_count = 12;
  state.deployable_debris_count = 36;
  state.detached_component_count = 48;
  state.wreck_hull_count = 16;
  state.detached_components[5].player_slot = 1;
  state.tick_count = 2;
  input.same_process = &state;
  ASSERT_TRUE(step());
  EXPECT_TRUE(presentation.authority_present);
  EXPECT_EQ(presentation.authority_ticks, 2u);
  EXPECT_EQ(presentation.authority_tower_fragments.size(), 12u);
  EXPECT_EQ(presentation.authority_deployable_debris.size(), 36u);
  EXPECT_EQ(presentation.authority_detached_components.size(), 48u);
  EXPECT_EQ(presentation.authority_wreck_hulls.size(), 16u);
  EXPECT_TRUE(presentation.tower_fragments_valid && presentation.deployable_debris_valid &&
              presentation.ship_debris_valid);
  EXPECT_EQ(presentation.authority_detached_components[5].player_slot, 1);
  EXPECT_EQ(presentation.world_frame->find(2)->position, (std::array<float, 3>{50.0f, 6.0f, 7.0f}));
  EXPECT_EQ(presentation.world_frame->find(1)->rotation, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(presentation.world_frame->find(0)->position, relay.world->find(0)->position);
  // Only the owner's launches are carried to its authoritative pose.
  ASSERT_EQ(relay.rebases.size(), 1u);
  EXPECT_EQ(relay.rebases[0].owner, 1);
  // This is the pose from the in-process state, not the relay's, so the ships must have been
  // replaced before the launches are rebased.
  EXPECT_EQ(relay.rebases[0].position, (std::array<float, 3>{-3.0f, 4.0f, 5.0f}));

  // The switch to network play: nothing of the in-process world is kept.
  input.same_process = nullptr;
  ASSERT_TRUE(step());
  EXPECT_FALSE(presentation.authority_present);
  EXPECT_TRUE(presentation.authority_tower_fragments.empty());
  EXPECT_TRUE(presentation.authority_deployable_debris.empty());
  EXPECT_TRUE(presentation.authority_detached_components.empty());
  EXPECT_TRUE(presentation.authority_wreck_hulls.empty());
  EXPECT_FALSE(presentation.tower_fragments_valid || presentation.deployable_debris_valid ||
               presentation.ship_debris_valid);
  // The list is emptied but keeps its storage, so switching back to an in-process world need not
  // allocate again.
  EXPECT_EQ(presentation.authority_detached_components.capacity(), 48u);
  // Still the one from before: without an in-process state there is no authoritative pose to
  // rebase to.
  EXPECT_EQ(relay.rebases.size(), 1u);

  // More records than a list holds never come from the authority.
  state.wreck_hull_count = 17;
  input.same_process = &state;
  EXPECT_THROW((void)step(), veva_varu::InvariantViolation);
}

TEST_F(WorldUpdate, ReplayFramesCarryFlaresAndTheFastestFlybys) {
  relay.world = world_of(4);
  relay.owner = 0;
  relay.authority = authority_of(*relay.world, 50);
  relay::StrategicPresentation strategic;
  strategic.pilot_count = 2;
  strategic.pilots[0].name = *qorv_protocol::StrategicActorId::try_new("player-1");
  strategic.pilots[0].flare_active = true;
  strategic.pilots[0].flare_id = 2003;
  // The flare id alone is not enough. Projectile 2004 exists but belongs to slot 3, so slot 2,
  // which names it here, is recorded without a flare.
  strategic.pilots[1].name = *qorv_protocol::StrategicActorId::try_new("player-2");
  strategic.pilots[1].flare_active = true;  // but no flare projectile of its own
  strategic.pilots[1].flare_id = 2004;
  relay.strategic = strategic;
  relay.projectiles[172] = world::RelayProjectile{2003, {5.0f, 5.0f, 5.0f}, {1.0f, 0.0f, 0.0f}, 3, true, 1};
  relay.projectiles[173] = world::RelayProjectile{2004, {6.0f, 6.0f, 6.0f}, {1.0f, 0.0f, 0.0f}, 3, true, 3};
  // The camera a replay period sees is the one of the frame before.
  ASSERT_TRUE(step(0.01f));
  ASSERT_TRUE(presentation.latest_camera());
  // Copied, because the next step computes a new camera while the positions below have to be set
  // around this one.
  const Vec3 eye = presentation.latest_camera()->eye;
  const auto near = [&eye](float dx) { return Vec3{eye[0] + dx, eye[1], eye[2]}; };
  // Plasma near the camera: the owner's own is never a flyby; of the others
  // the nearest for its speed wins.
  relay.projectiles[0] = world::RelayProjectile{0, near(1.0f), {500.0f, 0.0f, 0.0f}, 0, true, 0};
  relay.projectiles[1] = world::RelayProjectile{1, near(30.0f), {200.0f, 0.0f, 0.0f}, 0, true, 2};
  relay.projectiles[2] = world::RelayProjectile{2, near(10.0f), {200.0f, 0.0f, 0.0f}, 0, true, 3};
  relay.projectiles[3] = world::RelayProjectile{3, near(5.0f), {100.0f, 0.0f, 0.0f}, 0, true, 3};     // slow
  relay.projectiles[4] = world::RelayProjectile{4, near(200.0f), {900.0f, 0.0f, 0.0f}, 0, true, 3};   // far
  // Ships: slot 0 is the owner; slot 3 is fast and near, slot 2 slower and nearer.
  relay.world->ships()[0].position = near(2.0f);
  relay.world->ships()[0].velocity = {300.0f, 0.0f, 0.0f};
  relay.world->ships()[2].position = near(20.0f);
  relay.world->ships()[2].velocity = {90.0f, 0.0f, 0.0f};
  relay.world->ships()[3].position = near(30.0f);
  relay.world->ships()[3].velocity = {200.0f, 0.0f, 0.0f};

  ASSERT_TRUE(step(0.05f));
  // Five plasma shots and two flares: the presentation's list holds the active projectiles without
  // the gaps between the relay's places.
  ASSERT_EQ(presentation.relay_projectiles.size(), 7u);
  ASSERT_EQ(presentation.replay_ring.size(), 1u);
  const auto& frame = presentation.replay_ring.back();
  EXPECT_EQ(frame.subjects[1].flare_state, 1u);
  EXPECT_EQ(frame.subjects[1].flare_id, 2003u);
  EXPECT_EQ(frame.subjects[1].flare_position, (std::array<float, 3>{5.0f, 5.0f, 5.0f}));
  EXPECT_EQ(frame.subjects[2].flare_state, 0u);
  EXPECT_EQ(frame.projectile_flyby.present, 1u);
  // Projectile 2 is recorded as 1002, so a projectile's flyby id is offset by 1000, while a ship's
  // is its plain slot.
  EXPECT_EQ(frame.projectile_flyby.id, 1002);
  EXPECT_EQ(frame.ship_flyby.present, 1u);
  EXPECT_EQ(frame.ship_flyby.id, 3);

  // Without a presented camera there is no flyby.
  WorldPresentation fresh;
  input.frame_delta = 0.05f;
  ASSERT_TRUE(fresh.update(input));
  ASSERT_EQ(fresh.replay_ring.size(), 1u);
  EXPECT_EQ(fresh.replay_ring.back().projectile_flyby.present, 0u);
  EXPECT_EQ(fresh.replay_ring.back().ship_flyby.present, 0u);
}

TEST_F(WorldUpdate, TheCockpitShowsTheOwnerOnlyInALiveMatchItIsListedIn) {
  struct Row {
    const char* name;
    void (*edit)(ScriptedRelay&, WorldPresentation&);
    bool shown;
  };
  // The first row is the full set of conditions and each later row breaks one. A roster of 2 or a
  // world of 2 holds slots 0 and 1 only, so the owner in slot 2 falls outside.
  const Row rows[] = {
      {"live and listed", [](ScriptedRelay&, WorldPresentation&) {}, true},
      {"deployment", [](ScriptedRelay& r, WorldPresentation&) { r.match.phase = 3; }, false},
      {"no status", [](ScriptedRelay& r, WorldPresentation&) { r.match.present = false; }, false},
      {"not listed", [](ScriptedRelay& r, WorldPresentation&) { r.match.roster_count = 2; }, false},
      {"listed absent", [](ScriptedRelay& r, WorldPresentation&) { r.match.roster[2].presence = 0; }, false},
      {"no owner", [](ScriptedRelay& r, WorldPresentation&) { r.owner.reset(); }, false},
      {"no ship", [](ScriptedRelay& r, WorldPresentation&) { r.world = world_of(2); }, false},
      {"elimination camera",
       [](ScriptedRelay&, WorldPresentation& p) { p.camera.elimination_camera.marker = 0; }, false},
  };
  for (const Row& row : rows) {
    // New for each row, because one edit arms the elimination camera and the checks below set the
    // cockpit view; either would carry over into the next row.
    WorldPresentation presentation;
    relay.world = world_of(4);
    relay.owner = 2;
    relay.live_match(4);
    row.edit(relay, presentation);
    input.relay = &relay;
    input.frame_delta = 1.0f / 60.0f;
    ASSERT_TRUE(presentation.update(input));
    const auto subject = presentation.cockpit_subject();
    EXPECT_EQ(subject.has_value(), row.shown) << row.name;
    if (subject) {
      EXPECT_EQ(subject->player_slot, 2) << row.name;
    }
    // The cockpit frame needs the cockpit view on that same ship.
    EXPECT_FALSE(presentation.cockpit_frame()) << row.name;
    presentation.camera.cockpit_view = {true, 2};
    EXPECT_EQ(presentation.cockpit_frame().has_value(), row.shown) << row.name;
    // Slot 3 has a ship in most rows, yet the frame is refused because the view and the cockpit's
    // subject must name the same slot.
    presentation.camera.cockpit_view = {true, 3};
    EXPECT_FALSE(presentation.cockpit_frame()) << row.name;
  }
}

TEST_F(WorldUpdate, TheDeploymentCountdownOnlyCountsDown) {
  relay.world = world_of(2);
  relay.live_match(2, 3);
  relay.match.countdown_ms = 9500;
  ASSERT_TRUE(step(0.1f));
  // 9500 is capped at 8000, and the first value is shown whole, without the 0.1 s of this frame
  // taken off.
  EXPECT_EQ(presentation.deployment_countdown, 8000.0f);
  // A status that jumps back up does not raise it.
  ASSERT_TRUE(step(0.1f));
  // 8000 less the 100 ms of the frame. The status still says 9500, and the lower of the two is
  // kept.
  EXPECT_NEAR(*presentation.deployment_countdown, 7900.0f, 1e-3f);
  relay.match.countdown_ms = 7000;
  // A broken frame time takes nothing off, so the value is the status itself, 7000, which is below
  // the 7900 already shown.
  ASSERT_TRUE(step(kNaN));
  EXPECT_EQ(presentation.deployment_countdown, 7000.0f);
  relay.match.countdown_ms = 50;
  ASSERT_TRUE(step(0.01f));
  EXPECT_EQ(presentation.deployment_countdown, 50.0f);
  // Floored at zero.
  ASSERT_TRUE(step(0.5f));
  EXPECT_EQ(presentation.deployment_countdown, 0.0f);
  relay.match.phase = 1;
  ASSERT_TRUE(step());
  // Outside the deployment phase there is no countdown at all, which differs from one that has
  // reached zero.
  EXPECT_FALSE(presentation.deployment_countdown);
}

TEST_F(WorldUpdate, TheEliminationCameraTurnsToTheKillerAndEndsWhenTheOwnerReturns) {
  relay.world = world_of(4);
  relay.owner = 1;
  relay.world->ships()[1].present = 0;
  relay.world->ships()[1].hull = 0.0f;
  // A reference, so the checks below read the camera's current state after each step.
  auto& e = presentation.camera.elimination_camera;
  e.marker = 0;
  e.own_slot = 1;
  e.killer_known = 1;
  e.killer_slot = 3;
  // After 27 steps, 2.7 s, the turn has not begun; after two more, 2.9 s, it has. The step at 2.8
  // s is left unchecked, so the test does not hang on rounding in the sum of the frame times.
  for (int i = 0; i < 27; ++i) ASSERT_TRUE(step(0.1f));
  EXPECT_EQ(e.started, 0);
  EXPECT_EQ(e.seen_down, 1);
  ASSERT_TRUE(step(0.1f));
  ASSERT_TRUE(step(0.1f));
  EXPECT_EQ(e.started, 1);
  EXPECT_EQ(e.focus, relay.world->find(3)->position);
  EXPECT_EQ(e.eye, (Vec3{62.0f, 34.0f, 32.0f}));
  // Negative and broken frame times count as none; the clock stops at 60 s.
  const float elapsed = e.elapsed;
  ASSERT_TRUE(step(-1.0f));
  ASSERT_TRUE(step(kNaN));
  EXPECT_EQ(e.elapsed, elapsed);
  // 300 steps of 0.25 s are 75 s, well past the limit, so the clock must have stopped rather than
  // just come near it.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(step(0.25f));
  EXPECT_EQ(e.elapsed, 60.0f);

  // The owner back in play ends it.
  relay.world->ships()[1].present = 1;
  relay.world->ships()[1].hull = 100.0f;
  ASSERT_TRUE(step());
  EXPECT_FALSE(e.armed());
}

TEST(WorldAccessors, LaunchTelemetryAndAdmissionCountTheLiveEffects) {
  WorldPresentation presentation;
  const auto effect = [](std::uint64_t id, world::TransientKind kind, world::EffectAnchor anchor) {
    world::TransientEffect e;
    e.id = id;
    e.kind = static_cast<std::uint32_t>(kind);
    e.anchor = anchor;
    return e;
  };
  // For slot 5 one shield flash counts: the anchor carries the slot above its low eight bits, the
  // second has a low bit set and the third belongs to slot 6. All three still count as live in the
  // shield pool.
  presentation.transient_effects = {
      effect(1, world::TransientKind::LaunchFlash, world::WorldAnchor{}),
      effect(2, world::TransientKind::LaunchFlash, world::WorldAnchor{}),
      effect(49, world::TransientKind::ShieldFlash, world::ShieldAnchor{5u << 8}),
      effect(50, world::TransientKind::ShieldFlash, world::ShieldAnchor{(5u << 8) | 1u}),  // a relay shield
      effect(51, world::TransientKind::ShieldFlash, world::ShieldAnchor{6u << 8}),
      effect(145, world::TransientKind::HullImpact, world::WorldAnchor{}),
      effect(300, world::TransientKind::ShipDestruction, world::WorldAnchor{}),
  };
  presentation.projectile_launch_counters = {9, 4, 1};
  const auto telemetry = presentation.weapon_launch_origin_telemetry(5);
  // Nine launched, two flashes live, four retired, one evicted, no duplicate, and one shield flash
  // for the slot asked about.
  EXPECT_EQ(telemetry, (world::WeaponLaunchOriginTelemetry{9, 2, 4, 1, 0, 1}));

  // Inactive: nothing is observed.
  presentation.observe_full_match_admission(1);
  EXPECT_EQ(presentation.full_match_admission, world::FullMatchAdmissionObservation{});
  presentation.full_match_admission.active = 1;
  presentation.observe_full_match_admission(1);
  // The argument names the pool that refused an effect, and 255 means that none did. Of the three
  // calls so far one was inactive and one was 255, which leaves a single refusal in pool 1.
  presentation.observe_full_match_admission(255);
  // A reference into the record, so the checks after the next observation see its new values.
  const auto& pools = presentation.full_match_admission.pools;
  EXPECT_EQ(pools[0].live, 2u);
  EXPECT_EQ(pools[1].live, 3u);
  EXPECT_EQ(pools[1].refused, 1u);
  EXPECT_EQ(pools[2].live, 1u);
  EXPECT_EQ(pools[3].live, 1u);
  EXPECT_EQ(pools[3].capacity, 64u);
  EXPECT_EQ(presentation.full_match_admission.peak_live_effects, 7u);
  // Leaves just the first launch flash. The live count of the shield pool drops to 0 at the next
  // observation while its peak stays at 3.
  presentation.transient_effects.resize(1);
  presentation.observe_full_match_admission(255);
  EXPECT_EQ(pools[1].live, 0u);
  EXPECT_EQ(pools[1].peak_live, 3u);

  // The scene-retiring line counts the still-live launch flashes as retired.
  WorldHost host;
  presentation.transient_effects = {effect(1, world::TransientKind::LaunchFlash, world::WorldAnchor{})};
  presentation.retire(host);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0],
            "world-presentation [world-presentation] phase=scene-retiring event=projectile-launch spawned=9 active=0 "
            "retired=5 evictedAtCapacity=1 duplicatePresented=0");
}

TEST_F(WorldUpdate, TheCombatFeelSnapshotNeedsTheObservationAndTheOwnersShip) {
  relay.world = world_of(3);
  relay.world->ships()[2].cannon_pitch = 0.5f;
  relay.world->ships()[2].materialization_frames = 1;
  relay.world->ships()[2].materialization_clock = 40;
  relay.owner = 2;
  ASSERT_TRUE(step());
  EXPECT_FALSE(presentation.combat_feel_snapshot());  // the observation is off
  presentation.camera.combat_feel_observation.recording = true;
  presentation.camera.combat_feel_observation.kick_active = true;
  presentation.camera.combat_feel_observation.hull_impacts = 3;
  auto snapshot = presentation.combat_feel_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->observation.hull_impacts, 3u);
  // 0.5 radians times 180 / pi is about 28.65 degrees.
  EXPECT_NEAR(snapshot->cannon_pitch_degrees, 28.647890f, 1e-4f);
  EXPECT_EQ(snapshot->materialization_clock, 40);
  EXPECT_EQ(snapshot->flags, 0b10011);
  // The wreck is the owner's own ship. Together with the armed elimination camera it sets bits 2
  // and 3 of the flags and clears bit 4; no step is needed, because the snapshot is put together
  // when it is asked for.
  presentation.cooling_wreckage.push_back({relay.world->ships()[2], 0.0f, false});
  presentation.camera.elimination_camera.marker = 0;
  EXPECT_EQ(presentation.combat_feel_snapshot()->flags, 0b01111);
  // A world of three has no slot 7, so the snapshot is withheld although the observation is still
  // recording.
  relay.owner = 7;
  ASSERT_TRUE(step());
  EXPECT_FALSE(presentation.combat_feel_snapshot());
}


// A line the update must write that the host refuses ends the frame with
// 815; the once-per-arena cannon pose is then written on a later frame.
TEST_F(WorldUpdate, ARefusedCannonPoseLineFailsTheFrameAndIsWrittenLater) {
  relay.world = world_of(2);
  relay.world->ships()[1].cannon_pitch = -0.02f;
  relay.arena = "rift-crucible";
  // The host refuses every line of this category until the name is cleared, so the pose line fails
  // as the update tries to write it.
  host.rejected_category = "world-presentation";
  EXPECT_EQ(step(), std::unexpected(815u));
  // The flag may be set only after the line has been accepted. Set earlier, it would suppress the
  // retry and the pose would be missing for this arena.
  EXPECT_FALSE(presentation.arena_once[0]);
  host.rejected_category.clear();
  ASSERT_TRUE(step());
  // A second good frame, to show that the flag now holds the line back; the count of one below
  // depends on it.
  ASSERT_TRUE(step());
  EXPECT_TRUE(presentation.arena_once[0]);
  std::vector<std::string> poses;
  for (const auto& line : host.lines) {
    // The host keeps all lines in one list, so the pose lines are picked out before they are
    // counted.
    if (line.find("event=cannon-pose") != std::string::npos) poses.push_back(line);
  }
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0], "world-presentation [world-presentation] arena=rift-crucible event=cannon-pose player=1 radians=-0.02");
}

}  // namespace
}  // namespace world_presentation_test
}  // namespace qorv_game_product
