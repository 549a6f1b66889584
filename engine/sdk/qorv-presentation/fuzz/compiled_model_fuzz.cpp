// Compiled model files: any input is read or refused with a status; a read
// model's views lie inside the input and its total is the input's length.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qorv_presentation/compiled_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_presentation;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto model = CompiledModel::from_bytes(bytes, Cancellation{});
  if (!model) return 0;
  if (model->total_bytes != size) __builtin_trap();
  const auto inside = [&](std::span<const std::uint8_t> view) {
    return view.data() >= data && view.data() + view.size() <= data + size;
  };
  if (!inside(model->model)) __builtin_trap();
  for (const CompiledTexture& t : model->texture_list()) {
    if (!inside(t.pixels)) __builtin_trap();
  }
  return 0;
}
