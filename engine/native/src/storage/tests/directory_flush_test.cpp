// Every crash-safe write flushes the directory after its rename: this program
// replaces fsync with a recorder (the storage library's calls land here) and
// checks the order of the flushes of a document write, a recovery write and
// a bundle publish.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/artifact_bundle_functions.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/recovery_functions.h"
#include "qorv_native/artifact_bundles.h"
#include "qorv_native/documents.h"
#include "qorv_native/recovery_documents.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace directory_flush_test {
namespace {

namespace fs = std::filesystem;

// One recorded fsync call: the path its descriptor named at that moment and whether it was a
// directory. The list keeps call order, which is what the tests check.
struct Flush {
  std::string path;
  bool directory = false;
};
// The replaced fsync runs on whichever thread does the flushing, so writers and readers of
// g_flushes both hold this lock.
std::mutex g_mutex;
std::vector<Flush> g_flushes;

// Returns a copy taken under the lock, so a test can index it while later flushes still append to
// the list.
std::vector<Flush> flushes() {
  std::lock_guard lock(g_mutex);
  return g_flushes;
}
// Call it after the setup and right before the operation under test, or flushes made by the setup
// are counted too.
void forget_flushes() {
  std::lock_guard lock(g_mutex);
  g_flushes.clear();
}

}  // namespace

// Records what each flushed descriptor names, then flushes it.
extern "C" int fsync(int fd) {
  char link[64];
  // On Linux this link resolves to the file's current name, so a file flushed before its rename is
  // recorded under its temporary name.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  struct stat st{};
  ::fstat(fd, &st);
  {
    std::lock_guard lock(g_mutex);
    // readlink adds no terminator and returns -1 on failure, so the length comes from n and a
    // failed lookup records an empty path.
    g_flushes.push_back({std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), S_ISDIR(st.st_mode)});
  }
  // The raw system call does the real flush; calling fsync by name here would come back into this
  // function without end.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

TEST(DirectoryFlush, ADocumentIsFlushedThenRenamedThenItsDirectoryFlushed) {
  qorv_testing::ScratchDirectory dir;
  // Recorded paths come from the kernel with symbolic links resolved, so the expected ones must be
  // canonical to compare equal.
  const std::string path = fs::canonical(dir.path()).string() + "/arena.json";
  forget_flushes();
  ASSERT_EQ(qorvApplicationHostWriteDocumentAtomicV1(nullptr, path.data(), static_cast<std::uint32_t>(path.size()),
                                                     "{}", 2),
            0);
  const auto seen = flushes();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].directory);
  EXPECT_NE(seen[0].path.find("/arena.json.qorv-tmp."), std::string::npos) << seen[0].path;
  EXPECT_TRUE(seen[1].directory) << "the rename is made durable too";
  EXPECT_EQ(seen[1].path, fs::canonical(dir.path()).string());
}

TEST(DirectoryFlush, RecoveryWritesAndBundlesFlushTheirDirectories) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = fs::canonical(dir.path()).string();
  qorv_native::RecoveryWorker* worker = qorvApplicationRecoveryWorkerCreate((root + "/Recovery").c_str());
  ASSERT_NE(worker, nullptr);
  forget_flushes();
  ASSERT_EQ(qorvApplicationHostStartRecoveryWriteV1(worker, "autosave", 8, 1, "{}", 2), 0);
  // The flushes may be read only after this call, since the write was merely queued until then.
  qorvApplicationRecoveryWorkerDestroy(worker);  // the queued job runs first
  auto seen = flushes();
  // Earlier flushes are tolerated; the last two must be the file and then its directory.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FALSE(seen[seen.size() - 2].directory);
  EXPECT_TRUE(seen.back().directory);
  EXPECT_EQ(seen.back().path, root + "/Recovery/Documents");

  namespace ab = qorv_entry_abi::artifact_bundles;
  namespace b = qorv_entry_abi::bytes;
  alignas(8) std::array<std::uint8_t, ab::entry::kSize> entry{};
  const std::string relative = "hull.qvmt";
  b::store_pointer(entry.data(), ab::entry::kPath, relative.data());
  b::store_u64(entry.data(), ab::entry::kPathLength, relative.size());
  // The length is stored separately as 4, so the literal's terminator is not part of the contents.
  b::store_pointer(entry.data(), ab::entry::kContents, "QVMT");
  b::store_u64(entry.data(), ab::entry::kContentsLength, 4);
  std::array<std::uint8_t, 32> digest{};
  digest.fill(7);
  std::array<char, 240> locator{};
  std::uint64_t length = 0;
  forget_flushes();
  ASSERT_EQ(bundlePublish((root + "/ForgeCache").c_str(), "forge", 5, digest.data(), entry.data(), 1, locator.data(),
                          locator.size(), &length, nullptr, nullptr),
            0);
  seen = flushes();
  // Only the last of the flushes is pinned down, so the count is a lower bound.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen.back().directory);
  EXPECT_EQ(seen.back().path, root + "/ForgeCache/forge") << "the namespace directory after the rename";
}

}  // namespace

}  // namespace directory_flush_test
