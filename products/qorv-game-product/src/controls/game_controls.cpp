/*
 * Turns an already published clear placement into a pending request, and keeps or picks the
 * current target.
 */
#include "qorv_game_product/controls/game_controls.h"

#include <cstdint>

#include "qorv_game_product/controls/live_operator.h"

namespace qorv_game_product {

namespace {

using game_controls::live_operator::kRotationMaximum;
using game_controls::live_operator::kRotationMinimum;
using game_controls::live_operator::next_request_sequence;

}  // namespace

// Trusts the published view instead of checking again, so publish_surface must have run since the
// cursor last moved. It refuses while another request is pending.
bool GameControls::confirm_deployable_visual_acceptance() {
  namespace op = game_controls::deployable_operator;
  auto& control = deployable_operator;
  if (control.active == 0 || control.view.node_found == 0 || control.view.verdict != op::kVerdictClear ||
      control.request.marker != op::kNoRequest) {
    return false;
  }
  control.request.sequence = next_request_sequence(control.last_request_sequence);
  control.request.x = control.cursor_x;
  control.request.y = control.cursor_y;
  control.request.z = control.cursor_z;
  control.request.yaw = control.cursor_yaw;
  control.request.supporting_socket = control.view.node_socket;
  control.request.configuration = control.configuration;
  // A yaw the authority would refuse is kept but never sent.
  if (control.cursor_yaw < kRotationMinimum || control.cursor_yaw > kRotationMaximum) return false;
  // Set last, so a yaw out of range leaves the marker at kNoRequest and nothing becomes pending.
  control.request.marker = 0;
  return true;
}

// Holds on to the current target while it can be retained, and searches only after that fails. A
// failed search also overwrites target and clears has_target.
game_controls::TargetChoice GameControls::acquire_acceptance_target(bool local_known, std::uint8_t local_id,
                                                                    const match_ui::LobbyView* lobby,
                                                                    const game_controls::PresentedShipList* ships) {
  const auto kept = game_controls::retain_target(has_target, target, local_known, local_id, lobby, ships);
  if (kept.found) return kept;
  const auto acquired = game_controls::acquire_target(local_known, local_id, lobby, ships);
  has_target = acquired.found;
  target = acquired.target;
  return acquired;
}

// Missing input leaves the current target untouched. Otherwise the named player is stored even
// when not found, so target means something only while has_target is set.
bool GameControls::retain_named_acceptance_target(bool local_known, std::uint8_t local_id,
                                                  const match_ui::LobbyView* lobby,
                                                  const game_controls::PresentedShipList* ships,
                                                  std::uint8_t player) {
  if (!local_known || lobby == nullptr || ships == nullptr) return false;
  const auto kept = game_controls::retain_target(true, player, local_known, local_id, lobby, ships);
  has_target = kept.found;
  target = player;
  return kept.found;
}

}  // namespace qorv_game_product
