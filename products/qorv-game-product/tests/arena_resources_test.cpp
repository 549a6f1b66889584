// Arena presentation configuration and the retirement of obsolete arena
// resources.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "qorv_game_product/game_application.h"
#include "qorv_residency/resource_error.h"
#include "support/fake_product_host.h"
#include "support/residency_manifests.h"
#include "support/recording_neighbours.h"

namespace arena_resources_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingModelResidency;

namespace rm = qorv_game_product_testing::residency_manifests;

// A current arena shown by the presentation, a real (empty) arena library,
// and a model residency whose manifest holds two models, a dependency group
// of the first and a baked terrain product; models 11 and 13 are in use.
struct Arena {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::arena_library::GameArenaLibrary* library = nullptr;
  RecordingModelResidency* residency = nullptr;

  Arena() {
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    app.arena.owner.current->prepared.module_count = 8;
    app.parts.arena_presentation->activated = app.arena.owner.current.get();
    auto lib = std::make_unique<gp::arena_library::GameArenaLibrary>(std::vector<gp::arena_library::GrantedArena>{},
                                                                     std::nullopt);
    library = lib.get();
    app.arena.library = std::move(lib);
    auto res = std::make_unique<RecordingModelResidency>(journal);
    residency = res.get();
    residency->manifest = rm::manifest({rm::model(11, "a"), rm::model(12, "b"), rm::model(13, "c"),
                                        rm::group(20, {11}), rm::terrain(30, "t")});
    residency->models = {{rm::id(11), true, false, false, false},
                         {rm::id(12), false, false, false, false},
                         {rm::id(13), false, true, false, false}};
    app.parts.arena_presentation->model_residency = std::move(res);
  }

  // Frames until the library answered the pending request (or the frame
  // failed).
  bool run_until_answered() {
    for (;;) {
      if (!app.retire_obsolete_arena_resources(host)) return false;
      if (residency->pending_answered || !residency->pending_request) return true;
      std::this_thread::yield();
    }
  }
};

TEST(ConfigureArenaPresentation, OnlyTheActivatedCurrentArenaPublishes) {
  Arena a;
  gp::ArenaPresentationConfig config;
  config.interface.flags = 5;
  config.focus = gp::Vec3{1.0f, 2.0f, 3.0f};
  gp::GameArenaCandidate other;
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, &other, config), false);
  EXPECT_EQ(a.app.parts.match_ui->interface.flags, 5u);
  EXPECT_FALSE(a.app.parts.arena_presentation->configuration.focus);
  EXPECT_TRUE(a.recorded.parts.arena_presentation->published.empty());

  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.owner.current.get(), config), true);
  EXPECT_EQ(a.app.parts.arena_presentation->configuration.focus, config.focus);
  ASSERT_EQ(a.recorded.parts.arena_presentation->published.size(), 1u);
  EXPECT_EQ(a.recorded.parts.arena_presentation->published[0].delta, 0.0f);

  gp::ArenaPresentationConfig infinite = config;
  infinite.focus = gp::Vec3{1.0f, INFINITY, 3.0f};
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.owner.current.get(), infinite).error(), 70u);
  EXPECT_EQ(a.app.parts.arena_presentation->configuration.focus, config.focus);
  gp::ArenaPresentationConfig module = config;
  module.module = 8;
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.owner.current.get(), module).error(), 70u);
  module.module = 7;
  EXPECT_TRUE(a.app.configure_arena_presentation(a.host, a.app.arena.owner.current.get(), module));

  a.app.arena.owner.current.reset();
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, nullptr, config), false);
}

TEST(RetireObsoleteArenaResources, EqualIdleFramesKeepOneRequestUntilItIsQueued) {
  Arena a;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_TRUE(a.residency->pending_request);
  EXPECT_EQ(*a.residency->pending_request->kept, rm::ids({11, 13}));
  const auto first = a.residency->pending_request->kept;
  // An equal frame keeps the request (and its worker) as it was, unless the
  // worker answered in between and the frame queued the answer.
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  if (a.residency->pending_request) {
    EXPECT_EQ(a.residency->pending_request->kept, first);
  } else {
    EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 1u);
  }

  // The group and terrain nothing reaches go; the models stay.
  ASSERT_TRUE(a.run_until_answered());
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 1u);
  EXPECT_FALSE(a.residency->pending_request);
  ASSERT_TRUE(a.residency->retirement_in_flight);
  EXPECT_EQ(a.residency->retirement_in_flight->size(), 3u);
  EXPECT_EQ(a.residency->retirement_in_flight->resource(rm::id(20)), nullptr);
  EXPECT_EQ(a.residency->retirement_in_flight->resource(rm::id(30)), nullptr);

  // With a retirement in flight the arena work is busy: no new request.
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.residency->pending_request);
  EXPECT_FALSE(a.library->retiring());
}

TEST(RetireObsoleteArenaResources, AChangedModelSetBuildsANewRequest) {
  Arena a;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  a.residency->models[1].in_use = true;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_TRUE(a.residency->pending_request);
  EXPECT_EQ(*a.residency->pending_request->kept, rm::ids({11, 12, 13}));
}

TEST(RetireObsoleteArenaResources, WhatTheSectorsReachStaysAndAnAnsweredRequestIsNotRepeated) {
  Arena a;
  // The active arena's sectors reach the group, the prefetched ones the
  // terrain: nothing is left to retire.
  a.app.arena.owner.current->sector_residency = rm::sectors(a.residency->manifest, {20}, {});
  a.residency->prefetching = rm::sectors(a.residency->manifest, {}, {30});
  ASSERT_TRUE(a.run_until_answered());
  EXPECT_TRUE(a.residency->pending_request);
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 0u);
  // Equal frames after the answer start no new worker.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
    EXPECT_FALSE(a.library->retiring());
  }
}

TEST(RetireObsoleteArenaResources, BusyArenaWorkDropsThePendingRequestAndCancelsItsWorker) {
  Arena a;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_TRUE(a.residency->pending_request);
  a.app.arena.prepared_frontend_arena.emplace();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.residency->pending_request);
  // The cancelled worker is joined by a later poll and its result dropped.
  while (a.library->retiring()) {
    EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
    std::this_thread::yield();
  }
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 0u);
}

TEST(RetireObsoleteArenaResources, ABusyHostKeepsThePreparedRetirementForTheNextFrame) {
  Arena a;
  a.host.retirement_answers = {std::unexpected(qorv_residency::ResourceError::Busy)};
  ASSERT_TRUE(a.run_until_answered());
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 1u);
  EXPECT_TRUE(a.residency->pending_request);
  ASSERT_TRUE(a.residency->pending_target);
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 2u);
  EXPECT_FALSE(a.residency->pending_request);
  EXPECT_TRUE(a.residency->retirement_in_flight);

  Arena refused;
  refused.host.retirement_answers = {std::unexpected(qorv_residency::ResourceError::Budget)};
  EXPECT_FALSE(refused.run_until_answered());
  EXPECT_FALSE(refused.residency->pending_request);
}

TEST(RetireObsoleteArenaResources, AFailedRetirementFailsTheFrame) {
  Arena a;
  // A model in use that the manifest does not hold.
  a.residency->models.push_back({rm::id(99), true, false, false, false});
  EXPECT_FALSE(a.run_until_answered());
  EXPECT_FALSE(a.residency->pending_request);
}

TEST(RetireObsoleteArenaResources, WithoutLibraryManifestOrResidency) {
  Arena a;
  a.residency->manifest.reset();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.library->retiring());
  a.app.parts.arena_presentation->model_residency.reset();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  a.app.arena.library.reset();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
}

}  // namespace

}  // namespace arena_resources_test
