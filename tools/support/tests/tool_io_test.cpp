/*
 * Checks the reading, writing and reporting helpers of qorv_tool by calling them directly, with no
 * tool program started. The BoundedRead tests write small files into a temporary folder of their
 * own, pass the paths to the readers and writers, and look at the value or the typed error that
 * comes back. Some errors are followed on to the exit status and the message, since those are what
 * a caller of a tool sees. The ToolGuard tests need no files: they capture standard error and
 * compare its whole text.
 */
#include "qorv_tool/tool_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tool_io_test {
namespace {

namespace fs = std::filesystem;
using qorv_tool::ReadErrorKind;

// The folder name carries the process id, so test programs running side by side do not share
// files. SetUp and TearDown run around each test, so no test finds files left by the one before.
class BoundedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qorv-tool-io-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the path so that a call can stand inside a read call. The stream is closed when the
  // function returns, so the bytes are in the file before a reader opens it.
  fs::path write(const std::string& name, std::size_t size) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
    return path;
  }

  fs::path dir_;
};

TEST_F(BoundedRead, ReadsUpToTheLimitAndRefusesOneByteMore) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t limit;
    bool ok;
  };
  // The limit is inclusive: 16 bytes under a limit of 16 are read, 17 are refused. A limit of 0
  // still takes an empty file.
  const Row rows[] = {
      {"empty", 0, 16, true},     {"at-limit", 16, 16, true}, {"over-by-one", 17, 16, false},
      {"zero-limit", 0, 0, true}, {"large", 300000, 200000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = qorv_tool::read_bounded(write(row.name, row.size), row.limit);
    // Must stop the test on a mismatch: the lines below take the value or the error according to
    // row.ok, and the wrong one would not be there.
    ASSERT_EQ(bytes.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(bytes->size(), row.size);
    } else {
      EXPECT_EQ(bytes.error().kind, ReadErrorKind::TooLarge);
      EXPECT_EQ(bytes.error().limit, row.limit);
      EXPECT_EQ(qorv_tool::exit_status(bytes.error()), qorv_tool::kExitRefused);
    }
  }
}

TEST_F(BoundedRead, NamesWhatCannotBeRead) {
  const auto missing = qorv_tool::read_bounded(dir_ / "absent", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadErrorKind::Missing);
  EXPECT_EQ(qorv_tool::exit_status(missing.error()), qorv_tool::kExitUnreadable);

  const auto directory = qorv_tool::read_bounded(dir_, 10);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadErrorKind::NotAFile);

  // The parent of this path is an ordinary file, not a folder. The reader is expected to count
  // that as Missing, just as for a name that does not exist.
  const auto below_a_file = qorv_tool::read_bounded(write("plain", 3) / "child", 10);
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().kind, ReadErrorKind::Missing);
}

TEST_F(BoundedRead, AnEndlessDeviceStopsOneBytePastTheLimit) {
  // The device never reports an end, so a reader that waited for one would hang here. The limit is
  // 1 MiB, 1 << 20 bytes.
  const auto zero = qorv_tool::read_bounded("/dev/zero", 1 << 20);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, ReadErrorKind::TooLarge);
}

TEST_F(BoundedRead, StreamingHandsOverEveryByteAndStopsOnePastTheLimit) {
  struct Row {
    const char* name;
    std::size_t size;
    std::uint64_t limit;
    bool ok;
  };
  // Sizes around the 64 KiB pieces the reader hands over.
  const Row rows[] = {
      {"empty", 0, 16, true},
      {"two pieces at the limit", 131072, 131072, true},
      {"one byte over", 131073, 131072, false},
      {"far over", 300000, 65536, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir_ / row.name;
    std::ofstream(path, std::ios::binary) << std::string(row.size, 'x');
    // Counted in the callback, apart from the total the reader returns, so a piece lost or handed
    // over twice shows up as a difference.
    std::uint64_t seen = 0;
    const auto total = qorv_tool::read_streamed(path, row.limit, [&](std::span<const std::uint8_t> piece) {
      seen += piece.size();
    });
    ASSERT_EQ(total.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*total, row.size);
      EXPECT_EQ(seen, row.size);
    } else {
      EXPECT_EQ(total.error().kind, ReadErrorKind::TooLarge);
    }
  }

  // A device has no size to look at first: the reader stops after limit + 1.
  std::uint64_t seen = 0;
  const auto zero = qorv_tool::read_streamed("/dev/zero", 100000, [&](std::span<const std::uint8_t> piece) {
    seen += piece.size();
  });
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, ReadErrorKind::TooLarge);
  // The callback is given the byte past the limit too, 100000 + 1. Code that consumes pieces as
  // they come must therefore discard its result when the call ends in an error.
  EXPECT_EQ(seen, 100001u);

  const auto directory = qorv_tool::read_streamed(dir_, 10, [](std::span<const std::uint8_t>) {});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadErrorKind::NotAFile);
}

TEST_F(BoundedRead, WritingReplacesTheFileAndNamesWhatFails) {
  const fs::path file = write("existing", 100);
  // Five bytes go over a file of 100. Reading back exactly "short" shows that the old tail is
  // gone.
  ASSERT_TRUE(qorv_tool::write_file(file, std::string_view("short")));
  EXPECT_EQ(qorv_tool::read_bounded_text(file, 100).value(), "short");

  const fs::path nested = dir_ / "a" / "b" / "out";
  const auto refused = qorv_tool::write_file(nested, std::string_view("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().path, nested.string());
  EXPECT_EQ(refused.error().reason, "No such file or directory");
  EXPECT_FALSE(fs::exists(dir_ / "a")) << "folders are made only when asked";

  ASSERT_TRUE(qorv_tool::write_file(nested, std::string_view("x"), qorv_tool::Parents::Create));
  EXPECT_EQ(qorv_tool::read_bounded_text(nested, 10).value(), "x");

  // Parents::Create cannot help where an ordinary file stands in the place of a folder. The error
  // names the path asked for, not the parent that blocked it.
  const auto below_a_file = qorv_tool::write_file(file / "child", std::string_view("x"), qorv_tool::Parents::Create);
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().path, (file / "child").string());

  testing::internal::CaptureStderr();
  EXPECT_EQ(qorv_tool::report("probe", qorv_tool::WriteError{"/x/y", "Not a directory"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: /x/y: cannot be written: Not a directory\n");
}

TEST(ToolGuard, ExceptionsBecomeOneLineAndStatusTwo) {
  testing::internal::CaptureStderr();
  // The lambdas that only throw need the written int return type, as it would otherwise be deduced
  // as void.
  EXPECT_EQ(qorv_tool::run_guarded("probe", []() -> int { throw std::bad_alloc(); }), 2);
  EXPECT_EQ(qorv_tool::run_guarded("probe", []() -> int { throw std::runtime_error("boom"); }), 2);
  // A plain return passes through with its own status and prints nothing, which is why the
  // captured text below has two lines for three calls.
  EXPECT_EQ(qorv_tool::run_guarded("probe", [] { return 1; }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: out of memory\nprobe: boom\n");
}

TEST(ToolGuard, ReportNamesThePathAndTheProblem) {
  testing::internal::CaptureStderr();
  // A file over the limit gives status 1, a refusal, whereas the failed write above gives 2. The
  // limit stored in the error supplies the 5 in the message.
  const int status = qorv_tool::report("probe", qorv_tool::ReadError{ReadErrorKind::TooLarge, "/x/y", 5});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: /x/y: too large (more than 5 bytes)\n");
}

}  // namespace

}  // namespace tool_io_test
