#pragma once
// A lobby state of eight seats, players 0 to 7 (team A then team B), in
// which one player's seat is flown by the given controller and every other
// by a bot: what a quick play's control confirmation reads.
#include <cstdint>
#include <string>
#include <vector>

#include "qorv_protocol/lobby_state.h"

namespace qorv_game_product_testing {

inline qorv_protocol::LobbyState seated_lobby(std::uint8_t player, qorv_protocol::LobbyController controller,
                                              qorv_protocol::LobbyPhase phase = qorv_protocol::LobbyPhase::Lobby) {
  namespace qp = qorv_protocol;
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 8; ++id) {
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, id == player ? controller : qp::LobbyController::Bot,
                     false, id < 4 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  return *qp::LobbyState::try_new(slots, 5000, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, phase, std::nullopt, qp::SideAssignment::Normal);
}

}  // namespace qorv_game_product_testing
