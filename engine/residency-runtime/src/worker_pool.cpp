// The preparation workers. Threads are made with the thread library directly
// so that they get their stack size and their name.
#include "qorv_residency/worker_pool.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "qorv_residency/model_source_owner.h"
#include "qorv_residency/service_class.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/panic.h"
#include "veva_varu/sha256.h"

namespace qorv_residency {

// Held by a worker while it admits a job and while the pool stops it, so a
// job either starts before the stop, and has its flag set by it, or is
// dropped unprepared.
struct WorkerStop {
  std::mutex lock;
  bool stopping = false;
  CancelFlag running;

  // Records `job` as the running one; false once the pool is stopping.
  bool admit(const Job& job) {
    const std::lock_guard hold(lock);
    if (stopping) return false;
    running = job.cancel;
    return true;
  }
  void ended() {
    const std::lock_guard hold(lock);
    running.reset();
  }
  void stop() {
    const std::lock_guard hold(lock);
    stopping = true;
    if (running) running->store(true, std::memory_order_release);
  }
};

static_assert(std::is_same_v<pthread_t, unsigned long>, "the pool keeps thread ids as unsigned long");

namespace {

using Clock = std::chrono::steady_clock;

// What one worker thread owns.
struct WorkerContext {
  std::string name;
  Receiver<Job> jobs;
  Sender<WorkEvent> events;
  std::shared_ptr<const ResourceLoader> loader;
  std::shared_ptr<WorkerStop> stop;
};

// The test switch QORV_TEST_RESIDENCY_DELAY_MS (read once, 1 to 10000; any
// other value, or none, is off): every job then starts that many
// milliseconds late, as on a machine too busy to give the workers a core.
std::chrono::milliseconds test_job_delay() {
  const char* text = std::getenv("QORV_TEST_RESIDENCY_DELAY_MS");
  if (text == nullptr || *text == '\0') return std::chrono::milliseconds(0);
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return std::chrono::milliseconds(*end == '\0' && value >= 1 && value <= 10000 ? value : 0);
}

// Runs one job to its Prepared or Failed event. False when the event channel
// has closed, which ends the worker.
class JobRun {
 public:
  JobRun(WorkerContext& context, Job& job)
      : context_(context), job_(job), cancel_(*job.cancel),
        group_(job.entry->kind == resource_kind::kDependencyGroup) {}

  bool run() {
    const std::uint64_t queue_nanoseconds = elapsed_nanoseconds(job_.enqueued, Clock::now());
    if (!group_ && !send(WorkStarted{queue_nanoseconds})) return false;
    hold_for_test();
    if (cancelled()) return fail(ResourceError::Cancelled);
    if (context_.loader->prepares_sounds()) service_class::restore_baseline();

    veva_varu::BoundedVec<std::uint8_t> buffer;
    try {
      buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(job_.entry->limits.input_bytes);
    } catch (const std::bad_alloc&) {
      return fail(ResourceError::Budget);
    } catch (const std::length_error&) {
      return fail(ResourceError::Budget);
    }

    if (!group_) {
      const Clock::time_point read_start = Clock::now();
      const std::expected<void, ResourceError> outcome = read(buffer);
      read_nanoseconds_ = elapsed_nanoseconds(read_start, Clock::now());
      if (!outcome) return fail(outcome.error());
    }
    if (cancelled()) return fail(ResourceError::Cancelled);
    const veva_varu::sha256::Digest digest = veva_varu::sha256::digest(buffer.as_slice());
    bytes_read_ = buffer.size();
    if (digest != job_.entry->digest) return fail(ResourceError::DigestMismatch);
    if (!send(WorkRead{read_nanoseconds_, group_ ? queue_nanoseconds : 0})) return fail(ResourceError::WorkerStopped);

    const Clock::time_point prepare_start = Clock::now();
    std::expected<LoadedValue, ResourceError> loaded = prepare(buffer);
    prepare_nanoseconds_ = elapsed_nanoseconds(prepare_start, Clock::now());
    if (!loaded) return fail(loaded.error());
    if (cancelled()) return fail(ResourceError::Cancelled);
    if (loaded->size > job_.entry->limits.prepared_bytes) return fail(ResourceError::Budget);
    std::vector<PreparedIdentity> dependencies;
    dependencies.reserve(job_.dependencies.size());
    for (const Dependency& dependency : job_.dependencies) dependencies.push_back(dependency.prepared->identity);
    const PreparedIdentity identity = prepared_identity(*job_.entry, dependencies);
    buffer = {};
    if (loaded->size > job_.reservation.amount()) return fail(ResourceError::Budget);
    job_.reservation.lower_to(loaded->size);

    auto prepared = std::make_shared<const Prepared>(
        Prepared{std::move(loaded->value), std::move(job_.reservation), loaded->size, identity});
    return send(WorkPrepared{std::move(prepared), read_nanoseconds_, prepare_nanoseconds_, bytes_read_});
  }

 private:
  bool cancelled() const { return cancel_.load(std::memory_order_acquire); }

  // The test switch's late start; a cancelled job stops waiting.
  void hold_for_test() const {
    static const std::chrono::milliseconds delay = test_job_delay();
    const Clock::time_point until = Clock::now() + delay;
    while (Clock::now() < until && !cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::expected<void, ResourceError> read(veva_varu::BoundedVec<std::uint8_t>& buffer) const {
    if (cancelled()) return std::unexpected(ResourceError::Cancelled);
    const auto source = context_.loader->source_owner().worker_snapshot();
    if (!source) return std::unexpected(ResourceError::Unavailable);
    return (*source)->read(*job_.entry, buffer, cancel_);
  }

  std::expected<LoadedValue, ResourceError> prepare(const veva_varu::BoundedVec<std::uint8_t>& buffer) const {
    if (group_) return LoadedValue{GroupValue{}, 0};
    if (cancelled()) return std::unexpected(ResourceError::Cancelled);
    try {
      return context_.loader->prepare(*job_.entry, buffer.as_slice(), job_.dependencies, cancel_);
    } catch (...) {
      return std::unexpected(ResourceError::WorkerPanic);
    }
  }

  template <typename Kind>
  bool send(Kind kind) {
    WorkEvent event{job_.ticket, job_.id, std::move(kind)};
    return context_.events.send(event);
  }

  // Gives the whole reservation back and reports `error`.
  bool fail(ResourceError error) {
    { const Reservation released = std::move(job_.reservation); }
    return send(WorkFailed{error, read_nanoseconds_, prepare_nanoseconds_, bytes_read_});
  }

  WorkerContext& context_;
  Job& job_;
  const std::atomic<bool>& cancel_;
  const bool group_;
  std::uint64_t read_nanoseconds_ = 0;
  std::uint64_t prepare_nanoseconds_ = 0;
  std::uint64_t bytes_read_ = 0;
};

void* worker_main(void* argument) {
  const std::unique_ptr<WorkerContext> context(static_cast<WorkerContext*>(argument));
  const std::string system_name = context->name.substr(0, kSystemThreadNameBytes);
  pthread_setname_np(pthread_self(), system_name.c_str());
  while (std::optional<Job> job = context->jobs.receive()) {
    if (!context->stop->admit(*job)) break;  // dropped with its reservation
    const bool going_on = JobRun(*context, *job).run();
    context->stop->ended();
    if (!going_on) break;
  }
  return nullptr;
}

}  // namespace

std::uint64_t elapsed_nanoseconds(Clock::time_point from, Clock::time_point to) {
  // The clock counts signed 64-bit nanoseconds, so a forward difference
  // always fits.
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

std::expected<std::unique_ptr<WorkerPool>, ResourceError> WorkerPool::create(
    std::uint8_t workers, std::shared_ptr<const ResourceLoader> loader, std::shared_ptr<Budget> budget) {
  auto [event_sender, event_receiver] = bounded_channel<WorkEvent>(kEventsPerWorker * workers);
  std::unique_ptr<WorkerPool> pool(new WorkerPool(std::move(event_receiver), std::move(budget)));
  pool->workers_.reserve(workers);
  for (std::uint8_t index = 0; index < workers; ++index) {
    auto [job_sender, job_receiver] = bounded_channel<Job>(1);
    Worker& worker = pool->workers_.emplace_back();
    worker.name = std::string(kWorkerNamePrefix) + std::to_string(index);
    worker.jobs.emplace(std::move(job_sender));
    worker.stop = std::make_shared<WorkerStop>();
    auto context = std::make_unique<WorkerContext>(
        WorkerContext{worker.name, std::move(job_receiver), event_sender, loader, worker.stop});

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return std::unexpected(ResourceError::WorkerStopped);
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, &worker_main, context.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return std::unexpected(ResourceError::WorkerStopped);  // the pool stops the others
    context.release();  // the thread owns it now
    worker.thread = thread;
  }
  return pool;
}

TrySend WorkerPool::send(std::size_t worker, Job& job) {
  Worker& w = workers_[worker];
  if (!w.jobs) return TrySend::Closed;
  return w.jobs->try_send(job);
}

WorkerPool::~WorkerPool() {
  for (Worker& worker : workers_) {
    if (worker.stop) worker.stop->stop();
  }
  // Closed first: a worker waiting for room on a full event channel would
  // otherwise wait for a drain that never comes, and the join below with it.
  events_.close();
  for (Worker& worker : workers_) {
    worker.jobs.reset();
    if (worker.thread && pthread_join(*worker.thread, nullptr) != 0) {
      veva_varu::panic("a residency worker could not be joined");
    }
  }
}

}  // namespace qorv_residency
