#pragma once
// The pre-match lobby screen: prewarms, header, team panels with their
// rosters, the ready and team controls, the authority notice, and the
// deployment card shown while the ships fly in.
#include <cstdint>
#include <string>
#include <string_view>

#include "qorv_game_product/match_ui/primitives.h"

namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui {
struct LobbySlot;
}

namespace qorv_game_product::match_ui::lobby {

// The viewer's slot in the lobby, or null without viewer, lobby or slot. A
// lobby of more than 24 slots is a broken invariant.
const LobbySlot* viewer_slot(const MatchUi& ui);

// Link status 0..7 of the lobby header (local, up, in progress, verifying,
// stale, reconnecting, rejected, version mismatch).
std::uint8_t link_status(const MatchUi& ui);
// The viewer holds a slot and the link lets it send lobby commands.
bool viewer_can_act(const MatchUi& ui);

struct CountdownCopy {
  std::string_view label;
  std::string value;
};
CountdownCopy lobby_countdown(std::uint32_t countdown_ms, std::uint8_t intermission, std::uint8_t link_status);

PaintStatus publish_team(const MatchUi& ui, qorv_presentation::UiPaintList& list, std::uint8_t team, const Rect& rect,
                         std::uint64_t base, bool can_act);
PaintStatus publish_roster(const MatchUi& ui, qorv_presentation::UiPaintList& list, std::uint8_t team,
                           const Rect& rect, std::uint64_t base, std::uint32_t team_colour, bool can_act);
PaintStatus publish_ready_control(const MatchUi& ui, qorv_presentation::UiPaintList& list);
PaintStatus publish_team_control(bool team_focus, qorv_presentation::UiPaintList& list);
PaintStatus publish_authority_control(std::uint8_t link_status, qorv_presentation::UiPaintList& list);

// The deployment card of the "deploying" phase.
PaintStatus publish_deployment_card(const MatchUi& ui, qorv_presentation::UiPaintList& list);
// The whole lobby screen (requires the lobby state): prewarms, then the
// deployment card in "deploying", else header, controls and panels.
PaintStatus publish_lobby_screen(const MatchUi& ui, qorv_presentation::UiPaintList& list);

// A link to a server (LAN or official) that has not delivered a lobby yet:
// connecting, or connected before the first roster.
bool awaits_lobby(const MatchUi& ui);
// The lobby screen while its lobby is awaited: the header says how the link
// stands (its status, "0 / 0 COMBATANTS ASSIGNED", no countdown but the
// squad status), over the two empty team panels and the authority notice.
PaintStatus publish_awaited_lobby_screen(const MatchUi& ui, qorv_presentation::UiPaintList& list);

}  // namespace qorv_game_product::match_ui::lobby
