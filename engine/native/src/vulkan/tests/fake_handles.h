#pragma once
// Distinct non-null Vulkan handles for tests that never reach a device: the
// code under test only compares and stores them.
#include <vulkan/vulkan.h>

#include <cstdint>

namespace qorv_native_test {

template <typename Handle>
Handle fake_handle(std::uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

}  // namespace qorv_native_test
