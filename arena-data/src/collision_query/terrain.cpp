// Terrain heightfields: the height under a point, the highest terrain in a
// rectangle, and the first contact of a point swept over the surface.
#include "qorv_arena_data/collision_query/terrain.h"

#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/terrain.h"
#include "query_internal.h"

namespace qorv_arena_data::collision_query {

namespace {

using detail::i32_to_f64;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::i64_to_f64;

// One tolerance serves several units: sample units at grid lines, fractions of the sweep in time
// comparisons, and height in the gap tests.
constexpr double kEpsilon = 0.0000001;

// A usable heightfield with its numbers in millimetres as doubles.
struct Grid {
  // Points into the heightfield's own samples, stored row by row with nx per row, so the
  // heightfield must outlive the Grid.
  const std::int32_t* heights = nullptr;
  std::uint64_t nx = 0;
  std::uint64_t nz = 0;
  double origin_x = 0.0;
  double origin_z = 0.0;
  double spacing = 0.0;

  // Height of cell (i, j) at local (u, v) on the lower (u + v <= 1) or upper
  // triangle's plane, in millimetres. i < nx - 1 and j < nz - 1.
  double height(std::uint64_t i, std::uint64_t j, bool lower, double u, double v) const {
    // Sample (i, j) is at j * nx + i, so row[1] is its neighbour in x and row[nx] its neighbour in
    // z. With 1000, 1200 and 1400 there, u = 0.25 and v = 0.5 give 1000 + 50 + 200 = 1250.
    const std::int32_t* row = heights + j * nx + i;
    if (lower) {
      const double h00 = i32_to_f64(row[0]);
      return h00 + u * (i32_to_f64(row[1]) - h00) + v * (i32_to_f64(row[nx]) - h00);
    }
    const double h11 = i32_to_f64(row[nx + 1]);
    return h11 + (1.0 - u) * (i32_to_f64(row[nx]) - h11) + (1.0 - v) * (i32_to_f64(row[1]) - h11);
  }
  double height(std::uint64_t i, std::uint64_t j, double u, double v) const {
    return height(i, j, u + v <= 1.0, u, v);
  }
};

ArenaQueryResult<Grid> checked_grid(const ArenaTerrainCollision& heightfield) {
  const auto& domain = heightfield.domain;
  const std::uint64_t nx = domain.sample_count_x;
  const std::uint64_t nz = domain.sample_count_z;
  // Later steps lean on these checks: two samples per axis keep nx - 2 and nz - 2 from wrapping, a
  // positive spacing allows the divisions, and the exact sample count keeps row[nx + 1] in bounds.
  if (nx < 2 || nz < 2 || domain.sample_spacing_millimeters <= 0 || heightfield.heights_millimeters.size() != nx * nz) {
    return detail::prepared_data_error();
  }
  return Grid{heightfield.heights_millimeters.data(), nx, nz, i64_to_f64(domain.origin_x_millimeters),
              i64_to_f64(domain.origin_z_millimeters), i64_to_f64(domain.sample_spacing_millimeters)};
}

// Index of the cell whose lower edge is at or below `offset` (millimetres
// from the origin, not negative), at most `last`.
std::uint64_t cell_at(double offset, double spacing, std::uint64_t last) {
  const std::uint64_t cell = veva_varu::numeric::f64_to_usize_saturating(std::floor(offset / spacing));
  // The limit puts the far edge into the last cell: with 5 samples 1000 apart, offset 4000 floors
  // to 4 but is held at 3, where the local coordinate is 1.
  return cell < last ? cell : last;
}

}  // namespace

namespace terrain {

// Cuts the rectangle down to the heightfield, visits the cells it touches, and takes the highest
// value found at the few points where a planar piece can peak. The half extents are expected to be
// non-negative; the callers here clamp them first.
ArenaQueryResult<std::optional<float>> heightfield_maximum_within(const ArenaTerrainCollision& heightfield,
                                                                  float center_x, float center_z,
                                                                  float half_extent_x, float half_extent_z) {
  const auto checked = checked_grid(heightfield);
  if (!checked) return std::unexpected(checked.error());
  const Grid& g = *checked;
  const double cx = center_x;
  const double cz = center_z;
  const double hx = half_extent_x;
  const double hz = half_extent_z;
  const double lo_x = std::fmax(cx * 1000.0 - hx * 1000.0, g.origin_x);
  const double hi_x = std::fmin(cx * 1000.0 + hx * 1000.0, g.origin_x + i64_to_f64(static_cast<std::int64_t>(g.nx - 1)) * g.spacing);
  const double lo_z = std::fmax(cz * 1000.0 - hz * 1000.0, g.origin_z);
  const double hi_z = std::fmin(cz * 1000.0 + hz * 1000.0, g.origin_z + i64_to_f64(static_cast<std::int64_t>(g.nz - 1)) * g.spacing);
  // Only a true gap counts as a miss. A rectangle that just touches the edge has lo equal to hi
  // and is still measured.
  if (hi_x < lo_x || hi_z < lo_z) return std::nullopt;

  // The rectangle in sample units.
  const double grid_lo_x = (lo_x - g.origin_x) / g.spacing;
  const double grid_hi_x = (hi_x - g.origin_x) / g.spacing;
  const double grid_lo_z = (lo_z - g.origin_z) / g.spacing;
  const double grid_hi_z = (hi_z - g.origin_z) / g.spacing;
  const std::uint64_t i_first = cell_at(lo_x - g.origin_x, g.spacing, g.nx - 2);
  const std::uint64_t i_last = cell_at(hi_x - g.origin_x, g.spacing, g.nx - 2);
  const std::uint64_t j_first = cell_at(lo_z - g.origin_z, g.spacing, g.nz - 2);
  const std::uint64_t j_last = cell_at(hi_z - g.origin_z, g.spacing, g.nz - 2);

  // A cell the rectangle covers whole has its maximum at one of its four
  // samples (each triangle is planar); those are compared as integers.
  bool any_whole = false;
  std::int32_t whole_maximum = std::numeric_limits<std::int32_t>::min();
  bool any_part = false;
  double part_maximum = -std::numeric_limits<double>::infinity();
  const auto keep = [&](double h) {
    if (!any_part || h > part_maximum) part_maximum = h;
    any_part = true;
  };
  for (std::uint64_t j = j_first; j <= j_last; ++j) {
    const double fj = veva_varu::numeric::usize_to_f64(j);
    const double vlo = detail::clamp_keep_nan(grid_lo_z - fj, 0.0, 1.0);
    const double vhi = detail::clamp_keep_nan(grid_hi_z - fj, 0.0, 1.0);
    const bool whole_row = vlo == 0.0 && vhi == 1.0;
    for (std::uint64_t i = i_first; i <= i_last; ++i) {
      const double fi = veva_varu::numeric::usize_to_f64(i);
      // Local bounds of the rectangle in this cell. If it spans 0.5 to 2 in sample units along x,
      // cell 0 gets 0.5 to 1, cell 1 gets 0 to 1 and cell 2, if the grid has one, gets 0 to 0.
      const double ulo = detail::clamp_keep_nan(grid_lo_x - fi, 0.0, 1.0);
      const double uhi = detail::clamp_keep_nan(grid_hi_x - fi, 0.0, 1.0);
      if (whole_row && ulo == 0.0 && uhi == 1.0) {
        const std::int32_t* row = g.heights + j * g.nx + i;
        for (const std::int32_t h : {row[0], row[1], row[g.nx], row[g.nx + 1]}) {
          if (h > whole_maximum) whole_maximum = h;
        }
        any_whole = true;
        continue;
      }
      // A plane over a convex piece peaks at a corner of that piece. The corners are those of the
      // clipped rectangle plus the points where the diagonal cuts it.
      keep(g.height(i, j, ulo, vlo));
      keep(g.height(i, j, uhi, vlo));
      keep(g.height(i, j, ulo, vhi));
      keep(g.height(i, j, uhi, vhi));
      // Where the diagonal crosses the rectangle, both triangles meet it.
      const double a = std::fmax(ulo, 1.0 - vhi);
      // On the diagonal v = 1 - u, so the v bounds turn into u bounds. For u in 0.2 to 0.6 and v
      // in 0.1 to 0.5, a is 0.5 and b is 0.6. When a exceeds b the diagonal misses the rectangle.
      const double b = std::fmin(uhi, 1.0 - vlo);
      if (a <= b) {
        keep(g.height(i, j, true, a, 1.0 - a));
        keep(g.height(i, j, false, a, 1.0 - a));
        keep(g.height(i, j, true, b, 1.0 - b));
        keep(g.height(i, j, false, b, 1.0 - b));
      }
    }
  }
  if (any_whole) keep(i32_to_f64(whole_maximum));
  if (!any_part) return std::nullopt;
  return f64_to_f32(part_maximum / 1000.0);
}

// Height of the swept point, lowered by the clearance, above one triangle's plane; negative means
// below. The plane extends past the triangle, so a u or v slightly outside 0 to 1 still gives a
// value. Falling from 5 to 3 with clearance 1, fraction 0.5 puts the bottom at 3, and terrain of
// 2500 leaves 0.5.
ArenaQueryResult<double> TraceInterval::height_gap(bool lower_triangle, double fraction) const {
  if (cell_x < 0 || cell_z < 0) return detail::prepared_data_error();
  const std::uint64_t i = static_cast<std::uint32_t>(cell_x);
  const std::uint64_t j = static_cast<std::uint32_t>(cell_z);
  const std::uint64_t nx = sample_count_x;
  const auto& heights = heightfield->heights_millimeters;
  if (i + 1 >= nx || (j + 1) * nx + i + 1 >= heights.size()) return detail::prepared_data_error();
  const Grid g{heights.data(), nx, sample_count_z, 0.0, 0.0, 0.0};
  const double u = grid_start_x + fraction * grid_delta_x - i32_to_f64(cell_x);
  const double v = grid_start_z + fraction * grid_delta_z - i32_to_f64(cell_z);
  const double bottom = start_y + fraction * (end_y - start_y) - clearance;
  return bottom - g.height(i, j, lower_triangle, u, v) / 1000.0;
}

// Expects the stretch from t0 to t1 to stay inside one triangle. The path and the plane are both
// linear there, so the gap is too, and its two end values decide the whole stretch.
ArenaQueryResult<std::optional<double>> TraceInterval::planar_hit(double t0, double t1) const {
  if (t0 > t1) return std::nullopt;
  // The middle picks the triangle, since the ends may lie on the diagonal or on a grid line, where
  // rounding could choose either side.
  const double middle = (t0 + t1) / 2.0;
  const double u = grid_start_x + middle * grid_delta_x - i32_to_f64(cell_x);
  const double v = grid_start_z + middle * grid_delta_z - i32_to_f64(cell_z);
  const bool lower = u + v <= 1.0;
  const auto gap0 = height_gap(lower, t0);
  if (!gap0) return std::unexpected(gap0.error());
  if (*gap0 <= kEpsilon) return t0;
  const auto gap1 = height_gap(lower, t1);
  if (!gap1) return std::unexpected(gap1.error());
  if (*gap1 > kEpsilon) return std::nullopt;
  // With gaps of 0.3 at t0 = 0.2 and -0.1 at t1 = 0.6 the drop is 0.4, and the contact is at 0.2 +
  // 0.75 * 0.4 = 0.5.
  const double drop = *gap0 - *gap1;
  if (drop <= kEpsilon) return t1;
  // The bottom is within the contact tolerance at t1 already; where the gap
  // would reach zero may lie past t1 (even past the end of the sweep) and is
  // not a later contact than t1.
  return std::fmin(t1, t0 + *gap0 / drop * (t1 - t0));
}

}  // namespace terrain

namespace {

// Clips the motion on one axis, g0 + t * g in sample units, to [0, n - 1].
// False when the motion never enters.
bool clip_axis(double g0, double g, std::uint64_t n, double& enter, double& exit) {
  const double last = veva_varu::numeric::usize_to_f64(n - 1);
  // A still axis has no crossing times, so it only tests whether the point is inside and leaves
  // enter and exit alone.
  if (std::fabs(g) <= kEpsilon) return g0 >= 0.0 && g0 <= last;
  const double t1 = (0.0 - g0) / g;
  const double t2 = (last - g0) / g;
  // fmin and fmax sort the two times, so either direction works: from -1 moving 4 with 3 samples,
  // the axis is inside from 0.25 to 0.75. The interval may come out empty; the caller checks that
  // after both axes.
  enter = std::fmax(enter, std::fmin(t1, t2));
  exit = std::fmin(exit, std::fmax(t1, t2));
  return true;
}

// The cell holding the swept point at its entry on one axis, in [0, n - 2].
// A point on a grid line (within 0.0000001) moving toward lower cells starts
// in the cell below the line.
std::int64_t start_cell(double coordinate, double g, std::uint64_t n) {
  std::int64_t cell = veva_varu::numeric::f64_to_i32_saturating(std::floor(coordinate));
  if (g < 0.0) {
    const double line = std::round(coordinate);
    // At 3 moving down, floor alone would give cell 3, which the path leaves at once; the motion
    // ahead lies in cell 2.
    if (std::fabs(coordinate - line) <= kEpsilon) {
      cell = static_cast<std::int64_t>(veva_varu::numeric::f64_to_i32_saturating(line)) - 1;
    }
  }
  const std::int64_t last = static_cast<std::int64_t>(n - 2);
  return cell < 0 ? 0 : (cell > last ? last : cell);
}

// The first contact fraction of the sweep with one heightfield, or none.
ArenaQueryResult<std::optional<double>> sweep_heightfield(const ArenaTerrainCollision& heightfield,
                                                          const Grid& g, ArenaVector3 start, ArenaVector3 end,
                                                          double clearance) {
  terrain::TraceInterval interval;
  interval.heightfield = &heightfield;
  interval.sample_count_x = heightfield.domain.sample_count_x;
  interval.sample_count_z = heightfield.domain.sample_count_z;
  interval.origin_x = g.origin_x / 1000.0;
  interval.origin_z = g.origin_z / 1000.0;
  interval.spacing = g.spacing / 1000.0;
  interval.start_x = start.x;
  interval.start_y = start.y;
  interval.start_z = start.z;
  interval.end_x = end.x;
  interval.end_y = end.y;
  interval.end_z = end.z;
  interval.clearance = clearance;
  const double g0x = (interval.start_x - interval.origin_x) / interval.spacing;
  const double g0z = (interval.start_z - interval.origin_z) / interval.spacing;
  const double gx = (interval.end_x - interval.start_x) / interval.spacing;
  const double gz = (interval.end_z - interval.start_z) / interval.spacing;
  interval.grid_start_x = g0x;
  interval.grid_start_z = g0z;
  interval.grid_delta_x = gx;
  interval.grid_delta_z = gz;

  double enter = 0.0;
  double exit = 1.0;
  if (!clip_axis(g0x, gx, g.nx, enter, exit) || !clip_axis(g0z, gz, g.nz, enter, exit)) return std::nullopt;
  // The tolerance matters at the ends of the sweep: enter 0 with exit -0.00000005 passes here, and
  // clamping then makes both 0. The strict test after the clamp rejects what is still out of
  // order.
  if (exit + kEpsilon < enter) return std::nullopt;
  enter = detail::clamp_keep_nan(enter, 0.0, 1.0);
  exit = detail::clamp_keep_nan(exit, 0.0, 1.0);
  if (enter > exit) return std::nullopt;

  std::int64_t i = start_cell(g0x + enter * gx, gx, g.nx);
  std::int64_t j = start_cell(g0z + enter * gz, gz, g.nz);
  const std::int64_t last_i = static_cast<std::int64_t>(g.nx - 2);
  const std::int64_t last_j = static_cast<std::int64_t>(g.nz - 2);
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // A motion of at most 0.0000001 sample units on an axis counts as none, as
  // in the clipping above: such a point never crosses a grid line on that
  // axis (else a point on the domain's edge drifting outward would leave the
  // domain at once and miss the rest of its path along the edge).
  const auto first_crossing = [](std::int64_t cell, double g0, double g) {
    const double c = veva_varu::numeric::i64_to_f64(cell);
    // Fraction at which the path reaches the next grid line: from 2.25 in cell 2, moving 1.5, it
    // is (3 - 2.25) / 1.5 = 0.5.
    if (g > kEpsilon) return (c + 1.0 - g0) / g;
    if (g < -kEpsilon) return (c - g0) / g;
    return kNever;
  };
  double next_x = first_crossing(i, g0x, gx);
  double next_z = first_crossing(j, g0z, gz);
  // For a still axis this may be infinite, but it is not added then, because a next crossing at
  // infinity fails the crossing tests below.
  const double step_x = 1.0 / std::fabs(gx);
  const double step_z = 1.0 / std::fabs(gz);
  const double diagonal_rate = gx + gz;
  double t = enter;
  for (;;) {
    const double t_next = std::fmax(t, std::fmin(exit, std::fmin(next_x, next_z)));
    interval.cell_x = static_cast<std::int32_t>(i);
    interval.cell_z = static_cast<std::int32_t>(j);
    std::optional<double> hit;
    const double ci = veva_varu::numeric::i64_to_f64(i);
    const double cj = veva_varu::numeric::i64_to_f64(j);
    bool split = false;
    double t_diagonal = 0.0;
    if (std::fabs(diagonal_rate) > kEpsilon) {
      // The diagonal is where u + v = 1 in this cell. Starting at 0.2 and 0.3 in cell (0, 0) with
      // a rate of 1, the path meets it at (1 - 0.5) / 1 = 0.5.
      t_diagonal = (ci + cj + 1.0 - g0x - g0z) / diagonal_rate;
      // A crossing at or near either end leaves the stretch on one side, so only an inner one
      // needs two plane tests.
      split = t + kEpsilon < t_diagonal && t_diagonal < t_next - kEpsilon;
    }
    if (split) {
      auto first = interval.planar_hit(t, t_diagonal);
      if (!first) return std::unexpected(first.error());
      hit = *first;
      if (!hit) {
        auto second = interval.planar_hit(t_diagonal, t_next);
        if (!second) return std::unexpected(second.error());
        hit = *second;
      }
    } else {
      auto whole = interval.planar_hit(t, t_next);
      if (!whole) return std::unexpected(whole.error());
      hit = *whole;
    }
    // Cells and triangles are visited in path order, so the first contact found is the earliest.
    if (hit) return hit;
    if (t_next >= exit - kEpsilon) return std::nullopt;
    // Both can be true at a grid corner; the walk then steps diagonally in one go, without a
    // zero-length visit to a side cell.
    const bool cross_x = std::fabs(t_next - next_x) <= kEpsilon;
    const bool cross_z = std::fabs(t_next - next_z) <= kEpsilon;
    // If no grid line was reached there is no next cell to enter, and looping again would make no
    // progress.
    if ((!cross_x && !cross_z) || t_next > exit + kEpsilon) return std::nullopt;
    if (cross_x) {
      i += gx > 0.0 ? 1 : -1;
      next_x += step_x;
    }
    if (cross_z) {
      j += gz > 0.0 ? 1 : -1;
      next_z += step_z;
    }
    if (i < 0 || i > last_i || j < 0 || j > last_j) return std::nullopt;
    t = t_next;
  }
}

}  // namespace

// Answers from the first product in list order that contains the point; later ones are not
// consulted, even if higher.
ArenaQueryResult<std::optional<float>> ArenaCollisionQueryScratch::terrain_height_at(const PreparedArenaData& arena,
                                                                                     float x, float z) const {
  if (!std::isfinite(x) || !std::isfinite(z)) return detail::input_error("terrain point");
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  for (const auto& product : arena.terrain_products) {
    const auto checked = checked_grid(product.collision);
    if (!checked) return std::unexpected(checked.error());
    const Grid& g = *checked;
    const double px = std::fma(static_cast<double>(x), 1000.0, -g.origin_x);
    const double pz = std::fma(static_cast<double>(z), 1000.0, -g.origin_z);
    if (px < 0.0 || pz < 0.0 || px > i64_to_f64(static_cast<std::int64_t>(g.nx - 1)) * g.spacing ||
        pz > i64_to_f64(static_cast<std::int64_t>(g.nz - 1)) * g.spacing) {
      continue;
    }
    const std::uint64_t i = cell_at(px, g.spacing, g.nx - 2);
    const std::uint64_t j = cell_at(pz, g.spacing, g.nz - 2);
    const double u = (px - veva_varu::numeric::usize_to_f64(i) * g.spacing) / g.spacing;
    const double v = (pz - veva_varu::numeric::usize_to_f64(j) * g.spacing) / g.spacing;
    return f64_to_f32(g.height(i, j, u, v) / 1000.0);
  }
  return std::nullopt;
}

ArenaQueryResult<std::optional<float>> ArenaCollisionQueryScratch::terrain_maximum_height_within(
    const PreparedArenaData& arena, float center_x, float center_z, float half_extent_x, float half_extent_z) const {
  if (!std::isfinite(center_x) || !std::isfinite(center_z) || !std::isfinite(half_extent_x) ||
      !std::isfinite(half_extent_z)) {
    return detail::input_error("terrain footprint");
  }
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  const float hx = half_extent_x < 0.0f ? 0.0f : half_extent_x;
  const float hz = half_extent_z < 0.0f ? 0.0f : half_extent_z;
  // Unlike terrain_height_at, this goes on through the other products and keeps the highest
  // result; a product the footprint misses contributes nothing.
  std::optional<float> highest;
  for (const auto& product : arena.terrain_products) {
    const auto found = terrain::heightfield_maximum_within(product.collision, center_x, center_z, hx, hz);
    if (!found) return std::unexpected(found.error());
    if (*found && (!highest || **found > *highest)) highest = *found;
  }
  return highest;
}

ArenaQueryResult<std::optional<float>> ArenaCollisionQueryScratch::first_terrain_collision_fraction(
    const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end, std::uint32_t category_mask,
    float clearance) const {
  if (!detail::finite(start) || !detail::finite(end) || !std::isfinite(clearance)) {
    return detail::input_error("terrain sweep");
  }
  if (marks.size() != arena.collision_boxes.size()) return detail::prepared_data_error();
  // A zero mask matches nothing, so it means no contact here; first_collision_expanded treats it
  // as invalid input instead.
  if (category_mask == 0) return std::nullopt;
  const double lowering = clearance < 0.0f ? 0.0 : static_cast<double>(clearance);
  std::optional<double> first;
  for (const auto& product : arena.terrain_products) {
    if ((product.collision.category_bits & category_mask) == 0) continue;
    const auto checked = checked_grid(product.collision);
    if (!checked) return std::unexpected(checked.error());
    const auto hit = sweep_heightfield(product.collision, *checked, start, end, lowering);
    if (!hit) return std::unexpected(hit.error());
    // Fractions are compared as doubles and narrowed only once at the end, so two close contacts
    // are not merged by rounding before the choice.
    if (*hit && (!first || **hit < *first)) first = *hit;
  }
  if (!first) return std::nullopt;
  return f64_to_f32(*first);
}

}  // namespace qorv_arena_data::collision_query
