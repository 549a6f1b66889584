/*
 * Creates the Vulkan instance with the extensions GLFW requires plus two optional ones the loader
 * may offer. The optional names are probed first, then joined with GLFW's list into one temporary
 * array for vkCreateInstance. The failure paths of createVulkanInstance also end GLFW, so a caller
 * that gets a null instance must treat its window as gone.
 */
#include "qorv_native/vulkan_instance.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qorv_native {

VkApplicationInfo vulkanInstanceApplicationInfo() {
  VkApplicationInfo info{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  info.pApplicationName = "Hello Vulkan";
  info.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  info.pEngineName = "No Engine";
  info.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  info.apiVersion = kRendererApiVersion;
  return info;
}

bool instanceExtensionAvailable(const char* name) {
  if (name == nullptr) return false;
  std::uint32_t count = 0;
  // The first call fetches the count, the second the entries. If the list grows in between, the
  // second returns VK_INCOMPLETE, which is treated as not available.
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> extensions(count);
  if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(extensions[i].extensionName, name) == 0) return true;
  }
  return false;
}

// Joins the lists, first then second, in an array the caller releases with std::free. Only
// pointers are copied, so the strings must outlive the array's use.
const char** addStringsToArray(const char* const* first, std::uint32_t firstCount, const char* const* second,
                               std::uint32_t secondCount) {
  const std::size_t total = std::size_t{firstCount} + secondCount;
  // At least one element is requested, since malloc(0) may return null and that would look like a
  // failure.
  auto** array = static_cast<const char**>(std::malloc((total > 0 ? total : 1) * sizeof(const char*)));
  if (array == nullptr) {
    std::perror("Failed to allocate memory for newArray");
    return nullptr;
  }
  for (std::uint32_t i = 0; i < firstCount; ++i) array[i] = first[i];
  for (std::uint32_t i = 0; i < secondCount; ++i) array[firstCount + i] = second[i];
  return array;
}

VkInstance createVulkanInstance() {
  std::uint32_t windowCount = 0;
  const char** windowExtensions = glfwGetRequiredInstanceExtensions(&windowCount);
  if (windowExtensions == nullptr || windowCount == 0) {
    std::fprintf(stderr, "GLFW did not provide required Vulkan instance extensions\n");
    glfwTerminate();
    return VK_NULL_HANDLE;
  }
  const char* optional[2] = {};
  std::uint32_t optionalCount = 0;
  const bool portability = instanceExtensionAvailable(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
  if (portability) optional[optionalCount++] = VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME;
  if (instanceExtensionAvailable(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME)) {
    optional[optionalCount++] = VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME;
  }
  const char** extensions = addStringsToArray(windowExtensions, windowCount, optional, optionalCount);
  if (extensions == nullptr) {
    glfwTerminate();
    return VK_NULL_HANDLE;
  }
  const VkApplicationInfo application = vulkanInstanceApplicationInfo();
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // The flag is valid only with the extension enabled above; it makes the loader list portability
  // drivers as well.
  if (portability) info.flags = VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
  info.pApplicationInfo = &application;
  info.enabledExtensionCount = windowCount + optionalCount;
  info.ppEnabledExtensionNames = extensions;
  VkInstance instance = VK_NULL_HANDLE;
  const VkResult result = vkCreateInstance(&info, nullptr, &instance);
  // vkCreateInstance is done with the names by now. Only the array is freed: the strings belong to
  // GLFW or are literals.
  std::free(extensions);
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "Failed to create Vulkan instance: %d\n", static_cast<int>(result));
    glfwTerminate();
    return VK_NULL_HANDLE;
  }
  return instance;
}

}  // namespace qorv_native
