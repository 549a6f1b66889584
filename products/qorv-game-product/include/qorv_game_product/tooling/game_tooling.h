#pragma once
// GameTooling: the developer tooling of a tooling launch (editor, asset
// preview, preview cameras). Present only when the launch asked for it.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class GameApplication;

class GameTooling {
 public:
  virtual ~GameTooling() = default;
  // The tooling steps of one frame.
  virtual std::expected<void, std::uint32_t> step(GameApplication&, qorv_host_api::ProductHost&, float) { return {}; }
  // An editor or asset preview view is active for the publication.
  virtual bool view_active() const { return false; }
  // An asset-preview launch whose preview shows no arena: the start-up
  // prepares no initial arena.
  virtual bool asset_preview_without_arena() const { return false; }
};

}  // namespace qorv_game_product
