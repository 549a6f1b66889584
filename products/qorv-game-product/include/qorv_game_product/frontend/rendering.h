#pragma once
// Text helpers the frontend shares with the match interface and the
// interface layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_host_api/gameplay_recording.h"

namespace qorv_game_product::frontend::rendering {

// "shattered-crown" -> "Shattered Crown"; "Unknown Arena" when no word is
// left.
std::string arena_display_name(std::string_view arena_id);
// "1 MiB", "0 KiB", "2 GiB": the byte count in whole units.
std::string format_recording_bytes(std::uint64_t bytes);
// The detail line of the gameplay-capture status.
std::string recording_status_detail(const qorv_host_api::GameplayRecordingSnapshot& snapshot, bool game_audio);

}  // namespace qorv_game_product::frontend::rendering

namespace qorv_game_product::frontend::settings {

// The label of a keyboard binding (GLFW key code).
std::string keyboard_binding_label(std::uint16_t key);

}  // namespace qorv_game_product::frontend::settings
