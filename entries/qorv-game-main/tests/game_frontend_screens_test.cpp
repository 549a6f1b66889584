// The frontend screens a candidate launch opens straight away: the community
// screen and its quick-play states, the direct connect screen and the
// settings pages, each the real Game on the software device at 320 x 180,
// the low tier, 60 frames a second. A run is read until the line its screen
// writes once it is up, then interrupted; none may end in an error.
//
// The community service is named on loopback (a port nothing answers on),
// so that no screen asks anything of the packaged production origin.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_frontend_screens_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCommunity = "http://127.0.0.1:9";

struct ScreenRun {
  std::string name;
  // QORV_FRONTEND_SCENARIO.
  std::string scenario;
  game_tests::Environment switches;
  // Lines (or their beginnings) in this order; the last one ends the run.
  std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& out, const ScreenRun& run) { return out << run.name; }

qorv_testing::ProcessOptions screen_game(const fs::path& home, const ScreenRun& run) {
  game_tests::Environment environment = {{"HOME", home.string()},
                                         {"QORV_RENDER_QUALITY", "low"},
                                         {"QORV_MAX_FRAMES", "1200"},
                                         {"QORV_TARGET_FRAME_HZ", "60"},
                                         {"TESSIVAR_CANDIDATE", "1"},
                                         {"QORV_COMMUNITY_URL", kCommunity},
                                         {"QORV_FRONTEND_SCENARIO", run.scenario},
                                         {"QORV_WINDOW_TITLE", "vortanis-screen-" + run.name}};
  environment.insert(environment.end(), run.switches.begin(), run.switches.end());
  return game_tests::game_process({(fs::canonical(QORV_BIN_DIR) / "Game").string(), "--window-width", "320",
                                   "--window-height", "180", "--windowed"},
                                  QORV_BUILD_DIR, environment);
}

class FrontendScreens : public ::testing::TestWithParam<ScreenRun> {};

TEST_P(FrontendScreens, OpensOnItsScreenAndSaysSo) {
  const ScreenRun& run = GetParam();
  const game_tests::Budget budget(50s);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game(screen_game(home.path(), run));
  const bool opened = game.wait_for_output(run.lines.back(), budget.left());
  game.signal(SIGINT);
  (void)game.wait(10s);
  const std::string out = game.output();
  const std::string err = game.error();
  ASSERT_TRUE(opened) << game_tests::last_lines(out, 30) << "\n--- stderr ---\n" << game_tests::last_lines(err, 20);
  std::size_t at = 0;
  for (const std::string& line : run.lines) {
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                        << game_tests::last_lines(out, 40);
    at = found + line.size();
  }
  EXPECT_EQ(err.find("[product-error]"), std::string::npos) << err;
  EXPECT_EQ(err.find("[startup-error]"), std::string::npos) << err;
}

// The quick-play states of the community screen: each one's layout checked
// against the window's framebuffer once.
ScreenRun quick_play(const std::string& name, const std::string& scenario) {
  return {name,
          scenario,
          {},
          {"[quick-play-ui] scenario=" + scenario + " state=layout-verified viewport=320x180 density=1.0\n"}};
}

// A settings page opened from the title, with the rows it offers.
ScreenRun settings_page(const std::string& name, const std::string& page, int rows) {
  return {name,
          "settings-" + page + "-screen-v1",
          {},
          {"[player-settings] opened screen=" + page + " route=title rows=" + std::to_string(rows) +
           " sharedTitleAndMatch=true profileOwner=logic\n"}};
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FrontendScreens,
    ::testing::Values(
        // The bare community screen writes no layout line: what shows it is
        // the lobby opened on the configured origin.
        ScreenRun{"Community",
                  "community-screen-v1",
                  {},
                  {"[community-lobby] opened configured=true mode=official-control-plane httpSupported=true "
                   "configurationSource=explicit origin=" +
                   kCommunity + "\n"}},
        quick_play("QuickPlayProgress", "community-quick-progress-v1"),
        quick_play("QuickPlayError", "community-quick-error-v1"),
        quick_play("TeamParty", "community-team-party-v1"),
        quick_play("DeviceCode", "community-device-code-v1"),
        quick_play("PartyCode", "community-party-code-v1"),
        // An IPv6 endpoint is shown in brackets before its port.
        ScreenRun{"DirectScreen",
                  "direct-screen-v1",
                  {{"QORV_DIRECT_ENDPOINT", "[::1]:47999"}},
                  {"[frontend] direct connect screen ready endpoint=[::1]:47999\n"}},
        // The connect scenario goes on from the screen to connecting.
        ScreenRun{"DirectConnect",
                  "direct-connect-v1",
                  {{"QORV_DIRECT_ENDPOINT", "127.0.0.1:47999"}},
                  {"[frontend] direct connect screen ready endpoint=127.0.0.1:47999\n",
                   "[frontend] direct connect accepted endpoint=127.0.0.1:47999\n"}},
        settings_page("SettingsHub", "hub", 8), settings_page("SettingsProfile", "profile", 1),
        settings_page("SettingsAudio", "audio", 8), settings_page("SettingsMusic", "music", 8),
        settings_page("SettingsRecording", "recording", 9), settings_page("SettingsClips", "clips", 6),
        settings_page("SettingsKeyboard", "keyboard", 8), settings_page("SettingsController", "controller", 11),
        ScreenRun{"SettingsGraphics",
                  "settings-graphics-screen-v1",
                  {},
                  {"[graphics-settings] opened preference=low active=low ", " route=title\n"}},
        ScreenRun{"GraphicsShortcut",
                  "graphics-screen-v1",
                  {},
                  {"[graphics-settings] opened preference=low active=low ", " route=title\n"}},
        // The live audio page: opened on the audio page as the local match
        // starts (not from the match's menu: the route stays the title's),
        // and the match goes on beneath it into play.
        ScreenRun{"SettingsAudioLive",
                  "settings-audio-live-v1",
                  {},
                  {"[player-settings] opened screen=audio route=title rows=8 "
                   "sharedTitleAndMatch=true profileOwner=logic\n",
                   "[visual-scenario] scenario=settings-audio-live-v1 event=local-match-started owner=application\n",
                   "[visual-scenario] scenario=settings-audio-live-v1 phase=playing\n"}}),
    [](const ::testing::TestParamInfo<ScreenRun>& info) { return info.param.name; });

}  // namespace
}  // namespace game_frontend_screens_test
