// The start of an editor tooling launch: the initial arena installed for
// the editor's picture, the tooling camera placed and the tooling reported
// ready, in place of the network and the frontend scenario.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "editor_host.h"
#include "motion_arena.h"
#include "qorv_game_product/tooling/fixtures/arena_motion.h"

namespace editor_start_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::EditorApplication;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::tooling_launch;

TEST(EditorStart, TheInitialArenaIsPresentedThroughTheToolingCamera) {
  const struct {
    std::uint8_t camera;
    std::string session;
    const char* ready;
    const char* mode;
  } cases[] = {
      {1, "", "owner=logic session=none", "[preview] camera mode=orbit"},
      {0, "nightly-7", "owner=logic session=nightly-7", "[preview] camera mode=fly"},
  };
  for (const auto& c : cases) {
    auto launch = tooling_launch(gp::ToolingMode::Editor, c.camera, true, true);
    launch.session = c.session;
    EditorApplication e(launch);
    // A local match asked for by the frontend scenario is not started.
    gp::game_launch::FrontendScenario local_lobby;
    local_lobby.value = 12;
    e.app.remembered_scenario = local_lobby;

    auto candidate = prepared_arena(kDefaultArena);
    const gp::GameArenaCandidate* initial = candidate.get();
    const std::string modules = std::to_string(candidate->prepared.data.modules.size());
    ASSERT_TRUE(e.app.finish_initial_arena(e.host, std::move(candidate))) << c.mode;

    EXPECT_EQ(e.app.arena.owner.current.get(), initial);
    EXPECT_EQ(e.view().activated, initial);
    EXPECT_TRUE(e.view().configuration.editor);
    EXPECT_FALSE(e.view().configuration.module);
    EXPECT_EQ(e.tooling().watched_identity, initial->prepared.artifact_sha256);
    // The camera the session gives for the arena, unmoved.
    gp::tooling::PreviewCameraSession twin = e.tooling().camera_session;
    const auto expected = twin.update(initial->prepared, {}, 0.0f);
    ASSERT_TRUE(expected);
    EXPECT_EQ(e.view().camera, *expected) << c.mode;

    EXPECT_EQ(e.host.tooling_lines(),
              (std::vector<std::string>{"[preview] ready arena=rift-crucible modules=" + modules + " " + c.ready,
                                        c.mode}));
    EXPECT_EQ(e.host.lines_of("arena").size(), 1u);
    EXPECT_TRUE(e.host.lines_of("visual-scenario").empty());
    EXPECT_EQ(e.app.network_mode, 0u);
    EXPECT_EQ(e.app.authority, nullptr);
    for (const std::string& call : e.journal.calls) EXPECT_FALSE(call.starts_with("client.")) << call;
  }
}

// The arena motion fixture starts as the editor does, without the network:
// its first camera is presented; an arena without a place for it ends the
// start with the fixture's code.
TEST(EditorStart, TheArenaMotionFixtureStartsAsTheEditor) {
  const auto launch = qorv_game_product_testing::motion_launch();
  {
    EditorApplication e(launch);
    ASSERT_TRUE(e.tooling().editor_start());
    ASSERT_TRUE(e.app.finish_initial_arena(e.host, qorv_game_product_testing::motion_arena()));
    ASSERT_NE(e.tooling().arena_motion, nullptr);
    EXPECT_EQ(e.view().camera, e.tooling().arena_motion->camera());
    EXPECT_EQ(e.tooling().arena_motion->motion(), 0u);
    EXPECT_TRUE(e.journal.has("arena_presentation.set_camera"));
    ASSERT_EQ(e.host.tooling_lines().size(), 2u);
    EXPECT_TRUE(e.host.tooling_lines()[0].starts_with("[preview] ready arena=rift-crucible "));
    EXPECT_EQ(e.app.network_mode, 0u);
  }
  {
    // The default arena has no industrial-dark 4x4 deck.
    EditorApplication e(launch);
    const auto started = e.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), 79u);
    EXPECT_NE(e.app.arena.owner.current, nullptr);
    EXPECT_EQ(e.tooling().arena_motion, nullptr);
    EXPECT_EQ(e.app.network_mode, 0u);
  }
}

TEST(EditorStart, Refusals) {
  const struct {
    const char* name;
    bool candidate;
    std::function<void(EditorApplication&)> arrange;
    std::uint32_t code;
    bool activated;  // the arena became current before the refusal
    const char* what;  // the start-up refusal's subject; none: the callee's code
  } cases[] = {
      {"no initial arena", false, [](EditorApplication&) {}, 73, false, "tooling-editor"},
      {"activation refused", true, [](EditorApplication& e) { e.journal.failing = "arena_presentation.activate"; },
       74, false, "tooling-editor"},
      {"presentation refused",
       true,
       [](EditorApplication& e) {
         e.journal.failing = "arena_presentation.publish";
         e.journal.code = 33;
       },
       33, true, nullptr},
      {"camera session refuses its camera", true,
       [](EditorApplication& e) { e.tooling().camera_session.pitch = std::numeric_limits<float>::quiet_NaN(); },
       gp::tooling::kPreviewCameraError, true, nullptr},
      {"presentation refuses the camera", true,
       [](EditorApplication& e) { e.journal.failing = "arena_presentation.set_camera"; }, 70, true, "tooling-editor"},
  };
  for (const auto& c : cases) {
    EditorApplication e(true, true);
    c.arrange(e);
    const auto started = e.app.finish_initial_arena(e.host, c.candidate ? prepared_arena(kDefaultArena) : nullptr);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.code) << c.name;
    EXPECT_EQ(e.app.arena.owner.current != nullptr, c.activated) << c.name;
    EXPECT_EQ(e.app.arena.owner.pending != nullptr, c.candidate && !c.activated) << c.name;
    EXPECT_TRUE(e.host.tooling_lines().empty()) << c.name;
    EXPECT_EQ(e.app.startup_refusal.has_value(), c.what != nullptr) << c.name;
    if (c.what != nullptr && e.app.startup_refusal) {
      EXPECT_EQ(e.app.startup_refusal->what, c.what) << c.name;
    }
  }
}

}  // namespace
}  // namespace editor_start_test
