#pragma once
// Worker<T>: one named worker thread of the logic. The inputs are moved into
// the thread with its body; the thread shares only an atomic cancel flag and
// a result slot with its owner. The body writes its result into the slot and
// the thread then marks the slot done (a release store), so the owner learns
// without blocking that the thread has finished (`finished`, an acquire
// load) and only then joins it. An exception that leaves the body becomes
// the worker's fault, handed back by `join` like any result, never rethrown.
// Dropping a worker raises its cancel flag and joins it.
//
// The name is kept whole in the owner (for records and log lines); the
// operating system keeps its first 15 bytes. Every worker starts with a
// stack of kWorkerStackBytes: the platform's thread library has no variable
// for a minimum thread stack size, so nothing asks for another.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "veva_varu/panic.h"

namespace veva_varu {

// A cancel flag shared by the owner (which raises it) and the thread (which
// reads it between steps).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A new flag, not raised; std::bad_alloc when memory runs out.
CancelFlag new_cancel_flag();

// How many bytes of a thread name the operating system keeps.
inline constexpr std::size_t kSystemThreadNameBytes = 15;
// The stack of every worker thread, in bytes (2 MiB).
inline constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;

// The body of a joined worker ended with an exception.
struct WorkerFault {
  std::string what;  // the exception's what(), or "unknown exception"
  friend bool operator==(const WorkerFault&, const WorkerFault&) = default;
};

// A worker thread could not be started (no thread or no memory for it).
struct WorkerSpawnError {
  friend bool operator==(const WorkerSpawnError&, const WorkerSpawnError&) = default;
};

namespace detail {
// Names the calling thread with the first kSystemThreadNameBytes bytes of
// `name`; false when the system refuses.
bool name_current_thread(std::string_view name);
// The text a fault keeps of the exception in flight.
std::string fault_text(std::exception_ptr error);

// A system thread with a kWorkerStackBytes stack, joined by its owner.
class StackThread {
 public:
  StackThread() = default;
  // Starts `body`; std::system_error when no thread starts.
  explicit StackThread(std::move_only_function<void()> body);
  StackThread(StackThread&& other) noexcept
      : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}
  // Only onto a thread that holds nothing: a running one would be lost.
  StackThread& operator=(StackThread&& other) noexcept;
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  // A thread still held when its owner goes is an invariant violation that
  // cannot be reported: the process ends, as for std::thread.
  ~StackThread();

  bool joinable() const noexcept { return started_; }
  // Waits for the thread to end.
  void join();

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
};
}  // namespace detail

template <typename T>
class Worker {
 public:
  // No thread.
  Worker() = default;

  // Starts thread `name` running `body(cancel)`; `body` (with everything it
  // captured) is moved into the thread and destroyed there before the slot
  // is marked done. `cancel` is the flag the owner raises; the thread holds
  // a share of it until it ends.
  template <typename Body>
  static std::expected<Worker, WorkerSpawnError> spawn(std::string name, CancelFlag cancel, Body body) {
    if (!cancel) panic("a worker needs a cancel flag");
    Worker worker;
    try {
      worker.name_ = std::move(name);
      worker.cancel_ = cancel;
      worker.slot_ = std::make_unique<Slot>();
      worker.thread_ = detail::StackThread(
          [slot = worker.slot_.get(), thread_name = worker.name_, flag = std::move(cancel),
           task = std::optional<Body>(std::move(body))]() mutable {
            (void)detail::name_current_thread(thread_name);
            try {
              slot->value.emplace((*task)(static_cast<const std::atomic<bool>&>(*flag)));
            } catch (...) {
              slot->fault = detail::fault_text(std::current_exception());
            }
            task.reset();
            flag.reset();
            slot->done.store(true, std::memory_order_release);
          });
    } catch (...) {
      return std::unexpected(WorkerSpawnError{});
    }
    return worker;
  }

  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept {
    if (this != &other) {
      stop();
      name_ = std::move(other.name_);
      cancel_ = std::move(other.cancel_);
      slot_ = std::move(other.slot_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop(); }

  // A thread is held: running, or finished and not yet joined.
  bool active() const { return thread_.joinable(); }
  // The thread has handed over its result (or fault); joining it now does
  // not wait for the body. False without a thread.
  bool finished() const { return slot_ && slot_->done.load(std::memory_order_acquire); }
  // The whole name given at spawn.
  const std::string& name() const { return name_; }
  // Raises the cancel flag; the body sees it at its next check.
  void cancel() const {
    if (cancel_) cancel_->store(true, std::memory_order_release);
  }
  bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_acquire); }

  // Joins the thread (waiting for it when it still runs) and hands back the
  // body's result or its fault; the worker is empty afterwards. Without a
  // thread it is an invariant violation.
  std::expected<T, WorkerFault> join() {
    if (!thread_.joinable()) panic("join of a worker that holds no thread");
    thread_.join();
    std::unique_ptr<Slot> slot = std::move(slot_);
    cancel_.reset();
    if (slot->fault) return std::unexpected(WorkerFault{std::move(*slot->fault)});
    if (!slot->value) return std::unexpected(WorkerFault{"no result"});
    return std::move(*slot->value);
  }

  // Raises the cancel flag and joins, dropping the result; nothing without a
  // thread.
  void stop() noexcept {
    if (thread_.joinable()) {
      cancel();
      thread_.join();
    }
    slot_.reset();
    cancel_.reset();
  }

 private:
  struct Slot {
    std::atomic<bool> done{false};
    std::optional<T> value;
    std::optional<std::string> fault;
  };

  std::string name_;
  CancelFlag cancel_;
  std::unique_ptr<Slot> slot_;
  detail::StackThread thread_;
};

}  // namespace veva_varu
