// One official snapshot publication of a running match with twelve ships a
// side to 24 established sessions, each packet sealed with the real packet
// crypto: the whole due publication (capture, mapping, strategic encoding,
// 24 peers), and the per-peer part alone from a prepared publication.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "official_lane_bench.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_server/official_snapshot_publisher.h"
#include "qorv_server/trusted_lan/runtime_publication.h"
#include "sealing_lane_host.h"

namespace {

namespace os = qorv_server::official_snapshot;

// Two benchmarks drive one publisher over the same fixture of a host, a running match and admitted
// sessions. The first calls publish_next, which moves the runtime's tick by hand and leaves it to
// publish_due to find what is due. The second captures and maps the match once, then calls
// publish_snapshot directly with that result and never moves the tick. Publisher, sessions and
// checkpoints are kept from one iteration to the next.
struct Publication {
  server_test::SealingHost host;
  official_lane_bench::Bench sessions;
  // Started with host and declared after it, so it is destroyed before the host.
  std::unique_ptr<qorv_runtime::testing::RuntimeMatch> match;
  os::OfficialSnapshotPublisher publisher;
  os::OwnerMotionCheckpointTable checkpoints;
  std::uint64_t tick = 100;

  Publication() {
    // Nothing here reads or clears the sent packets, so recording them would only add cost.
    host.record_sends = false;
    match = std::move(*qorv_runtime::testing::RuntimeMatch::start(
        qorv_runtime::testing::rift_crucible(), qorv_runtime::testing::default_ship(), host, {.players_per_team = 12}));
    // Numbers 1 to 24, one session for each place in a match of two teams of twelve.
    for (int n = 1; n <= 24; ++n) sessions.admit(n);
    (void)publish_next();  // arms
  }

  // The next update on the grid.
  bool publish_next() {
    // The tick is set first and advanced afterwards, so the member holds the tick of the next
    // call: the constructor publishes at 100, the first iteration at 100 + kCadenceTicks. No
    // simulation step runs, so none is timed.
    qorv_runtime::testing::RuntimeAccess::set_tick(match->runtime(), tick);
    tick += os::kCadenceTicks;
    return publisher.publish_due(host, sessions.sessions, match->runtime(), checkpoints).has_value();
  }
};

void BM_OfficialPublicationTo24Peers(benchmark::State& state) {
  Publication p;
  for (auto _ : state) {
    if (!p.publish_next()) state.SkipWithError("publication failed");
  }
  // One item is one peer's share of a publication: 10 iterations count as 240 items.
  state.SetItemsProcessed(state.iterations() * 24);
  // An average over the publisher's counters, not the last publication alone: 480 packets in 10
  // publications read as 48. The lower bound of 1 keeps the division defined when nothing was
  // published.
  state.counters["packets/publication"] =
      static_cast<double>(p.publisher.counters().world_packets_sent + p.publisher.counters().projectile_frame_packets_sent +
                          p.publisher.counters().strategic_packets_sent) /
      static_cast<double>(std::max<std::uint64_t>(p.publisher.counters().publications, 1));
}
BENCHMARK(BM_OfficialPublicationTo24Peers)->Unit(benchmark::kMicrosecond);

void BM_OfficialPeerPartTo24Peers(benchmark::State& state) {
  Publication p;
  const auto captured = p.match->runtime().capture_replication_snapshot();
  auto snapshot = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
  qorv_server::trusted_lan::publication_snapshot(*captured, *snapshot);
  const auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(*snapshot);
  const auto strategic = p.publisher.capture_strategic(p.match->runtime());
  std::vector<std::uint8_t> document(strategic->document.begin(), strategic->document.end());
  // Holds a pointer to the value inside mapped, so mapped must outlive the loop.
  const os::SnapshotPublication publication{.mapped = &*mapped,
                                            .arena_epoch = 1,
                                            .events = nullptr,
                                            .strategic = os::StrategicPublication{document, strategic->sequence,
                                                                                  strategic->tick}};
  for (auto _ : state) {
    // A new report for each iteration, so no result is carried into the next one.
    os::SnapshotPublicationReport report;
    p.publisher.publish_snapshot(report, p.host, p.sessions.sessions, publication, p.checkpoints);
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_OfficialPeerPartTo24Peers)->Unit(benchmark::kMicrosecond);

}  // namespace
