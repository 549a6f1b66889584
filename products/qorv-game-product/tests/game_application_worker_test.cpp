// Shutdown stops the workers the application owns: it raises each shared
// cancel flag and joins the thread, so a worker that waits for its flag ends
// and no joinable thread is dropped. Run under ThreadSanitizer (make tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "qorv_game_product/game_application.h"
#include "support/arena_hosts.h"
#include "support/fake_product_host.h"

namespace game_application_worker_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::ArenaHost;
using qorv_game_product_testing::reader_of;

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

// The catalogue worker of a launch, held in its read until cancelled.
gp::arena_launch::preparation::Pending held_catalogue_worker(ArenaHost& host) {
  auto reader = reader_of(std::string("{}"));
  reader->gate = std::make_shared<std::latch>(1);
  host.grant(13, reader);
  auto pending = gp::arena_launch::preparation::Pending::start(host, {"/games/MapCatalogue.json", std::nullopt, 0});
  if (!pending) throw std::runtime_error("the catalogue worker did not start");
  return std::move(*pending);
}

TEST(GameApplicationWorkers, ShutdownCancelsAndJoinsEveryWorker) {
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host(journal);
  ArenaHost arena_host;
  const auto app = gp::GameApplication::create();
  auto model_result = std::make_shared<std::atomic<int>>(0);
  app->model_catalogue_worker = blocked_worker(model_result);
  app->arena.pending_launch.emplace(held_catalogue_worker(arena_host));
  ASSERT_TRUE(app->model_catalogue_worker.running());
  ASSERT_FALSE(app->arena.pending_launch->finished());
  app->shutdown(host);
  EXPECT_FALSE(app->model_catalogue_worker.running());
  EXPECT_FALSE(app->arena.pending_launch);
  EXPECT_EQ(model_result->load(), 1);
  app->shutdown(host);
}

TEST(GameApplicationWorkers, DroppingTheApplicationJoinsToo) {
  auto result = std::make_shared<std::atomic<int>>(0);
  ArenaHost arena_host;
  {
    const auto app = gp::GameApplication::create();
    app->model_catalogue_worker = blocked_worker(result);
    app->arena.pending_launch.emplace(held_catalogue_worker(arena_host));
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

}  // namespace game_application_worker_test
