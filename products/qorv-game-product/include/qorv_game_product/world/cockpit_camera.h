#pragma once
// The cockpit view's camera: the world seen from the eye point of the own
// ship's cockpit pressure cell. The eye stays inside the cell's head box
// shrunk by a margin, and the near plane is chosen so small that the whole
// near-plane rectangle stays inside the box too. The impact kick moves the
// head and the look direction by small amounts in ship coordinates. Neither
// smoothed nor kept out of walls: it follows the ship frame it is given.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_client::presentation::world_interpolation {
struct InterpolatedShipFrame;
}
namespace vevo_daza_dove {
class PreparedShip;
struct ShipBounds;
struct ShipFrame;
}

namespace qorv_game_product::world {

struct CockpitKick;

// The only ship whose cockpit is flown from inside.
inline constexpr std::string_view kCockpitShipId = "re-d2-erozivadev";

// The player's cockpit field-of-view setting as degrees: 60 to 100.
float cockpit_field_of_view(std::uint8_t view_angle);

// The near plane that keeps the near-plane rectangle of a `fov_degrees`
// camera on a width / height = `aspect` surface within `margin` of the eye;
// at most 0.025. A non-finite aspect counts as a 16:9 surface's.
float cockpit_near_plane(float margin, float fov_degrees, float aspect);

// What shapes the cockpit camera besides the ship.
struct CockpitCameraSettings {
  std::uint8_t view_angle = 0;     // degrees, the player's setting
  std::uint8_t kick_strength = 0;  // percent, 0 switches the kick off; above 100 counts as 100
  float aspect = 16.0f / 9.0f;     // width / height of the presentation surface
  float far_distance = 5000.0f;    // the rig camera's far plane
};

// Where the pilot's eye sits in a ship: the cockpit cell's head box and its
// eye anchor's frame, both in hull coordinates.
struct CockpitEye {
  const vevo_daza_dove::ShipBounds* head_box = nullptr;
  const vevo_daza_dove::ShipFrame* anchor = nullptr;
};

// The eye of `ship` when it is the cockpit ship with a cockpit cell and the
// cell's eye anchor among its anchors (the first of that name); none
// otherwise.
std::optional<CockpitEye> cockpit_eye(const vevo_daza_dove::PreparedShip& ship);

// The camera from `subject`'s cockpit: the eye at the anchor moved by the
// kick and kept inside the head box shrunk by its margin, looking along the
// anchor's forward turned by the kick. None when the head box has no
// positive, finite size on every axis (a flat box would give a near plane of
// 0, a reversed or non-finite one no eye interval) or when the result is not
// a valid camera; the caller then shows the rig's camera.
std::optional<Camera> cockpit_camera(const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
                                     const CockpitEye& eye, const CockpitKick& kick,
                                     const CockpitCameraSettings& settings);

}  // namespace qorv_game_product::world
