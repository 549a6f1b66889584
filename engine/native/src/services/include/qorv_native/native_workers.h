#pragma once
// The two worker threads the host starts for an application that asks for
// them, both from the storage library: the content-commit worker (context of
// the content-store groups) and the recovery worker (context of the recovery
// groups). Each owns one thread and one request slot under a mutex and
// condition variable.
#include "qorv_native/content_commit_worker.h"
#include "qorv_native/recovery_documents.h"
