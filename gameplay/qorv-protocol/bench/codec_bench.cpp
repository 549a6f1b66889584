// Decode and canonical re-encode of the two most frequent client packets: a
// four-frame input and a heartbeat. Reported per packet.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/input_packet_codec.h"

namespace {

using namespace qorv_protocol;

// Built once at start-up, so parsing the token and the client id is not part of the measured time.
const SessionToken kToken = *SessionToken::try_new("0123456789abcdef0123456789abcdef");
const ClientId kClient = *ClientId::try_new("pilot-1");

// Four consecutive frames of a pilot flying, firing and aiming.
Encoder<kMessageCapacity> four_frame_input() {
  // The ticks run from 1000 to 1003. Yaw alternates between neutral and negative, fire starts with
  // the third frame and the pitch climbs through 120, 135, 150 and 165, so no two frames carry the
  // same controls.
  InputFrame frames[4];
  for (std::size_t i = 0; i < 4; ++i) {
    frames[i].tick = 1000 + i;
    ControlState& s = frames[i].controls;
    s.flight.forward = qorv_simulation::ControlAxis::Positive;
    s.flight.yaw = i % 2 ? qorv_simulation::ControlAxis::Negative : qorv_simulation::ControlAxis::Neutral;
    s.flight.vertical_thrust = true;
    s.weapon.primary_fire = i >= 2;
    s.weapon.cannon_pitch.value = static_cast<std::int16_t>(120 + 15 * i);
    s.target_player = 17;
    s.fc_value = 42;
  }
  const InputMessage message{4711, kToken, *InputCommand::try_new(kClient, frames, 998)};
  return *InputPacketCodec::encode(message);
}

void BM_InputDecodeAndReencode(benchmark::State& state) {
  // Encoded once before the loop, so each iteration measures one decode and one encode of the same
  // bytes.
  const auto packet = four_frame_input();
  for (auto _ : state) {
    const auto message = InputPacketCodec::decode(packet.bytes());
    // A refused packet would make the loop measure the short error path, so the run ends instead.
    if (!message) std::abort();
    auto encoded = InputPacketCodec::encode(*message);
    // Nothing reads the result; without this the compiler could drop the encoding.
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["bytes"] = static_cast<double>(packet.size());
  // One iteration handles one packet, so the item rate is packets per second. The bytes counter is
  // the size of a single packet, not a rate.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputDecodeAndReencode);

void BM_HeartbeatDecodeAndReencode(benchmark::State& state) {
  const auto packet = *ClientControlPacketCodec::encode(
      ClientControlPacket{{4711, kClient, kToken}, ClientControlPacket::Heartbeat{}});
  for (auto _ : state) {
    const auto decoded = ClientControlPacketCodec::decode(packet.bytes());
    // Ends the run on a failed decode, as for the input packet.
    if (!decoded) std::abort();
    auto encoded = ClientControlPacketCodec::encode(*decoded);
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["bytes"] = static_cast<double>(packet.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeartbeatDecodeAndReencode);

}  // namespace
