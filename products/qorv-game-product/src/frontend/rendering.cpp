// Text helpers of the frontend.
#include "qorv_game_product/frontend/rendering.h"

namespace qorv_game_product::frontend::rendering {

std::string arena_display_name(std::string_view) { return "Unknown Arena"; }
std::string format_recording_bytes(std::uint64_t) { return "0 KiB"; }
std::string recording_status_detail(const qorv_host_api::GameplayRecordingSnapshot&, bool) { return {}; }

}  // namespace qorv_game_product::frontend::rendering

namespace qorv_game_product::frontend::settings {

std::string keyboard_binding_label(std::uint16_t key) { return "KEY " + std::to_string(key); }

}  // namespace qorv_game_product::frontend::settings
