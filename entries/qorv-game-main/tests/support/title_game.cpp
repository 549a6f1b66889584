/*
 * Runs the game in a window and plays it through xdotool commands, judging the effect of a key by
 * the text the process writes or by the frame number in its export status file. title_game only
 * builds the start options, and the later helpers find the window by the title given there. The
 * waits keep collecting output from the game, and where asked from other processes, while time
 * passes. A Budget handed from call to call is shared, so time spent in one wait is gone for the
 * next.
 */
#include "title_game.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace game_tests {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

qorv_testing::ProcessOptions title_game(const std::string& program, const fs::path& home, const std::string& title,
                                        const Environment& extra) {
  Environment environment = {{"HOME", home.string()},
                             {"QORV_RENDER_QUALITY", "low"},
                             {"QORV_MAX_FRAMES", "36000"},
                             {"QORV_WINDOW_TITLE", title}};
  // The extra entries go behind the four settings above, and a name that occurs twice is not
  // merged here.
  environment.insert(environment.end(), extra.begin(), extra.end());
  return game_process({program, "--window-width", "640", "--window-height", "360", "--windowed"}, QORV_BUILD_DIR,
                      environment);
}

// The title stands in single quotes on the command line, so it must not contain one, and xdotool
// reads it as a regular expression. The action is left unquoted so that its words become further
// xdotool arguments, run on the window the search found. A search cut off by the timeout ends with
// a non-zero status and so gives false.
bool window_keys(const std::string& title, const std::string& action) {
  // Ten seconds at most: the search waits for ever for a window that has gone.
  return qorv_testing::run_command("timeout 10 xdotool search --sync --name '" + title + "' windowfocus --sync " +
                                   action)
             .status == 0;
}

bool press_until(qorv_testing::ChildProcess& game, const std::string& title, const std::string& key,
                 const std::string& line, const Budget& budget) {
  while (budget.left() > std::chrono::milliseconds(0)) {
    if (!window_keys(title, "keydown " + key)) return false;
    // Each hold lasts two seconds at most: with five seconds left and no line, the key is held for
    // about two, two and then the remainder. The result is kept in a variable so that the key is
    // let go on both outcomes; returning straight from here would leave it down for the next step.
    const bool seen =
        game.wait_for_output(line, std::min<std::chrono::milliseconds>(std::chrono::seconds(2), budget.left()));
    (void)window_keys(title, "keyup " + key);
    if (seen) return true;
  }
  return false;
}

void press_in_turn(qorv_testing::ChildProcess& game, const std::string& title,
                   const std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    (void)window_keys(title, std::string("keydown ") + key);
    // Collecting takes the place of a sleep, so the key stays down while the game's output is
    // drained.
    game.collect(std::chrono::milliseconds(700));
    (void)window_keys(title, std::string("keyup ") + key);
    game.collect(std::chrono::milliseconds(300));
  }
}

// Reads the file afresh on each call. A file that cannot be opened, or has no such line yet, gives
// 0.
std::uint64_t exported_frames(const fs::path& status) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    // The prefix is 14 characters long, so "frame number: 120" is parsed from the "1" and gives
    // 120.
    if (line.starts_with("frame number: ")) return std::strtoull(line.c_str() + 14, nullptr, 10);
  }
  return 0;
}

bool frames_pass(qorv_testing::ChildProcess& game, const fs::path& status, const std::uint64_t count,
                 const Budget& budget, const std::initializer_list<qorv_testing::ChildProcess*> also_read) {
  // The goal is fixed once at the start: at frame 40 with a count of 3 the loop ends when the file
  // shows 43 or more. A reading of 0 in between only means another round.
  const std::uint64_t until = exported_frames(status) + count;
  while (exported_frames(status) < until) {
    if (budget.left() <= std::chrono::milliseconds(0)) return false;
    game.collect(std::chrono::milliseconds(20));
    for (qorv_testing::ChildProcess* other : also_read) other->collect(std::chrono::milliseconds(1));
  }
  return true;
}

bool tap(qorv_testing::ChildProcess& game, const std::string& title, const fs::path& status, const std::string& key,
         const Budget& budget, const std::initializer_list<qorv_testing::ChildProcess*> also_read) {
  // The starting frame is read after xdotool has returned, so the three frames are counted from
  // after the tap. A key that could not be sent skips the wait.
  return window_keys(title, "key " + key) && frames_pass(game, status, 3, budget, also_read);
}

bool click(qorv_testing::ChildProcess& game, const std::string& title, const fs::path& status, const int x, const int y,
           const Budget& budget, const std::initializer_list<qorv_testing::ChildProcess*> also_read) {
  // %1 is the first window the search found, and the point is measured from that window's corner,
  // so its place on the screen does not matter.
  const bool clicked = qorv_testing::run_command("timeout 10 xdotool search --sync --name '" + title +
                                                 "' windowfocus --sync mousemove --window %1 " + std::to_string(x) +
                                                 " " + std::to_string(y) + " click 1")
                           .status == 0;
  return clicked && frames_pass(game, status, 3, budget, also_read);
}

bool wait_reading(qorv_testing::ChildProcess& child, const std::string& text, const Budget& budget,
                  const std::initializer_list<qorv_testing::ChildProcess*> also_read) {
  const auto end = Clock::now() + budget.left();
  while (Clock::now() < end) {
    // Short slices give the other processes their turn in each round. With no budget left at the
    // start, the loop is never entered and the text is not looked for.
    if (child.wait_for_output(text, std::chrono::milliseconds(50))) return true;
    for (qorv_testing::ChildProcess* other : also_read) other->collect(std::chrono::milliseconds(10));
  }
  return false;
}

std::unique_ptr<qorv_testing::ChildProcess> lan_host_serving(const std::string& probe, const std::uint16_t port,
                                                             const std::string& package, const int seconds,
                                                             const fs::path& home) {
  qorv_testing::ProcessOptions options = game_process(
      {probe, "run", std::string(QORV_SOURCE_DIR) + "/assets/maps/" + kArenaFile, "--quiet", "--lan-host", "127.0.0.1",
       std::to_string(port), "--seconds", std::to_string(seconds), "--serve", package},
      QORV_SOURCE_DIR, {{"HOME", home.string()}});
  // Returns without waiting for the host to listen; the caller owns the process and has to watch
  // its output for that.
  return std::make_unique<qorv_testing::ChildProcess>(options);
}

}  // namespace game_tests
