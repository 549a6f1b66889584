#pragma once
// The desktop host: `Game`'s entry after its executable (the collision
// contract short-cut, or the launcher and the host run), and the host run
// itself: one desktop session with its window, device, frame loop and
// logic session (docs/desktop-host.md). Everything runs on the process's
// main thread with one frame in flight; only one host run can exist per
// process.
#include <cstddef>
#include <cstdint>


struct GLFWwindow;

namespace qorv_native {

struct ApplicationContext;
struct ApplicationFrame;
struct ApplicationHostContext;
struct FrameContext;
struct SwapchainGeneration;
struct TessivarCapture;

// What the launcher hands the host run: the content bindings' table and the
// launch plan (null and 0 when there is none).
struct DesktopLaunchRecord {
  std::uint32_t version = 1;
  std::uint32_t size = 32;
  const void* contentBindingsTable = nullptr;  // the 104-byte ContentBindingsTable
  const std::uint8_t* launchPlan = nullptr;
  std::uint64_t launchPlanLength = 0;  // at most 4,096
};
static_assert(sizeof(DesktopLaunchRecord) == 32);

// The host capability mask of the desktop host.
inline constexpr std::uint64_t kDesktopHostCapabilities = 0x7FFFFF;

// Runs the desktop session: start-up, the frame loop and teardown. The
// status qorvDesktopHostRunV1 returns: 0 clean; 1 a failure of the run
// (also any run whose exit line reports an application status of 1); 2 an
// invalid entry, launch record, render composition or missing fonts; -1 a
// start-up allocation or creation failure.
int runDesktop(ApplicationHostContext* host, const void* descriptor, const void* entry,
               const DesktopLaunchRecord* record);

// Recreates the frame context's synchronisation, then the application's
// swapchain (with its frame export), then describes the new generation into
// `description`; each failure prints its line and gives false.
bool recreateRuntimeSwapchain(ApplicationContext* application, TessivarCapture** capture, FrameContext* frame,
                              SwapchainGeneration* description);

// Makes the graphics preferences (qorv_native/graphics_preferences.h) the
// host's graphics-settings provider: the requested quality, the environment
// lock and the save. Null is ignored.
void installDesktopGraphicsPreferences(ApplicationHostContext* host);

// Makes the platform's document dialog the one behind the documents group's
// select. On Linux there is no open or save panel to show, so a select
// answers "cancelled" (1), as a panel the user closed. Null is ignored.
void installDesktopDocumentPanels(ApplicationHostContext* host);

// The three built-in 64-byte light records published whenever the logic
// publishes no lights (words 4-7 colour, 8-10 direction, 12 kind, 13
// intensity).
struct DefaultApplicationLights {
  // Each 64-byte native light record with its 64-bit identity beside it (0).
  std::uint32_t words[3][18] = {};
};
DefaultApplicationLights defaultApplicationLights();

// False for null arguments, a missing light view or negative counts. With
// lights published: true exactly when count and required are equal and
// within the capacity. With none: below a capacity of 3 records 3 as
// required and gives false; otherwise points the first three slots at the
// defaults and sets both counts to 3.
bool publishDefaultApplicationLights(ApplicationFrame* frame, const DefaultApplicationLights* lights);

// The exit reason of a loop that stopped without one: "signal" when a
// signal arrived, else "window-close" when the window was asked to close,
// else "native-failure" when shutdown was requested, else "loop-ended".
const char* desktopStoppedExitReason(bool signalled, bool windowClose, bool shutdownWasRequested);
// Whether a run that ended for `reason` with `applicationStatus` exits
// cleanly: only with status 0 and the reasons "signal", "window-close",
// "maximum-frame-count", "product-exit-request" or "loop-ended".
bool desktopExitIsClean(const char* reason, int applicationStatus);

// The variable parsed whole as an unsigned decimal number; 0 when unset,
// empty or not a whole number.
std::uint64_t environmentPositiveInteger(const char* name);

}  // namespace qorv_native

extern "C" {
// `Game`'s entry: the collision contract report when the second argument is
// "--collision-contract-report", otherwise the configured desktop for the
// game product. The process exit status (0, 1, 2, or the host run's).
std::int32_t qorvRunGameDesktopV1(const void* descriptor, const void* entry, std::int32_t count,
                                  const char* const* vector) noexcept;
// The launcher: options and plan (qorv_native/desktop_launch.h), content
// bindings, and the host run. `product` non-zero for the game, 0 for forge.
std::int32_t qorvRunConfiguredDesktop(const void* descriptor, const void* entry, std::int32_t count,
                                      const char* const* vector, std::int32_t product) noexcept;
// The host run: validates the entry (2), claims the runtime slot (2 when
// taken), checks the record (2), configures storage and the graphics
// preferences (2), installs the signal handlers (1), runs the desktop and
// releases everything again.
std::int32_t qorvDesktopHostRunV1(const void* descriptor, const void* entry,
                                  const qorv_native::DesktopLaunchRecord* record) noexcept;
// Stores the frame's display metrics and, with a swapchain and a camera, the
// presentation surface and graphics state in the host context: 1, or 0 for
// a null context.
std::uint32_t qorvApplicationHostCapturePresentationSurfaceV1(qorv_native::ApplicationHostContext* host,
                                                              const qorv_native::ApplicationContext* application) noexcept;
// Builds the frame's input snapshot from the window and stores it in the host
// context: 1 stored, 0 refused (null arguments, or a record the context
// refuses, which sets its last status to 1).
std::uint32_t qorvApplicationHostCaptureDesktopInputV1(qorv_native::ApplicationHostContext* host,
                                                       GLFWwindow* window) noexcept;
}
