#pragma once
// The input runtime: once per frame the host's input snapshot becomes the
// states of the 47 actions through the player's binding profile.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_player_input/actions.h"
#include "qorv_player_input/bindings.h"

namespace qorv_player_input {

// An action counts as held from this value on.
inline constexpr float kHeldThreshold = 0.42f;

struct ActionState {
  float value = 0.0f;  // 0..1
  bool held = false;   // value >= 0.42
  bool pressed = false;
  bool released = false;
  friend bool operator==(const ActionState&, const ActionState&) = default;
};

// The chosen controller's maker, from its display name; the prompts name
// buttons by it.
enum class ControllerFamily : std::uint8_t { PlayStation = 0, Xbox = 1, Nintendo = 2, Standard = 3 };

// The family a controller's display name names ("DualSense" is
// PlayStation); Standard for no match or a name that is not UTF-8.
ControllerFamily classify_controller(std::string_view name);

// controller_mapping values.
inline constexpr std::uint8_t kControllerUnmapped = 0;
inline constexpr std::uint8_t kControllerMapped = 1;
inline constexpr std::uint8_t kNoController = 2;

// The device the player last used: the keyboard (with the pointer) or the
// chosen controller.
enum class InputDevice : std::uint8_t { Keyboard = 0, Controller = 1 };

struct InputRuntime {
  std::array<ActionState, kActionCount> actions{};
  bool fire_armed = false;  // PrimaryFire counts this frame
  std::uint8_t controller_mapping = kNoController;
  ControllerFamily controller_family = ControllerFamily::Standard;  // while controller_mapping is 1
  InputBindingProfile binding_profile = InputBindingProfile::defaults();
  std::optional<std::string> selected_controller;  // 1 to 64 bytes

  // Latches kept from frame to frame.
  bool dpad_latch = false;            // d-pad down was seen: d-pad left is ignored
  std::uint8_t dpad_latch_frames = 0;  // frames with the d-pad released, 0 to 255
  bool fire_latch = false;             // the fire control was seen released
  std::uint8_t previous_presence = 0;  // 0 none, 1 unmapped, 2 mapped without state, 3 mapped with state

  // The active device. A key or pointer press makes the keyboard active; a
  // controller becomes active when it starts giving input (a button goes
  // down, or a bound stick or trigger leaves its rest). Without a mapped
  // controller the keyboard is active; an unfocused frame changes nothing.
  InputDevice active_device = InputDevice::Keyboard;
  std::array<std::uint64_t, qorv_host_api::kInputKeyWords> previous_keys{};
  std::uint16_t previous_buttons = 0;
  bool controller_engaged = false;  // the controller gave input last frame

  static InputRuntime defaults() { return {}; }

  const ActionState& state(QorvAction a) const { return actions[index(a)]; }

  // The chosen controller's family while it is the active device; none
  // while the keyboard is.
  std::optional<ControllerFamily> active_controller() const;

  // Advances the action states by one frame of input.
  void update(const qorv_host_api::HostInputSnapshot& snapshot);

  // Takes new player settings: the binding profile and the selected
  // controller (1 to 64 bytes; anything else selects none). Values, edges,
  // the fire arming and the latches start again, but each action's held
  // state stays as the previous frame's, so a key held through the change
  // gives no new `pressed` edge. The active device stays: the player's hands
  // have not moved.
  void apply_settings(const InputBindingProfile& profile, std::optional<std::string_view> controller);
};

}  // namespace qorv_player_input
