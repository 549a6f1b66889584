/*
 * Double-buffers presentation frames: one is the published front, the other is filled through a
 * draft handle. begin checks its arguments, empties the back frame and hands out the draft; the
 * draft's methods validate and store content; publish numbers the frame and flips the two. At most
 * one draft is open at a time, tracked by draft_open_, and using a draft after publication panics.
 */
#include "qorv_presentation/presentation_store.h"

#include <cmath>
#include <limits>

#include "veva_varu/panic.h"

namespace qorv_presentation {

using Result = std::expected<void, PresentationError>;

// Both frames get the same capacities, because they swap roles at each publication.
PresentationStore::PresentationStore(const PresentationCapacity& capacity, std::uint64_t particle_emitters,
                                     bool world_panels)
    : frames_{PresentationFrame(capacity, particle_emitters, world_panels),
              PresentationFrame(capacity, particle_emitters, world_panels)},
      identities_(static_cast<std::size_t>(capacity.meshes)) {}

PresentationStore PresentationStore::new_with_particle_emitters(const PresentationCapacity& capacity,
                                                                std::uint64_t particle_emitters) {
  return PresentationStore(capacity, particle_emitters, false);
}

PresentationStore PresentationStore::new_with_world_ui(const PresentationCapacity& capacity,
                                                       std::uint64_t particle_emitters) {
  return PresentationStore(capacity, particle_emitters, true);
}

std::expected<PresentationDraft, PresentationBeginError> PresentationStore::begin(std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  float scene_opacity) {
  // Arguments are checked before anything changes, so a refused begin leaves the frames and any
  // open draft untouched.
  if (width == 0 || height == 0) return std::unexpected(PresentationBeginError::InvalidViewport);
  if (!std::isfinite(scene_opacity) || scene_opacity < 0.0f || scene_opacity > 1.0f) {
    return std::unexpected(PresentationBeginError::InvalidSceneOpacity);
  }
  if (draft_open_) veva_varu::panic("a presentation draft is already open");
  PresentationFrame& draft = draft_frame();
  // The back frame may still hold an earlier publication or an abandoned draft, so its scene, mesh
  // identities and interface must all go before new content arrives.
  draft.clear_scene();
  identities_.clear();
  draft.ui.clear();
  draft.viewport_width = width;
  draft.viewport_height = height;
  draft.scene_opacity = scene_opacity;
  draft_open_ = true;
  return PresentationDraft(*this);
}

void PresentationStore::publish() {
  PresentationFrame& draft = draft_frame();
  const std::uint64_t published = frames_[front_].generation;
  // The number follows the published frame's, not the draft's own older one: a front at 7 makes
  // the draft 8. At the maximum it stays put rather than wrapping to 0.
  draft.generation = published == std::numeric_limits<std::uint64_t>::max() ? published : published + 1;
  // Maps 0 to 1 and 1 to 0, so the finished draft becomes the front and the old front becomes the
  // next draft.
  front_ = 1 - front_;
  draft_open_ = false;
}

// Emptying the source keeps its destructor from closing the draft that now belongs to the new
// object.
PresentationDraft::PresentationDraft(PresentationDraft&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}

PresentationDraft::~PresentationDraft() {
  // An abandoned draft only releases the flag: front_ is unchanged, so the last published frame
  // stays current.
  if (store_ != nullptr) store_->draft_open_ = false;
}

PresentationFrame& PresentationDraft::draft() {
  if (store_ == nullptr) veva_varu::panic("presentation draft used after publication");
  return store_->draft_frame();
}

const PresentationFrame& PresentationDraft::frame() const {
  if (store_ == nullptr) veva_varu::panic("presentation draft used after publication");
  return store_->draft_frame();
}

Result PresentationDraft::push_mesh(const MeshInstance& mesh) {
  PresentationFrame& f = draft();
  if (!mesh.is_valid()) return std::unexpected(PresentationError::invalid());
  if (store_->identities_.contains(mesh.id)) return std::unexpected(PresentationError::duplicate());
  if (f.meshes.full()) return std::unexpected(PresentationError::full(f.meshes.capacity()));
  (void)f.meshes.push(mesh);
  // Recorded only once the mesh is in, so a mesh refused for capacity leaves no identity behind.
  store_->identities_.insert(mesh.id);
  return {};
}

Result PresentationDraft::swap_meshes(veva_varu::BoundedVec<MeshInstance>& meshes) {
  PresentationFrame& f = draft();
  // The lists trade storage, so equal capacities are required for the frame to keep the one it was
  // built with. The caller gets the frame's former list back.
  if (meshes.capacity() != f.meshes.capacity()) return std::unexpected(PresentationError::invalid());
  std::swap(f.meshes, meshes);
  return {};
}

Result PresentationDraft::push_light(const SceneLight& light) {
  PresentationFrame& f = draft();
  if (!light.is_valid()) return std::unexpected(PresentationError::invalid());
  for (const SceneLight& held : f.lights) {
    if (held.id == light.id) return std::unexpected(PresentationError::duplicate());
  }
  if (f.lights.full()) return std::unexpected(PresentationError::full(f.lights.capacity()));
  (void)f.lights.push(light);
  return {};
}

Result PresentationDraft::push_baked_terrain(BakedTerrainInstance instance) {
  PresentationFrame& f = draft();
  // Every return below releases the instance's reference unless it was moved in.
  if (instance.geometry == nullptr || instance.geometry->digest().empty()) {
    return std::unexpected(PresentationError::invalid());
  }
  for (const BakedTerrainInstance& held : f.baked_terrain) {
    if (held.id == instance.id) return std::unexpected(PresentationError::duplicate());
  }
  if (f.baked_terrain.full()) return std::unexpected(PresentationError::full(f.baked_terrain.capacity()));
  (void)f.baked_terrain.push(std::move(instance));
  return {};
}

Result PresentationDraft::push_particle_emitter(ParticleEmitter emitter) {
  PresentationFrame& f = draft();
  if (!emitter.is_valid()) return std::unexpected(PresentationError::invalid());
  for (const ParticleEmitter& held : f.particle_emitters) {
    if (held.id == emitter.id) return std::unexpected(PresentationError::duplicate());
  }
  if (f.particle_emitters.full()) return std::unexpected(PresentationError::full(f.particle_emitters.capacity()));
  (void)f.particle_emitters.push(std::move(emitter));
  return {};
}

Result PresentationDraft::push_ui_rectangle(const UiPaintGeometry& geometry, float radius, float border_width) {
  return draft().ui.push_ui_rectangle(geometry, radius, border_width);
}

Result PresentationDraft::push_ui_line(const UiPaintGeometry& geometry, float thickness) {
  return draft().ui.push_ui_line(geometry, thickness);
}

Result PresentationDraft::push_ui_image_prewarm(std::uint64_t key, const UiImageContent& image) {
  return draft().ui.push_ui_image_prewarm(key, image);
}

Result PresentationDraft::set_camera(const Camera& camera) {
  PresentationFrame& f = draft();
  if (!camera.is_valid()) return std::unexpected(PresentationError::invalid());
  f.camera = camera;
  return {};
}

// The focus goes too, since set_shadow_focus accepts one only while a camera is set.
void PresentationDraft::clear_camera() {
  PresentationFrame& f = draft();
  f.camera.reset();
  f.shadow_focus.reset();
}

Result PresentationDraft::set_shadow_focus(const DirectionalShadowFocus& focus) {
  PresentationFrame& f = draft();
  // The host reads the shadow focus only beside a camera.
  if (!f.camera || !focus.is_valid()) return std::unexpected(PresentationError::invalid());
  f.shadow_focus = focus;
  return {};
}

void PresentationDraft::clear_shadow_focus() { draft().shadow_focus.reset(); }

UiPaintList& PresentationDraft::ui() { return draft().ui; }

// Null when the store was built without world panels.
WorldUiFrame* PresentationDraft::world_ui() {
  PresentationFrame& f = draft();
  return f.world_ui ? &*f.world_ui : nullptr;
}

void PresentationDraft::publish() {
  // Called for its panic on a draft that was already published; the result is not needed.
  draft();
  // store_ is nulled before the store publishes, so this object's destructor finds nothing to
  // close.
  std::exchange(store_, nullptr)->publish();
}

// Publishes the interface alone: camera, lights, meshes and world panel content are dropped, the
// paint list and viewport stay, and opacity becomes 1.
void PresentationDraft::publish_ui_without_scene() {
  PresentationFrame& f = draft();
  f.clear_scene();
  f.scene_opacity = 1.0f;
  std::exchange(store_, nullptr)->publish();
}

std::expected<MeshInstance*, PresentationError> MeshMappingOutput::push_copy(const MeshInstance& mesh) {
  // The first error sticks: later calls return it without looking at the mesh, so a caller may
  // check once at the end.
  if (error) return std::unexpected(*error);
  // remaining counts the copies still permitted; with 2 left, the third call fails as invalid.
  if (remaining == 0) {
    error = PresentationError::invalid();
    return std::unexpected(*error);
  }
  if (staging == nullptr) veva_varu::panic("mesh mapping output has no staging list");
  if (staging->full()) {
    error = PresentationError::full(staging->size());
    return std::unexpected(*error);
  }
  (void)staging->push(mesh);
  --remaining;
  // The pointer leads to the stored copy, so changes through it alter the staged mesh and not the
  // argument.
  return &(*staging)[staging->size() - 1];
}

}  // namespace qorv_presentation
