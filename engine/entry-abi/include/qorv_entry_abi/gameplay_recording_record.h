#pragma once
// The 2,360-byte gameplay recording snapshot record: the host zeroes it and the
// recorder fills it under its own lock; the logic decodes it into a
// GameplayRecordingSnapshot. Little-endian; layout in docs/window-services.md.
// The encoder writes whatever the fields say; the decoder applies every rule.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_host_api/gameplay_recording.h"

namespace qorv_entry_abi::recording_record {

inline constexpr std::size_t kSize = 2360;
inline constexpr std::size_t kSupported = 0;
inline constexpr std::size_t kState = 4;
inline constexpr std::size_t kElapsedSeconds = 8;
inline constexpr std::size_t kEncodedBytes = 16;
inline constexpr std::size_t kVideoFramesSubmitted = 24;
inline constexpr std::size_t kVideoFramesDropped = 32;
inline constexpr std::size_t kAudioBuffersSubmitted = 40;
inline constexpr std::size_t kAudioBuffersDropped = 48;
inline constexpr std::size_t kLatestClipPath = 56;
inline constexpr std::size_t kLibraryPath = 1080;
inline constexpr std::size_t kLastError = 2104;
inline constexpr std::size_t kPathBytes = 1024;
inline constexpr std::size_t kErrorBytes = 256;

using RecordBytes = std::array<std::uint8_t, kSize>;

// The record field by field; texts are NUL-terminated inside their fields.
struct GameplayRecordingRecord {
  std::uint32_t supported = 0;
  std::uint32_t state = 0;
  double elapsed_seconds = 0.0;
  std::uint64_t encoded_bytes = 0;
  std::uint64_t video_frames_submitted = 0;
  std::uint64_t video_frames_dropped = 0;
  std::uint64_t audio_buffers_submitted = 0;
  std::uint64_t audio_buffers_dropped = 0;
  std::array<char, kPathBytes> latest_clip_path{};
  std::array<char, kPathBytes> library_path{};
  std::array<char, kErrorBytes> last_error{};

  // Copies `text` into a field, cut to the field's size (so a text as long as
  // the field leaves no NUL).
  template <std::size_t N>
  static void set_text(std::array<char, N>& field, std::string_view text) {
    field.fill(0);
    text.copy(field.data(), N);
  }
};

void encode(const GameplayRecordingRecord& record, std::span<std::uint8_t, kSize> out);
RecordBytes encode(const GameplayRecordingRecord& record);

// The snapshot the record holds, or nothing when the supported flag is above
// 1, the state above 5, the elapsed time negative or not finite, or a text
// field has no NUL or is not UTF-8 before it. A zeroed record is an
// unsupported recorder in state Unavailable with empty texts.
std::optional<qorv_host_api::GameplayRecordingSnapshot> decode(std::span<const std::uint8_t, kSize> record);

}  // namespace qorv_entry_abi::recording_record
