// The content-commit worker: one thread running one queued commit at a time.
#include "qorv_native/content_commit_worker.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "qorv_native/application_storage.h"
#include "qorv_native/content_store.h"

namespace cg = qorv_entry_abi::content;

namespace qorv_native {

// The worker record. Its store context comes first: the host hands the worker
// to the content-store group as that group's context.
struct ContentCommitWorker : ContentStoreContext {
  std::thread thread;
  // Guards the flags, the request slot and the result, which the worker thread and the callers
  // share.
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool queued = false;    // a request is queued or running
  bool finished = false;  // a result waits to be polled
  // The request slot.
  std::array<std::uint8_t, cg::kIdentityBytes> identity{};
  // The slot keeps its values while the commit runs and until its result is polled, so a poll can
  // name the package.
  std::array<std::uint8_t, cg::kDigestBytes> digest{};
  std::uint64_t size = 0;
  std::int32_t result = 0;
};

}  // namespace qorv_native

namespace {

using qorv_native::ContentCommitWorker;

// The context arrives as a pointer to the store context, so it must become that type first and
// only then the derived worker.
ContentCommitWorker& worker_of(void* context) {
  return static_cast<ContentCommitWorker&>(*static_cast<qorv_native::ContentStoreContext*>(context));
}

// Takes the worker's lock; false when it cannot be taken.
bool lock_worker(std::unique_lock<std::mutex>& lock) {
  // The callers are noexcept, so an exception from lock() would end the process; here it becomes a
  // status they can return.
  try {
    lock.lock();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The thread's body. It holds the lock except while it waits or commits.
void run(ContentCommitWorker* worker) {
  std::unique_lock lock(worker->mutex);
  while (true) {
    worker->wake.wait(lock, [worker] { return worker->stop || worker->queued; });
    // `queued` decides and not `stop`, so a request accepted before the stop is still carried out.
    if (!worker->queued) return;  // stopping with nothing to run
    // Copies the request so that the commit can run without the lock. Polls then answer at once
    // instead of waiting for the file work.
    const auto identity = worker->identity;
    const auto digest = worker->digest;
    const std::uint64_t size = worker->size;
    lock.unlock();
    const std::int32_t result =
        qorvApplicationHostCommitContentStageV1(static_cast<qorv_native::ContentStoreContext*>(worker), identity.data(), digest.data(), size);
    lock.lock();
    // Both flags change under one lock, so a poll never finds the worker idle between running and
    // finished.
    worker->queued = false;
    worker->finished = true;
    worker->result = result;
    worker->wake.notify_all();
    if (worker->stop) return;
  }
}

}  // namespace

// Returns null when the memory, the root or the thread cannot be had. A null content_root is
// accepted and leaves the root zeroed.
extern "C" ContentCommitWorker* qorvApplicationContentCommitWorkerCreate(const char* content_root) noexcept {
  auto* worker = new (std::nothrow) ContentCommitWorker{};
  if (worker == nullptr) return nullptr;
  if (content_root != nullptr &&
      !qorvApplicationPathCopy(worker->root.data(), worker->root.size(), content_root)) {
    delete worker;
    return nullptr;
  }
  // The thread starts last, when the root is in place, because it may use the record at once.
  try {
    worker->thread = std::thread(run, worker);
  } catch (const std::system_error&) {
    delete worker;
    return nullptr;
  }
  return worker;
}

// Blocks until a queued or running commit has ended, and drops a result that was not polled. No
// other call may use the worker from here on.
extern "C" void qorvApplicationContentCommitWorkerDestroy(ContentCommitWorker* worker) noexcept {
  if (worker == nullptr) return;
  {
    // The lock must be released before the join, because the thread needs it to wake and to store
    // its result.
    const std::lock_guard lock(worker->mutex);
    worker->stop = true;
  }
  worker->wake.notify_all();
  if (worker->thread.joinable()) worker->thread.join();
  worker->root.fill('\0');
  worker->identity.fill(0);
  worker->digest.fill(0);
  delete worker;
}

// kStoreDone means only that the request was accepted; the commit's own status comes from a later
// poll.
extern "C" std::int32_t qorvApplicationHostStartContentCommitV1(void* context, const std::uint8_t* identity,
                                                                const std::uint8_t* digest,
                                                                std::uint64_t size) noexcept {
  if (context == nullptr || identity == nullptr || digest == nullptr || size == 0 || size > cg::kMaxPackageBytes) {
    return cg::kStoreInvalid;
  }
  ContentCommitWorker& worker = worker_of(context);
  std::unique_lock lock(worker.mutex, std::defer_lock);
  if (!lock_worker(lock)) return cg::kStoreIo;
  // A finished result also keeps the slot busy, so a new request cannot overwrite it before it is
  // polled.
  if (worker.stop || worker.queued || worker.finished) return cg::kStoreBusy;
  std::memcpy(worker.identity.data(), identity, cg::kIdentityBytes);
  std::memcpy(worker.digest.data(), digest, cg::kDigestBytes);
  worker.size = size;
  worker.result = 0;
  worker.queued = true;
  worker.wake.notify_all();
  return cg::kStoreDone;
}

// Reports idle, running or finished. The return value tells whether the poll worked, and
// *out_result how the commit ended.
extern "C" std::int32_t qorvApplicationHostPollContentCommitV1(void* context, std::uint8_t* out_identity,
                                                               std::uint8_t* out_digest, std::uint64_t* out_size,
                                                               std::int32_t* out_result,
                                                               std::uint32_t* out_state) noexcept {
  // Each output that is present is cleared first, so even a refused poll leaves no old values
  // behind.
  if (out_identity != nullptr) std::memset(out_identity, 0, cg::kIdentityBytes);
  if (out_digest != nullptr) std::memset(out_digest, 0, cg::kDigestBytes);
  if (out_size != nullptr) *out_size = 0;
  if (out_result != nullptr) *out_result = 0;
  if (out_state != nullptr) *out_state = cg::kCommitIdle;
  if (context == nullptr || out_identity == nullptr || out_digest == nullptr || out_size == nullptr ||
      out_result == nullptr || out_state == nullptr) {
    return cg::kStoreInvalid;
  }
  ContentCommitWorker& worker = worker_of(context);
  std::unique_lock lock(worker.mutex, std::defer_lock);
  if (!lock_worker(lock)) return cg::kStoreIo;
  if (!worker.queued && !worker.finished) return cg::kStoreDone;
  std::memcpy(out_identity, worker.identity.data(), cg::kIdentityBytes);
  std::memcpy(out_digest, worker.digest.data(), cg::kDigestBytes);
  *out_size = worker.size;
  if (!worker.finished) {
    *out_state = cg::kCommitRunning;
    return cg::kStoreDone;
  }
  *out_result = worker.result;
  *out_state = cg::kCommitFinished;
  // Taking the result frees the slot: it is delivered once, and the next poll reports idle.
  worker.finished = false;
  worker.identity.fill(0);
  worker.digest.fill(0);
  worker.size = 0;
  worker.result = 0;
  return cg::kStoreDone;
}
