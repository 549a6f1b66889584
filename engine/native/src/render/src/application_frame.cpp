/*
 * Owns the fixed buffers behind one frame's entity, emitter, light, interface-command and
 * interface-text views, and runs the callback that fills them. Initialise allocates once and
 * points the views at the storage, capture may then run repeatedly, and destroy frees it. Around
 * the callback, capture checks that the views still point at that storage with counts in range,
 * and it carries the interface counts from one capture to the next. Two process-wide counters
 * without locking track live frames and failed captures.
 */
#include "qorv_native/application_frame.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qorv_native {
namespace {

// Frames whose three allocations all succeeded and that have not been destroyed yet.
std::uint64_t g_live_storages = 0;
std::uint64_t g_capture_failures = 0;

// Requires the view to keep its original pointer and capacity. The unsigned comparison also
// rejects a negative count: -1 becomes 4,294,967,295, above any capacity. `required` may exceed
// the capacity, so a view with count 8, capacity 8 and required 10 passes here; overflow is
// reported separately by the capture.
template <typename T>
bool view_fits(const ApplicationFrameView<T>& view, const T* base, std::uint32_t capacity) {
  return view.data == base && view.capacity == static_cast<std::int32_t>(capacity) &&
         static_cast<std::uint32_t>(view.count) <= static_cast<std::uint32_t>(view.capacity) &&
         view.required >= view.count;
}

bool views_valid(const ApplicationFrame& f) {
  if (f.storage == nullptr) return false;
  if (!view_fits(f.entities, f.expectedEntities, kApplicationFrameEntityCapacity) ||
      !view_fits(f.emitters, f.expectedEmitters, kApplicationFrameEmitterCapacity) ||
      !view_fits(f.lights, f.expectedLights, kApplicationFrameLightCapacity) ||
      !view_fits(f.uiCommands, static_cast<const UiCommand*>(f.uiCommandStorage), kApplicationFrameUiCommandCapacity) ||
      !view_fits(f.uiText, static_cast<const char*>(f.uiTextStorage), kApplicationFrameUiTextCapacity)) {
    return false;
  }
  // +0 and -0, or a positive finite value (subnormals too) up to 1.
  const float opacity = f.sceneOpacity;
  // NaN fails both comparisons and is rejected.
  return opacity == 0.0f || (opacity > 0.0f && std::isfinite(opacity) && opacity <= 1.0f);
}

// Each view prints as actual pointer/expected pointer:count/capacity, so a moved view shows as two
// differing addresses.
void print_invalid(const ApplicationFrame& f, const char* phase) {
  std::fprintf(stderr,
               "[render-bridge] invalid snapshot view phase=%s entities=%p/%p:%d/%d emitters=%p/%p:%d/%d "
               "lights=%p/%p:%d/%d uiCommands=%p/%p:%d/%d uiText=%p/%p:%d/%d sceneOpacity=%f\n",
               phase, static_cast<const void*>(f.entities.data), static_cast<const void*>(f.expectedEntities),
               f.entities.count, f.entities.capacity, static_cast<const void*>(f.emitters.data),
               static_cast<const void*>(f.expectedEmitters), f.emitters.count, f.emitters.capacity,
               static_cast<const void*>(f.lights.data), static_cast<const void*>(f.expectedLights), f.lights.count,
               f.lights.capacity, static_cast<const void*>(f.uiCommands.data),
               static_cast<const void*>(f.uiCommandStorage), f.uiCommands.count, f.uiCommands.capacity,
               static_cast<const void*>(f.uiText.data), static_cast<const void*>(f.uiTextStorage), f.uiText.count,
               f.uiText.capacity, static_cast<double>(f.sceneOpacity));
}

template <typename T>
void empty(ApplicationFrameView<T>& view) {
  view.count = 0;
  view.required = 0;
}

std::int32_t signed_count(std::uint32_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

// The frame must hold no storage on entry, because the reset overwrites its pointers without
// freeing them. On failure it is left reset, so destroying it afterwards is harmless.
bool applicationFrameInitialize(ApplicationFrame* frame, ApplicationFrameProductCallback productCallback) {
  if (frame == nullptr) return false;
  *frame = ApplicationFrame{};
  frame->productCallback = productCallback;
  frame->storage = static_cast<void**>(std::calloc(kApplicationFramePointerSlots, sizeof(void*)));
  frame->uiCommandStorage = static_cast<UiCommand*>(std::calloc(kApplicationFrameUiCommandCapacity, sizeof(UiCommand)));
  frame->uiTextStorage = static_cast<char*>(std::calloc(kApplicationFrameUiTextCapacity, 1));
  if (frame->storage == nullptr || frame->uiCommandStorage == nullptr || frame->uiTextStorage == nullptr) {
    // Any subset of the three may have succeeded; `free` ignores the null ones.
    std::free(frame->storage);
    std::free(frame->uiCommandStorage);
    std::free(frame->uiTextStorage);
    *frame = ApplicationFrame{};
    return false;
  }
  // Entities, emitters and lights follow one another in the pointer block.
  frame->expectedEntities = reinterpret_cast<Entity**>(frame->storage);
  // Emitters start right after the last entity slot and lights after the last emitter slot, so the
  // block needs at least the sum of the three capacities.
  frame->expectedEmitters = frame->storage + kApplicationFrameEntityCapacity;
  frame->expectedLights =
      static_cast<const void**>(static_cast<void*>(frame->storage + kApplicationFrameEntityCapacity +
                                                   kApplicationFrameEmitterCapacity));
  // Views start empty. Their base pointers are also kept outside the views, which lets later
  // checks notice a callback that repoints one.
  frame->entities = {frame->expectedEntities, signed_count(kApplicationFrameEntityCapacity), 0, 0};
  frame->emitters = {frame->expectedEmitters, signed_count(kApplicationFrameEmitterCapacity), 0, 0};
  frame->lights = {frame->expectedLights, signed_count(kApplicationFrameLightCapacity), 0, 0};
  frame->uiCommands = {frame->uiCommandStorage, signed_count(kApplicationFrameUiCommandCapacity), 0, 0};
  frame->uiText = {frame->uiTextStorage, signed_count(kApplicationFrameUiTextCapacity), 0, 0};
  ++g_live_storages;
  std::printf(
      "[render-bridge] fixed-capacity entities=%d emitters=%d lights=%d uiCommands=%d uiTextBytes=%d "
      "nativeAllocationsPerCapture=0\n",
      signed_count(kApplicationFrameEntityCapacity), signed_count(kApplicationFrameEmitterCapacity),
      signed_count(kApplicationFrameLightCapacity), signed_count(kApplicationFrameUiCommandCapacity),
      signed_count(kApplicationFrameUiTextCapacity));
  std::fflush(stdout);
  return true;
}

void applicationFrameDestroy(ApplicationFrame* frame) {
  if (frame == nullptr) return;
  // A null storage means initialisation failed or the frame was already destroyed, so a repeated
  // call does not lower the count twice.
  if (frame->storage != nullptr && g_live_storages > 0) --g_live_storages;
  std::free(frame->storage);
  std::free(frame->uiCommandStorage);
  std::free(frame->uiTextStorage);
  *frame = ApplicationFrame{};
}

// Publishes the checked entity, emitter and light counts. On failure the earlier synchronised
// counts stay, and the failure is counted and printed here, so callers need not do either.
bool applicationFrameSynchronizeViews(ApplicationFrame* frame) {
  if (frame == nullptr) {
    ++g_capture_failures;
    return false;
  }
  if (frame->storage != nullptr && views_valid(*frame)) {
    frame->synchronizedEntities = static_cast<std::uint32_t>(frame->entities.count);
    frame->synchronizedEmitters = static_cast<std::uint32_t>(frame->emitters.count);
    frame->synchronizedLights = static_cast<std::uint32_t>(frame->lights.count);
    return true;
  }
  ++g_capture_failures;
  print_invalid(*frame, "after-composition");
  return false;
}

// Returns true only when the views are valid, the callback returned 0 and no overflow bit is set.
// A null or uninitialised frame returns false without being counted as a failure.
bool applicationFrameCapture(ApplicationFrame* frame) {
  if (frame == nullptr || frame->storage == nullptr) return false;
  ApplicationFrame& f = *frame;
  // Counts attempts, including those that fail below.
  ++f.captures;
  // Restores the interface state of the last capture with valid views, so a callback that leaves
  // the interface alone presents the same commands and text again under the same generation.
  f.uiCommands.count = signed_count(f.retainedUiCommandCount);
  f.uiCommands.required = signed_count(f.retainedUiCommandRequired);
  f.uiText.count = signed_count(f.retainedUiTextCount);
  f.uiText.required = signed_count(f.retainedUiTextRequired);
  f.uiGeneration = f.retainedUiGeneration;
  if (!views_valid(f)) {
    ++g_capture_failures;
    print_invalid(f, "before-product");
    return false;
  }
  // Cleared before the callback so that a batch from the previous capture is not carried over when
  // none is set this time.
  f.worldUiBatch = nullptr;
  int result = 0;
  if (f.productCallback != nullptr) {
    result = f.productCallback(frame);
  } else {
    // Without a callback the frame becomes empty and fully opaque; the interface generation keeps
    // its restored value.
    empty(f.entities);
    empty(f.emitters);
    empty(f.lights);
    empty(f.uiCommands);
    empty(f.uiText);
    f.sceneOpacity = 1.0f;
    f.overflow = 0;
  }
  if (!applicationFrameSynchronizeViews(frame)) return false;
  // Saved before the result is examined: a capture that fails by result or overflow still updates
  // the retained interface state, whereas one with invalid views returned above and left it
  // untouched.
  f.retainedUiCommandCount = static_cast<std::uint32_t>(f.uiCommands.count);
  f.retainedUiCommandRequired = static_cast<std::uint32_t>(f.uiCommands.required);
  f.retainedUiTextCount = static_cast<std::uint32_t>(f.uiText.count);
  f.retainedUiTextRequired = static_cast<std::uint32_t>(f.uiText.required);
  f.retainedUiGeneration = f.uiGeneration;
  if (result == 0 && f.overflow == 0) return true;
  ++g_capture_failures;
  // Prints required/capacity rather than count/capacity, so an overflowing view shows how much it
  // needed, such as 10/8.
  std::fprintf(stderr,
               "[render-bridge] capture failed result=%d overflow=0x%x entities=%d/%d emitters=%d/%d lights=%d/%d "
               "uiCommands=%d/%d uiText=%d/%d generation=%llu uiGeneration=%llu\n",
               result, f.overflow, f.entities.required, f.entities.capacity, f.emitters.required, f.emitters.capacity,
               f.lights.required, f.lights.capacity, f.uiCommands.required, f.uiCommands.capacity, f.uiText.required,
               f.uiText.capacity, static_cast<unsigned long long>(f.generation),
               static_cast<unsigned long long>(f.uiGeneration));
  return false;
}

std::uint64_t applicationFrameLiveStorageCount() { return g_live_storages; }
std::uint64_t applicationFrameCaptureFailureCount() { return g_capture_failures; }

}  // namespace qorv_native
