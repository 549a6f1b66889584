/*
 * Works out what a turret aims at and where its shot starts. The solution function gathers the
 * enemies inside the weapon's range, sorts them nearest first and has visible_candidate test them
 * in that order until one can be seen. That test turns the aim point into angles, places the
 * muzzle for those angles and sweeps a probe through the arena from the muzzle to the aim point.
 * Distances are compared as whole square millimetres, so ordering and ties are exact, while
 * directions, the cannon's lead and the sweep use floating point. Finding no target is a normal
 * result, and only a failed arena query is an error.
 */
#include "qorv_runtime/weapon_worlds/deployable_targeting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime::deployable_targeting {
namespace {

using qorv_simulation::DeployableConfiguration;
using qorv_simulation::DeployableSnapshot;
using qorv_simulation::DeployableTargetTag;
using qorv_simulation::DeployableWeaponTarget;
using qorv_simulation::Team;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::i64_to_f64;
using veva_varu::numeric::u32_to_f32;

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Below this a vector or a quadratic coefficient counts as zero (f64 epsilon).
constexpr double kLeadEpsilon = 2.220446049250313e-16;
// The square of a plasma round's speed, (m/s)^2.
constexpr double kRoundSpeedSquared = 160000.0;
// Axis components of the aim ray below this size never bound the body.
constexpr float kClearanceAxis = 0.00001f;
// The muzzle clears the turret's body by at least this much (metres).
constexpr float kClearanceMargin = 0.05f;
// Arena categories that block a turret's sight.
constexpr std::uint32_t kSightCategories = 14;
// Ship slots a turret looks at.
constexpr std::size_t kRosterSlotsForTargets = 24;

// Capping before the cast keeps a huge unsigned height from turning negative in the signed
// additions that use it.
std::int32_t clamped_i32(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Millimetres as metres in single precision.
float metres(__int128 millimetres) { return i128_to_f32(millimetres) / 1000.0f; }
float metres_u(std::uint32_t millimetres) { return u32_to_f32(millimetres) / 1000.0f; }

// Degrees as whole thousandths: half away from zero, saturating; a
// non-finite angle is 0.
std::int32_t thousandths(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  return veva_varu::numeric::f64_to_i32_saturating(std::round(degrees * 1000.0));
}

// The subtraction and the squares are done in 128 bits. Two 32-bit coordinates can differ by
// almost 2^32, so one square nearly fills 64 bits and a sum of three would overflow them.
u128 squared_distance(const MillimetrePoint& a, const MillimetrePoint& b) {
  u128 sum = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const __int128 d = static_cast<__int128>(b[i]) - a[i];
    sum += static_cast<u128>(d * d);
  }
  return sum;
}

u128 square(std::uint64_t value) { return static_cast<u128>(value) * value; }

Team team_of(const physical_ship_world::PhysicalPlayerShip& ship) { return ship.team_b ? Team::B : Team::A; }

// The ship's position in millimetres: each metre value x 1,000 in single
// precision, half away from zero, saturating.
MillimetrePoint ship_millimetres(const physical_ship_world::PhysicalPlayerShip& ship) {
  const auto& p = ship.transform.position;
  const auto mm = [](float v) { return veva_varu::numeric::f32_to_i32_saturating(std::round(v * 1000.0f)); };
  return {mm(p.x), mm(p.y), mm(p.z)};
}

// Whether `candidate` beats `best` at the same distance: ships before
// deployables, then the smaller handle or id.
bool wins_tie(const DeployableWeaponTarget& candidate, const DeployableWeaponTarget& best) {
  // The order is strict: a target never beats an equal one, which std::sort needs from the
  // comparison built on this. Ship 3 beats ship 5, and either beats deployable 1.
  const bool candidate_ship = candidate.tag == DeployableTargetTag::Ship;
  const bool best_ship = best.tag == DeployableTargetTag::Ship;
  if (candidate_ship != best_ship) return candidate_ship;
  if (candidate_ship) return candidate.ship < best.ship;
  return candidate.deployable < best.deployable;
}

}  // namespace

// Packs the snapshots at the front in slot order and leaves the rest marked Empty, so a reader may
// stop at the first Empty entry, as the weapon step does.
DeployableSnapshots deployable_snapshots(const qorv_simulation::DeployableField& field) {
  DeployableSnapshots snapshots{};
  for (auto& entry : snapshots) entry.occupancy = qorv_simulation::DeployableOccupancy::Empty;
  std::size_t count = 0;
  for (const auto& slot : field.slots()) {
    if (auto snapshot = slot.snapshot(field.tuning())) snapshots[count++] = *snapshot;
  }
  return snapshots;
}

// Length of the diagonal from the centre of a deployable's body to a corner, rounded up. With 300,
// 400 and 1200 mm the sum is 1,690,000 and the result 1300. The solution function takes this off
// the weapon's range, so a deployable counts as in range only when its whole body is.
std::uint32_t deployable_reach_allowance(const qorv_simulation::DeployableTuning& field) {
  const std::uint64_t w = field.footprint_half_width_mm;
  const std::uint64_t h = field.footprint_height_mm;
  const std::uint64_t d = field.footprint_half_depth_mm;
  const u128 sum = square(w) + square(h) + square(d);
  // Integer square root, rounded up.
  u128 low = 0;
  // The answer stays between low and high throughout, and the square of high is at least the sum.
  // Dimensions below 2^32 give a root below 2^33, so this start is high enough, and mid * mid fits
  // easily in 128 bits.
  u128 high = static_cast<u128>(1) << 34;
  while (low < high) {
    const u128 mid = (low + high) / 2;
    if (mid * mid >= sum) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return static_cast<std::uint32_t>(low);
}

// The pivot, from which ranges and aim angles are measured. It lies straight above the pose: y
// 2000 with a mount of 500 and a pivot of 300 gives 2800. muzzle_frame stacks the same two
// heights, so a change here must be made there too.
MillimetrePoint turret_origin(const DeployableSnapshot& turret, const qorv_simulation::DeployableTuning& field) {
  const auto& weapon = field.kind(turret.configuration);
  const std::int32_t mounted = veva_varu::saturating_add(turret.pose.y, clamped_i32(field.mount_height_mm));
  return {turret.pose.x, veva_varu::saturating_add(mounted, weapon.pivot_height_mm), turret.pose.z};
}

// Yaw is measured from +z towards +x and pitch upwards from the horizontal, both in thousandths of
// a degree. An offset of 1000 in x and 1000 in z gives yaw 45000 and pitch 0. Two equal points
// give zero for both.
AimAngles aim_angles(const MillimetrePoint& from, const MillimetrePoint& to) {
  const double dx = i64_to_f64(static_cast<std::int64_t>(to[0]) - from[0]);
  const double dy = i64_to_f64(static_cast<std::int64_t>(to[1]) - from[1]);
  const double dz = i64_to_f64(static_cast<std::int64_t>(to[2]) - from[2]);
  std::int32_t yaw = thousandths(std::atan2(dx, dz) * kDegreesPerRadian);
  std::int32_t pitch = thousandths(std::atan2(dy, std::hypot(dx, dz)) * kDegreesPerRadian);
  // Yaw is half-open, so the direction straight behind has one value only: exactly +kYawHalfTurn
  // becomes -kYawHalfTurn.
  if (yaw < -kYawHalfTurn || yaw >= kYawHalfTurn) yaw = -kYawHalfTurn;
  pitch = std::clamp(pitch, -kPitchLimit, kPitchLimit);
  return {yaw, pitch};
}

// Finds the time t at which a round fired now meets a ship flying straight on, by solving |d + v
// t| = speed x t as a t^2 + b t + c = 0. Without a finite positive t it falls back to the ship's
// present position. A ship 100 m ahead and receding at 100 m/s gives a = -150000, b = 20000 and c
// = 10000, so t is 1/3 s and the aim point lies 133.3 m away.
MillimetrePoint cannon_lead(const MillimetrePoint& origin, const MillimetrePoint& position,
                            const std::array<float, 3>& velocity) {
  std::array<double, 3> t_m{};
  std::array<double, 3> d{};
  std::array<double, 3> v{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double o_m = static_cast<double>(metres(origin[i]));
    t_m[i] = static_cast<double>(metres(position[i]));
    d[i] = t_m[i] - o_m;
    v[i] = static_cast<double>(velocity[i]);
    if (!std::isfinite(d[i]) || !std::isfinite(v[i])) return position;
  }
  // Negative while the ship is slower than the round. The two roots then have opposite signs, so
  // one of them is a usable time.
  const double a = std::fma(v[0], v[0], std::fma(v[1], v[1], v[2] * v[2])) - kRoundSpeedSquared;
  const double b = 2.0 * std::fma(d[0], v[0], std::fma(d[1], v[1], d[2] * v[2]));
  const double c = std::fma(d[0], d[0], std::fma(d[1], d[1], d[2] * d[2]));
  double t = 0.0;
  if (c <= kLeadEpsilon) {
    t = 0.0;
  } else if (std::fabs(a) <= kLeadEpsilon) {
    // At equal speeds the square term vanishes and b t + c = 0 remains. A ship 800 m off, closing
    // head-on at the round's speed, has b = -640000 and c = 640000, so t = 1. A receding ship
    // gives a negative t, and b = 0 an infinite one; both fall back.
    t = -c / b;
    if (!std::isfinite(t) || !(t > 0.0)) return position;
  } else {
    // A negative discriminant means the ship outruns the round and no meeting point exists.
    const double disc = std::fma(b, b, (-4.0 * a) * c);
    if (!std::isfinite(disc) || disc < 0.0) return position;
    const double root = std::sqrt(disc);
    const double t1 = (-b - root) / (2.0 * a);
    const double t2 = (root - b) / (2.0 * a);
    const bool usable1 = std::isfinite(t1) && t1 > 0.0;
    const bool usable2 = std::isfinite(t2) && t2 > 0.0;
    if (usable1 && usable2) {
      // Both roots can be positive only for a ship faster than the round; the earlier meeting is
      // taken.
      t = std::min(t1, t2);
    } else if (usable1) {
      t = t1;
    } else if (usable2) {
      t = t2;
    } else {
      return position;
    }
  }
  MillimetrePoint aim{};
  for (std::size_t i = 0; i < 3; ++i) {
    aim[i] = veva_varu::numeric::f32_to_i32_saturating(f64_to_f32(t_m[i] + v[i] * t) * 1000.0f);
  }
  return aim;
}

// Turns aim angles into a firing direction, then moves the muzzle out from the pivot along it
// until it is clear of the turret's own body. The aim yaw is a world angle; the body's yaw serves
// only to find where the ray leaves the body. The weapon step calls this again for the shot
// itself, so sight test and shot share one geometry.
std::optional<PlasmaMuzzleFrame> muzzle_frame(const MillimetrePoint& position, std::int32_t yaw,
                                              DeployableConfiguration configuration, std::int32_t aim_yaw,
                                              std::int32_t aim_pitch, const qorv_simulation::DeployableTuning& field) {
  const auto& weapon = field.kind(configuration);
  const double y = i64_to_f64(aim_yaw) * kRadiansPerDegree / 1000.0;
  const double q = i64_to_f64(aim_pitch) * kRadiansPerDegree / 1000.0;
  const double sin_y = std::sin(y);
  const double cos_y = std::cos(y);
  const double sin_q = std::sin(q);
  const double cos_q = std::cos(q);
  const std::array<float, 3> f{f64_to_f32(sin_y * cos_q), f64_to_f32(sin_q), f64_to_f32(cos_y * cos_q)};
  if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2])) return std::nullopt;

  const std::int32_t mount = clamped_i32(field.mount_height_mm);
  const std::array<float, 3> base{metres(position[0]), metres(veva_varu::saturating_add(position[1], mount)),
                                  metres(position[2])};
  const float pivot = metres(weapon.pivot_height_mm);
  const std::array<float, 3> k{base[0], base[1] + pivot, base[2]};

  // The turret's own body, widened by the probe, with the pivot inside it.
  const float probe = metres_u(weapon.probe_radius_mm);
  // Half-extents of the body box. The footprint height acts as a half-height too: the box is
  // centred that far above the pose, which is why m subtracts it below.
  const std::array<float, 3> e{metres_u(field.footprint_half_width_mm) + probe,
                               metres_u(field.footprint_height_mm) + probe,
                               metres_u(field.footprint_half_depth_mm) + probe};
  const std::array<float, 3> m{metres(weapon.lateral_muzzle_offset_mm),
                               metres_u(field.mount_height_mm) + pivot - metres_u(field.footprint_height_mm), 0.0f};
  float s = 0.0f;
  float c = 0.0f;
  ::sincosf(f64_to_f32(i64_to_f64(yaw) * kRadiansPerDegree / 1000.0), &s, &c);
  // Undoes the body's yaw to express the aim direction in the box's axes. Aiming level along the
  // body's own yaw gives (0, 0, 1).
  const std::array<float, 3> l{std::fma(f[0], c, -f[2] * s), f[1], std::fma(f[0], s, f[2] * c)};
  // Stays 0 when the start point is already outside the box, so only the margin and the barrel
  // then count.
  float t = 0.0f;
  if (std::fabs(m[0]) <= e[0] && std::fabs(m[1]) <= e[1] && std::fabs(m[2]) <= e[2]) {
    t = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < 3; ++i) {
      // NaN marks an axis along which the ray hardly moves. Skipping it avoids a division by
      // almost zero, and the other axes decide.
      float exit = std::numeric_limits<float>::quiet_NaN();
      if (l[i] > kClearanceAxis) {
        exit = (e[i] - m[i]) / l[i];
      } else if (l[i] < -kClearanceAxis) {
        exit = (-e[i] - m[i]) / l[i];
      }
      // The ray leaves the box at the nearest face. Exits at 2.0 m in x and 1.4 m in z give t =
      // 1.4.
      if (!std::isnan(exit) && exit < t) t = exit;
    }
    if (!std::isfinite(t) || t < 0.0f) return std::nullopt;
  }
  const float barrel = metres(weapon.barrel_length_mm);
  const float cleared = t + kClearanceMargin;
  // The longer distance wins: t = 1.4 gives 1.45 with the margin, which beats a 1.2 m barrel but
  // not a 2 m one.
  const float reach = cleared > barrel ? cleared : barrel;
  const std::array<float, 3> muzzle{std::fma(f[0], reach, k[0]), std::fma(f[1], reach, k[1]),
                                    std::fma(f[2], reach, k[2])};
  if (!std::isfinite(muzzle[0]) || !std::isfinite(muzzle[1]) || !std::isfinite(muzzle[2])) return std::nullopt;
  return PlasmaMuzzleFrame{muzzle, f, {0.0f, 1.0f, 0.0f}};
}

// An empty result means this target cannot be used and the search may go on; an error means the
// arena query failed and the search must stop. The tests run from cheap to costly, with the sweep
// last.
SearchResult TargetSearch::visible_candidate(const DeployableWeaponTarget& target, const MillimetrePoint& aim,
                                             u128 distance_squared, u128 limit,
                                             const std::optional<TargetCandidate>& best) {
  if (distance_squared > limit) return std::nullopt;
  // Whether the candidate would improve on the best comes before any
  // geometry: a candidate that cannot win is not looked at.
  if (best) {
    if (distance_squared > best->distance_squared) return std::nullopt;
    if (distance_squared == best->distance_squared && !wins_tie(target, best->target)) return std::nullopt;
  }
  const AimAngles angles = aim_angles(origin, aim);
  const MillimetrePoint position{turret.pose.x, turret.pose.y, turret.pose.z};
  const auto frame = muzzle_frame(position, turret.pose.yaw, turret.configuration, angles.yaw, angles.pitch, field);
  if (!frame) return std::nullopt;
  const std::array<float, 3> a{metres(aim[0]), metres(aim[1]), metres(aim[2])};
  const auto& p = frame->position;
  const auto& f = frame->forward;
  const float ahead = std::fma(a[0] - p[0], f[0], std::fma(a[1] - p[1], f[1], (a[2] - p[2]) * f[2]));
  // The aim point must lie in front of the muzzle, not level with it or between it and the pivot;
  // otherwise the sweep below would run backwards.
  if (ahead <= 0.0f) return std::nullopt;
  const float r = metres_u(weapon.probe_radius_mm);
  // Sweeps a box with the probe radius as half-extent, not a thin line, so a gap narrower than the
  // probe blocks the view.
  const auto hit = physical.scratch.first_collision_expanded(arena, {p[0], p[1], p[2]}, {a[0], a[1], a[2]}, {r, r, r},
                                                             kSightCategories);
  if (!hit) return std::unexpected(hit.error());
  if (*hit) return std::nullopt;
  return TargetCandidate{target, distance_squared, angles.yaw, angles.pitch};
}

namespace {

// A candidate within its limit, waiting for its geometric checks.
struct Pending {
  // The distance is to the target's present position, while the aim point may be a cannon's lead
  // ahead of it. Range and preference therefore ignore the lead.
  DeployableWeaponTarget target;
  MillimetrePoint aim;
  u128 distance_squared = 0;
};

// Orders candidates as the search prefers them: nearer first, then ships
// before deployables, then the smaller handle or id.
bool preferred(const Pending& a, const Pending& b) {
  if (a.distance_squared != b.distance_squared) return a.distance_squared < b.distance_squared;
  return wins_tie(a.target, b.target);
}

// The best of `pending` that passes the geometric checks. The search keeps
// the nearest (by the preference order) candidate that passes them, so the
// candidates are checked in that order and the first one that passes wins:
// usually a single line-of-sight query per turret.
template <std::size_t N>
SearchResult first_visible(TargetSearch& search, std::array<Pending, N>& pending, std::size_t count) {
  // Only the first count entries are filled; sorting the whole array would mix default entries,
  // with distance 0, in at the front.
  std::sort(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count), preferred);
  for (std::size_t i = 0; i < count; ++i) {
    // Its own distance as the limit and no best make the first tests pass at once, since the
    // caller has already applied the range and the sort has settled the preference.
    auto candidate = search.visible_candidate(pending[i].target, pending[i].aim, pending[i].distance_squared,
                                              pending[i].distance_squared, std::nullopt);
    // Returns on an error as well as on a visible target; only an empty result moves on to the
    // next candidate.
    if (!candidate || *candidate) return candidate;
  }
  return std::nullopt;
}

}  // namespace

SearchResult TargetSearch::nearest_ship() {
  // Each ship slot adds at most one entry, so this size must cover every slot in physical.ships.
  std::array<Pending, kRosterSlotsForTargets> pending{};
  std::size_t count = 0;
  for (const auto& slot : physical.ships) {
    if (!slot) continue;
    const auto& ship = *slot;
    // Written as a negated comparison so that a NaN armor value is skipped as well. A ship that
    // materialised less than kTargetArmingTicks ago is not yet a target.
    if (!(ship.armor > 0.0f) || !ship.active || ship.materialization_elapsed_ticks < kTargetArmingTicks ||
        team_of(ship) == turret.team) {
      continue;
    }
    const MillimetrePoint position = ship_millimetres(ship);
    const u128 distance_squared = squared_distance(origin, position);
    if (distance_squared > range_squared) continue;
    const MillimetrePoint aim =
        turret.configuration == DeployableConfiguration::Cannon
            ? cannon_lead(origin, position,
                          {ship.transform.linear_velocity.x, ship.transform.linear_velocity.y,
                           ship.transform.linear_velocity.z})
            : position;
    pending[count++] = {{DeployableTargetTag::Ship, ship.fleet_handle, 0}, aim, distance_squared};
  }
  return first_visible(*this, pending, count);
}

// Cannon and Laser turrets look at enemy deployables first and turn to ships only if none is
// visible, so a visible deployable wins even over a nearer ship. The other configurations look at
// ships only.
qorv_arena_data::collision_query::ArenaQueryResult<DeployableTargetSolution> solution(
    const DeployableSnapshot& turret, const qorv_simulation::DeployableTuning& field,
    physical_ship_world::AuthoritativePhysicalShipWorld& physical, const qorv_arena_data::PreparedArenaData& arena,
    const DeployableSnapshots& deployables) {
  const auto& weapon = field.kind(turret.configuration);
  const std::uint64_t range = std::uint64_t{weapon.range_metres} * 1000u;
  const std::uint64_t allowance = deployable_reach_allowance(field);
  // Falls to 0 when the allowance reaches the range, because the unsigned subtraction would wrap
  // to a huge number. A range of 60 m with an allowance of 1300 mm leaves 58700 mm.
  TargetSearch search{.range_squared = square(range),
                      .deployable_range_squared = square(range > allowance ? range - allowance : 0),
                      .turret = turret,
                      .physical = physical,
                      .arena = arena,
                      .weapon = weapon,
                      .field = field,
                      .origin = turret_origin(turret, field)};

  std::optional<TargetCandidate> best;
  if (turret.configuration == DeployableConfiguration::Cannon || turret.configuration == DeployableConfiguration::Laser) {
    const std::int32_t height = clamped_i32(field.footprint_height_mm);
    std::array<Pending, qorv_simulation::kDeployableSlots> pending{};
    std::size_t count = 0;
    for (const DeployableSnapshot& other : deployables) {
      if (other.occupancy != qorv_simulation::DeployableOccupancy::Settled || other.id == turret.id ||
          other.health == 0 || other.team == turret.team || qorv_simulation::is_down(other.phase)) {
        continue;
      }
      // Aims at the middle of the body, one footprint height above the pose, rather than at its
      // base.
      const MillimetrePoint aim{other.pose.x, veva_varu::saturating_add(other.pose.y, height), other.pose.z};
      const u128 distance_squared = squared_distance(search.origin, aim);
      if (distance_squared > search.deployable_range_squared) continue;
      pending[count++] = {{DeployableTargetTag::Deployable, 0, other.id}, aim, distance_squared};
    }
    auto found = first_visible(search, pending, count);
    if (!found) return std::unexpected(found.error());
    best = *found;
  }
  if (!best) {
    auto ship = search.nearest_ship();
    if (!ship) return std::unexpected(ship.error());
    best = *ship;
  }
  if (!best) return DeployableTargetSolution{};
  // Both flags can be set outright, because a candidate gets this far only after passing the range
  // and sight tests.
  return DeployableTargetSolution{best->target, best->aim_yaw, best->aim_pitch, true, true};
}

}  // namespace qorv_runtime::deployable_targeting
