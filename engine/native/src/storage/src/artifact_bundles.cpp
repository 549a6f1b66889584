/*
 * Publishes a set of in-memory files as one directory named after the hex form of a digest. A
 * publish checks its arguments, compares the entries with a bundle already in place, and otherwise
 * writes them into a temporary sibling directory that a single rename moves to the final name, so
 * readers never see a half-written bundle there. bundlePublish takes the root with the call, while
 * bundleWriterAcquire fills a record whose context keeps a root and namespace for later publishes.
 * Concurrent calls share a process-wide counter that keeps their temporary names apart.
 */
#include "qorv_native/artifact_bundles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "crash_safe_files.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_host_api/host_paths.h"
#include "veva_varu/hex.h"

namespace {

namespace ab = qorv_entry_abi::artifact_bundles;
namespace b = qorv_entry_abi::bytes;
namespace files = qorv_native::files;
using files::CancelCheck;
using files::NodeKind;

// With its terminating NUL the longest accepted path fills 4,096 bytes, the same as
// kRootBlockBytes.
constexpr std::size_t kMaxPathBytes = 4095;
constexpr std::size_t kRootBlockBytes = 4096;
constexpr std::size_t kTemporaryNameBytes = 128;  // the temporary directory's name stays below this

// Counts temporary names for the whole process; the process id in the name keeps two processes
// apart.
std::atomic<std::uint64_t> g_temporary_sequence{0};

// The writer's private block.
struct WriterContext {
  char root[kRootBlockBytes];
  // One byte longer than the longest namespace, so the zeroed block always leaves a NUL at the
  // end.
  char name_space[ab::kMaxNamespaceBytes + 1];
};

// Both members are views into the caller's memory, which must stay unchanged until publish
// returns.
struct Entry {
  std::string_view path;
  std::span<const std::uint8_t> contents;
};

// Neither '/' nor '.' is accepted, so a namespace is always one path component and can never be
// "..".
bool namespace_byte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

bool valid_namespace(const char* text, std::uint32_t length) {
  if (text == nullptr || length == 0 || length > ab::kMaxNamespaceBytes) return false;
  return std::all_of(text, text + length, namespace_byte);
}

// Reads and checks the entry records; false when one breaks a rule, the total
// exceeds 64 MiB or a relative path repeats.
bool read_entries(const void* records, std::uint32_t count, Entry (&out)[ab::kMaxEntries]) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Records are read by byte offset through the load helpers, with kSize as the stride, so the
    // layout is fixed by the ABI constants and not by a C++ struct.
    const auto* record = static_cast<const std::uint8_t*>(records) + i * ab::entry::kSize;
    const auto* path = static_cast<const char*>(b::load_pointer(record, ab::entry::kPath));
    const std::uint64_t path_length = b::load_u64(record, ab::entry::kPathLength);
    const auto* contents = static_cast<const std::uint8_t*>(b::load_pointer(record, ab::entry::kContents));
    const std::uint64_t contents_length = b::load_u64(record, ab::entry::kContentsLength);
    if (path == nullptr || path_length > std::numeric_limits<std::uint32_t>::max()) return false;
    if (path_length > ab::kMaxRelativePathBytes || contents == nullptr || contents_length == 0) return false;
    const std::string_view relative(path, static_cast<std::size_t>(path_length));
    if (!qorv_host_api::valid_relative_path(relative)) return false;
    // Comparing with what is left avoids overflow, since total never exceeds the limit. With 60
    // MiB already counted, 4 MiB remain and a 5 MiB entry is refused.
    if (contents_length > ab::kMaxTotalBytes - total) return false;
    total += contents_length;
    // Compares with every earlier entry, so the work grows with the square of the count;
    // entry_count was limited to kMaxEntries before the call.
    for (std::uint32_t j = 0; j < i; ++j) {
      if (out[j].path == relative) return false;
    }
    out[i] = {relative, {contents, static_cast<std::size_t>(contents_length)}};
  }
  return true;
}

// True when every entry is a regular file at its relative path below `bundle`,
// reached through real directories only, holding exactly the entry's bytes.
// Files that no entry names are not examined.
bool entries_equal(const std::string& bundle, std::span<const Entry> entries, CancelCheck& cancel) {
  for (const Entry& entry : entries) {
    const std::string path = bundle + "/" + std::string(entry.path);
    // The search starts after the bundle's own '/', so only directories below it are checked. For
    // the entry "a/b.json" the loop checks "<bundle>/a" once, then finds no further '/' and leaves
    // the file to the check below.
    for (std::size_t at = bundle.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
      if (files::node_kind(path.substr(0, at)) != NodeKind::Directory) return false;
    }
    if (files::node_kind(path) != NodeKind::Regular) return false;
    // A false result can also come from a cancelled comparison, so callers ask `cancel` before
    // they call it a conflict.
    if (!files::same_contents(path, entry.contents, &cancel)) return false;
  }
  return true;
}

// Writes one entry below the temporary directory: intermediate directories
// (0700, each flushed into its parent), the file (0600) and its directory.
bool write_entry(const std::string& temporary, const Entry& entry, CancelCheck& cancel) {
  const std::string path = temporary + "/" + std::string(entry.path);
  if (path.size() > kMaxPathBytes) return false;
  for (std::size_t at = temporary.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
    const std::string directory = path.substr(0, at);
    // Directories made for earlier entries are reused. With the entries "a" and then "a/b", "a" is
    // already a regular file at the second call, so the default case fails the publish.
    switch (files::node_kind(directory)) {
      case NodeKind::Directory: continue;
      case NodeKind::Absent:
        if (::mkdir(directory.c_str(), 0700) != 0 || !files::flush_parent_directory(directory)) return false;
        continue;
      default: return false;
    }
  }
  if (files::write_new_file(path, entry.contents, &cancel) != files::Outcome::Done) return false;
  // The file's name must reach the disk as well as its bytes, otherwise a crash after the rename
  // could leave a bundle with an entry missing.
  if (!files::flush_parent_directory(path)) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// The shared body of both publish entry points. Refusals with kInvalid come before *out_length is
// cleared, so they leave the outputs untouched. It can throw when a string cannot be allocated, so
// a noexcept caller has to catch.
int publish(const char* root, const char* name_space, std::uint32_t namespace_length, const std::uint8_t* digest,
            const void* records, std::uint32_t entry_count, char* out_locator, std::uint64_t capacity,
            std::uint64_t* out_length, CancelCheck* cancel_or_none) {
  if (root == nullptr || digest == nullptr) return ab::kInvalid;
  // An all-zero digest counts as not set.
  if (std::all_of(digest, digest + ab::kDigestBytes, [](std::uint8_t x) { return x == 0; })) return ab::kInvalid;
  if (out_locator == nullptr || capacity == 0 || out_length == nullptr) return ab::kInvalid;
  if (!valid_namespace(name_space, namespace_length)) return ab::kInvalid;
  if (records == nullptr || entry_count == 0 || entry_count > ab::kMaxEntries) return ab::kInvalid;
  Entry entry_storage[ab::kMaxEntries];
  if (!read_entries(records, entry_count, entry_storage)) return ab::kInvalid;
  const std::span<const Entry> entries(entry_storage, entry_count);

  *out_length = 0;
  const std::string space(name_space, namespace_length);
  const std::string digest_hex = veva_varu::hex::encode({digest, ab::kDigestBytes});
  const std::string locator = "generated/" + space + "/" + digest_hex;
  // The locator is copied without a NUL, so a capacity equal to its length is enough; the caller
  // must use *out_length.
  if (locator.size() > ab::kMaxLocatorBytes || locator.size() > capacity) return ab::kNoRoom;
  CancelCheck none;
  CancelCheck& cancel = cancel_or_none != nullptr ? *cancel_or_none : none;
  if (cancel.cancelled()) return ab::kCancelled;
  const std::string root_path(root);
  if (root_path.empty()) return ab::kNoRoot;
  // A root that already ends in '/' gets no second one: "/data/" and "/data" both give
  // "/data/<namespace>".
  const std::string namespace_directory = root_path + (root_path.back() == '/' ? "" : "/") + space;
  const std::string bundle = namespace_directory + "/" + digest_hex;
  if (bundle.size() > kMaxPathBytes) return ab::kNoRoom;
  if (!qorv_host_api::host_path_is_absolute(root_path) || !files::ensure_directory_chain(root_path) ||
      !files::ensure_plain_directory(namespace_directory)) {
    return ab::kFailed;
  }
  // Writes the outputs last, so a result other than kDone never carries a locator.
  const auto succeed = [&] {
    std::memcpy(out_locator, locator.data(), locator.size());
    *out_length = locator.size();
    return ab::kDone;
  };

  // A bundle that is already there is never rewritten. Equal entries make a repeated publish
  // succeed, different ones are a conflict, and a node that is not a directory is a conflict too.
  switch (files::node_kind(bundle)) {
    case NodeKind::Directory:
      if (entries_equal(bundle, entries, cancel)) return succeed();
      return cancel.cancelled() ? ab::kCancelled : ab::kConflict;
    case NodeKind::Absent: break;
    case NodeKind::Failed: return ab::kFailed;
    default: return ab::kConflict;
  }

  std::uint64_t sequence = g_temporary_sequence.load();
  do {
    // The check sits inside the loop because a failed exchange reloads `sequence`. Stopping at the
    // maximum keeps the counter from wrapping and reusing names.
    if (sequence == std::numeric_limits<std::uint64_t>::max()) return ab::kNoRoom;
  } while (!g_temporary_sequence.compare_exchange_weak(sequence, sequence + 1));
  char name[kTemporaryNameBytes];
  // The first publish reads 0 and uses 1 in its name. snprintf returns the length it needed, so a
  // result of at least the buffer size means the name was cut.
  const int formatted = std::snprintf(name, sizeof name, ".%s.tmp.%ld.%lu", digest_hex.c_str(),
                                      static_cast<long>(::getpid()), static_cast<unsigned long>(sequence + 1));
  if (formatted < 0 || static_cast<std::size_t>(formatted) >= sizeof name) return ab::kNoRoom;
  // The temporary directory is a sibling of the bundle because rename works only within one file
  // system.
  const std::string temporary = namespace_directory + "/" + name;
  if (temporary.size() > kMaxPathBytes) return ab::kNoRoom;
  if (::mkdir(temporary.c_str(), 0700) != 0) return ab::kFailed;

  bool written = true;
  for (const Entry& entry : entries) {
    if (!write_entry(temporary, entry, cancel)) {
      written = false;
      break;
    }
  }
  // The top directory is flushed after the last entry and before the rename, so the final name
  // never points to contents that are not yet on disk.
  if (!written || !files::flush_directory(temporary)) {
    files::remove_tree(temporary);
    return cancel.cancelled() ? ab::kCancelled : ab::kFailed;
  }
  // The last point at which a cancel can still prevent the bundle from appearing.
  if (cancel.cancelled()) {
    files::remove_tree(temporary);
    return ab::kCancelled;
  }
  if (::rename(temporary.c_str(), bundle.c_str()) == 0) {
    // If this flush fails the bundle stays in place although kFailed is returned; a retry then
    // finds it and compares it with the entries.
    return files::flush_directory(namespace_directory) ? succeed() : ab::kFailed;
  }
  // Another publisher may have won the race: its bundle must hold our entries.
  if (files::node_kind(bundle) == NodeKind::Directory && entries_equal(bundle, entries, cancel)) {
    files::remove_tree(temporary);
    return succeed();
  }
  files::remove_tree(temporary);
  // Asked first because a cancel can cut the comparison above short, which would otherwise look
  // like a conflict.
  if (cancel.cancelled()) return ab::kCancelled;
  return files::node_kind(bundle) == NodeKind::Absent ? ab::kFailed : ab::kConflict;
}

int bundleWriterPublish(void* context, const char* name_space, std::uint32_t namespace_length,
                        const std::uint8_t* digest, const void* entries, std::uint32_t entry_count, char* out_locator,
                        std::uint64_t capacity, std::uint64_t* out_length, void* cancel_context,
                        ab::writer::CancelledFunction cancelled) noexcept {
  // The writer is bound to the namespace it was acquired for, so a publish that names another one
  // is refused. The stored copy ends in a NUL, which lets it be compared as a C string.
  const auto* writer = static_cast<const WriterContext*>(context);
  if (writer == nullptr || name_space == nullptr ||
      std::string_view(name_space, namespace_length) != std::string_view(writer->name_space)) {
    return ab::kInvalid;
  }
  try {
    CancelCheck cancel(cancel_context, cancelled);
    return publish(writer->root, name_space, namespace_length, digest, entries, entry_count, out_locator, capacity,
                   out_length, &cancel);
  } catch (...) {
    return ab::kFailed;
  }
}

void destroyBundleWriter(void* context) noexcept { delete static_cast<WriterContext*>(context); }

}  // namespace

// One-shot form: the same publish with the caller's root and no writer to acquire or destroy.
extern "C" int bundlePublish(const char* root, const char* name_space, std::uint32_t namespace_length,
                             const std::uint8_t* digest, const void* entries, std::uint32_t entry_count,
                             char* out_locator, std::uint64_t capacity, std::uint64_t* out_length,
                             void* cancel_context, ab::writer::CancelledFunction cancelled) noexcept {
  try {
    CancelCheck cancel(cancel_context, cancelled);
    return publish(root, name_space, namespace_length, digest, entries, entry_count, out_locator, capacity, out_length,
                   &cancel);
  } catch (...) {
    return ab::kFailed;  // no memory for a path
  }
}

// Only copies the root and namespace; directories are first created by a publish. The record owns
// the context until its destroy function is called.
extern "C" int bundleWriterAcquire(const char* root, const char* name_space, std::uint32_t namespace_length,
                                   void* out_writer) noexcept {
  if (out_writer == nullptr) return ab::kInvalid;
  // Cleared before the other checks, so a failed acquire leaves null function pointers and no
  // context.
  std::memset(out_writer, 0, ab::writer::kSize);
  if (root == nullptr || root[0] == '\0') return ab::kNoRoot;
  if (!valid_namespace(name_space, namespace_length)) return ab::kInvalid;
  const std::size_t root_length = strnlen(root, kRootBlockBytes);
  if (root_length >= kRootBlockBytes) return ab::kNoRoom;
  // Value-initialised to zero, which supplies the NUL after both copies below.
  auto* context = new (std::nothrow) WriterContext{};
  if (context == nullptr) return ab::kNoRoom;
  std::memcpy(context->root, root, root_length);
  std::memcpy(context->name_space, name_space, namespace_length);
  b::store_u32(out_writer, 0, ab::writer::kVersion);
  b::store_u32(out_writer, 4, ab::writer::kSize);
  b::store_pointer(out_writer, ab::writer::kContext, context);
  b::store_function(out_writer, ab::writer::kPublish, &bundleWriterPublish);
  b::store_function(out_writer, ab::writer::kDestroy, &destroyBundleWriter);
  return ab::kDone;
}
