// grid-show [--assets DIR] [--arena ID] [--frames N] --camera EX,EY,EZ,TX,TY,TZ FIXTURE [-- GAME-OPTIONS]
// A product of its own in the desktop host (Game's entry, with GAME-OPTIONS
// as Game's command line) that draws a strategic fixture on an arena with
// the real renderer: every frame the arena presentation publishes its whole
// frame (terrain, sky, modules, power routes, the strategic scene of
// towers, hangar cores, turrets and warnings) for the fixture's strategic
// state, seen from the fixed camera. The product asks the host to exit
// after N frames (3). At exit it prints "[grid-show] publish=CODE
// meshes=M emitters=E" (the last publication's result and what its frame
// held). See docs/grid-show.md.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace qp = qorv_presentation;
namespace ap = qorv_game_product::arena_presentation;
namespace ao = qorv_game_product::arena_owner;
namespace cap = qorv_host_api::capability;

constexpr std::string_view kTool = "grid-show";
constexpr std::string_view kSynopsis =
    "grid-show [--assets DIR] [--arena ID] [--frames N] --camera EX,EY,EZ,TX,TY,TZ FIXTURE [-- GAME-OPTIONS]";
// 1u << 20 is 1,048,576 bytes for the fixture; the arena document may take 64 times that,
// 67,108,864 bytes.
constexpr std::size_t kFixtureLimit = 1u << 20;
constexpr std::size_t kArenaLimit = 64u << 20;
constexpr std::uint64_t kMostFrames = 100'000;
constexpr float kFrameDelta = 1.0f / 60.0f;

// What the command line hands the product (the host builds it in place).
struct Show {
  qp::Camera camera;
  std::uint64_t frames = 3;
  std::unique_ptr<ao::GameArenaCandidate> arena;
  std::optional<qorv_protocol::StrategicState> state;
  grid_show::Fixture fixture;
};

// Filled by run() before the host starts, because the host builds GridShow without arguments.
// GridShow dereferences arena and state unchecked, so both must be set before run_product_entry is
// called.
Show g_show;

// Eye first, then target: "645,114,396,300,6,396" looks from (645, 114, 396) at (300, 6, 396). The
// field of view and the clip planes are fixed here, so the text cannot change them.
std::optional<qp::Camera> camera_option(std::string_view text) {
  const auto v = grid_show::parse_numbers<float, 6>(text, ',');
  if (!v) return std::nullopt;
  qp::Camera camera;
  camera.eye = {(*v)[0], (*v)[1], (*v)[2]};
  camera.target = {(*v)[3], (*v)[4], (*v)[5]};
  camera.vertical_fov_degrees = 50.0f;
  camera.near = 0.1f;
  camera.far = 3000.0f;
  // Six finite numbers may still not make a usable camera; is_valid decides, and the caller
  // answers with the usage text.
  if (!camera.is_valid()) return std::nullopt;
  return camera;
}

class GridShow final : public qorv_host_api::ProductApplication, public qorv_entry_abi::ProductPresentation {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override {
    // A visual fixture shows every module, whatever the camera's distance.
    presentation_->config().mode = ap::PresentationMode::VisualFixture;
    if (!presentation_->activate(*g_show.arena)) return std::unexpected(1u);
    if (!presentation_->set_camera(g_show.camera)) return std::unexpected(1u);
    // The marked socket and loose parts stay the same for the whole run, so they are copied once
    // here and update passes the same inputs_ each time.
    inputs_.marked_socket = g_show.fixture.marked_socket;
    inputs_.detached_parts = g_show.fixture.loose_parts;
    return {};
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    // The constant step replaces the host's measured time, so the time handed to the presentation
    // depends on the number of frames and not on the machine's pace. The state is passed by
    // address and must stay in g_show while the product runs.
    const auto published = presentation_->publish(*g_show.arena, &*g_show.state, inputs_, kFrameDelta);
    // A failed publication does not fail the update. Its code is kept for shutdown to print, and a
    // later success puts 0 back, so the printed code speaks for the last frame alone.
    last_code_ = published ? 0u : published.error();
    // The increment counts the current update: with frames = 3 the third call sees 3 >= 3 and asks
    // to exit. With >= a further update asks again instead of running on.
    if (++frame_ >= g_show.frames) host.request_exit();
    return {};
  }
  void shutdown(qorv_host_api::ProductHost&) override {
    const auto& frame = presentation_->store().frame();
    std::printf("[grid-show] publish=%u meshes=%zu emitters=%zu\n", last_code_, frame.meshes.size(),
                frame.particle_emitters.size());
    // Standard output is fully buffered when it is a pipe, so the line is pushed out here and does
    // not wait for the process to end.
    std::fflush(stdout);
  }
  // The frame belongs to presentation_'s store; the pointer must not be used after this object is
  // gone.
  const qp::PresentationFrame* published_presentation() const override { return &presentation_->store().frame(); }
  const qorv_presentation::audio::AudioFrame* published_audio() const override { return nullptr; }

 private:
  std::unique_ptr<ap::ArenaPresentation> presentation_ = std::make_unique<ap::ArenaPresentation>();
  ap::ArenaFrameInputs inputs_;
  std::uint64_t frame_ = 0;
  std::uint32_t last_code_ = 0;
};

constexpr qorv_entry_abi::ApplicationDescriptor kDescriptor{
    "qorv-grid-show", "Vortanis Grid Show", cap::kInputSnapshot | cap::kExitRequest,
    qorv_entry_abi::kKindWindowedClient};

// Lower-case letters, digits and dashes.
bool arena_id(std::string_view id) {
  // The loop below would accept an empty id, as it would find no bad character. The id becomes
  // part of a file name under maps, so '.' and '/' are among the characters that do not pass.
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Reads options, fixture, arena and state in that order and starts the host last, so whatever is
// refused on the way ends the run before the host is entered.
int run(int argc, char** argv) {
  std::vector<std::string> game{"Game"};
  std::filesystem::path assets = "assets";
  std::string arena = "rift-crucible";
  std::optional<std::string> fixture_path;
  bool has_camera = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      // What follows "--" is handed on unread and ends the parsing, so the fixture path has to
      // stand before it.
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    const bool valued = option == "--assets" || option == "--arena" || option == "--frames" || option == "--camera";
    if (valued) {
      if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
      const std::string_view value = argv[++i];
      if (option == "--assets") {
        assets = std::string(value);
      } else if (option == "--arena") {
        if (!arena_id(value)) return qorv_tool::usage(kSynopsis);
        arena = std::string(value);
      } else if (option == "--frames") {
        // With N = 1 the whole text must be one number, so "10,20" is refused. Zero is refused as
        // well: the >= test in update would still draw one frame for it.
        const auto frames = grid_show::parse_numbers<std::uint64_t, 1>(value, ',');
        if (!frames || (*frames)[0] == 0 || (*frames)[0] > kMostFrames) return qorv_tool::usage(kSynopsis);
        g_show.frames = (*frames)[0];
      } else {
        const auto camera = camera_option(value);
        if (!camera) return qorv_tool::usage(kSynopsis);
        g_show.camera = *camera;
        has_camera = true;
      }
      continue;
    }
    // Reached by whatever is not a known option: a first plain word is the fixture path, a second
    // one or an unknown dash option is refused. A path that begins with a dash can be written as
    // "./-name".
    if (fixture_path || option.starts_with("-")) return qorv_tool::usage(kSynopsis);
    fixture_path = std::string(option);
  }
  if (!fixture_path || !has_camera) return qorv_tool::usage(kSynopsis);

  const auto text = qorv_tool::read_bounded_text(*fixture_path, kFixtureLimit);
  if (!text) return qorv_tool::report(kTool, text.error());
  auto fixture = grid_show::parse_fixture(*text);
  if (!fixture) {
    return qorv_tool::fail(kTool, "line " + std::to_string(fixture.error().line) + ": " + fixture.error().reason,
                           qorv_tool::kExitRefused);
  }
  // Kept beside the state built from it, because initialize still reads the marked socket and the
  // loose parts from the fixture.
  g_show.fixture = std::move(*fixture);

  const auto arena_text = qorv_tool::read_bounded_text(assets / "maps" / (arena + ".runtime-arena.json"), kArenaLimit);
  if (!arena_text) return qorv_tool::report(kTool, arena_text.error());
  auto candidate = ao::prepare_candidate(*arena_text, std::nullopt);
  if (!candidate) return qorv_tool::fail(kTool, "the arena " + arena + " did not prepare", qorv_tool::kExitUnreadable);
  g_show.arena = std::move(*candidate);

  // Needs the prepared arena, whose socket count sets the least number of lanes: 17 sockets give
  // at least 17 lanes, even if the fixture names two.
  auto state = grid_show::build_state(g_show.fixture, g_show.arena->prepared.data.sockets.size());
  if (!state) return qorv_tool::fail(kTool, "the fixture's state: " + state.error(), qorv_tool::kExitRefused);
  g_show.state = std::move(*state);

  auto presentation = qorv_entry_abi::PresentationCallbacksV1::presenting<GridShow>(
      &qorv_entry_abi::render_composition::game_composition_callback);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<GridShow>(game, kDescriptor, constructor, presentation.data(), nullptr,
                                                      &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
