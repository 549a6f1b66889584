#pragma once
// The desktop residency: the model promotion device and the tables through
// which the logic's residency runtime promotes prepared models and sounds
// into the renderer and the audio engine, lent to the logic once at session
// start as a ResidencyDescriptorV1. Promotion is not built yet: the residency
// exists but lends no descriptor, so the session installs no residency and
// the run loop does not advance it. Main thread only.
namespace qorv_native {

struct AudioContext;
struct DesktopResidency;
struct PrimaryPass;
struct RendererDeviceServices;
struct VulkanDeviceContext;

// Null for a missing device context, services or primary pass, or when it
// cannot be made.
DesktopResidency* desktopResidencyCreate(VulkanDeviceContext* device, const RendererDeviceServices* services,
                                         PrimaryPass* primary, AudioContext* audio);
// The descriptor the session's install-residency step receives; null for
// none.
const void* desktopResidencyBootstrap(const DesktopResidency* residency);
// Drops the host's references to the promotion devices after the session
// start.
void desktopResidencyReleaseBootstrap(DesktopResidency* residency);
// Frees the residency; false (keeping it) while owners are still live. Null
// gives true.
bool desktopResidencyDestroy(DesktopResidency* residency);

}  // namespace qorv_native
