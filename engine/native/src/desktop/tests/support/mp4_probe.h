#pragma once
// What the recording tests read back from a clip: ffprobe's view of its
// video stream and packets, and its pictures decoded by ffmpeg. Also the
// pictures the tests and the kill target feed the writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace recording_test {

struct ClipFacts {
  bool read = false;  // ffprobe found a video stream
  std::string codec;  // "h264"
  std::string profile;
  std::string pixel_format;
  int width = 0;
  int height = 0;
  double duration = 0.0;  // seconds, the container's
  int packets = 0;
  std::vector<bool> key_packets;  // one per packet, in order
};

// ffprobe's reading of the file at `path`.
ClipFacts probe_clip(const std::string& path);

// The first picture of the clip as 8-bit RGB rows (empty when it cannot be
// decoded).
std::vector<std::uint8_t> first_picture_rgb(const std::string& path);

// A BGRA or RGBA picture of `width` x `height`, rows packed.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A picture whose content moves with `frame`: a smooth gradient.
Picture gradient_picture(std::uint32_t width, std::uint32_t height, std::uint32_t frame);
// Fills `picture` with fresh noise from `state` (a xorshift state, never 0):
// the costliest content for the encoder, which makes large files fast.
void fill_noise(Picture& picture, std::uint64_t& state);

}  // namespace recording_test
