/*
 * Checks gamepad input and presentation surface values before use. A gamepad state is filled only
 * after its axes and then its buttons pass, while a surface snapshot is simply tested in place.
 */
#include "qorv_host_api/input_values.h"

#include <algorithm>
#include <cmath>

namespace qorv_host_api {

std::expected<StandardGamepadState, GamepadStateError> StandardGamepadState::try_new(const std::array<float, 6>& axes,
                                                                                     std::uint16_t buttons) {
  for (std::size_t i = 0; i < axes.size(); ++i) {
    // NaN fails the comparison and so the test.
    if (!(std::isfinite(axes[i]) && std::fabs(axes[i]) <= 1.0f)) {
      // Reports the first bad axis by index: 1.5 in axes[2] gives Axis with index 2.
      return std::unexpected(GamepadStateError{GamepadStateError::Kind::Axis, static_cast<std::uint8_t>(i)});
    }
  }
  // The top bit must be clear, leaving bits 0 to 14; the error carries the whole button word.
  if (buttons & 0x8000u) return std::unexpected(GamepadStateError{GamepadStateError::Kind::Buttons, 0, buttons});
  StandardGamepadState state;
  state.axes_ = axes;
  state.buttons_ = buttons;
  return state;
}

bool PresentationSurfaceSnapshot::is_valid() const {
  const auto finite = [](float f) { return std::isfinite(f); };
  return pixel_width != 0 && pixel_height != 0 && std::all_of(view.begin(), view.end(), finite) &&
         std::all_of(projection.begin(), projection.end(), finite) &&
         std::all_of(camera_position.begin(), camera_position.end(), finite) &&
         std::all_of(camera_forward.begin(), camera_forward.end(), finite) && std::isfinite(heading_degrees);
}

}  // namespace qorv_host_api
