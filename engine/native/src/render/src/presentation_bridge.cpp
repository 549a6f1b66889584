#include "qorv_native/presentation_bridge.h"

#include <new>

namespace qorv_native {

struct PresentationBridgeStorage {
  std::uint64_t captures = 0;
};

PresentationBridgeStorage* qorvApplicationPresentationInitialize() {
  return new (std::nothrow) PresentationBridgeStorage{};
}

void qorvApplicationPresentationDestroy(PresentationBridgeStorage* storage) { delete storage; }

bool qorvApplicationPresentationCapture(PresentationBridgeStorage* storage, ApplicationHostContext*,
                                        ApplicationFrame* frame, std::uint32_t, std::uint32_t) {
  if (storage == nullptr || frame == nullptr) return false;
  ++storage->captures;
  return true;
}

}  // namespace qorv_native
