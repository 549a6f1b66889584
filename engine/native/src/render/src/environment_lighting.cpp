#include "qorv_native/environment_lighting.h"

#include <new>

#include "qorv_native/vulkan_device_context.h"

namespace qorv_native {

EnvironmentLighting* createEnvironmentLighting(const VulkanDeviceContext* context, std::uint32_t quality) {
  if (context == nullptr || context->device == VK_NULL_HANDLE || quality > 2) return nullptr;
  return new (std::nothrow) EnvironmentLighting{};
}

void destroyEnvironmentLighting(EnvironmentLighting* lighting) { delete lighting; }

}  // namespace qorv_native
