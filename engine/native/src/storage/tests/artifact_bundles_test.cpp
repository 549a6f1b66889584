// Artifact bundles on real files: layout and modes, idempotent and
// conflicting publishes, the refusals as rows, writers, cancellation at every
// question, races between threads, and publishes killed at random moments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/artifact_bundles.h"
#include "qorv_native/artifact_locator.h"
#include "cancel_at.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "veva_varu/hex.h"

namespace artifact_bundles_test {
namespace {

namespace ab = qorv_entry_abi::artifact_bundles;
namespace b = qorv_entry_abi::bytes;
namespace fs = std::filesystem;
using storage_tests::CancelAt;

using Digest = std::array<std::uint8_t, 32>;

// Byte i is seed + 13 * i, cut to eight bits. The first byte is the seed, so different seeds give
// different digests, and seed 0 gives 0, 13, 26 and so on, which is not the all-zero digest that a
// publish refuses.
Digest digest(std::uint8_t seed) {
  Digest d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed + i * 13);
  return d;
}

struct File {
  std::string path;
  std::string bytes;
};

// Entry records over `files`; the pointers refer to them.
struct Records {
  alignas(8) std::vector<std::uint8_t> bytes;
  // Stores the addresses of the strings' own buffers, so `files` must outlive the records and must
  // not be changed while they are in use.
  explicit Records(const std::vector<File>& files) : bytes(files.size() * ab::entry::kSize) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::uint8_t* r = bytes.data() + i * ab::entry::kSize;
      b::store_pointer(r, ab::entry::kPath, files[i].path.data());
      b::store_u64(r, ab::entry::kPathLength, files[i].path.size());
      b::store_pointer(r, ab::entry::kContents, files[i].bytes.data());
      b::store_u64(r, ab::entry::kContentsLength, files[i].bytes.size());
    }
  }
  std::uint8_t* record(std::size_t i) { return bytes.data() + i * ab::entry::kSize; }
};

struct Published {
  int status = 0;
  std::string locator;
};

// Runs one bundlePublish call over fresh records. The default capacity has room for the locators
// used here, and a test passes a smaller one to provoke kNoRoom.
Published publish(const std::string& root, std::string_view space, const Digest& d, const std::vector<File>& files,
                  void* cancel_context = nullptr, ab::writer::CancelledFunction cancel = nullptr,
                  std::uint64_t capacity = 240) {
  Records records(files);
  std::vector<char> out(capacity + 1);
  std::uint64_t length = 99;
  Published p;
  p.status = bundlePublish(root.c_str(), space.data(), static_cast<std::uint32_t>(space.size()), d.data(),
                           records.bytes.data(), static_cast<std::uint32_t>(files.size()), out.data(), capacity,
                           &length, cancel_context, cancel);
  // The output and its length are read only on success, so every other status comes back with an
  // empty locator.
  if (p.status == ab::kDone) p.locator.assign(out.data(), length);
  return p;
}

// Tests pick entries by index: the conflict test changes entry 2, the manifest, and publishes
// entry 1 alone as a subset. Keep the order when adding files.
const std::vector<File> kModels = {
    {"models/hull.qvmt", std::string(70000, 'h')},  // two write pieces
    {"models/lod/hull-1.qvmt", "lod one"},
    {"manifest.json", "{\"models\":2}"},
};

mode_t mode_of(const fs::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  // Keeps the permission bits together with the set-id and sticky bits and drops the file type, so
  // a comparison with 0700 also fails on an unexpected special bit.
  return st.st_mode & 07777;
}

// Every path below `dir` with its modification time, in nanoseconds.
std::map<std::string, long long> mtimes(const fs::path& dir) {
  // The directory passed in is not listed itself, only what lies below it. Directories are
  // included, so a temporary entry that is made and removed again shows as a changed time on its
  // parent.
  std::map<std::string, long long> times;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st{};
    ::lstat(entry.path().c_str(), &st);
    times[entry.path().string()] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return times;
}

bool holds_temporary(const fs::path& namespace_directory) {
  // A missing namespace directory counts as holding nothing. The iterator would throw on it, and a
  // cancelled publish may end before the directory is made.
  if (!fs::exists(namespace_directory)) return false;
  for (const auto& entry : fs::directory_iterator(namespace_directory)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

TEST(ArtifactBundles, PublishLaysTheBundleOutAndItsFilesResolve) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "nested/ForgeCache";  // missing directories of the root are made
  const Digest d = digest(1);
  // The bundle's directory name is the digest in hexadecimal, and the locator is "generated/", the
  // namespace, '/' and that same name.
  const std::string hex = veva_varu::hex::encode(d);
  const Published p = publish(root, "forge-models", d, kModels);
  ASSERT_EQ(p.status, ab::kDone);
  EXPECT_EQ(p.locator, "generated/forge-models/" + hex);
  const fs::path bundle = fs::path(root) / "forge-models" / hex;
  // Each directory level is checked by itself, because a mode that is right on the bundle says
  // nothing about the directories made above and below it.
  EXPECT_EQ(mode_of(fs::path(root) / "forge-models"), 0700u);
  EXPECT_EQ(mode_of(bundle), 0700u);
  EXPECT_EQ(mode_of(bundle / "models"), 0700u);
  EXPECT_EQ(mode_of(bundle / "models/lod"), 0700u);
  // Checks every file twice: directly on disk, and through the resolver with the file's path added
  // to the published locator. Both have to lead to the same place.
  for (const File& f : kModels) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(qorv_testing::read_text(bundle / f.path), f.bytes);
    EXPECT_EQ(mode_of(bundle / f.path), 0600u);
    char resolved[4096];
    ASSERT_EQ(qorv_native::resolve_artifact_locator(root, p.locator + "/" + f.path, resolved, sizeof resolved), 1);
    EXPECT_EQ(fs::path(resolved), bundle / f.path);
  }
  EXPECT_FALSE(holds_temporary(fs::path(root) / "forge-models"));
}

TEST(ArtifactBundles, ASecondPublishOfTheSameBundleWritesNothing) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  const Published first = publish(root, "forge", digest(2), kModels);
  ASSERT_EQ(first.status, ab::kDone);
  const auto before = mtimes(dir.path());
  // The pause separates the two publishes in time, so that a rewrite would get a visibly different
  // modification time even where the file system's clock is coarse.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Published second = publish(root, "forge", digest(2), kModels);
  ASSERT_EQ(second.status, ab::kDone);
  EXPECT_EQ(second.locator, first.locator);
  EXPECT_EQ(mtimes(dir.path()), before) << "no file or directory was touched";
}

TEST(ArtifactBundles, OtherContentsUnderAPublishedDigestConflict) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  ASSERT_EQ(publish(root, "forge", digest(3), kModels).status, ab::kDone);
  std::vector<File> changed = kModels;
  // The new manifest has the same 12 bytes in length as the old one, so a comparison of sizes
  // alone would miss the change.
  changed[2].bytes = "{\"models\":3}";
  EXPECT_EQ(publish(root, "forge", digest(3), changed).status, ab::kConflict);
  // Here the conflict comes from a path the bundle does not hold, not from different bytes under a
  // known path.
  std::vector<File> another = {{"models/other.qvmt", "x"}};
  EXPECT_EQ(publish(root, "forge", digest(3), another).status, ab::kConflict);
  const fs::path bundle = fs::path(root) / "forge" / veva_varu::hex::encode(digest(3));
  EXPECT_EQ(qorv_testing::read_text(bundle / "manifest.json"), "{\"models\":2}") << "the bundle stays as it was";
  EXPECT_FALSE(fs::exists(bundle / "models/other.qvmt"));

  // Extra files in a bundle are not examined: a subset compares equal.
  qorv_testing::write_text(bundle / "extra.txt", "left by hand");
  EXPECT_EQ(publish(root, "forge", digest(3), {kModels[1]}).status, ab::kDone);

  // A file where the bundle belongs.
  fs::create_directories(fs::path(root) / "forge");
  // The name is taken by a regular file, so there is no bundle to compare with. The publish must
  // report a conflict and leave no temporary directory behind.
  qorv_testing::write_text(fs::path(root) / "forge" / veva_varu::hex::encode(digest(4)), "not a bundle");
  EXPECT_EQ(publish(root, "forge", digest(4), kModels).status, ab::kConflict);
  EXPECT_FALSE(holds_temporary(fs::path(root) / "forge"));
}

TEST(ArtifactBundles, RefusalRows) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  std::vector<File> many;
  // One entry more than the limit. The first 32 are copied out for the publish that must succeed
  // at the limit.
  for (int i = 0; i < 33; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::vector<File> thirty_two(many.begin(), many.begin() + 32);
  // A regular file that one row uses as if it were a directory on the way to its root.
  qorv_testing::write_text(dir / "a-file", "");
  struct Row {
    const char* name;
    int status;
    int expected;
  };
  // The publishes run while this array is being built, and the loop below only compares their
  // results. Apart from the rows about the root itself, all share one root. In the capacity row
  // the locator is "generated/forge/" with 16 bytes plus 64 digits, 80 in all, so 79 is one byte
  // short.
  const Row rows[] = {
      {"all-zero digest", publish(root, "forge", Digest{}, kModels).status, ab::kInvalid},
      {"upper-case namespace", publish(root, "Forge", digest(5), kModels).status, ab::kInvalid},
      {"33-byte namespace", publish(root, std::string(33, 'n'), digest(5), kModels).status, ab::kInvalid},
      {"empty namespace", publish(root, "", digest(5), kModels).status, ab::kInvalid},
      {"33 entries", publish(root, "forge", digest(5), many).status, ab::kInvalid},
      {"no entries", publish(root, "forge", digest(5), {}).status, ab::kInvalid},
      {"a repeated path", publish(root, "forge", digest(5), {{"a/b", "1"}, {"a/b", "2"}}).status, ab::kInvalid},
      {"empty contents", publish(root, "forge", digest(5), {{"a/b", ""}}).status, ab::kInvalid},
      {"a .. segment", publish(root, "forge", digest(5), {{"a/../b", "1"}}).status, ab::kInvalid},
      {"a . segment", publish(root, "forge", digest(5), {{"./b", "1"}}).status, ab::kInvalid},
      {"a leading slash", publish(root, "forge", digest(5), {{"/b", "1"}}).status, ab::kInvalid},
      {"a backslash", publish(root, "forge", digest(5), {{"a\\b", "1"}}).status, ab::kInvalid},
      {"a path of 161 bytes", publish(root, "forge", digest(5), {{std::string(161, 'p'), "1"}}).status, ab::kInvalid},
      {"a locator that does not fit the buffer",
       publish(root, "forge", digest(5), kModels, nullptr, nullptr, 79).status, ab::kNoRoom},
      {"no artifacts root", publish("", "forge", digest(5), kModels).status, ab::kNoRoot},
      {"a relative root", publish("relative/ForgeCache", "forge", digest(5), kModels).status, ab::kFailed},
      {"a drive-prefixed root", publish("C:/ForgeCache", "forge", digest(5), kModels).status, ab::kFailed},
      {"a root through a file", publish(dir / "a-file/ForgeCache", "forge", digest(5), kModels).status, ab::kFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.status, row.expected);
  }
  // This check has to come before the publishes below, which succeed and create the root.
  EXPECT_FALSE(fs::exists(root)) << "no refused publish touched the disk";
  EXPECT_EQ(publish(root, "forge", digest(5), thirty_two).status, ab::kDone) << "32 entries are the most";
  // The longest accepted path, one byte shorter than the refused one in the rows.
  EXPECT_EQ(publish(root, "forge", digest(6), {{std::string(160, 'p'), "1"}}).status, ab::kDone);

  // Records the logic could not build: a null path or contents pointer, a
  // path length of 2^32.
  const std::vector<File> one = {{"a", "1"}};
  // The records are edited in place between the calls, so each call starts from a valid record
  // with one field spoiled.
  Records records(one);
  std::array<char, 240> out{};
  std::uint64_t length = 0;
  const auto publish_records = [&] {
    return bundlePublish(root.c_str(), "forge", 5, digest(7).data(), records.bytes.data(), 1, out.data(), out.size(),
                         &length, nullptr, nullptr);
  };
  b::store_u64(records.record(0), ab::entry::kPathLength, 1ULL << 32);
  EXPECT_EQ(publish_records(), ab::kInvalid);
  // The length is put back first, so that the null contents pointer is the only thing wrong in the
  // next call.
  b::store_u64(records.record(0), ab::entry::kPathLength, 1);
  b::store_pointer(records.record(0), ab::entry::kContents, nullptr);
  EXPECT_EQ(publish_records(), ab::kInvalid);
  // A null root is an invalid argument here, while an empty root gives kNoRoot and a writer treats
  // both as kNoRoot.
  EXPECT_EQ(bundlePublish(nullptr, "forge", 5, digest(7).data(), records.bytes.data(), 1, out.data(), out.size(),
                          &length, nullptr, nullptr),
            ab::kInvalid);
}

TEST(ArtifactBundles, WritersPublishOnlyTheirNamespace) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  // The acquire call fills this 32-byte record with a version, a size, a context pointer and the
  // functions that take the context.
  alignas(8) std::array<std::uint8_t, 32> writer{};
  ASSERT_EQ(bundleWriterAcquire(root.c_str(), "forge", 5, writer.data()), ab::kDone);
  EXPECT_EQ(b::load_u32(writer.data(), 0), ab::writer::kVersion);
  EXPECT_EQ(b::load_u32(writer.data(), 4), ab::writer::kSize);
  // The context has to be passed to each function loaded from the record, and it must not be used
  // after the destroy call below.
  void* const context = b::load_pointer(writer.data(), ab::writer::kContext);
  const auto publish_fn = b::load_function<ab::writer::PublishFunction>(writer.data(), ab::writer::kPublish);
  Records records(kModels);
  std::array<char, 240> out{};
  std::uint64_t length = 0;
  EXPECT_EQ(publish_fn(context, "forge", 5, digest(8).data(), records.bytes.data(), 3, out.data(), out.size(), &length,
                       nullptr, nullptr),
            ab::kDone);
  EXPECT_EQ(std::string(out.data(), length), "generated/forge/" + veva_varu::hex::encode(digest(8)));
  EXPECT_EQ(publish_fn(context, "other", 5, digest(9).data(), records.bytes.data(), 3, out.data(), out.size(), &length,
                       nullptr, nullptr),
            ab::kInvalid);
  // "forg" is the first four bytes of the writer's namespace. It must be refused, so the
  // comparison has to cover the length as well as the bytes.
  EXPECT_EQ(publish_fn(context, "forg", 4, digest(9).data(), records.bytes.data(), 3, out.data(), out.size(), &length,
                       nullptr, nullptr),
            ab::kInvalid);
  // The last use of this context. The record still holds its old bytes afterwards, which the next
  // check relies on.
  b::load_function<ab::writer::DestroyFunction>(writer.data(), ab::writer::kDestroy)(context);

  const std::array<std::uint8_t, 32> zero{};
  // The record is full from the first acquire, so comparing it with zeros shows that a refused
  // acquire clears it.
  EXPECT_EQ(bundleWriterAcquire("", "forge", 5, writer.data()), ab::kNoRoot);
  EXPECT_EQ(writer, zero);
  EXPECT_EQ(bundleWriterAcquire(nullptr, "forge", 5, writer.data()), ab::kNoRoot);
  EXPECT_EQ(bundleWriterAcquire(root.c_str(), "Forge", 5, writer.data()), ab::kInvalid);
  // The root is 1 + 4,095 = 4,096 bytes long before anything is added to it.
  EXPECT_EQ(bundleWriterAcquire(("/" + std::string(4095, 'r')).c_str(), "forge", 5, writer.data()), ab::kNoRoom);
  EXPECT_EQ(bundleWriterAcquire(root.c_str(), "forge", 5, nullptr), ab::kInvalid);
  EXPECT_EQ(writer, zero);
}


TEST(ArtifactBundles, CancellingAtAnyQuestionLeavesNoTemporaryDirectory) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  // A threshold that is never reached, so this publish runs to its end and only counts the
  // questions.
  CancelAt count{1000000};
  ASSERT_EQ(publish(root, "forge", digest(10), kModels, &count, &CancelAt::answer).status, ab::kDone);
  const int questions = count.asked;
  EXPECT_GE(questions, 6) << "before the work, before each piece, after each file and before the rename";
  // Cancels once at each question the full run asked. Digest 11 is never published, so every pass
  // starts without a bundle and follows the same path as the counting run, up to the last
  // question.
  for (int at = 1; at <= questions; ++at) {
    SCOPED_TRACE(at);
    CancelAt cancel{at};
    EXPECT_EQ(publish(root, "forge", digest(11), kModels, &cancel, &CancelAt::answer).status, ab::kCancelled);
    // The bundle itself must be missing too, since a cancel at the last question comes when all
    // files are already written.
    EXPECT_FALSE(holds_temporary(fs::path(root) / "forge"));
    EXPECT_FALSE(fs::exists(fs::path(root) / "forge" / veva_varu::hex::encode(digest(11))));
  }
}

TEST(ArtifactBundles, TwoThreadsPublishingOneBundleBothSucceed) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  // Each round takes a new digest, 100 to 119, so both threads race to create the bundle instead
  // of finding one from an earlier round.
  for (std::uint8_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(static_cast<int>(round));
    std::atomic<bool> go{false};
    Published results[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        // Both threads spin here until the flag is set, which brings their publishes close
        // together. Without it the first could be done before the second has started.
        while (!go.load()) {
        }
        // `t` is captured by value because the loop variable changes while the threads run. Each
        // thread writes only its own slot, and the joins come before the slots are read.
        results[t] = publish(root, "race", digest(static_cast<std::uint8_t>(100 + round)), kModels);
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(results[0].status, ab::kDone);
    EXPECT_EQ(results[1].status, ab::kDone);
    EXPECT_EQ(results[0].locator, results[1].locator);
  }
  EXPECT_FALSE(holds_temporary(fs::path(root) / "race"));
}

// A 32-entry publish killed at random moments: the bundle is absent or whole.
TEST(ArtifactBundles, PublishesKilledAtRandomMomentsLeaveNoBundleOrAllOfIt) {
  qorv_testing::ScratchDirectory dir;
  const std::string root = dir / "ForgeCache";
  std::vector<File> files;
  for (int i = 0; i < 32; ++i) {
    // Spreads the files over four directories of eight, with sizes from 20,000 to 50,907 bytes, so
    // that a kill can land between files, inside one or between directories.
    files.push_back({"part/" + std::to_string(i / 8) + "/entry-" + std::to_string(i) + ".bin",
                     std::string(20000 + i * 997, static_cast<char>('a' + i % 26))});
  }
  // Kills land anywhere in a publish: the delays reach past the time one
  // takes on this disk.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(publish(root, "crash", digest(255), files).status, ab::kDone);
  // The measured time sets the longest delay: a publish of 10 ms allows delays of up to 15 ms, so
  // some rounds can finish before the kill.
  const auto one = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // Each round publishes its own digest; 255 is the timing run's.
  int whole = 0;
  int killed = 0;
  // Rounds go on until at least one publish was killed and at least one bundle was whole, or the
  // limit is reached. The limit of 200 keeps the cast to eight bits from repeating a digest or
  // meeting 255.
  qorv_testing::run_crash_rounds_until(
      {.rounds = 16, .max_rounds = 200, .seed = 0xb0d1e, .max_delay = one * 3 / 2},
      [&] { return killed > 0 && whole > 0; },
      [&](int round) { publish(root, "crash", digest(static_cast<std::uint8_t>(round)), files); },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        // A round can count as both killed and whole, when the kill lands after the bundle has
        // reached its final name.
        if (round.killed) ++killed;
        const fs::path bundle =
            fs::path(root) / "crash" / veva_varu::hex::encode(digest(static_cast<std::uint8_t>(round.round)));
        // A missing bundle is a valid outcome. One that exists must hold all 32 files with their
        // full contents.
        if (!fs::exists(bundle)) return;
        ++whole;
        for (const File& f : files) EXPECT_EQ(qorv_testing::read_text(bundle / f.path), f.bytes) << f.path;
      });
  // Without both outcomes the rounds would prove nothing about an interrupted publish or a
  // finished one, so either count at zero fails the test.
  EXPECT_GT(killed, 0) << "some publishes were interrupted";
  EXPECT_GT(whole, 0) << "and some were finished";
}

}  // namespace

}  // namespace artifact_bundles_test
