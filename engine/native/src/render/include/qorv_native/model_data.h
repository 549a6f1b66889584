#pragma once
// The CPU side of one renderable model as the render resources keep it: the
// merged vertices (16 floats each: position, normal, texture coordinate,
// tangent, colour) and 32-bit indices, the four material images, the
// material constants, the collision box bounds, and the visibility metadata
// (visibility clusters and component ranges) that the submission plans draw
// by. Main thread only.
#include <cstdint>

namespace qorv_native {

// A decoded RGBA8 image, rows top first, keyed by the SHA-256 of its source.
struct ModelImageData {
  std::uint8_t* pixels = nullptr;
  std::uint64_t byteLength = 0;  // width x height x 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  char key[65] = {};
};

// The triangles of one visibility cluster and the box of the positions they
// use.
struct VisibilityClusterRecord {
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  float bounds[6] = {};  // min x, y, z then max x, y, z
};
static_assert(sizeof(VisibilityClusterRecord) == 32);

// The triangles of one component (0 to 63) within one cluster, and their box.
struct ComponentRangeRecord {
  std::uint32_t firstIndex = 0;
  std::uint32_t indexCount = 0;
  std::uint32_t cluster = 0;
  std::uint32_t component = 0;
  float bounds[6] = {};  // min x, y, z then max x, y, z
};
static_assert(sizeof(ComponentRangeRecord) == 40);

// A box with its translation: 48 bytes, the last three words zero.
struct RenderBoundsRecord {
  float min[3] = {};
  float max[3] = {};
  float translation[3] = {};
  std::uint32_t reserved[3] = {};
};
static_assert(sizeof(RenderBoundsRecord) == 48);

// The 48 bytes of material constants: factors, profile and emission.
struct ModelMaterialConstants {
  float baseColorFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float metallicFactor = 1.0f;
  float roughnessFactor = 1.0f;
  float normalScale = 1.0f;
  float materialProfile = 0.0f;
  float emissiveFactor[3] = {0.0f, 0.0f, 0.0f};
  float emissiveStrength = 1.0f;
};
static_assert(sizeof(ModelMaterialConstants) == 48);

struct ModelData {
  float* vertices = nullptr;  // vertexCount x 16 floats
  std::uint64_t vertexCount = 0;
  std::uint32_t* indices = nullptr;
  std::uint64_t indexCount = 0;
  ModelImageData* images[4] = {};  // base colour, normal, metallic-roughness, emissive
  void* imageCacheEntries[4] = {};
  ModelMaterialConstants material;
  std::uint8_t blend = 0;  // the material's alpha mode is blend
  RenderBoundsRecord* aabbBounds = nullptr;
  std::uint32_t aabbCount = 0;
  VisibilityClusterRecord* visibilityClusters = nullptr;
  std::uint64_t clusterCount = 0;  // 0 to 256
  ComponentRangeRecord* componentRanges = nullptr;
  std::uint64_t rangeCount = 0;  // 0 to 256
};

}  // namespace qorv_native
