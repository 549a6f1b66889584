// The window-side operations of RawProductHost: input, presentation surface,
// display metrics, local-lighting telemetry, exit request, graphics settings,
// gameplay recording, clipboard and text measurement. Each calls one function
// of its group with the group's context and checks what comes back; an
// absent function gives the operation's unavailable answer without a call.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/window_records.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi {

namespace {

namespace ws = window_services;
namespace wr = window_records;
using qorv_host_api::ClipboardError;
using qorv_host_api::GraphicsQualitySave;
using qorv_host_api::HostGroup;
using qorv_host_api::HostInputError;

// A zeroed record of N bytes, 8-aligned, for one read.
template <std::size_t N>
struct Record {
  // Alignment 8 lets the other side write the record through a struct with 64-bit or pointer
  // fields. Zeroing means that a field the host leaves untouched decodes as 0.
  alignas(8) std::array<std::uint8_t, N> bytes{};
};

// A record of N bytes read through function `slot` of `group` (host, record)
// -> status: nothing without the function or for a status other than 0.
template <std::size_t N>
std::optional<Record<N>> read_record(const RawProductHost& host, HostGroup group, std::size_t slot = 0) {
  using ReadFunction = std::uint32_t (*)(void* host, void* record);
  // The default slot 0 suits groups whose read function comes first; a group with several
  // functions passes its slot by name.
  const auto read = host.function<ReadFunction>(group, slot);
  if (!read) return std::nullopt;
  Record<N> record;
  if (read(host.group(group).context, record.bytes.data()) != ws::kRead) return std::nullopt;
  return record;
}

}  // namespace

// Separates three outcomes: an error for a rejected or undecodable record, an empty optional when
// there is no function or no input, and a snapshot otherwise.
std::expected<std::optional<qorv_host_api::HostInputSnapshot>, HostInputError> RawProductHost::read_input() {
  const auto read = function<ws::ReadInputFunction>(HostGroup::Input, 0);
  if (!read) return std::nullopt;
  // 3,616 bytes: kept off the stack.
  auto record = std::make_unique<Record<desktop_input::kSize>>();
  // The version and size go in before the call, so the host can tell which record layout it is
  // asked to fill.
  bytes::store_u32(record->bytes.data(), 0, desktop_input::kVersion);
  bytes::store_u32(record->bytes.data(), 4, desktop_input::kSize);
  const std::uint32_t status = read(group(HostGroup::Input).context, record->bytes.data());
  if (status == ws::kNothing) return std::nullopt;
  // The raw status travels with the error, so the host's own reason is not lost.
  if (status != ws::kRead) return std::unexpected(HostInputError{HostInputError::Kind::HostRejected, status});
  auto snapshot = desktop_input::decode(record->bytes);
  if (!snapshot) return std::unexpected(snapshot.error());
  return std::optional(std::move(*snapshot));
}

// A surface that decodes but fails is_valid gives the same empty answer as a missing one, so
// callers have a single case to handle.
std::optional<qorv_host_api::PresentationSurfaceSnapshot> RawProductHost::read_presentation_surface() {
  const auto record = read_record<ws::kPresentationSurfaceBytes>(*this, HostGroup::PresentationSurface);
  if (!record) return std::nullopt;
  const auto surface = wr::decode_presentation_surface(record->bytes);
  if (!surface.is_valid()) return std::nullopt;
  return surface;
}

std::optional<qorv_host_api::DisplayMetrics> RawProductHost::read_display_metrics() {
  const auto record = read_record<ws::kDisplayMetricsBytes>(*this, HostGroup::DisplayMetrics);
  if (!record) return std::nullopt;
  const auto m = wr::decode_display_metrics(record->bytes);
  // One zero dimension discards the whole reading, so a caller can divide by any of the four. A
  // 1920 by 1080 framebuffer with a window width of 0, for example, gives nothing.
  if (m.framebuffer_width == 0 || m.framebuffer_height == 0 || m.window_width == 0 || m.window_height == 0) {
    return std::nullopt;
  }
  return m;
}

std::optional<qorv_host_api::LocalLightingTelemetry> RawProductHost::read_local_lighting_telemetry() {
  const auto record = read_record<ws::kLocalLightingTelemetryBytes>(*this, HostGroup::LocalLightingTelemetry);
  if (!record) return std::nullopt;
  const auto telemetry = wr::decode_local_lighting_telemetry(record->bytes);
  // A malformed record is dropped as a whole; no partly usable telemetry reaches the caller.
  if (!telemetry.well_formed()) return std::nullopt;
  return telemetry;
}

// True means that the request was delivered, not that the host will exit: nothing the function
// might report is looked at.
bool RawProductHost::request_exit() {
  const auto request = function<ws::RequestExitFunction>(HostGroup::ExitRequest, 0);
  if (!request) return false;
  request(group(HostGroup::ExitRequest).context);
  return true;
}

// Decodes in two steps, first the raw record and then the settings built from it. The slot is
// named because this group also holds the save function.
std::optional<qorv_host_api::GraphicsSettings> RawProductHost::graphics_settings() {
  const auto record = read_record<ws::kGraphicsSettingsBytes>(*this, HostGroup::GraphicsSettings, ws::kReadGraphicsSlot);
  if (!record) return std::nullopt;
  return wr::graphics_settings_from(wr::decode_graphics_settings(record->bytes));
}

// Unavailable covers both a missing function and a host that reports kGraphicsUnconfigured. A
// status outside the four known ones becomes Failed, so a new host code is not taken for success.
GraphicsQualitySave RawProductHost::save_graphics_quality(qorv_host_api::GraphicsQuality quality) {
  const auto save = function<ws::SaveGraphicsQualityFunction>(HostGroup::GraphicsSettings, ws::kSaveGraphicsSlot);
  if (!save) return GraphicsQualitySave::Unavailable;
  switch (save(group(HostGroup::GraphicsSettings).context, static_cast<std::uint32_t>(quality))) {
    case ws::kGraphicsUnconfigured: return GraphicsQualitySave::Unavailable;
    case ws::kGraphicsSaved: return GraphicsQualitySave::Saved;
    case ws::kGraphicsUnchanged: return GraphicsQualitySave::Unchanged;
    case ws::kGraphicsLocked: return GraphicsQualitySave::Locked;
    default: return GraphicsQualitySave::Failed;
  }
}

std::optional<qorv_host_api::GameplayRecordingSnapshot> RawProductHost::gameplay_recording_snapshot() {
  const auto read = function<ws::ReadRecordingFunction>(HostGroup::GameplayRecording, ws::kReadRecordingSlot);
  if (!read) return std::nullopt;
  // Allocated on the heap like the input record, so its size does not weigh on the caller's stack.
  auto record = std::make_unique<Record<recording_record::kSize>>();
  if (read(group(HostGroup::GameplayRecording).context, record->bytes.data()) != ws::kRead) return std::nullopt;
  return recording_record::decode(record->bytes);
}

// Gives one false for a missing function, a refused request and a host that did not start, so the
// caller cannot tell these apart.
bool RawProductHost::start_gameplay_recording(const qorv_host_api::GameplayRecordingRequest& request) {
  const auto start = function<ws::StartRecordingFunction>(HostGroup::GameplayRecording, ws::kStartRecordingSlot);
  if (!start) return false;
  const bool rate_ok = request.frames_per_second == 30 || request.frames_per_second == 60;
  const std::uint16_t m = request.maximum_minutes;
  // Only the rate and the duration are checked here. 60 frames for 120 minutes goes through, while
  // 60 frames for 45 minutes is refused without a call; resolution, quality and audio reach the
  // host as given.
  if (!rate_ok || (m != 15 && m != 30 && m != 60 && m != 120)) return false;
  return start(group(HostGroup::GameplayRecording).context, request.resolution, request.frames_per_second,
               request.quality, request.audio, request.maximum_minutes) == ws::kRecordingDone;
}

bool RawProductHost::stop_gameplay_recording() {
  const auto stop = function<ws::StopRecordingFunction>(HostGroup::GameplayRecording, ws::kStopRecordingSlot);
  // The null test comes first and short-circuits, so an absent function gives false without being
  // called.
  return stop && stop(group(HostGroup::GameplayRecording).context) == ws::kRecordingDone;
}

// The action number is passed on unchecked; whether it is a known action is for the host to answer
// through its status.
bool RawProductHost::perform_gameplay_recording_action(std::uint8_t action) {
  const auto perform =
      function<ws::PerformRecordingActionFunction>(HostGroup::GameplayRecording, ws::kRecordingActionSlot);
  return perform && perform(group(HostGroup::GameplayRecording).context, action) == ws::kRecordingDone;
}

std::expected<void, ClipboardError> RawProductHost::write_clipboard(std::string_view text) {
  // Tested before the lookup, so bad text is InvalidText even without a clipboard. Empty text is
  // refused, so this method cannot be used to clear the clipboard. A NUL would end the text early
  // for a reader that treats it as a C string.
  if (text.empty() || text.size() > qorv_host_api::kMaxClipboardBytes || text.find('\0') != std::string_view::npos) {
    return std::unexpected(ClipboardError::InvalidText);
  }
  const auto write = function<ws::WriteClipboardFunction>(HostGroup::Clipboard, ws::kWriteClipboardSlot);
  if (!write) return std::unexpected(ClipboardError::Unavailable);
  const std::uint32_t status =
      write(group(HostGroup::Clipboard).context, text.data(), static_cast<std::uint32_t>(text.size()));
  // The host's numbers are 0 for done, 1 for unavailable and 2 for bad text; all others become
  // Rejected. read_clipboard reads its status the same way.
  if (status == 0) return {};
  if (status == 1) return std::unexpected(ClipboardError::Unavailable);
  if (status == 2) return std::unexpected(ClipboardError::InvalidText);
  return std::unexpected(ClipboardError::Rejected);
}

// Returns an empty optional when the clipboard holds nothing, so the caller need not tell an empty
// string from an absent one.
std::expected<std::optional<std::string>, ClipboardError> RawProductHost::read_clipboard() {
  const auto read = function<ws::ReadClipboardFunction>(HostGroup::Clipboard, ws::kReadClipboardSlot);
  if (!read) return std::unexpected(ClipboardError::Unavailable);
  constexpr std::uint32_t kCapacity = qorv_host_api::kMaxClipboardBytes;
  // Sized to the full capacity up front because the host writes straight into the string's
  // storage; it is cut to the reported length afterwards.
  std::string text(kCapacity, '\0');
  std::uint32_t length = 0;
  const std::uint32_t status = read(group(HostGroup::Clipboard).context, text.data(), kCapacity, &length);
  if (status == 1) return std::unexpected(ClipboardError::Unavailable);
  if (status == 2) return std::unexpected(ClipboardError::InvalidText);
  if (status != 0) return std::unexpected(ClipboardError::Rejected);
  if (length == 0) return std::nullopt;
  // Must precede the resize: a length above the capacity would lengthen the string with NULs
  // instead of trimming it.
  if (length > kCapacity) return std::unexpected(ClipboardError::InvalidText);
  text.resize(length);
  // The host's bytes are checked again here, so a caller gets valid UTF-8 without NULs, whatever
  // the status claimed.
  if (!veva_varu::utf8::is_valid(text) || text.find('\0') != std::string::npos) {
    return std::unexpected(ClipboardError::InvalidText);
  }
  text.reserve(kCapacity);
  return std::optional(std::move(text));
}

std::optional<qorv_host_api::TextMeasurement> RawProductHost::measure_text(
    const qorv_host_api::TextMeasureRequest& request) {
  // An invalid request is turned away before it is encoded, so the host sees only requests that
  // passed is_valid.
  if (!request.is_valid()) return std::nullopt;
  const auto measure = function<ws::MeasureTextFunction>(HostGroup::TextMeasurement, 0);
  if (!measure) return std::nullopt;
  // Request and result use separate records, so the host can write its answer while still reading
  // the question.
  Record<ws::kTextMeasureRequestBytes> encoded;
  wr::encode_text_measure_request(request, encoded.bytes);
  Record<ws::kTextMeasurementBytes> result;
  if (measure(group(HostGroup::TextMeasurement).context, encoded.bytes.data(), result.bytes.data()) != 0) {
    return std::nullopt;
  }
  const auto measurement = wr::decode_text_measurement(result.bytes);
  // The result is compared with the request it answers, since a well-formed measurement can still
  // be impossible for that request.
  if (!qorv_host_api::measurement_fits(request, measurement)) return std::nullopt;
  return measurement;
}

}  // namespace qorv_entry_abi
