#pragma once
// What the editor preview reaches of a host, for its tests: the watched
// arena file (resource kind 14) and the selection file (kind 15) as the
// desktop host reads files (absent, Capacity when too large, or a refusal),
// the host input, and an editor launch over recording neighbours with the
// client core left out, as an isolated launch leaves it.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../support/fake_product_host.h"
#include "../support/recording_neighbours.h"
#include "../support/runtime_arenas.h"
#include "qorv_game_product/game_application.h"
#include "qorv_testing/files.h"

namespace qorv_game_product_testing {

inline constexpr const char* kDefaultPackage = "assets/maps/rift-crucible.kelmap";

class EditorHost : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;

  // Resource contents by kind (none or missing: absent) and refusals by kind.
  std::map<std::uint32_t, std::optional<std::string>> resources;
  std::map<std::uint32_t, qorv_host_api::HostResourceError> resource_errors;
  // Reads asked for, by kind.
  std::map<std::uint32_t, int> reads;
  // The input snapshot (none: the host offers no input) or a refusal.
  std::optional<qorv_host_api::HostInputSnapshot> input;
  bool input_refused = false;

  std::vector<std::string> tooling_lines() const { return lines_of("game-tooling"); }
  // The same without the scene residency's lines, which the tooling camera
  // writes when the scene first counts as resident.
  std::vector<std::string> preview_lines() const {
    std::vector<std::string> lines = tooling_lines();
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("[preview-residency] "); });
    return lines;
  }
  // Holds key code `key` (GLFW) in the input snapshot.
  void hold(std::uint32_t key) {
    if (!input) input.emplace();
    input->focused = true;
    input->held_keys[key / 64] |= std::uint64_t{1} << (key % 64);
  }

  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    buffer.clear();
    ++reads[request.kind];
    if (const auto error = resource_errors.find(request.kind); error != resource_errors.end()) {
      return std::unexpected(error->second);
    }
    const auto found = resources.find(request.kind);
    if (request.locator || found == resources.end() || !found->second) return qorv_host_api::ResourceRead::Absent;
    const std::string& bytes = *found->second;
    if (bytes.size() > buffer.capacity()) {
      return std::unexpected(qorv_host_api::HostResourceError{qorv_host_api::HostResourceError::Kind::Capacity,
                                                              buffer.capacity(), bytes.size()});
    }
    (void)buffer.try_resize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.data());
    return qorv_host_api::ResourceRead::Read;
  }

  std::expected<std::optional<qorv_host_api::HostInputSnapshot>, qorv_host_api::HostInputError> read_input()
      override {
    if (input_refused) {
      return std::unexpected(qorv_host_api::HostInputError{qorv_host_api::HostInputError::Kind::HostRejected});
    }
    return input;
  }
};

// The repository file at `relative` (to the source tree), byte for byte.
inline std::string source_bytes(const std::string& relative) {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + relative);
}

// A tooling launch of `mode` with the launch camera `camera` (preview
// camera mode, 255 none), watching and polling the selection as asked.
inline qorv_game_product::tooling::launch::ToolingLaunch tooling_launch(
    qorv_game_product::ToolingMode mode, std::uint8_t camera, bool watch = false, bool selection = false) {
  qorv_game_product::tooling::launch::ToolingLaunch launch;
  launch.mode = mode;
  launch.camera = camera;
  launch.watch = watch;
  launch.selection = selection;
  launch.flags = (watch ? 1u : 0u) | (selection ? 2u : 0u);
  return launch;
}

// An editor launch (orbit camera) over recording neighbours: the client
// core is not initialized, the start-up is over.
struct EditorApplication {
  explicit EditorApplication(const qorv_game_product::tooling::launch::ToolingLaunch& launch) {
    app.client_core_initialized = false;
    app.tooling = std::make_unique<qorv_game_product::GameTooling>(launch);
  }
  EditorApplication(bool watch, bool selection)
      : EditorApplication(tooling_launch(qorv_game_product::ToolingMode::Editor, 1, watch, selection)) {}

  // The start-up's end with the document at `relative` as initial arena.
  std::expected<void, std::uint32_t> start(const std::string& relative = kDefaultArena) {
    return app.finish_initial_arena(host, prepared_arena(relative));
  }
  std::expected<void, std::uint32_t> frame(float delta) {
    time += delta;
    return app.update(host, time, delta);
  }
  qorv_game_product::GameTooling& tooling() { return *app.tooling; }
  const qorv_game_product::ArenaPresentation& view() const { return *recorded.parts.arena_presentation; }

  Journal journal;
  EditorHost host{journal};
  RecordedApplication recorded{journal};
  qorv_game_product::GameApplication& app = *recorded.app;
  double time = 0.0;
};

}  // namespace qorv_game_product_testing
