// The owner's sustained beam as the match interface and the client's
// verification read it: where it leaves the cannon and how its mesh lies.
#include <cmath>

#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"

namespace qorv_game_product {

namespace {

// Only the lowest bit of beam_on counts: 3 is firing, 2 is not.
bool beam_firing(const world::InterpolatedShipFrame& ship) { return ship.present != 0 && (ship.beam_on & 1u) != 0; }

}  // namespace

// Gives nothing unless there is a world frame with an owner whose ship is present and firing, the
// installed flag is set and a beam mesh can be built.
std::optional<world::SustainedBeamVisual> WorldPresentation::sustained_beam_visual_presentation(
    bool installed, const vevo_daza_dove::PreparedShip* installed_ship) const {
  if (!world_frame || !has_owner) return std::nullopt;
  const world::InterpolatedShipFrame* owner = world_frame->find(owner_slot);
  if (owner == nullptr || !beam_firing(*owner)) return std::nullopt;

  // The same rig feeds the muzzle pose and the beam mesh, so both follow the same cannon pitch.
  const auto rig = world::effect_geometry::cannon_presentation_rig(installed_ship, owner->cannon_pitch);
  const world::effect_geometry::MuzzlePose muzzle = world::effect_geometry::muzzle_pose(*owner, rig);
  if (!installed) return std::nullopt;
  const auto beam = world::projectile_render::beam_mesh(*owner, *world_frame, rig, installed_ship);
  if (!beam) return std::nullopt;

  world::SustainedBeamVisual visual;
  for (const auto& ship : world_frame->ships()) {
    // Counts each firing ship in the frame, not just the owner's.
    if (beam_firing(ship)) ++visual.active_beams;
  }
  visual.muzzle_position = muzzle.position;
  visual.muzzle_direction = muzzle.direction;
  visual.mesh_position = beam->position;
  visual.mesh_rotation = {beam->rotation.w, beam->rotation.x, beam->rotation.y, beam->rotation.z};
  visual.mesh_scale = beam->scale;
  // The mesh's velocity serves here as the vector along the beam.
  const Vec3& along = beam->velocity;
  const float length = world::geometry::magnitude(along);
  // A tiny or non-finite length cannot be divided by safely, so such a beam gets a zero direction
  // and a vertical share of 1. Otherwise a direction of (0.6, 0.8, 0) gives a share of 0.8.
  if (std::isfinite(length) && length > 0.0001f) {
    visual.direction = {along[0] / length, along[1] / length, along[2] / length};
    visual.vertical_share = std::fabs(visual.direction[1]);
  } else {
    visual.direction = {};
    visual.vertical_share = 1.0f;
  }
  visual.ship_position = owner->position;
  visual.has_target = owner->beam_target_present == 1;
  // Copied even without a target, so it means something only when has_target is set.
  visual.target_slot = owner->beam_target_player_slot;
  return visual;
}

}  // namespace qorv_game_product
