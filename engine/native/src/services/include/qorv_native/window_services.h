#pragma once
// The host functions of the window-side groups (types, slots and statuses in
// qorv_entry_abi/window_service_functions.h) and the two setters through
// which the desktop host stores each frame's input and lighting telemetry.
// Each takes the host context first; main thread only. Graphics and recording
// forward to the providers in the context and without them answer as the
// headless host does: graphics read 1 and save -1, recording start, stop and
// action 0, recording read 1.
#include <cstdint>

extern "C" {
// Copies the stored input snapshot over `record`, whose header must read
// {1, 3616}: 0, else 2.
std::uint32_t qorvApplicationHostReadInputV1(void* host, void* record) noexcept;
// Stores a captured record when its header is {1, 3616}, its focus flag at
// most 1 and its controller count at most 16: 1. Otherwise the previous
// snapshot stays, the host's status word becomes 1 and 0 is returned.
std::uint32_t qorvApplicationHostSetInputSnapshotV1(void* host, const void* record) noexcept;
// The 164-byte surface when it was captured this frame: 0, else 1 (2 for a
// null record).
std::uint32_t qorvApplicationHostReadPresentationSurfaceV1(void* host, void* record) noexcept;
// The 16-byte display metrics when valid: 0, else 1 (2 for a null record).
std::uint32_t qorvApplicationHostReadDisplayMetricsV1(void* host, void* record) noexcept;
// Stores the 44-byte telemetry when every rule of it holds: 1, else 0.
std::uint32_t qorvApplicationHostSetLocalLightingTelemetryV1(void* host, const void* record) noexcept;
// The stored telemetry: 0, else 1 (2 for a null record).
std::uint32_t qorvApplicationHostReadLocalLightingTelemetryV1(void* host, void* record) noexcept;
// Sets the exit-request flag; the desktop loop then ends with the reason
// "product-exit-request".
void qorvApplicationHostRequestExitV1(void* host) noexcept;
// Requested quality and lock from the graphics preferences, active tier and
// fallback mask from the context: 0; 1 until graphics are configured.
std::uint32_t qorvApplicationHostReadGraphicsSettingsV1(void* host, void* record) noexcept;
// The preferences' save result (1 saved, 2 unchanged, 3 locked, 0 failed);
// -1 until graphics are configured.
std::int32_t qorvApplicationHostSaveGraphicsQualityV1(void* host, std::uint32_t quality) noexcept;
// Passes the five words to the recorder as resolution, frames per second,
// quality, audio, a zero word and maximum minutes: its answer, or 0.
std::uint32_t qorvApplicationHostStartGameplayRecordingV1(void* host, std::uint32_t resolution,
                                                          std::uint32_t frames_per_second, std::uint32_t quality,
                                                          std::uint32_t audio, std::uint32_t maximum_minutes) noexcept;
std::uint32_t qorvApplicationHostStopGameplayRecordingV1(void* host) noexcept;
// Zeroes the record and lets the recorder fill it: 0; 1 when it gives no
// snapshot (2 for a null record).
std::uint32_t qorvApplicationHostReadGameplayRecordingV1(void* host, void* record) noexcept;
std::uint32_t qorvApplicationHostPerformGameplayRecordingActionV1(void* host, std::uint32_t action) noexcept;
}
