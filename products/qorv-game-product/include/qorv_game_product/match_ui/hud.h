#pragma once
// The live screen (scoreboard on request, launch panel, awaiting-ship card,
// heads-up display with the combat panels and tracking), and the tail drawn
// after every screen: the deployable operator panel or its feedback banner.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qorv_game_product/match_ui/combat_facts.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_protocol/strategic_records.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_game_product {
class MatchUi;
}

namespace qorv_game_product::match_ui {

namespace hud {
PaintStatus publish_live_screen(const MatchUi& ui, qorv_presentation::PresentationDraft& draft,
                                const qorv_arena_data::PreparedArenaData& arena);
// The awaiting-ship card; the status strip with team panel, the objective
// card and the energy line for the viewer's `facts`.
PaintStatus publish_awaiting_ship(const MatchUi& ui, qorv_presentation::UiPaintList& list);
PaintStatus publish_heads_up(const MatchUi& ui, qorv_presentation::PresentationDraft& draft,
                             const qorv_arena_data::PreparedArenaData& arena, const combat::CombatFacts& facts);
// The operator panel while the operator is active, else the feedback banner
// when the operator view holds feedback.
PaintStatus publish_tail(const MatchUi& ui, qorv_presentation::UiPaintList& list);
}  // namespace hud

namespace deployable_operator {
// The viewer team's first six deployables, two to a line; "NONE DEPLOYED"
// without a team or any.
std::string friendly_turret_copy(std::span<const qorv_protocol::StrategicDeployable> deployables,
                                 std::optional<std::uint8_t> viewer_team);
}  // namespace deployable_operator

}  // namespace qorv_game_product::match_ui
