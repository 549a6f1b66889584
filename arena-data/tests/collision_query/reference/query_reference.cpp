#include "query_reference.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace query_reference {

namespace {

using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::ArenaCollisionKind;
using veva_varu::numeric::i128_to_f32;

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
  x_first = std::clamp<std::int64_t>(x_first, 0, w);
  z_first = std::clamp<std::int64_t>(z_first, 0, h);
  x_last_exclusive = std::clamp<std::int64_t>(x_last_exclusive, 0, w);
  z_last_exclusive = std::clamp<std::int64_t>(z_last_exclusive, 0, h);
  Window win;
  if (x_first >= x_last_exclusive || z_first >= z_last_exclusive) return win;
  win.empty = false;
  win.x_lo = x_first / 4 * 4;
  win.x_hi = std::min<std::int64_t>(((x_last_exclusive - 1) / 4 + 1) * 4, w);
  win.z_lo = z_first / 4 * 4;
  win.z_hi = std::min<std::int64_t>(((z_last_exclusive - 1) / 4 + 1) * 4, h);
  return win;
}

Window float_window(const PreparedArenaData& arena, float x0, float x1, float z0, float z1) {
  const float t = f(arena.tile_size);
  using veva_varu::numeric::f32_to_i32_saturating;
  return window_from_cells(arena, f32_to_i32_saturating(std::floor(x0 / t)),
                           std::int64_t{f32_to_i32_saturating(std::floor(x1 / t))} + 1,
                           f32_to_i32_saturating(std::floor(z0 / t)),
                           std::int64_t{f32_to_i32_saturating(std::floor(z1 / t))} + 1);
}

// Whether a chunk inside the window lists the primitive: its ground plan's
// cells (edges included) meet the window.
bool reaches(const PreparedArenaData& arena, const Window& win, const ArenaCollisionBox& b) {
  if (win.empty) return false;
  const std::int64_t t = arena.tile_size;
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
  float enter = 0.0f, exit = 1.0f;
  float n[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; ++a) {
    const float lo = f(c[a] - h[a]) - g[a];
    const float hi = f(c[a] + h[a]) + g[a];
    const float d = end[a] - start[a];
    if (std::abs(d) < 0.00001f) {
      if (start[a] < lo || start[a] > hi) return std::nullopt;
      continue;
    }
    const float t1 = (lo - start[a]) / d;
    const float t2 = (hi - start[a]) / d;
    const float near = std::min(t1, t2);
    const float far = std::max(t1, t2);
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
  const float len = std::sqrt(gx * gx + gz * gz + 1.0f);
  ArenaVector3 n{-gx / len, 1.0f / len, -gz / len};
  if (n.x == 0.0f) n.x = 0.0f;
  if (n.z == 0.0f) n.z = 0.0f;
  return n;
}

std::optional<ArenaCollisionEntry> ramp_entry(const ArenaCollisionBox& b, ArenaVector3 s, ArenaVector3 e_,
                                              ArenaVector3 e) {
  const float cx = f(b.center_x), cy = f(b.center_y), cz = f(b.center_z);
  const float hx = f(b.half_extent_x), hy = f(b.half_extent_y), hz = f(b.half_extent_z);
  const float gx = (b.slope_axis_x != 0 && hx > 0.0f) ? f(b.slope_axis_x) * hy / hx : 0.0f;
  const float gz = (b.slope_axis_z != 0 && hz > 0.0f) ? f(b.slope_axis_z) * hy / hz : 0.0f;
  if (gx == 0.0f && gz == 0.0f) return std::nullopt;
  const ArenaVector3 d{e_.x - s.x, e_.y - s.y, e_.z - s.z};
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
    if (d.y > 0.0f) lo = std::max(lo, t); else hi = std::min(hi, t);
    if (hi < lo) return std::nullopt;
  }
  const float a = s.y - gx * s.x - gz * s.z;
  const float da = d.y - gx * d.x - gz * d.z;
  const float limit = cy - gx * cx - gz * cz + e.y + std::abs(gx) * e.x + std::abs(gz) * e.z;
  if (std::abs(da) < 0.00001f) {
    if (!(a <= limit)) return std::nullopt;
  } else {
    const float t = (limit - a) / da;
    if (da > 0.0f) hi = std::min(hi, t); else lo = std::max(lo, t);
    if (hi < lo) return std::nullopt;
  }
  if (lo < 0.0f || lo > 1.0f) return std::nullopt;
  return ArenaCollisionEntry{lo, slope_normal(gx, gz)};
}

// Whole-word match of the id's last segment, done by lower-casing the
// segment and turning every separator into a space.
bool overhead(const std::string& id) {
  std::string segment = id.substr(id.find_last_of('/') == std::string::npos ? 0 : id.find_last_of('/') + 1);
  for (char& c : segment) {
    if (c == '-' || c == '_' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) c = ' ';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const std::string padded = " " + segment + " ";
  for (const char* word : {" roof ", " ceiling ", " lintel "}) {
    if (padded.find(word) != std::string::npos) return true;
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
      if (entry && entry->fraction == 0.0f && std::min(start.y, end.y) > f(std::int64_t{b.center_y} + b.half_extent_y)) {
        entry.reset();
      }
    }
    if (entry) hits.push_back({entry->fraction, entry->normal, i});
  }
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
  const Window win = window_from_cells(arena, veva_varu::floor_div<std::int64_t>(a.min_x, t),
                                       veva_varu::floor_div<std::int64_t>(std::int64_t{a.max_x} - 1, t) + 1,
                                       veva_varu::floor_div<std::int64_t>(a.min_z, t),
                                       veva_varu::floor_div<std::int64_t>(std::int64_t{a.max_z} - 1, t) + 1);
  for (std::uint32_t i = 0; i < arena.collision_boxes.size(); ++i) {
    const ArenaCollisionBox& b = arena.collision_boxes[i];
    if ((b.category_bits & category_mask) == 0 || (except && *except == i) || !reaches(arena, win, b)) continue;
    const auto overlap = [](std::int64_t lo, std::int64_t hi, std::int64_t c, std::int64_t h) {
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
      const float s = b.slope_axis_x != 0 ? sx * (x + sx * fx - cx) / bx : sz * (z + sz * fz - cz) / bz;
      top = (cy - by) + (std::clamp(s, -1.0f, 1.0f) + 1.0f) * by;
      normal = slope_normal(sx * by / bx, sz * by / bz);
    }
    if (top > q.policy.maximum_top) continue;
    // Highest top; on equal tops the first in table order (the smallest index) stays.
    if (!best || veva_varu::total_order_compare(top, best->top) > 0) best = ArenaSupportSurface{top, normal, i};
  }
  return best;
}

}  // namespace query_reference
