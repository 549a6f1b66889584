// The readers of resource bytes on residency workers: baked terrain
// "QVBT0001" and compiled models "QVMT0001", with the writer's array
// routine, byte layouts, every refusal and the cancellation polls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "veva_varu/panic.h"

#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/compiled_model.h"
#include "qorv_presentation/residency_bytes.h"
#include "qorv_presentation_testing/compiled_model_writer.h"
#include "qorv_presentation_testing/terrain_writer.h"

namespace residency_readers_test {
namespace {

using namespace qorv_presentation;
using qorv_presentation_testing::TextureEntry;
using qorv_presentation_testing::terrain_grid;
using qorv_presentation_testing::write_compiled_model;
using qorv_presentation_testing::write_terrain_bytes;

// A cancellation callback that counts its calls and asks to stop from call
// `stop_at` on (0: never).
struct CountingCancel {
  int calls = 0;
  // Written as CountingCancel{0, n}, this stops the reader at its n-th poll.
  int stop_at = 0;

  // Static, because Cancellation takes a plain function pointer and passes the object back as its
  // context.
  static bool poll(void* context) {
    auto* self = static_cast<CountingCancel*>(context);
    ++self->calls;
    // Keeps answering stop after the first time, so a reader that went on polling would show up as
    // a higher count in calls.
    return self->stop_at != 0 && self->calls >= self->stop_at;
  }
  // Holds a pointer to this object, which therefore has to outlive the read and stay where it is.
  Cancellation cancellation() { return Cancellation{&CountingCancel::poll, this}; }
};

// The writer also writes descriptors that the reader refuses; the refusal rows below depend on
// that.
std::vector<std::uint8_t> terrain_bytes(const BakedTerrainDescriptor& d) {
  auto bytes = write_terrain_bytes(d);
  if (!bytes) veva_varu::panic("fixture terrain bytes not written");
  return *bytes;
}

// Writes the lowest byte first, as the format stores its numbers, and overwrites in place without
// changing the length.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v;
  // A copy avoids reading a 32-bit value through a byte pointer that may not be aligned for it.
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(BakedTerrain, TwoByTwoGridWithoutMaterial) {
  const std::vector<std::uint8_t> bytes = terrain_bytes(terrain_grid(2, 2, BakedTerrainMaterialKind::None));
  // 132 header bytes, 4 vertices of 10 bytes (a 4-byte height and three 2-byte normal components)
  // and 6 indices of 4 bytes: 132 + 40 + 24 = 196.
  ASSERT_EQ(bytes.size(), 196u);
  const std::size_t indices_at = 132 + 4 * 10;
  // The one cell has vertices 0 and 1 in its first row and 2 and 3 in the second. It is split
  // along the edge from 1 to 2 into the triangles 0, 2, 1 and 1, 2, 3. The reader accepts only
  // this order.
  const std::uint32_t expected[] = {0, 2, 1, 1, 2, 3};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(get_u32(bytes, indices_at + 4 * i), expected[i]);
  const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, {});
  ASSERT_TRUE(geometry) << message(geometry.error());
  const BakedTerrainDescriptor& d = geometry->descriptor();
  EXPECT_EQ(*d.indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3}));
  EXPECT_EQ(*d.heights, (std::vector<std::int32_t>{-7, -4, -1, 2}));
  EXPECT_EQ(d.min_height, -7);
  EXPECT_EQ(d.max_height, 2);
  EXPECT_EQ(d.origin, (std::array<std::int64_t, 2>{-2000, 3000}));
  EXPECT_EQ(d.material.kind, BakedTerrainMaterialKind::None);
  // The digest is 64 characters without a terminator, so the length is given explicitly.
  EXPECT_EQ(geometry->digest(), std::string_view(terrain_grid(2, 2, {}).digest.data(), 64));
}

TEST(BakedTerrain, MaterialsReadBack) {
  for (const auto kind : {BakedTerrainMaterialKind::Weights, BakedTerrainMaterialKind::Textured}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const BakedTerrainDescriptor source = terrain_grid(5, 3, kind);
    const std::vector<std::uint8_t> bytes = terrain_bytes(source);
    // 5 × 3 texels of 3 bytes, 45 in all. The texture has one texel per vertex here.
    const std::size_t texture = kind == BakedTerrainMaterialKind::Textured ? 5 * 3 * 3 : 0;
    // Weights add 4 bytes to the 10 of each vertex, and each of the 4 × 2 cells has 6 indices: 132
    // + 210 + 192 = 534 bytes, or 579 with the texture.
    EXPECT_EQ(bytes.size(), 132 + 15 * 14 + 8 * 24 + texture);
    const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, {});
    ASSERT_TRUE(geometry);
    // Both kinds carry weights; the textured kind adds its texture to them.
    EXPECT_EQ(*geometry->descriptor().material.weights, *source.material.weights);
    if (texture != 0) {
      EXPECT_EQ(*geometry->descriptor().material.texture, *source.material.texture);
      EXPECT_EQ(geometry->descriptor().material.texture_width, 5u);
    }
  }
}

TEST(BakedTerrain, RefusalsAsRows) {
  using DescriptorEdit = std::function<void(BakedTerrainDescriptor&)>;
  using ByteEdit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* name;
    BakedTerrainMaterialKind kind;
    // Applied before writing: the layout stays well formed and only a value is wrong.
    DescriptorEdit descriptor;
    // Applied after writing, for faults the writer would not produce, such as a wrong length or
    // header field.
    ByteEdit bytes;
  };
  using K = BakedTerrainMaterialKind;
  const Case cases[] = {
      {"131 bytes", K::None, nullptr, [](auto& b) { b.resize(131); }},
      {"wrong magic", K::None, nullptr, [](auto& b) { b[7] = '2'; }},
      {"one byte too many", K::None, nullptr, [](auto& b) { b.push_back(0); }},
      {"one byte short", K::None, nullptr, [](auto& b) { b.pop_back(); }},
      {"material kind 3", K::None, nullptr, [](auto& b) { put_u32(b, 112, 3); }},
      {"kind 1 with a texture width", K::Weights, nullptr, [](auto& b) { put_u32(b, 124, 2); }},
      {"kind 0 with a texel pitch", K::None, nullptr, [](auto& b) { b[116] = 1; }},
      {"kind 2 texture width 1", K::Textured, nullptr, [](auto& b) { put_u32(b, 124, 1); }},
      {"kind 2 texture height 4097", K::Textured, nullptr, [](auto& b) { put_u32(b, 128, 4097); }},
      {"columns 1", K::None, nullptr, [](auto& b) { put_u32(b, 96, 1); }},
      {"digest not UTF-8", K::None, [](auto& d) { d.digest[5] = '\xff'; }, nullptr},
      {"digest upper case", K::None, [](auto& d) { d.digest[0] = 'A'; }, nullptr},
      {"cell spacing 0", K::None, [](auto& d) { d.cell_spacing = 0; }, nullptr},
      {"max height above the real maximum", K::None, [](auto& d) { d.max_height += 1; }, nullptr},
      {"min height below the real minimum", K::None, [](auto& d) { d.min_height -= 1; }, nullptr},
      {"min above max", K::None, [](auto& d) { std::swap(d.min_height, d.max_height); }, nullptr},
      {"normal component -32768",
       K::None,
       [](auto& d) {
         // The lists are held by shared pointer, so the row changes a copy and points the
         // descriptor to it. -32768 is refused because it has no positive counterpart in 16 bits.
         auto n = std::make_shared<std::vector<std::int16_t>>(*d.normal_y);
         (*n)[2] = -32768;
         d.normal_y = n;
       }, nullptr},
      {"all-zero normal",
       K::None,
       [](auto& d) {
         // Every y component becomes 5 first, so that all the other normals stay non-zero and
         // vertex 1 alone is the reason for the refusal.
         d.normal_y = std::make_shared<std::vector<std::int16_t>>(d.vertices(), std::int16_t{5});
         auto y = std::make_shared<std::vector<std::int16_t>>(*d.normal_y);
         auto z = std::make_shared<std::vector<std::int16_t>>(*d.normal_z);
         (*y)[1] = 0;
         (*z)[1] = 0;
         d.normal_y = y;
         d.normal_z = z;
       }, nullptr},
      {"topology",
       K::None,
       [](auto& d) {
         auto i = std::make_shared<std::vector<std::uint32_t>>(*d.indices);
         // Every index still names an existing vertex and the triangle has the same corners. It is
         // refused because the indices must follow the fixed pattern of the grid exactly.
         std::swap((*i)[0], (*i)[1]);
         d.indices = i;
       }, nullptr},
      {"texel third byte 159",
       K::Textured,
       [](auto& d) {
         // Changes the third byte of texel 4, at offset 14. 159 is refused there, while the 200
         // used for the largest texture below is accepted.
         auto t = std::make_shared<std::vector<std::uint8_t>>(*d.material.texture);
         (*t)[3 * 4 + 2] = 159;
         d.material.texture = t;
       }, nullptr},
      {"texel pitch 999", K::Textured, [](auto& d) { d.material.texel_pitch = 999; }, nullptr},
      {"origin not a multiple of 1000", K::Textured, [](auto& d) { d.origin[1] = 3001; }, nullptr},
      {"grid and texture disagree", K::Textured, [](auto& d) { d.cell_spacing = 2000; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh 3 × 3 grid that is valid for its kind, so its own edit is the
    // only fault.
    BakedTerrainDescriptor d = terrain_grid(3, 3, c.kind);
    // An edit given as nullptr makes an empty std::function, which tests false and is skipped.
    if (c.descriptor) c.descriptor(d);
    std::vector<std::uint8_t> bytes = terrain_bytes(d);
    if (c.bytes) c.bytes(bytes);
    const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, {});
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error(), ResidencyStatus::Invalid);
  }
}

TEST(BakedTerrain, HeaderRefusalsReadNoList) {
  CountingCancel cancel;
  const std::vector<std::uint8_t> short_bytes(131, 0);
  EXPECT_EQ(BakedTerrainGeometry::from_residency_bytes_cancellable(short_bytes, cancel.cancellation()).error(),
            ResidencyStatus::Invalid);
  // The one poll is the one at the start of the read. A second would mean that a list had been
  // entered.
  EXPECT_EQ(cancel.calls, 1);
  std::vector<std::uint8_t> too_long = terrain_bytes(terrain_grid(2, 2, {}));
  // The header is still a valid one for a small grid; the length alone is too large and must be
  // refused before any list is read.
  too_long.resize(kMaxTerrainBytes + 1);
  cancel.calls = 0;
  EXPECT_EQ(BakedTerrainGeometry::from_residency_bytes_cancellable(too_long, cancel.cancellation()).error(),
            ResidencyStatus::Invalid);
  EXPECT_EQ(cancel.calls, 1);
}

TEST(BakedTerrain, CancellationIsPolledPerThousandTwentyFourElements) {
  // 40 × 30 = 1,200 vertices: the heights take polls at elements 0 and 1,024.
  const std::vector<std::uint8_t> bytes = terrain_bytes(terrain_grid(40, 30, BakedTerrainMaterialKind::Textured));
  CountingCancel first{0, 1};
  EXPECT_EQ(BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, first.cancellation()).error(),
            ResidencyStatus::Cancelled);
  EXPECT_EQ(first.calls, 1);
  // Poll 1 opens the read, and polls 2 and 3 fall on heights 0 and 1,024, so this read stops in
  // the middle of the first list.
  CountingCancel third{0, 3};
  EXPECT_EQ(BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, third.cancellation()).error(),
            ResidencyStatus::Cancelled);
  EXPECT_EQ(third.calls, 3);
  // A whole read polls once first, twice per vertex list (four of them),
  // 7 times over the 6,786 indices, and once per byte list.
  CountingCancel never;
  ASSERT_TRUE(BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, never.cancellation()));
  // The four vertex lists are the heights and the three normal components; the byte lists are the
  // weights and the texture. The indices are 39 × 29 cells × 6 = 6,786. In all 1 + 8 + 7 + 2 = 18
  // polls.
  EXPECT_EQ(never.calls, 1 + 4 * 2 + 7 + 2);
}

TEST(BakedTerrain, LargestGridAndTextureRead) {
  // 512 × 512 vertices (the most a grid may have) at spacing 8,000 over a
  // 4,089 × 4,089 texture: 60,096,815 bytes. No consistent header reaches the
  // 64 MiB length limit itself.
  BakedTerrainDescriptor d = terrain_grid(512, 512, BakedTerrainMaterialKind::Weights);
  d.material.kind = BakedTerrainMaterialKind::Textured;
  d.cell_spacing = 8000;
  d.material.texel_pitch = 1000;
  // Grid and texture must span the same length: 511 cells × 8,000 / 1,000 = 4,088 steps, which
  // takes 4,089 texels.
  d.material.texture_width = 4089;
  d.material.texture_height = 4089;
  d.material.texture = std::make_shared<std::vector<std::uint8_t>>(std::size_t{4089} * 4089 * 3, std::uint8_t{200});
  const std::vector<std::uint8_t> bytes = terrain_bytes(d);
  // 132 + 262,144 vertices × 14 + 261,121 cells × 24 + 4,089 × 4,089 × 3 = 60,096,815.
  ASSERT_EQ(bytes.size(), 60096815u);
  const auto geometry = BakedTerrainGeometry::from_residency_bytes_cancellable(bytes, {});
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->descriptor().cells(), 511u * 511u);
}

TEST(WriteArray, AppendsLittleEndianAndStopsWhenFullOrCancelled) {
  auto sink = veva_varu::BoundedVec<std::uint8_t>::with_capacity(8);
  const std::int32_t values[] = {1, -2};
  ASSERT_TRUE(write_array(values, sink, {}));
  // -2 in two's complement is 0xFFFFFFFE, stored with its lowest byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(sink.begin(), sink.end()),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
  const std::int16_t more[] = {3};
  // A full sink is reported as Limit and keeps the 8 bytes it had.
  EXPECT_EQ(write_array(more, sink, {}).error(), ResidencyStatus::Limit);
  EXPECT_EQ(sink.size(), 8u);

  auto partial = veva_varu::BoundedVec<std::uint8_t>::with_capacity(3);
  const std::int16_t pair[] = {0x0102, 0x0304};
  EXPECT_EQ(write_array(pair, partial, {}).error(), ResidencyStatus::Limit);
  // The first element fits whole, and of the second only the low byte 4. Nothing is rolled back,
  // so after a Limit the end of the sink may hold part of an element.
  EXPECT_EQ(std::vector<std::uint8_t>(partial.begin(), partial.end()), (std::vector<std::uint8_t>{2, 1, 4}));

  // Chunks of 1,024: 2,500 elements poll three times; an empty list never.
  auto big = veva_varu::BoundedVec<std::uint8_t>::with_capacity(10000);
  const std::vector<std::int32_t> many(2500, 7);
  CountingCancel count;
  ASSERT_TRUE(write_array(many, big, count.cancellation()));
  // Polls come at elements 0, 1,024 and 2,048.
  EXPECT_EQ(count.calls, 3);
  // The sink is full by now, 2,500 × 4 = 10,000 bytes, but an empty list needs no room and
  // succeeds.
  ASSERT_TRUE(write_array(std::span<const std::int32_t>(), big, count.cancellation()));
  EXPECT_EQ(count.calls, 3);
  CountingCancel second{0, 2};
  big.clear();
  EXPECT_EQ(write_array(many, big, second.cancellation()).error(), ResidencyStatus::Cancelled);
  // The second poll comes after the first chunk has been written: 1,024 elements × 4 bytes stay in
  // the sink.
  EXPECT_EQ(big.size(), 4096u);
}

// Without a mip count or byte length the writer fills in those of the full chain. Passing them
// lets a row state wrong ones.
TextureEntry texture(std::uint32_t slot = 0, std::uint32_t profile = 0, std::uint32_t width = 1,
                     std::uint32_t height = 1, std::optional<std::uint32_t> mip_count = std::nullopt,
                     std::optional<std::uint32_t> byte_length = std::nullopt, std::uint8_t fill = 0x3C) {
  TextureEntry t;
  t.slot = slot;
  t.profile = profile;
  t.width = width;
  t.height = height;
  t.mip_count = mip_count;
  t.byte_length = byte_length;
  t.fill = fill;
  return t;
}

// These 12 bytes state a length of 20, and the model is still read: the reader hands the model
// bytes through without looking into them.
const std::vector<std::uint8_t> kGlb{'g', 'l', 'T', 'F', 2, 0, 0, 0, 20, 0, 0, 0};

TEST(CompiledModel, LayoutsAndChains) {
  // The levels are 8 × 4, 4 × 2, 2 × 1 and 1 × 1; a side stops at 1 while the other goes on
  // halving.
  EXPECT_EQ(full_mip_count(8, 4), 4u);
  // 32 + 8 + 2 + 1 = 43 texels at 4 bytes. Profile 4 in the next line takes 8 bytes per texel and
  // so twice as much.
  EXPECT_EQ(full_chain_bytes(8, 4, 0), 172u);
  EXPECT_EQ(full_chain_bytes(8, 4, 4), 344u);
  EXPECT_EQ(full_mip_count(1, 1), 1u);
  // The longer side decides: 4,096 is halved 12 times to reach 1, which makes 13 levels.
  EXPECT_EQ(full_mip_count(4096, 3), 13u);
  EXPECT_EQ(full_chain_bytes(1, 1, 1), 4u);

  const auto one = write_compiled_model(kGlb, {texture(0, 1, 1, 1)});
  const auto model = CompiledModel::from_bytes(one, {});
  ASSERT_TRUE(model) << message(model.error());
  // 16 header bytes, the model, and 28 for the texture: six 4-byte fields and a single 4-byte
  // texel.
  EXPECT_EQ(model->total_bytes, 16 + kGlb.size() + 28);
  EXPECT_EQ(model->total_bytes, one.size());
  EXPECT_EQ(std::vector<std::uint8_t>(model->model.begin(), model->model.end()), kGlb);
  ASSERT_EQ(model->texture_count, 1u);
  EXPECT_EQ(model->textures[0].mip_count, 1u);
  EXPECT_EQ(model->textures[0].byte_length, 4u);

  // Uses all four slots in ascending order, each with a different profile.
  const auto four = write_compiled_model(
      kGlb, {texture(0, 0, 8, 4), texture(1, 2, 3, 5), texture(2, 3, 1, 7), texture(3, 4, 8, 4)});
  const auto read = CompiledModel::from_bytes(four, {});
  ASSERT_TRUE(read) << message(read.error());
  EXPECT_EQ(read->textures[0].byte_length, 172u);
  EXPECT_EQ(read->textures[0].mip_count, 4u);
  EXPECT_EQ(read->textures[3].byte_length, 344u);
  // The pixels are a view into the input and not a copy, so the bytes have to outlive the model.
  // The last texture ends the file, hence the offset from the end.
  EXPECT_EQ(read->textures[3].pixels.data(), four.data() + four.size() - 344);
  EXPECT_EQ(read->total_bytes, four.size());
}

TEST(CompiledModel, RefusalsAsRows) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ResidencyStatus status;
  };
  auto trailing = write_compiled_model(kGlb, {texture(0, 0, 2, 2)});
  trailing.push_back(0);
  auto truncated = write_compiled_model(kGlb, {texture(0, 0, 2, 2)});
  truncated.pop_back();
  auto magic = write_compiled_model(kGlb, {texture()});
  magic[4] = '1';
  auto nan_half = write_compiled_model(kGlb, {texture(0, 4, 2, 2)});
  // The 1 × 1 level takes the last 8 bytes, so this is the high byte of the last half in the 2 × 2
  // level. The low byte keeps the fill 0x3C.
  nan_half[nan_half.size() - 9] = 0x7E;  // 0x7E3C: a NaN half
  // Filled with zeros, because an infinity needs an empty mantissa; with the usual 0x3C the last
  // half would become a NaN instead.
  auto inf_half = write_compiled_model(kGlb, {texture(0, 4, 2, 2, std::nullopt, std::nullopt, 0x00)});
  inf_half[inf_half.size() - 1] = 0x7C;  // 0x7C00: an infinity
  auto model_too_long = write_compiled_model(kGlb, {texture()});
  // Offset 8 holds the model's length. Set to the whole file size, it reaches past the end by the
  // 16 header bytes.
  put_u32(model_too_long, 8, static_cast<std::uint32_t>(model_too_long.size()));
  const Case cases[] = {
      {"slots 2 then 1", write_compiled_model(kGlb, {texture(2), texture(1)}), ResidencyStatus::Invalid},
      {"slots 1 then 1", write_compiled_model(kGlb, {texture(1), texture(1)}), ResidencyStatus::Invalid},
      {"slot 4", write_compiled_model(kGlb, {texture(4)}), ResidencyStatus::Invalid},
      {"one byte after the last texture", trailing, ResidencyStatus::Invalid},
      {"one byte short", truncated, ResidencyStatus::Invalid},
      {"no texture", write_compiled_model(kGlb, {}), ResidencyStatus::Invalid},
      {"five textures",
       write_compiled_model(kGlb, {texture(0), texture(1), texture(2), texture(3), texture(3)}),
       ResidencyStatus::Invalid},
      {"wrong magic", magic, ResidencyStatus::Invalid},
      {"15 bytes", std::vector<std::uint8_t>(magic.begin(), magic.begin() + 15), ResidencyStatus::Invalid},
      {"empty model", write_compiled_model({}, {texture()}), ResidencyStatus::Invalid},
      {"model longer than the file", model_too_long, ResidencyStatus::Invalid},
      {"NaN half", nan_half, ResidencyStatus::Invalid},
      {"infinite half", inf_half, ResidencyStatus::Invalid},
      {"profile 5", write_compiled_model(kGlb, {texture(0, 5)}), ResidencyStatus::Invalid},
      {"width 4097", write_compiled_model(kGlb, {texture(0, 0, 4097, 1, 1, 4)}), ResidencyStatus::Invalid},
      {"width 0", write_compiled_model(kGlb, {texture(0, 0, 0, 1, 1, 4)}), ResidencyStatus::Invalid},
      {"mip count short", write_compiled_model(kGlb, {texture(0, 0, 8, 4, 3)}), ResidencyStatus::Invalid},
      {"byte length of a short chain", write_compiled_model(kGlb, {texture(0, 0, 8, 4, std::nullopt, 168)}),
       ResidencyStatus::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read with an empty Cancellation, so no refusal here can come from a stop.
    const auto model = CompiledModel::from_bytes(c.bytes, {});
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), c.status);
  }
  // Profile 4 with finite halves only is read, the largest finite included.
  auto finite = write_compiled_model(kGlb, {texture(0, 4, 2, 2, std::nullopt, std::nullopt, 0x00)});
  // Only the last half is changed; all the others stay 0.
  finite[finite.size() - 2] = 0xFF;
  finite[finite.size() - 1] = 0x7B;  // 0x7BFF: 65,504
  EXPECT_TRUE(CompiledModel::from_bytes(finite, {}));
}

TEST(CompiledModel, SizeLimitAndCancellation) {
  // 268,435,457 bytes are refused before the magic is looked at.
  std::vector<std::uint8_t> huge(kMaxCompiledModelFileBytes + 1, 0);
  CountingCancel count;
  // An oversized file is the case answered with Limit. The bytes are all zero, so checking the
  // magic first would have given Invalid.
  EXPECT_EQ(CompiledModel::from_bytes(huge, count.cancellation()).error(), ResidencyStatus::Limit);
  EXPECT_EQ(count.calls, 1);
  // Releases more than 256 MiB before the rest of the test runs.
  huge = {};

  const auto bytes = write_compiled_model(kGlb, {texture(0, 0, 64, 64), texture(3, 4, 16, 16)});
  CountingCancel first{0, 1};
  EXPECT_EQ(CompiledModel::from_bytes(bytes, first.cancellation()).error(), ResidencyStatus::Cancelled);
  EXPECT_EQ(first.calls, 1);
  // Three bytes would be refused as Invalid, but the poll comes before every check, so the answer
  // is Cancelled.
  CountingCancel garbage_first{0, 1};
  EXPECT_EQ(CompiledModel::from_bytes(std::vector<std::uint8_t>(3, 0), garbage_first.cancellation()).error(),
            ResidencyStatus::Cancelled);
  // Polls: from_bytes, admit, then one per 4,096 pixel bytes: the 64 × 64
  // chain holds 21,844 bytes (6 steps), the 16 × 16 half chain 2,728 (1).
  CountingCancel never;
  ASSERT_TRUE(CompiledModel::from_bytes(bytes, never.cancellation()));
  EXPECT_EQ(never.calls, 2 + 6 + 1);
  // Polls 1 and 2 come before the pixels, so the fifth is the third step through the first
  // texture: a read also stops in the middle of a chain.
  CountingCancel late{0, 5};
  EXPECT_EQ(CompiledModel::from_bytes(bytes, late.cancellation()).error(), ResidencyStatus::Cancelled);
  EXPECT_EQ(late.calls, 5);
}

}  // namespace

}  // namespace residency_readers_test
