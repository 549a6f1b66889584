#pragma once
// MatchUi: the match interface's state that the command submission and the
// arena presentation configuration exchange with it. This null keeps it.
#include <cstdint>
#include <optional>
#include <vector>

#include "qorv_game_product/arena/arena_presentation.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/live_command.h"

namespace qorv_game_product {

struct RosterEntry {
  std::uint8_t slot = 0;
  std::uint8_t team = 0;
};

class MatchUi {
 public:
  virtual ~MatchUi() = default;
  virtual void reset() { *this = MatchUi(); }

  MatchUi& operator=(const MatchUi&) = default;

  PilotControls mirrored_controls;
  bool mirrored_panel_open = false;
  std::uint32_t mirrored_flags = 0;
  std::optional<OperatorOrder> pending_order;
  std::uint8_t pending_selection = kNoSelection;
  bool operator_request = false;
  // The lobby's roster (at most 24) and the local slot, while a lobby shows.
  bool lobby = false;
  std::vector<RosterEntry> roster;
  std::optional<std::uint8_t> local_slot;
  InterfaceFields interface;
  // The deployable operator's view, copied from the controls each frame;
  // the placement preview is drawn from it.
  game_controls::deployable_operator::OperatorView operator_view;
};

}  // namespace qorv_game_product
