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
// `text` in upper case (the full Unicode mapping: "ß" -> "SS").
std::string upper_case(std::string_view text);
// A float for the acceptance lines: a whole value with one decimal ("3.0",
// "-0.0"), else the shortest text that reads back to it ("0.018", "inf",
// "NaN").
std::string whole_float_text(float value);
// "1 MiB", "0 KiB", "2 GiB": the byte count in whole units.
std::string format_recording_bytes(std::uint64_t bytes);
// The detail line of the gameplay-capture status. This build's clips are
// software-encoded video without sound, and the line says so.
std::string recording_status_detail(const qorv_host_api::GameplayRecordingSnapshot& snapshot);

}  // namespace qorv_game_product::frontend::rendering
