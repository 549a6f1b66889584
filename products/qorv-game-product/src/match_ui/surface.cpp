// The presentation surface of the scene camera.
#include "qorv_game_product/match_ui/surface.h"

#include <cmath>

#include "../world/camera_math.h"
#include "qorv_presentation/camera.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::match_ui::surface {
namespace {

namespace cm = world::camera_math;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
// Beyond this the view is too near the vertical for a world-up hint.
constexpr float kSteepView = 0.999f;

// Right-handed: forward (0, 0, -1) crossed with up (0, 1, 0) gives (1, 0, 0), so the order of the
// operands decides which side is right.
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Not finite when `v` has no length; the snapshot's check refuses it then.
Vec3 normalise(const Vec3& v) { return cm::scale(v, 1.0f / cm::length(v)); }

}  // namespace

std::optional<qorv_host_api::PresentationSurfaceSnapshot> current_camera_surface(
    std::uint32_t width, std::uint32_t height, const qorv_presentation::Camera& camera) {
  if (width == 0 || height == 0 || !camera.is_valid()) return std::nullopt;

  const Vec3 forward = normalise(cm::sub(camera.target, camera.eye));
  Vec3 up_hint{0.0f, 1.0f, 0.0f};
  if (camera.up) {
    up_hint = *camera.up;
  } else if (std::fabs(forward[1]) >= kSteepView) {
    // Straight down gives the hint (0, 0, -1) and straight up (0, 0, 1); taking the sign from
    // forward[1] keeps `right` at +X in both cases.
    up_hint = {0.0f, 0.0f, forward[1]};
  }
  const Vec3 right = normalise(cross(forward, up_hint));
  // Already of unit length, since `right` and `forward` are perpendicular unit vectors.
  const Vec3 up = cross(right, forward);

  qorv_host_api::PresentationSurfaceSnapshot snapshot;
  auto& view = snapshot.view;
  // Column-major: the index is column * 4 + row, with right, up and -forward as the rows, so the
  // camera looks down its own -Z.
  for (int i = 0; i < 3; ++i) {
    view[static_cast<std::size_t>(i * 4 + 0)] = right[static_cast<std::size_t>(i)];
    view[static_cast<std::size_t>(i * 4 + 1)] = up[static_cast<std::size_t>(i)];
    view[static_cast<std::size_t>(i * 4 + 2)] = -forward[static_cast<std::size_t>(i)];
  }
  view[12] = -cm::dot(right, camera.eye);
  view[13] = -cm::dot(up, camera.eye);
  view[14] = cm::dot(forward, camera.eye);
  view[15] = 1.0f;

  const float k = 1.0f / std::tan(camera.vertical_fov_degrees * kDegreesToRadians * 0.5f);
  const float aspect = veva_varu::numeric::u32_to_f32(width) / veva_varu::numeric::u32_to_f32(height);
  auto& projection = snapshot.projection;
  projection[0] = k / aspect;
  // Negative, so that a point above the view axis gets a negative clip y.
  projection[5] = -k;
  // With w = -z this moves a point by projection_offset in normalised x, whatever its depth.
  projection[8] = -camera.projection_offset;
  // After the divide by w, depth runs from -1 at `near` to 1 at `far`.
  projection[10] = (camera.near + camera.far) / (camera.near - camera.far);
  projection[11] = -1.0f;
  projection[14] = 2.0f * camera.far * camera.near / (camera.near - camera.far);

  snapshot.pixel_width = width;
  snapshot.pixel_height = height;
  snapshot.camera_position = camera.eye;
  snapshot.camera_forward = forward;
  // Heading 0 faces +X and heading 90 faces +Z.
  snapshot.heading_degrees = std::atan2(forward[2], forward[0]) * kRadiansToDegrees;
  if (!snapshot.is_valid()) return std::nullopt;
  return snapshot;
}

}  // namespace qorv_game_product::match_ui::surface
