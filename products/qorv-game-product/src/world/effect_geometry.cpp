// The muzzle of a ship's cannon: the installed ship's rig at a pitch and its
// placement in the world.
#include <cmath>

#include "qorv_client/client_application.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"

namespace qorv_game_product::world::effect_geometry {

// The six values are the position followed by the direction. The leading 1 is the present mark
// that muzzle_pose tests before using the rig.
std::optional<CannonRig> cannon_presentation_rig(const vevo_daza_dove::PreparedShip* ship, float pitch) {
  if (ship == nullptr) return std::nullopt;
  const auto rig = qorv_client::cannon_presentation_rig(*ship, pitch);
  if (!rig) return std::nullopt;
  const auto& v = *rig;
  return CannonRig{1, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
}

MuzzlePose muzzle_pose(const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& ship,
                       const std::optional<CannonRig>& rig) {
  const qorv_presentation::Quaternion q = geometry::ship_rotation(ship);
  const Vec3& p = ship.position;
  // Without a usable rig the shot starts at the ship's position and follows the ship's rotated +Z
  // axis.
  if (!rig || rig->present != 1) return MuzzlePose{p, geometry::rotate(q, {0.0f, 0.0f, 1.0f})};
  // The rig is relative to the ship, so its offset is turned by the ship's rotation before the
  // world position is added.
  const Vec3 offset = geometry::rotate(q, rig->position);
  const Vec3 d = geometry::rotate(q, rig->direction);
  const float length = geometry::magnitude(d);
  // A near-zero or non-finite length cannot be divided by, so a fixed +Z direction stands in.
  const Vec3 direction = (!std::isfinite(length) || length <= 1e-4f)
                             ? Vec3{0.0f, 0.0f, 1.0f}
                             : Vec3{d[0] / length, d[1] / length, d[2] / length};
  return MuzzlePose{{p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]}, direction};
}

}  // namespace qorv_game_product::world::effect_geometry
