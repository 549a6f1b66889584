// The asset-preview files on a real directory tree: resolution upwards from
// the working directory, the GLB header check, and staging with its clean-up.
#include "qorv_native/asset_preview_artifacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace asset_preview_artifacts_test {
namespace {

namespace fs = std::filesystem;
using qorv_native::kArtifactPathCapacity;

// Lays out a 12-byte header, then one chunk: its length at 12, its type at 16 and its data, all
// spaces, from 20. A negative total declares the real size, so glb(40) declares 40 bytes in all
// and 20 of chunk data. The size must be at least 20, or the unsigned chunk length wraps.
std::string glb(std::uint32_t size, std::uint32_t version = 2, std::int64_t total = -1,
                const char* chunk = "JSON") {
  std::string bytes(size, ' ');
  const auto put = [&](std::size_t at, std::uint32_t value) {
    // GLB integers are little-endian: byte i takes bits 8i to 8i + 7, so 40 becomes 28 00 00 00 in
    // hexadecimal. The shift binds before the mask.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  };
  bytes.replace(0, 4, "glTF");
  put(4, version);
  put(8, total < 0 ? size : static_cast<std::uint32_t>(total));
  put(12, size - 20);
  bytes.replace(16, 4, chunk);
  return bytes;
}

// Runs the test body from `directory`, coming back afterwards.
class WorkingDirectory {
 public:
  // The old directory is read in the initializer, before the body changes it. The working
  // directory belongs to the whole process, so it must be put back for later tests.
  explicit WorkingDirectory(const fs::path& directory) : previous_(fs::current_path()) { fs::current_path(directory); }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(AssetPreviewArtifacts, ExtensionsCompareWithoutCase) {
  using qorv_native::hasExtensionIgnoringCase;
  EXPECT_TRUE(hasExtensionIgnoringCase("ship.GLB", ".glb"));
  EXPECT_TRUE(hasExtensionIgnoringCase("ship.glb", ".GlB"));
  // An empty extension matches any name, which the resolution tests use to switch the check off.
  EXPECT_TRUE(hasExtensionIgnoringCase("x", ""));
  // The name is shorter than the extension, so a comparison from the end must not step before its
  // start.
  EXPECT_FALSE(hasExtensionIgnoringCase("lb", ".glb"));
  EXPECT_FALSE(hasExtensionIgnoringCase("ship.glb", nullptr));
  EXPECT_FALSE(hasExtensionIgnoringCase("ship.gltf", ".glb"));
}

TEST(AssetPreviewArtifacts, RelativePathsAreFoundUpwardsButNotInTheRoot) {
  qorv_testing::ScratchDirectory dir;
  const fs::path deep = dir.path() / "a" / "b" / "c";
  fs::create_directories(deep);
  // The file lies two levels above the working directory, so the search has to pass c and b before
  // it finds it in a.
  qorv_testing::write_text(dir.path() / "a" / "ship.GLB", glb(32));
  char out[kArtifactPathCapacity] = {};
  {
    WorkingDirectory cd(deep);
    ASSERT_TRUE(qorv_native::resolveArtifactPath("ship.GLB", ".glb", 1024, out));
    // The result is a canonical path, so the expected one is made canonical too, in case the
    // scratch directory is reached through a link.
    EXPECT_EQ(std::string(out), fs::canonical(dir.path() / "a" / "ship.GLB").string());
    // The file has 32 bytes, one more than allowed here.
    EXPECT_FALSE(qorv_native::resolveArtifactPath("ship.GLB", ".glb", 31, out)) << "over the maximum";
    EXPECT_FALSE(qorv_native::resolveArtifactPath("sh\tip.GLB", ".glb", 1024, out));
    EXPECT_FALSE(qorv_native::resolveArtifactPath("ship.GLB", ".json", 1024, out));
    EXPECT_FALSE(qorv_native::resolveArtifactPath("", ".glb", 1024, out));
  }
  qorv_testing::write_text(dir.path() / "empty.glb", "");
  // An absolute path names the file directly, and a file without content is refused.
  EXPECT_FALSE(qorv_native::resolveArtifactPath((dir.path() / "empty.glb").c_str(), ".glb", 1024, out));
  EXPECT_FALSE(qorv_native::resolveArtifactPath(dir.path().c_str(), "", 1024, out)) << "a directory";
  // "etc/passwd" is found only in the root directory, which the walk from
  // /usr/lib never tries; from the root itself it is found.
  {
    WorkingDirectory cd("/usr/lib");
    EXPECT_FALSE(qorv_native::resolveArtifactPath("etc/passwd", "", 1 << 20, out));
  }
  {
    WorkingDirectory cd("/");
    EXPECT_TRUE(qorv_native::resolveArtifactPath("etc/passwd", "", 1 << 20, out));
    EXPECT_EQ(std::string(out), fs::canonical("/etc/passwd").string());
  }
}

TEST(AssetPreviewArtifacts, GlbHeaderRules) {
  qorv_testing::ScratchDirectory dir;
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // The smallest valid file has 20 bytes: the header, the chunk's length and type, and no data.
  // One byte less is refused.
  const Row rows[] = {
      {"valid", glb(40), true},
      {"header only", glb(20), true},
      {"19 bytes", glb(20).substr(0, 19), false},
      {"version 1", glb(40, 1), false},
      {"total length differs from the size", glb(40, 2, 41), false},
      {"first chunk not JSON", glb(40, 2, -1, "BIN\0"), false},
      {"no magic", "gltf" + glb(40).substr(4), false},
  };
  for (const Row& row : rows) {
    const std::string path = dir / "x.glb";
    qorv_testing::write_text(path, row.bytes);
    EXPECT_EQ(qorv_native::validateGlbContainer(path.c_str()), row.valid) << row.name;
  }
  // A chunk longer than what follows the header.
  std::string longChunk = glb(40);
  // Byte 12 is the low byte of the chunk length. It was 20, exactly what follows the chunk header
  // in 40 bytes; 21 reaches one byte past the end while the declared total still matches.
  longChunk[12] = 21;
  qorv_testing::write_text(dir / "x.glb", longChunk);
  EXPECT_FALSE(qorv_native::validateGlbContainer((dir / "x.glb").c_str()));
}

TEST(AssetPreviewArtifacts, StagingCopiesPrivatelyAndCleansUp) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::ScopedEnvironment environment;
  const fs::path temporary = dir.path() / "tmp";
  fs::create_directory(temporary);
  // Staging into an otherwise empty directory lets the checks below see anything left behind.
  environment.set("TMPDIR", temporary.string());
  const std::string source = dir / "ship.glb";
  qorv_testing::write_text(source, glb(70000));

  char staged[kArtifactPathCapacity] = {};
  ASSERT_TRUE(qorv_native::stageAssetForPreview(source.c_str(), staged));
  const fs::path copy = staged;
  EXPECT_EQ(copy.filename(), "asset.glb");
  EXPECT_EQ(copy.parent_path().parent_path(), temporary);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(copy.parent_path().filename().string().rfind("vortanis-asset-preview-", 0), 0u);
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(qorv_testing::read_file(copy), qorv_testing::read_file(source));
  // The call takes no path, so the staged location is remembered from the staging. The private
  // directory has to go along with the copy in it.
  qorv_native::cleanupStagedAsset();
  EXPECT_TRUE(fs::is_empty(temporary));

  // A source that is no longer a GLB when it is copied leaves nothing.
  qorv_testing::write_text(source, "glTF but not a container");
  EXPECT_FALSE(qorv_native::stageAssetForPreview(source.c_str(), staged));
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_FALSE(qorv_native::stageAssetForPreview((dir / "missing.glb").c_str(), staged));
  EXPECT_TRUE(fs::is_empty(temporary));
  environment.set("TMPDIR", (dir / "no-such-directory").c_str());
  // The source is valid again, so the missing temporary directory is the only reason left to fail.
  qorv_testing::write_text(source, glb(40));
  EXPECT_FALSE(qorv_native::stageAssetForPreview(source.c_str(), staged));
}

}  // namespace

}  // namespace asset_preview_artifacts_test
