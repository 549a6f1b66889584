#pragma once
// The presentation surface of the current scene camera: the view and
// projection that project world points onto the canvas.
#include <cstdint>
#include <optional>

#include "qorv_host_api/input_values.h"

namespace qorv_presentation {
struct Camera;
}

namespace qorv_game_product::match_ui::surface {

// None for a zero pixel size, an invalid camera or a non-finite result.
std::optional<qorv_host_api::PresentationSurfaceSnapshot> current_camera_surface(
    std::uint32_t width, std::uint32_t height, const qorv_presentation::Camera& camera);

}  // namespace qorv_game_product::match_ui::surface
