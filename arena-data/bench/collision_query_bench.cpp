// Queries per second of each arena query on the default arena and on a large
// generated one, beside the brute-force reference that scans every primitive
// without the spatial index. Each benchmark reports items_per_second (one
// item = one query); after the run a table prints indexed / reference
// throughput per query and arena: the speed-up to keep high.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_testing/files.h"
#include "query_reference.h"
#include "random_arena.h"

namespace {

using namespace qorv_arena_data::collision_query;

// One arena with its prepared query inputs. The six vectors run in parallel: entry k of each
// belongs to query k, and all have the same length, so the index that `run` wraps by starts.size()
// is valid in every one.
struct Workload {
  std::string name;
  qorv_arena_data::PreparedArena arena;
  std::vector<ArenaVector3> starts, ends, expansions;
  std::vector<IntegerAabb> boxes;
  std::vector<ArenaSupportQuery> supports;
  std::vector<float> clearances;
};

// Queries shaped like the game's: sight lines and shot paths of 1 to 60
// metres with probe half extents of 0.35 to 1.25, deployable footprints of a
// few metres, ship footprints of 0.2 to 5 metres, ship clearances up to 3
// metres.
void add_queries(Workload& w, float size_x, float size_z, std::uint64_t seed) {
  // All inputs come from one seeded generator, so adding, removing or reordering a draw below
  // changes the queries after it, and figures from before and after no longer measure the same
  // work.
  query_test::RandomArenas random(seed);
  for (int k = 0; k < 4096; ++k) {
    const ArenaVector3 start{random.real(0.0f, size_x), random.real(0.5f, 12.0f), random.real(0.0f, size_z)};
    const float heading = random.real(0.0f, 6.2831853f);
    // The length is horizontal; the end height then drifts by up to 4 metres either way. Ends are
    // not clamped to the arena: a start at x = 1020 with heading 0 and length 60 ends at x = 1080,
    // past the edge of a 1024 metre arena.
    const float length = random.real(1.0f, 60.0f);
    w.starts.push_back(start);
    w.ends.push_back({start.x + length * std::cos(heading), start.y + random.real(-4.0f, 4.0f),
                      start.z + length * std::sin(heading)});
    const float e = std::array<float, 4>{0.35f, 0.8f, 1.2f, 1.25f}[random.integer(0, 3)];
    w.expansions.push_back({e, e, e});
    const auto x = static_cast<std::int32_t>(random.integer(0, static_cast<std::int64_t>(size_x)));
    const auto z = static_cast<std::int32_t>(random.integer(0, static_cast<std::int64_t>(size_z)));
    const auto half = static_cast<std::int32_t>(random.integer(1, 3));
    // Corners are the minimum then the maximum in whole metres: x = 10, z = 20, half = 2 gives x 8
    // to 12, y 0 to 3, z 18 to 22.
    w.boxes.push_back({x - half, 0, z - half, x + half, 3, z + half});
    const float footprint = random.real(0.2f, 5.0f);
    // The footprint is used as the half extent on both axes, so 5 covers a square 10 metres
    // across. The terrain maximum benchmarks read this same geometry.
    w.supports.push_back({{start.x, start.z, footprint, footprint}, {1, start.y + 2.0f, false}});
    w.clearances.push_back(random.real(0.0f, 3.0f));
  }
}

Workload default_arena() {
  auto admitted = qorv_arena_data::arena::prepare(
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json"));
  // Without the default arena there is nothing to measure, so a refusal ends the whole program.
  if (!admitted) std::abort();
  Workload w{"default", std::move(*admitted), {}, {}, {}, {}, {}, {}};
  // The size is read through w because the admitted arena has been moved into it. Cells times
  // metres per cell give the range the starts are drawn from.
  add_queries(w, static_cast<float>(w.arena.data.grid_width * w.arena.data.tile_size),
              static_cast<float>(w.arena.data.grid_height * w.arena.data.tile_size), 1);
  return w;
}

// 128 x 128 cells of 8 metres with 4,000 boxes and ramps of 1 to 3 cells, on
// two terrain products.
Workload large_arena() {
  query_test::RandomArenas random(2);
  query_test::ArenaPlan plan;
  plan.width = plan.height = 128;
  plan.tile = 8;
  for (int i = 0; i < 4000; ++i) {
    query_test::PrimitiveSpec p;
    p.id = "block-" + std::to_string(i);
    // Centres cover the 128 * 8 = 1024 metre square, and nothing keeps a block inside it: centre
    // 1023 with half extent 24 reaches 1047.
    p.center = {random.integer(0, 1023), random.integer(-2, 10), random.integer(0, 1023)};
    p.half = {random.integer(4, 24), random.integer(1, 6), random.integer(4, 24)};
    p.ramp = random.chance(0.2);
    // Only ramps get a slope, here always along x, since a box must have slope axes (0, 0) and a
    // ramp exactly one axis of +1 or -1.
    if (p.ramp) p.slope = {random.chance(0.5) ? 1 : -1, 0};
    // Category 15 shares bits with both masks used below, 15 and 14. Category 1 shares none with
    // 14, so about a fifth of the blocks are there for the overlap query to reject by category.
    p.category = random.chance(0.8) ? 15 : 1;
    plan.primitives.push_back(std::move(p));
  }
  // Rolling ground of 257 x 257 samples 4 metres apart, and a finer patch.
  const auto rolling = [](std::int64_t i, std::int64_t j, std::int64_t period) {
    // A triangle wave: it falls from p / 2 to 0 at half the period and climbs back. With p = 40, v
    // = 0 gives 20, v = 20 gives 0 and v = 30 gives 10.
    const auto ramp = [](std::int64_t v, std::int64_t p) { return std::abs(v % p - p / 2); };
    // The two axes use different steps and periods so the pattern does not line up between them.
    // For period 40 the waves peak at 20 and 28, so heights run from -2000 to -2000 + 150 * 48 =
    // 5200.
    return static_cast<std::int32_t>(-2000 + 150 * (ramp(i * 7, period) + ramp(j * 5, period + 16)));
  };
  query_test::TerrainSpec ground{0, 0, 4000, 257, 257, {}, 15};
  // Heights are stored row by row with i running fastest, so sample (i, j) sits at j * 257 + i.
  // The 256 intervals of 4 metres span the full 1024 metres.
  for (std::int64_t j = 0; j < 257; ++j)
    for (std::int64_t i = 0; i < 257; ++i) ground.heights.push_back(rolling(i, j, 40));
  // Spacing and origin are in millimetres: the patch starts at 400 metres on both axes and its 64
  // intervals of 1 metre end at 464. It lies over the ground product, so queries there meet two
  // products.
  query_test::TerrainSpec patch{400000, 400000, 1000, 65, 65, {}, 15};
  for (std::int64_t j = 0; j < 65; ++j)
    for (std::int64_t i = 0; i < 65; ++i) patch.heights.push_back(rolling(i, j, 24) + 500);
  plan.terrain = {ground, patch};
  Workload w{"large", query_test::build_arena(plan), {}, {}, {}, {}, {}, {}};
  add_queries(w, 1024.0f, 1024.0f, 3);
  return w;
}

Workload& workload(int which) {
  // Both arenas are built on the first call, whichever is asked for, and shared by every later
  // benchmark. The order must match the registered arguments: 0 is the default arena, 1 the large
  // one.
  static Workload workloads[2] = {default_arena(), large_arena()};
  return workloads[which];
}

// The timed loop shared by every benchmark. Indexed and reference queries go through the same
// loop, so its small overhead falls on both sides of each ratio.
template <typename Query>
void run(benchmark::State& state, Query query) {
  Workload& w = workload(static_cast<int>(state.range(0)));
  // Made once per benchmark run for this arena and reused by each query; the setup before the loop
  // is not timed.
  auto scratch = ArenaCollisionQueryScratch::try_for(w.arena.data);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(query(w, *scratch, k));
    // Every run starts at query 0 and cycles through the inputs in order, so a query and its
    // reference see the same sequence. They may stop at different points, as the library picks
    // each iteration count separately.
    k = (k + 1) % w.starts.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(w.name + " arena, " + std::to_string(w.arena.data.collision_boxes.size()) + " primitives");
}

void Sweep(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.first_collision_expanded(w.arena.data, w.starts[k], w.ends[k], w.expansions[k], 15);
  });
}
// The reference variants take the scratch without naming it, only to fit the call in `run`; their
// answers come from the arena data alone.
void SweepReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::first_collision(w.arena.data, w.starts[k], w.ends[k], w.expansions[k], 15).fraction;
  });
}
void Overlap(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.any_collision_intersects_aabb_except(w.arena.data, w.boxes[k], 14, std::nullopt);
  });
}
void OverlapReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::any_overlap(w.arena.data, w.boxes[k], 14, std::nullopt);
  });
}
void Support(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.support_surface_within(w.arena.data, w.supports[k]);
  });
}
void SupportReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::support(w.arena.data, w.supports[k]);
  });
}

void SupportWithTerrain(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.support_surface_top_within_including_terrain(w.arena.data, w.supports[k]);
  });
}
void SupportWithTerrainReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::support_including_terrain(w.arena.data, w.supports[k]);
  });
}
void TerrainHeight(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.terrain_height_at(w.arena.data, w.starts[k].x, w.starts[k].z);
  });
}
void TerrainHeightReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::terrain_height(w.arena.data, w.starts[k].x, w.starts[k].z);
  });
}
void TerrainMaximum(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    const auto& g = w.supports[k].geometry;
    return s.terrain_maximum_height_within(w.arena.data, g.center_x, g.center_z, g.half_extent_x, g.half_extent_z);
  });
}
void TerrainMaximumReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    const auto& g = w.supports[k].geometry;
    return query_reference::terrain_maximum(w.arena.data, g.center_x, g.center_z, g.half_extent_x, g.half_extent_z,
                                            std::nullopt, std::numeric_limits<double>::infinity());
  });
}
void TerrainSweep(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch& s, std::size_t k) {
    return s.first_terrain_collision_fraction(w.arena.data, w.starts[k], w.ends[k], 15, w.clearances[k]);
  });
}
void TerrainSweepReference(benchmark::State& state) {
  run(state, [](Workload& w, ArenaCollisionQueryScratch&, std::size_t k) {
    return query_reference::terrain_sweep(w.arena.data, w.starts[k], w.ends[k], 15, w.clearances[k]).fraction;
  });
}

// The function names become the benchmark names, such as "Sweep/0", and the reporter looks up
// exactly those, pairing each with "SweepReference/0". Options that add to the name would make its
// row vanish. No unit is set, so times are in nanoseconds, as the reporter's arithmetic expects.
BENCHMARK(Sweep)->Arg(0)->Arg(1);
BENCHMARK(SweepReference)->Arg(0)->Arg(1);
BENCHMARK(Overlap)->Arg(0)->Arg(1);
BENCHMARK(OverlapReference)->Arg(0)->Arg(1);
BENCHMARK(Support)->Arg(0)->Arg(1);
BENCHMARK(SupportReference)->Arg(0)->Arg(1);
BENCHMARK(SupportWithTerrain)->Arg(0)->Arg(1);
BENCHMARK(SupportWithTerrainReference)->Arg(0)->Arg(1);
BENCHMARK(TerrainHeight)->Arg(0)->Arg(1);
BENCHMARK(TerrainHeightReference)->Arg(0)->Arg(1);
BENCHMARK(TerrainMaximum)->Arg(0)->Arg(1);
BENCHMARK(TerrainMaximumReference)->Arg(0)->Arg(1);
BENCHMARK(TerrainSweep)->Arg(0)->Arg(1);
BENCHMARK(TerrainSweepReference)->Arg(0)->Arg(1);

// Prints the usual table, then indexed over reference throughput.
class SpeedUpReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Results arrive in batches while the benchmarks run, so they are kept by name until the end;
    // a later result under the same name replaces the earlier one.
    for (const auto& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %-8s %14s %14s %9s\n", "query", "arena", "queries/s", "reference/s", "speed-up");
    for (const char* query :
         {"Sweep", "Overlap", "Support", "SupportWithTerrain", "TerrainHeight", "TerrainMaximum", "TerrainSweep"}) {
      for (const char* arena : {"0", "1"}) {
        const auto ours = seconds_.find(std::string(query) + "/" + arena);
        const auto theirs = seconds_.find(std::string(query) + "Reference/" + arena);
        // A command-line filter may leave out one half of a pair; that row is skipped, as no ratio
        // exists. With both present, 200 ns against 5000 ns prints 5000000 and 200000 queries per
        // second and a speed-up of 25.0x.
        if (ours == seconds_.end() || theirs == seconds_.end()) continue;
        // Adjusted times are per iteration (one query) in nanoseconds.
        std::printf("%-18s %-8s %14.0f %14.0f %8.1fx\n", query, arena[0] == '0' ? "default" : "large",
                    1e9 / ours->second, 1e9 / theirs->second, theirs->second / ours->second);
      }
    }
  }

 private:
  // Time per iteration by full benchmark name; despite the member's name the values are
  // nanoseconds here.
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Reads the library's flags, such as the filter, so it must come before the run. The reporter is
  // passed by pointer and has to outlive the run, which calls its Finalize at the end to print the
  // ratios.
  benchmark::Initialize(&argc, argv);
  SpeedUpReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
