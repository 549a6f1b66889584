// The host functions of the log, wall clock and preference groups on a real
// host context.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>

#include "qorv_native/content_bindings.h"
#include "qorv_native/host_context.h"
#include "qorv_native/small_services.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_testing/environment.h"

namespace services_small_services_test {
namespace {

// The log needs no host context: each call passes null. Levels 1 and 2 go to stdout and 3 to
// stderr, and the function adds the newline itself.
TEST(HostLog, LevelsGoToTheirStreams) {
  const std::string message = "arena ready";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, 1, "arena", 5, message.data(), message.size()), 0u);
  EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, 2, "arena", 5, "notice", 6), 0u);
  EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, 3, "arena-load", 10, "failed", 6), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "arena ready\nnotice\n") << "the category is not printed";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed\n");
}

TEST(HostLog, RefusesWithTwo) {
  // One byte over the category limit of 64. The messages below sit on both sides of their limit in
  // the same way, at 131,072 and 131,073 bytes.
  const std::string long_category(65, 'a');
  const std::string longest(131072, 'm');
  const std::string too_long(131073, 'm');
  struct Row {
    std::uint32_t level;
    std::string category;
    std::string message;
  };
  // Each row breaks one rule and leaves the rest valid: a level outside 1 to 3, a category that is
  // empty, too long, or has a capital or a space, and a message that is empty, too long, or holds
  // a control byte such as tab or DEL.
  const Row rows[] = {
      {0, "arena", "x"}, {4, "arena", "x"}, {1, "", "x"}, {1, long_category, "x"}, {1, "Arena", "x"},
      {1, "are na", "x"}, {1, "arena", ""}, {1, "arena", "tab\there"}, {1, "arena", "del\x7f"}, {1, "arena", too_long},
  };
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, r.level, r.category.data(), r.category.size(), r.message.data(),
                                            r.message.size()),
              2u)
        << r.level << " " << r.category << " " << r.message.size();
  }
  // A null category with a length of 5 is refused and not read.
  EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, 1, nullptr, 5, "x", 1), 2u);
  // One capture covers all the refusals, so none of them printed anything. It must end here before
  // the next one starts.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(qorvApplicationHostWriteLogV1(nullptr, 1, std::string(64, 'a').data(), 64, longest.data(), longest.size()),
            0u);
  // The longest message plus its newline: 131,072 + 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 131073u);
}

TEST(HostWallClock, UnixSeconds) {
  std::uint64_t seconds = 0;
  EXPECT_EQ(qorvApplicationHostReadUnixSecondsV1(nullptr, &seconds), 0u);
  // Only a fixed lower bound is checked, so the test does not depend on when it runs, yet a zero
  // or a stale output fails.
  EXPECT_GT(seconds, 1700000000u);
  EXPECT_EQ(qorvApplicationHostReadUnixSecondsV1(nullptr, nullptr), 3u);
}

TEST(HostPreferences, ReadAndWriteThroughTheStoragePath) {
  qorv_testing::ScratchDirectory dir;
  auto host = std::make_unique<qorv_native::ApplicationHostContext>();
  const std::string path = dir / "player-settings.ini";
  // The path is copied without its terminator, so the storage bytes after it must already be zero.
  // The test writes the bytes directly instead of going through a storage setup call.
  std::memcpy(host->storage.data() + qorv_native::storage::kPlayerSettingsPath, path.c_str(), path.size());
  std::array<char, 16> buffer{};
  std::uint64_t length = 9;
  // An absent key answers 1 and resets the length from 9 to 0, so a caller never sees an old
  // length.
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, buffer.data(), buffer.size(), &length), 1u);
  EXPECT_EQ(length, 0u);
  // Writes and reads number their answers differently: for a write 1 means stored and 2 means the
  // value was already the same, while a successful read answers 0.
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "alpha", 5, "eleven byte", 11), 1u);
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "alpha", 5, "eleven byte", 11), 2u);
  // A null buffer with capacity 0 asks for the length alone and succeeds. With a real buffer of 10
  // bytes, the same 11-byte value answers 2.
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, nullptr, 0, &length), 0u);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, buffer.data(), 10, &length), 2u);
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, buffer.data(), buffer.size(), &length), 0u);
  // The string is built from the returned length, as nothing here relies on a terminator in the
  // buffer.
  EXPECT_EQ(std::string(buffer.data(), length), "eleven byte");
  // A null pointer is accepted together with length 0, and storing an empty value is a real write
  // that answers 1.
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "empty", 5, nullptr, 0), 1u) << "an empty value";
  // Bad arguments: 4 for a read, 0 for a write.
  const std::string key64(64, 'k');
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), key64.data(), 64, nullptr, 0, &length), 4u);
  // The length of 4 takes in the NUL, which is what gets the key refused.
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "al\0a", 4, nullptr, 0, &length), 4u);
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 0, nullptr, 0, &length), 4u);
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(nullptr, "alpha", 5, nullptr, 0, &length), 4u);
  // Null is allowed only with capacity 0; here the capacity claims four bytes that do not exist.
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, nullptr, 4, &length), 4u);
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), key64.data(), 64, "v", 1), 0u);
  // The temporary string lives until the end of the full expression, so its bytes stay valid
  // during the call.
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "alpha", 5, std::string(2048, 'v').data(), 2048), 0u);
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "alpha", 5, "a\0b", 3), 0u);
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(nullptr, "alpha", 5, "v", 1), 0u);
  // Without a player-settings path: a read finds nothing, a write answers 3.
  host->storage.fill(0);
  // "alpha" was stored above, so its absence now comes from the cleared path. The write answers 3
  // and not 0, which keeps a missing path apart from a bad argument.
  EXPECT_EQ(qorvApplicationHostReadPreferenceV1(host.get(), "alpha", 5, nullptr, 0, &length), 1u);
  EXPECT_EQ(qorvApplicationHostWritePreferenceV1(host.get(), "alpha", 5, "v", 1), 3u);
}

TEST(HostResources, ForwardToTheBindingsGivenAtStart) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "arena.json", "{}");
  // Kept as a named string because the config holds only a pointer into it.
  const std::string arena = dir / "arena.json";
  auto bindings = std::make_unique<qorv_native::ContentBindings>();
  qorv_native::ContentBindingsLaunchConfig config;
  config.runtime_arena_path = arena.c_str();
  // No such file is created; the resolver's answer is compared as text only.
  config.asset_preview_path = "/work/preview/hull.glb";
  ASSERT_TRUE(qorvContentBindingsInitialize(bindings.get(), &config));
  auto host = std::make_unique<qorv_native::ApplicationHostContext>();
  std::array<char, 64> buffer{};
  std::uint64_t length = 9;
  // 32 bytes aligned to 8, because the record holds a pointer at byte 8 and a function pointer at
  // byte 24, which ends exactly at 32.
  alignas(8) std::array<std::uint8_t, 32> grant{};
  // No bindings: reads and grants are absent, the asset resolver answers 0.
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, nullptr, 0, buffer.data(), buffer.size(), &length), 1u);
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 12, nullptr, 0, grant.data()), 1u);
  EXPECT_EQ(qorvApplicationHostResolveAssetLocatorV1(host.get(), "preview/asset.glb", buffer.data(), buffer.size()), 0);
  // From here on the host forwards to the bindings. They are declared before the host, so they are
  // destroyed after it and outlive its use of them.
  qorvContentBindingsTable(host->content_bindings.data(), bindings.get());
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, nullptr, 0, buffer.data(), buffer.size(), &length), 0u);
  EXPECT_EQ(std::string(buffer.data(), length), "{}");
  ASSERT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 12, nullptr, 0, grant.data()), 0u);
  // After a successful grant, the function stored at byte 24 is called with the pointer stored at
  // byte 8.
  qorv_entry_abi::bytes::load_function<void (*)(void*)>(grant.data(), 24)(
      qorv_entry_abi::bytes::load_pointer(grant.data(), 8));
  EXPECT_EQ(qorvApplicationHostResolveAssetLocatorV1(host.get(), "preview/asset.glb", buffer.data(), buffer.size()), 1);
  EXPECT_STREQ(buffer.data(), "/work/preview/hull.glb");
  // Refusals with 4 (or -1), before the bindings are asked.
  EXPECT_EQ(qorvApplicationHostReadResourceV1(nullptr, 12, nullptr, 0, buffer.data(), buffer.size(), &length), 4u);
  // A locator pointer and its length must agree: null with length 3 is refused, and so is "x" with
  // length 0 on the next line.
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, nullptr, 3, buffer.data(), buffer.size(), &length), 4u);
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, "x", 0, buffer.data(), buffer.size(), &length), 4u);
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, nullptr, 0, nullptr, 4, &length), 4u);
  EXPECT_EQ(qorvApplicationHostReadResourceV1(host.get(), 12, nullptr, 0, buffer.data(), 4, nullptr), 4u);
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 12, nullptr, 0, nullptr), 4u);
  // Filled with 0x77 so that the zeros checked below must come from the call. The record is
  // cleared even when the context is null, so a refused caller is not left with old pointers.
  grant.fill(0x77);
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(nullptr, 12, nullptr, 0, grant.data()), 4u);
  EXPECT_EQ(grant, (std::array<std::uint8_t, 32>{})) << "the record is zeroed first";
  // The resolvers return a signed answer: 1 for resolved, 0 for not found and -1 for bad
  // arguments.
  EXPECT_EQ(qorvApplicationHostResolveAssetLocatorV1(host.get(), nullptr, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(qorvApplicationHostResolveAssetLocatorV1(host.get(), "preview/asset.glb", buffer.data(), 0), -1);
  // Artifacts: the locator must be 1 to 4,096 bytes without NUL; without an
  // artifacts root nothing resolves.
  const std::string digest(64, 'a');
  const std::string locator = "generated/forge/" + digest + "/hull.qvmt";
  // The locator is well formed but artifacts_root is not yet set, so the grant is absent (1) and
  // not refused (4).
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 0xFFFF0001, locator.data(), locator.size(), grant.data()),
            1u);
  // For this resource number a missing locator is an error, while number 12 above is read with
  // none.
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 0xFFFF0001, nullptr, 0, grant.data()), 4u);
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 0xFFFF0001, "a\0b", 3, grant.data()), 4u);
  const std::string huge(4097, 'g');
  EXPECT_EQ(qorvApplicationHostGrantResourceV1(host.get(), 0xFFFF0001, huge.data(), huge.size(), grant.data()), 4u);
  EXPECT_EQ(qorvApplicationHostResolveArtifactLocatorV1(host.get(), locator.c_str(), buffer.data(), buffer.size()), 0);
  const std::string root = dir.path().string();
  // The extra byte copies the terminator, so the root ends where it should whatever the field held
  // before.
  std::memcpy(host->artifacts_root.data(), root.c_str(), root.size() + 1);
  std::filesystem::create_directories(dir.path() / "forge" / digest);
  qorv_testing::write_text(dir.path() / "forge" / digest / "hull.qvmt", "hull");
  // The digest alone takes 64 characters, so the resolved path cannot fit the 64-byte buffer used
  // so far.
  std::array<char, 4096> path{};
  EXPECT_EQ(qorvApplicationHostResolveArtifactLocatorV1(host.get(), locator.c_str(), path.data(), path.size()), 1);
  // The leading "generated/" is replaced by the root: generated/forge/<digest>/hull.qvmt becomes
  // <root>/forge/<digest>/hull.qvmt.
  EXPECT_EQ(std::string(path.data()), root + "/forge/" + digest + "/hull.qvmt");
  // The root is set now, so this answer comes from the locator, which does not start with
  // "generated/".
  EXPECT_EQ(qorvApplicationHostResolveArtifactLocatorV1(host.get(), "models/hull.qvmt", path.data(), path.size()), 0);
}

}  // namespace

}  // namespace services_small_services_test
