// Baked terrain products: geometry from prepared terrain products, the
// "QVBT0001" bytes the reader streams and the residency entry.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "qorv_arena_data/terrain.h"
#include "qorv_game_presentation/terrain.h"
#include "qorv_residency/source_memory.h"

namespace qorv_game_presentation_terrain_test {
namespace {

namespace qp = qorv_presentation;
namespace terrain = qorv_game_presentation::terrain;
using qorv_arena_data::ArenaTerrainMaterial;
using qorv_arena_data::ArenaTerrainProduct;
using qorv_residency::ResourceError;

// Builds small terrain products in memory and checks what the terrain code makes of them:
// geometry, a byte stream, a digest and a residency entry. One helper makes a valid product, and
// tests either use it whole or break one property and expect InvalidData. Preparing an input
// reserves source memory from a budget, so the tests also watch the budget's used bytes to see
// when a reservation is taken and given back. The expected sizes follow one sum throughout: 132
// bytes, 10 per sample, 4 per triangle index, then the material's layers.
const std::string kIdentity(64, 'a');

// A columns x rows product, 1 m apart, heights 10 i - 5 (sample i), normals up,
// the canonical triangles; with a material of `version` 1 or 2 (0: none).
ArenaTerrainProduct product(std::uint32_t columns, std::uint32_t rows, int version = 0) {
  // The product must be valid as returned, because the refusal cases start from it and change one
  // thing. Both sides need at least one sample, as the maximum height below is taken from sample n
  // - 1.
  ArenaTerrainProduct p;
  p.render_sha256 = kIdentity;
  auto& r = p.render;
  r.domain = {0, 0, 1000, columns, rows};
  const std::uint64_t n = std::uint64_t{columns} * rows;
  for (std::uint64_t i = 0; i < n; ++i) r.heights_millimeters.push_back(static_cast<std::int32_t>(10 * i) - 5);
  r.normal_x_snorm16.assign(n, 0);
  r.normal_y_snorm16.assign(n, 32767);
  // The z component is 1 rather than 0, so clearing y alone would still leave a nonzero normal;
  // the "zero normal" case has to clear both.
  r.normal_z_snorm16.assign(n, 1);
  // Written as row + 1 < rows because the counts are unsigned: rows - 1 would wrap for zero rows.
  // A single row or column gives no cells and so no indices.
  for (std::uint32_t row = 0; row + 1 < rows; ++row) {
    for (std::uint32_t c = 0; c + 1 < columns; ++c) {
      const std::uint32_t b = row * columns + c;
      // With 3 columns, cell 0 gives 0, 3, 1 and 1, 3, 4. The order matters as well as the set:
      // swapping the second and third index of the first triangle is refused.
      for (const std::uint32_t i : {b, b + columns, b + 1, b + 1, b + columns, b + columns + 1}) {
        r.triangle_indices.push_back(i);
      }
    }
  }
  // The bounds must equal the lowest and highest samples exactly. Heights rise with the sample
  // index, so these are the first and last samples: for 3 x 2 that is -5 and 10 x 5 - 5 = 45.
  p.collision.minimum_height_millimeters = -5;
  p.collision.maximum_height_millimeters = static_cast<std::int32_t>(10 * (n - 1)) - 5;
  if (version > 0) {
    ArenaTerrainMaterial m;
    m.version = version == 1 ? ArenaTerrainMaterial::Version::Version1 : ArenaTerrainMaterial::Version::Version2;
    m.base_color_roughness_rgba8.assign(4 * n, 0x40);
    if (version == 2) {
      m.detail_sample_spacing_millimeters = 1000;
      m.detail_sample_count_x = columns;
      m.detail_sample_count_z = rows;
      // Three bytes per detail texel, the third being occlusion. 160 is accepted there while the
      // cases below show 159 refused.
      m.normal_xy_ao_rgb8.assign(3 * n, 160);
    }
    r.material = m;
  }
  return p;
}

// A source-memory budget of `limit` bytes.
struct Budget {
  explicit Budget(std::uint64_t limit = 1ull << 40)
      : owner(qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(limit))) {}
  std::uint64_t used() const { return owner->bytes_budget()->used(); }
  // The reference does not keep the budget handle alive. A test that drops the owner must hold its
  // own pointer from owner->handle() first.
  qorv_residency::SourceMemoryBudget& handle() { return *owner->handle(); }
  std::shared_ptr<qorv_residency::SourceMemoryOwner> owner;
};

// Checks with EXPECT because gtest's ASSERT macros need a function that returns void. After a
// failed read the caller therefore still gets whatever the buffer holds.
std::vector<std::uint8_t> read_all(terrain::Reader& reader, std::size_t capacity = qp::kMaxTerrainBytes) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(capacity);
  const auto read = reader.read(buffer, nullptr);
  EXPECT_EQ(read, qorv_host_api::WorkerRead::Found);
  return {buffer.data(), buffer.data() + buffer.size()};
}

TEST(BakedTerrain, ProductSizesAndGridLimits) {
  Budget budget;
  const auto plain = terrain::OwnedTerrainInput::prepare(product(2, 2), budget.handle());
  ASSERT_TRUE(plain);
  // 132 + 10 x 4 samples + 4 x 6 indices = 196. The base layer below adds 4 bytes for each of the
  // 4 samples, giving 212.
  EXPECT_EQ(read_all(*plain->reader).size(), 196u);
  EXPECT_EQ(*plain->reader->geometry().descriptor().indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));
  const auto based = terrain::OwnedTerrainInput::prepare(product(2, 2, 1), budget.handle());
  ASSERT_TRUE(based);
  EXPECT_EQ(read_all(*based->reader).size(), 212u);
  const auto detailed = terrain::OwnedTerrainInput::prepare(product(3, 2, 2), budget.handle());
  ASSERT_TRUE(detailed);
  EXPECT_EQ(read_all(*detailed->reader).size(), 132u + 60 + 48 + 24 + 18);

  EXPECT_TRUE(terrain::baked_terrain_geometry(product(512, 512)).has_value());
  EXPECT_EQ(terrain::baked_terrain_geometry(product(513, 512)).error(), ResourceError::InvalidData);
}

TEST(BakedTerrain, RefusesProductsThatBreakTheFormat) {
  struct Case {
    const char* name;
    // The material the product starts with. Edits that reach into render.material need 1 or 2
    // here, since version 0 leaves the optional empty.
    int version;
    std::function<void(ArenaTerrainProduct&)> edit;
  };
  // Each edit is applied to a 3 x 2 product: 6 samples, 12 indices, a 24-byte base layer and 18
  // detail bytes. So 4 * 5 leaves 20 of the 24 base bytes, and detail byte 8 is the occlusion of
  // texel 2 (2 x 3 + 2).
  const Case cases[] = {
      {"upper-case identity", 0, [](ArenaTerrainProduct& p) { p.render_sha256[5] = 'A'; }},
      {"short identity", 0, [](ArenaTerrainProduct& p) { p.render_sha256.pop_back(); }},
      {"minimum below every sample", 0, [](ArenaTerrainProduct& p) { p.collision.minimum_height_millimeters = -6; }},
      {"maximum above every sample", 0, [](ArenaTerrainProduct& p) { ++p.collision.maximum_height_millimeters; }},
      {"zero normal", 0,
       [](ArenaTerrainProduct& p) { p.render.normal_y_snorm16[3] = 0, p.render.normal_z_snorm16[3] = 0; }},
      {"normal component -32768", 0, [](ArenaTerrainProduct& p) { p.render.normal_x_snorm16[1] = -32768; }},
      {"first triangle b, b + 1, b + columns", 0,
       [](ArenaTerrainProduct& p) { std::swap(p.render.triangle_indices[1], p.render.triangle_indices[2]); }},
      {"base layer one texel short", 1,
       [](ArenaTerrainProduct& p) { p.render.material->base_color_roughness_rgba8.resize(4 * 5); }},
      {"detail spacing 500", 2,
       [](ArenaTerrainProduct& p) { p.render.material->detail_sample_spacing_millimeters = 500; }},
      {"origin 1500", 2, [](ArenaTerrainProduct& p) { p.render.domain.origin_x_millimeters = 1500; }},
      {"occlusion 159", 2, [](ArenaTerrainProduct& p) { p.render.material->normal_xy_ao_rgb8[8] = 159; }},
      {"detail grid not covering the terrain", 2,
       [](ArenaTerrainProduct& p) { p.render.material->detail_sample_count_x = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaTerrainProduct p = product(3, 2, c.version);
    // The unedited product has to pass first, otherwise the refusal after the edit would prove
    // nothing about that edit.
    ASSERT_TRUE(terrain::baked_terrain_geometry(p).has_value());
    c.edit(p);
    EXPECT_EQ(terrain::baked_terrain_geometry(p).error(), ResourceError::InvalidData);
    // Preparing gives the reservation back.
    Budget budget;
    EXPECT_EQ(terrain::OwnedTerrainInput::prepare(p, budget.handle()).error(), ResourceError::InvalidData);
    // A refused product must not leave its reservation behind, or repeated failures would use up
    // the budget.
    EXPECT_EQ(budget.used(), 0u);
  }
  ArenaTerrainProduct origin = product(3, 2, 2);
  // Counterpart to the "origin 1500" case: with detail 1000 mm apart, 2000 is a whole number of
  // steps and passes, while 1500 falls between two.
  origin.render.domain.origin_x_millimeters = 2000;
  origin.render.material->normal_xy_ao_rgb8.assign(18, 160);
  EXPECT_TRUE(terrain::baked_terrain_geometry(origin).has_value());
}

TEST(BakedTerrain, ReadsAreIdenticalAndNamedByTheirDigest) {
  Budget budget;
  const auto input = terrain::OwnedTerrainInput::prepare(product(7, 5, 2), budget.handle());
  ASSERT_TRUE(input);
  // The reservation: the arrays and material plus 4,096.
  EXPECT_EQ(budget.used(), 35u * 4 + 35 * 3 + 10 * 35 + 4 * 6 * 24 + 4096);
  const auto first = read_all(*input->reader);
  EXPECT_EQ(read_all(*input->reader), first);
  // The digest covers the whole stream, and the locator is built from it, so any change to the
  // written bytes also changes the product's name.
  EXPECT_EQ(veva_varu::sha256::digest(first), input->digest);
  EXPECT_EQ(input->locator.as_str(), "terrain/" + veva_varu::sha256::to_hex(input->digest) + ".qvbterrain");
  EXPECT_EQ(std::string(first.begin(), first.begin() + 8), "QVBT0001");

  // The bytes are the geometry again for the residency workers' reader.
  const auto again = qp::BakedTerrainGeometry::from_residency_bytes_cancellable(first, {});
  ASSERT_TRUE(again);
  const auto& a = again->descriptor();
  const auto& b = input->reader->geometry().descriptor();
  EXPECT_EQ(a.digest, b.digest);
  // Dereferenced so that the contents are compared; the two geometries were built separately.
  EXPECT_EQ(*a.heights, *b.heights);
  EXPECT_EQ(*a.normal_z, *b.normal_z);
  EXPECT_EQ(*a.material.texture, *b.material.texture);
  EXPECT_EQ(a.material.texture_width, 7u);

  // The reservation lives as long as the reader.
  auto reader = input->reader;
  const_cast<terrain::OwnedTerrainInput&>(*input).reader.reset();
  EXPECT_GT(budget.used(), 0u);
  // Input still exists here with its locator and digest, so a count of zero shows that the reader
  // alone held the reservation.
  reader.reset();
  EXPECT_EQ(budget.used(), 0u);
}

TEST(BakedTerrain, ShortBuffersAndCancellationLeaveNothing) {
  Budget budget;
  const auto input = terrain::OwnedTerrainInput::prepare(product(64, 64, 1), budget.handle());
  ASSERT_TRUE(input);
  // The exact stream length, here 132 + 40,960 + 95,256 + 16,384 = 152,732 bytes, so one byte less
  // is the tightest refusal that can be tested.
  const std::uint64_t size = terrain::product_size(input->reader->geometry().descriptor());
  auto short_buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(size - 1);
  const auto refused = input->reader->read(short_buffer, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity, size - 1, size}));
  // A refusal must come with an empty buffer, so a caller cannot mistake a partial product for a
  // whole one.
  EXPECT_EQ(short_buffer.size(), 0u);

  const std::atomic<bool> stop{true};
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(size);
  EXPECT_EQ(input->reader->read(buffer, &stop), qorv_host_api::WorkerRead::Cancelled);
  EXPECT_EQ(buffer.size(), 0u);
}

// Cancellation raised at a chosen poll: the magic, the identity and eleven
// header fields take 13 polls, then each chunk of at most 4,096 bytes one.
TEST(BakedTerrain, CancellationBetweenChunks) {
  Budget budget;
  const auto input = terrain::OwnedTerrainInput::prepare(product(64, 64), budget.handle());
  ASSERT_TRUE(input);
  const std::uint64_t size = terrain::product_size(input->reader->geometry().descriptor());
  // Counts the reader's polls and asks it to stop from poll stop_at onwards. It is passed as a
  // plain function with a context pointer, so it must outlive the stream call.
  struct Countdown {
    int polls = 0;
    int stop_at = 0;
    static bool poll(void* self) {
      auto* c = static_cast<Countdown*>(self);
      return ++c->polls >= c->stop_at;
    }
  };
  // 4,096 heights: 4 chunks; 3 normal lists of 2 chunks; 3,969 cells of 24
  // bytes: 24 chunks. 13 + 4 + 6 + 24 = 47 polls in all.
  for (const int stop_at : {1, 13, 14, 15, 30, 47}) {
    SCOPED_TRACE(stop_at);
    auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(size);
    Countdown countdown{0, stop_at};
    EXPECT_EQ(input->reader->stream(buffer, {Countdown::poll, &countdown}), qorv_host_api::WorkerRead::Cancelled);
    // Equality also shows that the reader does not poll again once it has been told to stop.
    EXPECT_EQ(countdown.polls, stop_at);
    EXPECT_EQ(buffer.size(), 0u);
  }
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(size);
  // One more than the 47 polls a full stream makes, so the countdown never fires and the count
  // below is the true total.
  Countdown countdown{0, 48};
  EXPECT_EQ(input->reader->stream(buffer, {Countdown::poll, &countdown}), qorv_host_api::WorkerRead::Found);
  EXPECT_EQ(countdown.polls, 47);
  EXPECT_EQ(buffer.size(), size);
}

TEST(BakedTerrain, ResidencyEntryAndMesh) {
  Budget budget;
  ArenaTerrainProduct p = product(5, 3, 2);
  p.render.domain.origin_x_millimeters = -3000;
  p.render.domain.origin_z_millimeters = 8000;
  const auto input = terrain::OwnedTerrainInput::prepare(p, budget.handle());
  ASSERT_TRUE(input);
  const auto id = *qorv_residency::ResourceId::try_new(9);
  const auto entry = input->residency_entry(id, terrain::kTerrainSourceKind);
  ASSERT_TRUE(entry);
  // For 5 x 3: 15 samples, 2 x 4 cells of 6 indices = 48, and a material of 4 x 15 base bytes plus
  // 3 x 15 detail bytes. The input limit is then 132 + 150 + 192 + 105 = 579.
  const std::uint64_t n = 15, i = 48, m = 60 + 45, d = 4 * 45;
  EXPECT_EQ(entry->id, id);
  EXPECT_EQ(entry->source.kind(), 18u);
  EXPECT_EQ(entry->source.locator(), input->locator.as_str());
  EXPECT_EQ(entry->digest, input->digest);
  EXPECT_EQ(entry->kind, qorv_residency::resource_kind::kBakedTerrain);
  EXPECT_EQ(entry->format, 1u);
  EXPECT_TRUE(entry->dependencies.empty());
  EXPECT_EQ(entry->limits.input_bytes, 132 + 10 * n + 4 * i + m);
  EXPECT_EQ(entry->limits.prepared_bytes, 2 * (10 * n + 4 * i + m) + 128 * n + 4 * i + d + 1'052'936);
  EXPECT_EQ(entry->limits.device_bytes, 128 * n + 4 * i + d + 17'825'792);
  EXPECT_TRUE(entry->valid_storage());
  EXPECT_EQ(input->residency_entry(id, 0).error(), ResourceError::InvalidData);

  const qp::MeshInstance mesh = input->mesh(77);
  EXPECT_EQ(mesh.id, 77u);
  EXPECT_EQ(mesh.locator, input->locator);
  EXPECT_EQ(mesh.position[0], -1.0f);  // (2 x -3000 + 4 x 1000) / 2000
  // The mesh sits midway between the lowest and highest sample, -5 and 10 x 14 - 5 = 135. The
  // division is done in double and then narrowed, because the comparison with the float is exact.
  EXPECT_EQ(mesh.position[1], static_cast<float>(130.0 / 2000.0));  // (-5 + 135) / 2000
  EXPECT_EQ(mesh.position[2], 9.0f);
  EXPECT_EQ(mesh.rotation.w, 1.0f);
  EXPECT_EQ(mesh.scale[0], 1.0f);
  EXPECT_EQ(mesh.colour, 0xFFFFFFFFu);
  // The host draws the nodes the mask names: all of them, as a map surface.
  EXPECT_EQ(mesh.resources.render_component_mask, ~std::uint64_t{0});
  EXPECT_EQ(mesh.material.lod_class, 2u);
  EXPECT_TRUE(mesh.is_valid());
}

TEST(BakedTerrain, BudgetRefusalsPassThrough) {
  // The 2 x 2 arrays take only 64 bytes and would fit in 100; it is the further 4,096 in the
  // reservation that exceeds the limit.
  Budget small(100);
  EXPECT_EQ(terrain::OwnedTerrainInput::prepare(product(2, 2), small.handle()).error(), ResourceError::Budget);
  Budget gone;
  auto& handle = gone.handle();
  // Keeps the handle alive while its owner goes, so the call below meets a valid handle without an
  // owner and not a dangling reference. The reference is taken before the reset because handle()
  // goes through owner.
  auto keep = gone.owner->handle();
  gone.owner.reset();
  EXPECT_EQ(terrain::OwnedTerrainInput::prepare(product(2, 2), handle).error(), ResourceError::Unavailable);
}

}  // namespace

}  // namespace qorv_game_presentation_terrain_test
