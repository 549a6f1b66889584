#pragma once
// GameTooling: the developer tooling of a tooling launch (editor, asset
// preview, preview cameras). Present only when the launch asked for it.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class GameApplication;

// The tooling mode of the launch plan's second line.
enum class ToolingMode : std::uint8_t { None = 0, Editor = 1, Playtest = 2, AssetPreview = 3 };

// The visual fixture kind whose playtest launch runs apart from the game
// session.
inline constexpr std::uint8_t kIsolatedVisualFixture = 8;

class GameTooling {
 public:
  GameTooling() = default;
  GameTooling(ToolingMode launch_mode, std::uint8_t fixture) : mode(launch_mode), visual_fixture(fixture) {}
  virtual ~GameTooling() = default;
  // The tooling steps of one frame.
  virtual std::expected<void, std::uint32_t> step(GameApplication&, qorv_host_api::ProductHost&, float) { return {}; }
  // An editor or asset preview view is active for the publication.
  virtual bool view_active() const { return false; }

  // Whether the launch runs apart from the game session (no client core, no
  // network): editor and asset preview always, a playtest only for the
  // isolating fixture.
  bool isolated() const {
    return mode == ToolingMode::Editor || mode == ToolingMode::AssetPreview ||
           (mode == ToolingMode::Playtest && visual_fixture == kIsolatedVisualFixture);
  }

  ToolingMode mode = ToolingMode::Editor;
  std::uint8_t visual_fixture = 0;  // 0 none

  // An asset-preview launch whose preview shows no arena: the start-up
  // prepares no initial arena.
  bool asset_preview_without_arena() const {
    return mode == ToolingMode::AssetPreview && visual_fixture != kIsolatedVisualFixture;
  }
};

}  // namespace qorv_game_product
