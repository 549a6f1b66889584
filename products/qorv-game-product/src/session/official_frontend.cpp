// The official screen's preparation, run before and after the frontend's
// frame: the document's scale follows the window, the code fields the
// lobby's state has made moot are emptied, and the document is rebuilt from
// the view the frontend's state gives.
#include <algorithm>

#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

// The reference canvas the official screen is laid out on.
constexpr float kCanvasWidth = 2048.0f;
constexpr float kCanvasHeight = 1152.0f;

// The canvas scale of the host's surface; 1.0 without one.
float canvas_scale(qorv_host_api::ProductHost& host) {
  const auto surface = host.read_presentation_surface();
  if (!surface || surface->pixel_width == 0 || surface->pixel_height == 0) return 1.0f;
  return std::min(static_cast<float>(surface->pixel_width) / kCanvasWidth,
                  static_cast<float>(surface->pixel_height) / kCanvasHeight);
}

// Empties `field` (text, caret and selection); a field that held text is
// drawn again.
void empty_field(OfficialUi& ui, qorv_ui::UiTextEditState& field) {
  if (field.text().empty() && field.caret() == 0) return;
  field = qorv_ui::UiTextEditState{field.max_chars()};
  ui.mark_rebuild();
}

}  // namespace

bool SessionSteps::prepare_official_frontend(GameApplication& app, qorv_host_api::ProductHost& host) {
  GameFrontend& frontend = *app.parts.frontend;
  if (frontend.state.screen != screen::kOfficial) return true;
  OfficialUi& ui = frontend.official_ui();
  ui.scale = canvas_scale(host);

  // Once linked the link code has served; once in a party the invite code
  // has, and the screen leaves its party-code entry.
  if (const auto& community = frontend.state.community) {
    if (community->handle) empty_field(ui, ui.device_code);
    if (community->role == community_role::kLeader || community->role == community_role::kMember) {
      ui.party_code_visible = false;
      empty_field(ui, ui.party_code);
    }
  }

  std::optional<std::string_view> origin;
  if (const auto& configured = app.parts.lobby->configuration) origin = configured->base_url;
  return !ui.synchronize(OfficialView::from_frontend(frontend, ui.party_code_visible, origin), &host);
}

}  // namespace qorv_game_product
