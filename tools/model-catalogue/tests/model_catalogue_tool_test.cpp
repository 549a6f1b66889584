// The model-catalogue program end to end on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "veva_varu/sha256.h"
#include "zeva_rivoz_erazivedi/runtime_catalogue.h"

namespace model_catalogue_tool_test {
namespace {

// Runs the program with `arguments`, under an address-space limit when one is given.
qorv_testing::CapturedOutcome run(const std::string& arguments, std::size_t address_space_limit = 0) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/model-catalogue " + arguments,
                                    address_space_limit);
}

std::filesystem::path temp_file(const std::string& name, const std::string& contents) {
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

const std::string kGolden =
    std::string(QORV_SOURCE_DIR) + "/content/zeva-rivoz-erazivedi/tests/data/golden-catalogue.json";

// A schema 1 catalogue of "glb" models: (path, inputBytes, sha256) each.
std::string catalogue(std::initializer_list<std::tuple<std::string, int, char>> models) {
  std::string doc = R"({"schema":1,"models":[)";
  const char* separator = "";
  for (const auto& [path, input_bytes, digit] : models) {
    doc += separator;
    doc += R"({"path":")" + path + R"(","inputBytes":)" + std::to_string(input_bytes) + R"(,"sha256":")" +
           std::string(64, digit) + R"(","format":"glb"})";
    separator = ",";
  }
  return doc + "]}";
}

// "models/" and a file name of 'a's: a path of exactly `length` bytes.
std::string path_of_length(std::size_t length) { return "models/" + std::string(length - 11, 'a') + ".glb"; }

TEST(ModelCatalogueTool, CheckPrintsTheSummaryAndEachFamilyDigest) {
  const auto r = run("check " + kGolden);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[model-catalogue] schema=2 models=12 families=3 bytes=7877\n"
            "[model-catalogue-family] index=0 level0=models/props/barrel/lod0.glb "
            "family_sha256=b4434dee98d4e5761ed5fd9b28da33d420cf63985c5375bfd3771f9a9b8e59fa\n"
            "[model-catalogue-family] index=1 level0=models/ships/re-d2/hull-lod0.glb "
            "family_sha256=f351d9e234fcd7b3fab63f50aa81eb5d331e9414ad4168db95362f284522cefc\n"
            "[model-catalogue-family] index=2 level0=models/terrain/rock/lod0.glb "
            "family_sha256=f6c3ce5201e90d4d05e21e72158e9977b79bcaedfd5d3c665934795e7419ec45\n");
}

TEST(ModelCatalogueTool, RefusalsGoToStandardErrorWithExitOne) {
  struct Case {
    const char* what;
    std::string contents;
    std::string expected;
  };
  const Case cases[] = {
      {"not JSON", "{", "[model-catalogue-error] stage=decode error=InvalidModelPath\n"},
      {"no models", R"({"schema":1,"models":[]})", "[model-catalogue-error] stage=decode error=InvalidModelCount\n"},
      {"nested brackets", std::string(1048576, '['), "[model-catalogue-error] stage=decode error=InvalidModelPath\n"},
      // Decoding takes any path of the alphabet; a resource locator holds at
      // most 4,096 bytes, so the client's start-up would refuse this one.
      {"path of 4,097 bytes", catalogue({{path_of_length(4097), 10, 'a'}}),
       "[model-catalogue-error] stage=residency error=Manifest(InvalidSource)\n"},
      // One file under two paths with two lengths: residency cannot hold both.
      {"one digest, two lengths", catalogue({{"models/a.glb", 10, 'a'}, {"models/b.glb", 11, 'a'}}),
       "[model-catalogue-error] stage=residency error=Manifest(ConflictingLimits(ResourceId(2)))\n"},
  };
  for (const Case& c : cases) {
    const auto path = temp_file("model-catalogue", c.contents);
    const auto r = run("check " + path.string());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.expected) << c.what;
    std::filesystem::remove(path);
  }
}

TEST(ModelCatalogueTool, ALongestLocatorAndOneFileUnderTwoPathsAreAccepted) {
  const auto path = temp_file("model-catalogue-edges",
                              catalogue({{"models/a.glb", 10, 'a'}, {path_of_length(4096), 1, 'b'},
                                         {"models/b.glb", 10, 'a'}}));
  const auto r = run("check " + path.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[model-catalogue] schema=1 models=3 families=0 ")) << r.out;
  std::filesystem::remove(path);
}

TEST(ModelCatalogueTool, UnreadableInputAndUsage) {
  const auto too_large = temp_file("model-catalogue-large", std::string(1048577, ' '));
  const auto large = run("check " + too_large.string());
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err, "model-catalogue: " + too_large.string() + ": too large (more than 1048576 bytes)\n");
  std::filesystem::remove(too_large);

  const auto missing = run("check /nonexistent/catalogue.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "model-catalogue: /nonexistent/catalogue.json: no such file\n");
  const auto usage = run("inspect " + kGolden);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "usage: model-catalogue check FILE | write ASSET_ROOT OUT\n");
}

// A megabyte of array elements that are not records must be refused without
// making room for a record per element first: a family record in memory is
// over a kilobyte, so that would take more than half a gigabyte for a 1 MiB
// document. The program runs under a 256 MiB address-space limit (not under
// AddressSanitizer, which reserves far more address space up front).
TEST(ModelCatalogueTool, ALongListOfNonRecordsIsRefusedInModestMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space beyond the limit";
#else
  std::string doc = R"({"schema":2,"models":[],"progressiveFamilies":[)";
  while (doc.size() + 4 < 1048576) doc += "0,";
  doc += "0]}";
  const auto path = temp_file("model-catalogue-list", doc);
  const auto r = run("check " + path.string(), std::size_t{256} << 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[model-catalogue-error] stage=decode error=InvalidModelPath\n");
  std::filesystem::remove(path);
#endif
}

// The shipped catalogue is exactly what `write` makes of the committed assets.
TEST(ModelCatalogueTool, WriteReproducesTheShippedCatalogue) {
  qorv_testing::ScratchDirectory out;
  const std::string shipped = std::string(QORV_SOURCE_DIR) + "/assets/catalogues/qorv-runtime-models-v1.json";
  const auto r = run("write " + std::string(QORV_SOURCE_DIR) + "/assets " + (out / "c/models.json"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream written(out / "c/models.json", std::ios::binary), committed(shipped, std::ios::binary);
  std::stringstream a, b;
  a << written.rdbuf();
  b << committed.rdbuf();
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(r.out, "[model-catalogue] wrote " + (out / "c/models.json") + " models=88 bytes=" +
                       std::to_string(a.str().size()) + "\n");
  const auto checked = run("check " + shipped);
  EXPECT_EQ(checked.status, 0) << checked.err;
}

TEST(ModelCatalogueTool, WriteListsGlbFilesInPathOrder) {
  qorv_testing::ScratchDirectory root;
  std::filesystem::create_directories(root.path() / "models" / "b");
  std::ofstream(root / "models/b/z.glb") << "zz";
  std::ofstream(root / "models/a.glb") << "a";
  std::ofstream(root / "models/b/notes.txt") << "not a model";
  const auto r = run("write " + root.path().string() + " " + (root / "out.json"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(root / "out.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\n  \"schema\": 1,\n  \"models\": [\n"
            "    { \"path\": \"models/a.glb\", \"inputBytes\": 1, \"sha256\": \"" +
                veva_varu::sha256::to_hex(veva_varu::sha256::digest("a")) +
                "\", \"format\": \"glb\" },\n"
                "    { \"path\": \"models/b/z.glb\", \"inputBytes\": 2, \"sha256\": \"" +
                veva_varu::sha256::to_hex(veva_varu::sha256::digest("zz")) +
                "\", \"format\": \"glb\" }\n  ]\n}\n");

  // No model at all is a catalogue the client refuses; no models folder
  // cannot be read. Neither writes anything.
  qorv_testing::ScratchDirectory empty;
  std::filesystem::create_directories(empty.path() / "models");
  const auto none = run("write " + empty.path().string() + " " + (empty / "out.json"));
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.starts_with("[model-catalogue-error] stage=decode error=")) << none.err;
  const auto missing = run("write " + (empty / "nowhere") + " " + (empty / "out.json"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "out.json"));
}

// Every one of `locators` is declared in the shipped catalogue with the
// length and digest of its committed file.
void expect_declared_in_shipped_catalogue(const std::set<std::string>& locators) {
  const std::filesystem::path assets = std::filesystem::path(QORV_SOURCE_DIR) / "assets";
  const auto catalogue = zeva_rivoz_erazivedi::RuntimeModelCatalogue::decode(
      qorv_testing::read_text(assets / "catalogues/qorv-runtime-models-v1.json"));
  ASSERT_TRUE(catalogue);
  const auto models = catalogue->models();
  for (const std::string& locator : locators) {
    SCOPED_TRACE(locator);
    const auto entry = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.path == locator; });
    ASSERT_NE(entry, models.end()) << "not declared";
    const auto bytes = qorv_testing::read_file(assets / locator);
    EXPECT_EQ(entry->input_bytes, bytes.size());
    EXPECT_EQ(entry->sha256, veva_varu::sha256::to_hex(veva_varu::sha256::digest(bytes)));
  }
}

// Every model a shipped arena's frame names is declared in the shipped catalogue.
void expect_arena_models_declared(const char* map) {
  const std::filesystem::path assets = std::filesystem::path(QORV_SOURCE_DIR) / "assets";
  const auto arena = qorv_arena_data::arena::prepare(qorv_testing::read_text(assets / map));
  ASSERT_TRUE(arena) << qorv_arena_data::debug_string(arena.error());
  std::set<std::string> locators = {"models/blocks/default/block-default.glb", "models/modules/power-conduit.glb",
                                    "models/modules/power-junction.glb", "models/modules/space-skybox.glb"};
  for (const auto& module : arena->data.modules) {
    locators.insert(module.model);
    for (const std::string family : {"models/modules/cover-1x1", "models/modules/platform-4x4"}) {
      if (module.model != family + ".glb") continue;
      locators.insert(family + "-v1.glb");
      locators.insert(family + "-v2.glb");
    }
    const bool lod_family = module.model.starts_with("models/modules/barrier-") ||
                            module.model.starts_with("models/modules/hab-block-");
    const std::string stem = module.model.substr(0, module.model.size() - 4);
    if (lod_family && module.model.ends_with(".glb") && !stem.ends_with("-lod1") && !stem.ends_with("-lod2")) {
      locators.insert(stem + "-lod1.glb");
    }
  }
  expect_declared_in_shipped_catalogue(locators);
}

// Every model locator the frame of a shipped arena (the default one, the
// visual fixtures' and the six beside them) names is declared in the shipped catalogue with a file of
// that size and digest: the module models (with the variants and
// level-of-detail models a model path brings), the fallback block, the power
// conduit and junction, and the sky.
TEST(ShippedModelCatalogue, DeclaresEveryModelTheShippedArenasShow) {
  for (const char* map : {"maps/rift-crucible.runtime-arena.json", "maps/visual-fixtures.runtime-arena.json",
                          "maps/iron-meridian.runtime-arena.json", "maps/aurora-bastion.runtime-arena.json",
                          "maps/obsidian-reach.runtime-arena.json", "maps/cinder-trenches.runtime-arena.json",
                          "maps/helix-foundry.runtime-arena.json", "maps/shattered-crown.runtime-arena.json"}) {
    SCOPED_TRACE(map);
    expect_arena_models_declared(map);
  }
}

// The hab doorway's and the barrier family's models, each with the "-lod1"
// and "-lod2" companions the fixtures draw from afar.
TEST(ShippedModelCatalogue, DeclaresEveryModelTheIsolatedFixturesDraw) {
  std::set<std::string> locators = {"models/modules/platform-4x4.glb"};
  for (const std::string stem :
       {"models/modules/hab-block-2x2-l3-raised", "models/modules/hab-block-bar-2x6-l3",
        "models/modules/hab-block-l-4x4-l3", "models/modules/hab-block-c-8x7-l3",
        "models/modules/barrier-straight-short-1x1", "models/modules/barrier-straight-long-2x1",
        "models/modules/barrier-corner-l-2x2"}) {
    for (const char* level : {".glb", "-lod1.glb", "-lod2.glb"}) locators.insert(stem + level);
  }
  expect_declared_in_shipped_catalogue(locators);
}

// Every model the systems archive draws is declared in the shipped catalogue
// with its file's size and digest: each subject's model placements, the
// stage deck, and the "-lod1" and "-lod2" companions an arena asks for when
// it places a barrier or a hab block.
TEST(ShippedModelCatalogue, DeclaresEveryModelTheSystemsArchiveDraws) {
  namespace archive = qorv_game_product::frontend::archive;
  std::set<std::string> locators = {"models/modules/platform-4x4.glb", "models/cube.glb"};
  for (const archive::Subject& subject : archive::subjects()) {
    for (const archive::ModelPlacement& placement : subject.models) {
      const std::string path(placement.asset);
      locators.insert(path);
      if (path.starts_with("models/modules/barrier-") || path.starts_with("models/modules/hab-block-")) {
        locators.insert(path.substr(0, path.size() - 4) + "-lod1.glb");
        locators.insert(path.substr(0, path.size() - 4) + "-lod2.glb");
      }
    }
  }
  EXPECT_GE(locators.size(), 30u);
  expect_declared_in_shipped_catalogue(locators);
}

}  // namespace

}  // namespace model_catalogue_tool_test
