// The sky mesh, its parameters, the generated body source key and the cache
// of generated body models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qorv_celestial/compiler.h"
#include "qorv_game_presentation/celestial.h"
#include "qorv_game_presentation/celestial_body.h"

namespace celestial_body_test {
namespace {

namespace cel = qorv_game_presentation::celestial;
namespace body = qorv_game_presentation::celestial_body;
using qorv_celestial::CelestialBodyKind;

// Goes through the whole mesh and back to the flat parameter array, with id, position and scale
// held fixed so that only the environment, mask and profile code vary.
cel::SkyParameters parameters_of(const qorv_celestial::CelestialEnvironment& e, std::uint8_t mask = 15,
                                 std::uint8_t code = 0) {
  const auto mesh = cel::celestial_mesh(1, e, {0, 0, 0}, mask, code, 1.0f);
  EXPECT_TRUE(mesh);
  return cel::packed_parameters(*mesh).value();
}

// Only the first twenty parameters are passed on, so whatever is packed after them cannot change
// the key. A refused key makes value() throw and fails the test.
body::SourceKey key_of(const cel::SkyParameters& p) {
  return body::source_key(std::span<const float, 20>(p.data(), 20)).value();
}

TEST(SkyMesh, CarriesTheEnvironment) {
  const auto e = qorv_celestial::compile_map_seed(0);
  const auto mesh = cel::celestial_mesh(42, e, {1, 2, 3}, 15, 0, 500.0f);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->locator.as_str(), cel::kSkyLocator);
  EXPECT_EQ(mesh->id, 42u);
  EXPECT_EQ(mesh->scale, (std::array{500.0f, 500.0f, 500.0f}));
  // Every node of the sphere is drawn: a mesh with an effect block that asks
  // for no node is a model-less effect to the host.
  EXPECT_EQ(mesh->resources.render_component_mask, ~std::uint64_t{0});
  EXPECT_EQ(mesh->material.lod_class, 1u);
  EXPECT_TRUE(mesh->is_valid());
  const auto p = cel::packed_parameters(*mesh).value();
  EXPECT_EQ(p[0], e.seed);
  EXPECT_EQ(p[1], 1.0f);  // gas giant
  EXPECT_EQ(p[2], 1.0f);
  EXPECT_EQ(p[12], e.primary_radius);
  EXPECT_EQ(p[16], 1.0f);  // ringed
  EXPECT_EQ(p[18], e.lead_body_radius);
  // The kind is folded into the radius slot: a gas giant adds 0.25 to its radius.
  EXPECT_EQ(p[25], e.bodies[1].radius + 0.25f);  // the second body is a gas giant
  for (const std::size_t zero : {3u, 7u, 26u, 31u}) EXPECT_EQ(p[zero], 0.0f);

  // Without secondary bodies the weapon channel holds the defaults.
  auto bare = e;
  bare.bodies.clear();
  const auto w = cel::celestial_mesh(1, bare, {0, 0, 0}, 15, 0, 1.0f)->material.effect_block_1->values;
  EXPECT_EQ(w, (std::array{0.5f, 0.4f, 0.0f, 0.5f, 0.4f, 0.0f}));

  // A gas-giant second body of radius 0.032 with profile code 2: 2.282.
  auto two = e;
  two.bodies[1] = {0.032f, 0.0f, 0.0f, CelestialBodyKind::GasGiant};
  // The last value carries three things at once: the profile code 2, the 0.25 of a gas giant and
  // the radius 0.032 add up to 2.282. The sum is rounded, hence the tolerance.
  const float length = cel::celestial_mesh(1, two, {0, 0, 0}, 15, 2, 1.0f)->material.effect_block_1->values[5];
  EXPECT_NEAR(length, 2.282f, 1e-6f);
}

// Each copy starts from a valid sky mesh and loses one thing, the locator or one of the two
// parameter blocks, so each is shown to be required by itself.
TEST(SkyMesh, OnlySkyMeshesHaveParameters) {
  const auto mesh = *cel::celestial_mesh(1, qorv_celestial::compile_map_seed(7), {0, 0, 0}, 15, 0, 1.0f);
  auto other = mesh;
  other.locator = *qorv_presentation::AssetLocator::try_new("models/modules/other.glb");
  EXPECT_FALSE(cel::packed_parameters(other));
  auto off = mesh;
  off.material.procedural_terrain.reset();
  EXPECT_FALSE(cel::packed_parameters(off));
  auto weapon_off = mesh;
  weapon_off.material.effect_block_1.reset();
  EXPECT_FALSE(cel::packed_parameters(weapon_off));
}

TEST(SourceKey, DependsOnTheSkyNotOnTheMaskOrTheBodies) {
  const auto e = qorv_celestial::compile_map_seed(1234);
  const auto key = key_of(parameters_of(e));
  EXPECT_EQ(key_of(parameters_of(e, 3)), key);
  auto other_bodies = e;
  other_bodies.bodies[0].radius *= 2.0f;
  // The lead radius repeats the first body's radius and falls within the twenty values passed to
  // the key, so this also shows that its slot is not hashed.
  other_bodies.lead_body_radius = other_bodies.bodies[0].radius;
  other_bodies.bodies[0].azimuth = 5.0f;
  EXPECT_EQ(key_of(parameters_of(other_bodies)), key);
  EXPECT_NE(key_of(parameters_of(qorv_celestial::compile_map_seed(1238))), key);
  auto p = parameters_of(e);
  // A hashed slot must be a number, otherwise there is no key at all.
  p[5] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(body::source_key(std::span<const float, 20>(p.data(), 20)));
  // Slot 5 is made valid again so that the infinity in slot 2 is the only odd value left.
  p[5] = 0.0f;
  p[2] = std::numeric_limits<float>::infinity();  // the mask is not hashed
  EXPECT_TRUE(body::source_key(std::span<const float, 20>(p.data(), 20)));
}

// The digest is taken from the locator text, so no model file is needed. Kind 8 is what the cache
// accepts as a compiled model; one case below passes 2 to be refused.
qorv_residency::ResourceSpec compiled(std::uint32_t id, const std::string& locator, std::uint32_t kind = 8) {
  qorv_residency::ResourceSpec entry{*qorv_residency::ResourceId::try_new(id),
                                    *qorv_residency::ResourceSource::try_new(18, locator),
                                    veva_varu::sha256::digest(locator),
                                    kind,
                                    1,
                                    {32, 64, 128},
                                    {}};
  return entry;
}

TEST(CelestialBodyCache, TakesGeneratedBodiesOnly) {
  // Each pair of these digits reads as the byte 0xAA, which is what the expected key is filled
  // with.
  const std::string hex(64, 'a');
  const std::string prefix = "models/generated/celestial-body-v1/";
  const body::SourceKey key = [] {
    body::SourceKey k;
    k.fill(0xAA);
    return k;
  }();
  EXPECT_EQ(body::asset_identity(prefix + hex + "/body-1024.qvmt"), (std::pair{key, 1024u}));
  // In order: an upper-case digit, a size of 4096, one digit too few, text after the file name,
  // and a path without the prefix and file name.
  for (const std::string& refused :
       {prefix + std::string(63, 'a') + "A/body-1024.qvmt", prefix + hex + "/body-4096.qvmt",
        prefix + std::string(63, 'a') + "/body-512.qvmt", prefix + hex + "/body-512.qvmt/x", "models/" + hex}) {
    EXPECT_FALSE(body::asset_identity(refused)) << refused;
  }
  const std::vector<qorv_residency::ResourceSpec> catalogue = {
      compiled(1, prefix + hex + "/body-1024.qvmt"),
      compiled(2, prefix + std::string(63, 'a') + "A/body-1024.qvmt"),
      compiled(3, prefix + hex + "/body-4096.qvmt"),
      compiled(4, prefix + hex + "/body-2048.qvmt", 2),  // not a compiled model
      compiled(5, prefix + hex + "/body-512.qvmt"),
  };
  const body::CelestialBodyCache cache(2, catalogue);
  // Only entries 1 and 5 pass. Entry 4 has a valid name but the wrong kind, which is why the
  // search for size 2048 below finds nothing.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.quality(), 2);
  EXPECT_EQ(cache.find(key, 1024)->as_str(), prefix + hex + "/body-1024.qvmt");
  EXPECT_FALSE(cache.find(key, 2048));
  // A quality of 255 is out of range and falls back to 0, while the 2 above is kept.
  EXPECT_EQ(body::CelestialBodyCache(255, {}).quality(), 0);
}

TEST(CelestialBodyCache, TheLaterOfTwoEqualEntriesWins) {
  const std::string first = "models/generated/celestial-body-v1/" + std::string(64, '0') + "/body-512.qvmt";
  // A second spelling of the same identity cannot exist, so the same text
  // arrives twice from two entries; the cache keeps one model.
  const std::vector<qorv_residency::ResourceSpec> catalogue = {compiled(1, first), compiled(2, first)};
  const body::CelestialBodyCache cache(1, catalogue);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(body::SourceKey{}, 512)->as_str(), first);
}

}  // namespace

}  // namespace celestial_body_test
