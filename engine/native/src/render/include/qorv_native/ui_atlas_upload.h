#pragma once
// The interface atlas's GPU image: "ui-atlas", 2048 x 2048 R8G8B8A8_UNORM,
// one level, application lifetime, bound to the atlas descriptor set with
// the application sampler. Main thread only.
#include <vulkan/vulkan.h>

namespace qorv_native {

struct RendererDeviceServices;
struct UiAtlas;

// Sends what changed since the last upload. Without a GPU image it creates
// one from the whole CPU copy and binds it to `atlasSet`; with one it
// copies the listed dirty rectangles (their union alone once more than 512
// were marked). The dirty state is then clear and the upload counted. False
// when the image cannot be made or the copy fails; the dirty state then
// stays for the next try.
bool uploadAtlas(const RendererDeviceServices* services, UiAtlas* atlas, VkDescriptorSet atlasSet);

// Destroys the GPU image; nothing without one.
void releaseUiAtlasImage(VkDevice device, UiAtlas* atlas);

}  // namespace qorv_native
