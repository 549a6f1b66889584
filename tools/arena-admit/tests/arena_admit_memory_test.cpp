// Peak memory of the real arena-admit program on a generated 12 MiB arena.
//
// How memory is measured: the child's peak resident set (ru_maxrss from
// wait4), minus the peak of the same program admitting the small default
// arena, which is what the process costs without a large document (code,
// libraries, allocator). The resident set counts only the pages the program
// touched, so it is what admission really uses; an address-space limit
// (RLIMIT_AS) would also count reservations that are never touched and
// differs between allocators, so it serves here only as a safety net that
// stops a runaway child. Sanitizer builds inflate the resident set, so the
// test is labelled slow and runs in the Release test run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "large_documents.h"

namespace {

struct ChildRun {
  int status = -1;       // exit status, or -1 when the child did not exit normally
  std::string out;       // its standard output
  long peak_kib = 0;     // its peak resident set
};

// No child may map more than this.
constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;

ChildRun admit(const std::string& path) {
  ChildRun run;
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return run;
  const std::string program = std::string(QORV_BIN_DIR) + "/arena-admit";
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    ::setrlimit(RLIMIT_AS, &limit);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::array<char, 4096> buffer{};
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0;) run.out.append(buffer.data(), got);
  ::close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("arena-admit-memory-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

TEST(ArenaAdmitMemory, AGenerated12MiBArenaPeaksBelowFourTimesItsSize) {
  const std::string document = arena_test::generated_arena(12 * 1024 * 1024);
  ASSERT_GT(document.size(), 11u * 1024 * 1024);
  const std::string path = write_temp("large.json", document);
  const ChildRun baseline = admit(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const ChildRun large = admit(path);
  std::filesystem::remove(path);
  ASSERT_EQ(baseline.status, 0);
  ASSERT_EQ(large.status, 0) << large.out;
  EXPECT_EQ(large.out.rfind("arena_id=tests/large ", 0), 0u) << large.out;
  const double above_baseline = static_cast<double>(large.peak_kib - baseline.peak_kib) * 1024.0;
  EXPECT_LE(above_baseline, 4.0 * static_cast<double>(document.size()))
      << "peak " << large.peak_kib << " KiB, baseline " << baseline.peak_kib << " KiB, document "
      << document.size() / 1024 << " KiB";
}

}  // namespace
