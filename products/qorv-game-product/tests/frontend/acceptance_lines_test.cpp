// The frontend's machine-read lines: the settings screen's opened line by
// page and route, and the title cinematic's shot and capture lines taken
// from the real cinematic running under the title scenario's hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/rendering.h"

namespace acceptance_lines_test {
namespace {

namespace gp = qorv_game_product;
using gp::SettingsPage;
using qorv_host_api::GraphicsQuality;
using qorv_host_api::RenderTier;

TEST(SettingsOpenedLine, NamesThePageTheRouteAndTheRows) {
  const struct {
    SettingsPage page;
    std::uint8_t origin;
    const char* line;
  } cases[] = {
      {SettingsPage::Hub, 0,
       "[player-settings] opened screen=hub route=title rows=8 sharedTitleAndMatch=true profileOwner=logic"},
      {SettingsPage::LocalPlayer, 1,
       "[player-settings] opened screen=profile route=live rows=1 sharedTitleAndMatch=true profileOwner=logic"},
      {SettingsPage::ClipLibrary, 0,
       "[player-settings] opened screen=clips route=title rows=6 sharedTitleAndMatch=true profileOwner=logic"},
      {SettingsPage::CockpitCamera, 1,
       "[player-settings] opened screen=camera route=live rows=3 sharedTitleAndMatch=true profileOwner=logic"},
  };
  for (const auto& c : cases) {
    gp::GameFrontend front;
    front.state.screen = gp::screen::kSettings;
    front.state.settings_origin = c.origin;
    front.state.settings_menu.page = c.page;
    EXPECT_EQ(front.settings_acceptance_opened_log(), c.line);
    // The line is the frontend's to read, not to spend.
    EXPECT_EQ(front.settings_acceptance_opened_log(), c.line);
  }
  // Off the settings screen there is no line, whatever the menu holds.
  gp::GameFrontend title;
  title.state.settings_menu.page = SettingsPage::Audio;
  EXPECT_EQ(title.settings_acceptance_opened_log(), std::nullopt);
}

TEST(SettingsOpenedLine, TheGraphicsPageReportsTheRenderProfile) {
  const struct {
    qorv_host_api::GraphicsSettings graphics;
    std::uint8_t origin;
    const char* line;
  } cases[] = {
      {{GraphicsQuality::Balanced, RenderTier::High, false, 0x201},
       1,
       "[graphics-settings] opened preference=balanced active=high fallback=hdr-color,unknown-0x200 "
       "environmentLocked=false route=live"},
      {{GraphicsQuality::Automatic, RenderTier::Low, true, 0},
       0,
       "[graphics-settings] opened preference=adaptive active=low fallback=none environmentLocked=true route=title"},
      // A tier the host does not name is unknown.
      {{GraphicsQuality::Ultra, static_cast<RenderTier>(0xFF), false, 0},
       0,
       "[graphics-settings] opened preference=ultra active=unknown fallback=none environmentLocked=false "
       "route=title"},
  };
  for (const auto& c : cases) {
    gp::GameFrontend front;
    front.state.screen = gp::screen::kSettings;
    front.state.settings_origin = c.origin;
    front.state.settings_menu.page = SettingsPage::Graphics;
    front.state.settings_menu.graphics = c.graphics;
    EXPECT_EQ(front.settings_acceptance_opened_log(), c.line);
  }
}

// The title cinematic over a 16 x 16 arena of 8 m cells, held by the
// title scenario (time scale 1, not reduced), so that it reports its shots
// and stops at its capture points.
struct HeldTitle {
  HeldTitle() {
    arena.data.grid_width = 16;
    arena.data.grid_height = 16;
    arena.data.tile_size = 8;
    front.state.title_cinematic = gp::TitleCinematicState{1.0f, false, true};
  }
  // Frames of 0.1 s until `reached`, at most 600.
  template <typename Reached>
  void run_until(Reached reached) {
    for (int i = 0; i < 600 && !reached(); ++i) front.advance_title_cinematic(&arena, 0.1f);
  }
  gp::GameFrontend front;
  qorv_arena_data::PreparedArena arena;
};

TEST(TitleCinematicLines, EachShotIsReportedOnceAndOnlyOnTheTitle) {
  HeldTitle t;
  t.front.advance_title_cinematic(&t.arena, 0.0f);
  // Off the title the report waits.
  t.front.state.screen = gp::screen::kSettings;
  EXPECT_EQ(t.front.take_title_acceptance_shot_log(), std::nullopt);
  t.front.state.screen = gp::screen::kTitle;
  EXPECT_EQ(t.front.take_title_acceptance_shot_log(),
            "[title-cinematic] shot=tactical_overview index=1/5 ship=false lighting=0.035 nearClip=2.0");
  EXPECT_EQ(t.front.take_title_acceptance_shot_log(), std::nullopt);

  // The fourth shot shows the ship from close by.
  t.run_until([&] { return t.front.state.cinematic.shot == 3; });
  EXPECT_EQ(t.front.take_title_acceptance_shot_log(),
            "[title-cinematic] shot=hull_reveal index=4/5 ship=true lighting=" +
                gp::frontend::rendering::whole_float_text(*t.front.state.title_light) + " nearClip=0.5");
  EXPECT_EQ(t.front.take_title_acceptance_shot_log(), std::nullopt);
}

TEST(TitleCinematicLines, CaptureRequestsComeOutOverviewFirst) {
  HeldTitle t;
  const std::uint8_t& flags = t.front.state.cinematic.capture_flags;
  // Nobody takes the overview's request; the cinematic runs on to the
  // hull's, so both are pending together.
  t.run_until([&] { return (flags & 0x8u) != 0; });
  ASSERT_EQ(flags & 0xAu, 0xAu);
  t.front.state.screen = gp::screen::kSystemMenu;
  EXPECT_EQ(t.front.take_title_acceptance_capture_log(), std::nullopt);
  EXPECT_EQ(flags & 0xAu, 0xAu);

  t.front.state.screen = gp::screen::kTitle;
  EXPECT_EQ(t.front.take_title_acceptance_capture_log(),
            "[title-cinematic] capture=tactical_overview progress=0.5 dwellSeconds=3.0");
  EXPECT_EQ(flags & 0xAu, 0x8u);
  EXPECT_EQ(t.front.take_title_acceptance_capture_log(),
            "[title-cinematic] capture=hull_reveal progress=0.2 dwellSeconds=1.0");
  EXPECT_EQ(flags & 0xAu, 0u);
  EXPECT_EQ(t.front.take_title_acceptance_capture_log(), std::nullopt);
  // The passed points stay marked: the cinematic does not stop there again
  // in this pass.
  EXPECT_EQ(flags & 0x4u, 0x4u);
}

}  // namespace
}  // namespace acceptance_lines_test
