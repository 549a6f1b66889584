/*
 * Holds the shared numeric and text rules that the section checks are built from. The small tests
 * stack up: a frame needs a finite position and two valid directions, and a direction needs finite
 * components and near-unit length. Two whole-section checks, for topology and for engineering
 * data, live here too. Each returns the message of the first rule that fails.
 */
#include "vevo_daza_dove/validation_support.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace vevo_daza_dove::validation_support {
bool finite(const ShipVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool is_identifier(std::string_view id) { return !id.empty() && id.size() <= kMaxIdentifierBytes; }

ShipResult<void> identifier(std::string_view id) {
  if (!is_identifier(id)) return validation_failure(msg::kInvalidIdentifier);
  return {};
}

ShipResult<void> direction(const ShipVector3& v) {
  if (!finite(v)) return validation_failure(msg::kInvalidDirection);
  const double length = std::sqrt(std::fma(v.x, v.x, std::fma(v.y, v.y, v.z * v.z)));
  // Accepts lengths from about 0.985 to 1.015. The test is written as a negated comparison so that
  // a NaN length would fail as well.
  if (!(std::fabs(length - 1.0) <= 0.015)) return validation_failure(msg::kInvalidDirection);
  return {};
}

ShipResult<void> frame(const ShipFrame& f) {
  if (!finite(f.position)) return validation_failure(msg::kInvalidFramePosition);
  if (auto r = direction(f.forward); !r) return r;
  if (auto r = direction(f.up); !r) return r;
  const double dot = std::fma(f.forward.x, f.up.x, std::fma(f.forward.y, f.up.y, f.forward.z * f.up.z));
  // For unit axes, 0.025 allows them to be about 1.4 degrees away from a right angle.
  if (!(std::fabs(dot) <= 0.025)) return validation_failure(msg::kAxesNotOrthogonal);
  return {};
}

ShipResult<void> bounds(const ShipBounds& b) {
  if (!finite(b.minimum) || !finite(b.maximum)) return validation_failure(msg::kInvalidBounds);
  // Strict on each axis, so a box that is flat in one dimension is refused.
  if (!(b.maximum.z > b.minimum.z) || !(b.maximum.y > b.minimum.y) || !(b.maximum.x > b.minimum.x)) {
    return validation_failure(msg::kInvalidBounds);
  }
  return {};
}

ShipResult<void> topology(const ShipTopology& t) {
  // Open, non-manifold and degenerate geometry must be absent, whereas needle triangles are
  // tolerated in any non-negative number. The symmetry error only has to be finite; its size is
  // not limited.
  const bool ready = t.boundary_edge_count == 0 && t.non_manifold_edge_count == 0 &&
                     t.degenerate_triangle_count == 0 && t.needle_triangle_count >= 0 && t.production_hull_ready &&
                     t.connected_surface_count >= 1 && std::isfinite(t.bilateral_symmetry_error);
  if (!ready) return validation_failure(msg::kTopologyNotReady);
  return {};
}

ShipResult<void> engineering(const ShipManifest& manifest) {
  const ShipPhysicalScale& s = manifest.physical_scale;
  std::size_t rocket_cells = 0;
  for (const auto& anchor : manifest.anchors) {
    if (anchor.kind == "rocket-cell") ++rocket_cells;
  }
  // The scale must be exactly 1.0, compared bit for bit with no tolerance. The declared cell count
  // is tested for being non-negative before the cast, since a negative value would turn into a
  // huge unsigned one, and must then equal the number of rocket-cell anchors counted above.
  const bool scale_ok = std::bit_cast<std::uint64_t>(s.metres_per_model_unit) == std::bit_cast<std::uint64_t>(1.0) &&
                        s.overall_length_metres > 0.0 && s.wingspan_metres > 0.0 && s.overall_height_metres > 0.0 &&
                        s.rocket_cell_count >= 0 && static_cast<std::size_t>(s.rocket_cell_count) == rocket_cells &&
                        s.rocket_calibre_metres > 0.0 && s.rocket_round_length_metres > 0.0;
  if (!scale_ok) return validation_failure(msg::kPhysicalScaleInvalid);

  const ShipFlight& f = manifest.flight;
  const bool flight_ok = !f.mass_proxy_method.empty() && f.notes.size() <= 16 &&
                         finite(f.estimated_centre_of_mass) && std::isfinite(f.main_thrust_line_offset) &&
                         f.opposing_rcs_pair_count >= 0;
  if (!flight_ok) return validation_failure(msg::kFlightInvalid);
  // Checked last, so a bad thrust direction is reported as an invalid direction and not as a
  // general flight failure.
  return direction(f.main_thrust_direction);
}

}  // namespace vevo_daza_dove::validation_support
