#pragma once
// The graphics-quality setting as a settings page shows and saves it.
#include <cstdint>

namespace qorv_host_api {

// The quality the player asked for; applies at the next launch.
enum class GraphicsQuality : std::uint8_t { Automatic = 0, Low = 1, Balanced = 2, High = 3, Ultra = 4 };

// The render-quality tier in use.
enum class RenderTier : std::uint8_t { Low = 0, Balanced = 1, High = 2, Ultra = 3 };

struct GraphicsSettings {
  GraphicsQuality requested = GraphicsQuality::Automatic;
  RenderTier active_tier = RenderTier::Low;
  // QORV_RENDER_QUALITY forces the quality; saving is refused.
  bool locked_by_environment = false;
  // The fallbacks the renderer's quality selection applied at start, as it
  // records them; passed on unchanged.
  std::uint32_t fallback_mask = 0;
  friend bool operator==(const GraphicsSettings&, const GraphicsSettings&) = default;
};

// What saving a quality did.
enum class GraphicsQualitySave : std::uint8_t {
  Unavailable,  // no graphics service, or graphics not configured yet
  Failed,       // invalid or not written
  Saved,        // for the next launch
  Unchanged,    // that quality was already saved
  Locked,       // forced by the environment, or no settings file
};

}  // namespace qorv_host_api
