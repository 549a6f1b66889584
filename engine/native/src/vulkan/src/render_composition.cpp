/*
 * Supplies the render composition: the list of stages to run and a vertex and fragment shader path
 * for each program. It comes either from fixed built-in paths or from a binary record, which is
 * accepted only after its header, stage list and shader locators pass their checks. Paths are held
 * as bytes with a separate length rather than as terminated strings, and resolveShaderPath turns
 * one into a terminated path under assets/.
 */
#include "qorv_native/render_composition.h"

#include <cstring>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/render_composition_record.h"

namespace qorv_native {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace rc = qorv_entry_abi::render_composition;

// Reads one locator of the record into `out` with its length.
void read_locator(const std::uint8_t* program, std::size_t lengthOffset, std::size_t locatorOffset,
                  char (&out)[kShaderPathBytes], std::uint32_t* length) {
  *length = b::load_u32(program, lengthOffset);
  std::memcpy(out, program + locatorOffset, kShaderPathBytes);
}


// Copies without a bounds check, so the path must fit in kShaderPathBytes. No terminator is
// written, so readers must go by the length, which is 23 for "shaders/shadow.vert.spv".
void set_path(char (&out)[kShaderPathBytes], std::uint32_t* length, std::string_view path) {
  std::memcpy(out, path.data(), path.size());
  *length = static_cast<std::uint32_t>(path.size());
}

void set_program(ShaderProgramPaths& program, std::string_view vertex, std::string_view fragment) {
  set_path(program.vertex, &program.vertexLength, vertex);
  set_path(program.fragment, &program.fragmentLength, fragment);
}

}  // namespace

// The second loop bound keeps the scan inside the array even if stageCount is larger than its
// capacity.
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
  // The shadow program gets a fragment shader here, although a record may leave that one out.
  set_program(composition.programs[render_program::kShadow], "shaders/shadow.vert.spv", "shaders/shadow.frag.spv");
  set_program(composition.programs[render_program::kPrimary], "shaders/basic.vert.spv", "shaders/basic.frag.spv");
  set_program(composition.programs[render_program::kPostProcess], "shaders/post.vert.spv", "shaders/post.frag.spv");
  set_program(composition.programs[render_program::kDisplay], "shaders/sprite.vert.spv", "shaders/sprite.frag.spv");
  return composition;
}

// The output holds 7 prefix bytes, up to kShaderPathBytes of path and the terminator. A 23-byte
// source fills out[7] to out[29] and the terminator goes to out[30]. Only the length is checked,
// not the characters, and out is untouched when this returns false.
bool resolveShaderPath(char (&out)[kResolvedShaderPathBytes], const char* source, std::uint32_t length) {
  if (source == nullptr || length == 0 || length > kShaderPathBytes) return false;
  std::memcpy(out, "assets/", 7);
  std::memcpy(out + 7, source, length);
  out[7 + length] = '\0';
  return true;
}

bool renderShaderLocatorIsValid(const char* locator, std::uint32_t length) {
  // Five bytes is the shortest length that leaves one character in front of ".spv".
  if (locator == nullptr || length < 5 || length > kShaderPathBytes) return false;
  const std::string_view text(locator, length);
  if (!text.ends_with(".spv") || text.front() == '/' || text.back() == '/') return false;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; the cast
    // lets them through, so UTF-8 names are accepted.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':' || c == '\\') return false;
  }
  std::size_t start = 0;
  // Checks each part between slashes: "a//b.spv" fails on its empty middle part and "a/../b.spv"
  // on the dots, so no part of a locator can step up a directory.
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::string_view segment = text.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                         : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool renderShaderProgramIsValid(const ShaderProgramPaths& program, bool fragmentRequired) {
  if (!renderShaderLocatorIsValid(program.vertex, program.vertexLength)) return false;
  // Only a zero length counts as absent; an optional fragment path that is present must still be
  // valid.
  if (!fragmentRequired && program.fragmentLength == 0) return true;
  return renderShaderLocatorIsValid(program.fragment, program.fragmentLength);
}

// After the header matches, out is reset and filled as the record is read, so a false result can
// leave it partly written and the caller must not use it.
bool renderCompositionFromRecord(const void* record, RenderComposition* out) {
  if (record == nullptr || out == nullptr) return false;
  if (b::load_u32(record, 0) != rc::kVersion || b::load_u32(record, 4) != rc::kSize) return false;
  *out = RenderComposition{};
  const std::uint32_t count = b::load_u32(record, rc::kStageCount);
  if (count < 1 || count > kRenderStageCapacity) return false;
  out->stageCount = count;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t stage = b::load_u32(record, rc::kStages + 4 * i);
    // Stages must rise strictly. Since previous starts at 0, this refuses a zero stage, a
    // duplicate such as 2, 2 and any list out of order.
    if (stage <= previous || stage > render_stage::kDisplay) return false;
    out->stages[i] = stage;
    previous = stage;
  }
  if (!renderCompositionHasStage(*out, render_stage::kPrimary) ||
      !renderCompositionHasStage(*out, render_stage::kPostProcess) ||
      !renderCompositionHasStage(*out, render_stage::kDisplay)) {
    return false;
  }
  const auto* r = static_cast<const std::uint8_t*>(record);
  for (std::size_t p = 0; p < render_program::kCount; ++p) {
    const std::uint8_t* program = r + rc::kPrograms + rc::kProgramBytes * p;
    ShaderProgramPaths& paths = out->programs[p];
    read_locator(program, rc::kVertexLength, rc::kVertexLocator, paths.vertex, &paths.vertexLength);
    read_locator(program, rc::kFragmentLength, rc::kFragmentLocator, paths.fragment, &paths.fragmentLength);
    if (!renderShaderProgramIsValid(paths, p != render_program::kShadow)) return false;
  }
  return true;
}

}  // namespace qorv_native
