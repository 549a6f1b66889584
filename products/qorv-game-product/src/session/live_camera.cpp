// The live camera: the camera of the frame, from the first of a fixed list
// of sources that yields one.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "../frontend/archive/archive_anchor.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

inline constexpr std::uint8_t kTargetView = 2;
inline constexpr float kMinimumOverviewRadius = 80.0f;
inline constexpr float kTitleFarFloor = 10000.0f;
inline constexpr float kArchiveFarFloor = 5000.0f;
inline constexpr float kArchivePitchLimit = 1.3f;  // radians

// Half the arena's extent along x and z, in metres.
struct HalfExtents {
  float x = 0.0f;
  float z = 0.0f;
};

HalfExtents half_extents(const GameArenaCandidate& candidate) {
  const qorv_arena_data::PreparedArenaData& data = candidate.prepared.data;
  const double cell = data.tile_size;
  return {static_cast<float>(static_cast<double>(data.grid_width) * cell * 0.5),
          static_cast<float>(static_cast<double>(data.grid_height) * cell * 0.5)};
}

// Far enough to see across the whole arena from outside it, never below
// `floor`.
float overview_far(HalfExtents half, float floor) {
  const float span = std::max({2.0f * half.x, 2.0f * half.z, 1.0f});
  return std::max(1.7320508f * std::max(2.0f * span, 2400.0f) + 160.0f, floor);
}

// The arena from above its near corner, looking at its centre.
Camera title_overview(const GameArenaCandidate& candidate) {
  const HalfExtents half = half_extents(candidate);
  const float r = std::max({half.x, half.z, kMinimumOverviewRadius});
  Camera camera;
  camera.eye = {half.x - 0.72f * r, 0.44f * r, half.z - 0.78f * r};
  camera.target = {half.x, 0.0f, half.z};
  camera.field_of_view_degrees = 50.0f;
  camera.near_distance = 1.0f;
  camera.far_distance = overview_far(half, kTitleFarFloor);
  camera.last = 0.0f;
  return camera;
}

// The orbit around the archive's product: the subject's distance scaled by
// the focus part's zoom and the archive's, the angles the archive's plus the
// part's, turning around the part's anchor with the target shifted aside.
Camera archive_orbit(const SystemsArchive& archive, const vevo_daza_dove::PreparedShip* ship,
                     const GameArenaCandidate* arena) {
  namespace ar = frontend::archive;
  const ar::Subject& subject = ar::subject(std::min(archive.subject, ar::kSubjectCount - 1));
  const ar::FocusPart& part = subject.parts[std::min(archive.focus, subject.parts.size() - 1)];
  const float yaw = archive.yaw + part.yaw;
  const float pitch = std::clamp(archive.pitch + part.pitch, -kArchivePitchLimit, kArchivePitchLimit);
  const float distance = subject.distance * part.zoom * archive.zoom;
  const float shift = 0.18f * distance;
  const ar::Point3 anchor = ar::focus_anchor(part, ship);
  Camera camera;
  camera.eye = {anchor[0] + distance * (std::sin(yaw) * std::cos(pitch)), anchor[1] + distance * std::sin(pitch),
                anchor[2] + distance * (-std::cos(yaw) * std::cos(pitch))};
  camera.target = {anchor[0] + shift * std::cos(yaw), anchor[1], anchor[2] + shift * std::sin(yaw)};
  camera.field_of_view_degrees = 46.0f;
  camera.near_distance = 0.1f;
  camera.far_distance = arena ? overview_far(half_extents(*arena), kArchiveFarFloor) : kArchiveFarFloor;
  camera.last = 0.0f;
  return camera;
}

// The chase view behind the targeted ship.
Camera target_view(const Vec3& ship) {
  Camera camera;
  camera.eye = {ship[0], ship[1] + 13.0f, ship[2] - 42.0f};
  camera.target = {ship[0], ship[1] + 2.5f, ship[2]};
  camera.field_of_view_degrees = 52.0f;
  camera.near_distance = 0.1f;
  camera.far_distance = 4000.0f;
  camera.last = 0.0f;
  return camera;
}

}  // namespace

std::optional<Camera> GameApplication::live_camera() {
  arena_overview_ = false;
  // The verification scenarios' cameras come first; none is held in
  // ordinary play.
  const ScenarioCameras held = parts.scenarios->cameras();
  if (held.relay_deployment) return held.relay_deployment;
  if (remembered_scenario && remembered_scenario->value == game_launch::scenario::kLocalGameplay &&
      remembered_scenario->choice == kTargetView && held.targeted_ship) {
    return target_view(*held.targeted_ship);
  }
  if (held.deployable && held.deployable_stage >= 2) return held.deployable;
  if (held.command_override) return held.command_override;
  if (held.sustained_beam) return held.sustained_beam;

  const GameFrontend::State& front = parts.frontend->state;
  const GameArenaCandidate* active = arena.owner.current.get();
  switch (front.screen) {
    case screen::kTitle:
      if (front.title_camera) return front.title_camera;
      break;
    case screen::kSystemsArchive:
      return archive_orbit(front.archive, parts.client->installed_ship(), active);
    default:
      // The world's camera once it gives one; until then (connecting, a
      // lobby before the ships stand on their pads) the arena as the title
      // shows it, not the void of a camera never set.
      if (auto world = parts.world->latest_camera()) return world;
      break;
  }
  if (active == nullptr) return std::nullopt;
  arena_overview_ = true;
  return title_overview(*active);
}

}  // namespace qorv_game_product
