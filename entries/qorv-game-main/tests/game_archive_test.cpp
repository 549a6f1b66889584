// The systems archive of the real Game, opened from its title as a player
// would: Mesa's software device, low tier, 640 x 360, frames capped at 30 a
// second and exported (keys and the click sent with xdotool). Two Games run
// at once, each stepping through the subjects of its own categories; every
// subject's exported frame shows the panel's focus pill where the panel puts
// it and a product in the middle of the screen (what a held zoom changes:
// the sky around the eye stays as it was). The built-in archive
// scenario opens on the relay deployment system's open hatch with the panel
// hidden: its opening line, and a frame with the product alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"
#include "title_game.h"

namespace game_archive_test {
namespace {

namespace fs = std::filesystem;
using qorv_testing::RgbaImage;

// Every wait of a case takes what is left of this, inside the minute a GPU
// case is given; stopping takes the rest.
constexpr std::chrono::seconds kBudget{48};
constexpr std::chrono::seconds kStopDeadline{8};
// How long one subject's frame may take to show its panel and product.
constexpr std::chrono::milliseconds kSubjectSettle{5000};

// The 2048 x 1152 interface canvas is fitted to the 640 x 360 window.
constexpr float kCanvasScale = 640.0f / 2048.0f;

// The panel's focus pill (success green) and the accent of its title and
// buttons, 0xRRGGBB.
constexpr std::uint32_t kPillGreen = 0x5CE88F;
constexpr std::uint32_t kAccent = 0x49E7C0;
// The share of the pill's inside in its green (its text takes the rest).
constexpr double kPillShare = 0.2;

bool near_colour(const RgbaImage& image, const std::uint32_t x, const std::uint32_t y, const std::uint32_t rgb) {
  const auto pixel = qorv_testing::probe_pixel(image, x, y);
  const int want[3] = {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                       static_cast<int>(rgb & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(static_cast<int>(pixel[c]) - want[c]) > 36) return false;
  }
  return true;
}

// A window rectangle, half-open.
struct Area {
  std::uint32_t x0, y0, x1, y1;
};

// The focus pill's inside for a subject whose pill stands at canvas y `m`
// (48..262 x m..m+24 on the canvas), two pixels in from its border.
Area pill_area(const int m) {
  return {static_cast<std::uint32_t>(48.0f * kCanvasScale) + 2, static_cast<std::uint32_t>(m * kCanvasScale) + 2,
          static_cast<std::uint32_t>(262.0f * kCanvasScale) - 2,
          static_cast<std::uint32_t>((m + 24) * kCanvasScale) - 1};
}

// The panel on the left (canvas 32..592 x 24..900, its title included).
constexpr Area kPanel{10, 7, 185, 281};

// The product stands in the middle of the screen, right of the panel (the
// orbit's target is set off to one side of it), and shows as at least this
// many pixels changed by a held zoom.
constexpr Area kProduct{250, 60, 520, 300};
constexpr std::uint64_t kProductPixels = 40;

double fraction_near(const RgbaImage& image, const Area& area, const std::uint32_t rgb) {
  std::uint64_t hits = 0;
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    for (std::uint32_t x = area.x0; x < area.x1; ++x) hits += near_colour(image, x, y, rgb) ? 1 : 0;
  }
  return static_cast<double>(hits) / static_cast<double>((area.x1 - area.x0) * (area.y1 - area.y0));
}

// Pixels of `area` that differ between two frames by more than 24/255 in
// some channel.
std::uint64_t changed_pixels(const RgbaImage& a, const RgbaImage& b, const Area& area) {
  std::uint64_t changed = 0;
  for (std::uint32_t y = area.y0; y < area.y1; ++y) {
    for (std::uint32_t x = area.x0; x < area.x1; ++x) {
      const auto p = qorv_testing::probe_pixel(a, x, y);
      const auto q = qorv_testing::probe_pixel(b, x, y);
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs = differs || std::abs(int{p[c]} - int{q[c]}) > 24;
      changed += differs ? 1 : 0;
    }
  }
  return changed;
}

// The focus pill's canvas y: 469, lower for the relay tower's three
// support lines.
int pill_y(const std::size_t subject) { return subject == 5 ? 544 : 469; }

// xdotool focuses a window, then types into it: the two Games share the X
// server, so one run's focus and keys must not slip between the other's.
std::mutex& keyboard() {
  static std::mutex lock;
  return lock;
}


// What one subject's frames showed.
struct Seen {
  std::size_t subject = 0;
  std::string step;  // the key that brought it
  double pill = 0.0;
  std::uint64_t product = 0;  // pixels the zoom changed
  std::uint64_t change = 0;   // pixels changed from the previous subject's frame
  bool settled = false;
};

std::string describe(const Seen& seen) {
  std::ostringstream out;
  out << "subject " << seen.subject << " after " << seen.step << ": pill " << seen.pill << ", product pixels "
      << seen.product << ", change " << seen.change;
  return out.str();
}

// Game at its title with its frames exported into its own home, plus
// `extra`, its window named `title`.
class ArchiveRun {
 public:
  ArchiveRun(std::string title, game_tests::Environment extra) : title_(std::move(title)) {
    extra.emplace_back("QORV_TARGET_FRAME_HZ", "30");
    for (auto& [name, value] : qorv_testing::frame_export_environment(frame_, status_)) {
      extra.emplace_back(name, value.value_or(""));
    }
    game_ = std::make_unique<qorv_testing::ChildProcess>(
        game_tests::title_game((fs::canonical(QORV_BIN_DIR) / "Game").string(), home_.path(), title_, extra));
  }

  qorv_testing::ChildProcess& game() { return *game_; }
  const fs::path& frame() const { return frame_; }
  const fs::path& status() const { return status_; }

  // SYSTEMS ARCHIVE, the title's seventh row (canvas rows 52 apart from y
  // 184, 44 high, x 48 to 576), clicked once the title is ready, and again
  // until the archive's first subject shows its focus pill: a click the
  // title was not ready for (the other Game's window appearing over this
  // one, say) is lost. The windows lie one over the other, so this one is
  // raised to take the click.
  bool open_archive(const game_tests::Budget& budget) {
    if (!game_tests::wait_reading(*game_, "[title-residency] state=ready\n", budget, {})) return false;
    const int x = static_cast<int>(300.0f * kCanvasScale);
    const int y = static_cast<int>((184.0f + 6.0f * 52.0f + 22.0f) * kCanvasScale);
    const std::string click =
        "windowraise mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!send(click, 3, budget)) return false;
      const auto image = qorv_testing::read_bmp(frame_);
      if (image && image->width == 640 && image->height == 360 &&
          fraction_near(*image, pill_area(pill_y(0)), kPillGreen) >= kPillShare) {
        return true;
      }
    }
    return false;
  }

  // `key` pressed and let go between two frames, then three frames.
  bool tap(const std::string& key, const game_tests::Budget& budget) { return send("key " + key, 3, budget); }

  // `key` held over six frames, then two more once it is let go.
  bool hold(const std::string& key, const game_tests::Budget& budget) {
    const std::lock_guard<std::mutex> keys(keyboard());
    if (!game_tests::window_keys(title_, "keydown " + key)) return false;
    const bool held = game_tests::frames_pass(*game_, status_, 6, budget);
    return game_tests::window_keys(title_, "keyup " + key) && held &&
           game_tests::frames_pass(*game_, status_, 2, budget);
  }

  // Subject `subject`'s frames until they show its focus pill (at canvas y
  // `m`; without `panel` the pill is not looked for), differ from
  // `previous` and show a product, or until the subject's time runs out.
  // The sky is drawn around the eye, so zooming the orbit
  // leaves it as it was: the product is what the zoom changes. A first
  // touch of the zoom stops the orbit's drift, then the zoom is held, out
  // and in by turns. The frame before the held zoom is kept.
  Seen settle(const std::size_t subject, const std::string& step, const int m,
              const std::optional<RgbaImage>& previous, const game_tests::Budget& budget, const bool panel = true) {
    Seen seen{.subject = subject, .step = step};
    const auto until = std::chrono::steady_clock::now() + kSubjectSettle;
    for (bool out = true; std::chrono::steady_clock::now() < until; out = !out) {
      const std::string zoom = out ? "minus" : "equal";
      if (!tap(zoom, budget)) break;
      auto before = qorv_testing::read_bmp(frame_);
      if (!hold(zoom, budget)) break;
      const auto after = qorv_testing::read_bmp(frame_);
      if (!before || !after || before->width != 640 || before->height != 360 || after->width != 640 ||
          after->height != 360) {
        continue;
      }
      seen.pill = fraction_near(*before, pill_area(m), kPillGreen);
      seen.product = changed_pixels(*before, *after, kProduct);
      // With nothing to differ from, any frame will do.
      seen.change = previous ? changed_pixels(*before, *previous, kProduct) : kProductPixels;
      last_ = std::move(before);
      seen.settled =
          (!panel || seen.pill >= kPillShare) && seen.product >= kProductPixels && seen.change >= kProductPixels;
      if (seen.settled) break;
    }
    return seen;
  }

  const std::optional<RgbaImage>& last() const { return last_; }

  // SIGINT, then Game's exit.
  qorv_testing::ExitStatus stop() {
    game_->signal(SIGINT);
    return game_->wait(kStopDeadline);
  }

 private:
  // `action` sent to this window, then `frames` of its frames. The keyboard
  // stays this run's until then: a window that loses its focus before its
  // next frame drops what was pressed in it, so the other Game may take the
  // focus only once this one has read its keys.
  bool send(const std::string& action, const std::uint64_t frames, const game_tests::Budget& budget) {
    const std::lock_guard<std::mutex> keys(keyboard());
    return game_tests::window_keys(title_, action) && game_tests::frames_pass(*game_, status_, frames, budget);
  }

  std::string title_;
  qorv_testing::ScratchDirectory home_;
  fs::path frame_ = home_.path() / "frame.bmp";
  fs::path status_ = home_.path() / "capture.txt";
  std::unique_ptr<qorv_testing::ChildProcess> game_;
  std::optional<RgbaImage> last_;
};

// One step of a walk: the key that leads to `subject` (none for the
// subject the archive opens on), and whether R then cycles its state.
struct Step {
  const char* key;
  std::size_t subject;
  bool cycle = false;
};

// What a walk saw, and whether Game was still presenting at its end.
struct Walk {
  bool opened = false;
  std::vector<Seen> seen;
  bool presenting = false;
  qorv_testing::ExitStatus exit;
  std::string output;
  std::string error;
};

Walk walk(const std::string& title, const std::vector<Step>& steps, const game_tests::Budget& budget) {
  Walk out;
  ArchiveRun run(title, {});
  out.opened = run.open_archive(budget);
  std::optional<RgbaImage> previous;
  for (const Step& step : steps) {
    if (!out.opened) break;
    if (step.key != nullptr && !run.tap(step.key, budget)) break;
    out.seen.push_back(
        run.settle(step.subject, step.key ? step.key : "open", pill_y(step.subject), previous, budget));
    previous = run.last();
    if (step.cycle) {
      // The same subject in its next state.
      if (!run.tap("r", budget)) break;
      out.seen.push_back(run.settle(step.subject, "r", pill_y(step.subject), std::nullopt, budget));
      previous = run.last();
    }
  }
  out.presenting = game_tests::frames_pass(run.game(), run.status(), 3, budget);
  out.exit = run.stop();
  out.output = run.game().output();
  out.error = run.game().error();
  return out;
}

void expect_walked(const Walk& walk, const std::vector<Step>& steps) {
  ASSERT_TRUE(walk.opened) << game_tests::last_lines(walk.output, 20) << walk.error;
  std::size_t expected = 0;
  for (const Step& step : steps) expected += step.cycle ? 2 : 1;
  EXPECT_EQ(walk.seen.size(), expected) << game_tests::last_lines(walk.output, 20);
  for (const Seen& seen : walk.seen) EXPECT_TRUE(seen.settled) << describe(seen);
  EXPECT_TRUE(walk.presenting) << game_tests::last_lines(walk.output, 20);
  EXPECT_EQ(walk.exit.status, 0) << walk.error;
  EXPECT_TRUE(game_tests::lines_starting(walk.error, "[application-error] ").empty()) << walk.error;
  EXPECT_EQ(walk.error.find("Validation"), std::string::npos) << walk.error;
}

// Two Games at once. One steps through the fleet with RIGHT, then DOWN into
// the infrastructure and on with RIGHT, cycling the relay deployment
// system's and the relay tower's states with R; the other goes UP from the
// fleet into the structures and steps through them with RIGHT. Every
// subject shows its focus pill and a product that is not the sky, changed
// from the subject before; both Games are still presenting at the end.
TEST(GameArchive, TwoGamesStepThroughTheirCategories) {
  const game_tests::Budget budget(kBudget);
  const std::vector<Step> fleet_and_infrastructure = {
      {nullptr, 0}, {"Right", 1}, {"Right", 2}, {"Right", 3}, {"Down", 4, true},
      {"Right", 5, true}, {"Right", 6}, {"Right", 7}, {"Right", 8}, {"Right", 9}};
  std::vector<Step> structures = {{nullptr, 0}, {"Up", 10}};
  for (std::size_t subject = 11; subject < 20; ++subject) structures.push_back({"Right", subject});

  Walk first;
  std::thread other([&] { first = walk("vortanis-archive-test-a", fleet_and_infrastructure, budget); });
  const Walk second = walk("vortanis-archive-test-b", structures, budget);
  other.join();
  {
    SCOPED_TRACE("fleet and infrastructure");
    expect_walked(first, fleet_and_infrastructure);
  }
  {
    SCOPED_TRACE("structures");
    expect_walked(second, structures);
  }
}

// The built-in archive scenario opens on the relay deployment system, its
// hatch focused (part 2 of 7) and open (state 2 of 3), with a clean
// capture: the panel is not drawn, so the frame holds the product alone.
TEST(GameArchive, TheArchiveScenarioOpensOnTheOpenHatchWithoutThePanel) {
  const game_tests::Budget budget(kBudget);
  ArchiveRun run("vortanis-archive-scenario-test", {{"TESSIVAR_CANDIDATE", "1"},
                                                    {"QORV_FRONTEND_SCENARIO", "systems-archive-subject-v1"},
                                                    {"QORV_FRONTEND_SHOWCASE_ACCEPTANCE", "1"},
                                                    {"QORV_SYSTEMS_ARCHIVE_SUBJECT", "relay-deployment-system"},
                                                    {"QORV_SYSTEMS_ARCHIVE_FOCUS", "hatch"},
                                                    {"QORV_SYSTEMS_ARCHIVE_STATE", "hatch-open"},
                                                    {"QORV_SYSTEMS_ARCHIVE_CLEAN_CAPTURE", "1"}});
  qorv_testing::ChildProcess& game = run.game();
  const bool opened = game_tests::wait_reading(game, "[systems-archive] event=opened ", budget, {});
  const Seen seen = opened ? run.settle(4, "the scenario", 469, std::nullopt, budget, false) : Seen{};
  const qorv_testing::ExitStatus exit = run.stop();
  const std::string& out = game.output();
  ASSERT_TRUE(opened) << out << game.error();
  const auto lines = game_tests::lines_starting(out, "[systems-archive] event=opened ");
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_TRUE(lines[0].starts_with("[systems-archive] event=opened schema=2 category=")) << lines[0];
  const std::pair<const char*, const char*> fields[] = {
      {"subject", "relay-deployment-system"}, {"subjectIndex", "5/20"}, {"focus", "hatch"},
      {"focusIndex", "2/7"},                  {"state", "hatch-open"},  {"stateIndex", "2/3"},
      {"parts", "7"},                         {"cleanCapture", "true"}};
  for (const auto& [key, value] : fields) EXPECT_EQ(game_tests::field(lines[0], key), value) << lines[0];
  EXPECT_TRUE(seen.settled) << describe(seen);
  ASSERT_TRUE(run.last().has_value()) << out;
  // No panel: neither its focus pill nor its accent title and buttons.
  EXPECT_EQ(fraction_near(*run.last(), kPanel, kPillGreen), 0.0);
  EXPECT_LT(fraction_near(*run.last(), kPanel, kAccent), 0.001);
  EXPECT_EQ(exit.status, 0) << game.error();
  EXPECT_TRUE(game_tests::lines_starting(game.error(), "[application-error] ").empty()) << game.error();
  EXPECT_EQ(game.error().find("Validation"), std::string::npos) << game.error();
}

}  // namespace
}  // namespace game_archive_test
