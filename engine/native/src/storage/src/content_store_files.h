#pragma once
// The content store's file work shared by its operations, the writer and the
// commit worker: the store root and paths, directory preparation and
// flushing, verification, stage pruning and the package count.
#include <cstddef>
#include <cstdint>

#include "qorv_native/content_store.h"

namespace qorv_native::content_store {

namespace cg = qorv_entry_abi::content;

// Every path of one package, each NUL-terminated within 4,096 bytes.
struct Paths {
  char root[kContentRootBytes];
  char incoming[kContentRootBytes];
  char packages[kContentRootBytes];
  char stage[kContentRootBytes];
  char package[kContentRootBytes];
  char stage_name[kStageNameBytes + 1];  // the stage's name inside "Incoming"
};

// The configured root trimmed of surrounding white space, '\' turned into
// '/', trailing '/' dropped (one character, and a drive prefix "X:/", kept).
// 0, or -1 when the result is empty or longer than 4,095 bytes.
std::int32_t copy_root(const char* configured, char (&out)[kContentRootBytes]);

// The root, both directories and the stage and package paths of
// (identity, digest): 0, -1 (root) or -2 (a path over 4,095 bytes).
std::int32_t build_paths(const ContentStoreContext& store, const std::uint8_t* identity,
                         const std::uint8_t* digest, Paths& paths);

// Makes the root's missing components (mode 0700; an existing one must be a
// directory: -4) and then "Incoming" and/or "Packages" (not following links;
// something other than a directory is -4, a failure to make or look at one -3).
std::int32_t prepare(const Paths& paths, bool incoming, bool packages);

// qorvSyncDirectoryPath as a store status: 0, or -3.
std::int32_t flush_directory(const char* path);

// True when the cancel hook is set and asks to cancel.
bool cancelled(const ContentStoreContext& store);

// What a verification found besides its status.
struct Verified {
  std::uint64_t size = 0;       // the file's size, on success
  bool full_length = false;     // the file has the expected size (its digest may differ)
};

// Hashes the file at `path` (not following links) in 8 KiB pieces, asking
// the cancel hook before each, and compares size and digest. With a buffer
// (exactly `size` bytes, else -2) the bytes land there, and the buffer is
// zeroed on any failure. 0, -3, -4, -5 (absent, other size, other digest),
// -7, -10.
std::int32_t verify(const ContentStoreContext& store, const char* path, std::uint64_t size,
                    const std::uint8_t* digest, std::uint8_t* buffer, std::uint64_t buffer_length, Verified& found);

// Removes a regular file, not following links: 0 (absent is fine), -4 (not a
// regular file or cannot be looked at), -3 (unlink failed).
std::int32_t remove_file(const char* path);

// Deletes the stages in "Incoming" other than `keep_name` that are not among
// the seven newest (by modification time, then the smaller name first), then
// flushes "Incoming" when something went. 0, -3 or -4.
std::int32_t prune_stages(const Paths& paths);

// The number of well-formed package names in "Packages"; -3 when the
// directory cannot be read.
std::int64_t package_count(const Paths& paths);

// True for "<64 hex>.<64 hex>.part" and "<64 hex>.kelmap" respectively.
bool is_stage_name(const char* name);
bool is_package_name(const char* name);

}  // namespace qorv_native::content_store
