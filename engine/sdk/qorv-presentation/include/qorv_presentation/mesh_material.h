#pragma once
// MeshMaterialChannels: the optional material channels of a mesh, with its
// level-of-detail dither mode and class. At most one effect block is present.
#include <array>
#include <cstdint>
#include <optional>

namespace qorv_presentation {

struct SurfaceTreatment {
  float strength = 0.0f;                     // at least 0
  std::array<float, 4> weights{};            // each within [0, 1]
  float parameter = 0.0f;
  float mode_selector = 0.0f;                // not within (2.5, 3.5) beside effect block 2 or 3
};

// Effect block 1: a kind word (at least 0) and six values. For kinds 9 to 12
// the fourth and fifth values are whole numbers in [0, 65,535].
struct EffectBlock1 {
  std::int32_t kind = 0;
  std::array<float, 6> values{};
};

// Effect block 2: two packed 24-bit colours as whole numbers in
// [0, 16,777,215], two shares in [0, 1] summing to at most 1, a whole number in
// [0, 65,535] and a value in [0, 1].
struct EffectBlock2 {
  std::array<float, 6> values{};
};

// Effect block 3: a unit direction (within 0.001), a value of magnitude at
// most 1,000,000, a value in [0.001, 100] and a value in [0, 8].
struct EffectBlock3 {
  std::array<float, 6> values{};
};

// The renderer's level-of-detail dither mode meaning "no dither".
inline constexpr std::uint8_t kNoLodDither = 2;
// The largest level-of-detail class the renderer knows; class 7 is unused.
inline constexpr std::uint32_t kMaxLodClass = 10;
inline constexpr std::uint32_t kUnusedLodClass = 7;

struct MeshMaterialChannels {
  std::optional<SurfaceTreatment> surface_treatment;
  std::optional<std::array<float, 4>> procedural_material;  // finite
  std::optional<std::array<float, 4>> procedural_terrain;   // finite; first and third within [0, 1]
  std::optional<std::array<float, 4>> debug_colour;         // each within [0, 1]
  std::optional<EffectBlock1> effect_block_1;
  std::optional<EffectBlock2> effect_block_2;
  std::optional<EffectBlock3> effect_block_3;
  std::uint8_t dither_mode = kNoLodDither;  // any value but 2 asks for dithered level changes
  float dither_threshold = 0.0f;            // where the dither fades the mesh, [0, 1]; with a dither mode
  std::uint32_t lod_class = 0;              // 0 to 10, not 7

  bool is_valid() const;
};

}  // namespace qorv_presentation
