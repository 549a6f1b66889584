// The rules of the window-side values: local-lighting telemetry, text
// measurement requests and answers, clipboard errors.
#include <cmath>

#include "qorv_host_api/clipboard_error.h"
#include "qorv_host_api/text_measurement.h"
#include "qorv_host_api/window_values.h"
#include "veva_varu/numeric.h"

namespace qorv_host_api {

bool LocalLightingTelemetry::well_formed() const {
  constexpr std::uint32_t kMaxSourceLights = 128;
  constexpr std::uint32_t kMaxSourceBudget = 64;
  constexpr std::uint32_t kMaxLightsPerCluster = 8;
  constexpr std::uint32_t kClusters = 256;
  constexpr std::uint32_t kMaxUniformBytes = 16384;
  // lights_per_cluster is held to 8 before it is multiplied, so the product is at most 8 x 256 =
  // 2048 and cannot wrap. The selected count is bounded by both the source count and the budget,
  // hence never above 64.
  if (source_lights > kMaxSourceLights || selected_lights > source_lights || source_budget < selected_lights ||
      source_budget > kMaxSourceBudget || lights_per_cluster > kMaxLightsPerCluster ||
      populated_clusters > kClusters || cluster_references > lights_per_cluster * kClusters || valid > 1 ||
      submitted > 1) {
    return false;
  }
  // A record marked not valid passes if it was not submitted either; its uniform_bytes and
  // cell_size are not looked at.
  if (valid == 0) return submitted == 0;
  if (uniform_bytes < 1 || uniform_bytes > kMaxUniformBytes) return false;
  // With no light selected the cell size is not checked, but the record must not claim a
  // submission.
  if (selected_lights == 0) return submitted == 0;
  return std::isfinite(cell_size) && cell_size > 0.0f;
}

bool TextMeasureRequest::is_valid() const {
  // Written so that a NaN fails every comparison and so the test.
  return text.size() <= kMaxTextBytes && size > 0.0f && size <= 1024.0f && line_height > 0.0f &&
         line_height <= 4096.0f && weight >= 1 && weight <= 1000 && maximum_width >= 0 && maximum_lines >= 1 &&
         maximum_lines <= kMaxLines && std::isfinite(letter_spacing) && std::fabs(letter_spacing) <= 1024.0f;
}

// Checks an answer against the request it belongs to, not just against fixed limits.
bool measurement_fits(const TextMeasureRequest& request, const TextMeasurement& m) {
  const auto at_least_zero = [](float v) { return std::isfinite(v) && v >= 0.0f; };
  const std::uint32_t most_lines = request.maximum_lines < kMaxMeasuredLines ? request.maximum_lines : kMaxMeasuredLines;
  // Must come before the cast: -1 would become 4294967295 and let almost any width through.
  if (request.maximum_width < 0) return false;
  const float maximum_width = veva_varu::numeric::u32_to_f32(static_cast<std::uint32_t>(request.maximum_width));
  // The baseline is compared with the height only after the height itself was found finite and in
  // range.
  return at_least_zero(m.width) && m.width <= maximum_width && at_least_zero(m.height) &&
         m.height <= kMaxMeasuredHeight && m.line_count >= 1 && m.line_count <= most_lines &&
         at_least_zero(m.first_baseline) && m.first_baseline <= m.height;
}

std::string_view error_text(ClipboardError error) {
  switch (error) {
    case ClipboardError::Unavailable: return "clipboard is unavailable";
    case ClipboardError::InvalidText: return "clipboard text is invalid";
    case ClipboardError::Rejected: break;
  }
  // Rejected breaks out of the switch to here, and a value that matches no case gets the same
  // text.
  return "clipboard host rejected the request";
}

}  // namespace qorv_host_api
