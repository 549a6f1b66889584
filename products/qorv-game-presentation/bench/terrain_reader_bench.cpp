// Streaming a 512 x 512 baked terrain product (about 13 MiB with its base
// layer) into a worker buffer: the reader must keep well above 500 MB/s.
#include <benchmark/benchmark.h>

#include "qorv_arena_data/terrain.h"
#include "qorv_game_presentation/terrain.h"
#include "qorv_residency/source_memory.h"

namespace {

namespace terrain = qorv_game_presentation::terrain;

// Builds a deterministic square terrain with `side` vertices per edge, row by row, so vertex (row,
// c) has index row * side + c.
qorv_arena_data::ArenaTerrainProduct grid(const std::uint32_t side) {
  qorv_arena_data::ArenaTerrainProduct p;
  p.render_sha256 = std::string(64, 'c');
  auto& r = p.render;
  r.domain = {0, 0, 1000, side, side};
  const std::size_t n = std::size_t{side} * side;
  // The sawtooth runs from -4000 to 4999 and repeats every 9000 vertices, so it stays within the
  // collision bounds set below; change them together.
  for (std::size_t i = 0; i < n; ++i) r.heights_millimeters.push_back(static_cast<std::int32_t>(i % 9000) - 4000);
  r.normal_x_snorm16.assign(n, 12);
  r.normal_y_snorm16.assign(n, 32000);
  r.normal_z_snorm16.assign(n, -40);
  // Writing `row + 1 < side` rather than `row < side - 1` keeps a side of 0 from wrapping around;
  // sides 0 and 1 give no triangles.
  for (std::uint32_t row = 0; row + 1 < side; ++row) {
    for (std::uint32_t c = 0; c + 1 < side; ++c) {
      const std::uint32_t b = row * side + c;
      // Two triangles per cell share the diagonal b + 1 to b + side: at side 512, cell 0 gives 0,
      // 512, 1 and 1, 512, 513.
      for (const std::uint32_t i : {b, b + side, b + 1, b + 1, b + side, b + side + 1}) r.triangle_indices.push_back(i);
    }
  }
  p.collision.minimum_height_millimeters = -4000;
  p.collision.maximum_height_millimeters = 4999;
  qorv_arena_data::ArenaTerrainMaterial m;
  m.base_color_roughness_rgba8.assign(4 * n, 0x55);
  r.material = m;
  return p;
}

void BM_TerrainReaderRead512(benchmark::State& state) {
  const auto owner = qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 32));
  const auto input = terrain::OwnedTerrainInput::prepare(grid(512), *owner->handle());
  if (!input) {
    state.SkipWithError("the product was refused");
    return;
  }
  // Grid building, preparation and this allocation come before the loop, so they are not timed.
  const std::uint64_t size = terrain::product_size(input->reader->geometry().descriptor());
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(size);
  for (auto _ : state) {
    const auto read = input->reader->read(buffer, nullptr);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_TerrainReaderRead512)->Unit(benchmark::kMillisecond);

}  // namespace
