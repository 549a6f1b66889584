#pragma once
// Baked terrain: a regular height grid in millimetres with per-vertex
// normals, the fixed two-triangle index list, optional per-vertex material
// data and an optional detail grid. The validation checks a description
// exhaustively before anything is drawn; the vertex writer turns it into the
// model vertex layout, centred on the terrain's middle, in metres. Both are
// pure functions over caller memory, callable from any thread; neither
// prints. The terrain entity takes a validated description as its model
// (main thread only).
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct Entity;
struct RenderResources;

struct BakedTerrainInfo {
  const char* digest = nullptr;  // 64 lower-case hexadecimal characters and a zero byte
  std::int64_t originX = 0;      // millimetres, the grid's corner
  std::int64_t originZ = 0;
  std::int64_t cellSize = 0;  // millimetres between neighbouring vertices
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int32_t minimumHeight = 0;  // the real extremes, millimetres
  std::int32_t maximumHeight = 0;
  const std::int32_t* heights = nullptr;
  const std::int16_t* normalX = nullptr;  // signed normalised; -32768 refused
  const std::int16_t* normalY = nullptr;
  const std::int16_t* normalZ = nullptr;
  const std::uint32_t* indices = nullptr;  // six per cell
  std::uint32_t materialMode = 0;          // 0 none, 1 per-vertex data, 2 with a detail grid
  const std::uint8_t* materialData = nullptr;  // 4 bytes per vertex
  std::uint32_t materialDataLength = 0;
  std::uint64_t gridSpacing = 0;  // mode 2: 1000
  std::uint32_t gridColumns = 0;  // mode 2: 2 to 4096
  std::uint32_t gridRows = 0;
  const std::uint8_t* gridData = nullptr;  // mode 2: 3 bytes per grid cell
  std::uint32_t gridDataLength = 0;
  std::uint32_t vertexCount = 0;  // columns x rows
  std::uint64_t indexCount = 0;   // (columns - 1) x (rows - 1) x 6
};

struct BakedTerrainSummary {
  std::uint32_t vertexCount = 0;
  std::uint64_t indexCount = 0;
  long double centreMillimetres[3] = {};
  float centreMetres[3] = {};
  float cellSizeMetres = 0.0f;
  float minimumHeightMetres = 0.0f;
  float maximumHeightMetres = 0.0f;
};

inline constexpr std::uint32_t kBakedTerrainMaxVertices = 262'144;

// True when the description keeps every rule; fills the summary.
bool validateBakedTerrainInfo(const BakedTerrainInfo* info, BakedTerrainSummary* summary);
// Writes columns x rows vertices of 16 floats into `vertices`; false for a
// missing argument or a position that is not finite as a 32-bit float.
bool writeBakedTerrainVertices(const BakedTerrainInfo* info, const BakedTerrainSummary* summary, float* vertices);

// The terrain's render resources, cached under "baked-terrain-<digest>" and
// shared by every terrain entity of that digest (one more reference when
// cached); null on failure.
RenderResources* acquireBakedTerrainRenderResources(ApplicationContext* context, const BakedTerrainInfo* info,
                                                    const BakedTerrainSummary* summary);
// Gives a fresh entity (no model, identity transform) the terrain as its
// full-level model, placed at the terrain's centre with level-of-detail class
// 2. False, leaving the entity as it was, for an invalid description or when
// the resources cannot be made.
bool configureEntityBakedTerrainPresentation(ApplicationContext* context, Entity* entity,
                                             const BakedTerrainInfo* info);

}  // namespace qorv_native
