#pragma once
// The elimination camera: after the local player's ship is destroyed it
// glides, 1/120 of the remaining way each presented frame, to a high
// three-quarter view 32 units above and beside the ship's remains (later
// the killer's ship), looking 10 degrees above them. Main thread only.
#include <optional>
#include <span>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/world/presented_effects.h"

namespace qorv_client::presentation::world_interpolation {
class InterpolatedWorldFrame;
}

namespace qorv_game_product::world {

struct EliminationCamera;

// What is left of destroyed ships: the debris bodies (read only while
// `ship_debris_valid`) and the cooling wrecks.
struct EliminationRemains {
  bool ship_debris_valid = false;
  std::span<const AuthorityDebrisBody> wreck_hulls;
  std::span<const AuthorityDebrisBody> detached_components;
  std::span<const CoolingWreckage> cooling_wreckage;
};

// Where the armed camera looks: once it has moved on, the killer's ship (the
// own ship without a known killer) in the world frame; before that the own
// ship's living wreck hull, else the mean of its living detached components,
// else its cooling wreck, else its ship frame. None when nothing is found.
std::optional<Vec3> elimination_focus(
    const EliminationCamera& camera,
    const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world,
    const EliminationRemains& remains);

// One presented frame of the armed camera: with a focus the eye follows the
// focus's own motion and closes 1/120 of the way to focus + (32, 32, 32)
// (jumps there without an eye yet), and the new camera is kept and
// answered; without one (or with a non-finite one) the last camera is
// answered unchanged (none when there was none).
std::optional<Camera> elimination_view(EliminationCamera& camera, const std::optional<Vec3>& focus);

}  // namespace qorv_game_product::world
