// The editor preview's frames: the watched arena file reloaded when its
// arena changes (and kept when a new content cannot be used), the outside
// editor's selection looked up and highlighted, and the tooling camera
// handed to the arena presentation after the live camera.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "editor_host.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_presentation/presentation_frame.h"
#include "veva_varu/hex.h"

namespace game_tooling_test {
namespace {

namespace gp = qorv_game_product;
using qorv_game_product_testing::EditorApplication;
using qorv_game_product_testing::EditorHost;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::kDefaultArena;
using qorv_game_product_testing::kDefaultPackage;
using qorv_game_product_testing::kQuietArena;
using qorv_game_product_testing::prepared_arena;
using qorv_game_product_testing::source_bytes;
using qorv_game_product_testing::tooling_launch;

constexpr std::uint32_t kWatched = gp::tooling::kWatchedArenaResource;
constexpr std::uint32_t kSelection = gp::tooling::kSelectionResource;

std::string identity_hex(const std::string& relative) {
  return veva_varu::hex::encode(prepared_arena(relative)->prepared.artifact_sha256);
}

TEST(ToolingLog, WritesCheckedLinesAndDropsTheRest) {
  Journal journal;
  FakeProductHost host{journal};
  const std::string longest(131'072, 'x');
  gp::tooling::log(host, "[preview] camera mode=fly");
  gp::tooling::log(host, longest);
  gp::tooling::log(host, "");
  gp::tooling::log(host, longest + "x");
  gp::tooling::log(host, "tab\there");
  gp::tooling::log(host, "next\x85line");
  ASSERT_EQ(host.logs.size(), 2u);
  EXPECT_EQ(host.logs[0], (qorv_game_product_testing::LogLine{1, "game-tooling", "[preview] camera mode=fly"}));
  EXPECT_EQ(host.logs[1].message.size(), longest.size());

  // A host that refuses the write changes nothing either.
  host.rejected_log_category = "game-tooling";
  gp::tooling::log(host, "[preview] camera mode=orbit");
  EXPECT_EQ(host.logs.size(), 2u);
}

TEST(GameToolingState, TheCameraSessionStartsFromTheLaunch) {
  const struct {
    gp::ToolingMode mode;
    std::uint8_t camera;
    gp::tooling::PreviewCameraMode session_mode;
    float distance_factor;
  } cases[] = {
      {gp::ToolingMode::Editor, 255, gp::tooling::PreviewCameraMode::Orbit, 0.72f},
      {gp::ToolingMode::Editor, 0, gp::tooling::PreviewCameraMode::Fly, 0.72f},
      {gp::ToolingMode::Playtest, 9, gp::tooling::PreviewCameraMode::MaterialDetail, 0.52f},
      {gp::ToolingMode::Playtest, 255, gp::tooling::PreviewCameraMode::Orbit, 0.52f},
      {gp::ToolingMode::AssetPreview, 255, gp::tooling::PreviewCameraMode::Orbit, 0.72f},
  };
  for (const auto& c : cases) {
    const gp::GameTooling tooling(tooling_launch(c.mode, c.camera));
    EXPECT_EQ(tooling.camera_session.mode, c.session_mode) << int(c.camera);
    EXPECT_EQ(tooling.camera_session.distance_factor, c.distance_factor) << int(c.camera);
    EXPECT_EQ(tooling.camera, c.camera);
    EXPECT_FALSE(tooling.watched_identity);
    EXPECT_FALSE(tooling.selection_reported);
  }
}

// ---- the watched arena file ----

TEST(EditorWatch, AnUnchangedArenaIsReadEveryHalfSecondAndNeverActivatedAgain) {
  EditorApplication e(true, false);
  ASSERT_TRUE(e.start());
  const gp::GameArenaCandidate* initial = e.app.arena.owner.current.get();
  const auto lines_after_start = e.host.preview_lines().size();
  e.host.resources[kWatched] = source_bytes(kDefaultArena);

  // Frames of 0.2 s: the timer reaches 0.5 s on every third frame and
  // starts again from 0.
  for (int frame = 1; frame <= 9; ++frame) {
    ASSERT_TRUE(e.frame(0.2f)) << frame;
    EXPECT_EQ(e.host.reads[kWatched], frame / 3) << frame;
  }
  // The same content rewritten with other bytes prepares to the same arena.
  e.host.resources[kWatched] = source_bytes(kDefaultArena) + "\n";
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(e.frame(0.2f));
  EXPECT_EQ(e.host.reads[kWatched], 4);

  EXPECT_EQ(e.app.arena.owner.current.get(), initial);
  EXPECT_EQ(e.app.arena.owner.pending, nullptr);
  EXPECT_EQ(e.host.lines_of("arena").size(), 1u);
  EXPECT_EQ(e.host.preview_lines().size(), lines_after_start);
}

TEST(EditorWatch, AChangedArenaIsActivatedWithTheCameraKept) {
  EditorApplication e(true, true);
  ASSERT_TRUE(e.start());
  // "pad" names no module of the default arena; the quiet arena's only one.
  e.host.resources[kSelection] = "pad";
  // The player turns the orbit (D held) away from its first pose.
  e.host.hold(68);
  ASSERT_TRUE(e.frame(0.1f));
  e.host.input.reset();
  ASSERT_EQ(e.host.preview_lines().back(), "[preview] selection stableId=pad moduleIndex=-1");
  const gp::tooling::PreviewCameraSession before = e.tooling().camera_session;
  ASSERT_NE(before.yaw, gp::tooling::PreviewCameraSession{}.yaw);
  e.host.logs.clear();
  e.journal.clear();

  e.host.resources[kWatched] = source_bytes(kQuietArena);
  ASSERT_TRUE(e.frame(0.4f));
  ASSERT_TRUE(e.app.arena.owner.current);
  const gp::GameArenaCandidate& quiet = *e.app.arena.owner.current;
  EXPECT_EQ(quiet.prepared.arena_id, "fixtures/quiet");
  EXPECT_EQ(e.view().activated, &quiet);
  EXPECT_EQ(e.tooling().watched_identity, quiet.prepared.artifact_sha256);
  // The reload restarts the selection: the same frame's poll reports it
  // again, now matched in the new arena.
  EXPECT_EQ(e.host.preview_lines(),
            (std::vector<std::string>{"[preview] reload accepted hash=" + identity_hex(kQuietArena),
                                      "[preview] reload complete arena=fixtures/quiet cameraPreserved=true",
                                      "[preview] selection stableId=pad moduleIndex=0"}));
  ASSERT_EQ(e.host.lines_of("arena").size(), 1u);
  EXPECT_TRUE(e.host.lines_of("arena")[0].starts_with("[arena] loaded fixtures/quiet: "));
  EXPECT_TRUE(e.view().configuration.editor);
  EXPECT_EQ(e.view().configuration.module, 0u);
  // The camera placed again from the session's own pose.
  EXPECT_TRUE(e.journal.has("arena_presentation.set_camera"));
  EXPECT_EQ(e.tooling().camera_session.mode, before.mode);
  EXPECT_EQ(e.tooling().camera_session.yaw, before.yaw);
  EXPECT_EQ(e.tooling().camera_session.pitch, before.pitch);
}

TEST(EditorWatch, AMapPackageIsAdmittedAndItsArenaReloaded) {
  EditorApplication e(true, false);
  ASSERT_TRUE(e.start(kQuietArena));
  e.host.logs.clear();
  e.host.resources[kWatched] = source_bytes(kDefaultPackage);
  ASSERT_TRUE(e.frame(0.5f));
  ASSERT_TRUE(e.app.arena.owner.current);
  EXPECT_EQ(e.app.arena.owner.current->prepared.arena_id, "rift-crucible");
  // The package's arena is the runtime arena document of the same map.
  EXPECT_EQ(e.host.preview_lines(),
            (std::vector<std::string>{"[preview] reload accepted hash=" + identity_hex(kDefaultArena),
                                      "[preview] reload complete arena=rift-crucible cameraPreserved=true"}));
}

// A content the preview cannot use keeps the arena, camera and selection;
// its line is written once however often the file is read, and the next
// usable content reloads.
TEST(EditorWatch, AnUnusableContentKeepsTheArenaAndIsReportedOnce) {
  using Error = qorv_host_api::HostResourceError;
  const std::string arena = source_bytes(kDefaultArena);
  std::string broken_package = source_bytes(kDefaultPackage);
  broken_package[broken_package.size() / 2] ^= 0x5A;
  const struct {
    const char* name;
    std::function<void(EditorHost&)> arrange;
    const char* reason;
  } cases[] = {
      {"truncated document", [&](EditorHost& h) { h.resources[kWatched] = arena.substr(0, arena.size() / 2); },
       "InvalidJson"},
      {"empty file", [](EditorHost& h) { h.resources[kWatched] = ""; }, "InvalidJson"},
      {"damaged map package", [&](EditorHost& h) { h.resources[kWatched] = broken_package; },
       "Preparation(ArchiveNotCanonical)"},
      {"larger than 32 MiB",
       [](EditorHost& h) { h.resource_errors[kWatched] = Error{Error::Kind::Capacity, 32u << 20, (32u << 20) + 1}; },
       "ReadFailed"},
      {"host refusal", [](EditorHost& h) { h.resource_errors[kWatched] = Error{Error::Kind::HostRejected, 0, 0, 5}; },
       "ReadFailed"},
  };
  for (const auto& c : cases) {
    EditorApplication e(true, true);
    ASSERT_TRUE(e.start()) << c.name;
    const gp::GameArenaCandidate* initial = e.app.arena.owner.current.get();
    const auto identity = e.tooling().watched_identity;
    const std::string module = initial->prepared.data.modules[3].id;
    e.host.resources[kSelection] = module;
    ASSERT_TRUE(e.frame(0.1f)) << c.name;
    e.host.logs.clear();

    c.arrange(e.host);
    for (int poll = 0; poll < 4; ++poll) ASSERT_TRUE(e.frame(0.5f)) << c.name;
    EXPECT_EQ(e.host.reads[kWatched], 4) << c.name;
    EXPECT_EQ(e.host.preview_lines(), std::vector<std::string>{std::string("[preview] reload rejected reason=") + c.reason})
        << c.name;
    EXPECT_EQ(e.app.arena.owner.current.get(), initial) << c.name;
    EXPECT_EQ(e.app.arena.owner.pending, nullptr) << c.name;
    EXPECT_EQ(e.tooling().watched_identity, identity) << c.name;
    EXPECT_EQ(e.view().configuration.module, 3u) << c.name;

    // The editor saves a usable arena: it is reloaded.
    e.host.resource_errors.clear();
    e.host.resources[kWatched] = source_bytes(kQuietArena);
    ASSERT_TRUE(e.frame(0.5f)) << c.name;
    EXPECT_EQ(e.app.arena.owner.current->prepared.arena_id, "fixtures/quiet") << c.name;
    EXPECT_EQ(e.host.preview_lines().size(), 4u) << c.name;  // accepted, complete, the selection again
  }
}

TEST(EditorWatch, ABadContentAfterAGoodOneIsReportedAgain) {
  EditorApplication e(true, false);
  ASSERT_TRUE(e.start());
  const std::string truncated = source_bytes(kDefaultArena).substr(0, 100);
  e.host.logs.clear();
  for (const std::string& content : {truncated, source_bytes(kQuietArena), truncated}) {
    e.host.resources[kWatched] = content;
    ASSERT_TRUE(e.frame(0.5f));
    ASSERT_TRUE(e.frame(0.5f));
  }
  EXPECT_EQ(e.host.preview_lines(),
            (std::vector<std::string>{"[preview] reload rejected reason=InvalidJson",
                                      "[preview] reload accepted hash=" + identity_hex(kQuietArena),
                                      "[preview] reload complete arena=fixtures/quiet cameraPreserved=true",
                                      "[preview] reload rejected reason=InvalidJson"}));
  EXPECT_EQ(e.app.arena.owner.current->prepared.arena_id, "fixtures/quiet");
}

TEST(EditorWatch, AnAbsentFileOrNoWatchReadsNothingIn) {
  // The watch bit set, the file absent: read, nothing else.
  {
    EditorApplication e(true, false);
    ASSERT_TRUE(e.start());
    e.host.logs.clear();
    for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(e.frame(0.5f));
    EXPECT_EQ(e.host.reads[kWatched], 4);
    EXPECT_TRUE(e.host.preview_lines().empty());
  }
  // Without the watch bit the file is never read, even when it changed.
  {
    EditorApplication e(false, false);
    ASSERT_TRUE(e.start());
    e.host.resources[kWatched] = source_bytes(kQuietArena);
    for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(e.frame(0.5f));
    EXPECT_EQ(e.host.reads[kWatched], 0);
    EXPECT_EQ(e.app.arena.owner.current->prepared.arena_id, "rift-crucible");
  }
}

TEST(EditorFrame, AnEditorWithoutAnActiveArenaFails) {
  EditorApplication e(false, false);
  const auto frame = e.frame(0.016f);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), 79u);
}

// The isolated editor presents its arena without the client core, the
// network or a same-process authority.
TEST(EditorFrame, AnIsolatedEditorNeverTouchesTheNetwork) {
  EditorApplication e(true, true);
  ASSERT_TRUE(e.start());
  e.host.resources[kWatched] = source_bytes(kQuietArena);
  for (int frame = 0; frame < 8; ++frame) ASSERT_TRUE(e.frame(0.25f));
  ASSERT_EQ(e.app.arena.owner.current->prepared.arena_id, "fixtures/quiet");
  for (const std::string& call : e.journal.calls) {
    EXPECT_FALSE(call.starts_with("client.") || call.starts_with("authority")) << call;
  }
  EXPECT_EQ(e.app.authority, nullptr);
  EXPECT_EQ(e.app.network_mode, 0u);
  // Every frame published the arena as a tooling view.
  ASSERT_FALSE(e.recorded.parts.arena_presentation->published.empty());
  EXPECT_TRUE(e.recorded.parts.arena_presentation->published.back().tooling_view);
}

// ---- the editor's selection ----

// One poll per step, each 0.1 s after the last; the file's content, then
// the line the poll writes (empty: none) and the highlighted module.
TEST(EditorSelection, FollowsTheSelectionFile) {
  EditorApplication e(false, true);
  ASSERT_TRUE(e.start());
  const auto& modules = e.app.arena.owner.current->prepared.data.modules;
  const std::string id = modules[5].id;
  const std::string index = std::to_string(modules[5].index);
  using Error = qorv_host_api::HostResourceError;
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: absent
    bool refused;
    std::string line;
    std::optional<std::uint32_t> module;
  } steps[] = {
      {"absent at first", std::nullopt, false, "[preview] selection stableId=none moduleIndex=-1", std::nullopt},
      {"still absent", std::nullopt, false, "", std::nullopt},
      {"a module", id, false, "[preview] selection stableId=" + id + " moduleIndex=" + index, modules[5].index},
      {"the same id in white space", " \t" + id + "\r\n\u3000", false, "", modules[5].index},
      {"an unknown id", "no-such-module", false, "[preview] selection stableId=no-such-module moduleIndex=-1",
       std::nullopt},
      {"white space only", " \n\t\u00a0", false, "[preview] selection stableId=none moduleIndex=-1", std::nullopt},
      {"not UTF-8 counts as none", std::string("\xff\xfe", 2), false, "", std::nullopt},
      {"the module again", id + "\n", false, "[preview] selection stableId=" + id + " moduleIndex=" + index,
       modules[5].index},
      {"a refused read counts as none", id, true, "[preview] selection stableId=none moduleIndex=-1", std::nullopt},
      {"4,096 bytes count as none", std::string(4096, 'a'), false, "", std::nullopt},
      {"4,095 bytes are an id", std::string(4095, 'a'), false,
       "[preview] selection stableId=" + std::string(4095, 'a') + " moduleIndex=-1", std::nullopt},
  };
  for (const auto& step : steps) {
    e.host.logs.clear();
    e.host.resources[kSelection] = step.file;
    e.host.resource_errors.clear();
    if (step.refused) e.host.resource_errors[kSelection] = Error{Error::Kind::HostRejected, 0, 0, 2};
    ASSERT_TRUE(e.frame(0.1f)) << step.name;
    EXPECT_EQ(e.host.preview_lines(), step.line.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{step.line})
        << step.name;
    EXPECT_EQ(e.view().configuration.module, step.module) << step.name;
    EXPECT_TRUE(e.view().configuration.editor) << step.name;
  }
}

TEST(EditorSelection, TheFileIsReadEveryTenthOfASecondOnlyWhenAsked) {
  EditorApplication e(false, true);
  ASSERT_TRUE(e.start());
  for (int frame = 1; frame <= 6; ++frame) {
    ASSERT_TRUE(e.frame(0.05f));
    EXPECT_EQ(e.host.reads[kSelection], frame / 2) << frame;
  }
  EditorApplication quiet(false, false);
  ASSERT_TRUE(quiet.start());
  for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(quiet.frame(0.1f));
  EXPECT_EQ(quiet.host.reads[kSelection], 0);
  EXPECT_EQ(quiet.host.preview_lines().size(), 2u);  // the ready lines alone
}

// ---- the tooling camera ----

TEST(ToolingCamera, TheResidencyLineFollowsTheScene) {
  EditorApplication e(false, false);
  auto residency = std::make_unique<qorv_game_product_testing::RecordingModelResidency>(e.journal);
  auto* resident = residency.get();
  resident->is_ready = false;
  e.recorded.parts.arena_presentation->model_residency = std::move(residency);
  ASSERT_TRUE(e.start());
  e.host.logs.clear();
  const struct {
    bool ready;
    const char* line;
  } frames[] = {{false, nullptr},
                {false, nullptr},
                {true, "[preview-residency] state=ready arena=rift-crucible"},
                {true, nullptr},
                {false, "[preview-residency] state=loading arena=rift-crucible"},
                {true, "[preview-residency] state=ready arena=rift-crucible"}};
  for (const auto& f : frames) {
    resident->is_ready = f.ready;
    e.host.logs.clear();
    ASSERT_TRUE(e.frame(0.016f));
    EXPECT_EQ(e.host.tooling_lines(), f.line ? std::vector<std::string>{f.line} : std::vector<std::string>{});
  }
}

TEST(ToolingCamera, TheKeysMoveTheCameraAndAModeChangeIsLogged) {
  EditorApplication e(false, false);
  ASSERT_TRUE(e.start());
  ASSERT_TRUE(e.frame(0.016f));  // the residency's first ready line
  e.host.logs.clear();

  e.host.hold(49);  // "1": fly
  ASSERT_TRUE(e.frame(0.016f));
  ASSERT_TRUE(e.frame(0.016f));
  EXPECT_EQ(e.host.tooling_lines(), std::vector<std::string>{"[preview] camera mode=fly"});
  EXPECT_EQ(e.tooling().camera_session.mode, gp::tooling::PreviewCameraMode::Fly);

  // The camera of the frame is the one the presentation holds.
  gp::tooling::PreviewCameraSession twin = e.tooling().camera_session;
  const auto expected = twin.update(e.app.arena.owner.current->prepared, e.host.input->held_keys, 0.016f);
  ASSERT_TRUE(expected);
  ASSERT_TRUE(e.frame(0.016f));
  EXPECT_EQ(e.view().camera, *expected);

  // A host without input holds no key; a refused input read fails with 76.
  e.host.input.reset();
  EXPECT_TRUE(e.frame(0.016f));
  e.host.input_refused = true;
  const auto refused = e.frame(0.016f);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), 76u);
  // A frame time the camera refuses is its error.
  e.host.input_refused = false;
  const auto backwards = e.frame(-0.01f);
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error(), gp::tooling::kPreviewCameraError);
}

// In a playtest the client core sets the live camera first; the tooling
// camera replaces it in the same frame.
TEST(ToolingCamera, APlaytestCameraReplacesTheLiveCamera) {
  Journal journal;
  EditorHost host{journal};
  qorv_game_product_testing::RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  ASSERT_TRUE(app.finish_initial_arena(host, prepared_arena(kDefaultArena)));
  app.tooling = std::make_unique<gp::GameTooling>(tooling_launch(gp::ToolingMode::Playtest, 1));
  const auto live = app.live_camera();
  ASSERT_TRUE(live);

  gp::tooling::PreviewCameraSession twin = app.tooling->camera_session;
  const auto expected = twin.update(app.arena.owner.current->prepared, {}, 0.016f);
  ASSERT_TRUE(expected);
  ASSERT_NE(*expected, *live);
  journal.clear();
  ASSERT_TRUE(app.update(host, 1.0, 0.016f));
  EXPECT_TRUE(journal.has("client.update"));
  EXPECT_EQ(journal.count("arena_presentation.set_camera"), 2u);
  EXPECT_EQ(app.parts.arena_presentation->camera, *expected);
  // A playtest is no tooling view: the match interface is drawn.
  EXPECT_FALSE(recorded.parts.arena_presentation->published.back().tooling_view);
}

// The application as the entry creates it: the picture it presents looks
// through the tooling camera, draws no interface and highlights the
// selected module.
TEST(ToolingCamera, TheCreatedApplicationPresentsTheEditorPreview) {
  Journal journal;
  EditorHost host{journal};
  const auto app = gp::GameApplication::create();
  app->tooling = std::make_unique<gp::GameTooling>(tooling_launch(gp::ToolingMode::Editor, 1, false, true));
  ASSERT_TRUE(app->finish_initial_arena(host, prepared_arena(kDefaultArena)));
  const auto& modules = app->arena.owner.current->prepared.data.modules;
  host.resources[kSelection] = modules[2].id;
  ASSERT_TRUE(app->update(host, 0.1, 0.1f));
  ASSERT_TRUE(app->update(host, 0.2, 0.1f));

  const qorv_presentation::PresentationFrame* frame = app->presented_frame();
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(frame->camera);
  ASSERT_TRUE(app->parts.arena_presentation->camera);
  const gp::Camera& tooling_camera = *app->parts.arena_presentation->camera;
  EXPECT_EQ(frame->camera->eye, tooling_camera.eye);
  EXPECT_EQ(frame->camera->target, tooling_camera.target);
  EXPECT_EQ(frame->viewport_width, 1u);
  EXPECT_EQ(frame->viewport_height, 1u);
  // The title frontend is not drawn onto the one-pixel surface.
  EXPECT_TRUE(frame->ui.commands().empty());
  EXPECT_TRUE(frame->ui.texts().empty());

  std::size_t highlighted = 0;
  for (const auto& mesh : frame->meshes) {
    if (mesh.id < gp::arena_presentation::kModuleIdBase ||
        mesh.id >= gp::arena_presentation::kModuleIdBase + modules.size()) {
      continue;
    }
    if (mesh.material.debug_colour) {
      ++highlighted;
      EXPECT_EQ(mesh.id, gp::arena_presentation::kModuleIdBase + modules[2].index);
    }
  }
  EXPECT_EQ(highlighted, 1u);
}

}  // namespace
}  // namespace game_tooling_test
