// A child process stages a 3 MiB package in 64 KiB chunks, resuming from what
// the store reports, and commits it; it is killed at random moments. After
// every kill the stage is a prefix of the package, or the package is
// committed and verifies; the next child resumes from there.
#include <gtest/gtest.h>

#include <chrono>

#include "content_store_fixture.h"
#include "qorv_testing/crash_harness.h"

namespace content_store_crash_test {
namespace {

using namespace content_store_test;

// What one writer run does: open, stage the rest, commit. 0 or 1 at the end.
std::int32_t stage_and_commit(Store& store, const Package& p) {
  std::uint64_t staged = 0;
  const std::int32_t opened = store.open(p, staged);
  if (opened != 0) return opened;
  for (std::uint64_t at = staged; at < p.size();) {
    const std::uint64_t n = std::min<std::uint64_t>(65536, p.size() - at);
    if (const std::int32_t appended = store.append(p, at, n); appended != 0) return appended;
    at += n;
  }
  return store.commit(p);
}

TEST(ContentStoreCrash, KilledWritersLeaveAPrefixOrAVerifiedPackage) {
  // A kill is not a power loss: what a killed process wrote stays in the page
  // cache whether or not it was flushed. The store's files go to memory where
  // the system offers it, so the per-chunk flushes cost nothing here.
  qorv_testing::ScopedEnvironment env;
  if (std::filesystem::is_directory("/dev/shm")) env.set("TMPDIR", "/dev/shm");
  qorv_testing::ScratchDirectory scratch;
  const std::string root = scratch / "store";
  // Kills are spread over a little more than one whole run.
  Store timing(scratch / "timing");
  const Package sample = make_package(3 << 20, 999);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(stage_and_commit(timing, sample), 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);

  std::uint32_t generation = 0;
  Package package = make_package(3 << 20, generation);
  int committed = 0;
  int resumed_mid_way = 0;
  int killed = 0;
  qorv_testing::run_crash_rounds_until(
      {.rounds = 100, .max_rounds = 400, .seed = 20240611, .max_delay = whole_run + std::chrono::microseconds(2000)},
      [&] { return killed > 30 && resumed_mid_way > 10 && committed > 0; },
      [&](int) {
        Store store(root);
        stage_and_commit(store, package);
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        if (round.killed) ++killed;
        Store store(root);
        std::uint64_t staged = 0;
        const std::int32_t opened = store.open(package, staged);
        ASSERT_TRUE(opened == 0 || opened == 1) << opened;
        if (opened == 1) {
          std::vector<std::uint8_t> whole;
          ASSERT_EQ(store.read(package, 2, whole), 0) << "a committed package verifies";
          ASSERT_EQ(whole, package.bytes);
          ++committed;
          package = make_package(3 << 20, ++generation);  // the next round starts another download
          return;
        }
        ASSERT_LE(staged, package.size());
        if (staged > 0 && staged < package.size()) ++resumed_mid_way;
        std::vector<std::uint8_t> piece;
        for (std::uint64_t at = 0; at < staged; at += piece.size()) {
          piece.resize(std::min<std::uint64_t>(65536, staged - at));
          ASSERT_EQ(store.range(package, 1, at, piece), 0);
          ASSERT_TRUE(std::equal(piece.begin(), piece.end(), package.bytes.begin() + static_cast<std::ptrdiff_t>(at)))
              << "the stage is a prefix of the package at " << at;
        }
      });
  EXPECT_GT(killed, 30);
  EXPECT_GT(resumed_mid_way, 10) << "kills land while staging";
  EXPECT_GT(committed, 0) << "and some writers get through";
  Store store(root);
  EXPECT_EQ(stage_and_commit(store, package), 0) << "the last one resumes and commits";
  std::vector<std::uint8_t> whole;
  EXPECT_EQ(store.read(package, 2, whole), 0);
}

}  // namespace

}  // namespace content_store_crash_test
