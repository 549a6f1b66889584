// The renderer-owned frame export: read-back resources, recording, writing,
// screenshots and their thumbnail.
#include "qorv_native/tessivar_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qorv_native/environment_flag.h"
#include "qorv_native/image_helpers.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/resource_transitions.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/vulkan_memory.h"
#include "qorv_native/window_events.h"

namespace qorv_native {
namespace {

// Copies swapchain images into host memory for three takers: a rate-limited harness export, user
// screenshots and a gameplay recording sink. A request or an elapsed interval makes a frame due,
// tessivarCaptureRecord builds its commands, and once the caller has submitted them and the GPU
// has finished, tessivarCaptureWriteLatestTo maps the buffer, calls the sink and queues the files.
// One export has a single read-back buffer and command buffer, so a recorded frame is written out
// before the next is recorded. Flags in TessivarCapture carry each request between these stages.
// An export fits one swapchain generation; tessivarCaptureReplace passes a lost screenshot to its
// successor.
constexpr const char* kDefaultArtifactPath = "build/tessivar/latest-frame.bmp";
constexpr const char* kDefaultStatusPath = "build/tessivar/capture.txt";
constexpr double kDefaultCaptureFps = 10.0;
constexpr double kMaxCaptureFps = 60.0;
// Stored in the thumbnail's own order of red, green, blue and alpha, whatever the source order is.
// It stays visible beside or above a picture of another shape.
constexpr std::uint8_t kThumbnailBackground[4] = {7, 19, 31, 255};

// The two 8-bit blue-green-red-alpha formats.
bool bgra_format(std::uint32_t format) {
  // Decides the channel order for the queue, the thumbnail and the recording sink; every other
  // format is treated as red first.
  return format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
}

// Leaves a terminated string in every case: null gives an empty one, and a text that is too long
// is cut. Taking the array by reference makes sizeof its capacity and not the size of a pointer.
void set_path(char (&out)[kCapturePathCapacity], const char* text) {
  out[0] = '\0';
  if (text == nullptr) return;
  std::snprintf(out, sizeof out, "%s", text);
}

// A variable that is set but empty counts as unset. The result may point into the environment, so
// callers copy it at once with set_path.
const char* variable_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The failure carries the current counter. A failed recording has not raised it yet, so it is
// reported under the number of the last counted frame.
void report(TessivarCapture* capture, const char* detail) {
  framePublicationReportFailure(&capture->publication, static_cast<std::int32_t>(capture->frameCounter), detail);
}

// The in-flight screenshot ends without a file: kept for the frame loop to
// take (tessivarCaptureTakeFailedScreenshot).
void fail_screenshot(TessivarCapture* c) {
  // The copy must come before the path is cleared below. There is room for one failure: a second
  // one replaces a path that has not been taken.
  std::memcpy(c->failedScreenshotPath, c->screenshotPath, sizeof c->failedScreenshotPath);
  c->screenshotFailed = 1;
  c->screenshotInFlight = 0;
  c->screenshotPath[0] = '\0';
}

// The GPU must be done with these objects. The queue goes first, which lets its worker finish the
// frames it holds. This also undoes a half-built set, so handles are tested before they are freed
// and reset afterwards.
void release_resources(TessivarCapture* c) {
  framePublicationDestroy(&c->publication);
  if (c->commandBuffer != VK_NULL_HANDLE) vkFreeCommandBuffers(c->device, c->commandPool, 1, &c->commandBuffer);
  c->commandBuffer = VK_NULL_HANDLE;
  destroyBufferMemory(c->allocationContext, &c->readback);
  if (c->stagingImage != VK_NULL_HANDLE) vkDestroyImage(c->device, c->stagingImage, nullptr);
  c->stagingImage = VK_NULL_HANDLE;
  releaseVulkanMemory(c->device, &c->stagingMemory);
  // A later staging image is a new one without contents, so its first transition has to start from
  // undefined again.
  c->stagingUsed = 0;
  c->resourcesReady = 0;
}

// The read-back buffer, staging image and command buffer; true when they
// exist.
bool initialize_readback(TessivarCapture* c) {
  // The device handles are taken from the services when the resources are
  // first needed.
  if (c->device == VK_NULL_HANDLE && c->services != nullptr) {
    c->allocationContext = rendererDeviceServicesAllocationContext(c->services);
    c->device = rendererDeviceServicesDevice(c->services);
    c->physicalDevice = rendererDeviceServicesPhysicalDevice(c->services);
    c->commandPool = rendererDeviceServicesApplicationCommandPool(c->services);
  }
  // Repeated requests end here, which lets the recording ask again for each frame without building
  // anything.
  if (c->resourcesReady != 0) return true;
  if (c->transferSourceSupported == 0 || c->device == VK_NULL_HANDLE || c->physicalDevice == VK_NULL_HANDLE ||
      c->commandPool == VK_NULL_HANDLE || c->allocationContext == nullptr) {
    return false;
  }
  // Coherent memory lets the mapped bytes be read without invalidating the range first. The size
  // is four bytes per pixel: 1920 by 1080 needs 8,294,400.
  if (!tryCreateNamedBufferMemory(c->allocationContext, &c->readback, c->frameBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  "frame-export-readback", memory_lifetime::kApplication)) {
    return false;
  }
  // The frame passes through this image on its way to the buffer. It is the target of the first
  // copy and the source of the second, hence both usages.
  if (!createNamedImage(c->device, c->physicalDevice, c->width, c->height, static_cast<VkFormat>(c->format),
                        VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &c->stagingImage, &c->stagingMemory,
                        "frame-export-staging-image", memory_lifetime::kApplication)) {
    release_resources(c);
    return false;
  }
  VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  allocate.commandPool = c->commandPool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(c->device, &allocate, &c->commandBuffer) != VK_SUCCESS) {
    // Leaves release_resources no command buffer to free.
    c->commandBuffer = VK_NULL_HANDLE;
    release_resources(c);
    return false;
  }
  // Set last, because the other methods take this flag as proof that the buffer, the image and the
  // command buffer all exist.
  c->resourcesReady = 1;
  return true;
}

// The read-back resources and the publication queue to the export's
// artifact path; a failure leaves neither.
bool initializeCaptureResources(TessivarCapture* c) {
  if (c->artifactPath[0] == '\0' || !initialize_readback(c)) return false;
  // An existing queue is kept together with the path it was made with. The swap argument is 0 for
  // blue-first pixels, which already have the byte order of a BMP.
  if (c->publication == nullptr &&
      !framePublicationInitialize(&c->publication, c->width, c->height, bgra_format(c->format) ? 0 : 1,
                                  c->artifactPath, c->statusPath)) {
    release_resources(c);
    return false;
  }
  return true;
}

// The buffer size and the staging image were made for one size and format, so a copy from any
// other swapchain would not fit them. The index is checked before it is used on the image array.
bool generation_matches(const TessivarCapture* c, const SwapchainGeneration* g, std::uint32_t imageIndex) {
  return rendererSwapchainGenerationIsValid(g) && g->generation == c->generation && g->width == c->width &&
         g->height == c->height && static_cast<std::uint32_t>(g->colorFormat) == c->format &&
         imageIndex < g->imageCount;
}

constexpr VkImageAspectFlags kColor = VK_IMAGE_ASPECT_COLOR_BIT;

// One planned image transition recorded alone.
bool record_image_transition(VkCommandBuffer commandBuffer, VkImage image, std::uint32_t from, std::uint32_t to) {
  // The planning step fills the batch and the barrier that the recording step reads; if planning
  // refuses, nothing is recorded.
  TransitionBatch batch;
  rendererTransitionBatchInitialize(&batch);
  VkImageMemoryBarrier barrier{};
  return rendererPlanImageTransition(&batch, image, kColor, 0, 1, from, to, &barrier) &&
         rendererRecordResourceTransitions(commandBuffer, &batch, nullptr, 0, &barrier, 1);
}

}  // namespace

// Turns a rate into the seconds between two harness frames: "2.5" gives 0.4, "120" is capped to 60
// and gives 1/60, and "5fps" is read as 5 and gives 0.2.
double tessivarCaptureIntervalFromText(const char* text) {
  double fps = kDefaultCaptureFps;
  if (text != nullptr) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // A value that does not begin with a number, or is not positive, keeps
    // the default.
    const bool number = end != text && (text[0] == '+' || text[0] == '-' || text[0] == '.' ||
                                        (text[0] >= '0' && text[0] <= '9'));
    // strtod alone would also accept leading spaces and words such as "inf", which the cap would
    // turn into 60. The test of the first character makes them keep the default.
    if (number && value > 0.0) fps = value;
  }
  if (fps > kMaxCaptureFps) fps = kMaxCaptureFps;
  return 1.0 / fps;
}

// Returns null for missing services, an invalid generation or lack of memory. A swapchain that
// cannot be copied from still gives an object, which refuses requests. The caller ends it with
// tessivarCaptureDestroy or tessivarCaptureReplace.
TessivarCapture* tessivarCaptureCreate(const TessivarCaptureCreateInfo& info) {
  if (info.services == nullptr || info.generation == nullptr || !rendererSwapchainGenerationIsValid(info.generation)) {
    return nullptr;
  }
  auto* c = new (std::nothrow) TessivarCapture{};
  if (c == nullptr) return nullptr;
  const SwapchainGeneration& g = *info.generation;
  c->services = info.services;
  c->generation = g.generation;
  c->transferSourceSupported = g.transferSourceEnabled != 0 ? 1 : 0;
  c->width = g.width;
  c->height = g.height;
  c->format = static_cast<std::uint32_t>(g.colorFormat);
  // Widened before multiplying: in 32 bits, 32768 by 32768 by 4 would wrap to 0.
  c->frameBytes = std::uint64_t{g.width} * g.height * 4;
  // A negative time means that no harness frame was taken yet, so the first one is due at once.
  c->lastCaptureTime = -1.0;

  // Without the variable nothing is built here; the first screenshot or recording request makes
  // the resources.
  if (!environmentFlagEnabled("TESSIVAR_FRAME_EXPORT")) return c;
  set_path(c->artifactPath, variable_or("TESSIVAR_CAPTURE_PATH", kDefaultArtifactPath));
  set_path(c->statusPath, variable_or("TESSIVAR_CAPTURE_STATUS_PATH", kDefaultStatusPath));
  if (c->transferSourceSupported == 0) return c;
  c->captureInterval = tessivarCaptureIntervalFromText(std::getenv("TESSIVAR_CAPTURE_FPS"));
  c->exportEnabled = 1;
  // A failure turns off only the periodic export. A later screenshot or recording request tries to
  // build the resources again.
  if (!initializeCaptureResources(c)) c->exportEnabled = 0;
  return c;
}

bool tessivarCaptureMatchesGeneration(const TessivarCapture* capture, std::uint32_t generation) {
  return capture != nullptr && generation != 0 && capture->generation == generation;
}

// Screenshots and recording frames ignore the rate; only the harness waits for its interval. The
// time passed in must come from the same clock as windowSystemTime, which sets lastCaptureTime.
bool tessivarCaptureShouldCapture(const TessivarCapture* c, double nowSeconds) {
  if (c == nullptr || c->resourcesReady == 0) return false;
  if (c->screenshotRequested != 0 || c->recordingRequested != 0) return true;
  return c->exportEnabled != 0 && (c->lastCaptureTime < 0.0 || nowSeconds - c->lastCaptureTime >= c->captureInterval);
}

// True means that the screenshot is due, not that it is written; a later failure is fetched with
// tessivarCaptureTakeFailedScreenshot.
bool tessivarCaptureRequestScreenshot(TessivarCapture* c, const char* path) {
  if (c == nullptr || path == nullptr) return false;
  const std::size_t length = std::strlen(path);
  // A path as long as the capacity leaves no room for its terminator and is refused, not cut. A
  // waiting, in-flight or pending capture also refuses, so there is one screenshot at a time.
  if (length == 0 || length >= kCapturePathCapacity || c->transferSourceSupported == 0 ||
      c->screenshotRequested != 0 || c->screenshotInFlight != 0 || c->readbackPending != 0) {
    return false;
  }
  if (c->publication == nullptr) {
    // Without the harness export the queue writes to the screenshot and no
    // status file.
    set_path(c->artifactPath, path);
    c->statusPath[0] = '\0';
    if (!initializeCaptureResources(c)) return false;
  }
  set_path(c->requestedScreenshotPath, path);
  c->screenshotRequested = 1;
  return true;
}

// Needs the read-back but no queue, since the sink takes the pixels directly. A second call before
// the frame is recorded only replaces its time.
bool tessivarCaptureRequestRecordingFrame(TessivarCapture* c, double nowSeconds) {
  if (c == nullptr || !initialize_readback(c)) return false;
  c->recordingRequested = 1;
  c->recordingTime = nowSeconds;
  return true;
}

// Returns commands for the caller to submit, or null when there is nothing to submit. They expect
// the image in its present state and return it to that state, so they belong between the end of
// rendering and the present.
VkCommandBuffer tessivarCaptureRecord(TessivarCapture* c, const SwapchainGeneration* g, std::uint32_t imageIndex) {
  if (c == nullptr || c->resourcesReady == 0) return VK_NULL_HANDLE;
  // From here the recording waits for this frame: a read-back that fails
  // to record reaches it as a failed frame.
  c->recordingFrameDue = c->recordingRequested;
  c->recordingRequested = 0;
  // A failure here or further down leaves screenshotRequested set, so the screenshot is tried
  // again with the next frame, while the recording frame is given up.
  if (g == nullptr || !generation_matches(c, g, imageIndex)) {
    report(c, "swapchain image index out of range");
    return VK_NULL_HANDLE;
  }
  // The same command buffer is begun again for each capture, so its previous submission must have
  // finished.
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(c->commandBuffer, &begin) != VK_SUCCESS) {
    report(c, "failed to begin frame-export command buffer");
    return VK_NULL_HANDLE;
  }
  const VkImage swapchainImage = g->images[imageIndex];
  if (!record_image_transition(c->commandBuffer, swapchainImage, image_use::kPresent, image_use::kTransferSource)) {
    report(c, "failed to plan swapchain capture transition");
    return VK_NULL_HANDLE;
  }
  // On first use the old contents do not matter; afterwards the image is still in the
  // transfer-source state in which the previous capture left it.
  if (!record_image_transition(c->commandBuffer, c->stagingImage,
                               c->stagingUsed != 0 ? image_use::kTransferSource : image_use::kUndefined,
                               image_use::kTransferDestination)) {
    report(c, "failed to plan staging destination transition");
    return VK_NULL_HANDLE;
  }
  VkImageCopy copy{};
  copy.srcSubresource = {kColor, 0, 0, 1};
  copy.dstSubresource = {kColor, 0, 0, 1};
  copy.extent = {c->width, c->height, 1};
  vkCmdCopyImage(c->commandBuffer, swapchainImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c->stagingImage,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  // The second copy reads what the first one wrote, so this barrier must stand between them; it
  // also changes the layout to the one the next copy names.
  if (!record_image_transition(c->commandBuffer, c->stagingImage, image_use::kTransferDestination,
                               image_use::kTransferSource)) {
    report(c, "failed to plan staging source transition");
    return VK_NULL_HANDLE;
  }
  VkBufferImageCopy readback{};
  readback.bufferOffset = 0;
  readback.bufferRowLength = 0;  // rows tightly packed
  readback.bufferImageHeight = 0;
  readback.imageSubresource = {kColor, 0, 0, 1};
  readback.imageExtent = {c->width, c->height, 1};
  vkCmdCopyImageToBuffer(c->commandBuffer, c->stagingImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, c->readback.buffer,
                         1, &readback);
  // The last two barriers are recorded together. One gives the image back for presenting; the
  // other makes the copied bytes visible to the host, which waiting for the fence alone does not.
  TransitionBatch batch;
  rendererTransitionBatchInitialize(&batch);
  VkImageMemoryBarrier present{};
  VkBufferMemoryBarrier host{};
  if (!rendererPlanImageTransition(&batch, swapchainImage, kColor, 0, 1, image_use::kTransferSource,
                                   image_use::kPresent, &present) ||
      !rendererPlanBufferTransition(&batch, c->readback.buffer, 0, c->frameBytes, buffer_use::kTransferWrite,
                                    buffer_use::kHostRead, &host) ||
      !rendererRecordResourceTransitions(c->commandBuffer, &batch, &host, 1, &present, 1)) {
    report(c, "failed to plan capture publication transition");
    return VK_NULL_HANDLE;
  }
  if (vkEndCommandBuffer(c->commandBuffer) != VK_SUCCESS) {
    report(c, "failed to record frame-export command buffer");
    return VK_NULL_HANDLE;
  }
  c->readbackPending = 1;
  const double now = windowSystemTime();
  // Decided again here because a frame recorded for a screenshot or the recording may also be due
  // for the harness; the same pixels then serve both.
  c->harnessFrameDue =
      c->exportEnabled != 0 && (c->lastCaptureTime < 0.0 || now - c->lastCaptureTime >= c->captureInterval) ? 1 : 0;
  if (c->screenshotRequested != 0) {
    // The path moves from requested to in flight only now that the commands are complete.
    std::memcpy(c->screenshotPath, c->requestedScreenshotPath, sizeof c->screenshotPath);
    c->requestedScreenshotPath[0] = '\0';
    c->screenshotRequested = 0;
    c->screenshotInFlight = 1;
  }
  // The next capture will expect the transfer-source layout, which holds only if the returned
  // commands are really submitted.
  c->stagingUsed = 1;
  // A frame taken only for the recording gets no number.
  if (c->harnessFrameDue != 0 || c->screenshotInFlight != 0) ++c->frameCounter;
  return c->commandBuffer;
}

void tessivarCaptureWriteLatest(TessivarCapture* c) { tessivarCaptureWriteLatestTo(c, nullptr, nullptr); }

// Call it after the fence of the recorded commands, because mapping does not wait for the GPU.
void tessivarCaptureWriteLatestTo(TessivarCapture* c, CaptureRecordingSink sink, void* context) {
  if (c == nullptr) return;
  const bool recording = c->recordingFrameDue != 0 && sink != nullptr;
  // Cleared before any return, so a request reaches the sink at most once.
  c->recordingFrameDue = 0;
  // Starts without pixels. The early exits below pass it on in this form, which tells the sink
  // that its frame failed.
  CaptureRecordingFrame recorded{nullptr, c->width, c->height, std::size_t{c->width} * 4, bgra_format(c->format),
                                 c->recordingTime};
  if (c->readbackPending == 0 || c->resourcesReady == 0) {
    if (recording) sink(context, recorded);
    return;
  }
  void* mapped = nullptr;
  if (vkMapMemory(c->device, c->readback.memory, 0, c->frameBytes, 0, &mapped) != VK_SUCCESS || mapped == nullptr) {
    if (recording) sink(context, recorded);
    c->readbackPending = 0;
    if (c->screenshotInFlight != 0) fail_screenshot(c);
    report(c, "failed to map frame-export buffer");
    return;
  }
  const auto* pixels = static_cast<const std::uint8_t*>(mapped);
  if (recording) {
    // The pointer is valid only during the call, since the buffer is unmapped below; a sink that
    // keeps the pixels has to copy them.
    recorded.pixels = pixels;
    sink(context, recorded);
  }
  const auto frame = static_cast<std::int32_t>(c->frameCounter);
  bool screenshotFailed = false;
  bool thumbnailFailed = false;
  if (c->screenshotInFlight != 0) {
    const bool thumbnail = hostScreenshotThumbnailDownsample(pixels, c->frameBytes, c->width, c->height,
                                                             bgra_format(c->format), c->thumbnail, sizeof c->thumbnail);
    const bool queued = framePublicationEnqueueToPath(&c->publication, pixels, c->frameBytes, frame, c->screenshotPath,
                                                      nullptr);
    if (thumbnail && queued) {
      // Zero stands for no thumbnail, so a counter that wraps goes on at 1.
      if (++c->thumbnailGeneration == 0) c->thumbnailGeneration = 1;
      c->thumbnailAvailable = 1;
    } else {
      screenshotFailed = true;
      thumbnailFailed = queued;
    }
  }
  const bool harness = c->harnessFrameDue != 0;
  const bool harnessQueued = harness && framePublicationEnqueue(&c->publication, pixels, c->frameBytes, frame);
  vkUnmapMemory(c->device, c->readback.memory);
  // The interval also restarts when the queue refused the frame, so a busy queue is not tried
  // again on every frame.
  if (harness) c->lastCaptureTime = windowSystemTime();
  c->readbackPending = 0;
  c->harnessFrameDue = 0;
  // Has to run before screenshotPath is cleared below, because it copies that path.
  if (screenshotFailed) fail_screenshot(c);
  c->screenshotInFlight = 0;
  c->screenshotPath[0] = '\0';
  if (screenshotFailed) {
    report(c, thumbnailFailed ? "failed to produce bounded user screenshot thumbnail"
                              : "bounded publication queue rejected user screenshot");
  }
  if (harness && !harnessQueued) report(c, "bounded publication queue rejected harness frame");
}

// The generation changes with each new thumbnail, so a caller can tell whether it already has this
// one. Until the first one exists the outputs stay untouched.
bool tessivarCaptureCopyLatestScreenshotThumbnail(const TessivarCapture* c, std::uint8_t* destination,
                                                  std::size_t destinationBytes, std::uint64_t* generation) {
  if (c == nullptr || destination == nullptr || generation == nullptr || destinationBytes < kThumbnailBytes) {
    return false;
  }
  if (c->thumbnailAvailable == 0 || c->thumbnailGeneration == 0) return false;
  std::memcpy(destination, c->thumbnail, kThumbnailBytes);
  *generation = c->thumbnailGeneration;
  return true;
}

// Failures come from two places: those met before the file was queued are kept here, those of the
// worker in the queue. The local one goes first, and each call takes one.
bool tessivarCaptureTakeFailedScreenshot(TessivarCapture* c, char* path, std::size_t pathBytes) {
  if (c == nullptr) return false;
  if (c->screenshotFailed != 0) {
    c->screenshotFailed = 0;
    if (path != nullptr && pathBytes > 0) std::snprintf(path, pathBytes, "%s", c->failedScreenshotPath);
    return true;
  }
  return framePublicationTakeTargetFailure(&c->publication, path, pathBytes);
}

void tessivarCaptureReplace(TessivarCapture* capture, TessivarCapture* successor) {
  if (capture == nullptr) return;
  char path[kCapturePathCapacity] = {};
  // One path at most is handed on: a failure already known, else a request never recorded, else a
  // failure that shows up while the queue drains.
  bool failed = tessivarCaptureTakeFailedScreenshot(capture, path, sizeof path);
  if (!failed && capture->screenshotRequested != 0) {
    set_path(path, capture->requestedScreenshotPath);
    failed = true;
  }
  if (!failed && capture->publication != nullptr) {
    // A file still being written has not failed yet, so the worker must finish before the queue is
    // asked.
    framePublicationFinish(&capture->publication);
    failed = framePublicationTakeTargetFailure(&capture->publication, path, sizeof path);
  }
  // The path was copied to a local buffer, so it outlives the old export.
  tessivarCaptureDestroy(capture);
  if (failed && successor != nullptr) {
    set_path(successor->failedScreenshotPath, path);
    successor->screenshotFailed = 1;
  }
}

void tessivarCaptureDestroy(TessivarCapture* capture) {
  if (capture == nullptr) return;
  if (capture->resourcesReady != 0 || capture->publication != nullptr) release_resources(capture);
  delete capture;
}

// Fits the source into the thumbnail with its shape kept, taking one source pixel for each target
// pixel. For 640 by 480 the full width of 160 would need 120 rows, so the rows become 90, the
// columns 640 * 90 / 480 = 120, and 20 columns stay background on each side.
bool hostScreenshotThumbnailDownsample(const std::uint8_t* source, std::uint64_t sourceBytes, std::uint32_t width,
                                       std::uint32_t height, bool sourceIsBgra, std::uint8_t* destination,
                                       std::size_t destinationBytes) {
  if (source == nullptr || destination == nullptr || width == 0 || height == 0 ||
      destinationBytes < kThumbnailBytes) {
    return false;
  }
  // Two 32-bit sizes times four can need 66 bits, so a 64-bit product could wrap and pass the
  // check.
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * height * 4;
  if (needed > sourceBytes) return false;
  for (std::size_t i = 0; i < kThumbnailBytes; i += 4) std::memcpy(destination + i, kThumbnailBackground, 4);
  std::uint64_t rows = std::uint64_t{height} * kThumbnailWidth / width;
  std::uint64_t columns = kThumbnailWidth;
  if (rows > kThumbnailHeight) {
    rows = kThumbnailHeight;
    columns = std::uint64_t{width} * kThumbnailHeight / height;
  }
  // A very flat source rounds to nothing: 1000 by 1 gives 1 * 160 / 1000 = 0 rows. One row is
  // still drawn.
  if (rows < 1) rows = 1;
  if (columns < 1) columns = 1;
  const std::uint64_t columnOffset = (kThumbnailWidth - columns) / 2;
  const std::uint64_t rowOffset = (kThumbnailHeight - rows) / 2;
  const int red = sourceIsBgra ? 2 : 0;
  const int blue = sourceIsBgra ? 0 : 2;
  for (std::uint64_t j = 0; j < rows; ++j) {
    // Rounding down keeps the index inside the source: for 1080 rows shown in 90, the last j of 89
    // reads row 1068.
    const std::uint64_t sourceRow = j * height / rows;
    for (std::uint64_t n = 0; n < columns; ++n) {
      const std::uint64_t sourceColumn = n * width / columns;
      const std::uint8_t* in = source + (sourceRow * width + sourceColumn) * 4;
      std::uint8_t* out = destination + ((rowOffset + j) * kThumbnailWidth + columnOffset + n) * 4;
      out[0] = in[red];
      out[1] = in[1];
      out[2] = in[blue];
      // The alpha of the source is ignored, so the picture is opaque.
      out[3] = 255;
    }
  }
  return true;
}

}  // namespace qorv_native
