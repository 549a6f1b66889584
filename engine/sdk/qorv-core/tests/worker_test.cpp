// The named worker thread: results and faults handed back through the slot,
// the done mark seen without blocking, cancellation, and teardown. Also run
// under ThreadSanitizer (`make tsan`).
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "veva_varu/worker.h"

namespace worker_test {
namespace {

using veva_varu::Worker;

// Waits (by yielding, never by time) until the worker has marked its slot.
template <typename T>
void await_finished(const Worker<T>& worker) {
  while (!worker.finished()) std::this_thread::yield();
}

TEST(Worker, HandsItsResultOverOnlyOnceFinished) {
  auto gate = std::make_shared<std::latch>(1);
  auto input = std::make_shared<int>(41);
  auto worker = Worker<int>::spawn("qorv-test-worker", veva_varu::new_cancel_flag(),
                                   [gate, held = input](const std::atomic<bool>&) {
                                     gate->wait();
                                     return *held + 1;
                                   });
  ASSERT_TRUE(worker);
  EXPECT_TRUE(worker->active());
  // Held on the latch: however often it is asked, the worker is not finished.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(worker->finished());
  gate->count_down();
  await_finished(*worker);
  // The inputs went with the thread's body before the slot was marked done.
  EXPECT_EQ(input.use_count(), 1);
  const auto result = worker->join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);
  EXPECT_FALSE(worker->active());
  EXPECT_FALSE(worker->finished());
  EXPECT_THROW((void)worker->join(), veva_varu::InvariantViolation);
}

TEST(Worker, AnExceptionInTheBodyIsTheWorkersFault) {
  auto failing = Worker<int>::spawn("qorv-failing", veva_varu::new_cancel_flag(),
                                    [](const std::atomic<bool>&) -> int { throw std::runtime_error("bad input"); });
  ASSERT_TRUE(failing);
  await_finished(*failing);
  EXPECT_EQ(failing->join(), std::unexpected(veva_varu::WorkerFault{"bad input"}));

  auto odd = Worker<int>::spawn("qorv-odd", veva_varu::new_cancel_flag(),
                                [](const std::atomic<bool>&) -> int { throw 7; });
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->join(), std::unexpected(veva_varu::WorkerFault{"unknown exception"}));
}

TEST(Worker, DroppingCancelsAndJoins) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto flag = veva_varu::new_cancel_flag();
  {
    auto worker = Worker<int>::spawn("qorv-loop", flag, [ended](const std::atomic<bool>& cancel) {
      while (!cancel.load(std::memory_order_acquire)) std::this_thread::yield();
      ended->store(1);
      return 0;
    });
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->cancelled());
  }
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(ended->load(), 1) << "the drop waited for the body to end";

  // A move assignment stops the worker it replaces the same way.
  auto first_flag = veva_varu::new_cancel_flag();
  auto first = Worker<int>::spawn("qorv-first", first_flag, [](const std::atomic<bool>& cancel) {
    while (!cancel.load(std::memory_order_acquire)) std::this_thread::yield();
    return 1;
  });
  ASSERT_TRUE(first);
  *first = *Worker<int>::spawn("qorv-second", veva_varu::new_cancel_flag(), [](const std::atomic<bool>&) { return 2; });
  EXPECT_TRUE(first_flag->load());
  EXPECT_EQ(first->name(), "qorv-second");
  EXPECT_EQ(first->join(), 2);
}

TEST(Worker, TheSystemKeepsFifteenBytesOfTheName) {
  const std::string name = "qorv-preinstalled-arena";
  auto worker = Worker<std::string>::spawn(name, veva_varu::new_cancel_flag(), [](const std::atomic<bool>&) {
    char system[64] = {};
    pthread_getname_np(pthread_self(), system, sizeof system);
    return std::string(system);
  });
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->name(), name);
  EXPECT_EQ(worker->join(), name.substr(0, veva_varu::kSystemThreadNameBytes));
}

// Every worker gets the same stack whatever the process's stack limit,
// which would otherwise size a thread's stack.
TEST(Worker, StartsWithATwoMebibyteStack) {
  auto worker = Worker<std::size_t>::spawn("qorv-stack", veva_varu::new_cancel_flag(), [](const std::atomic<bool>&) {
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      (void)pthread_attr_getstacksize(&attributes, &size);
      pthread_attr_destroy(&attributes);
    }
    return size;
  });
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->join(), veva_varu::kWorkerStackBytes);
}

TEST(Worker, ARefusedCancelFlagIsAnInvariantViolation) {
  EXPECT_THROW((void)Worker<int>::spawn("qorv-none", nullptr, [](const std::atomic<bool>&) { return 0; }),
               veva_varu::InvariantViolation);
}

}  // namespace

}  // namespace worker_test
