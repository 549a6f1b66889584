#pragma once
// The CPU side of one renderable model as the render resources keep it: the
// merged vertices (16 floats each: position, normal, texture coordinate,
// tangent, colour) and 32-bit indices, the four material images, the
// material constants, the collision box bounds, and the visibility metadata
// (visibility clusters and component ranges) that the submission plans draw
// by. Models loaded by path come from glTF or GLB files; their embedded
// images are decoded once per distinct encoded content and shared through a
// process-wide cache keyed by the content's SHA-256. Loading, releasing and
// the image cache are main-thread only; the cluster and range readers keep no
// state and run on any thread with an allocator of that thread.
#include <cstddef>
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

// The default texels of the four material slots (RGBA).
inline constexpr std::uint8_t kDefaultBaseColorTexel[4] = {255, 255, 255, 255};
inline constexpr std::uint8_t kDefaultNormalTexel[4] = {128, 128, 255, 255};
inline constexpr std::uint8_t kDefaultMetallicRoughnessTexel[4] = {255, 255, 255, 255};
inline constexpr std::uint8_t kDefaultEmissiveTexel[4] = {0, 0, 0, 255};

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

// The empty state: every field zero, the material at its defaults.
void initializeModelData(ModelData* modelData);

// Reads the glTF or GLB file at `path` (buffers relative to it) into a new
// record. A file that cannot be parsed or a model this path refuses prints
// its one line (standard error; an undecodable embedded image on standard
// output) and gives null: the caller goes on without the model.
ModelData* loadModelData(const char* path);

// Releases the arrays, the images (dropping their shared-cache references)
// and the record. Null is ignored.
void destroyModelData(ModelData* modelData);

// A 1 x 1 image of `texel` (a heap copy) keyed by the SHA-256 of its four
// bytes; false when the pixel cannot be allocated (after "Failed to allocate
// image resources memory for 1x1 image" on standard output).
bool createDefaultImageData(ModelImageData* image, const std::uint8_t texel[4]);

// Entries of the shared model-image cache, and the sum of their references.
std::size_t sharedModelImageEntryCount();
std::uint64_t sharedModelImageReferenceCount();

// What the cluster and range readers allocate with: the heap here, model
// preparation's arena on the residency workers.
struct MetadataAllocator {
  void* context = nullptr;
  void* (*allocate)(void* context, std::size_t size) = nullptr;
  void (*release)(void* context, void* memory) = nullptr;
};

// The heap allocator the loader passes.
MetadataAllocator heapMetadataAllocator();

// One value per vertex of a SCALAR attribute, read as a float.
struct ModelScalarAccessor {
  const void* context = nullptr;
  std::uint64_t count = 0;  // values in the attribute
  bool scalar = false;      // the attribute's type is SCALAR
  // The value at `index`; false when it cannot be read.
  bool (*read)(const void* context, std::uint64_t index, float* value) = nullptr;
};

// The geometry the readers walk, and where they store their result.
struct ModelMeshView {
  const float* vertices = nullptr;  // 16 floats a vertex
  std::uint64_t vertexCount = 0;
  const std::uint32_t* indices = nullptr;
  std::uint64_t indexCount = 0;
  VisibilityClusterRecord* clusters = nullptr;
  std::uint64_t clusterCount = 0;
  ComponentRangeRecord* ranges = nullptr;
  std::uint64_t rangeCount = 0;
};

// The most clusters, ranges and the largest component id.
inline constexpr std::uint64_t kModelMaxClusters = 256;
inline constexpr std::uint64_t kModelMaxRanges = 256;
inline constexpr std::uint32_t kModelMaxComponent = 63;

// Visibility clusters: contiguous runs of triangles numbered 0, 1, 2 ... in
// index order, 1 to 256 of them, each with the box of its positions. Without
// an accessor: success and no clusters. On failure nothing is stored and
// what was allocated is released through the allocator.
bool readModelVisibilityClustersWithAllocator(ModelMeshView* mesh, const ModelScalarAccessor* clusterAccessor,
                                              const MetadataAllocator* allocator);
// Component ranges: a new range wherever the cluster or the component id
// (0 to 63) changes from one triangle to the next, 1 to 256 of them. Without
// a component accessor: success and no ranges; with one, a cluster accessor
// is required.
bool readModelComponentRangesWithAllocator(ModelMeshView* mesh, const ModelScalarAccessor* clusterAccessor,
                                           const ModelScalarAccessor* componentAccessor,
                                           const MetadataAllocator* allocator);
// The same with the heap, stored into the model only on success.
bool readModelVisibilityClusters(ModelData* modelData, const ModelScalarAccessor* clusterAccessor);
bool readModelComponentRanges(ModelData* modelData, const ModelScalarAccessor* clusterAccessor,
                              const ModelScalarAccessor* componentAccessor);

// The id a triangle's three vertices carry under `accessor`: each value
// finite, not negative, at most 255 and within 0.0001 of an integer, and the
// three integers equal. False for anything else.
bool readModelTriangleId(const ModelMeshView& mesh, const ModelScalarAccessor& accessor, std::uint64_t firstIndex,
                         std::uint32_t* id);

// The material profile named by a document's root extras text: the first
// member "materialProfile" (without escapes) with one of the known names;
// 0 for anything else (see model_rules.cpp for the table).
std::uint32_t modelMaterialProfileFromExtras(const char* text, std::size_t length);

// Marks the vertices of emissive groups: each vertex whose group value is
// not zero must have the colour (0, 0, 1, 0) and gets the alpha -group;
// then every triangle with a negative alpha must carry one alpha on all
// three vertices. `groups` holds one value per vertex. False on a violation
// (the vertices may be partly marked).
bool applyModelEmissiveGroups(float* vertices, std::uint64_t vertexCount, const std::uint32_t* indices,
                              std::uint64_t indexCount, const std::uint16_t* groups);

}  // namespace qorv_native
