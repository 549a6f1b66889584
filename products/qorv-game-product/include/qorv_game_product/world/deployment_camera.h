#pragma once
// The deployment shots: while a match deploys, an 8-second cinematic past the
// enemy hangar, then from the player's own pad down behind the player's ship,
// settling into the chase camera; once the match is live and the player's
// ship still materializes, a still shot of the player's own pad. Both are
// placed from the arena's hangars: their staging pads and, where the arena
// has one, the hangar's chase camera volume, whose boom values replace the
// defaults. Pure functions; the plan is resolved anew every frame.
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct ArenaSpawnPad;
struct ArenaHangar;
struct ArenaCameraVolume;
struct PreparedArenaData;
}  // namespace qorv_arena_data
namespace qorv_client::presentation::world_interpolation {
class InterpolatedWorldFrame;
}

namespace qorv_game_product::world {

struct MatchStatus;
struct DeploymentView;

namespace deployment_camera {

// The countdown a deployment lasts, milliseconds.
inline constexpr float kCountdownMs = 8000.0f;

// Where a shot is placed from: a point on the deck with its horizontal
// facing (the arena's integers, not normalised) and the boom that frames it.
struct DeploymentAnchor {
  Vec3 position{};
  float facing_x = 0.0f;
  float facing_z = 0.0f;
  float boom_height = 0.0f;    // camera height above the look point's height
  float boom_distance = 0.0f;  // camera distance behind the anchor
  float look_ahead = 0.0f;     // look point distance ahead of the anchor
  float target_height = 0.0f;  // look point height above the anchor
  float travel = 0.0f;         // dolly room behind the anchor (58 for a hangar)
};

// The three anchors of the local player's deployment.
struct DeploymentPlan {
  std::string own_team;    // "team-a" or "team-b"
  std::string other_team;  // the other of the two
  DeploymentAnchor enemy_hangar;  // the other team's first staging pad
  DeploymentAnchor allied_pad;    // the player's own staging pad
  DeploymentAnchor player;        // the player's ship
  float far_plane = 0.0f;
};

// A staging pad framed from its hangar's chase volume when there is one;
// none for a pad (or volume) that faces nowhere.
std::optional<DeploymentAnchor> hangar_anchor(const qorv_arena_data::ArenaSpawnPad& pad,
                                              const qorv_arena_data::ArenaCameraVolume* volume);

// The player's ship at `position` on a pad facing (facing_x, facing_z), with
// the dolly room left behind it inside the volume and in front of the
// hangar's shield; none for a facing of (0, 0).
std::optional<DeploymentAnchor> player_anchor(const Vec3& position, std::int32_t facing_x, std::int32_t facing_z,
                                              const qorv_arena_data::ArenaHangar& hangar,
                                              const qorv_arena_data::ArenaCameraVolume* volume);

// The plan of the player in `player_slot`, or none when the roster, the
// teams' hangars, the pads or a facing cannot place it. A roster of more
// than 24 entries is a broken invariant.
std::optional<DeploymentPlan> resolve(const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world,
                                      const MatchStatus& status, std::uint8_t player_slot,
                                      const qorv_arena_data::PreparedArenaData& arena);

// The cinematic with `countdown_ms` left (clamped to 0..8000; not finite
// counts as 8000), drawn toward `rig_camera` in its last shot so that it
// ends on the chase camera. The view keeps the countdown as given.
DeploymentView cinematic(const DeploymentPlan& plan, float countdown_ms, const std::optional<Camera>& rig_camera);

// The still shot of the player's own pad while the ship materializes.
Camera launch_shot(const DeploymentPlan& plan);

}  // namespace deployment_camera
}  // namespace qorv_game_product::world
