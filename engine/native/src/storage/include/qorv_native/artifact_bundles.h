#pragma once
// Artifact bundles: immutable directories of generated files (for example the
// editor tooling's models) published under the artifacts root and named by a
// 32-byte digest that the logic supplies. Layout under the root:
//
//   <namespace>/                            mode 0700
//   <namespace>/<digest hex>/<entries>      one published bundle: directories
//                                           0700, files 0600
//   <namespace>/.<digest hex>.tmp.<pid>.<n> a publish in progress
//
// Publishing is atomic and idempotent: the entries are written into a private
// temporary directory, flushed, and the directory is moved into place by one
// rename; publishing the same entries again succeeds without writing, and
// other entries under the same digest are refused. A published bundle is named
// by the locator "generated/<namespace>/<digest hex>"; a file inside it by the
// artifact locator of qorv_native/artifact_locator.h.
//
// Codes and records in qorv_entry_abi/artifact_bundle_functions.h. Publishes
// may run on several threads and processes at once.
#include <cstdint>

#include "qorv_entry_abi/artifact_bundle_functions.h"

extern "C" {
// Publishes the entries under `root` (NUL-terminated). The cancel function
// (may be null) is asked before the work, before each piece written or
// compared, and before the rename; once it has answered non-zero every later
// check fails at once. On success the locator is written without a NUL.
int bundlePublish(const char* root, const char* name_space, std::uint32_t namespace_length,
                  const std::uint8_t* digest, const void* entries, std::uint32_t entry_count, char* out_locator,
                  std::uint64_t capacity, std::uint64_t* out_length, void* cancel_context,
                  qorv_entry_abi::artifact_bundles::writer::CancelledFunction cancelled) noexcept;

// Fills `out_writer` with a writer bound to `root` (may be null) and the
// namespace: 0; -1 no root; -2 invalid namespace or no output; -3 a root of
// 4,096 bytes or more, or no memory. The writer's fields are zero on failure.
int bundleWriterAcquire(const char* root, const char* name_space, std::uint32_t namespace_length,
                        void* out_writer) noexcept;
}
