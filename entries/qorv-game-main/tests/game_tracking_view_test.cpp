// The live view's minimap and the cockpit in a trusted session with the real
// Skelvarn on loopback (one seat a team, the other flown by a bot): Game on
// Mesa's software device, low tier, 640 x 360, frames capped, started before
// its server. R readies the pilot; once the round runs the exported frame
// shows the minimap on the window's canvas: on a canvas lower than 377 its
// header at (W - 248, 96) = (392, 96) and below it the 224-pixel disc, teal
// outlined, with the own ship's green arrow inside. V (sent to the window)
// then cycles the view into the cockpit, which the motion diagnostic
// reports; there the minimap gives way and frames keep being published (the
// diagnostic's frame sequence goes on, new frames are exported, no cockpit
// publication stops). SIGINT ends Game cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connected_game.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/loopback_socket.h"
#include "qorv_testing/process.h"
#include "served_game.h"

namespace game_tracking_view_test {
namespace {

using game_tests::lines_from;
using game_tests::read_until;
using game_tests::Colour;
using game_tests::near;
using game_tests::Pixel;

// Every wait takes what is left of the minute a GPU case is given.
constexpr std::chrono::seconds kBudget{55};

const std::string& kMotion = game_tests::kMotionLine;

// The minimap on the 640 x 360 canvas: header band, then the disc.
constexpr unsigned kLeft = 640 - 248;  // 392
constexpr unsigned kHeaderTop = 96;
constexpr unsigned kDiscTop = kHeaderTop + 20;  // 116
constexpr unsigned kDisc = 224;
constexpr unsigned kCentreX = kLeft + kDisc / 2;     // 504
constexpr unsigned kCentreY = kDiscTop + kDisc / 2;  // 228

constexpr Colour kTeal{0x49, 0xe7, 0xc0};
constexpr Colour kArrowGreen{0x5c, 0xe8, 0x8f};

// Pixels of `picture` in [x0, x1) x [y0, y1) within `tolerance` of `colour`.
unsigned count_near(const qorv_testing::RgbaImage& picture, unsigned x0, unsigned y0, unsigned x1, unsigned y1,
                    const Colour& colour, int tolerance) {
  unsigned n = 0;
  for (unsigned y = y0; y < y1; ++y) {
    for (unsigned x = x0; x < x1; ++x) n += near(qorv_testing::probe_pixel(picture, x, y), colour, tolerance) ? 1 : 0;
  }
  return n;
}

// How much greener than red a pixel is: the teal outline's mark.
int teal_tint(const Pixel& p) { return p[1] - p[0]; }

// The disc's one-pixel teal outline where it crosses the ray from (x, y)
// along (dx, dy) (outside to inside): within two pixels of the nominal
// edge, a pixel more teal by 8 than both the pixel six outside and the one
// six inside. The outline is blended into what lies around it, so its
// colour alone would not tell.
bool outline_at(const qorv_testing::RgbaImage& picture, int x, int y, int dx, int dy) {
  const auto at = [&](int t) {
    return qorv_testing::probe_pixel(picture, static_cast<unsigned>(x + t * dx), static_cast<unsigned>(y + t * dy));
  };
  int best = -255;
  for (int t = -2; t <= 2; ++t) best = std::max(best, teal_tint(at(t)));
  return best >= teal_tint(at(-6)) + 8 && best >= teal_tint(at(6)) + 8;
}

// The outline at the disc's left, right and top (the bottom lies under the
// control hints on this canvas).
bool disc_outline(const qorv_testing::RgbaImage& picture) {
  constexpr int left = kLeft;
  constexpr int right = kLeft + kDisc - 1;
  constexpr int top = kDiscTop;
  return outline_at(picture, left, kCentreY, 1, 0) && outline_at(picture, right, kCentreY, -1, 0) &&
         outline_at(picture, kCentreX, top, 0, 1);
}

// The header's teal text "SECTOR ..  //  ENEMY ^" in its 224 x 20 band.
unsigned header_pixels(const qorv_testing::RgbaImage& picture) {
  return count_near(picture, kLeft, kHeaderTop, kLeft + kDisc, kDiscTop, kTeal, 70);
}

// The own ship's arrow: its four green strokes inside the disc's square.
unsigned arrow_pixels(const qorv_testing::RgbaImage& picture) {
  return count_near(picture, kLeft + 2, kDiscTop + 2, kLeft + kDisc - 2, kDiscTop + kDisc - 2, kArrowGreen, 36);
}

bool minimap(const qorv_testing::RgbaImage& picture) {
  return header_pixels(picture) >= 30 && disc_outline(picture) && arrow_pixels(picture) >= 30;
}



// The newest motion line after byte `from` of the cockpit scene, or none.
std::optional<std::string> cockpit_line(const qorv_testing::ChildProcess& client, std::size_t from) {
  for (const std::string& line : lines_from(client, kMotion, from)) {
    if (game_tests::field(line, "scene") == "cockpit") return line;
  }
  return std::nullopt;
}

TEST(GameTrackingView, TheLiveViewShowsTheMinimapAndTheCockpitKeepsPublishing) {
  const game_tests::Budget budget(kBudget);
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  game_tests::ConnectedGame game{port,
                                 {.title = "vortanis-tracking-view-test",
                                  .arguments = {},
                                  .environment = {{"QORV_TARGET_FRAME_HZ", "30"}},
                                  .mix = false}};
  qorv_testing::ChildProcess& client = game.process();
  qorv_testing::ScratchDirectory server_home;
  std::string why;
  const auto server = game_tests::serve_running_game(game, port, {"--players-per-team", "1"}, server_home, budget, why);
  ASSERT_TRUE(server) << why;

  // The lobby and the ready key; then the round deploys and runs, and the
  // live view draws the minimap.
  const auto lobby = game_tests::lobby_frame(game, *server, budget);
  const bool ready = lobby && game.ready_up();
  const auto live = ready ? game.frame_where(minimap, budget.left(), {server.get()}) : std::nullopt;

  // V into the cockpit.
  const game_tests::CockpitCycle cycle =
      live ? game_tests::cycle_into_cockpit(game, *server, budget) : game_tests::CockpitCycle{};
  const int presses = cycle.presses;
  const bool cockpit = cycle.cockpit;
  const std::size_t after_cockpit = live ? client.output().size() : 0;
  // In the cockpit: a new frame without the minimap, and the frames go on
  // (a later cockpit motion line with a higher frame sequence).
  const std::optional<std::string> first_cockpit =
      cockpit ? cockpit_line(client, 0) : std::nullopt;
  const auto inside = cockpit ? game.frame_where([](const qorv_testing::RgbaImage& p) { return header_pixels(p) < 10 && !disc_outline(p); },
                                                 std::min<std::chrono::milliseconds>(std::chrono::seconds(10),
                                                                                     budget.left()),
                                                 {server.get()})
                              : std::nullopt;
  std::optional<std::string> later_cockpit;
  if (inside) {
    (void)read_until(
        client, *server,
        [&] {
          later_cockpit = cockpit_line(client, after_cockpit);
          return later_cockpit.has_value();
        },
        std::min<std::chrono::milliseconds>(std::chrono::seconds(10), budget.left()));
  }

  const qorv_testing::ExitStatus client_exit = game.stop();
  server->signal(SIGINT);
  (void)server->wait(game_tests::kRunDeadline);
  const std::string& out = client.output();
  ASSERT_TRUE(lobby) << out << client.error();
  ASSERT_TRUE(ready) << out << server->output();
  ASSERT_TRUE(live) << "no frame with the minimap\n" << out << client.error();

  // The minimap as found: the header's text, the disc's outline at its four
  // extremes, and the arrow inside; left of the disc and above the header
  // no minimap colour.
  EXPECT_GE(header_pixels(*live), 30u);
  EXPECT_TRUE(disc_outline(*live));
  EXPECT_GE(arrow_pixels(*live), 30u);
  EXPECT_EQ(count_near(*live, kLeft, kHeaderTop - 12, kLeft + kDisc, kHeaderTop - 2, kTeal, 40), 0u)
      << "teal above the header";

  ASSERT_TRUE(cockpit) << "after " << presses << " presses of V\n" << out;
  ASSERT_TRUE(first_cockpit.has_value()) << out;
  ASSERT_TRUE(inside.has_value()) << "the minimap stayed in the cockpit\n" << out;
  ASSERT_TRUE(later_cockpit.has_value()) << "no frame after the cockpit was reached\n" << out;
  EXPECT_GT(std::stoull(game_tests::field(*later_cockpit, "sequence")),
            std::stoull(game_tests::field(*first_cockpit, "sequence")))
      << *first_cockpit << "\n" << *later_cockpit;
  EXPECT_EQ(out.find("[cockpit] error="), std::string::npos) << out;
  EXPECT_EQ(client.error().find("[cockpit] error="), std::string::npos) << client.error();

  EXPECT_EQ(game_tests::lines_starting(out, "[runtime-exit] reason=signal signal=2 ").size(), 1u) << out;
  EXPECT_EQ(client_exit.status, 0) << client.error();
}

}  // namespace
}  // namespace game_tracking_view_test
