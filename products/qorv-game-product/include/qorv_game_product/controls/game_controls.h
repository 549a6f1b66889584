#pragma once
// GameControls: the live controls' state the per-frame order reads and
// writes, with the deployable operator it drives. Composing the command
// belongs to the live controls themselves.
#include "qorv_game_product/controls/deployable_operator.h"

namespace qorv_game_product {

struct GameControls {
  bool operator_panel_open = false;
  // The route lets the local player's controls act this frame.
  bool controls_live = false;
  game_controls::deployable_operator::DeployableOperatorControl deployable_operator;

  void reset() { *this = GameControls(); }
  // Requests a placement at the operator's cursor, for the built-in
  // verification scenarios: only in operator mode, with a supporting node,
  // a clear verdict and no request pending. True when a request is now
  // pending.
  bool confirm_deployable_visual_acceptance();
};

}  // namespace qorv_game_product
