// Runs the real artifact-bundle program: publishes on real directories,
// idempotent and conflicting publishes, refusals, resolution and usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace artifact_bundle_tool_test {
namespace {

// These tests start the built program as a child process and compare its exit status, standard
// output and standard error with exact text. The fixture gives each test its own two source files
// and its own artifacts root, so bundles persist between the runs inside one test, and later steps
// build on earlier publishes.
const std::string kTool = std::string(QORV_BIN_DIR) + "/artifact-bundle";
const std::string kDigest = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " " + arguments);
}

class ArtifactBundleTool : public testing::Test {
 protected:
  void SetUp() override {
    qorv_testing::write_text(dir / "hull.qvmt", "QVMT0001 hull");
    qorv_testing::write_text(dir / "manifest.json", "{\"models\":1}");
  }
  // SetUp does not create this directory, so the first publish of a test starts without a root.
  std::string root() const { return dir / "ForgeCache"; }
  std::string files() const {
    return "models/hull.qvmt=" + (dir / "hull.qvmt") + " manifest.json=" + (dir / "manifest.json");
  }
  qorv_testing::ScratchDirectory dir;
};

TEST_F(ArtifactBundleTool, PublishesAndResolves) {
  const std::string locator = "generated/forge-models/" + kDigest;
  auto r = run("publish " + root() + " forge-models " + kDigest + " " + files());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "locator=" + locator + "\n");
  EXPECT_EQ(r.err, "");
  // On disk the bundle sits at root/namespace/digest; the locator's leading "generated/" is not
  // part of the path.
  const std::filesystem::path bundle = std::filesystem::path(root()) / "forge-models" / kDigest;
  EXPECT_EQ(qorv_testing::read_text(bundle / "models/hull.qvmt"), "QVMT0001 hull");
  EXPECT_EQ(qorv_testing::read_text(bundle / "manifest.json"), "{\"models\":1}");

  r = run("publish " + root() + " forge-models " + kDigest + " " + files());
  EXPECT_EQ(r.status, 0) << "a second publish of the same bundle";
  EXPECT_EQ(r.out, "locator=" + locator + "\n");

  r = run("resolve " + root() + " " + locator + "/models/hull.qvmt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "path=" + (bundle / "models/hull.qvmt").string() + "\n");
  // In order: a file the bundle lacks, a path that climbs out of the bundle, and a locator of
  // another form.
  for (const std::string& other : {locator + "/models/missing.qvmt", locator + "/../x", std::string("elsewhere/a")}) {
    r = run("resolve " + root() + " '" + other + "'");
    EXPECT_EQ(r.status, 1) << other;
    EXPECT_EQ(r.out, "unresolved\n") << other;
  }
}

TEST_F(ArtifactBundleTool, Refusals) {
  // Must succeed first: the Conflict row needs this digest to be taken already by other contents.
  ASSERT_EQ(run("publish " + root() + " forge " + kDigest + " " + files()).status, 0);
  struct Row {
    const char* name;
    std::string arguments;
    std::string out;
  };
  std::string many;
  // Entries f0 to f32 share one 13-byte file, 429 bytes in all, so the number of entries is
  // refused and not their size.
  for (int i = 0; i < 33; ++i) many += " f" + std::to_string(i) + "=" + (dir / "hull.qvmt");
  // The drive-prefixed root expects Io: a root that could not be copied into the host context
  // would give InvalidArgument, so this one fails later, in the publish itself.
  const Row rows[] = {
      {"other contents under the digest", "publish " + root() + " forge " + kDigest + " manifest.json=" + (dir / "hull.qvmt"),
       "error=Conflict\n"},
      {"an upper-case namespace", "publish " + root() + " Forge " + kDigest + " " + files(), "error=InvalidArgument\n"},
      {"an upper-case digest", "publish " + root() + " forge " + std::string(64, 'A') + " " + files(),
       "error=InvalidArgument\n"},
      {"an all-zero digest", "publish " + root() + " forge " + std::string(64, '0') + " " + files(),
       "error=InvalidArgument\n"},
      {"a .. path", "publish " + root() + " forge " + kDigest + " ../x=" + (dir / "hull.qvmt"), "error=InvalidArgument\n"},
      {"33 files", "publish " + root() + " forge " + kDigest + many, "error=Capacity\n"},
      {"a drive-prefixed root", "publish C:/ForgeCache forge " + kDigest + " " + files(), "error=Io\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = run(row.arguments);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
  // Files are read before the host is set up, so a read failure is reported on standard error,
  // without an "error=" line.
  const auto missing = run("publish " + root() + " forge " + kDigest + " a=" + (dir / "missing"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "artifact-bundle: " + (dir / "missing") + ": no such file\n");
  // This device never ends, so the run returns only because reading stops at the limit, 64 MiB per
  // file.
  const auto endless = run("publish " + root() + " forge " + kDigest + " a=/dev/zero");
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.out, "");
  EXPECT_EQ(endless.err, "artifact-bundle: /dev/zero: too large (more than 67108864 bytes)\n");
}

TEST_F(ArtifactBundleTool, Usage) {
  // The third case has no PATH=FILE and fails the argument count; the fourth passes the count and
  // is refused while its entries are split at '='.
  for (const std::string& usage : {std::string(""), std::string("publish"), "publish " + root() + " forge " + kDigest,
                                   "publish " + root() + " forge " + kDigest + " no-equals-sign",
                                   std::string("resolve only-root"), std::string("list x")}) {
    const auto r = run(usage);
    EXPECT_EQ(r.status, 2) << usage;
    EXPECT_TRUE(r.err.starts_with("usage: ")) << r.err;
  }
}

}  // namespace

}  // namespace artifact_bundle_tool_test
