// The settings menu's pages driven frame by frame through `update`: arming,
// the LEFT / RIGHT repeat, the page rows and their saves, the music library,
// name editing and its commit, and the texts the screen shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qorv_game_product/frontend/settings_menu.h"
#include "qorv_game_product/music/game_music.h"

namespace settings_menu_test {
namespace {

namespace gp = qorv_game_product;
using gp::SettingsEvent;
using gp::SettingsInput;
using gp::SettingsPage;
using qorv_host_api::GameplayRecordingState;
using Action = gp::SettingsActionState SettingsInput::*;

// Pointers to members let the tables below store an action as plain data; Frame::press and
// Frame::hold write through them with `input.*a`, so one loop can drive different controls.
constexpr Action kBack = &SettingsInput::menu_back;
constexpr Action kUp = &SettingsInput::up;
constexpr Action kDown = &SettingsInput::down;
constexpr Action kLeft = &SettingsInput::left;
constexpr Action kRight = &SettingsInput::right;
constexpr Action kActivate = &SettingsInput::activate;

// Key codes double as bit positions in held_keys, see Frame::key.
constexpr std::uint32_t kKeyBackspace = 259;
constexpr std::uint32_t kKeyLeftArrow = 263;
constexpr std::uint32_t kKeyHome = 268;
constexpr std::uint32_t kKeyEnd = 269;

// One frame of input: actions pressed (went down and held) or only held,
// held keys and typed text.
struct Frame {
  SettingsInput input;
  // Kept apart from the input: step puts it into input.typed just before the update, so a Frame
  // whose input goes straight to open brings no text.
  std::u32string typed;

  Frame& press(Action a) {
    // The fields are the analog value, held, and went down this frame. Each call replaces the
    // whole state of one action, so chained calls for different actions combine, while a hold
    // after a press of the same action would wipe out its press.
    input.*a = {1.0f, true, true};
    return *this;
  }
  Frame& hold(Action a, float value = 1.0f) {
    // A value of 0 also clears the held flag, and the press flag stays false, so a held action
    // alone never looks like a new press.
    input.*a = {value, value > 0.0f, false};
    return *this;
  }
  Frame& key(std::uint32_t code) {
    // The keys form a bit set in 64-bit words: code 259 is word 259 / 64 = 4, bit 259 % 64 = 3.
    // The shifted one must be 64 bits wide, since the bit number can reach 63.
    input.held_keys[code / 64] |= std::uint64_t{1} << (code % 64);
    return *this;
  }
  Frame& type(std::u32string text) {
    typed = std::move(text);
    return *this;
  }
};

// The defaults suit tests where only the id and title matter; 157.76 s is shown as 2:37.
gp::SoundtrackTrackSummary track(std::string id, std::string title, std::string artist = "Sela Orr",
                                 float duration = 157.76f) {
  gp::SoundtrackTrackSummary t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.duration = duration;
  return t;
}

// A copy of the settings a Save carries; none for any other result.
std::optional<gp::PlayerSettings> saved(const std::optional<SettingsEvent>& event) {
  // The kind is tested before the settings, and the settings before they are dereferenced. A Save
  // without settings counts as no save, so a test's ASSERT_TRUE stops it instead of a bad
  // dereference.
  if (!event || event->kind != SettingsEvent::Kind::Save || !event->settings) return std::nullopt;
  return *event->settings;
}

// GoogleTest builds a new fixture for each test, so menu starts fresh there. Inside one test,
// loops reopen the same menu, and its recording and graphics records carry over from one open to
// the next.
class SettingsMenuTest : public ::testing::Test {
 public:
  // Opens on `settings` and arms the menu with one idle frame.
  void open(const gp::PlayerSettings& settings = {}, std::vector<gp::SoundtrackTrackSummary> tracks = {}) {
    // Opening with nothing held means the single idle frame that follows is enough to arm. Without
    // that frame the first press of a test would find the menu unarmed and be ignored.
    menu.open(settings, std::move(tracks), Frame{}.input);
    EXPECT_FALSE(step(Frame{}));
    // A failed ASSERT in a helper returns from the helper, not from the test that called it; the
    // test goes on with an unarmed menu and further failures follow.
    ASSERT_TRUE(menu.armed);
  }

  std::optional<SettingsEvent> step(Frame frame, float delta = 1.0f / 60.0f) {
    // The frame is taken by value and lives until update returns, so the text is there for the
    // whole call even when the caller passed a temporary.
    frame.input.typed = frame.typed;
    return menu.update(frame.input, delta);
  }

  // Shows `page` and moves down to `row` as a player would.
  void show(SettingsPage page, std::size_t row = 0) {
    // Entering directly puts the menu on row 0 of the page without walking through the hub. The
    // presses are capped at 16, so a row that the selection skips, such as row 1 of the graphics
    // page, ends in the failed assertion below and not in an endless loop.
    menu.enter(page);
    for (int i = 0; i < 16 && menu.selected != row; ++i) EXPECT_FALSE(step(Frame{}.press(kDown)));
    ASSERT_EQ(menu.selected, row);
  }

  // Built from an idle input at each call, so it shows the menu's present state. A row past the
  // end throws through `at` instead of reading outside the list.
  std::string label(std::size_t row) { return menu.labels(Frame{}.input).at(row); }

  gp::PlayerSettingsMenu menu;
};

TEST_F(SettingsMenuTest, AKeyHeldWhenTheScreenOpensActsOnlyAfterEveryActionWasReleased) {
  Frame enter_held = Frame{}.press(kActivate);
  // open is given the frame with Enter down, as a host would pass the input that led to this
  // screen.
  menu.open({}, {}, enter_held.input);
  // The Enter that opened the screen is still down: nothing arms, nothing acts.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(step(i == 0 ? Frame{}.press(kActivate) : Frame{}.hold(kActivate)));
  EXPECT_FALSE(menu.armed);
  EXPECT_EQ(menu.page, SettingsPage::Hub);
  // A held LEFT also keeps it unarmed, and the repeat never starts.
  EXPECT_FALSE(step(Frame{}.hold(kLeft)));
  // A direction of 0 means that no side is latched. Had the repeat run while unarmed, LEFT would
  // be held as -1 here and its timer would already count.
  EXPECT_EQ(menu.repeat.direction, 0);
  // The release frame arms and does nothing else.
  EXPECT_FALSE(step(Frame{}));
  EXPECT_TRUE(menu.armed);
  EXPECT_EQ(menu.page, SettingsPage::Hub);
  // The next press acts: row 0 enters the local player page.
  EXPECT_FALSE(step(Frame{}.press(kActivate)));
  EXPECT_EQ(menu.page, SettingsPage::LocalPlayer);
  EXPECT_EQ(menu.notice, "LOCAL NAME ONLY // OFFICIAL PLAY USES YOUR ACCOUNT");
}

TEST(SettingsHorizontalRepeat, PressActsAtOnceThenRepeatsAfterTheFirstDelayAndTheInterval) {
  // (left, right, frame time) -> the direction that fires, 0 for none.
  const struct {
    // The values are analog, which makes the two thresholds visible: 0.35 keeps a running repeat
    // alive but 0.29 ends it. The gap between them stops a stick resting near one threshold from
    // starting and stopping over and over.
    float left, right, delta;
    int fires;
    const char* why;
  } frames[] = {
      {1.0f, 0.0f, 0.0f, -1, "a press fires at once"},
      {1.0f, 0.0f, 1.0f, 0, "a 1 s frame counts 0.25 s"},
      {1.0f, 0.0f, 0.10f, 0, "0.35 s held"},
      {1.0f, 0.0f, 0.02f, -1, "0.37 s: the first repeat"},
      {1.0f, 0.0f, 0.17f, 0, "0.54 s: before the interval"},
      {1.0f, 0.0f, 0.02f, -1, "0.56 s: one interval later"},
      {0.35f, 0.0f, 0.19f, -1, "below the press threshold, above the hold one, it continues"},
      {0.35f, 1.0f, 0.02f, 0, "RIGHT while LEFT is still held cancels"},
      {0.0f, 1.0f, 0.02f, 1, "RIGHT after the cancel is a fresh press"},
      {0.0f, 0.29f, 0.5f, 0, "below the hold threshold it stops"},
      {1.0f, 1.0f, 0.0f, 0, "both together fire nothing"},
  };
  // One object takes all frames in order, so each expectation rests on the time and direction left
  // by the frames before it. Moving or adding a frame shifts the sums given in the reasons.
  gp::SettingsHorizontalRepeat repeat;
  for (const auto& f : frames) {
    const std::optional<std::int8_t> fired = repeat.step(f.left, f.right, f.delta);
    // No firing and a direction of 0 compare equal here; the real directions are -1 and 1, so
    // nothing is hidden by it.
    EXPECT_EQ(fired.value_or(0), f.fires) << f.why;
  }
  // Holding both sides leaves nothing latched, so letting go of one would count as a fresh press
  // of the other.
  EXPECT_EQ(repeat.direction, 0);
}

TEST(SettingsHorizontalRepeat, NonFiniteValuesCountAsReleased) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  gp::SettingsHorizontalRepeat repeat;
  // An unusable LEFT does not block RIGHT: each side is judged by itself, NaN reads as released,
  // and the press fires at once.
  EXPECT_EQ(repeat.step(nan, 1.0f, 0.0f), std::optional<std::int8_t>(1));
  // A held direction is dropped when both values are unusable.
  EXPECT_EQ(repeat.step(nan, inf, 0.5f), std::nullopt);
  EXPECT_EQ(repeat.direction, 0);
  EXPECT_EQ(repeat.elapsed, 0.0f);
  // An infinite value is no press either; a NaN frame time adds nothing.
  EXPECT_EQ(repeat.step(inf, 0.0f, 0.0f), std::nullopt);
  // The infinite value before this latched nothing, so this is a first press and fires without
  // delay.
  EXPECT_EQ(repeat.step(1.0f, 0.0f, 0.0f), std::optional<std::int8_t>(-1));
  EXPECT_EQ(repeat.step(1.0f, 0.0f, nan), std::nullopt);
  // A NaN added to the timer would stay there and make each later comparison with the delay false,
  // which would stop the repeat until release.
  EXPECT_EQ(repeat.elapsed, 0.0f);
}

// The press flag is set in the first frame alone; the later steps come from the repeat timer. Each
// firing takes 5 off the volume and saves: 50 becomes 45, 40, 35 and 30 over nine frames.
TEST_F(SettingsMenuTest, HeldLeftStepsTheValueAtOnceThenByTheRepeat) {
  gp::PlayerSettings settings;
  settings.music_volume = 50;
  open(settings);
  show(SettingsPage::Audio, 0);
  std::vector<int> volumes;
  // 0.1 s frames: fires at 0 s, 0.4 s, 0.6 s and 0.8 s.
  for (int i = 0; i < 9; ++i) {
    const auto event = step(i == 0 ? Frame{}.press(kLeft) : Frame{}.hold(kLeft), 0.1f);
    if (const auto s = saved(event)) volumes.push_back(s->music_volume);
  }
  EXPECT_EQ(volumes, (std::vector<int>{45, 40, 35, 30}));
  // A row move clears the repeat: the LEFT still held acts at once on the
  // next row.
  const std::optional<gp::PlayerSettings> next_row = saved(step(Frame{}.press(kDown).hold(kLeft), 0.1f));
  ASSERT_TRUE(next_row);
  EXPECT_EQ(next_row->effects_volume, 95);
  EXPECT_EQ(next_row->music_volume, 30);
}

// Each case sets a starting value, presses one key and checks the label. Steps stop at the ends of
// a range: 3% goes LEFT to 0%, not below, and 98% goes RIGHT to 100%. A press that changes
// nothing, such as RIGHT at 100%, still returns a Save.
TEST_F(SettingsMenuTest, LeftAndRightChangeEachRowWithinItsRangeAndSave) {
  using Mutate = void (*)(gp::PlayerSettings&);
  const struct {
    SettingsPage page;
    std::size_t row;
    // Lambdas without captures convert to this plain function pointer. The change is applied to
    // default settings before the menu opens, so it can start from values the rows themselves
    // would not reach, such as a duration of 45 minutes. From there RIGHT gives 30 and LEFT gives
    // 120, the same as from 15; 120 wraps RIGHT to 15.
    Mutate before;
    Action key;
    const char* after;
  } cases[] = {
      {SettingsPage::Audio, 0, [](gp::PlayerSettings& s) { s.music_volume = 100; }, kRight, "MUSIC VOLUME // 100%"},
      {SettingsPage::Audio, 0, [](gp::PlayerSettings& s) { s.music_volume = 3; }, kLeft, "MUSIC VOLUME // 0%"},
      {SettingsPage::Audio, 1, [](gp::PlayerSettings& s) { s.effects_volume = 98; }, kRight, "EFFECTS VOLUME // 100%"},
      {SettingsPage::Audio, 2, [](gp::PlayerSettings& s) { s.doppler_flybys = 5; }, kLeft, "DOPPLER FLY-BYS // OFF"},
      {SettingsPage::Audio, 3, [](gp::PlayerSettings&) {}, kLeft, "PLAYBACK MODE // OFF"},
      {SettingsPage::Audio, 4, [](gp::PlayerSettings& s) { s.gameplay_music = gp::GameplayMusic::Menus; }, kRight,
       "GAMEPLAY MUSIC // ADAPTIVE THROUGHOUT"},
      {SettingsPage::Audio, 5, [](gp::PlayerSettings&) {}, kRight, "NOW PLAYING NOTICES // ON"},
      {SettingsPage::Audio, 5, [](gp::PlayerSettings&) {}, kLeft, "NOW PLAYING NOTICES // OFF"},
      {SettingsPage::Recording, 1, [](gp::PlayerSettings& s) { s.recording_resolution = gp::RecordingResolution::Hd720; },
       kLeft, "RESOLUTION // NATIVE WINDOW"},
      {SettingsPage::Recording, 2, [](gp::PlayerSettings&) {}, kLeft, "FRAME RATE // 30 FPS"},
      {SettingsPage::Recording, 3, [](gp::PlayerSettings&) {}, kRight, "QUALITY // STANDARD"},
      {SettingsPage::Recording, 5, [](gp::PlayerSettings&) {}, kRight, "RECORDING INDICATOR // ON"},
      {SettingsPage::Recording, 6, [](gp::PlayerSettings& s) { s.recording_max_minutes = 45; }, kRight,
       "MAXIMUM DURATION // 30 MIN"},
      {SettingsPage::Recording, 6, [](gp::PlayerSettings& s) { s.recording_max_minutes = 45; }, kLeft,
       "MAXIMUM DURATION // 120 MIN"},
      {SettingsPage::Recording, 6, [](gp::PlayerSettings& s) { s.recording_max_minutes = 120; }, kRight,
       "MAXIMUM DURATION // 15 MIN"},
      {SettingsPage::CockpitCamera, 0, [](gp::PlayerSettings& s) { s.cockpit_field_of_view = 61; }, kLeft,
       "VERTICAL FIELD OF VIEW // 60\u00b0"},
      {SettingsPage::CockpitCamera, 0, [](gp::PlayerSettings& s) { s.cockpit_field_of_view = 99; }, kRight,
       "VERTICAL FIELD OF VIEW // 100\u00b0"},
      {SettingsPage::CockpitCamera, 1, [](gp::PlayerSettings& s) { s.impact_motion = 2; }, kLeft,
       "IMPACT MOTION // 0%"},
  };
  for (const auto& c : cases) {
    gp::PlayerSettings settings;
    c.before(settings);
    open(settings);
    show(c.page, c.row);
    // For the notices row LEFT means off and RIGHT means on, whatever was set before; it is not a
    // toggle. The default is on, so RIGHT leaves it on and saves all the same.
    const auto event = step(Frame{}.press(c.key));
    const std::optional<gp::PlayerSettings> stored = saved(event);
    ASSERT_TRUE(stored) << c.after;
    // The save carries the working copy as the label shows it.
    EXPECT_EQ(*stored, menu.settings) << c.after;
    EXPECT_EQ(label(c.row), c.after);
  }
}

// These rows act on Enter or not at all. LEFT and RIGHT must neither alter the working copy nor
// leave the page, and must not produce an event that the application would carry out.
TEST_F(SettingsMenuTest, RowsWithoutLeftAndRightReturnNothing) {
  const struct {
    SettingsPage page;
    std::size_t row;
  } cases[] = {{SettingsPage::Hub, 0},         {SettingsPage::Audio, 6},    {SettingsPage::Recording, 0},
               {SettingsPage::Recording, 4},   {SettingsPage::ClipLibrary, 0}, {SettingsPage::Graphics, 2},
               {SettingsPage::CockpitCamera, 2}};
  for (const auto& c : cases) {
    open();
    show(c.page, c.row);
    const gp::PlayerSettings before = menu.settings;
    EXPECT_FALSE(step(Frame{}.press(kRight)));
    EXPECT_FALSE(step(Frame{}.press(kLeft)));
    EXPECT_EQ(menu.settings, before);
    EXPECT_EQ(menu.page, c.page);
  }
}

TEST_F(SettingsMenuTest, RowMovesWrapAndTheGraphicsPageSkipsItsStatusRow) {
  open();
  // The hub has eight rows, so UP from row 0 wraps to row 7 and DOWN from there returns to 0.
  EXPECT_FALSE(step(Frame{}.press(kUp)));
  EXPECT_EQ(menu.selected, 7u);
  EXPECT_FALSE(step(Frame{}.press(kDown)));
  EXPECT_EQ(menu.selected, 0u);

  // With the default row 0 this presses no key; it just enters the page at its top.
  show(SettingsPage::Graphics);
  std::vector<std::size_t> rows;
  // Row 1 shows the active tier and cannot be chosen. DOWN goes from 0 to 2 and wraps to 0, and UP
  // takes the same path backwards, so the skip has to work in both directions and across the wrap.
  for (const Action key : {kDown, kDown, kUp, kUp}) {
    step(Frame{}.press(key));
    rows.push_back(menu.selected);
  }
  EXPECT_EQ(rows, (std::vector<std::size_t>{2, 0, 2, 0}));
}

TEST_F(SettingsMenuTest, HubRowsEnterTheirPagesAndBackReturnsAbove) {
  const struct {
    SettingsPage from;
    std::size_t row;
    SettingsPage to;
    const char* notice;
  } cases[] = {
      {SettingsPage::Hub, 1, SettingsPage::Audio, "LIVE MIX // CHANGES APPLY IMMEDIATELY"},
      {SettingsPage::Hub, 2, SettingsPage::Recording, "CAPTURE PRESSURE DROPS SAMPLES // NEVER GAMEPLAY"},
      {SettingsPage::Hub, 3, SettingsPage::Keyboard, "SELECT AN ACTION, THEN PRESS A KEY"},
      {SettingsPage::Hub, 4, SettingsPage::Controller, "STANDARD GAMEPAD MAPPING // HOT PLUG ACTIVE"},
      {SettingsPage::Hub, 5, SettingsPage::Graphics, "LEFT/RIGHT SELECT // SAVES FOR NEXT LAUNCH"},
      {SettingsPage::Hub, 6, SettingsPage::CockpitCamera, "LIVE COCKPIT VIEW // CHANGES APPLY IMMEDIATELY"},
      {SettingsPage::Audio, 6, SettingsPage::MusicLibrary, "CURATE THE SCORE // CHANGES APPLY IMMEDIATELY"},
      {SettingsPage::Recording, 7, SettingsPage::ClipLibrary, "LOCAL MP4 FILES // NOTHING UPLOADS AUTOMATICALLY"},
  };
  for (const auto& c : cases) {
    // The menu is reopened for each case, so the page left by the previous one does not matter.
    open();
    show(c.from, c.row);
    EXPECT_FALSE(step(Frame{}.press(kActivate)));
    EXPECT_EQ(menu.page, c.to);
    EXPECT_EQ(menu.selected, 0u);
    EXPECT_EQ(menu.notice, c.notice);
    // Back returns to the page above on its row 0, not to the row that left.
    EXPECT_FALSE(step(Frame{}.press(kBack)));
    EXPECT_EQ(menu.page, c.from);
    EXPECT_EQ(menu.selected, 0u);
  }
  // Back on the hub, or its last row, closes the screen.
  open();
  // On the hub cancel does what menu_back does on the pages above: it goes up one level, and above
  // the hub there is only closing.
  const auto closed = step(Frame{}.press(&SettingsInput::cancel));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, SettingsEvent::Kind::Close);
  // Close is a request to the application. The menu itself stays open and armed, which is why the
  // same object can be walked to its last row without another open.
  show(SettingsPage::Hub, 7);
  const auto last_row = step(Frame{}.press(kActivate));
  ASSERT_TRUE(last_row);
  EXPECT_EQ(last_row->kind, SettingsEvent::Kind::Close);
}

TEST_F(SettingsMenuTest, GraphicsPageShowsTheLaunchAndItsFallbacks) {
  open();
  menu.graphics.requested = qorv_host_api::GraphicsQuality::Balanced;
  menu.graphics.active_tier = qorv_host_api::RenderTier::High;
  // 0x201 sets bit 0, named HDR COLOR, and bit 9, which lies past the nine named bits and is
  // printed as the hexadecimal rest 0X200.
  menu.graphics.fallback_mask = 0x201;
  show(SettingsPage::Graphics);
  const auto rows = menu.presentation_rows(Frame{}.input);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(label(1), "ACTIVE THIS LAUNCH // HIGH // FALLBACK: HDR COLOR, UNKNOWN 0X200");
  EXPECT_EQ(rows[1].label, "ACTIVE THIS LAUNCH");
  // The label text is cut at its first separator alone, so the second one, before FALLBACK, stays
  // in the value.
  EXPECT_EQ(rows[1].value, "HIGH // FALLBACK: HDR COLOR, UNKNOWN 0X200");
  EXPECT_EQ(rows[1].detail, "Current renderer tier and any bounded fallback");
  EXPECT_EQ(rows[0].value, "BALANCED");

  // The step is the application's to perform: the menu only asks.
  for (const auto& [key, direction] : {std::pair{kActivate, 1}, std::pair{kLeft, -1}}) {
    const auto event = step(Frame{}.press(key));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SettingsEvent::Kind::GraphicsStep);
    EXPECT_EQ(event->direction, direction);
  }
  // The requested quality is still the old one after two steps: the application must write the new
  // value into graphics before the page can show it.
  EXPECT_EQ(menu.graphics.requested, qorv_host_api::GraphicsQuality::Balanced);

  menu.graphics.locked_by_environment = true;
  // The page is entered again after the flag is set, so that its notice is chosen with the lock in
  // place.
  menu.enter(SettingsPage::Graphics);
  EXPECT_EQ(menu.notice, "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED");
}

TEST(SettingsText, FallbackReasonsInBitOrderWithTheUnknownRestLast) {
  EXPECT_TRUE(gp::frontend::settings::graphics_fallback_reason_names(0).empty());
  EXPECT_EQ(gp::frontend::settings::graphics_fallback_reason_names(0x1FF),
            (std::vector<std::string>{"HDR COLOR", "SHADOW DEPTH", "BLOOM FILTERING", "IMAGE SIZE", "GPU MEMORY",
                                      "DISPLAY SIZE", "FEATURE OVERRIDE", "BLOOM SETUP", "DESCRIPTOR CAPACITY"}));
  // The low part 0x102 sets bits 1 and 8, giving the second and the ninth name. What remains after
  // taking them out, 0xABC00000, is written as one entry, not one per bit.
  EXPECT_EQ(gp::frontend::settings::graphics_fallback_reason_names(0xABC00102u),
            (std::vector<std::string>{"SHADOW DEPTH", "DESCRIPTOR CAPACITY", "UNKNOWN 0XABC00000"}));
}

// Fractions are cut off, not rounded: 157.76 gives 157 s, which is 2 * 60 + 37, and 59.99 stays at
// 0:59. Minutes do not roll over into hours. Negative, non-finite and huge values must be caught
// before the conversion to an integer, because converting a float that does not fit is undefined
// behaviour in C++.
TEST(SettingsText, FormatTimeWritesWholeMinutesAndTwoDigitSeconds) {
  const struct {
    float seconds;
    const char* text;
  } cases[] = {
      {157.76f, "2:37"},
      {0.0f, "0:00"},
      {59.99f, "0:59"},
      {3600.0f, "60:00"},
      {-5.0f, "0:00"},
      {std::numeric_limits<float>::infinity(), "0:00"},
      {std::numeric_limits<float>::quiet_NaN(), "0:00"},
      {1e30f, "0:00"},  // beyond an unsigned 64-bit count
  };
  for (const auto& c : cases) EXPECT_EQ(gp::frontend::settings::format_time(c.seconds), c.text) << c.seconds;
}

// The elapsed time here has at least two minute digits, unlike the track times: 65.9 s is 01:05
// and 6000 s is 100:00. A time as large as 3e9 s falls back to 00:00. A state value outside the
// enumeration reads as unavailable.
TEST_F(SettingsMenuTest, RecordingPageFollowsTheRecorderState) {
  const struct {
    GameplayRecordingState state;
    double elapsed;
    const char* row;
    const char* banner;
    // In this table 1 goes with ready and recording, 2 with unavailable and failed, and 0 with the
    // passing states, preparing and finalizing.
    std::uint8_t tone;
  } cases[] = {
      {GameplayRecordingState::Unavailable, 0.0, "START RECORDING // UNAVAILABLE", "GAMEPLAY CAPTURE // UNAVAILABLE", 2},
      {GameplayRecordingState::Ready, 0.0, "START RECORDING // READY", "GAMEPLAY CAPTURE // READY", 1},
      {GameplayRecordingState::Preparing, 0.0, "STOP RECORDING // PREPARING", "GAMEPLAY CAPTURE // PREPARING", 0},
      {GameplayRecordingState::Recording, 65.9, "STOP RECORDING // 01:05", "\u25cf  GAMEPLAY CAPTURE // RECORDING", 1},
      {GameplayRecordingState::Recording, 6000.0, "STOP RECORDING // 100:00", "\u25cf  GAMEPLAY CAPTURE // RECORDING", 1},
      {GameplayRecordingState::Recording, 3e9, "STOP RECORDING // 00:00", "\u25cf  GAMEPLAY CAPTURE // RECORDING", 1},
      {GameplayRecordingState::Finalizing, 0.0, "START RECORDING // FINALIZING", "GAMEPLAY CAPTURE // FINALIZING", 0},
      {GameplayRecordingState::Failed, 0.0, "START RECORDING // FAILED", "GAMEPLAY CAPTURE // NEEDS ATTENTION", 2},
      {static_cast<GameplayRecordingState>(9), 0.0, "START RECORDING // UNAVAILABLE",
       "GAMEPLAY CAPTURE // UNAVAILABLE", 2},
  };
  for (const auto& c : cases) {
    open();
    // The record is written straight into the menu, as the application would do. Opening keeps it,
    // so each case has to set both the state and the elapsed time.
    menu.recording.state = c.state;
    menu.recording.elapsed_seconds = c.elapsed;
    show(SettingsPage::Recording);
    EXPECT_EQ(label(0), c.row);
    const auto banner = menu.presentation_banner(Frame{}.input);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, c.banner);
    EXPECT_EQ(banner->tone, c.tone);
    // Row 0 only asks; the recorder's state is the application's.
    const auto event = step(Frame{}.press(kActivate));
    ASSERT_TRUE(event);
    // The same event comes back in each state, even when the row says UNAVAILABLE; whether to
    // start, stop or do nothing is decided by whoever receives it.
    EXPECT_EQ(event->kind, SettingsEvent::Kind::ToggleRecording);
  }
}

// This build records software-encoded video without sound: the hub and the
// recording page say so, whatever the stored game-audio choice, and the
// game-audio row changes nothing.
TEST_F(SettingsMenuTest, TheRecordingTextsSayWhatThisBuildRecords) {
  // Both stored choices are tried, because the texts must not depend on the setting, and the
  // setting must come through unchanged for a build that can use it.
  for (const bool audio : {true, false}) {
    gp::PlayerSettings settings;
    settings.recording_game_audio = audio;
    open(settings);
    const auto hub = menu.presentation_rows(Frame{}.input);
    EXPECT_EQ(hub[2].label, "RECORDING");
    EXPECT_EQ(hub[2].value, "H.264 VIDEO");
    EXPECT_EQ(hub[2].detail, "Software-encoded game-window MP4 clips, video only");
    show(SettingsPage::Recording, 4);
    const auto rows = menu.presentation_rows(Frame{}.input);
    EXPECT_EQ(rows[0].detail, "Complete game window, video only");
    EXPECT_EQ(rows[3].detail, "Bounded software H.264 bitrate envelope");
    EXPECT_EQ(label(4), "GAME AUDIO // NOT RECORDED");
    EXPECT_EQ(rows[4].detail, "This build records no sound; clips are video only");
    EXPECT_FALSE(step(Frame{}.press(kActivate)));
    EXPECT_EQ(menu.settings.recording_game_audio, audio);
    for (const auto& row : rows) {
      // The search is case-sensitive, hence both spellings of hardware. It covers labels and
      // details of the whole page, so a new row that promises sound or hardware encoding fails
      // here too.
      for (const char* promise : {"AAC", "Hardware", "hardware", "mixed", "soundtrack"}) {
        EXPECT_EQ(row.label.find(promise), std::string::npos) << row.label;
        EXPECT_EQ(row.detail.find(promise), std::string::npos) << row.detail;
      }
    }
  }
}

TEST_F(SettingsMenuTest, RecordingBannerDetailPrefersTheMessageThenTheClip) {
  open();
  show(SettingsPage::Recording);
  // The banner is built anew at each call, so every check sees the fields as just changed.
  const auto detail = [&] { return menu.presentation_banner(Frame{}.input)->detail; };
  EXPECT_EQ(detail(), "Only this game window is captured. Nothing uploads automatically.");
  menu.recording.latest_clip_path = "/home/p/Movies/Vortanis/Recordings/Vortanis_a.mp4";
  EXPECT_EQ(detail(), "LOCAL CLIP READY // /home/p/Movies/Vortanis/Recordings/Vortanis_a.mp4");
  EXPECT_EQ(label(7), "CLIP LIBRARY // LATEST READY");
  // A message of nothing but white space counts as no message, so it does not hide the clip line.
  menu.recording.last_error = " \t ";
  EXPECT_EQ(detail(), "LOCAL CLIP READY // /home/p/Movies/Vortanis/Recordings/Vortanis_a.mp4");
  menu.recording.last_error = "Recording needs at least 1 GiB of free disk space.";
  EXPECT_EQ(detail(), "Recording needs at least 1 GiB of free disk space.");

  // The clip library names the clip's file and asks for each action.
  show(SettingsPage::ClipLibrary);
  auto banner = menu.presentation_banner(Frame{}.input);
  // The title is the last part of the path in capitals. The recording error set above is still
  // present, yet here the title and tone follow the clip.
  EXPECT_EQ(banner->title, "VORTANIS_A.MP4");
  EXPECT_EQ(banner->tone, 1);
  // The action code is not the row number: rows 0 and 1 both ask for action 0, and rows 2 to 4 ask
  // for 1, 2 and 3.
  const std::uint8_t actions[] = {0, 0, 1, 2, 3};
  for (std::size_t row = 0; row < std::size(actions); ++row) {
    menu.selected = row;
    const auto event = step(Frame{}.press(kActivate));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, SettingsEvent::Kind::RecordingAction);
    EXPECT_EQ(event->recording_action, actions[row]) << row;
  }
  menu.recording.latest_clip_path.clear();
  banner = menu.presentation_banner(Frame{}.input);
  EXPECT_EQ(banner->title, "NO FINISHED CLIP");
  EXPECT_EQ(banner->tone, 0);
  EXPECT_EQ(label(0), "LATEST CLIP // NONE");
}

// Two tracks are the smallest library in which cycling, wrapping and the rule about the last
// enabled track can all be seen. Each test starts on row 0 with the first track chosen.
class MusicLibraryTest : public SettingsMenuTest {
 public:
  void SetUp() override {
    open({}, {track("drift-one", "Drift One", "Sela Orr", 157.76f), track("cold-iron", "Cold Iron", "Ivo Ren", 61.0f)});
    show(SettingsPage::MusicLibrary);
  }
};

TEST_F(MusicLibraryTest, TrackRowCyclesBothWaysAndPlaysTheChosenTrack) {
  EXPECT_EQ(label(0), "TRACK 1/2 // DRIFT ONE // SELA ORR // 2:37");
  // LEFT from the first track wraps to the last. Browsing changes library_index and the notice but
  // returns no event, since nothing is saved or played yet.
  EXPECT_FALSE(step(Frame{}.press(kLeft)));
  EXPECT_EQ(label(0), "TRACK 2/2 // COLD IRON // IVO REN // 1:01");
  EXPECT_EQ(menu.notice, "TRACK 2/2 // COLD IRON");
  // Enter on this row moves forward like RIGHT, so from track 2 of 2 it wraps to index 0, and the
  // Play case below therefore expects the first track.
  EXPECT_FALSE(step(Frame{}.press(kActivate)));
  EXPECT_EQ(menu.library_index, 0u);

  const struct {
    std::size_t row;
    gp::music::MusicCommandKind kind;
    const char* id;
  } cases[] = {{1, gp::music::MusicCommandKind::Play, "drift-one"},
               {4, gp::music::MusicCommandKind::Previous, ""},
               {5, gp::music::MusicCommandKind::Next, ""},
               {6, gp::music::MusicCommandKind::Replay, ""}};
  for (const auto& c : cases) {
    menu.selected = c.row;
    const auto event = step(Frame{}.press(kActivate));
    ASSERT_TRUE(event && event->kind == SettingsEvent::Kind::Music) << c.row;
    EXPECT_EQ(event->music->kind, c.kind);
    // Only the play command names a track. The other three carry an empty id, as they relate to
    // what is playing and not to the track shown in row 0.
    EXPECT_EQ(event->music->track_id, c.id);
  }
}

TEST_F(MusicLibraryTest, TheLastEnabledTrackCannotBeDisabled) {
  menu.selected = 3;
  const std::optional<gp::PlayerSettings> first = saved(step(Frame{}.press(kActivate)));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->disabled_tracks, (gp::TrackSet{"drift-one"}));
  EXPECT_EQ(menu.notice, "TRACK DISABLED // DRIFT ONE");
  EXPECT_EQ(label(3), "TRACK ENABLED // NO");

  // With the first track disabled, the second is the only one left. Refusing it returns no event,
  // so nothing is saved, and the notice tells the player why.
  menu.library_index = 1;
  EXPECT_FALSE(step(Frame{}.press(kActivate)));
  EXPECT_EQ(menu.notice, "AT LEAST ONE TRACK MUST REMAIN ENABLED");
  EXPECT_EQ(menu.settings.disabled_tracks, (gp::TrackSet{"drift-one"}));

  // Enabling is not held back by that rule: the disabled track can be switched on again, which
  // empties the set.
  menu.library_index = 0;
  const std::optional<gp::PlayerSettings> again = saved(step(Frame{}.press(kActivate)));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->disabled_tracks.empty());
  EXPECT_EQ(menu.notice, "TRACK ENABLED // DRIFT ONE");
}

TEST_F(MusicLibraryTest, FavouriteTogglesAndTheBannerFollowsWhatPlays) {
  menu.selected = 2;
  ASSERT_TRUE(saved(step(Frame{}.press(kActivate))));
  EXPECT_EQ(label(2), "FAVOURITE // \u2605 YES");
  EXPECT_EQ(menu.notice, "FAVOURITE ADDED // DRIFT ONE");
  ASSERT_TRUE(saved(step(Frame{}.press(kActivate))));
  EXPECT_EQ(label(2), "FAVOURITE // NO");
  EXPECT_EQ(menu.notice, "FAVOURITE REMOVED // DRIFT ONE");

  auto banner = menu.presentation_banner(Frame{}.input);
  EXPECT_EQ(banner->title, "SCORE STANDBY");
  EXPECT_EQ(banner->tone, 2);
  // The playing track is index 1 while the library still shows index 0, so the banner must follow
  // now_playing and not the browsed track. The elapsed time is not cut to the length: 65.5 s shows
  // as 1:05 beside 1:01.
  menu.now_playing = {1, 65.5f, 61.0f, static_cast<std::uint8_t>(gp::music::MusicSituation::Combat)};
  banner = menu.presentation_banner(Frame{}.input);
  EXPECT_EQ(banner->title, "COLD IRON");
  EXPECT_EQ(banner->detail, "NOW PLAYING // COMBAT // 1:05 / 1:01 // IVO REN");
  EXPECT_EQ(banner->tone, 1);
  // A playing index outside the tracks is no playing track.
  menu.now_playing.track = 2;
  EXPECT_EQ(menu.presentation_banner(Frame{}.input)->title, "SCORE STANDBY");
}

TEST_F(SettingsMenuTest, AnEmptyLibraryOffersNoTrackRows) {
  open();
  show(SettingsPage::MusicLibrary);
  EXPECT_EQ(label(0), "TRACK 0/0 // UNAVAILABLE");
  EXPECT_EQ(label(2), "FAVOURITE // NO");
  EXPECT_EQ(label(3), "TRACK ENABLED // YES");
  // These are the rows that need a track. With none, Enter and RIGHT must do nothing, as cycling
  // would otherwise have no count to wrap around and the toggles no id to store.
  for (std::size_t row : {0u, 1u, 2u, 3u}) {
    menu.selected = row;
    EXPECT_FALSE(step(Frame{}.press(kActivate))) << row;
    EXPECT_FALSE(step(Frame{}.press(kRight))) << row;
  }
  // The notice is still the one from entering the page, so no row reported a change either.
  EXPECT_EQ(menu.notice, "CURATE THE SCORE // CHANGES APPLY IMMEDIATELY");
}

// The row toggles, so acting on each held frame would flip the setting ten times and save each
// time. One save, with notices going from the default on to off, shows that the press alone
// counts.
TEST_F(SettingsMenuTest, EnterHeldOnARowActsOnceForItsPress) {
  open();
  show(SettingsPage::Audio, 5);
  int saves = 0;
  for (int i = 0; i < 10; ++i) {
    if (saved(step(i == 0 ? Frame{}.press(kActivate) : Frame{}.hold(kActivate)))) ++saves;
  }
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(menu.settings.now_playing_notices);
  EXPECT_EQ(label(5), "NOW PLAYING NOTICES // OFF");
}

// The name page is reached by Enter on hub row 0, the way a player gets there. A failed ASSERT in
// SetUp makes GoogleTest skip the test body, so no test runs on the wrong page.
class NameEditTest : public SettingsMenuTest {
 public:
  void SetUp() override {
    gp::PlayerSettings settings;
    settings.local_name = "Ada";
    open(settings);
    ASSERT_FALSE(step(Frame{}.press(kActivate)));
    ASSERT_EQ(menu.page, SettingsPage::LocalPlayer);
  }
  // A key pressed for one frame and released the next.
  void tap(std::uint32_t key) {
    EXPECT_FALSE(step(Frame{}.key(key)));
    EXPECT_FALSE(step(Frame{}));
  }
};

TEST_F(NameEditTest, TypingGoesInAtTheCursorAndEditingKeysMoveByGrapheme) {
  // The label is in capitals and ends with an underscore as the cursor, while name_edit keeps the
  // text as typed. That is why the sharp s appears as SS in the label only.
  EXPECT_EQ(label(0), "LOCAL PLAYER NAME // ADA_");
  EXPECT_FALSE(step(Frame{}.type(U"\u00df")));
  EXPECT_EQ(menu.name_edit, "Ada\u00df");
  EXPECT_EQ(label(0), "LOCAL PLAYER NAME // ADASS_");
  tap(kKeyHome);
  EXPECT_FALSE(step(Frame{}.type(U"x")));
  EXPECT_EQ(menu.name_edit, "xAda\u00df");
  tap(kKeyEnd);
  // A skin-toned thumb is one grapheme: the cursor steps over it whole and
  // one Backspace takes both scalars.
  EXPECT_FALSE(step(Frame{}.type(U"\U0001F44D\U0001F3FD")));
  tap(kKeyLeftArrow);
  tap(kKeyLeftArrow);
  // The cursor is a byte offset into UTF-8. The first LEFT jumps the thumb's eight bytes and the
  // second the two bytes of the sharp s, which leaves it after the four bytes of xAda.
  EXPECT_EQ(menu.name_cursor, 4u);
  tap(kKeyEnd);
  tap(kKeyBackspace);
  EXPECT_EQ(menu.name_edit, "xAda\u00df");
  // A key held across frames acts once.
  EXPECT_FALSE(step(Frame{}.key(kKeyBackspace)));
  EXPECT_FALSE(step(Frame{}.key(kKeyBackspace)));
  EXPECT_EQ(menu.name_edit, "xAda");
  // Navigation keys do nothing here: the page has no rows to move.
  EXPECT_FALSE(step(Frame{}.press(kDown).press(kActivate).press(kRight)));
  EXPECT_EQ(menu.page, SettingsPage::LocalPlayer);
  EXPECT_EQ(menu.name_edit, "xAda");
}

TEST_F(NameEditTest, CharactersBeyondTheLimitsAreDropped) {
  // 24 graphemes of four UTF-16 units each: full on both counts.
  // A frame brings at most 32 characters: eight graphemes a frame.
  std::u32string eight;
  // Each grapheme is an e with three combining marks: 1 + 3 * 2 = 7 bytes in UTF-8 and 4 units in
  // UTF-16. Three frames of eight give 24 graphemes, 96 units and 168 bytes.
  for (int i = 0; i < 8; ++i) eight += U"e\u0301\u0301\u0301";
  menu.name_edit.clear();
  // The cursor is cleared along with the text, as it would otherwise point three bytes into an
  // empty string.
  menu.name_cursor = 0;
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(step(Frame{}.type(eight)));
  const std::string at_limit = menu.name_edit;
  ASSERT_EQ(at_limit.size(), 24u * 7u);
  // A 25th grapheme, a further mark on the last one (97 units), or a
  // surrogate: each is dropped, and what fits after them still goes in.
  tap(kKeyBackspace);
  // Backspace left 23 graphemes. The first e becomes the 24th and fits; the second would start a
  // 25th and is dropped, so the text grows by one byte.
  EXPECT_FALSE(step(Frame{}.type(U"ee")));
  EXPECT_EQ(menu.name_edit.size(), 23u * 7u + 1u);
  // The first three marks join the last e and bring the count from 93 to 96 units. The surrogate
  // is no valid character and is dropped, and the fourth mark would make 97, so the text ends
  // exactly as it was at the limit.
  EXPECT_FALSE(step(Frame{}.type(std::u32string{U'\u0301', U'\u0301', U'\u0301', char32_t{0xD800}, U'\u0301'})));
  EXPECT_EQ(menu.name_edit, at_limit);
  EXPECT_EQ(menu.name_cursor, at_limit.size());
}

// Backspace turns Ada into Ad, and the typed text makes it a name with three inner spaces and two
// at the end. The commit reduces the inner run to one space and trims the end.
TEST_F(NameEditTest, LeavingThePageCommitsTheNormalizedName) {
  using Leave = std::optional<SettingsEvent> (*)(NameEditTest&);
  const struct {
    const char* route;
    Leave leave;
  } routes[] = {
      {"back", [](NameEditTest& t) { return t.step(Frame{}.press(kBack)); }},
      {"cancel", [](NameEditTest& t) { return t.step(Frame{}.press(&SettingsInput::cancel)); }},
      {"leaving the screen", [](NameEditTest& t) { return t.menu.commit_name(); }},
  };
  for (const auto& r : routes) {
    // Run again by hand so that each route starts from Ada on the name page, not from the hub with
    // the name saved by the previous route.
    SetUp();
    tap(kKeyBackspace);
    EXPECT_FALSE(step(Frame{}.type(U"rian   Vale  ")));
    const auto event = r.leave(*this);
    const std::optional<gp::PlayerSettings> stored = saved(event);
    ASSERT_TRUE(stored) << r.route;
    EXPECT_EQ(stored->local_name, "Adrian Vale") << r.route;
    EXPECT_EQ(menu.settings.local_name, "Adrian Vale");
    EXPECT_EQ(menu.page, SettingsPage::Hub);
    EXPECT_EQ(menu.selected, 0u);
    EXPECT_EQ(menu.notice, "LOCAL PLAYER NAME SAVED // OFFICIAL IDENTITY UNCHANGED");
    EXPECT_EQ(label(0), "LOCAL PLAYER NAME // ADRIAN VALE");
  }
  // Away from the name page leaving commits nothing.
  menu.name_edit = "Someone Else";
  // The page decides, not the text: name_edit differs from the saved name here, yet on the hub
  // nothing is taken over and no event is returned.
  EXPECT_FALSE(menu.commit_name());
  EXPECT_EQ(menu.settings.local_name, "Adrian Vale");
  EXPECT_EQ(menu.page, SettingsPage::Hub);
  // An emptied name commits as the default.
  ASSERT_FALSE(step(Frame{}.press(kActivate)));
  menu.name_edit.clear();
  EXPECT_EQ(saved(menu.commit_name())->local_name, "Operator");
}

TEST_F(SettingsMenuTest, OpeningResetsTheMenuButKeepsTheHostRecords) {
  open();
  show(SettingsPage::Recording, 3);
  menu.recording.state = GameplayRecordingState::Recording;
  menu.graphics.fallback_mask = 4;
  // An index past the new one-track list, which must be reset to 0 before any row looks up a track
  // with it.
  menu.library_index = 3;
  gp::PlayerSettings settings;
  settings.local_name = "Ren";
  // Key 65 is bit 1 of word 1. open stores the held keys as the previous ones, so a key already
  // down does not count as a new press in the first frame.
  Frame held = Frame{}.key(65);
  menu.open(settings, {track("a", "A")}, held.input);
  EXPECT_EQ(menu.page, SettingsPage::Hub);
  EXPECT_EQ(menu.selected, 0u);
  EXPECT_EQ(menu.library_index, 0u);
  EXPECT_FALSE(menu.armed);
  EXPECT_EQ(menu.name_edit, "Ren");
  EXPECT_EQ(menu.name_cursor, 3u);
  EXPECT_EQ(menu.notice, "ALL CHANGES SAVE TO THIS PLAYER PROFILE");
  EXPECT_EQ(menu.previous_keys, held.input.held_keys);
  // The recorder and the renderer go on running while the screen is closed, so clearing their
  // records would show a wrong state until the application wrote them again.
  EXPECT_EQ(menu.recording.state, GameplayRecordingState::Recording);
  EXPECT_EQ(menu.graphics.fallback_mask, 4u);
}

TEST_F(SettingsMenuTest, PresentationSplitsEachRowAtItsFirstSeparator) {
  gp::PlayerSettings settings;
  settings.local_name = "Stra\u00dfe";
  open(settings);
  const auto rows = menu.presentation_rows(Frame{}.input);
  // Labels, details and the row count must agree on each page; a row added to one and not the
  // others shows up here and in the loop below.
  ASSERT_EQ(rows.size(), menu.option_count());
  EXPECT_EQ(rows[0].label, "LOCAL PLAYER NAME");
  EXPECT_EQ(rows[0].value, "STRASSE");
  EXPECT_EQ(rows[0].detail, "Shown in offline, LAN and direct-connect play only");
  EXPECT_EQ(rows[3].value, "47 ACTIONS");
  EXPECT_EQ(rows[7].label, "BACK");
  EXPECT_EQ(rows[7].detail, "Return to the previous screen");
  const auto badge = menu.presentation_badge(Frame{}.input);
  EXPECT_EQ(badge.first, "LOCAL PROFILE");
  EXPECT_EQ(badge.second, 1);
  EXPECT_EQ(menu.presentation_banner(Frame{}.input)->title, "PLAYER SETTINGS // MODE-SAFE IDENTITY");

  // Each page has one label and one detail per row; pages without a banner
  // show none.
  for (const SettingsPage page : {SettingsPage::Audio, SettingsPage::Recording, SettingsPage::ClipLibrary,
                                  SettingsPage::Graphics, SettingsPage::CockpitCamera, SettingsPage::LocalPlayer}) {
    menu.enter(page);
    const auto page_rows = menu.presentation_rows(Frame{}.input);
    ASSERT_EQ(page_rows.size(), menu.option_count());
    for (const auto& row : page_rows) EXPECT_FALSE(row.detail.empty()) << row.label;
  }
  menu.enter(SettingsPage::LocalPlayer);
  // The underscore is part of the name page's own label and is absent from the hub row checked
  // above.
  EXPECT_EQ(menu.presentation_rows(Frame{}.input)[0].value, "STRASSE_");
  for (const SettingsPage page : {SettingsPage::Audio, SettingsPage::Graphics, SettingsPage::CockpitCamera}) {
    menu.enter(page);
    EXPECT_FALSE(menu.presentation_banner(Frame{}.input));
  }
}

TEST_F(SettingsMenuTest, ControllerPageNamesTheActiveControllerAndItsMapping) {
  // Names and button sets go through checked constructors; `value()` turns a rejected one into an
  // immediate failure. An unmapped pad gets no gamepad state, so its buttons argument is ignored.
  const auto pad = [](const char* name, bool mapped, std::uint16_t buttons) {
    qorv_host_api::HostController c;
    c.is_gamepad = mapped;
    c.name = decltype(c.name)::from_str(name).value();
    c.identifier = decltype(c.identifier)::from_str(name).value();
    if (mapped) c.gamepad = qorv_host_api::StandardGamepadState::try_new({}, buttons).value();
    return c;
  };
  const struct {
    std::vector<qorv_host_api::HostController> pads;
    const char* badge;
    std::uint8_t badge_tone;
    const char* title;
    const char* detail;
    std::uint8_t tone;
    // The buttons expected in previous_buttons after opening. In the second case the unmapped
    // stick comes first in the list, yet the name and the buttons 0x81, bits 0 and 7, are those of
    // the mapped pad behind it.
    std::uint16_t buttons;
  } cases[] = {
      {{}, "CONTROLLER OFFLINE", 2, "NO CONTROLLER DETECTED",
       "Pair a controller in operating-system Bluetooth settings; hot-plug discovery needs no restart.", 2, 0},
      {{pad("Stick Pro", false, 0), pad("Wireless Pad", true, 0x81)}, "CONTROLLER ONLINE", 1, "WIRELESS PAD",
       "STANDARD GAMEPAD MAPPING READY // KEYBOARD REMAINS ACTIVE", 1, 0x81},
      {{pad("Stick Pro", false, 0)}, "CONTROLLER OFFLINE", 2, "STICK PRO",
       "Connected without a standard mapping. Keyboard remains active and authoritative.", 2, 0},
  };
  for (const auto& c : cases) {
    Frame frame;
    frame.input.controllers = c.pads;
    menu.open({}, {}, frame.input);
    // The buttons held at opening count as held for the next frame.
    EXPECT_EQ(menu.previous_buttons, c.buttons) << c.title;
    // No frame is stepped here, so the menu is still unarmed; badge and banner depend on the page
    // and the input given, not on arming.
    menu.enter(SettingsPage::Controller);
    const auto badge = menu.presentation_badge(frame.input);
    EXPECT_EQ(badge.first, c.badge);
    EXPECT_EQ(badge.second, c.badge_tone);
    const auto banner = menu.presentation_banner(frame.input);
    ASSERT_TRUE(banner);
    // A lone unmapped pad is still named in the banner while the badge says offline, so the player
    // can see that it was found but cannot be used.
    EXPECT_EQ(banner->title, c.title);
    EXPECT_EQ(banner->detail, c.detail);
    EXPECT_EQ(banner->tone, c.tone);
  }
}

}  // namespace
}  // namespace settings_menu_test
