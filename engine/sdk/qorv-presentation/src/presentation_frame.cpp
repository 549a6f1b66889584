/*
 * Builds and empties the fixed-capacity frames that presentation data is collected in. Capacities
 * are set on construction, and a request above the host's limits panics there instead of failing
 * later while content is pushed. World panels are optional and have a paint list of their own
 * beside the frame's main one.
 */
#include "qorv_presentation/presentation_frame.h"

#include "qorv_host_api/presentation_limits.h"
#include "veva_varu/panic.h"

namespace qorv_presentation {
namespace limits = qorv_host_api::presentation_limits;

// The build stops here when a frame constant no longer equals the host's limit.
static_assert(kFrameLights == limits::kLights && kFrameTerrain == limits::kTerrain);
static_assert(kWorldUiPanels == limits::kWorldPanels && kWorldUiCommands == limits::kWorldPanelCommands &&
              kWorldUiTexts == limits::kWorldPanelTexts);
static_assert(kMaxProgramFrames == limits::kProgramFramesPerEmitter);

// The paint list gets no image slots, so an otherwise valid image pushed to it is refused for
// capacity.
WorldUiFrame::WorldUiFrame()
    : panels(veva_varu::BoundedVec<WorldUiPanel>::with_capacity(kWorldUiPanels)),
      ui(kWorldUiCommands, kWorldUiTexts, 0) {}

std::expected<void, PresentationError> WorldUiFrame::push_panel(const WorldUiPanel& panel) {
  if (!panel.is_valid()) return std::unexpected(PresentationError::invalid());
  // Scanning before the capacity test means a repeated id is reported as a duplicate even when the
  // list is full.
  for (const WorldUiPanel& held : panels) {
    if (held.id == panel.id) return std::unexpected(PresentationError::duplicate());
  }
  if (panels.full()) return std::unexpected(PresentationError::full(panels.capacity()));
  (void)panels.push(panel);
  return {};
}

void WorldUiFrame::clear() {
  panels.clear();
  ui.clear();
}

namespace {

// Runs inside the initialiser of meshes, so the mesh, interface and emitter counts are all checked
// before the mesh list is allocated.
std::size_t checked_capacity(const PresentationCapacity& c, std::size_t particle_emitters) {
  if (c.meshes > limits::kMeshes || c.ui_commands > limits::kPaintCommands || c.ui_texts > limits::kTexts ||
      c.ui_images > limits::kImages || particle_emitters > limits::kParticleEmitters) {
    veva_varu::panic("presentation capacity exceeds the frame limits the host holds");
  }
  return static_cast<std::size_t>(c.meshes);
}

}  // namespace

PresentationFrame::PresentationFrame(const PresentationCapacity& capacity, std::size_t particle_emitters,
                                     bool world_panels)
    : lights(veva_varu::BoundedVec<SceneLight>::with_capacity(kFrameLights)),
      baked_terrain(veva_varu::BoundedVec<BakedTerrainInstance>::with_capacity(kFrameTerrain)),
      meshes(veva_varu::BoundedVec<MeshInstance>::with_capacity(checked_capacity(capacity, particle_emitters))),
      particle_emitters(veva_varu::BoundedVec<ParticleEmitter>::with_capacity(particle_emitters)),
      ui(static_cast<std::size_t>(capacity.ui_commands), static_cast<std::size_t>(capacity.ui_texts),
         static_cast<std::size_t>(capacity.ui_images)) {
  if (world_panels) world_ui.emplace();
}

// Leaves the paint list, viewport, opacity and generation alone, which lets
// publish_ui_without_scene drop the scene and keep the interface.
void PresentationFrame::clear_scene() {
  camera.reset();
  shadow_focus.reset();
  lights.clear();
  baked_terrain.clear();
  meshes.clear();
  particle_emitters.clear();
  if (world_ui) world_ui->clear();
}

}  // namespace qorv_presentation
