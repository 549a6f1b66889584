// accept_trusted over one tick's world-frame chunks of 24 ships at their
// largest (five chunks), as a client receives them twenty times a second.
#include <benchmark/benchmark.h>

#include <memory>

#include "qorv_client_network/replication/receiver.h"
#include "support/replication_packets.h"

namespace {

using namespace client_network_test;
namespace rep = qorv_client_network::replication;

void BM_AcceptTrustedWorldTick(benchmark::State& state) {
  std::vector<qp::ReplicatedShip> all;
  for (int id = 0; id < 24; ++id) all.push_back(qorv_protocol_test::largest_ship(static_cast<std::uint8_t>(id)));
  const auto frame = *qp::WorldFrame::try_new(1, all);
  // Packets of many ticks made ahead, so the loop only receives.
  constexpr int kTicks = 4096;
  std::vector<std::vector<Bytes>> ticks(kTicks);
  std::uint32_t sequence = 1;
  for (int t = 0; t < kTicks; ++t) {
    for (std::uint8_t c = 0; c < frame.chunk_count(); ++c) {
      auto chunk = *frame.chunk(1, c);
      const auto moved = *qp::WorldFrameChunk::try_new(1, t + 1, c, chunk.chunk_count(), chunk.ships());
      ticks[t].push_back(bytes_of(*qp::WorldFrameChunkPacketCodec::encode({header(sequence++), moved})));
    }
  }
  const auto configuration = config();
  auto receiver = std::make_unique<rep::OfficialSnapshotReceiver>();
  qorv_session::InboundSequenceWindow window;
  int t = 0;
  for (auto _ : state) {
    if (t == kTicks) {
      state.PauseTiming();
      receiver->reset();
      window = {};
      t = 0;
      state.ResumeTiming();
    }
    for (const auto& packet : ticks[t]) benchmark::DoNotOptimize(receiver->accept_trusted(configuration, window, packet));
    ++t;
  }
  state.counters["chunks"] = frame.chunk_count();
}
BENCHMARK(BM_AcceptTrustedWorldTick)->Unit(benchmark::kMicrosecond);

}  // namespace
