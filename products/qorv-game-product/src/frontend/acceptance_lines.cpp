// The frontend's machine-read lines: the settings screen's "opened" line and
// the title cinematic's shot reports and capture requests. Outside tools
// read them, so their wording and field order never change.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/rendering.h"

namespace qorv_game_product {
namespace {

using qorv_host_api::GraphicsQuality;
using qorv_host_api::GraphicsSettings;

// Indexed by the numeric value of the requested quality, so the order must follow that enum.
constexpr std::array<std::string_view, 5> kQualityNames = {"adaptive", "low", "balanced", "high", "ultra"};
// Has no "adaptive" entry, so its indices sit one below those of kQualityNames: "high" is 3 there
// and 2 here.
constexpr std::array<std::string_view, 4> kTierNames = {"low", "balanced", "high", "ultra"};
// The page names of the player-settings line; the graphics page has a line
// of its own.
constexpr std::array<std::string_view, 10> kPageNames = {"hub",   "profile",  "audio",      "music",    "recording",
                                                         "clips", "keyboard", "controller", "graphics", "camera"};
// Indexed by the kind number of a shot report; reordering would mislabel shots without any error.
constexpr std::array<std::string_view, 5> kShotKindNames = {
    "hull_reveal", "deployment_flythrough", "infrastructure_flythrough", "tactical_overview", "blackout_return"};

// The title cinematic's capture request bits: the overview's and the hull's.
constexpr std::uint8_t kOverviewCapture = 0x2;
// Capture requests share one byte, so both can be waiting at once as 0xA.
constexpr std::uint8_t kHullCapture = 0x8;

// Keeps an unexpected enum value from reading past a table. A negative value cast to std::size_t
// becomes huge and also lands on the fallback name.
std::string_view listed_name(std::span<const std::string_view> names, std::size_t index, std::string_view otherwise) {
  return index < names.size() ? names[index] : otherwise;
}

std::string_view true_false(bool value) { return value ? "true" : "false"; }

// The renderer's fallback reasons by name, lower case with dashes for
// spaces, comma-joined; "none" without one.
std::string fallback_list(std::uint32_t bits) {
  std::string out;
  for (const std::string& name : frontend::settings::graphics_fallback_reason_names(bits)) {
    if (!out.empty()) out += ',';
    for (const char c : name) {
      // Lowers ASCII letters by hand, so the output does not depend on the locale. Spaces must go
      // because the line separates its fields with spaces.
      out += c == ' ' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out.empty() ? std::string("none") : out;
}

std::string graphics_opened(const GraphicsSettings& graphics, std::string_view route) {
  std::string line = "[graphics-settings] opened preference=";
  line += listed_name(kQualityNames, static_cast<std::size_t>(graphics.requested), "adaptive");
  line += " active=";
  // An unlisted active tier is reported as "unknown", while an unlisted preference above reads as
  // "adaptive".
  line += listed_name(kTierNames, static_cast<std::size_t>(graphics.active_tier), "unknown");
  line += " fallback=" + fallback_list(graphics.fallback_mask);
  line += " environmentLocked=";
  line += true_false(graphics.locked_by_environment);
  line += " route=";
  line += route;
  return line;
}

}  // namespace

// Builds the line from current state and changes nothing, so repeated calls on the settings screen
// repeat it. The caller decides when the screen has just opened.
std::optional<std::string> GameFrontend::settings_acceptance_opened_log() {
  if (state.screen != screen::kSettings) return std::nullopt;
  // Origin 1 alone means the menu was opened from a match; other values report the title route.
  const std::string_view route = state.settings_origin == 1 ? "live" : "title";
  const PlayerSettingsMenu& menu = state.settings_menu;
  if (menu.page == SettingsPage::Graphics) return graphics_opened(menu.graphics, route);
  std::string line = "[player-settings] opened screen=";
  line += listed_name(kPageNames, static_cast<std::size_t>(menu.page), "hub");
  line += " route=";
  line += route;
  // The trailing fields are fixed text and do not reflect any state.
  line += " rows=" + std::to_string(menu.option_count()) + " sharedTitleAndMatch=true profileOwner=logic";
  return line;
}

// Hands out a pending shot report once. Off the title screen it returns before touching the
// report, which therefore stays pending.
std::optional<std::string> GameFrontend::take_title_acceptance_shot_log() {
  if (state.screen != screen::kTitle) return std::nullopt;
  // Clears the report as it is read, so a second call returns nothing until another is set.
  const auto report = std::exchange(state.cinematic.pending_report, std::nullopt);
  if (!report) return std::nullopt;
  std::string line = "[title-cinematic] shot=";
  line += listed_name(kShotKindNames, report->kind, "hull_reveal");
  // Shots are counted from zero, so shot 0 prints as "index=1/5".
  line += " index=" + std::to_string(report->shot + 1) + "/5 ship=";
  line += true_false(report->ship_shot);
  line += " lighting=" + frontend::rendering::whole_float_text(report->lighting);
  line += " nearClip=" + frontend::rendering::whole_float_text(report->near_clip);
  return line;
}

// Returns at most one capture per call, the overview first. With flags 0xA the first call clears
// 0x2 and reports the overview; the second finds 0x8, reports the hull and leaves 0.
std::optional<std::string> GameFrontend::take_title_acceptance_capture_log() {
  if (state.screen != screen::kTitle) return std::nullopt;
  std::uint8_t& flags = state.cinematic.capture_flags;
  if ((flags & kOverviewCapture) != 0) {
    // Clears its own bit alone, so a waiting hull request survives for the next call.
    flags &= static_cast<std::uint8_t>(~kOverviewCapture);
    return "[title-cinematic] capture=tactical_overview progress=0.5 dwellSeconds=" +
           frontend::rendering::whole_float_text(3.0f);
  }
  const bool hull = (flags & kHullCapture) != 0;
  flags &= static_cast<std::uint8_t>(~(kOverviewCapture | kHullCapture));
  if (!hull) return std::nullopt;
  return "[title-cinematic] capture=hull_reveal progress=0.2 dwellSeconds=" +
         frontend::rendering::whole_float_text(1.0f);
}

}  // namespace qorv_game_product
