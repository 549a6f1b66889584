/*
 * Answers each query the slow way, by trying all primitives or all terrain triangles, so that the
 * fast queries have something simple to be compared with. Primitive queries first work out the
 * window of chunks that the query reaches and skip what no chunk in it would list; then they test
 * the shape itself in 32-bit floats or integers. Terrain queries split the heightfields into
 * triangles and work in 64-bit floats, in millimetres on the ground and world units for the
 * results. Nothing is kept between calls.
 */
#include "query_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "qorv_arena_data/terrain.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace query_reference {

namespace {

using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::ArenaCollisionKind;
using veva_varu::numeric::i128_to_f32;

// Callers add centre and half extent as 64-bit integers where a face is needed and convert the
// sum, so it is rounded once. Converting the parts first could round differently for large
// coordinates.
float f(std::int64_t v) { return i128_to_f32(v); }

// Chunk-aligned cell window [x_lo, x_hi) x [z_lo, z_hi) that a query whose
// region covers cells [cx0, cx1] x [cz0, cz1] (already clamped, half-open
// ends) reaches; empty when the cell window is empty.
struct Window {
  std::int64_t x_lo = 0, x_hi = 0, z_lo = 0, z_hi = 0;
  bool empty = true;
};

Window window_from_cells(const PreparedArenaData& arena, std::int64_t x_first, std::int64_t x_last_exclusive,
                         std::int64_t z_first, std::int64_t z_last_exclusive) {
  const std::int64_t w = arena.grid_width, h = arena.grid_height;
  // Both ends are clamped to the grid, so a region wholly outside it, such as cells -3 to 0
  // (exclusive), shrinks to nothing and the window stays empty.
  x_first = std::clamp<std::int64_t>(x_first, 0, w);
  z_first = std::clamp<std::int64_t>(z_first, 0, h);
  x_last_exclusive = std::clamp<std::int64_t>(x_last_exclusive, 0, w);
  z_last_exclusive = std::clamp<std::int64_t>(z_last_exclusive, 0, h);
  Window win;
  if (x_first >= x_last_exclusive || z_first >= z_last_exclusive) return win;
  win.empty = false;
  // The window grows outwards to whole chunks of 4 cells. On a grid 16 wide, cells 5 to 9
  // (exclusive) give 4 to 12; on a grid 10 wide the end is cut to 10. A primitive in a
  // neighbouring cell of the same chunk is therefore still considered.
  win.x_lo = x_first / 4 * 4;
  win.x_hi = std::min<std::int64_t>(((x_last_exclusive - 1) / 4 + 1) * 4, w);
  win.z_lo = z_first / 4 * 4;
  win.z_hi = std::min<std::int64_t>(((z_last_exclusive - 1) / 4 + 1) * 4, h);
  return win;
}

Window float_window(const PreparedArenaData& arena, float x0, float x1, float z0, float z1) {
  const float t = f(arena.tile_size);
  using veva_varu::numeric::f32_to_i32_saturating;
  // floor comes before the conversion, so -0.5 falls in cell -1 and not in cell 0. The 1 is added
  // in 64 bits because a saturated value would overflow in 32. An upper edge exactly on a cell
  // border includes the next cell: x1 = 8 with a tile of 4 reaches cell 2.
  return window_from_cells(arena, f32_to_i32_saturating(std::floor(x0 / t)),
                           std::int64_t{f32_to_i32_saturating(std::floor(x1 / t))} + 1,
                           f32_to_i32_saturating(std::floor(z0 / t)),
                           std::int64_t{f32_to_i32_saturating(std::floor(z1 / t))} + 1);
}

// Whether a chunk inside the window lists the primitive: its ground plan's
// cells (edges included) meet the window.
bool reaches(const PreparedArenaData& arena, const Window& win, const ArenaCollisionBox& b) {
  // This filter belongs to the expected answer and is no mere shortcut. A box that hangs over the
  // edge of the grid is not found by a query lying wholly outside, even where the two shapes meet.
  if (win.empty) return false;
  const std::int64_t t = arena.tile_size;
  // floor_div rounds towards minus infinity, so a box edge at -1 lies in cell -1. The upper cell
  // is inclusive: centre 4 and half extent 4 with a tile of 4 give cells 0 to 2, although the box
  // only touches cell 2.
  const std::int64_t lo_x = veva_varu::floor_div<std::int64_t>(std::int64_t{b.center_x} - b.half_extent_x, t);
  const std::int64_t hi_x = veva_varu::floor_div<std::int64_t>(std::int64_t{b.center_x} + b.half_extent_x, t);
  const std::int64_t lo_z = veva_varu::floor_div<std::int64_t>(std::int64_t{b.center_z} - b.half_extent_z, t);
  const std::int64_t hi_z = veva_varu::floor_div<std::int64_t>(std::int64_t{b.center_z} + b.half_extent_z, t);
  return lo_x < win.x_hi && hi_x >= win.x_lo && lo_z < win.z_hi && hi_z >= win.z_lo;
}

std::optional<ArenaCollisionEntry> box_entry(const ArenaCollisionBox& b, ArenaVector3 s, ArenaVector3 e_,
                                             ArenaVector3 grow) {
  const float start[3] = {s.x, s.y, s.z};
  const float end[3] = {e_.x, e_.y, e_.z};
  const float g[3] = {grow.x, grow.y, grow.z};
  const std::int64_t c[3] = {b.center_x, b.center_y, b.center_z};
  const std::int64_t h[3] = {b.half_extent_x, b.half_extent_y, b.half_extent_z};
  // Slab test: the sweep's fractions 0 to 1 are narrowed axis by axis to the part inside the grown
  // box, and the box is missed once nothing remains. Going from 0 to 10 on x against faces at 4
  // and 6 leaves 0.4 to 0.6, and the normal is -1 on x.
  float enter = 0.0f, exit = 1.0f;
  float n[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; ++a) {
    const float lo = f(c[a] - h[a]) - g[a];
    const float hi = f(c[a] + h[a]) + g[a];
    const float d = end[a] - start[a];
    // An axis with almost no movement would divide by nearly zero, so it only checks that the
    // start lies between the faces, both included.
    if (std::abs(d) < 0.00001f) {
      if (start[a] < lo || start[a] > hi) return std::nullopt;
      continue;
    }
    const float t1 = (lo - start[a]) / d;
    const float t2 = (hi - start[a]) / d;
    const float near = std::min(t1, t2);
    const float far = std::max(t1, t2);
    // Only a strictly later entry replaces the normal. When two faces are entered together the
    // earlier axis of x, y, z keeps it, and a sweep that starts inside ends with fraction 0 and a
    // zero normal.
    if (near > enter) {
      n[0] = n[1] = n[2] = 0.0f;
      n[a] = d > 0.0f ? -1.0f : 1.0f;
    }
    enter = std::max(enter, near);
    exit = std::min(exit, far);
    if (exit < enter) return std::nullopt;
  }
  if (enter < 0.0f || enter > 1.0f) return std::nullopt;
  return ArenaCollisionEntry{enter, {n[0], n[1], n[2]}};
}

ArenaVector3 slope_normal(float gx, float gz) {
  // The upward normal of a surface rising by gx and gz per unit is (-gx, 1, -gz) scaled to length
  // 1. For gx = 0.75 and gz = 0 the length is 1.25 and the normal (-0.6, 0.8, 0).
  const float len = std::sqrt(gx * gx + gz * gz + 1.0f);
  ArenaVector3 n{-gx / len, 1.0f / len, -gz / len};
  // Negating a zero gradient gives -0, which compares equal to 0; assigning 0 removes the sign.
  if (n.x == 0.0f) n.x = 0.0f;
  if (n.z == 0.0f) n.z = 0.0f;
  return n;
}

std::optional<ArenaCollisionEntry> ramp_entry(const ArenaCollisionBox& b, ArenaVector3 s, ArenaVector3 e_,
                                              ArenaVector3 e) {
  const float cx = f(b.center_x), cy = f(b.center_y), cz = f(b.center_z);
  const float hx = f(b.half_extent_x), hy = f(b.half_extent_y), hz = f(b.half_extent_z);
  // The ramp climbs its full height over its full length, so the gradient is half height over half
  // length with the sign of the axis: 3 over 4 gives 0.75. The checks for a zero extent prevent a
  // division by zero.
  const float gx = (b.slope_axis_x != 0 && hx > 0.0f) ? f(b.slope_axis_x) * hy / hx : 0.0f;
  const float gz = (b.slope_axis_z != 0 && hz > 0.0f) ? f(b.slope_axis_z) * hy / hz : 0.0f;
  if (gx == 0.0f && gz == 0.0f) return std::nullopt;
  const ArenaVector3 d{e_.x - s.x, e_.y - s.y, e_.z - s.z};
  // The ramp is an intersection of half-spaces: its sides on x and z, its bottom and the sloping
  // top. Each step below narrows lo and hi to the fractions that satisfy one more of them, and the
  // sweep misses as soon as hi falls below lo.
  float lo = 0.0f, hi = 1.0f;
  if (std::abs(d.x) < 0.00001f) {
    if (s.x < cx - hx - e.x || s.x > cx + hx + e.x) return std::nullopt;
  } else {
    const float t1 = (cx - hx - e.x - s.x) / d.x, t2 = (cx + hx + e.x - s.x) / d.x;
    lo = std::max(std::min(t1, t2), 0.0f);
    hi = std::min(std::max(t1, t2), 1.0f);
    if (hi < lo) return std::nullopt;
  }
  if (std::abs(d.z) < 0.00001f) {
    if (s.z < cz - hz - e.z || s.z > cz + hz + e.z) return std::nullopt;
  } else {
    const float t1 = (cz - hz - e.z - s.z) / d.z, t2 = (cz + hz + e.z - s.z) / d.z;
    lo = std::max(lo, std::min(t1, t2));
    hi = std::min(hi, std::max(t1, t2));
    if (hi < lo) return std::nullopt;
  }
  const float bottom = cy - hy - e.y;
  if (std::abs(d.y) < 0.00001f) {
    if (!(s.y >= bottom)) return std::nullopt;
  } else {
    const float t = (bottom - s.y) / d.y;
    // Moving up, the sweep comes in through the bottom plane, so the crossing raises lo. Moving
    // down, it leaves there, so the crossing lowers hi.
    if (d.y > 0.0f) lo = std::max(lo, t); else hi = std::min(hi, t);
    if (hi < lo) return std::nullopt;
  }
  // a is the start's height relative to the slope's direction and da its change over the sweep,
  // which turns the inclined plane into a single limit. The plane runs through the ramp's centre
  // and is raised by the growth: with a gradient of 0.75 on x and growth 1 on each axis it moves
  // up by 1 + 0.75 = 1.75.
  const float a = s.y - gx * s.x - gz * s.z;
  const float da = d.y - gx * d.x - gz * d.z;
  const float limit = cy - gx * cx - gz * cz + e.y + std::abs(gx) * e.x + std::abs(gz) * e.z;
  if (std::abs(da) < 0.00001f) {
    if (!(a <= limit)) return std::nullopt;
  } else {
    const float t = (limit - a) / da;
    // Here the inside lies below the plane, so a rising value leaves at the crossing and a falling
    // one enters, the reverse of the bottom plane.
    if (da > 0.0f) hi = std::min(hi, t); else lo = std::max(lo, t);
    if (hi < lo) return std::nullopt;
  }
  if (lo < 0.0f || lo > 1.0f) return std::nullopt;
  // The slope's normal is returned whichever face was entered, also when the sweep starts inside
  // or comes in from a side or from below.
  return ArenaCollisionEntry{lo, slope_normal(gx, gz)};
}

// Whole-word match of the id's last segment, done by lower-casing the
// segment, turning every byte that is not an ASCII letter into a space and
// putting a space in front of each capital that starts a camel-case word.
bool overhead(const std::string& id) {
  // Only the part after the last slash counts: "roof/deck" is not overhead, "deck/roof" is.
  const std::size_t slash = id.find_last_of('/');
  const std::string segment = id.substr(slash == std::string::npos ? 0 : slash + 1);
  const auto at = [&](std::size_t i) { return i < segment.size() ? segment[i] : ' '; };
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string words = " ";
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (!upper(c) && !lower(c)) {
      words += ' ';
      continue;
    }
    // A word break goes in only between a small letter and a capital. "habitatRoof" becomes
    // "habitat roof" and matches, while "HTTPRoof" becomes "httproof" and does not. The spaces at
    // both ends let a word match at the start or end of the segment, and "roofing" fails for want
    // of a space after "roof".
    if (i > 0 && upper(c) && lower(at(i - 1))) words += ' ';
    words += upper(c) ? static_cast<char>(c + 32) : c;
  }
  words += ' ';
  for (const char* word : {" roof ", " ceiling ", " lintel "}) {
    if (words.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

SweepAnswer first_collision(const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end,
                            ArenaVector3 expansion, std::uint32_t category_mask) {
  const ArenaVector3 e{std::max(expansion.x, 0.0f), std::max(expansion.y, 0.0f), std::max(expansion.z, 0.0f)};
  const Window win = float_window(arena, std::min(start.x, end.x) - e.x, std::max(start.x, end.x) + e.x,
                                  std::min(start.z, end.z) - e.z, std::max(start.z, end.z) + e.z);
  SweepAnswer answer;
  std::vector<ArenaCollisionHit> hits;
  for (std::uint32_t i = 0; i < arena.collision_boxes.size(); ++i) {
    const ArenaCollisionBox& b = arena.collision_boxes[i];
    if ((b.category_bits & category_mask) == 0 || !reaches(arena, win, b)) continue;
    std::optional<ArenaCollisionEntry> entry;
    if (b.kind == ArenaCollisionKind::Ramp) {
      entry = ramp_entry(b, start, end, e);
    } else {
      entry = box_entry(b, start, end, e);
      // A box entered at fraction 0 is ignored when the whole sweep runs above its real, ungrown
      // top. With the top at 2 and a growth of 1, a sweep at height 2.5 starts inside the grown
      // box but does not count as a hit; at exactly 2 it still does. Ramps have no such exception.
      if (entry && entry->fraction == 0.0f && std::min(start.y, end.y) > f(std::int64_t{b.center_y} + b.half_extent_y)) {
        entry.reset();
      }
    }
    if (entry) hits.push_back({entry->fraction, entry->normal, i});
  }
  // The first pass finds the smallest fraction, the second collects each hit that equals it
  // exactly, in index order. Dereferencing the fraction there is sound because the loop body only
  // runs when there are hits, and then the first pass has set it.
  for (const auto& hit : hits) {
    if (!answer.fraction || hit.fraction < *answer.fraction) answer.fraction = hit.fraction;
  }
  for (const auto& hit : hits) {
    if (hit.fraction == *answer.fraction) answer.hits_at_fraction.push_back(hit);
  }
  return answer;
}

bool any_overlap(const PreparedArenaData& arena, const IntegerAabb& a, std::uint32_t category_mask,
                 std::optional<std::uint32_t> except) {
  const std::int64_t t = arena.tile_size;
  // The box's upper faces are exclusive, so the last cell is that of max - 1: a box ending at 8
  // with a tile of 4 stops in cell 1 and does not reach cell 2.
  const Window win = window_from_cells(arena, veva_varu::floor_div<std::int64_t>(a.min_x, t),
                                       veva_varu::floor_div<std::int64_t>(std::int64_t{a.max_x} - 1, t) + 1,
                                       veva_varu::floor_div<std::int64_t>(a.min_z, t),
                                       veva_varu::floor_div<std::int64_t>(std::int64_t{a.max_z} - 1, t) + 1);
  for (std::uint32_t i = 0; i < arena.collision_boxes.size(); ++i) {
    const ArenaCollisionBox& b = arena.collision_boxes[i];
    if ((b.category_bits & category_mask) == 0 || (except && *except == i) || !reaches(arena, win, b)) continue;
    const auto overlap = [](std::int64_t lo, std::int64_t hi, std::int64_t c, std::int64_t h) {
      // Both comparisons are strict, so shapes that only share a face do not overlap: a query from
      // 4 to 6 misses a box from 0 to 4. The sums are made in 64 bits and cannot overflow.
      return lo < c + h && c - h < hi;
    };
    if (overlap(a.min_x, a.max_x, b.center_x, b.half_extent_x) && overlap(a.min_y, a.max_y, b.center_y, b.half_extent_y) &&
        overlap(a.min_z, a.max_z, b.center_z, b.half_extent_z)) {
      return true;
    }
  }
  return false;
}

std::optional<ArenaSupportSurface> support(const PreparedArenaData& arena, const ArenaSupportQuery& q) {
  const float x = q.geometry.center_x, z = q.geometry.center_z;
  const float fx = std::max(q.geometry.half_extent_x, 0.0f), fz = std::max(q.geometry.half_extent_z, 0.0f);
  const Window win = float_window(arena, x - fx, x + fx, z - fz, z + fz);
  std::optional<ArenaSupportSurface> best;
  for (std::uint32_t i = 0; i < arena.collision_boxes.size(); ++i) {
    const ArenaCollisionBox& b = arena.collision_boxes[i];
    if ((b.category_bits & q.policy.category_mask) == 0 || !reaches(arena, win, b)) continue;
    if (!q.policy.include_overhead && overhead(b.id)) continue;
    // Touching is enough here, unlike in any_overlap: a footprint whose edge lies exactly on the
    // edge of a primitive is still supported by it.
    if (f(std::int64_t{b.center_x} - b.half_extent_x) > x + fx || f(std::int64_t{b.center_x} + b.half_extent_x) < x - fx ||
        f(std::int64_t{b.center_z} - b.half_extent_z) > z + fz || f(std::int64_t{b.center_z} + b.half_extent_z) < z - fz) {
      continue;
    }
    const float cx = f(b.center_x), cy = f(b.center_y), cz = f(b.center_z);
    const float bx = f(b.half_extent_x), by = f(b.half_extent_y), bz = f(b.half_extent_z);
    float top = cy + by;
    ArenaVector3 normal{0.0f, 1.0f, 0.0f};
    if (b.kind == ArenaCollisionKind::Ramp) {
      const float sx = f(b.slope_axis_x), sz = f(b.slope_axis_z);
      // s is the position of the footprint's uphill edge along the ramp, from -1 at the low end to
      // 1 at the high end. With centre 0, half length 4 and a footprint of half extent 2 at 0, s
      // is 0.5; a ramp from height 0 to 6 then gives 1.5 * 3 = 4.5. Clamping keeps the top within
      // the ramp when the footprint hangs over an end.
      const float s = b.slope_axis_x != 0 ? sx * (x + sx * fx - cx) / bx : sz * (z + sz * fz - cz) / bz;
      top = (cy - by) + (std::clamp(s, -1.0f, 1.0f) + 1.0f) * by;
      normal = slope_normal(sx * by / bx, sz * by / bz);
    }
    // The limit is applied to each surface before the comparison, so one that is too high does not
    // hide a lower one that fits. A top equal to the limit is accepted.
    if (top > q.policy.maximum_top) continue;
    // Highest top; on equal tops the first in table order (the smallest index) stays.
    if (!best || veva_varu::total_order_compare(top, best->top) > 0) best = ArenaSupportSurface{top, normal, i};
  }
  return best;
}

namespace {

// A triangle of a heightfield in millimetres: corners (x, z, height).
struct Triangle {
  double x[3], z[3], h[3];
};

// Both triangles of every cell of a usable heightfield, in any order.
std::vector<Triangle> triangles_of(const qorv_arena_data::ArenaTerrainCollision& field) {
  std::vector<Triangle> out;
  const auto& d = field.domain;
  const std::int64_t nx = d.sample_count_x, nz = d.sample_count_z, s = d.sample_spacing_millimeters;
  // A field with fewer than two samples on a side, no spacing or the wrong number of heights
  // yields no triangles, so the callers find no ground in it.
  if (nx < 2 || nz < 2 || s <= 0 || field.heights_millimeters.size() != static_cast<std::size_t>(nx * nz)) return out;
  const auto corner = [&](std::int64_t i, std::int64_t j, Triangle& t, int k) {
    t.x[k] = static_cast<double>(d.origin_x_millimeters + i * s);
    t.z[k] = static_cast<double>(d.origin_z_millimeters + j * s);
    t.h[k] = field.heights_millimeters[static_cast<std::size_t>(j * nx + i)];
  };
  for (std::int64_t j = 0; j + 1 < nz; ++j) {
    for (std::int64_t i = 0; i + 1 < nx; ++i) {
      // The cell is cut along the diagonal from (i + 1, j) to (i, j + 1), and the choice matters
      // because four corners rarely lie in one plane. With only corner (i + 1, j + 1) raised to
      // 1000, the middle of the cell has height 0; cut the other way it would be 500.
      Triangle lower, upper;
      corner(i, j, lower, 0);
      corner(i + 1, j, lower, 1);
      corner(i, j + 1, lower, 2);
      corner(i + 1, j + 1, upper, 0);
      corner(i, j + 1, upper, 1);
      corner(i + 1, j, upper, 2);
      out.push_back(lower);
      out.push_back(upper);
    }
  }
  return out;
}

// Barycentric weights of (px, pz) in the triangle.
std::array<double, 3> weights(const Triangle& t, double px, double pz) {
  // The determinant is twice the signed area of the triangle. It cannot be zero, since the spacing
  // is positive, and its sign cancels out in the weights, so the order of the corners does not
  // matter.
  const double det = (t.z[1] - t.z[2]) * (t.x[0] - t.x[2]) + (t.x[2] - t.x[1]) * (t.z[0] - t.z[2]);
  const double a = ((t.z[1] - t.z[2]) * (px - t.x[2]) + (t.x[2] - t.x[1]) * (pz - t.z[2])) / det;
  const double b = ((t.z[2] - t.z[0]) * (px - t.x[2]) + (t.x[0] - t.x[2]) * (pz - t.z[2])) / det;
  return {a, b, 1.0 - a - b};
}

double plane(const Triangle& t, double px, double pz) {
  // Outside the triangle some weights are negative, and the same sum then continues the triangle's
  // plane. The sweep relies on this at the slightly widened ends of its interval.
  const auto w = weights(t, px, pz);
  return w[0] * t.h[0] + w[1] * t.h[1] + w[2] * t.h[2];
}

// Sutherland-Hodgman clipping of a convex polygon to a closed half-plane
// a * x + b * z <= c. Corners within a nanometre of the line count as on it,
// so that a rectangle of zero width (a segment or a point) keeps its corners.
std::vector<std::array<double, 2>> clip(const std::vector<std::array<double, 2>>& poly, double a, double b, double c) {
  constexpr double kOnLine = 1e-6;  // millimetres
  std::vector<std::array<double, 2>> out;
  for (std::size_t k = 0; k < poly.size(); ++k) {
    const auto& p = poly[k];
    const auto& q = poly[(k + 1) % poly.size()];
    const double fp = a * p[0] + b * p[1] - c, fq = a * q[0] + b * q[1] - c;
    if (fp <= kOnLine) out.push_back(p);
    // A new corner is added only where an edge passes from clearly inside to clearly outside or
    // back, so a corner on the line is not doubled. With distances -2 and 6 the crossing lies at t
    // = 2 / 8 = 0.25 of the edge.
    if ((fp < -kOnLine && fq > kOnLine) || (fp > kOnLine && fq < -kOnLine)) {
      const double t = fp / (fp - fq);
      out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
    }
  }
  return out;
}

std::optional<double> field_maximum(const qorv_arena_data::ArenaTerrainCollision& field, double lo_x, double hi_x,
                                    double lo_z, double hi_z) {
  std::optional<double> best;
  for (const Triangle& t : triangles_of(field)) {
    // Height is linear over a triangle, so its maximum over the part inside the rectangle lies at
    // a corner of the clipped polygon. The lower bounds are passed with both sides negated, x >=
    // lo_x as -x <= -lo_x. A triangle outside the rectangle is clipped to nothing and adds no
    // height.
    std::vector<std::array<double, 2>> poly = {{t.x[0], t.z[0]}, {t.x[1], t.z[1]}, {t.x[2], t.z[2]}};
    poly = clip(poly, 1, 0, hi_x);
    poly = clip(poly, -1, 0, -lo_x);
    poly = clip(poly, 0, 1, hi_z);
    poly = clip(poly, 0, -1, -lo_z);
    for (const auto& p : poly) {
      const double h = plane(t, p[0], p[1]);
      if (!best || h > *best) best = h;
    }
  }
  if (best) *best /= 1000.0;
  return best;
}

}  // namespace

std::optional<double> terrain_height(const PreparedArenaData& arena, float x, float z) {
  const double px = static_cast<double>(x) * 1000.0, pz = static_cast<double>(z) * 1000.0;
  // Products are asked in table order and the first one that covers the point answers, even if a
  // later one is higher there. A field without usable triangles lets the search go on.
  for (const auto& product : arena.terrain_products) {
    const auto& d = product.collision.domain;
    const double far_x = static_cast<double>(d.origin_x_millimeters) + (d.sample_count_x - 1.0) * d.sample_spacing_millimeters;
    const double far_z = static_cast<double>(d.origin_z_millimeters) + (d.sample_count_z - 1.0) * d.sample_spacing_millimeters;
    if (px < d.origin_x_millimeters || px > far_x || pz < d.origin_z_millimeters || pz > far_z) continue;
    for (const Triangle& t : triangles_of(product.collision)) {
      const auto w = weights(t, px, pz);
      // The small negative margin keeps points on an edge from being lost to rounding.
      // Neighbouring triangles share the two corners of that edge, so it makes no real difference
      // which of them answers.
      if (w[0] >= -1e-12 && w[1] >= -1e-12 && w[2] >= -1e-12) return plane(t, px, pz) / 1000.0;
    }
  }
  return std::nullopt;
}

std::optional<double> terrain_maximum(const PreparedArenaData& arena, float center_x, float center_z,
                                      float half_extent_x, float half_extent_z,
                                      std::optional<std::uint32_t> category_mask, double maximum_top) {
  const double hx = std::max(half_extent_x, 0.0f), hz = std::max(half_extent_z, 0.0f);
  const double lo_x = (center_x - hx) * 1000.0, hi_x = (center_x + hx) * 1000.0;
  const double lo_z = (center_z - hz) * 1000.0, hi_z = (center_z + hz) * 1000.0;
  std::optional<double> best;
  for (const auto& product : arena.terrain_products) {
    if (category_mask && (product.collision.category_bits & *category_mask) == 0) continue;
    const auto found = field_maximum(product.collision, lo_x, hi_x, lo_z, hi_z);
    // The limit applies to the highest point of a whole field within the footprint. With a limit
    // of 3, a field that reaches 5 in one corner is left out entirely, even if the rest of it lies
    // at 1.
    if (found && *found <= maximum_top && (!best || *found > *best)) best = found;
  }
  return best;
}

TerrainSweepAnswer terrain_sweep(const PreparedArenaData& arena, ArenaVector3 start, ArenaVector3 end,
                                 std::uint32_t category_mask, float clearance) {
  // The differences are taken after widening to 64 bits, so they do not carry the rounding of a
  // 32-bit subtraction. Ground positions are in millimetres here, whereas the heights in bottom()
  // stay in world units.
  const double sx = start.x * 1000.0, sz = start.z * 1000.0, dx = (end.x - static_cast<double>(start.x)) * 1000.0,
               dz = (end.z - static_cast<double>(start.z)) * 1000.0;
  const double lowering = std::max(clearance, 0.0f);
  const auto bottom = [&](double t) { return start.y + t * (end.y - static_cast<double>(start.y)) - lowering; };
  TerrainSweepAnswer answer;
  for (const auto& product : arena.terrain_products) {
    if ((product.collision.category_bits & category_mask) == 0) continue;
    for (const Triangle& tri : triangles_of(product.collision)) {
      // The fractions at which the point lies over the triangle: every
      // barycentric weight, linear in t, at least 0 (less a rounding margin,
      // so that a point on the domain's closed edge stays over it).
      double lo = 0.0, hi = 1.0;
      const auto w0 = weights(tri, sx, sz);
      const auto w1 = weights(tri, sx + dx, sz + dz);
      bool empty = false;
      for (int k = 0; k < 3 && !empty; ++k) {
        const double a = w0[k], b = w1[k] - w0[k];  // weight = a + b t
        // A weight that hardly changes along the sweep has no crossing to divide for; it either
        // excludes the triangle altogether or sets no bound. Otherwise a rising weight gives the
        // entry and a falling one the exit: a = -0.25 and b = 0.5 enter at about 0.5.
        if (std::abs(b) < 1e-15) {
          empty = a < -1e-12;
        } else if (b > 0) {
          lo = std::max(lo, (-1e-12 - a) / b);
        } else {
          hi = std::min(hi, (-1e-12 - a) / b);
        }
        empty = empty || hi < lo;
      }
      if (empty) continue;
      const auto gap = [&](double t) { return bottom(t) - plane(tri, sx + t * dx, sz + t * dz) / 1000.0; };
      // Over one triangle both the point's height and the ground are linear in t, so the gap is
      // too, and its smallest value lies at one of the two ends.
      const double g0 = gap(lo), g1 = gap(hi);
      // The smallest signed gap over all triangles passed is recorded whether or not there is a
      // contact, so the caller can tell a near miss from a clear one. It turns negative once the
      // point goes below the surface.
      answer.closest_gap = std::min({answer.closest_gap, g0, g1});
      std::optional<double> contact;
      // A point already at or below the surface on entering the triangle makes contact at once.
      // Otherwise the zero of the gap is interpolated: gaps 2 and -2 at fractions 0.2 and 0.6 meet
      // at 0.4. The cap at hi is needed because a final gap just above zero still counts as
      // contact, and its line would reach zero only beyond hi.
      if (g0 <= 0.0000001) {
        contact = lo;
      } else if (g1 <= 0.0000001) {
        contact = std::min(hi, lo + g0 / (g0 - g1) * (hi - lo));
      }
      // Triangles come in grid order, not in order along the sweep, so all of them are examined
      // and the smallest fraction is kept.
      if (contact && (!answer.fraction || *contact < *answer.fraction)) answer.fraction = contact;
    }
  }
  return answer;
}

std::optional<double> support_including_terrain(const PreparedArenaData& arena, const ArenaSupportQuery& query) {
  const auto top = support(arena, query);
  const auto ground = terrain_maximum(arena, query.geometry.center_x, query.geometry.center_z,
                                      query.geometry.half_extent_x, query.geometry.half_extent_z,
                                      query.policy.category_mask, query.policy.maximum_top);
  // Both parts have already been filtered by the same mask and highest top, so the higher one can
  // be taken directly. Ground alone is a valid support, and the result is empty only when both are
  // missing.
  if (top && ground) return std::max<double>(top->top, *ground);
  if (top) return top->top;
  return ground;
}

}  // namespace query_reference
