// F10 gameplay recording in the real Game: Mesa's software device, low
// tier, a 640 x 360 window at its title, frames capped at 30 a second, keys
// sent with xdotool, the recordings folder in a scratch HOME. A clip is the
// presented pictures the renderer reads back for the recorder, encoded to an
// H.264 MP4 that ffprobe reads; with recording switched off F10 leaves no
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_recording_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kBudget{50};
constexpr std::chrono::seconds kStopDeadline{15};
const std::string kTitle = "vortanis-recording-test";
const std::string kStartRequested =
    "[recording] event=start_requested resolution=1 fps=60 quality=1 audio=1 maxMinutes=60\n";

std::chrono::milliseconds at_most(std::chrono::milliseconds wanted, const game_tests::Budget& budget) {
  return std::min(wanted, budget.left());
}

// Game at its title recording into `home`/Recordings, plus `extra`.
qorv_testing::ChildProcess recording_game(const qorv_testing::ScratchDirectory& home,
                                          game_tests::Environment extra = {}) {
  extra.emplace_back("QORV_TARGET_FRAME_HZ", "30");
  extra.emplace_back("QORV_PLAYER_SETTINGS_PATH", (home.path() / "player-settings.ini").string());
  extra.emplace_back("QORV_RECORDING_ROOT", (home.path() / "Recordings").string());
  return qorv_testing::ChildProcess(
      game_tests::title_game((fs::canonical(QORV_BIN_DIR) / "Game").string(), home.path(), kTitle, extra));
}

// Holds `key` over a few slow frames and lets it go: one press.
void press(qorv_testing::ChildProcess& game, const std::string& key) {
  (void)game_tests::window_keys(kTitle, "keydown " + key);
  game.collect(700ms);
  (void)game_tests::window_keys(kTitle, "keyup " + key);
}

// The text after `key` in the last line of `text` holding it, up to the line's
// end or the next space; empty when there is none.
std::string last_field(const std::string& text, const std::string& key) {
  const std::size_t at = text.rfind(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end - start);
}

struct Probe {
  std::string codec;
  int width = 0;
  int height = 0;
  double duration = 0.0;
};

// What ffprobe reads of the clip's first video stream and its container.
Probe probe(const fs::path& clip) {
  const qorv_testing::CommandOutcome outcome = qorv_testing::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -show_entries "
      "format=duration -of default=noprint_wrappers=1 '" +
      clip.string() + "'");
  Probe p;
  for (const std::string& line : qorv_testing::ChildProcess::lines(outcome.out)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "width") p.width = std::atoi(value.c_str());
    if (key == "height") p.height = std::atoi(value.c_str());
    if (key == "duration") p.duration = std::atof(value.c_str());
  }
  return p;
}

// The clip's first picture as red, green, blue bytes, decoded by ffmpeg;
// empty when it cannot be.
std::string first_picture(const fs::path& clip) {
  return qorv_testing::run_command("ffmpeg -v error -i '" + clip.string() +
                                   "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
      .out;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

// F10 starts a clip at the defaults of the player profile (1080p box, 60
// fps, high quality, game audio, an hour at most); the first frame read back
// makes it record. F12 meanwhile takes its screenshot through the same
// read-back. F10 about three seconds later saves the clip: an H.264 640 x 360
// MP4 (the window, never enlarged) of about that length under the
// timestamped name, no partial file beside it, the folder private to the
// user. Without the harness export the recording writes no frame files.
TEST(GameRecording, F10RecordsTheWindowIntoAnMp4ClipOfItsLength) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game = recording_game(home);
  ASSERT_TRUE(game.wait_for_error("[recording] configured=true supported=true\n", budget.left()))
      << game.output() << game.error();
  ASSERT_TRUE(game_tests::wait_reading(game, "[title-residency] state=ready\n", budget, {}))
      << game.output() << game.error();

  bool requested = false;
  for (int attempt = 0; attempt < 3 && !requested && budget.left() > 0ms; ++attempt) {
    press(game, "F10");
    requested = game.wait_for_error(kStartRequested, at_most(3s, budget));
  }
  ASSERT_TRUE(requested) << game.output() << game.error();
  ASSERT_TRUE(game.wait_for_error("[recording] event=recording_started path=", at_most(10s, budget)))
      << game.error();

  // A screenshot while recording shares the read-back.
  press(game, "F12");
  const bool screenshot = game.wait_for_output("[gameplay-screenshot] saved path=", at_most(5s, budget));
  game.collect(at_most(2300ms, budget));
  press(game, "F10");
  const bool saved = game.wait_for_error("[recording] event=clip_saved duration=", at_most(20s, budget));
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kStopDeadline);
  ASSERT_TRUE(saved) << game.error();
  EXPECT_TRUE(screenshot) << game.output() << game.error();
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[recording] event=failed").empty()) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.output(), "[capture-publication] ").size() <= 1u)
      << "only the screenshot makes a publication queue: " << game.output();

  const fs::path folder = home.path() / "Recordings";
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::vector<fs::path> clips = entries_of(folder);
  ASSERT_EQ(clips.size(), 1u) << "one clip, no partial file";
  const std::string name = clips[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Vortanis_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_[0-9A-Za-z]{6}\.mp4)")))
      << name;
  EXPECT_EQ(fs::path(last_field(game.error(), " file=")).filename(), name) << game.error();
  // It was written as the partial file of the same name, renamed when saved.
  EXPECT_EQ(fs::path(last_field(game.error(), "event=recording_started path=")).filename().string(),
            name.substr(0, name.size() - 4) + ".partial.mp4")
      << game.error();

  const Probe clip = probe(clips[0]);
  EXPECT_EQ(clip.codec, "h264");
  EXPECT_EQ(clip.width, 640);
  EXPECT_EQ(clip.height, 360);
  const double logged = std::atof(last_field(game.error(), "event=clip_saved duration=").c_str());
  EXPECT_GT(clip.duration, 2.0);
  EXPECT_LT(clip.duration, 5.0);
  EXPECT_NEAR(clip.duration, logged, 0.25);

  // Its first picture is the title before F12, the selected row (QUICK WAR)
  // in its mint fill at window y 57 to 71: red and blue stay in their places
  // whatever channel order the swapchain reads back in.
  const std::string picture = first_picture(clips[0]);
  ASSERT_EQ(picture.size(), 640u * 360u * 3u);
  for (const auto& [x, y] : {std::pair{60, 60}, {170, 60}, {170, 68}, {100, 68}}) {
    const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 3;
    const int r = static_cast<unsigned char>(picture[at]);
    const int g = static_cast<unsigned char>(picture[at + 1]);
    const int b = static_cast<unsigned char>(picture[at + 2]);
    EXPECT_LE(std::abs(r - 72) + std::abs(g - 230) + std::abs(b - 191), 40)
        << x << "," << y << ": " << r << "," << g << "," << b;
  }
}

// QORV_RECORDING_DISABLED: the recorder is configured but cannot record,
// and F10 leaves no clip and no folder content behind.
TEST(GameRecording, SwitchedOffF10LeavesNoFile) {
  const game_tests::Budget budget(kBudget);
  qorv_testing::ScratchDirectory home;
  qorv_testing::ChildProcess game = recording_game(home, {{"QORV_RECORDING_DISABLED", "1"}});
  ASSERT_TRUE(game.wait_for_error("[recording] configured=true supported=false\n", budget.left()))
      << game.output() << game.error();
  ASSERT_TRUE(game_tests::wait_reading(game, "[title-residency] state=ready\n", budget, {}))
      << game.output() << game.error();
  press(game, "F10");
  game.collect(at_most(1500ms, budget));
  press(game, "F10");
  game.collect(at_most(1500ms, budget));
  game.signal(SIGINT);
  const qorv_testing::ExitStatus exit = game.wait(kStopDeadline);
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_EQ(game.error().find("[recording] event="), std::string::npos) << game.error();
  EXPECT_TRUE(entries_of(home.path() / "Recordings").empty());
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
}

}  // namespace
}  // namespace game_recording_test
