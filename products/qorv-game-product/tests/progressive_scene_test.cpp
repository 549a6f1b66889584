// The progressive scene built from the golden runtime model catalogue's
// families: what a family keeps, and the faults that fail the whole scene.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qorv_game_product/model_residency/bootstrap.h"
#include "qorv_game_product/model_residency/progressive.h"
#include "veva_varu/hex.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace progressive_scene_test {
namespace {

namespace mr = qorv_game_product::model_residency;
namespace zeva = zeva_rivoz_erazivedi;

// Each instance decodes the catalogue afresh. Members initialise in declaration order, so the
// catalogue must stay first: the manifest and the families are both read from it.
struct Golden {
  zeva::RuntimeModelCatalogue catalogue = decode();
  qorv_residency::ResourceManifest manifest = *qorv_residency::ResourceManifest::try_new(
      *catalogue.residency_specs(mr::kModelSourceKind, mr::kModelFormatCode, mr::kModelPreparedLimit,
                                 mr::kModelDeviceLimit));
  // A copy, so a test can damage the families while the manifest keeps the resources of the intact
  // catalogue.
  std::vector<zeva::RuntimeLodFamily> families{catalogue.families().begin(), catalogue.families().end()};

  // Static because it runs as the initialiser of the first member, before the rest of the object
  // exists.
  static zeva::RuntimeModelCatalogue decode() {
    std::ifstream in(std::string(QORV_SOURCE_DIR) + "/content/zeva-rivoz-erazivedi/tests/data/golden-catalogue.json");
    std::stringstream text;
    text << in.rdbuf();
    return *zeva::RuntimeModelCatalogue::decode(text.str());
  }
};

TEST(ProgressiveScene, FamiliesKeepTheirLevelsAuthorityAndIdentity) {
  Golden g;
  const auto scene = mr::ProgressiveScene::create(g.families, g.manifest, 16, true);
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->families().size(), 3u);
  const mr::Family& ship = scene->families()[1];
  ASSERT_TRUE(std::holds_alternative<mr::ShipFamilyAuthority>(ship.authority));
  const auto& authority = std::get<mr::ShipFamilyAuthority>(ship.authority);
  EXPECT_EQ(veva_varu::hex::encode(authority.manifest_digest), authority.manifest_sha256);
  // The level-0 digest is the manifest resource's content digest.
  const auto* level0 = g.manifest.resource(*qorv_residency::ResourceId::try_new(5));
  // Pins what id 5 names before its digest is used. If the golden resources were numbered
  // differently, the test would stop here rather than compare the ship with another model's
  // digest.
  ASSERT_EQ(level0->source.locator(), "models/ships/re-d2/hull-lod0.glb");
  EXPECT_EQ(ship.level0_digest, veva_varu::hex::encode(level0->digest));
  EXPECT_EQ(ship.render, ship.levels);
  // Identities differ between families and do not depend on the budget.
  const auto again = mr::ProgressiveScene::create(g.families, g.manifest, 8192, false);
  // Both trailing arguments differ between the two scenes, 16 and true against 8192 and false, so
  // the identity must depend on neither.
  EXPECT_EQ(again->families()[1].identity, ship.identity);
  EXPECT_NE(scene->families()[0].identity, ship.identity);
  // A motion family's level-1 distance is never below its level-0 distance.
  for (const mr::Family& f : scene->families()) EXPECT_LE(f.policy.level_errors[1], f.policy.level_errors[2]);
  EXPECT_EQ(scene->reserved(), 16u);
}

// Each row makes one edit to otherwise valid families, so the refusal can only come from that
// edit. The digest row, for example, swaps one character for "g" and keeps the length.
TEST(ProgressiveScene, AnyFaultyFamilyFailsTheScene) {
  const struct {
    const char* what;
    // A plain function pointer, so the rows' lambdas must not capture anything.
    void (*spoil)(std::vector<zeva::RuntimeLodFamily>&);
  } cases[] = {
      {"a motion without its 1->2 transition",
       [](auto& f) { f[2].motion->transitions[2].source_tier = 0; }},
      {"a motion without its 0->1 transition",
       [](auto& f) { f[2].motion->transitions[0].target_tier = 2; }},
      {"a member the manifest lacks", [](auto& f) { f[0].models[2].path = "models/props/barrel/lod9.glb"; }},
      {"an invalid member path", [](auto& f) { f[0].models[1].path = "/models/x.glb"; }},
      {"a carrier the manifest lacks", [](auto& f) { f[2].motion->carriers[1].path = "models/terrain/rock/c9.glb"; }},
      {"a ship digest that is not hexadecimal",
       [](auto& f) { std::get<zeva::ShipAuthority>(f[1].authority).manifest_sha256.replace(0, 1, "g"); }},
      {"a policy the planner refuses", [](auto& f) { f[0].policy.exit_pixels = 40.0; }},
  };
  for (const auto& c : cases) {
    // Rebuilt for every row. With a shared instance the first row's damage would remain and make
    // all later rows fail for the wrong reason.
    Golden g;
    c.spoil(g.families);
    const auto scene = mr::ProgressiveScene::create(g.families, g.manifest, 16, true);
    ASSERT_FALSE(scene) << c.what;
    // All the faults share one code, so the code alone cannot show which check refused the scene.
    EXPECT_EQ(scene.error(), 90u) << c.what;
  }
}

}  // namespace

}  // namespace progressive_scene_test
