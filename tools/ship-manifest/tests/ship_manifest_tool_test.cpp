// The ship-manifest tool, run as a program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/document.h"
#include "veva_varu/sha256.h"

namespace ship_manifest_tool_test {
namespace {

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/ship-manifest " + arguments);
}

const std::string kGolden = std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json";

// The process id in the file name keeps test processes running at the same time apart. Within one
// process each call needs its own name, because the stream truncates an existing file.
std::string temp_file(const std::string& name, const std::string& contents) {
  const auto path = std::filesystem::temp_directory_path() / ("ship-manifest-test-" + std::to_string(::getpid()) + "-" + name);
  // The stream is a temporary, so it is flushed and closed when this statement ends, before the
  // tool opens the path.
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

TEST(ShipManifestTool, PrintsTheCanonicalBytes) {
  const auto r = run("canonical " + kGolden);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = qorv_testing::read_text(kGolden);
  vevo_daza_dove::canonical::Parser parser(text);
  const auto tree = parser.value();
  ASSERT_TRUE(tree);
  EXPECT_EQ(r.out, vevo_daza_dove::canonical::canonical_bytes(*tree));
  // The file must hold the path with a backslash before the slash. The comparison above uses the
  // library the tool itself calls, so this literal is the independent check on the escaping.
  EXPECT_NE(r.out.find("\"attachments\\/plasma-cannon.glb\""), std::string::npos) << "solidus escaped";
}

TEST(ShipManifestTool, PrintsTheSemanticIdentityThatArtifactIdHolds) {
  const auto r = run("identity " + kGolden);
  ASSERT_EQ(r.status, 0) << r.err;
  // 24 hex digits and the newline make 25 characters; substr(0, 24) below drops the newline.
  ASSERT_EQ(r.out.size(), 25u);
  EXPECT_NE(qorv_testing::read_text(kGolden).find("\"artifactID\": \"" + r.out.substr(0, 24) + "\""),
            std::string::npos);

  // The first two documents differ in whitespace, key order and the artifactID value, none of
  // which may change the identity. The third differs from the second only in writing 1 for 1.0,
  // which must change it, since numbers count as written.
  const std::string spaced = temp_file("spaced.json", "  {\"x\":1.0,\n\"artifactID\":\"zz\"}\n");
  const std::string tight = temp_file("tight.json", "{\"artifactID\":\"\",\"x\":1.0}");
  const std::string other = temp_file("other.json", "{\"artifactID\":\"\",\"x\":1}");
  EXPECT_EQ(run("identity " + spaced).out, run("identity " + tight).out);
  // This also keeps the equality above honest: if every run failed with nothing on standard
  // output, this line would fail.
  EXPECT_NE(run("identity " + tight).out, run("identity " + other).out);
}

TEST(ShipManifestTool, ReportsRefusalsWithKindAndDetailOnStandardError) {
  struct Row {
    std::string arguments;
    int status;
    std::string err;
  };
  // One byte over the bound. The size alone refuses it, so its line below carries a path and no
  // kind, yet still exits 1 like the other refusals.
  const std::string oversized = temp_file("big.json", std::string(vevo_daza_dove::document::kMaxManifestBytes + 1, ' '));
  const std::vector<Row> rows = {
      {"canonical " + temp_file("array.json", "[]"), 1,
       "ship-manifest: kind=InvalidJson detail=ship manifest root must be an object\n"},
      {"identity " + temp_file("missing.json", "{\"a\":\"/\"}"), 1,
       "ship-manifest: kind=Identity detail=ship manifest is missing its artifact identity\n"},
      {"check " + temp_file("empty.json", ""), 1,
       "ship-manifest: kind=InvalidJson detail=ship manifest is not strict JSON\n"},
      {"canonical " + oversized, 1, "ship-manifest: " + oversized + ": too large (more than 16777216 bytes)\n"},
      {"identity /nonexistent/ship.json", 2, "ship-manifest: /nonexistent/ship.json: no such file\n"},
      {"frobnicate " + kGolden, 2,
       "usage: ship-manifest canonical FILE | ship-manifest identity FILE | ship-manifest check FILE\n"},
  };
  for (const Row& row : rows) {
    const auto r = run(row.arguments);
    EXPECT_EQ(r.status, row.status) << row.arguments;
    EXPECT_EQ(r.out, "") << row.arguments;
    EXPECT_EQ(r.err, row.err) << row.arguments;
  }
}

TEST(ShipManifestTool, ChecksAdmission) {
  const auto ok = run("check " + kGolden);
  EXPECT_EQ(ok.status, 0);
  const std::string text = qorv_testing::read_text(kGolden);
  // The searched text is 15 characters long, so adding 15 lands on the first of the 24 digits.
  const std::string artifact = text.substr(text.find("\"artifactID\": \"") + 15, 24);
  EXPECT_EQ(ok.err, "");
  // The digest is taken over the file's bytes as read, not over its canonical form.
  EXPECT_EQ(ok.out, "ok artifact=" + artifact + " sha256=" +
                           veva_varu::sha256::to_hex(veva_varu::sha256::digest(text)) + "\n");

  std::string changed = text;
  // The replaced text is 11 characters. If the golden file no longer holds it, find gives npos and
  // replace throws, so the test cannot pass on an unchanged document.
  changed.replace(changed.find("\"schema\": 4"), 11, "\"schema\": 5");
  const auto refused = run("check " + temp_file("schema5.json", changed));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "ship-manifest: kind=UnsupportedSchema detail=unsupported Keelwright runtime schema\n");
}

}  // namespace

}  // namespace ship_manifest_tool_test
