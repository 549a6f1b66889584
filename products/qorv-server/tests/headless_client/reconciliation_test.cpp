// The headless client's own-ship prediction against world frames the
// protocol builds: readiness lines, reconciliation of the authority's
// acknowledgements (smoothed, divergent, missing), the fixed steps and the
// telemetry window.
#include "qorv_server/headless_client/reconciliation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/world_frame.h"
#include "qorv_testing/counting_allocator.h"
#include "recording_log.h"

namespace reconciliation_test {
namespace {

namespace qp = qorv_protocol;
using headless_client_test::RecordingLog;
using qorv_server::headless_client::HeadlessOwnerReconciliation;
using qorv_server::headless_client::HeadlessResult;
using qorv_server::headless_client::ReconciliationInputs;
using qorv_server::headless_client::ReconciliationWindow;

// This equals the length of a fixed flight step, so a client step with the default `dt` supplies
// one step's worth of time.
constexpr float kFrame = 1.0f / 60.0f;
// Must differ from the bystander's 20 and from player 1, to whom the tests switch.
constexpr std::uint8_t kOwn = 3;

// A ship at rest at (x, 3 m, 0), heading 0, full energy.
qp::ReplicatedShip ship(std::uint8_t id, std::int32_t x_cm = 0) {
  // Positions are replicated in centimetres while the prediction works in metres, so 300 here
  // reads back as 3.0f.
  qp::ReplicatedShip s;
  s.player_id = id;
  s.motion.position = {x_cm, 300, 0};
  s.motion.rotation = {qp::kRotationQuantum, 0, 0, 0};
  s.shield = 1000;
  s.armour = 1000;
  s.energy = 1000;
  return s;
}

// The own ship acknowledging input `ack` with the checkpoint `checkpoint`.
qp::ReplicatedShip acknowledging(std::uint64_t ack, const qp::ShipMotion& checkpoint) {
  auto s = ship(kOwn);
  // The field is signed, hence the cast. Ships straight from `ship()` leave both owner fields at
  // their defaults, and the tests count those frames as carrying no acknowledgement.
  s.owner_acknowledgement = static_cast<std::int64_t>(ack);
  s.owner_checkpoint = checkpoint;
  return s;
}

// The height is 0 here, not the 300 cm of `ship()`. Tests that find the prediction at 3 m after a
// correction thereby show that the height doesn't come from the checkpoint.
qp::ShipMotion motion_at(std::int32_t x_cm, std::array<std::int32_t, 4> rotation = {qp::kRotationQuantum, 0, 0, 0}) {
  return qp::ShipMotion{{x_cm, 0, 0}, rotation, {0, 0, 0}};
}

qp::ControlState forward() {
  qp::ControlState controls;
  controls.flight.forward = qorv_simulation::ControlAxis::Positive;
  return controls;
}

// GoogleTest builds a new fixture for each test, so the input counter, log and reconciliation
// start afresh. `true` switches the reconciliation on; a default-constructed one is off.
class OwnReconciliation : public ::testing::Test {
 protected:
  RecordingLog log;
  HeadlessOwnerReconciliation reconciliation{true};
  std::uint64_t input = 0;

  // One input step of the client with `own` (and a bystander, player 20)
  // in the frame.
  HeadlessResult step(const qp::ReplicatedShip& own, float dt = kFrame, const qp::ControlState& controls = {},
                      bool ready = true, std::optional<std::uint8_t> player = kOwn) {
    // The world tick is kept apart from the input number: the first step has tick 100 and input 1,
    // so mixing them up would show in the logged ticks and in the acknowledgements. `try_new` is
    // dereferenced unchecked, so the ships passed in must form a valid frame.
    const auto world = *qp::WorldFrame::try_new(static_cast<std::int64_t>(input + 100),
                                                std::vector<qp::ReplicatedShip>{own, ship(20, 9000)});
    ReconciliationInputs inputs;
    inputs.world = &world;
    // Counts up before use, so after `steps(10, ...)` the inputs 1 to 10 have been sent and the
    // next step is input 11. Tests choose the input to acknowledge by this count.
    inputs.input_frame = ++input;
    inputs.controls = controls;
    inputs.assigned_player = player;
    inputs.dt = dt;
    inputs.gameplay_ready = ready;
    return reconciliation.update(log, inputs);
  }
  void steps(int count, const qp::ReplicatedShip& own, float dt = kFrame) {
    // A failed ASSERT returns from this helper only; the calling test carries on with fewer inputs
    // than it asked for.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(step(own, dt));
  }
};

TEST_F(OwnReconciliation, ReadinessAndFirstIntentAreLoggedOncePerTrackedPlayer) {
  // This is input 1. It carries thrust, yet it must not use up the first-intent line, which is
  // expected only at input 4.
  ASSERT_TRUE(step(ship(kOwn), kFrame, forward(), false));
  EXPECT_TRUE(log.lines.empty()) << "not before gameplay is ready";

  // A designated target and the shot counter are no pilot intent.
  qp::ControlState designating;
  designating.target_player = 7;
  designating.fc_value = 4;
  ASSERT_TRUE(step(ship(kOwn), kFrame, designating));
  ASSERT_TRUE(step(ship(kOwn)));
  ASSERT_TRUE(step(ship(kOwn), kFrame, forward()));
  ASSERT_TRUE(step(ship(kOwn), kFrame, forward()));
  // The logged ticks are input numbers: readiness comes with input 2, which counts as neutral
  // despite the target, and intent with input 4. Inputs 3 and 5 add nothing.
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"[network-input] client gameplay-input-ready tick=2 neutral=true",
                                      "[network-input] client first-pilot-intent tick=4 controls=active"}));

  // Another player is tracked afresh: both lines again, at once.
  log.lines.clear();
  ASSERT_TRUE(step(ship(1), kFrame, forward(), true, std::uint8_t{1}));
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"[network-input] client gameplay-input-ready tick=6 neutral=false",
                                      "[network-input] client first-pilot-intent tick=6 controls=active"}));

  // The same kind of input that logs both lines above is given to a reconciliation that is
  // switched off, and it must stay silent while still succeeding.
  RecordingLog quiet;
  HeadlessOwnerReconciliation off;
  const auto world = *qp::WorldFrame::try_new(1, std::vector{ship(kOwn)});
  ASSERT_TRUE(off.update(quiet, {&world, 1, forward(), kOwn, kFrame, true}));
  EXPECT_TRUE(quiet.lines.empty());
  EXPECT_FALSE(off.prediction_valid()) << "switched off, nothing is predicted";
}

TEST_F(OwnReconciliation, ASmallErrorIsSmoothedAndTheHistoryOutlivesTheReport) {
  steps(10, ship(kOwn));
  ASSERT_TRUE(reconciliation.prediction_valid());
  EXPECT_EQ(reconciliation.prediction().position[1], 3.0f) << "the height is the replicated ship's";

  // The authority had the ship 1 m further along x when it applied input 5.
  ASSERT_TRUE(step(acknowledging(5, motion_at(100))));
  ReconciliationWindow expected;
  expected.acks = expected.measured = expected.smooth = 1;
  // The order is position, planar, vertical, heading, velocity, as in the telemetry line. The
  // resting prediction at x = 0 against a checkpoint at 100 cm gives 100 cm of planar error. The
  // vertical error is 0 although the ship flies at 3 m and the checkpoint says 0.
  expected.maxima = {100, 100, 0, 0, 0};
  expected.sums = {100, 100, 0, 0, 0};
  EXPECT_EQ(reconciliation.window(), expected);
  const float x = reconciliation.prediction().position[0];
  EXPECT_GT(x, 0.0f) << "part of the correction is due this frame";
  EXPECT_LT(x, 1.0f) << "but not all of it";

  ASSERT_TRUE(reconciliation.report_telemetry(log, "scene-retiring"));
  EXPECT_EQ(
      log.starting("[network-reconciliation-v1]"),
      std::vector<std::string>{"[network-reconciliation-v1] phase=scene-retiring acks=1 measured=1 smooth=1 deadZone=0 "
                               "missingSnaps=0 divergenceSnaps=0 meanPositionCm=100 meanPlanarPositionCm=100 "
                               "meanVerticalPositionCm=0 meanHeadingCdeg=0 meanVelocityCms=0 maxPositionCm=100 "
                               "maxPlanarPositionCm=100 maxVerticalPositionCm=0 maxHeadingCdeg=0 maxVelocityCms=0"});
  // Reporting empties the window but must leave the input history alone, which the next step
  // relies on.
  EXPECT_EQ(reconciliation.window(), ReconciliationWindow{});

  // Input 8 was recorded before the report; it is still there to compare.
  ASSERT_TRUE(step(acknowledging(8, motion_at(100))));
  EXPECT_EQ(reconciliation.window().acks, 1u);
  EXPECT_EQ(reconciliation.window().measured, 1u);
  EXPECT_EQ(reconciliation.window().missing, 0u);
  // Input 8 was first predicted at x = 0, so an untouched record would again be 100 cm off. A
  // smaller error shows that corrections are applied to the recorded inputs too; otherwise the
  // same error would be corrected twice.
  EXPECT_LT(reconciliation.window().maxima[0], 100u) << "the recorded prediction moved with the correction";
}

TEST_F(OwnReconciliation, ADivergentAcknowledgementSnapsToTheAuthority) {
  const struct {
    const char* name;
    qp::ShipMotion checkpoint;
    float x;
    float heading;
  } cases[] = {
      {"50 m away", motion_at(5000), 50.0f, 0.0f},
      {"turned by 90 degrees", motion_at(0, {23170, 0, 23170, 0}), 0.0f, 90.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The history and the input count must restart together, so that input 3 is again the third of
    // six. The reset also clears the window, without which the second case would count two
    // divergences.
    reconciliation.reset();
    input = 0;
    steps(6, ship(kOwn));
    ASSERT_TRUE(step(acknowledging(3, c.checkpoint)));
    EXPECT_EQ(reconciliation.window().divergence, 1u);
    EXPECT_EQ(reconciliation.window().smooth, 0u);
    ASSERT_TRUE(reconciliation.prediction_valid());
    EXPECT_NEAR(reconciliation.prediction().position[0], c.x, 1e-3f);
    // Only the size of the turn is compared, so the sign convention of the heading is not pinned
    // here.
    EXPECT_NEAR(std::fabs(reconciliation.prediction().heading), c.heading, 0.01f);
    EXPECT_EQ(reconciliation.prediction().position[1], 3.0f) << "the height stays the replicated ship's";
  }
}

TEST_F(OwnReconciliation, AnInputTheHistoryNoLongerHoldsSnapsAsMissing) {
  steps(120, ship(kOwn));  // more inputs than the 96 the history keeps
  // After 120 inputs the newest 96 are 25 to 120, so input 5 has no record to compare. The
  // acknowledgement counts as missing, not measured, and the prediction goes straight to 700 cm,
  // or 7 m.
  ASSERT_TRUE(step(acknowledging(5, motion_at(700))));
  EXPECT_EQ(reconciliation.window().acks, 1u);
  EXPECT_EQ(reconciliation.window().missing, 1u);
  EXPECT_EQ(reconciliation.window().measured, 0u);
  EXPECT_FLOAT_EQ(reconciliation.prediction().position[0], 7.0f);
}

TEST_F(OwnReconciliation, TheFrameTimeIsClampedForTheStepsAndTheTelemetryTimer) {
  // Half a second adds a quarter: at most 15 steps of 1/60 s.
  ASSERT_TRUE(step(ship(kOwn), 0.5f));
  EXPECT_EQ(reconciliation.flight_steps(), 15u);
  EXPECT_LT(reconciliation.step_accumulator(), kFrame);
  ASSERT_TRUE(step(ship(kOwn), 0.5f));
  // Exactly 15 more steps: the quarter second cut from the first frame is dropped, not carried
  // over.
  EXPECT_EQ(reconciliation.flight_steps(), 30u);

  // Five clamped seconds without an acknowledgement: no line, empty window.
  steps(18, ship(kOwn), 0.5f);
  EXPECT_TRUE(log.starting("[network-reconciliation-v1]").empty());
  EXPECT_EQ(reconciliation.window(), ReconciliationWindow{});

  // With an acknowledgement the periodic line comes after 20 such frames
  // (5 s of clamped time), not after 10.
  ASSERT_TRUE(step(acknowledging(15, motion_at(0))));
  for (int i = 0; i < 19; ++i) {
    ASSERT_TRUE(step(ship(kOwn), 0.5f));
    ASSERT_TRUE(log.starting("[network-reconciliation-v1]").empty()) << "frame " << i;
  }
  ASSERT_TRUE(step(ship(kOwn), 0.5f));
  const auto lines = log.starting("[network-reconciliation-v1]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[network-reconciliation-v1] phase=periodic acks=1 measured=1 "));
  EXPECT_EQ(reconciliation.window(), ReconciliationWindow{});
}

TEST_F(OwnReconciliation, ThrustMovesThePredictionAndAPlayerChangeStartsOver) {
  ASSERT_TRUE(step(ship(kOwn)));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(step(ship(kOwn), kFrame, forward()));
  // Read `moved` before the next step, which changes the prediction. At heading 0 forward is +z,
  // so x has to stay put.
  const auto& moved = reconciliation.prediction();
  EXPECT_GT(moved.position[2], 0.5f) << "a second of thrust carries the ship forward";
  EXPECT_NEAR(moved.position[0], 0.0f, 1e-4f);
  EXPECT_GT(moved.velocity[2], 0.0f);
  // Puts something in the window, so that finding it empty after the player change means it was
  // cleared.
  ASSERT_TRUE(step(acknowledging(30, motion_at(0))));
  EXPECT_EQ(reconciliation.window().acks, 1u);

  ASSERT_TRUE(step(ship(1, 9000), kFrame, {}, true, std::uint8_t{1}));
  EXPECT_EQ(reconciliation.window(), ReconciliationWindow{});
  EXPECT_FLOAT_EQ(reconciliation.prediction().position[0], 90.0f) << "restarted from the new player's ship";
  // The old ship's travel along z must not carry over to the new player.
  EXPECT_FLOAT_EQ(reconciliation.prediction().position[2], 0.0f);

  // Without an assigned player nothing is predicted.
  ASSERT_TRUE(step(ship(kOwn), kFrame, {}, true, std::nullopt));
  EXPECT_FALSE(reconciliation.prediction_valid());
}

TEST_F(OwnReconciliation, OnceWarmAnInputStepAllocatesNothing) {
  // The warm-up is input 1 with thrust, so the readiness and intent lines are logged before
  // counting begins. The loop goes on from input 2 with the same controls.
  ASSERT_TRUE(step(ship(kOwn), kFrame, forward()));
  ReconciliationInputs inputs{nullptr, 1, forward(), kOwn, kFrame, true};
  const std::uint64_t before = qorv_testing::allocation_count();
  for (std::uint64_t frame = 2; frame < 200; ++frame) {
    // Every fifth frame acknowledges the input before with a checkpoint
    // 1.2 m off: corrections are scheduled, consumed and rebased.
    const std::array own{frame % 5 == 0 ? acknowledging(frame - 1, motion_at(120)) : ship(kOwn)};
    // The frame is built inside the counted region, so it must not allocate either. The ships
    // therefore come from an array on the stack, not from the vector that `step()` would make.
    const auto world = *qp::WorldFrame::try_new(static_cast<std::int64_t>(frame), own);
    inputs.world = &world;
    inputs.input_frame = frame;
    ASSERT_TRUE(reconciliation.update(log, inputs));
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // The multiples of 5 from 5 to 195 are 39 frames. The loop covers 198 frames, about 3.3 s, which
  // is short of the 5 s after which a periodic line would allocate and empty the window.
  EXPECT_EQ(reconciliation.window().acks, 39u);
}

TEST(ReconciliationTelemetry, MeansAreSumsOverMeasuredWithADivisorOfOneWhenNoneWas) {
  // Without acknowledgements there is no line at all, not a line of zeros.
  EXPECT_FALSE(HeadlessOwnerReconciliation::telemetry_line("periodic", ReconciliationWindow{}));

  ReconciliationWindow unmeasured;
  unmeasured.acks = 2;
  unmeasured.missing = 2;
  // With `measured` at 0 the divisor is 1, so the sums appear unchanged as means. All values
  // differ, so a swapped column would show.
  unmeasured.sums = {150, 90, 40, 33, 7};
  unmeasured.maxima = {1, 2, 3, 4, 5};
  EXPECT_EQ(HeadlessOwnerReconciliation::telemetry_line("periodic", unmeasured),
            "[network-reconciliation-v1] phase=periodic acks=2 measured=0 smooth=0 deadZone=0 missingSnaps=2 "
            "divergenceSnaps=0 meanPositionCm=150 meanPlanarPositionCm=90 meanVerticalPositionCm=40 "
            "meanHeadingCdeg=33 meanVelocityCms=7 maxPositionCm=1 maxPlanarPositionCm=2 maxVerticalPositionCm=3 "
            "maxHeadingCdeg=4 maxVelocityCms=5");

  ReconciliationWindow measured = unmeasured;
  measured.measured = 3;
  const auto line = HeadlessOwnerReconciliation::telemetry_line("periodic", measured);
  ASSERT_TRUE(line);
  // Divided by 3, the sums 150, 90, 40, 33 and 7 give 50, 30, 13, 11 and 2; the means are whole
  // numbers, without the fractions of 40/3 and 7/3.
  EXPECT_NE(line->find(" meanPositionCm=50 meanPlanarPositionCm=30 meanVerticalPositionCm=13 meanHeadingCdeg=11 "
                       "meanVelocityCms=2 "),
            std::string::npos)
      << *line;
}

}  // namespace
}  // namespace reconciliation_test
