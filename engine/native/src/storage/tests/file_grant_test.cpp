// File read grants and whole-file reads on real files: the path is fixed at
// grant time, a small buffer learns the size, cancellation, a file that grows
// while read, and eight threads reading at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/file_reads.h"
#include "qorv_testing/environment.h"

namespace file_grant_test {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace fg = qorv_native::file_grant;

// A filled grant, destroyed with the scope.
struct Grant {
  // The record holds pointers as well as numbers, hence the 8-byte alignment. It starts zeroed,
  // and CreationRefusals checks that a failed creation leaves it zero.
  alignas(8) std::array<std::uint8_t, 32> record{};
  std::uint32_t created = 99;

  // The status is kept for the test to check, because gtest's ASSERT macros return from the
  // function and cannot be used in a constructor.
  explicit Grant(const char* path) { created = qorvCreateFileReadGrantV1(path, record.data()); }
  ~Grant() {
    // After a failed creation the record is zero, so there is no destroy function to call.
    if (created == fg::kOk) b::load_function<fg::DestroyFunction>(record.data(), fg::kDestroy)(context());
  }
  void* context() const { return b::load_pointer(record.data(), fg::kContext); }
  // Reads the context pointer itself as NUL-terminated text, so this works only while the context
  // begins with the fixed path.
  std::string path() const { return static_cast<const char*>(context()); }
  // Calls through the function pointer stored in the record, as a holder of the bare 32 bytes
  // would. Without the last two arguments the read gets no cancel hook.
  std::uint32_t read(void* buffer, std::uint64_t capacity, std::uint64_t* size, void* cancel_context = nullptr,
                     fg::CancelFunction cancel = nullptr) const {
    return b::load_function<fg::ReadFunction>(record.data(), fg::kRead)(context(), buffer, capacity, size,
                                                                        cancel_context, cancel);
  }
};

// Since 7 and 26 share no factor, the text runs through all 26 letters before it repeats: a, h, o,
// v, c and so on. 65,536 is not a multiple of 26, so the second 64 KiB piece starts with 'i', not
// 'a', and a piece stored at the wrong offset shows up in a comparison.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(FileGrant, RecordAndReadOfAWholeFile) {
  qorv_testing::ScratchDirectory dir;
  const std::string bytes = pattern(200000);  // several 64 KiB pieces
  qorv_testing::write_text(dir / "data.bin", bytes);
  const Grant g((dir / "data.bin").c_str());
  ASSERT_EQ(g.created, fg::kOk);
  EXPECT_EQ(b::load_u32(g.record.data(), 0), 1u);
  EXPECT_EQ(b::load_u32(g.record.data(), 4), 32u);
  EXPECT_EQ(g.path(), dir / "data.bin");
  // The buffer is exactly as long as the file, so a capacity equal to the size has to be accepted.
  std::vector<char> buffer(bytes.size());
  std::uint64_t size = 0;
  ASSERT_EQ(g.read(buffer.data(), buffer.size(), &size), fg::kOk);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), bytes);
  // One byte too small: 2 with the exact size; the second call succeeds.
  std::vector<char> small(bytes.size() - 1);
  EXPECT_EQ(g.read(small.data(), small.size(), &size), fg::kTooSmall);
  EXPECT_EQ(size, bytes.size());
  // A null buffer is allowed with capacity 0 and asks for the size. The answer is still kTooSmall,
  // whereas qorvApplicationReadFileV1 answers kOk to the same question.
  EXPECT_EQ(g.read(nullptr, 0, &size), fg::kTooSmall);
  EXPECT_EQ(size, bytes.size());
  // The size from the refused call serves as the capacity here. It is passed by value, so the call
  // may write to size without changing its own limit.
  EXPECT_EQ(g.read(buffer.data(), size, &size), fg::kOk);
}

TEST(FileGrant, RelativePathIsFixedWhenTheGrantIsMade) {
  qorv_testing::ScratchDirectory first;
  qorv_testing::ScratchDirectory second;
  std::filesystem::create_directory(first.path() / "maps");
  std::filesystem::create_directory(second.path() / "maps");
  qorv_testing::write_text(first.path() / "maps/arena.json", "first");
  // The two files differ in length as well as in text, so opening the wrong one changes both the
  // size and the bytes.
  qorv_testing::write_text(second.path() / "maps/arena.json", "second, longer");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(first.path());
  const Grant g("maps/arena.json");
  // The directory changes between creation and read. A path resolved only at read time would open
  // the second file.
  std::filesystem::current_path(second.path());
  ASSERT_EQ(g.created, fg::kOk);
  EXPECT_EQ(g.path(), (first.path() / "maps/arena.json").string());
  std::array<char, 64> buffer{};
  std::uint64_t size = 0;
  ASSERT_EQ(g.read(buffer.data(), buffer.size(), &size), fg::kOk);
  EXPECT_EQ(std::string(buffer.data(), size), "first");
  // The working directory belongs to the whole process, so it is put back for later tests and
  // before the scratch directories are destroyed.
  std::filesystem::current_path(previous);
}

TEST(FileGrant, CreationRefusals) {
  std::array<std::uint8_t, 32> record{};
  // Filled with a non-zero byte first, so that the zeros checked below must have been written by
  // the failed call.
  record.fill(0xAB);
  EXPECT_EQ(qorvCreateFileReadGrantV1(nullptr, record.data()), fg::kBadArgument);
  EXPECT_EQ(record, (std::array<std::uint8_t, 32>{})) << "a failed creation leaves the record zero";
  EXPECT_EQ(qorvCreateFileReadGrantV1("", record.data()), fg::kBadArgument);
  EXPECT_EQ(qorvCreateFileReadGrantV1("/a", nullptr), fg::kBadArgument);
  // One slash and 4,094 letters make 4,095 bytes. The path is absolute, so nothing is put in front
  // of it.
  const std::string longest = "/" + std::string(4094, 'p');
  // At 4,096 bytes the path is refused for its own length, with a different status from the
  // 4,094-byte relative path below, which becomes too long only when joined to the working
  // directory.
  EXPECT_EQ(qorvCreateFileReadGrantV1(std::string(4096, 'p').c_str(), record.data()), fg::kBadArgument);
  { const Grant g(longest.c_str()); EXPECT_EQ(g.created, fg::kOk) << "4,095 bytes fit"; }
  // A relative path that does not fit once the working directory is put in
  // front of it.
  EXPECT_EQ(qorvCreateFileReadGrantV1(std::string(4094, 'p').c_str(), record.data()), fg::kNoRoom);
  EXPECT_EQ(record, (std::array<std::uint8_t, 32>{}));
}

TEST(FileGrant, ReadStatuses) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "file", "x");
  std::array<char, 8> buffer{};
  // Starts non-zero, so the 0 expected after the first failed read shows that the read wrote the
  // size.
  std::uint64_t size = 77;
  {
    const Grant missing((dir / "missing").c_str());
    EXPECT_EQ(missing.read(buffer.data(), buffer.size(), &size), fg::kAbsent) << "a missing file is found on read";
    EXPECT_EQ(size, 0u);
    const Grant through_file((dir / "file/below").c_str());
    EXPECT_EQ(through_file.read(buffer.data(), buffer.size(), &size), fg::kAbsent) << "a component is not a directory";
    // A directory does exist, so reading it gives an input/output failure and not kAbsent.
    const Grant directory(dir.path().c_str());
    EXPECT_EQ(directory.read(buffer.data(), buffer.size(), &size), fg::kInputOutput);
  }
  const Grant g((dir / "file").c_str());
  // A null buffer is refused once the capacity is not 0; only the pair of null and 0 is a size
  // question.
  EXPECT_EQ(g.read(nullptr, 4, &size), fg::kBadArgument);
  EXPECT_EQ(g.read(buffer.data(), buffer.size(), nullptr), fg::kBadArgument);
}

TEST(FileGrant, CancellationBeforeAndBetweenPieces) {
  qorv_testing::ScratchDirectory dir;
  // Three full pieces and a last one of 5 bytes, so four pieces in all.
  const std::string bytes = pattern(3 * fg::kReadPieceBytes + 5);
  qorv_testing::write_text(dir / "big", bytes);
  const Grant g((dir / "big").c_str());
  std::vector<char> buffer(bytes.size());
  struct Counter {
    int asked = 0;
    int cancel_at = 0;  // 1-based ask that cancels
  };
  // The unary plus turns the captureless lambda into a plain function pointer; its state travels
  // through the context argument instead.
  const auto cancel = +[](void* context) {
    auto* c = static_cast<Counter*>(context);
    // The count is raised before it is compared, so it is at least 1 and a cancel_at of 0 never
    // matches.
    return ++c->asked == c->cancel_at ? 1 : 0;
  };
  // Asked before the open, before each of the four pieces and after the last:
  // six times in all.
  Counter never{0, 0};
  std::uint64_t size = 0;
  ASSERT_EQ(g.read(buffer.data(), buffer.size(), &size, &never, cancel), fg::kOk);
  EXPECT_EQ(never.asked, 6);
  // Ask 1 cancels before the open, asks 2 to 5 before a piece, and ask 6 when all the bytes are
  // already in the buffer; even then they must be wiped.
  for (int at = 1; at <= 6; ++at) {
    Counter c{0, at};
    // The complete read above left the buffer full, and a cancel before the open reads nothing, so
    // old bytes would be mistaken for partial ones.
    std::fill(buffer.begin(), buffer.end(), '\0');
    EXPECT_EQ(g.read(buffer.data(), buffer.size(), &size, &c, cancel), fg::kCancelled) << at;
    EXPECT_EQ(size, 0u);
    // The pattern holds only letters, so one byte left over is enough to lower the count of zeros.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), static_cast<long>(buffer.size()))
        << "no partial bytes are left behind";
  }
}

TEST(FileGrant, AFileThatGrowsWhileReadIsRefused) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "growing";
  qorv_testing::write_text(path, pattern(2 * fg::kReadPieceBytes));
  const Grant g(path.c_str());
  // Twice the file's first size, so the four added bytes would fit and the refusal cannot come
  // from a lack of room.
  std::vector<char> buffer(4 * fg::kReadPieceBytes);
  // The cancel hook runs on the reading thread between pieces: it appends to
  // the file after the size was taken.
  struct Grow {
    std::string path;
    int asked = 0;
  } grow{path};
  const auto append = +[](void* context) {
    auto* g = static_cast<Grow*>(context);
    // Ask 1 comes before the open, ask 2 before the first piece and ask 3 before the second, so
    // one piece has already been read. The temporary stream closes at the end of the statement,
    // which puts the bytes in the file before reading goes on.
    if (++g->asked == 3) std::ofstream(g->path, std::ios::app) << "more";
    return 0;
  };
  std::uint64_t size = 0;
  EXPECT_EQ(g.read(buffer.data(), buffer.size(), &size, &grow, append), fg::kInputOutput);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), static_cast<long>(buffer.size()));
  // The same file read again, now at its new size, succeeds.
  EXPECT_EQ(g.read(buffer.data(), buffer.size(), &size), fg::kOk);
  // The hook appended once, and "more" is 4 bytes.
  EXPECT_EQ(size, 2 * fg::kReadPieceBytes + 4);
}

TEST(FileGrant, EightThreadsReadTheirGrantsAtOnce) {
  qorv_testing::ScratchDirectory dir;
  std::vector<std::string> contents;
  // Held by pointer, so that a growing vector moves pointers and does not copy a Grant, whose
  // destructor would then destroy the same context twice.
  std::vector<std::unique_ptr<Grant>> grants;
  for (int i = 0; i < 8; ++i) {
    // The sizes run from 100,000 to 107,000 bytes, so reading the wrong file gives a wrong size
    // too.
    contents.push_back(pattern(100000 + 1000 * i));
    const std::string path = dir / ("file" + std::to_string(i));
    qorv_testing::write_text(path, contents.back());
    grants.push_back(std::make_unique<Grant>(path.c_str()));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The loop variable is captured by value because it changes while the threads run; the rest is
    // shared by reference.
    threads.emplace_back([&, i] {
      std::vector<char> buffer(200000);
      for (int round = 0; round < 20; ++round) {
        // Thread 3 starts at grant 3 and reaches grant 0 in round 5. In 20 rounds each thread
        // reads each grant at least twice, and as threads drift apart, two may use one grant
        // together.
        const Grant& g = *grants[(i + round) % 8];
        const std::string& expected = contents[(i + round) % 8];
        std::uint64_t size = 0;
        if (g.read(buffer.data(), buffer.size(), &size) != fg::kOk || std::string(buffer.data(), size) != expected) {
          ++failures;
        }
      }
    });
  }
  // The threads refer to the grants, the contents and the counter, so all must end before these go
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ReadFile, StatusesAndSizeQuestion) {
  qorv_testing::ScratchDirectory dir;
  qorv_testing::write_text(dir / "f", "hello");
  std::array<char, 8> buffer{};
  std::uint64_t size = 0;
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "f").c_str(), nullptr, 0, &size), fg::kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "f").c_str(), buffer.data(), 4, &size), fg::kTooSmall);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "f").c_str(), buffer.data(), buffer.size(), &size), fg::kOk);
  EXPECT_EQ(std::string(buffer.data(), size), "hello");
  // Here a missing file is kInputOutput, while a grant's read reports kAbsent.
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "missing").c_str(), buffer.data(), buffer.size(), &size),
            fg::kInputOutput) << "an absent file cannot be opened";
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qorvApplicationReadFileV1(dir.path().c_str(), buffer.data(), buffer.size(), &size), fg::kInputOutput);
  EXPECT_EQ(qorvApplicationReadFileV1("", buffer.data(), buffer.size(), &size), fg::kBadArgument);
  EXPECT_EQ(qorvApplicationReadFileV1(nullptr, buffer.data(), buffer.size(), &size), fg::kBadArgument);
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "f").c_str(), nullptr, 3, &size), fg::kBadArgument);
  EXPECT_EQ(qorvApplicationReadFileV1((dir / "f").c_str(), buffer.data(), 3, nullptr), fg::kBadArgument);
}

}  // namespace

}  // namespace file_grant_test
