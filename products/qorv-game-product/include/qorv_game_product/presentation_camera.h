#pragma once
// The scene camera the logic hands to the arena presentation.
#include <array>
#include <optional>

namespace qorv_presentation {
struct Camera;
}

namespace qorv_game_product {

using Vec3 = std::array<float, 3>;

struct Camera {
  std::optional<Vec3> up;
  Vec3 eye{};
  Vec3 target{};
  float field_of_view_degrees = 60.0f;
  float near_distance = 0.1f;
  float far_distance = 1000.0f;
  float last = 0.0f;
  friend bool operator==(const Camera&, const Camera&) = default;
};

// Finite values, distinct eye and target, a field of view from 1 to 179
// degrees and 0 < near < far.
bool is_valid(const Camera& camera);

// The same camera as the presentation's draft takes it.
qorv_presentation::Camera picture_camera(const Camera& camera);

}  // namespace qorv_game_product
