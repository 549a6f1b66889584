#pragma once
// Where a bot's plasma cannon points and how to bring a shot onto a world
// point: the cannon's pitch envelope, the hull's planar steering toward an
// aim point, and the whole weapon solution of one tick (hull steering, pitch
// track, whether arena geometry blocks the shot and whether a friendly ship
// stands in the line of fire). Pure computations over the bot's view: they
// change nothing and allocate nothing. Angles are radians except the ship's
// yaw rate, which the flight state keeps in degrees per second as the weapon
// yaw rule reads it; positions are world metres with y up.
#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "qorv_runtime/bot_world/tick_view.h"
#include "qorv_runtime/bot_world/update_error.h"

namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}
namespace vevo_daza_dove {
struct ShipJoint;
}

namespace qorv_runtime {

namespace weapon_geometry {

// The cannon's pitch limits, minimum <= neutral <= maximum (radians).
struct CannonEnvelope {
  float minimum = 0.0f;
  float neutral = 0.0f;
  float maximum = 0.0f;
  bool operator==(const CannonEnvelope&) const = default;
};

// The hull's planar steering toward an aim point: the cosine and the signed
// sine (positive toward positive yaw) of the angle from the ship's forward.
// Not valid for an aim point 0.1 units away or closer, or a ship facing
// straight up or down; alignment and turn then mean nothing.
struct PlanarSteeringResult {
  bool valid = false;
  float alignment = 0.0f;
  float turn = 0.0f;
  bool operator==(const PlanarSteeringResult&) const = default;
};

// Pitch states of the track.
inline constexpr std::uint8_t kPitchOnTarget = 0;
inline constexpr std::uint8_t kPitchTracking = 1;
inline constexpr std::uint8_t kPitchOutside = 2;

struct WeaponSolution {
  float alignment = 1.0f;  // 1 and 0 when the steering is not valid
  float turn = 0.0f;
  float yaw_velocity = 0.0f;  // degrees per second, copied from the ship
  float pitch_drive = 0.0f;   // -1..1
  float pitch_target = 0.0f;  // radians, clamped into the envelope
  std::uint8_t pitch_state = kPitchOutside;
  bool line_clear = false;        // no arena hit and a valid steering
  bool friendly_in_line = false;  // a friendly ship stands in the line of fire
  bool operator==(const WeaponSolution&) const = default;
};

// The envelope of the joint whose id is exactly "cannon-pitch"; "bot world
// composition is inconsistent" without one, for a limit that does not
// convert to a finite float or for limits out of order.
std::expected<CannonEnvelope, BotWorldUpdateError> cannon_envelope(std::span<const vevo_daza_dove::ShipJoint> joints);

// The view's ship steering from (from_x, from_z) toward (to_x, to_z). A
// non-finite or degenerate orientation, or a non-finite offset, is the
// composition error.
std::expected<PlanarSteeringResult, BotWorldUpdateError> planar_steering(const BotTickView& view, float from_x,
                                                                         float from_z, float to_x, float to_z);

// The solution for a shot landing at `target`, the hull facing (aim_x,
// aim_z). Every inconsistency is "bot world composition is inconsistent
// during" and the stage that failed ("weapon Plasma state", "weapon cannon
// envelope", ...); an arena query failure passes through.
std::expected<WeaponSolution, BotWorldUpdateError> resolve(
    const BotTickView& view, const std::array<float, 3>& target,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, float aim_x, float aim_z);

// resolve with the cannon joint and its envelope read from `joints` in place
// of the ship's own list (the manifest's validation admits only ordered
// limits, so a ship never reaches the envelope's refusal).
std::expected<WeaponSolution, BotWorldUpdateError> resolve_with_joints(
    const BotTickView& view, std::span<const vevo_daza_dove::ShipJoint> joints, const std::array<float, 3>& target,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch, float aim_x, float aim_z);

// The sweep of a shot from the muzzle (a box of half-extent 0.8 against the
// blocking collision categories).
inline constexpr float kShotSweepHalfExtent = 0.8f;
inline constexpr std::uint32_t kShotBlockingMask = 14;

}  // namespace weapon_geometry

namespace structure_attack::weapon {

// A structure shot: where it must land, and the planar point the hull faces.
struct StructureWeaponRequest {
  std::array<float, 3> target{};
  float aim_x = 0.0f;
  float aim_z = 0.0f;
};

// weapon_geometry::resolve for the request.
std::expected<weapon_geometry::WeaponSolution, BotWorldUpdateError> resolve(
    const BotTickView& view, const StructureWeaponRequest& request,
    qorv_arena_data::collision_query::ArenaCollisionQueryScratch& scratch);

}  // namespace structure_attack::weapon

}  // namespace qorv_runtime
