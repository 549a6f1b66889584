// One publication's mapping work: a full runtime snapshot (24 ships, 196
// projectiles) and the strategic state of the largest match.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/strategic_snapshot_mapping.h"
#include "topology_builders.h"

namespace {

// Two benchmarks time conversions alone, with no host, session or sending. Both map the snapshot
// built here; the first also maps a strategic view of a populated match, so comparing the two
// shows roughly what the strategic part costs. The inputs are built once before the loops and stay
// unchanged, so each iteration repeats the same work.
std::unique_ptr<qorv_server::RuntimeReplicationSnapshot> full_snapshot() {
  auto s = std::make_unique<qorv_server::RuntimeReplicationSnapshot>();
  s->tick = 9000;
  // The count is set apart from the array and must agree with the loop that fills it; the same
  // holds for projectile_count below.
  s->ship_count = 24;
  for (std::uint8_t i = 0; i < 24; ++i) {
    auto& ship = s->ships[i];
    ship.player_id = i;
    // Spreads the ships along the first axis, from 0 for ship 0 to 287.5 for ship 23.
    ship.position = {12.5f * i, 3.25f, -40.125f};
    // Unit length to within rounding: 0.7071 squared is about 0.5, and it occurs twice.
    ship.rotation = {0.7071f, 0.0f, 0.7071f, 0.0f};
    ship.velocity = {30.0f, -0.5f, 12.75f};
    ship.shield = 75.5f;
    ship.armor = 100.0f;
    ship.energy = 700;
    ship.energy_capacity = 1000;
    ship.collision_impact = qorv_server::RuntimeCollisionImpact{i + 1, {4.0f, 0.0f, -2.0f}};
    ship.cannon_pitch_radians = 0.1f;
    ship.beam_length = 120.0f;
    ship.plasma_state = true;
    ship.cell_charge = {10, 10, 5};
    ship.cell_capacity = 10;
  }
  s->projectile_count = 196;
  for (std::size_t i = 0; i < 196; ++i) {
    auto& p = s->projectiles[i];
    // Gives 100 projectiles of kind 0 (0 to 99), 72 of kind 1 (100 to 171) and 24 of kind 3 (172
    // to 195), 196 together.
    p.kind = i < 100 ? 0 : i < 172 ? 1 : 3;
    // The index starts again at 0 for each kind: projectile 171 gets 71 and projectile 172 gets 0.
    // Kind and index together stay unique, and the largest value, 99, fits the byte.
    p.pool_index = static_cast<std::uint8_t>(i < 100 ? i : i < 172 ? i - 100 : i - 172);
    p.position = {300.0f - i, 5.0f, 150.0f + i};
    p.velocity = {120.0f, 0.0f, -80.0f};
    p.charge_permille = 500;
  }
  return s;
}

void BM_PublicationMapping(benchmark::State& state) {
  const auto snapshot = full_snapshot();
  // The sizes belong together: 32 here and 32 sockets below, 24 populated here and 24 ship records
  // below.
  auto match = qorv_simulation::test_support::new_match(qorv_simulation::test_support::chain_spec(32));
  qorv_simulation::test_support::populate(match, 24);
  const std::vector<qorv_protocol::StrategicSocketState> sockets(32);
  const std::array<bool, 48> edges{};
  std::vector<std::string> actors;
  std::vector<qorv_server::StrategicShipRecord> ships(24);
  // The names are complete before the next loop hands them to the records, so growth of this
  // vector can't move a name already in use. They run from player-10 to player-33, equal in length
  // and in sorted order.
  for (std::size_t i = 0; i < 24; ++i) actors.push_back("player-" + std::to_string(10 + i));
  for (std::size_t i = 0; i < 24; ++i) {
    ships[i].actor = actors[i];
    // Even indices go to team A and odd ones to team B, twelve each.
    ships[i].values.team = i % 2 ? qorv_protocol::ReplicatedTeam::B : qorv_protocol::ReplicatedTeam::A;
  }
  // Keeps a pointer to match, which must therefore stay alive and in place through the loop.
  const qorv_server::RuntimeStrategicReplicationSnapshot view{
      .sockets = sockets,
      .edges = edges,
      .ships = ships,
      .deployables = {},
      .hangars = {qorv_protocol::StrategicHangarState{},
                  qorv_protocol::StrategicHangarState{0, 0, qorv_protocol::ReplicatedTeam::B}},
      .designations = {},
      .arena_digest = *qorv_protocol::Sha256Digest::try_new(std::string(64, 'b')),
      .match = &match,
  };
  for (auto _ : state) {
    auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(*snapshot);
    auto strategic = qorv_server::MappedStrategicSnapshot::try_from_snapshot(view);
    if (!mapped || !strategic) state.SkipWithError("mapping failed");
    benchmark::DoNotOptimize(mapped);
    benchmark::DoNotOptimize(strategic);
  }
}
BENCHMARK(BM_PublicationMapping);

// Uses the same snapshot as the benchmark above, which is the one that checks that the mapping
// succeeds.
void BM_RuntimeSnapshotMapping(benchmark::State& state) {
  const auto snapshot = full_snapshot();
  for (auto _ : state) {
    auto mapped = qorv_server::MappedRuntimeSnapshot::try_from_runtime(*snapshot);
    benchmark::DoNotOptimize(mapped);
  }
}
BENCHMARK(BM_RuntimeSnapshotMapping);

}  // namespace
