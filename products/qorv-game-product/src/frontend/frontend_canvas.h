#pragma once
// The frontend's interface canvas as the pointer reaches it: 2048 x 1152
// units, scaled uniformly into the window and centred.
#include <array>
#include <optional>

namespace qorv_game_product {

class ClientApplication;
struct PointerState;

namespace frontend {

inline constexpr float kCanvasWidth = 2048.0f;
inline constexpr float kCanvasHeight = 1152.0f;

// The pointer's window point on the canvas, or none outside it (or on a
// surface without extent).
std::optional<std::array<float, 2>> to_canvas(const PointerState& pointer);
// The canvas point of this frame's primary-button release over a valid
// surface; none without one, or off the canvas.
std::optional<std::array<float, 2>> released_point(ClientApplication& client);

}  // namespace frontend
}  // namespace qorv_game_product
