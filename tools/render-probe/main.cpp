// render-probe: the renderer on the real window and device, from the command
// line. Runs in build/, whose assets/ is the runtime asset root.
//
//   render-probe frames N [--resize-at F W H]
//       N frames of the built-in composition (primary, post-process and
//       display stages), each from image acquisition to the command pool
//       reset; before frame F the window is resized to W x H. The renderer
//       prints its own lines; the last line, after the renderer is torn down:
//       `render-probe frames=<n> generation=<g> extent=<w>x<h>
//        liveAllocations=<n> liveDescriptorSets=<n>`
//   render-probe upload --bytes N [--chunk C] [--allowance A]
//       one staged buffer upload of N bytes (chunks of C, default 65,536;
//       A bytes per step, default N) read back from the device:
//       `upload bytes=<n> steps=<submitting steps> equal=<0|1>`
//   render-probe upload-image --width W --height H --levels L [--staging-pixels P]
//       one staged RGBA8 upload of a mip chain (P pixels of staging, default
//       the whole chain): `image-upload bytes=<n> steps=<n> equal=<0|1>`
//
// A refused upload prints `upload refused` (`image-upload refused`) and exits
// 1; a renderer failure prints its line on standard error and exits 1.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_native/render_probe.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "render-probe";
constexpr std::string_view kSynopsis =
    "render-probe frames N [--resize-at F W H] | upload --bytes N [--chunk C] [--allowance A] | "
    "upload-image --width W --height H --levels L [--staging-pixels P]";

constexpr std::uint32_t kMostFrames = 100000;
constexpr std::uint32_t kMostWindowSide = 8192;
constexpr std::uint64_t kMostUploadBytes = std::uint64_t{1} << 30;
constexpr std::uint32_t kMostImageSide = 16384;

template <typename T>
std::optional<T> number(std::string_view text, T least, T most) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// Named options after the subcommand, each with one value.
struct Options {
  std::vector<std::pair<std::string_view, std::string_view>> values;

  static std::optional<Options> read(const std::vector<std::string_view>& arguments, std::size_t from,
                                     std::initializer_list<std::string_view> known) {
    Options options;
    for (std::size_t i = from; i < arguments.size(); i += 2) {
      bool isKnown = false;
      for (const std::string_view name : known) isKnown = isKnown || arguments[i] == name;
      if (!isKnown || i + 1 >= arguments.size() || options.find(arguments[i])) return std::nullopt;
      options.values.emplace_back(arguments[i], arguments[i + 1]);
    }
    return options;
  }

  std::optional<std::string_view> find(std::string_view name) const {
    for (const auto& [key, value] : values) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

int frames(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 2 && arguments.size() != 6) return qorv_tool::usage(kSynopsis);
  const auto count = number<std::uint32_t>(arguments[1], 1, kMostFrames);
  if (!count) return qorv_tool::usage(kSynopsis);
  qorv_native::RenderProbeFramesRequest request;
  request.frames = *count;
  if (arguments.size() == 6) {
    const auto at = number<std::uint32_t>(arguments[3], 0, *count - 1);
    const auto width = number<std::uint32_t>(arguments[4], 1, kMostWindowSide);
    const auto height = number<std::uint32_t>(arguments[5], 1, kMostWindowSide);
    if (arguments[2] != "--resize-at" || !at || !width || !height) return qorv_tool::usage(kSynopsis);
    request.resize = true;
    request.resizeAt = *at;
    request.width = *width;
    request.height = *height;
  }
  const qorv_native::RenderProbeFramesResult result = qorv_native::renderProbeFrames(request);
  if (!result.failure.empty()) return qorv_tool::fail(kTool, result.failure, qorv_tool::kExitRefused);
  std::printf("render-probe frames=%u generation=%u extent=%ux%u liveAllocations=%llu liveDescriptorSets=%llu\n",
              result.frames, result.generation, result.width, result.height,
              static_cast<unsigned long long>(result.liveAllocations),
              static_cast<unsigned long long>(result.liveDescriptorSets));
  return qorv_tool::kExitOk;
}

int report(std::string_view name, const qorv_native::RenderProbeUploadResult& result) {
  if (!result.failure.empty()) return qorv_tool::fail(kTool, result.failure, qorv_tool::kExitRefused);
  if (result.refused) {
    std::printf("%.*s refused\n", static_cast<int>(name.size()), name.data());
    return qorv_tool::kExitRefused;
  }
  std::printf("%.*s bytes=%llu steps=%u equal=%d\n", static_cast<int>(name.size()), name.data(),
              static_cast<unsigned long long>(result.bytes), result.steps, result.equal ? 1 : 0);
  return result.equal ? qorv_tool::kExitOk : qorv_tool::kExitRefused;
}

int upload(const std::vector<std::string_view>& arguments) {
  const auto options = Options::read(arguments, 1, {"--bytes", "--chunk", "--allowance"});
  if (!options || !options->find("--bytes")) return qorv_tool::usage(kSynopsis);
  const auto bytes = number<std::uint64_t>(*options->find("--bytes"), 1, kMostUploadBytes);
  const auto chunk = number<std::uint64_t>(options->find("--chunk").value_or("65536"), 1, kMostUploadBytes);
  const auto allowance =
      options->find("--allowance") ? number<std::uint64_t>(*options->find("--allowance"), 1, kMostUploadBytes) : bytes;
  if (!bytes || !chunk || !allowance) return qorv_tool::usage(kSynopsis);
  return report("upload", qorv_native::renderProbeBufferUpload(*bytes, *chunk, *allowance));
}

int upload_image(const std::vector<std::string_view>& arguments) {
  const auto options = Options::read(arguments, 1, {"--width", "--height", "--levels", "--staging-pixels"});
  if (!options || !options->find("--width") || !options->find("--height") || !options->find("--levels")) {
    return qorv_tool::usage(kSynopsis);
  }
  const auto width = number<std::uint32_t>(*options->find("--width"), 1, kMostImageSide);
  const auto height = number<std::uint32_t>(*options->find("--height"), 1, kMostImageSide);
  const auto levels = number<std::uint32_t>(*options->find("--levels"), 1, 32);
  if (!width || !height || !levels) return qorv_tool::usage(kSynopsis);
  // Default: room for the whole chain at once.
  std::uint64_t staging = std::uint64_t{*width} * *height * 2;
  if (const auto text = options->find("--staging-pixels")) {
    const auto pixels = number<std::uint64_t>(*text, 1, kMostUploadBytes);
    if (!pixels) return qorv_tool::usage(kSynopsis);
    staging = *pixels;
  }
  return report("image-upload", qorv_native::renderProbeImageUpload(*width, *height, *levels, staging));
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return qorv_tool::usage(kSynopsis);
    if (arguments[0] == "frames") return frames(arguments);
    if (arguments[0] == "upload") return upload(arguments);
    if (arguments[0] == "upload-image") return upload_image(arguments);
    return qorv_tool::usage(kSynopsis);
  });
}
