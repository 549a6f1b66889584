// The optional tables: what the full fixture prepares to, the documents they
// must accept, strict Base64, detachment velocities and camera blend weights.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <bit>
#include <random>

#include "arena_doc.h"
#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/base64.h"

namespace optional_tables_test {
namespace {

namespace qad = qorv_arena_data;
using qad::prepared::tables::decode_base64;

// A refused document surfaces as an exception carrying the library's own error text, so a test
// that expects admission fails with the reason instead of dereferencing a result without a value.
qad::PreparedArena admit(const std::string& text) {
  auto arena = qad::arena::prepare(text);
  if (!arena) throw std::runtime_error(qad::debug_string(arena.error()));
  return *std::move(arena);
}

// Each edit pairs a path into the document with the JSON text to put there, so a string value has
// to bring its own quotes. Edits are applied in the order given, before the document is turned
// back into text and admitted.
qad::PreparedArena admit_full(std::initializer_list<std::pair<std::string, std::string>> edits = {}) {
  qorv_json::Tree document = arena_test::load_fixture("full");
  for (const auto& [path, json] : edits) arena_test::set(document, path, json);
  return admit(arena_test::text_of(document));
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, DecodesExactlyTheCanonicalEncodings) {
  EXPECT_TRUE(decode_base64("")->empty());
  EXPECT_EQ(*decode_base64("QQ=="), bytes("A"));
  EXPECT_EQ(*decode_base64("QUI="), bytes("AB"));
  EXPECT_EQ(*decode_base64("QUJD"), bytes("ABC"));
  EXPECT_EQ(*decode_base64("Zm9vYmFy"), bytes("foobar"));
  EXPECT_EQ(*decode_base64("Zm9vYg=="), bytes("foob"));
  EXPECT_EQ(*decode_base64("Zm9vYmE="), bytes("fooba"));
  // The characters + and / are 62 and 63, so the 24 bits 111110 111111 111110 111111 regroup into
  // the bytes FB, FF and BF.
  EXPECT_EQ(*decode_base64("+/+/"), (std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}));
  // QR== differs from QQ== only in bits that the padding discards: R is 17, binary 010001, and its
  // last four bits must be zero. The messages also fix which check reports: = in the first or
  // second place is an alphabet error, while a group that continues after = is a padding error.
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"QR==", "runtime material Base64 padding is invalid"},
      {"QUK=", "runtime material Base64 padding is invalid"},
      {"QQ=A", "runtime material Base64 padding is invalid"},
      {"QQ==QUJD", "runtime material Base64 padding is invalid"},
      {"QUI=QUJD", "runtime material Base64 padding is invalid"},
      {"QUJ", "runtime material Base64 length is invalid"},
      {"QUJDQ", "runtime material Base64 length is invalid"},
      {"QU J", "runtime material Base64 alphabet is invalid"},
      {"QUJ\n", "runtime material Base64 alphabet is invalid"},
      {"=QUJ", "runtime material Base64 alphabet is invalid"},
      {"Q===", "runtime material Base64 alphabet is invalid"},
      {"-_-_", "runtime material Base64 alphabet is invalid"},
      {"QUJ-", "runtime material Base64 alphabet is invalid"},
  };
  for (const auto& row : refused) {
    const auto result = decode_base64(row.text);
    // The ASSERT leaves the test here, so error() is not read from a result that holds a value.
    ASSERT_FALSE(result) << row.text;
    EXPECT_EQ(result.error().message, row.message) << row.text;
  }
}

// OpenSSL's encoder is the reference encoding: standard alphabet, padding,
// no line breaks.
std::string reference_encoding(const std::vector<std::uint8_t>& data) {
  // Every started group of three bytes takes four characters, and EVP_EncodeBlock adds a
  // terminating NUL that needs one more: 4 bytes give 4 * 2 + 1 = 9.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  // The returned length leaves out the NUL, so this cuts it off; otherwise the text would not
  // compare equal to a plain encoding.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Lengths run from 0 to 47 bytes, so all three remainders modulo 3, and with them all padding
// lengths, come up. The fixed seed keeps a failure repeatable.
TEST(Base64, RandomBytesRoundTripAndNonCanonicalSpellingsAreRefused) {
  std::mt19937 random(77);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> data(random() % 48);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    const std::string text = reference_encoding(data);
    ASSERT_EQ(*decode_base64(text), data) << text;
    // An empty encoding has no last character or symbol for the steps below to alter.
    if (text.empty()) continue;
    // Non-zero bits under the padding.
    const std::size_t padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    if (padding > 0) {
      std::string loose = text;
      // The last character that carries data, just before the padding: index 4 - 2 - 1 = 1 in
      // QQ==.
      char& last = loose[text.size() - padding - 1];
      // Before one = the canonical values are multiples of 4, before two = multiples of 16. The
      // next character is therefore still in the alphabet but has its lowest bit set, which lies
      // under the padding: E (4) becomes F (5), Q (16) becomes R (17).
      last = last == 'A' ? 'B' : (last == 'g' ? 'h' : (last == 'Q' ? 'R' : (last == 'w' ? 'x' : static_cast<char>(last + 1))));
      const bool still_canonical = reference_encoding(*decode_base64(text)) == loose;
      if (!still_canonical) {
        EXPECT_FALSE(decode_base64(loose)) << loose;
      }
    }
    // The URL-safe alphabet.
    std::string url = text;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    // Without a + or / in the text nothing was replaced, and the string is still the canonical one
    // that must decode.
    if (url != text) {
      EXPECT_FALSE(decode_base64(url)) << url;
    }
    // White space anywhere.
    std::string spaced = text;
    // The position may be either end or anywhere between. One line break upsets the length as
    // well, but four spaces keep it a multiple of four, so only a check of the characters
    // themselves can refuse them.
    spaced.insert(random() % (text.size() + 1), random() % 2 ? "\n" : "    ");
    EXPECT_FALSE(decode_base64(spaced)) << spaced;
  }
}

// Returns the velocity as raw binary32 patterns, so that a comparison is exact to the last bit and
// also tells 0 from -0. Only the two impulse bounds are set, in millimetres per second.
std::array<std::uint32_t, 3> velocity_bits(std::uint32_t word, std::int32_t minimum, std::int32_t maximum) {
  qad::ArenaInfrastructureDestructionComponent component;
  component.minimum_detachment_impulse_millimeters_per_second = minimum;
  component.maximum_detachment_impulse_millimeters_per_second = maximum;
  const auto v = qad::destruction::infrastructure_destruction_detachment_velocity(component, word);
  return {std::bit_cast<std::uint32_t>(v[0]), std::bit_cast<std::uint32_t>(v[1]), std::bit_cast<std::uint32_t>(v[2])};
}

TEST(DetachmentVelocity, GoldenBitPatterns) {
  // Computed apart from this code with exact rational arithmetic rounded to
  // binary32 after every operation (fused where the formula fuses).
  const struct {
    // The first two rows differ only in the low byte, which moves the speed from the minimum at 00
    // to the maximum at FF and leaves the direction alone.
    std::uint32_t word;
    // 16777217 is 2^24 + 1, the first whole number binary32 cannot hold. The row with 16777217 and
    // 16777219 therefore shows the conversion at work: both are ties, and rounding to even gives
    // 16777216 and 16777220.
    std::int32_t minimum, maximum;
    std::array<std::uint32_t, 3> bits;
  } golden[] = {
      {0x00000000u, 1000, 3000, {0xBF2150E9u, 0x3EE84B8Eu, 0xBF2150E9u}},  // (-1, 0.72, -1) normalised at 1 m/s
      {0x000000FFu, 1000, 3000, {0xBFF1F95Eu, 0x3FAE38AAu, 0xBFF1F95Eu}},  // the same at 3 m/s
      {0x00800000u, 1000, 3000, {0xBF2150E9u, 0x3EE84B8Eu, 0xBF2150E9u}},  // bit 23 is not used
      {0x12345678u, 2500, 2500, {0xBF1FE73Du, 0x3FE2F274u, 0xBFD2F4EDu}},
      {0xFFFFFFFFu, 2500, 2500, {0x3FAB72E8u, 0x3FD0D4DAu, 0x3FAB72E8u}},
      {0x80FF7F80u, 1, 4000000, {0xC0CEDBD6u, 0x44FAFA55u, 0x40CEDCA4u}},
      {0xDEADBEEFu, 1500, 4000, {0x3FBF097Fu, 0x402EAF2Fu, 0x40106C8Eu}},
      {0x7F7F7F7Fu, 16777217, 16777219, {0xC2580F4Eu, 0x46831217u, 0xC2580F4Eu}},  // impulses round to nearest f32
      // The speed is min/1000 + t * (max/1000 - min/1000) in that grouping: scaling
      // after the interpolation, t * max - t * min, or (max - min) / 1000 each
      // give other bits here.
      {0x50DE9398u, 1287, 3864, {0x3EBE7415u, 0x40297465u, 0xBF67F661u}},
  };
  for (const auto& row : golden) {
    // One unit in the last place is enough to fail here, so a reordering of the arithmetic that
    // looks harmless can break these rows.
    EXPECT_EQ(velocity_bits(row.word, row.minimum, row.maximum), row.bits) << std::hex << row.word;
  }
}

// With equal bounds the interpolated part is zero, so the word can change only the direction, and
// the length must come out as 2500 mm/s = 2.5 m/s.
TEST(DetachmentVelocity, EqualBoundsGiveThatSpeedForEveryWord) {
  qad::ArenaInfrastructureDestructionComponent component;
  component.minimum_detachment_impulse_millimeters_per_second = 2500;
  component.maximum_detachment_impulse_millimeters_per_second = 2500;
  std::mt19937 random(5);
  for (int i = 0; i < 1000; ++i) {
    const auto v = qad::destruction::infrastructure_destruction_detachment_velocity(component, static_cast<std::uint32_t>(random()));
    // The tolerance absorbs the rounding of normalising, scaling and taking the length again;
    // exact results are left to the golden rows.
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 2.5f, 1e-5f);
    // The vertical component must stay above zero for every word drawn, so the velocity never
    // points level or down. For word 0 it enters the normalisation as 0.72.
    EXPECT_GT(v[1], 0.0f);
  }
}

// The weight is 1 minus the largest excess over the half extent on a single axis, divided by the
// blend distance, and stops at 0.
TEST(CameraVolume, BlendWeightFallsLinearlyPerAxisOutsideTheBox) {
  qad::ArenaCameraVolume volume;
  volume.half_extent_x = volume.half_extent_y = volume.half_extent_z = 10;
  volume.blend_distance = 5;
  using qad::collision_query::camera_volume_blend_weight;
  // At (12.5, 12.5, 0) both axes exceed the box by 2.5 of 5, yet the weight is 0.5 and not 0.25:
  // the axes are not multiplied. At (11, 14, 0) the excesses are 1 and 4, and the larger one
  // decides: 1 - 4/5 = 0.2.
  const struct {
    float x, y, z, weight;
  } rows[] = {
      {0, 0, 0, 1.0f},     {10, 0, 0, 1.0f},    {12.5f, 0, 0, 0.5f}, {12.5f, 12.5f, 0, 0.5f},
      {15, 0, 0, 0.0f},    {16, 0, 0, 0.0f},    {-11, 0, 0, 0.8f},   {0, 0, -13.75f, 0.25f},
      {11, 14, 0, 0.2f},
  };
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(camera_volume_blend_weight(volume, row.x, row.y, row.z), row.weight) << row.x << "," << row.y << "," << row.z;
  }
  // Comparisons with NaN are false, so a clamp can easily let it through; the exact comparison
  // with 0 would also fail if NaN came back.
  EXPECT_EQ(camera_volume_blend_weight(volume, std::nanf(""), 0, 0), 0.0f);
  EXPECT_EQ(camera_volume_blend_weight(volume, 0, INFINITY, 0), 0.0f);
  // With no blend distance the edge is hard: the face itself still has full weight and anything
  // beyond it none, without a division by zero showing in the result.
  volume.blend_distance = 0;
  EXPECT_EQ(camera_volume_blend_weight(volume, 10, 0, 0), 1.0f);
  EXPECT_EQ(camera_volume_blend_weight(volume, 10.001f, 0, 0), 0.0f);
  volume.center_x = 100;
  volume.blend_distance = 4;
  // Excess is measured from the volume's centre: 112 - 100 = 12 is 2 past the half extent of 10,
  // and 1 - 2/4 = 0.5.
  EXPECT_FLOAT_EQ(camera_volume_blend_weight(volume, 112, 0, 0), 0.5f);
}

TEST(FullFixture, PreparesEveryOptionalTable) {
  const auto arena = admit(arena_test::fixture_text("full"));
  // A reference into `arena`, which has to stay alive for the rest of the test.
  const auto& data = arena.data;
  // Terrain: primary first, then the patches in order.
  ASSERT_EQ(data.terrain_products.size(), 3u);
  EXPECT_EQ(arena.terrain_product_count, 3u);
  EXPECT_EQ(data.terrain_products[0].render.domain.sample_count_x, 11u);
  EXPECT_EQ(data.terrain_products[1].render.domain.origin_x_millimeters, 16000);
  EXPECT_EQ(data.terrain_products[2].render.domain.sample_spacing_millimeters, 4000);
  // Totals over the three products: 88 + 81 + 20 = 189 vertices, one for each height sample.
  EXPECT_EQ(arena.terrain_vertex_count, 11u * 8u + 9u * 9u + 5u * 4u);
  // A grid of samples has one cell fewer than samples on each side, and a cell takes two triangles
  // of three indices: 6 * (70 + 64 + 12) = 876.
  EXPECT_EQ(arena.terrain_index_count, 6u * (10u * 7u + 8u * 8u + 4u * 3u));
  EXPECT_FALSE(data.terrain_products[0].render.material);
  const auto& v2 = *data.terrain_products[1].render.material;
  EXPECT_EQ(v2.version, qad::ArenaTerrainMaterial::Version::Version2);
  // The texture is 8 x 4 texels. Colour and roughness take four bytes each and the normal with
  // occlusion three, so the decoded planes hold 128 and 96 bytes.
  EXPECT_EQ(v2.base_color_roughness_rgba8.size(), 8u * 4u * 4u);
  EXPECT_EQ(v2.normal_xy_ao_rgb8.size(), 8u * 4u * 3u);
  EXPECT_EQ(v2.detail_sample_spacing_millimeters, 250);
  const auto& v1 = *data.terrain_products[2].render.material;
  EXPECT_EQ(v1.version, qad::ArenaTerrainMaterial::Version::Version1);
  EXPECT_EQ(v1.base_color_roughness_rgba8.size(), 4u * 2u * 4u);
  for (const auto& product : data.terrain_products) {
    // Widening the first factor makes the product a size_t multiplication, so it cannot wrap in 32
    // bits.
    const std::size_t samples = std::size_t{product.render.domain.sample_count_x} * product.render.domain.sample_count_z;
    EXPECT_EQ(product.render.heights_millimeters.size(), samples);
    EXPECT_EQ(product.render.normal_y_snorm16.size(), samples);
    // Collision and drawing must share one surface, so the heights have to match value for value,
    // not just in number.
    EXPECT_EQ(product.collision.heights_millimeters, product.render.heights_millimeters);
    EXPECT_LE(product.collision.minimum_height_millimeters, product.collision.maximum_height_millimeters);
    EXPECT_EQ(product.kernel_version, "arena-gen-terrain-v1");
  }
  // Relay underpasses.
  ASSERT_EQ(data.relay_underpasses.size(), 2u);
  EXPECT_EQ(data.relay_underpasses[0].archetype, qad::UnderpassArchetype::OpenFlank);
  EXPECT_TRUE(data.relay_underpasses[0].enclosure_module_indices.empty());
  EXPECT_EQ(data.relay_underpasses[1].archetype, qad::UnderpassArchetype::HardChoke);
  EXPECT_EQ(data.relay_underpasses[1].enclosure_module_indices, (std::vector<std::uint32_t>{0, 1, 4}));
  EXPECT_EQ(data.relay_underpasses[1].route_samples.size(), 3u);
  ASSERT_EQ(data.relay_underpasses[1].practical_lights.size(), 2u);
  EXPECT_EQ(data.relay_underpasses[1].practical_lights[0].priority, -5);
  EXPECT_EQ(data.relay_underpasses[1].practical_lights[1].index, 1u);
  // Index 1 names the second entry of the camera volume table, whose size is checked just below.
  EXPECT_EQ(data.relay_underpasses[1].camera_volume_index, 1u);
  // Camera volumes.
  ASSERT_EQ(data.camera_volumes.size(), 2u);
  EXPECT_EQ(arena.camera_volume_count, 2u);
  EXPECT_EQ(data.camera_volumes[0].id, "hangar-a/hangar-chase");
  EXPECT_EQ(data.camera_volumes[0].forward_x, 1);
  // Compared with false on purpose: EXPECT_FALSE would also pass for an empty optional, and here
  // the value has to be present. The second volume checks the opposite case.
  EXPECT_EQ(data.camera_volumes[0].bidirectional, false);
  EXPECT_EQ(data.camera_volumes[0].hysteresis_milliseconds, 400);
  EXPECT_FALSE(data.camera_volumes[1].forward_x);
  EXPECT_FALSE(data.camera_volumes[1].forward_z);
  EXPECT_FALSE(data.camera_volumes[1].bidirectional);
  EXPECT_FALSE(data.camera_volumes[1].hysteresis_milliseconds);
  EXPECT_FALSE(data.camera_volumes[1].spectator_allowed);
  // Infrastructure.
  ASSERT_EQ(data.infrastructure_products.size(), 2u);
  const auto& tower = data.infrastructure_products[0];
  EXPECT_EQ(tower.socket_kind, qad::ArenaSocketKind::Relay);
  EXPECT_EQ(tower.components.size(), 5u);
  EXPECT_FALSE(tower.components[0].parent_index);
  EXPECT_EQ(tower.components[4].parent_index, 0u);  // every part hangs from the collar
  ASSERT_EQ(tower.practical_light_anchors.size(), 2u);
  EXPECT_EQ(tower.practical_light_anchors[1].fixture, 1u);
  ASSERT_TRUE(tower.destruction);
  EXPECT_EQ(tower.destruction->components.size(), 4u);
  // Three of the four destruction components take part in collision, so eligibility has to be read
  // per component.
  EXPECT_EQ(std::count_if(tower.destruction->components.begin(), tower.destruction->components.end(),
                          [](const auto& c) { return c.collision_eligible; }),
            3);
  EXPECT_EQ(tower.destruction->components[0].collision_center_x_millimeters, 0);
  EXPECT_FALSE(tower.destruction->components[0].parent_component_index);
  EXPECT_EQ(tower.destruction->components[3].parent_component_index, 3u);
  EXPECT_EQ(tower.destruction->components[2].gpu_secondary_profile, qad::ArenaGpuSecondaryProfile::CrownFragments);
  EXPECT_EQ(tower.index, 0u);
  EXPECT_EQ(data.infrastructure_products[1].index, 1u);
  EXPECT_EQ(data.infrastructure_products[1].socket_kind, qad::ArenaSocketKind::HangarRoot);
  EXPECT_FALSE(data.infrastructure_products[1].destruction);
  EXPECT_EQ(data.sockets[1].deployment_assembly_index, 0u);
}

TEST(FullFixture, AcceptsTheEdgesOfTheOptionalRules) {
  // 1 primary and 31 patches.
  qorv_json::Tree document = arena_test::load_fixture("full");
  // One patch is taken out as text and repeated, so the document also shows that patches identical
  // in id and place are accepted.
  const std::string patch = arena_test::text_of(document.find("terrainGeometryPatches")->items[1]);
  std::string patches = "[";
  for (int i = 0; i < 31; ++i) patches += (i > 0 ? "," : "") + patch;
  arena_test::set(document, "/terrainGeometryPatches", patches + "]");
  EXPECT_EQ(admit(arena_test::text_of(document)).data.terrain_products.size(), 32u);

  const std::string R = "/terrainGeometry/render";
  // Four edges in one document: a spacing of zero, a collision domain that disagrees with the
  // render domain, an empty index list, and text that is not Base64 in a field that a version 1
  // material ignores.
  const auto terrain = admit_full({{R + "/domain/sampleSpacingMillimeters", "0"},
                                   {"/terrainGeometry/collision/domain/originXMillimeters", "-777"},
                                   {R + "/triangleIndices", "[]"},
                                   {"/terrainGeometryPatches/1/material/normalXYAoRgb8Base64", "\"not read by v1\""}});
  EXPECT_EQ(terrain.data.terrain_products[0].render.domain.sample_spacing_millimeters, 0);
  // The collision domain keeps its own origin; it is not filled in from the render domain.
  EXPECT_EQ(terrain.data.terrain_products[0].collision.domain.origin_x_millimeters, -777);
  EXPECT_TRUE(terrain.data.terrain_products[0].render.triangle_indices.empty());

  const std::string U = "/relayUnderpasses/";
  // Sixteen lights in one underpass. Light i has the id l(i) and the emitter id l(i + 1), so light
  // 0's emitter shares its name with light 1: the two kinds of id are each unique but may overlap.
  std::string sixteen = "[";
  for (int i = 0; i < 16; ++i) {
    sixteen += std::string(i ? "," : "") + R"({"index":)" + std::to_string(i) + R"(,"id":"l)" + std::to_string(i) +
               R"(","emitterSolidId":"l)" + std::to_string(i + 1) +
               R"(","worldX":0,"worldY":0,"worldZ":0,"directionXPermille":0,"directionYPermille":0,"directionZPermille":-1,)"
               R"("colorRedMilli":4000,"colorGreenMilli":0,"colorBlueMilli":1,"intensityMilli":1,"range":1,"outerConeCosineMilli":999,"priority":-5})";
  }
  // Besides the light counts of 16 and 0, the second underpass is given the id west-flank.
  const auto underpasses = admit_full({{U + "0/practicalLights", sixteen + "]"},
                                       {U + "1/practicalLights", "[]"},
                                       {U + "1/id", "\"west-flank\""},
                                       {U + "1/routeSamples/1/id", "\"ridge-choke/a\""}});
  EXPECT_EQ(underpasses.data.relay_underpasses[0].practical_lights.size(), 16u);
  EXPECT_TRUE(underpasses.data.relay_underpasses[1].practical_lights.empty());
  // Both underpasses keep the same id, so ids need not be unique across the table.
  EXPECT_EQ(underpasses.data.relay_underpasses[1].id, underpasses.data.relay_underpasses[0].id);
  // Light and emitter ids need only be unique within one underpass.
  const std::string first_lights =
      arena_test::text_of(*arena_test::load_fixture("full").find("relayUnderpasses")->items[0].find("practicalLights"));
  // The first underpass still has these lights, so the same light ids now occur twice in the
  // document.
  EXPECT_EQ(admit_full({{U + "1/practicalLights", first_lights}}).data.relay_underpasses[1].practical_lights[0].id,
            "west-flank/lamp");

  const std::string T = "/infrastructureAssemblies/0/payload";
  // Null stands for a missing anchor list, an empty envelope list is allowed, and the product hash
  // is taken as plain text without a check of its form.
  const auto infrastructure = admit_full({{T + "/practicalLightAnchors", "null"},
                                          {"/infrastructureAssemblies/1/payload/envelopes", "[]"},
                                          {"/infrastructureAssemblies/1/productSha256", "\"x\""}});
  EXPECT_TRUE(infrastructure.data.infrastructure_products[0].practical_light_anchors.empty());
  EXPECT_TRUE(infrastructure.data.infrastructure_products[1].envelopes.empty());
  EXPECT_EQ(infrastructure.data.infrastructure_products[1].product_sha256, "x");
  // A table that is null and one that is empty prepare to the same empty result.
  EXPECT_TRUE(admit_full({{"/infrastructureAssemblies", "null"}}).data.infrastructure_products.empty());
  EXPECT_TRUE(admit_full({{"/infrastructureAssemblies", "[]"}}).data.infrastructure_products.empty());
  for (const auto& [role, expected] : std::initializer_list<std::pair<std::string, qad::ArenaInfrastructureRole>>{
           {"bay-collar", qad::ArenaInfrastructureRole::BayCollar}, {"bay-well", qad::ArenaInfrastructureRole::BayWell},
           {"hatch-leaf", qad::ArenaInfrastructureRole::HatchLeaf}, {"lift", qad::ArenaInfrastructureRole::Lift},
           {"tower-frame", qad::ArenaInfrastructureRole::TowerFrame}, {"tower-energy", qad::ArenaInfrastructureRole::TowerEnergy},
           {"tower-crown", qad::ArenaInfrastructureRole::TowerCrown}, {"beacon", qad::ArenaInfrastructureRole::Beacon}}) {
    // The role names are tried directly, without a document around them. The dereference relies on
    // every name in the list being known.
    EXPECT_EQ(*qad::prepared::prepare_infrastructure_role(role), expected) << role;
  }
  // Duplicate component indices are allowed; a parent names the first of them,
  // so the second hatch (now also index 2) hangs from the first, not from itself.
  const auto duplicates = admit_full({{"/infrastructureAssemblies/1/payload/components/3/index", "2"},
                                      {"/infrastructureAssemblies/1/payload/components/3/parentIndex", "2"}});
  EXPECT_EQ(duplicates.data.infrastructure_products[1].components[3].index, 2u);
  // Parent 2 is kept as written even though two components now carry that index.
  EXPECT_EQ(duplicates.data.infrastructure_products[1].components[3].parent_index, 2u);

  const auto volumes = admit_full({{"/cameraVolumes/0/bidirectional", "null"}, {"/cameraVolumes/0/halfExtentX", "-3"},
                                   {"/cameraVolumes/0/blendDistance", "0"}});
  EXPECT_FALSE(volumes.data.camera_volumes[0].bidirectional);
  // A negative half extent is admitted and passed on unchanged, so users of the volume cannot
  // count on it being positive.
  EXPECT_EQ(volumes.data.camera_volumes[0].half_extent_x, -3);
}

// A destruction component around one assembly component, with one shape.
qad::ArenaInfrastructureDestructionComponent hero(std::uint32_t component, std::array<std::int32_t, 3> centre,
                                                   std::array<std::int32_t, 3> shape_centre,
                                                   std::array<std::int32_t, 3> shape_half) {
  qad::ArenaInfrastructureDestructionComponent d;
  // Selects the entry of `components` whose scale and yaw are applied to the shape, so it must be
  // a valid index into that vector.
  d.component_index = component;
  d.collision_eligible = true;
  d.local_center_x_millimeters = centre[0];
  d.local_center_y_millimeters = centre[1];
  d.local_center_z_millimeters = centre[2];
  // Centre first, then half extents, each in X, Y, Z order; the centre is relative to the local
  // centre set above.
  d.collision_shapes.push_back({shape_centre[0], shape_centre[1], shape_centre[2], shape_half[0], shape_half[1], shape_half[2]});
  return d;
}

TEST(DestructionProxies, QuarterTurnsRotateShapesAboutTheVerticalAxis) {
  std::vector<qad::ArenaInfrastructureComponent> components(2);
  components[0].scale_permille = 1000;
  components[1].scale_permille = 1000;
  components[1].yaw_quarter_turns = 1;
  // Turned a quarter, the shape at +100 mm X with half extents 50 x 10 (X, Z)
  // covers X -10..10 and Z 50..150 around the local centre.
  const auto turned = hero(1, {0, 1000, 0}, {100, 0, 0}, {50, 10, 10});
  // The gap to the turned shape is 1 mm on X, while Y and Z overlap. Without the turn that shape
  // would cover X 50..150 and the two would collide, so passing shows that the rotation is
  // applied.
  const auto beside = hero(0, {56, 1000, 0}, {0, 0, 0}, {45, 100, 200});  // X 11..101
  std::vector<qad::ArenaInfrastructureDestructionComponent> set = {beside, turned};
  EXPECT_TRUE(qad::prepared::validate_initial_destruction_collision_proxies(set, components));
  // Lies wholly within the turned shape. A turn in the other direction would put that shape at Z
  // -150..-50 and miss this one, so the sense of rotation is fixed too.
  const auto inside = hero(0, {0, 1000, 145}, {0, 0, 0}, {5, 5, 4});  // X -5..5, Z 141..149
  set = {inside, turned};
  EXPECT_EQ(qad::prepared::validate_initial_destruction_collision_proxies(set, components).error().message,
            "runtime destruction hero collision proxies initially penetrate");
  // -3 and 1 are equal modulo 4, but the C++ remainder of -3 by 4 is -3, so negative turns need
  // normalising.
  components[1].yaw_quarter_turns = -3;  // the same quarter turn
  EXPECT_FALSE(qad::prepared::validate_initial_destruction_collision_proxies(set, components));
  components[1].yaw_quarter_turns = 0;  // unturned, X 50..150 and Z -10..10 miss it
  EXPECT_TRUE(qad::prepared::validate_initial_destruction_collision_proxies(set, components));
}

TEST(DestructionProxies, TheDeckAndFacesTouchWithoutFailing) {
  std::vector<qad::ArenaInfrastructureComponent> components(2);
  components[0].scale_permille = components[1].scale_permille = 1000;
  // Lowest point exactly on the deck, and two boxes sharing a face.
  std::vector<qad::ArenaInfrastructureDestructionComponent> set = {hero(0, {0, 100, 0}, {0, 0, 0}, {50, 100, 50}),
                                                                   hero(1, {0, 300, 0}, {0, 0, 0}, {50, 100, 50})};
  // The lower box covers Y 0..200 and the upper one 200..400; contact at 0 and at 200 counts as
  // neither sinking nor penetrating.
  EXPECT_TRUE(qad::prepared::validate_initial_destruction_collision_proxies(set, components));
  // A scale of 1001 makes the lower box reach 100 micrometres below the deck.
  components[0].scale_permille = 1001;
  // The enlarged lower box also reaches 200.1 mm and so enters the upper one. Expecting the deck
  // message fixes which of the two faults is reported.
  EXPECT_EQ(qad::prepared::validate_initial_destruction_collision_proxies(set, components).error().message,
            "runtime destruction collision proxy begins below the deployment deck");
  // Boxes 2 mm apart with half extents of 1 mm touch; one micrometre more of
  // half extent makes them overlap.
  components[0].scale_permille = 1000;
  std::vector<qad::ArenaInfrastructureDestructionComponent> micro = {hero(0, {0, 1000, 0}, {0, 0, 0}, {1, 1, 1}),
                                                                     hero(1, {2, 1000, 0}, {0, 0, 0}, {1, 1, 1})};
  // Both boxes sit about a metre above the deck, so only the penetration check can refuse them.
  EXPECT_TRUE(qad::prepared::validate_initial_destruction_collision_proxies(micro, components));
  components[1].scale_permille = 1001;
  // The second box now starts at X 0.999 while the first ends at 1. Rounding scaled extents to
  // whole millimetres would lose this overlap.
  EXPECT_FALSE(qad::prepared::validate_initial_destruction_collision_proxies(micro, components));
}

}  // namespace

}  // namespace optional_tables_test
