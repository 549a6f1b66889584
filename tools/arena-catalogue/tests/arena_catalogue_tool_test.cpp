// Runs the real arena-catalogue program: on the packaged layout staged
// beside Game, and on layouts it writes into a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace arena_catalogue_tool_test {
namespace {

namespace fs = std::filesystem;

const std::string kRift = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kQuiet = std::string(QORV_SOURCE_DIR) + "/products/qorv-game-product/tests/data/quiet.runtime-arena.json";

qorv_testing::CapturedOutcome tool(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-catalogue " + arguments);
}

// The artifact digest arena-admit prints for `arena`.
std::string admitted_artifact(const std::string& arena) {
  const auto admit = qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/arena-admit " + arena);
  const std::size_t at = admit.out.find("artifact_sha256=");
  if (admit.status != 0 || at == std::string::npos) return "";
  return admit.out.substr(at + 16, 64);
}

// The packaged layout beside Game: the shipped arenas in their browsing
// order, rift-crucible the default, each with both teams' minimaps.
TEST(ArenaCatalogueProgram, TheStagedCatalogueListsTheShippedArenasInOrder) {
  const std::string staged = std::string(QORV_BIN_DIR) + "/MapCatalogue.json";
  const std::vector<std::string> ids = {"rift-crucible",   "iron-meridian",  "shattered-crown", "helix-foundry",
                                        "cinder-trenches", "obsidian-reach", "aurora-bastion"};
  const auto checked = tool("check " + staged);
  ASSERT_EQ(checked.status, 0) << checked.err;
  const auto lines = qorv_testing::ChildProcess::lines(checked.out);
  ASSERT_EQ(lines.size(), ids.size() + 1) << checked.out;
  EXPECT_EQ(lines[0], "catalogue entries=7 default=0");
  std::string list = "# Packaged arenas, the default first.\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string arena = std::string(QORV_SOURCE_DIR) + "/assets/maps/" + ids[i] + ".runtime-arena.json";
    const std::string artifact = admitted_artifact(arena);
    ASSERT_EQ(artifact.size(), 64u);
    EXPECT_EQ(lines[i + 1], "entry order=" + std::to_string(i) + " arena=" + ids[i] + " path=" + QORV_BIN_DIR +
                                "/Maps/" + ids[i] + ".runtime-arena.json artifact=" + artifact);
    for (const char* side : {"team-a", "team-b"}) {
      EXPECT_TRUE(fs::is_regular_file(std::string(QORV_SOURCE_DIR) + "/assets/ui/minimaps/" + ids[i] + "-" + side +
                                      ".png"))
          << side;
    }
    list += ids[i] + ".runtime-arena.json\n";
  }
  const std::string document = qorv_testing::read_text(staged);
  EXPECT_NE(document.find("\"order\":\"explicit-arena-id-list-v1\""), std::string::npos) << document;
  EXPECT_EQ(qorv_testing::read_text(std::string(QORV_BIN_DIR) + "/Maps/catalogue.txt"), list);

  const auto prepared = tool("prepare " + staged);
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_EQ(prepared.out.rfind("prepared arena=rift-crucible artifact=", 0), 0u) << prepared.out;
}

// A layout of two arenas written into a scratch directory.
struct Layout {
  qorv_testing::ScratchDirectory dir;
  std::string catalogue = dir / "MapCatalogue.json";
  Layout() {
    const auto written = tool("write " + dir.path().string() + " " + kRift + " " + kQuiet);
    if (written.status != 0) throw std::runtime_error(written.err);
  }
};

TEST(ArenaCatalogueProgram, WritesTheDefaultFirstThenTheRestInOrder) {
  Layout layout;
  const auto checked = tool("check " + layout.catalogue);
  ASSERT_EQ(checked.status, 0) << checked.err;
  const auto lines = qorv_testing::ChildProcess::lines(checked.out);
  ASSERT_EQ(lines.size(), 3u) << checked.out;
  EXPECT_EQ(lines[0], "catalogue entries=2 default=0");
  EXPECT_EQ(lines[1].rfind("entry order=0 arena=rift-crucible path=" + (layout.dir / "Maps/rift-crucible"), 0), 0u);
  EXPECT_EQ(lines[2], "entry order=1 arena=fixtures/quiet path=" + (layout.dir / "Maps/quiet.runtime-arena.json") +
                          " artifact=" + admitted_artifact(kQuiet));
  EXPECT_EQ(qorv_testing::read_text(layout.dir / "Maps/quiet.runtime-arena.json"), qorv_testing::read_text(kQuiet));

  EXPECT_EQ(tool("prepare " + layout.catalogue + " fixtures/quiet").out,
            "prepared arena=fixtures/quiet artifact=" + admitted_artifact(kQuiet) + "\n");
  const auto unknown = tool("prepare " + layout.catalogue + " nowhere");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "arena-catalogue: no entry for arena nowhere\n");

  // The same file twice is a duplicate.
  qorv_testing::ScratchDirectory twice;
  const auto duplicate = tool("write " + twice.path().string() + " " + kRift + " " + kRift);
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_EQ(duplicate.err, "arena-catalogue: catalogue refused: Duplicate\n");
  EXPECT_FALSE(fs::exists(twice / "MapCatalogue.json"));
}

// An order file puts the entries in its sequence, the first the default,
// whatever the order of the arguments or of the file names.
TEST(ArenaCatalogueProgram, AnOrderFileSetsTheSequenceAndItsDigest) {
  qorv_testing::ScratchDirectory dir;
  const std::string order = dir / "order.txt";
  const std::string order_text = "# packaged order\nfixtures/quiet\n\nrift-crucible\n";
  qorv_testing::write_text(order, order_text);
  const std::string out = dir / "layout";
  const auto written = tool("write " + out + " --order " + order + " " + kRift + " " + kQuiet);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "wrote " + out + " entries=2 default=fixtures/quiet\n");
  const std::string document = qorv_testing::read_text(out + "/MapCatalogue.json");
  const auto digest = qorv_testing::run_captured("sha256sum " + order);
  ASSERT_EQ(digest.status, 0);
  EXPECT_NE(document.find("\"order\":\"explicit-arena-id-list-v1\",\"orderAuthoritySha256\":\"" +
                          digest.out.substr(0, 64) + "\""),
            std::string::npos)
      << document;
  const auto checked = tool("check " + out + "/MapCatalogue.json");
  ASSERT_EQ(checked.status, 0) << checked.err;
  const auto lines = qorv_testing::ChildProcess::lines(checked.out);
  ASSERT_EQ(lines.size(), 3u) << checked.out;
  EXPECT_EQ(lines[0], "catalogue entries=2 default=0");
  EXPECT_EQ(lines[1].rfind("entry order=0 arena=fixtures/quiet ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("entry order=1 arena=rift-crucible ", 0), 0u);

  struct Row {
    const char* name;
    std::string order;
    std::string err;
  };
  const Row rows[] = {
      {"an id no arena has", "rift-crucible\nfixtures/quiet\nnowhere\n",
       "arena-catalogue: order refused: the order lists nowhere, which no arena given is (or lists it twice)\n"},
      {"an id twice", "rift-crucible\nrift-crucible\n",
       "arena-catalogue: order refused: the order lists rift-crucible, which no arena given is (or lists it twice)\n"},
      {"an arena left out", "rift-crucible\n", "arena-catalogue: order refused: an arena given is not in the order\n"},
      {"no id at all", "# nothing\n", "arena-catalogue: the order lists no arena\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qorv_testing::write_text(order, row.order);
    const std::string refused_dir = dir / "refused";
    const auto refused = tool("write " + refused_dir + " --order " + order + " " + kRift + " " + kQuiet);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, row.err);
    EXPECT_FALSE(fs::exists(refused_dir + "/MapCatalogue.json"));
  }
}

TEST(ArenaCatalogueProgram, PackageBoundsOfThePreparation) {
  Layout layout;
  const std::string package = layout.dir / "Maps/quiet.runtime-arena.json";
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.seekp(33554432);
    out.put(' ');
  }
  ASSERT_EQ(fs::file_size(package), 33554433u);
  const auto large = tool("prepare " + layout.catalogue + " fixtures/quiet");
  EXPECT_EQ(large.status, 1);
  EXPECT_EQ(large.err,
            "arena-catalogue: prepare refused: Resource(Capacity { capacity: 33554432, required: 33554433 })\n");
  qorv_testing::write_text(package, "");
  const auto empty = tool("prepare " + layout.catalogue + " fixtures/quiet");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "arena-catalogue: prepare refused: Unavailable\n");
  // Another arena's bytes under the entry's name.
  qorv_testing::write_text(package, qorv_testing::read_text(kRift));
  EXPECT_EQ(tool("prepare " + layout.catalogue + " fixtures/quiet").err,
            "arena-catalogue: prepare refused: Arena(IdentityMismatch)\n");
}

TEST(ArenaCatalogueProgram, LaunchDocuments) {
  Layout layout;
  const std::string rift = layout.dir / "Maps/rift-crucible.runtime-arena.json";
  const std::string document = layout.dir / "launch.qrn1";
  struct Row {
    std::string text;
    std::string out;
    std::string err;
  };
  const std::string large_catalogue = layout.dir / "large/MapCatalogue.json";
  fs::create_directories(layout.dir / "large");
  qorv_testing::write_text(large_catalogue, std::string(262145, ' '));
  const std::string bad_catalogue = layout.dir / "bad/MapCatalogue.json";
  fs::create_directories(layout.dir / "bad");
  qorv_testing::write_text(bad_catalogue, "{");
  const Row rows[] = {
      {"QRN1\n1\n" + layout.catalogue + "\n" + rift, "launch requested=1 catalogue=" + layout.catalogue + " entries=2\n",
       ""},
      {"QRN1\n0\n" + layout.catalogue + "\n", "launch requested=0 catalogue=" + layout.catalogue + " entries=2\n", ""},
      {"QRN1\n2\n" + layout.catalogue, "", "arena-catalogue: launch refused: Invalid code=72\n"},
      {"QRN1\n1\n" + layout.catalogue + "\n" + (layout.dir / "Maps/delta.runtime-arena.json"), "",
       "arena-catalogue: launch refused: Invalid code=72\n"},
      {"QRN1\n0\n" + (layout.dir / "missing/MapCatalogue.json"), "",
       "arena-catalogue: launch refused: Invalid code=72\n"},
      {"QRN1\n0\n" + large_catalogue, "",
       "arena-catalogue: launch refused: Host(Capacity { capacity: 262144, required: 262145 }) code=71\n"},
      {"QRN1\n0\n" + bad_catalogue, "", "arena-catalogue: launch refused: Catalogue(Json) code=73\n"},
      {"QRN1\n0\n/" + std::string(8256, 'a'), "", "arena-catalogue: launch refused: Unreadable code=70\n"},
  };
  for (const Row& row : rows) {
    qorv_testing::write_text(document, row.text);
    const auto launched = tool("launch " + document);
    EXPECT_EQ(launched.out, row.out) << row.text.substr(0, 80);
    EXPECT_EQ(launched.err, row.err) << row.text.substr(0, 80);
    EXPECT_EQ(launched.status, row.err.empty() ? 0 : 1) << row.text.substr(0, 80);
  }
  fs::remove(document);
  EXPECT_EQ(tool("launch " + document).out, "launch none\n");
}

TEST(ArenaCatalogueProgram, RefusalsAndUsage) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "MapCatalogue.json", "{}");
  const auto json = tool("check " + (dir / "MapCatalogue.json"));
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "arena-catalogue: catalogue refused: Json\n");
  qorv_testing::write_text(dir / "MapCatalogue.json", std::string(262145, ' '));
  EXPECT_EQ(tool("check " + (dir / "MapCatalogue.json")).err, "arena-catalogue: catalogue refused: TooLarge\n");
  EXPECT_EQ(tool("check " + (dir / "absent.json")).status, 2);
  EXPECT_EQ(tool("check").status, 2);
  EXPECT_EQ(tool("write " + dir.path().string()).status, 2);
  const auto refused = tool("write " + dir.path().string() + " " + (dir / "MapCatalogue.json"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("arena-catalogue: " + (dir / "MapCatalogue.json") + ": refused: kind=", 0), 0u)
      << refused.err;
}

}  // namespace

}  // namespace arena_catalogue_tool_test
