#pragma once
// The file steps that documents, recovery documents and artifact bundles share
// to survive a crash: files created exclusively and flushed before they are
// renamed into place, directories flushed after a rename, directory chains
// made without trusting links, whole trees removed, files compared with the
// bytes they should hold, and the cancel check asked between pieces of work.
// Every function may run on any thread; none keeps state.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qorv_native::files {

// Asked between pieces of work on the calling thread; non-zero cancels.
using CancelFunction = int (*)(void* context);

// A cancel function with its context. Once the function has answered
// non-zero the check stays cancelled and never asks again.
class CancelCheck {
 public:
  CancelCheck() = default;
  CancelCheck(void* context, CancelFunction function) : context_(context), function_(function) {}
  // True when the work must stop.
  bool cancelled() {
    if (!cancelled_ && function_ != nullptr && function_(context_) != 0) cancelled_ = true;
    return cancelled_;
  }

 private:
  void* context_ = nullptr;
  CancelFunction function_ = nullptr;
  bool cancelled_ = false;
};

enum class Outcome : std::uint8_t { Done, Cancelled, Failed };

// What a path names, looked at without following a final link.
enum class NodeKind : std::uint8_t { Absent, Directory, Regular, Other, Failed };
NodeKind node_kind(const std::string& path);

// Writes are made in pieces of at most this many bytes, asking the cancel
// check before each.
inline constexpr std::size_t kWritePieceBytes = 65536;
// Comparisons read pieces of at most this many bytes.
inline constexpr std::size_t kComparePieceBytes = 8192;

// Writes `bytes` to the open file `fd` in pieces (an interrupted write is
// retried; a failed or empty write fails), then flushes it to disk. The
// descriptor stays open. `cancel` may be null.
Outcome write_and_flush(int fd, std::span<const std::uint8_t> bytes, CancelCheck* cancel);

// Creates `path` exclusively without following a link, mode 0600, writes and
// flushes `bytes`, asks the cancel check once more and closes the file. On any
// failure or cancellation the file is removed again.
Outcome write_new_file(const std::string& path, std::span<const std::uint8_t> bytes, CancelCheck* cancel);

// Flushes a directory's entries to disk (retried while interrupted).
bool flush_directory(const std::string& path);
// Flushes the directory that holds `path` ("." for a bare name).
bool flush_parent_directory(const std::string& path);

// Makes sure `root` (absolute: it begins with '/') is a chain of directories,
// following links on the way and making missing ones with mode 0700.
bool ensure_directory_chain(const std::string& root);
// Makes sure `path` is a directory, looked at without following a link;
// makes it with mode 0700 when it is absent.
bool ensure_plain_directory(const std::string& path);

// Removes `path` and, for a directory, everything below it. An absent path is
// removed already; anything but regular files and directories fails.
bool remove_tree(const std::string& path);

// True when `path` is a regular file (not followed as a link) whose bytes are
// exactly `bytes`: compared piece by piece, asking the cancel check before
// each, with the end of the file right after them and a clean close.
bool same_contents(const std::string& path, std::span<const std::uint8_t> bytes, CancelCheck* cancel);

}  // namespace qorv_native::files
