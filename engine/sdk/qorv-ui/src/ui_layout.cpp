/*
 * Checks and applies size constraints, and works out the density and text density of a surface
 * from the stored window sizes and user scales. The last answer is cached by surface size and mode
 * only, so both setters must drop it when they change the other inputs.
 */
#include "qorv_ui/ui_layout_impl.h"

#include <cmath>

namespace qorv_ui {

template class LayoutContext<UiNoMessage>;

bool UiConstraints::ordered() const {
  return min_width >= 0 && min_width <= max_width && min_height >= 0 && min_height <= max_height;
}

UiSize UiConstraints::constrain(std::int32_t width, std::int32_t height) const {
  // The maximum wins over an unordered minimum; callers keep both ordered.
  return {std::min(std::max(width, min_width), max_width), std::min(std::max(height, min_height), max_height)};
}

void UiDisplay::set_sizes(std::int32_t framebuffer_width, std::int32_t framebuffer_height, std::int32_t window_width,
                          std::int32_t window_height) {
  framebuffer_width_ = framebuffer_width;
  framebuffer_height_ = framebuffer_height;
  window_width_ = window_width;
  window_height_ = window_height;
  cache_.reset();
}

void UiDisplay::set_scales(float ui_scale, float text_scale) {
  ui_scale_ = ui_scale;
  text_scale_ = text_scale;
  cache_.reset();
}

std::pair<float, float> UiDisplay::density_for(std::int32_t width, std::int32_t height, bool native_only) {
  // One entry is kept, so alternating between two surface sizes recomputes every time.
  if (cache_ && cache_->width == width && cache_->height == height && cache_->native_only == native_only) {
    return {cache_->density, cache_->text_density};
  }
  using veva_varu::numeric::i128_to_f32;

  // A surface the size of the stored framebuffer is the window, in logical
  // units the window's size.
  const bool stored = framebuffer_width_ > 0 && framebuffer_height_ > 0 && window_width_ > 0 && window_height_ > 0;
  const bool is_framebuffer = stored && width == framebuffer_width_ && height == framebuffer_height_;
  const std::int32_t logical_width = is_framebuffer ? window_width_ : width;
  const std::int32_t logical_height = is_framebuffer ? window_height_ : height;

  float density = 1.0f;
  if (width >= 1 && height >= 1 && logical_width >= 1 && logical_height >= 1) {
    const float across = i128_to_f32(width) / i128_to_f32(logical_width);
    const float down = i128_to_f32(height) / i128_to_f32(logical_height);
    // The smaller axis ratio is used, and never less than 1: a 3840x2160 framebuffer for a
    // 1920x1080 window gives 2.
    const float backing = std::max(std::isnan(down) ? across : std::min(across, down), 1.0f);
    if (native_only) {
      density = std::min(backing, 2.0f);
    } else {
      // Outside native-only mode a large surface also scales up: 2560x1440 that is not the
      // framebuffer has backing 1 but reference 1.33, so density is 1.33.
      const float reference =
          std::min(i128_to_f32(logical_width) / 1920.0f, i128_to_f32(logical_height) / 1080.0f);
      density = std::min(std::max(reference, backing), 2.0f);
    }
  }
  // Applied after the cap of 2, so the final density can reach 4. The finite test comes first
  // because std::clamp would let NaN through.
  density *= std::isfinite(ui_scale_) ? std::clamp(ui_scale_, 0.75f, 2.0f) : 1.0f;
  float text_density = std::isfinite(text_scale_) ? std::clamp(text_scale_, 0.8f, 2.0f) : 1.0f;
  // Written as a negation so that NaN, which fails every comparison, also falls back to 1.
  if (!(density > 0.0f) || std::isinf(density)) {
    density = 1.0f;
    text_density = 1.0f;
  }
  cache_ = Cached{width, height, density, text_density, native_only};
  return {density, text_density};
}

}  // namespace qorv_ui
