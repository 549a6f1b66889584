/*
 * Places a first-person camera at a ship's eye anchor. cockpit_eye finds the anchor and the head
 * box in the ship's manifest, and cockpit_camera works in ship space, where it adds the kick and
 * holds the eye inside the box, before turning the result into the world. The near plane is
 * derived from the same margin that keeps the eye off the box walls, so the two must change
 * together.
 */
#include "qorv_game_product/world/cockpit_camera.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "camera_math.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/world_meshes.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world {
namespace {

using namespace camera_math;
using veva_varu::numeric::f64_to_f32;

// The margin of the head box the eye keeps clear of, as a share of its
// smallest half extent.
constexpr double kHeadMargin = 0.35;
constexpr float kMaxNear = 0.025f;
// 1 + (16 / 9)^2: the aspect factor of a 16:9 surface.
constexpr float kWideAspectFactor = 4.16049f;
// How far a full kick channel moves the eye and turns the look direction.
constexpr float kEyeKick = 0.08f;
// Added to the forward vector before it is normalised: across a unit vector a full channel turns
// the look by about 0.015 radians, or 0.86 degrees.
constexpr float kLookKick = 0.015f;

Vec3 to_f32(const vevo_daza_dove::ShipVector3& v) { return {f64_to_f32(v.x), f64_to_f32(v.y), f64_to_f32(v.z)}; }

// Each channel clamped to [-1, 1], times the strength and the channel's
// reach; a non-finite one counts as 0.
Vec3 scaled_kick(const Vec3& kick, float strength, float reach) {
  Vec3 out{};
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = std::isfinite(kick[i]) ? std::clamp(kick[i], -1.0f, 1.0f) * strength * reach : 0.0f;
  }
  return out;
}

}  // namespace

float cockpit_field_of_view(std::uint8_t view_angle) {
  return veva_varu::numeric::u32_to_f32(std::clamp<std::uint8_t>(view_angle, 60, 100));
}

// Chooses the near distance so that the corners of the near plane lie no farther from the eye than
// the margin. A corner is at near * sqrt(1 + k * t * t). With 90 degrees and aspect 1, t is 1 and
// k is 2, so a margin of 0.035 gives about 0.0202, while one of 0.1 is capped at 0.025.
float cockpit_near_plane(float margin, float fov_degrees, float aspect) {
  float k = kWideAspectFactor;
  if (std::isfinite(aspect)) {
    const float a = std::clamp(aspect, 0.25f, 8.0f);
    k = 1.0f + a * a;
  }
  const float t = std::tan(fov_degrees * (std::numbers::pi_v<float> / 180.0f) * 0.5f);
  return std::min(kMaxNear, margin / std::sqrt(1.0f + k * t * t));
}

// The result points into the manifest and must not outlive it.
std::optional<CockpitEye> cockpit_eye(const vevo_daza_dove::PreparedShip& ship) {
  const vevo_daza_dove::ShipManifest& manifest = ship.manifest();
  if (manifest.ship_id != kCockpitShipId || !manifest.cockpit_cell) return std::nullopt;
  const vevo_daza_dove::ShipCockpitCell& cell = *manifest.cockpit_cell;
  for (const vevo_daza_dove::ShipAnchor& anchor : manifest.anchors) {
    if (anchor.id == cell.eye_anchor_id) return CockpitEye{&cell.head_motion_bounds, &anchor.frame};
  }
  return std::nullopt;
}

std::optional<Camera> cockpit_camera(const qorv_client::presentation::world_interpolation::InterpolatedShipFrame& subject,
                                     const CockpitEye& cockpit, const CockpitKick& kick,
                                     const CockpitCameraSettings& settings) {
  // The head box's eye interval on each axis. A box without a positive,
  // finite size on every axis has none.
  const vevo_daza_dove::ShipVector3& b0 = cockpit.head_box->minimum;
  const vevo_daza_dove::ShipVector3& b1 = cockpit.head_box->maximum;
  const std::array<double, 3> low{b0.x, b0.y, b0.z};
  const std::array<double, 3> high{b1.x, b1.y, b1.z};
  std::array<double, 3> half{};
  for (std::size_t i = 0; i < 3; ++i) {
    half[i] = (high[i] - low[i]) * 0.5;
    // The negated test also rejects a NaN extent.
    if (!std::isfinite(low[i]) || !std::isfinite(high[i]) || !(half[i] > 0.0)) return std::nullopt;
  }
  // At 35% of the smallest half extent, low + margin stays below high - margin on every axis, as
  // std::clamp needs. Half extents of 0.2, 0.1 and 0.3 give 0.035.
  const double margin = kHeadMargin * std::min({half[0], half[1], half[2]});

  const float fov = cockpit_field_of_view(settings.view_angle);
  const float near = cockpit_near_plane(f64_to_f32(margin), fov, settings.aspect);

  const float strength = veva_varu::numeric::u32_to_f32(std::min<std::uint8_t>(settings.kick_strength, 100)) / 100.0f;
  const Vec3 eye_kick = scaled_kick(kick.eye, strength, kEyeKick);
  const Vec3 look_kick = scaled_kick(kick.look, strength, kLookKick);

  Vec3 eye = add(to_f32(cockpit.anchor->position), eye_kick);
  for (std::size_t i = 0; i < 3; ++i) {
    // Clamped after the kick, so that no kick brings the eye closer to a wall than the near plane
    // allows for.
    eye[i] = std::clamp(eye[i], f64_to_f32(low[i] + margin), f64_to_f32(high[i] - margin));
  }
  const qorv_presentation::Quaternion q = geometry::ship_rotation(subject);
  const Vec3 world_eye = add(subject.position, rotate(q, eye));
  const Vec3 look = normalise_or_forward(add(to_f32(cockpit.anchor->forward), look_kick));

  Camera camera;
  // Turns with the ship, so the horizon rolls, while rig_camera leaves up unset.
  camera.up = rotate(q, to_f32(cockpit.anchor->up));
  camera.eye = world_eye;
  camera.target = add(world_eye, rotate(q, look));
  camera.field_of_view_degrees = fov;
  camera.near_distance = near;
  camera.far_distance = settings.far_distance;
  camera.last = 0.0f;
  // On nothing, update_camera shows the rig's camera instead.
  if (!is_valid(camera)) return std::nullopt;
  return camera;
}

}  // namespace qorv_game_product::world
