#pragma once
// The interface layer of a frame: the cockpit instruments (when `cockpit`
// allows them) and the match interface. Only the cockpit stage is called yet.
#include <cstdint>
#include <expected>

#include "qorv_game_product/arena_presentation/cockpit_instruments.h"

namespace qorv_game_product::arena_presentation::interface_layer {

inline std::expected<void, std::uint32_t> publish(qorv_presentation::PresentationDraft& draft, bool cockpit) {
  if (cockpit) return cockpit_instruments::publish(draft);
  return {};
}

}  // namespace qorv_game_product::arena_presentation::interface_layer
