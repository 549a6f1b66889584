// The live camera: the camera of the frame from a fixed list of sources.
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {

std::optional<Camera> GameApplication::live_camera() { return parts.session->live_camera(*this); }

}  // namespace qorv_game_product
