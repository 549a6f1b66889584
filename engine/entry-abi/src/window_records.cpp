/*
 * Converts window, graphics and text measuring values to and from fixed-layout byte records, with
 * an encoder and a decoder for each record. Both halves must agree on every offset and on which
 * words are floats, since a record carries no field names or version. The fixed-extent spans make
 * the caller supply the right size, so the bodies do no bounds checks. Decoders take the words as
 * they find them; for graphics settings, graphics_settings_from is the separate step that checks
 * ranges before making enums.
 */
#include "qorv_entry_abi/window_records.h"

#include <algorithm>

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::window_records {

namespace {

namespace b = bytes;
using qorv_host_api::GraphicsQuality;
using qorv_host_api::RenderTier;

// Packs the elements four bytes apart and writes no count. N comes from the array's type, so
// lengthening such an array would overwrite the field that follows it in the record.
template <std::size_t N>
void store_floats(std::uint8_t* out, std::size_t offset, const std::array<float, N>& values) {
  for (std::size_t i = 0; i < N; ++i) b::store_f32(out, offset + 4 * i, values[i]);
}

template <std::size_t N>
void load_floats(const std::uint8_t* record, std::size_t offset, std::array<float, N>& values) {
  for (std::size_t i = 0; i < N; ++i) values[i] = b::load_f32(record, offset + 4 * i);
}

// Offsets of the presentation surface record.
constexpr std::size_t kCameraPosition = 8;
// Each offset is the previous one plus that field's room: 8 + 12 = 20, 20 + 12 = 32, 32 + 4 = 36,
// and 36 + 64 = 100, where 64 bytes hold sixteen floats.
constexpr std::size_t kCameraForward = 20;
constexpr std::size_t kHeading = 32;
constexpr std::size_t kView = 36;
constexpr std::size_t kProjection = 100;

}  // namespace

void encode_presentation_surface(const qorv_host_api::PresentationSurfaceSnapshot& s,
                                 std::span<std::uint8_t, ws::kPresentationSurfaceBytes> out) {
  std::uint8_t* p = out.data();
  b::store_u32(p, 0, s.pixel_width);
  b::store_u32(p, 4, s.pixel_height);
  store_floats(p, kCameraPosition, s.camera_position);
  store_floats(p, kCameraForward, s.camera_forward);
  b::store_f32(p, kHeading, s.heading_degrees);
  store_floats(p, kView, s.view);
  store_floats(p, kProjection, s.projection);
}

// Performs no validation: a zero size or a NaN in a matrix comes through exactly as stored.
qorv_host_api::PresentationSurfaceSnapshot decode_presentation_surface(
    std::span<const std::uint8_t, ws::kPresentationSurfaceBytes> record) {
  const std::uint8_t* p = record.data();
  qorv_host_api::PresentationSurfaceSnapshot s;
  s.pixel_width = b::load_u32(p, 0);
  s.pixel_height = b::load_u32(p, 4);
  load_floats(p, kCameraPosition, s.camera_position);
  load_floats(p, kCameraForward, s.camera_forward);
  s.heading_degrees = b::load_f32(p, kHeading);
  load_floats(p, kView, s.view);
  load_floats(p, kProjection, s.projection);
  return s;
}

void encode_display_metrics(const qorv_host_api::DisplayMetrics& m, std::span<std::uint8_t, ws::kDisplayMetricsBytes> out) {
  b::store_u32(out.data(), 0, m.framebuffer_width);
  b::store_u32(out.data(), 4, m.framebuffer_height);
  b::store_u32(out.data(), 8, m.window_width);
  b::store_u32(out.data(), 12, m.window_height);
}

qorv_host_api::DisplayMetrics decode_display_metrics(std::span<const std::uint8_t, ws::kDisplayMetricsBytes> record) {
  const std::uint8_t* p = record.data();
  // The values are matched by position, so the loads must follow the order in which DisplayMetrics
  // takes its members as well as the byte layout.
  return {b::load_u32(p, 0), b::load_u32(p, 4), b::load_u32(p, 8), b::load_u32(p, 12)};
}

void encode_local_lighting_telemetry(const qorv_host_api::LocalLightingTelemetry& t,
                                     std::span<std::uint8_t, ws::kLocalLightingTelemetryBytes> out) {
  std::uint8_t* p = out.data();
  // The order of this list is the record layout: word i lands at byte 4 * i, so overflow, at index
  // 6, goes to byte 24. Inserting a word would shift the later ones away from the decoder's
  // offsets and run into cell_size at 32.
  const std::uint32_t words[] = {t.source_lights,      t.selected_lights,    t.source_budget, t.lights_per_cluster,
                                 t.populated_clusters, t.cluster_references, t.overflow,      t.uniform_bytes};
  for (std::size_t i = 0; i < std::size(words); ++i) b::store_u32(p, 4 * i, words[i]);
  b::store_f32(p, 32, t.cell_size);
  b::store_u32(p, 36, t.valid);
  b::store_u32(p, 40, t.submitted);
}

qorv_host_api::LocalLightingTelemetry decode_local_lighting_telemetry(
    std::span<const std::uint8_t, ws::kLocalLightingTelemetryBytes> record) {
  const std::uint8_t* p = record.data();
  qorv_host_api::LocalLightingTelemetry t;
  t.source_lights = b::load_u32(p, 0);
  t.selected_lights = b::load_u32(p, 4);
  t.source_budget = b::load_u32(p, 8);
  t.lights_per_cluster = b::load_u32(p, 12);
  t.populated_clusters = b::load_u32(p, 16);
  t.cluster_references = b::load_u32(p, 20);
  t.overflow = b::load_u32(p, 24);
  t.uniform_bytes = b::load_u32(p, 28);
  t.cell_size = b::load_f32(p, 32);
  t.valid = b::load_u32(p, 36);
  t.submitted = b::load_u32(p, 40);
  return t;
}

void encode_graphics_settings(const GraphicsSettingsRecord& r, std::span<std::uint8_t, ws::kGraphicsSettingsBytes> out) {
  b::store_u32(out.data(), 0, r.requested_quality);
  b::store_u32(out.data(), 4, r.active_tier);
  b::store_u32(out.data(), 8, r.locked);
  b::store_u32(out.data(), 12, r.fallback_mask);
}

// Gives back raw words, not enums, so an out-of-range value survives decoding and can still be
// rejected by graphics_settings_from.
GraphicsSettingsRecord decode_graphics_settings(std::span<const std::uint8_t, ws::kGraphicsSettingsBytes> record) {
  const std::uint8_t* p = record.data();
  return {b::load_u32(p, 0), b::load_u32(p, 4), b::load_u32(p, 8), b::load_u32(p, 12)};
}

std::optional<qorv_host_api::GraphicsSettings> graphics_settings_from(const GraphicsSettingsRecord& r) {
  constexpr std::uint32_t kMaxQuality = 4;
  constexpr std::uint32_t kMaxTier = 3;
  // Checked before the casts, so no enum is made from a number beyond these limits. Quality 4 with
  // tier 3 and locked 1 passes; quality 5 or locked 2 gives nullopt. The fallback mask is passed
  // on unchecked.
  if (r.requested_quality > kMaxQuality || r.active_tier > kMaxTier || r.locked > 1) return std::nullopt;
  return qorv_host_api::GraphicsSettings{static_cast<GraphicsQuality>(r.requested_quality),
                                         static_cast<RenderTier>(r.active_tier), r.locked == 1, r.fallback_mask};
}

// Stores the address of the characters, not a copy, so the text must stay alive and unchanged
// until the reader is done, and the record has meaning only within the same address space.
void encode_text_measure_request(const qorv_host_api::TextMeasureRequest& r,
                                 std::span<std::uint8_t, ws::kTextMeasureRequestBytes> out) {
  std::uint8_t* p = out.data();
  b::store_pointer(p, 0, r.text.data());
  // The length field has 32 bits, so the text must be shorter than 4 GiB for the stored length to
  // be true.
  b::store_u32(p, 8, static_cast<std::uint32_t>(r.text.size()));
  b::store_f32(p, 12, r.size);
  b::store_f32(p, 16, r.line_height);
  b::store_u32(p, 20, r.weight);
  b::store_u32(p, 24, r.italic ? 1 : 0);
  // Kept signed on both sides, so a negative width survives the round trip.
  b::store_i32(p, 28, r.maximum_width);
  b::store_u32(p, 32, r.maximum_lines);
  b::store_f32(p, 36, r.letter_spacing);
}

qorv_host_api::TextMeasureRequest decode_text_measure_request(
    std::span<const std::uint8_t, ws::kTextMeasureRequestBytes> record) {
  const std::uint8_t* p = record.data();
  qorv_host_api::TextMeasureRequest r;
  const auto* text = static_cast<const char*>(b::load_pointer(p, 0));
  const std::uint32_t length = b::load_u32(p, 8);
  // A null address gives an empty view whatever the length word says. Otherwise the view borrows
  // the sender's characters and must not outlive them.
  r.text = text == nullptr ? std::string_view() : std::string_view(text, length);
  r.size = b::load_f32(p, 12);
  r.line_height = b::load_f32(p, 16);
  r.weight = b::load_u32(p, 20);
  // The encoder writes 1 or 0, but any nonzero word reads as italic.
  r.italic = b::load_u32(p, 24) != 0;
  r.maximum_width = b::load_i32(p, 28);
  r.maximum_lines = b::load_u32(p, 32);
  r.letter_spacing = b::load_f32(p, 36);
  return r;
}

void encode_text_measurement(const qorv_host_api::TextMeasurement& m, std::span<std::uint8_t, ws::kTextMeasurementBytes> out) {
  b::store_f32(out.data(), 0, m.width);
  b::store_f32(out.data(), 4, m.height);
  // The one integer among floats; loading it as a float would reinterpret its bits instead of
  // converting the count.
  b::store_u32(out.data(), 8, m.line_count);
  b::store_f32(out.data(), 12, m.first_baseline);
}

qorv_host_api::TextMeasurement decode_text_measurement(std::span<const std::uint8_t, ws::kTextMeasurementBytes> record) {
  const std::uint8_t* p = record.data();
  return {b::load_f32(p, 0), b::load_f32(p, 4), b::load_u32(p, 8), b::load_f32(p, 12)};
}

}  // namespace qorv_entry_abi::window_records
