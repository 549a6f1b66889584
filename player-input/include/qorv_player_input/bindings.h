#pragma once
// Keyboard and controller bindings of the 47 actions, the binding profile
// with the checks every change passes, and the stored input profile.
// Changes work on copies: a profile in use is never left invalid.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_player_input/actions.h"

namespace qorv_player_input {

// Key codes are the host's (GLFW) codes; the held-key set covers 0 to 383.
using KeyCode = std::uint16_t;

// True for the codes a binding may use (all below 349).
bool is_bindable_key(std::uint32_t code);

struct KeyboardBinding {
  std::optional<KeyCode> primary;
  std::optional<KeyCode> secondary;
  bool uses(KeyCode key) const { return primary == key || secondary == key; }
  bool empty() const { return !primary && !secondary; }
  friend bool operator==(const KeyboardBinding&, const KeyboardBinding&) = default;
};

inline constexpr std::uint8_t kControllerButtons = 15;  // buttons 0 to 14 of the standard mapping
inline constexpr std::uint8_t kControllerAxes = 6;      // axes 0 to 5

// One control of a standard gamepad, or none. The kind codes are fixed: 2 is
// a button, and of the two axis kinds the one with bit 0 set is the positive
// half.
struct ControllerBinding {
  enum class Kind : std::uint8_t { AxisNegative = 0, AxisPositive = 1, Button = 2, Unbound = 255 };
  Kind kind = Kind::Unbound;
  std::uint8_t index = 0;  // axis 0..5 or button 0..14

  static constexpr ControllerBinding unbound() { return {}; }
  static constexpr ControllerBinding button(std::uint8_t b) { return {Kind::Button, b}; }
  static constexpr ControllerBinding axis_negative(std::uint8_t a) { return {Kind::AxisNegative, a}; }
  static constexpr ControllerBinding axis_positive(std::uint8_t a) { return {Kind::AxisPositive, a}; }
  bool is_bound() const { return kind != Kind::Unbound; }
  friend bool operator==(const ControllerBinding&, const ControllerBinding&) = default;
};

// Why a binding profile is not valid. The settings pages word it.
struct InputBindingError {
  enum class Kind : std::uint8_t { RequiredActionUnbound, InvalidDeadZone, InvalidSensitivity };
  Kind kind;
  QorvAction action = QorvAction::MenuBack;  // RequiredActionUnbound only
  friend bool operator==(const InputBindingError&, const InputBindingError&) = default;
};

// "RequiredActionUnbound(UiUp)", "InvalidDeadZone", "InvalidSensitivity".
std::string debug_string(const InputBindingError& error);

inline constexpr float kDefaultDeadZone = 0.22f;
inline constexpr float kDefaultSensitivity = 1.0f;
inline constexpr float kMinDeadZone = 0.05f;
inline constexpr float kMaxDeadZone = 0.6f;
inline constexpr float kMinSensitivity = 0.5f;
inline constexpr float kMaxSensitivity = 2.0f;

struct InputBindingProfile {
  std::array<KeyboardBinding, kActionCount> keyboard{};
  float dead_zone = kDefaultDeadZone;
  float sensitivity = kDefaultSensitivity;
  std::array<ControllerBinding, kActionCount> controller{};

  // The compiled default bindings, dead zone 0.22 and sensitivity 1.0.
  static const InputBindingProfile& defaults();

  const KeyboardBinding& keys(QorvAction a) const { return keyboard[index(a)]; }
  const ControllerBinding& control(QorvAction a) const { return controller[index(a)]; }

  // The profile, or the first fault: dead zone (0.05..0.6), then
  // sensitivity (0.5..2.0), then the required actions in index order.
  std::expected<InputBindingProfile, InputBindingError> validate() const;
  // A copy with `action`'s keys replaced, if the copy is valid.
  std::expected<InputBindingProfile, InputBindingError> with_keyboard(QorvAction action,
                                                                      KeyboardBinding binding) const;
  // The same for a controller binding.
  std::expected<InputBindingProfile, InputBindingError> with_controller(QorvAction action,
                                                                        ControllerBinding binding) const;
  // The first action (index order) whose primary or secondary is `key`.
  // With `except`, that action itself and actions of another conflict class
  // are skipped.
  std::optional<QorvAction> keyboard_conflict(KeyCode key, std::optional<QorvAction> except) const;

  friend bool operator==(const InputBindingProfile&, const InputBindingProfile&) = default;
};

// Where an input profile came from.
enum class InputProfileOrigin : std::uint8_t {
  NoPreferenceStore = 0,  // the host offers no preference store
  NothingStored = 1,      // no profile line, or no text to decode
  Rejected = 2,           // a stored line that was not usable
  Stored = 3,             // decoded from a stored line
};

inline constexpr std::size_t kMaxControllerIdBytes = 64;
// The newest version of the profile line; this build writes it.
inline constexpr std::uint8_t kProfileLineVersion = 11;

// The stored form of the player's input settings.
struct PlayerInputProfile {
  InputBindingProfile bindings;
  std::optional<std::string> selected_controller;  // the host's GUID text, at most 64 bytes
  InputProfileOrigin origin = InputProfileOrigin::NothingStored;
  // The line's version: 1 to 11 with Stored; with Rejected the version of a
  // line written by a newer build (12 to 255), else 0.
  std::uint8_t version = 0;

  static PlayerInputProfile defaults(InputProfileOrigin origin);
  // The selected identifier when it is 1 to 64 bytes of UTF-8.
  std::optional<std::string_view> selected_controller_guid() const;
  // True for a line a newer build wrote: it is kept unless the player
  // agrees to replace it.
  bool written_by_newer_version() const {
    return origin == InputProfileOrigin::Rejected && version > kProfileLineVersion;
  }
  friend bool operator==(const PlayerInputProfile&, const PlayerInputProfile&) = default;
};

}  // namespace qorv_player_input
