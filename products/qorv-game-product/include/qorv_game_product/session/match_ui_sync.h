#pragma once
// The match interface's per-frame synchronisation in parts that stand alone:
// the conversions of the relay's and the endpoint's records into the
// interface's own, the canvas size, the screen that follows the lobby phase,
// the live view's vitals flashes, the tracking's input (with the pilot's
// relay requests and the prompts' device style) and the lobby's team and
// ready choice.
// SessionSteps::synchronize_live_match_ui (session/match_ui_sync.cpp) runs
// them in order every frame.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/presentation_camera.h"
#include "qorv_host_api/window_values.h"
#include "qorv_presentation/canvas_mapping.h"
#include "qorv_runtime/relay_construction.h"

namespace qorv_protocol {
class LobbyState;
class WorldFrame;
}  // namespace qorv_protocol
namespace qorv_client::presentation::world_interpolation {
class InterpolatedWorldFrame;
}

namespace qorv_game_product::match_sync {

// Flash lengths of the live view, seconds: armour lost, shield lost.
inline constexpr float kArmourFlashSeconds = 0.24f;
inline constexpr float kShieldFlashSeconds = 0.18f;
// The result scoreboard reveals no rows, then CROWN's, then both teams'.
inline constexpr float kRevealCrownAfter = 0.75f;
inline constexpr float kRevealBothAfter = 1.5f;

// The lobby as the interface reads it: team A is CROWN (1), team B ROOTS
// (2); the countdown is never negative.
match_ui::LobbyView lobby_view_of(const qorv_protocol::LobbyState& state);
// The frame's ships, in frame order (a frame holds at most 24).
match_ui::WorldShips world_ships_of(const qorv_protocol::WorldFrame& frame);

// The health the interface shows for link kind `kind` (0 trusted LAN, 1
// official, 2 a local match): a local match has no session, state 0 and no
// reason; a remote one carries the endpoint's state and reason.
match_ui::NetworkHealth network_health_of(std::uint8_t kind, const LinkHealth& link);
// The connection banner of the live view: none in a local match; for a
// remote one the host or server (by link kind), the reason, and "not
// responding" while the link is quiet, "connection lost" when the server
// reset the session and "rejoining" while reconnecting without one.
match_ui::Interruption interruption_of(const match_ui::NetworkHealth& health);

// The canvas of a width x height pixel surface at `density` pixels per
// canvas pixel (not finite or not above 0 counts as 1): each side divided,
// rounded half up and at least 1. None for a negative side, which leaves
// the canvas as it was.
std::optional<std::array<std::int32_t, 2>> canvas_of(std::int64_t width, std::int64_t height, float density);

// Pixels per canvas pixel of the live interface on a width x height
// surface: the display's density with both scales 1 and the 1920 x 1080
// reference (not the native scale alone). The display metrics, when the
// host has them, give the window size a framebuffer of that size stands for.
float live_canvas_density(const std::optional<qorv_host_api::DisplayMetrics>& metrics, std::int64_t width,
                          std::int64_t height);

// The surface the tracking projects through: the live camera on the host's
// presentation surface; none without either, for a zero-sized surface or an
// invalid camera.
std::optional<qorv_host_api::PresentationSurfaceSnapshot> live_camera_surface(
    const std::optional<qorv_host_api::PresentationSurfaceSnapshot>& surface, const std::optional<Camera>& camera);

// The presented ships as the tracking reads them: metres, rotation w first,
// hull 100 full, the cannon pitch, in play as active, and the launch queue
// and materialisation (elapsed ticks only while materialising).
match_ui::tracking::ShipList presented_ships_of(
    const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame& frame);

// The fixed 2048 x 1152 lobby canvas fitted into a width x height viewport
// and centred.
qorv_presentation::CanvasMapping lobby_canvas_mapping(std::uint32_t width, std::uint32_t height);

// What a click on the lobby canvas selects: the ready bar (28..2020 x
// 110..178), the team box (950..1098 x 1086..1130), lower bounds inclusive,
// upper bounds exclusive, or nothing.
enum class LobbyTarget : std::uint8_t { None = 0, Ready = 1, Team = 2 };
LobbyTarget lobby_target_at(double x, double y);

// Sets `match_view` from the lobby phase: none without a lobby 0, lobby 1,
// deploying 2, gameover 4 (holding the strategic state as the result),
// playing 3 except 4 while the previous view was 4. Entering or leaving the
// live view deactivates the tracking and forgets the flashes; the result
// view steps its reveal by `delta` seconds.
void follow_lobby_phase(MatchUi& ui, float delta);

// The live view's flashes: both count down by `delta` to 0; then the
// viewer's ship's shield and armour are compared with the last frame's:
// armour lost starts the first flash, otherwise shield lost the second.
void step_live_vitals(MatchUi& ui, float delta);

// The relay-request outcome a power-node attempt record stands for: none
// before the first attempt; a refusal gives its kind; a started or
// otherwise accepted construction is accepted; an attempt that found no
// socket to build on (or no ship to build with) is no buildable relay.
std::optional<match_ui::tracking::RelayRequestOutcome> relay_outcome_of(
    const qorv_runtime::RelayConstructionRecord& record);

// One frame of the relay-request watch. `control_held` is the pilot's
// relay control as sent this frame: it going down is a new request, which
// waits until the match answers. `record` is the local slot's attempt
// record while the match runs in this process; in remote play nothing
// replicated carries the answer, so there is none and a request stays
// pending. An answer is taken when the record's attempt count moves while
// watched (a record seen for the first time is only remembered). Outside
// the live view (`live` false) the waiting request and the answer are
// dropped, so nothing is announced late.
void watch_relay_request(match_ui::tracking::RelayRequestWatch& watch, bool control_held,
                         const std::optional<qorv_runtime::RelayConstructionRecord>& record, bool live);

// The tracking's relay input from the watch: pending while the latest
// request waits, else the latest answer, else none. A pending request is
// known by its request count and an answer by its attempt count, tagged
// apart so that an answer never passes for the request it answers.
void relay_request_input(const match_ui::tracking::RelayRequestWatch& watch, match_ui::TrackingInput& input);

// The control hints' device style: the controller family's style while a
// controller is the active device, else the keyboard's.
std::uint8_t prompt_style(std::optional<qorv_player_input::ControllerFamily> active);

// The lobby's keys and click of one frame.
struct LobbyInput {
  bool next = false;      // moves the selection
  bool previous = false;  // moves it back
  bool ready = false;     // selects the ready toggle and activates it
  bool team = false;      // selects the team switch and activates it
  bool activate = false;  // activates the selection
  // The click in canvas pixels of the 2048 x 1152 lobby canvas.
  std::optional<std::array<double, 2>> click;
  // The live match screen is shown (not the title, the settings or the
  // system menu): only there is a ready the viewer cannot act on yet owed.
  bool match_screen = false;
};

// In the lobby phase with the viewer listed: moves the selection and
// activates it (MatchUi::activate_selection) at most once. While the round
// deploys or runs, the ready key asks for the viewer's seat back
// (`pending_ready` 1) when the automatic pilot holds it and the viewer may
// act; otherwise nothing. A ready pressed on the match screen while the
// viewer may not act yet is kept in `MatchUi::ready_owed` (a second press
// takes it back) and counts as pressed on the first frame the viewer may.
void take_lobby_choice(MatchUi& ui, const LobbyInput& input);

}  // namespace qorv_game_product::match_sync
