#include "qorv_game_product/world/camera_update.h"

#include "qorv_game_product/world/arena_camera_sweep.h"

namespace qorv_game_product::world {

CameraState::CameraState() = default;
CameraState::~CameraState() = default;
CameraState::CameraState(CameraState&&) noexcept = default;
CameraState& CameraState::operator=(CameraState&&) noexcept = default;

void CameraState::reset() {
  normal_view = normal_view_preference;
  applied_view_request = 0;
  saved_view = 255;
  normal_view_override = 255;
  observed_subject = {};
  camera.reset();
  rig_camera.reset();
  deployment_view = {};
  camera_rig.reset();
  rig_sweep.reset();
}

bool update_camera(CameraState& state, const CameraFrameInput& input) {
  CameraViewState view{state.normal_view, state.applied_view_request, state.saved_view, state.normal_view_override};
  ViewControls controls;
  controls.force_tactical = input.force_tactical;
  controls.cycle_allowed = input.match_status_present && input.match_live && !input.view_cycle_blocked;
  controls.cycle_pressed = input.controls.view_cycle_pressed;
  controls.requested_view = input.requested_view;
  const bool changed = choose_view(view, controls);
  state.normal_view = view.normal_view;
  state.applied_view_request = view.applied_view_request;
  state.saved_view = view.saved_view;
  state.normal_view_override = view.normal_view_override;
  return changed;
}

}  // namespace qorv_game_product::world
