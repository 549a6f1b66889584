// The world interpolator over frames the server's mapping packed and the
// client's receiver reassembled: the presented ship's fields, the playout
// clock and its buffer, and the blend between two frames.
#include "qorv_client/presentation/world_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/wire_world.h"

namespace world_interpolation_test {
namespace {

using namespace qorv_client::presentation::world_interpolation;
using presentation_test::ship_entry;
using presentation_test::WireWorld;
using qorv_server::RuntimeShipEntry;
namespace qp = qorv_protocol;

// Builds a turn about the vertical axis with w first, the order the server's ship entry uses. The
// factor turns degrees into radians, and a quaternion holds half the angle: 30 degrees gives w =
// cos 15° = 0.966 and y = sin 15° = 0.259.
std::array<float, 4> yaw_wxyz(float degrees) {
  const float half = degrees * 0.017453292f * 0.5f;
  return {std::cos(half), 0.0f, std::sin(half), 0.0f};
}

// Rounds to the nearest of the 1/32767 steps a rotation component has after packing. For example
// 0.258819 scales to 8480.72, becomes 8481, and reads back as 0.258828.
float quantised(float c) { return std::floor(c * 32767.0f + 0.5f) / 32767.0f; }

// Ships 1 and 4 at x = tick (one metre per tick). Each WireWorld takes
// ticks in rising order, as the receiver publishes them.
qp::WorldFrame moving_on(WireWorld& wire, std::int64_t tick) {
  // With x equal to the tick, the x of a sampled ship tells directly which playout tick was shown.
  const std::vector<RuntimeShipEntry> ships{ship_entry(1, static_cast<float>(tick)),
                                            ship_entry(4, static_cast<float>(tick))};
  return wire.world(tick, ships);
}

// The frames of one test share this WireWorld, so they have to be made in rising tick order. A
// test that needs an older tick or a second timeline creates another one.
class WorldInterpolationTest : public ::testing::Test {
 protected:
  WireWorld wire;

  qp::WorldFrame moving(std::int64_t tick) { return moving_on(wire, tick); }
  static float x_of(const InterpolatedWorldFrame& frame, std::uint8_t player = 1) {
    const auto* ship = frame.find(player);
    // This check does not stop the test, so the null case is handled below. The NAN returned there
    // also fails whatever comparison the caller makes.
    EXPECT_NE(ship, nullptr);
    return ship ? ship->position[0] : NAN;
  }
};

// Every presented field from a ship the server packed, both with every
// packed value set and with them clear (docs/interpolated-ship-frame.md).
TEST_F(WorldInterpolationTest, EachPresentedFieldComesFromTheServersPacking) {
  // This ship has its flags set and values picked to show the packing: an energy reserve to
  // subtract, a clock above 255 and a pitch that falls on a whole step.
  RuntimeShipEntry busy = ship_entry(5);
  busy.position = {1.5f, 2.25f, -3.0f};
  busy.rotation = yaw_wxyz(30.0f);
  busy.velocity = {4.0f, 0.5f, -2.0f};
  busy.shield = 75.5f;
  busy.armor = 40.0f;
  busy.energy = 600;
  busy.energy_capacity = 1000;
  busy.ordnance_energy = 250;
  busy.cannon_pitch_radians = 0.1f;
  busy.beam_length = 12.34f;
  busy.beam_permille = 640;
  busy.plasma_charge_permille = 720;
  busy.plasma_state = true;
  busy.materialization_elapsed_ticks = 299;
  busy.materialization_queued = true;
  busy.control_flag = true;
  busy.beam_flag_1 = true;
  busy.beam_count = 7;
  busy.flight_flag = true;

  // The counterpart has its flags clear apart from the second beam flag, and its values test the
  // limits: a negative pitch, a target number out of range and a reserve larger than the energy.
  RuntimeShipEntry quiet = ship_entry(9);
  quiet.active = false;
  quiet.cannon_pitch_radians = -0.2f;
  quiet.beam_flag_2 = true;
  quiet.beam_count = 30;  // names no player slot
  quiet.energy = 100;
  quiet.ordnance_energy = 900;  // more held back than there is

  auto snapshot = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
  snapshot->tick = 40;
  snapshot->ships[0] = busy;
  snapshot->ships[1] = quiet;
  snapshot->ship_count = 2;
  qorv_server::OwnerMotionCheckpoint owner;
  // The checkpoint names player 5, so just the first ship gets an acknowledgement and the second
  // must come out without one.
  owner.player_id = 5;
  owner.acknowledged_input = 77;
  const auto frame = direct_projection(wire.world(*snapshot, owner));
  ASSERT_EQ(frame.ship_count(), 2u);

  const InterpolatedShipFrame& b = frame.ships()[0];
  EXPECT_EQ(b.owner_acknowledgement, 77u);
  EXPECT_FLOAT_EQ(b.rotation[0], 0.0f);
  // The server's order is w, x, y, z and the presented order is x, y, z, w, so y moves from index
  // 2 to index 1.
  EXPECT_FLOAT_EQ(b.rotation[1], quantised(busy.rotation[2]));
  EXPECT_FLOAT_EQ(b.rotation[3], quantised(busy.rotation[0]));  // w is stored last
  EXPECT_EQ(b.charge_level, 720);
  EXPECT_EQ(b.charging, 1);
  EXPECT_EQ(b.charge_dimming, 1);
  EXPECT_FLOAT_EQ(b.beam_range, 12.34f);
  EXPECT_EQ(b.beam_permille, 640);
  EXPECT_EQ(b.beam_target_present, 1);
  // The target slot comes from the entry's beam_count, which here holds a player number and not a
  // count. The first beam flag becomes beam_on and the second becomes beam_dimmed.
  EXPECT_EQ(b.beam_target_player_slot, 7);
  EXPECT_EQ(b.beam_on, 1);
  EXPECT_EQ(b.beam_dimmed, 0);
  EXPECT_EQ(b.position, (std::array<float, 3>{1.5f, 2.25f, -3.0f}));
  EXPECT_EQ(b.velocity, (std::array<float, 3>{4.0f, 0.5f, -2.0f}));
  EXPECT_FLOAT_EQ(b.shield, 75.5f);
  EXPECT_FLOAT_EQ(b.hull, 40.0f);
  EXPECT_FLOAT_EQ(b.energy, 35.0f);           // (600 − 250) / 10
  EXPECT_FLOAT_EQ(b.cannon_pitch, 0.1005f);  // 50 steps of 2 mrad, +0.5
  EXPECT_EQ(b.materialization_frames, 1);
  EXPECT_EQ(b.materialization_clock, 299);  // the ninth bit carries past 255
  EXPECT_EQ(b.present, 1);
  EXPECT_EQ(b.queued, 1);
  EXPECT_EQ(b.has_ship, 1);
  EXPECT_EQ(b.boost, 1);
  EXPECT_EQ(b.control_flag, 1);
  EXPECT_EQ(b.player_slot, 5);

  const InterpolatedShipFrame& q = frame.ships()[1];
  EXPECT_FALSE(q.owner_acknowledgement.has_value());
  EXPECT_FLOAT_EQ(q.rotation[3], 1.0f);
  EXPECT_EQ(q.charge_level, 0);
  EXPECT_EQ(q.charging, 0);
  EXPECT_EQ(q.charge_dimming, 0);
  // The beam_count of 30 is out of range, so the target is marked absent and its slot reads 0
  // instead of 30.
  EXPECT_EQ(q.beam_target_present, 0);
  EXPECT_EQ(q.beam_target_player_slot, 0);
  EXPECT_EQ(q.beam_on, 0);
  EXPECT_EQ(q.beam_dimmed, 1);
  // The reserve of 900 exceeds the energy of 100, and the difference is held at zero instead of
  // going negative.
  EXPECT_FLOAT_EQ(q.energy, 0.0f);
  // The half milliradian is added away from zero: −0.2 is 100 steps of 2 mrad downwards and is
  // shown as −0.2005, mirroring the positive case.
  EXPECT_FLOAT_EQ(q.cannon_pitch, -0.2005f);
  EXPECT_EQ(q.materialization_clock, 0);
  // An inactive ship stays in the frame with has_ship set. The present field is the one that says
  // whether it is in play.
  EXPECT_EQ(q.present, 0);
  EXPECT_EQ(q.queued, 0);
  EXPECT_EQ(q.has_ship, 1);
  EXPECT_EQ(q.boost, 0);
  EXPECT_EQ(q.player_slot, 9);
}

// A default ship already has has_ship set but is not present, so has_ship by itself does not mean
// that a ship is in play.
TEST(InterpolatedWorldFrameTest, TheEmptyFrameHoldsOnlyTheAlwaysSetFlag) {
  const InterpolatedWorldFrame empty;
  EXPECT_EQ(empty.ship_count(), 0u);
  InterpolatedShipFrame expected;
  expected.has_ship = 1;
  EXPECT_EQ(InterpolatedShipFrame{}, expected);
  EXPECT_EQ(InterpolatedShipFrame{}.present, 0);
}

// The delay is six ticks. Frames 3 and 6 span three ticks, which is too few; frame 9 makes the
// span six, and the clock starts at 9 − 6 = 3.
TEST_F(WorldInterpolationTest, PrimesOnceTheBufferSpansTheDelayAndPlaysFromNewestLessDelay) {
  WorldFrameInterpolator interpolator;
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Empty);
  EXPECT_EQ(interpolator.sample(0.016f).ship_count(), 0u);
  ASSERT_TRUE(interpolator.offer(moving(3)));
  ASSERT_TRUE(interpolator.offer(moving(6)));
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Priming);
  EXPECT_FALSE(interpolator.clock_running());
  // Half a second would be thirty ticks, but while priming the clock stands still and a sample
  // moves nothing.
  EXPECT_FLOAT_EQ(x_of(interpolator.sample(0.5f)), 3.0f);  // priming shows the oldest
  ASSERT_TRUE(interpolator.offer(moving(9)));
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Running);
  EXPECT_DOUBLE_EQ(interpolator.telemetry().playout_tick, 3.0);
  // The first sample after priming plays tick 3 whatever the frame time.
  EXPECT_FLOAT_EQ(x_of(interpolator.sample(0.2f)), 3.0f);
  // Then a 60th of a second is one tick.
  EXPECT_NEAR(x_of(interpolator.sample(1.0f / 60.0f)), 4.0f, 1e-3f);
  const auto telemetry = interpolator.telemetry();
  EXPECT_EQ(telemetry.oldest_tick, 3u);
  EXPECT_EQ(telemetry.newest_tick, 9u);
  ASSERT_TRUE(telemetry.lag.has_value());
  // The lag is the newest tick less the playout tick: 9 − 4 = 5.
  EXPECT_NEAR(*telemetry.lag, 5.0, 1e-3);
}

// The presented frame is the older of the two a sample blends: the newest
// buffered at or before the playout clock, none while the clock stands.
TEST_F(WorldInterpolationTest, ThePresentedTickIsTheNewestFrameAtOrBeforeThePlayoutClock) {
  WorldFrameInterpolator interpolator;
  EXPECT_FALSE(interpolator.presented_tick());
  ASSERT_TRUE(interpolator.offer(moving(3)));
  ASSERT_TRUE(interpolator.offer(moving(6)));
  // Frames 3 and 6 are buffered and a picture is shown, yet no tick is presented, because the
  // clock has not started.
  interpolator.sample(0.5f);
  EXPECT_FALSE(interpolator.presented_tick()) << "priming";
  ASSERT_TRUE(interpolator.offer(moving(9)));
  // This first sample after priming just shows the start, tick 3. Time counts from the next one.
  interpolator.sample(0.2f);
  EXPECT_EQ(interpolator.presented_tick(), 3u);
  interpolator.sample(2.0f / 60.0f);  // playout 5
  EXPECT_EQ(interpolator.presented_tick(), 3u);
  interpolator.sample(1.5f / 60.0f);  // playout 6.5
  EXPECT_EQ(interpolator.presented_tick(), 6u);
  // A quarter second is fifteen ticks and would take the clock from 6.5 to beyond 21, so it stops
  // at the newest frame, 9.
  interpolator.sample(0.25f);  // held at the newest
  EXPECT_EQ(interpolator.presented_tick(), 9u);
  interpolator.clear();
  EXPECT_FALSE(interpolator.presented_tick());
}

// A frame is refused if its tick is already buffered or lies before the oldest one. A late frame
// that falls between buffered ones is still taken.
TEST_F(WorldInterpolationTest, RefusesRepeatsAndFramesOlderThanTheBuffer) {
  WorldFrameInterpolator interpolator;
  const auto ten = moving(10);
  EXPECT_TRUE(interpolator.offer(ten));
  EXPECT_FALSE(interpolator.offer(ten));
  EXPECT_TRUE(interpolator.offer(moving(14)));
  WireWorld other;  // the receiver itself would not publish an older frame
  EXPECT_FALSE(interpolator.offer(other.world(9, std::vector<RuntimeShipEntry>{ship_entry(1)})));
  // Tick 12 belongs between 10 and 14, so it is accepted although 14 came first.
  EXPECT_TRUE(interpolator.offer(other.world(12, std::vector<RuntimeShipEntry>{ship_entry(1, 12.0f)})));
  EXPECT_EQ(interpolator.count(), 3u);
}

// The buffer holds eight frames. Eviction alone does no harm to playback; the clock is restarted
// when the frame it stands on or after is gone and the oldest tick left is ahead of it.
TEST_F(WorldInterpolationTest, ANinthFrameEvictsTheOldestAndResynchronisesAClockLeftBehind) {
  WorldFrameInterpolator interpolator;
  for (std::int64_t tick = 0; tick <= 7; ++tick) ASSERT_TRUE(interpolator.offer(moving(tick)));
  EXPECT_EQ(interpolator.count(), 8u);
  // The span reached six ticks with frame 6, but frame 7 came before any sample, so the clock
  // begins at 7 − 6 = 1 and not at 0.
  interpolator.sample(0.0f);
  EXPECT_DOUBLE_EQ(interpolator.telemetry().playout_tick, 1.0);  // newest 7 less the delay
  ASSERT_TRUE(interpolator.offer(moving(8)));  // evicts tick 0; playout 1 is still held
  EXPECT_EQ(interpolator.telemetry().oldest_tick, 1u);
  EXPECT_EQ(interpolator.telemetry().resynchronisations, 0u);
  ASSERT_TRUE(interpolator.offer(moving(9)));  // evicts tick 1: the clock is left behind
  EXPECT_EQ(interpolator.telemetry().resynchronisations, 1u);
  EXPECT_EQ(interpolator.count(), 8u);
  // The buffer (2..9) spans the delay again, so the clock restarts at 3.
  EXPECT_TRUE(interpolator.clock_running());
  EXPECT_DOUBLE_EQ(interpolator.telemetry().playout_tick, 3.0);
  // As after priming, the first sample after a restart shows the starting tick and ignores its
  // frame time.
  EXPECT_FLOAT_EQ(x_of(interpolator.sample(0.1f)), 3.0f);

  // Emptied for a new replication epoch, it takes any tick again.
  interpolator.clear();
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Empty);
  EXPECT_EQ(interpolator.sample(0.1f).ship_count(), 0u);
  WireWorld next_epoch;
  // Tick 1 is far older than the 9 seen before, so it gets in just because clearing forgot the old
  // ticks. A separate WireWorld is needed, since the first one has already published newer frames.
  ASSERT_TRUE(interpolator.offer(moving_on(next_epoch, 1)));
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Priming);
  EXPECT_DOUBLE_EQ(interpolator.playout_speed(), 1.0);
  EXPECT_FLOAT_EQ(x_of(interpolator.sample(0.1f)), 1.0f);
}

TEST_F(WorldInterpolationTest, PlayoutSpeedAdaptsOnlyOutsideTheToleranceAndAtMostAHundredthPerSecond) {
  constexpr float kFrame = 1.0f / 60.0f;
  // Lag held at the delay: the speed stays 1.
  WorldFrameInterpolator steady;
  for (std::int64_t tick = 0; tick <= 6; ++tick) ASSERT_TRUE(steady.offer(moving(tick)));
  steady.sample(0.0f);
  // Each pass plays one tick and then receives one, so the lag moves between five and six ticks.
  // That stays within the tolerance around the delay of six.
  for (std::int64_t tick = 7; tick < 40; ++tick) {
    steady.sample(kFrame);
    ASSERT_TRUE(steady.offer(moving(tick)));
    EXPECT_DOUBLE_EQ(steady.playout_speed(), 1.0);
  }

  // Lag kept about two ticks over the delay: the speed rises toward
  // 1.01875, never faster than 0.01 per second of frames.
  WireWorld other;
  WorldFrameInterpolator behind;
  std::int64_t newest = 0;
  for (; newest <= 6; newest += 2) ASSERT_TRUE(behind.offer(moving_on(other, newest)));
  // The loop ends with newest one step past the last frame offered, at 8. Taking 2 off brings it
  // back to 6, the tick that is really in the buffer.
  newest -= 2;
  behind.sample(0.0f);
  double previous = behind.playout_speed();
  for (int i = 0; i < 900; ++i) {
    // Refills in steps of two until the newest frame is at least seven ticks ahead. The lag before
    // each sample is thus between seven and nine, about eight on average, or two over the delay.
    while (static_cast<double>(newest) < behind.telemetry().playout_tick + 7.0) {
      newest += 2;
      ASSERT_TRUE(behind.offer(moving_on(other, newest)));
    }
    behind.sample(kFrame);
    const double speed = behind.playout_speed();
    // One frame may change the speed by 0.01 / 60, about 0.00017. The tiny extra term just absorbs
    // rounding.
    EXPECT_LE(std::fabs(speed - previous), 0.01 * kFrame + 1e-12);
    EXPECT_LE(speed, 1.02);
    previous = speed;
  }
  // At the highest rate, 0.01875 takes under two seconds, and the 900 frames last fifteen. The
  // margin of 0.003 allows for the lag swinging as frames arrive in pairs of ticks.
  EXPECT_NEAR(behind.playout_speed(), 1.01875, 0.003);
  // Eight frames two ticks apart span fourteen ticks, so a clock seven to nine behind the newest
  // stays inside the buffer.
  EXPECT_EQ(behind.telemetry().resynchronisations, 0u);
}

TEST_F(WorldInterpolationTest, FrameTimesThatAreNotPositiveAdvanceNothingAndLongOnesAdvanceAQuarterSecond) {
  for (const float dt : {0.0f, -0.5f, NAN}) {
    WireWorld fresh;
    WorldFrameInterpolator interpolator;
    for (std::int64_t tick = 0; tick <= 12; tick += 2) ASSERT_TRUE(interpolator.offer(moving_on(fresh, tick)));
    // Uses up the first sample, which does not advance in any case. Without it the next check
    // would pass whatever the frame time did.
    interpolator.sample(0.0f);
    const double start = interpolator.telemetry().playout_tick;
    interpolator.sample(dt);
    EXPECT_DOUBLE_EQ(interpolator.telemetry().playout_tick, start) << dt;
    EXPECT_DOUBLE_EQ(interpolator.playout_speed(), 1.0);
  }
  WorldFrameInterpolator far;
  ASSERT_TRUE(far.offer(moving(0)));
  ASSERT_TRUE(far.offer(moving(106)));
  far.sample(0.0f);  // playout 100
  // Without this frame the newest would be 106 and the clock would be held there, which would hide
  // how far the long step goes.
  ASSERT_TRUE(far.offer(moving(200)));
  far.sample(1.0f);
  // A quarter second at 60 ticks per second, scaled by the adapted speed.
  EXPECT_GT(far.playout_speed(), 1.0);
  // Fifteen ticks is 0.25 s × 60. The lag of 100 is far above the delay, so the speed has already
  // risen slightly and the distance is compared with the speed actually used.
  EXPECT_NEAR(far.telemetry().playout_tick - 100.0, 15.0 * far.playout_speed(), 1e-9);
}

// Running dry counts once per episode, not once per sample. One newer frame is enough to resume,
// with no new priming.
TEST_F(WorldInterpolationTest, AnUnderrunHoldsTheNewestFrameUntilANewerOneArrives) {
  WorldFrameInterpolator interpolator;
  for (std::int64_t tick = 0; tick <= 6; ++tick) ASSERT_TRUE(interpolator.offer(moving(tick)));
  interpolator.sample(0.0f);
  // The first step of fifteen ticks already passes the newest frame, 6. The next two stay there
  // and leave the underrun count at 1.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(x_of(interpolator.sample(0.25f)), 6.0f);
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Underrun);
  EXPECT_EQ(interpolator.telemetry().underruns, 1u);
  ASSERT_TRUE(interpolator.offer(moving(7)));
  EXPECT_EQ(interpolator.phase(), WorldInterpolationPhase::Running);
  // Another fifteen ticks run past frame 7 at once, which starts a second underrun.
  interpolator.sample(0.25f);
  EXPECT_EQ(interpolator.telemetry().underruns, 2u);
}

TEST_F(WorldInterpolationTest, AnAuthorityTickPastTheNewestFrameExtrapolatesAtMostThreeTicks) {
  WorldFrameInterpolator interpolator;
  // With nothing buffered there is no frame to give, so the result is empty. Callers have to check
  // it before use.
  EXPECT_FALSE(interpolator.sample_authority_tick(5).has_value());
  RuntimeShipEntry fast = ship_entry(2, 0.0f);
  fast.velocity = {6.0f, 0.0f, 0.0f};
  ASSERT_TRUE(interpolator.offer(wire.world(20, std::vector<RuntimeShipEntry>{fast})));
  fast.position[0] = 2.0f;
  ASSERT_TRUE(interpolator.offer(wire.world(30, std::vector<RuntimeShipEntry>{fast})));
  const double playout = interpolator.telemetry().playout_tick;
  // Tick 40 is ten past the newest, but the ship is moved on by three ticks at most: 2 + 6 × 3/60
  // = 2.3. Without the limit it would stand at 3.
  EXPECT_NEAR(x_of(*interpolator.sample_authority_tick(40), 2), 2.0f + 6.0f * 0.05f, 1e-5f);
  // Tick 25 is halfway between 20 and 30, so x is halfway between 0 and 2.
  EXPECT_NEAR(x_of(*interpolator.sample_authority_tick(25), 2), 1.0f, 1e-5f);
  // A tick before the oldest frame gives the oldest frame; nothing is projected backwards.
  EXPECT_FLOAT_EQ(x_of(*interpolator.sample_authority_tick(3), 2), 0.0f);
  // Sampling by authority tick is a separate look into the buffer and leaves the playout clock
  // where it was.
  EXPECT_DOUBLE_EQ(interpolator.telemetry().playout_tick, playout);
}

TEST_F(WorldInterpolationTest, DiscreteFieldsSwitchToTheNewerFrameOnlyAtOne) {
  RuntimeShipEntry before = ship_entry(3, 0.0f);
  before.beam_flag_1 = false;
  before.active = true;
  before.beam_permille = 100;
  RuntimeShipEntry after = ship_entry(3, 10.0f);
  after.beam_flag_1 = true;
  after.beam_count = 4;
  after.beam_permille = 300;
  const auto older = wire.world(1, std::vector<RuntimeShipEntry>{before});
  const auto newer = wire.world(2, std::vector<RuntimeShipEntry>{after});

  // Positions and amounts blend, but a flag has no halfway value and keeps the older frame's state
  // up to a blend of exactly 1.
  const auto almost = interpolate_world(older, newer, 0.99f);
  EXPECT_EQ(almost.ships()[0].beam_on, 0);
  EXPECT_EQ(almost.ships()[0].beam_target_present, 0);
  EXPECT_NEAR(almost.ships()[0].position[0], 9.9f, 1e-4f);
  EXPECT_EQ(almost.ships()[0].beam_permille, 298);  // 100 + 200 × 0.99, toward zero

  const auto whole = interpolate_world(older, newer, 1.0f);
  EXPECT_EQ(whole.ships()[0].beam_on, 1);
  EXPECT_EQ(whole.ships()[0].beam_target_player_slot, 4);
  EXPECT_FLOAT_EQ(whole.ships()[0].position[0], 10.0f);
}

// A quaternion and its negative describe the same turn. The blend has to flip one sign before
// mixing; otherwise the midpoint of 20 and 40 degrees would point at −150 instead of 30.
TEST_F(WorldInterpolationTest, OppositeQuaternionsBlendWithoutASpinAndShipsInOneFrameStay) {
  RuntimeShipEntry a = ship_entry(1);
  a.rotation = yaw_wxyz(20.0f);
  RuntimeShipEntry b = ship_entry(1);
  const auto turned = yaw_wxyz(40.0f);
  b.rotation = {-turned[0], -turned[1], -turned[2], -turned[3]};  // the same turn, negated
  RuntimeShipEntry leaving = ship_entry(6, 5.0f);
  RuntimeShipEntry arriving = ship_entry(8, 7.0f);
  const auto older = wire.world(1, std::vector<RuntimeShipEntry>{a, leaving});
  const auto newer = wire.world(2, std::vector<RuntimeShipEntry>{b, arriving});
  const auto mid = interpolate_world(older, newer, 0.5f);
  // The result is the union of both frames in order of player slot. Ships 6 and 8 are each in one
  // frame, so they keep that frame's position without blending.
  ASSERT_EQ(mid.ship_count(), 3u);
  EXPECT_EQ(mid.ships()[0].player_slot, 1);
  EXPECT_EQ(mid.ships()[1].player_slot, 6);
  EXPECT_EQ(mid.ships()[2].player_slot, 8);
  const auto [x, y, z, w] = mid.ships()[0].rotation;
  // With x and z at zero this is the plain yaw angle, atan2(2yw, 1 − 2y²), converted to degrees.
  const float heading = std::atan2(2.0f * (x * z + y * w), 1.0f - 2.0f * (y * y + z * z)) / 0.017453292f;
  EXPECT_NEAR(heading, 30.0f, 0.05f);
  EXPECT_NEAR(x * x + y * y + z * z + w * w, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(mid.ships()[1].position[0], 5.0f);
  EXPECT_FLOAT_EQ(mid.ships()[2].position[0], 7.0f);
}

// The ship's own up axis: R · (0, 1, 0) for a rotation stored x, y, z, w.
std::array<float, 3> up_of(const std::array<float, 4>& q) {
  const auto [x, y, z, w] = q;
  return {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
}

TEST_F(WorldInterpolationTest, OwnerHeadingTurnsOnlyTheOwnersShipInPlayAndKeepsItsTilt) {
  RuntimeShipEntry flat = ship_entry(4);
  flat.rotation = yaw_wxyz(30.0f);
  RuntimeShipEntry tilted = ship_entry(2);
  // Turned 30° about the vertical, then pitched 10° about its own x.
  const float p = 10.0f * 0.017453292f * 0.5f;
  const auto y30 = yaw_wxyz(30.0f);
  // The product of the yaw and the pitch, with w first. The pitch stands on the right, so it acts
  // about the ship's own x axis, and the negative z term comes from the order of the two factors.
  tilted.rotation = {y30[0] * std::cos(p), y30[0] * std::sin(p), y30[2] * std::cos(p), -y30[2] * std::sin(p)};
  RuntimeShipEntry benched = ship_entry(3);
  benched.active = false;
  auto frame = direct_projection(wire.world(5, std::vector<RuntimeShipEntry>{tilted, benched, flat}));
  // Taken before any heading is applied, as the reference for the check on the tilt.
  const auto tilted_up = up_of(frame.find(2)->rotation);

  frame.apply_owner_heading(4, 75.0f);
  frame.apply_owner_heading(2, -120.0f);
  frame.apply_owner_heading(3, 75.0f);  // not in play: unchanged
  frame.apply_owner_heading(4, NAN);
  const auto [x, y, z, w] = frame.find(4)->rotation;
  // The heading is still 75 degrees, so the later call with NAN for the same ship was ignored.
  EXPECT_NEAR(std::atan2(2.0f * (x * z + y * w), 1.0f - 2.0f * (y * y + z * z)) / 0.017453292f, 75.0f, 0.05f);
  // Turned about its own vertical axis, the tilted ship keeps its up axis.
  const auto up = up_of(frame.find(2)->rotation);
  for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_NEAR(up[axis], tilted_up[axis], 1e-4f);
  // An unchanged up axis would also result from doing nothing, so this confirms that the ship did
  // turn. The reference frame uses tick 6 because the shared wire has already published 5.
  EXPECT_NE(frame.find(2)->rotation, direct_projection(wire.world(6, std::vector<RuntimeShipEntry>{tilted})).ships()[0].rotation);
  EXPECT_FLOAT_EQ(frame.find(3)->rotation[3], 1.0f);

  InterpolatedShipFrame replacement = *frame.find(3);
  replacement.position = {9.0f, 9.0f, 9.0f};
  // The ship to replace is found by player slot. The slot has to be in the frame already: 3 is
  // replaced, while 11 is refused and not added.
  EXPECT_TRUE(frame.replace_ship_from_same_process_authority(replacement));
  EXPECT_EQ(frame.find(3)->position[0], 9.0f);
  replacement.player_slot = 11;
  EXPECT_FALSE(frame.replace_ship_from_same_process_authority(replacement));
  EXPECT_FALSE(InterpolatedWorldFrame{}.replace_ship_from_same_process_authority(replacement));
}

// The largest frame the receiver publishes (24 ships with every field at its
// widest) goes through projection, blending and sampling, and a presented
// frame never holds more than 24 ships.
TEST_F(WorldInterpolationTest, TheLargestDecodableFrameStaysWithinTwentyFourShips) {
  std::vector<qp::ReplicatedShip> widest;
  for (std::uint8_t id = 0; id < 24; ++id) widest.push_back(qorv_protocol_test::largest_ship(id));
  // One ship carries the extra owner fields, which make its record larger still, as in the copy
  // sent to that owner.
  widest[0] = qorv_protocol_test::with_owner_fields(widest[0]);
  // Each call builds its own receiver and sequence window, so packet sequences can start at 1
  // again. The frame is returned by value, because the receiver that published it ends with the
  // call.
  auto frame_at = [&](std::int64_t tick) {
    const auto frame = *qp::WorldFrame::try_new(tick, widest);
    qorv_client_network::replication::OfficialSnapshotReceiver receiver;
    qorv_session::InboundSequenceWindow window;
    const auto config = client_network_test::config();
    for (std::uint8_t i = 0; i < frame.chunk_count(); ++i) {
      const auto packet = qp::WorldFrameChunkPacketCodec::encode(
          {client_network_test::header(static_cast<std::uint32_t>(1 + i)), *frame.chunk(1, i)});
      EXPECT_TRUE(receiver.accept_trusted(config, window, packet->bytes()).has_value());
    }
    return *receiver.world().published_frame();
  };
  WorldFrameInterpolator interpolator;
  // Nine frames at ticks 0 to 24 go into a buffer of eight, so eviction is exercised with the
  // largest frames too.
  for (std::int64_t tick = 0; tick <= 8; ++tick) ASSERT_TRUE(interpolator.offer(frame_at(tick * 3)));
  const auto sampled = interpolator.sample(0.0f);
  EXPECT_EQ(sampled.ship_count(), 24u);
  for (const auto& ship : sampled.ships()) {
    EXPECT_LE(ship.charge_level, 1000);
    EXPECT_LE(ship.beam_permille, 1000);
    EXPECT_TRUE(std::isfinite(ship.position[0]));
  }
  // Tick 1000 is far past the newest frame, 24, so this also takes all the ships through the
  // limited extrapolation.
  EXPECT_EQ(interpolator.sample_authority_tick(1000)->ship_count(), 24u);
  auto full = sampled;
  // A full frame refuses another ship and stays as it was, so the caller learns of the limit from
  // the return value.
  EXPECT_FALSE(full.push(InterpolatedShipFrame{}));
  EXPECT_EQ(full.ship_count(), 24u);
}

}  // namespace

}  // namespace world_interpolation_test
