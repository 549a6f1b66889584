// One receive pass of the trusted-LAN lane at its 64-datagram limit, with the
// round step idle (no time passes in the runtime): a flood of datagrams of no
// known kind, and a pass of discovery queries that are all answered. And one
// snapshot publication to 24 sessions, from prepared frames and from a
// running match.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "lane_host.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_access.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/strategic_snapshot_mapping.h"
#include "qorv_server/trusted_lan/publisher.h"
#include "qorv_server/trusted_lan/runtime_publication.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace {

namespace lan = qorv_server::trusted_lan;

// Four benchmarks cover two paths: receiving and publishing. Bench joins a host, a runtime and the
// lane, and its pass method queues datagrams off the clock and times the one update that takes
// them in. The publication benchmarks need no lane: they fill in sessions by hand and call the
// publisher with a source, either BenchSource with frames made once or RuntimePublicationSource
// observing a runtime. Both make one untimed publish_due call first, then move the tick by one
// cadence per iteration so that a publication is due.
struct Bench {
  server_test::LaneHost host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  // Optional because the lane is created from a policy that the constructor body has to build
  // first; pass relies on it being filled.
  std::optional<lan::TrustedLanServerRuntime> lane;

  Bench() {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    qorv_runtime::AuthoritySetup setup;
    runtime = std::move(*qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(), setup));
    (void)runtime->start_physical_ship_world(host);
    // The map offer is made from the same arena as the runtime above, so the lane offers the map
    // that is being run.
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

  // Holds the timing loop for both receive benchmarks, which differ only in the datagram they pass
  // in.
  void pass(benchmark::State& state, const std::vector<std::uint8_t>& datagram) {
    for (auto _ : state) {
      state.PauseTiming();
      host.now += 1'000'000'000;  // the sources' buckets fill again
      // Spreads the 64 datagrams over 32 ports, two for each: numbers 0 and 32 both come from port
      // 40000.
      for (int n = 0; n < 64; ++n) host.queue(datagram, static_cast<std::uint16_t>(40000 + n % 32));
      // Cleared while the timer is paused, so the record of answers doesn't grow over the run and
      // emptying it isn't measured.
      host.sent.clear();
      state.ResumeTiming();
      if (!lane->update_with_rotation(host, *runtime, nullptr, nullptr, 0.0f)) state.SkipWithError("update failed");
    }
    // One item is one datagram, so the rate reads as datagrams per second, not passes.
    state.SetItemsProcessed(state.iterations() * 64);
  }
};

void BM_PassOfUnroutableDatagrams(benchmark::State& state) {
  Bench bench;
  bench.pass(state, std::vector<std::uint8_t>(100, 0xFF));
}

void BM_PassOfAnsweredDiscoveryQueries(benchmark::State& state) {
  Bench bench;
  // Encoded once; the same bytes are then queued for every datagram of the run.
  const auto query = qorv_protocol::DiscoveryPacketCodec::encode_query(qorv_protocol::DiscoveryQuery{});
  bench.pass(state, std::vector<std::uint8_t>(query->bytes().begin(), query->bytes().end()));
}

// A world of 24 ships and a small match's strategic state, shared by every
// publication.
class BenchSource final : public lan::TrustedLanPublicationSource {
 public:
  BenchSource() : world(make_world()), strategic(make_strategic()) {}

  // Returns the public counter that the benchmark moves by hand, so the benchmark alone decides
  // when a publication is due.
  std::uint64_t tick() const override { return now; }
  qorv_server::RuntimeProjectileJournals projectile_journals() const override { return {}; }
  std::expected<lan::TrustedLanPublication, lan::TrustedLanSnapshotPublisherError> capture() override {
    // Hands out pointers to the source's own members, so a capture costs almost nothing here and
    // the source must outlive the use of the publication. Only the tick changes between captures.
    return lan::TrustedLanPublication{&world, {}, &strategic, 1, static_cast<std::int64_t>(now), 1};
  }

  std::uint64_t now = 0;
  qorv_protocol::WorldFrame world;
  qorv_protocol::EncodedStrategicState strategic;

 private:
  static qorv_protocol::WorldFrame make_world() {
    std::vector<qorv_protocol::ReplicatedShip> ships;
    for (std::uint8_t id = 0; id < 24; ++id) {
      qorv_protocol::ReplicatedShip ship;
      ship.player_id = id;
      // Ships differ in their first coordinate, from 0 for ship 0 to 2300 for ship 23, and share
      // the rest of their motion.
      ship.motion = {{100 * id, -200, 300}, {32767, 0, 0, 0}, {5, 0, -5}};
      ship.shield = 1000;
      ship.armour = 500;
      ship.energy = 20;
      ships.push_back(ship);
    }
    return *qorv_protocol::WorldFrame::try_new(1, ships);
  }
  // Mapping and encoding run once, in the constructor, and stay out of the timing. Only the
  // encoded result leaves this function, so the local containers behind the view may end with it.
  static qorv_protocol::EncodedStrategicState make_strategic() {
    std::vector<qorv_protocol::StrategicSocketState> sockets(4);
    std::array<bool, 3> edges{true, false, true};
    const qorv_server::RuntimeStrategicReplicationSnapshot view{
        .sockets = sockets,
        .edges = edges,
        .ships = {},
        .deployables = {},
        .hangars = {qorv_protocol::StrategicHangarState{},
                    qorv_protocol::StrategicHangarState{0, 0, qorv_protocol::ReplicatedTeam::B}},
        .designations = {},
        .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'a')),
    };
    const auto mapped = qorv_server::MappedStrategicSnapshot::try_from_snapshot(view);
    return qorv_protocol::StrategicStateCodec::encode_for_publication(mapped->state)->encoded;
  }
};

void BM_PublicationTo24Sessions(benchmark::State& state) {
  server_test::LaneHost host;
  BenchSource source;
  lan::TrustedLanSnapshotPublisher publisher;
  std::vector<lan::TrustedLanSession> sessions(24);
  for (std::uint8_t i = 0; i < 24; ++i) {
    // The sessions are marked as admitted by hand instead of going through the lane. Each has its
    // own seat, 0 to 23, and its own port, 41000 to 41023.
    sessions[i].seat = i;
    sessions[i].map_admission = lan::map_admission::kAdmitted;
    sessions[i].source = lan::SessionSource::of("127.0.0.1", static_cast<std::uint16_t>(41000 + i));
    sessions[i].strategic_stream_logged = true;
  }
  (void)publisher.publish_due(host, source, sessions);  // arms the cadence
  // Room for 192 sends, eight a session, is taken before the timing, so the record needn't grow
  // inside it up to that size.
  host.sent.reserve(24 * 8);
  for (auto _ : state) {
    state.PauseTiming();
    // Without this step the tick would stand still and the next call would find nothing due.
    source.now += lan::TrustedLanSnapshotPublisher::kCadenceTicks;
    host.sent.clear();
    state.ResumeTiming();
    // Two separate checks: a call with nothing due is no error, so success alone doesn't show that
    // a publication was made.
    if (!publisher.publish_due(host, source, sessions)) state.SkipWithError("publication failed");
    if (!publisher.published) state.SkipWithError("nothing was due");
  }
  // One item is a whole publication to 24 sessions, not one session's share.
  state.SetItemsProcessed(state.iterations());
}

// The same through the runtime itself: a match of twelve a side whose
// replication snapshot is captured, mapped, its strategic state encoded and
// hashed once per publication, then sent to 24 sessions.
void BM_RuntimePublicationTo24Sessions(benchmark::State& state) {
  server_test::LaneHost host;
  const auto& arena = qorv_runtime::testing::rift_crucible();
  qorv_runtime::AuthoritySetup setup;
  // Two teams of twelve match the 24 sessions below.
  setup.players_per_team = 12;
  auto runtime = std::move(*qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(), setup));
  // Without a physical world there is nothing to measure, so the benchmark is skipped before its
  // loop begins.
  if (!runtime->start_physical_ship_world(host)) {
    state.SkipWithError("no physical world");
    return;
  }
  lan::RuntimePublicationSource source;
  lan::TrustedLanSnapshotPublisher publisher;
  std::vector<lan::TrustedLanSession> sessions(24);
  for (std::uint8_t i = 0; i < 24; ++i) {
    sessions[i].seat = i;
    sessions[i].map_admission = lan::map_admission::kAdmitted;
    sessions[i].source = lan::SessionSource::of("127.0.0.1", static_cast<std::uint16_t>(41000 + i));
    sessions[i].strategic_stream_logged = true;
  }
  // The source must have observed the runtime before the publisher asks it for a tick, here and in
  // each iteration.
  source.observe(*runtime);
  (void)publisher.publish_due(host, source, sessions);  // arms the cadence
  host.sent.reserve(24 * 8);
  std::uint64_t tick = runtime->tick();
  for (auto _ : state) {
    state.PauseTiming();
    tick += lan::TrustedLanSnapshotPublisher::kCadenceTicks;
    // Moves the tick without running the simulation, so the match keeps its state and only
    // publishing is timed.
    qorv_runtime::testing::RuntimeAccess::set_tick(*runtime, tick);
    host.sent.clear();
    state.ResumeTiming();
    // Inside the timing on purpose, as observing is part of this path's cost. It has to follow
    // set_tick and precede publish_due, or the publisher would work from the previous tick.
    source.observe(*runtime);
    if (!publisher.publish_due(host, source, sessions)) state.SkipWithError("publication failed");
    if (!publisher.published) state.SkipWithError("nothing was due");
  }
  state.SetItemsProcessed(state.iterations());
}

// The item rates of these four aren't comparable: the first two count datagrams, the last two
// whole publications.
BENCHMARK(BM_PassOfUnroutableDatagrams);
BENCHMARK(BM_PassOfAnsweredDiscoveryQueries);
BENCHMARK(BM_PublicationTo24Sessions);
BENCHMARK(BM_RuntimePublicationTo24Sessions);

}  // namespace
