#pragma once
// Values of the input and presentation-side services: one standard gamepad's
// state and the snapshot of the presentation surface.
#include <array>
#include <cstdint>
#include <expected>

namespace qorv_host_api {

// The fifteen buttons of a standard gamepad, as bit numbers of the mask.
enum class GamepadButton : std::uint8_t {
  South = 0, East = 1, West = 2, North = 3, LeftBumper = 4, RightBumper = 5, Back = 6, Start = 7,
  Guide = 8, LeftStick = 9, RightStick = 10, DpadUp = 11, DpadRight = 12, DpadDown = 13, DpadLeft = 14,
};

// The axes in their order inside StandardGamepadState::axes.
enum class GamepadAxis : std::uint8_t { LeftX = 0, LeftY = 1, RightX = 2, RightY = 3, LeftTrigger = 4, RightTrigger = 5 };

// Why a gamepad state was refused: the first bad axis, or the whole mask when
// bit 15 is set.
struct GamepadStateError {
  enum class Kind : std::uint8_t { Axis, Buttons };
  Kind kind;
  std::uint8_t axis = 0;        // 0 to 5, for Axis
  std::uint16_t buttons = 0;    // the refused mask, for Buttons
  friend bool operator==(const GamepadStateError&, const GamepadStateError&) = default;
};

// One standard gamepad: six axes in -1..1 (finite) and fifteen buttons.
class StandardGamepadState {
 public:
  static std::expected<StandardGamepadState, GamepadStateError> try_new(const std::array<float, 6>& axes,
                                                                        std::uint16_t buttons);
  float axis(GamepadAxis a) const { return axes_[static_cast<std::size_t>(a)]; }
  bool pressed(GamepadButton b) const { return (buttons_ >> static_cast<unsigned>(b)) & 1u; }
  std::uint16_t buttons() const { return buttons_; }

 private:
  std::array<float, 6> axes_{};
  std::uint16_t buttons_ = 0;
};

// Where the presentation surface is and how it is viewed. Matrices are
// column-major 4x4; the heading is in degrees.
struct PresentationSurfaceSnapshot {
  std::array<float, 16> view{};
  std::array<float, 16> projection{};
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::array<float, 3> camera_position{};
  std::array<float, 3> camera_forward{};
  float heading_degrees = 0.0f;

  // Non-zero size and every float finite.
  bool is_valid() const;
};

}  // namespace qorv_host_api
