// Arena presentation configuration and the retirement of obsolete arena
// resources.
#include <gtest/gtest.h>

#include <cmath>

#include "qorv_game_product/game_application.h"
#include "qorv_residency/resource_error.h"
#include "support/fake_product_host.h"
#include "support/one_model_manifest.h"
#include "support/recording_neighbours.h"

namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingArenaLibrary;
using qorv_game_product_testing::RecordingModelResidency;

struct Arena {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  RecordingArenaLibrary* library = nullptr;
  RecordingModelResidency* residency = nullptr;

  Arena() {
    app.arena.current = std::make_unique<gp::GameArenaCandidate>();
    app.arena.current->module_count = 8;
    app.parts.arena_presentation->activated = app.arena.current.get();
    auto lib = std::make_unique<RecordingArenaLibrary>(journal);
    library = lib.get();
    app.arena.library = std::move(lib);
    auto res = std::make_unique<RecordingModelResidency>(journal);
    residency = res.get();
    residency->manifest = qorv_game_product_testing::one_model_manifest(1);
    residency->models = {{11, true, false, false, false}, {12, false, false, false, false},
                         {13, false, true, false, false}, {14, false, false, true, false}};
    app.parts.arena_presentation->model_residency = std::move(res);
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

  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.current.get(), config), true);
  EXPECT_EQ(a.app.parts.arena_presentation->configuration.focus, config.focus);
  ASSERT_EQ(a.recorded.parts.arena_presentation->published.size(), 1u);
  EXPECT_EQ(a.recorded.parts.arena_presentation->published[0].delta, 0.0f);

  gp::ArenaPresentationConfig infinite = config;
  infinite.focus = gp::Vec3{1.0f, INFINITY, 3.0f};
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.current.get(), infinite).error(), 70u);
  EXPECT_EQ(a.app.parts.arena_presentation->configuration.focus, config.focus);
  gp::ArenaPresentationConfig module = config;
  module.module = 8;
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, a.app.arena.current.get(), module).error(), 70u);
  module.module = 7;
  EXPECT_TRUE(a.app.configure_arena_presentation(a.host, a.app.arena.current.get(), module));

  a.app.arena.current.reset();
  EXPECT_EQ(a.app.configure_arena_presentation(a.host, nullptr, config), false);
}

TEST(RetireObsoleteArenaResources, EqualIdleFramesBuildOneRequest) {
  Arena a;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_EQ(a.library->polls.size(), 2u);
  ASSERT_TRUE(a.library->polls[0]);
  EXPECT_EQ(*a.library->polls[0]->in_use, (std::vector<std::uint32_t>{11, 13, 14}));
  EXPECT_FALSE(a.library->polls[1]);
  // A changed model set builds a new request.
  a.residency->models[1].in_use = true;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_TRUE(a.library->polls[2]);
  EXPECT_EQ(*a.library->polls[2]->in_use, (std::vector<std::uint32_t>{11, 12, 13, 14}));
}

TEST(RetireObsoleteArenaResources, BusyArenaWorkDropsThePendingRequest) {
  Arena a;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  ASSERT_TRUE(a.residency->pending_request);
  a.app.arena.prepared_frontend_arena = true;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.residency->pending_request);
  EXPECT_FALSE(a.library->polls.back());
  a.app.arena.prepared_frontend_arena = false;
  a.library->is_busy = true;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.library->polls.back());
}

TEST(RetireObsoleteArenaResources, PreparedRetirementIsQueuedAtTheHost) {
  Arena a;
  const auto target = qorv_game_product_testing::one_model_manifest(2);
  a.library->next = gp::RetirementAnswer{gp::RetirementAnswer::Kind::Prepared, true, target, std::nullopt};
  a.host.retirement_answers = {std::unexpected(qorv_residency::ResourceError::Busy)};
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 1u);
  EXPECT_TRUE(a.residency->pending_request);
  EXPECT_EQ(a.residency->pending_target, target);
  // Busy kept everything: the next frame asks the host again.
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_EQ(a.journal.count("host.queue_residency_retirement"), 2u);
  EXPECT_FALSE(a.residency->pending_request);
  EXPECT_EQ(a.residency->retirement_in_flight, target);
  // With a retirement in flight the arena work is busy.
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.library->polls.back());

  Arena refused;
  refused.library->next = gp::RetirementAnswer{gp::RetirementAnswer::Kind::Prepared, true, target, std::nullopt};
  refused.host.retirement_answers = {std::unexpected(qorv_residency::ResourceError::Budget)};
  EXPECT_FALSE(refused.app.retire_obsolete_arena_resources(refused.host));
  EXPECT_FALSE(refused.residency->pending_request);
}

TEST(RetireObsoleteArenaResources, AnswersForAnotherRequestAreDropped) {
  Arena a;
  gp::RetirementRequest stale{nullptr, std::make_shared<const std::vector<std::uint32_t>>(), nullptr, nullptr};
  a.library->next = gp::RetirementAnswer{gp::RetirementAnswer::Kind::Status, false, nullptr, stale};
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  a.library->next = gp::RetirementAnswer{gp::RetirementAnswer::Kind::Status, true, nullptr, std::nullopt};
  a.library->next->request = *a.residency->pending_request;
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
}

TEST(RetireObsoleteArenaResources, WithoutLibraryOrResidency) {
  Arena a;
  a.app.parts.arena_presentation->model_residency.reset();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
  EXPECT_FALSE(a.library->polls.back());
  a.app.arena.library.reset();
  EXPECT_TRUE(a.app.retire_obsolete_arena_resources(a.host));
}

}  // namespace
