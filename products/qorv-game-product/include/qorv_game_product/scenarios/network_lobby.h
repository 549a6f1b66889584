#pragma once
// The network lobby scenarios (QORV_LOBBY_SCENARIO): a scripted lobby
// controller that readies the local player (switching teams, staying, after
// a reconnect, or reclaiming a bot-held ship after a forced start), and the
// fleet proof that moves an unready re-d2-erozivadev frame to the other
// team, plays it and then checks frame by published frame that the chase
// view and the cockpit show the fleet. Lines go under "lobby-scenario",
// "network-lobby" and "pf-v2-fleet". Main thread only.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_simulation/ship_frame_id.h"

namespace qorv_host_api {
class LogSink;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_game_product {
class GameApplication;
struct LiveCommand;
}  // namespace qorv_game_product

namespace qorv_game_product::network_lobby_acceptance {

inline constexpr std::string_view kScenarioCategory = "lobby-scenario";
inline constexpr std::string_view kLobbyCategory = "network-lobby";
inline constexpr std::string_view kFleetCategory = "pf-v2-fleet";
inline constexpr std::uint32_t kScenarioFailed = 84;

// Scenario kinds as the launch carries them.
namespace kind {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kPfV2Fleet = 1;
inline constexpr std::uint8_t kReadyTeam = 2;
inline constexpr std::uint8_t kReadyStay = 3;
inline constexpr std::uint8_t kBlackoutReconnectReady = 4;
inline constexpr std::uint8_t kAfkReclaim = 5;
}  // namespace kind

// Teams: 0 none, 1 team-a, 2 team-b.
inline constexpr std::uint8_t kNoTeam = 0;
inline constexpr std::uint8_t kTeamA = 1;
inline constexpr std::uint8_t kTeamB = 2;
// The other team; none stays none.
std::uint8_t other_team(std::uint8_t team);

// What the scripted command began as; kNotBegun before.
namespace begun {
inline constexpr std::uint8_t kInitial = 0;
inline constexpr std::uint8_t kReconnect = 1;
inline constexpr std::uint8_t kForcedStartReclaim = 2;
inline constexpr std::uint8_t kNotBegun = 255;
}  // namespace begun
std::string_view begun_name(std::uint8_t kind);

// Lobby presentation modes 0 "client-connecting" to 4 "client-connected".
inline constexpr std::uint8_t kClientConnected = 4;
inline constexpr std::uint8_t kNoMode = 255;
std::string_view presentation_mode_name(std::uint8_t mode);

// The local roster entry as the replicated lobby shows it.
struct RosterView {
  bool ready = false;
  bool human = false;
  std::uint8_t team = kNoTeam;
  std::uint8_t player_id = 0;
  qorv_simulation::ShipFrameId frame = qorv_simulation::ShipFrameId::RorarizivoV2;
};

// The frame's lobby request: sent only when `submit`; a team when one is
// named (none is a request for no team, which the wire does not carry).
struct LobbyRequest {
  bool submit = false;
  bool ready = false;
  std::optional<std::uint8_t> team;
  bool operator==(const LobbyRequest&) const = default;
};

// What one call did: nothing, its work (a line written), or a refused line.
enum class Answer : std::uint8_t { Nothing, Handled, Refused };

// One line at `level` under `category`; false when the host refused it.
using LineWriter = std::function<bool(std::uint32_t level, std::string_view category, const std::string& line)>;
LineWriter writer_of(qorv_host_api::LogSink& log);

// The lobby controller of the four ready scenarios.
struct NetworkLobbyAcceptance {
  bool reconnected = false;  // the lobby was rejoined (a later generation)
  bool completion_reported = false;
  std::uint8_t begun = begun::kNotBegun;
  std::uint8_t from_team = kNoTeam;
  std::uint8_t to_team = kNoTeam;
  std::uint8_t last_presentation_mode = kNoMode;

  // The scripted command of scenario `kind` once its condition holds
  // (`playing`: the lobby shows "playing"): stores what began, writes the
  // "command submitted" line and fills `request`. Does nothing once begun.
  Answer begin_command(const LineWriter& write, std::uint8_t kind, bool playing, const RosterView& view,
                       LobbyRequest& request);
  // Once: when the view shows `expected_team`, ready and human, the
  // "replicated" line.
  Answer report_completion(const LineWriter& write, std::uint8_t kind, std::uint64_t generation,
                           const RosterView& view, std::uint8_t expected_team);
  // A line per change of the presentation mode.
  Answer report_presentation(const LineWriter& write, std::uint8_t mode);
};

// The begun command again: ready, and the team only for the initial
// command of the team switch.
void apply_command(LobbyRequest& request, std::uint8_t kind, std::uint8_t begun_kind, std::uint8_t team);

// Fleet phases; 4 is also the chase view's check, 5 the cockpit's, 6 done.
namespace fleet_phase {
inline constexpr std::uint8_t kBegin = 0;
inline constexpr std::uint8_t kAwaitingConfirmation = 1;
inline constexpr std::uint8_t kConfirmed = 2;
inline constexpr std::uint8_t kReassigned = 3;
inline constexpr std::uint8_t kPlaying = 4;
inline constexpr std::uint8_t kCockpit = 5;
inline constexpr std::uint8_t kDone = 6;
}  // namespace fleet_phase

// The fleet proof's failures, written alone as the line.
namespace fleet_failure {
inline constexpr std::string_view kNotInLobby = "fleet proof must begin in the PF-V2 lobby";
inline constexpr std::string_view kNoFormation = "fleet owner needs a formation";
inline constexpr std::string_view kReassignmentLost =
    "team reassignment lost the unready PF-V2 frame or kept the old owner";
inline constexpr std::string_view kDeploymentLost = "deployment did not retain the PF-V2 frame and reassigned human";
inline constexpr std::string_view kLeftEarly = "lobby left before PF-V2 confirmation and team reassignment completed";
inline constexpr std::string_view kMissingOwner = "missing selected owner";
inline constexpr std::string_view kInvalidHull = "invalid PF-V2 hull";
inline constexpr std::string_view kOtherCockpit = "cockpit followed a different owner or frame";
inline constexpr std::string_view kMissingProduct = "missing selected product";
}  // namespace fleet_failure

// What the presentation check reads of one published frame.
struct FleetFrameSample {
  std::uint64_t generation = 0;
  // The owner's replicated ship exists, alive and ready, and its presented
  // ship is present and not retired.
  bool owner_in_play = false;
  // The first other presented ship: none, its hull record could not be
  // made, drawn by a mesh instance of the frame, or not drawn.
  enum class OtherHull : std::uint8_t { None, Invalid, Drawn, NotDrawn };
  OtherHull other_hull = OtherHull::None;
  // The cockpit panel set: absent, or its panel count and whether it is live.
  bool panel_set = false;
  std::uint32_t panels = 0;
  bool panels_live = false;
  std::uint32_t cockpit_interiors = 0;  // drawn "/cockpit-interior" instances
  // The presented cockpit subject and its owner.
  std::optional<std::uint8_t> cockpit_owner;
  bool product_present = false;
  // The cockpit placement check's failure text; none when it held (or was
  // not made).
  std::optional<std::string> placement_failure;
};

struct PfV2Fleet {
  std::optional<std::uint8_t> original_owner;
  std::optional<qorv_simulation::ShipFrameId> frame;
  bool reassigned = false;
  std::uint8_t reassigned_owner = 0;
  std::uint8_t target_team = kTeamB;
  std::uint8_t phase = fleet_phase::kBegin;
  // The presentation check: the last counted generation, the owner it
  // follows and the consecutive valid published frames.
  std::optional<std::uint64_t> generation;
  std::optional<std::uint8_t> selected_owner;
  std::uint16_t validated_frames = 0;

  // One lobby frame (`left_lobby`: the lobby shows a phase other than
  // "lobby"); the failure's sentence was written.
  std::expected<void, std::string_view> prepare(const LineWriter& write, bool left_lobby, const RosterView& view,
                                                LobbyRequest& request);
  // The camera view the proof asks for: 4 (cockpit) in the cockpit check
  // and after it, 0 (chase) before.
  std::uint8_t requested_view() const;
};

// One published frame of the presentation check (phases 4 and 5 only);
// false after a failure line, or when a line was refused.
bool step_fleet_presentation(PfV2Fleet& fleet, const FleetFrameSample& sample, const LineWriter& write);

// The client's record of the lobby scenario, armed per session generation.
struct LobbyScenario {
  std::uint8_t kind = kind::kNone;
  std::optional<std::uint64_t> generation;
  std::optional<bool> bot_held;  // the last control mode logged
  std::uint8_t pending_command = begun::kNotBegun;
  std::uint8_t pending_completion = 255;  // the team the command expects
  bool guard = false;                     // the completion was reported
  NetworkLobbyAcceptance acceptance;
  std::optional<PfV2Fleet> fleet;

  // Arms `generation` when it differs from the armed one; the line names
  // whether it is a reconnect. Refused when the line was.
  Answer arm(const LineWriter& write, std::uint64_t generation);
};

// The frame's link state (0 connecting ... 4 preparing) as the mode the
// lobby presentation reports: none for connected (the lobby decides).
std::optional<std::uint8_t> link_presentation_mode(std::uint8_t link_state);

// The command hooks of the scenario (a failure is code 84).
std::expected<void, std::uint32_t> prepare_network_lobby_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 LobbyScenario& scenario, LiveCommand& command);
// The fleet's presentation check after the frame's publication.
std::expected<void, std::uint32_t> report_pf_v2_fleet_presentation(GameApplication& app,
                                                                   qorv_host_api::ProductHost& host,
                                                                   LobbyScenario& scenario);

}  // namespace qorv_game_product::network_lobby_acceptance
