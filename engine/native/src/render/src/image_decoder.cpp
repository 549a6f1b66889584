// stb_image compiled into the project, with its allocations routed through
// the calling thread's hooks.
#include "qorv_native/image_decoder.h"

#include <cstdlib>

namespace qorv_native {
namespace {

// One pointer per thread, so hooks set on one thread leave decodes on others alone. Null selects
// the C heap.
thread_local const ImageDecoderHooks* currentHooks = nullptr;

}  // namespace

void* imageDecoderAllocate(std::size_t size) {
  const ImageDecoderHooks* hooks = currentHooks;
  return hooks != nullptr ? hooks->allocate(hooks->context, size) : std::malloc(size);
}

void* imageDecoderReallocate(void* memory, std::size_t oldSize, std::size_t newSize) {
  const ImageDecoderHooks* hooks = currentHooks;
  // The hooks also receive the old size, which std::realloc does not need.
  return hooks != nullptr ? hooks->reallocate(hooks->context, memory, oldSize, newSize) : std::realloc(memory, newSize);
}

void imageDecoderRelease(void* memory) {
  const ImageDecoderHooks* hooks = currentHooks;
  if (hooks != nullptr) {
    // Null is filtered out here, so a release hook does not have to handle it.
    if (memory != nullptr) hooks->release(hooks->context, memory);
    return;
  }
  std::free(memory);
}

}  // namespace qorv_native

#define STB_IMAGE_IMPLEMENTATION
// These macros must be defined before the include below, where the implementation picks them up.
#define STBI_MALLOC(size) qorv_native::imageDecoderAllocate(size)
#define STBI_REALLOC_SIZED(memory, oldSize, newSize) qorv_native::imageDecoderReallocate(memory, oldSize, newSize)
#define STBI_FREE(memory) qorv_native::imageDecoderRelease(memory)
#include <stb/stb_image.h>

namespace qorv_native {
namespace {

// Cleared at the start of each decode, so it describes this thread's latest one.
thread_local const char* lastFailure = nullptr;

}  // namespace

// The earlier hooks are kept so that scopes can nest. Release decoded pixels under the hooks they
// were decoded with, because freeing looks up the current ones.
ScopedImageDecoderHooks::ScopedImageDecoderHooks(const ImageDecoderHooks* hooks) : previous_(currentHooks) {
  currentHooks = hooks;
}

ScopedImageDecoderHooks::~ScopedImageDecoderHooks() { currentHooks = previous_; }

std::uint8_t* decodeImageRgba(const std::uint8_t* bytes, std::size_t length, int* width, int* height) {
  lastFailure = nullptr;
  int channels = 0;
  // The decoder takes its length as an int, and 0x7FFFFFFF is the largest that fits.
  if (bytes == nullptr || length == 0 || length > 0x7FFF'FFFF) {
    lastFailure = "empty or oversized input";
    return nullptr;
  }
  // The final 4 asks for RGBA output whatever the source holds; channels receives the source's own
  // count and is not used.
  stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(length), width, height, &channels, 4);
  if (pixels == nullptr) lastFailure = stbi_failure_reason();
  return pixels;
}

std::uint8_t* decodeImageFileRgba(const char* path, int* width, int* height) {
  lastFailure = nullptr;
  int channels = 0;
  stbi_uc* pixels = stbi_load(path, width, height, &channels, 4);
  if (pixels == nullptr) lastFailure = stbi_failure_reason();
  return pixels;
}

void releaseDecodedImage(std::uint8_t* pixels) { stbi_image_free(pixels); }

const char* imageDecoderFailureReason() { return lastFailure; }

}  // namespace qorv_native
