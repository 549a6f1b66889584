#pragma once
// RenderComposition, the 1,996-byte record the host pulls through the first
// callback of the presentation table before the application exists: the
// render stages the product composes and the shader files of its four
// programs (docs/render-composition.md). Little-endian:
//
//    0 u32 version 1 | 4 u32 size 1996 | 8 u32 stage count
//   12 8 x u32 stage ids, 0 beyond the count
//   44 four programs (shadow, primary world, post-process, sprite) of 488
//      bytes: u32 vertex length, u32 fragment length, vertex locator (240
//      bytes, zero-filled), fragment locator (240 bytes, zero-filled)
//
// Locators are relative to "assets/" and not NUL-terminated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_entry_abi::render_composition {

inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 1996;
inline constexpr std::size_t kStageCount = 8;
inline constexpr std::size_t kStages = 12;
inline constexpr std::size_t kStageCapacity = 8;
inline constexpr std::size_t kPrograms = 44;
inline constexpr std::size_t kProgramCount = 4;
inline constexpr std::size_t kProgramBytes = 488;
inline constexpr std::size_t kLocatorBytes = 240;
// Offsets inside one program.
inline constexpr std::size_t kVertexLength = 0;
inline constexpr std::size_t kFragmentLength = 4;
inline constexpr std::size_t kVertexLocator = 8;
inline constexpr std::size_t kFragmentLocator = 8 + kLocatorBytes;
static_assert(kStages + 4 * kStageCapacity == kPrograms);
static_assert(kPrograms + kProgramCount * kProgramBytes == kSize);

// Stage ids.
namespace stage {
inline constexpr std::uint32_t kShadow = 1;
inline constexpr std::uint32_t kPrimaryWorld = 2;
inline constexpr std::uint32_t kWeaponEffects = 3;
inline constexpr std::uint32_t kExplosionEffects = 4;
inline constexpr std::uint32_t kParticles = 5;
inline constexpr std::uint32_t kPostProcess = 6;
inline constexpr std::uint32_t kDisplay = 7;
}  // namespace stage

struct Program {
  std::string_view vertex;
  std::string_view fragment;  // may be empty for the shadow program
};

// What a product composes. The writer copies what it is given; the host
// checks the rules.
struct Composition {
  std::uint32_t stage_count = 0;
  std::array<std::uint32_t, kStageCapacity> stages{};
  std::array<Program, kProgramCount> programs{};
};

// Game's composition: every stage 1 to 7, and the shader files
// "shaders/shadow.vert.spv" ... "shaders/sprite.frag.spv".
Composition game_composition();

// Fills `record` with `composition`: 1 (untouched) unless the record is
// 4-byte aligned with the header {1, 1996}; 0 after writing. Locators longer
// than 240 bytes and stage counts above 8 are cut to fit.
std::uint32_t write(void* record, const Composition& composition);

// The composition callback of Game's presentation table.
std::uint32_t game_composition_callback(void* record);

}  // namespace qorv_entry_abi::render_composition
