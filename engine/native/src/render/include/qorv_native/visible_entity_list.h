#pragma once
// The visible-entity list the primary pass draws from: built each frame from
// the frame's entities and the camera, with or without mesh culling. The
// frame holds no entities yet, so the list stays empty. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;
struct Camera;

inline constexpr std::uint32_t kVisibleEntityCapacity = 8192;

struct RenderVisibleEntityList {
  std::uint32_t capacity = 0;
  std::uint32_t count = 0;
  bool culling = false;
  bool initialized = false;
};

// False for a null list or a capacity of 0.
bool renderVisibleEntityListInitialize(RenderVisibleEntityList* list, std::uint32_t capacity, bool culling);
// Builds the list for the frame and camera: false without an initialized
// list.
bool renderVisibleEntityListBuild(RenderVisibleEntityList* list, const ApplicationFrame* frame, const Camera* camera);
void renderVisibleEntityListDestroy(RenderVisibleEntityList* list);
// Culling is off only for the mode "off" or "0" (QORV_RENDER_MESH_CULLING).
bool renderMeshCullingEnabledForMode(const char* mode);

}  // namespace qorv_native
