#pragma once
// A worker thread started by the client core that shares only a
// reference-counted cancel flag (and its own result slot) with the main
// thread. Stopping raises the flag and then joins the thread, so a joinable
// thread is never dropped.
#include <atomic>
#include <memory>
#include <thread>

namespace qorv_game_product {

struct CancellableWorker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> cancel;

  CancellableWorker() = default;
  CancellableWorker(std::thread t, std::shared_ptr<std::atomic<bool>> flag)
      : thread(std::move(t)), cancel(std::move(flag)) {}
  CancellableWorker(CancellableWorker&&) = default;
  CancellableWorker& operator=(CancellableWorker&& other) noexcept {
    if (this != &other) {
      stop();
      thread = std::move(other.thread);
      cancel = std::move(other.cancel);
    }
    return *this;
  }
  ~CancellableWorker() { stop(); }

  bool running() const { return thread.joinable(); }
  // Raises the cancel flag and joins the thread; nothing when none runs.
  void stop() {
    if (cancel) cancel->store(true, std::memory_order_release);
    if (thread.joinable()) thread.join();
    cancel.reset();
  }
};

}  // namespace qorv_game_product
