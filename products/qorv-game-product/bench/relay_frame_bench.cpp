// One frame of the presentation relay at 24 ships: a world frame taken from
// its chunk packets, then the sample with the owner's predicted heading laid
// over the interpolated world while the pilot turns and thrusts.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/world_frame_codec.h"
#include "replication_samples.h"

namespace {

namespace qp = qorv_protocol;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kOwner = 3;

template <typename Encoded>
Bytes bytes_of(const Encoded& encoded) {
  const auto span = encoded.bytes();
  return Bytes(span.begin(), span.end());
}

qp::SessionToken token() { return *qp::SessionToken::try_new("0123456789abcdef0123456789abcdef"); }

Bytes configuration() {
  qp::ServerConfigFields fields{.session_token = token(),
                                .nonce = *qp::HandshakeNonce::try_new("00112233445566778899aabbccddeeff"),
                                .client_id = *qp::ClientId::try_new("bench")};
  fields.sequence = 1;
  fields.assigned_player_id = kOwner;
  return bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields)));
}

// The world of `tick` in its chunks: 24 ships moving along x, the owner's
// copy carrying its acknowledgement of the input of that tick.
std::vector<Bytes> world_packets(std::uint32_t& sequence, std::int64_t tick) {
  std::vector<qp::ReplicatedShip> ships;
  for (std::uint8_t id = 0; id < 24; ++id) {
    auto ship = qorv_protocol_test::small_ship(id);
    ship.motion.position = {static_cast<std::int32_t>(tick * 100), 200, id * 1000};
    ship.motion.rotation = {30273, 0, 12539, 0};  // 45 degrees about the vertical
    ship.motion.velocity = {6000, 0, 0};
    ship.energy = 900;
    if (id == kOwner) {
      ship.owner_acknowledgement = tick;
      ship.owner_checkpoint = ship.motion;
    }
    ships.push_back(ship);
  }
  const auto frame = *qp::WorldFrame::try_new(tick, ships);
  std::vector<Bytes> packets;
  for (std::uint8_t c = 0; c < frame.chunk_count(); ++c) {
    const qp::WorldFrameChunkPacket packet{{sequence++, 0, 0, token()}, *frame.chunk(1, c)};
    packets.push_back(bytes_of(*qp::WorldFrameChunkPacketCodec::encode(packet)));
  }
  return packets;
}

void BM_RelayFrameOf24Ships(benchmark::State& state) {
  constexpr int kFrames = 2048;
  std::vector<std::vector<Bytes>> packets;
  std::uint32_t sequence = 2;
  for (int i = 0; i < kFrames; ++i) packets.push_back(world_packets(sequence, 100 + i));
  const Bytes config = configuration();
  qorv_protocol::ControlState turning;
  turning.flight.yaw = qorv_simulation::ControlAxis::Negative;
  turning.flight.forward = qorv_simulation::ControlAxis::Positive;

  auto relay = std::make_unique<qorv_game_product::relay::PresentationRelay>();
  int frame = 0;
  double time = 0.0;
  const auto restart = [&] {
    relay->reset();
    (void)relay->accept_configuration(config);
    // Enough frames for the playout to run.
    for (frame = 0; frame < 8; ++frame) {
      for (const auto& packet : packets[frame]) (void)relay->accept_replication(packet);
    }
  };
  restart();
  for (auto _ : state) {
    if (frame == kFrames) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    for (const auto& packet : packets[frame]) benchmark::DoNotOptimize(relay->accept_replication(packet));
    relay->set_local_control({turning, static_cast<std::uint64_t>(1000 + frame)});
    relay->sample_world(true, time += 1.0 / 60.0, 1.0f / 60.0f);
    benchmark::DoNotOptimize(relay->latest_sampled());
    ++frame;
  }
  if (!relay->prediction().flight()) state.SkipWithError("the owner's heading was not predicted");
}
BENCHMARK(BM_RelayFrameOf24Ships)->Unit(benchmark::kMicrosecond);

}  // namespace
