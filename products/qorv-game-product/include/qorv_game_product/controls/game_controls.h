#pragma once
// GameControls: the live controls' state the per-frame order reads and
// writes, with the deployable operator it drives. Composing the command
// belongs to the live controls themselves.
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/target_acquisition.h"

namespace qorv_game_product {

struct GameControls {
  bool operator_panel_open = false;
  // The route lets the local player's controls act this frame.
  bool controls_live = false;
  game_controls::deployable_operator::DeployableOperatorControl deployable_operator;
  // The local pilot's target: an enemy player id, meaningful when
  // `has_target`.
  bool has_target = false;
  std::uint8_t target = 0;

  void reset() { *this = GameControls(); }
  // Requests a placement at the operator's cursor, for the built-in
  // verification scenarios: only in operator mode, with a supporting node,
  // a clear verdict and no request pending. True when a request is now
  // pending.
  bool confirm_deployable_visual_acceptance();
  // Targeting without input, for the built-in verification scenarios. The
  // local player, lobby and presented ships are the application's; a null
  // lobby or ship list is an absent one.
  //
  // Keeps the held target while it stays a valid enemy, otherwise acquires
  // anew and stores whatever that finds.
  game_controls::TargetChoice acquire_acceptance_target(bool local_known, std::uint8_t local_id,
                                                        const match_ui::LobbyView* lobby,
                                                        const game_controls::PresentedShipList* ships);
  // Names `player` as the target, held only when it is a valid enemy. With
  // the local player unknown or a record absent, returns false and leaves
  // the controls as they are.
  bool retain_named_acceptance_target(bool local_known, std::uint8_t local_id, const match_ui::LobbyView* lobby,
                                      const game_controls::PresentedShipList* ships, std::uint8_t player);
};

}  // namespace qorv_game_product
