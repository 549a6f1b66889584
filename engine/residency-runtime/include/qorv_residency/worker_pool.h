#pragma once
// The preparation workers of one residency session: one or two threads named
// "resource-prepare-" and their index, each fed by its own job channel of
// capacity 1, all reporting on one event channel of capacity three events per
// worker that the main thread drains without waiting. A worker never touches
// the broker: it reads the job, the granted source, the loader, its
// cancellation flag and the shared source-bytes budget.
//
// Threads start with a 2 MiB stack. The platform's thread library has no
// environment variable for a minimum thread stack size, so nothing can set
// another size. Thread names longer than 15 bytes are cut to 15 for the
// operating system; the pool keeps them whole.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_residency/bounded_channel.h"
#include "qorv_residency/budget.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_loader.h"
#include "qorv_residency/work_event.h"

namespace qorv_residency {

inline constexpr std::string_view kWorkerNamePrefix = "resource-prepare-";
inline constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;
inline constexpr std::size_t kEventsPerWorker = 3;
// The longest thread name the operating system keeps, in bytes.
inline constexpr std::size_t kSystemThreadNameBytes = 15;

// The running job's flag of one worker and whether its pool is going away.
struct WorkerStop;

class WorkerPool {
 public:
  // Starts `workers` (1 or 2) threads over `loader`, whose prepared values
  // hold reservations on `budget`. WorkerStopped when a thread cannot be
  // started; the threads already started are stopped again.
  static std::expected<std::unique_ptr<WorkerPool>, ResourceError> create(std::uint8_t workers,
                                                                          std::shared_ptr<const ResourceLoader> loader,
                                                                          std::shared_ptr<Budget> budget);
  // Sets the cancellation flag of every worker's running job, closes the
  // channels and waits for every worker to end that job; a job still waiting
  // in a channel is dropped without being prepared.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t worker_count() const { return workers_.size(); }
  // The worker's whole thread name ("resource-prepare-0").
  const std::string& thread_name(std::size_t worker) const { return workers_[worker].name; }
  const std::shared_ptr<Budget>& budget() const { return budget_; }

  // Hands `job` (moved from when Sent) to `worker` without waiting; a busy
  // worker takes it once its running job has ended.
  TrySend send(std::size_t worker, Job& job);
  // The next event without waiting (main thread).
  TryReceive try_receive(std::optional<WorkEvent>& out) { return events_.try_receive(out); }
  // Waits for the next event; nothing once every worker has ended. For tests
  // and tools: the main thread never waits on a worker.
  std::optional<WorkEvent> receive() { return events_.receive(); }

 private:
  struct Worker {
    std::string name;
    std::optional<Sender<Job>> jobs;
    std::optional<unsigned long> thread;  // the joinable thread's id
    std::shared_ptr<WorkerStop> stop;     // shared with the thread
  };
  WorkerPool(Receiver<WorkEvent> events, std::shared_ptr<Budget> budget)
      : events_(std::move(events)), budget_(std::move(budget)) {}

  Receiver<WorkEvent> events_;
  std::vector<Worker> workers_;
  std::shared_ptr<Budget> budget_;
};

}  // namespace qorv_residency
