/*
 * Fills a caller's fixed-size record with the stages and shader programs that the game renders
 * with. The callback builds the composition and passes it to write, which checks the record's
 * header before touching the rest. The caller must therefore set the version and size first; both
 * are left as they were.
 */
#include "qorv_entry_abi/render_composition_record.h"

#include <algorithm>
#include <cstring>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"

namespace qorv_entry_abi::render_composition {
namespace {

void write_locator(std::uint8_t* program, std::size_t lengthOffset, std::size_t locatorOffset, std::string_view text) {
  // Text longer than kLocatorBytes is cut, and the stored length is that of the cut text. Text
  // that fills the field has no terminating NUL, so readers must use the length.
  const std::size_t length = std::min(text.size(), kLocatorBytes);
  bytes::store_u32(program, lengthOffset, static_cast<std::uint32_t>(length));
  std::memset(program + locatorOffset, 0, kLocatorBytes);
  std::copy_n(text.data(), length, program + locatorOffset);
}

}  // namespace

Composition game_composition() {
  Composition c;
  c.stage_count = 7;
  c.stages = {stage::kShadow,    stage::kPrimaryWorld, stage::kWeaponEffects, stage::kExplosionEffects,
              stage::kParticles, stage::kPostProcess,  stage::kDisplay,       0};
  c.programs = {Program{"shaders/shadow.vert.spv", "shaders/shadow.frag.spv"},
                Program{"shaders/basic.vert.spv", "shaders/basic.frag.spv"},
                Program{"shaders/post.vert.spv", "shaders/post.frag.spv"},
                Program{"shaders/sprite.vert.spv", "shaders/sprite.frag.spv"}};
  return c;
}

std::uint32_t write(void* record, const Composition& composition) {
  if (record == nullptr || reinterpret_cast<std::uintptr_t>(record) % 4 != 0 ||
      bytes::load_u32(record, 0) != kVersion || bytes::load_u32(record, 4) != kSize) {
    return status::kInvalidArgument;
  }
  auto* r = static_cast<std::uint8_t*>(record);
  // Zeroes everything after the 8-byte header, so unused stage slots read as 0.
  std::memset(r + 8, 0, kSize - 8);
  // Clamped so that the loop below stays inside the record's stage array.
  const std::uint32_t count = std::min<std::uint32_t>(composition.stage_count, kStageCapacity);
  bytes::store_u32(r, kStageCount, count);
  for (std::size_t i = 0; i < count; ++i) bytes::store_u32(r, kStages + 4 * i, composition.stages[i]);
  for (std::size_t p = 0; p < kProgramCount; ++p) {
    std::uint8_t* program = r + kPrograms + kProgramBytes * p;
    write_locator(program, kVertexLength, kVertexLocator, composition.programs[p].vertex);
    write_locator(program, kFragmentLength, kFragmentLocator, composition.programs[p].fragment);
  }
  return status::kOk;
}

std::uint32_t game_composition_callback(void* record) { return write(record, game_composition()); }

}  // namespace qorv_entry_abi::render_composition
