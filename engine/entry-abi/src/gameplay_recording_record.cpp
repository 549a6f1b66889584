/*
 * Translates a gameplay recording status between a fixed-size byte record and the typed snapshot
 * the host API uses. The encoders place each field at its own offset and do not judge the values,
 * while decode yields a snapshot only if the flag, state, time and texts pass its checks. Both
 * directions use the same offset constants, so a field has to move for both at once.
 */
#include "qorv_entry_abi/gameplay_recording_record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi::recording_record {

namespace {

namespace b = bytes;
using qorv_host_api::GameplayRecordingSnapshot;
using qorv_host_api::GameplayRecordingState;

// Upper bound decode applies before it casts the number to the enum. A state numbered 6 would be
// refused until this is raised.
constexpr std::uint32_t kMaxState = 5;

template <std::size_t N>
void store_text(std::uint8_t* out, std::size_t offset, const std::array<char, N>& field) {
  std::copy(field.begin(), field.end(), out + offset);
}

// The text before the field's first NUL, when there is one and the text is
// UTF-8.
std::optional<std::string> text_field(const std::uint8_t* record, std::size_t offset, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(record + offset);
  const auto* end = std::find(begin, begin + size, '\0');
  // A field with no NUL is refused rather than cut, so a text can fill at most size - 1 bytes.
  if (end == begin + size) return std::nullopt;
  const std::string_view text(begin, static_cast<std::size_t>(end - begin));
  if (!veva_varu::utf8::is_valid(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

void encode(const GameplayRecordingRecord& r, std::span<std::uint8_t, kSize> out) {
  std::uint8_t* p = out.data();
  // Bytes that no store below covers become zero instead of keeping what the caller's buffer held.
  std::fill(out.begin(), out.end(), 0);
  b::store_u32(p, kSupported, r.supported);
  b::store_u32(p, kState, r.state);
  b::store_u64(p, kElapsedSeconds, std::bit_cast<std::uint64_t>(r.elapsed_seconds));
  b::store_u64(p, kEncodedBytes, r.encoded_bytes);
  b::store_u64(p, kVideoFramesSubmitted, r.video_frames_submitted);
  b::store_u64(p, kVideoFramesDropped, r.video_frames_dropped);
  b::store_u64(p, kAudioBuffersSubmitted, r.audio_buffers_submitted);
  b::store_u64(p, kAudioBuffersDropped, r.audio_buffers_dropped);
  store_text(p, kLatestClipPath, r.latest_clip_path);
  store_text(p, kLibraryPath, r.library_path);
  store_text(p, kLastError, r.last_error);
}

RecordBytes encode(const GameplayRecordingRecord& record) {
  RecordBytes out{};
  encode(record, out);
  return out;
}

std::optional<GameplayRecordingSnapshot> decode(std::span<const std::uint8_t, kSize> record) {
  const std::uint8_t* p = record.data();
  const std::uint32_t supported = b::load_u32(p, kSupported);
  const std::uint32_t state = b::load_u32(p, kState);
  const double elapsed = std::bit_cast<double>(b::load_u64(p, kElapsedSeconds));
  // The isfinite test is needed beside the sign test: NaN < 0.0 is false, so NaN would otherwise
  // pass.
  if (supported > 1 || state > kMaxState || !std::isfinite(elapsed) || elapsed < 0.0) return std::nullopt;
  auto latest = text_field(p, kLatestClipPath, kPathBytes);
  auto library = text_field(p, kLibraryPath, kPathBytes);
  auto error = text_field(p, kLastError, kErrorBytes);
  // One bad text refuses the whole record, which also makes the dereferences below valid.
  if (!latest || !library || !error) return std::nullopt;
  GameplayRecordingSnapshot s;
  s.supported = supported == 1;
  s.state = static_cast<GameplayRecordingState>(state);
  s.elapsed_seconds = elapsed;
  s.encoded_bytes = b::load_u64(p, kEncodedBytes);
  s.video_frames_submitted = b::load_u64(p, kVideoFramesSubmitted);
  s.video_frames_dropped = b::load_u64(p, kVideoFramesDropped);
  s.audio_buffers_submitted = b::load_u64(p, kAudioBuffersSubmitted);
  s.audio_buffers_dropped = b::load_u64(p, kAudioBuffersDropped);
  s.latest_clip_path = std::move(*latest);
  s.library_path = std::move(*library);
  s.last_error = std::move(*error);
  return s;
}

}  // namespace qorv_entry_abi::recording_record
