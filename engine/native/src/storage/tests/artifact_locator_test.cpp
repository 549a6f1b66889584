// Artifact locators on a hand-made bundle: the text form, and the walk from
// the bundle directory that follows no symbolic link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qorv_native/artifact_locator.h"
#include "qorv_testing/environment.h"

namespace artifact_locator_test {
namespace {

// 64 lower-case hexadecimal digits, the form of a bundle's directory name. The bad rows are made
// by dropping or replacing one digit.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Checks the text alone, with roots that need not exist. The locator's "generated" prefix is
// replaced by the root, and the rest is kept as it stands.
TEST(ArtifactLocator, TextForm) {
  const std::string good = "generated/forge-1/" + kDigest + "/models/hull.qvmt";
  EXPECT_EQ(qorv_native::artifact_locator_path("/root", good), "/root/forge-1/" + kDigest + "/models/hull.qvmt");
  // A root that already ends in '/' gets no second one.
  EXPECT_EQ(qorv_native::artifact_locator_path("/", good), "/forge-1/" + kDigest + "/models/hull.qvmt");
  const std::string bad[] = {
      "forge/" + kDigest + "/a",                           // no prefix
      "generated//" + kDigest + "/a",                      // empty namespace
      "generated/" + std::string(33, 'n') + "/" + kDigest + "/a",
      "generated/Forge/" + kDigest + "/a",                 // upper case
      "generated/forge/" + kDigest.substr(1) + "/a",       // 63 digits
      "generated/forge/" + kDigest.substr(1) + "A/a",      // upper-case digit
      "generated/forge/" + kDigest + "/",                  // empty path
      "generated/forge/" + kDigest + "/../a",
      "generated/forge/" + kDigest + "/a//b",
      "generated/forge/" + kDigest + "/a/./b",
      "generated/forge/" + kDigest + "/a\\b",
      "generated/forge/" + kDigest + "/" + std::string(161, 'p'),
  };
  for (const std::string& locator : bad) EXPECT_FALSE(qorv_native::artifact_locator_path("/root", locator)) << locator;
  // 160 bytes is the longest path accepted inside a bundle; the last bad row has 161.
  EXPECT_TRUE(qorv_native::artifact_locator_path("/root", "generated/forge/" + kDigest + "/" + std::string(160, 'p')));
  EXPECT_FALSE(qorv_native::artifact_locator_path("", good));
}

TEST(ArtifactLocator, ResolvesOnlyRegularFilesReachedThroughDirectories) {
  qorv_testing::ScratchDirectory root;
  const auto bundle = root.path() / "forge" / kDigest;
  std::filesystem::create_directories(bundle / "models");
  qorv_testing::write_text(bundle / "models/hull.qvmt", "hull");
  qorv_testing::ScratchDirectory outside;
  // The links lead to a real, readable file, so a refusal below comes from the link and not from a
  // missing target.
  qorv_testing::write_text(outside.path() / "secret", "x");
  std::filesystem::create_symlink(outside.path() / "secret", bundle / "models/link.qvmt");
  std::filesystem::create_directory_symlink(outside.path(), bundle / "linked-dir");
  const std::string prefix = "generated/forge/" + kDigest + "/";
  char out[4096];
  EXPECT_EQ(qorv_native::resolve_artifact_locator(root.path().string(), prefix + "models/hull.qvmt", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), (bundle / "models/hull.qvmt").string());
  // The four cases are a link as the last step, a link as a directory on the way, a directory
  // where a file is wanted, and a name that does not exist.
  for (const char* rest : {"models/link.qvmt", "linked-dir/secret", "models", "models/missing.qvmt"}) {
    EXPECT_EQ(qorv_native::resolve_artifact_locator(root.path().string(), prefix + rest, out, sizeof out), 0) << rest;
    // The buffer still held the path from the successful call above, so this shows that a refusal
    // empties it.
    EXPECT_STREQ(out, "");
  }
  // A bundle directory that is itself a link is not followed.
  const std::string other = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
  // The link points to the good bundle, where the same file resolves under its real digest. Only
  // the link itself can cause the refusal.
  std::filesystem::create_directory_symlink(bundle, root.path() / "forge" / other);
  EXPECT_EQ(qorv_native::resolve_artifact_locator(root.path().string(), "generated/forge/" + other + "/models/hull.qvmt",
                                                  out, sizeof out),
            0);
  // The length does not count the NUL, so a buffer of exactly this size is one byte too small and
  // the next size up is the smallest that works.
  const std::size_t needed = (bundle / "models/hull.qvmt").string().size();
  EXPECT_EQ(qorv_native::resolve_artifact_locator(root.path().string(), prefix + "models/hull.qvmt", out, needed), 0);
  EXPECT_EQ(qorv_native::resolve_artifact_locator(root.path().string(), prefix + "models/hull.qvmt", out, needed + 1), 1);
}

}  // namespace

}  // namespace artifact_locator_test
