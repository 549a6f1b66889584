#pragma once
// The renderer-owned read-back of the presented picture, one per swapchain
// generation: it is made for a generation, replaced with the swapchain in one
// renderer generation transaction, and destroyed with it. It serves the
// playtest harness (the latest frame as a BMP and a status text at a bounded
// rate, switched on by TESSIVAR_FRAME_EXPORT), user screenshots (one frame
// to a chosen path and a 160 x 90 thumbnail) and the gameplay recording (the
// frames it asks for, handed to a sink, no file). The read-back is recorded
// into a command buffer of its own that the frame loop submits after the
// display pass, and written out after the frame's fence; files are written by
// the publication worker (qorv_native/frame_publication.h). Main thread only.
//
//   TESSIVAR_FRAME_EXPORT         on: harness frames (qorv_native/environment_flag.h)
//   TESSIVAR_CAPTURE_PATH         the latest frame, default "build/tessivar/latest-frame.bmp"
//   TESSIVAR_CAPTURE_STATUS_PATH  the status text, default "build/tessivar/capture.txt"
//   TESSIVAR_CAPTURE_FPS          harness frames per second, default 10, at most 60
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "qorv_native/buffer_memory.h"
#include "qorv_native/frame_publication.h"

namespace qorv_native {

struct RendererDeviceServices;
struct SwapchainGeneration;
struct VulkanDeviceContext;

// The screenshot thumbnail: 160 x 90 red-green-blue-alpha pixels.
inline constexpr std::uint32_t kThumbnailWidth = 160;
inline constexpr std::uint32_t kThumbnailHeight = 90;
inline constexpr std::size_t kThumbnailBytes = kThumbnailWidth * kThumbnailHeight * 4;
inline constexpr std::size_t kCapturePathCapacity = 1024;

// What an export is made for.
struct TessivarCaptureCreateInfo {
  const RendererDeviceServices* services = nullptr;
  const SwapchainGeneration* generation = nullptr;
};

// A read-back the gameplay recording asked for, as the sink receives it
// after the frame's fence: the pixels are valid only during the call.
struct CaptureRecordingFrame {
  const std::uint8_t* pixels = nullptr;  // null: the read-back failed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t rowBytes = 0;
  bool bgra = true;   // blue, green, red, alpha; else red first
  double time = 0.0;  // the window-system clock when it was asked for
};
using CaptureRecordingSink = void (*)(void* context, const CaptureRecordingFrame& frame);

struct TessivarCapture {
  std::uint32_t generation = 0;               // the swapchain generation it is bound to, non-zero
  std::uint32_t transferSourceSupported = 0;  // the generation's images can be copied from
  std::uint32_t exportEnabled = 0;            // harness frames are due at the export rate
  std::uint32_t resourcesReady = 0;           // the read-back buffer, staging image and command buffer exist
  std::uint32_t readbackPending = 0;          // a recorded read-back awaits writing
  std::uint32_t harnessFrameDue = 0;          // ... and it is a harness frame
  std::uint32_t screenshotRequested = 0;
  std::uint32_t screenshotInFlight = 0;
  char requestedScreenshotPath[kCapturePathCapacity] = {};
  char screenshotPath[kCapturePathCapacity] = {};
  std::uint32_t frameCounter = 0;  // harness and screenshot read-backs recorded; the first frame is 1
  double captureInterval = 0.0;    // seconds between harness frames
  double lastCaptureTime = -1.0;   // window-system clock; -1 before the first harness frame
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;  // VkFormat
  std::uint64_t frameBytes = 0;
  char artifactPath[kCapturePathCapacity] = {};
  char statusPath[kCapturePathCapacity] = {};
  std::uint8_t thumbnail[kThumbnailBytes] = {};
  std::uint64_t thumbnailGeneration = 0;  // 0: none yet; never returns to 0
  std::uint32_t thumbnailAvailable = 0;
  std::uint32_t screenshotFailed = 0;  // a read-back screenshot never reached the queue
  char failedScreenshotPath[kCapturePathCapacity] = {};
  const RendererDeviceServices* services = nullptr;
  VulkanDeviceContext* allocationContext = nullptr;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  BufferMemory readback;
  VkImage stagingImage = VK_NULL_HANDLE;
  VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
  std::uint32_t stagingUsed = 0;  // the staging image holds an earlier copy
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  FramePublication* publication = nullptr;  // made for the harness export or the first screenshot
  std::uint32_t recordingRequested = 0;     // this frame's read-back is wanted by the recording
  std::uint32_t recordingFrameDue = 0;      // the recording waits for this frame's read-back
  double recordingTime = 0.0;               // when the recording asked for it
};

// The export for the description's generation (export work from the
// environment); null for missing services, an invalid description or an
// allocation failure. Without transfer-source images, or when its resources
// cannot be made, the export stays off.
TessivarCapture* tessivarCaptureCreate(const TessivarCaptureCreateInfo& info);

// True when the export is non-null, `generation` non-zero and equal to the
// export's.
bool tessivarCaptureMatchesGeneration(const TessivarCapture* capture, std::uint32_t generation);

// Whether this frame needs a read-back at `nowSeconds`: the resources exist
// and a screenshot or a recording frame is requested, or the export is on and
// no harness frame was written yet or the interval has passed since the last.
bool tessivarCaptureShouldCapture(const TessivarCapture* capture, double nowSeconds);

// Asks for this frame's read-back for the gameplay recording, taken at
// `nowSeconds`; the resources are made now if need be, without a publication
// queue. Refused without transfer-source images or when the resources cannot
// be made (the recording then counts the frame as failed).
bool tessivarCaptureRequestRecordingFrame(TessivarCapture* capture, double nowSeconds);

// Requests one screenshot to `path` (1 to 1,023 bytes); refused without
// transfer-source images or while another screenshot or read-back is on its
// way. Without the harness export the resources are made now, writing no
// status file.
bool tessivarCaptureRequestScreenshot(TessivarCapture* capture, const char* path);

// Records the read-back of the acquired image: the command buffer to submit
// after the display pass, or null (a failure is reported through the
// publication queue).
VkCommandBuffer tessivarCaptureRecord(TessivarCapture* capture, const SwapchainGeneration* generation,
                                      std::uint32_t imageIndex);

// Hands the pending read-back to the publication queue; call after the
// frame's fence has signalled.
void tessivarCaptureWriteLatest(TessivarCapture* capture);

// tessivarCaptureWriteLatest, and when the recording asked for this frame,
// hands its read-back to `sink` (with null pixels when the read-back could not
// be recorded or mapped). A null sink drops the recording's frame.
void tessivarCaptureWriteLatestTo(TessivarCapture* capture, CaptureRecordingSink sink, void* context);

// Copies the latest screenshot thumbnail (57,600 bytes) and its generation;
// false when there is none or an argument does not do.
bool tessivarCaptureCopyLatestScreenshotThumbnail(const TessivarCapture* capture, std::uint8_t* destination,
                                                  std::size_t destinationBytes, std::uint64_t* generation);

// Takes a failed screenshot: one whose read-back the queue refused or whose
// thumbnail could not be made, or whose file the publication worker could
// not write. True once per failure, with its path copied into `path` (cut to
// `pathBytes`); false when none failed since the last call.
bool tessivarCaptureTakeFailedScreenshot(TessivarCapture* capture, char* path, std::size_t pathBytes);

// Destroys `capture` in favour of `successor`, the export of the next
// swapchain generation: a screenshot it accepted that was never read back,
// or whose file fails once its queue has drained, is handed to `successor`
// as a failed screenshot, so that the request ends there. Null is ignored.
void tessivarCaptureReplace(TessivarCapture* capture, TessivarCapture* successor);

// Destroys the queue (it drains first), the command buffer, the buffer and
// the image, and frees the export. Null is ignored.
void tessivarCaptureDestroy(TessivarCapture* capture);

// The harness frame interval for a TESSIVAR_CAPTURE_FPS text: 1/10 s when it
// does not begin with a number or is not positive, 1/60 s above 60, else
// 1/value.
double tessivarCaptureIntervalFromText(const char* text);

// Fits `width` x `height` pixels into the 160 x 90 thumbnail keeping their
// aspect, centred on the background (7, 19, 31, 255), by nearest-neighbour
// sampling; red, green, blue and alpha 255 out. False for a zero side, a
// null pointer, a source shorter than its pixels or a destination under
// 57,600 bytes.
bool hostScreenshotThumbnailDownsample(const std::uint8_t* source, std::uint64_t sourceBytes, std::uint32_t width,
                                       std::uint32_t height, bool sourceIsBgra, std::uint8_t* destination,
                                       std::size_t destinationBytes);

}  // namespace qorv_native
