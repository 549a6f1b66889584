#pragma once
// Model preparation: the CPU half of making a model resident. A GLB model
// (binary container only) and the external files it names become one heap
// block, the preparation arena, that holds everything the upload needs: the
// merged geometry, its material, visibility metadata, collision boxes, the
// decoded images and four complete texture mip chains. Nothing is read from
// disk; everything of ours is carved from the arena and released with it.
//
// The glTF document is parsed by tinygltf, whose containers allocate on the
// heap. Its working memory is charged to the capacity as a fixed amount:
// kModelDocumentChargeFactor times the GLB length plus the bytes of every
// dependency entry (it keeps its own copy of each external buffer). That
// charge is reserved in the arena before the parse, so a capacity that holds
// the record and the GLB but not the parsed document answers status 2, and a
// retry with a larger capacity behaves as with any other shortage.
//
// Creation runs on the residency preparation workers; a finished record is
// read without locks. Statuses: 0 success, 1 invalid input or document,
// 2 capacity too small, 3 a URI without a dependency entry.
#include <cstddef>
#include <cstdint>

#include "qorv_native/baked_terrain.h"
#include "qorv_native/model_data.h"

namespace qorv_native {

inline constexpr std::uint64_t kModelDocumentChargeFactor = 4;

struct ModelPreparation;

struct ModelDependencyEntry {
  const std::uint8_t* uri = nullptr;
  std::uint64_t uriLength = 0;
  const std::uint8_t* data = nullptr;
  std::uint64_t dataLength = 0;
};
static_assert(sizeof(ModelDependencyEntry) == 32);

struct PreparedGeometry {
  float* vertices = nullptr;  // 16 floats a vertex
  std::uint64_t vertexCount = 0;
  std::uint32_t* indices = nullptr;
  std::uint64_t indexCount = 0;
};

struct PreparedMaterial {
  float baseColorFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float metallicFactor = 1.0f;
  float roughnessFactor = 1.0f;
  float normalScale = 1.0f;
  float materialProfile = 0.0f;
  float emissiveFactor[3] = {0.0f, 0.0f, 0.0f};
  float emissiveStrength = 1.0f;
  std::int32_t baseColorImage = -1;
  std::int32_t normalImage = -1;
  std::int32_t metallicRoughnessImage = -1;
  std::int32_t emissiveImage = -1;
  std::uint32_t alphaMode = 0;  // 0 opaque, 1 mask, 2 blend
  float alphaCutoff = 0.5f;
  std::uint32_t doubleSided = 0;
};

struct PreparedMetadata {
  VisibilityClusterRecord* visibilityClusters = nullptr;
  std::uint64_t clusterCount = 0;
  ComponentRangeRecord* componentRanges = nullptr;
  std::uint64_t rangeCount = 0;
};

struct PreparedImage {
  std::uint8_t* pixels = nullptr;  // RGBA8, rows top first
  std::uint64_t byteLength = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreparedTextureSlot {
  std::uint8_t* pixels = nullptr;  // the whole chain, level 0 first
  std::uint64_t byteLength = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipCount = 0;
  std::uint32_t profile = 0;
};

struct PreparedMorphView {
  const std::uint8_t* blob = nullptr;
  std::uint64_t blobSize = 0;
  std::uint32_t vertexCount = 0;
  std::uint32_t nodeCount = 0;
  std::uint32_t rankCount = 0;
  std::uint32_t depth = 0;
  std::uint32_t nodeTableOffset = 0;
};

// A pre-built texture chain of a compiled model, replacing the chain of its
// slot: 1 to 4096 texels a side, the full chain down to 1 x 1, 8 bytes a
// texel for profile 4 (16-bit floats, all finite) and 4 otherwise.
struct CompiledTextureEntry {
  std::uint32_t slot = 0;  // 0..3, strictly ascending from entry to entry
  std::uint32_t reserved = 0;
  const std::uint8_t* pixels = nullptr;
  std::uint64_t byteLength = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipCount = 0;
  std::uint32_t profile = 0;  // 0..4
};
static_assert(sizeof(CompiledTextureEntry) == 40);

// Creation (status as above; on 0 *out holds the ready record, else null).
std::uint32_t prepareModelAsset(const std::uint8_t* glb, std::uint64_t glbLength,
                                const ModelDependencyEntry* dependencies, std::uint64_t dependencyCount,
                                std::uint64_t capacity, ModelPreparation** out);
// A compiled model: its embedded GLB prepared without dependencies (a URI
// gives 3), then 1 to 4 entries copied into the arena over their slots.
std::uint32_t prepareCompiledModelAsset(const std::uint8_t* glb, std::uint64_t glbLength,
                                        const CompiledTextureEntry* entries, std::uint64_t entryCount,
                                        std::uint64_t capacity, ModelPreparation** out);
// Baked terrain as a model: the 224-byte terrain record (a header of three
// words, the material mode, the digest, the grid, the pointers and lengths
// of the description, two words that must be zero), or the description
// itself. Statuses 0, 1 and 2 as above.
std::uint32_t createTerrainPreparation(const void* input, std::uint64_t capacity, ModelPreparation** out);
std::uint32_t prepareBakedTerrainAsset(const BakedTerrainInfo* info, std::uint64_t capacity, ModelPreparation** out);
// Releases the document and the block; null is ignored.
void destroyModelPreparation(ModelPreparation* preparation);

// Arena use: the bump offset, rewinding to an earlier mark (never forward),
// and allocation (16-byte aligned; null without side effects when the rest
// does not fit).
std::uint64_t modelPreparationUsed(const ModelPreparation* preparation);
void rewindModelPreparation(ModelPreparation* preparation, std::uint64_t mark);
void* allocateModelPreparationBytes(ModelPreparation* preparation, std::uint64_t size);

// Readers: each zeroes its out record, answers 1 for null, a record that is
// not ready or an index out of range, else 0. The counts are 0 unless ready.
std::uint64_t modelPreparationCapacity(const ModelPreparation* preparation);
std::uint64_t modelPreparationGeometryCount(const ModelPreparation* preparation);
std::uint64_t modelPreparationImageCount(const ModelPreparation* preparation);
std::uint64_t modelPreparationBoundsCount(const ModelPreparation* preparation);
std::uint32_t modelPreparationGeometryAt(const ModelPreparation* preparation, std::uint64_t index,
                                         PreparedGeometry* out);
std::uint32_t modelPreparationPixelsAt(const ModelPreparation* preparation, std::uint64_t index, PreparedImage* out);
std::uint32_t modelPreparationMaterialAt(const ModelPreparation* preparation, std::uint64_t index,
                                         PreparedMaterial* out);
std::uint32_t modelPreparationMetadataAt(const ModelPreparation* preparation, std::uint64_t index,
                                         PreparedMetadata* out);
std::uint32_t modelPreparationBoundsAt(const ModelPreparation* preparation, std::uint64_t index,
                                       RenderBoundsRecord* out);
// Also 1 for a slot above 3 or a slot without pixels.
std::uint32_t modelPreparationTextureAt(const ModelPreparation* preparation, std::uint32_t slot,
                                        PreparedTextureSlot* out);
std::uint32_t modelPreparationRenderBounds(const ModelPreparation* preparation, RenderBoundsRecord* out);
// 1 only when the record is not ready; all zero without a morph.
std::uint32_t modelPreparationMorph(const ModelPreparation* preparation, PreparedMorphView* out);

// The table the desktop residency lends: version 1, 120 bytes, 14 slots.
struct ModelPreparationApiV1 {
  std::uint32_t version = 1;
  std::uint32_t size = 120;
  std::uint32_t (*create)(const std::uint8_t*, std::uint64_t, const ModelDependencyEntry*, std::uint64_t,
                          std::uint64_t, ModelPreparation**) = nullptr;
  std::uint64_t (*capacity)(const ModelPreparation*) = nullptr;
  std::uint64_t (*geometryCount)(const ModelPreparation*) = nullptr;
  std::uint64_t (*imageCount)(const ModelPreparation*) = nullptr;
  std::uint32_t (*geometry)(const ModelPreparation*, std::uint64_t, PreparedGeometry*) = nullptr;
  std::uint32_t (*image)(const ModelPreparation*, std::uint64_t, PreparedImage*) = nullptr;
  void (*destroy)(ModelPreparation*) = nullptr;
  std::uint32_t (*material)(const ModelPreparation*, std::uint64_t, PreparedMaterial*) = nullptr;
  std::uint32_t (*metadata)(const ModelPreparation*, std::uint64_t, PreparedMetadata*) = nullptr;
  std::uint64_t (*boundsCount)(const ModelPreparation*) = nullptr;
  std::uint32_t (*bounds)(const ModelPreparation*, std::uint64_t, RenderBoundsRecord*) = nullptr;
  std::uint32_t (*texture)(const ModelPreparation*, std::uint32_t, PreparedTextureSlot*) = nullptr;
  std::uint32_t (*createTerrain)(const void*, std::uint64_t, ModelPreparation**) = nullptr;
  std::uint32_t (*createCompiled)(const std::uint8_t*, std::uint64_t, const void*, std::uint64_t, std::uint64_t,
                                  ModelPreparation**) = nullptr;
};
static_assert(sizeof(ModelPreparationApiV1) == 120);

}  // namespace qorv_native

extern "C" const qorv_native::ModelPreparationApiV1* qorvModelPreparationApiV1();
