#pragma once
// The input of one frame as the logic reads it: window focus, framebuffer
// size, held keys, controllers, the pointer, scroll and typed text. Held
// inline: reading it every frame allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qorv_host_api/input_values.h"
#include "veva_varu/inline_text.h"

namespace qorv_host_api {

inline constexpr std::size_t kMaxInputControllers = 16;
inline constexpr std::size_t kMaxInputTextCharacters = 32;
inline constexpr std::size_t kInputKeyWords = 6;  // 384 bits; key codes 0 to 348 are used
inline constexpr std::size_t kMaxControllerNameBytes = 96;
inline constexpr std::size_t kMaxControllerIdentifierBytes = 64;

// One joystick of the frame.
struct HostController {
  std::uint8_t slot = 0;  // the joystick slot, 0 to 15; unique within a snapshot
  bool is_gamepad = false;
  veva_varu::InlineText<kMaxControllerNameBytes> name;              // 1 to 96 bytes
  veva_varu::InlineText<kMaxControllerIdentifierBytes> identifier;  // 1 to 64 bytes
  // The standard gamepad's axes and buttons, when it is a gamepad that
  // reported a state this frame.
  std::optional<StandardGamepadState> gamepad;
};

// Bits of HostInputSnapshot::pointer_flags.
namespace pointer_flag {
inline constexpr std::uint8_t kPresent = 0x1;
inline constexpr std::uint8_t kHeld = 0x2;      // primary button held
inline constexpr std::uint8_t kPressed = 0x4;   // primary button went down this frame
inline constexpr std::uint8_t kReleased = 0x8;  // primary button went up this frame
}  // namespace pointer_flag

struct HostInputSnapshot {
  bool focused = false;
  // Framebuffer pixels; both 0 (no framebuffer) or both non-zero.
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  // Bit k of word k / 64 is key code k, set only while focused.
  std::array<std::uint64_t, kInputKeyWords> held_keys{};
  // Keys pressed this frame, the same bits: the host delivers each press of
  // a key in a frame of its own, so presses quicker than the frames are
  // each seen; a pressed key is also held.
  std::array<std::uint64_t, kInputKeyWords> pressed_keys{};
  std::array<HostController, kMaxInputControllers> controllers{};  // the first controller_count
  std::uint8_t controller_count = 0;
  std::uint8_t pointer_flags = 0;  // pointer_flag bits
  // Framebuffer pixels; (0, 0) unless the pointer is present.
  std::int32_t pointer_x = 0;
  std::int32_t pointer_y = 0;
  // Scroll accumulated since the last capture; finite.
  float scroll_x = 0.0f;
  float scroll_y = 0.0f;
  std::array<char32_t, kMaxInputTextCharacters> text{};  // Unicode scalar values; the first text_count
  std::uint8_t text_count = 0;

  bool key_held(std::uint32_t key_code) const;
  bool key_pressed(std::uint32_t key_code) const;
  // How many key bits are set.
  std::uint32_t held_key_count() const;
  std::span<const HostController> controller_list() const { return {controllers.data(), controller_count}; }
  std::span<const char32_t> text_characters() const { return {text.data(), text_count}; }
};

// Why read_input gave no snapshot although the host has an input service.
struct HostInputError {
  enum class Kind : std::uint8_t {
    HostRejected,     // the host answered a status other than 0 and 1
    InvalidSnapshot,  // the host's record broke a rule of the input record
  };
  Kind kind;
  std::uint32_t status = 0;  // HostRejected only
  friend bool operator==(const HostInputError&, const HostInputError&) = default;
};

// "input host rejected the read with status N", "input snapshot from the host
// is invalid".
std::string error_text(const HostInputError& error);
// "HostRejected { status: N }", "InvalidSnapshot".
std::string debug_string(const HostInputError& error);

}  // namespace qorv_host_api
