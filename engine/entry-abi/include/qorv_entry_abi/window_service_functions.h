#pragma once
// The host functions of the window-side groups of the host-services table:
// input (capability 0x1), presentation surface (0x20), exit request (0x40),
// graphics settings (0x80), gameplay recording (0x100), display metrics
// (0x200), local-lighting telemetry (0x400), text measurement (0x100000) and
// clipboard (0x200000), with their types, slots, statuses and record sizes.
// Every function takes the group's context first (the host context; null for
// the text-measurement and clipboard groups, which the desktop host's
// providers fill) and runs on the main thread.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::window_services {

// Record sizes (layouts in the record codecs and docs/window-services.md).
inline constexpr std::uint32_t kInputSnapshotBytes = 3616;  // with a {1, 3616} header
inline constexpr std::size_t kPresentationSurfaceBytes = 164;
inline constexpr std::size_t kDisplayMetricsBytes = 16;
inline constexpr std::size_t kLocalLightingTelemetryBytes = 44;
inline constexpr std::size_t kGraphicsSettingsBytes = 16;
inline constexpr std::size_t kRecordingSnapshotBytes = 2360;
inline constexpr std::size_t kTextMeasureRequestBytes = 40;
inline constexpr std::size_t kTextMeasurementBytes = 16;

// Statuses of the reads: 0 copied, 1 nothing to copy, 2 refused argument.
inline constexpr std::uint32_t kRead = 0;
inline constexpr std::uint32_t kNothing = 1;
inline constexpr std::uint32_t kRefused = 2;

// --- Input ---
// `record`'s header must already read {1, 3616}; the stored snapshot is copied
// over it: 0, else 2.
using ReadInputFunction = std::uint32_t (*)(void* host, void* record);

// --- Presentation surface, display metrics, local-lighting telemetry ---
// Copy the 164-, 16- or 44-byte record: 0, 1 when none is held, 2 for a null
// record.
using ReadPresentationSurfaceFunction = std::uint32_t (*)(void* host, void* record);
using ReadDisplayMetricsFunction = std::uint32_t (*)(void* host, void* record);
using ReadLocalLightingTelemetryFunction = std::uint32_t (*)(void* host, void* record);

// --- Exit request ---
// Sets the host's exit-request flag; the desktop loop then ends.
using RequestExitFunction = void (*)(void* host);

// --- Graphics settings ---
// Fills the 16-byte record: 0, or 1 until graphics are configured.
using ReadGraphicsSettingsFunction = std::uint32_t (*)(void* host, void* record);
// Saves quality 0 to 4: 1 saved, 2 unchanged, 3 locked, 0 invalid or failed,
// -1 until graphics are configured.
using SaveGraphicsQualityFunction = std::int32_t (*)(void* host, std::uint32_t quality);
inline constexpr std::size_t kReadGraphicsSlot = 0;
inline constexpr std::size_t kSaveGraphicsSlot = 1;
inline constexpr std::int32_t kGraphicsUnconfigured = -1;
inline constexpr std::int32_t kGraphicsSaved = 1;
inline constexpr std::int32_t kGraphicsUnchanged = 2;
inline constexpr std::int32_t kGraphicsLocked = 3;

// --- Gameplay recording ---
// 1 accepted, 0 refused (or no recorder).
using StartRecordingFunction = std::uint32_t (*)(void* host, std::uint32_t resolution,
                                                 std::uint32_t frames_per_second, std::uint32_t quality,
                                                 std::uint32_t audio, std::uint32_t maximum_minutes);
// 1 when a clip was stopped.
using StopRecordingFunction = std::uint32_t (*)(void* host);
// Zeroes the 2,360-byte record and lets the recorder fill it: 0, or 1 when
// the recorder gives no snapshot.
using ReadRecordingFunction = std::uint32_t (*)(void* host, void* record);
// 1 when the recorder performed the action.
using PerformRecordingActionFunction = std::uint32_t (*)(void* host, std::uint32_t action);
inline constexpr std::size_t kStartRecordingSlot = 0;
inline constexpr std::size_t kStopRecordingSlot = 1;
inline constexpr std::size_t kReadRecordingSlot = 2;
inline constexpr std::size_t kRecordingActionSlot = 3;
inline constexpr std::uint32_t kRecordingDone = 1;

// --- Text measurement ---
// (context, 40-byte request, 16-byte result) -> 0 measured, 1 invalid
// argument or layout failure.
using MeasureTextFunction = std::uint32_t (*)(void* context, const void* request, void* result);

// --- Clipboard ---
// (context, text, length) -> 0 set, 2 not 1 to 4,096 bytes of UTF-8 without
// NUL, 3 the system refused.
using WriteClipboardFunction = std::uint32_t (*)(void* context, const char* text, std::uint32_t length);
// (context, buffer, capacity 1 to 4,096, out length) -> 0 with the text (length
// 0: empty clipboard), 1 unavailable, 2 not UTF-8, longer than the capacity or
// a bad capacity.
using ReadClipboardFunction = std::uint32_t (*)(void* context, char* buffer, std::uint32_t capacity,
                                                std::uint32_t* out_length);
inline constexpr std::size_t kWriteClipboardSlot = 0;
inline constexpr std::size_t kReadClipboardSlot = 1;

}  // namespace qorv_entry_abi::window_services
