// The settings screen's page machinery: input routing, the page tables of
// every page but the two binding pages (settings_bindings.cpp), name editing
// and the presentation the drawing reads.
#include "qorv_game_product/frontend/settings_menu.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "qorv_game_product/frontend/local_player_name.h"
#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/music/game_music.h"
#include "qorv_player_input/actions.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

using frontend::rendering::upper_case;
using qorv_host_api::GameplayRecordingState;

// Rows are built as one string and presentation_rows cuts each at the first occurrence of this
// exact text. Many labels spell it out as a literal, so changing it here alone would leave those
// rows uncut, with everything in the label and an empty value.
constexpr std::string_view kSeparator = " // ";
constexpr std::string_view kHubNotice = "ALL CHANGES SAVE TO THIS PLAYER PROFILE";
constexpr std::string_view kNameSavedNotice = "LOCAL PLAYER NAME SAVED // OFFICIAL IDENTITY UNCHANGED";
constexpr std::string_view kBackLabel = "BACK // ESC";
constexpr std::string_view kToSettings = "Return to Settings";

// The repeat's thresholds and timing, in action value and seconds.
constexpr float kPressThreshold = 0.42f;
// Lower than the press threshold so that a stick resting near 0.42 does not flicker. A direction
// starts at 0.42 and lasts until the value falls below 0.3, so a reading of 0.35 keeps a held
// direction alive but cannot begin one.
constexpr float kHoldThreshold = 0.3f;
// The wait after the first step is twice the later interval, so a short press moves a value once.
constexpr float kFirstRepeat = 0.36f;
constexpr float kRepeatInterval = 0.18f;
// The most time one frame may add to a hold. A one-second stall counts as 0.25, which is less than
// the first repeat's 0.36, so a stall right after a press cannot cause a repeat by itself.
constexpr float kLongestFrame = 0.25f;

// The editing keys of the name page (GLFW key codes).
constexpr std::uint32_t kKeyRight = 262;
constexpr std::uint32_t kKeyLeft = 263;
constexpr std::uint32_t kKeyHome = 268;
constexpr std::uint32_t kKeyEnd = 269;
constexpr std::uint32_t kKeyBackspace = 259;
constexpr std::uint32_t kKeyDelete = 261;

// The order is the cycling order of the maximum duration row. The first entry also stands in for a
// stored value that is not in the list; see cycled_duration.
constexpr std::array<std::uint16_t, 4> kDurations{15, 30, 60, 120};

// Indexed by the numeric value of the playback mode setting, so the order has to follow that enum.
// The size also sets the cycle length in activate_selected and adjust, while labels() repeats it
// as a literal 5. The routings and resolutions below work the same way with a literal 3.
constexpr std::array<std::string_view, 5> kPlaybackModes{"ADAPTIVE SCORE", "SHUFFLE ALL", "FAVOURITES", "ALBUM ORDER",
                                                         "OFF"};
constexpr std::array<std::string_view, 3> kRoutings{"ADAPTIVE THROUGHOUT", "CONTINUOUS THROUGHOUT", "MENUS ONLY"};
constexpr std::array<std::string_view, 3> kResolutions{"720P", "1080P", "NATIVE WINDOW"};
// Names for the requested profile, which includes ADAPTIVE. The tier table below has no such
// entry, so the same index means a different name in each: 1 is LOW here and BALANCED there.
constexpr std::array<std::string_view, 5> kQualityProfiles{"ADAPTIVE", "LOW", "BALANCED", "HIGH", "ULTRA"};
constexpr std::array<std::string_view, 4> kTiers{"LOW", "BALANCED", "HIGH", "ULTRA"};
// Position is bit number: entry 0 names bit 0 of the fallback mask and entry 8 names bit 8.
// Inserting a name in the middle would rename every later bit.
constexpr std::array<std::string_view, 9> kFallbackReasons{
    "HDR COLOR",  "SHADOW DEPTH",     "BLOOM FILTERING", "IMAGE SIZE",         "GPU MEMORY",
    "DISPLAY SIZE", "FEATURE OVERRIDE", "BLOOM SETUP",     "DESCRIPTOR CAPACITY"};
// All bits above the nine named ones. It must shrink along with the table: a tenth name needs bit
// 9 cleared here, or that bit would be reported both by name and as unknown.
constexpr std::uint32_t kUnknownFallbackBits = 0xFFFFFE00u;

// Hub row number to page, in the order of the Hub's labels and details. The Back row has no entry;
// activate_selected recognises it as the index equal to this array's size, 7.
constexpr std::array<SettingsPage, 7> kHubTargets{SettingsPage::LocalPlayer, SettingsPage::Audio,
                                                  SettingsPage::Recording,   SettingsPage::Keyboard,
                                                  SettingsPage::Controller,  SettingsPage::Graphics,
                                                  SettingsPage::CockpitCamera};

// The row descriptions of the pages this file owns, in row order.
constexpr std::array<std::string_view, 8> kHubDetails{
    "Shown in offline, LAN and direct-connect play only",
    "Mix, adaptive score policy and fifteen-track music library",
    "Software-encoded game-window MP4 clips, video only",
    "Remap every flight, combat, tactical and interface action",
    "DualSense, Xbox, Nintendo and standard mapped gamepads",
    "Choose the next-launch renderer quality profile",
    "Adjust cockpit field of view and disable added impact motion",
    "Return to the previous screen"};
// The length of each detail table is also its page's row count, since option_count reads it.
// Adding a row therefore means changing the table, the page's list in labels() and the row numbers
// in activate_selected and adjust together.
constexpr std::array<std::string_view, 1> kLocalPlayerDetails{
    "Shown only in offline, LAN and direct-connect roster presentation"};
constexpr std::array<std::string_view, 8> kAudioDetails{
    "Master score level",
    "Weapons, engines, alerts and impacts",
    "Approach and pass pitch for nearby bolts and ships",
    "Adaptive, shuffle, favourites, album order or off",
    "Adaptive transitions, uninterrupted tracks or menus only",
    "Show track and situation when the score changes",
    "Browse, audition, favourite or disable any of fifteen tracks",
    kToSettings};
constexpr std::array<std::string_view, 8> kLibraryDetails{
    "LEFT/RIGHT chooses one soundtrack entry",
    "Crossfade to this track without interrupting play",
    "Used by Favourites playback mode",
    "Disabled tracks are excluded from automatic selection",
    "Return to the previous score selection",
    "Skip using the active playback mode",
    "Restart the current track from its opening",
    "Return to Audio"};
// Row numbers here are the case numbers in activate_selected and adjust. Row 4 has no case in
// either: it can be selected, but activating or adjusting it does nothing.
constexpr std::array<std::string_view, 9> kRecordingDetails{
    "Complete game window, video only",
    "Aspect-preserving output; Native is capped at 4K",
    "30 for smaller clips or 60 for fluid combat",
    "Bounded software H.264 bitrate envelope",
    "This build records no sound; clips are video only",
    "Show the compact red-dot elapsed timer in play",
    "Stops and finalizes accidental long recordings",
    "Reveal, open or share completed local MP4 clips",
    kToSettings};
constexpr std::array<std::string_view, 6> kClipDetails{
    "Most recently finalized or explicitly recovered MP4",
    "Select the clip in Finder",
    "Browse the private local Recording Library",
    "Open the macOS share sheet; you choose the destination",
    "Open Privacy & Security after a capture-permission denial",
    "Return to Recording"};
constexpr std::array<std::string_view, 3> kGraphicsDetails{
    "LEFT/RIGHT selects the saved next-launch renderer profile", "Current renderer tier and any bounded fallback",
    kToSettings};
constexpr std::array<std::string_view, 3> kCockpitDetails{
    "60\u2013100 degrees; applies to the PF-V2 first-person view",
    "Set to zero to disable added impact movement; the view follows the ship", kToSettings};

// The launch_override flag matters to the Graphics page only; the other pages ignore it.
std::string_view entry_notice(SettingsPage page, bool launch_override) {
  switch (page) {
    case SettingsPage::Hub: return kHubNotice;
    case SettingsPage::LocalPlayer: return "LOCAL NAME ONLY // OFFICIAL PLAY USES YOUR ACCOUNT";
    case SettingsPage::Audio: return "LIVE MIX // CHANGES APPLY IMMEDIATELY";
    case SettingsPage::MusicLibrary: return "CURATE THE SCORE // CHANGES APPLY IMMEDIATELY";
    case SettingsPage::Recording: return "CAPTURE PRESSURE DROPS SAMPLES // NEVER GAMEPLAY";
    case SettingsPage::ClipLibrary: return "LOCAL MP4 FILES // NOTHING UPLOADS AUTOMATICALLY";
    case SettingsPage::Keyboard: return "SELECT AN ACTION, THEN PRESS A KEY";
    case SettingsPage::Controller: return "STANDARD GAMEPAD MAPPING // HOT PLUG ACTIVE";
    case SettingsPage::Graphics:
      return launch_override ? "LAUNCH OVERRIDE ACTIVE // SETTINGS LOCKED" : "LEFT/RIGHT SELECT // SAVES FOR NEXT LAUNCH";
    case SettingsPage::CockpitCamera: return "LIVE COCKPIT VIEW // CHANGES APPLY IMMEDIATELY";
  }
  // Reached only by a value outside the enum, since every listed page returns above.
  return kHubNotice;
}

SettingsEvent tagged(SettingsEvent::Kind kind) {
  SettingsEvent event;
  event.kind = kind;
  return event;
}

// The track id is filled in for Play only; Previous, Next and Replay leave it empty. The command
// is completed before it is moved into the event.
SettingsEvent music_event(music::MusicCommandKind kind, std::string track_id = {}) {
  SettingsEvent event = tagged(SettingsEvent::Kind::Music);
  auto command = std::make_shared<music::MusicCommand>();
  command->kind = kind;
  command->track_id = std::move(track_id);
  event.music = std::move(command);
  return event;
}

SettingsEvent recording_action(std::uint8_t action) {
  SettingsEvent event = tagged(SettingsEvent::Kind::RecordingAction);
  event.recording_action = action;
  return event;
}

// Carries a direction, not a profile. The menu does not change its own graphics record here; the
// row's text follows graphics.requested, which is set from outside these functions.
SettingsEvent graphics_step(std::int8_t direction) {
  SettingsEvent event = tagged(SettingsEvent::Kind::GraphicsStep);
  event.direction = direction;
  return event;
}

// A percent moved by `step` and kept in 0..100.
std::uint8_t stepped_percent(std::uint8_t value, int step) {
  // The sum is taken as int so that neither end wraps in eight bits: 98 + 5 gives 100, and 3 - 5
  // gives 0. After clamping, steps count from the limit, so 98 goes to 100 and then back to 95.
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value) + step, 0, 100));
}

// The value `steps` places along a cycle of `count`, wrapping both ways; a
// stored value outside the cycle is taken modulo its length.
template <typename Enum>
Enum cycled(Enum value, int steps, std::size_t count) {
  const int n = static_cast<int>(count);
  const int at = static_cast<int>(static_cast<std::size_t>(value) % count);
  // The remainder of a negative number is negative in C++, hence the added n and second remainder.
  // Stepping back from 0 in a cycle of 5: -1 % 5 is -1, plus 5 is 4, and 4 % 5 is 4, the last
  // entry.
  return static_cast<Enum>(((at + steps) % n + n) % n);
}

std::uint16_t cycled_duration(std::uint16_t minutes, int steps) {
  const auto found = std::find(kDurations.begin(), kDurations.end(), minutes);
  // A duration not in the list is treated as the first one, 15. A stored 45 therefore becomes 30
  // when stepped forward and 120 when stepped back.
  const int at = found == kDurations.end() ? 0 : static_cast<int>(found - kDurations.begin());
  const int n = static_cast<int>(kDurations.size());
  return kDurations[static_cast<std::size_t>(((at + steps) % n + n) % n)];
}

// The pieces one after the other.
std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

std::string num(std::uint64_t value) { return std::to_string(value); }

std::string two_digits(std::uint64_t value) { return value < 10 ? "0" + num(value) : num(value); }

std::string_view on_off(bool on) { return on ? "ON" : "OFF"; }

// Whole seconds of the recording clock as "MM:SS" (minutes padded to two
// digits, never cut).
std::string elapsed_clock(double elapsed) {
  // Negative times become zero. A NaN passes through std::max, because the comparison is false and
  // the first argument is returned, so the finite test on the next line is what catches it.
  const double whole = std::floor(std::max(elapsed, 0.0));
  // The range is checked before the cast, since converting a double that does not fit an integer
  // is undefined. Anything not finite or above the limit shows as 00:00. An ordinary 3725.9
  // becomes 3725 and prints as 62:05, with no hours field.
  const std::int64_t s = std::isfinite(whole) && whole <= 2147483647.0 ? static_cast<std::int64_t>(whole) : 0;
  return two_digits(static_cast<std::uint64_t>(s / 60)) + ":" + two_digits(static_cast<std::uint64_t>(s % 60));
}

// Recording has no word of its own here and would come out as UNAVAILABLE. The caller, labels(),
// has to test for that state first and show the elapsed clock instead.
std::string_view recording_status(const qorv_host_api::GameplayRecordingSnapshot& snapshot) {
  switch (snapshot.state) {
    case GameplayRecordingState::Ready: return "READY";
    case GameplayRecordingState::Preparing: return "PREPARING";
    case GameplayRecordingState::Finalizing: return "FINALIZING";
    case GameplayRecordingState::Failed: return "FAILED";
    case GameplayRecordingState::Recording:
    case GameplayRecordingState::Unavailable: break;
  }
  return "UNAVAILABLE";
}

// True for empty text as well, which presentation_banner relies on to treat a missing error and an
// all-whitespace error alike. The range from tab to carriage return covers the ASCII control
// whitespace.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A path that ends in a slash yields an empty name, a case the clip library banner handles
// separately from an empty path.
std::string_view last_path_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t grapheme_count(std::string_view text) {
  // The boundaries include both ends of the text, so there is one more boundary than there are
  // graphemes. Empty text is answered up front, which keeps the unsigned subtraction away from an
  // empty list.
  return text.empty() ? 0 : local_name_grapheme_boundaries(text).size() - 1;
}

// The last grapheme boundary before `cursor` (0 when none) and the first
// after it (the text's end when none).
std::size_t boundary_before(std::string_view text, std::size_t cursor) {
  std::size_t found = 0;
  for (const std::size_t b : local_name_grapheme_boundaries(text)) {
    // Boundaries come in ascending order, so the last one that passes the test is the nearest on
    // the left. The cursor itself need not be on a boundary: inside a grapheme, the result is that
    // grapheme's start.
    if (b < cursor) found = b;
  }
  return found;
}

std::size_t boundary_after(std::string_view text, std::size_t cursor) {
  for (const std::size_t b : local_name_grapheme_boundaries(text)) {
    if (b > cursor) return b;
  }
  return text.size();
}

// No controller, or one without gamepad state, reads as no buttons down. If a controller
// disappears while a button is held, the stored state becomes 0, and a button held on its return
// looks new.
std::uint16_t active_buttons(const qorv_host_api::HostController* controller) {
  return controller != nullptr && controller->gamepad ? controller->gamepad->buttons() : 0;
}

// Tests held state rather than presses: update() uses it to wait until the input that opened the
// screen has been let go.
bool any_navigation_held(const SettingsInput& input) {
  return input.menu_back.held || input.up.held || input.down.held || input.left.held || input.right.held ||
         input.activate.held || input.erase.held;
}

std::vector<std::string> texts(std::span<const std::string_view> items) {
  return {items.begin(), items.end()};
}

// One frame of the ordinary pages: back, row moves, LEFT / RIGHT, clear
// and activate, in this order.
std::optional<SettingsEvent> navigate(PlayerSettingsMenu& menu, const SettingsInput& input, float delta) {
  // Leaving takes precedence over everything else in the frame, so a row move or activation
  // arriving together with Back is dropped.
  if (input.menu_back.pressed || input.cancel.pressed) {
    menu.repeat.clear();
    return menu.back();
  }
  // At least 1, so that count - 1 below cannot wrap around on an empty page.
  const std::size_t count = std::max<std::size_t>(menu.option_count(), 1);
  const bool graphics = menu.page == SettingsPage::Graphics;  // row 1 is never selected
  if (input.up.pressed) {
    menu.repeat.clear();
    if (graphics) {
      // Only rows 0 and 2 can be selected on this page, so up and down are the same move: from 0
      // to 2, and from anything else to 0.
      menu.selected = menu.selected == 0 ? 2 : 0;
    } else {
      // Wraps from the top row to the last. A selection past the end, possible if a page's row
      // count has shrunk, is also brought back to the last row.
      menu.selected = menu.selected == 0 || menu.selected >= count ? count - 1 : menu.selected - 1;
    }
  }
  if (input.down.pressed) {
    menu.repeat.clear();
    if (graphics) {
      menu.selected = menu.selected == 0 ? 2 : 0;
    } else {
      menu.selected = menu.selected + 1 >= count ? 0 : menu.selected + 1;
    }
  }
  std::optional<SettingsEvent> event;
  // Runs after the row moves, so a left or right in the same frame acts on the newly selected row.
  // It needs to run every frame, even without input, because step() both times the hold and
  // notices the release.
  if (const auto direction = menu.repeat.step(input.left.value, input.right.value, delta)) {
    event = menu.adjust(*direction, input);
  }
  // At most one event leaves per frame, the first one produced. Only an event blocks the later
  // steps: an adjustment that returns none, such as browsing the library, still lets clear or
  // activate run in this frame.
  if (!event && input.erase.pressed) event = menu.clear_selected_binding();
  if (!event && input.activate.pressed) event = menu.activate_selected(input);
  return event;
}

// A key counts once, on the frame it changes from up to down; holding it does not repeat. Keys are
// packed 64 to a word: code 262 is word 4, bit 6. The comparison works only because update()
// replaces previous_keys after the page has handled its input.
bool went_down(const SettingsInput& input, const PlayerSettingsMenu& menu, std::uint32_t key) {
  return input.key_held(key) && ((menu.previous_keys[key / 64] >> (key % 64)) & 1u) == 0;
}

// One frame of the local player page: Back commits; typed characters go in
// at the cursor within the name's limits; then the editing keys.
std::optional<SettingsEvent> edit_name(PlayerSettingsMenu& menu, const SettingsInput& input) {
  // Back and cancel both save the text. This page offers no way to leave and discard the edit.
  if (input.menu_back.pressed || input.cancel.pressed) return menu.commit_name();

  std::string& text = menu.name_edit;
  std::size_t& cursor = menu.name_cursor;
  // Brings the cursor inside the text, because std::string::insert and erase throw when the
  // position is past the end.
  cursor = std::min(cursor, text.size());
  for (const char32_t c : input.typed.first(std::min(input.typed.size(), qorv_host_api::kMaxInputTextCharacters))) {
    std::array<char, 4> bytes{};
    const std::size_t length = veva_varu::utf8::encode(c, bytes.data());
    if (length == 0) continue;  // not a Unicode scalar value
    const std::string_view encoded(bytes.data(), length);
    // Each character is tried on a copy, since the limits depend on the whole result and not on
    // the character alone. A combining accent, for instance, can join the letter before it and add
    // no grapheme, so it may still fit when the name is at its grapheme limit.
    std::string candidate = text;
    candidate.insert(cursor, encoded);
    // The name must satisfy both limits, UTF-16 units and graphemes. A refused character is
    // skipped on its own, and the ones typed after it are still tried.
    if (veva_varu::utf8::utf16_length(candidate) > kMaxLocalNameUtf16Units || grapheme_count(candidate) > kMaxLocalNameClusters) continue;
    text = std::move(candidate);
    // The cursor is a byte offset, so it moves by the encoded length, which is 1 to 4 bytes.
    cursor += encoded.size();
  }

  // These keys act after the typed characters and in this order, each on the cursor left by the
  // one before.
  if (went_down(input, menu, kKeyLeft)) cursor = boundary_before(text, cursor);
  if (went_down(input, menu, kKeyRight)) cursor = boundary_after(text, cursor);
  if (went_down(input, menu, kKeyHome)) cursor = 0;
  if (went_down(input, menu, kKeyEnd)) cursor = text.size();
  if (went_down(input, menu, kKeyBackspace)) {
    // Removes a whole grapheme, so a letter with its combining marks goes at one press and no
    // partial UTF-8 sequence is left. With the cursor at 0 the start is also 0, and nothing is
    // erased.
    const std::size_t from = boundary_before(text, cursor);
    text.erase(from, cursor - from);
    cursor = from;
  }
  // At the end of the text the next boundary is the end itself, so the erased length is zero. The
  // cursor stays where it is.
  if (went_down(input, menu, kKeyDelete)) text.erase(cursor, boundary_after(text, cursor) - cursor);
  return std::nullopt;
}

// The music library's track, none when the index is outside the tracks.
const SoundtrackTrackSummary* library_track(const PlayerSettingsMenu& menu) {
  // The pointer refers into menu.tracks and is valid only until that vector changes. Callers use
  // it within one call and do not keep it.
  return menu.library_index < menu.tracks.size() ? &menu.tracks[menu.library_index] : nullptr;
}

// Only browses: the index and the notice change, and nothing is saved or played. Hence it returns
// no event, and its callers return none either.
void cycle_library_track(PlayerSettingsMenu& menu, int direction) {
  if (menu.tracks.empty()) return;
  const std::size_t n = menu.tracks.size();
  // Brings an out-of-range index back into the list before stepping. Going left adds n - 1 because
  // the index is unsigned: with 15 tracks, 0 becomes (0 + 14) % 15 = 14, shown as TRACK 15/15.
  const std::size_t at = menu.library_index % n;
  menu.library_index = direction > 0 ? (at + 1) % n : (at + n - 1) % n;
  menu.notice = cat({"TRACK ", num(menu.library_index + 1), "/", num(n), kSeparator,
                     upper_case(menu.tracks[menu.library_index].title)});
}

std::optional<SettingsEvent> toggle_favourite(PlayerSettingsMenu& menu) {
  const SoundtrackTrackSummary* track = library_track(menu);
  if (track == nullptr) return std::nullopt;
  TrackSet& favourites = menu.settings.favourite_tracks;
  // erase() returns how many entries it removed, so one call both tests for the favourite and
  // removes it. Zero means it was not there, and it is then added.
  if (favourites.erase(track->id) != 0) {
    menu.notice = "FAVOURITE REMOVED // " + upper_case(track->title);
  } else {
    favourites.insert(track->id);
    menu.notice = "FAVOURITE ADDED // " + upper_case(track->title);
  }
  return menu.apply_event();
}

// Disabling is refused while this is the last enabled track.
std::optional<SettingsEvent> toggle_enabled(PlayerSettingsMenu& menu) {
  const SoundtrackTrackSummary* track = library_track(menu);
  if (track == nullptr) return std::nullopt;
  TrackSet& disabled = menu.settings.disabled_tracks;
  // Re-enabling is handled first and is never refused. Past this block the track is known to be
  // enabled.
  if (disabled.erase(track->id) != 0) {
    menu.notice = "TRACK ENABLED // " + upper_case(track->title);
    return menu.apply_event();
  }
  // Counts over the tracks at hand instead of subtracting the size of the disabled set, which may
  // hold ids that are not among them.
  const auto enabled = std::count_if(menu.tracks.begin(), menu.tracks.end(),
                                     [&](const SoundtrackTrackSummary& t) { return !disabled.contains(t.id); });
  // The count includes the selected track itself, so 1 means that disabling it would leave none.
  if (enabled < 2) {
    menu.notice = "AT LEAST ONE TRACK MUST REMAIN ENABLED";
    return std::nullopt;
  }
  disabled.insert(track->id);
  menu.notice = "TRACK DISABLED // " + upper_case(track->title);
  return menu.apply_event();
}

std::vector<std::string> row_details(const PlayerSettingsMenu& menu) {
  switch (menu.page) {
    case SettingsPage::Hub: return texts(kHubDetails);
    case SettingsPage::LocalPlayer: return texts(kLocalPlayerDetails);
    case SettingsPage::Audio: return texts(kAudioDetails);
    case SettingsPage::MusicLibrary: return texts(kLibraryDetails);
    case SettingsPage::Recording: return texts(kRecordingDetails);
    case SettingsPage::ClipLibrary: return texts(kClipDetails);
    case SettingsPage::Keyboard:
    case SettingsPage::Controller: return menu.binding_details();
    case SettingsPage::Graphics: return texts(kGraphicsDetails);
    case SettingsPage::CockpitCamera: return texts(kCockpitDetails);
  }
  return {};
}

}  // namespace

// Turns two analogue values into single steps: -1 for left, 1 for right, or nothing. A new
// direction steps at once, and a held one repeats on a timer. It keeps its state between calls, so
// it needs one call per frame with that frame's delta.
std::optional<std::int8_t> SettingsHorizontalRepeat::step(float left, float right, float delta) {
  const bool left_finite = std::isfinite(left);
  const bool right_finite = std::isfinite(right);
  // Input is given up only if both sides are unusable. If one is NaN or infinite, it counts as 0
  // below and the other still works.
  if (!left_finite && !right_finite) {
    clear();
    return std::nullopt;
  }
  const float l = left_finite ? std::clamp(left, 0.0f, 1.0f) : 0.0f;
  const float r = right_finite ? std::clamp(right, 0.0f, 1.0f) : 0.0f;

  std::int8_t wanted = 0;
  // Both sides pressed cancel out, and the hold is forgotten instead of one side winning.
  if (l >= kPressThreshold && r >= kPressThreshold) {
    clear();
    return std::nullopt;
  }
  if (l >= kPressThreshold) {
    // Changing straight from right to left waits until the right side has fallen below the hold
    // threshold. With the last direction right, left at 0.5 and right at 0.35 give nothing; once
    // right reads 0.2, left steps.
    if (direction == 1 && r >= kHoldThreshold) {
      clear();
      return std::nullopt;
    }
    wanted = -1;
  } else if (r >= kPressThreshold) {
    if (direction == -1 && l >= kHoldThreshold) {
      clear();
      return std::nullopt;
    }
    wanted = 1;
  } else if ((direction == -1 && l >= kHoldThreshold) || (direction == 1 && r >= kHoldThreshold)) {
    // Neither side reaches the press threshold, but the current one is still above the hold
    // threshold, so the hold and its timer carry on.
    wanted = direction;
  } else {
    clear();
    return std::nullopt;
  }

  // The first frame of a direction answers at once and restarts the timer, so time gathered by an
  // earlier hold does not count.
  if (wanted != direction) {
    direction = wanted;
    elapsed = 0.0f;
    next_repeat = kFirstRepeat;
    return direction;
  }
  // A zero, negative or NaN delta fails the comparison and adds nothing.
  elapsed += delta > 0.0f ? std::min(delta, kLongestFrame) : 0.0f;
  if (elapsed >= next_repeat) {
    // The next repeat is set from the time reached, not from the time that was due, so slow frames
    // give fewer repeats rather than a burst. With frames of 0.1 the first repeat comes at 0.4,
    // the next is due at 0.58, and it fires at 0.6.
    next_repeat = elapsed + kRepeatInterval;
    return direction;
  }
  return std::nullopt;
}

void PlayerSettingsMenu::open(const PlayerSettings& current, std::vector<SoundtrackTrackSummary> soundtrack,
                              const SettingsInput& input) {
  // The host's records are the application's to refresh; only the menu's
  // own state starts afresh.
  PlayerSettingsMenu fresh;
  // These three records must be copied or moved out before the assignment below, which overwrites
  // the whole menu with the fresh one.
  fresh.graphics = graphics;
  fresh.recording = std::move(recording);
  fresh.now_playing = now_playing;
  *this = std::move(fresh);
  settings = current;
  tracks = std::move(soundtrack);
  name_edit = settings.local_name;
  name_cursor = name_edit.size();
  notice = kHubNotice;
  // Keys and buttons already down when the screen opens are recorded as old, so they do not count
  // as new presses on the first frame.
  previous_keys = input.held_keys;
  previous_buttons = active_buttons(active_controller(input));
}

// One call per frame. Exactly one branch handles the input: first the wait for release, then a
// running capture, then the page. While a capture runs, keys that would navigate go to the capture
// instead.
std::optional<SettingsEvent> PlayerSettingsMenu::update(const SettingsInput& input, float delta) {
  std::optional<SettingsEvent> event;
  if (!armed) {
    // All input is ignored until a frame in which no navigation input is held. That frame only
    // arms the menu and yields no event; handling starts with the next one. Without this, the
    // press that opened the screen could also activate its first row.
    armed = !any_navigation_held(input);
    repeat.clear();
  } else if (keyboard_capture) {
    event = update_keyboard_capture(input);
  } else if (controller_capture) {
    event = update_controller_capture(input);
  } else if (page == SettingsPage::LocalPlayer) {
    event = edit_name(*this, input);
  } else {
    event = navigate(*this, input, delta);
  }
  // Done after the branches and in every one of them, including while unarmed. Moving it above
  // them would make each held key look old, and went_down would never be true.
  previous_keys = input.held_keys;
  previous_buttons = active_buttons(active_controller(input));
  return event;
}

// Does nothing on other pages, so a stray call cannot overwrite the saved name with old edit text.
std::optional<SettingsEvent> PlayerSettingsMenu::commit_name() {
  if (page != SettingsPage::LocalPlayer) return std::nullopt;
  settings.local_name = normalize_local_player_name(name_edit);
  // The page is changed here rather than through enter(), which would replace the saved-name
  // notice with the Hub's own.
  page = SettingsPage::Hub;
  selected = 0;
  repeat.clear();
  notice = kNameSavedNotice;
  return apply_event();
}

// The way pages are entered, apart from open() and commit_name(). It resets the selection, since a
// row number from one page means nothing on another, and stops a held left or right from carrying
// over.
void PlayerSettingsMenu::enter(SettingsPage p) {
  page = p;
  selected = 0;
  repeat.clear();
  notice = entry_notice(p, graphics.locked_by_environment);
  // Editing always starts from the saved name with the cursor at its end, so text left in the
  // buffer earlier does not come back.
  if (p == SettingsPage::LocalPlayer) {
    name_edit = settings.local_name;
    name_cursor = name_edit.size();
  }
}

// Moves one level up: the two libraries return to the page that opened them, the other pages to
// the Hub, and the Hub asks to close. The close is only an event; the menu keeps its state until
// its owner acts. The parent opens at row 0, not at the row that was left.
std::optional<SettingsEvent> PlayerSettingsMenu::back() {
  switch (page) {
    case SettingsPage::Hub: return tagged(SettingsEvent::Kind::Close);
    case SettingsPage::MusicLibrary: enter(SettingsPage::Audio); break;
    case SettingsPage::ClipLibrary: enter(SettingsPage::Recording); break;
    default: enter(SettingsPage::Hub); break;
  }
  return std::nullopt;
}

std::size_t PlayerSettingsMenu::option_count() const {
  switch (page) {
    case SettingsPage::Hub: return kHubDetails.size();
    case SettingsPage::LocalPlayer: return kLocalPlayerDetails.size();
    case SettingsPage::Audio: return kAudioDetails.size();
    case SettingsPage::MusicLibrary: return kLibraryDetails.size();
    case SettingsPage::Recording: return kRecordingDetails.size();
    case SettingsPage::ClipLibrary: return kClipDetails.size();
    case SettingsPage::Keyboard:
    case SettingsPage::Controller: return binding_option_count();
    case SettingsPage::Graphics: return kGraphicsDetails.size();
    case SettingsPage::CockpitCamera: return kCockpitDetails.size();
  }
  // Only for a value outside the enum; a count of 1 keeps the row arithmetic in navigate() valid.
  return 1;
}

// The event holds its own copy of all the settings, not a reference to the menu's. Later edits
// therefore do not alter an event already handed out, and each event is complete by itself.
SettingsEvent PlayerSettingsMenu::apply_event() const {
  SettingsEvent event = tagged(SettingsEvent::Kind::Save);
  event.settings = std::make_shared<const PlayerSettings>(settings);
  return event;
}

// Row numbers are literals that must match the order in labels() and the detail tables. The menu's
// own settings change first and the event then carries the result, so the rows show the new value
// without waiting for the save.
std::optional<SettingsEvent> PlayerSettingsMenu::activate_selected(const SettingsInput& input) {
  PlayerSettings& s = settings;
  switch (page) {
    case SettingsPage::Hub:
      if (selected < kHubTargets.size()) {
        enter(kHubTargets[selected]);
        return std::nullopt;
      }
      // The row after the last target, 7, is Back, which on the Hub returns the Close event.
      return selected == kHubTargets.size() ? back() : std::nullopt;
    case SettingsPage::LocalPlayer: return std::nullopt;
    case SettingsPage::Audio:
      switch (selected) {
        // Activate raises the value by 5 and stops at 100 instead of wrapping to 0; only left
        // lowers it. The two volume rows above have no activate action at all.
        case 2: s.doppler_flybys = stepped_percent(s.doppler_flybys, 5); return apply_event();
        case 3: s.playback_mode = cycled(s.playback_mode, 1, kPlaybackModes.size()); return apply_event();
        case 4: s.gameplay_music = cycled(s.gameplay_music, 1, kRoutings.size()); return apply_event();
        case 5: s.now_playing_notices = !s.now_playing_notices; return apply_event();
        case 6: enter(SettingsPage::MusicLibrary); return std::nullopt;
        case 7: return back();
        default: return std::nullopt;
      }
    case SettingsPage::MusicLibrary:
      switch (selected) {
        case 0: cycle_library_track(*this, 1); return std::nullopt;
        case 1:
          // With no valid track there is no id to play, so no command is sent.
          if (const SoundtrackTrackSummary* track = library_track(*this)) {
            return music_event(music::MusicCommandKind::Play, track->id);
          }
          return std::nullopt;
        case 2: return toggle_favourite(*this);
        case 3: return toggle_enabled(*this);
        case 4: return music_event(music::MusicCommandKind::Previous);
        case 5: return music_event(music::MusicCommandKind::Next);
        case 6: return music_event(music::MusicCommandKind::Replay);
        case 7: return back();
        default: return std::nullopt;
      }
    case SettingsPage::Recording:
      switch (selected) {
        // The same event both starts and stops. The menu does not track which one applies; the
        // row's wording comes from the recording snapshot.
        case 0: return tagged(SettingsEvent::Kind::ToggleRecording);
        case 1: s.recording_resolution = cycled(s.recording_resolution, 1, kResolutions.size()); return apply_event();
        case 2: s.recording_frame_rate = !s.recording_frame_rate; return apply_event();
        case 3: s.recording_quality = !s.recording_quality; return apply_event();
        // Row 4 (game audio) only says that this build records no sound.
        case 5: s.recording_indicator = !s.recording_indicator; return apply_event();
        case 6: s.recording_max_minutes = cycled_duration(s.recording_max_minutes, 1); return apply_event();
        case 7: enter(SettingsPage::ClipLibrary); return std::nullopt;
        case 8: return back();
        default: return std::nullopt;
      }
    case SettingsPage::ClipLibrary:
      switch (selected) {
        // The row that names the latest clip and the reveal row below it do the same thing.
        case 0:
        case 1: return recording_action(qorv_host_api::recording_action::kRevealLatestClip);
        case 2: return recording_action(qorv_host_api::recording_action::kOpenLibrary);
        case 3: return recording_action(qorv_host_api::recording_action::kShareLatestClip);
        case 4: return recording_action(qorv_host_api::recording_action::kOpenPrivacySettings);
        case 5: return back();
        default: return std::nullopt;
      }
    case SettingsPage::Keyboard:
    case SettingsPage::Controller: return binding_activate(input);
    case SettingsPage::Graphics:
      if (selected == 0) return graphics_step(1);
      return selected == 2 ? back() : std::nullopt;
    case SettingsPage::CockpitCamera:
      if (selected == 2) return back();
      // Activating either value row is the same as one step to the right, limits included.
      return adjust(1, input);
  }
  return std::nullopt;
}

std::optional<SettingsEvent> PlayerSettingsMenu::adjust(std::int8_t direction, const SettingsInput& input) {
  if (direction == 0) return std::nullopt;
  // Reduces the input to exactly one step either way, whatever its size, so the products below
  // cannot jump further.
  const int d = direction > 0 ? 1 : -1;
  PlayerSettings& s = settings;
  switch (page) {
    case SettingsPage::Hub:
    case SettingsPage::LocalPlayer:
    case SettingsPage::ClipLibrary: return std::nullopt;
    case SettingsPage::Audio:
      switch (selected) {
        case 0: s.music_volume = stepped_percent(s.music_volume, 5 * d); return apply_event();
        case 1: s.effects_volume = stepped_percent(s.effects_volume, 5 * d); return apply_event();
        case 2: s.doppler_flybys = stepped_percent(s.doppler_flybys, 5 * d); return apply_event();
        case 3: s.playback_mode = cycled(s.playback_mode, d, kPlaybackModes.size()); return apply_event();
        case 4: s.gameplay_music = cycled(s.gameplay_music, d, kRoutings.size()); return apply_event();
        // On/off rows take the direction as the value: right is on, left is off. A held direction
        // therefore settles, though each repeat still sends a save. Activate flips the value
        // instead.
        case 5: s.now_playing_notices = d > 0; return apply_event();
        default: return std::nullopt;
      }
    case SettingsPage::MusicLibrary:
      if (selected == 0) cycle_library_track(*this, d);
      return std::nullopt;
    case SettingsPage::Recording:
      switch (selected) {
        case 1: s.recording_resolution = cycled(s.recording_resolution, d, kResolutions.size()); return apply_event();
        // With two choices, one step either way lands on the other, so the direction is not used.
        // Holding left or right keeps flipping the value at each repeat.
        case 2: s.recording_frame_rate = !s.recording_frame_rate; return apply_event();
        case 3: s.recording_quality = !s.recording_quality; return apply_event();
        case 5: s.recording_indicator = d > 0; return apply_event();
        case 6: s.recording_max_minutes = cycled_duration(s.recording_max_minutes, d); return apply_event();
        default: return std::nullopt;
      }
    case SettingsPage::Keyboard:
    case SettingsPage::Controller: return binding_adjust(direction, input);
    case SettingsPage::Graphics: return selected == 0 ? std::optional(graphics_step(static_cast<std::int8_t>(d))) : std::nullopt;
    case SettingsPage::CockpitCamera:
      switch (selected) {
        case 0:
          // Moves by 2 and is clamped to 60..100, computed as int. A stored value outside the
          // range is pulled in at the first step: 50 moved right would be 52 and becomes 60.
          s.cockpit_field_of_view =
              static_cast<std::uint8_t>(std::clamp(static_cast<int>(s.cockpit_field_of_view) + 2 * d, 60, 100));
          return apply_event();
        case 1: s.impact_motion = stepped_percent(s.impact_motion, 5 * d); return apply_event();
        default: return std::nullopt;
      }
  }
  return std::nullopt;
}

// Each string is a label and a value joined by the separator, in row order. The list must be as
// long as option_count() says, or a row could be drawn that cannot be selected, or selected
// without being drawn.
std::vector<std::string> PlayerSettingsMenu::labels(const SettingsInput& input) const {
  const PlayerSettings& s = settings;
  const std::string back_label(kBackLabel);
  switch (page) {
    case SettingsPage::Hub:
      return {"LOCAL PLAYER NAME // " + upper_case(s.local_name),
              "AUDIO // MIX + MUSIC",
              "RECORDING // H.264 VIDEO",
              cat({"KEYBOARD // ", num(qorv_player_input::kActionCount), " ACTIONS"}),
              "CONTROLLER // HOT PLUG",
              "GRAPHICS // DISPLAY",
              "COCKPIT CAMERA // VIEW + MOTION",
              back_label};
    // Shows the text being edited, not the saved name, which changes only in commit_name().
    case SettingsPage::LocalPlayer: return {"LOCAL PLAYER NAME // " + upper_case(name_edit) + "_"};
    case SettingsPage::Audio:
      // The mode and routing names below use the stored value modulo the table length, so a stored
      // value outside the enum still indexes inside the table. cycled() uses the same rule, so
      // stepping continues from the name shown.
      return {cat({"MUSIC VOLUME // ", num(s.music_volume), "%"}),
              cat({"EFFECTS VOLUME // ", num(s.effects_volume), "%"}),
              s.doppler_flybys == 0 ? std::string("DOPPLER FLY-BYS // OFF")
                                    : cat({"DOPPLER FLY-BYS // ", num(s.doppler_flybys), "%"}),
              cat({"PLAYBACK MODE // ", kPlaybackModes[static_cast<std::size_t>(s.playback_mode) % 5]}),
              cat({"GAMEPLAY MUSIC // ", kRoutings[static_cast<std::size_t>(s.gameplay_music) % 3]}),
              cat({"NOW PLAYING NOTICES // ", on_off(s.now_playing_notices)}),
              "MUSIC LIBRARY // OPEN",
              back_label};
    case SettingsPage::MusicLibrary: {
      const SoundtrackTrackSummary* track = library_track(*this);
      // The index is zero-based and shown from 1. The 0/0 text covers both an empty track list and
      // an index outside it.
      std::string first = track == nullptr
                              ? std::string("TRACK 0/0 // UNAVAILABLE")
                              : cat({"TRACK ", num(library_index + 1), "/", num(tracks.size()), kSeparator,
                                     upper_case(track->title), kSeparator, upper_case(track->artist), kSeparator,
                                     frontend::settings::format_time(track->duration)});
      const bool favourite = track != nullptr && s.favourite_tracks.contains(track->id);
      const bool disabled = track != nullptr && s.disabled_tracks.contains(track->id);
      return {std::move(first),
              "PLAY NOW // ENTER",
              favourite ? "FAVOURITE // \u2605 YES" : "FAVOURITE // NO",
              disabled ? "TRACK ENABLED // NO" : "TRACK ENABLED // YES",
              "PREVIOUS TRACK // PAGE UP",
              "NEXT TRACK // PAGE DOWN",
              "REPLAY TRACK // HOME",
              back_label};
    }
    case SettingsPage::Recording: {
      const GameplayRecordingState state = recording.state;
      // Preparing counts as running, so the row already offers to stop before the elapsed clock
      // appears.
      const bool running = state == GameplayRecordingState::Preparing || state == GameplayRecordingState::Recording;
      const std::string status = state == GameplayRecordingState::Recording ? elapsed_clock(recording.elapsed_seconds)
                                                                            : std::string(recording_status(recording));
      return {cat({running ? "STOP RECORDING" : "START RECORDING", kSeparator, status}),
              cat({"RESOLUTION // ", kResolutions[static_cast<std::size_t>(s.recording_resolution) % 3]}),
              s.recording_frame_rate ? "FRAME RATE // 60 FPS" : "FRAME RATE // 30 FPS",
              s.recording_quality ? "QUALITY // HIGH" : "QUALITY // STANDARD",
              "GAME AUDIO // NOT RECORDED",
              cat({"RECORDING INDICATOR // ", on_off(s.recording_indicator)}),
              cat({"MAXIMUM DURATION // ", num(s.recording_max_minutes), " MIN"}),
              recording.latest_clip_path.empty() ? "CLIP LIBRARY // OPEN" : "CLIP LIBRARY // LATEST READY",
              back_label};
    }
    case SettingsPage::ClipLibrary:
      return {recording.latest_clip_path.empty() ? "LATEST CLIP // NONE" : "LATEST CLIP // REVEAL",
              "REVEAL LATEST // FINDER",
              "OPEN RECORDINGS FOLDER // OPEN",
              "SHARE LATEST // SHARE",
              "SCREEN RECORDING PRIVACY // SYSTEM",
              back_label};
    case SettingsPage::Keyboard:
    case SettingsPage::Controller: return binding_labels(input);
    case SettingsPage::Graphics: {
      const auto profile = static_cast<std::size_t>(graphics.requested);
      const auto tier = static_cast<std::size_t>(graphics.active_tier);
      // Unlike the settings above, an unexpected tier or profile is shown as UNKNOWN rather than
      // folded into range, since a wrong name would misreport what the renderer is doing.
      std::string active = cat({"ACTIVE THIS LAUNCH // ", tier < kTiers.size() ? kTiers[tier] : "UNKNOWN"});
      const std::vector<std::string> reasons = frontend::settings::graphics_fallback_reason_names(graphics.fallback_mask);
      for (std::size_t i = 0; i < reasons.size(); ++i) {
        // This adds a second separator to the row. As presentation_rows cuts only at the first,
        // the value reads, for example, HIGH // FALLBACK: HDR COLOR, GPU MEMORY.
        active += (i == 0 ? " // FALLBACK: " : ", ") + reasons[i];
      }
      return {cat({"QUALITY PROFILE // ", profile < kQualityProfiles.size() ? kQualityProfiles[profile] : "UNKNOWN"}),
              std::move(active), back_label};
    }
    case SettingsPage::CockpitCamera:
      return {cat({"VERTICAL FIELD OF VIEW // ", num(s.cockpit_field_of_view), "\u00b0"}),
              cat({"IMPACT MOTION // ", num(s.impact_motion), "%"}), back_label};
  }
  return {};
}

std::vector<SettingsRowPresentation> PlayerSettingsMenu::presentation_rows(const SettingsInput& input) const {
  const std::vector<std::string> details = row_details(*this);
  std::vector<SettingsRowPresentation> rows;
  for (std::string& text : labels(input)) {
    SettingsRowPresentation row;
    // Only the first separator divides the row, and in the name row that one belongs to the fixed
    // prefix. A player name that itself contains the separator thus stays whole in the value.
    const std::size_t cut = text.find(kSeparator);
    if (cut == std::string::npos) {
      row.label = std::move(text);
    } else {
      row.label = text.substr(0, cut);
      row.value = text.substr(cut + kSeparator.size());
    }
    // rows.size() is the index of the row being built, because it is pushed afterwards. A label
    // without a matching detail keeps its default one instead of reading past the end.
    if (rows.size() < details.size()) row.detail = details[rows.size()];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Only the Controller page has a changing badge. It is worked out from the input on each call, so
// plugging in or removing a controller shows at once. A connected device that is not a gamepad
// still counts as offline.
std::pair<std::string, std::uint8_t> PlayerSettingsMenu::presentation_badge(const SettingsInput& input) const {
  if (page != SettingsPage::Controller) return {"LOCAL PROFILE", 1};
  const qorv_host_api::HostController* controller = active_controller(input);
  if (controller != nullptr && controller->is_gamepad) return {"CONTROLLER ONLINE", 1};
  return {"CONTROLLER OFFLINE", 2};
}

std::optional<SettingsBannerPresentation> PlayerSettingsMenu::presentation_banner(const SettingsInput& input) const {
  switch (page) {
    case SettingsPage::Hub:
      return SettingsBannerPresentation{"PLAYER SETTINGS // MODE-SAFE IDENTITY",
                                        "Bindings and mix are shared by every mode. Your local name never replaces "
                                        "Official account identity.",
                                        0};
    case SettingsPage::LocalPlayer:
      return SettingsBannerPresentation{"LOCAL/LAN NAME // 24 GRAPHEMES MAXIMUM",
                                        "Used for offline, LAN and direct-connect play. Official play always uses the "
                                        "authenticated account handle.",
                                        0};
    case SettingsPage::MusicLibrary: {
      const std::uint8_t situation = now_playing.situation;
      // Both values are checked before use: the situation before it is cast to the enum and the
      // track before it indexes the list. If either is out of range, the standby banner below is
      // shown.
      if (situation < music::kSituationCount && now_playing.track < tracks.size()) {
        const SoundtrackTrackSummary& track = tracks[now_playing.track];
        return SettingsBannerPresentation{
            upper_case(track.title),
            cat({"NOW PLAYING // ", upper_case(music::situation_name(static_cast<music::MusicSituation>(situation))),
                 kSeparator, frontend::settings::format_time(now_playing.position), " / ",
                 frontend::settings::format_time(now_playing.duration), kSeparator, upper_case(track.artist)}),
            1};
      }
      return SettingsBannerPresentation{"SCORE STANDBY",
                                        "Choose an enabled track or return to an active music situation.", 2};
    }
    case SettingsPage::Recording: {
      SettingsBannerPresentation banner;
      switch (recording.state) {
        case GameplayRecordingState::Ready: banner = {"GAMEPLAY CAPTURE // READY", {}, 1}; break;
        case GameplayRecordingState::Preparing: banner = {"GAMEPLAY CAPTURE // PREPARING", {}, 0}; break;
        case GameplayRecordingState::Recording:
          banner = {"\u25cf  GAMEPLAY CAPTURE // RECORDING", {}, 1};
          break;
        case GameplayRecordingState::Finalizing: banner = {"GAMEPLAY CAPTURE // FINALIZING", {}, 0}; break;
        case GameplayRecordingState::Failed: banner = {"GAMEPLAY CAPTURE // NEEDS ATTENTION", {}, 2}; break;
        default: banner = {"GAMEPLAY CAPTURE // UNAVAILABLE", {}, 2}; break;
      }
      // The detail text has an order of precedence: an error first, then the latest clip, then the
      // general text. A failure is therefore not hidden by an older clip that is still available.
      if (!is_blank(recording.last_error)) {
        banner.detail = recording.last_error;
      } else if (!recording.latest_clip_path.empty()) {
        banner.detail = "LOCAL CLIP READY // " + recording.latest_clip_path;
      } else {
        banner.detail = "Only this game window is captured. Nothing uploads automatically.";
      }
      return banner;
    }
    case SettingsPage::ClipLibrary: {
      const std::string_view path = recording.latest_clip_path;
      const std::string name = upper_case(last_path_component(path));
      // The title and the clip's availability follow the path alone; nothing here checks that the
      // file still exists.
      if (path.empty()) {
        return SettingsBannerPresentation{"NO FINISHED CLIP",
                                          "Finish a recording before Reveal or Share becomes available.", 0};
      }
      // The name can be empty although the path is not, when the path ends in a slash.
      return SettingsBannerPresentation{name.empty() ? "NO FINISHED CLIP" : name,
                                        "LOCAL ONLY // REVEAL, OPEN OR SHARE EXPLICITLY", 1};
    }
    case SettingsPage::Controller: {
      const qorv_host_api::HostController* controller = active_controller(input);
      if (controller == nullptr) {
        return SettingsBannerPresentation{
            "NO CONTROLLER DETECTED",
            "Pair a controller in operating-system Bluetooth settings; hot-plug discovery needs no restart.", 2};
      }
      // A connected device without a standard mapping falls through to the last banner, which
      // still shows its name.
      if (controller->is_gamepad) {
        return SettingsBannerPresentation{upper_case(controller->name.as_str()),
                                          "STANDARD GAMEPAD MAPPING READY // KEYBOARD REMAINS ACTIVE", 1};
      }
      return SettingsBannerPresentation{
          upper_case(controller->name.as_str()),
          "Connected without a standard mapping. Keyboard remains active and authoritative.", 2};
    }
    case SettingsPage::Audio:
    case SettingsPage::Keyboard:
    case SettingsPage::Graphics:
    // These pages have no banner, which the empty result tells the caller.
    case SettingsPage::CockpitCamera: return std::nullopt;
  }
  return std::nullopt;
}

namespace frontend::settings {

// Writes minutes and two-digit seconds, with minutes unpadded, unlike elapsed_clock: 225.7 gives
// 3:45 and 5 gives 0:05. Negative, NaN, infinite and too large times all give 0:00, so a missing
// duration still prints.
std::string format_time(float seconds) {
  const double whole = std::floor(std::max(static_cast<double>(seconds), 0.0));
  // 2^64: the first count an unsigned 64-bit number cannot hold.
  const std::uint64_t s = std::isfinite(whole) && whole < 18446744073709551616.0 ? static_cast<std::uint64_t>(whole) : 0;
  return num(s / 60) + ":" + two_digits(s % 60);
}

// Names come out in bit order, followed by one entry for all the unnamed bits together. For 0x205,
// bits 0 and 2 give HDR COLOR and BLOOM FILTERING, and bit 9 gives UNKNOWN 0X200. A mask of zero
// gives an empty list.
std::vector<std::string> graphics_fallback_reason_names(std::uint32_t bits) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kFallbackReasons.size(); ++i) {
    if ((bits >> i) & 1u) names.emplace_back(kFallbackReasons[i]);
  }
  if (const std::uint32_t unknown = bits & kUnknownFallbackBits; unknown != 0) {
    // Eight characters hold any 32-bit value in hexadecimal, so the conversion cannot run out of
    // room and its error code need not be checked. to_chars writes no terminating zero, hence the
    // explicit length below.
    std::array<char, 8> hex{};
    const auto written = std::to_chars(hex.data(), hex.data() + hex.size(), unknown, 16).ptr;
    names.push_back("UNKNOWN 0X" + upper_case(std::string_view(hex.data(), static_cast<std::size_t>(written - hex.data()))));
  }
  return names;
}

}  // namespace frontend::settings

}  // namespace qorv_game_product
