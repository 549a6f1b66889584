#pragma once
// MatchUi: the flat interface of a match: the lobby, the deployment card,
// the heads-up display, the scoreboard, the operator panel and its feedback
// banner. The session glue copies the frame's state into it; `publish` turns
// that copy into paint commands and `activate_selection` a lobby choice into
// a pending request.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_presentation.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/match_ui/input_copy.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_protocol/replicated_ship.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_presentation {
class PresentationDraft;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product {

namespace match_ui {

// Link kinds and the health record the glue copies from the client network.
inline constexpr std::uint8_t kTrustedLanLink = 0;
inline constexpr std::uint8_t kOfficialLink = 1;
inline constexpr std::uint8_t kLocalMatch = 2;

struct NetworkHealth {
  std::uint8_t kind = kLocalMatch;
  std::uint8_t state = 0;  // 0 no session, 1 up, 2 stale, 3 reconnecting, 4 verifying
  // The session-reset or join-rejection reason ("BUILD_MISMATCH", ...).
  std::optional<std::string> reason;
  bool operator==(const NetworkHealth&) const = default;
};

// Lobby phases, intermission states and teams as the lobby record holds them.
inline constexpr std::uint8_t kPhaseLobby = 0;
inline constexpr std::uint8_t kPhasePlaying = 1;
inline constexpr std::uint8_t kPhaseGameover = 2;
inline constexpr std::uint8_t kPhaseDeploying = 3;
inline constexpr std::uint8_t kIntermissionAutonomous = 0;
inline constexpr std::uint8_t kIntermissionNone = 1;
inline constexpr std::uint8_t kIntermissionLockIn = 2;
inline constexpr std::uint8_t kIntermissionMapPreparing = 3;
inline constexpr std::uint8_t kIntermissionForcedStart = 4;
inline constexpr std::uint8_t kNoTeam = 0;
inline constexpr std::uint8_t kCrown = 1;
inline constexpr std::uint8_t kRoots = 2;

struct LobbySlot {
  std::uint8_t player_id = 0;
  std::uint8_t team = kNoTeam;
  bool human = false;
  bool ready = false;
  std::string display_name;  // UTF-8 as received; not checked here
  bool operator==(const LobbySlot&) const = default;
};

// The lobby as the interface reads it. At most 24 slots (more is a broken
// invariant); the slot count is both teams' places together.
struct LobbyView {
  std::vector<LobbySlot> slots;
  std::uint32_t countdown_ms = 0;
  std::uint8_t phase = kPhaseLobby;
  std::uint8_t intermission = kIntermissionNone;
  std::string arena_id;  // up to 128 bytes, UTF-8 not checked
  bool operator==(const LobbyView&) const = default;
};

// The replicated ships of the frame (at most 24).
struct WorldShips {
  static constexpr std::size_t kMaxShips = 24;
  std::array<qorv_protocol::ReplicatedShip, kMaxShips> ships{};
  std::uint8_t count = 0;
  std::span<const qorv_protocol::ReplicatedShip> view() const { return {ships.data(), count}; }
};

// The local ordnance as the live-play glue sees it; it goes before what
// the ship record says.
struct OrdnanceView {
  std::optional<std::uint8_t> committed_cell;  // 0..2
  std::uint16_t energy = 0;                    // permille
  std::uint16_t held_energy = 0;               // permille
  std::array<std::uint16_t, 4> cells{};        // cells 1..3 permille, then the launch-recovery count
  std::uint8_t charge_source = 0;              // 0 none, 1 ship, 2 shared, 3 ordnance
  bool emp_warhead = false;
  bool operator==(const OrdnanceView&) const = default;
};

struct ImpactPulses {
  float shield = 0.0f;  // positive for a moment after a hit, falling to 0
  float armour = 0.0f;
};

// The connection banner's record.
struct Interruption {
  std::optional<std::string> rejection_reason;
  std::uint8_t official = 2;  // 0 LAN host, 1 game server, 2 no interruption
  std::uint8_t kind = 0;      // 2 not responding, 3 lost, 4 rejoining; 0 and 1 draw nothing
  bool operator==(const Interruption&) const = default;
};

// Match views: which screen `publish` draws.
inline constexpr std::uint8_t kViewByPhase = 0;
inline constexpr std::uint8_t kViewLobby = 1;
inline constexpr std::uint8_t kViewDeployment = 2;
inline constexpr std::uint8_t kViewLive = 3;
inline constexpr std::uint8_t kViewResult = 4;

}  // namespace match_ui

class MatchUi {
 public:
  MatchUi();
  virtual ~MatchUi() = default;
  MatchUi(const MatchUi&) = default;
  MatchUi& operator=(const MatchUi&) = default;

  // Back to the initial state; the tracking telemetry switch survives.
  virtual void reset();

  // The local player's team (1 or 2), or none without viewer, lobby, slot
  // or team.
  std::optional<std::uint8_t> viewer_team() const;
  // Turns the lobby selection (team switch or ready toggle) into a pending
  // request, or clears both when the viewer may not act.
  void activate_selection();
  // Draws the frame's screen and the operator tail into the draft's paint
  // list; the first refused push ends it.
  match_ui::PaintStatus publish(qorv_presentation::PresentationDraft& draft,
                                const qorv_arena_data::PreparedArenaData& arena) const;

  // ---- copied by the session glue every frame ----
  match_ui::NetworkHealth network_health;
  std::optional<match_ui::WorldShips> world_frame;
  std::optional<qorv_protocol::StrategicState> strategic_state;
  std::optional<qorv_protocol::StrategicState> result_state;
  // The deployable operator's view, copied from the controls each frame;
  // the panel and the placement preview are drawn from it.
  game_controls::deployable_operator::OperatorView operator_view;
  match_ui::TrackingUi tracking;
  std::optional<float> flyby_remaining_ms;
  bool flyby_active = false;
  std::array<std::int32_t, 2> canvas_size{match_ui::kCanvasWidth, match_ui::kCanvasHeight};
  std::optional<match_ui::LobbyView> lobby_state;
  std::optional<std::uint8_t> viewer_player_id;
  bool team_focus = false;
  bool scoreboard_requested = false;
  bool authority_confirmed = false;
  std::uint8_t match_view = match_ui::kViewByPhase;
  std::uint8_t result_reveal_stage = 0;  // 0..3
  // Requests made by activate_selection, consumed by the session glue.
  std::optional<std::string> pending_team;  // "team-a" or "team-b"
  std::uint8_t pending_ready = 2;           // 0, 1, or 2 for none
  // A ready pressed before the viewer could act on it, still to be taken.
  bool ready_owed = false;
  match_ui::ActionPrompt scoreboard_prompt;
  match_ui::ActionPrompt clear_designation_prompt;
  std::optional<match_ui::OrdnanceView> ordnance_view;
  bool emp_warhead_selected = false;
  match_ui::ImpactPulses impact_pulses;
  std::int8_t throttle_command = 0;
  match_ui::Interruption interruption;
  // The objective headline of the live view (synchronised each frame).
  std::optional<std::string> objective_headline;

  // ---- held by the session glue across frames ----
  std::array<float, 2> flash_timers{};
  std::optional<std::array<std::uint16_t, 2>> previous_vitals;
  // A (shield, armour) pair in tenths of a percent that a built-in scenario
  // stages on purpose: the next frame showing exactly it starts no pulse.
  std::optional<std::array<std::uint16_t, 2>> staged_vitals;
  // Seconds the result scoreboard has been shown, for its reveal.
  float result_reveal_seconds = 0.0f;
  // The pilot's relay requests and the match's answers to them.
  match_ui::tracking::RelayRequestWatch relay_request;

  // ---- the frame's command, mirrored by its submission ----
  PilotControls mirrored_controls;
  bool mirrored_panel_open = false;
  std::uint32_t mirrored_flags = 0;
  std::optional<OperatorOrder> pending_order;
  std::uint8_t pending_selection = kNoSelection;
  bool operator_request = false;
  InterfaceFields interface;
};

}  // namespace qorv_game_product
