// One receive pass of the trusted-LAN lane at its 64-datagram limit, with the
// round step idle (no time passes in the runtime): a flood of datagrams of no
// known kind, and a pass of discovery queries that are all answered.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "lane_host.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace {

namespace lan = qorv_server::trusted_lan;

struct Bench {
  server_test::LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<lan::TrustedLanServerRuntime> lane;

  Bench() {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    qorv_runtime::AuthoritySetup setup;
    runtime = std::move(*qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(), setup));
    (void)runtime->start_physical_ship_world(host);
    qorv_server::server_admission::ServerConfigurationPolicy policy{
        *qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256),
        30,
        20,
        12,
        *qorv_protocol::ProtocolText<128>::try_new("Vortanis LAN War"),
        *qorv_protocol::ProtocolText<32>::try_new("lobby"),
        std::nullopt};
    lan::TrustedLanSetup lane_setup{policy, 47070, 24, false, false, false};
    lane.emplace(std::move(*lan::TrustedLanServerRuntime::create(host, lane_setup)));
  }

  void pass(benchmark::State& state, const std::vector<std::uint8_t>& datagram) {
    for (auto _ : state) {
      state.PauseTiming();
      host.now += 1'000'000'000;  // the sources' buckets fill again
      for (int n = 0; n < 64; ++n) host.queue(datagram, static_cast<std::uint16_t>(40000 + n % 32));
      host.sent.clear();
      state.ResumeTiming();
      if (!lane->update_with_rotation(host, *runtime, nullptr, nullptr, 0.0f)) state.SkipWithError("update failed");
    }
    state.SetItemsProcessed(state.iterations() * 64);
  }
};

void BM_PassOfUnroutableDatagrams(benchmark::State& state) {
  Bench bench;
  bench.pass(state, std::vector<std::uint8_t>(100, 0xFF));
}

void BM_PassOfAnsweredDiscoveryQueries(benchmark::State& state) {
  Bench bench;
  const auto query = qorv_protocol::DiscoveryPacketCodec::encode_query(qorv_protocol::DiscoveryQuery{});
  bench.pass(state, std::vector<std::uint8_t>(query->bytes().begin(), query->bytes().end()));
}

BENCHMARK(BM_PassOfUnroutableDatagrams);
BENCHMARK(BM_PassOfAnsweredDiscoveryQueries);

}  // namespace
