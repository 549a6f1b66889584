// The interface stage of a frame over a real paint list: the cockpit gate
// and its refresh reset, the match interface or the frontend by screen and
// interface mode, and the gameplay-capture panel with its errors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_game_product/arena_presentation/interface_layer.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/product_host.h"
#include "world/publication_fixture.h"
#include "../support/null_neighbours.h"

namespace interface_layer_test {
namespace {

using namespace match_ui_test;
namespace ap = qorv_game_product::arena_presentation;
namespace layer = qorv_game_product::arena_presentation::interface_layer;
using Result = std::expected<void, std::uint32_t>;

// A key for the fake frontend's rectangle. Finding it in a draft proves that the frontend drew,
// and where in the order it did.
constexpr std::uint64_t kFrontendMark = 0x7700000000000001ull;
// The pill's outline is keyed by the pill's own id with the outline bit added.
constexpr std::uint64_t kPillOutline = layer::kCapturePillId | mu::kOutlineBit;

// Returns text rather than a struct, so that a failed comparison prints all four numbers.
std::string box(const mu::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// A frontend that marks its drawing with one rectangle, or refuses.
class FakeFrontend : public gp::GameFrontend {
 public:
  // Counts the call and notes its arguments before it can refuse, so a refused call can still be
  // seen. The refusal comes before the push and leaves the list as it was. The codes 5 and 6 are
  // private to this fake; the stage reports a frontend failure as 709.
  Result publish(qorv_presentation::PresentationDraft& draft, const gp::ClientApplication* client,
                 const vevo_daza_dove::PreparedShip* ship, const qorv_arena_data::PreparedArena&) const override {
    ++calls;
    seen_client = client;
    seen_ship = ship;
    if (refuse) return std::unexpected(5u);
    if (!mu::push_rect(draft.ui(), kFrontendMark, {0, 0, 10, 10}, 0.0f, 0.0f, 0xffffffffu)) {
      return std::unexpected(6u);
    }
    return {};
  }
  bool refuse = false;
  // The records are mutable because publish() is const in the base class.
  mutable int calls = 0;
  mutable const gp::ClientApplication* seen_client = nullptr;
  mutable const vevo_daza_dove::PreparedShip* seen_ship = nullptr;
};

// A client that holds the real prepared ship, or none.
class ShipClient : public qorv_game_product_testing::NullClient {
 public:
  const vevo_daza_dove::PreparedShip* installed_ship() const override { return ship; }
  // Points at the shared prepared ship until a test sets it to null, which stands for a client
  // without a ship.
  const vevo_daza_dove::PreparedShip* ship = &publication_test::prepared_ship();
};

// Everything the stage reads, with a world presentation whose cockpit view
// follows the owner's ship in slot 3 of a live match.
struct Frame {
  // Sets up a frame in which every condition for the cockpit holds, so a test has to break just
  // the one it is about. The owner, the ship and the cockpit view all name slot 3. The inputs
  // point at this object's own members, so a Frame must not be copied or moved: the copy's inputs
  // would still point into the old one.
  Frame() {
    world.match_status.present = true;
    world.match_status.phase = static_cast<std::uint8_t>(gp::world::MatchPhase::Live);
    world.match_status.roster_count = 1;
    world.match_status.roster[0] = gp::world::MatchRosterEntry{1, 1, 3};
    world.has_owner = true;
    world.owner_slot = 3;
    world.world_frame.emplace();
    qorv_client::presentation::world_interpolation::InterpolatedShipFrame ship;
    // The identity rotation, with the scalar part last.
    ship.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    ship.present = 1;
    ship.has_ship = 1;
    ship.player_slot = 3;
    world.world_frame->push(ship);
    world.camera.cockpit_view = {true, 3};
    inputs.world = &world;
    inputs.client = &client;
    inputs.game_frontend = &frontend;
    inputs.match_interface = &ui;
    inputs.interface_mode = 1;
    // A value between the two outcomes. A refresh sets it to 0 and a reset to 0.1, so a stage that
    // left it alone would be caught either way.
    cockpit.elapsed = 0.05f;
  }

  Result publish(UiDraft& draft, bool cockpit_allowed = true) {
    return layer::publish(*draft, inputs, arena, cockpit, cockpit_allowed, 0.016f);
  }
  // Reaches the fake frontend's state even when the inputs hold no frontend. The stage then can't
  // see what is set here.
  gp::GameFrontend::State& state() { return frontend.state; }

  qorv_arena_data::PreparedArena arena = publication_test::default_arena();
  gp::WorldPresentation world;
  ShipClient client;
  FakeFrontend frontend;
  gp::MatchUi ui;
  ap::ArenaFrameInputs inputs;
  ap::CockpitInstruments cockpit;
};

// Each row changes one thing in a frame that otherwise shows the cockpit. Interface mode 0 still
// shows it and mode 2 does not. A cockpit that is shown leaves its readings refreshed, and one
// that is not shown has its refresh state reset.
TEST(InterfaceLayer, TheCockpitIsPublishedOnlyWhenEveryConditionHolds) {
  const struct {
    const char* name;
    // The permission is passed by reference beside the frame, because it is an argument of the
    // stage and not part of its inputs.
    void (*change)(Frame&, bool& allowed);
    bool shown;
  } cases[] = {
      {"all hold", [](Frame&, bool&) {}, true},
      {"no permission", [](Frame&, bool& allowed) { allowed = false; }, false},
      {"no world", [](Frame& f, bool&) { f.inputs.world = nullptr; }, false},
      {"no interface", [](Frame& f, bool&) { f.inputs.interface_mode = 2; }, false},
      {"frontend-only interface", [](Frame& f, bool&) { f.inputs.interface_mode = 0; }, true},
      {"cockpit view off", [](Frame& f, bool&) { f.world.camera.cockpit_view.active = false; }, false},
      {"view on another slot", [](Frame& f, bool&) { f.world.camera.cockpit_view.slot = 4; }, false},
      {"owner not in the match", [](Frame& f, bool&) { f.world.match_status.roster[0].presence = 0; }, false},
      {"no client", [](Frame& f, bool&) { f.inputs.client = nullptr; }, false},
      {"client without ship", [](Frame& f, bool&) { f.client.ship = nullptr; }, false},
  };
  for (const auto& c : cases) {
    Frame f;
    f.state().screen = gp::screen::kLiveMatch;
    f.cockpit.refreshed = false;
    // Starts as true, so that finding it false in the hidden cases proves the reset and not just
    // an untouched default.
    f.cockpit.had_facts = true;
    bool allowed = true;
    // Runs after the shared setup, so a row's change is not overwritten by it.
    c.change(f, allowed);
    UiDraft draft;
    ASSERT_TRUE(f.publish(draft, allowed)) << c.name;
    if (c.shown) {
      // Not refreshed yet: the readings refresh at once.
      EXPECT_TRUE(f.cockpit.refreshed) << c.name;
      EXPECT_EQ(f.cockpit.elapsed, 0.0f) << c.name;
      EXPECT_TRUE(f.cockpit.readings()) << c.name;
    } else {
      // The next cockpit frame refreshes at once.
      EXPECT_FALSE(f.cockpit.refreshed) << c.name;
      EXPECT_FALSE(f.cockpit.had_facts) << c.name;
      EXPECT_EQ(f.cockpit.elapsed, 0.1f) << c.name;
    }
  }
}

// A log that keeps its lines.
struct Log final : qorv_host_api::LogSink {
  std::vector<std::string> lines;
  // Joins level, category and message with spaces into one line, so a test can compare a whole
  // entry at once. It reports success every time.
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override {
    lines.push_back(std::to_string(level) + " " + std::string(category) + " " + std::string(message.as_str()));
    return {};
  }
};

// A cockpit publication that stops (here the frame has no world-space panels
// for the first screen) keeps what it pushed, and the flat interface and the
// capture panel are still drawn: the frame goes on. The reason is logged
// once per arena.
TEST(InterfaceLayer, ACockpitThatStopsEarlyDoesNotEndTheFrame) {
  constexpr std::uint64_t kLobbyFirst = 100800;  // the lobby's first glyph prewarm
  Frame f;
  Log log;
  f.inputs.log = &log;
  // The lobby screen gives the flat interface something to draw. Its first key then shows that the
  // stage went on after the cockpit stopped.
  f.ui.lobby_state = lobby({slot(1, mu::kCrown)});
  f.ui.match_view = mu::kViewLobby;
  f.state().screen = gp::screen::kLiveMatch;
  f.state().capture_kind = gp::capture::kPreparing;
  for (int frame = 0; frame < 3; ++frame) {
    // A new draft for each frame, since keys left over from the frame before would be refused as
    // duplicates.
    UiDraft draft;
    ASSERT_TRUE(f.publish(draft)) << frame;
    EXPECT_NE(draft.find(kLobbyFirst), nullptr) << frame;
    EXPECT_NE(draft.find(layer::kCapturePanelId), nullptr) << frame;
    EXPECT_TRUE(f.cockpit.refreshed) << frame;
  }
  // Three frames failed in the same way, but the reason is written just the first time.
  ASSERT_EQ(log.lines.size(), 1u);
  // The line starts with the level, 3, and the category; the rest is the message, with its error
  // code and the screen that stopped.
  EXPECT_EQ(log.lines[0],
            "3 cockpit [cockpit] error=821 screen=propulsion the frame refused the screen's panel; this screen and "
            "the ones after it are skipped");

  // Without a log nothing is written, and the reason stays noted.
  f.inputs.log = nullptr;
  // Clears the noted reason, so the next failure counts as new. That failure happens while no log
  // is set, and it is noted all the same.
  f.cockpit.forget_failures();
  UiDraft silent;
  ASSERT_TRUE(f.publish(silent));
  f.inputs.log = &log;
  UiDraft noted;
  ASSERT_TRUE(f.publish(noted));
  // The log is back, but the failure was already noted in the silent frame, so the count stays at
  // 1.
  EXPECT_EQ(log.lines.size(), 1u);

  // A new arena writes it again.
  f.cockpit.forget_failures();
  UiDraft again;
  ASSERT_TRUE(f.publish(again));
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(InterfaceLayer, WithoutFrontendAndWithoutInterfaceNothingIsDrawn) {
  // Mode 1 is left out because it would draw the match interface even without a frontend.
  for (const std::uint8_t mode : {0, 2}) {
    Frame f;
    f.inputs.game_frontend = nullptr;
    f.inputs.interface_mode = mode;
    // A capture is under way in the frontend's state, but the stage has no frontend to read it
    // from, so no panel appears.
    f.state().capture_kind = gp::capture::kPreparing;
    UiDraft draft;
    EXPECT_TRUE(f.publish(draft));
    EXPECT_TRUE(draft.keys().empty()) << int{mode};
  }
}

TEST(InterfaceLayer, TheMatchInterfaceDrawsOnlyInItsModeAndNeverOverTheFrontend) {
  constexpr std::uint64_t kLobbyFirst = 100800;  // the lobby's first glyph prewarm
  // Without a frontend, mode 1 alone draws the match interface. With one, the screen decides
  // first: on the live-match screen the mode counts as before and the frontend is not called,
  // while on the title and settings screens the frontend draws and the match interface stays out,
  // even in mode 1.
  const struct {
    bool frontend;
    std::uint8_t screen;
    std::uint8_t mode;
    bool match_drawn;
    bool frontend_drawn;
  } cases[] = {
      {false, 0, 1, true, false},
      {false, 0, 0, false, false},
      {false, 0, 2, false, false},
      {true, gp::screen::kLiveMatch, 1, true, false},
      {true, gp::screen::kLiveMatch, 0, false, false},
      {true, gp::screen::kLiveMatch, 2, false, false},
      {true, gp::screen::kTitle, 1, false, true},
      {true, gp::screen::kSettings, 2, false, true},
  };
  for (const auto& c : cases) {
    Frame f;
    f.ui.lobby_state = lobby({slot(1, mu::kCrown)});
    f.ui.match_view = mu::kViewLobby;
    if (!c.frontend) f.inputs.game_frontend = nullptr;
    f.state().screen = c.screen;
    f.inputs.interface_mode = c.mode;
    UiDraft draft;
    ASSERT_TRUE(f.publish(draft)) << c.frontend << int{c.screen} << int{c.mode};
    // The lobby's first key stands for the whole match interface, and the call count stands for
    // the frontend.
    EXPECT_EQ(draft.find(kLobbyFirst) != nullptr, c.match_drawn) << c.frontend << int{c.screen} << int{c.mode};
    EXPECT_EQ(f.frontend.calls, c.frontend_drawn ? 1 : 0) << c.frontend << int{c.screen} << int{c.mode};
  }
}

// The frame's canvas: the window's only while the live screen itself is
// drawn; a frontend screen over live play (the system menu, settings) is
// laid out on the fixed canvas like the scoreboard, the lobby and the title.
TEST(InterfaceLayer, OnlyTheLiveScreenDrawsOnTheWindowsCanvas) {
  using Canvas = std::array<std::uint32_t, 2>;
  constexpr Canvas kFixed{2048, 1152};
  constexpr Canvas kWindow{1280, 720};
  // The rows go from live play through the frontend screens, the scoreboard, the lobby and the
  // result. Just the first two get the window's size, as they are in live play with no other
  // screen on top. Mode 2 has nothing to lay out and gets a canvas of 1 by 1.
  const struct {
    const char* name;
    bool frontend;
    std::uint8_t screen;
    std::uint8_t phase;
    bool scoreboard;
    std::uint8_t mode;
    Canvas canvas;
  } cases[] = {
      {"live play without a frontend", false, 0, 3, false, 1, kWindow},
      {"live play on the live screen", true, gp::screen::kLiveMatch, 3, false, 1, kWindow},
      {"the system menu over live play", true, gp::screen::kSystemMenu, 3, false, 1, kFixed},
      {"settings over live play", true, gp::screen::kSettings, 3, false, 1, kFixed},
      {"the title over a live phase", true, gp::screen::kTitle, 3, false, 1, kFixed},
      {"the scoreboard held", true, gp::screen::kLiveMatch, 3, true, 1, kFixed},
      {"the lobby", true, gp::screen::kLiveMatch, 1, false, 1, kFixed},
      {"the result", false, 0, 4, false, 1, kFixed},
      {"no interface", true, gp::screen::kLiveMatch, 3, false, 2, Canvas{1, 1}},
  };
  for (const auto& c : cases) {
    Frame f;
    if (!c.frontend) f.inputs.game_frontend = nullptr;
    f.state().screen = c.screen;
    f.inputs.interface_mode = c.mode;
    // The window's size is the same in all rows, so a different canvas can come only from the
    // screen, the phase, the scoreboard or the mode.
    f.inputs.match_ui = ap::MatchSurface{.phase = c.phase, .scoreboard = c.scoreboard, .width = 1280, .height = 720};
    EXPECT_EQ(layer::canvas(f.inputs), c.canvas) << c.name;
  }
  // Without a match interface every screen is on the fixed canvas.
  Frame f;
  f.inputs.match_ui.reset();
  EXPECT_EQ(layer::canvas(f.inputs), kFixed);
}

TEST(InterfaceLayer, AMatchInterfaceRefusalIs710AndDrawsNoCapturePanel) {
  // With a frontend the capture panel would normally follow the match interface. Its absence shows
  // that the refusal ends the stage at that point; both set-ups must give the same code.
  for (const bool frontend : {false, true}) {
    Frame f;
    f.ui.lobby_state = lobby({slot(1, mu::kCrown)});
    f.ui.match_view = mu::kViewLobby;
    if (!frontend) f.inputs.game_frontend = nullptr;
    f.state().screen = gp::screen::kLiveMatch;
    f.state().capture_kind = gp::capture::kPreparing;
    UiDraft draft;
    // Draws the match interface into the draft beforehand, so that the stage's own pass meets keys
    // that are already taken and is refused.
    ASSERT_TRUE(f.ui.publish(*draft, f.arena.data));
    const std::size_t drawn = draft.keys().size();
    EXPECT_EQ(f.publish(draft), Result(std::unexpected(710u))) << frontend;
    // The refusal comes at the first repeated command, so nothing is added to the list.
    EXPECT_EQ(draft.keys().size(), drawn) << frontend;
    EXPECT_EQ(draft.find(layer::kCapturePanelId), nullptr) << frontend;
  }
}

TEST(InterfaceLayer, TheTitleScreenDrawsTheFrontendThenTheWholeCapturePanel) {
  Frame f;
  f.state().screen = gp::screen::kTitle;
  f.state().capture_kind = gp::capture::kPreparing;
  // 3 shifted left by 20 is 3 x 1048576 bytes, which the hint prints as 3 MiB.
  f.state().capture_bytes = 3u << 20;
  UiDraft draft;
  ASSERT_TRUE(f.publish(draft));
  // The frontend's mark comes first and the panel's eight commands follow. The panel is thus
  // pushed after the screen that it lies over.
  EXPECT_EQ(draft.keys(), (std::vector<std::uint64_t>{kFrontendMark, layer::kCapturePanelId, layer::kCaptureOutlineId,
                                                      layer::kCaptureTitleId, layer::kCapturePillId, kPillOutline,
                                                      layer::kCapturePillTextId, layer::kCaptureDetailId,
                                                      layer::kCaptureHintId}));
  EXPECT_EQ(f.frontend.calls, 1);
  EXPECT_EQ(f.frontend.seen_client, &f.client);
  // The stage takes the ship from the client and passes the same pointer on to the frontend.
  EXPECT_EQ(f.frontend.seen_ship, f.client.ship);

  EXPECT_EQ(box(draft.rect(layer::kCapturePanelId)), "24,24,460,124");
  EXPECT_EQ(draft.colour(layer::kCapturePanelId), 0x0c0f17eeu);
  EXPECT_EQ(draft.find(layer::kCaptureOutlineId)->parameter_1_f32(), 1.0f);
  EXPECT_EQ(draft.colour(layer::kCaptureOutlineId), 0x4f6c81ffu);
  EXPECT_EQ(draft.text(layer::kCaptureTitleId), "GAMEPLAY CAPTURE // PREPARING");
  EXPECT_EQ(draft.colour(layer::kCaptureTitleId), 0x49e7c0ffu);
  // The pill ends 16 short of the panel's right edge: 352 + 116 = 468, and 24 + 460 = 484.
  EXPECT_EQ(box(draft.rect(layer::kCapturePillId)), "352,40,116,24");
  // The title's colour with its last byte, the alpha, lowered from ff to 2a.
  EXPECT_EQ(draft.colour(layer::kCapturePillId), 0x49e7c02au);
  EXPECT_EQ(draft.text(layer::kCapturePillTextId), "PREPARING");
  EXPECT_EQ(draft.content(layer::kCapturePillTextId).style.weight, 400);
  EXPECT_EQ(draft.text(layer::kCaptureDetailId),
            "Resolving this game window and software encoder. Gameplay continues.");
  EXPECT_EQ(draft.content(layer::kCaptureDetailId).style.max_lines, 2);
  // The text is inset 16 on both sides: 24 + 16 = 40, and 460 - 32 = 428.
  EXPECT_EQ(box(draft.rect(layer::kCaptureHintId)), "40,116,428,16");
  // No key was set in this test, so F10 is the state's own default.
  EXPECT_EQ(draft.text(layer::kCaptureHintId), "F10 START / STOP  \u2022  3 MiB");
}

TEST(InterfaceLayer, EachCaptureKindHasItsTitleColourAndPill) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Kind 1 shows while its notice is above zero, and kind 3 while its indicator is on; kinds 2, 4
  // and 5 need neither. Kind 0 and the unknown kind 6 draw nothing even with both set. While
  // recording, the pill holds the clock, and a negative, undefined or far too large time reads
  // 00:00.
  const struct {
    std::uint8_t kind;
    float notice;
    bool indicator;
    double elapsed;
    const char* title;  // null: no panel
    std::uint32_t colour;
    const char* pill;
  } cases[] = {
      {0, 5.0f, true, 0.0, nullptr, 0, nullptr},
      {1, 0.0f, false, 0.0, nullptr, 0, nullptr},
      {1, 1.5f, false, 0.0, "GAMEPLAY CAPTURE // CLIP SAVED", 0x5ce88fffu, "SAVED"},
      {2, 0.0f, false, 0.0, "GAMEPLAY CAPTURE // PREPARING", 0x49e7c0ffu, "PREPARING"},
      {3, 0.0f, false, 75.0, nullptr, 0, nullptr},
      {3, 0.0f, true, 75.0, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "01:15"},
      {3, 0.0f, true, 3599.9, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "59:59"},
      {3, 0.0f, true, 3600.0, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "60:00"},
      {3, 0.0f, true, 360000.0, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "6000:00"},
      {3, 0.0f, true, -4.0, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "00:00"},
      {3, 0.0f, true, nan, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "00:00"},
      {3, 0.0f, true, 1e30, "\u25cf  GAMEPLAY CAPTURE", 0xff4e5bffu, "00:00"},
      {4, 0.0f, false, 0.0, "GAMEPLAY CAPTURE // FINALIZING", 0x49e7c0ffu, "FINALIZING"},
      {5, 0.0f, false, 0.0, "GAMEPLAY CAPTURE // NEEDS ATTENTION", 0xffbe4cffu, "FAILED"},
      {6, 5.0f, true, 0.0, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    Frame f;
    // The settings screen makes the frontend draw, so a row without a panel must leave exactly one
    // command, the frontend's mark.
    f.state().screen = gp::screen::kSettings;
    f.state().capture_kind = c.kind;
    f.state().capture_notice = c.notice;
    f.state().capture_indicator = c.indicator;
    f.state().capture_elapsed = c.elapsed;
    UiDraft draft;
    ASSERT_TRUE(f.publish(draft)) << int{c.kind};
    if (c.title == nullptr) {
      EXPECT_EQ(draft.keys(), std::vector<std::uint64_t>{kFrontendMark}) << int{c.kind};
      continue;
    }
    EXPECT_EQ(draft.text(layer::kCaptureTitleId), c.title) << int{c.kind};
    EXPECT_EQ(draft.colour(layer::kCaptureTitleId), c.colour) << int{c.kind};
    // One colour serves the title, the pill's text and its outline. The pill's fill is that colour
    // with an alpha of 0x2a.
    EXPECT_EQ(draft.colour(layer::kCapturePillId), mu::colour::with_alpha(c.colour, 0x2a)) << int{c.kind};
    EXPECT_EQ(draft.colour(kPillOutline), c.colour) << int{c.kind};
    EXPECT_EQ(draft.colour(layer::kCapturePillTextId), c.colour) << int{c.kind};
    EXPECT_EQ(draft.text(layer::kCapturePillTextId), c.pill) << int{c.kind} << " " << c.elapsed;
  }
}

TEST(InterfaceLayer, TheRecordingClockCountsWholeMinutesAndSeconds) {
  // Fractions are cut, so 3599.9 is still 59:59. Minutes run on past 59 without an hours field:
  // 3600 gives 60:00. The last row is the largest double below 2^64, which is
  // 18446744073709549568; divided by 60 it leaves a remainder of 8.
  const struct {
    double seconds;
    const char* clock;
  } cases[] = {
      {0.0, "00:00"},     {0.99, "00:00"},    {75.0, "01:15"},
      {3599.9, "59:59"},  {3600.0, "60:00"},  {360000.0, "6000:00"},
      {-4.0, "00:00"},    {std::numeric_limits<double>::quiet_NaN(), "00:00"},
      {std::numeric_limits<double>::infinity(), "00:00"},
      {1.8446744073709552e19, "00:00"},  // 2^64 does not fit
      {1.8446744073709550e19, "307445734561825826:08"},
  };
  for (const auto& c : cases) EXPECT_EQ(layer::recording_clock(c.seconds), c.clock) << c.seconds;
}

TEST(InterfaceLayer, TheDetailAndHintComeFromTheCaptureRecord) {
  Frame f;
  f.state().capture_kind = gp::capture::kRecording;
  f.state().capture_indicator = true;
  // 70 is the character code of F, and the hint prints the letter.
  f.state().capture_key = 70;
  // The shift needs a 64-bit operand, since 5 GiB is 5368709120 bytes and does not fit in 32 bits.
  f.state().capture_bytes = 5ull << 30;
  UiDraft draft;
  ASSERT_TRUE(f.publish(draft));
  // No snapshot yet: the detail follows the capture kind.
  EXPECT_EQ(draft.text(layer::kCaptureDetailId), "Complete game window, video only.");
  EXPECT_EQ(draft.text(layer::kCaptureHintId), "F START / STOP  \u2022  5 GiB");

  qorv_host_api::GameplayRecordingSnapshot snapshot;
  snapshot.state = qorv_host_api::GameplayRecordingState::Failed;
  snapshot.last_error = "Encoder session lost.";
  // With a failed snapshot in place, the detail shows the recorder's own error text instead of the
  // standard line for the kind.
  f.state().recording = snapshot;
  f.state().capture_kind = gp::capture::kFailed;
  // A key that was removed reads UNBOUND. It does not fall back to the default F10.
  f.state().capture_key.reset();
  UiDraft second;
  ASSERT_TRUE(f.publish(second));
  EXPECT_EQ(second.text(layer::kCaptureDetailId), "Encoder session lost.");
  EXPECT_EQ(second.text(layer::kCaptureHintId), "UNBOUND START / STOP  \u2022  5 GiB");
}

TEST(InterfaceLayer, TheLiveMatchScreenDrawsNoFrontend) {
  // Interface mode 0 on the live-match screen: no match interface, but the
  // capture panel still shows.
  Frame f;
  f.state().screen = gp::screen::kLiveMatch;
  f.state().capture_kind = gp::capture::kFinalizing;
  f.inputs.interface_mode = 0;
  UiDraft draft;
  ASSERT_TRUE(f.publish(draft));
  EXPECT_EQ(f.frontend.calls, 0);
  EXPECT_EQ(draft.keys().front(), layer::kCapturePanelId);
  // Eight commands make up the whole panel: panel, outline, title, pill, the pill's outline and
  // text, detail and hint.
  EXPECT_EQ(draft.keys().size(), 8u);
}

TEST(InterfaceLayer, FrontendFailuresAre709AndDrawNoCapturePanel) {
  // The frontend can't be drawn without a world. The stage reports this before calling it, so the
  // call count stays at 0.
  Frame without_world;
  without_world.inputs.world = nullptr;
  // A capture is under way in both halves of the test, so an empty list proves that the failure
  // also skipped the panel.
  without_world.state().capture_kind = gp::capture::kPreparing;
  UiDraft a;
  EXPECT_EQ(without_world.publish(a), Result(std::unexpected(709u)));
  EXPECT_EQ(without_world.frontend.calls, 0);
  EXPECT_TRUE(a.keys().empty());

  Frame refusing;
  refusing.frontend.refuse = true;
  refusing.state().capture_kind = gp::capture::kPreparing;
  UiDraft b;
  // The fake refuses with 5, and the stage replaces that with its own code.
  EXPECT_EQ(refusing.publish(b), Result(std::unexpected(709u)));
  EXPECT_TRUE(b.keys().empty());
}

TEST(InterfaceLayer, ARefusedCapturePushIs711AndKeepsWhatWasDrawn) {
  // A second call into the same frame meets the panel's identity.
  Frame f;
  // The live-match screen in mode 0 draws neither the frontend nor the match interface, so the
  // capture panel alone fills the list and is the first thing to be refused.
  f.state().screen = gp::screen::kLiveMatch;
  f.inputs.interface_mode = 0;
  f.state().capture_kind = gp::capture::kPreparing;
  UiDraft draft;
  ASSERT_TRUE(f.publish(draft));
  EXPECT_EQ(f.publish(draft), Result(std::unexpected(711u)));
  // The second pass fails at its first command, so the eight from the first pass remain and
  // nothing is added.
  EXPECT_EQ(draft.keys().size(), 8u);

  // A list with room for three commands takes the panel, its outline and
  // the title; the pill is refused.
  UiDraft small(3);
  EXPECT_EQ(f.publish(small), Result(std::unexpected(711u)));
  // Commands pushed before the refusal are not taken back; the list keeps the start of the panel.
  EXPECT_EQ(small.keys(), (std::vector<std::uint64_t>{layer::kCapturePanelId, layer::kCaptureOutlineId,
                                                      layer::kCaptureTitleId}));
}

}  // namespace

}  // namespace interface_layer_test
