#pragma once
// The render composition the application context is built from, as the
// desktop host hands it over: the stages the logic composes and the shader
// files of its four programs, decoded from the logic's 1,996-byte record
// (qorv_entry_abi/render_composition_record.h) under the host's rules. Paths
// are relative to "assets/" (the renderer prefixes it) and not
// NUL-terminated.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

// Stage identifiers, strictly ascending in a composition.
namespace render_stage {
inline constexpr std::uint32_t kShadow = 1;
inline constexpr std::uint32_t kPrimary = 2;
inline constexpr std::uint32_t kWeaponEffects = 3;
inline constexpr std::uint32_t kExplosionEffects = 4;
inline constexpr std::uint32_t kParticles = 5;
inline constexpr std::uint32_t kPostProcess = 6;
inline constexpr std::uint32_t kDisplay = 7;
}  // namespace render_stage

// Programs, in record order.
namespace render_program {
inline constexpr std::size_t kShadow = 0;
inline constexpr std::size_t kPrimary = 1;
inline constexpr std::size_t kPostProcess = 2;
inline constexpr std::size_t kDisplay = 3;
inline constexpr std::size_t kCount = 4;
}  // namespace render_program

inline constexpr std::size_t kRenderStageCapacity = 8;
inline constexpr std::size_t kShaderPathBytes = 240;
// "assets/", up to 240 bytes and a NUL.
inline constexpr std::size_t kResolvedShaderPathBytes = 7 + kShaderPathBytes + 1;

struct ShaderProgramPaths {
  std::uint32_t vertexLength = 0;    // 1 to 240
  std::uint32_t fragmentLength = 0;  // 1 to 240; the shadow program's may be 0 (no fragment stage)
  char vertex[kShaderPathBytes] = {};
  char fragment[kShaderPathBytes] = {};
};

struct RenderComposition {
  std::uint32_t stageCount = 0;  // 1 to 8
  std::uint32_t stages[kRenderStageCapacity] = {};
  ShaderProgramPaths programs[render_program::kCount];
};

// True when the composition lists `stage`.
bool renderCompositionHasStage(const RenderComposition& composition, std::uint32_t stage);

// The composition the renderer runs when no application supplies one: the
// primary, post-process and display stages (2, 6, 7) with the game's shader
// files ("shaders/shadow.vert.spv" ... "shaders/sprite.frag.spv").
RenderComposition builtInRenderComposition();

// Writes "assets/" + the `length` bytes at `source` + NUL into `out`; false
// for a null source or a length outside 1..240.
bool resolveShaderPath(char (&out)[kResolvedShaderPathBytes], const char* source, std::uint32_t length);

// A locator of 5 to 240 bytes ending in ".spv", neither beginning nor ending
// with "/", without bytes below 0x20, ':', '\' or 0x7F, whose "/"-separated
// segments are non-empty and none "." or "..".
bool renderShaderLocatorIsValid(const char* locator, std::uint32_t length);
// A valid vertex locator, and a valid fragment locator (or none when not
// required).
bool renderShaderProgramIsValid(const ShaderProgramPaths& program, bool fragmentRequired);

// Decodes the 1,996-byte record into `out` and applies the host's rules: 1
// to 8 stages, strictly ascending, each 1 to 7, with 2, 6 and 7 present, and
// every program valid (the shadow fragment may be absent).
bool renderCompositionFromRecord(const void* record, RenderComposition* out);

}  // namespace qorv_native
