#pragma once
// The gameplay recorder as the logic drives it: the start request, the
// recorder's state and its snapshot.
#include <cstdint>
#include <string>

namespace qorv_host_api {

// What a recording should be. The values cross unchanged; the recorder
// refuses a resolution above 2 or a quality or audio above 1.
struct GameplayRecordingRequest {
  // Largest output: 0 1280 x 720, 1 1920 x 1080, 2 3840 x 2160; the window is
  // fitted into it without enlarging.
  std::uint8_t resolution = 1;
  std::uint8_t frames_per_second = 60;  // 30 or 60
  std::uint8_t quality = 1;             // the recorder's bit-rate choice, 0 or 1
  std::uint8_t audio = 1;               // 1 records the game's audio, 0 the picture only
  std::uint16_t maximum_minutes = 30;   // 15, 30, 60 or 120
};

// Actions on recordings, passed to the recorder unchanged; any other number
// is refused by it.
namespace recording_action {
inline constexpr std::uint8_t kRevealLatestClip = 0;  // needs a latest clip that still exists
inline constexpr std::uint8_t kOpenLibrary = 1;       // created when missing
inline constexpr std::uint8_t kShareLatestClip = 2;   // needs a latest clip that still exists
inline constexpr std::uint8_t kOpenPrivacySettings = 3;
}  // namespace recording_action

enum class GameplayRecordingState : std::uint8_t {
  Unavailable = 0,
  Ready = 1,
  Preparing = 2,
  Recording = 3,
  Finalizing = 4,
  Failed = 5,
};

struct GameplayRecordingSnapshot {
  bool supported = false;
  GameplayRecordingState state = GameplayRecordingState::Unavailable;  // Unavailable when not supported
  double elapsed_seconds = 0.0;  // of the current clip; zero or positive, finite
  std::uint64_t encoded_bytes = 0;
  std::uint64_t video_frames_submitted = 0;
  std::uint64_t video_frames_dropped = 0;
  std::uint64_t audio_buffers_submitted = 0;
  std::uint64_t audio_buffers_dropped = 0;
  std::string latest_clip_path;  // UTF-8, at most 1,023 bytes; empty when none
  std::string library_path;      // UTF-8, at most 1,023 bytes
  std::string last_error;        // UTF-8, at most 255 bytes
  friend bool operator==(const GameplayRecordingSnapshot&, const GameplayRecordingSnapshot&) = default;
};

}  // namespace qorv_host_api
