// One receive pump of 64 sealed heartbeats from 24 established sessions
// whose maps are admitted, over the real host's crypto: source admission,
// the constant-time token scan, opening, decoding and the application
// ingress for every datagram. Each iteration seals fresh heartbeats outside
// the timing, so none is a replay.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sealing_lane_host.h"
#include "official_pump_lane.h"
#include "qorv_server/session/official_receive_pump.h"

namespace {

namespace qs = qorv_server::session;
namespace lane = official_pump_lane;

constexpr int kSessions = 24;
constexpr int kDatagrams = 64;
constexpr std::uint64_t kUpdateNanoseconds = 100'000'000;

void BM_PumpOf64SealedHeartbeats(benchmark::State& state) {
  server_test::SealingLaneHost host;
  auto admission = lane::lane_admission(host.now);
  auto pump = std::move(*qs::OfficialReceivePump::try_with_source_policy(
      qorv_server::source_admission::kSourceAdmissionPolicy, *qs::PartySlotInventory::for_players_per_team(12),
      lane::configuration_template()));
  std::vector<lane::Client> clients;
  for (int n = 1; n <= kSessions; ++n) {
    clients.push_back(lane::admit_client(host.real, *admission, n));
    const auto& peer = clients.back().peer;
    pump->ingress().elimination_cursor(peer.slot).open(peer.generation, peer.slot, peer.player_slot,
                                                        pump->journal().epoch());
    host.queue(lane::map_status(host.real, clients.back()), clients.back().port);
  }
  (void)pump->pump(host, *admission, {});
  host.sent.clear();

  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kDatagrams; ++i) {
      lane::Client& client = clients[static_cast<std::size_t>(i % kSessions)];
      host.queue(lane::heartbeat(host.real, client), client.port);
    }
    host.now += kUpdateNanoseconds;  // buckets refill as in a 10 Hz update
    state.ResumeTiming();
    auto report = pump->pump(host, *admission, qs::SessionSeconds{0, kUpdateNanoseconds});
    benchmark::DoNotOptimize(report);
    if (!report || report->get().event_count != kDatagrams) state.SkipWithError("a heartbeat was not admitted");
  }
  state.SetItemsProcessed(state.iterations() * kDatagrams);
  lane::retire_lane_admission(host.real, *admission);
}
BENCHMARK(BM_PumpOf64SealedHeartbeats)->Unit(benchmark::kMicrosecond);

}  // namespace
