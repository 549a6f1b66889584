// The logic half of the content source and the content store against
// scripted host functions: what each operation refuses before the host, how
// every status maps, which host answers break the contract, that buffers are
// zeroed on failure, and the writer record's checks and ownership. The same
// operations over the real store are tested with the native storage and on
// the real host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/content_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace content_store_logic_test {
namespace {

namespace cg = content;
namespace b = bytes;
using qorv_host_api::ContentCommit;
using qorv_host_api::ContentCommitPoll;
using qorv_host_api::ContentPackageRef;
using qorv_host_api::ContentStoreError;
using qorv_host_api::ContentStoreLocation;
using qorv_host_api::HostGroup;
using Kind = ContentStoreError::Kind;
using scripted::fn;

// What the scripted store saw and answers.
struct ScriptedStore {
  // The tests for refused arguments compare this with 0 to prove that the host was not asked.
  int calls = 0;
  std::int32_t status = 0;
  // Written out as it stands and not worked out from the arguments, so a test can make the host
  // report a wrong length.
  std::uint64_t out_length = 0;  // staged, new length, read length
  std::uint32_t which = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Poll answers.
  ContentPackageRef polled;
  std::int32_t code = 0;
  std::uint32_t state = 0;
};
// Shared by all the store functions below. Its address is also the group's context, though the
// functions reach it by name and ignore that argument.
ScriptedStore g_store;

// The out value is written even when the status is an error, so the logic has to decide by the
// status first.
std::int32_t open_stage(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t size, std::uint64_t* out) {
  ++g_store.calls;
  g_store.size = size;
  *out = g_store.out_length;
  return g_store.status;
}
std::int32_t append_stage(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t, std::uint64_t offset,
                          const std::uint8_t*, std::uint64_t, std::uint64_t* out) {
  ++g_store.calls;
  g_store.offset = offset;
  *out = g_store.out_length;
  return g_store.status;
}
std::int32_t read_store(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t, std::uint32_t which,
                        std::uint8_t* buffer, std::uint64_t length, std::uint64_t* out) {
  ++g_store.calls;
  g_store.which = which;
  // Fills the buffer even when the status is a failure. A zero seen afterwards must come from the
  // logic wiping it.
  std::memset(buffer, 0x5A, length);
  *out = g_store.out_length;
  return g_store.status;
}
// Serves commit, discard and start of a commit, which share this signature. The tests tell them
// apart only by the operation they call.
std::int32_t package_call(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t size) {
  ++g_store.calls;
  g_store.size = size;
  return g_store.status;
}
// Has no output length, unlike read_store: the status alone says whether the whole range was read.
std::int32_t read_range(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t, std::uint32_t which,
                        std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length) {
  ++g_store.calls;
  g_store.which = which;
  g_store.offset = offset;
  std::memset(buffer, 0x5A, length);
  return g_store.status;
}
// The status tells whether the poll worked, while code carries the result of the commit being
// polled. The two can differ: status 0 with code -5 is a good poll of a failed commit.
std::int32_t poll_commit(void*, std::uint8_t* id, std::uint8_t* digest, std::uint64_t* size, std::int32_t* code,
                         std::uint32_t* state) {
  ++g_store.calls;
  std::memcpy(id, g_store.polled.identity.data(), 32);
  std::memcpy(digest, g_store.polled.digest.data(), 32);
  *size = g_store.polled.size;
  *code = g_store.code;
  *state = g_store.state;
  return g_store.status;
}

RawProductHost store_host() {
  HostServicesTableV1 table;
  // The order sets the slots: five base functions, then the range read, then the pair that starts
  // and polls a commit. The size 80 is a 16-byte head plus 8 * 8.
  const HostFunction functions[] = {fn(&open_stage),   fn(&append_stage), fn(&read_store),
                                    fn(&package_call), fn(&package_call), fn(&read_range),
                                    fn(&package_call), fn(&poll_commit)};
  table.write_group(HostGroup::ContentStore, 1, 80, &g_store, functions);
  return std::move(*RawProductHost::read(table.data()));
}

ContentPackageRef package(std::uint64_t size) {
  ContentPackageRef p;
  // Identity and digest start with different bytes, so mixing them up changes the package and
  // fails a comparison.
  p.identity[0] = 1;
  p.digest[0] = 2;
  p.size = size;
  return p;
}

ContentStoreError error(Kind kind, std::int32_t status = 0) { return {kind, status}; }

class ContentStoreLogic : public ::testing::Test {
 protected:
  // Assigns over the global instead of replacing it, so the address stored in the table stays
  // valid.
  void SetUp() override { g_store = ScriptedStore{}; }
  RawProductHost host_ = store_host();
};

TEST_F(ContentStoreLogic, HostStatusesMapToTheirErrors) {
  // One status is sent through every store operation. -11 and 2 have no meaning of their own, so
  // they become HostRejected and keep the number. 1 is left out because open and commit treat it
  // as a success.
  const std::vector<std::pair<std::int32_t, ContentStoreError>> rows = {
      {-1, error(Kind::Unavailable)},  {-2, error(Kind::InvalidArgument)}, {-3, error(Kind::Io)},
      {-4, error(Kind::InvalidFile)},  {-5, error(Kind::Mismatch)},        {-6, error(Kind::HashMismatch)},
      {-7, error(Kind::TooLarge)},     {-8, error(Kind::Capacity)},        {-9, error(Kind::Busy)},
      {-10, error(Kind::Cancelled)},   {-11, error(Kind::HostRejected, -11)}, {2, error(Kind::HostRejected, 2)},
  };
  const auto p = package(100);
  for (const auto& [status, expected] : rows) {
    SCOPED_TRACE(status);
    g_store.status = status;
    EXPECT_EQ(host_.open_content_stage(p).error(), expected);
    EXPECT_EQ(host_.commit_content_stage(p).error(), expected);
    EXPECT_EQ(host_.discard_content_stage(p).error(), expected);
    EXPECT_EQ(host_.start_content_stage_commit(p).error(), expected);
    EXPECT_EQ(host_.poll_content_stage_commit().error(), expected);
    const std::array<std::uint8_t, 10> chunk{};
    EXPECT_EQ(host_.append_content_stage(p, 0, chunk).error(), expected);
    // Exactly as long as the package. Any shorter buffer would be refused before the host and hide
    // the mapped error.
    std::vector<std::uint8_t> whole(100, 1);
    EXPECT_EQ(host_.read_content_store(p, ContentStoreLocation::Package, whole).error(), expected);
    EXPECT_EQ(whole, std::vector<std::uint8_t>(100, 0)) << "zeroed on failure";
    std::vector<std::uint8_t> range(10, 1);
    // Bytes 5 to 15 lie inside the 100, so only the status can make this fail.
    EXPECT_EQ(host_.read_content_store_range(p, ContentStoreLocation::Staged, 5, range).error(), expected);
    EXPECT_EQ(range, std::vector<std::uint8_t>(10, 0));
  }
}

TEST_F(ContentStoreLogic, ArgumentsRefusedWithoutAHostCall) {
  // One byte more than 64 KiB (65,536), the limit for one chunk or one range.
  const std::array<std::uint8_t, 65537> big{};
  std::vector<std::uint8_t> buffer(65537, 1);
  // Larger than 65,537, so a chunk that is too long still lies inside the package. It then fails
  // with Capacity for the chunk limit and not with InvalidArgument for the package size.
  const auto p = package(200000);
  struct Row {
    const char* name;
    std::function<std::optional<ContentStoreError>()> call;
    ContentStoreError expected;
  };
  // The operations return different success types; this reduces them to the error alone so they
  // fit in one table. An unexpected success becomes an empty value and fails the comparison.
  const auto err = [](auto result) -> std::optional<ContentStoreError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The edges are off by one: 16,777,217 is 16 MiB plus one, and 199,991 + 10 = 200,001 is one
  // past the size. The overflow row adds 2 to the largest 64-bit offset, which wraps to 1, so a
  // plain check of the sum against the size would let it through.
  const std::vector<Row> rows = {
      {"size 0", [&] { return err(host_.open_content_stage(package(0))); }, error(Kind::InvalidArgument)},
      {"size above 16 MiB", [&] { return err(host_.commit_content_stage(package(16777217))); },
       error(Kind::InvalidArgument)},
      {"discard of size 0", [&] { return err(host_.discard_content_stage(package(0))); }, error(Kind::InvalidArgument)},
      {"start of size 0", [&] { return err(host_.start_content_stage_commit(package(0))); },
       error(Kind::InvalidArgument)},
      {"an empty chunk", [&] { return err(host_.append_content_stage(p, 0, {})); }, error(Kind::InvalidArgument)},
      {"a chunk of 65,537 bytes", [&] { return err(host_.append_content_stage(p, 0, big)); }, error(Kind::Capacity)},
      {"a chunk one byte past the size",
       [&] { return err(host_.append_content_stage(p, 200000 - 9, std::span(big).first(10))); },
       error(Kind::InvalidArgument)},
      {"an offset past the size", [&] { return err(host_.append_content_stage(p, 200001, std::span(big).first(1))); },
       error(Kind::InvalidArgument)},
      {"an offset that overflows",
       [&] { return err(host_.append_content_stage(p, ~std::uint64_t{0}, std::span(big).first(2))); },
       error(Kind::InvalidArgument)},
      {"a read buffer shorter than the size",
       [&] { return err(host_.read_content_store(p, ContentStoreLocation::Package, std::span(buffer).first(100))); },
       error(Kind::InvalidArgument)},
      {"an empty range", [&] { return err(host_.read_content_store_range(p, ContentStoreLocation::Staged, 0, {})); },
       error(Kind::InvalidArgument)},
      {"a range of 65,537 bytes",
       [&] { return err(host_.read_content_store_range(p, ContentStoreLocation::Staged, 0, buffer)); },
       error(Kind::Capacity)},
      {"a range past the size",
       [&] {
         // 199,999 + 2 = 200,001, one past the end, although the first of the two bytes exists.
         return err(host_.read_content_store_range(p, ContentStoreLocation::Staged, 199999, std::span(buffer).first(2)));
       },
       error(Kind::InvalidArgument)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Filled with ones again for every row, because a refused read may zero the part it was given.
    buffer.assign(buffer.size(), 1);
    EXPECT_EQ(row.call(), row.expected);
    EXPECT_EQ(g_store.calls, 0) << "the host is not asked";
  }
  // Looks at what the last row left behind, a two-byte range. A row added after it would refill
  // the buffer and change what is checked here.
  EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 2, 0), 2) << "a refused range is zeroed";
}

TEST_F(ContentStoreLogic, HostAnswersThatBreakTheContract) {
  const auto p = package(1000);
  const auto invalid = error(Kind::InvalidHostResponse);
  // Open: the staged length must fit, and "present" must say the size.
  g_store.out_length = 999;
  // With status 0 any staged length up to the size is accepted, here 999 of 1,000, and the package
  // is not yet present.
  EXPECT_EQ(*host_.open_content_stage(p), (qorv_host_api::ContentStageOpen{999, false}));
  g_store.out_length = 1001;
  // 1,001 staged bytes cannot belong to a package of 1,000.
  EXPECT_EQ(host_.open_content_stage(p).error(), invalid);
  // For open, status 1 means the package is already present, and the length must then equal the
  // full size.
  g_store.status = 1;
  g_store.out_length = 1000;
  EXPECT_EQ(*host_.open_content_stage(p), (qorv_host_api::ContentStageOpen{1000, true}));
  g_store.out_length = 0;
  // Still status 1: "present" with a length of 0 contradicts itself.
  EXPECT_EQ(host_.open_content_stage(p).error(), invalid);
  // Append: the new end must be offset + length.
  g_store.status = 0;
  const std::array<std::uint8_t, 10> chunk{};
  g_store.out_length = 110;
  // 100 + 10 = 110 is the only end accepted; the 109 below is refused although it fits in the
  // package.
  EXPECT_EQ(*host_.append_content_stage(p, 100, chunk), 110u);
  EXPECT_EQ(g_store.offset, 100u);
  g_store.out_length = 109;
  EXPECT_EQ(host_.append_content_stage(p, 100, chunk).error(), invalid);
  // Reads: the length must be the size; the buffer is zeroed when it is not.
  std::vector<std::uint8_t> whole(1000);
  g_store.out_length = 1000;
  ASSERT_TRUE(host_.read_content_store(p, ContentStoreLocation::Staged, whole));
  EXPECT_EQ(g_store.which, 1u) << "the stage is 1";
  // The filler byte is still there, so a successful read is not wiped.
  EXPECT_EQ(whole[0], 0x5A);
  g_store.out_length = 999;
  EXPECT_EQ(host_.read_content_store(p, ContentStoreLocation::Package, whole).error(), invalid);
  EXPECT_EQ(g_store.which, 2u) << "the package is 2";
  EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), 1000);
  std::vector<std::uint8_t> range(100);
  // Reads bytes 900 to 1,000, so a range may end exactly at the size. out_length is still 999
  // here, which does not matter because a range read reports no length.
  ASSERT_TRUE(host_.read_content_store_range(p, ContentStoreLocation::Package, 900, range));
  EXPECT_EQ(g_store.offset, 900u);
  EXPECT_EQ(range[99], 0x5A);
  // Commit outcomes.
  g_store.status = 0;
  EXPECT_EQ(*host_.commit_content_stage(p), ContentCommit::Committed);
  g_store.status = 1;
  EXPECT_EQ(*host_.commit_content_stage(p), ContentCommit::AlreadyPresent);
  // Status 1 is a good answer for commit, but discard and start have no such outcome and reject it
  // with its number.
  EXPECT_EQ(host_.discard_content_stage(p).error(), error(Kind::HostRejected, 1));
  EXPECT_EQ(host_.start_content_stage_commit(p).error(), error(Kind::HostRejected, 1));
}

TEST_F(ContentStoreLogic, CommitPollStates) {
  const auto p = package(5000);
  const auto invalid = error(Kind::InvalidHostResponse);
  struct Row {
    const char* name;
    ContentPackageRef polled;
    std::int32_t code;
    std::uint32_t state;
    std::optional<ContentStoreError> error;  // of the poll itself
    // The defaults below let the idle and error rows leave out the fields that are not compared
    // for them.
    ContentCommitPoll::State expected_state = ContentCommitPoll::State::Idle;
    std::expected<ContentCommit, ContentStoreError> outcome = ContentCommit::Committed;
  };
  // State 0 is idle, 1 running and 2 finished. Idle must come with no package and no code, and
  // running with no code. When finished, the code is mapped like a commit status, so -5 is a
  // Mismatch in the outcome while the poll itself succeeds. A size of 0 or above 16 MiB gives
  // InvalidArgument and not InvalidHostResponse.
  const std::vector<Row> rows = {
      {"idle", {}, 0, 0, std::nullopt},
      {"idle with a package", p, 0, 0, invalid},
      {"idle with a code", {}, -5, 0, invalid},
      {"running", p, 0, 1, std::nullopt, ContentCommitPoll::State::Running},
      {"running with a code", p, -5, 1, invalid},
      {"running with size 0", package(0), 0, 1, error(Kind::InvalidArgument)},
      {"finished: committed", p, 0, 2, std::nullopt, ContentCommitPoll::State::Finished, ContentCommit::Committed},
      {"finished: present", p, 1, 2, std::nullopt, ContentCommitPoll::State::Finished, ContentCommit::AlreadyPresent},
      {"finished: mismatch", p, -5, 2, std::nullopt, ContentCommitPoll::State::Finished,
       std::unexpected(error(Kind::Mismatch))},
      {"finished: cancelled", p, -10, 2, std::nullopt, ContentCommitPoll::State::Finished,
       std::unexpected(error(Kind::Cancelled))},
      {"finished: an unknown code", p, -11, 2, std::nullopt, ContentCommitPoll::State::Finished,
       std::unexpected(error(Kind::HostRejected, -11))},
      {"finished: a positive code", p, 7, 2, std::nullopt, ContentCommitPoll::State::Finished,
       std::unexpected(error(Kind::HostRejected, 7))},
      {"finished with a size above 16 MiB", package(16777217), 0, 2, error(Kind::InvalidArgument)},
      {"an unknown state", p, 0, 3, invalid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_store.polled = row.polled;
    g_store.code = row.code;
    g_store.state = row.state;
    const auto polled = host_.poll_content_stage_commit();
    if (row.error) {
      EXPECT_EQ(polled.error(), *row.error);
      // A failed poll has no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->state, row.expected_state);
    // An idle poll names no package, so there is nothing more to compare.
    if (row.expected_state == ContentCommitPoll::State::Idle) continue;
    EXPECT_EQ(polled->package, row.polled);
    if (row.expected_state == ContentCommitPoll::State::Finished) {
      EXPECT_EQ(polled->code, row.code);
      // The raw code and the outcome derived from it are both kept, so the caller can still see
      // the number the host gave.
      EXPECT_EQ(polled->outcome, row.outcome);
    }
  }
}

TEST_F(ContentStoreLogic, WithoutTheGroupsEverythingIsUnavailable) {
  // The group is given no functions at all.
  auto bare = scripted::host_with(HostGroup::ContentStore, nullptr, {});
  const auto p = package(10);
  const auto unavailable = error(Kind::Unavailable);
  EXPECT_EQ(bare.open_content_stage(p).error(), unavailable);
  EXPECT_EQ(bare.commit_content_stage(p).error(), unavailable);
  EXPECT_EQ(bare.poll_content_stage_commit().error(), unavailable);
  EXPECT_EQ(bare.acquire_content_store_writer().error(), unavailable);
  std::vector<std::uint8_t> whole(10, 3);
  EXPECT_EQ(bare.read_content_store(p, ContentStoreLocation::Package, whole).error(), unavailable);
  // The buffer is cleared even though no host function could have written to it, so old contents
  // are never taken for a read.
  EXPECT_EQ(whole, std::vector<std::uint8_t>(10, 0));
  // A group of the five base functions only: no range read and no commit pair.
  HostServicesTableV1 table;
  const HostFunction base[] = {fn(&open_stage), fn(&append_stage), fn(&read_store), fn(&package_call),
                               fn(&package_call)};
  // The size 56 covers a 16-byte head and five slots. The later functions lie past it and must
  // count as absent.
  table.write_group(HostGroup::ContentStore, 1, 56, &g_store, base);
  auto small = std::move(*RawProductHost::read(table.data()));
  // Works because commit is one of the base five and the scripted status is 0.
  EXPECT_TRUE(small.commit_content_stage(p));
  std::vector<std::uint8_t> range(5);
  EXPECT_EQ(small.read_content_store_range(p, ContentStoreLocation::Package, 0, range).error(), unavailable);
  EXPECT_EQ(small.start_content_stage_commit(p).error(), unavailable);
  EXPECT_EQ(small.poll_content_stage_commit().error(), unavailable);
}

// The scripted writer record and what happened to it.
struct ScriptedWriter {
  std::int32_t acquire_status = 0;
  // The defaults describe a good record; each row of the test changes only what it wants to break.
  std::uint32_t version = cg::writer::kVersion;
  std::uint32_t size = cg::writer::kSize;
  // When one of these three is false, the pointer is left null in the record.
  bool context = true;
  bool publish = true;
  bool destroy = true;
  int destroyed = 0;
  std::int32_t publish_status = 0;
  std::uint64_t published = 0;
  // -1 means the cancel function was not called; a call stores its answer, here 0 or 1.
  int cancelled_answer = -1;
};
// The record's context points at this object. Rows are copied into it, so the pointer stays the
// same for all of them.
ScriptedWriter g_writer;

// Only counts, as the scripted writer owns nothing that would need freeing.
void destroy_writer(void* context) {
  EXPECT_EQ(context, &g_writer);
  ++g_writer.destroyed;
}
std::int32_t publish_writer(void*, const std::uint8_t*, const std::uint8_t*, std::uint64_t size,
                            const std::uint8_t* bytes, std::uint64_t count, void* token,
                            cg::writer::CancelledFunction cancelled) {
  EXPECT_EQ(size, count);
  g_writer.published = count;
  EXPECT_EQ(bytes[0], 0x42);
  // Asks once and stores the answer but does not act on it, so a publish succeeds even when
  // cancelling was requested.
  g_writer.cancelled_answer = cancelled(token);
  return g_writer.publish_status;
}
std::int32_t acquire_writer(void*, void* out) {
  // Zeroes the record first, so a part that is not set below reads as null.
  std::memset(out, 0, cg::writer::kSize);
  b::store_u32(out, 0, g_writer.version);
  b::store_u32(out, 4, g_writer.size);
  if (g_writer.context) b::store_pointer(out, cg::writer::kContext, &g_writer);
  if (g_writer.publish) b::store_function(out, cg::writer::kPublish, &publish_writer);
  if (g_writer.destroy) b::store_function(out, cg::writer::kDestroy, &destroy_writer);
  // The record is filled even when the status is a failure. This lets the test check that a writer
  // handed over with an error is still destroyed.
  return g_writer.acquire_status;
}

TEST(ContentStoreWriterLogic, RecordChecksOwnershipAndPublish) {
  const HostFunction acquire[] = {fn(&acquire_writer)};
  auto host = scripted::host_with(HostGroup::ContentStoreWriter, nullptr, acquire);
  struct Row {
    const char* name;
    ScriptedWriter writer;
    std::optional<ContentStoreError> error;
    // Refusing a record must still release what came with it, but that takes both the context and
    // the destroy function. Version 2 or a missing publish gives 1; no context or no destroy gives
    // 0.
    int destroyed;  // by the refusal
  };
  // In the last two rows the status decides the error: -8 becomes Capacity and -1 Unavailable. The
  // context alone decides whether there is something to destroy.
  const std::vector<Row> rows = {
      {"a good record", {}, std::nullopt, 0},
      {"version 2", {.version = 2}, error(Kind::InvalidHostResponse), 1},
      {"size 24", {.size = 24}, error(Kind::InvalidHostResponse), 1},
      {"no context", {.context = false}, error(Kind::InvalidHostResponse), 0},
      {"no publish", {.publish = false}, error(Kind::InvalidHostResponse), 1},
      {"no destroy", {.destroy = false}, error(Kind::InvalidHostResponse), 0},
      {"no memory", {.acquire_status = -8}, error(Kind::Capacity), 1},
      {"no root", {.acquire_status = -1, .context = false}, error(Kind::Unavailable), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_writer = row.writer;
    auto writer = host.acquire_content_store_writer();
    if (row.error) {
      EXPECT_EQ(writer.error(), *row.error);
      EXPECT_EQ(g_writer.destroyed, row.destroyed) << "what the host handed over is destroyed";
      continue;
    }
    ASSERT_TRUE(writer);
    std::vector<std::uint8_t> bytes(300, 0x42);
    // Already true before the call, so the host's question must be answered with 1. The result is
    // still Committed, because the logic passes the wish on and leaves the decision to the host.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(*(*writer)->publish(package(300), bytes, &cancel), ContentCommit::Committed);
    EXPECT_EQ(g_writer.published, 300u);
    EXPECT_EQ(g_writer.cancelled_answer, 1) << "the host reads the cancel token";
    g_writer.publish_status = 1;
    EXPECT_EQ(*(*writer)->publish(package(300), bytes, nullptr), ContentCommit::AlreadyPresent);
    // Without a cancel flag the host still gets a function it can call, and the answer is 0.
    EXPECT_EQ(g_writer.cancelled_answer, 0);
    g_writer.publish_status = -5;
    EXPECT_EQ((*writer)->publish(package(300), bytes, nullptr).error(), error(Kind::Mismatch));
    // Set back to 0 because the earlier publishes left 300 here, which would hide whether the next
    // one reached the host.
    g_writer.published = 0;
    // The package says 301 bytes but only 300 are given.
    EXPECT_EQ((*writer)->publish(package(301), bytes, nullptr).error(), error(Kind::InvalidArgument));
    EXPECT_EQ(g_writer.published, 0u) << "refused before the host";
    // Neither a failed nor a refused publish ends ownership; the writer stays usable until it is
    // dropped.
    EXPECT_EQ(g_writer.destroyed, 0);
    writer->reset();
    EXPECT_EQ(g_writer.destroyed, 1) << "destroyed exactly once when dropped";
  }
}

// The content read group.
struct ScriptedContent {
  std::uint32_t kind = 0;
  std::uint32_t status = 0;
  std::uint64_t size = 0;
  std::uint64_t written = 0;  // the length the second call reports
  int calls = 0;
};
ScriptedContent g_content;

// Answers in two steps: with a null buffer it reports the size, and with a buffer it fills it and
// reports the length written. Keeping size and written apart lets a test make the two calls
// disagree.
std::uint32_t read_content(void*, std::uint32_t kind, void* buffer, std::uint64_t capacity, std::uint64_t* out) {
  ++g_content.calls;
  g_content.kind = kind;
  if (buffer == nullptr) {
    *out = g_content.size;
    return g_content.status;
  }
  std::memset(buffer, 'p', capacity);
  *out = g_content.written;
  return g_content.status;
}

TEST(ContentSourceLogic, SizedReadsOfContentKinds) {
  const HostFunction read[] = {fn(&read_content)};
  auto host = scripted::host_with(HostGroup::ContentRead, nullptr, read);
  // A capacity of 16 makes the 17-byte content below just too large.
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(16);
  using qorv_host_api::ContentRead;
  using qorv_host_api::HostContentError;
  // Assigning a new value also sets the fields that are not named, such as calls, back to 0.
  g_content = {.status = 0, .size = 5, .written = 5};
  EXPECT_EQ(*host.read_content(2, buffer), ContentRead::Found);
  EXPECT_EQ(g_content.kind, 2u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ppppp");
  g_content = {.status = 1};
  EXPECT_EQ(*host.read_content(3, buffer), ContentRead::Absent);
  // The five bytes from the read before must be gone, so "absent" cannot leave old content behind.
  EXPECT_TRUE(buffer.empty());
  g_content = {.status = 0, .size = 17};
  // The error carries the capacity 16 and the needed size 17.
  EXPECT_EQ(host.read_content(1, buffer).error(), (HostContentError{HostContentError::Kind::Capacity, 16, 17}));
  g_content = {.status = 4};
  EXPECT_EQ(host.read_content(1, buffer).error(), (HostContentError{HostContentError::Kind::HostRejected, 0, 0, 4}));
  // The first call promises 5 bytes and the second reports 6, so neither number can be relied on
  // and the read is refused.
  g_content = {.status = 0, .size = 5, .written = 6};
  EXPECT_EQ(host.read_content(1, buffer).error(), HostContentError{HostContentError::Kind::InvalidHostResponse});
  EXPECT_TRUE(buffer.empty());
  // Looks at the memory behind the now empty buffer. Setting the length to 0 alone would leave the
  // host's bytes in place.
  EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + 5, [](std::uint8_t c) { return c == 0; }))
      << "what the host wrote is zeroed";
  auto bare = scripted::host_with(HostGroup::ContentRead, nullptr, {});
  // Without the group, content counts as absent and is not an error, unlike the store operations,
  // which answer Unavailable.
  EXPECT_EQ(*bare.read_content(2, buffer), ContentRead::Absent);
}

}  // namespace
}  // namespace content_store_logic_test
}  // namespace qorv_entry_abi
