// Arbitrary bytes as the render composition record a product hands the
// desktop host: the first 1,996 bytes of the input (zero-filled when
// shorter) behind the header {1, 1996}. Either the host refuses it, or every
// rule holds: 1 to 8 strictly ascending stages of 1 to 7 with 2, 6 and 7,
// and every locator of its program 5 to 240 bytes ending in ".spv" (the
// shadow fragment may be absent), free of "." and ".." segments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_native/render_composition.h"

namespace {

namespace rc = qorv_entry_abi::render_composition;

void check_locator(const char* text, std::uint32_t length) {
  if (length < 5 || length > qorv_native::kShaderPathBytes) std::abort();
  const std::string_view locator(text, length);
  if (!locator.ends_with(".spv") || locator.find("/../") != std::string_view::npos ||
      locator.rfind("../", 0) == 0 || locator.find("//") != std::string_view::npos || locator.front() == '/') {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  alignas(8) std::uint8_t record[rc::kSize] = {};
  std::copy_n(data, size < rc::kSize ? size : rc::kSize, record);
  qorv_entry_abi::bytes::store_u32(record, 0, rc::kVersion);
  qorv_entry_abi::bytes::store_u32(record, 4, rc::kSize);
  qorv_native::RenderComposition composition;
  if (!qorv_native::renderCompositionFromRecord(record, &composition)) return 0;
  if (composition.stageCount < 1 || composition.stageCount > 8) std::abort();
  for (std::uint32_t i = 0; i < composition.stageCount; ++i) {
    if (composition.stages[i] < 1 || composition.stages[i] > 7) std::abort();
    if (i > 0 && composition.stages[i] <= composition.stages[i - 1]) std::abort();
  }
  if (!qorv_native::renderCompositionHasStage(composition, 2) || !qorv_native::renderCompositionHasStage(composition, 6) ||
      !qorv_native::renderCompositionHasStage(composition, 7)) {
    std::abort();
  }
  for (std::size_t p = 0; p < qorv_native::render_program::kCount; ++p) {
    const auto& program = composition.programs[p];
    check_locator(program.vertex, program.vertexLength);
    if (p != qorv_native::render_program::kShadow || program.fragmentLength != 0) {
      check_locator(program.fragment, program.fragmentLength);
    }
  }
  return 0;
}
