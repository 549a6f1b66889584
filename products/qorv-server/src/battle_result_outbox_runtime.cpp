/*
 * Feeds queued battle results to the outbox one at a time on a worker thread, so the caller does
 * not wait for the disk. Results enter through queue, and repeated start_next calls take in a
 * finished job and start the next one. A failed job goes back to the front and waits for a delay
 * that doubles up to a limit. At shutdown, flush joins the running worker and writes what is left
 * on the calling thread. The job's request marks whether a job is in flight.
 */
#include "qorv_server/battle_result_outbox_runtime.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "veva_varu/worker.h"

namespace qorv_server::battle_result_outbox_runtime {

namespace {

using battle_result_outbox::BattleResultOutboxFailure;
using battle_result_outbox::BattleResultOutboxState;
using battle_result_outbox::failure_text;

using LogResult = std::expected<void, qorv_host_api::HostLogWriteError>;

// Stands in for a completion when the worker gave none or the persist function threw.
BattleResultOutboxCompletion job_fault() {
  return BattleResultOutboxCompletion::failed(BattleResultOutboxFailure{BattleResultOutboxFailure::Kind::JobFault});
}

// Compares before adding, because an unsigned sum past the maximum would wrap to a small tick and
// cause an immediate retry.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string failure_line(const BattleResultOutboxCompletion& completion) {
  return completion.failure ? failure_text(*completion.failure) : std::string("unknown failure");
}

// The shutdown flush's line for one result.
LogResult log_flushed(qorv_host_api::LogSink& log, std::string_view result_id,
                      const BattleResultOutboxCompletion& completion) {
  std::string line;
  if (completion.delivered()) {
    line.append("[battle-result] flushed result=").append(result_id).append(" state=");
    // Prints the state's number as one character, which works for values 0 to 9: value 2 becomes
    // '2'.
    line.push_back(static_cast<char>('0' + static_cast<int>(completion.state)));
    return qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, line);
  }
  line.append("[battle-result] dropped result=").append(result_id).append(" error=").append(failure_line(completion));
  return qorv_host_api::log(log, qorv_host_api::kLogError, kCategory, line);
}

}  // namespace

struct BattleResultOutboxRuntime::Job {
  std::optional<BattleResultOutboxRequest> request;  // present while a job is in flight
  veva_varu::Worker<BattleResultOutboxCompletion> worker;
};

// Reserving the full limit up front means that putting a failed request back does not need a
// larger buffer.
BattleResultOutboxRuntime::BattleResultOutboxRuntime(std::string directory, OutboxJobSettings settings)
    : directory_(std::move(directory)), settings_(settings), job_(std::make_unique<Job>()) {
  queue_.reserve(kMaxOutstandingResults);
}

// The moves and the destructor are defaulted here, below the definition of Job, because destroying
// a unique_ptr needs the complete type. A moved-from runtime has a null job_, which is why the
// three queries below test it.
BattleResultOutboxRuntime::BattleResultOutboxRuntime(BattleResultOutboxRuntime&&) noexcept = default;
BattleResultOutboxRuntime& BattleResultOutboxRuntime::operator=(BattleResultOutboxRuntime&&) noexcept = default;
BattleResultOutboxRuntime::~BattleResultOutboxRuntime() = default;

std::size_t BattleResultOutboxRuntime::outstanding() const {
  return queue_.size() + (job_ && job_->request ? 1 : 0);
}

// The view points into the stored request and ends with it, so copy the id before calling
// start_next or flush.
std::optional<std::string_view> BattleResultOutboxRuntime::in_flight() const {
  if (!job_ || !job_->request) return std::nullopt;
  return std::string_view(job_->request->result_id);
}

// False also for a finished job that start_next has not taken in yet; outstanding still counts
// that one.
bool BattleResultOutboxRuntime::job_running() const { return job_ && job_->request && !job_->worker.finished(); }

// Duplicates are found by result id alone, without comparing documents. That test precedes the
// limit, so a known id reports AlreadyOutstanding even when the queue is full.
QueueOutcome BattleResultOutboxRuntime::queue(BattleResultOutboxRequest request) {
  const auto same = [&](const BattleResultOutboxRequest& other) { return other.result_id == request.result_id; };
  if ((job_->request && same(*job_->request)) || std::ranges::any_of(queue_, same)) {
    return QueueOutcome::AlreadyOutstanding;
  }
  // The count includes the job in flight, which keeps a place free for it to return to the queue.
  if (outstanding() >= kMaxOutstandingResults) return QueueOutcome::Full;
  queue_.push_back(std::move(request));
  return QueueOutcome::Queued;
}

// Waits for the current delay and doubles it for the next failure. With a delay of 60 at tick
// 1000, the next attempt is at 1060 and the stored delay becomes 120, if the limit allows.
void BattleResultOutboxRuntime::back_off(std::uint64_t tick, const BattleResultOutboxFailure& failure,
                                         std::string_view result_id, qorv_host_api::LogSink& log, OutboxStep& step) {
  if (failures_in_a_row_ < std::numeric_limits<std::uint32_t>::max()) ++failures_in_a_row_;
  const std::uint64_t delay = retry_delay_;
  next_attempt_tick_ = saturating_add(tick, delay);
  retry_delay_ = std::min(saturating_add(delay, delay), kMaxRetryDelayTicks);
  std::string line = "[battle-result] persist-failed result=";
  line.append(result_id)
      .append(" failures=")
      .append(std::to_string(failures_in_a_row_))
      .append(" retryTicks=")
      .append(std::to_string(delay))
      .append(" error=")
      .append(failure_text(failure));
  if (const auto written = qorv_host_api::log(log, qorv_host_api::kLogError, kCategory, line); !written) {
    step.log_error = written.error();
  }
}

// Call it with a request in flight and its worker finished; otherwise the join would wait or the
// request would be missing.
void BattleResultOutboxRuntime::take_finished(std::uint64_t tick, qorv_host_api::LogSink& log, OutboxStep& step) {
  auto joined = job_->worker.join();
  BattleResultOutboxRequest request = std::move(*job_->request);
  job_->request.reset();
  const BattleResultOutboxCompletion completion = joined ? std::move(*joined) : job_fault();
  // Copies the id, because the request itself may move back into the queue below.
  step.finished = FinishedJob{request.result_id, completion};
  if (completion.delivered()) {
    retry_delay_ = kFirstRetryDelayTicks;
    // Lets start_next launch the following result in the same call.
    next_attempt_tick_ = tick;
    failures_in_a_row_ = 0;
  } else {
    back_off(tick, *completion.failure, request.result_id, log, step);
    // Room is there: the request was one of at most 24 outstanding.
    queue_.insert(queue_.begin(), std::move(request));
  }
}

OutboxStep BattleResultOutboxRuntime::start_next(std::uint64_t tick, qorv_host_api::LogSink& log) {
  OutboxStep step;
  if (job_->request) {
    // Returns at once while the worker runs, so the caller's tick is not held up.
    if (!job_->worker.finished()) return step;
    take_finished(tick, log, step);
  }
  if (job_->request || tick < next_attempt_tick_ || queue_.empty()) return step;

  const BattleResultOutboxRequest& front = queue_.front();
  std::optional<veva_varu::Worker<BattleResultOutboxCompletion>> worker;
  if (settings_.refuse_worker == nullptr || !settings_.refuse_worker()) {
    // The job gets its own copies of the request, directory and function, so changes to the queue
    // or a move of this object cannot affect it.
    auto spawned = veva_varu::Worker<BattleResultOutboxCompletion>::spawn(
        std::string(kWorkerName), veva_varu::new_cancel_flag(),
        [request = front, directory = directory_, persist = settings_.persist](const std::atomic<bool>&) {
          return persist(request, directory);
        });
    if (spawned) worker.emplace(std::move(*spawned));
  }
  if (!worker) {
    // The request stays at the front and waits like a failed job.
    step.worker_refused = true;
    back_off(tick, BattleResultOutboxFailure{BattleResultOutboxFailure::Kind::WorkerNotStarted}, front.result_id, log,
             step);
    return step;
  }
  // The queue is touched only after a worker exists; a refused start therefore leaves the order as
  // it was.
  job_->worker = std::move(*worker);
  job_->request = std::move(queue_.front());
  queue_.erase(queue_.begin());
  step.started = job_->request->result_id;
  return step;
}

// Ignores the retry delay and tries each queued result once. Results that fail are logged as
// dropped and leave memory. Just the first log error is returned, and later lines are still
// written.
std::optional<qorv_host_api::HostLogWriteError> BattleResultOutboxRuntime::flush(qorv_host_api::LogSink& log) {
  std::optional<qorv_host_api::HostLogWriteError> first_error;
  // Catches everything a persist call throws, so one bad result does not keep the rest from being
  // written.
  const auto write_now = [&](const BattleResultOutboxRequest& request) {
    try {
      return settings_.persist(request, directory_);
    } catch (...) {
      return job_fault();
    }
  };
  const auto report = [&](std::string_view result_id, const BattleResultOutboxCompletion& completion) {
    if (const auto written = log_flushed(log, result_id, completion); !written && !first_error) {
      first_error = written.error();
    }
  };
  if (job_->request) {
    auto joined = job_->worker.join();
    const BattleResultOutboxRequest request = std::move(*job_->request);
    job_->request.reset();
    BattleResultOutboxCompletion completion = joined ? std::move(*joined) : job_fault();
    // A result whose worker failed gets one more attempt here, on this thread.
    if (!completion.delivered()) completion = write_now(request);
    report(request.result_id, completion);
  }
  for (const BattleResultOutboxRequest& request : queue_) report(request.result_id, write_now(request));
  queue_.clear();
  return first_error;
}

}  // namespace qorv_server::battle_result_outbox_runtime
