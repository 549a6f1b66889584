#pragma once
// DesktopInputSnapshot: the 3,616-byte record of one frame's input that the
// desktop host captures and stores in the host context, and that read_input
// decodes into a HostInputSnapshot. Little-endian; layout in
// docs/input-snapshot.md. The encoder writes whatever the fields say, valid or
// not; the decoder applies every rule.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_host_api/host_input_snapshot.h"

namespace qorv_entry_abi::desktop_input {

inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 3616;
inline constexpr std::size_t kControllerBytes = 208;

// Offsets of the record's fields.
inline constexpr std::size_t kFocused = 8;
inline constexpr std::size_t kControllerCount = 12;
inline constexpr std::size_t kHeldKeys = 16;
inline constexpr std::size_t kControllers = 64;
inline constexpr std::size_t kFramebufferWidth = 3392;
inline constexpr std::size_t kFramebufferHeight = 3396;
inline constexpr std::size_t kPointerPresent = 3400;
inline constexpr std::size_t kPointerX = 3404;
inline constexpr std::size_t kPointerY = 3408;
inline constexpr std::size_t kPrimaryHeld = 3412;
inline constexpr std::size_t kPrimaryPressed = 3416;
inline constexpr std::size_t kPrimaryReleased = 3420;
inline constexpr std::size_t kScrollX = 3424;
inline constexpr std::size_t kScrollY = 3428;
inline constexpr std::size_t kTextCount = 3432;
inline constexpr std::size_t kText = 3436;
inline constexpr std::size_t kReserved = 3564;
inline constexpr std::size_t kPressedKeys = 3568;

// Offsets inside one controller entry.
namespace controller {
inline constexpr std::size_t kSlot = 0;
inline constexpr std::size_t kIsGamepad = 4;
inline constexpr std::size_t kHasState = 8;
inline constexpr std::size_t kNameLength = 12;
inline constexpr std::size_t kIdentifierLength = 16;
inline constexpr std::size_t kName = 20;
inline constexpr std::size_t kIdentifier = 116;
inline constexpr std::size_t kAxes = 180;
inline constexpr std::size_t kButtons = 204;
inline constexpr std::size_t kReserved = 206;
}  // namespace controller

using RecordBytes = std::array<std::uint8_t, kSize>;

// One controller entry as written.
struct ControllerEntry {
  std::uint32_t slot = 0;
  std::uint32_t is_gamepad = 0;
  std::uint32_t has_state = 0;
  std::uint32_t name_length = 0;
  std::uint32_t identifier_length = 0;
  std::array<std::uint8_t, 96> name{};
  std::array<std::uint8_t, 64> identifier{};
  std::array<float, 6> axes{};  // LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger
  std::uint16_t buttons = 0;    // GamepadButton bits
  std::uint16_t reserved = 0;

  // Copies up to 96 (64) bytes of `text` and sets the length to text's size,
  // which may then exceed what was copied.
  void set_name(std::string_view text);
  void set_identifier(std::string_view text);
};

// The record field by field.
struct DesktopInputSnapshot {
  std::uint32_t version = kVersion;
  std::uint32_t size = kSize;
  std::uint32_t focused = 0;
  std::uint32_t controller_count = 0;
  std::array<std::uint64_t, 6> held_keys{};
  std::array<ControllerEntry, 16> controllers{};
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  std::uint32_t pointer_present = 0;
  std::int32_t pointer_x = 0;
  std::int32_t pointer_y = 0;
  std::uint32_t primary_held = 0;
  std::uint32_t primary_pressed = 0;
  std::uint32_t primary_released = 0;
  float scroll_x = 0.0f;
  float scroll_y = 0.0f;
  std::uint32_t text_count = 0;
  std::array<std::uint32_t, 32> text{};
  std::uint32_t reserved = 0;
  // Keys whose press the host delivers in this frame, one press of a key a
  // frame; each is also set in held_keys.
  std::array<std::uint64_t, 6> pressed_keys{};
};

void encode(const DesktopInputSnapshot& record, std::span<std::uint8_t, kSize> out);
RecordBytes encode(const DesktopInputSnapshot& record);

// The checks the host makes before it stores a record: the header {1, 3616},
// focus at most 1 and at most 16 controllers.
bool host_accepts(std::span<const std::uint8_t, kSize> record);

// Decodes a record the host returned, applying every rule: header, flags of 0
// or 1, framebuffer sizes both zero or both non-zero, at most 16 controllers
// with distinct slots 0 to 15, names of 1 to 96 and identifiers of 1 to 64
// bytes of UTF-8, a zero reserved word, a gamepad state only on a gamepad and
// accepted by StandardGamepadState, finite scroll, at most 32 typed characters
// that are Unicode scalar values. Any broken rule is InvalidSnapshot. The
// pointer position is kept only when the pointer is present.
std::expected<qorv_host_api::HostInputSnapshot, qorv_host_api::HostInputError> decode(
    std::span<const std::uint8_t, kSize> record);

}  // namespace qorv_entry_abi::desktop_input
