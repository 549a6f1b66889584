#pragma once
// The official lane's battle-result outbox runtime: a queue of finished
// results (room for 24 outstanding, reserved at construction) and at most one
// job in flight, written by its own short-lived worker thread. Everything
// here belongs to the main thread; the worker owns copies of its request and
// of the directory and shares only its completion slot, read after the
// worker has marked it done and been joined.
//
// `start_next` runs at the start of every official update. A finished job is
// taken without blocking: a delivered one (states 0 to 3) resets the retry
// delay to 60 ticks; a failed one (state 4, a job that threw, or a worker
// that could not be started) goes back to the front of the queue, waits the
// retry delay (60, 120, 240 ... ticks, capped at 3,600) and is logged under
// "battle-result". At shutdown `flush` writes what is left on the calling
// thread and logs every result it wrote or dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/host_log.h"
#include "qorv_server/battle_result_outbox.h"

namespace qorv_host_api {
class LogSink;
}  // namespace qorv_host_api

namespace qorv_server::battle_result_outbox_runtime {

using battle_result_outbox::BattleResultOutboxCompletion;
using battle_result_outbox::BattleResultOutboxRequest;

// Results outstanding at a time: queued ones plus the one in flight.
inline constexpr std::size_t kMaxOutstandingResults = 24;
// The retry delay after a delivery, and its cap, in fixed ticks.
inline constexpr std::uint64_t kFirstRetryDelayTicks = 60;
inline constexpr std::uint64_t kMaxRetryDelayTicks = 3'600;
// The log category of the outbox's lines.
inline constexpr std::string_view kCategory = "battle-result";
// The worker thread's name.
inline constexpr std::string_view kWorkerName = "battle-result";

// What writes one request; persist_battle_result_to_outbox unless a test
// puts a failing or throwing writer in its place.
using PersistFunction = BattleResultOutboxCompletion (*)(const BattleResultOutboxRequest& request,
                                                         std::string_view directory);

// How jobs are run. `refuse_worker` (tests only) answers true to act as if
// no thread could be started.
struct OutboxJobSettings {
  PersistFunction persist = &battle_result_outbox::persist_battle_result_to_outbox;
  bool (*refuse_worker)() = nullptr;
};

// What queueing a finished result did.
enum class QueueOutcome : std::uint8_t {
  Queued = 0,              // appended at the back
  AlreadyOutstanding = 1,  // the job in flight or a queued request has this result id: counts as delivered
  Full = 2,                // 24 outstanding: nothing queued, offer it again later
};

// A job taken back this update.
struct FinishedJob {
  std::string result_id;
  BattleResultOutboxCompletion completion;  // state 4 for a job that threw
};

// What one `start_next` did.
struct OutboxStep {
  std::optional<FinishedJob> finished;  // the job joined this update
  // The result id of the job started this update (its worker runs now).
  std::optional<std::string> started;
  // A worker could not be started: the request stays at the front and waits
  // the retry delay like a failed job.
  bool worker_refused = false;
  // The "persist-failed" line could not be written (the step itself is done).
  std::optional<qorv_host_api::HostLogWriteError> log_error;
};

class BattleResultOutboxRuntime {
 public:
  // An outbox runtime over `directory` (checked at start-up by
  // prepare_outbox_directory). Reserves the queue; std::bad_alloc when
  // memory runs out.
  explicit BattleResultOutboxRuntime(std::string directory, OutboxJobSettings settings = {});
  BattleResultOutboxRuntime(BattleResultOutboxRuntime&&) noexcept;
  BattleResultOutboxRuntime& operator=(BattleResultOutboxRuntime&&) noexcept;
  BattleResultOutboxRuntime(const BattleResultOutboxRuntime&) = delete;
  BattleResultOutboxRuntime& operator=(const BattleResultOutboxRuntime&) = delete;
  // Waits for a job still in flight and drops its completion.
  ~BattleResultOutboxRuntime();

  // Queues a finished result (see QueueOutcome).
  QueueOutcome queue(BattleResultOutboxRequest request);

  // The outbox step of the update at fixed tick `tick`: takes a finished job
  // (never blocking on a running one), then starts the front request once
  // `tick` has reached the next attempt tick.
  OutboxStep start_next(std::uint64_t tick, qorv_host_api::LogSink& log);

  // The shutdown flush: waits for the job in flight (writing its request
  // again when it failed), then writes every queued request front to back
  // on the calling thread; logs "flushed" for each written and "dropped"
  // for each that still fails. Leaves the runtime empty. Returns the first
  // line that could not be written (the flush itself always goes on).
  std::optional<qorv_host_api::HostLogWriteError> flush(qorv_host_api::LogSink& log);

  const std::string& directory() const { return directory_; }
  // Queued plus in flight.
  std::size_t outstanding() const;
  std::size_t queued() const { return queue_.size(); }
  // The result id of the job in flight, if any.
  std::optional<std::string_view> in_flight() const;
  // A job is in flight and its worker has not finished yet.
  bool job_running() const;
  std::uint64_t next_attempt_tick() const { return next_attempt_tick_; }
  std::uint64_t retry_delay() const { return retry_delay_; }
  // Failed attempts in a row since the last delivery.
  std::uint32_t failures_in_a_row() const { return failures_in_a_row_; }

 private:
  struct Job;

  void take_finished(std::uint64_t tick, qorv_host_api::LogSink& log, OutboxStep& step);
  void back_off(std::uint64_t tick, const battle_result_outbox::BattleResultOutboxFailure& failure,
                std::string_view result_id, qorv_host_api::LogSink& log, OutboxStep& step);

  std::string directory_;
  OutboxJobSettings settings_;
  std::vector<BattleResultOutboxRequest> queue_;  // front first
  std::unique_ptr<Job> job_;                      // the in-flight slot, made once
  std::uint64_t next_attempt_tick_ = 0;
  std::uint64_t retry_delay_ = kFirstRetryDelayTicks;
  std::uint32_t failures_in_a_row_ = 0;
};

}  // namespace qorv_server::battle_result_outbox_runtime
