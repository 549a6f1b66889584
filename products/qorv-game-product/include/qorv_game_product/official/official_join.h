#pragma once
// Official join bookkeeping of the per-frame order: the admission wait and
// quick-play failure, the activation delay, the interface layout line, the
// community responses and the hand-off. This null has no official session.
#include <cstdint>
#include <expected>

#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

class GameApplication;

class OfficialJoin {
 public:
  virtual ~OfficialJoin() = default;
  virtual std::expected<void, std::uint32_t> admission_wait(GameApplication&, qorv_host_api::ProductHost&, float) {
    return {};
  }
  virtual std::expected<void, std::uint32_t> activation_delay(GameApplication&, qorv_host_api::ProductHost&, float) {
    return {};
  }
  // False when the layout line could not be written.
  virtual bool layout_line(GameApplication&, qorv_host_api::ProductHost&) { return true; }
  virtual std::expected<void, std::uint32_t> community_responses(GameApplication&, qorv_host_api::ProductHost&) {
    return {};
  }
  virtual std::expected<void, std::uint32_t> community_handoff(GameApplication&, qorv_host_api::ProductHost&) {
    return {};
  }
};

}  // namespace qorv_game_product
