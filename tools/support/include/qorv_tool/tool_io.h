#pragma once
// What every command-line tool of the project shares: bounded file reading,
// checked file writing and one convention for output and exit status.
//
//   - results go to standard output; refusals, errors and usage to standard
//     error, each as one line that names the tool and the problem;
//   - exit 0: done; 1: the input was read and refused (including "too large");
//     2: the input could not be read, an output could not be written, or the
//     command line is wrong;
//   - nothing escapes main: an exception (out of memory included) is reported
//     as one line on standard error with exit status 2, never an abort.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_tool {

// Exit statuses shared by every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUnreadable = 2;
inline constexpr int kExitUsage = 2;

enum class ReadErrorKind : std::uint8_t {
  Missing,      // no such file
  NotAFile,     // a directory (or another kind of entry that holds no bytes)
  TooLarge,     // more bytes than the limit; at most limit + 1 were read
  Unreadable,   // permission or I/O failure
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::Unreadable;
  std::string path;
  std::size_t limit = 0;  // the limit in force (for TooLarge)
};

// Fixed English text of the kind ("no such file", "is a directory", ...).
std::string_view message(ReadErrorKind kind);

// The exit status a read failure ends a tool with: TooLarge is a refusal of
// the input (1), the others mean it could not be read (2).
int exit_status(const ReadError& error);

// Reads the whole file at `path` when it holds at most `limit` bytes. Reads at
// most limit + 1 bytes whatever the file is (a device such as /dev/zero, a
// pipe, a file growing while read), and never reserves more than it has read
// plus the file's reported size bounded by the limit.
std::expected<std::vector<std::uint8_t>, ReadError> read_bounded(const std::filesystem::path& path,
                                                                 std::size_t limit);
std::expected<std::string, ReadError> read_bounded_text(const std::filesystem::path& path, std::size_t limit);

// Hands the file at `path` to `sink` in consecutive pieces of at most 64 KiB,
// for inputs too large to hold at once. Stops with TooLarge once more than
// `limit` bytes have arrived (the sink has then seen at most limit + 1 bytes).
// Returns the number of bytes read.
std::expected<std::uint64_t, ReadError> read_streamed(const std::filesystem::path& path, std::uint64_t limit,
                                                      const std::function<void(std::span<const std::uint8_t>)>& sink);

// Why an output file could not be written: its path and the system's reason.
struct WriteError {
  std::string path;
  std::string reason;  // e.g. "Not a directory"
};

// Whether write_file makes the folders an output path names.
enum class Parents : std::uint8_t {
  MustExist,  // a missing folder is an error
  Create,     // missing folders are created first
};

// Replaces the file at `path` with `bytes`. Every failure (creating a folder,
// opening, writing, closing) is reported.
std::expected<void, WriteError> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                           Parents parents = Parents::MustExist);
std::expected<void, WriteError> write_file(const std::filesystem::path& path, std::string_view bytes,
                                           Parents parents = Parents::MustExist);

// One line on standard error: "<tool>: <path>: <message>" (with the limit for
// TooLarge). Returns exit_status(error).
int report(std::string_view tool, const ReadError& error);

// One line on standard error: "<tool>: <path>: cannot be written: <reason>".
// Returns kExitUnreadable.
int report(std::string_view tool, const WriteError& error);

// One line on standard error: "<tool>: <text>". Returns `status`.
int fail(std::string_view tool, std::string_view text, int status);

// "usage: <synopsis>" on standard error. Returns kExitUsage.
int usage(std::string_view synopsis);

// Runs a tool's body and keeps every exception inside: std::bad_alloc is
// reported as "<tool>: out of memory", any other exception by its what(); both
// exit 2. Standard output is flushed before returning, and a failed flush
// (a closed pipe, a full disk) is also exit 2.
int run_guarded(std::string_view tool, const std::function<int()>& body);

}  // namespace qorv_tool
