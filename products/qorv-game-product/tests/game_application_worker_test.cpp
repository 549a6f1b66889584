// Shutdown stops the workers the application owns: it raises each shared
// cancel flag and joins the thread, so a worker that waits for its flag ends
// and no joinable thread is dropped. Run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"

namespace {

namespace gp = qorv_game_product;

// A worker that spins until its cancel flag is raised, then writes its
// result slot.
gp::CancellableWorker blocked_worker(std::shared_ptr<std::atomic<int>> result) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([cancel, result] {
    while (!cancel->load(std::memory_order_acquire)) std::this_thread::yield();
    result->store(1, std::memory_order_release);
  });
  return gp::CancellableWorker(std::move(thread), cancel);
}

TEST(GameApplicationWorkers, ShutdownCancelsAndJoinsEveryWorker) {
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host(journal);
  const auto app = gp::GameApplication::create();
  auto model_result = std::make_shared<std::atomic<int>>(0);
  auto arena_result = std::make_shared<std::atomic<int>>(0);
  app->model_catalogue_worker = blocked_worker(model_result);
  app->arena.catalogue_worker = blocked_worker(arena_result);
  ASSERT_TRUE(app->model_catalogue_worker.running());
  app->shutdown(host);
  EXPECT_FALSE(app->model_catalogue_worker.running());
  EXPECT_FALSE(app->arena.catalogue_worker.running());
  EXPECT_EQ(model_result->load(), 1);
  EXPECT_EQ(arena_result->load(), 1);
  app->shutdown(host);
}

TEST(GameApplicationWorkers, DroppingTheApplicationJoinsToo) {
  auto result = std::make_shared<std::atomic<int>>(0);
  {
    const auto app = gp::GameApplication::create();
    app->model_catalogue_worker = blocked_worker(result);
  }
  EXPECT_EQ(result->load(), 1);
  // A replaced worker is stopped before the new one takes its place.
  auto first = std::make_shared<std::atomic<int>>(0);
  auto second = std::make_shared<std::atomic<int>>(0);
  gp::CancellableWorker worker = blocked_worker(first);
  worker = blocked_worker(second);
  EXPECT_EQ(first->load(), 1);
  worker.stop();
  EXPECT_EQ(second->load(), 1);
}

}  // namespace
