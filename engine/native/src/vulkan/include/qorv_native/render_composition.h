#pragma once
// The render composition the application context is built from, as the
// desktop host hands it over: the stages the logic composes and the shader
// files of its four programs. Paths are relative to "assets/" (the renderer
// prefixes it) and not NUL-terminated.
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

}  // namespace qorv_native
