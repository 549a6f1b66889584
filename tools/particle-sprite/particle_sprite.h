#pragma once
// The particle sprite: a 64 x 64 white disc whose alpha falls off smoothly
// from the centre, encoded as PNG by stb_image_write (the including program
// defines STB_IMAGE_WRITE_IMPLEMENTATION once). The same inputs give the
// same bytes, so the checked-in assets/textures/particle.png can be
// regenerated and compared.
#include <stb/stb_image_write.h>

#include <cstdint>
#include <vector>

#include "veva_varu/numeric.h"

namespace particle_sprite {

inline constexpr int kSize = 64;

// RGBA rows, top first.
inline std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> out(kSize * kSize * 4);
  const float centre = 0.5f * static_cast<float>(kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f - centre) / centre;
      const float dy = (static_cast<float>(y) + 0.5f - centre) / centre;
      float t = 1.0f - (dx * dx + dy * dy);
      t = t < 0.0f ? 0.0f : t;
      const float alpha = t * t * (3.0f - 2.0f * t);  // smoothstep of the squared distance
      std::uint8_t* p = &out[static_cast<std::size_t>((y * kSize + x) * 4)];
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<std::uint8_t>(veva_varu::numeric::f32_to_u32_saturating(alpha * 255.0f + 0.5f));
    }
  }
  return out;
}

inline std::vector<std::uint8_t> png() {
  const std::vector<std::uint8_t> rgba = pixels();
  std::vector<std::uint8_t> bytes;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* sink = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* begin = static_cast<const std::uint8_t*>(data);
        sink->insert(sink->end(), begin, begin + size);
      },
      &bytes, kSize, kSize, 4, rgba.data(), kSize * 4);
  return bytes;
}

}  // namespace particle_sprite
