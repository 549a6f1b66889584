#pragma once
// PlayerSettingsMenu: the settings screen of the frontend. It edits a
// working copy of the player's settings on ten pages of text rows, driven by
// the frontend's navigation input, and hands every change out whole as a
// save event; it never writes storage itself. The keyboard and controller
// pages (binding capture, conflicts, resets, the controller choice) share
// the same page machinery (settings_bindings.cpp).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/music/catalogue.h"
#include "qorv_host_api/gameplay_recording.h"
#include "qorv_host_api/graphics_settings.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_player_input/actions.h"
#include "qorv_player_input/bindings.h"

namespace qorv_game_product {

namespace music {
struct MusicCommand;
}

using music::SoundtrackTrackSummary;
using qorv_player_input::ActionGroup;
using qorv_player_input::ControllerBinding;
using qorv_player_input::KeyboardBinding;
using qorv_player_input::QorvAction;

// What a settings page asks of the frontend.
struct SettingsEvent {
  enum class Kind : std::uint8_t { Close, Save, ToggleRecording, RecordingAction, GraphicsStep, Music };
  Kind kind = Kind::Close;
  std::shared_ptr<const PlayerSettings> settings;   // save
  std::uint8_t recording_action = 0;                // recording action 0..3
  std::int8_t direction = 0;                        // graphics step
  std::shared_ptr<const music::MusicCommand> music;  // music
};

// One action's state of the frame.
struct SettingsActionState {
  float value = 0.0f;  // 0..1
  bool held = false;
  bool pressed = false;  // went down this frame
};

// What the settings screen reads of one frame's input. The spans and the
// key set are the frame's; they stay valid for the call they are passed to.
struct SettingsInput {
  SettingsActionState menu_back;
  SettingsActionState up;
  SettingsActionState down;
  SettingsActionState left;
  SettingsActionState right;
  SettingsActionState activate;
  SettingsActionState erase;  // UiDelete
  SettingsActionState cancel;  // UiCancel
  // Bit k of word k / 64 is key code k (0..348 are used).
  std::array<std::uint64_t, qorv_host_api::kInputKeyWords> held_keys{};
  std::span<const char32_t> typed;  // at most 32
  std::span<const qorv_host_api::HostController> controllers;  // at most 16

  bool key_held(std::uint32_t code) const {
    return code < qorv_host_api::kInputKeyWords * 64 && ((held_keys[code / 64] >> (code % 64)) & 1u) != 0;
  }
};

class ClientApplication;
// The settings screen's input of this frame from the client (its actions,
// held keys, typed text and controllers); the spans stay valid until the
// client's next update.
SettingsInput settings_input(ClientApplication& client);

// Pages of the settings screen.
enum class SettingsPage : std::uint8_t {
  Hub = 0,
  LocalPlayer = 1,
  Audio = 2,
  MusicLibrary = 3,
  Recording = 4,
  ClipLibrary = 5,
  Keyboard = 6,
  Controller = 7,
  Graphics = 8,
  CockpitCamera = 9,
};

// LEFT / RIGHT with a press that acts at once, a first repeat after 0.36 s
// and then one every 0.18 s.
struct SettingsHorizontalRepeat {
  float elapsed = 0.0f;
  float next_repeat = 0.0f;
  std::int8_t direction = 0;  // -1 left, 0 none, +1 right

  void clear() { *this = SettingsHorizontalRepeat{}; }
  // The direction that fires this frame, if any: `left` and `right` are the
  // two actions' values, `delta` the frame time in seconds.
  std::optional<std::int8_t> step(float left, float right, float delta);
};

// One drawn row: the text before the first " // " of its label, the text
// after it (empty when none) and the row's description.
struct SettingsRowPresentation {
  std::string label;
  std::string value;
  std::string detail;
};

struct SettingsBannerPresentation {
  std::string title;
  std::string detail;
  std::uint8_t tone = 0;  // the drawing's palette index
};

// The music state shown on the music library page.
struct SettingsNowPlaying {
  std::size_t track = 0;  // index into the menu's tracks
  float position = 0.0f;  // seconds
  float duration = 0.0f;
  std::uint8_t situation = 255;  // MusicSituation, 255 none
};

struct PlayerSettingsMenu {
  // The soundtrack as it was when the screen opened.
  std::vector<SoundtrackTrackSummary> tracks;
  // The local player page's text and its cursor (a byte index on a
  // character boundary).
  std::string name_edit;
  std::size_t name_cursor = 0;
  // The working copy every page edits.
  PlayerSettings settings;
  // The host's graphics record and recorder snapshot, refreshed by the
  // application.
  qorv_host_api::GraphicsSettings graphics;
  qorv_host_api::GameplayRecordingSnapshot recording;
  SettingsNowPlaying now_playing;
  std::string notice = "ALL CHANGES SAVE TO THIS PLAYER PROFILE";
  std::size_t selected = 0;
  // The binding pages' action set.
  std::uint8_t action_page = 0;
  ActionGroup action_group = ActionGroup::Flight;
  std::size_t library_index = 0;
  // Capture bookkeeping: the keys held when a keyboard capture began, the
  // buttons and signed axes held when a controller capture began, the
  // previous frame's held keys, and the active controller's buttons of the
  // previous frame.
  std::array<std::uint64_t, qorv_host_api::kInputKeyWords> capture_held_keys{};
  std::uint16_t capture_held_buttons = 0;  // bit n = button n
  std::vector<std::pair<std::uint8_t, std::int8_t>> capture_held_axes;  // (axis, -1 or +1)
  std::array<std::uint64_t, qorv_host_api::kInputKeyWords> previous_keys{};
  std::uint16_t previous_buttons = 0;
  SettingsHorizontalRepeat repeat;
  bool armed = false;
  SettingsPage page = SettingsPage::Hub;
  std::optional<QorvAction> keyboard_capture;
  std::optional<QorvAction> controller_capture;

  // Opening: the whole menu reset onto a copy of `current`, the hub shown,
  // not armed, the previous keys taken from `input`.
  void open(const PlayerSettings& current, std::vector<SoundtrackTrackSummary> soundtrack,
            const SettingsInput& input);

  // One frame of the screen's input; the event for the frontend.
  std::optional<SettingsEvent> update(const SettingsInput& input, float delta);

  // Shows `page` on row 0 with its entry notice.
  void enter(SettingsPage page);
  // Close on the hub; otherwise the page above, and no event.
  std::optional<SettingsEvent> back();
  std::size_t option_count() const;
  std::optional<SettingsEvent> activate_selected(const SettingsInput& input);
  std::optional<SettingsEvent> adjust(std::int8_t direction, const SettingsInput& input);
  // Save with a copy of the working settings.
  SettingsEvent apply_event() const;
  // While the local player page shows: the typed name committed as leaving
  // the page with Back does (normalized, saved, the hub shown); none on any
  // other page.
  std::optional<SettingsEvent> commit_name();

  // One text per row of the current page.
  std::vector<std::string> labels(const SettingsInput& input) const;
  std::vector<SettingsRowPresentation> presentation_rows(const SettingsInput& input) const;
  // The badge's text and tone.
  std::pair<std::string, std::uint8_t> presentation_badge(const SettingsInput& input) const;
  std::optional<SettingsBannerPresentation> presentation_banner(const SettingsInput& input) const;

  // The binding pages (settings_bindings.cpp).
  std::vector<QorvAction> visible_actions() const;
  static std::string action_set_label(std::uint8_t page, ActionGroup group);
  void cycle_action_group(std::int8_t direction);
  std::optional<SettingsEvent> cycle_controller(std::int8_t direction, const SettingsInput& input);
  void reset_keyboard();
  void reset_controller();
  std::optional<SettingsEvent> clear_selected_binding();
  void begin_keyboard_capture(QorvAction action, const SettingsInput& input);
  void begin_controller_capture(QorvAction action, const SettingsInput& input);
  std::optional<SettingsEvent> commit_controller_binding(QorvAction action, ControllerBinding binding);
  std::optional<SettingsEvent> update_keyboard_capture(const SettingsInput& input);
  std::optional<SettingsEvent> update_controller_capture(const SettingsInput& input);
  // The controller the pages act on: the one the working settings name,
  // else the first with a standard mapping, else the first; none without
  // controllers.
  const qorv_host_api::HostController* active_controller(const SettingsInput& input) const;

  // The binding pages' rows, for the page dispatch above: labels, details,
  // the row count, activation and LEFT / RIGHT of pages 6 and 7.
  std::vector<std::string> binding_labels(const SettingsInput& input) const;
  std::vector<std::string> binding_details() const;
  std::size_t binding_option_count() const;
  std::optional<SettingsEvent> binding_activate(const SettingsInput& input);
  std::optional<SettingsEvent> binding_adjust(std::int8_t direction, const SettingsInput& input);
};

namespace frontend::settings {

// "2:37" for 157.76 s: whole minutes, a colon, two-digit seconds.
std::string format_time(float seconds);
// The names of the renderer's fallback reasons set in `bits`, in bit order,
// with "UNKNOWN 0X{V}" last for bits outside the known nine.
std::vector<std::string> graphics_fallback_reason_names(std::uint32_t bits);
// "SPACE", "F10", "W", "[", "MINUS" (the prompts' names of the punctuation
// keys), "KEY 260".
std::string key_label(std::uint16_t code);
// "{P} / {S}", one key's label, or "UNBOUND".
std::string keyboard_binding_label(const KeyboardBinding& binding);
// "SOUTH", "LEFTX -", "RIGHTTRIGGER +", "UNBOUND".
std::string controller_binding_label(const ControllerBinding& binding);

}  // namespace frontend::settings

}  // namespace qorv_game_product
