#pragma once
// The video writer of a gameplay clip: one H.264 stream in a fragmented MP4
// file, fed with read-back frames that it crops and scales to the output
// size. Used by one thread at a time (the recording worker).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qorv_native::recording {

struct WriterSettings {
  std::string path;            // the partial file, created or truncated
  std::uint32_t width = 0;     // output, even, at least 2
  std::uint32_t height = 0;
  std::uint32_t fps = 30;      // 30 or 60
  std::uint64_t bitrate = 0;   // bits per second
};

// The part of a source image that is fitted to the output: even offsets
// and sizes inside the image.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SourceImage {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  bool bgra = true;
};

class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  // Writes the file's header before the first frame; false with `error` set
  // to the reason's text.
  virtual bool start(std::string& error) = 0;
  // Encodes `image`'s `crop` scaled to the output at `seconds` after the
  // clip's start; false when the frame was not taken.
  virtual bool append(const SourceImage& image, const CropRect& crop, double seconds) = 0;
  // Drains the encoder and completes the file; false with `error` set.
  virtual bool finish(std::string& error) = 0;
  // Abandons the file as it stands (closed, not deleted).
  virtual void cancel() = 0;
  // The scaler's name for the geometry line ("swscale-crop").
  virtual const char* fit_name() const = 0;
};

// Opens the writer: null with `error` set to "Cannot create MP4 writer:
// {reason}", "The hardware video encoder rejected this recording preset."
// or "The bounded video fit stage is unavailable.".
std::unique_ptr<VideoWriter> open_video_writer(const WriterSettings& settings, std::string& error);

}  // namespace qorv_native::recording
