// The presentation surface of the scene camera.
#include "qorv_game_product/match_ui/surface.h"

#include "qorv_presentation/camera.h"

namespace qorv_game_product::match_ui::surface {

std::optional<qorv_host_api::PresentationSurfaceSnapshot> current_camera_surface(std::uint32_t, std::uint32_t,
                                                                                 const qorv_presentation::Camera&) {
  return std::nullopt;
}

}  // namespace qorv_game_product::match_ui::surface
