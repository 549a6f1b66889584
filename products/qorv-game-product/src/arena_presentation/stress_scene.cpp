// The progressive level-of-detail stress scene: the title ship's two meshes
// copied 512 times over four distance bands in front of a fixed camera.
// It settles once 180 frames in a row show every copy resident at one
// level of detail; the moving variant then flies the camera out through
// the bands and back every 1200 frames.
#include <algorithm>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "veva_varu/int_math.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::arena_presentation {

namespace {

using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationStore;
using Result = std::expected<void, std::uint32_t>;

constexpr std::uint32_t kStressWidth = 1280;
constexpr std::uint32_t kStressHeight = 720;
constexpr float kStressDelta = 1.0f / 60.0f;
// Ships per band, and the band distances in world units.
constexpr std::size_t kShipsPerBand = 128;
constexpr std::array<float, 4> kBandDistances{70.0f, 350.0f, 1400.0f, 4200.0f};
constexpr std::size_t kColumns = 16;
constexpr std::size_t kRows = 8;
constexpr std::uint16_t kOutboundFrames = 600;
constexpr float kCameraStep = 1.5f;

// The camera's distance along its flight at `phase`: out for 600 frames,
// then back.
float flight(const std::uint16_t phase) {
  const std::uint16_t step = phase < kOutboundFrames ? phase : static_cast<std::uint16_t>(kStressPhaseFrames - phase);
  return kCameraStep * static_cast<float>(step);
}

// A published mesh that counts toward a settled frame: shown, drawn from a
// leased model, with neither a morph nor a dithered level change.
bool settled(const MeshInstance& mesh) {
  return mesh.visible != 0 && mesh.resources.is_resident() && mesh.morph == 0 &&
         mesh.material.dither_mode == qorv_presentation::kNoLodDither;
}

bool morphing(const MeshInstance& mesh) {
  return mesh.morph != 0 && mesh.morph_weight > 0.0f && mesh.morph_weight < 1.0f;
}

}  // namespace

void ArenaPresentation::create_stress_scene(const StressKind kind) {
  stress_.emplace();
  stress_->kind = kind;
}

Result ArenaPresentation::capture_stress_ship(const vevo_daza_dove::PreparedShip& ship) {
  LodStressScene& scene = *stress_;
  // A store of its own holds the title ship's two meshes, so that the
  // copies are exactly what the title screen would draw.
  auto capture = PresentationStore::new_with_particle_emitters({2, 0, 0, 0}, 0);
  auto draft = capture.begin(kStressWidth, kStressHeight, 1.0f);
  if (!draft) return std::unexpected(kStagedError);
  if (!publish_title_ship(*draft, ship, {0.0f, 0.0f, 0.0f}, true)) return std::unexpected(kStagedError);
  draft->publish();
  const auto& meshes = capture.frame().meshes;
  if (meshes.size() != scene.meshes.size()) return std::unexpected(kStagedError);
  std::copy(meshes.begin(), meshes.end(), scene.meshes.begin());
  scene.mesh_count = meshes.size();
  scene.source = ship.manifest_sha256();
  scene.settled_frames = 0;
  scene.phase = 0;
  scene.moving_frames = 0;
  scene.transition_frames = 0;
  scene.ready = false;
  return {};
}

Result ArenaPresentation::publish_stress(const ArenaFrameInputs& inputs) {
  LodStressScene& scene = *stress_;
  // The application always hands the stress scene its admitted ship.
  const vevo_daza_dove::PreparedShip* ship = inputs.installed_ship;
  if (ship == nullptr) return std::unexpected(kStagedError);
  if (!scene.source || *scene.source != ship->manifest_sha256()) {
    if (auto r = capture_stress_ship(*ship); !r) return r;
  }

  auto draft = store_.begin(kStressWidth, kStressHeight, 1.0f);
  if (!draft) return std::unexpected(kStagedError);
  const float w = scene.kind == StressKind::Moving && scene.ready ? flight(scene.phase) : 0.0f;
  qorv_presentation::Camera camera;
  camera.eye = {0.0f, 0.0f, w};
  camera.target = {0.0f, 0.0f, w + 1.0f};
  camera.vertical_fov_degrees = 60.0f;
  camera.near = 0.1f;
  camera.far = 10000.0f;
  camera.projection_offset = 0.0f;
  if (!camera.is_valid() || !draft->set_camera(camera)) return std::unexpected(kStagedError);
  if (!draft->push_light(sun_light(1.0f)) || !draft->push_light(ambient_light(1.0f))) {
    return std::unexpected(kStagedError);
  }

  std::uint64_t n = 0;
  for (std::size_t f = 0; f < kStressShips; ++f) {
    const float d = kBandDistances[f / kShipsPerBand];
    const float c = static_cast<float>(f % kColumns);
    const float r = static_cast<float>((f / kColumns) % kRows);
    const qorv_presentation::Vec3 offset{0.16f * (c - 7.5f) * d, 0.14f * (r - 3.5f) * d, d};
    for (std::size_t m = 0; m < scene.mesh_count; ++m) {
      MeshInstance mesh = scene.meshes[m];
      mesh.id = kStressIdBase + ++n;
      for (std::size_t axis = 0; axis < 3; ++axis) mesh.position[axis] += offset[axis];
      // Staged for the planner: each copy is bound to a resident model of
      // its own, at the level of detail its distance gives it.
      mesh.progressive = 1;
      if (!draft->push_mesh(mesh)) return std::unexpected(kStagedError);
    }
  }

  ArenaFrameInputs staged = inputs;
  staged.title_preview = true;
  if (auto r = publish_staged_resources(*draft, staged, kStressDelta, camera, false); !r) {
    return std::unexpected(kStagedError);
  }
  const bool resident = surface_height != 0 && model_residency != nullptr && demanded_models_resident();

  const auto& published = store_.frame().meshes;
  if (!scene.ready) {
    const bool all_settled = published.size() == kStressMeshes && std::all_of(published.begin(), published.end(), settled);
    if (resident && all_settled) {
      scene.settled_frames = static_cast<std::uint16_t>(scene.settled_frames + 1);
      if (scene.settled_frames >= kStressSettledFrames) scene.ready = true;
    } else {
      scene.settled_frames = 0;
    }
    return {};
  }
  scene.phase = static_cast<std::uint16_t>((scene.phase + 1) % kStressPhaseFrames);
  scene.moving_frames = veva_varu::saturating_add<std::uint64_t>(scene.moving_frames, 1);
  if (scene.kind == StressKind::Moving && std::any_of(published.begin(), published.end(), morphing)) {
    scene.transition_frames = veva_varu::saturating_add<std::uint64_t>(scene.transition_frames, 1);
  }
  return {};
}

bool ArenaPresentation::demanded_models_resident() const {
  if (model_residency == nullptr) return false;
  const auto& models = model_residency->models();
  return std::all_of(models.begin(), models.end(),
                     [](const auto& entry) { return !entry.second.demanded || entry.second.lease.has_value(); });
}

}  // namespace qorv_game_product::arena_presentation
