// The owner's side of the presentation relay, driven with packets the
// protocol's own encoders wrote: the predicted heading over the interpolated
// world (fixed steps, the divergence limit, a stalled acknowledgement, the
// map admission), the queued projectile effects and the carrying of the
// owner's launches to the presented pose, the owner-presentation line with a
// quick play's control confirmation, and the bounds of everything the relay
// hands on.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/community/quick_play_control.h"
#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/relay/relay_prediction.h"
#include "relay/strategic_state_records.h"
#include "replication_packets.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/seated_lobby.h"
#include "../support/null_neighbours.h"

namespace relay_prediction_test {
namespace {

using namespace client_network_test;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_client::presentation::world_interpolation::InterpolatedWorldFrame;
using qorv_client::presentation::world_interpolation::WorldFrameInterpolator;
using qorv_client_network::RenderedNetworkEventKind;
using qorv_client_network::RenderedNetworkEventQueue;
using qorv_client_network::prediction::PredictedShipMotion;
using qorv_client_network::prediction::wrap_degrees;
using qorv_game_product::relay::LocalControlRecord;
using qorv_game_product::relay::PresentationRelay;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// The seat the configuration assigns to this client, and hence the one ship whose heading is
// predicted. kOther is the comparison ship, which prediction must leave alone.
constexpr std::uint8_t kOwner = 3;
constexpr std::uint8_t kOther = 4;
constexpr float kFrame = 1.0f / 60.0f;

// The quantised rotation (w, x, y, z) of a ship turned `degrees` about the
// vertical axis.
std::array<std::int32_t, 4> yaw_rotation(float degrees) {
  // A quaternion holds half the angle, and dividing by 360 instead of 180 does the halving along
  // with the change to radians. For 90 degrees the half angle is 45, and w and y both become
  // round(0.7071 * 32767) = 23170.
  const double half = degrees * std::numbers::pi / 360.0;
  return {static_cast<std::int32_t>(std::lround(std::cos(half) * 32767.0)), 0,
          static_cast<std::int32_t>(std::lround(std::sin(half) * 32767.0)), 0};
}

// The heading a presented ship is drawn with, degrees.
float presented_heading(const InterpolatedShipFrame& ship) {
  // The presented rotation is ordered x, y, z, w, while the quantised one built above starts with
  // w. Mixing the two orders would still compile and give wrong headings.
  const auto [x, y, z, w] = ship.rotation;
  // For a ship turned about the vertical alone, x and z are zero and this reduces to atan2(2yw, 1
  // - 2y²). With y = w = 0.7071 that is atan2(1, 0), or 90 degrees.
  return static_cast<float>(std::atan2(2.0 * (x * z + y * w), 1.0 - 2.0 * (y * y + z * z)) * 180.0 / std::numbers::pi);
}

// One row of what the authority says about the owner's ship. An empty ack builds a ship with
// neither acknowledgement nor checkpoint, which the relay does not predict.
struct OwnerShip {
  float yaw = 0.0f;
  std::optional<std::int64_t> ack;
  std::array<std::int32_t, 3> position{100, 200, 300};  // centimetres
};

qp::ReplicatedShip owner_ship(const OwnerShip& row) {
  auto ship = client_network_test::ship(kOwner);
  ship.motion.position = row.position;
  ship.motion.rotation = yaw_rotation(row.yaw);
  ship.motion.velocity = {0, 0, 0};
  ship.energy = 1000;
  if (row.ack) {
    ship.owner_acknowledgement = row.ack;
    // Copied last, once position, rotation and zero velocity are set, so that the checkpoint
    // agrees with the motion sent in the same frame. An earlier copy would hand the reconciliation
    // a different heading.
    ship.owner_checkpoint = ship.motion;
  }
  return ship;
}

// No player stands for a client without a seat. The epoch goes into elimination_epoch, and a later
// packet with a higher one makes the relay start the owner's presentation afresh and empty its
// effect queue.
Bytes configuration_packet(std::uint32_t sequence, std::optional<std::uint8_t> player = kOwner,
                           std::int64_t epoch = 1) {
  auto fields = config_fields(kToken, sequence);
  fields.assigned_player_id = player;
  fields.elimination_epoch = epoch;
  return bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields)));
}

// The negative yaw axis is a left turn, and it makes the heading in degrees grow, not shrink.
qorv_protocol::ControlState turning_left() {
  qorv_protocol::ControlState control;
  control.flight.yaw = qorv_simulation::ControlAxis::Negative;
  return control;
}

qorv_protocol::ControlState thrusting() {
  qorv_protocol::ControlState control;
  control.flight.forward = qorv_simulation::ControlAxis::Positive;
  return control;
}

// A relay with the owner assigned, fed authority frames of the owner's ship
// and one other, sampled as if the map were admitted.
class RelayOwnerPrediction : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(relay.accept_configuration(configuration_packet(sequence++))); }

  // Sends one complete authority frame with both ships and moves on to the next sequence and tick.
  // The acknowledgement is left to the row, so a test can advance it, repeat it or leave it out.
  void offer(const OwnerShip& row) {
    const std::vector<qp::ReplicatedShip> list = {owner_ship(row), client_network_test::ship(kOther)};
    ASSERT_TRUE(relay.accept_replication(world_frame(sequence++, tick++, list)));
  }
  // Eight frames: enough for the playout to start.
  void prime(float yaw = 0.0f) {
    // On a new fixture this fills ticks 100 to 107 and acknowledges inputs 1 to 8. Tests about
    // launch ticks and about reconciliation count on those numbers.
    for (int i = 0; i < 8; ++i) offer({.yaw = yaw, .ack = ack++});
  }
  // The control has to be set before sampling, because the sample is what steps the prediction
  // with it. The clock moves on only by a positive delta, while the relay is handed the raw delta,
  // so a negative one reaches it unchanged.
  void sample(float delta, std::optional<qorv_protocol::ControlState> control = std::nullopt, bool ready = true) {
    relay.set_local_control(LocalControlRecord{control, input_frame++});
    relay.sample_world(ready, time += std::max(delta, 0.0f), delta);
  }
  // The relay's presented world without the owner's prediction: the same
  // interpolator sampled the same way.
  InterpolatedWorldFrame interpolated_only(float delta) const {
    // Sampling advances an interpolator, so this works on a copy and leaves the relay's own
    // untouched. To get the world the next sample will draw, call it before that sample with the
    // same delta; called afterwards with zero, it repeats the current moment.
    WorldFrameInterpolator copy = relay.interpolator();
    return copy.sample(delta);
  }
  float owner_heading() const { return presented_heading(*relay.latest_sampled()->find(kOwner)); }
  // Read back from the published frame instead of taken from the test's row, so that the rounding
  // of the quantised rotation is already in the value compared with.
  float authority_heading() const {
    const auto* ship = qorv_game_product::relay::find_ship(*relay.receiver().world().published_frame(), kOwner);
    return PredictedShipMotion::from_quantized(ship->motion).heading;
  }

  PresentationRelay relay;
  std::uint32_t sequence = 1;
  std::int64_t tick = 100;
  std::int64_t ack = 1;
  // Local inputs are numbered far beyond the acknowledgements, so no
  // reconciliation moves the prediction in these tests.
  std::uint64_t input_frame = 100000;
  double time = 0.0;
};

TEST_F(RelayOwnerPrediction, TheOwnersHeadingFollowsTheLocalControlsAheadOfTheAuthority) {
  prime();
  for (int i = 0; i < 10; ++i) {
    // Every sampled frame brings a newer acknowledgement, since a standing one would in time count
    // as a stall and stop the prediction.
    offer({.ack = ack++});
    sample(kFrame, turning_left());
  }
  ASSERT_TRUE(relay.prediction().flight());
  const float predicted = relay.prediction().flight()->yaw_degrees;
  EXPECT_GT(predicted, 0.0f) << "a left turn drives the heading up";
  EXPECT_NEAR(owner_heading(), predicted, 1e-3f);
  // Only the owner's ship is turned.
  const InterpolatedWorldFrame plain = interpolated_only(0.0f);
  // Sampling the copy with zero time gives the moment just drawn, this time without prediction.
  // Ship 4 must be identical in both, not merely close.
  EXPECT_EQ(*relay.latest_sampled()->find(kOther), *plain.find(kOther));
}

TEST_F(RelayOwnerPrediction, AFrameWithoutTimeNeverStepsButStillPresentsThePrediction) {
  prime();
  for (int i = 0; i < 10; ++i) {
    offer({.ack = ack++});
    sample(kFrame, turning_left());
  }
  const auto before = *relay.prediction().flight();
  const float accumulated = relay.prediction().accumulator().accumulated();
  // A negative delta is treated like zero: it runs no step and takes nothing back out of the
  // accumulator, and the owner is still drawn at the predicted heading.
  for (const float delta : {0.0f, -0.25f}) {
    sample(delta, turning_left());
    EXPECT_EQ(relay.prediction().last_steps(), 0u) << delta;
    EXPECT_EQ(*relay.prediction().flight(), before) << delta;
    EXPECT_EQ(relay.prediction().accumulator().accumulated(), accumulated) << delta;
    EXPECT_NEAR(owner_heading(), before.yaw_degrees, 1e-3f) << delta;
  }
}

TEST_F(RelayOwnerPrediction, ALongFrameRunsAtMostSixFixedSteps) {
  prime();
  offer({.ack = ack++});
  // The first sample starts the flight. The loop below needs one to copy, and would otherwise read
  // an empty value.
  sample(kFrame, thrusting());
  ASSERT_TRUE(relay.prediction().flight());
  for (int frame = 0; frame < 3; ++frame) {
    offer({.ack = ack++});
    // Taken before the long frame so that the same steps can be replayed on it. The comparison can
    // be exact because the acknowledgements lie far below the local input numbers, so no
    // reconciliation touches the state in between.
    auto expected = *relay.prediction().flight();
    sample(0.5f, thrusting());
    // The number of steps is read from the relay because it may be five or six, depending on what
    // the accumulator still held. Time beyond the limit is dropped, not saved up: the accumulator
    // stays at or below 0.1 s after a frame of 0.5 s.
    const std::uint32_t steps = relay.prediction().last_steps();
    EXPECT_GE(steps, 5u);
    EXPECT_LE(steps, 6u);
    // The state is exactly that many fixed steps further.
    const qorv_simulation::ShipFlightAxes axes{.forward = 1};
    for (std::uint32_t i = 0; i < steps; ++i) ASSERT_TRUE(expected.step(axes, 1000u * 100u));
    EXPECT_EQ(*relay.prediction().flight(), expected);
    EXPECT_LE(relay.prediction().accumulator().accumulated(), 0.1f);
  }
  EXPECT_GT(relay.prediction().flight()->local_forward_velocity, 0.0f);
}

TEST_F(RelayOwnerPrediction, AHeadingTooFarFromTheAuthorityIsPulledBackToFortyFiveDegreesOnItsSide) {
  struct Row {
    float authority;
    float side;
  };
  // The prediction stands at 0 each time. Against -60 it is 60 degrees ahead and is pulled back to
  // 45 ahead, heading -15. Against 60 it ends 45 behind, at 15, and against 170 also 45 behind, at
  // 125.
  for (const Row row : {Row{-60.0f, 1.0f}, Row{60.0f, -1.0f}, Row{170.0f, -1.0f}}) {
    SCOPED_TRACE(row.authority);
    // The rows share one relay, so it is reset and configured again to drop the heading of the row
    // before. Packet sequences and ticks simply go on counting.
    relay.reset();
    ASSERT_TRUE(relay.accept_configuration(configuration_packet(sequence++)));
    prime();
    offer({.ack = ack++});
    // Sampling without a control still starts the prediction; with nothing to turn the ship it
    // stays at the heading of 0 that prime() sent.
    sample(kFrame);
    ASSERT_TRUE(relay.prediction().flight());
    ASSERT_NEAR(relay.prediction().flight()->yaw_degrees, 0.0f, 1e-3f);

    // The authority now has the ship 60 (or 170) degrees away from the
    // prediction.
    offer({.yaw = row.authority, .ack = ack++});
    sample(kFrame);
    const auto& flight = *relay.prediction().flight();
    // The difference is wrapped before comparing, since two headings may lie on either side of the
    // 180 degree seam.
    EXPECT_FLOAT_EQ(wrap_degrees(flight.yaw_degrees - authority_heading()), 45.0f * row.side);
    EXPECT_EQ(flight.local_forward_velocity, 0.0f);
    EXPECT_EQ(flight.local_lateral_velocity, 0.0f);
    EXPECT_NEAR(wrap_degrees(owner_heading() - flight.yaw_degrees), 0.0f, 1e-2f);
  }
}

TEST_F(RelayOwnerPrediction, AStalledAcknowledgementStopsPredictionUntilANewerOneArrives) {
  prime();
  for (int i = 0; i < 10; ++i) {
    offer({.ack = ack++});
    sample(kFrame, turning_left());
  }
  ASSERT_TRUE(relay.prediction().flight());

  // The authority goes on acknowledging the same input.
  const std::int64_t stalled = ack - 1;
  // The ack counter was raised after its last use, so one less is the acknowledgement already
  // sent. The frame itself is newer; what stands still is the input it confirms.
  offer({.ack = stalled});
  sample(0.1f, turning_left());
  sample(0.1f, turning_left());
  sample(0.1f, turning_left());
  EXPECT_TRUE(relay.prediction().flight()) << "0.3 s is not yet a stall";
  // Taken before the sample that stops the prediction and with the same delta, so it shows exactly
  // what that frame should draw without one. The stop comes as the time without a newer
  // acknowledgement grows from 0.3 s to 0.4 s.
  const InterpolatedWorldFrame expected = interpolated_only(0.1f);
  sample(0.1f, turning_left());
  EXPECT_FALSE(relay.prediction().flight());
  // Stopping also clears the record of begun inputs, so a prediction that resumes later starts
  // from the authority's state and not from old input numbers.
  EXPECT_EQ(relay.prediction().first_input_frame(), 0u);
  EXPECT_EQ(relay.prediction().reconciliation().last_begun_input, 0u);
  EXPECT_EQ(*relay.latest_sampled(), expected) << "the owner is drawn as interpolated";
  sample(0.1f, turning_left());
  EXPECT_FALSE(relay.prediction().flight());

  offer({.ack = ack++});
  sample(kFrame, turning_left());
  EXPECT_TRUE(relay.prediction().flight()) << "a newer acknowledgement resumes the prediction";
}

TEST_F(RelayOwnerPrediction, AcknowledgedCheckpointsCorrectSmallErrorsAndSnapLargeOnes) {
  prime();
  // Overrides the usual far-off numbering. The three samples below become inputs 20, 21 and 22, so
  // the acknowledgements of 21 and 22 sent later match inputs the relay has really predicted and
  // can be compared with them.
  input_frame = 20;  // the authority has acknowledged up to 8 so far
  for (int i = 0; i < 3; ++i) {
    offer({.ack = ack++});
    sample(kFrame);
  }
  ASSERT_EQ(relay.prediction().flight()->yaw_degrees, 0.0f);
  // A reference and not a copy, so the later checks see the counts as they stand after each
  // sample.
  const auto& counters = relay.prediction().reconciliation().reconciler.counters();

  // Input 21 is acknowledged with the ship 2 degrees further round than
  // predicted: a correction, of which one frame applies a share.
  offer({.yaw = 2.0f, .ack = 21});
  sample(kFrame);
  EXPECT_EQ(counters.corrections_scheduled, 1u);
  // Corrections fade in exponentially with a time constant of 0.16 s. One frame of 1/60 s applies
  // 1 - exp(-0.104), about 0.099, so some 0.2 of the 2 degrees are made up in this frame.
  const float share = 1.0f - std::exp(-kFrame / 0.16f);
  EXPECT_NEAR(relay.prediction().flight()->yaw_degrees, authority_heading() * share, 1e-3f);

  // Input 22 is acknowledged 100 degrees away: the prediction snaps to the
  // checkpoint.
  offer({.yaw = 100.0f, .ack = 22});
  sample(kFrame);
  EXPECT_EQ(counters.snaps_large_error, 1u);
  // The heading matches the authority exactly. The 45 degree limit alone would have left it near
  // 55, so this tells a snap from a mere pull-back.
  EXPECT_FLOAT_EQ(relay.prediction().flight()->yaw_degrees, authority_heading());
  EXPECT_NEAR(owner_heading(), authority_heading(), 1e-2f);
}

TEST_F(RelayOwnerPrediction, AShipWithoutAcknowledgementIsNotPredicted) {
  prime();
  // Earlier frames did carry acknowledgements, but the newest one decides: once it has none, the
  // owner is drawn as interpolated like the other ships.
  offer({.ack = std::nullopt});
  const InterpolatedWorldFrame expected = interpolated_only(kFrame);
  sample(kFrame, turning_left());
  EXPECT_FALSE(relay.prediction().flight());
  EXPECT_EQ(*relay.latest_sampled(), expected);
}

TEST_F(RelayOwnerPrediction, WithoutTheMapAdmittedNoPredictionStateSurvivesTheFrame) {
  prime();
  for (int i = 0; i < 10; ++i) {
    offer({.ack = ack++});
    sample(kFrame, turning_left());
  }
  const auto& prediction = relay.prediction();
  ASSERT_TRUE(prediction.active());
  ASSERT_TRUE(prediction.flight());
  ASSERT_TRUE(prediction.notice_given());
  // Makes sure there is recorded history to lose, so that the zero length checked after the
  // unadmitted frame means something.
  ASSERT_GT(prediction.reconciliation().reconciler.length(), 0u);

  offer({.ack = ack++});
  const InterpolatedWorldFrame expected = interpolated_only(kFrame);
  // The third argument says the map is not admitted. The control set just before this sample must
  // be gone as well, though the tuning stays in place: it is configuration and not state.
  sample(kFrame, turning_left(), false);
  EXPECT_FALSE(prediction.active());
  EXPECT_EQ(prediction.owner(), 0u);
  EXPECT_FALSE(prediction.flight());
  EXPECT_EQ(prediction.reconciliation().reconciler.length(), 0u);
  EXPECT_EQ(prediction.reconciliation().last_begun_input, 0u);
  EXPECT_EQ(prediction.reconciliation().last_reconciled_ack, 0u);
  EXPECT_EQ(prediction.reconciliation().reconciler.tuning(), qorv_game_product::relay::kOwnerPredictionTuning);
  EXPECT_EQ(prediction.accumulator().accumulated(), 0.0f);
  EXPECT_FALSE(prediction.watch().tracking());
  EXPECT_EQ(prediction.watch().stall_timer(), 0.0f);
  EXPECT_EQ(prediction.first_input_frame(), 0u);
  EXPECT_FALSE(prediction.notice_given());
  EXPECT_FALSE(prediction.pending_notice());
  EXPECT_EQ(prediction.local_control(), LocalControlRecord{});
  EXPECT_EQ(*relay.latest_sampled(), expected);
}

TEST_F(RelayOwnerPrediction, AnUnassignedSeatPredictsNothing) {
  // A second configuration under the same epoch takes the seat away again. The frames still
  // acknowledge inputs for ship 3, but with no assigned player nothing is predicted.
  ASSERT_TRUE(relay.accept_configuration(configuration_packet(sequence++, std::nullopt)));
  prime();
  offer({.ack = ack++});
  const InterpolatedWorldFrame expected = interpolated_only(kFrame);
  sample(kFrame, turning_left());
  EXPECT_FALSE(relay.prediction().active());
  EXPECT_FALSE(relay.prediction().flight());
  EXPECT_EQ(*relay.latest_sampled(), expected);
}

// ---- projectile effects and the owner's launches ----

qp::ReplicatedProjectileEvent launch_event(std::uint64_t sequence, std::int32_t identity, std::int64_t tick,
                                           std::array<std::int32_t, 3> position) {
  // The event names its projectile by identity and has neither owner nor velocity set here. Those
  // come from the live projectile, so a test that checks them has to send the shots first.
  qp::ReplicatedProjectileEvent event;
  event.sequence = sequence;
  event.tick = tick;
  event.identity = identity;
  event.position = position;
  event.kind = qp::ReplicatedProjectileKind::Plasma;
  event.event_kind = qp::ProjectileEventKind::Launch;
  return *qp::ReplicatedProjectileEvent::try_new(event);
}

Bytes events_packet(std::uint32_t sequence, std::span<const qp::ReplicatedProjectileEvent> events) {
  // The frame's own number is the same 10 for all packets. The tick that counts for a launch is
  // the one inside its event, so launch(104) is queued with tick 104.
  const auto frame = *qp::ProjectileEventFrame::try_new(10, events);
  return bytes_of(*qp::ProjectileEventsPacketCodec::encode({header(sequence), frame}));
}

// The order within these tests matters. prime() fills the buffer in which the launch tick is
// looked up, live_shots() supplies owner and velocity, and only then can launch() queue effects
// that know whose shot they are and where it flies.
class RelayOwnerLaunch : public RelayOwnerPrediction {
 protected:
  // Plasma shot 5 of the owner and shot 6 of another ship are live, both
  // flying along z at 10 m/s.
  void live_shots(std::array<std::int32_t, 3> at = {100, 200, 500}) {
    std::vector<qp::ReplicatedProjectile> shots;
    for (const auto& [identity, owner] : {std::pair{5, kOwner}, std::pair{6, kOther}}) {
      qp::ReplicatedProjectile shot = qorv_protocol_test::projectile_at(identity);
      shot.position = at;
      shot.velocity = {0, 0, 1000};
      shot.owner = owner;
      shots.push_back(shot);
    }
    ASSERT_TRUE(relay.accept_replication(projectile_part(sequence++, tick, 0, 1, shots)));
  }
  // By default fired from 2 m ahead of the ship's centre at (1, 2, 3).
  void launch(std::int64_t launch_tick, std::array<std::int32_t, 3> from = {100, 200, 500}) {
    // Both launches share tick and starting point and differ only in their shot, so whatever
    // differs afterwards is due to who fired. The owner's has the lower sequence and stands at the
    // front of the queue.
    const std::vector<qp::ReplicatedProjectileEvent> events = {launch_event(1, 5, launch_tick, from),
                                                              launch_event(2, 6, launch_tick, from)};
    ASSERT_TRUE(relay.accept_replication(events_packet(sequence++, events)));
  }
  // The slot must hold a live shot; an empty one would be dereferenced. In these tests identities
  // 5 and 6 sit in slots 5 and 6.
  const qorv_client::presentation::projectile_presentation::PresentedProjectile& shot(std::size_t slot) const {
    return *relay.projectiles().slot(slot);
  }
};

TEST_F(RelayOwnerLaunch, ALaunchIsQueuedAndDrawnFromWhereTheAuthorityFiredIt) {
  prime();
  live_shots();
  launch(104);
  const auto& effects = relay.presentation_effects();
  ASSERT_EQ(effects.size(), 2u);
  const auto& own = effects.front();
  EXPECT_EQ(own.kind, 0u);
  EXPECT_EQ(own.tick, 104u);
  EXPECT_EQ(own.slot, 5);
  EXPECT_EQ(own.owner, kOwner);
  EXPECT_EQ(own.position, (std::array<float, 3>{1.0f, 2.0f, 5.0f}));
  // The direction is the shot's velocity in metres per second, 1000 cm/s giving 10, and is not
  // scaled to unit length.
  EXPECT_EQ(own.direction, (std::array<float, 3>{0.0f, 0.0f, 10.0f}));
  EXPECT_FALSE(own.rebased);
  EXPECT_EQ(shot(5).presented, own.position);
  EXPECT_TRUE(relay.projectiles().skips_next_update(5));
}

TEST_F(RelayOwnerLaunch, TheWorldPresentationTakesTheQueuedLaunchesAsEffectRecords) {
  prime();
  live_shots();
  launch(104);
  namespace world = qorv_game_product::world;
  world::EffectRecord record;
  // Each call removes the oldest effect and overwrites the record. Once both launches are taken it
  // returns false, and the relay's own queue is then empty too, so the two views share one queue.
  ASSERT_TRUE(relay.take_presentation_effect(record));
  const auto* own = std::get_if<world::LaunchRecord>(&record);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->type, 0);
  EXPECT_EQ(own->event_sequence, 1u);
  EXPECT_EQ(own->projectile, 5u);
  EXPECT_TRUE(own->attached);
  EXPECT_EQ(own->owner_slot, kOwner);
  EXPECT_EQ(own->position, (std::array<float, 3>{1.0f, 2.0f, 5.0f}));
  EXPECT_EQ(own->direction, (std::array<float, 3>{0.0f, 0.0f, 10.0f}));
  EXPECT_EQ(own->projectile_kind, 0);
  ASSERT_TRUE(relay.take_presentation_effect(record));
  EXPECT_EQ(std::get<world::LaunchRecord>(record).event_sequence, 2u);
  EXPECT_FALSE(relay.take_presentation_effect(record));
  EXPECT_TRUE(relay.presentation_effects().empty());
}

TEST_F(RelayOwnerPrediction, TheWorldPresentationDrainsItsOwnEliminationQueue) {
  ASSERT_TRUE(relay.accept_replication(elimination_packet(sequence++, elimination_frame(1, 1, 2))));
  // Starts with values that differ from those sent, so the checks after each take show that the
  // event was really written.
  qorv_protocol::EliminationEvent event = elimination(9, 9);
  ASSERT_TRUE(relay.take_elimination(event));
  EXPECT_EQ(event.sequence, 1u);
  EXPECT_EQ(event.victim_id, 1);
  ASSERT_TRUE(relay.take_elimination(event));
  EXPECT_EQ(event.victim_id, 2);
  EXPECT_FALSE(relay.take_elimination(event));
  // The other queue is left whole for its own reader.
  EXPECT_EQ(relay.elimination_queue(0).size(), 2u);
}

TEST(RelayEffectRecords, HitsNameTheirShieldAndDetonationsCarryTheirWholeSequence) {
  namespace world = qorv_game_product::world;
  using qorv_game_product::relay::effect_record_of;
  qorv_game_product::relay::QueuedPresentationEffect hit;
  hit.kind = 3;
  hit.position = {1.0f, 2.0f, 3.0f};
  hit.charge = 700;
  struct Row {
    std::uint8_t target_kind;
    std::uint16_t target;
    std::optional<std::uint32_t> key;
  };
  // The key depends on the target kind. Kind 0 with target 7 gives 7 << 8 = 1792, and kind 1 with
  // target 9 gives (9 << 16) | 1 = 589825. Target 300 under kind 0, and any target of the unknown
  // kind 2, give no record at all.
  for (const Row& row : {Row{0, 7, 7u << 8}, Row{1, 9, (9u << 16) | 1u}, Row{1, 65535, 0xFFFF0001u},
                         Row{0, 300, std::nullopt}, Row{2, 1, std::nullopt}}) {
    hit.target_kind = row.target_kind;
    hit.target = row.target;
    const auto record = effect_record_of(hit);
    ASSERT_EQ(record.has_value(), row.key.has_value()) << row.target;
    if (!record) continue;
    EXPECT_EQ(std::get<world::ShieldStrikeRecord>(*record),
              (world::ShieldStrikeRecord{*row.key, {1.0f, 2.0f, 3.0f}, 700}));
  }

  qorv_game_product::relay::QueuedPresentationEffect detonation;
  detonation.kind = 5;
  // The sequence needs more than 32 bits, so a narrowing on the way would turn it into 5. The
  // record has to keep the whole number as its sequence and the low part apart from it, as the
  // salt.
  detonation.event_sequence = 0x1'0000'0005ull;
  detonation.sequence_low = 5;
  detonation.slot = 44;
  detonation.position = {4.0f, 5.0f, 6.0f};
  detonation.direction = {0.0f, -30.0f, 0.0f};
  // The last of the four numbers, 2.0, becomes the record's size. The first three repeat the
  // direction, so velocity and direction are expected to be equal here.
  detonation.blast = {0.0f, -30.0f, 0.0f, 2.0f};
  detonation.emp = true;
  const auto record = effect_record_of(detonation);
  ASSERT_TRUE(record.has_value());
  const auto& d = std::get<world::DetonationRecord>(*record);
  EXPECT_EQ(d.event_sequence, 0x1'0000'0005ull);
  EXPECT_EQ(d.salt, 5u);
  EXPECT_EQ(d.projectile, 44u);
  EXPECT_EQ(d.velocity, detonation.direction);
  EXPECT_EQ(d.direction, detonation.direction);
  EXPECT_EQ(d.size, 2.0f);
  EXPECT_EQ(d.profile, 1);
}

TEST_F(RelayOwnerLaunch, TheOwnersLaunchIsCarriedFromTheAuthorityPoseToThePresentedOne) {
  // The authority had the ship at P = (1, 2, 3), unturned, at the launch
  // tick; it is drawn at P' = (10, 2, 10) turned 90 degrees about the
  // vertical. The launch point 2 m ahead, l = (0, 0, 2), becomes (2, 0, 0)
  // from P', and the direction (0, 0, 10) becomes (10, 0, 0).
  prime();
  live_shots();
  launch(104);
  const float s = std::sqrt(0.5f);
  // Called directly with a chosen pose so that the numbers can be worked out by hand; in normal
  // running the sample makes this step. The rotation is ordered x, y, z, w, and y = w = 0.7071 is
  // the quarter turn.
  relay.rebase_local_launches_between_poses(kOwner, {10.0f, 2.0f, 10.0f}, {0.0f, s, 0.0f, s});

  const auto& own = relay.presentation_effects().front();
  EXPECT_TRUE(own.rebased);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(own.position[axis], (std::array<float, 3>{12.0f, 2.0f, 10.0f})[axis], 1e-4f) << axis;
    EXPECT_NEAR(own.direction[axis], (std::array<float, 3>{10.0f, 0.0f, 0.0f})[axis], 1e-4f) << axis;
  }
  // The drawn shot leaves the weapon where the ship is drawn, and keeps the
  // same offset from its replicated positions.
  EXPECT_EQ(shot(5).presented, own.position);
  // The offset is the carried launch point minus the authority's: 12 - 1 = 11 along x and 10 - 5 =
  // 5 along z.
  const auto& offset = relay.projectiles().launch_offset(5);
  EXPECT_NEAR(offset.offset[0], 11.0f, 1e-4f);
  EXPECT_NEAR(offset.offset[2], 5.0f, 1e-4f);

  // Another pilot's launch is marked but stays where it was fired.
  const auto& other = relay.presentation_effects().back();
  EXPECT_TRUE(other.rebased);
  EXPECT_EQ(other.position, (std::array<float, 3>{1.0f, 2.0f, 5.0f}));
  EXPECT_EQ(shot(6).presented, other.position);

  // Each launch is carried once.
  relay.rebase_local_launches_between_poses(kOwner, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
  // A second carry to the origin would have moved x away from 12. The rebased mark set by the
  // first call keeps the launch where it is.
  EXPECT_NEAR(relay.presentation_effects().front().position[0], 12.0f, 1e-4f);
}

TEST_F(RelayOwnerLaunch, ALaunchOutsideTheBufferedFramesKeepsItsLaunchPoint) {
  // The buffer holds ticks 100 to 107; the interpolator extrapolates three
  // ticks past the newest.
  for (const std::int64_t launch_tick : {40, 99, 111, 500}) {
    SCOPED_TRACE(launch_tick);
    relay.reset();
    // Put back to 100 so that prime() fills ticks 100 to 107 again in every round; otherwise the
    // chosen launch ticks would fall elsewhere relative to the buffer.
    tick = 100;
    ASSERT_TRUE(relay.accept_configuration(configuration_packet(sequence++)));
    prime();
    live_shots();
    launch(launch_tick);
    relay.rebase_local_launches_between_poses(kOwner, {10.0f, 2.0f, 10.0f}, {0.0f, 0.0f, 0.0f, 1.0f});
    const auto& own = relay.presentation_effects().front();
    // Marked as handled although it was not moved, so it will not be tried again on a later frame.
    // Had it been carried, it would stand at (10, 2, 12).
    EXPECT_TRUE(own.rebased);
    EXPECT_EQ(own.position, (std::array<float, 3>{1.0f, 2.0f, 5.0f}));
    EXPECT_EQ(shot(5).presented, own.position);
  }
}

TEST_F(RelayOwnerLaunch, SamplingCarriesTheOwnersLaunchToTheDrawnShip) {
  // The ship moves 1 m along x a tick; the shot of tick 104 leaves 2 m ahead
  // of where the authority had it then, x = 5 m.
  for (std::int32_t i = 0; i < 8; ++i) offer({.ack = ack++, .position = {100 + 100 * i, 200, 300}});
  // On tick 104, the fifth frame, the ship is at x = 500 cm and z = 300 cm. A shot at z = 500 is
  // thus 2 m ahead of it, and that distance has to survive the carry.
  live_shots({500, 200, 500});
  launch(104, {500, 200, 500});
  sample(kFrame);
  const auto& own = relay.presentation_effects().front();
  ASSERT_TRUE(own.rebased);
  // The ship is drawn behind the authority, and the shot leaves 2 m ahead of
  // where it is drawn.
  const auto& ship = *relay.latest_sampled()->find(kOwner);
  // Guards the test itself: if the ship were drawn at the authority's x of 5 m, carried and
  // uncarried launches would look the same.
  ASSERT_LT(ship.position[0], 4.5f);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(own.position[axis], ship.position[axis] + (axis == 2 ? 2.0f : 0.0f), 1e-3f) << axis;
  }
  EXPECT_EQ(shot(5).presented, own.position);
}

// ---- the pump ----

class QueueClient final : public qorv_game_product_testing::NullClient {
 public:
  RenderedNetworkEventQueue queue;
  qorv_game_product::LinkHealth health;
  // Gives out events in the order they were pushed, so a test decides by its pushes what the relay
  // sees first.
  std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() override { return queue.pop_front(); }
  qorv_game_product::LinkHealth link_health() override { return health; }
};

// A host that refuses the owner-presentation line when asked to.
class OwnerLineHost final : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;
  bool refuse_owner_line = false;
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    // Only the line with this prefix is refused, and it is not passed on, so it does not show up
    // among the host's logs. Other lines are recorded as usual.
    if (refuse_owner_line && message.as_str().starts_with("[network] owner presentation")) {
      return std::unexpected(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 1});
    }
    return FakeProductHost::write_log(level, category, message);
  }
};

// Drives the relay through pump() and the client's event queue instead of calling its accept
// functions. Pushing only queues; nothing reaches the relay until the next pump.
class RelayPumpOwner : public ::testing::Test {
 protected:
  void push(RenderedNetworkEventKind kind, const Bytes& bytes) {
    ASSERT_EQ(client.queue.push(kind, bytes), qorv_client_network::EventPushResult::Queued);
  }
  void push_world(std::span<const qp::ReplicatedShip> list) {
    push(RenderedNetworkEventKind::Replication, world_frame(sequence++, tick++, list));
  }
  void push_owner_world(std::int64_t ack) {
    const std::vector<qp::ReplicatedShip> list = {owner_ship({.ack = ack})};
    push_world(list);
  }
  std::expected<void, std::uint32_t> pump() {
    time += kFrame;
    return relay.pump(host, time, kFrame);
  }
  std::vector<std::string> owner_lines() const {
    std::vector<std::string> out;
    for (const auto& line : host.lines_of("network")) {
      if (line.starts_with("[network] owner presentation")) out.push_back(line);
    }
    return out;
  }

  // The order of these members matters: the host refers to the journal and the relay points at the
  // client, so each is declared after what it uses and destroyed before it.
  Journal journal;
  OwnerLineHost host{journal};
  QueueClient client;
  PresentationRelay relay{&client};
  std::uint32_t sequence = 1;
  std::int64_t tick = 100;
  double time = 0.0;
};

TEST_F(RelayPumpOwner, TheOwnerPresentationLineIsWrittenOncePerNotice) {
  push(RenderedNetworkEventKind::Configuration, configuration_packet(sequence++));
  push_owner_world(0);  // nothing acknowledged yet
  ASSERT_TRUE(pump());
  EXPECT_TRUE(owner_lines().empty());

  // Two acknowledgements arrive within one pump. They give one line, written after both are taken
  // in, which is why it names 9 and not 7.
  push_owner_world(7);
  push_owner_world(9);
  ASSERT_TRUE(pump());
  for (std::int64_t ack = 10; ack < 20; ++ack) {
    push_owner_world(ack);
    ASSERT_TRUE(pump());
  }
  EXPECT_EQ(owner_lines(), std::vector<std::string>{
                               "[network] owner presentation active player=3 ack=9 mode=authoritative-interpolation"});

  // A new replication epoch starts the owner's presentation again.
  push(RenderedNetworkEventKind::Configuration, configuration_packet(sequence++, kOwner, 2));
  // The acknowledgement of 2 is lower than the 19 seen before. Under the new epoch it still counts
  // as a first one and brings a second line.
  push_owner_world(2);
  ASSERT_TRUE(pump());
  EXPECT_EQ(owner_lines().size(), 2u);
  EXPECT_EQ(owner_lines().back(),
            "[network] owner presentation active player=3 ack=2 mode=authoritative-interpolation");
}

TEST_F(RelayPumpOwner, ARefusedOwnerPresentationLineEndsThePump) {
  host.refuse_owner_line = true;
  push(RenderedNetworkEventKind::Configuration, configuration_packet(sequence++));
  push_owner_world(4);
  // The host's refusal surfaces as the pump's error 65. The refusal stays switched on, so a second
  // attempt to write the line would make the next pump fail as well.
  EXPECT_EQ(pump(), std::unexpected(65u));
  // The notice was taken: the next frame has nothing to write.
  push_owner_world(5);
  EXPECT_TRUE(pump());
  EXPECT_TRUE(owner_lines().empty());
}

// A quick play's record, with the owner's first acknowledgement: armed for
// the session generation with it, and confirmed (its line before the owner
// line) once the official server has admitted the map and the lobby shows
// the player flying the ship; until then the acknowledgement waits in the
// record. A party's secure join is not followed.
TEST(RelayQuickPlay, TheOwnersFirstAcknowledgementConfirmsAQuickPlaysControl) {
  // The first row meets every condition, and each of the others changes just one of them, so a
  // failing row names the condition that was not honoured.
  const struct {
    const char* name;
    std::uint8_t selection;
    bool official;
    qp::MapAdmission admission;
    qp::LobbyController controller;
    bool confirmed;
  } cases[] = {
      {"confirmed", 1, true, qp::MapAdmission::Admitted, qp::LobbyController::Human, true},
      {"a bot flies the seat", 1, true, qp::MapAdmission::Admitted, qp::LobbyController::Bot, false},
      {"a trusted link", 1, false, qp::MapAdmission::Admitted, qp::LobbyController::Human, false},
      {"the map not admitted", 1, true, qp::MapAdmission::Pending, qp::LobbyController::Human, false},
      {"a party's join", 0, true, qp::MapAdmission::Admitted, qp::LobbyController::Human, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    OwnerLineHost host{journal};
    QueueClient client;
    client.health.official = c.official;
    PresentationRelay relay{&client};
    qorv_game_product::QuickPlayControl control;
    // Selection 1 arms the record with generation 1 and selection 0 leaves it unarmed, which is
    // why the last case keeps neither an acknowledgement nor a pending generation.
    control.begin_admission(c.selection);
    relay.set_quick_play(&control);

    auto fields = config_fields(kToken, 1);
    fields.assigned_player_id = kOwner;
    fields.map_admission = c.admission;
    const auto push = [&](RenderedNetworkEventKind kind, const Bytes& bytes) {
      ASSERT_EQ(client.queue.push(kind, bytes), qorv_client_network::EventPushResult::Queued);
    };
    push(RenderedNetworkEventKind::Configuration,
         bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));
    const auto lobby = *qp::LobbyStateCodec::encode(qorv_game_product_testing::seated_lobby(kOwner, c.controller));
    // Configuration, lobby and world frame are queued in this order and taken in one pump, so
    // admission and seat are known by the time the acknowledgement arrives. Fixed sequences 1 to 3
    // will do because each case has its own relay.
    push(RenderedNetworkEventKind::Replication, lobby_piece(2, 1, 1, 0, 1, lobby.bytes()));
    const std::vector<qp::ReplicatedShip> list = {owner_ship({.ack = 9})};
    push(RenderedNetworkEventKind::Replication, world_frame(3, 100, list));
    ASSERT_TRUE(relay.pump(host, 1.0, kFrame));

    std::vector<std::string> lines;
    for (const auto& line : host.logs) {
      // Both kinds of line go into one list in the order they were written, so comparing the lists
      // also checks that the confirmation comes before the owner line.
      if (line.category == "quick-play" || line.message.starts_with("[network] owner presentation")) {
        lines.push_back(line.message);
      }
    }
    const std::string owner = "[network] owner presentation active player=3 ack=9 mode=authoritative-interpolation";
    if (c.confirmed) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "[quick-play] authoritative control confirmed generation=1 player=3 ack=9", owner}));
      EXPECT_EQ(control.stage, qorv_game_product::quick_play_stage::kControl);
      EXPECT_EQ(control.confirmed, 1u);
      // Confirming uses up the waiting acknowledgement and sets it back to 0. In the unconfirmed
      // cases it stays at 9, with generation 1 still pending, for a later confirmation.
      EXPECT_EQ(control.acknowledgement, 0u);
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{owner});
      EXPECT_FALSE(control.confirmed);
      EXPECT_EQ(control.acknowledgement, c.selection == 1 ? 9u : 0u);
      EXPECT_EQ(control.pending, c.selection == 1 ? std::optional<std::uint64_t>(1) : std::nullopt);
    }
  }
}

TEST_F(RelayPumpOwner, ARefusedConfirmationLineEndsThePump) {
  client.health.official = true;
  qorv_game_product::QuickPlayControl control;
  control.begin_admission(1);
  relay.set_quick_play(&control);
  // The whole quick-play category is refused, so the confirmation line is the first to fail. The
  // pump ends with the same 65 as for a refused owner line, yet the record has already moved to
  // its control stage.
  host.rejected_log_category = "quick-play";
  auto fields = config_fields(kToken, sequence++);
  fields.assigned_player_id = kOwner;
  fields.map_admission = qp::MapAdmission::Admitted;
  push(RenderedNetworkEventKind::Configuration,
       bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));
  const auto lobby =
      *qp::LobbyStateCodec::encode(qorv_game_product_testing::seated_lobby(kOwner, qp::LobbyController::Human));
  push(RenderedNetworkEventKind::Replication, lobby_piece(sequence++, 1, 1, 0, 1, lobby.bytes()));
  push_owner_world(4);
  EXPECT_EQ(pump(), std::unexpected(65u));
  EXPECT_EQ(control.stage, qorv_game_product::quick_play_stage::kControl) << "the confirmation stands";
}

TEST_F(RelayPumpOwner, ProjectileEventsBeyondTheQueueDropTheOldestFirst) {
  push(RenderedNetworkEventKind::Configuration, configuration_packet(sequence++));
  std::uint64_t event = 1;
  // 32 packets of eight events make 256 and the 33rd holds the last one, 257. That is one more
  // than the queue keeps, so event 1 is dropped and 2 to 257 remain.
  for (int packet = 0; packet < 33; ++packet) {
    std::vector<qp::ReplicatedProjectileEvent> events;
    for (int i = 0; i < 8 && event <= 257; ++i, ++event) {
      // No live shots were sent for these identities. Launches are queued all the same, so the
      // limit can be tested with events alone.
      events.push_back(launch_event(event, static_cast<std::int32_t>(event % 100), 50, {0, 0, 0}));
    }
    if (events.empty()) break;
    push(RenderedNetworkEventKind::Replication, events_packet(sequence++, events));
  }
  ASSERT_TRUE(pump());
  const auto& effects = relay.presentation_effects();
  ASSERT_EQ(effects.size(), 256u);
  EXPECT_EQ(effects.front().sequence_low, 2u);
  EXPECT_EQ(effects.back().sequence_low, 257u);

  // A new epoch and the relay's reset both empty the queue.
  push(RenderedNetworkEventKind::Configuration, configuration_packet(sequence++, kOwner, 2));
  ASSERT_TRUE(pump());
  EXPECT_TRUE(relay.presentation_effects().empty());
  EXPECT_EQ(relay.drain_presentation_effects().size(), 0u);
}

// ---- bounds ----

// The world presentation refuses counts above what the decoders accept: 24
// ships, 32 sockets, 36 deployables, 128-byte names. The largest inputs the
// decoders take, and the largest chunk sets the wire can carry, go through
// the pump; what the relay then holds stays within those bounds.
TEST_F(RelayPumpOwner, WhatTheRelayHandsOnStaysWithinTheDecodersBounds) {
  using strategic_acceptance_test::StateRecords;
  auto fields = config_fields(kToken, sequence++);
  fields.assigned_player_id = kOwner;
  // Without an offer of the same arena the strategic state below would not match and would be
  // refused, leaving its bounds untested.
  fields.map_offer = strategic_acceptance_test::offer_for(strategic_acceptance_test::kArenaDigest);
  push(RenderedNetworkEventKind::Configuration,
       bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields))));

  // Ten frames of 24 ships at their largest, cut into chunks as the server
  // does.
  std::vector<qp::ReplicatedShip> full;
  for (std::uint8_t id = 0; id < 24; ++id) full.push_back(qorv_protocol_test::largest_ship(id));
  // Only the assigned player's ship gets the owner's fields, which makes it larger still than the
  // other 23.
  full[kOwner] = qorv_protocol_test::with_owner_fields(full[kOwner]);
  for (int i = 0; i < 10; ++i) {
    const auto frame = *qp::WorldFrame::try_new(tick++, full);
    for (std::uint8_t c = 0; c < frame.chunk_count(); ++c) {
      const auto chunk = *frame.chunk(1, c);
      push(RenderedNetworkEventKind::Replication,
           bytes_of(*qp::WorldFrameChunkPacketCodec::encode({header(sequence++), chunk})));
    }
  }
  // Five chunks of seven ships each: 35 ships, more than a frame may hold.
  std::vector<qp::ReplicatedShip> crowd;
  for (std::uint8_t id = 0; id < 35; ++id) crowd.push_back(qorv_protocol_test::small_ship(id));
  for (std::uint8_t c = 0; c < 5; ++c) {
    // Chunk c carries the seven ships from c * 7 on, so chunk 2 holds ships 14 to 20. No chunk is
    // too big by itself; only the sum of 35 is above the 24 a frame may hold.
    push(RenderedNetworkEventKind::Replication,
         world_chunk(sequence++, 1, tick, c, 5, std::span(crowd).subspan(c * 7u, 7u)));
  }
  // The full frames took ticks 100 to 109 and the crowded one 110. After this step tick is 111, so
  // the check against tick - 2 below allows 109 at most and would catch the crowded frame.
  ++tick;

  // The fullest strategic state, in its pieces.
  const auto state = StateRecords{}.state();
  const auto encoded = *qp::StrategicStateCodec::encode(state);
  for (std::uint8_t i = 0; i < encoded.chunk_count(); ++i) {
    push(RenderedNetworkEventKind::Replication,
         strategic_piece(sequence++, 1, static_cast<std::int64_t>(strategic_acceptance_test::kTick), i,
                         encoded.chunk_count(), qp::piece_of(encoded.bytes(), i)));
  }

  // A lobby of 24 seats with names of the longest length.
  std::vector<qp::LobbySlot> seats;
  // Twelve seats a team, each name being one letter repeated 32 times. With the arena name of 128
  // characters this makes every text as long as its type allows.
  for (std::uint8_t id = 0; id < 24; ++id) {
    seats.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, qp::LobbyController::Human, true,
                     id < 12 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new(std::string(32, static_cast<char>('a' + id % 26)))});
  }
  const auto lobby = *qp::LobbyState::try_new(seats, 5000, *qp::ProtocolText<128>::try_new(std::string(128, 'r')),
                                              qp::IntermissionState::Waiting, qp::LobbyPhase::Lobby, std::nullopt,
                                              qp::SideAssignment::Normal);
  const auto lobby_bytes = *qp::LobbyStateCodec::encode(lobby);
  for (std::uint8_t i = 0; i < lobby_bytes.chunk_count(); ++i) {
    push(RenderedNetworkEventKind::Replication,
         lobby_piece(sequence++, 1, 1, i, lobby_bytes.chunk_count(), qp::piece_of(lobby_bytes.bytes(), i)));
  }

  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(pump());

  // The pieces count as one accepted state, so the whole set was put together from the queue, not
  // just its first piece.
  EXPECT_EQ(relay.counters().strategic_accepted, 1u);
  ASSERT_TRUE(relay.latest_sampled());
  EXPECT_EQ(relay.latest_sampled()->ship_count(), 24u);
  const auto& published = relay.receiver().world().published_frame();
  ASSERT_TRUE(published);
  EXPECT_LE(published->ships().size(), qp::WorldFrame::kMaxShips);
  EXPECT_LE(relay.interpolator().telemetry().newest_tick.value_or(0), static_cast<std::uint64_t>(tick - 2))
      << "the crowded frame never reached the interpolator";

  const auto& strategic = relay.receiver().strategic_state();
  ASSERT_TRUE(strategic);
  // Sockets, ships and deployables are compared for equality because the input was built right at
  // the limits: fewer would mean entries were lost on the way, more would break the bound.
  EXPECT_EQ(strategic->state.sockets().size(), 32u);
  EXPECT_EQ(strategic->state.ships().size(), 24u);
  EXPECT_EQ(strategic->state.deployables().size(), 36u);
  EXPECT_LE(strategic->state.ruleset().as_str().size(), 128u);

  const auto& held_lobby = relay.receiver().lobby_state();
  ASSERT_TRUE(held_lobby);
  EXPECT_LE(held_lobby->slots().size(), 24u);
  for (const auto& seat : held_lobby->slots()) EXPECT_LE(seat.display_name.as_str().size(), 32u);

  EXPECT_LE(relay.presentation_effects().size(), 256u);
}

}  // namespace

}  // namespace relay_prediction_test
