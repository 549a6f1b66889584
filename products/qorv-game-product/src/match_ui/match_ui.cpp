// The match interface record: its initial state, the viewer's team, the
// lobby selection and the screen dispatch.
#include "qorv_game_product/match_ui/match_ui.h"

#include "qorv_game_product/match_ui/hud.h"
#include "qorv_game_product/match_ui/lobby.h"
#include "qorv_game_product/match_ui/scoreboard.h"
#include "qorv_presentation/presentation_store.h"

namespace qorv_game_product {
namespace {

// GLFW key codes and gamepad buttons of the default prompts.
constexpr std::uint16_t kKeyTab = 258;
// Both prompts hold a key for the keyboard and a button for the gamepad, so each input has one
// constant of each kind here.
constexpr std::uint16_t kKeyF = 70;
constexpr std::uint8_t kDpadUp = 11;
constexpr std::uint8_t kDpadDown = 13;

// The result carries the gamepad button next to the key, although the style starts as keyboard.
// Whatever reads the prompt finds both bindings in one record.
match_ui::ActionPrompt keyboard_prompt(std::uint16_t key, std::uint8_t button) {
  match_ui::ActionPrompt prompt;
  prompt.key = key;
  prompt.binding_kind = match_ui::ActionPrompt::kButton;
  prompt.controller_index = button;
  prompt.device_style = match_ui::ActionPrompt::kKeyboardStyle;
  return prompt;
}

}  // namespace

MatchUi::MatchUi()
    : scoreboard_prompt(keyboard_prompt(kKeyTab, kDpadUp)),
      clear_designation_prompt(keyboard_prompt(kKeyF, kDpadDown)) {}

// Assigning a fresh MatchUi runs the constructor again, so the two default prompts come back along
// with every other initial value. A field that must survive a reset has to be saved and restored
// the way the telemetry flag is.
void MatchUi::reset() {
  // Taken before the assignment below, which overwrites tracking.
  const bool telemetry = tracking.teammate_telemetry;
  *this = MatchUi();
  tracking.teammate_telemetry = telemetry;
}

// An absent slot and a slot without a team give the same empty result, which is why callers can
// fold both into kNoTeam with value_or.
std::optional<std::uint8_t> MatchUi::viewer_team() const {
  const auto* slot = match_ui::lobby::viewer_slot(*this);
  if (slot == nullptr || slot->team == match_ui::kNoTeam) return std::nullopt;
  return slot->team;
}

// The slot itself is not changed. The choice is left in pending_ready or pending_team as a
// request.
void MatchUi::activate_selection() {
  const auto* slot = match_ui::lobby::viewer_slot(*this);
  if (slot == nullptr || !match_ui::lobby::viewer_can_act(*this)) {
    // 2 stands apart from the 0 and 1 requested below. Clearing the team as well keeps an earlier
    // choice from outliving a viewer who can no longer act.
    pending_ready = 2;
    pending_team.reset();
    return;
  }
  // Only a viewer on Crown asks for team-b; one on the other team or on none asks for team-a.
  if (team_focus) {
    pending_team = slot->team == match_ui::kCrown ? "team-b" : "team-a";
  } else {
    // Requests the opposite of the slot's present state, so a ready viewer asks for 0.
    pending_ready = slot->ready ? 0 : 1;
  }
}

match_ui::PaintStatus MatchUi::publish(qorv_presentation::PresentationDraft& draft,
                                       const qorv_arena_data::PreparedArenaData& arena) const {
  auto& list = draft.ui();
  // Starts as success. A view that has neither a lobby nor one awaited paints no screen and still
  // goes on to the tail.
  match_ui::PaintStatus status;
  switch (match_view) {
    case match_ui::kViewByPhase:
      if (lobby_state) {
        switch (lobby_state->phase) {
          case match_ui::kPhasePlaying: status = match_ui::hud::publish_live_screen(*this, draft, arena); break;
          case match_ui::kPhaseGameover: status = match_ui::scoreboard::publish(*this, draft, true); break;
          default: status = match_ui::lobby::publish_lobby_screen(*this, list); break;
        }
      } else if (match_ui::lobby::awaits_lobby(*this)) {
        // A server's lobby is on its way: the lobby screen says how the
        // link stands meanwhile.
        status = match_ui::lobby::publish_awaited_lobby_screen(*this, list);
      }
      break;
    case match_ui::kViewLobby:
    case match_ui::kViewDeployment:
      if (lobby_state) {
        status = match_ui::lobby::publish_lobby_screen(*this, list);
      } else if (match_ui::lobby::awaits_lobby(*this)) {
        status = match_ui::lobby::publish_awaited_lobby_screen(*this, list);
      }
      break;
    case match_ui::kViewLive: status = match_ui::hud::publish_live_screen(*this, draft, arena); break;
    // A view value not listed above ends on the result scoreboard, which succeeds without painting
    // when there is no lobby state.
    default: status = match_ui::scoreboard::publish(*this, draft, true); break;
  }
  // A refusal stops here, so the tail is added only after a screen that was accepted in full.
  if (!status) return status;
  return match_ui::hud::publish_tail(*this, list);
}

}  // namespace qorv_game_product
