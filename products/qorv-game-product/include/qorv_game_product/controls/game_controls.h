#pragma once
// GameControls: the live controls' state the per-frame order reads and
// writes. Composing the command belongs to the live controls themselves.
namespace qorv_game_product {

struct GameControls {
  bool operator_panel_open = false;
  // The route lets the local player's controls act this frame.
  bool controls_live = false;
  void reset() { *this = GameControls(); }
};

}  // namespace qorv_game_product
