// The window-side host functions: input, presentation surface, display
// metrics, local-lighting telemetry, exit request, graphics settings and
// gameplay recording, over the records in the host context.
#include "qorv_native/window_services.h"

#include <cstring>
#include <span>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/gameplay_recording_record.h"
#include "qorv_entry_abi/window_records.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_native/host_context.h"

namespace {

namespace b = qorv_entry_abi::bytes;
namespace ws = qorv_entry_abi::window_services;
namespace input = qorv_entry_abi::desktop_input;
using qorv_native::ApplicationHostContext;

constexpr std::uint32_t kInvalidArgument = 1;  // the host's status word after a refused record

// Does no null check of its own, so the callers test host before they read through the result.
ApplicationHostContext* context_of(void* host) { return static_cast<ApplicationHostContext*>(host); }

// Copies a held record: 0, 1 when none is held, 2 for a null record.
template <std::size_t N>
std::uint32_t copy_out(const std::array<std::uint8_t, N>& held, std::uint32_t holds, void* record) {
  // The null test comes before the holds test, so a null record is refused even when nothing is
  // held. The record needs room for N bytes, as no size is passed in, and it stays untouched
  // unless kRead is returned.
  if (record == nullptr) return ws::kRefused;
  if (holds == 0) return ws::kNothing;
  std::memcpy(record, held.data(), N);
  return ws::kRead;
}

}  // namespace

// The caller must fill in the first two words before the call: the version at offset 0 and the
// size at offset 4. They prove that the buffer has the expected layout before kSize bytes are
// written over it, those two words included. No flag records whether a snapshot was ever set, so a
// matching record gets kRead even before the first one.
extern "C" std::uint32_t qorvApplicationHostReadInputV1(void* host, void* record) noexcept {
  if (host == nullptr || record == nullptr || b::load_u32(record, 0) != input::kVersion ||
      b::load_u32(record, 4) != input::kSize) {
    return ws::kRefused;
  }
  std::memcpy(record, context_of(host)->input_snapshot.data(), input::kSize);
  return ws::kRead;
}

// Takes a snapshot whole or not at all: a refused record leaves the previous one in place for
// readers. The return value is 1 for stored and 0 for refused.
extern "C" std::uint32_t qorvApplicationHostSetInputSnapshotV1(void* host, const void* record) noexcept {
  if (host == nullptr) return 0;
  ApplicationHostContext* context = context_of(host);
  if (record == nullptr ||
      !input::host_accepts(std::span<const std::uint8_t, input::kSize>(static_cast<const std::uint8_t*>(record),
                                                                       input::kSize))) {
    // Only a refused record leaves a status behind, since a null host has nowhere to keep one. A
    // later success doesn't reset it.
    context->last_status = kInvalidArgument;
    return 0;
  }
  std::memcpy(context->input_snapshot.data(), record, input::kSize);
  return 1;
}

// The captured flag, not the content of the bytes, tells whether a surface is held; without it the
// caller gets kNothing.
extern "C" std::uint32_t qorvApplicationHostReadPresentationSurfaceV1(void* host, void* record) noexcept {
  if (host == nullptr) return ws::kRefused;
  const ApplicationHostContext* c = context_of(host);
  return copy_out(c->presentation_surface, c->presentation_surface_captured, record);
}

extern "C" std::uint32_t qorvApplicationHostReadDisplayMetricsV1(void* host, void* record) noexcept {
  if (host == nullptr) return ws::kRefused;
  const ApplicationHostContext* c = context_of(host);
  return copy_out(c->display_metrics, c->display_metrics_valid, record);
}

// Refuses a malformed record without disturbing the one already held. Unlike the input setter it
// leaves last_status alone, so the return value is the sole sign of a refusal.
extern "C" std::uint32_t qorvApplicationHostSetLocalLightingTelemetryV1(void* host, const void* record) noexcept {
  if (host == nullptr || record == nullptr) return 0;
  const std::span<const std::uint8_t, ws::kLocalLightingTelemetryBytes> bytes(
      static_cast<const std::uint8_t*>(record), ws::kLocalLightingTelemetryBytes);
  // Decoding serves only as the check; the copy below stores the raw bytes, so readers get exactly
  // what was handed in.
  if (!qorv_entry_abi::window_records::decode_local_lighting_telemetry(bytes).well_formed()) return 0;
  ApplicationHostContext* c = context_of(host);
  std::memcpy(c->local_lighting_telemetry.data(), record, ws::kLocalLightingTelemetryBytes);
  // Set after the copy and not cleared in these functions, so once one record has been accepted,
  // reads keep answering with the latest.
  c->local_lighting_telemetry_stored = 1;
  return 1;
}

extern "C" std::uint32_t qorvApplicationHostReadLocalLightingTelemetryV1(void* host, void* record) noexcept {
  if (host == nullptr) return ws::kRefused;
  const ApplicationHostContext* c = context_of(host);
  return copy_out(c->local_lighting_telemetry, c->local_lighting_telemetry_stored, record);
}

// Raises a flag and returns at once; the exit itself is left to whoever looks at the flag.
// Repeated requests have no further effect.
extern "C" void qorvApplicationHostRequestExitV1(void* host) noexcept {
  if (host != nullptr) context_of(host)->exit_requested = 1;
}

// Builds the record afresh on each call from two sources: the provider is asked for the requested
// quality and the lock, while the active tier and the fallback mask come from the context. The
// requested and active values can therefore differ.
extern "C" std::uint32_t qorvApplicationHostReadGraphicsSettingsV1(void* host, void* record) noexcept {
  if (host == nullptr || record == nullptr) return ws::kRefused;
  const ApplicationHostContext* c = context_of(host);
  const qorv_native::GraphicsPreferencesProvider& p = c->graphics_preferences;
  // Both callbacks are needed for a complete record, so if either is absent the buffer is left as
  // it was.
  if (p.requested_quality == nullptr || p.environment_locked == nullptr) return ws::kNothing;
  // The lock answer is reduced to 0 or 1, so a provider returning 5 is recorded as 1.
  const qorv_entry_abi::window_records::GraphicsSettingsRecord settings{
      p.requested_quality(p.context), c->graphics_active_tier, p.environment_locked(p.context) != 0 ? 1u : 0u,
      c->graphics_fallback_mask};
  qorv_entry_abi::window_records::encode_graphics_settings(
      settings, std::span<std::uint8_t, ws::kGraphicsSettingsBytes>(static_cast<std::uint8_t*>(record),
                                                                   ws::kGraphicsSettingsBytes));
  return ws::kRead;
}

// Reports a missing host and a missing save callback with the same status. Otherwise the provider
// judges the quality value, which is passed on unchecked.
extern "C" std::int32_t qorvApplicationHostSaveGraphicsQualityV1(void* host, std::uint32_t quality) noexcept {
  if (host == nullptr) return ws::kGraphicsUnconfigured;
  const qorv_native::GraphicsPreferencesProvider& p = context_of(host)->graphics_preferences;
  if (p.save_quality == nullptr) return ws::kGraphicsUnconfigured;
  const std::uint32_t saved = p.save_quality(p.context, quality);
  // Answers up to kGraphicsLocked pass through and anything larger becomes 0, so a caller doesn't
  // meet a status beyond that range.
  return saved <= static_cast<std::uint32_t>(ws::kGraphicsLocked) ? static_cast<std::int32_t>(saved) : 0;
}

extern "C" std::uint32_t qorvApplicationHostStartGameplayRecordingV1(void* host, std::uint32_t resolution,
                                                                     std::uint32_t frames_per_second,
                                                                     std::uint32_t quality, std::uint32_t audio,
                                                                     std::uint32_t maximum_minutes) noexcept {
  if (host == nullptr) return 0;
  const qorv_native::GameplayRecorderProvider& r = context_of(host)->gameplay_recorder;
  if (r.start == nullptr) return 0;
  // The provider reads the request by position: word 4 is fixed at 0 and the minutes go in word 5.
  // The array lives on this stack frame, so a provider that needs the values later must copy them
  // during the call.
  const std::uint32_t request[6] = {resolution, frames_per_second, quality, audio, 0, maximum_minutes};
  return r.start(r.context, request);
}

// Answers 0 when there is no recorder to stop; otherwise the provider's own answer is returned as
// it is.
extern "C" std::uint32_t qorvApplicationHostStopGameplayRecordingV1(void* host) noexcept {
  if (host == nullptr) return 0;
  const qorv_native::GameplayRecorderProvider& r = context_of(host)->gameplay_recorder;
  return r.stop == nullptr ? 0 : r.stop(r.context);
}

extern "C" std::uint32_t qorvApplicationHostReadGameplayRecordingV1(void* host, void* record) noexcept {
  if (host == nullptr || record == nullptr) return ws::kRefused;
  // Cleared before the provider is looked up, so without a snapshot callback the caller finds
  // zeros and not old bytes.
  std::memset(record, 0, ws::kRecordingSnapshotBytes);
  const qorv_native::GameplayRecorderProvider& r = context_of(host)->gameplay_recorder;
  // Only an answer of exactly 1 counts as a snapshot; any other value is reported as kNothing.
  if (r.snapshot == nullptr || r.snapshot(r.context, record) != 1) return ws::kNothing;
  return ws::kRead;
}

// The action number isn't checked here; the provider decides which actions it knows, and a missing
// provider answers 0.
extern "C" std::uint32_t qorvApplicationHostPerformGameplayRecordingActionV1(void* host,
                                                                             std::uint32_t action) noexcept {
  if (host == nullptr) return 0;
  const qorv_native::GameplayRecorderProvider& r = context_of(host)->gameplay_recorder;
  return r.perform_action == nullptr ? 0 : r.perform_action(r.context, action);
}
