// Owner prediction and reconciliation, and the relay's prediction helpers.
#include "qorv_client_network/prediction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "qorv_protocol/replicated_ship.h"
#include "qorv_server/runtime_snapshot_mapping.h"

namespace prediction_test {
namespace {

using namespace qorv_client_network::prediction;

// Sine and cosine of 45°, the half angle of a quarter turn, so a quaternion with this value in y
// and w turns by 90° about the vertical.
constexpr float kHalfSqrt2 = 0.70710678f;

// Builds a motion along x with the heading in degrees. Height, z and the other velocity parts stay
// zero, so an error between two such motions lies in x, heading or x velocity alone.
PredictedShipMotion at(float x, float heading = 0.0f, float vx = 0.0f) {
  PredictedShipMotion m;
  m.position = {x, 0.0f, 0.0f};
  m.heading = heading;
  m.velocity = {vx, 0.0f, 0.0f};
  return m;
}

// A quaternion about the vertical axis, x y z w.
std::array<float, 4> yaw(float degrees) {
  // Degrees to radians, then halved because a quaternion holds the half angle: 90° gives 0.785,
  // whose sine and cosine are both about 0.7071.
  const float half = degrees * 0.017453292f * 0.5f;
  return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

TEST(PredictedShipMotionTest, HeadingAndWorldVelocityFromQuantisedValues) {
  struct Row {
    std::array<std::int32_t, 4> rotation_xyzw;
    float heading;
  };
  const std::int32_t h = 23170;  // 32767 × √½
  // The last two rows hold no usable rotation. All zeros has no direction, and {0, 2, 0, 1} is far
  // too short for a unit of 32767; taken at face value it would mean about 127°, but the heading
  // falls back to 0.
  for (const Row& row : {Row{{0, 0, 0, 32767}, 0.0f}, Row{{0, h, 0, h}, 90.0f}, Row{{0, -h, 0, h}, -90.0f},
                         Row{{0, 32767, 0, 0}, 180.0f}, Row{{0, 0, 0, 0}, 0.0f}, Row{{0, 2, 0, 1}, 0.0f}}) {
    // Positions arrive in hundredths: 150 becomes 1.5 and -20 becomes -0.2.
    const auto m = PredictedShipMotion::from_quantized({150, -20, 3}, row.rotation_xyzw, {0, 0, 0});
    EXPECT_NEAR(m.heading, row.heading, 0.01f) << row.rotation_xyzw[1];
    EXPECT_FLOAT_EQ(m.position[0], 1.5f);
    EXPECT_FLOAT_EQ(m.position[1], -0.2f);
  }
  // Facing +90°, a local forward velocity of 2 along the ship's x turns
  // into world z; the vertical part is kept.
  const auto turned = PredictedShipMotion::from_quantized({0, 0, 0}, {0, h, 0, h}, {200, 50, 0});
  EXPECT_NEAR(turned.velocity[0], 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(turned.velocity[1], 0.5f);
  EXPECT_NEAR(turned.velocity[2], 2.0f, 1e-4f);
}

// Runs the server's own mapping and the client's reading back to back, so a disagreement about
// component order, scale or frame between the two shows up here.
TEST(PredictedShipMotionTest, ReadsTheServersMappedShipWithItsWireRotationOrder) {
  qorv_server::RuntimeShipEntry entry;
  entry.player_id = 3;
  entry.position = {12.5f, 1.0f, -4.0f};
  const auto q = yaw(30.0f);
  // The helper returns w last, so its index 3 moves to the front.
  entry.rotation = {q[3], q[0], q[1], q[2]};  // the runtime holds w first
  entry.velocity = {3.0f, 0.0f, 0.0f};
  const auto ship = qorv_server::map_ship(entry);
  ASSERT_TRUE(ship.has_value());
  const auto m = PredictedShipMotion::from_quantized(ship->motion);
  EXPECT_NEAR(m.heading, 30.0f, 0.01f);
  EXPECT_FLOAT_EQ(m.position[0], 12.5f);
  EXPECT_FLOAT_EQ(m.position[2], -4.0f);
  // The runtime velocity is in the ship's frame and comes out turned by the heading: 3 along x at
  // 30° becomes about 2.598 in x and 1.5 in z.
  EXPECT_NEAR(m.velocity[0], 3.0f * std::cos(30.0f * 0.017453292f), 1e-3f);
  EXPECT_NEAR(m.velocity[2], 3.0f * std::sin(30.0f * 0.017453292f), 1e-3f);
}

// The first half covers order: 5, 3, 4, 4 ends as 3, 4, 5, with the second 4 replacing the first.
// The second half covers the limit of 96 entries.
TEST(ReconcilerHistoryTest, KeepsSequenceOrderOverwritesRepeatsAndEvictsTheOldest) {
  LocalShipPredictionReconciler r;
  r.record(5, at(5));
  r.record(3, at(3));
  r.record(4, at(4));
  r.record(4, at(40));
  ASSERT_EQ(r.length(), 3u);
  EXPECT_EQ(r.history()[0].sequence, 3u);
  EXPECT_EQ(r.history()[1].motion, at(40));
  EXPECT_EQ(r.baseline(), 5u);  // the first record, whatever its sequence

  LocalShipPredictionReconciler full;
  // Fills the history exactly, with sequences 10 to 105.
  for (std::uint64_t s = 10; s < 10 + 96; ++s) full.record(s, at(static_cast<float>(s)));
  // While there was room, an older sequence was inserted in front, as with 3 above. In a full
  // history it would be the first to be evicted, so it is not taken in at all.
  full.record(9, at(9));  // older than all 96: dropped
  EXPECT_EQ(full.history().front().sequence, 10u);
  // Sequences may jump. Adding 200 evicts only 10, so the front becomes 11.
  full.record(200, at(200));  // a 97th: the oldest gives way
  EXPECT_EQ(full.length(), 96u);
  EXPECT_EQ(full.history().front().sequence, 11u);
  EXPECT_EQ(full.history().back().sequence, 200u);
}

TEST(OwnerReconciliationTest, FirstInputRecordsNothingAndLaterOnesRecordThePreviousInput) {
  LocalOwnerMotionReconciliation rec;
  // Height and vertical velocity are set so that the checks below can show them being zeroed in
  // the recorded motion.
  PredictedShipMotion lifted = at(1.0f, 10.0f, 2.0f);
  lifted.position[1] = 7.0f;
  lifted.velocity[1] = 3.0f;
  rec.begin_input(4, lifted);
  EXPECT_EQ(rec.reconciler.length(), 0u);
  rec.begin_input(4, at(9));  // not newer: ignored
  rec.begin_input(3, at(9));
  // Beginning input 5 is what files a record, and it is filed under 4, the input before it. The
  // newest input is therefore never in the history.
  rec.begin_input(5, lifted);
  ASSERT_EQ(rec.reconciler.length(), 1u);
  EXPECT_EQ(rec.reconciler.history()[0].sequence, 4u);
  EXPECT_EQ(rec.reconciler.history()[0].motion.position[1], 0.0f);
  EXPECT_EQ(rec.reconciler.history()[0].motion.velocity[1], 0.0f);
  EXPECT_EQ(rec.reconciler.history()[0].motion.heading, 10.0f);
  EXPECT_EQ(rec.last_begun_input, 5u);
}

TEST(OwnerReconciliationTest, AcknowledgementsNotNewerOrNotYetRecordedGiveNoResult) {
  LocalOwnerMotionReconciliation rec;
  rec.begin_input(1, at(0));
  rec.begin_input(2, at(1));
  rec.begin_input(3, at(2));  // records 1 and 2
  // A refused acknowledgement must not count as handled: last_reconciled_ack stays 0, so the same
  // number can still be reconciled once its input is recorded.
  EXPECT_FALSE(rec.reconcile_authority(3, at(2)).has_value());  // input 3 is not recorded yet
  EXPECT_EQ(rec.last_reconciled_ack, 0u);
  const auto result = rec.reconcile_authority(1, at(0));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->snap);
  EXPECT_EQ(rec.last_reconciled_ack, 1u);
  // Repeating an acknowledgement gives nothing and does not touch the history, where input 2
  // remains.
  EXPECT_FALSE(rec.reconcile_authority(1, at(0)).has_value());
  EXPECT_EQ(rec.reconciler.length(), 1u);  // the acknowledged entry is gone
}

// One reconciliation of authority against prediction for input 7.
struct Compared {
  ReconciliationResult result;
  PredictedShipMotion pending;
  PredictionCounters counters;
};

// Uses a new reconciler with default tuning for each call, so the counters describe this one
// comparison. Input 7 is acknowledged and leaves the history, while 8 stays in it.
Compared compare(const PredictedShipMotion& predicted, const PredictedShipMotion& authority) {
  LocalShipPredictionReconciler r;
  r.record(7, predicted);
  r.record(8, predicted);
  const auto result = r.reconcile(7, authority);
  return {result, r.pending_correction(), r.counters()};
}

TEST(ReconcileTest, SnapsAtTheThresholdsAndCorrectsBelowThem) {
  // The position threshold is inclusive: an error of exactly 40 snaps, while 39.9 is still
  // blended.
  const auto snap = compare(at(0), at(40.0f));
  EXPECT_TRUE(snap.result.snap);
  // After a snap nothing may be left to blend, or the correction would move a ship that already
  // stands at the authority's pose.
  EXPECT_EQ(snap.pending, PredictedShipMotion{});
  EXPECT_EQ(snap.counters.snaps_large_error, 1u);

  const auto near = compare(at(0), at(39.9f));
  EXPECT_FALSE(near.result.snap);
  // The correction is authority minus prediction and is held in full until consume_correction
  // takes parts of it.
  EXPECT_FLOAT_EQ(near.pending.position[0], 39.9f);
  EXPECT_EQ(near.counters.corrections_scheduled, 1u);

  // A heading error of 55° snaps on either side: 55 - 0 = 55 and -45 - 10 = -55.
  EXPECT_TRUE(compare(at(0, 0.0f), at(0, 55.0f)).result.snap);
  EXPECT_TRUE(compare(at(0, 10.0f), at(0, -45.0f)).result.snap);

  // A position error inside its dead zone with a heading error outside it:
  // only the heading is corrected.
  const auto heading_only = compare(at(0, 0.0f), at(0.19f, 1.0f));
  EXPECT_EQ(heading_only.pending.position, (std::array<float, 3>{}));
  EXPECT_FLOAT_EQ(heading_only.pending.heading, 1.0f);

  // Position, heading and velocity errors of 0.1, 0.1° and 0.4 each lie inside their dead zone, so
  // none is corrected and the counter for that case rises instead.
  const auto still = compare(at(0, 0.0f, 1.0f), at(0.1f, 0.1f, 1.4f));
  EXPECT_EQ(still.pending, PredictedShipMotion{});
  EXPECT_EQ(still.counters.reconciliations_without_correction, 1u);
}

TEST(ReconcileTest, HeadingErrorsWrapIntoHalfATurn) {
  struct Row {
    float predicted, authority, correction;
  };
  // The raw differences are 350, 350, 340 and -710; whole turns are added or taken off until -10,
  // -10, -20 and 10 remain. Without this a ship 10° off would snap or turn the long way round.
  for (const Row& row : {Row{0.0f, 350.0f, -10.0f}, Row{-20.0f, 330.0f, -10.0f}, Row{-170.0f, 170.0f, -20.0f},
                         Row{720.0f, 10.0f, 10.0f}}) {
    const auto c = compare(at(0, row.predicted), at(0, row.authority));
    EXPECT_FLOAT_EQ(c.pending.heading, row.correction) << row.predicted << " " << row.authority;
  }
  EXPECT_FLOAT_EQ(wrap_degrees(-190.0f), 170.0f);
  // Wrapped, 190° of error is 170° the other way: still a snap.
  EXPECT_TRUE(compare(at(0, 190.0f), at(0, 0.0f)).result.snap);
  EXPECT_FLOAT_EQ(wrap_degrees(350.0f), -10.0f);
  // Exactly half a turn keeps its positive sign.
  EXPECT_FLOAT_EQ(wrap_degrees(180.0f), 180.0f);
}

TEST(ReconcileTest, UnrecordedInputsSnapFromTheBaselineOnAndOlderOnesPass) {
  LocalShipPredictionReconciler r;
  r.record(10, at(0));
  r.record(12, at(1));
  // Input 11 lies after the baseline 10 but was not recorded, so there is no prediction to compare
  // with and the authority's pose has to be taken over.
  const auto gap = r.reconcile(11, at(5));
  EXPECT_TRUE(gap.snap);
  EXPECT_EQ(r.counters().snaps_unrecorded_input, 1u);
  EXPECT_EQ(r.length(), 1u);  // 10 went with the acknowledgement

  // Input 9 precedes the first record, so a missing prediction is expected and does not snap,
  // although the authority is far from both recorded positions. Both calls count as
  // reconciliations, but only one as a comparison.
  const auto older = r.reconcile(9, at(5));
  EXPECT_FALSE(older.snap);
  EXPECT_EQ(r.counters().comparisons, 1u);
  EXPECT_EQ(r.counters().reconciliations_without_correction, 1u);
  EXPECT_EQ(r.counters().reconciliations, 2u);
}

TEST(ReconcileTest, ErrorStatisticsAreHundredthsRoundedHalfAway) {
  LocalShipPredictionReconciler r;
  r.record(1, at(0));
  r.record(2, at(0));
  // 0.125 is exact in binary, so this is a true tie: 12.5 rounds to 13 and the sum with 50 is 63.
  // Rounding to even would give 62.
  r.reconcile(1, at(0.125f));  // 12.5 hundredths
  r.reconcile(2, at(0.5f, 0.0f, 0.0f));
  EXPECT_EQ(r.errors().maxima[0], 50u);
  EXPECT_EQ(r.errors().sums[0], 63u);
  EXPECT_EQ(r.errors().sums[1], 63u);
  EXPECT_EQ(r.errors().maxima[2], 0u);
}

TEST(ConsumeCorrectionTest, BlendsWithTheTimeConstantAndClampsTheFrame) {
  // Each case gets its own reconciler with a correction of exactly 1 pending along x, so what
  // remains can be read as a fraction.
  auto pending_one = [] {
    LocalShipPredictionReconciler r;
    r.record(1, at(0));
    r.reconcile(1, at(1.0f));
    return r;
  };
  auto r = pending_one();
  // The share left after a frame is exp(-dt / 0.16): for 0.1 s about 0.535, so about 0.465 is
  // taken. Taken and remaining parts add up to the whole, so no movement is lost or added.
  const auto taken = r.consume_correction(0.1f);
  EXPECT_NEAR(r.pending_correction().position[0], 0.535f, 0.001f);
  EXPECT_FLOAT_EQ(taken.position[0] + r.pending_correction().position[0], 1.0f);

  auto negative = pending_one();
  // A negative frame time counts as zero and must not make the correction grow.
  EXPECT_EQ(negative.consume_correction(-1.0f), PredictedShipMotion{});
  EXPECT_FLOAT_EQ(negative.pending_correction().position[0], 1.0f);

  auto capped = pending_one();
  auto quarter = pending_one();
  // Frame time is capped at a quarter second, so a long stall still leaves exp(-1.5625), about
  // 0.21, instead of applying nearly all of it at once.
  capped.consume_correction(1.0f);
  quarter.consume_correction(0.25f);
  EXPECT_EQ(capped.pending_correction(), quarter.pending_correction());
  EXPECT_NEAR(capped.pending_correction().position[0], std::exp(-0.25 / 0.16), 1e-5);

  // Left with less than 0.001 everywhere, the correction is dropped.
  auto tail = pending_one();
  // The exponential alone would never reach zero. About 0.0019 is left after four quarters and
  // 0.0004 after five, which falls below the limit and clears the correction.
  for (int i = 0; i < 40; ++i) tail.consume_correction(0.25f);
  EXPECT_EQ(tail.pending_correction(), PredictedShipMotion{});
}

TEST(ReconcilerResetTest, ForgetsEverythingButTheTuning) {
  PredictionTuning tuning;
  tuning.snap_position_error = 12.0f;
  LocalShipPredictionReconciler r(tuning);
  r.record(1, at(0));
  r.record(2, at(0));
  // An error of 1 lies outside the dead zone but under the snap limit of 12, so a correction,
  // counters and statistics all exist for the reset to clear.
  r.reconcile(1, at(1.0f));
  r.reset();
  EXPECT_EQ(r.length(), 0u);
  EXPECT_FALSE(r.baseline().has_value());
  EXPECT_EQ(r.counters(), PredictionCounters{});
  EXPECT_EQ(r.errors(), PredictionErrorStats{});
  EXPECT_EQ(r.pending_correction(), PredictedShipMotion{});
  EXPECT_EQ(r.tuning(), tuning);
}

TEST(RebaseTest, ShiftsEveryRetainedPrediction) {
  LocalOwnerMotionReconciliation rec;
  // Four inputs leave three records, since the first one files nothing.
  for (std::uint64_t s = 1; s <= 4; ++s) rec.begin_input(s, at(static_cast<float>(s), 10.0f));
  PredictedShipMotion offset;
  offset.heading = 5.0f;
  offset.position = {1.0f, 0.0f, 2.0f};
  // The offset is added to each record: heading 10 + 5 = 15 and z 0 + 2 = 2.
  rec.rebase_retained_history(offset);
  for (const auto& entry : rec.reconciler.history()) {
    EXPECT_FLOAT_EQ(entry.motion.heading, 15.0f);
    EXPECT_FLOAT_EQ(entry.motion.position[2], 2.0f);
  }
  // Rebased predictions are what later acknowledgements compare with.
  const auto result = rec.reconcile_authority(2, at(3.0f, 15.0f));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(rec.reconciler.pending_correction().heading, 0.0f);
}

TEST(FixedStepAccumulatorTest, AFrameRunsAtMostSixSteps) {
  struct Row {
    float frame;
    std::uint32_t steps;
  };
  // Steps last a sixtieth of a second. Half a second would be 30 steps and is cut to 6; a
  // negative, NaN or infinite frame gives none.
  for (const Row& row : {Row{0.5f, 6}, Row{0.1f, 6}, Row{1.0f / 60.0f, 1}, Row{0.0f, 0}, Row{-1.0f, 0},
                         Row{NAN, 0}, Row{INFINITY, 0}}) {
    FixedStepAccumulator acc;
    EXPECT_EQ(acc.advance(row.frame), row.steps) << row.frame;
  }
  // What a long frame leaves is at most the cap, never a backlog.
  FixedStepAccumulator acc;
  std::uint32_t total = 0;
  // Five seconds would be 300 steps, but each frame gives just 6. If the excess were carried over,
  // the ship would keep running behind after the stall.
  for (int i = 0; i < 10; ++i) total += acc.advance(0.5f);
  EXPECT_EQ(total, 60u);
  // Sixty frames of a sixtieth run sixty steps.
  FixedStepAccumulator steady;
  total = 0;
  // Rounding in the accumulated sixtieths must not cost or add a step over a full second.
  for (int i = 0; i < 60; ++i) total += steady.advance(1.0f / 60.0f);
  EXPECT_EQ(total, 60u);
}

TEST(HeadingLimitTest, PullsADivergenceBackToFortyFiveDegreesOnItsSide) {
  struct Row {
    float predicted, authority, heading;
    bool limited;
  };
  // Exactly 45° is still allowed. In the fifth row 170 - (-130) = 300 wraps to -60, so the limit
  // lies on the negative side: -130 - 45 = -175.
  for (const Row& row : {Row{60.0f, 0.0f, 45.0f, true}, Row{-60.0f, 0.0f, -45.0f, true},
                         Row{40.0f, 0.0f, 40.0f, false}, Row{45.0f, 0.0f, 45.0f, false},
                         Row{170.0f, -130.0f, -175.0f, true}, Row{-170.0f, 130.0f, 175.0f, true}}) {
    const auto limit = limit_heading_divergence(row.predicted, row.authority);
    ASSERT_TRUE(limit.has_value());
    EXPECT_FLOAT_EQ(limit->heading, row.heading) << row.predicted << " " << row.authority;
    EXPECT_EQ(limit->limited, row.limited);
    // The change is a small turn (the history moves by it), equal to the
    // pull modulo a whole turn.
    EXPECT_LE(std::fabs(limit->change), 180.0f);
    // In that fifth row the change is +15: 170 + 15 = 185, which differs from -175 by one whole
    // turn. The raw difference of -345 would spin the retained history nearly all the way round.
    EXPECT_NEAR(wrap_degrees(row.predicted + limit->change - limit->heading), 0.0f, 1e-3f);
  }
  EXPECT_FLOAT_EQ(limit_heading_divergence(60.0f, 0.0f)->change, -15.0f);
  // A heading that is not finite gives no result instead of a limit computed from it.
  EXPECT_FALSE(limit_heading_divergence(NAN, 0.0f).has_value());
  EXPECT_FALSE(limit_heading_divergence(0.0f, INFINITY).has_value());
}

TEST(AcknowledgementWatchTest, AStallOverThreeTenthsStopsPredictionUntilANewerAcknowledgement) {
  AcknowledgementWatch watch;
  // The first observation sets the timer going at zero and its own frame time is not counted,
  // which is why four calls of 0.1 s make 0.3.
  EXPECT_TRUE(watch.observe(10, 0.1f));  // starts tracking
  EXPECT_TRUE(watch.observe(10, 0.1f));
  EXPECT_TRUE(watch.observe(10, 0.1f));
  EXPECT_TRUE(watch.observe(10, 0.1f));   // 0.3 s: not over yet
  EXPECT_FALSE(watch.observe(10, 0.05f));  // 0.35 s
  EXPECT_FALSE(watch.observe(10, 0.5f));
  EXPECT_LE(watch.stall_timer(), 1.0f);
  // A newer acknowledgement allows prediction again at once, and its frame time is not added to
  // the cleared timer.
  EXPECT_TRUE(watch.observe(11, 0.1f));
  EXPECT_EQ(watch.stall_timer(), 0.0f);

  // A ship without an acknowledgement stops prediction and drops tracking.
  EXPECT_FALSE(watch.observe(std::nullopt, 0.1f));
  EXPECT_FALSE(watch.tracking());
  // The same number 11 is accepted as a new start, since the gap before it dropped the tracking.
  EXPECT_TRUE(watch.observe(11, 0.1f));
}

TEST(LaunchCarryTest, MovesALaunchPointFromTheAuthorityPoseToThePresentedOne) {
  // The authority had the ship at (10, 0, 0) facing along +z; it is drawn
  // at (0, 0, 5) turned 90° about the vertical. The muzzle 2 to the side
  // and 1 ahead, (2, 0, 1) in the ship's frame, turns into (1, 0, -2).
  const auto carried =
      carry_launch_between_poses({12.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f},
                                 {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 5.0f}, {0.0f, kHalfSqrt2, 0.0f, kHalfSqrt2});
  // The turned muzzle offset is added to the drawn position: (0, 0, 5) + (1, 0, -2) = (1, 0, 3).
  EXPECT_NEAR(carried.point[0], 1.0f, 1e-5f);
  EXPECT_NEAR(carried.point[1], 0.0f, 1e-5f);
  EXPECT_NEAR(carried.point[2], 3.0f, 1e-5f);
  // The direction is only turned and never shifted, so +x becomes -z under the quarter turn.
  EXPECT_NEAR(carried.direction[0], 0.0f, 1e-5f);
  EXPECT_NEAR(carried.direction[2], -1.0f, 1e-5f);

  // Carried there and back, a point returns where it was.
  const std::array<float, 3> p{3.0f, 1.0f, -2.0f};
  const auto q = yaw(-35.0f);
  const auto there = carry_launch_between_poses({4.0f, 2.0f, 7.0f}, {0.0f, 0.0f, 1.0f}, p, q, {0, 0, 0}, yaw(80.0f));
  // The two poses swap places, which must undo the first call for both point and direction. The
  // uneven angles and offsets would expose a wrong order of turning and shifting.
  const auto back = carry_launch_between_poses(there.point, there.direction, {0, 0, 0}, yaw(80.0f), p, q);
  EXPECT_NEAR(back.point[0], 4.0f, 1e-4f);
  EXPECT_NEAR(back.point[1], 2.0f, 1e-4f);
  EXPECT_NEAR(back.point[2], 7.0f, 1e-4f);
  EXPECT_NEAR(back.direction[2], 1.0f, 1e-5f);
}

}  // namespace

}  // namespace prediction_test
