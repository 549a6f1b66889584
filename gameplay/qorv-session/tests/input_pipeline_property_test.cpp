// The client's whole input path against the server's first steps: random
// control states within the wire's canonical ranges, sampled at random frame
// deltas, composed into messages, inspected, decoded and passed through a
// receiver's replay window, across the sequence wrap from 4,294,967,295 to 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_session/client_input_composer.h"
#include "qorv_session/inbound_sequence_window.h"

namespace input_pipeline_property_test {
namespace {

using namespace qorv_protocol;
using qorv_simulation::ControlAxis;
using qorv_simulation::DeployableControlAction;

class StateGenerator {
 public:
  explicit StateGenerator(std::uint64_t seed) : rng_(seed) {}

  // A state in the ranges the wire carries canonically: cp -1000..1000, fc
  // up to 2^31 - 1, target 0..23, revisions 1..2^31 - 1, yaw
  // -180000..179999. Often a copy of the previous one, so steady controls
  // and whole periods come up; every other state carries every optional
  // control, so four frames sometimes exceed the message and are trimmed.
  ControlState next() {
    if (previous_ && coin(3)) return *previous_;
    const bool heavy = coin(2);
    ControlState s;
    s.flight.forward = axis();
    s.flight.strafe = axis();
    s.flight.yaw = axis();
    s.flight.vertical_thrust = coin(2);
    s.flight.boost = coin(2);
    s.weapon.primary_fire = coin(2);
    s.weapon.guided_ordnance = heavy || coin(4);
    s.weapon.countermeasure = heavy || coin(4);
    s.weapon.primary_weapon =
        coin(2) ? qorv_simulation::PrimaryWeaponMode::ShieldBeam : qorv_simulation::PrimaryWeaponMode::Plasma;
    s.weapon.rocket_warhead = coin(2) ? qorv_simulation::GuidedPayload::Emp : qorv_simulation::GuidedPayload::Kinetic;
    s.weapon.cannon_pitch.value = static_cast<std::int16_t>(in(-1000, 1000));
    s.deploy_power_node = coin(4);
    s.capture_hangar = heavy || coin(4);
    if (heavy || coin(2)) s.target_player = static_cast<std::uint8_t>(in(0, 23));
    switch (heavy ? 2 : in(0, 2)) {
      case 0: break;
      case 1: s.tactical_designation = TacticalDesignationRequest::revision_only(revision()); break;
      default:
        s.tactical_designation =
            TacticalDesignationRequest::at_socket(static_cast<std::uint32_t>(in(0, 2147483647)), revision());
    }
    if (heavy || coin(2)) {
      DeployableControlAction action;
      if (heavy || !coin(3)) {
        action.kind = coin(2) ? DeployableControlAction::Kind::Place : DeployableControlAction::Kind::Relocate;
        for (auto& c : action.position_mm) c = static_cast<std::int32_t>(in(-2147483648LL, 2147483647));
        action.yaw_millidegrees = static_cast<std::int32_t>(in(-180000, 179999));
        action.socket = static_cast<std::uint16_t>(in(0, 65535));
        action.configuration = static_cast<std::uint8_t>(in(0, 3));
      }
      s.deployable_request = DeployableRequest{action, revision()};
    }
    s.fc_value = !heavy && coin(2) ? 0u : static_cast<std::uint32_t>(in(1, 2147483647));
    previous_ = s;
    return s;
  }

  // A client frame time: mostly 60-144 Hz, sometimes a stall, a zero or a
  // negative step.
  float delta() {
    switch (in(0, 9)) {
      case 0: return 0.0f;
      case 1: return -0.004f;
      case 2: return static_cast<float>(in(50, 400)) / 1000.0f;
      default: return static_cast<float>(in(6900, 16700)) / 1000000.0f;
    }
  }

 private:
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  bool coin(int one_in) { return in(1, one_in) == 1; }
  ControlAxis axis() { return static_cast<ControlAxis>(in(-1, 1)); }
  std::uint32_t revision() { return static_cast<std::uint32_t>(in(1, 2147483647)); }

  std::mt19937_64 rng_;
  std::optional<ControlState> previous_;
};

TEST(InputPipelineProperty, ComposedFramesArriveIntactOnceEachAcrossTheWrap) {
  const SessionToken token = *SessionToken::try_new("00112233445566778899aabbccddeeff");
  const ClientId client = *ClientId::try_new("pilot one");
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    StateGenerator generator(seed);
    InputFrameHistory history;
    // Starts 300 messages before the wrap, so every seed crosses it.
    qorv_session::ClientInputComposer composer(token, client, 4294967295u - 300);
    qorv_session::InboundSequenceWindow window;
    std::vector<std::vector<std::uint8_t>> sent;
    int messages = 0;
    int trimmed = 0;
    bool wrapped = false;
    std::uint32_t previous_sequence = 0;
    for (int step = 0; step < 3000; ++step) {
      const auto sampled = history.sample(generator.next(), generator.delta());
      ASSERT_TRUE(sampled);
      if (!sampled->has_value()) continue;
      const NewInputFrame& fresh = **sampled;
      ASSERT_EQ(fresh.frames.back().tick, fresh.frame_number);

      const auto prepared = composer.prepare(fresh.frames, static_cast<std::int64_t>(step) - 1);
      ASSERT_TRUE(prepared) << qorv_session::message(prepared.error());
      const auto bytes = prepared->packet.bytes();
      ASSERT_LE(bytes.size(), kMessageCapacity);
      ASSERT_EQ(prepared->frame_count + prepared->frames_left_out, fresh.frames.size());
      ASSERT_NE(prepared->sequence, 0u);
      wrapped = wrapped || prepared->sequence < previous_sequence;
      previous_sequence = prepared->sequence;
      trimmed += prepared->frames_left_out > 0;

      ASSERT_EQ(client_packet_kind::inspect(bytes), ClientPacketKind::Input);
      const auto decoded = InputPacketCodec::decode(bytes);
      ASSERT_TRUE(decoded) << debug_string(decoded.error());
      EXPECT_EQ(decoded->sequence, prepared->sequence);
      EXPECT_EQ(decoded->session_token, token);
      EXPECT_EQ(decoded->payload.client_id(), client);
      EXPECT_EQ(decoded->payload.last_received_snapshot_tick(), step - 1);
      const auto carried = fresh.frames.subspan(prepared->frames_left_out);
      ASSERT_EQ(decoded->payload.frames().size(), carried.size());
      for (std::size_t i = 0; i < carried.size(); ++i) EXPECT_EQ(decoded->payload.frames()[i], carried[i]);

      EXPECT_TRUE(window.accept(decoded->sequence));
      EXPECT_FALSE(window.accept(decoded->sequence));
      sent.emplace_back(bytes.begin(), bytes.end());
      ++messages;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_GT(messages, 600);
    EXPECT_GT(trimmed, 0);
    // Replays of the last 64 messages are all refused.
    for (std::size_t i = sent.size() - 64; i < sent.size(); ++i) {
      EXPECT_FALSE(window.accept(InputPacketCodec::decode(sent[i])->sequence));
    }
  }
}

}  // namespace

}  // namespace input_pipeline_property_test
