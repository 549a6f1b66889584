#include "qorv_native/render_composition.h"

#include <cstring>
#include <string_view>

namespace qorv_native {
namespace {

void set_path(char (&out)[kShaderPathBytes], std::uint32_t* length, std::string_view path) {
  std::memcpy(out, path.data(), path.size());
  *length = static_cast<std::uint32_t>(path.size());
}

void set_program(ShaderProgramPaths& program, std::string_view vertex, std::string_view fragment) {
  set_path(program.vertex, &program.vertexLength, vertex);
  set_path(program.fragment, &program.fragmentLength, fragment);
}

}  // namespace

bool renderCompositionHasStage(const RenderComposition& composition, std::uint32_t stage) {
  for (std::uint32_t i = 0; i < composition.stageCount && i < kRenderStageCapacity; ++i) {
    if (composition.stages[i] == stage) return true;
  }
  return false;
}

RenderComposition builtInRenderComposition() {
  RenderComposition composition;
  composition.stageCount = 3;
  composition.stages[0] = render_stage::kPrimary;
  composition.stages[1] = render_stage::kPostProcess;
  composition.stages[2] = render_stage::kDisplay;
  set_program(composition.programs[render_program::kShadow], "shaders/shadow.vert.spv", "shaders/shadow.frag.spv");
  set_program(composition.programs[render_program::kPrimary], "shaders/basic.vert.spv", "shaders/basic.frag.spv");
  set_program(composition.programs[render_program::kPostProcess], "shaders/post.vert.spv", "shaders/post.frag.spv");
  set_program(composition.programs[render_program::kDisplay], "shaders/sprite.vert.spv", "shaders/sprite.frag.spv");
  return composition;
}

bool resolveShaderPath(char (&out)[kResolvedShaderPathBytes], const char* source, std::uint32_t length) {
  if (source == nullptr || length == 0 || length > kShaderPathBytes) return false;
  std::memcpy(out, "assets/", 7);
  std::memcpy(out + 7, source, length);
  out[7 + length] = '\0';
  return true;
}

}  // namespace qorv_native
