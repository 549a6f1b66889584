#include "qorv_native/ui_renderer.h"

#include <new>

namespace qorv_native {

UiRenderer* createUiRenderer(ApplicationContext* context, DisplayPass* displayPass, VkRenderPass primaryRenderPass,
                             const char* vertexShaderPath, const char* fragmentShaderPath) {
  if (context == nullptr || displayPass == nullptr || primaryRenderPass == VK_NULL_HANDLE ||
      vertexShaderPath == nullptr || fragmentShaderPath == nullptr) {
    return nullptr;
  }
  UiRenderer* renderer = new (std::nothrow) UiRenderer{};
  if (renderer != nullptr) renderer->application = context;
  return renderer;
}

void destroyUiRenderer(ApplicationContext*, UiRenderer* renderer) { delete renderer; }

void recordUiRenderer(UiRecordStats* stats, VkCommandBuffer, UiRenderer*, VkPipelineLayout, std::uint32_t,
                      std::uint32_t) {
  if (stats != nullptr) *stats = UiRecordStats{};
}

bool syncUiRenderer(UiRenderer* renderer, const ApplicationFrame*) { return renderer != nullptr; }

void getUiRendererTelemetry(const UiRenderer*, UiRendererTelemetry* telemetry) {
  if (telemetry != nullptr) *telemetry = UiRendererTelemetry{};
}

void recordWorldUiRenderer(UiRenderer*, VkCommandBuffer) {}

bool uiRendererUpdateHostScreenshotThumbnail(UiRenderer*, const std::uint8_t*, std::size_t) { return false; }

}  // namespace qorv_native
