#pragma once
// The start-up pipeline's per-frame advance (model catalogue, arena
// catalogue, initial arena, activation). This null has nothing to start.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class GameApplication;

struct ArenaLoading {
  bool still_starting = false;
};

class StartupPipeline {
 public:
  virtual ~StartupPipeline() = default;
  virtual std::expected<ArenaLoading, std::uint32_t> advance_arena_loading(GameApplication&,
                                                                           qorv_host_api::ProductHost&, float) {
    return ArenaLoading{};
  }
};

}  // namespace qorv_game_product
