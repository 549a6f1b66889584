#pragma once
// The two worker threads the host starts for an application that asks for
// them: the content-commit worker (context of the content-store groups, from
// the storage library) and the recovery worker (context of the recovery
// groups). Each owns one thread and one request slot under a mutex and
// condition variable; the jobs they run belong to the content-store and
// recovery services.
#include "qorv_native/content_commit_worker.h"

namespace qorv_native {
struct RecoveryWorker;
}  // namespace qorv_native

extern "C" {
// A worker over `recovery_root` trimmed of surrounding white space; null when
// it does not fit 4,095 bytes or the thread cannot be started.
qorv_native::RecoveryWorker* qorvApplicationRecoveryWorkerCreate(const char* recovery_root);
void qorvApplicationRecoveryWorkerDestroy(qorv_native::RecoveryWorker* worker);
}
