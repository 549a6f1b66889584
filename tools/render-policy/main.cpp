// render-policy: the renderer's CPU policies from the command line, without a
// window or device (docs/render-policy.md).
//
//   render-policy quality --request NAME --max2d N --local-bytes N
//       --hdr-format 0|1 --blit 0|1 --depth-sampled 0|1 --samplers N
//       --framebuffer WxH [--editor] [--bloom-off] [--shadows-off]
//       the render-quality policy over these device facts, the request read
//       as start-up reads QORV_RENDER_QUALITY:
//       `requested=<tier> automatic=<tier> tier=<tier> hdr=<0|1> bloom=<mode>
//        bloomLevels=<n> bloomBytes=<n> shadowMapSize=<n> features=0x<hex>
//        fallback=0x<hex> sceneScale=<s> sceneExtent=<w>x<h>`
//   render-policy lod --class C --distance D --previous P [--hysteresis]
//       the level of detail of an entity whose bounding sphere (radius 0)
//       lies D from the camera: `tier=<n> changed=<0|1> held=<0|1>
//       fallback=<0|1> cull=<0|1>`
//   render-policy camera [--fov F] [--aspect A] [--near N] [--far F]
//       the default camera's projection with these lens settings: its 16
//       entries, column-major, shortest round-trip floats on one line
//   render-policy settings FILE [--save INDEX]
//       settings.ini at FILE as the game reads it: `quality=<n> camera=<n>
//       valid=<0|1> source=<text>`; with --save, the save's answer
//       `saved=<0|1|2|3>` after the save's own line, exit 1 unless 1 or 2
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_native/camera.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/render_lod.h"
#include "qorv_native/render_quality.h"
#include "qorv_native/renderer_capability_manifest.h"
#include "qorv_tool/tool_io.h"

namespace {

using namespace qorv_native;

constexpr std::string_view kTool = "render-policy";
// One synopsis serves each subcommand, so a bad option to any of them prints the whole text. The
// option names are spelled again in the Options::read lists below, and the two have to be kept in
// step by hand.
constexpr std::string_view kSynopsis =
    "render-policy quality --request NAME --max2d N --local-bytes N --hdr-format 0|1 --blit 0|1 "
    "--depth-sampled 0|1 --samplers N --framebuffer WxH [--editor] [--bloom-off] [--shadows-off] | "
    "lod --class C --distance D --previous P [--hysteresis] | camera [--fov F] [--aspect A] [--near N] [--far F] | "
    "settings FILE [--save INDEX]";

// Inclusive limit for the width and the height separately: 65536 is accepted and 65537 is refused.
constexpr std::uint32_t kMostFramebufferSide = 65536;

// Strict decimal parse for unsigned limits: the whole text has to be digits, so "12x", "-1", "+1"
// and " 1" are all refused, as is a value too large for T or above `most`. Empty text is refused
// too, which lets callers pass "" for a missing option and handle missing and malformed in one
// test.
template <typename T>
std::optional<T> number(std::string_view text, T most) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `end` has to reach the end of the text, because from_chars stops without an error at the first
  // character it cannot use: "12x" gives 12 with `end` on the "x".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

// The same whole-text rule as number(), but with no range: negative values and exponents such as
// "1e-3" pass, and what a value means is left to the caller.
std::optional<float> real(std::string_view text) {
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The result has three states, so callers test the optional for presence and dereference it for
// the value; "0" is a present false, not a missing flag.
std::optional<bool> flag01(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// Options after the subcommand: `valued` ones take one value, `switches`
// none; each at most once.
struct Options {
  // Names and values are views into the command-line text, not copies, so that text has to outlive
  // the Options.
  std::vector<std::pair<std::string_view, std::string_view>> values;
  std::vector<std::string_view> set;

  // Walks the arguments from index `from`, stepping one place for a switch and two for a valued
  // option. For `lod --class 2 --hysteresis --distance 5` from 1, index 1 takes "2", index 3 is a
  // switch and index 4 takes "5". An unknown name, a repeat or a missing value fails the whole
  // read, so callers never see a partial result.
  static std::optional<Options> read(const std::vector<std::string_view>& arguments, std::size_t from,
                                     std::initializer_list<std::string_view> valued,
                                     std::initializer_list<std::string_view> switches = {}) {
    Options options;
    for (std::size_t i = from; i < arguments.size(); ++i) {
      const std::string_view name = arguments[i];
      // Looks only at what has been gathered so far, so the second use of a name is the one that
      // fails. An option given an empty value still counts as present.
      if (options.has(name) || options.find(name)) return std::nullopt;
      bool known = false;
      for (const std::string_view s : switches) {
        if (s == name) {
          options.set.push_back(name);
          known = true;
        }
      }
      if (known) continue;
      for (const std::string_view v : valued) known = known || v == name;
      // The bounds test has to come before the ++i below, which would otherwise read past the last
      // argument.
      if (!known || i + 1 >= arguments.size()) return std::nullopt;
      // The next argument is taken as the value whatever it looks like, which lets "-5" through.
      // In `--distance --hysteresis` the second word becomes the value, and real() then refuses
      // it.
      options.values.emplace_back(name, arguments[++i]);
    }
    return options;
  }

  // Keeps absent (nullopt) apart from present but empty (an empty view); callers that treat both
  // as bad input merge them with value_or("").
  std::optional<std::string_view> find(std::string_view name) const {
    for (const auto& [key, value] : values) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  bool has(std::string_view name) const {
    for (const std::string_view s : set) {
      if (s == name) return true;
    }
    return false;
  }
};

// to_chars without a format writes the fewest characters that read back as the same float,
// whatever the locale. It adds no terminator, hence the string built from the two ends; 32
// characters are more than any float needs in this form.
std::string shortest(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Any mode other than the two named ones prints as "off".
const char* bloom_name(std::uint32_t mode) {
  return mode == render_bloom::kPyramid ? "pyramid" : mode == render_bloom::kThreshold9Tap ? "threshold-9tap" : "off";
}

// Parses each option into an optional first and tests them together once, so nothing is resolved
// or printed unless all eight valued options are present and well formed. The three switches may
// be left out.
int quality(const std::vector<std::string_view>& arguments) {
  const auto options = Options::read(arguments, 1,
                                     {"--request", "--max2d", "--local-bytes", "--hdr-format", "--blit",
                                      "--depth-sampled", "--samplers", "--framebuffer"},
                                     {"--editor", "--bloom-off", "--shadows-off"});
  if (!options) return qorv_tool::usage(kSynopsis);
  const auto request = options->find("--request");
  const auto max2d = number<std::uint32_t>(options->find("--max2d").value_or(""), UINT32_MAX);
  const auto memory = number<std::uint64_t>(options->find("--local-bytes").value_or(""), UINT64_MAX);
  const auto hdr = flag01(options->find("--hdr-format").value_or(""));
  const auto blit = flag01(options->find("--blit").value_or(""));
  const auto depth = flag01(options->find("--depth-sampled").value_or(""));
  const auto samplers = number<std::uint32_t>(options->find("--samplers").value_or(""), UINT32_MAX);
  const std::string_view framebuffer = options->find("--framebuffer").value_or("");
  // Clamping turns "not found" into the text's length. "1280x720" splits at 4 into "1280" and
  // "720"; "1280" alone also gives 4, and the second clamp holds the height's start at 4 instead
  // of 5, since substr throws when it starts past the end. "1x2x3" fails because the height "2x3"
  // is not all digits.
  const std::size_t by = std::min(framebuffer.find('x'), framebuffer.size());
  const auto width = number<std::uint32_t>(framebuffer.substr(0, by), kMostFramebufferSide);
  // Without an "x" the height is empty and refused.
  const auto height = number<std::uint32_t>(framebuffer.substr(std::min(by + 1, framebuffer.size())),
                                            kMostFramebufferSide);
  // These test presence, not value: a 0 for a limit, a side or a flag passes.
  if (!request || !max2d || !memory || !hdr || !blit || !depth || !samplers || !width || !height) {
    return qorv_tool::usage(kSynopsis);
  }

  // The facts as the capability manifest holds them.
  RendererCapabilityManifest manifest;
  // The two options set separate bits, so they combine freely: both give 0x1C81, blit alone 0xC00,
  // neither 0.
  manifest.rgba16f.optimalTilingFeatures = (*hdr ? 0x1081u : 0u) | (*blit ? 0xC00u : 0u);
  manifest.depthFormat.optimalTilingFeatures = *depth ? 0x1u : 0u;
  manifest.properties.limits.maxImageDimension2D = *max2d;
  manifest.properties.limits.maxPerStageDescriptorSamplers = *samplers;
  manifest.largestDeviceLocalHeapBytes = *memory;
  // A string_view promises no terminator, so the name is copied to get a C string for the parser.
  const std::string name(*request);
  const RenderQualityRequestedTier requested = renderQualityParseRequest(name.c_str());
  RenderQualityRequest r;
  // Holds a pointer to the local manifest, which has to be filled in and still alive when the
  // policy is resolved.
  r.capabilities = &manifest;
  r.requestedTier = requested.tier;
  r.adaptive = requested.adaptive ? 1 : 0;
  r.editor = options->has("--editor") ? 1 : 0;
  r.bloomDisabled = options->has("--bloom-off") ? 1 : 0;
  r.shadowsDisabled = options->has("--shadows-off") ? 1 : 0;
  r.framebufferWidth = *width;
  r.framebufferHeight = *height;
  RenderQualityPolicy p;
  resolveRenderQualityPolicy(&p, &r);
  // Derived from the resolved policy, so it has to follow the call above.
  const RenderSceneExtent scene = renderQualitySceneExtent(&p, *width, *height);
  std::printf(
      "requested=%s automatic=%s tier=%s hdr=%u bloom=%s bloomLevels=%u bloomBytes=%llu shadowMapSize=%u "
      "features=0x%08x fallback=0x%08x sceneScale=%.3f sceneExtent=%ux%u\n",
      renderQualityTierName(p.requestedTier), renderQualityTierName(p.automaticTier), renderQualityTierName(p.tier),
      static_cast<unsigned>(p.hdr), bloom_name(p.bloomMode), p.bloomLevels,
      static_cast<unsigned long long>(p.bloomBytes), p.shadowMapSize, p.features, p.fallback,
      static_cast<double>(p.sceneScale), scene.width, scene.height);
  return qorv_tool::kExitOk;
}

int lod(const std::vector<std::string_view>& arguments) {
  const auto options = Options::read(arguments, 1, {"--class", "--distance", "--previous"}, {"--hysteresis"});
  if (!options) return qorv_tool::usage(kSynopsis);
  const auto lodClass = number<std::uint32_t>(options->find("--class").value_or(""), UINT32_MAX);
  const auto distance = real(options->find("--distance").value_or(""));
  const auto previous = number<std::uint32_t>(options->find("--previous").value_or(""), UINT32_MAX);
  if (!lodClass || !distance || !previous) return qorv_tool::usage(kSynopsis);
  const float camera[3] = {0.0f, 0.0f, 0.0f};
  // With the camera at the origin, placing the centre on one axis makes its distance exactly the
  // number given: 25 puts it at (25, 0, 0).
  const float centre[3] = {*distance, 0.0f, 0.0f};
  RenderLodState state;
  renderLodSelect(&state, *lodClass, camera, centre, *previous, options->has("--hysteresis"), 0.0f);
  std::printf("tier=%u changed=%u held=%u fallback=%u cull=%u\n", state.tier, static_cast<unsigned>(state.changed),
              static_cast<unsigned>(state.held), static_cast<unsigned>(state.fallback),
              static_cast<unsigned>(state.cull));
  return qorv_tool::kExitOk;
}

// Starts from a fresh camera's own lens values and overwrites only those named on the command
// line, so with no options it prints the default projection.
int camera(const std::vector<std::string_view>& arguments) {
  const auto options = Options::read(arguments, 1, {"--fov", "--aspect", "--near", "--far"});
  if (!options) return qorv_tool::usage(kSynopsis);
  NativeCamera c;
  // Same order as `names` below; the loop pairs the two arrays by index.
  float values[4] = {c.fieldOfView, c.aspectRatio, c.nearPlane, c.farPlane};
  const std::string_view names[] = {"--fov", "--aspect", "--near", "--far"};
  for (int i = 0; i < 4; ++i) {
    if (const auto text = options->find(names[i])) {
      const auto value = real(*text);
      // Text that is not a number stops here with the usage message; a number out of range goes on
      // to the setters.
      if (!value) return qorv_tool::usage(kSynopsis);
      values[i] = *value;
    }
  }
  // Through the setters, which keep the defaults for what they refuse.
  setCameraFieldOfView(&c, values[0]);
  setCameraAspectRatio(&c, values[1]);
  // Near and far are set together, so giving only --near passes the default far plane with it.
  setCameraClipPlanes(&c, values[2], values[3]);
  // Comes after all the setters and before the projection is read, so that the printed matrix
  // reflects the new settings.
  applyCameraChanges(&c);
  std::string line;
  for (int i = 0; i < 16; ++i) line += (i > 0 ? " " : "") + shortest(c.projection[i]);
  std::printf("%s\n", line.c_str());
  return qorv_tool::kExitOk;
}

int settings(const std::vector<std::string_view>& arguments) {
  if (arguments.size() < 2) return qorv_tool::usage(kSynopsis);
  // Options start at 2 because index 1 is the path, taken as it stands even if it begins with
  // dashes.
  const auto options = Options::read(arguments, 2, {"--save"});
  if (!options) return qorv_tool::usage(kSynopsis);
  const std::string path(arguments[1]);
  // The save and load calls below take no path, so the file has to be configured before either of
  // them.
  if (!graphicsPreferencesConfigure(path.c_str())) return qorv_tool::fail(kTool, path + ": path too long", 2);
  if (const auto text = options->find("--save")) {
    const auto index = number<std::uint32_t>(*text, UINT32_MAX);
    if (!index) return qorv_tool::usage(kSynopsis);
    // The index has only been checked to fit 32 bits; whether it is acceptable is told by the
    // returned code, which is printed even when the exit status reports a refusal.
    const std::uint32_t saved = graphicsPreferencesSaveQuality(*index);
    std::printf("saved=%u\n", saved);
    return saved == graphics_save::kSaved || saved == graphics_save::kUnchanged ? qorv_tool::kExitOk
                                                                                  : qorv_tool::kExitRefused;
  }
  GraphicsPreferences p;
  // Has to precede the print: the quality and source come from calls that take no argument, and
  // only the camera and validity are read from `p`.
  loadPreferences(&p);
  std::printf("quality=%u camera=%u valid=%u source=%s\n", graphicsPreferencesGetQuality(), p.cameraView,
              p.valid ? 1u : 0u, graphicsPreferencesRequestSource());
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  // Skips the program name, so arguments[0] is the subcommand and the handlers read their own
  // arguments from index 1.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // Guards the arguments[0] reads below, which need at least one element.
  if (arguments.empty()) return qorv_tool::usage(kSynopsis);
  if (arguments[0] == "quality") return quality(arguments);
  if (arguments[0] == "lod") return lod(arguments);
  if (arguments[0] == "camera") return camera(arguments);
  if (arguments[0] == "settings") return settings(arguments);
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
