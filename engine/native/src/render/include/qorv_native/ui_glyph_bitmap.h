#pragma once
// One rasterised glyph as the text engine hands it to the atlas: `width` x
// `rows` bytes of 8-bit coverage, top row first, tightly packed (pitch =
// width); left and top place it from the pen position on the baseline (top
// upwards); `byteSize` is the buffer the bitmap needs and `advance` the
// horizontal advance in pixels when the producer knows it (else 0).
#include <cstdint>

namespace qorv_native {

struct UiGlyphBitmap {
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t pitch = 0;
  std::int64_t byteSize = 0;
  float advance = 0.0f;
};

}  // namespace qorv_native
