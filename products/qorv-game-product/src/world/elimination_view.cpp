/*
 * Drives the camera shown after a player is eliminated. One function picks the point to watch from
 * the remains or the interpolated world, and the other turns that point into a camera. The eye,
 * last focus and last camera persist in EliminationCamera between calls, so each view depends on
 * the one before. When there is no focus, the stored camera is returned unchanged.
 */
#include "qorv_game_product/world/elimination_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "camera_math.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::world {

namespace {

constexpr Vec3 kEliminationRestOffset{32.0f, 32.0f, 32.0f};
// The divisor of the remaining way on each call, not a total duration: the glide slows as it nears
// its goal.
constexpr float kEliminationGlideFrames = 120.0f;
constexpr float kEliminationLookAbove = 10.0f;
constexpr float kEliminationPitchLimit = 89.0f;
constexpr float kEliminationFov = 60.0f;
constexpr float kEliminationNearPlane = 0.1f;
constexpr float kEliminationFarPlane = 2600.0f;
constexpr float kEliminationDegrees = 180.0f / std::numbers::pi_v<float>;

std::optional<Vec3> frame_position_of(const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world,
                                  std::uint8_t slot) {
  if (world == nullptr) return std::nullopt;
  const auto* ship = world->find(slot);
  if (ship == nullptr) return std::nullopt;
  return ship->position;
}

}  // namespace

// Once started is set, only the killer's ship is followed, or the own ship if the killer is
// unknown. Before that the order is a live own hull, the average of own detached parts, own
// cooling wreckage, then the own ship in the frame. Empty when none is found.
std::optional<Vec3> elimination_focus(
    const EliminationCamera& camera,
    const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* world,
    const EliminationRemains& remains) {
  if (camera.started != 0) {
    return frame_position_of(world, camera.killer_known != 0 ? camera.killer_slot : camera.own_slot);
  }
  const std::uint8_t own = camera.own_slot;
  if (remains.ship_debris_valid) {
    for (const AuthorityDebrisBody& hull : remains.wreck_hulls) {
      if (hull.player_slot == own && hull.lifetime != 0) return hull.position;
    }
    Vec3 sum{};
    std::size_t count = 0;
    for (const AuthorityDebrisBody& component : remains.detached_components) {
      if (component.player_slot != own || component.lifetime == 0) continue;
      sum = camera_math::add(sum, component.position);
      ++count;
    }
    // The count test keeps the average from dividing by zero; parts at x 2 and 6 give a focus at x
    // 4.
    if (count != 0) return camera_math::scale(sum, 1.0f / veva_varu::numeric::usize_to_f32(count));
  }
  for (const CoolingWreckage& wreck : remains.cooling_wreckage) {
    if (wreck.ship.player_slot == own) return wreck.ship.position;
  }
  return frame_position_of(world, own);
}

std::optional<Camera> elimination_view(EliminationCamera& camera, const std::optional<Vec3>& focus) {
  // A broken focus would leave the eye broken for good: it counts as none.
  if (!focus || !camera_math::finite(*focus)) return camera.camera;
  const Vec3 f = *focus;
  const Vec3 wanted = camera_math::add(f, kEliminationRestOffset);
  Vec3 eye = wanted;
  // Until the marker is set there is no earlier eye to move from, so the first view starts
  // directly at the rest offset.
  if (camera.marker == 1) {
    Vec3 from = camera.eye;
    // Carries the eye along with the focus, so an eye already at the rest offset stays there, and
    // the glide only closes a gap left by another starting place.
    if (camera.focus_known != 0) from = camera_math::add(from, camera_math::sub(f, camera.focus));
    const Vec3 way = camera_math::sub(wanted, from);
    // A gap of 120 units shrinks by 1 on this call and by about 0.99 on the next. The speed
    // therefore depends on how often this is called.
    eye = {from[0] + way[0] / kEliminationGlideFrames, from[1] + way[1] / kEliminationGlideFrames, from[2] + way[2] / kEliminationGlideFrames};
  }
  camera.marker = 1;
  camera.eye = eye;
  camera.focus_known = 1;
  camera.focus = f;

  const Vec3 d = camera_math::normalise_or_forward(camera_math::sub(f, eye));
  const float yaw = std::atan2(d[2], d[0]);
  // From the rest offset the focus lies about 35.3 degrees below the eye, so the added 10 gives
  // about -25.3. The clamp keeps the view off the vertical, where yaw would no longer matter.
  const float pitch_degrees =
      std::clamp(std::atan2(d[1], std::hypot(d[0], d[2])) * kEliminationDegrees + kEliminationLookAbove, -kEliminationPitchLimit,
                 kEliminationPitchLimit);
  const float pitch = pitch_degrees / kEliminationDegrees;
  const Vec3 look{std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
  // The target is one unit ahead of the eye along the tilted look, not the focus itself.
  camera.camera = Camera{std::nullopt, eye, camera_math::add(eye, look), kEliminationFov, kEliminationNearPlane, kEliminationFarPlane, 0.0f};
  return camera.camera;
}

}  // namespace qorv_game_product::world
