// The bots' weapon geometry. Single precision, each operation rounded on its
// own; the one double conversion is the joint limits' software conversion.
#include "qorv_runtime/bot_world/weapon_geometry.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/muzzle_frame_memo.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation_ai/cannon_pitch_policy.h"
#include "vevo_daza_dove/prepared_ship.h"
#include "vevo_daza_dove/weapon_rig.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace weapon_geometry {
namespace {

namespace ai = qorv_simulation_ai;
namespace cq = qorv_arena_data::collision_query;
using veva_varu::numeric::f64_to_f32;

constexpr BotWorldUpdateError kComposition = BotWorldUpdateError::composition();
constexpr std::string_view kCannonJoint = "cannon-pitch";

// Wraps a failed step's name into the error, so that a caller can tell which stage of the weapon
// solution gave up.
std::unexpected<BotWorldUpdateError> stage(std::string_view text) {
  return std::unexpected(BotWorldUpdateError::composition_during(text));
}

bool finite(const physics_frame::Vector3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Gives the first joint whose id matches exactly, or null. The pointer aims into the caller's
// span, so it lives only as long as that joint list.
const vevo_daza_dove::ShipJoint* cannon_joint(std::span<const vevo_daza_dove::ShipJoint> joints) {
  for (const auto& joint : joints) {
    if (joint.id == kCannonJoint) return &joint;
  }
  return nullptr;
}

}  // namespace

// Narrows the three limits to single precision first and tests the narrowed values, since those
// are what the pitch policy receives. Equal limits are accepted, so a fixed cannon with minimum,
// neutral and maximum all the same is valid.
std::expected<CannonEnvelope, BotWorldUpdateError> cannon_envelope(std::span<const vevo_daza_dove::ShipJoint> joints) {
  const auto* joint = cannon_joint(joints);
  if (joint == nullptr) return std::unexpected(kComposition);
  const CannonEnvelope envelope{f64_to_f32(joint->minimum_radians), f64_to_f32(joint->neutral_radians),
                                f64_to_f32(joint->maximum_radians)};
  // The finite tests cannot be dropped in favour of the ordering tests: a comparison with NaN is
  // false, so a NaN limit would pass both of them.
  if (!std::isfinite(envelope.minimum) || !std::isfinite(envelope.neutral) || !std::isfinite(envelope.maximum) ||
      envelope.minimum > envelope.neutral || envelope.neutral > envelope.maximum) {
    return std::unexpected(kComposition);
  }
  return envelope;
}

// Compares the ship's heading with the direction to a point, both flattened onto the XZ plane.
// Alignment is the cosine of the angle between them and turn is its signed sine. Facing +Z with
// the point towards +X gives f = (0, 1) and u = (1, 0), so alignment is 0 and turn is 1. Bad
// numbers are an error, while a missing direction gives a default result.
std::expected<PlanarSteeringResult, BotWorldUpdateError> planar_steering(const BotTickView& view, float from_x,
                                                                         float from_z, float to_x, float to_z) {
  const auto& q = view.ship->transform.orientation;
  if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) {
    return std::unexpected(kComposition);
  }
  // The orientation need not arrive normalised, as the scale s below corrects it. A squared length
  // near zero is refused because it would make that scale blow up.
  const float n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  if (!std::isfinite(n) || n <= 1e-6f) return std::unexpected(kComposition);
  const float dx = to_x - from_x;
  const float dz = to_z - from_z;
  if (!std::isfinite(dx) || !std::isfinite(dz)) return std::unexpected(kComposition);
  const float length_squared = dx * dx + dz * dz;
  // Closer than 0.1 units in the plane there is no dependable direction to the point, and a zero
  // length would divide by zero below.
  if (length_squared <= 0.01f) return PlanarSteeringResult{};
  const float s = 1.0f / std::sqrt(n);
  const float w = q.w * s;
  const float x = q.x * s;
  const float y = q.y * s;
  const float z = q.z * s;
  // These are the X and Z parts of the local +Z axis turned by the orientation; the Y part is
  // dropped. The identity orientation gives (0, 1).
  float fx = 2.0f * (x * z + w * y);
  float fz = 1.0f - 2.0f * (x * x + y * y);
  const float forward_squared = fx * fx + fz * fz;
  // A ship pointing almost straight up or down has no heading in the plane, which is not treated
  // as an error.
  if (forward_squared <= 1e-6f) return PlanarSteeringResult{};
  const float f = 1.0f / std::sqrt(forward_squared);
  fx = fx * f;
  fz = fz * f;
  const float d = 1.0f / std::sqrt(length_squared);
  const float ux = dx * d;
  const float uz = dz * d;
  // Both vectors have unit length only up to rounding, so the products can land just outside the
  // range -1 to 1.
  const float alignment = std::clamp(ux * fx + uz * fz, -1.0f, 1.0f);
  const float turn = std::clamp(ux * fz - uz * fx, -1.0f, 1.0f);
  return PlanarSteeringResult{true, alignment, turn};
}

// Uses the joints from the initial ship's own manifest; the rest of the work is in
// resolve_with_joints.
std::expected<WeaponSolution, BotWorldUpdateError> resolve(const BotTickView& view,
                                                           const std::array<float, 3>& target,
                                                           cq::ArenaCollisionQueryScratch& scratch, float aim_x,
                                                           float aim_z) {
  return resolve_with_joints(view, view.initial_ship->manifest().joints, target, scratch, aim_x, aim_z);
}

// Works out the wanted pitch from the neutral muzzle frame, then the line of fire from the muzzle
// at its present pitch, then the steering and the friendly check. The first step that fails ends
// the call with its error, and the solution is put together only after each step has succeeded.
std::expected<WeaponSolution, BotWorldUpdateError> resolve_with_joints(
    const BotTickView& view, std::span<const vevo_daza_dove::ShipJoint> joints, const std::array<float, 3>& target,
    cq::ArenaCollisionQueryScratch& scratch, float aim_x, float aim_z) {
  // The cannon as it stands.
  if (view.plasma == nullptr || !view.plasma->player(view.slot)) return stage("weapon Plasma state");
  const PlasmaWeaponPlayerState& plasma = *view.plasma->player(view.slot);
  const vevo_daza_dove::PreparedShip& ship_type = *view.initial_ship;
  const auto* joint = cannon_joint(joints);
  if (joint == nullptr) return stage("weapon cannon joint");
  const float neutral = f64_to_f32(joint->neutral_radians);

  // The muzzle frame at the neutral pitch gives the aim frame.
  const auto& muzzles = ship_type.weapon_rig().plasma_muzzles();
  if (muzzles.empty() || muzzles.size() > static_cast<std::size_t>(INT32_MAX)) {
    return stage("weapon neutral muzzle frame");
  }
  BotMuzzleFrames fresh;
  // Uses the view's frame memo when there is one; otherwise a local memo serves for this call
  // alone. The neutral and the current frame have separate entries.
  BotMuzzleFrames& frames = view.muzzle_frames != nullptr ? *view.muzzle_frames : fresh;
  const auto& pose = view.ship->transform;
  const auto neutral_frame = frames.neutral.frame(ship_type, neutral, pose);
  if (!neutral_frame) {
    return stage(neutral_frame.error() == MuzzleFrameFault::Muzzle ? "weapon neutral muzzle frame"
                                                                   : "weapon neutral world frame");
  }
  if (!finite(target)) return stage("weapon target vector");
  if (!finite(neutral_frame->position)) return stage("weapon neutral position");
  if (!finite(neutral_frame->forward)) return stage("weapon neutral forward");
  if (!finite(neutral_frame->up)) return stage("weapon neutral up");
  const auto to_vector = [](const physics_frame::Vector3& v) { return ai::Vector3{v[0], v[1], v[2]}; };
  // The aim frame is built at the neutral pitch, not the present one. The wanted pitch therefore
  // depends on the pose and the target only, and does not shift as the cannon moves.
  const auto aim = ai::AimFrame::try_new(to_vector(neutral_frame->position), to_vector(neutral_frame->forward),
                                         to_vector(neutral_frame->up));
  if (!aim) return stage("weapon aim frame");
  if (!std::isfinite(neutral)) return stage("weapon neutral pitch");
  const ai::Vector3 point{target[0], target[1], target[2]};
  const float desired = ai::CannonPitchPolicy::target_for_world_aim(*aim, point, neutral);

  // The pitch track inside the envelope.
  const float current = plasma.cannon_pitch_radians;
  // The present pitch feeds both the track and the current muzzle frame, so it is checked before
  // either uses it.
  if (!std::isfinite(current)) return stage("weapon current pitch");
  const auto envelope = cannon_envelope(joints);
  if (!envelope) return stage("weapon cannon envelope");
  const ai::CannonPitchPolicy policy{ai::CannonPitchEnvelope{envelope->minimum, envelope->neutral, envelope->maximum}};
  const ai::CannonTrack track = policy.track(current, desired);

  // The muzzle as the cannon stands now, and the line of fire from it.
  const auto current_frame = frames.current.frame(ship_type, current, pose);
  if (!current_frame) {
    return stage(current_frame.error() == MuzzleFrameFault::Muzzle ? "weapon current muzzle frame"
                                                                   : "weapon current world frame");
  }
  const auto& muzzle = current_frame->position;
  // Sweeps a small box, not a thin ray, from the present muzzle position to the target, against
  // the geometry selected by the blocking mask. The outer result says whether the query worked,
  // and the inner one holds a value only when something was hit.
  const auto hit = scratch.first_collision_expanded(
      *view.arena, {muzzle[0], muzzle[1], muzzle[2]}, {target[0], target[1], target[2]},
      {kShotSweepHalfExtent, kShotSweepHalfExtent, kShotSweepHalfExtent}, kShotBlockingMask);
  if (!hit) return std::unexpected(BotWorldUpdateError::of(hit.error()));
  const bool blocked = hit->has_value();

  // Steering runs from the muzzle to the separate aim point, which may differ from the target used
  // for pitch and line of fire.
  const auto steering = planar_steering(view, muzzle[0], muzzle[2], aim_x, aim_z);
  if (!steering) return stage("weapon planar steering");
  const float yaw_velocity = view.ship->flight.yaw_velocity_degrees_per_second;
  if (!std::isfinite(yaw_velocity)) return stage("weapon yaw velocity");
  const auto& a = pose.position;
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z)) return stage("weapon shooter vector");

  // A friendly ship between the shooter and the point of impact.
  bool friendly = false;
  const auto& profile = view.physical->profile;
  const float ex = profile.hull_half_extents[0];
  const float ez = profile.hull_half_extents[2];
  // The horizontal half diagonal of the hull plus a margin of one unit. Half extents of 3 and 4
  // give 5 + 1 = 6. The vertical extent plays no part.
  const float radius = std::sqrt(ex * ex + ez * ez) + 1.0f;
  if (!std::isfinite(radius) || !(radius > 0.0f)) return std::unexpected(kComposition);
  // This segment starts at the ship's position, not at the muzzle, and ignores the arena hit found
  // above, so a teammate behind a wall still counts as in the line.
  const float sx = target[0] - a.x;
  const float sy = target[1] - a.y;
  const float sz = target[2] - a.z;
  const float ss = sx * sx + sy * sy + sz * sz;
  const std::size_t slots = 2 * std::size_t{view.player_control->players_per_team()};
  // The search ends at the first teammate found. The limit on ss guards the division by it below
  // and skips the check when the target lies practically on the shooter.
  for (std::size_t k = 0; k < slots && k < kRosterSlots && !friendly && ss > 1e-4f; ++k) {
    if (k == view.slot) continue;
    const auto& control = view.player_control->slot(k);
    // Team B has bit 1 and any other value is compared as bit 0.
    if (!control || control->team_bit != (view.team == qorv_simulation::Team::B ? 1 : 0)) continue;
    const auto& other = view.physical->ships[k];
    if (!other || !other->active) continue;
    const auto& p = other->transform.position;
    const float px = p.x - a.x;
    const float py = p.y - a.y;
    const float pz = p.z - a.z;
    const float t = px * sx + py * sy + pz * sz;
    // The projection must fall strictly between the two ends, which leaves out ships behind the
    // shooter or beyond the target. With the shooter at the origin, the target at (10, 0, 0) and a
    // teammate at (4, 0, 3), ss is 100, t is 40 and f is 0.4. The nearest point is (4, 0, 0), and
    // the squared distance of 9 is within a radius of 6.
    if (!(t > 0.0f && t < ss)) continue;
    const float f = t / ss;
    const float cx = p.x - (a.x + sx * f);
    const float cy = p.y - (a.y + sy * f);
    const float cz = p.z - (a.z + sz * f);
    friendly = cx * cx + cy * cy + cz * cz <= radius * radius;
  }

  WeaponSolution solution;
  if (steering->valid) {
    solution.alignment = steering->alignment;
    solution.turn = steering->turn;
  }
  solution.yaw_velocity = yaw_velocity;
  solution.pitch_drive = track.command;
  solution.pitch_target = track.target_pitch;
  solution.pitch_state = track.status;
  // Without valid steering the line is not reported clear, even if the sweep hit nothing. A
  // teammate in the way does not change this flag, so callers have to read both.
  solution.line_clear = !blocked && steering->valid;
  solution.friendly_in_line = friendly;
  return solution;
}

}  // namespace weapon_geometry

namespace structure_attack::weapon {

// Unpacks a structure attack request into the shared solver, keeping its target and its aim point
// apart.
std::expected<weapon_geometry::WeaponSolution, BotWorldUpdateError> resolve(
    const BotTickView& view, const StructureWeaponRequest& request,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch) {
  return weapon_geometry::resolve(view, request.target, scratch, request.aim_x, request.aim_z);
}

}  // namespace structure_attack::weapon

}  // namespace qorv_runtime
