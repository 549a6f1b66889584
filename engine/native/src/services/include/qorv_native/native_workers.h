#pragma once
// The two worker threads the host starts for an application that asks for
// them: the content-commit worker (context of the content-store groups) and
// the recovery worker (context of the recovery groups). Each owns one thread
// and one request slot under a mutex and condition variable; the jobs they run
// belong to the content-store and recovery services.
namespace qorv_native {
struct ContentCommitWorker;
struct RecoveryWorker;
}  // namespace qorv_native

extern "C" {
// A worker over `content_root` (NUL-terminated, may be null); null when the
// path does not fit 4,096 bytes or the thread cannot be started.
qorv_native::ContentCommitWorker* qorvApplicationContentCommitWorkerCreate(const char* content_root);
// Stops and joins the worker and frees it; null is ignored.
void qorvApplicationContentCommitWorkerDestroy(qorv_native::ContentCommitWorker* worker);
// A worker over `recovery_root` trimmed of surrounding white space; null when
// it does not fit 4,095 bytes or the thread cannot be started.
qorv_native::RecoveryWorker* qorvApplicationRecoveryWorkerCreate(const char* recovery_root);
void qorvApplicationRecoveryWorkerDestroy(qorv_native::RecoveryWorker* worker);
}
