// Every laid-out screen stays on its canvas: the title with its panels, the
// system menu, every settings page, every archive subject and both
// scoreboards, each drawn through its real drawing over a real paint list
// and filled as full as a player can make it. Every rectangle, text and
// clip lies inside the fixed 2048 x 1152 canvas, so, fitted into a 16:9
// window of any size, nothing leaves the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frontend_fixture.h"
#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/match_ui/scoreboard.h"
#include "support/strategic_states.h"
#include "world/publication_fixture.h"

namespace screen_bounds_test {
namespace {

namespace gp = qorv_game_product;
namespace screen = gp::screen;
using match_ui_test::UiDraft;
using qorv_presentation::PixelRect;

constexpr std::int64_t kWidth = 2048;
constexpr std::int64_t kHeight = 1152;

bool inside(const PixelRect& r) {
  return r.x >= 0 && r.y >= 0 && std::int64_t{r.x} + r.width <= kWidth && std::int64_t{r.y} + r.height <= kHeight;
}

std::string describe(const PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Every command of the draft, bounds and clip, inside the canvas; at least
// one command drawn.
void expect_on_canvas(UiDraft& draft, const std::string& name) {
  const auto& commands = draft.list().commands();
  EXPECT_FALSE(commands.empty()) << name;
  for (const auto& command : commands) {
    const auto& g = command.geometry;
    EXPECT_TRUE(inside(g.bounds)) << name << ": command " << g.key << " at " << describe(g.bounds);
    EXPECT_TRUE(inside(g.clip)) << name << ": command " << g.key << " clipped to " << describe(g.clip);
  }
}

// The frontend on `screen` with everything its panels can list.
struct Front {
  explicit Front(std::uint8_t on) {
    helper.arenas(64);
    helper.front.state.screen = on;
    helper.front.state.team_size = 12;
    helper.front.state.status_copy = std::string(200, 'W');
    helper.front.state.direct_endpoint_text = std::string(120, '8');
    for (std::size_t i = 0; i < gp::kMaxLanRows; ++i) {
      helper.front.state.lan_rows.push_back({"LAN WAR " + std::string(90, 'M'), "192.168.100.200", 65535});
    }
  }
  bool publish(UiDraft& draft) {
    return helper.front.publish(*draft, &helper.client, &publication_test::prepared_ship(), arena).has_value();
  }
  frontend_test::Frontend helper;
  qorv_arena_data::PreparedArena arena = publication_test::default_arena();
};

TEST(ScreenBounds, TheTitleLanDirectEndpointAndSystemMenuLieOnTheCanvas) {
  const struct {
    const char* name;
    std::uint8_t screen;
    std::size_t selected;
  } cases[] = {
      {"title", screen::kTitle, 7},
      {"LAN directory", screen::kLanDirectory, 0},
      {"direct endpoint", screen::kDirectEndpoint, 0},
      {"system menu", screen::kSystemMenu, 3},
  };
  for (const auto& c : cases) {
    Front f(c.screen);
    f.helper.front.state.selected = c.selected;
    UiDraft draft;
    ASSERT_TRUE(f.publish(draft)) << c.name;
    expect_on_canvas(draft, c.name);
  }
}

TEST(ScreenBounds, EverySettingsPageLiesOnTheCanvas) {
  for (std::uint8_t page = 0; page <= static_cast<std::uint8_t>(gp::SettingsPage::CockpitCamera); ++page) {
    for (const std::size_t selected : {std::size_t{0}, std::size_t{46}}) {
      Front f(screen::kSettings);
      auto& menu = f.helper.front.state.settings_menu;
      menu.page = static_cast<gp::SettingsPage>(page);
      menu.selected = selected;
      menu.notice = std::string(160, 'N');
      menu.settings.local_name = std::string(24, 'W');
      UiDraft draft;
      ASSERT_TRUE(f.publish(draft)) << int{page};
      expect_on_canvas(draft, "settings page " + std::to_string(page) + " row " + std::to_string(selected));
    }
  }
}

TEST(ScreenBounds, EveryArchiveSubjectLiesOnTheCanvas) {
  const auto& subjects = gp::frontend::archive::subjects();
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    for (std::size_t part = 0; part < subjects[i].parts.size(); ++part) {
      Front f(screen::kSystemsArchive);
      f.helper.front.state.archive.subject = i;
      f.helper.front.state.archive.focus = part;
      UiDraft draft;
      ASSERT_TRUE(f.publish(draft)) << i << "." << part;
      expect_on_canvas(draft, "archive subject " + std::to_string(i) + "." + std::to_string(part));
    }
  }
}

// Both scoreboards with twelve pilots a team (the compact table), long
// names, the largest counters and scores with many digits.
TEST(ScreenBounds, BothScoreboardsLieOnTheCanvas) {
  for (const bool result : {false, true}) {
    for (const std::size_t pilots : {std::size_t{1}, std::size_t{8}, std::size_t{12}}) {
      gp::MatchUi ui;
      std::vector<gp::match_ui::LobbySlot> slots;
      gp::match_ui::WorldShips ships;
      for (std::size_t i = 0; i < 2 * pilots; ++i) {
        const auto id = static_cast<std::uint8_t>(i);
        const std::uint8_t team = i % 2 == 0 ? gp::match_ui::kCrown : gp::match_ui::kRoots;
        slots.push_back(match_ui_test::slot(id, team, i % 3 != 0, true, std::string(40, 'W')));
        auto ship = match_ui_test::ship(id);
        ship.counters = {2147483647u, 2147483647u, 2147483647u, 0u};
        ships.ships[ships.count++] = ship;
      }
      ui.lobby_state = match_ui_test::lobby(std::move(slots), gp::match_ui::kPhasePlaying, 3599000);
      ui.world_frame = ships;
      ui.viewer_player_id = std::uint8_t{0};
      auto parts = qorv_game_product_testing::strategic_parts(1000);
      parts.team_counters = {123456789000, 9876000};
      auto state = qorv_protocol::StrategicState::try_new(parts);
      ASSERT_TRUE(state.has_value());
      ui.strategic_state = *state;
      UiDraft draft;
      ASSERT_TRUE(gp::match_ui::scoreboard::publish(ui, *draft, result));
      expect_on_canvas(draft, std::string(result ? "result" : "live") + " scoreboard of " + std::to_string(pilots));
    }
  }
}

}  // namespace
}  // namespace screen_bounds_test
