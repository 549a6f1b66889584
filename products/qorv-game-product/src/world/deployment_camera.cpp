/*
 * Works out where the camera stands during the match countdown and at launch. resolve turns the
 * roster, the arena and the presented frame into a plan of three anchors, the enemy hangar, the
 * player's own pad and the player's ship, and gives nothing when one of them cannot be placed.
 * cinematic then reads that plan with the countdown and blends three shots, the last of which can
 * settle on a camera the caller passes in, while launch_shot draws a single fixed view from the
 * same plan. No state is kept between calls, so a view depends on its arguments alone.
 */
#include "qorv_game_product/world/deployment_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "camera_math.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/presented_effects.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::world::deployment_camera {
namespace {

using namespace camera_math;
using qorv_arena_data::ArenaCameraVolume;
using qorv_arena_data::ArenaHangar;
using qorv_arena_data::ArenaSpawnPad;

// The boom of an anchor without a chase volume.
constexpr float kBoomHeight = 7.0f;
constexpr float kBoomDistance = 22.0f;
constexpr float kLookAhead = 28.0f;
constexpr float kTargetHeight = 4.0f;
// The most dolly room an anchor has, and what a volume's face and the
// hangar's shield keep clear of the camera.
constexpr float kTravel = 58.0f;
constexpr float kVolumeMargin = 6.0f;
constexpr float kShieldMargin = 12.0f;
// Where the cinematic's three shots meet, in progress.
constexpr float kAlliedShot = 0.34f;
constexpr float kPlayerShot = 0.68f;
// Each length is the gap between the boundaries above, 0.34 + 0.34 + 0.32 = 1, so every shot's
// blend runs from 0 to 1. Moving a boundary without its length would make the camera jump or end a
// blend early.
constexpr float kShotLength = 0.34f;      // the first two shots
constexpr float kLastShotLength = 0.32f;  // the settle into the chase

float exact(std::int32_t value) { return veva_varu::numeric::i128_to_f32(value); }

// Both components of a volume's forward, when it has both.
std::optional<std::pair<std::int32_t, std::int32_t>> volume_forward(const ArenaCameraVolume* volume) {
  if (volume == nullptr || !volume->forward_x || !volume->forward_z) return std::nullopt;
  return std::pair{*volume->forward_x, *volume->forward_z};
}

void set_boom(DeploymentAnchor& anchor, const ArenaCameraVolume* volume) {
  anchor.boom_height = volume ? exact(volume->boom_height) : kBoomHeight;
  anchor.boom_distance = volume ? exact(volume->boom_distance) : kBoomDistance;
  anchor.look_ahead = volume ? exact(volume->look_ahead) : kLookAhead;
  anchor.target_height = volume ? exact(volume->target_height) : kTargetHeight;
}

Vec3 pad_position(const ArenaSpawnPad& pad) {
  return {exact(pad.world_x), pad.world_y ? exact(*pad.world_y) : 0.0f, exact(pad.world_z)};
}

// The hangar's chase volume: the one named after it, else, when the arena
// has as many volumes as hangars, the one at the hangar's own index.
const ArenaCameraVolume* chase_volume(const qorv_arena_data::PreparedArenaData& arena, const ArenaHangar& hangar) {
  const std::string name = hangar.id + "/hangar-chase";
  for (const ArenaCameraVolume& volume : arena.camera_volumes) {
    if (volume.id == name) return &volume;
  }
  if (arena.camera_volumes.size() == arena.hangars.size() && hangar.index < arena.camera_volumes.size()) {
    return &arena.camera_volumes[hangar.index];
  }
  return nullptr;
}

const ArenaHangar* hangar_of(const qorv_arena_data::PreparedArenaData& arena, const std::string& team) {
  for (const ArenaHangar& hangar : arena.hangars) {
    if (hangar.team_slot == team) return &hangar;
  }
  return nullptr;
}

// n(X): the anchor's facing on the deck, unit length.
Vec3 facing(const DeploymentAnchor& anchor) {
  const float l = std::max(std::hypot(anchor.facing_x, anchor.facing_z), 0.0001f);
  return {anchor.facing_x / l, 0.0f, anchor.facing_z / l};
}
// r(v): v turned a quarter to its right on the deck.
Vec3 right(const Vec3& v) { return {v[2], 0.0f, -v[0]}; }
Vec3 up(float k) { return {0.0f, k, 0.0f}; }
// Eases with zero slope at both ends, so a shot starts and stops softly: 0.25 gives 0.0625 * 2.5 =
// 0.15625, and 0.5 gives 0.5. Input outside 0 to 1 is clamped.
float smooth(float u) {
  const float t = std::clamp(u, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// x + y + z, summed left to right.
Vec3 sum(const Vec3& x, const Vec3& y, const Vec3& z) { return add(add(x, y), z); }

Camera shot(const Vec3& eye, const Vec3& target, float far_plane) {
  Camera camera;
  camera.eye = eye;
  camera.target = target;
  camera.field_of_view_degrees = 60.0f;
  camera.near_distance = 0.25f;
  camera.far_distance = far_plane;
  camera.last = 0.0f;
  return camera;
}

}  // namespace

std::optional<DeploymentAnchor> hangar_anchor(const ArenaSpawnPad& pad, const ArenaCameraVolume* volume) {
  DeploymentAnchor anchor;
  anchor.position = pad_position(pad);
  // The volume's centre replaces x and z only; the height stays the pad's.
  if (volume != nullptr) {
    anchor.position[0] = exact(volume->center_x);
    anchor.position[2] = exact(volume->center_z);
  }
  const auto forward = volume_forward(volume).value_or(std::pair{pad.facing_x, pad.facing_z});
  if (forward.first == 0 && forward.second == 0) return std::nullopt;
  anchor.facing_x = exact(forward.first);
  anchor.facing_z = exact(forward.second);
  set_boom(anchor, volume);
  anchor.travel = kTravel;
  return anchor;
}

std::optional<DeploymentAnchor> player_anchor(const Vec3& position, std::int32_t facing_x, std::int32_t facing_z,
                                              const ArenaHangar& hangar, const ArenaCameraVolume* volume) {
  const auto forward = volume_forward(volume).value_or(std::pair{facing_x, facing_z});
  if (forward.first == 0 && forward.second == 0) return std::nullopt;
  const float fx = exact(forward.first);
  const float fz = exact(forward.second);
  const float l = std::hypot(fx, fz);
  const float ux = fx / l;
  const float uz = fz / l;

  // The room behind the ship inside the volume, looking back along -u.
  float room = kTravel;
  if (volume != nullptr) {
    // With a volume, the room starts at none and opens only if a face is found behind the ship;
    // without one it is the full kTravel.
    room = 0.0f;
    if (l > 0.0001f) {
      // Distance from p along b to the face on that side of one axis. A direction parallel to the
      // face, or a face already passed, gives infinity, so the min below takes the other axis.
      // From p = 10 with b = -1, centre 0 and half extent 40, the face is at -40 and t is 50,
      // which leaves 44 of room after the margin.
      const auto distance_to_face = [](float p, float b, std::int32_t centre, std::int32_t half) {
        if (!(std::fabs(b) > 0.0001f)) return std::numeric_limits<float>::infinity();
        const float face = b > 0.0f ? exact(centre) + exact(half) : exact(centre) - exact(half);
        const float t = (face - p) / b;
        return t < 0.0f || std::isnan(t) ? std::numeric_limits<float>::infinity() : t;
      };
      const float t = std::min(distance_to_face(position[0], -ux, volume->center_x, volume->half_extent_x),
                               distance_to_face(position[2], -uz, volume->center_z, volume->half_extent_z));
      if (std::isfinite(t)) room = std::clamp(t - kVolumeMargin, 0.0f, kTravel);
    }
  }
  // The room in front of the hangar's shield.
  float clear = kTravel;
  if (hangar.compiled_shield_world_x && hangar.compiled_shield_world_z && l > 0.0001f) {
    // How far the ship stands in front of the shield along its facing, less the margin: 40 units
    // in front leaves 28, while a ship 12 or less in front, or behind the shield, gets 0.
    const float ahead = (position[0] - exact(*hangar.compiled_shield_world_x)) * ux +
                        (position[2] - exact(*hangar.compiled_shield_world_z)) * uz - kShieldMargin;
    clear = std::clamp(ahead, 0.0f, kTravel);
  }

  DeploymentAnchor anchor;
  anchor.position = position;
  anchor.facing_x = fx;
  anchor.facing_z = fz;
  set_boom(anchor, volume);
  anchor.travel = clear < room ? clear : room;
  return anchor;
}

std::optional<DeploymentPlan> resolve(const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world,
                                      const MatchStatus& status, std::uint8_t player_slot,
                                      const qorv_arena_data::PreparedArenaData& arena) {
  if (status.roster_count > kMatchRoster) veva_varu::panic("match roster above 24 entries");
  const MatchRosterEntry* entry = nullptr;
  std::size_t pad_index = 0;
  for (std::size_t i = 0; i < status.roster_count && entry == nullptr; ++i) {
    if (status.roster[i].player_slot == player_slot) entry = &status.roster[i];
  }
  if (entry == nullptr || entry->team == 0) return std::nullopt;
  // The pad is the number of team-mates listed before the player: with teams 1, 2, 1, 1 and the
  // player fourth, it is pad 2. The loop needs no other bound, as entry points into this same
  // roster.
  for (std::size_t i = 0; &status.roster[i] != entry; ++i) {
    if (status.roster[i].team == entry->team) ++pad_index;
  }

  DeploymentPlan plan;
  plan.own_team = entry->team == 1 ? "team-a" : "team-b";
  plan.other_team = entry->team == 1 ? "team-b" : "team-a";
  // The swap changes which hangar each side uses but not the pad index, which was counted on the
  // team numbers above.
  if (status.sides_swapped) std::swap(plan.own_team, plan.other_team);
  const std::uint64_t tile = arena.tile_size;
  const float extent = veva_varu::numeric::i128_to_f32(
      std::max(std::uint64_t{arena.grid_width} * tile, std::uint64_t{arena.grid_height} * tile));
  // 1.7320508 is the square root of 3, the diagonal of a unit cube. An extent of 3000 gives 1.732
  // * 6000 + 160, about 10552, while one of 2400 gives about 8474 and so falls back to the 10000
  // minimum.
  plan.far_plane = std::max(10000.0f, 1.7320508f * std::max(2400.0f, 2.0f * std::max(1.0f, extent)) + 160.0f);

  const ArenaHangar* own = hangar_of(arena, plan.own_team);
  const ArenaHangar* other = hangar_of(arena, plan.other_team);
  if (own == nullptr || other == nullptr) return std::nullopt;
  if (pad_index >= own->staging_pads.size() || other->staging_pads.empty()) return std::nullopt;
  const ArenaSpawnPad& own_pad = own->staging_pads[pad_index];
  const ArenaSpawnPad& other_pad = other->staging_pads.front();
  const ArenaCameraVolume* own_volume = chase_volume(arena, *own);
  const ArenaCameraVolume* other_volume = chase_volume(arena, *other);

  // The pad stands in for the ship while the presented frame is missing or does not hold it; the
  // facing comes from the volume or the pad in either case.
  Vec3 player = pad_position(own_pad);
  if (world != nullptr) {
    if (const auto* ship = world->find(player_slot)) player = ship->position;
  }
  const auto enemy_hangar = hangar_anchor(other_pad, other_volume);
  const auto allied_pad = hangar_anchor(own_pad, own_volume);
  const auto ship = player_anchor(player, own_pad.facing_x, own_pad.facing_z, *own, own_volume);
  if (!enemy_hangar || !allied_pad || !ship) return std::nullopt;
  plan.enemy_hangar = *enemy_hangar;
  plan.allied_pad = *allied_pad;
  plan.player = *ship;
  return plan;
}

DeploymentView cinematic(const DeploymentPlan& plan, float countdown_ms, const std::optional<Camera>& rig_camera) {
  // A countdown that is not finite counts as full, so the view holds at progress 0. With half the
  // countdown left, progress is 0.5, which falls in the second shot at (0.5 - 0.34) / 0.34, about
  // 0.47 before easing.
  const float remaining = std::isfinite(countdown_ms) ? std::clamp(countdown_ms, 0.0f, kCountdownMs) : kCountdownMs;
  const float progress = (kCountdownMs - remaining) / kCountdownMs;
  const DeploymentAnchor& hangar = plan.enemy_hangar;
  const DeploymentAnchor& pad = plan.allied_pad;
  const DeploymentAnchor& ship = plan.player;
  const Vec3 h = facing(hangar);
  const Vec3 a = facing(pad);
  const Vec3 q = facing(ship);

  DeploymentView view;
  view.own_team = plan.own_team;
  view.other_team = plan.other_team;
  view.progress = progress;
  view.remaining_ms = countdown_ms;
  Vec3 eye{};
  Vec3 target{};
  if (progress < kAlliedShot) {
    // Past the enemy hangar.
    const float w = smooth(progress / kShotLength);
    eye = add(hangar.position, lerp(sum(scale(h, 150.0f), scale(right(h), 58.0f), up(64.0f)),
                                    sum(scale(h, 62.0f), scale(right(h), -42.0f), up(38.0f)), w));
    target = add(hangar.position, lerp(add(scale(h, 22.0f), up(12.0f)), add(scale(h, -8.0f), up(9.0f)), w));
    view.phase = 0;
  } else {
    // From the player's own pad down behind the ship, then into the chase.
    const Vec3 behind = sum(sub(ship.position, scale(q, ship.travel)), scale(right(q), 38.0f), up(31.0f));
    // The points behind and ahead end the second shot and start the third, so those two join
    // without a jump. The first shot ends at the enemy hangar, so the change to the second is a
    // cut.
    const Vec3 ahead = sum(ship.position, scale(q, 14.0f), up(ship.target_height));
    if (progress < kPlayerShot) {
      const float w = smooth((progress - kAlliedShot) / kShotLength);
      eye = lerp(sum(add(pad.position, scale(a, 118.0f)), scale(right(a), -38.0f), up(52.0f)), behind, w);
      target = lerp(sum(pad.position, scale(a, 18.0f), up(10.0f)), ahead, w);
      view.phase = 1;
    } else {
      const float w = smooth((progress - kPlayerShot) / kLastShotLength);
      const Vec3 chase_eye = add(sub(ship.position, scale(q, ship.boom_distance)),
                                 up(ship.target_height + ship.boom_height));
      const Vec3 chase_target = sum(ship.position, scale(q, ship.look_ahead), up(ship.target_height));
      eye = lerp(behind, chase_eye, w);
      target = lerp(ahead, chase_target, w);
      // The rig's camera is mixed in with the same w, on top of the chase blend: at w = 0.5 the
      // eye is a quarter behind, a quarter chase and half rig. At w = 1 it is the rig's, so a
      // switch to the rig at the end shows no jump.
      if (rig_camera) {
        eye = lerp(eye, rig_camera->eye, w);
        target = lerp(target, rig_camera->target, w);
      }
      view.phase = 2;
    }
  }
  view.camera = shot(eye, target, plan.far_plane);
  return view;
}

Camera launch_shot(const DeploymentPlan& plan) {
  // These are the offsets that end the cinematic's first shot, placed on the player's own pad
  // instead of the enemy hangar; the two must be changed together to stay alike.
  const DeploymentAnchor& pad = plan.allied_pad;
  const Vec3 a = facing(pad);
  return shot(sum(add(pad.position, scale(a, 62.0f)), scale(right(a), -42.0f), up(38.0f)),
              sum(pad.position, scale(a, -8.0f), up(9.0f)), plan.far_plane);
}

}  // namespace qorv_game_product::world::deployment_camera
