#include "qorv_native/desktop_residency.h"

#include <new>

namespace qorv_native {

struct DesktopResidency {
  unsigned liveOwners = 0;
};

DesktopResidency* desktopResidencyCreate(VulkanDeviceContext* device, const RendererDeviceServices* services,
                                         PrimaryPass* primary, AudioContext*) {
  if (device == nullptr || services == nullptr || primary == nullptr) return nullptr;
  return new (std::nothrow) DesktopResidency{};
}

const void* desktopResidencyBootstrap(const DesktopResidency*) { return nullptr; }

void desktopResidencyReleaseBootstrap(DesktopResidency*) {}

bool desktopResidencyDestroy(DesktopResidency* residency) {
  if (residency == nullptr) return true;
  if (residency->liveOwners != 0) return false;
  delete residency;
  return true;
}

}  // namespace qorv_native
