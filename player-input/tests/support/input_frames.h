#pragma once
// Host input snapshots for the runtime's tests and benchmark: held and
// pressed keys and controllers built up one call at a time.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "qorv_host_api/host_input_snapshot.h"

namespace qorv_player_input::testing {

class Frame {
 public:
  Frame() { snapshot_.focused = true; }
  Frame& unfocused() {
    snapshot_.focused = false;
    return *this;
  }
  Frame& keys(std::initializer_list<std::uint32_t> codes) {
    for (const std::uint32_t code : codes) snapshot_.held_keys[code / 64] |= std::uint64_t{1} << (code % 64);
    return *this;
  }
  // Keys whose press the host delivers this frame (held as well).
  Frame& presses(std::initializer_list<std::uint32_t> codes) {
    for (const std::uint32_t code : codes) snapshot_.pressed_keys[code / 64] |= std::uint64_t{1} << (code % 64);
    return keys(codes);
  }
  // The pointer's primary button went down this frame.
  Frame& click() {
    snapshot_.pointer_flags = qorv_host_api::pointer_flag::kPresent | qorv_host_api::pointer_flag::kHeld |
                              qorv_host_api::pointer_flag::kPressed;
    return *this;
  }
  // A standard gamepad with a state this frame.
  Frame& pad(std::string_view name, std::string_view id, std::array<float, 6> axes = {}, std::uint16_t buttons = 0) {
    auto& c = add(name, id, true);
    c.gamepad = qorv_host_api::StandardGamepadState::try_new(axes, buttons).value();
    return *this;
  }
  // A gamepad that reported no state, or a joystick without the mapping.
  Frame& stateless_pad(std::string_view name, std::string_view id) {
    add(name, id, true);
    return *this;
  }
  Frame& joystick(std::string_view name, std::string_view id) {
    add(name, id, false);
    return *this;
  }
  const qorv_host_api::HostInputSnapshot& get() const { return snapshot_; }
  operator const qorv_host_api::HostInputSnapshot&() const { return snapshot_; }

 private:
  qorv_host_api::HostController& add(std::string_view name, std::string_view id, bool gamepad) {
    auto& c = snapshot_.controllers[snapshot_.controller_count];
    c.slot = snapshot_.controller_count++;
    c.is_gamepad = gamepad;
    c.name = veva_varu::InlineText<qorv_host_api::kMaxControllerNameBytes>::from_str(name).value();
    c.identifier = veva_varu::InlineText<qorv_host_api::kMaxControllerIdentifierBytes>::from_str(id).value();
    return c;
  }
  qorv_host_api::HostInputSnapshot snapshot_;
};

inline constexpr std::uint16_t button(std::uint8_t b) { return static_cast<std::uint16_t>(1u << b); }

}  // namespace qorv_player_input::testing
