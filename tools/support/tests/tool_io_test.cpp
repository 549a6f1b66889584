#include "qorv_tool/tool_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qorv_tool::ReadErrorKind;

class BoundedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qorv-tool-io-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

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
  const Row rows[] = {
      {"empty", 0, 16, true},     {"at-limit", 16, 16, true}, {"over-by-one", 17, 16, false},
      {"zero-limit", 0, 0, true}, {"large", 300000, 200000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bytes = qorv_tool::read_bounded(write(row.name, row.size), row.limit);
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

  const auto below_a_file = qorv_tool::read_bounded(write("plain", 3) / "child", 10);
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().kind, ReadErrorKind::Missing);
}

TEST_F(BoundedRead, AnEndlessDeviceStopsOneBytePastTheLimit) {
  const auto zero = qorv_tool::read_bounded("/dev/zero", 1 << 20);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind, ReadErrorKind::TooLarge);
}

TEST(ToolGuard, ExceptionsBecomeOneLineAndStatusTwo) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(qorv_tool::run_guarded("probe", []() -> int { throw std::bad_alloc(); }), 2);
  EXPECT_EQ(qorv_tool::run_guarded("probe", []() -> int { throw std::runtime_error("boom"); }), 2);
  EXPECT_EQ(qorv_tool::run_guarded("probe", [] { return 1; }), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: out of memory\nprobe: boom\n");
}

TEST(ToolGuard, ReportNamesThePathAndTheProblem) {
  testing::internal::CaptureStderr();
  const int status = qorv_tool::report("probe", qorv_tool::ReadError{ReadErrorKind::TooLarge, "/x/y", 5});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: /x/y: too large (more than 5 bytes)\n");
}

}  // namespace
