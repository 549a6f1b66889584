// QuickPlayControl: the confirmation of the player's ship control at the end
// of a quick-play join.
#include "qorv_game_product/community/quick_play_control.h"

#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/lobby_state.h"

namespace qorv_game_product {

std::string_view quick_play_stage_name(std::uint8_t stage) {
  switch (stage) {
    case quick_play_stage::kSecureConnection: return "secure-connection";
    case quick_play_stage::kDeploying: return "deploying";
    case quick_play_stage::kControl: return "control";
    default: return "failed";
  }
}

// The first slot with this player id decides: true for a human controller, false for another kind,
// and nothing when no slot has the id, so absence can be told from lost control.
std::optional<bool> player_controls_slot(const qorv_protocol::LobbyState& lobby, std::uint8_t player) {
  for (const qorv_protocol::LobbySlot& slot : lobby.slots()) {
    if (slot.player_id == player) return slot.controller == qorv_protocol::LobbyController::Human;
  }
  return std::nullopt;
}

// Resets every field to its default, so no generation or acknowledgement of an earlier join
// carries over.
void QuickPlayControl::begin_admission(std::uint8_t join_selection) {
  *this = QuickPlayControl{};
  stage_timer = 0.0f;
  selection = join_selection;
}

void QuickPlayControl::arm(std::uint64_t generation) {
  // Arming the same generation again must change nothing, or it would discard a received
  // acknowledgement and push the stage back to deploying.
  if (session == generation) return;
  session = generation;
  pending = generation;
  acknowledgement = 0;
  ready_submitted.reset();
  stage = quick_play_stage::kDeploying;
}

bool QuickPlayControl::confirm_pending_control(qorv_host_api::LogSink& log, std::uint64_t generation,
                                               bool acknowledged, std::uint8_t player) {
  // An acknowledgement of 0 means there is none. A confirmation sets it back to 0, so a repeated
  // call stops here; if another one arrives, the test on `confirmed` still allows one confirmation
  // per generation.
  if (acknowledgement == 0 || pending != generation) return false;
  if (player != expected_player || !acknowledged) return false;
  if (confirmed == generation) return false;

  const std::uint64_t reported = acknowledgement;
  confirmed = generation;
  stage = quick_play_stage::kControl;
  acknowledgement = 0;

  const std::string line = "[quick-play] authoritative control confirmed generation=" + std::to_string(generation) +
                           " player=" + std::to_string(player) + " ack=" + std::to_string(reported);
  // The state is already committed, so control stays confirmed whatever becomes of the log line.
  if (!qorv_host_api::HostLogMessage::try_new(line)) return true;
  return !qorv_host_api::log(log, qorv_host_api::kLogInfo, "quick-play", line).has_value();
}

}  // namespace qorv_game_product
