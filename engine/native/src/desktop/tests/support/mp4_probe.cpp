/*
 * Reads clips by running the ffprobe and ffmpeg command-line tools and parsing their standard
 * output, and makes pictures in memory as input for a recorder. Paths reach the shell only through
 * quoted, and the tools' own error output is discarded.
 */
#include "mp4_probe.h"

#include <sstream>

#include "qorv_testing/process.h"

namespace recording_test {
namespace {

// Single quotes keep the shell from expanding anything in the path. A quote inside it has to close
// the string, add an escaped quote and reopen: it's becomes 'it'\''s'.
std::string quoted(const std::string& path) {
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// Two runs are needed: the first prints key=value lines for the stream and the container, the
// second one line of flags per packet. A key that is not printed leaves its field at the default.
ClipFacts probe_clip(const std::string& path) {
  ClipFacts facts;
  const auto stream = qorv_testing::run_command(
      "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
      "stream=codec_name,profile,pix_fmt,width,height,nb_read_packets:format=duration -of default=nw=1 " +
      quoted(path) + " 2>/dev/null");
  std::istringstream lines(stream.out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "codec_name") {
      facts.codec = value;
      // Set by the codec line alone, because the container's duration does not show that a video
      // stream exists.
      facts.read = true;
    } else if (key == "profile") {
      facts.profile = value;
    } else if (key == "pix_fmt") {
      facts.pixel_format = value;
    } else if (key == "width") {
      facts.width = std::atoi(value.c_str());
    } else if (key == "height") {
      facts.height = std::atoi(value.c_str());
    } else if (key == "nb_read_packets") {
      facts.packets = std::atoi(value.c_str());
    } else if (key == "duration") {
      facts.duration = std::atof(value.c_str());
    }
  }
  const auto packets = qorv_testing::run_command(
      "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + quoted(path) + " 2>/dev/null");
  std::istringstream flags(packets.out);
  for (std::string line; std::getline(flags, line);) {
    // ffprobe puts K first in the flags of a key packet; blank lines are skipped so that they do
    // not count as packets.
    if (!line.empty()) facts.key_packets.push_back(line.front() == 'K');
  }
  return facts;
}

std::vector<std::uint8_t> first_picture_rgb(const std::string& path) {
  const auto decoded = qorv_testing::run_command("ffmpeg -v error -i " + quoted(path) +
                                                 " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  if (decoded.status != 0) return {};
  return std::vector<std::uint8_t>(decoded.out.begin(), decoded.out.end());
}

Picture gradient_picture(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4u)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &picture.pixels[(std::size_t{y} * width + x) * 4u];
      // The casts wrap at 256, so x = 250 in frame 5 gives 260, stored as 4.
      pixel[0] = static_cast<std::uint8_t>(x + frame * 2u);
      pixel[1] = static_cast<std::uint8_t>(y + frame);
      pixel[2] = static_cast<std::uint8_t>((x + y) / 4u);
      pixel[3] = 255;
    }
  }
  return picture;
}

void fill_noise(Picture& picture, std::uint64_t& state) {
  // Each step of the generator fills eight bytes, two pixels. With an odd pixel count the last
  // four bytes keep their old values. The state is the caller's, so the next call continues the
  // sequence instead of repeating it.
  for (std::size_t i = 0; i + 8 <= picture.pixels.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t b = 0; b < 8; ++b) picture.pixels[i + b] = static_cast<std::uint8_t>(state >> (b * 8));
  }
}

}  // namespace recording_test
