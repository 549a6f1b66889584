#pragma once
// The image decoder (stb_image, compiled into the project) behind model and
// file images: RGBA8 out of PNG, JPEG and the other formats it reads. Its
// allocations go to the heap unless a thread installs hooks of its own for a
// scope (model preparation routes them to its arena), so one thread's hooks
// never touch another's decoding.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

struct ImageDecoderHooks {
  void* context = nullptr;
  void* (*allocate)(void* context, std::size_t size) = nullptr;
  // May return a new block; the old one stays valid when it fails.
  void* (*reallocate)(void* context, void* memory, std::size_t oldSize, std::size_t newSize) = nullptr;
  void (*release)(void* context, void* memory) = nullptr;
};

// Installs `hooks` for the calling thread while it lives; the previous hooks
// come back at its end.
class ScopedImageDecoderHooks {
 public:
  explicit ScopedImageDecoderHooks(const ImageDecoderHooks* hooks);
  ~ScopedImageDecoderHooks();
  ScopedImageDecoderHooks(const ScopedImageDecoderHooks&) = delete;
  ScopedImageDecoderHooks& operator=(const ScopedImageDecoderHooks&) = delete;

 private:
  const ImageDecoderHooks* previous_;
};

// Decodes encoded bytes (or the file at `path`) to RGBA8; null on failure,
// with the decoder's reason in imageDecoderFailureReason(). The pixels are
// released with releaseDecodedImage under the same hooks.
std::uint8_t* decodeImageRgba(const std::uint8_t* bytes, std::size_t length, int* width, int* height);
std::uint8_t* decodeImageFileRgba(const char* path, int* width, int* height);
void releaseDecodedImage(std::uint8_t* pixels);
// The last failure's reason on this thread, or null.
const char* imageDecoderFailureReason();

}  // namespace qorv_native
