// The start / stop recording control: the recorder's state decides between
// a start with the player's recording settings and a stop, and the outcome
// always ends in a status text; nothing here fails the update.
#include <string>
#include <string_view>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/session/session_steps.h"

namespace qorv_game_product {
namespace {

using qorv_host_api::GameplayRecordingState;

// The recording the player's settings ask for.
qorv_host_api::GameplayRecordingRequest recording_request(const PlayerSettings& settings) {
  qorv_host_api::GameplayRecordingRequest request;
  request.resolution = static_cast<std::uint8_t>(settings.recording_resolution);
  request.frames_per_second = settings.recording_frame_rate ? 60 : 30;
  request.quality = settings.recording_quality ? 1 : 0;
  request.audio = settings.recording_game_audio ? 1 : 0;
  request.maximum_minutes = settings.recording_max_minutes;
  return request;
}

std::string_view recorder_state_name(GameplayRecordingState state) {
  switch (state) {
    case GameplayRecordingState::Ready: return "READY";
    case GameplayRecordingState::Preparing: return "PREPARING";
    case GameplayRecordingState::Recording: return "RECORDING";
    case GameplayRecordingState::Finalizing: return "FINALIZING";
    default: return "UNAVAILABLE";
  }
}

// What the player reads after asking: `accepted` whether the recorder took
// the request, `now` its snapshot afterwards.
std::string toggle_status(bool accepted, const qorv_host_api::GameplayRecordingSnapshot& now) {
  if (accepted && now.state == GameplayRecordingState::Preparing) {
    return "RECORDING REQUESTED // PREPARING WINDOW AND ENCODER";
  }
  if (accepted && now.state == GameplayRecordingState::Finalizing) return "STOP REQUESTED // FINALIZING MP4";
  if (now.state == GameplayRecordingState::Unavailable) return "RECORDING BACKEND UNAVAILABLE ON THIS PLATFORM";
  if (now.state == GameplayRecordingState::Failed) {
    const std::string_view message = match_ui::trim_white_space(now.last_error);
    return message.empty() ? "RECORDING FAILED SAFELY" : frontend::rendering::upper_case(message);
  }
  return "RECORDING ACTION NOT AVAILABLE WHILE " + std::string(recorder_state_name(now.state));
}

}  // namespace

void SessionSteps::toggle_recording(GameApplication& app, qorv_host_api::ProductHost& host) {
  // A host without a recorder answers no snapshot: the backend is absent.
  const auto before = host.gameplay_recording_snapshot();
  const GameplayRecordingState state = before ? before->state : GameplayRecordingState::Unavailable;
  bool accepted = false;
  if (state == GameplayRecordingState::Preparing || state == GameplayRecordingState::Recording) {
    accepted = host.stop_gameplay_recording();
  } else if (state == GameplayRecordingState::Ready || state == GameplayRecordingState::Failed) {
    accepted = host.start_gameplay_recording(recording_request(app.player_settings));
  }
  const auto after = host.gameplay_recording_snapshot();
  const std::string text = toggle_status(accepted, after.value_or(qorv_host_api::GameplayRecordingSnapshot{}));

  GameFrontend& frontend = *app.parts.frontend;
  if (after) frontend.accept_recording_snapshot(*after, 0.0);
  frontend.state.status_copy = text;
  if (frontend.state.screen == screen::kSettings) frontend.state.settings_menu.notice = text;
}

}  // namespace qorv_game_product
