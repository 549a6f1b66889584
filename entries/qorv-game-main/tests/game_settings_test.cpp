// The settings screen of the real Game, driven from its title as a player
// would: Mesa's software device, low tier, 640 x 360, frames capped at 30 a
// second and exported so that each key is seen by one frame (keys and the
// click sent with xdotool), the player settings file in a scratch folder.
// Each change is stored at once in the profile line, and a restarted Game
// starts from what was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_settings_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both runs of the case take what is left of this, inside its minute.
constexpr std::chrono::seconds kBudget{52};
constexpr std::chrono::seconds kStopDeadline{10};
const std::string kTitle = "vortanis-settings-test";
const std::string kOpened =
    "[player-settings] opened screen=hub route=title rows=8 sharedTitleAndMatch=true profileOwner=logic\n";

// Game at its title with its frames exported and its player settings file
// at `settings`, both in `home`.
class SettingsRun {
 public:
  SettingsRun(const fs::path& home, const fs::path& settings) : status_(home / "capture.txt") {
    game_tests::Environment extra = {{"QORV_TARGET_FRAME_HZ", "30"},
                                     {"QORV_PLAYER_SETTINGS_PATH", settings.string()},
                                     {"QORV_RECORDING_ROOT", (home / "recordings").string()}};
    for (auto& [name, value] : qorv_testing::frame_export_environment(home / "frame.bmp", status_)) {
      extra.emplace_back(name, value.value_or(""));
    }
    game_ = std::make_unique<qorv_testing::ChildProcess>(
        game_tests::title_game((fs::canonical(QORV_BIN_DIR) / "Game").string(), home, kTitle, extra));
  }

  qorv_testing::ChildProcess& game() { return *game_; }

  // Each key tapped in turn, each seen by one frame; false as soon as one
  // could not be sent or its frames did not pass in time.
  bool keys(std::initializer_list<const char*> keys, const game_tests::Budget& budget) {
    for (const char* key : keys) {
      if (!game_tests::tap(*game_, kTitle, status_, key, budget)) return false;
    }
    return true;
  }

  // SETTINGS, the title's sixth row (canvas rows 52 apart from y 184, 44
  // high, x 48 to 576; the canvas fitted to the window at 0.3125), clicked
  // until the screen says it opened.
  bool open_settings(const game_tests::Budget& budget) {
    if (!game_tests::wait_reading(*game_, "[title-residency] state=ready\n", budget, {})) return false;
    const int x = static_cast<int>(300.0f * 0.3125f);
    const int y = static_cast<int>((184.0f + 5.0f * 52.0f + 22.0f) * 0.3125f);
    return game_tests::click(*game_, kTitle, status_, x, y, budget) &&
           game_tests::wait_reading(*game_, kOpened, budget, {});
  }

  qorv_testing::ExitStatus stop() {
    game_->signal(SIGINT);
    return game_->wait(kStopDeadline);
  }

 private:
  fs::path status_;
  std::unique_ptr<qorv_testing::ChildProcess> game_;
};

// The "|"-separated segments of the stored "player_profile_v1" line; empty
// when the file holds none.
std::vector<std::string> profile_segments(const fs::path& settings) {
  std::ifstream in(settings);
  std::string line;
  const std::string key = "player_profile_v1=";
  std::vector<std::string> segments;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::size_t start = key.size();
    while (start <= line.size()) {
      const std::size_t end = std::min(line.find('|', start), line.size());
      segments.push_back(line.substr(start, end - start));
      start = end + 1;
    }
  }
  return segments;
}

// The value of segment `key` ("m", "k"), empty when there is none.
std::string profile_value(const std::vector<std::string>& segments, const std::string& key) {
  for (const std::string& segment : segments) {
    if (segment.starts_with(key + "=")) return segment.substr(key.size() + 1);
  }
  return {};
}

// The keyboard entries "index,primary,secondary" of the stored line.
std::vector<std::string> keyboard_entries(const std::vector<std::string>& segments) {
  const std::string k = profile_value(segments, "k");
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (!k.empty() && start <= k.size()) {
    const std::size_t end = std::min(k.find(';', start), k.size());
    entries.push_back(k.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// The settings file for a failure message.
std::string stored(const fs::path& settings) {
  std::ifstream in(settings);
  if (!in) return "(no settings file)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool holds(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// The settings are saved during the frame that changes them; the file is
// read until it shows `music` as the music volume, or the budget runs out.
std::vector<std::string> stored_with_music(const fs::path& settings, const std::string& music,
                                           const game_tests::Budget& budget) {
  std::vector<std::string> segments = profile_segments(settings);
  while (profile_value(segments, "m") != music && budget.left() > 0ms) {
    std::this_thread::sleep_for(100ms);
    segments = profile_segments(settings);
  }
  return segments;
}

void expect_clean(const qorv_testing::ChildProcess& game, const qorv_testing::ExitStatus& exit) {
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

// SETTINGS from the title opens the hub's eight rows. AUDIO's music volume
// (75 by default) taken three steps right is stored as 90. On the keyboard
// page, FLIGHT 2/2 holds Boost (B, with SHIFT second) third: capturing P for
// it keeps SHIFT and drops B, and takes P from Place Relay, of the same
// conflict class, which is left unbound (entries 7 and 12 of the line).
// Restarted on that file, one step right stores 95, the bindings as they
// were.
TEST(GameSettings, ChangesAreStoredAtOnceAndARestartStartsFromThem) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  const fs::path settings = home.path() / "settings/player-settings.ini";

  {
    SettingsRun run(home.path(), settings);
    qorv_testing::ChildProcess& game = run.game();
    const bool opened = run.open_settings(budget);
    // Hub row 1 AUDIO, its row 0 the music volume.
    const bool audio = opened && run.keys({"Down", "Return", "Right", "Right", "Right"}, budget);
    const std::vector<std::string> afterAudio = stored_with_music(settings, "90", budget);
    // Back to the hub (row 0), row 3 KEYBOARD, RIGHT to FLIGHT 2/2, its third
    // action, ENTER to listen, then P.
    const bool bound = audio && run.keys({"Escape", "Down", "Down", "Down", "Return", "Right", "Down", "Down",
                                          "Down", "Return", "p"},
                                         budget);
    std::vector<std::string> entries = keyboard_entries(profile_segments(settings));
    while (bound && !holds(entries, "7,80,340") && budget.left() > 0ms) {
      std::this_thread::sleep_for(100ms);
      entries = keyboard_entries(profile_segments(settings));
    }
    const qorv_testing::ExitStatus exit = run.stop();
    ASSERT_TRUE(opened) << game.output() << game.error();
    EXPECT_EQ(game_tests::lines_starting(game.output(), "[player-settings] opened ").size(), 1u) << game.output();
    ASSERT_TRUE(audio) << game_tests::last_lines(game.output(), 20);
    EXPECT_EQ(profile_value(afterAudio, "m"), "90") << stored(settings);
    ASSERT_TRUE(bound) << game_tests::last_lines(game.output(), 20);
    EXPECT_TRUE(holds(entries, "7,80,340")) << stored(settings);
    EXPECT_TRUE(holds(entries, "12,-1,-1")) << stored(settings);
    EXPECT_EQ(entries.size(), 47u);
    expect_clean(game, exit);
  }

  SettingsRun again(home.path(), settings);
  qorv_testing::ChildProcess& game = again.game();
  const bool opened = again.open_settings(budget);
  const bool stepped = opened && again.keys({"Down", "Return", "Right"}, budget);
  const std::vector<std::string> segments = stored_with_music(settings, "95", budget);
  const qorv_testing::ExitStatus exit = again.stop();
  ASSERT_TRUE(stepped) << game.output() << game.error();
  EXPECT_EQ(profile_value(segments, "m"), "95") << stored(settings);
  const std::vector<std::string> entries = keyboard_entries(segments);
  EXPECT_TRUE(holds(entries, "7,80,340")) << stored(settings);
  EXPECT_TRUE(holds(entries, "12,-1,-1")) << stored(settings);
  expect_clean(game, exit);
}

}  // namespace
}  // namespace game_settings_test
