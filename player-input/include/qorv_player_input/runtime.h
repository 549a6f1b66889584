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

  static InputRuntime defaults() { return {}; }

  const ActionState& state(QorvAction a) const { return actions[index(a)]; }

  // Advances the action states by one frame of input.
  void update(const qorv_host_api::HostInputSnapshot& snapshot);

  // Takes new player settings: the binding profile and the selected
  // controller (1 to 64 bytes; anything else selects none). Values, edges,
  // the fire arming and the latches start again, but each action's held
  // state stays as the previous frame's, so a key held through the change
  // gives no new `pressed` edge.
  void apply_settings(const InputBindingProfile& profile, std::optional<std::string_view> controller);
};

}  // namespace qorv_player_input
