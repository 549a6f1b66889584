/*
 * Computes positions on the X/Z plane for bots attacking, breaching, capturing or staging, and
 * tests for tile assignment and firing range. The position functions take a unit direction, step
 * along it, and shift sideways along its perpendicular so that squad members spread out.
 * breach_cell_candidate also snaps to a tile grid and walks a spiral of cells as the attempt
 * number rises. Results pass through finite_point, so callers get no position rather than an
 * infinite or NaN one. The functions keep no state between calls.
 */
#include "qorv_simulation_ai/attack_lane_policy.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_simulation_ai::AttackLanePolicy {
namespace {

using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::u32_to_f32;

constexpr float kHalfSlot = 9.5f;  // slots are 19 apart
constexpr float kBackRowStagger = 4.75f;
constexpr float kFrontDepth = 4.0f;
constexpr float kBackDepth = 12.0f;
constexpr std::uint8_t kTwoRowSquad = 7;

struct Unit {
  float x = 1.0f;
  float z = 0.0f;
};

// The unit direction from p to q; (1, 0) when they (nearly) coincide.
Unit unit_direction(NavigationPoint p, NavigationPoint q) {
  const float dx = q.x - p.x;
  const float dz = q.z - p.z;
  const float s = std::fma(dx, dx, dz * dz);
  // The cutoff is on the squared distance, so points within about 0.01 of each other take the
  // default direction instead of a division by nearly 0.
  if (s <= 0.0001f) return {};
  const float inverse = 1.0f / std::sqrt(s);
  return {dx * inverse, dz * inverse};
}

std::optional<NavigationPoint> finite_point(float x, float z) {
  if (!std::isfinite(x) || !std::isfinite(z)) return std::nullopt;
  return NavigationPoint{x, z};
}

// floor(v / t) as a saturating 64-bit cell index (NaN gives 0).
std::int64_t cell_of(float v, float t) { return veva_varu::numeric::f32_to_i64_saturating(std::floor(v / t)); }

struct Offset {
  std::int64_t x = 0;
  std::int64_t z = 0;
};

// Cell `a` of the spiral over rings 1..rings around the seed (0 is the seed).
Offset spiral_offset(std::int64_t a, std::int64_t rings) {
  // Ring s has 8 * s cells, and r counts along it. In ring 1, cells 1 to 3 run from (-1, -1) to
  // (1, -1), 4 and 5 climb to (1, 1), 6 and 7 go back to (-1, 1), and 8 is (-1, 0).
  if (a == 0) return {};
  std::int64_t r = a - 1;
  for (std::int64_t s = 1; s <= rings; ++s) {
    if (r < 8 * s) {
      if (r <= 2 * s) return {-s + r, -s};  // bottom edge, left to right
      r -= 2 * s + 1;
      if (r < 2 * s) return {s, -s + 1 + r};  // right edge, upward
      r -= 2 * s;
      if (r < 2 * s) return {s - 1 - r, s};  // top edge, right to left
      r -= 2 * s;
      return {-s, s - 1 - r};  // left edge, downward
    }
    r -= 8 * s;
  }
  return {};
}

}  // namespace

// Alternates sides while moving outward: 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2.
std::int32_t lateral_index(std::uint8_t n) {
  if (n == 0) return 0;
  if (n % 2 == 1) return (n + 1) / 2;
  return -(n / 2);
}

std::optional<NavigationPoint> hangar_assault(std::int32_t lane_x, std::int32_t lane_z, std::uint8_t member,
                                              std::uint8_t count, NavigationPoint anchor) {
  if (count < 1 || count > kMaxAssaultSquad || member >= count) return std::nullopt;
  const float lx = i128_to_f32(lane_x);
  const float lz = i128_to_f32(lane_z);
  const float length = std::sqrt(std::fma(lx, lx, lz * lz));
  if (length == 0.0f || !std::isfinite(length)) return std::nullopt;
  const float ux = lx / length;
  const float uz = lz / length;

  const bool back_row = count >= kTwoRowSquad && (member & 1) != 0;
  std::int32_t index = member;
  std::int32_t row_size = count;
  if (count >= kTwoRowSquad) {
    index = member / 2;
    // Even members form the front row and odd ones the back. With 7 members the front row has 7 -
    // 3 = 4 and the back 6 - 3 = 3.
    const std::int32_t m = count - (member & 1);
    row_size = m - m / 2;
  }
  const float depth = back_row ? kBackDepth : kFrontDepth;
  // Centres the row on the anchor: four units stand at -28.5, -9.5, 9.5 and 28.5.
  float lateral = i128_to_f32(2 * index - (row_size - 1)) * kHalfSlot;
  if (back_row) lateral = lateral + kBackRowStagger;
  return finite_point((anchor.x + depth * ux) - lateral * uz, (anchor.z + depth * uz) + lateral * ux);
}

bool assigned_to_member(std::uint32_t tile, std::uint8_t member, std::uint8_t count, NavigationPoint a,
                        NavigationPoint b) {
  if (count < 2) return count == 1 && member == 0;
  if (member >= count) return false;
  const float t = u32_to_f32(tile);
  // Subtracts as unsigned because saturated cell indices could overflow a signed difference.
  const std::uint64_t dx = static_cast<std::uint64_t>(cell_of(b.x, t)) - static_cast<std::uint64_t>(cell_of(a.x, t));
  const std::uint64_t dz = static_cast<std::uint64_t>(cell_of(b.z, t)) - static_cast<std::uint64_t>(cell_of(a.z, t));
  const auto k = static_cast<std::int64_t>(dx + 7 * dz);  // wrapping
  // Members given the same points and count compute the same k, so exactly one of them matches.
  // With dx 2, dz 1 and count 3, k is 9 and member 0 takes it; the Euclidean remainder keeps a
  // negative k within range.
  return veva_varu::euclid_mod<std::int64_t>(k, count) == member;
}

std::optional<NavigationPoint> breach_cell_candidate(std::uint32_t tile, std::uint32_t reach, std::uint8_t lateral,
                                                     std::uint32_t attempt, NavigationPoint from, NavigationPoint to) {
  if (tile == 0) return std::nullopt;
  // Rings out to W cells; m cells in the square they cover.
  const std::uint32_t rings = reach / tile + (reach % tile != 0 ? 1 : 0);
  // Two rings make a side of 5 and 25 cells. If the square overflows, the count stays at 1 and
  // each attempt yields the seed cell.
  std::int32_t cells = 1;
  if (const auto w = veva_varu::checked_cast<std::int32_t>(rings)) {
    std::int32_t side = 0;
    std::int32_t square = 0;
    if (!__builtin_mul_overflow(*w, 2, &side) && !__builtin_add_overflow(side, 1, &side) &&
        !__builtin_mul_overflow(side, side, &square)) {
      cells = square;
    }
  }

  // Points from the target back to the start, so subtracting it below moves toward the target.
  const Unit u = unit_direction(to, from);
  const float t = u32_to_f32(tile);
  const float depth = u32_to_f32(reach) * 0.75f;
  const float sideways = i128_to_f32(lateral_index(lateral)) * t;
  const float x = (from.x - u.x * depth) - u.z * sideways;
  const float z = sideways * u.x + (from.z - depth * u.z);
  const std::int64_t seed_x = cell_of(x, t);
  const std::int64_t seed_z = cell_of(z, t);

  // Attempts past the last cell repeat that cell.
  const std::int64_t a = std::min<std::int64_t>(attempt, std::int64_t{cells} - 1);
  const Offset offset = spiral_offset(a, rings);
  const std::int64_t cx = veva_varu::saturating_add(seed_x, offset.x);
  const std::int64_t cz = veva_varu::saturating_add(seed_z, offset.z);
  return finite_point(0.5f * t + t * i128_to_f32(cx), 0.5f * t + t * i128_to_f32(cz));
}

bool inside_firing_envelope(std::uint32_t tile, std::uint32_t reach, NavigationPoint position,
                            NavigationPoint target) {
  const float margin = std::fmax(u32_to_f32(tile) * 0.1f, 4.0f);
  const float r = u32_to_f32(reach) - margin;
  // Squaring a negative radius would make it positive and admit distant positions.
  if (!(r > 0.0f)) return false;
  const float dx = position.x - target.x;
  const float dz = position.z - target.z;
  return r * r >= std::fma(dx, dx, dz * dz);
}

std::optional<NavigationPoint> hangar_capture_approach(std::uint32_t distance, NavigationPoint from,
                                                       NavigationPoint to) {
  const Unit u = unit_direction(from, to);
  const float d = u32_to_f32(distance);
  // The step is not limited to the gap between the points, so a large distance goes past the
  // destination.
  return finite_point(from.x + u.x * d, from.z + u.z * d);
}

std::optional<NavigationPoint> staging(std::uint32_t spread, std::uint8_t lateral, NavigationPoint from,
                                       NavigationPoint to) {
  const Unit u = unit_direction(from, to);
  const float a = u32_to_f32(spread);
  const float limit = 0.2f * a;
  // With a spread of 100, lateral indexes 1 and 2 shift by 8 and 16, and 3 would give 24 but is
  // held at 20.
  const float offset = std::clamp(i128_to_f32(lateral_index(lateral)) * (a * 0.08f), -limit, limit);
  const float base_x = from.x + (a * u.x) * 0.2f;
  const float base_z = from.z + (a * u.z) * 0.2f;
  return finite_point(base_x - offset * u.z, base_z + offset * u.x);
}

}  // namespace qorv_simulation_ai::AttackLanePolicy
