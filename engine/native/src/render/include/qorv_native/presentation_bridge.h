#pragma once
// The presentation bridge: each frame it asks the logic for its presentation
// frame through the presentation callbacks and merges it into the bridge
// views of the application frame. It pulls nothing yet: capture leaves the
// application frame as it is. Main thread only.
#include <cstdint>

namespace qorv_native {

struct ApplicationFrame;
struct ApplicationHostContext;
struct PresentationBridgeStorage;

// The bridge's storage; null when it cannot be allocated.
PresentationBridgeStorage* qorvApplicationPresentationInitialize();
// Null is ignored.
void qorvApplicationPresentationDestroy(PresentationBridgeStorage* storage);
// Captures the logic's presentation frame for a swapchain of `width` x
// `height`: true when the frame was merged (or there was nothing to merge).
bool qorvApplicationPresentationCapture(PresentationBridgeStorage* storage, ApplicationHostContext* host,
                                        ApplicationFrame* frame, std::uint32_t width, std::uint32_t height);

}  // namespace qorv_native
