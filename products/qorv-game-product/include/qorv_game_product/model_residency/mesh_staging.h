#pragma once
// What the per-frame model pass works on besides the residency: the staging
// buffer the staged meshes are mapped into, the admitted ship the title
// preview shows, and the frame's facts.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_presentation/camera.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/presentation_id.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_game_product::model_residency {

// Room of the staging buffer: as many meshes as a frame holds.
inline constexpr std::size_t kStagingMeshes = 8192;

// The mapped instances of one frame and their identities (for the
// duplicate check); allocated once, reused every frame.
struct MeshStagingBuffer {
  MeshStagingBuffer()
      : meshes(veva_varu::BoundedVec<qorv_presentation::MeshInstance>::with_capacity(kStagingMeshes)),
        ids(veva_varu::BoundedVec<qorv_presentation::PresentationId>::with_capacity(kStagingMeshes)) {}

  veva_varu::BoundedVec<qorv_presentation::MeshInstance> meshes;
  veva_varu::BoundedVec<qorv_presentation::PresentationId> ids;
};

// One render resource a ship's manifest lists.
struct ShipRenderResource {
  std::string_view resource_id;
  std::string_view sha256;  // 64 lower-case hexadecimal digits
  std::string_view path;    // relative to the manifest's directory
};

// The admitted ship a title preview shows, as far as family binding reads it.
struct ShipView {
  std::array<std::uint8_t, 32> manifest_sha256{};
  std::string_view artifact_id;
  std::span<const ShipRenderResource> resources;
};

// The facts of the frame the model pass publishes.
struct StagedFrame {
  std::optional<qorv_presentation::Camera> camera;
  std::uint32_t surface_height = 0;  // 0: no complete surface, no level-of-detail camera
  const ShipView* ship = nullptr;
  bool title_preview = false;
  float delta = 0.0f;        // seconds since the last frame
  std::uint64_t frame_number = 0;  // grows by one per published frame
  bool whole_arena_view = false;  // publish the interface only
  std::optional<std::array<float, 3>> prefetch_focus;  // none: nothing is prefetched
};

// Identities of the mapping's copies: kind 0xE003 in the top 16 bits.
inline constexpr qorv_presentation::PresentationId kCopyIdBase = 0xE003000000000001ull;
inline bool is_copy_id(qorv_presentation::PresentationId id) { return (id >> 48) == 0xE003u; }
// Ship meshes: title-screen ships (kind 0xB) and the world residency's (0xF0D).
inline bool is_ship_mesh_id(qorv_presentation::PresentationId id) {
  return (id >> 60) == 0xBu || (id >> 52) == 0xF0Du;
}

}  // namespace qorv_game_product::model_residency
