// The content store through its native functions on a scratch root: the
// layout on disk, staging, reads, commits and their edge cases, pruning,
// unexpected objects, the writer, the commit worker and cancellation.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "content_store_fixture.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/content_commit_worker.h"

namespace content_store_test {
namespace {

using namespace content_store_test;
namespace b = qorv_entry_abi::bytes;
namespace wr = qorv_entry_abi::content::writer;

// Each test gets a new scratch directory, so nothing one test leaves on disk reaches another.
// Tests mix calls on store_ with files planted by hand under the same root; the path helpers build
// the expected layout without asking the store.
class ContentStore : public ::testing::Test {
 protected:
  // Neither component exists when a test begins, so the first open has to make both.
  fs::path root() const { return scratch_.path() / "library" / "MapLibrary"; }
  fs::path incoming() const { return root() / "Incoming"; }
  fs::path packages() const { return root() / "Packages"; }
  fs::path stage_path(const Package& p) const { return incoming() / p.stage_name(); }
  fs::path package_path(const Package& p) const { return packages() / p.package_name(); }

  // Members are initialised in this order: store_ calls root(), which reads scratch_, so scratch_
  // must stay first.
  qorv_testing::ScratchDirectory scratch_;
  Store store_{root().string()};
  // 200,000 bytes are three full 64 KiB chunks (196,608) and a short one of 3,392.
  Package package_ = make_package(200000, 1);
};

TEST_F(ContentStore, StagesAppendsAndCommitsIntoTheLayout) {
  std::uint64_t staged = 99;
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 0u) << "a fresh download";
  EXPECT_EQ(mode_of(scratch_.path() / "library"), 0700u) << "missing root components are made";
  EXPECT_EQ(mode_of(root()), 0700u);
  EXPECT_EQ(mode_of(incoming()), 0700u);
  EXPECT_EQ(mode_of(packages()), 0700u);

  std::uint64_t reached = 0;
  ASSERT_EQ(store_.append(package_, 0, 65536, &reached), 0);
  EXPECT_EQ(reached, 65536u);
  // A short chunk may come before the last one: 65,536 + 4,464 = 70,000 leaves the stage ending
  // off a chunk boundary.
  ASSERT_EQ(store_.append(package_, 65536, 4464, &reached), 0);
  EXPECT_EQ(reached, 70000u);
  EXPECT_EQ(mode_of(stage_path(package_)), 0600u);
  EXPECT_EQ(package_.stage_name().size(), 134u);
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 70000u) << "a resume starts where the stage ends";
  // 4,464 + 65,536 = 70,000, so this range ends exactly where the stage does.
  std::vector<std::uint8_t> range(65536);
  ASSERT_EQ(store_.range(package_, 1, 4464, range), 0);
  EXPECT_TRUE(std::equal(range.begin(), range.end(), package_.bytes.begin() + 4464)) << "a stage may be read short";
  std::vector<std::uint8_t> whole;
  EXPECT_EQ(store_.read(package_, 1, whole), -5) << "a partial stage does not verify";
  EXPECT_EQ(whole, std::vector<std::uint8_t>(package_.size(), 0)) << "and the buffer is zeroed";

  // The rest continues from there: 70,000 + 65,536 = 135,536, and the last 64,464 bytes reach
  // 200,000.
  ASSERT_EQ(store_.append(package_, 70000, 65536), 0);
  ASSERT_EQ(store_.append(package_, 135536, 64464, &reached), 0);
  EXPECT_EQ(reached, package_.size());
  ASSERT_EQ(store_.read(package_, 1, whole), 0);
  EXPECT_EQ(whole, package_.bytes);
  ASSERT_EQ(store_.commit(package_), 0);
  EXPECT_FALSE(fs::exists(stage_path(package_))) << "a commit removes its stage";
  EXPECT_EQ(package_.package_name().size(), 71u);
  ASSERT_EQ(store_.read(package_, 2, whole), 0);
  EXPECT_EQ(whole, package_.bytes);
  ASSERT_EQ(store_.range(package_, 2, package_.size() - 65536, range), 0);
  EXPECT_TRUE(std::equal(range.begin(), range.end(), package_.bytes.end() - 65536));
  ASSERT_EQ(store_.open(package_, staged), 1) << "already committed and verified";
  EXPECT_EQ(staged, package_.size());
  // -5 covers a missing stage as well as one that does not verify; the package being present does
  // not turn the answer into 1.
  EXPECT_EQ(store_.commit(package_), -5) << "no stage left to commit";
}

// The cases run in sequence on one store, so each relies on what the one before left on disk.
TEST_F(ContentStore, EdgeCases) {
  std::uint64_t staged = 0;
  std::uint64_t reached = 0;
  // An over-long stage is removed at open.
  ASSERT_EQ(store_.open(package_, staged), 0);
  // One byte over the size, 200,001: appends only add, so such a stage could never become the
  // package.
  auto longer = package_.bytes;
  longer.push_back(1);
  write_file(stage_path(package_), longer);
  EXPECT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 0u);
  EXPECT_FALSE(fs::exists(stage_path(package_)));

  // Appends only at the stage's end.
  EXPECT_EQ(store_.append(package_, 100, 10), -5) << "a non-zero offset without a stage";
  EXPECT_FALSE(fs::exists(stage_path(package_)));
  EXPECT_EQ(store_.append(package_, 0, 100, &reached), 0) << "offset 0 creates the stage";
  // The stage holds 100 bytes, so only offset 100 would be accepted; 50 and 101 miss it on either
  // side and must leave the length alone.
  EXPECT_EQ(store_.append(package_, 50, 10), -5) << "an offset before the end";
  EXPECT_EQ(store_.append(package_, 101, 10), -5) << "an offset beyond the end";
  EXPECT_EQ(fs::file_size(stage_path(package_)), 100u);
  // Bad arguments answer -2 and not -5: here one byte more than a 64 KiB chunk, below 199,990 + 11
  // = 200,001, one more than the package.
  EXPECT_EQ(store_.append(package_, 100, 65537), -2);
  EXPECT_EQ(store_.append(package_, package_.size() - 10, 11), -2) << "past the size";
  EXPECT_EQ(store_.discard(package_), 0);
  EXPECT_FALSE(fs::exists(stage_path(package_)));
  EXPECT_EQ(store_.discard(package_), 0) << "nothing to discard";

  // 256 well-formed packages are the limit; other names do not count.
  ASSERT_EQ(store_.stage(package_, package_.size()), 0);
  // Seeds 1000 to 1254 give 255 distinct identities. The files are empty, so the limit goes by
  // names and not by contents.
  for (int i = 0; i < 255; ++i) {
    write_file(packages() / (make_package(1, 1000 + static_cast<std::uint32_t>(i)).id_hex() + ".kelmap"), {});
  }
  write_file(packages() / "notes.txt", {});
  // Upper-case digits keep this name from counting, and an extra suffix does the same for the
  // directory below.
  write_file(packages() / (std::string(64, 'A') + ".kelmap"), {});
  fs::create_directories(packages() / (std::string(64, 'b') + ".kelmap.d"));
  write_file(packages() / (make_package(1, 5000).id_hex() + ".kelmap"), {});  // the 256th
  EXPECT_EQ(store_.commit(package_), -8);
  EXPECT_TRUE(fs::exists(stage_path(package_))) << "the stage stays";
  // 255 well-formed names remain and the commit adds the 256th, so the limit is reached but not
  // passed.
  fs::remove(packages() / (make_package(1, 5000).id_hex() + ".kelmap"));
  EXPECT_EQ(store_.commit(package_), 0) << "255 and the foreign names leave room";
}

TEST_F(ContentStore, CommittingOverAPresentPackage) {
  ASSERT_EQ(store_.stage(package_, package_.size()), 0);
  std::uint64_t staged = 0;
  // Appends do not need Packages, so this open makes sure the directory is there for the file
  // planted next.
  ASSERT_EQ(store_.open(package_, staged), 0);
  // A present package that verifies: the stage goes, the answer is 1.
  write_file(package_path(package_), package_.bytes);
  // 1 says that the package was there before; 0 is the answer of a commit that put it there.
  EXPECT_EQ(store_.commit(package_), 1);
  EXPECT_FALSE(fs::exists(stage_path(package_)));

  // A present package that does not verify: -6, the stage stays.
  ASSERT_EQ(store_.stage(package_, package_.size()), 0);
  auto damaged = package_.bytes;
  // One flipped bit at the same length, so the size cannot give the damage away.
  damaged[1000] ^= 1;
  fs::remove(package_path(package_));
  write_file(package_path(package_), damaged);
  // The complete stage does not replace the damaged file, which is still there for the open below
  // to report.
  EXPECT_EQ(store_.commit(package_), -6);
  EXPECT_TRUE(fs::exists(stage_path(package_)));
  EXPECT_EQ(store_.open(package_, staged), -6) << "a damaged package is reported at open too";
  fs::remove(package_path(package_));
  // An object of the wrong kind under a package's name is answered like damaged bytes, with -6,
  // whereas a link under a stage's name gives -4 in UnexpectedObjectsOnDisk.
  fs::create_directory(package_path(package_));
  EXPECT_EQ(store_.open(package_, staged), -6) << "not a regular file";
  EXPECT_EQ(store_.commit(package_), -6);
}

// Both failed commits here answer -5; what differs is the stage they leave, so the next open tells
// a caller where to continue. Appending can never repair a full-length stage, but it may still
// complete a shorter one.
TEST_F(ContentStore, ACompleteStageWithTheWrongBytesIsRemovedByTheCommit) {
  std::uint64_t staged = 0;
  ASSERT_EQ(store_.open(package_, staged), 0);
  auto wrong = package_.bytes;
  // Only the last byte changes, so the length is right and the content has to be checked to its
  // end.
  wrong[package_.size() - 1] ^= 0x80;
  write_file(stage_path(package_), wrong);
  // open answers with the length and does not object to the bytes, so the mismatch surfaces only
  // at the commit.
  ASSERT_EQ(store_.open(package_, staged), 0);
  ASSERT_EQ(staged, package_.size()) << "every resume would start at its end";
  EXPECT_EQ(store_.commit(package_), -5);
  EXPECT_FALSE(fs::exists(stage_path(package_))) << "so the commit removes it";
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 0u) << "and the next download starts from the beginning";

  // A shorter stage that fails for its length is a resumable prefix: kept.
  ASSERT_EQ(store_.append(package_, 0, 1000), 0);
  EXPECT_EQ(store_.commit(package_), -5);
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 1000u);
}

TEST_F(ContentStore, OpenKeepsTheSevenNewestOtherStages) {
  std::uint64_t staged = 0;
  // Makes Incoming, which the stages planted below need.
  ASSERT_EQ(store_.open(package_, staged), 0);
  // Plants a 3-byte stage of another package and sets its age; the name is returned for the
  // checks.
  const auto stage_at = [&](std::uint32_t seed, long seconds) {
    const Package p = make_package(10, seed);
    write_file(stage_path(p), std::vector<std::uint8_t>(3, 1));
    // Access time first, modification time second. Fixed seconds keep the ages independent of how
    // fast the test runs.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(stage_path(p).c_str(), times);
    return p.stage_name();
  };
  // Nine foreign stages of distinct ages: the two oldest go.
  std::vector<std::string> names;
  // Times run from 1700000000 to 1700000080 in steps of 10, so names[0] and names[1] are the
  // oldest, and 9 - 7 = 2 must go.
  for (std::uint32_t i = 0; i < 9; ++i) names.push_back(stage_at(100 + i, 1700000000 + 10 * static_cast<long>(i)));
  write_file(incoming() / "not-a-stage.part", {});
  ASSERT_EQ(store_.append(package_, 0, 10), 0);  // the stage being opened is older than all of them
  // If the opened stage were counted with the others, there would be ten and this one would be the
  // first to go.
  const timeval old[2] = {{1000, 0}, {1000, 0}};
  ::utimes(stage_path(package_).c_str(), old);
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 10u) << "the opened stage is never touched";
  EXPECT_FALSE(fs::exists(incoming() / names[0]));
  EXPECT_FALSE(fs::exists(incoming() / names[1]));
  for (std::size_t i = 2; i < 9; ++i) EXPECT_TRUE(fs::exists(incoming() / names[i])) << i;
  EXPECT_TRUE(fs::exists(incoming() / "not-a-stage.part")) << "other names are not stages";

  // Equal ages: the two greatest names go.
  for (const auto& n : names) fs::remove(incoming() / n);
  std::vector<std::string> equal;
  for (std::uint32_t i = 0; i < 9; ++i) equal.push_back(stage_at(200 + i, 1700000000));
  // Sorting puts the names in the order that breaks the tie: positions 0 to 6 stay, 7 and 8 go.
  std::sort(equal.begin(), equal.end());
  ASSERT_EQ(store_.open(package_, staged), 0);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_TRUE(fs::exists(incoming() / equal[i])) << i;
  EXPECT_FALSE(fs::exists(incoming() / equal[7]));
  EXPECT_FALSE(fs::exists(incoming() / equal[8]));
}

TEST_F(ContentStore, UnexpectedObjectsOnDisk) {
  std::uint64_t staged = 0;
  ASSERT_EQ(store_.open(package_, staged), 0);
  // A stage that is a symbolic link.
  write_file(scratch_.path() / "elsewhere", package_.bytes);
  // The target holds the package's exact bytes, so -4 comes from the object being a link and not
  // from its content.
  fs::create_symlink(scratch_.path() / "elsewhere", stage_path(package_));
  EXPECT_EQ(store_.open(package_, staged), -4);
  EXPECT_EQ(store_.append(package_, 0, 10), -4);
  EXPECT_EQ(store_.commit(package_), -4);
  EXPECT_EQ(store_.discard(package_), -4);
  std::vector<std::uint8_t> range(10);
  EXPECT_EQ(store_.range(package_, 1, 0, range), -4);
  // Removes the link and not its target; "elsewhere" serves again below as a plain file.
  fs::remove(stage_path(package_));
  // "Incoming" that is a file, "Packages" that is a symbolic link.
  fs::remove_all(incoming());
  write_file(incoming(), {});
  EXPECT_EQ(store_.open(package_, staged), -4);
  fs::remove(incoming());
  fs::remove_all(packages());
  fs::create_directory(scratch_.path() / "real-packages");
  fs::create_symlink(scratch_.path() / "real-packages", packages());
  EXPECT_EQ(store_.open(package_, staged), -4);
  // Incoming is a directory again by now, made by the failed open or by this append; the last case
  // below relies on it.
  EXPECT_EQ(store_.append(package_, 0, 10), 0) << "an append needs only Incoming";
  fs::remove(packages());
  // A root below a file.
  Store below_a_file((scratch_.path() / "elsewhere" / "root").string());
  EXPECT_EQ(below_a_file.open(package_, staged), -4);
  // A foreign stage that is a directory stops the pruning.
  fs::create_directory(incoming() / make_package(1, 77).stage_name());
  // One foreign stage is far below the seven that are kept, yet its type still matters.
  EXPECT_EQ(store_.open(package_, staged), -4);
}

TEST_F(ContentStore, ArgumentsAndTheRoot) {
  std::uint64_t out = 0;
  const auto& p = package_;
  // Each call down to the loop breaks one rule. The size of 10 does not match package_'s bytes,
  // which is no obstacle, as none of these calls gets as far as a digest check.
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(nullptr, p.identity.data(), p.digest.data(), 10, &out), -2);
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(store_.ctx(), nullptr, p.digest.data(), 10, &out), -2);
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(store_.ctx(), p.identity.data(), p.digest.data(), 0, &out), -2);
  // 16 MiB plus one byte.
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(store_.ctx(), p.identity.data(), p.digest.data(), 16777217, &out),
            -2);
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(store_.ctx(), p.identity.data(), p.digest.data(), 10, nullptr), -2);
  // 11 bytes, one more than the size of 10 used below, so the refused lengths are still backed by
  // real memory.
  std::vector<std::uint8_t> buffer(11, 0xAA);
  EXPECT_EQ(qorvApplicationHostReadContentStoreV1(store_.ctx(), p.identity.data(), p.digest.data(), 10, 3,
                                                  buffer.data(), 10, &out),
            -2);
  EXPECT_EQ(qorvApplicationHostReadContentStoreV1(store_.ctx(), p.identity.data(), p.digest.data(), 10, 1,
                                                  buffer.data(), 11, &out),
            -2);
  // 5 + 6 = 11 runs one byte past the size, although offset and length each fit by themselves.
  EXPECT_EQ(qorvApplicationHostReadContentStoreRangeV1(store_.ctx(), p.identity.data(), p.digest.data(), 10, 1, 5,
                                                       buffer.data(), 6),
            -2);
  EXPECT_EQ(buffer[0], 0) << "a refused range read zeroes the buffer";

  // White space alone counts as no root. The arguments are otherwise valid, so -1 is about the
  // root.
  for (const std::string root : {"", "   ", "\t\n"}) {
    Store none(root);
    EXPECT_EQ(none.open(p, out), -1);
    EXPECT_EQ(none.append(p, 0, 10), -1);
    EXPECT_EQ(none.commit(p), -1);
    EXPECT_EQ(none.discard(p), -1);
    std::vector<std::uint8_t> whole;
    EXPECT_EQ(none.read(p, 2, whole), -1);
    std::vector<std::uint8_t> range(10);
    EXPECT_EQ(none.range(p, 2, 0, range), -1);
    alignas(8) std::array<std::uint8_t, 32> record{};
    EXPECT_EQ(qorvApplicationHostAcquireContentStoreWriterV1(none.ctx(), record.data()), -1);
  }
  // Surrounding white space, backslashes and trailing slashes are normalised.
  Store spelled("  " + root().string() + "\\\\// ");
  // Opening through spelled and then finding the file with stage_path() shows that both spellings
  // lead to the same directory.
  ASSERT_EQ(spelled.open(p, out), 0);
  ASSERT_EQ(spelled.append(p, 0, 10), 0);
  EXPECT_TRUE(fs::exists(stage_path(p)));
  // A path that does not fit 4,095 bytes.
  Store deep(root().string() + "/" + std::string(4000, 'd'));
  // 4,001 characters after root(), 10 for "/Incoming/" and 134 for the stage name make 4,145
  // before the scratch path is counted. The answer is the -2 of a bad argument, not the -4 of an
  // unexpected object.
  EXPECT_EQ(deep.open(p, out), -2);
}

// The writer record and its publish from another thread.
class ContentStoreWriter : public ContentStore {
 protected:
  // Owns what the acquire call put into record; the destructor gives the context back. Keep one
  // Writer for each acquired record, as a copy would destroy the same context twice.
  struct Writer {
    alignas(8) std::array<std::uint8_t, 32> record{};
    void* context() const { return b::load_pointer(record.data(), wr::kContext); }
    std::int32_t publish(const Package& p, std::span<const std::uint8_t> bytes, wr::CancelledFunction cancel = nullptr,
                         void* token = nullptr) const {
      const auto fn = b::load_function<wr::PublishFunction>(record.data(), wr::kPublish);
      // The token goes before the cancel function here, the reverse of this method's parameters.
      return fn(context(), p.identity.data(), p.digest.data(), p.size(), bytes.data(), bytes.size(), token, cancel);
    }
    ~Writer() {
      // If nothing was acquired, record is still zeroed and there is no function to call.
      if (const auto destroy = b::load_function<wr::DestroyFunction>(record.data(), wr::kDestroy)) destroy(context());
    }
  };
};

// Cancels from the `at`-th question on; counts the questions.
struct CancelAt {
  std::atomic<int> asked{0};
  int at = 0;
  static int ask(void* self) {
    auto* c = static_cast<CancelAt*>(self);
    // Counts before comparing: with at = 3 the first two questions get 0, the third and later ones
    // 1.
    return ++c->asked >= c->at ? 1 : 0;
  }
};

TEST_F(ContentStoreWriter, PublishesWholePackagesFromAnyThread) {
  Writer writer;
  ASSERT_EQ(qorvApplicationHostAcquireContentStoreWriterV1(store_.ctx(), writer.record.data()), 0);
  EXPECT_EQ(b::load_u32(writer.record.data(), 0), 1u);
  EXPECT_EQ(b::load_u32(writer.record.data(), 4), 32u);
  std::int32_t result = 99;
  std::thread worker([&] { result = writer.publish(package_, package_.bytes); });
  // The join must come before result is read, as the worker thread writes it.
  worker.join();
  EXPECT_EQ(result, 0);
  std::vector<std::uint8_t> whole;
  ASSERT_EQ(store_.read(package_, 2, whole), 0);
  EXPECT_EQ(whole, package_.bytes);
  EXPECT_EQ(writer.publish(package_, package_.bytes), 1) << "already present";
  // The count is checked against the size first, so this is -2 and not the -5 of a digest
  // mismatch.
  EXPECT_EQ(writer.publish(package_, std::span(package_.bytes).first(10)), -2) << "a count other than the size";
  EXPECT_EQ(qorvApplicationHostAcquireContentStoreWriterV1(store_.ctx(), nullptr), -2);
}

TEST_F(ContentStoreWriter, BytesOfAnotherDigestAreRefusedBeforeTheDisk) {
  Writer writer;
  ASSERT_EQ(qorvApplicationHostAcquireContentStoreWriterV1(store_.ctx(), writer.record.data()), 0);
  auto wrong = package_.bytes;
  wrong[5] ^= 1;
  EXPECT_EQ(writer.publish(package_, wrong), -5);
  // Even the root is absent: acquiring a writer makes no directories, and publish compares the
  // digest before it makes one.
  EXPECT_FALSE(fs::exists(root())) << "nothing was made on disk";
}

TEST_F(ContentStoreWriter, KeepsAMatchingStagedPrefixAndDiscardsAnotherOne) {
  // 200,000 bytes: 25 hash steps, then one question per compared range and per
  // append. Cancelling at the first append shows what the stage became.
  const int hash_steps = 25;
  // The 25 belongs to 200,000 bytes and the store's hash step, so a change to either shifts both
  // thresholds below.
  std::uint64_t staged = 0;
  Writer writer;
  ASSERT_EQ(qorvApplicationHostAcquireContentStoreWriterV1(store_.ctx(), writer.record.data()), 0);

  ASSERT_EQ(store_.stage(package_, 70000), 0);
  // 70,000 staged bytes are compared in two ranges, 65,536 and 4,464. 25 + 2 + 1 = 28, so 27
  // questions pass and the first append is cancelled before it adds anything.
  CancelAt matching{.at = hash_steps + 2 + 1};
  EXPECT_EQ(writer.publish(package_, package_.bytes, &CancelAt::ask, &matching), -10);
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 70000u) << "a matching prefix is kept";

  auto other = package_.bytes;
  // Byte 100 lies in the first compared range, so the comparison ends after one question and the
  // threshold becomes 25 + 1 + 1 = 27.
  other[100] ^= 1;
  ASSERT_EQ(store_.discard(package_), 0);
  write_file(stage_path(package_), std::span(other).first(70000));
  CancelAt differing{.at = hash_steps + 1 + 1};
  EXPECT_EQ(writer.publish(package_, package_.bytes, &CancelAt::ask, &differing), -10);
  // The discard came before the cancelled append, so it stands although publish answered -10.
  ASSERT_EQ(store_.open(package_, staged), 0);
  EXPECT_EQ(staged, 0u) << "a prefix that differs is discarded";

  // The same differing prefix again, now without cancellation, so publish runs through to the
  // commit.
  write_file(stage_path(package_), std::span(other).first(70000));
  EXPECT_EQ(writer.publish(package_, package_.bytes), 0) << "and staging starts over";
  std::vector<std::uint8_t> whole;
  ASSERT_EQ(store_.read(package_, 2, whole), 0);
  EXPECT_EQ(whole, package_.bytes);
}

TEST_F(ContentStore, CancellationStopsLongOperations) {
  ASSERT_EQ(store_.stage(package_, package_.size()), 0);
  CancelAt always{.at = 1};
  // From here on the long calls through store_ put their questions to always, which says stop at
  // the first one.
  store_.context.cancel_context = &always;
  store_.context.cancel = &CancelAt::ask;
  EXPECT_EQ(store_.commit(package_), -10);
  std::vector<std::uint8_t> whole;
  EXPECT_EQ(store_.read(package_, 1, whole), -10);
  // Without the zeroing, the 0xAA filled in by Store::read could still show here.
  EXPECT_EQ(whole, std::vector<std::uint8_t>(package_.size(), 0));
  // 100 bytes fit one chunk, so even a single append can be cancelled.
  const Package other = make_package(100, 2);
  EXPECT_EQ(store_.append(other, 0, 100), -10);
  // always is a local that store_ outlives; clearing the function ends its use. The commit below
  // then succeeds, so the cancelled one left the stage whole.
  store_.context.cancel = nullptr;
  EXPECT_EQ(store_.commit(package_), 0);
}

// The worker has one slot: idle (0), queued or running (1), finished (2). The poll that reports 2
// also empties it, so a result is seen once and a new start is possible only after that.
TEST(ContentCommitWorker, HandsAFinishedCommitOverOnceThenIdles) {
  qorv_testing::ScratchDirectory scratch;
  const std::string root = scratch / "store";
  auto* worker = qorvApplicationContentCommitWorkerCreate(root.c_str());
  ASSERT_NE(worker, nullptr);
  // The worker takes only a path, so the stage is prepared through a separate Store on the same
  // root.
  Store store(root);
  const Package p = make_package(3 << 20, 9);
  ASSERT_EQ(store.stage(p, p.size()), 0);

  std::array<std::uint8_t, 32> id{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t size = 0;
  std::int32_t result = 0;
  std::uint32_t state = 9;
  ASSERT_EQ(qorvApplicationHostPollContentCommitV1(worker, id.data(), digest.data(), &size, &result, &state), 0);
  EXPECT_EQ(state, 0u);
  ASSERT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), 0);
  // Refused whether the first commit is queued, running or already done, so the outcome does not
  // depend on timing.
  EXPECT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), -9)
      << "the one slot is taken";
  int finished = 0;
  // Bounds the loop, so a commit that never finishes fails the check on finished instead of
  // stalling the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(qorvApplicationHostPollContentCommitV1(worker, id.data(), digest.data(), &size, &result, &state), 0);
    ASSERT_NE(state, 0u) << "queued, running or finished until polled";
    EXPECT_EQ(id, p.identity);
    EXPECT_EQ(digest, p.digest);
    EXPECT_EQ(size, p.size());
    if (state == 1) {
      EXPECT_EQ(result, 0);
      // The commit may finish between the poll and this start; the answer is -9 all the same,
      // since its result has not been collected.
      EXPECT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), -9);
    }
    // This poll has taken the result, so the loop must end here: another would find state 0 and
    // fail the check above.
    if (state == 2) ++finished;
  }
  ASSERT_EQ(finished, 1);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(qorvApplicationHostPollContentCommitV1(worker, id.data(), digest.data(), &size, &result, &state), 0);
  EXPECT_EQ(state, 0u) << "handed over once, then idle";
  EXPECT_EQ(id, (std::array<std::uint8_t, 32>{}));
  EXPECT_EQ(size, 0u);

  // A finished result that was not polled keeps the slot.
  ASSERT_EQ(store.stage(p, p.size()), 0);
  // The package is committed by now and has been staged again, so this commit meets a present
  // package and ends in 1.
  ASSERT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), 0);
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Peek without collecting: a second start is refused while the result waits.
    const std::int32_t again =
        qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size());
    ASSERT_EQ(again, -9);
    ASSERT_EQ(qorvApplicationHostPollContentCommitV1(worker, id.data(), digest.data(), &size, &result, &state), 0);
    if (state == 2) break;
  }
  EXPECT_EQ(result, 1) << "the package was already present";
  EXPECT_EQ(qorvApplicationHostPollContentCommitV1(worker, nullptr, digest.data(), &size, &result, &state), -2);
  EXPECT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), 0), -2);
  qorvApplicationContentCommitWorkerDestroy(worker);
  // Destroying null is accepted, so a caller need not test for a failed create first.
  qorvApplicationContentCommitWorkerDestroy(nullptr);
}

TEST(ContentCommitWorker, FinishedButUnpolledAlsoRefusesASecondStart) {
  qorv_testing::ScratchDirectory scratch;
  auto* worker = qorvApplicationContentCommitWorkerCreate((scratch / "store").c_str());
  ASSERT_NE(worker, nullptr);
  const Package p = make_package(10, 3);
  // Nothing was staged, so the commit has to fail; the start still answers 0, and the failure
  // arrives with the poll.
  ASSERT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the commit (of no stage) has long finished
  EXPECT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), -9);
  std::array<std::uint8_t, 32> id{};
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t size = 0;
  std::int32_t result = 0;
  std::uint32_t state = 0;
  // This single poll must find state 2, which is what the wait is for; the start above is refused
  // with or without it.
  ASSERT_EQ(qorvApplicationHostPollContentCommitV1(worker, id.data(), digest.data(), &size, &result, &state), 0);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(result, -5) << "there was no stage";
  // Collecting a failed result frees the slot just as collecting a successful one does.
  EXPECT_EQ(qorvApplicationHostStartContentCommitV1(worker, p.identity.data(), p.digest.data(), p.size()), 0);
  qorvApplicationContentCommitWorkerDestroy(worker);  // a queued commit completes first

  auto* unrooted = qorvApplicationContentCommitWorkerCreate(nullptr);
  ASSERT_NE(unrooted, nullptr);
  std::uint64_t staged = 0;
  // A worker also serves as the context of the store's calls. Without a root its creation
  // succeeds, and this open answers -1 as with the blank roots in ArgumentsAndTheRoot.
  EXPECT_EQ(qorvApplicationHostOpenContentStageV1(unrooted, p.identity.data(), p.digest.data(), p.size(), &staged),
            -1);
  qorvApplicationContentCommitWorkerDestroy(unrooted);
  // Unlike a missing root, one with a control character fails at creation, and so does one of
  // 4,096 bytes, one more than the limit of 4,095.
  EXPECT_EQ(qorvApplicationContentCommitWorkerCreate("bad\x01root"), nullptr);
  EXPECT_EQ(qorvApplicationContentCommitWorkerCreate(std::string(4096, 'r').c_str()), nullptr);
}

}  // namespace

}  // namespace content_store_test
