#pragma once
// The content-commit worker: one per host that offers the content store. It
// is the context of the content-store groups (its first part is the store's
// ContentStoreContext, whose cancel hook it never sets) and owns one thread
// that runs one commit at a time from a single request slot. The slot moves
// idle -> queued (start) -> running (taken by the thread) -> finished (result
// stored) -> idle (a poll hands the result over once). The main thread and
// the worker share only the slot and its flags, under one mutex and condition
// variable.
#include <cstdint>

namespace qorv_native {
struct ContentCommitWorker;
}  // namespace qorv_native

extern "C" {
// A worker over `content_root` (NUL-terminated, may be null: every operation
// then answers -1), normalised with qorvApplicationPathCopy. Null when the
// root does not normalise or fit 4,096 bytes, or the thread cannot start.
qorv_native::ContentCommitWorker* qorvApplicationContentCommitWorkerCreate(const char* content_root) noexcept;
// Stops the worker (a running commit completes first), joins its thread,
// zeroes and frees it; null is ignored.
void qorvApplicationContentCommitWorkerDestroy(qorv_native::ContentCommitWorker* worker) noexcept;
// Queues one commit: 0; -2 invalid argument; -3 the lock cannot be taken;
// -9 while stopping, while a commit is queued or running, or while a finished
// result has not been polled.
std::int32_t qorvApplicationHostStartContentCommitV1(void* worker, const std::uint8_t* identity,
                                                     const std::uint8_t* digest, std::uint64_t size) noexcept;
// Zeroes every output, then reports state 0 (nothing queued), 1 (queued or
// running, with identity, digest and size) or 2 (finished, also with the
// commit's result; the slot is freed). 0, -2 for a null output, -3 when the
// lock cannot be taken.
std::int32_t qorvApplicationHostPollContentCommitV1(void* worker, std::uint8_t* out_identity,
                                                    std::uint8_t* out_digest, std::uint64_t* out_size,
                                                    std::int32_t* out_result, std::uint32_t* out_state) noexcept;
}
