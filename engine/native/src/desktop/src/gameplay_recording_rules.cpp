// The recorder's plain rules: the start request, the crop of a frame, the
// output size and bitrate, the game-audio treatment and message texts.
#include <algorithm>
#include <cmath>

#include "qorv_native/gameplay_recording_controller.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_native {
namespace {

namespace vn = veva_varu::numeric;

// The largest even integer not above `value` (which is finite and not
// negative).
std::int64_t even_floor(double value) {
  const std::int64_t whole = static_cast<std::int64_t>(vn::f64_to_usize_saturating(std::floor(value)));
  return whole - (whole % 2);
}

// 2 x round(value / 2), 0 when `value` is below 2.
std::int64_t even_round(double value) {
  // The negated test also sends NaN to 0. From 2 upwards halves round up, so 5 gives 6 and 4.9
  // gives 4.
  if (!(value >= 2.0)) return 0;
  return 2 * static_cast<std::int64_t>(vn::f64_to_usize_saturating(std::floor(value * 0.5 + 0.5)));
}

// Rounds down to an even size between 2 and 0xFFFFFFFE, the largest even 32-bit value, so an
// output edge is never zero or odd.
std::uint32_t even_size(double value) {
  const std::size_t whole = std::max<std::size_t>(2, vn::f64_to_usize_saturating(std::floor(value)));
  return static_cast<std::uint32_t>(std::min<std::size_t>(whole - (whole % 2), 0xFFFFFFFEu));
}

struct Box {
  double width;
  double height;
};
// Indexed by the config's `resolution`, so the order matters and a new entry needs the limits of 2
// elsewhere in these rules changed too.
constexpr Box kResolutionBoxes[] = {{1280.0, 720.0}, {1920.0, 1080.0}, {3840.0, 2160.0}};

}  // namespace

// `words` must hold at least six values in the field order of the struct. Their ranges are not
// checked here but in gameplayRecordingConfigIsValid.
std::optional<GameplayRecordingConfig> gameplayRecordingConfigFromWords(const std::uint32_t* words) {
  if (words == nullptr) return std::nullopt;
  return GameplayRecordingConfig{words[0], words[1], words[2], words[3], words[4], words[5]};
}

bool gameplayRecordingConfigIsValid(const GameplayRecordingConfig* config) {
  if (config == nullptr) return false;
  const GameplayRecordingConfig& c = *config;
  const bool minutes = c.maxMinutes == 15 || c.maxMinutes == 30 || c.maxMinutes == 60 || c.maxMinutes == 120;
  return c.resolution <= 2 && (c.fps == 30 || c.fps == 60) && c.quality <= 1 && c.audio <= 1 && c.cursor <= 1 &&
         minutes;
}

// Scales the rectangle to pixels, snaps it to even numbers and, where its shape is not `aspect`,
// trims one side. With scale 1 and a 16:9 aspect, 1280 x 748 at 0,0 becomes 1280 x 720 at 0,28:
// the surplus height comes off the top. An unusable result is refused, not clamped.
std::optional<recording::CropRect> contentRectCandidate(const GameplayRecordingRect& rect, std::size_t width,
                                                        std::size_t height, double scale, double aspect) {
  if (!std::isfinite(scale) || !(scale > 0.0) || !std::isfinite(aspect) || !(aspect > 0.0)) return std::nullopt;
  const double xs = rect.x * scale;
  const double ys = rect.y * scale;
  const double ws = rect.width * scale;
  const double hs = rect.height * scale;
  if (!std::isfinite(xs) || !std::isfinite(ys) || !std::isfinite(ws) || !std::isfinite(hs)) return std::nullopt;
  if (xs < 0.0 || ys < 0.0 || !(ws > 0.0) || !(hs > 0.0)) return std::nullopt;
  std::int64_t p = even_floor(xs);
  std::int64_t q = even_floor(ys);
  std::int64_t w = even_floor(ws);
  std::int64_t h = even_floor(hs);
  const double content_aspect = ws / hs;
  // The tolerance is relative, 0.2 percent, so small rounding differences in the rectangle do not
  // trigger a trim.
  if (std::fabs(content_aspect / aspect - 1.0) > 0.002) {
    if (aspect > content_aspect) {
      h = even_round(vn::i64_to_f64(w) / aspect);
      const double top = ys + hs - vn::i64_to_f64(h);
      if (top < 0.0) return std::nullopt;  // the content is too short to keep its bottom edge
      q = even_floor(top);
    } else {
      // Too wide: `p` stays as it is, so the surplus comes off the right edge.
      w = even_round(vn::i64_to_f64(h) * aspect);
    }
  }
  const auto image_w = static_cast<std::int64_t>(width);
  const auto image_h = static_cast<std::int64_t>(height);
  // The position is checked before the subtraction, so the remaining space is positive when it is
  // compared with the size.
  if (w < 2 || h < 2 || p >= image_w || q >= image_h || image_w - p < w || image_h - q < h) return std::nullopt;
  // The crop must cover at least half of the image. In 1920 x 1080, a 1280 x 720 crop is refused.
  if (2 * w * h < image_w * image_h) return std::nullopt;
  return recording::CropRect{static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q),
                             static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

// Tries the rectangle both as pixels and as units to be multiplied by `scale`, and takes the
// larger valid crop, the unscaled one on a tie. For 1280 x 720 in a 2560 x 1440 image at scale 2,
// the unscaled reading covers only a quarter and fails, so the scaled one wins. On failure `out`
// is left untouched.
bool gameplayRecordingResolveContentRect(const GameplayRecordingRect& rect, std::size_t width, std::size_t height,
                                         recording::CropRect* out, double scale, double aspect) {
  if (out == nullptr || width < 2 || height < 2) return false;
  const auto plain = contentRectCandidate(rect, width, height, 1.0, aspect);
  const auto scaled = contentRectCandidate(rect, width, height, scale, aspect);
  const auto area = [](const recording::CropRect& r) { return std::uint64_t{r.width} * r.height; };
  if (scaled && (!plain || area(*scaled) > area(*plain))) {
    *out = *scaled;
    return true;
  }
  if (!plain) return false;
  *out = *plain;
  return true;
}

GameplayRecordingOutputSize gameplayRecordingOutputSize(const GameplayRecordingWindowSize& window,
                                                        std::uint32_t resolution) {
  const double scale = std::isfinite(window.scale) && window.scale > 0.0 ? window.scale : 1.0;
  const double w = std::isfinite(window.width) ? std::max(2.0, window.width * scale) : 2.0;
  const double h = std::isfinite(window.height) ? std::max(2.0, window.height * scale) : 2.0;
  const Box box = kResolutionBoxes[std::min<std::uint32_t>(resolution, 2)];
  // The 1.0 prevents enlarging. A 3000 x 2160 window in the 1920 x 1080 box gets min(0.64, 0.5),
  // so 1500 x 1080.
  const double fit = std::min({box.width / w, box.height / h, 1.0});
  // The box's own edge where it binds, so that 3200 x 0.6 is 1920 and not a
  // rounding below it.
  const double out_w = box.width / w == fit ? box.width : w * fit;
  const double out_h = box.height / h == fit ? box.height : h * fit;
  return {even_size(out_w), even_size(out_h)};
}

std::uint64_t gameplayRecordingBitrate(std::uint32_t width, std::uint32_t height,
                                       const GameplayRecordingConfig& config) {
  // Judged by the real output size, so a small window gets the lower rates even at a high
  // `resolution`.
  const bool small = width <= 1280 && height <= 720;
  const bool high = config.quality == 1;
  const bool fast = config.fps == 60;
  double mbit = small ? (high ? (fast ? 10.0 : 7.0) : (fast ? 6.0 : 4.0))
                      : (high ? (fast ? 18.0 : 12.0) : (fast ? 10.0 : 7.0));
  if (!small && config.resolution == 2) {
    const double pixels = vn::usize_to_f64(std::size_t{width} * height);
    // Grows with the area relative to 1920 x 1080 and never drops below the table's rate. 3840 x
    // 2160 at high quality and 60 fps gives 18 x 4 = 72 Mbit/s.
    mbit *= std::clamp(pixels / 2073600.0, 1.0, 4.0);
  }
  return vn::f64_to_usize_saturating(std::floor(mbit * 1000000.0 + 0.5));
}

// Amplifies in place and bends loud samples smoothly towards kCeiling: 0.01 becomes about 0.056,
// but 0.5 only about 0.888. Returns the largest magnitude after the treatment.
float gameplayRecordingNormalizeFloatAudio(float* samples, std::size_t count) {
  if (samples == nullptr) return 0.0f;
  constexpr float kGain = 5.623413f;
  constexpr float kCeiling = 0.8912509f;
  float peak = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    // NaN and infinities become silence, which also keeps them out of the peak.
    const float y = std::isfinite(x) ? kCeiling * std::tanh(kGain * x / kCeiling) : 0.0f;
    samples[i] = y;
    peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

bool gameplayRecordingPcmLayoutIsSupported(const GameplayRecordingPcmLayout& layout) {
  return layout.linear_pcm && layout.is_float && layout.bits_per_channel == 32 && layout.channels >= 1 &&
         layout.channels <= 2 && layout.buffers >= 1 && layout.buffers <= 2;
}

bool gameplayRecordingNormalizePcmBuffers(const GameplayRecordingPcmLayout& layout,
                                          std::span<const GameplayRecordingPcmBuffer> buffers, float& peak) {
  if (!gameplayRecordingPcmLayoutIsSupported(layout) || buffers.size() != layout.buffers) return false;
  // All buffers are checked before the first is changed, so a refusal leaves both the audio and
  // `peak` untouched. A null buffer passes only with zero bytes.
  for (const GameplayRecordingPcmBuffer& b : buffers) {
    if (b.bytes % 4 != 0 || (b.data == nullptr && b.bytes != 0)) return false;
  }
  float largest = 0.0f;
  for (const GameplayRecordingPcmBuffer& b : buffers) {
    largest = std::max(largest, gameplayRecordingNormalizeFloatAudio(static_cast<float*>(b.data), b.bytes / 4));
  }
  peak = largest;
  return true;
}

std::string gameplayRecordingSanitized(const std::string& text, std::size_t capacity) {
  // One byte beyond `capacity` is kept so that the cut below can look at the byte that follows it.
  std::string out = text.substr(0, std::min(text.size(), capacity + 1));
  // Replacing single bytes cannot split a character, as UTF-8 never uses these values inside a
  // longer one. The length stays the same, so "\r\n" becomes two spaces.
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  // At most `capacity` bytes, never inside a character.
  out.resize(veva_varu::utf8::character_start(out, capacity));
  return out;
}

}  // namespace qorv_native
