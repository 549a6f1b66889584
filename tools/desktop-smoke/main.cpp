// desktop-smoke: the desktop host end to end with a small product of its own.
// Runs in build/, whose assets/ is the runtime asset root.
//
//   desktop-smoke [--stages LIST] [--shader-locator TEXT] [--exit-after N]
//                 [--fail-update-at N] [-- GAME-OPTIONS]
//
// Runs Game's entry (qorvRunGameDesktopV1, with GAME-OPTIONS as Game's
// command line) for the product "qorv-desktop-smoke" ("Vortanis Desktop
// Smoke"). Its render composition lists the stages LIST (comma-separated,
// default 2,6,7) with Game's shader files, TEXT replacing the primary world's
// vertex locator; it publishes no frame. Each update whose input carries
// text, or whose held keys or focus changed, logs
//   [desktop-smoke] frame=<n> focused=<0|1> keys=<codes|none> text="<text>"
// The product asks the host to exit after N updates (--exit-after), or fails
// its N-th update (--fail-update-at). The exit status is the host run's;
// a wrong command line is exit 2.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/presentation_tables.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/product_application.h"
#include "qorv_native/desktop_host.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/utf8.h"

namespace {

namespace rc = qorv_entry_abi::render_composition;
namespace cap = qorv_host_api::capability;

constexpr std::string_view kSynopsis =
    "desktop-smoke [--stages LIST] [--shader-locator TEXT] [--exit-after N] [--fail-update-at N] [-- GAME-OPTIONS]";

// What the command line asked of the product.
struct SmokeSettings {
  std::vector<std::uint32_t> stages{2, 6, 7};
  std::string primaryVertex = "shaders/basic.vert.spv";
  std::uint64_t exitAfter = 0;
  std::uint64_t failUpdateAt = 0;
};

// Read by the composition callback (before the product exists) and the
// product.
SmokeSettings g_settings;

constexpr qorv_entry_abi::ApplicationDescriptor kSmokeDescriptor{
    "qorv-desktop-smoke", "Vortanis Desktop Smoke", cap::kInputSnapshot | cap::kExitRequest,
    qorv_entry_abi::kKindWindowedClient};

std::uint32_t smoke_composition(void* record) {
  rc::Composition composition = rc::game_composition();
  composition.stage_count = static_cast<std::uint32_t>(g_settings.stages.size());
  composition.stages = {};
  for (std::size_t i = 0; i < g_settings.stages.size(); ++i) composition.stages[i] = g_settings.stages[i];
  composition.programs[1].vertex = g_settings.primaryVertex;
  return rc::write(record, composition);
}

class SmokeApplication final : public qorv_host_api::ProductApplication {
 public:
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }

  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double, float) override {
    ++frame_;
    const auto input = host.read_input();
    if (input && input->has_value()) observe(host, **input);
    if (g_settings.failUpdateAt != 0 && frame_ == g_settings.failUpdateAt) return std::unexpected(1u);
    if (g_settings.exitAfter != 0 && frame_ == g_settings.exitAfter) host.request_exit();
    return {};
  }

  void shutdown(qorv_host_api::ProductHost&) override {}

 private:
  void observe(qorv_host_api::ProductHost& host, const qorv_host_api::HostInputSnapshot& input) {
    const bool changed = input.held_keys != keys_ || input.focused != focused_;
    keys_ = input.held_keys;
    focused_ = input.focused;
    if (!changed && input.text_count == 0) return;
    std::string keys;
    for (std::uint32_t code = 0; code < 64 * keys_.size(); ++code) {
      if (!input.key_held(code)) continue;
      if (!keys.empty()) keys += ',';
      keys += std::to_string(code);
    }
    std::string text;
    for (const char32_t c : input.text_characters()) {
      char encoded[4];
      text.append(encoded, veva_varu::utf8::encode(c, encoded));
    }
    const std::string line = "[desktop-smoke] frame=" + std::to_string(frame_) + " focused=" + (focused_ ? "1" : "0") +
                             " keys=" + (keys.empty() ? "none" : keys) + " text=\"" + text + "\"";
    (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "desktop-smoke", line);
  }

  std::uint64_t frame_ = 0;
  std::array<std::uint64_t, qorv_host_api::kInputKeyWords> keys_{};
  bool focused_ = false;
};

bool parse_count(std::string_view text, std::uint64_t* out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size() && *out > 0;
}

bool parse_stages(std::string_view text, std::vector<std::uint32_t>* out) {
  out->clear();
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    std::uint32_t stage = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), stage);
    if (item.empty() || error != std::errc() || end != item.data() + item.size()) return false;
    out->push_back(stage);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out->size() <= rc::kStageCapacity;
}

int run(int argc, char** argv) {
  std::vector<std::string> game{"Game"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      game.insert(game.end(), argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return qorv_tool::usage(kSynopsis);
    const std::string_view value = argv[++i];
    bool ok = false;
    if (option == "--stages") {
      ok = parse_stages(value, &g_settings.stages);
    } else if (option == "--shader-locator") {
      g_settings.primaryVertex = std::string(value);
      ok = true;
    } else if (option == "--exit-after") {
      ok = parse_count(value, &g_settings.exitAfter);
    } else if (option == "--fail-update-at") {
      ok = parse_count(value, &g_settings.failUpdateAt);
    }
    if (!ok) return qorv_tool::usage(kSynopsis);
  }
  const qorv_entry_abi::PresentationCallbacksV1 presentation(&smoke_composition);
  qorv_entry_abi::EntryConstructor constructor;
  return qorv_entry_abi::run_product_entry<SmokeApplication>(game, kSmokeDescriptor, constructor, presentation.data(),
                                                              nullptr, &qorvRunGameDesktopV1);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded("desktop-smoke", [&] { return run(argc, argv); });
}
