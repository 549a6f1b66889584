#pragma once
// MeshInstance: one drawn model of the frame.
#include <array>
#include <cstdint>

#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/mesh_material.h"
#include "qorv_presentation/mesh_resources.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/quaternion.h"
#include "qorv_presentation/vec3.h"

namespace qorv_presentation {

struct MeshInstance {
  MeshResourceSet resources;
  PresentationId id = 0;            // unique among the draft's meshes
  AssetLocator locator;             // the mesh's model asset
  Quaternion rotation;              // finite, not all zero
  Vec3 position{0.0f, 0.0f, 0.0f};
  Vec3 scale{1.0f, 1.0f, 1.0f};     // each component non-zero
  std::uint32_t morph = 0;          // non-zero marks a morphing mesh; 0 with an attachment
  MeshMaterialChannels material;
  Vec3 velocity{0.0f, 0.0f, 0.0f};  // world units per second
  std::uint32_t colour = 0xFFFFFFFFu;  // 0xRRGGBBAA
  float opacity = 1.0f;             // within [0, 1]
  std::uint8_t visible = 1;         // 0 or 1
  // Staged: the mesh's level of detail is planned by the progressive planner.
  // Mapped: the presentation bound the mesh to a resident model.
  std::uint8_t progressive = 0;
  float morph_weight = 0.0f;        // progress toward the morph target, [0, 1]
  // The leases of the mesh's two secondary resources (identity, slot,
  // generation each); all zero when it has none.
  std::array<std::array<std::uint64_t, 3>, 2> secondary_resident{};

  bool is_valid() const;
};

}  // namespace qorv_presentation
