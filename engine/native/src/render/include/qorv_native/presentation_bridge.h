#pragma once
// The presentation bridge: once per frame it pulls the logic's published
// frame through the presentation callbacks into fixed buffers of its own
// (qorv_entry_abi/presentation_records.h), validates every record and their
// agreement, translates the lights and the interface paint, reconciles
// meshes and baked terrain into native entities (the scene keeps what did
// not change from frame to frame), applies the camera and fills the render
// bridge's ApplicationFrame. A frame that is invalid or does not fit is
// refused whole, with one line on standard error, and the previous scene
// stays drawn. Everything is allocated at initialisation; a capture
// allocates nothing but native scene objects. Main thread only.
//
// World-space panels are not drawn yet: a frame whose world-interface
// supplement holds panels is refused. Particle emitter records become native
// emitters, reused by identity while their creation inputs stay the same.
#include <cstdint>

namespace qorv_native {

struct ApplicationContext;
struct ApplicationFrame;
struct PresentationBridge;

// Resolves an asset or artifact locator into `out` (capacity bytes): a
// positive result wrote the path, a negative one failed, 0 means no
// resolver is installed.
using PresentationLocatorResolver = int (*)(void* context, const char* locator, char* out, std::uint64_t capacity);

// What the bridge reads of the running application.
struct PresentationApplicationHost {
  void* application = nullptr;  // the application handle; null: nothing to capture
  const void* entry = nullptr;  // the entry table
  std::uint64_t capabilities = 0;
  void* resolverContext = nullptr;
  PresentationLocatorResolver resolveAsset = nullptr;     // null: "assets/" + locator
  PresentationLocatorResolver resolveArtifact = nullptr;  // for "generated/" locators; null refuses them
};

// What the last capture did to the scene (meshes and terrain together).
struct PresentationSceneCounts {
  std::uint64_t generation = 0;  // of the captured frame
  std::uint32_t entities = 0;   // entities in the view
  std::uint32_t created = 0;    // entities made by the capture
  std::uint32_t reused = 0;     // committed entities kept
  std::uint32_t destroyed = 0;  // entities destroyed at commit
  std::uint32_t droppedPaints = 0;
  // Entities and emitters left to a later capture by the build budget.
  std::uint32_t deferred = 0;
};

// How long one capture may spend building costly renderer objects (a model
// read from its file and uploaded, an emitter: each waits on the device on
// the frame's thread) before it leaves the rest to the captures that follow:
// one frame at 30 a second. The first such object of a capture is always
// built, so that a new arena's scene fills in over a few frames rather than
// stopping one frame for as long as the device takes to build it all.
inline constexpr std::uint64_t kPresentationBuildBudgetNanoseconds = 33'000'000;

// The bridge over `context` (null draws nothing but keeps the scene on the
// CPU); null when an allocation fails.
PresentationBridge* qorvApplicationPresentationInitialize(ApplicationContext* context);
// Destroys every entity the scene holds and frees the bridge; null is
// ignored.
void qorvApplicationPresentationDestroy(PresentationBridge* bridge);
// Captures the application's frame for a target of width x height pixels.
// Without append mode the capture owns the frame's lights, interface and
// scene views; with it, it adds after what they hold. False for a refused
// frame (after its line) or missing arguments (no line).
bool qorvApplicationPresentationCapture(PresentationBridge* bridge, const PresentationApplicationHost* host,
                                        ApplicationFrame* frame, std::uint32_t width, std::uint32_t height,
                                        bool append = false);
// The counts of the last successful capture; zero before one.
PresentationSceneCounts qorvApplicationPresentationSceneCounts(const PresentationBridge* bridge);
// Process-wide: the counts of the last successful capture of any bridge.
PresentationSceneCounts qorvApplicationPresentationLastSceneCounts();
// Replaces the bridge's build budget (tests: 0 builds one costly object a
// capture); null is ignored.
void qorvApplicationPresentationSetBuildBudget(PresentationBridge* bridge, std::uint64_t nanoseconds);

}  // namespace qorv_native
