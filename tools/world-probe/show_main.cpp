// world-show [--assets DIR] [--frames N] --camera EX,EY,EZ,TX,TY,TZ SCRIPT [-- GAME-OPTIONS]
// A product of its own in the desktop host (Game's entry, with GAME-OPTIONS
// as Game's command line) that runs a world-probe script once and then
// draws the world it leaves: every frame the world presentation publishes
// itself (`WorldPresentation::publish`) into the product's presentation
// store, seen from the fixed camera and lit by one directional light. The
// product asks the host to exit after N frames (3). At exit it prints the
// probe's output and "[world-show] publish=CODE" (the last publication's
// result). See docs/world-probe.md.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "probe.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/scene_light.h"
#include "qorv_tool/tool_io.h"
#include "script.h"

namespace {

namespace qp = qorv_presentation;
namespace cap = qorv_host_api::capability;

constexpr std::string_view kTool = "world-show";
constexpr std::string_view kSynopsis =
    "world-show [--assets DIR] [--frames N] --camera EX,EY,EZ,TX,TY,TZ SCRIPT [-- GAME-OPTIONS]";
// 4 MiB, the most that is read of a script.
constexpr std::size_t kScriptLimit = 4u << 20;
constexpr std::uint64_t kMostFrames = 100'000;
constexpr std::uint32_t kCanvasWidth = 1280;
constexpr std::uint32_t kCanvasHeight = 720;

// What the command line hands the product (the host builds it in place).
struct Show {
  std::filesystem::path assets = "assets";
  std::uint64_t frames = 3;
  qp::Camera camera;
  std::vector<world_probe::Command> script;
};

// Must be filled before the product entry runs: the product's session takes the assets path while
// it is being constructed, and the script, camera and frame count are read from here later.
Show g_show;

// Reads exactly six comma-separated numbers, eye first and then target, and gives nothing for any
// other text. The field of view and the clip planes are fixed here.
std::optional<qp::Camera> camera_option(std::string_view text) {
  std::array<float, 6> v{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The last number has no comma after it, so the failed search is cut back to the end of the
    // text.
    const std::size_t end = std::min(text.find(',', at), text.size());
    const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, v[i]);
    // The number must fill its whole field, which refuses "1.5x" and an empty field. The finite
    // check is needed because from_chars also accepts "inf" and "nan".
    if (ec != std::errc{} || ptr != text.data() + end || !std::isfinite(v[i])) return std::nullopt;
    // A comma must follow each of the first five numbers and none the sixth. "1,2,3" fails at the
    // third, where the text ends too early; a seventh number or a trailing comma fails at the
    // sixth.
    if ((i + 1 < v.size()) != (end < text.size())) return std::nullopt;
    at = end + 1;
  }
  qp::Camera camera;
  camera.eye = {v[0], v[1], v[2]};
  camera.target = {v[3], v[4], v[5]};
  camera.vertical_fov_degrees = 50.0f;
  camera.near = 0.1f;
  camera.far = 2000.0f;
  if (!camera.is_valid()) return std::nullopt;
  return camera;
}

// The host drives this as the application and reads its frames through the presentation interface.
// The script runs once in initialize, each update composes a new frame from the world left behind,
// and shutdown prints what was gathered.
class WorldShow final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override {
    // The script's frames run the cosmetic debris world on the desktop
    // host's physics.
    session_.use_physics(host);
    // The first command that fails ends the run, and initialize reports the failure to the host.
    for (const world_probe::Command& command : g_show.script) {
      if (session_.run(command) != 0) return std::unexpected(1u);
    }
    return {};
  }
  // Ignores both time arguments, so the script's world isn't advanced here. The camera and the
  // light go into the draft first, then the world adds itself, and only then is the draft
  // published to the store. A failure before that point returns without publishing or counting the
  // frame.
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    const auto input = session_.publish_input();
    if (!input) return std::unexpected(1u);
    auto draft = store_.begin(kCanvasWidth, kCanvasHeight, 1.0f);
    if (!draft) return std::unexpected(1u);
    if (!draft->set_camera(g_show.camera)) return std::unexpected(1u);
    qp::SceneLight sun;
    sun.id = 1;
    sun.kind = static_cast<std::uint8_t>(qp::LightKind::Directional);
    sun.direction = {-0.4f, -1.0f, -0.3f};
    sun.intensity = 2.0f;
    if (!draft->push_light(sun)) return std::unexpected(1u);
    const auto published = session_.world().publish(*draft, *input);
    // A refused world publication doesn't stop the show: the code is kept for the closing line,
    // and the draft is still published and counted. Each frame overwrites the code, so a later
    // success hides an earlier failure.
    last_code_ = published ? 0u : published.error();
    draft->publish();
    // Counts before comparing, so with the default of 3 the exit is requested in the third update.
    // Should the host run further updates, the request is repeated.
    if (++frame_ >= g_show.frames) host.request_exit();
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {
    std::fwrite(out_.text().data(), 1, out_.text().size(), stdout);
    std::printf("[world-show] publish=%u\n", last_code_);
    std::fflush(stdout);
  }
  const qp::PresentationFrame* published_presentation() const override { return &store_.frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  // Declared before the session, which is given this object in its initializer; members are built
  // in declaration order.
  world_probe::Output out_;
  world_probe::Session session_{out_, g_show.assets};
  qp::PresentationStore store_ =
      qp::PresentationStore::new_with_particle_emitters(qp::PresentationCapacity{8192, 64, 16, 16}, 512);
  std::uint64_t frame_ = 0;
  std::uint32_t last_code_ = 0;
};

// The exit capability goes with request_exit in update, and the physics one with the host handed
// to the session in initialize.
constexpr qorv_entry_abi::ApplicationDescriptor kDescriptor{
    "qorv-world-show", "Vortanis World Show", cap::kInputSnapshot | cap::kExitRequest | cap::kPhysics,
    qorv_entry_abi::kKindWindowedClient};

// Checks the command line and parses the whole script before entering the host, so a malformed
// script is refused without starting the product.
int run(int argc, char** argv) {
  std::vector<std::string> game{"Game"};
  std::optional<std::string> script_path;
  bool has_camera = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      // Everything after the separator goes to the game unread, even words that look like this
      // tool's options.
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    const bool valued = option == "--assets" || option == "--frames" || option == "--camera";
    if (valued) {
      if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
      const std::string_view value = argv[++i];
      if (option == "--assets") {
        g_show.assets = std::string(value);
      } else if (option == "--frames") {
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), g_show.frames);
        // The whole value must be a number from 1 to 100000: "3x" leaves a character over, and
        // "-1" isn't accepted for an unsigned type.
        if (ec != std::errc{} || ptr != value.data() + value.size() || g_show.frames == 0 ||
            g_show.frames > kMostFrames) {
          return qorv_tool::usage(kSynopsis);
        }
      } else {
        const auto camera = camera_option(value);
        if (!camera) return qorv_tool::usage(kSynopsis);
        g_show.camera = *camera;
        has_camera = true;
      }
      continue;
    }
    // A second script path is refused, as is any other word starting with a dash.
    if (script_path || option.starts_with("-")) return qorv_tool::usage(kSynopsis);
    script_path = std::string(option);
  }
  if (!script_path || !has_camera) return qorv_tool::usage(kSynopsis);
  const auto text = qorv_tool::read_bounded_text(*script_path, kScriptLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  auto script = world_probe::parse_script(*text);
  if (!script) return qorv_tool::fail(kTool, world_probe::message(script.error()), qorv_tool::kExitRefused);
  g_show.script = std::move(*script);
  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<WorldShow>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  qorv_entry_abi::EntryConstructor constructor;
  // The callback table is passed as a bare pointer, so it has to stay a local of this function,
  // alive until the entry returns.
  return qorv_entry_abi::run_product_entry<WorldShow>(game, kDescriptor, constructor, presentation.data(), nullptr,
                                                       &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
