// Composing "input" messages: frame checks, the message sequence and its wrap,
// and leaving out the oldest frames when the message does not fit.
#include "qorv_session/client_input_composer.h"

#include <gtest/gtest.h>

#include "qorv_protocol/input_packet_codec.h"
#include "veva_varu/panic.h"

namespace client_input_composer_test {
namespace {

using namespace qorv_protocol;
using qorv_session::ClientInputComposer;
using qorv_session::InputPreparationError;

const SessionToken kToken = *SessionToken::try_new("0123456789abcdef0123456789abcdef");
const ClientId kClient = *ClientId::try_new("pilot-1");

// A frame whose controls fill about 290 bytes: four of them exceed 1,120.
InputFrame loaded_frame(std::uint64_t tick) {
  InputFrame frame;
  // Only the tick changes from one loaded frame to the next. A test can therefore compare whole
  // frames and still tell which ones were kept.
  frame.tick = tick;
  ControlState& s = frame.controls;
  s.flight = {qorv_simulation::ControlAxis::Positive, qorv_simulation::ControlAxis::Negative,
              qorv_simulation::ControlAxis::Positive, true, true};
  s.weapon = {true, true, true, qorv_simulation::PrimaryWeaponMode::ShieldBeam, qorv_simulation::GuidedPayload::Emp,
              {-1000}};
  s.deploy_power_node = true;
  s.capture_hangar = true;
  s.target_player = 11;
  s.tactical_designation = TacticalDesignationRequest::at_socket(4000000, 2000000000);
  qorv_simulation::DeployableControlAction action;
  action.kind = qorv_simulation::DeployableControlAction::Kind::Place;
  action.position_mm = {-100000000, 5, 100000000};
  action.yaw_millidegrees = 179999;
  s.deployable_request = DeployableRequest{action, 2000000000};
  s.fc_value = 2000000000;
  return frame;
}

// One composer serves all the rows and is built without a first sequence, so the closing check
// covers two things: the default start is 1, and no refusal advanced it. Had each refusal used a
// number, `next_sequence` would read 4.
TEST(ClientInputComposer, RefusesFramesWithoutUsingASequence) {
  ClientInputComposer composer(kToken, kClient);
  const InputFrame repeated[] = {{5, {}}, {5, {}}};
  // These ticks are correctly ordered, so the frame count alone is at fault. Four frames are
  // accepted further down, which puts the limit at four.
  const InputFrame five[] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
  struct Row {
    const char* name;
    std::span<const InputFrame> frames;
    const char* text;
  };
  const Row rows[] = {
      {"no frame", {}, "invalid input frames: input command must contain a frame"},
      {"five frames", five, "invalid input frames: input command exceeds frame capacity"},
      {"ticks 5, 5", repeated, "invalid input frames: input command frames must be strictly ordered"},
  };
  for (const Row& row : rows) {
    const auto prepared = composer.prepare(row.frames, 0);
    ASSERT_FALSE(prepared) << row.name;
    EXPECT_EQ(qorv_session::message(prepared.error()), row.text) << row.name;
  }
  EXPECT_EQ(composer.next_sequence(), 1u);
  // No row above reaches the encoding failure, so the error is built by hand to check its text.
  // Its prefix differs from the one for invalid frames.
  EXPECT_EQ(qorv_session::message(InputPreparationError{ProtocolCodecError::capacity()}),
            "input packet encoding failed: protocol packet exceeds a fixed codec bound");
}

// The third argument is the sequence the first message will carry, here 2^32 - 1. After it the
// counter skips 0 and goes to 1.
TEST(ClientInputComposer, SequenceWrapsPastTheLargestToOne) {
  ClientInputComposer composer(kToken, kClient, 4294967295u);
  const InputFrame frame{3, {}};
  const auto last = composer.prepare(std::span(&frame, 1), 8);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->sequence, 4294967295u);
  // Decoding the packet shows that the encoded number agrees with the one reported beside it.
  EXPECT_EQ(InputPacketCodec::decode(last->packet.bytes())->sequence, 4294967295u);
  const auto next = composer.prepare(std::span(&frame, 1), 8);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 1u);
  EXPECT_EQ(composer.next_sequence(), 2u);
}

// Four frames of about 290 bytes come to some 1,160, over the limit, while three come to about
// 870. Tick 10 is therefore dropped and ticks 11 to 13 are sent.
TEST(ClientInputComposer, LeavesOutTheOldestFramesUntilTheMessageFits) {
  ClientInputComposer composer(kToken, kClient, 40);
  const InputFrame four[] = {loaded_frame(10), loaded_frame(11), loaded_frame(12), loaded_frame(13)};
  const auto prepared = composer.prepare(four, 77);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->frame_count, 3u);
  EXPECT_EQ(prepared->frames_left_out, 1u);
  EXPECT_EQ(prepared->newest_tick, 13u);
  EXPECT_EQ(prepared->sequence, 40u);
  EXPECT_EQ(prepared->session_token, kToken);
  EXPECT_LE(prepared->packet.size(), kMessageCapacity);
  const auto decoded = InputPacketCodec::decode(prepared->packet.bytes());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->payload.frames().size(), 3u);
  // The first frame kept is `four[1]`, tick 11, so the cut is made at the old end and the order of
  // the rest is unchanged.
  EXPECT_EQ(decoded->payload.frames()[0], four[1]);
  EXPECT_EQ(decoded->payload.frames()[2], four[3]);
  EXPECT_EQ(decoded->payload.last_received_snapshot_tick(), 77);
  EXPECT_EQ(decoded->payload.client_id(), kClient);

  // Small frames all fit.
  const InputFrame small[] = {{10, {}}, {11, {}}, {12, {}}, {13, {}}};
  const auto all = composer.prepare(small, 77);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->frame_count, 4u);
  EXPECT_EQ(all->frames_left_out, 0u);
  // The message that had to be shortened took sequence 40 alone. Dropping a frame to make it fit
  // does not use a second number.
  EXPECT_EQ(all->sequence, 41u);
}

// Zero is outside the range that the wrap keeps to, so starting from it throws instead of
// returning a preparation error.
TEST(ClientInputComposer, ZeroFirstSequenceIsAnInvariantViolation) {
  EXPECT_THROW(ClientInputComposer(kToken, kClient, 0), veva_varu::InvariantViolation);
}

}  // namespace

}  // namespace client_input_composer_test
