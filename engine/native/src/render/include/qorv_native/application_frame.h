#pragma once
// The render bridge's application frame: one fixed block of storage, made
// once at start-up, into which each frame's capture writes what the native
// renderer draws next: pointers to the native entities, particle emitters
// and light records, the interface draw commands and the bytes of the
// interface text. Consumers read it through views that are validated at
// each capture and synchronisation; entities, emitters and lights are read
// up to the synchronised counts. Nothing is allocated per capture, and a
// view that does not fit fails the frame. Main thread only.
#include <cstdint>

#include "qorv_native/directional_shadow_focus.h"

namespace qorv_native {

struct Entity;

// Capacities, fixed for the storage's life.
inline constexpr std::uint32_t kApplicationFrameEntityCapacity = 8192;
inline constexpr std::uint32_t kApplicationFrameEmitterCapacity = 512;
inline constexpr std::uint32_t kApplicationFrameLightCapacity = 133;
inline constexpr std::uint32_t kApplicationFrameUiCommandCapacity = 8192;
// The paint list's text bytes (262,144) and 512 image locators of 240 bytes.
inline constexpr std::uint32_t kApplicationFrameUiTextCapacity = 385'024;
// The pointer slots of entities, emitters and lights, in that order.
inline constexpr std::uint32_t kApplicationFramePointerSlots =
    kApplicationFrameEntityCapacity + kApplicationFrameEmitterCapacity + kApplicationFrameLightCapacity;

// The size of one native light record.
inline constexpr std::uint32_t kApplicationLightRecordBytes = 64;

// One native interface draw command; every field is 32 bits.
struct UiCommand {
  std::uint32_t kind = 0;  // 1 rectangle, 2 text, 3 image, 4 line, 5 prewarm text, 6 prewarm image
  std::int32_t x = 0;      // a line's end points are x, y and width, height
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t clipX = 0;
  std::int32_t clipY = 0;
  std::int32_t clipWidth = 0;
  std::int32_t clipHeight = 0;
  std::uint32_t color = 0;  // 0xRRGGBBAA
  float opacity = 0.0f;
  float radius = 0.0f;  // corner radius, or a line's thickness
  float borderWidth = 0.0f;
  float imageRect[4] = {};  // source left, top, right, bottom
  std::uint32_t textOffset = 0;  // in the text view: the text, or an image's locator
  std::uint32_t textLength = 0;
  std::uint32_t fontFamilyOffset = 0;
  std::uint32_t fontFamilyLength = 0;
  float fontSize = 0.0f;
  float lineHeight = 0.0f;
  float letterSpacing = 0.0f;
  std::uint32_t weight = 0;
  std::uint32_t italic = 0;
  std::uint32_t alignment = 0;
  std::uint32_t lineLimit = 0;
  std::uint32_t overflowMode = 0;
};

// One view: `count` valid entries, `required` the entries the producer
// needed (more than `count` when something did not fit).
template <typename T>
struct ApplicationFrameView {
  T* data = nullptr;
  std::int32_t capacity = 0;
  std::int32_t count = 0;
  std::int32_t required = 0;
};

struct ApplicationFrame;

// A producer the capture calls with the frame; 0 is success.
using ApplicationFrameProductCallback = int (*)(ApplicationFrame* frame);

struct ApplicationFrame {
  ApplicationFrameView<Entity*> entities;
  ApplicationFrameView<void*> emitters;
  ApplicationFrameView<const void*> lights;  // 64-byte light records
  ApplicationFrameView<UiCommand> uiCommands;
  ApplicationFrameView<char> uiText;
  std::uint64_t uiGeneration = 0;     // the frame whose interface paint the commands hold
  const void* worldUiBatch = nullptr;  // the frame's world-space panel batch, or null
  float sceneOpacity = 0.0f;          // fade of the 3D scene, 0 to 1
  DirectionalShadowFocus shadowFocus;  // the sphere the directional shadow covers; inactive: the arena
  std::uint32_t overflow = 0;         // bits a producer reported; 0 none
  std::uint64_t generation = 0;       // of the captured presentation frame
  ApplicationFrameProductCallback productCallback = nullptr;
  void** storage = nullptr;  // 8,837 pointer slots
  UiCommand* uiCommandStorage = nullptr;
  char* uiTextStorage = nullptr;
  // The fixed starts of the three pointer views and what the last
  // synchronisation published.
  Entity** expectedEntities = nullptr;
  std::uint32_t synchronizedEntities = 0;
  void** expectedEmitters = nullptr;
  std::uint32_t synchronizedEmitters = 0;
  const void** expectedLights = nullptr;
  std::uint32_t synchronizedLights = 0;
  // The interface views after the last capture's synchronisation.
  std::uint32_t retainedUiCommandCount = 0;
  std::uint32_t retainedUiCommandRequired = 0;
  std::uint32_t retainedUiTextCount = 0;
  std::uint32_t retainedUiTextRequired = 0;
  std::uint64_t retainedUiGeneration = 0;
  std::uint64_t captures = 0;
};

// Clears the frame, keeps the callback and allocates the three storage
// blocks; prints "[render-bridge] fixed-capacity entities=8192 ...
// nativeAllocationsPerCapture=0". False for a null frame or when an
// allocation fails (the record is left cleared).
bool applicationFrameInitialize(ApplicationFrame* frame, ApplicationFrameProductCallback productCallback);
// Frees the storage and clears the record; null and a second destroy do
// nothing.
void applicationFrameDestroy(ApplicationFrame* frame);
// Opens a new frame: validates the views, calls the producer (or empties
// every view, with scene opacity 1, when there is none) and synchronises.
// False, counted and printed, for invalid views, a producer that failed or
// reported an overflow; false without storage.
bool applicationFrameCapture(ApplicationFrame* frame);
// Validates the filled views and publishes the entity, emitter and light
// counts; false, counted and printed, when they do not validate.
bool applicationFrameSynchronizeViews(ApplicationFrame* frame);
// Frames initialised and not destroyed, and failed captures and
// synchronisations since start.
std::uint64_t applicationFrameLiveStorageCount();
std::uint64_t applicationFrameCaptureFailureCount();

}  // namespace qorv_native
