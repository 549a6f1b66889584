#pragma once
// GameControls: the live controls' state the per-frame order reads and
// writes, with the deployable operator it drives. Composing the command
// belongs to the live controls themselves.
#include <array>
#include <optional>

#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/tactical_designation.h"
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
  // The team mark the pilot asks for from the tactical view.
  game_controls::tactical_designation::DesignationState designation;

  // The placement the server last confirmed, shown for a few seconds.
  struct DeployableAcknowledgement {
    std::uint32_t sequence = 0;
    std::array<std::int32_t, 3> position{};  // thousandths of a unit
    std::int32_t yaw = 0;                    // thousandths of a degree
    std::uint8_t kind = 0;
    float seconds = 0.0f;  // left on display
    bool operator==(const DeployableAcknowledgement&) const = default;
  };
  static constexpr float kAcknowledgementSeconds = 4.0f;
  std::optional<DeployableAcknowledgement> deployable_acknowledgement;
  // The operator's cursor follows the pointer over the tactical view; the
  // pointer of the previous frame tells whether it moved.
  bool cursor_by_pointer = false;
  bool pointer_was_active = false;
  std::array<float, 2> last_pointer{};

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
