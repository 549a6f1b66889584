#pragma once
// Recovery documents: the editor tooling's crash-safe autosaves. For each
// recovery key (1 to 32 bytes of '-', '0'-'9', 'a'-'z') the host keeps at most
// one document of 1 to 1,310,720 bytes, "latest.<key>-recovery.json" in the
// directory "Documents" (mode 0700) under the recovery root.
//
// Writes and removals run on the recovery worker, one per host, with one job
// slot under a mutex and condition variable: start queues a job (the bytes are
// copied), the worker writes a temporary file "<document>.qorv-tmp.XXXXXX"
// (mode 0600), flushes it, renames it over the document, flushes the
// directory and reads the document back; poll reports the finished result
// once. Reads and grants go straight to the file. The worker is the context of
// the recovery groups; codes in qorv_entry_abi/recovery_functions.h.
#include <cstdint>

namespace qorv_native {
struct RecoveryWorker;
}  // namespace qorv_native

extern "C" {
// A worker over `recovery_root` (may be null or empty: every operation then
// answers -1). The root is trimmed of surrounding white space, '\' becomes
// '/', trailing '/' are dropped; it must then be 1 to 4,095 bytes and begin
// with '/' (a drive prefix such as "C:/x" is a relative name). Null when the
// root is refused or the thread cannot be started.
qorv_native::RecoveryWorker* qorvApplicationRecoveryWorkerCreate(const char* recovery_root) noexcept;
// Stops the worker after a queued job has run, joins it and frees it; null is
// ignored.
void qorvApplicationRecoveryWorkerDestroy(qorv_native::RecoveryWorker* worker) noexcept;

// The recovery group and the recovery read-grant group. Main thread.
int qorvApplicationHostReadRecoveryV1(void* worker, const char* key, std::uint32_t key_length, void* buffer,
                                      std::uint64_t capacity, std::uint64_t* out_size) noexcept;
int qorvApplicationHostStartRecoveryWriteV1(void* worker, const char* key, std::uint32_t key_length,
                                            std::uint64_t token, const void* bytes, std::uint64_t size) noexcept;
int qorvApplicationHostStartRecoveryDiscardV1(void* worker, const char* key, std::uint32_t key_length,
                                              std::uint64_t token) noexcept;
int qorvApplicationHostPollRecoveryV1(void* worker, char* key, std::uint64_t key_capacity,
                                      std::uint64_t* out_key_length, std::uint64_t* out_token,
                                      std::uint32_t* out_operation, std::int32_t* out_result,
                                      std::uint32_t* out_state) noexcept;
int qorvApplicationHostGrantRecoveryReadV1(void* worker, const char* key, std::uint32_t key_length,
                                           void* out_grant) noexcept;
}
