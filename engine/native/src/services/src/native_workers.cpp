/*
 * Gives a recovery root a worker whose thread sleeps on a condition variable until it is told to
 * stop. Create trims and limits the path, then starts the thread; destroy sets the flag under the
 * mutex, wakes and joins the thread, and only then frees the worker.
 */
#include "qorv_native/native_workers.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace qorv_native {

// One thread waiting on its request slot until it is told to stop.
struct WorkerThread {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;

  bool start() {
    try {
      // The thread keeps this pointer, so the object must stay at its address until join returns.
      thread = std::thread([this] {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a stop set before the thread gets here is
        // not missed.
        wake.wait(lock, [this] { return stop; });
      });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void join() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

struct RecoveryWorker {
  std::string root;
  WorkerThread worker;
};

}  // namespace qorv_native

namespace {

template <typename Worker>
Worker* start_worker(std::string root) {
  auto* w = new (std::nothrow) Worker{std::move(root), {}};
  if (w == nullptr) return nullptr;
  if (!w->worker.start()) {
    delete w;
    return nullptr;
  }
  return w;
}

template <typename Worker>
void stop_worker(Worker* w) {
  if (w == nullptr) return;
  w->worker.join();
  std::fill(w->root.begin(), w->root.end(), '\0');
  delete w;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" qorv_native::RecoveryWorker* qorvApplicationRecoveryWorkerCreate(const char* recovery_root) {
  std::string_view root = recovery_root ? std::string_view(recovery_root, strnlen(recovery_root, 8192)) : "";
  while (!root.empty() && is_space(root.front())) root.remove_prefix(1);
  while (!root.empty() && is_space(root.back())) root.remove_suffix(1);
  // Measured after trimming: 4,090 characters with 10 spaces behind them pass, while 4,096 without
  // spaces are refused, not cut.
  if (root.size() > 4095) return nullptr;
  return start_worker<qorv_native::RecoveryWorker>(std::string(root));
}

extern "C" void qorvApplicationRecoveryWorkerDestroy(qorv_native::RecoveryWorker* worker) { stop_worker(worker); }
