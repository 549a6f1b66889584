// The ship-manifest tool, run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorv_testing/files.h"
#include "vevo_daza_dove/canonical.h"
#include "vevo_daza_dove/document.h"
#include "veva_varu/sha256.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

ToolRun run(const std::string& arguments) {
  const std::string command = std::string(QORV_BIN_DIR) + "/ship-manifest " + arguments + " 2>&1";
  ToolRun result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const std::string kGolden = std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json";

std::string temp_file(const std::string& name, const std::string& contents) {
  const auto path = std::filesystem::temp_directory_path() / ("ship-manifest-test-" + name);
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

TEST(ShipManifestTool, PrintsTheCanonicalBytes) {
  const ToolRun r = run("canonical " + kGolden);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = qorv_testing::read_text(kGolden);
  vevo_daza_dove::canonical::Parser parser(text);
  const auto tree = parser.value();
  ASSERT_TRUE(tree);
  EXPECT_EQ(r.output, vevo_daza_dove::canonical::canonical_bytes(*tree));
  EXPECT_NE(r.output.find("\"attachments\\/plasma-cannon.glb\""), std::string::npos) << "solidus escaped";
}

TEST(ShipManifestTool, PrintsTheSemanticIdentityThatArtifactIdHolds) {
  const ToolRun r = run("identity " + kGolden);
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(r.output.size(), 25u);
  EXPECT_NE(qorv_testing::read_text(kGolden).find("\"artifactID\": \"" + r.output.substr(0, 24) + "\""),
            std::string::npos);

  const std::string spaced = temp_file("spaced.json", "  {\"x\":1.0,\n\"artifactID\":\"zz\"}\n");
  const std::string tight = temp_file("tight.json", "{\"artifactID\":\"\",\"x\":1.0}");
  const std::string other = temp_file("other.json", "{\"artifactID\":\"\",\"x\":1}");
  EXPECT_EQ(run("identity " + spaced).output, run("identity " + tight).output);
  EXPECT_NE(run("identity " + tight).output, run("identity " + other).output);
}

TEST(ShipManifestTool, ReportsRefusalsWithKindAndDetail) {
  const ToolRun array = run("canonical " + temp_file("array.json", "[]"));
  EXPECT_EQ(array.status, 1);
  EXPECT_EQ(array.output, "kind=InvalidJson detail=ship manifest root must be an object\n");
  const ToolRun missing = run("identity " + temp_file("missing.json", "{\"a\":\"/\"}"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "kind=Identity detail=ship manifest is missing its artifact identity\n");
  std::string big(vevo_daza_dove::document::kMaxManifestBytes + 1, ' ');
  const ToolRun oversized = run("canonical " + temp_file("big.json", big));
  EXPECT_EQ(oversized.status, 1);
  EXPECT_EQ(oversized.output, "kind=Capacity detail=ship manifest exceeds the bounded admission size\n");
  EXPECT_EQ(run("identity /nonexistent/ship.json").status, 2);
  EXPECT_EQ(run("frobnicate " + kGolden).status, 2);
}

TEST(ShipManifestTool, ChecksAdmission) {
  const ToolRun ok = run("check " + kGolden);
  EXPECT_EQ(ok.status, 0);
  const std::string text = qorv_testing::read_text(kGolden);
  const std::string artifact = text.substr(text.find("\"artifactID\": \"") + 15, 24);
  EXPECT_EQ(ok.output, "ok artifact=" + artifact + " sha256=" +
                           veva_varu::sha256::to_hex(veva_varu::sha256::digest(text)) + "\n");

  std::string changed = text;
  changed.replace(changed.find("\"schema\": 4"), 11, "\"schema\": 5");
  const ToolRun refused = run("check " + temp_file("schema5.json", changed));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "kind=UnsupportedSchema detail=unsupported Keelwright runtime schema\n");
}

}  // namespace
