// The start-up branches of the tooling launches: the editor's start in
// place of the ordinary one, the playtest's match and the asset preview.
#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/tooling/asset_preview.h"

namespace qorv_game_product {

std::expected<void, std::uint32_t> GameApplication::start_asset_preview(qorv_host_api::ProductHost& host) {
  if (!tooling || !tooling->asset_preview) return {};
  return tooling->asset_preview->start(host, tooling->watch);
}

const qorv_presentation::PresentationFrame* GameApplication::presented_frame() const {
  if (tooling) {
    if (const auto* frame = tooling->presented_frame()) return frame;
  }
  return parts.arena_presentation->published_frame();
}

}  // namespace qorv_game_product
