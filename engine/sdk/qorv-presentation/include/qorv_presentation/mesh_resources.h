#pragma once
// MeshResourceSet: what a mesh draws besides its own model: the fallback and
// coarser level models, a render attachment to another mesh, and resident
// render resources.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

// Fixes a mesh to a slot of another mesh of the same frame.
struct RenderAttachment {
  Quaternion rotation;             // finite, squared length at least 1e-8
  std::uint64_t parent = 0;        // identity of the mesh it is fixed to; not the mesh itself
  std::uint32_t slot = 0;          // 0 to 3
  Vec3 offset{0.0f, 0.0f, 0.0f};   // finite, in the parent's frame
};

struct MeshResourceSet {
  std::optional<AssetLocator> fallback;  // present exactly with fallback_scale; absent when resident
  std::optional<AssetLocator> reduced;   // with coarse: both or neither; absent when resident
  std::optional<AssetLocator> coarse;
  std::optional<RenderAttachment> attachment;
  std::optional<Vec3> fallback_scale;    // each finite and non-zero
  // Resident render resources; the first word non-zero when the mesh draws
  // them. While the first word is 0 the third must be 0.
  std::array<std::uint64_t, 3> resident{0, 0, 0};
  std::uint64_t render_component_mask = 0;  // carried to the host

  bool is_resident() const { return resident[0] != 0; }
  bool is_valid() const;
};

}  // namespace qorv_presentation
