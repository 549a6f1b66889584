// The frontend's map change over the real arena library and its
// "qorv-frontend-arena" worker, with the default arena and the quiet
// fixture packaged: the fade, the worker, the activation, and every
// failure keeping the arena shown.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/game_application.h"
#include "support/fake_product_host.h"
#include "support/packaged_arenas.h"
#include "support/recording_neighbours.h"

namespace frontend_arena_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::PackagedArena;
using qorv_game_product_testing::RecordedApplication;

// The default arena shown, the quiet fixture beside it in the catalogue,
// a local launch on the default arena.
struct MapChange {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = app.parts.frontend->state;
  gp::ArenaTransition& t = front.arena_transition;
  PackagedArena shown = qorv_game_product_testing::packaged_default_arena();
  PackagedArena other = qorv_game_product_testing::packaged_quiet_arena();

  MapChange() {
    app.arena.catalogue = {shown.entry, other.entry};
    for (const auto& entry : app.arena.catalogue) front.arenas.push_back({entry.arena_id, entry.artifact_sha256});
    app.arena.library = std::make_unique<gp::arena_library::GameArenaLibrary>(
        std::vector<gp::arena_library::GrantedArena>{shown.granted(), other.granted()}, std::nullopt);
    app.arena.owner.current = std::move(*gp::arena_owner::prepare_candidate(shown.text, std::nullopt));
    app.parts.arena_presentation->activated = app.arena.owner.current.get();
    gp::game_launch::LocalLaunchSetup launch_setup;
    launch_setup.runtime_arena_path = shown.entry.path;
    launch_setup.server_name = "Local";
    launch_setup.players_per_team = 6;
    app.local_launch_setup = launch_setup;
    app.parts.frontend->reset_arena_transition(shown.entry.arena_id);
    front.title_camera = gp::Camera{};
  }

  std::expected<void, std::uint32_t> poll(float delta = 1.0f / 60.0f) {
    return app.poll_frontend_arena(host, delta);
  }
  // Polls until `done` (at most ten seconds of waiting for the worker).
  template <typename Done>
  bool poll_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (!poll() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::vector<std::string> arena_lines() const { return host.lines_of("arena"); }
  const std::string& shown_id() const { return shown.entry.arena_id; }
  const std::string& other_id() const { return other.entry.arena_id; }
};

constexpr const char* kFailed = "MAP CHANGE FAILED // CURRENT MAP RETAINED";

std::string upper_name(const std::string& arena_id) {
  std::string name = gp::frontend::rendering::arena_display_name(arena_id);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// RIGHT on the title: queued, prepared on the worker, committed behind the
// fade, activated, and faded back in on the new arena, which the next
// local match plays.
TEST(FrontendArena, AMapChangeRunsToTheNewArena) {
  MapChange m;
  m.app.request_frontend_arena(1);
  ASSERT_EQ(m.t.state, 1);
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 2; }));
  EXPECT_TRUE(m.app.arena.library->preparing(gp::arena_library::SceneKind::Frontend));
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 3; }));
  EXPECT_EQ(m.t.prepared, m.other_id());
  ASSERT_TRUE(m.app.arena.prepared_frontend_arena);
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 6; }));
  EXPECT_EQ(m.app.arena.owner.current->prepared.arena_id, m.other_id());
  EXPECT_FALSE(m.app.arena.owner.pending);
  EXPECT_EQ(m.app.parts.arena_presentation->activated, m.app.arena.owner.current.get());
  EXPECT_EQ(m.app.local_launch_setup->runtime_arena_path, m.other.entry.path);
  EXPECT_EQ(m.t.origin, m.other_id());
  EXPECT_FALSE(m.t.target);
  EXPECT_FALSE(m.t.selection);
  EXPECT_TRUE(m.front.local_play_available);
  EXPECT_FALSE(m.front.title_camera);
  EXPECT_EQ(m.t.label.rfind("MAP READY // ", 0), 0u);
  const std::vector<std::string> lines = m.arena_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[arena] frontend map ready id=" + m.other_id() + " path=" + m.other.entry.path);
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 0; }));
  EXPECT_EQ(m.t.progress, 1.0f);
}

// An arena already prepared goes from queued straight to committing, with
// no worker started for it.
TEST(FrontendArena, APreparedArenaCommitsWithoutAWorker) {
  MapChange m;
  m.app.request_frontend_arena(1);
  m.t.prepared = m.other_id();
  m.app.arena.prepared_frontend_arena = gp::ArenaState::PreparedFrontendArena{
      m.other.entry.path, m.other_id(), std::move(*gp::arena_owner::prepare_candidate(m.other.text, std::nullopt))};
  ASSERT_TRUE(m.poll_until([&] { return m.t.state != 1; }));
  EXPECT_EQ(m.t.state, 3);
  EXPECT_FALSE(m.app.arena.library->preparing(gp::arena_library::SceneKind::Frontend));
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 0; }));
  EXPECT_EQ(m.app.arena.owner.current->prepared.arena_id, m.other_id());
}

// Each refusal fails the change with its line and keeps the arena shown.
TEST(FrontendArena, RefusedChangesKeepTheArenaShown) {
  const struct {
    const char* name;
    const char* target;  // none: the queued arena's
    bool library;
    bool throws;
    std::string line;
  } cases[] = {
      {"absent from the catalogue", "nowhere", true, false,
       "[arena] frontend target is absent from the admitted catalogue; current map retained"},
      {"no library", nullptr, false, false, "[arena] frontend map library is unavailable; current map retained"},
      {"a failed worker", nullptr, true, true, "[arena] frontend map preparation failed error=Worker"},
  };
  for (const auto& c : cases) {
    MapChange m;
    const gp::GameArenaCandidate* shown = m.app.arena.owner.current.get();
    if (c.throws) m.other.reader->throws = "disk gone";
    m.app.request_frontend_arena(1);
    if (c.target != nullptr) m.t.target = c.target;
    if (!c.library) m.app.arena.library.reset();
    m.app.arena.prepared_frontend_arena = gp::ArenaState::PreparedFrontendArena{"/m", "elsewhere", nullptr};
    ASSERT_TRUE(m.poll_until([&] { return m.front.status_copy == kFailed; })) << c.name;
    EXPECT_EQ(m.t.state, 0) << c.name;
    EXPECT_FALSE(m.t.target) << c.name;
    EXPECT_FALSE(m.t.selection) << c.name;
    EXPECT_FALSE(m.app.arena.prepared_frontend_arena) << c.name;
    EXPECT_EQ(m.app.arena.owner.current.get(), shown) << c.name;
    const std::vector<std::string> lines = m.arena_lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], c.line) << c.name;
    EXPECT_EQ(m.host.logs.back().level, qorv_host_api::kLogError) << c.name;
  }
}

// A change of mind while the worker runs: back onto the arena shown, the
// scene that arrives is stale and dropped, and the next choice is prepared
// once the library is idle again.
TEST(FrontendArena, AStaleSceneIsDroppedAndTheNextChoiceFollows) {
  MapChange m;
  auto gate = std::make_shared<std::latch>(1);
  m.other.reader->gate = gate;
  m.app.request_frontend_arena(1);
  ASSERT_TRUE(m.poll_until([&] { return m.t.preparation_started; }));
  m.app.request_frontend_arena(-1);
  EXPECT_EQ(m.t.state, 0);
  EXPECT_FALSE(m.t.target);
  gate->count_down();
  ASSERT_TRUE(m.poll_until([&] { return !m.arena_lines().empty(); }));
  EXPECT_EQ(m.arena_lines(),
            std::vector<std::string>{"[arena] discarded stale frontend map preparation id=" + m.other_id()});
  EXPECT_EQ(m.app.arena.owner.current->prepared.arena_id, m.shown_id());
  EXPECT_NE(m.front.status_copy, kFailed);

  m.app.request_frontend_arena(1);
  ASSERT_TRUE(m.poll_until([&] { return m.t.state == 0 && !m.t.target; }));
  EXPECT_EQ(m.app.arena.owner.current->prepared.arena_id, m.other_id());
  EXPECT_EQ(m.arena_lines().back(),
            "[arena] frontend map ready id=" + m.other_id() + " path=" + m.other.entry.path);
}

// A failed activation drops only the candidate it brought: the arena shown
// stays current and presented.
TEST(FrontendArena, AFailedActivationDropsOnlyTheNewArena) {
  MapChange m;
  const gp::GameArenaCandidate* shown = m.app.arena.owner.current.get();
  m.journal.failing = "arena_presentation.activate";
  m.app.request_frontend_arena(1);
  ASSERT_TRUE(m.poll_until([&] { return m.front.status_copy == kFailed; }));
  EXPECT_EQ(m.app.arena.owner.current.get(), shown);
  EXPECT_FALSE(m.app.arena.owner.pending);
  EXPECT_EQ(m.app.parts.arena_presentation->activated, shown);
  EXPECT_EQ(m.app.local_launch_setup->runtime_arena_path, m.shown.entry.path);
  // A failing publication of the new arena is the one error of the poll.
  MapChange n;
  n.journal.failing = "arena_presentation.publish";
  n.app.request_frontend_arena(1);
  std::expected<void, std::uint32_t> result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result && std::chrono::steady_clock::now() < deadline) {
    result = n.poll();
    std::this_thread::yield();
  }
  EXPECT_EQ(result, std::unexpected(7u));
}

// The fade: a long frame counts at most 0.1 s; the queue waits 0.12 s; the
// cover closes in 0.18 s and opens in 0.22 s.
TEST(FrontendArena, TheFadeAdvancesByClampedFrames) {
  MapChange m;
  m.app.request_frontend_arena(1);
  m.t.progress = 0.0f;
  ASSERT_TRUE(m.poll(5.0f));
  EXPECT_EQ(m.t.state, 1);
  EXPECT_FLOAT_EQ(m.t.dwell, 0.1f);
  EXPECT_FLOAT_EQ(m.t.progress, 0.1f / 0.22f);
  ASSERT_TRUE(m.poll(-1.0f));
  EXPECT_FLOAT_EQ(m.t.dwell, 0.1f);
  ASSERT_TRUE(m.poll(0.02f));
  EXPECT_EQ(m.t.state, 2);
  EXPECT_EQ(m.t.dwell, 0.0f);
  EXPECT_EQ(m.t.label, "PREPARING MAP // " + upper_name(m.other_id()));

  MapChange c;
  c.t.state = 3;
  c.t.progress = 1.0f;
  ASSERT_TRUE(c.poll(0.09f));
  EXPECT_FLOAT_EQ(c.t.progress, 0.5f);
  ASSERT_TRUE(c.poll(0.09f));
  EXPECT_EQ(c.t.progress, 0.0f);
  EXPECT_EQ(c.t.state, 6);  // no target: nothing to activate
  ASSERT_TRUE(c.poll(0.11f));
  EXPECT_FLOAT_EQ(c.t.progress, 0.1f / 0.22f);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(c.poll(0.1f));
  EXPECT_EQ(c.t.state, 0);
  EXPECT_EQ(c.t.progress, 1.0f);
}

// On the way back to the title the running worker is cancelled; its end is
// discarded without a failure.
TEST(FrontendArena, TheTitleDiscardsACancelledPreparation) {
  MapChange m;
  auto gate = std::make_shared<std::latch>(1);
  m.other.reader->gate = gate;
  m.app.request_frontend_arena(1);
  ASSERT_TRUE(m.poll_until([&] { return m.t.preparation_started; }));
  m.app.return_to_title(m.host);
  ASSERT_TRUE(m.poll_until([&] { return !m.app.arena.library->preparing(gp::arena_library::SceneKind::Frontend); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.poll());
  EXPECT_NE(m.front.status_copy, kFailed);
  EXPECT_EQ(m.t.state, 0);
  EXPECT_EQ(m.t.origin, m.shown_id());
  EXPECT_TRUE(m.arena_lines().empty());
}

}  // namespace
}  // namespace frontend_arena_test
