// The preparation workers against a fake loader and readers served from
// memory. Run under ThreadSanitizer by `make tsan` (label concurrency).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "qorv_residency/granted_model_source.h"
#include "qorv_residency/model_source_owner.h"
#include "qorv_residency/worker_pool.h"
#include "residency_fixtures.h"

namespace worker_pool_test {
namespace {

using namespace residency_fixtures;
using namespace std::chrono_literals;

using PrepareFunction = std::function<std::expected<LoadedValue, ResourceError>(
    const ResourceSpec&, std::span<const std::uint8_t>, const std::atomic<bool>&)>;

// Keeps raw bytes unless a test gives its own preparation.
class FakeLoader final : public ResourceLoader {
 public:
  FakeLoader(std::shared_ptr<ModelSourceOwner> owner, PrepareFunction prepare)
      : owner_(std::move(owner)), prepare_(std::move(prepare)) {}
  const ModelSourceOwner& source_owner() const override { return *owner_; }
  bool prepares_sounds() const override { return false; }
  std::expected<LoadedValue, ResourceError> prepare(const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
                                                    std::span<const Dependency>,
                                                    const std::atomic<bool>& cancel) const override {
    // Counted before anything else, so a preparation that throws or is still blocked counts too;
    // tests wait on this to know that the worker is inside the loader.
    calls.fetch_add(1);
    if (prepare_) return prepare_(entry, bytes, cancel);
    return LoadedValue{RawBytes{{bytes.begin(), bytes.end()}}, bytes.size()};
  }
  // Raised on the worker thread and read by the test, hence atomic; mutable because prepare() is
  // const.
  mutable std::atomic<int> calls{0};

 private:
  std::shared_ptr<ModelSourceOwner> owner_;
  PrepareFunction prepare_;
};

// Waits for its cancellation flag, then reports the read cancelled.
class BlockingReader final : public qorv_host_api::WorkerResourceReader {
 public:
  // Needs a non-null cancel flag. entered is set before the wait, so a test can cancel a read that
  // is known to be under way.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(
      veva_varu::BoundedVec<std::uint8_t>& buffer, const std::atomic<bool>* cancel) override {
    entered.store(true);
    while (!cancel->load()) std::this_thread::sleep_for(1ms);
    buffer.clear();
    return qorv_host_api::WorkerRead::Cancelled;
  }
  std::atomic<bool> entered{false};
};

// One worker with everything it needs. The manifest is built first because the sources are
// admitted against it; the pool is the last member, so on destruction it goes first, while the
// loader and budget are still there.
struct World {
  World(std::vector<ResourceSpec> entries, std::map<std::string, std::string> files, PrepareFunction prepare = {},
        std::vector<ExplicitGrant> grants = {})
      : m(manifest(std::move(entries))) {
    TableGrantSource source;
    source.files = std::move(files);
    owner = std::make_shared<ModelSourceOwner>(std::make_shared<const GrantedModelSource>(
        GrantedModelSource::admit_with_previous(source, m, {}, nullptr, std::move(grants)).value()));
    loader = std::make_shared<FakeLoader>(owner, std::move(prepare));
    budget = Budget::create(1 << 20);
    pool = WorkerPool::create(1, loader, budget).value();
  }

  // Reserves input plus prepared bytes before the job is sent: 3 and 8 make 11 for an abc entry
  // with 8 prepared bytes, and a group reserves 0. value() throws if the budget cannot cover the
  // amount. The reservation moves into the job, which also gets a cancel flag of its own.
  Job job(std::uint32_t value, std::uint64_t ticket, std::vector<Dependency> dependencies = {}) {
    std::shared_ptr<const ResourceSpec> entry = m.shared_resource(id(value));
    const std::uint64_t amount = entry->limits.input_bytes + entry->limits.prepared_bytes;
    return Job{std::move(dependencies), std::chrono::steady_clock::now(), entry,
               std::make_shared<std::atomic<bool>>(false), Reservation::reserve(budget, amount).value(), ticket,
               id(value)};
  }
  // A failed ASSERT leaves only send(); the calling test goes on.
  void send(Job job) { ASSERT_EQ(pool->send(0, job), TrySend::Sent); }
  // Events up to and including the job's last one.
  std::vector<WorkEvent> events_until_end() {
    std::vector<WorkEvent> out;
    // receive() waits for the worker. The loop stops at the job's last event because one worker
    // reports its jobs in turn: what follows belongs to the next job, or does not come.
    while (std::optional<WorkEvent> event = pool->receive()) {
      out.push_back(std::move(*event));
      const auto& kind = out.back().kind;
      if (std::holds_alternative<WorkPrepared>(kind) || std::holds_alternative<WorkFailed>(kind)) break;
    }
    return out;
  }

  ResourceManifest m;
  std::shared_ptr<ModelSourceOwner> owner;
  std::shared_ptr<FakeLoader> loader;
  std::shared_ptr<Budget> budget;
  std::unique_ptr<WorkerPool> pool;
};

// Expects the list to end in WorkFailed; std::get throws for another kind. The result points into
// events, so for a temporary list it is valid only within the same statement.
const WorkFailed& failed(const std::vector<WorkEvent>& events) { return std::get<WorkFailed>(events.back().kind); }

TEST(WorkerPool, NamesItsThreadsWhole) {
  World w({raw(1, "abc")}, {{locator_of(1), "abc"}});
  EXPECT_EQ(w.pool->thread_name(0), "resource-prepare-0");
  EXPECT_GT(w.pool->thread_name(0).size(), kSystemThreadNameBytes) << "the operating system keeps 15 bytes of it";
}

TEST(WorkerPool, PreparesRawBytesAndReportsEachStep) {
  World w({raw(1, "abc", 8)}, {{locator_of(1), "abc"}});
  w.send(w.job(1, 41));
  const std::vector<WorkEvent> events = w.events_until_end();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<WorkStarted>(events[0].kind));
  EXPECT_TRUE(std::holds_alternative<WorkRead>(events[1].kind));
  const WorkPrepared& prepared = std::get<WorkPrepared>(events[2].kind);
  EXPECT_EQ(events[2].ticket, 41u);
  EXPECT_EQ(prepared.bytes_read, 3u);
  EXPECT_EQ(prepared.prepared->size, 3u);
  EXPECT_EQ(std::get<RawBytes>(prepared.prepared->value).bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  // 11 bytes were reserved for the job; 3 stay reserved while events holds the prepared value.
  EXPECT_EQ(w.budget->used(), 3u) << "the reservation is lowered to the prepared size";
  EXPECT_EQ(ResourceKey{prepared.prepared->identity}, *w.m.key(id(1))) << "the identity is the node's key";
}

TEST(WorkerPool, GroupJobSendsNoStarted) {
  World w({raw(1, "abc"), group(2, {1})}, {{locator_of(1), "abc"}});
  w.send(w.job(1, 1));
  // The resource is prepared first because the group job takes its dependencies as finished
  // values. This handle keeps the value after the events are gone.
  auto dependency = std::get<WorkPrepared>(w.events_until_end().back().kind).prepared;
  w.send(w.job(2, 2, {Dependency{dependency, id(1)}}));
  const std::vector<WorkEvent> events = w.events_until_end();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<WorkRead>(events[0].kind));
  const WorkPrepared& prepared = std::get<WorkPrepared>(events[1].kind);
  EXPECT_EQ(prepared.prepared->size, 0u);
  EXPECT_EQ(prepared.bytes_read, 0u);
  EXPECT_EQ(ResourceKey{prepared.prepared->identity}, *w.m.key(id(2)));
  EXPECT_EQ(prepared.prepared->identity, prepared_identity(*w.m.resource(id(2)), std::vector{dependency->identity}))
      << "a group's identity comes from its dependencies alone";
}

TEST(WorkerPool, FailuresGiveTheWholeReservationBack) {
  struct Case {
    const char* what;
    std::string served;
    PrepareFunction prepare;
    ResourceError error;
    std::uint64_t bytes_read;
  };
  // In the first case abd is as long as abc, so all 3 bytes are read and only the digest differs.
  // In the second the limit is 8 prepared bytes and the loader reports 9. In all three the read
  // itself succeeded, so bytes_read is 3 although the job fails.
  const std::vector<Case> cases = {
      {"other bytes", "abd", {}, ResourceError::DigestMismatch, 3},
      {"one byte over the prepared size", "abc",
       [](const ResourceSpec& entry, std::span<const std::uint8_t>, const std::atomic<bool>&) {
         return std::expected<LoadedValue, ResourceError>(LoadedValue{GroupValue{}, entry.limits.prepared_bytes + 1});
       },
       ResourceError::Budget, 3},
      {"a loader error", "abc",
       [](const ResourceSpec&, std::span<const std::uint8_t>, const std::atomic<bool>&) {
         return std::expected<LoadedValue, ResourceError>(std::unexpected(ResourceError::InvalidData));
       },
       ResourceError::InvalidData, 3},
  };
  for (const Case& c : cases) {
    World w({raw(1, "abc", 8)}, {{locator_of(1), c.served}}, c.prepare);
    // Read before w.job(), which makes the reservation; afterwards the count would already include
    // it.
    const std::uint64_t before = w.budget->used();
    w.send(w.job(1, 1));
    const std::vector<WorkEvent> events = w.events_until_end();
    EXPECT_EQ(failed(events).error, c.error) << c.what;
    EXPECT_EQ(failed(events).bytes_read, c.bytes_read) << c.what;
    EXPECT_EQ(w.budget->used(), before) << c.what;
  }
}

TEST(WorkerPool, ThrowingLoaderIsContainedToItsJob) {
  World w({raw(1, "abc"), raw(2, "de")}, {{locator_of(1), "abc"}, {locator_of(2), "de"}},
          [](const ResourceSpec& entry, std::span<const std::uint8_t> bytes,
             const std::atomic<bool>&) -> std::expected<LoadedValue, ResourceError> {
            // Thrown on the worker's thread, where an exception that got out would end the whole
            // process. The pool turns it into WorkerPanic for this job alone.
            if (entry.id == id(1)) throw std::runtime_error("decoder fault");
            return LoadedValue{RawBytes{{bytes.begin(), bytes.end()}}, bytes.size()};
          });
  w.send(w.job(1, 1));
  EXPECT_EQ(failed(w.events_until_end()).error, ResourceError::WorkerPanic);
  w.send(w.job(2, 2));
  const std::vector<WorkEvent> events = w.events_until_end();
  EXPECT_TRUE(std::holds_alternative<WorkPrepared>(events.back().kind)) << "the worker goes on";
  // The failed job gave back all its bytes; the 2 left are those of de, held through events.
  EXPECT_EQ(w.budget->used(), 2u) << "held while the prepared value lives";
}

TEST(WorkerPool, CancelWhileReading) {
  auto reader = std::make_shared<BlockingReader>();
  // No file is served for the resource; the explicit grant gives it the blocking reader.
  World w({raw(1, "abc")}, {}, {}, {ExplicitGrant{id(1), reader}});
  Job job = w.job(1, 1);
  // The flag is shared with the job, so a copy has to be taken before the job is moved away.
  CancelFlag cancel = job.cancel;
  w.send(std::move(job));
  while (!reader->entered.load()) std::this_thread::sleep_for(1ms);
  // Set only once the reader is inside read(), so this ends a running read and not a job that is
  // still waiting.
  cancel->store(true);
  const std::vector<WorkEvent> events = w.events_until_end();
  EXPECT_EQ(failed(events).error, ResourceError::Cancelled);
  for (const WorkEvent& event : events) EXPECT_FALSE(std::holds_alternative<WorkPrepared>(event.kind));
  EXPECT_EQ(w.loader->calls.load(), 0);
  EXPECT_EQ(w.budget->used(), 0u);
}

TEST(WorkerPool, DropWaitsForThePreparingWorker) {
  // Shared and captured by value, so the flags last as long as either the test or the loader's
  // function needs them.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  World w({raw(1, "abc")}, {{locator_of(1), "abc"}},
          [finished, entered](const ResourceSpec&, std::span<const std::uint8_t>,
                              const std::atomic<bool>& cancel) -> std::expected<LoadedValue, ResourceError> {
            entered->store(true);
            while (!cancel.load()) std::this_thread::sleep_for(1ms);
            // Leaves time between the cancellation and the end of the preparation. A reset() that
            // did not wait would return with finished still false.
            std::this_thread::sleep_for(20ms);
            finished->store(true);
            return std::unexpected(ResourceError::Cancelled);
          });
  w.send(w.job(1, 1));
  while (!entered->load()) std::this_thread::sleep_for(1ms);
  w.pool.reset();  // sets the flag, then waits
  EXPECT_TRUE(finished->load());
  EXPECT_EQ(w.budget->used(), 0u);
}

// A job handed to a busy worker waits in its channel; dropping the pool then
// cancels the running job as well as the waiting one, which never reaches
// the loader. (Before, the waiting job's flag replaced the running one's and
// the drop waited on a preparation nobody had told to stop.)
TEST(WorkerPool, DropCancelsTheRunningJobAndTheOneWaitingBehindIt) {
  auto cancelled = std::make_shared<std::atomic<int>>(0);
  World w({raw(1, "abc"), raw(2, "de")}, {{locator_of(1), "abc"}, {locator_of(2), "de"}},
          [cancelled](const ResourceSpec&, std::span<const std::uint8_t>,
                      const std::atomic<bool>& cancel) -> std::expected<LoadedValue, ResourceError> {
            while (!cancel.load()) std::this_thread::sleep_for(1ms);
            cancelled->fetch_add(1);
            return std::unexpected(ResourceError::Cancelled);
          });
  w.send(w.job(1, 1));
  while (w.loader->calls.load() < 1) std::this_thread::sleep_for(1ms);
  // Sent only after the loader was entered for the first job, so this one has to wait in the
  // channel.
  w.send(w.job(2, 2));
  w.pool.reset();
  EXPECT_EQ(cancelled->load(), 1) << "the running preparation was told to stop";
  EXPECT_EQ(w.loader->calls.load(), 1) << "the waiting job was dropped, not prepared";
  EXPECT_EQ(w.budget->used(), 0u);
}

// One finished job leaves three events: started, read and prepared. Nobody receives them at first,
// so the worker cannot go on to the second job until events_until_end() drains them.
TEST(WorkerPool, FullEventChannelHoldsTheWorker) {
  World w({raw(1, "abc"), raw(2, "de")}, {{locator_of(1), "abc"}, {locator_of(2), "de"}});
  w.send(w.job(1, 1));
  while (w.loader->calls.load() < 1) std::this_thread::sleep_for(1ms);
  w.send(w.job(2, 2));
  // Gives a worker that was not held back the time to start the second job, which would raise
  // calls to 2.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.loader->calls.load(), 1) << "three undrained events hold the worker before its next job";
  std::vector<WorkEvent> all = w.events_until_end();
  // The first call stopped at the end of job 1, so this one waits for job 2 and collects its
  // events.
  std::vector<WorkEvent> second = w.events_until_end();
  EXPECT_EQ(second.back().ticket, 2u);
  EXPECT_EQ(w.loader->calls.load(), 2);
}

}  // namespace

}  // namespace worker_pool_test
