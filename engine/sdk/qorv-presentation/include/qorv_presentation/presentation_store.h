#pragma once
// PresentationStore: the logic's double-buffered description of the rendered
// frame. One frame is published (the host reads it between updates), the
// other is the draft that presenters fill through a PresentationDraft. All
// storage is made by the constructors; filling a frame allocates nothing.
// Main thread only.
#include <array>
#include <cstdint>
#include <expected>

#include "qorv_presentation/mesh_identity_set.h"
#include "qorv_presentation/presentation_error.h"
#include "qorv_presentation/presentation_frame.h"

namespace qorv_presentation {

class PresentationDraft;

class PresentationStore {
 public:
  // A store without world-space panels. Capacities above the frame limits
  // the host holds stop the program.
  static PresentationStore new_with_particle_emitters(const PresentationCapacity& capacity,
                                                      std::uint64_t particle_emitters);
  // A store whose frames carry world-space panels.
  static PresentationStore new_with_world_ui(const PresentationCapacity& capacity, std::uint64_t particle_emitters);

  // Starts a new draft of width × height canvas pixels (both non-zero) with
  // the scene faded to `scene_opacity` (within [0, 1]); the draft's lists are
  // emptied. On an error nothing changes.
  std::expected<PresentationDraft, PresentationBeginError> begin(std::uint32_t width, std::uint32_t height,
                                                                 float scene_opacity);

  // The published frame; stable between two publications.
  const PresentationFrame& frame() const { return frames_[front_]; }

 private:
  friend class PresentationDraft;
  PresentationStore(const PresentationCapacity& capacity, std::uint64_t particle_emitters, bool world_panels);

  PresentationFrame& draft_frame() { return frames_[1 - front_]; }
  void publish();

  std::array<PresentationFrame, 2> frames_;
  std::size_t front_ = 0;
  MeshIdentitySet identities_;
  bool draft_open_ = false;
};

// The handle through which one draft is filled; made by `begin`, valid until
// it publishes. Every push refuses, in order, an invalid value, a repeated
// identity, then a full list, and a refused push changes nothing.
class PresentationDraft {
 public:
  PresentationDraft(PresentationDraft&& other) noexcept;
  PresentationDraft& operator=(PresentationDraft&&) = delete;
  PresentationDraft(const PresentationDraft&) = delete;
  ~PresentationDraft();

  std::expected<void, PresentationError> push_mesh(const MeshInstance& mesh);
  std::expected<void, PresentationError> push_light(const SceneLight& light);
  // Takes over the instance's geometry reference; a refused instance
  // releases it. A missing geometry is Invalid.
  std::expected<void, PresentationError> push_baked_terrain(BakedTerrainInstance instance);
  // Takes over the emitter with its program; a refused emitter is dropped.
  std::expected<void, PresentationError> push_particle_emitter(ParticleEmitter emitter);

  std::expected<void, PresentationError> push_ui_rectangle(const UiPaintGeometry& geometry, float radius,
                                                           float border_width);
  std::expected<void, PresentationError> push_ui_line(const UiPaintGeometry& geometry, float thickness);
  std::expected<void, PresentationError> push_ui_image_prewarm(std::uint64_t key, const UiImageContent& image);

  // Sets the camera when `Camera::is_valid`; else Invalid and nothing changes.
  std::expected<void, PresentationError> set_camera(const Camera& camera);
  // Removes the camera, and with it the shadow focus.
  void clear_camera();
  // Sets the shadow focus: Invalid without a camera or when the focus is
  // not valid (centre beyond ±1,000,000, radius outside 1 to 1,100).
  std::expected<void, PresentationError> set_shadow_focus(const DirectionalShadowFocus& focus);
  void clear_shadow_focus();

  // The draft's screen paint list, for text and image pushes.
  UiPaintList& ui();
  // The draft's world-space panels, or null in a store made without them.
  WorldUiFrame* world_ui();
  // The draft as filled so far.
  const PresentationFrame& frame() const;
  // Exchanges the draft's mesh list with `meshes`, which must have the same
  // capacity (else Invalid and nothing changes). The identity checks of later
  // pushes still see the identities pushed before.
  std::expected<void, PresentationError> swap_meshes(veva_varu::BoundedVec<MeshInstance>& meshes);

  // Makes the draft the published frame (generation + 1, saturating). The
  // handle is spent afterwards.
  void publish();
  // Publishes only the interface: the scene lists, camera, shadow focus and
  // world-space panels are cleared and the scene opacity set to 1 first.
  void publish_ui_without_scene();

 private:
  friend class PresentationStore;
  explicit PresentationDraft(PresentationStore& store) : store_(&store) {}
  PresentationFrame& draft();

  PresentationStore* store_;
};

// A sink for copies of meshes made while mapping staged resources: a
// staging list, the copies still allowed, and the first error met (sticky).
struct MeshMappingOutput {
  std::optional<PresentationError> error;
  veva_varu::BoundedVec<MeshInstance>* staging = nullptr;  // the staging buffer; not owned
  std::uint64_t remaining = 0;

  // Appends a copy of `mesh` and returns it for adjusting in place; once an
  // error is met every later call returns it again.
  std::expected<MeshInstance*, PresentationError> push_copy(const MeshInstance& mesh);
};

}  // namespace qorv_presentation
