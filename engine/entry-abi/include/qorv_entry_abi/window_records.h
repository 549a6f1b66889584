#pragma once
// The small fixed records of the window-side groups, each with its encoder and
// decoder side by side: the presentation surface (164 bytes), the display
// metrics (16), the local-lighting telemetry (44), the graphics settings (16),
// and the text measurement request (40) and result (16). Little-endian;
// layouts in docs/window-services.md. Decoders copy field by field and check
// nothing; the rules live with the values (qorv_host_api).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_host_api/graphics_settings.h"
#include "qorv_host_api/input_values.h"
#include "qorv_host_api/text_measurement.h"
#include "qorv_host_api/window_values.h"

namespace qorv_entry_abi::window_records {

namespace ws = window_services;

// Presentation surface: width, height, camera position (3 f32), forward
// direction (3 f32), heading, view matrix (16 f32), projection matrix (16 f32).
void encode_presentation_surface(const qorv_host_api::PresentationSurfaceSnapshot& surface,
                                 std::span<std::uint8_t, ws::kPresentationSurfaceBytes> out);
qorv_host_api::PresentationSurfaceSnapshot decode_presentation_surface(
    std::span<const std::uint8_t, ws::kPresentationSurfaceBytes> record);

// Display metrics: framebuffer width and height, window width and height.
void encode_display_metrics(const qorv_host_api::DisplayMetrics& metrics,
                            std::span<std::uint8_t, ws::kDisplayMetricsBytes> out);
qorv_host_api::DisplayMetrics decode_display_metrics(std::span<const std::uint8_t, ws::kDisplayMetricsBytes> record);

// Local-lighting telemetry: eleven 32-bit words in the field order of
// LocalLightingTelemetry (the cell size an f32).
void encode_local_lighting_telemetry(const qorv_host_api::LocalLightingTelemetry& telemetry,
                                     std::span<std::uint8_t, ws::kLocalLightingTelemetryBytes> out);
qorv_host_api::LocalLightingTelemetry decode_local_lighting_telemetry(
    std::span<const std::uint8_t, ws::kLocalLightingTelemetryBytes> record);

// Graphics settings: requested quality (0-4), active tier (0-3), locked (0-1),
// fallback mask, as written.
struct GraphicsSettingsRecord {
  std::uint32_t requested_quality = 0;
  std::uint32_t active_tier = 0;
  std::uint32_t locked = 0;
  std::uint32_t fallback_mask = 0;
};
void encode_graphics_settings(const GraphicsSettingsRecord& record, std::span<std::uint8_t, ws::kGraphicsSettingsBytes> out);
GraphicsSettingsRecord decode_graphics_settings(std::span<const std::uint8_t, ws::kGraphicsSettingsBytes> record);
// The settings, or nothing for a quality above 4, a tier above 3 or a lock
// flag above 1. The fallback mask is kept as it is.
std::optional<qorv_host_api::GraphicsSettings> graphics_settings_from(const GraphicsSettingsRecord& record);

// Text measurement request: text pointer (0), length u32 (8), size f32 (12),
// line height f32 (16), weight u32 (20), italic u32 (24), maximum width i32
// (28), maximum lines u32 (32), letter spacing f32 (36). The text must outlive
// the record; its length must fit 32 bits.
void encode_text_measure_request(const qorv_host_api::TextMeasureRequest& request,
                                 std::span<std::uint8_t, ws::kTextMeasureRequestBytes> out);
// The request as a host reads it back: the text is the record's pointer and
// length, and any non-zero italic word reads as italic.
qorv_host_api::TextMeasureRequest decode_text_measure_request(
    std::span<const std::uint8_t, ws::kTextMeasureRequestBytes> record);
// Result: width, height (f32), line count (u32), first baseline (f32).
void encode_text_measurement(const qorv_host_api::TextMeasurement& measurement,
                             std::span<std::uint8_t, ws::kTextMeasurementBytes> out);
qorv_host_api::TextMeasurement decode_text_measurement(std::span<const std::uint8_t, ws::kTextMeasurementBytes> record);

}  // namespace qorv_entry_abi::window_records
