#pragma once
// PresentationFrame: one frame of the presentation store: every list of the
// scene and the interface, allocated at its capacity when the frame is made.
#include <cstdint>
#include <memory>
#include <optional>

#include "qorv_presentation/baked_terrain.h"
#include "qorv_presentation/camera.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/particle_emitter.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/scene_light.h"
#include "qorv_presentation/shadow_focus.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_presentation/world_ui_panel.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_presentation {

// The capacities a store is made with; none may exceed the frame limits the
// host holds (meshes 8,192, commands 8,192, texts 2,048, images 512).
struct PresentationCapacity {
  std::uint64_t meshes = 0;       // also the size of the mesh identity set
  std::uint64_t ui_commands = 0;
  std::uint64_t ui_texts = 0;
  std::uint64_t ui_images = 0;
};

inline constexpr std::size_t kFrameLights = 133;
inline constexpr std::size_t kFrameTerrain = 32;
inline constexpr std::size_t kWorldUiPanels = 4;
inline constexpr std::size_t kWorldUiCommands = 192;
inline constexpr std::size_t kWorldUiTexts = 32;

// One baked terrain in the frame: a shared reference to its geometry, the
// instance's identity and a byte carried to the host unchanged.
struct BakedTerrainInstance {
  std::shared_ptr<const BakedTerrainGeometry> geometry;
  PresentationId id = 0;
  std::uint8_t visible = 1;
};

// The world-space panels and their own paint list (192 commands, 32 texts,
// no images).
struct WorldUiFrame {
  WorldUiFrame();

  // A valid panel with a new identity while fewer than 4 are held.
  std::expected<void, PresentationError> push_panel(const WorldUiPanel& panel);
  void clear();

  veva_varu::BoundedVec<WorldUiPanel> panels;
  UiPaintList ui;
};

struct PresentationFrame {
  // Every list at its capacity; camera and shadow focus absent, generation 0,
  // viewport 1 × 1, scene opacity 1. Stops the program when a capacity
  // exceeds the frame limits the host holds.
  PresentationFrame(const PresentationCapacity& capacity, std::size_t particle_emitters, bool world_panels);

  veva_varu::BoundedVec<SceneLight> lights;
  veva_varu::BoundedVec<BakedTerrainInstance> baked_terrain;
  veva_varu::BoundedVec<MeshInstance> meshes;
  veva_varu::BoundedVec<ParticleEmitter> particle_emitters;
  UiPaintList ui;
  std::optional<WorldUiFrame> world_ui;
  std::optional<Camera> camera;
  std::uint64_t generation = 0;
  std::uint32_t viewport_width = 1;   // interface canvas pixels
  std::uint32_t viewport_height = 1;
  float scene_opacity = 1.0f;         // fade of the 3D scene, [0, 1]
  std::optional<DirectionalShadowFocus> shadow_focus;

  // Empties the scene lists (terrain references and emitter programs
  // released), camera and shadow focus, and the world-space panels.
  void clear_scene();
};

}  // namespace qorv_presentation
