/*
 * Starts Game against a loopback server, drives it with window keys and a signal, and judges its
 * screen from the frames it exports. The constructor gives the child process a capture path in the
 * scratch home; frame_where then polls that file until a predicate accepts a picture, and the
 * pixel helpers serve as such predicates. Their coordinates are fixed for 640 x 360 frames, so
 * another window size needs predicates of its own.
 */
#include "connected_game.h"

#include <csignal>
#include <cstdlib>
#include <utility>

namespace game_tests {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The shield meter's track: left end, right end and row.
constexpr unsigned kMeterLeft = 36;
// The meter's last column: 36 + 296 - 1.
constexpr unsigned kMeterRight = 331;
constexpr unsigned kMeterRow = 272;
constexpr Colour kTrack{0x19, 0x23, 0x2f};
constexpr Colour kHitPulse{0xeb, 0xf6, 0xfa};

}  // namespace

// Compares red, green and blue only; the fourth channel is ignored. The bytes widen to int, so a
// difference may be negative before abs.
bool near(const Pixel& p, const Colour& c, const int tolerance) {
  return std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance &&
         std::abs(p[2] - c[2]) <= tolerance;
}

bool ready_bar(const qorv_testing::RgbaImage& picture, const Colour& colour) {
  // Divided by 0.3125, row 45 is canvas y 144, the middle of the bar's 110 to 178, and columns 12
  // and 628 are x 38.4 and 2009.6, just inside its ends.
  for (const unsigned x : {12u, 320u, 628u}) {
    if (!near(qorv_testing::probe_pixel(picture, x, 45), colour)) return false;
  }
  return true;
}

bool full_shield_meter(const qorv_testing::RgbaImage& picture) {
  for (const unsigned x : {40u, 180u, 326u}) {
    if (!near(qorv_testing::probe_pixel(picture, x, kMeterRow), kAccent, 32)) return false;
  }
  return true;
}

bool shield_meter(const qorv_testing::RgbaImage& picture) {
  const auto fill = [](const Pixel& p) { return near(p, kAccent, 32) || near(p, kHitPulse, 32); };
  // An empty meter fails here; without this probe a row of nothing but track would pass the loop
  // below.
  if (!fill(qorv_testing::probe_pixel(picture, kMeterLeft + 4, kMeterRow))) return false;
  // The meter's rounded ends blend into what lies behind them: the probes
  // stay clear of them.
  for (unsigned x = kMeterLeft + 4; x <= kMeterRight - 4; x += 4) {
    const Pixel p = qorv_testing::probe_pixel(picture, x, kMeterRow);
    if (!fill(p) && !near(p, kTrack, 24)) return false;
  }
  return true;
}

bool arena_behind_lobby(const qorv_testing::RgbaImage& picture) {
  for (const auto& [x, y] : {std::pair{40u, 345u}, {100u, 350u}, {600u, 350u}}) {
    const Pixel p = qorv_testing::probe_pixel(picture, x, y);
    // A channel sum under 50 counts as black, and blue must be at least as strong as red, as on
    // the cool grey deck.
    if (p[0] + p[1] + p[2] < 50 || p[2] < p[0]) return false;
  }
  return true;
}

bool flyby_under_way(const qorv_testing::RgbaImage& picture) {
  // Column 215 is canvas x 688, eight units into the fill that starts at 680, so this holds only
  // once progress has come that far.
  if (!near(qorv_testing::probe_pixel(picture, 215, 339), kAccent, 40)) return false;
  for (const auto& [x, y] : {std::pair{320u, 120u}, {100u, 200u}, {540u, 200u}}) {
    const Pixel p = qorv_testing::probe_pixel(picture, x, y);
    if (p[0] + p[1] + p[2] < 50) return false;
  }
  return true;
}

ConnectedGame::ConnectedGame(const std::uint16_t port, ConnectedGameOptions options)
    : title_(std::move(options.title)), width_(options.width), height_(options.height) {
  std::vector<std::string> arguments{(fs::canonical(QORV_BIN_DIR) / "Game").string(),
                                     "--connect",
                                     "127.0.0.1",
                                     std::to_string(port),
                                     "--window-width",
                                     std::to_string(width_),
                                     "--window-height",
                                     std::to_string(height_),
                                     "--windowed"};
  for (std::string& argument : options.arguments) arguments.push_back(std::move(argument));
  Environment environment{{"HOME", home_.path().string()},
                          {"QORV_RENDER_QUALITY", "low"},
                          {"QORV_MAX_FRAMES", "36000"},
                          {"QORV_WINDOW_TITLE", title_},
                          {"TESSIVAR_FRAME_EXPORT", "1"},
                          {"TESSIVAR_CAPTURE_FPS", "30"},
                          {"TESSIVAR_CAPTURE_PATH", frame_.string()},
                          {"TESSIVAR_CAPTURE_STATUS_PATH", (home_.path() / "capture.txt").string()}};
  // Appended after the defaults, so that a test's own value for the same name comes later in the
  // list.
  for (auto& variable : options.environment) environment.push_back(std::move(variable));
  qorv_testing::ProcessOptions process = game_process(std::move(arguments), QORV_BUILD_DIR, environment);
  // Must follow game_process, whose list already holds ALSOFT_DRIVERS=null: write_mix_to appends
  // the entry that takes it away.
  if (options.mix) write_mix_to(process, home_.path(), mix_);
  process_ = std::make_unique<qorv_testing::ChildProcess>(process);
}

std::optional<qorv_testing::RgbaImage> ConnectedGame::frame_where(
    const std::function<bool(const qorv_testing::RgbaImage&)>& accepts, const std::chrono::milliseconds deadline,
    const std::initializer_list<qorv_testing::ChildProcess*> also_read) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    // No picture, or one of another size, is no failure: the loop collects output and looks again
    // until the deadline.
    if (auto picture = qorv_testing::read_bmp(frame_); picture && picture->width == width_ && picture->height == height_) {
      if (accepts(*picture)) return picture;
    }
    process_->collect(std::chrono::milliseconds(50));
    for (qorv_testing::ChildProcess* other : also_read) other->collect(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// xdotool's search waits for ever for a window that has gone (Game ended):
// it is given ten seconds, so that the case fails with its output instead.
bool ConnectedGame::keys(const std::string& action) {
  return qorv_testing::run_command("timeout 10 xdotool search --sync --name '" + title_ + "' windowfocus --sync " +
                                   action)
             .status == 0;
}

std::optional<qorv_testing::RgbaImage> ConnectedGame::ready_up() {
  if (!keys("keydown r")) return std::nullopt;
  // The result is held until R is released, so that the key does not stay down for later steps
  // even when the wait ran out.
  auto ready = frame_where([](const qorv_testing::RgbaImage& p) { return ready_bar(p, kCrown); },
                           std::chrono::seconds(15));
  (void)qorv_testing::run_command("xdotool keyup r");
  return ready;
}

qorv_testing::ExitStatus ConnectedGame::stop() {
  process_->signal(SIGINT);
  return process_->wait(kRunDeadline);
}

}  // namespace game_tests
