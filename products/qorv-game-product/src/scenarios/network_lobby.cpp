// The network lobby scenarios: the lobby controller's scripted commands and
// verdicts, the fleet proof's lobby steps and its published-frame check, and
// the hooks that feed them with the relay's view of the lobby each frame.
#include "qorv_game_product/scenarios/network_lobby.h"

#include <algorithm>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/world/motion_acceptance.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_server/headless_client/lobby_acceptance.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::network_lobby_acceptance {
namespace {

using qorv_host_api::kLogError;
using qorv_host_api::kLogInfo;
using qorv_server::headless_client::lobby_acceptance::team_name;
namespace lobby_team = qorv_server::headless_client::lobby_team;
static_assert(kNoTeam == lobby_team::kNone && kTeamA == lobby_team::kTeamA && kTeamB == lobby_team::kTeamB,
              "the scenario's teams are the headless clients' teams, so their names are too");

// Valid frames in a row needed to finish the chase and the cockpit phase. One invalid frame starts
// the count again.
constexpr std::uint16_t kChaseFrames = 12;
constexpr std::uint16_t kCockpitFrames = 60;
constexpr std::uint32_t kCockpitPanels = 3;
// Looked for anywhere in a mesh's locator, not only at its end.
constexpr std::string_view kInteriorMarker = "/cockpit-interior";

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Any other replicated value becomes kNoTeam, which PfV2Fleet::prepare rejects at its first step.
std::uint8_t team_of(qorv_protocol::ReplicatedTeam team) {
  switch (team) {
    case qorv_protocol::ReplicatedTeam::A: return kTeamA;
    case qorv_protocol::ReplicatedTeam::B: return kTeamB;
    default: return kNoTeam;
  }
}

// The fleet's progress line, once the original owner is known.
bool fleet_line(const LineWriter& write, std::string_view phase, const RosterView& view, std::uint8_t original) {
  return write(kLogInfo, kFleetCategory,
               scenario_text::line("[pf-v2-fleet] phase=", phase, " frame=re-d2-erozivadev owner=", view.player_id,
                                   " team=", team_name(view.team), " ready=", flag(view.ready),
                                   " originalOwner=", original));
}

// Logs the sentence and hands the same text back as the error, as a view, so pass only text that
// outlives the call, such as the fleet_failure constants. The write's result is dropped because
// the step fails in either case.
std::unexpected<std::string_view> fleet_fails(const LineWriter& write, std::string_view sentence) {
  (void)write(kLogError, kFleetCategory, std::string(sentence));
  return std::unexpected(sentence);
}

// Returns false whatever the write does, so a caller can log and fail in one statement.
bool presentation_fails(const LineWriter& write, std::string_view text) {
  (void)write(kLogError, kFleetCategory, std::string(text));
  return false;
}

// Whether the sample is a valid frame of the check in `phase`; a failure
// (its line written) ends the check.
std::expected<bool, std::monostate> frame_valid(const PfV2Fleet& fleet, const FleetFrameSample& s,
                                                const LineWriter& write) {
  using Hull = FleetFrameSample::OtherHull;
  const auto failed = [&write](std::string_view text) {
    (void)presentation_fails(write, text);
    return std::unexpected(std::monostate{});
  };
  // A plain false means not yet: it resets the count of valid frames and the check goes on.
  // failed() is for states that end the proof. The order matters, as the cockpit is judged only
  // once the owner is in play, another hull is drawn and the panel set is there.
  if (!s.owner_in_play) return false;
  if (s.other_hull == Hull::Invalid) return failed(fleet_failure::kInvalidHull);
  if (s.other_hull != Hull::Drawn) return false;
  if (!s.panel_set) return false;
  if (fleet.phase == fleet_phase::kPlaying) {
    // The chase view needs a panel set that is present but empty. Any cockpit mesh, cockpit owner,
    // panel or live text makes the frame invalid.
    return s.cockpit_interiors == 0 && !s.cockpit_owner && s.panels == 0 && !s.panels_live;
  }
  if (!s.cockpit_owner) return false;
  // Reads selected_owner without a check; step_fleet_presentation has already refused a fleet
  // without one.
  if (*s.cockpit_owner != *fleet.selected_owner) return failed(fleet_failure::kOtherCockpit);
  if (!s.product_present) return failed(fleet_failure::kMissingProduct);
  if (s.placement_failure) return failed(*s.placement_failure);
  // Exact counts: a fourth panel or a second interior makes the frame invalid just as a missing
  // one does.
  return s.panels == kCockpitPanels && s.panels_live && s.cockpit_interiors == 1;
}

}  // namespace

// kNoTeam, like any value that is neither team, has no opposite and gives kNoTeam.
std::uint8_t other_team(std::uint8_t team) {
  if (team == kTeamA) return kTeamB;
  if (team == kTeamB) return kTeamA;
  return kNoTeam;
}

// Every other value reads as "initial", kNotBegun included, so begin_command asks for a name only
// after it has chosen a command.
std::string_view begun_name(std::uint8_t kind) {
  if (kind == begun::kReconnect) return "reconnect";
  if (kind == begun::kForcedStartReclaim) return "forced-start-reclaim";
  return "initial";
}

std::string_view presentation_mode_name(std::uint8_t mode) {
  static constexpr std::string_view kNames[] = {"client-connecting", "client-preparing", "client-degraded",
                                                "client-reconnecting", "client-connected"};
  // The mode is the index into the names, and one beyond the table falls back to the first name.
  return mode < 5 ? kNames[mode] : "client-connecting";
}

LineWriter writer_of(qorv_host_api::LogSink& log) {
  // Holds the sink by reference, so the writer must not outlive the log it was made from.
  return [&log](std::uint32_t level, std::string_view category, const std::string& line) {
    return write_line(log, level, category, line);
  };
}

// ---- the lobby controller ----

Answer NetworkLobbyAcceptance::begin_command(const LineWriter& write, std::uint8_t kind, bool playing,
                                             const RosterView& view, LobbyRequest& request) {
  // One command per acceptance: once begun is set, later calls answer Nothing, and
  // prepare_network_lobby_command repeats the request from its pending fields instead.
  if (begun != begun::kNotBegun) return Answer::Nothing;
  std::uint8_t chosen = begun::kNotBegun;
  std::uint8_t to = view.team;
  switch (kind) {
    case kind::kReadyTeam:
      // A reconnected client asks to be ready on the team it already has, even while the match is
      // playing. Only the initial command changes sides: a player on team A is sent to team B.
      if (reconnected) {
        chosen = begun::kReconnect;
      } else if (!playing) {
        chosen = begun::kInitial;
        to = other_team(view.team);
      }
      break;
    case kind::kReadyStay:
      if (!playing) chosen = begun::kInitial;
      break;
    case kind::kBlackoutReconnectReady:
      // Needs both conditions: back in a new session and not yet playing.
      if (!playing && reconnected) chosen = begun::kReconnect;
      break;
    case kind::kAfkReclaim:
      // Applies only once the match runs and something other than a human controls the slot, so
      // there is something to reclaim.
      if (playing && !view.human) chosen = begun::kForcedStartReclaim;
      break;
    default:
      break;
  }
  if (chosen == begun::kNotBegun) return Answer::Nothing;
  const std::string line = scenario_text::line("[lobby-scenario] command submitted phase=", begun_name(chosen),
                                               " from=", team_name(view.team), " to=", team_name(to),
                                               " playerId=", view.player_id, " freshLobby=true");
  // The line goes out before any state changes. A refused write leaves begun unset and the request
  // untouched.
  if (!write(kLogInfo, kScenarioCategory, line)) return Answer::Refused;
  begun = chosen;
  from_team = view.team;
  to_team = to;
  apply_command(request, kind, chosen, to);
  return Answer::Handled;
}

Answer NetworkLobbyAcceptance::report_completion(const LineWriter& write, std::uint8_t kind,
                                                 std::uint64_t generation, const RosterView& view,
                                                 std::uint8_t expected_team) {
  // Judged by the replicated entry, not by what was sent: it must show the expected team, ready
  // and a human controller all at once. It is reported a single time.
  if (completion_reported || view.team != expected_team || !view.ready || !view.human) return Answer::Nothing;
  const std::string_view phase = kind == kind::kAfkReclaim ? "forced-start-reclaim"
                                 : reconnected             ? "reconnect"
                                                           : "initial";
  const std::string line = scenario_text::line("[lobby-scenario] replicated phase=", phase,
                                               " team=", team_name(view.team), " ready=true controller=human playerId=",
                                               view.player_id, " generation=", generation);
  if (!write(kLogInfo, kScenarioCategory, line)) return Answer::Refused;
  completion_reported = true;
  return Answer::Handled;
}

Answer NetworkLobbyAcceptance::report_presentation(const LineWriter& write, std::uint8_t mode) {
  if (mode == last_presentation_mode) return Answer::Nothing;
  // Remembered before the write, so an unchanged mode stays silent in later frames. Link modes and
  // the connected mode share this field, so a drop and the recovery after it each get a line.
  last_presentation_mode = mode;
  const bool connected = mode == kClientConnected;
  const std::string line = scenario_text::line("[network-lobby] presentation mode=", presentation_mode_name(mode),
                                               " readyControl=", flag(connected), " rosterVisible=", flag(connected));
  return write(kLogInfo, kLobbyCategory, line) ? Answer::Handled : Answer::Refused;
}

void apply_command(LobbyRequest& request, std::uint8_t kind, std::uint8_t begun_kind, std::uint8_t team) {
  request.submit = true;
  request.ready = true;
  request.team.reset();
  // Only the initial command of kReadyTeam names a team. In the other cases the cleared field
  // leaves the player where the lobby has placed it.
  if (kind == kind::kReadyTeam && begun_kind == begun::kInitial) request.team = team;
}

// ---- the fleet proof ----

std::expected<void, std::string_view> PfV2Fleet::prepare(const LineWriter& write, bool left_lobby,
                                                         const RosterView& view, LobbyRequest& request) {
  // Phases are compared as ordered numbers. From kPlaying on, step_fleet_presentation drives the
  // proof and this call asks for nothing.
  if (phase >= fleet_phase::kPlaying) return {};
  if (phase == fleet_phase::kBegin) {
    if (left_lobby) return fleet_fails(write, fleet_failure::kNotInLobby);
    if (view.team == kNoTeam) return fleet_fails(write, fleet_failure::kNoFormation);
    // What the later steps are measured against: the slot the player started in, its ship frame
    // and the opposite team.
    original_owner = view.player_id;
    frame = view.frame;
    target_team = other_team(view.team);
    phase = fleet_phase::kAwaitingConfirmation;
    // Submits not ready and without a team. The proof moves on only when the replicated entry
    // shows not ready, which shows that the lobby took the command.
    request = LobbyRequest{true, false, std::nullopt};
    if (!fleet_line(write, "begin", view, *original_owner)) return std::unexpected(fleet_failure::kNotInLobby);
    return {};
  }
  // Set in kBegin, which a fleet has to pass before it can get here.
  const std::uint8_t original = *original_owner;
  if (left_lobby) {
    // The match may start only after the reassignment. Leaving the lobby in an earlier phase ends
    // the proof.
    if (phase != fleet_phase::kReassigned) return fleet_fails(write, fleet_failure::kLeftEarly);
    // The slot, team, controller and ready flag must all have survived the move from the lobby
    // into the match.
    if (!reassigned || view.player_id != reassigned_owner || view.team != target_team || !view.human ||
        !view.ready) {
      return fleet_fails(write, fleet_failure::kDeploymentLost);
    }
    phase = fleet_phase::kPlaying;
    // step_fleet_presentation refuses to work without this owner, so it is set together with the
    // phase.
    selected_owner = view.player_id;
    if (!fleet_line(write, "playing", view, original)) return std::unexpected(fleet_failure::kDeploymentLost);
    return {};
  }
  // At most one phase change per call. The confirmation and the reassignment are therefore seen in
  // separate calls, with the team request sent between them.
  if (phase == fleet_phase::kAwaitingConfirmation && !view.ready) {
    phase = fleet_phase::kConfirmed;
    if (!fleet_line(write, "confirmed", view, original)) return std::unexpected(fleet_failure::kLeftEarly);
  } else if (phase == fleet_phase::kConfirmed && view.team == target_team && view.human && view.frame == frame) {
    // The move has to give a new slot and leave the player not ready. An owner 2 on team A may
    // turn up on team B as player 7; still being 2, or already being ready, means the reassignment
    // was lost.
    if (view.ready || view.player_id == original) return fleet_fails(write, fleet_failure::kReassignmentLost);
    reassigned = true;
    reassigned_owner = view.player_id;
    phase = fleet_phase::kReassigned;
    if (!fleet_line(write, "reassigned", view, original)) return std::unexpected(fleet_failure::kReassignmentLost);
  }
  // Built from the phase after any change above and sent again on each call: not ready while
  // awaiting confirmation, not ready with the target team once confirmed, ready without a team
  // once reassigned.
  request.submit = true;
  request.ready = phase == fleet_phase::kReassigned;
  request.team.reset();
  if (phase == fleet_phase::kConfirmed) request.team = target_team;
  return {};
}

std::uint8_t PfV2Fleet::requested_view() const {
  // Stays at 4 after the proof is done, so the view does not switch back when the last frame is
  // counted.
  return phase == fleet_phase::kCockpit || phase == fleet_phase::kDone ? 4 : 0;
}

// Returns false only when the proof has failed. True covers an accepted frame, an invalid one and
// a phase with nothing to check, so it does not mean that the proof is complete.
bool step_fleet_presentation(PfV2Fleet& fleet, const FleetFrameSample& sample, const LineWriter& write) {
  if (fleet.phase != fleet_phase::kPlaying && fleet.phase != fleet_phase::kCockpit) return true;
  if (!fleet.selected_owner) return presentation_fails(write, fleet_failure::kMissingOwner);
  // Runs before the generation check, so a state that ends the proof is caught even on a frame
  // already counted.
  const auto valid = frame_valid(fleet, sample, write);
  if (!valid) return false;
  // A published frame can be seen in several calls. Counting each generation once keeps a stalled
  // presentation from filling the quota.
  if (fleet.generation == sample.generation) return true;
  fleet.generation = sample.generation;
  // The frames must be valid in a row: after 11 good chase frames, one bad frame means 12 more are
  // needed.
  fleet.validated_frames = *valid ? veva_varu::saturating_add(fleet.validated_frames, std::uint16_t{1}) : 0;
  const bool chase = fleet.phase == fleet_phase::kPlaying;
  const std::uint16_t required = chase ? kChaseFrames : kCockpitFrames;
  if (fleet.validated_frames < required) return true;
  const std::string line = scenario_text::line(
      "[pf-v2-fleet] published phase=", chase ? "chase" : "complete", " owner=", *fleet.selected_owner,
      " frame=re-d2-erozivadev generation=", sample.generation, " validatedFrames=", required,
      " fleetV2=true panels=", sample.panel_set ? sample.panels : 0u);
  if (!write(kLogInfo, kFleetCategory, line)) return false;
  // Reached only after the line is written. The count starts over, so the 12 chase frames do not
  // go towards the 60 in the cockpit.
  fleet.phase = chase ? fleet_phase::kCockpit : fleet_phase::kDone;
  fleet.validated_frames = 0;
  return true;
}

// ---- the client's hooks ----

Answer LobbyScenario::arm(const LineWriter& write, std::uint64_t next) {
  // Generation 0 counts as no session, and the one already armed needs nothing, so this can be
  // called every frame.
  if (next == 0 || generation == next) return Answer::Nothing;
  // Read before the new generation is stored: the first one armed is a first connection, and each
  // later one is a reconnect.
  acceptance.reconnected = generation.has_value();
  generation = next;
  pending_command = begun::kNotBegun;
  // 255 stands for no team expected. prepare_network_lobby_command refuses to wait for a
  // completion with this value.
  pending_completion = 255;
  guard = false;
  // With no remembered control mode, the next view of the lobby logs its local-control line again,
  // even if the mode is the same.
  bot_held.reset();
  const std::string line = scenario_text::line("[lobby-scenario] generation armed generation=", next,
                                               " reconnect=", flag(acceptance.reconnected));
  return write(kLogInfo, kScenarioCategory, line) ? Answer::Handled : Answer::Refused;
}

// State 1 gives no mode, because connected is reported only once the lobby lists the player. State
// 4 is shown as mode 1, "client-preparing". States 0, 2 and 3 keep their number, and higher ones
// give nothing.
std::optional<std::uint8_t> link_presentation_mode(std::uint8_t link_state) {
  if (link_state == 1) return std::nullopt;
  if (link_state == 4) return 1;
  return link_state < 4 ? std::optional<std::uint8_t>(link_state) : std::nullopt;
}

namespace {

// The local roster entry while the client shows a live lobby that lists it.
std::optional<RosterView> local_entry(GameApplication& app, const qorv_protocol::LobbyState*& lobby_out) {
  RenderedPresentationRelay& relay = *app.parts.relay;
  const auto player = local_lobby_player(app);
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  if (!player || !relay.lobby_live() || lobby == nullptr) return std::nullopt;
  // A live lobby may not list the local player yet. That gives no entry, and the caller waits for
  // a later frame.
  const qorv_protocol::LobbySlot* slot = qorv_server::headless_client::lobby_acceptance::own_slot(*lobby, *player);
  if (slot == nullptr) return std::nullopt;
  // Written only on success, so the caller may use the pointer only when an entry is returned.
  lobby_out = lobby;
  return RosterView{slot->ready, slot->controller == qorv_protocol::LobbyController::Human, team_of(slot->team),
                    slot->player_id, slot->ship_frame};
}

void write_request(const LobbyRequest& request, LiveCommand& command) {
  // Without a submit the command stays as it was. Without a team, preferred_team is left alone
  // while the ready flag is still written.
  if (!request.submit) return;
  command.lobby_ready = request.ready;
  if (request.team == kTeamA) command.preferred_team = 0;
  if (request.team == kTeamB) command.preferred_team = 1;
}

std::expected<void, std::uint32_t> refused() { return std::unexpected(kScenarioFailed); }

}  // namespace

std::expected<void, std::uint32_t> prepare_network_lobby_command(GameApplication& app,
                                                                 qorv_host_api::ProductHost& host,
                                                                 LobbyScenario& scenario, LiveCommand& command) {
  // While the delay is active nothing is reported, armed or asked for.
  if (scenario.kind == kind::kNone || app.lobby_acceptance.delay_active) return {};
  const LineWriter write = writer_of(host);
  NetworkLobbyAcceptance& acceptance = scenario.acceptance;
  const std::uint8_t link = app.parts.client->link_health().state;
  if (const auto mode = link_presentation_mode(link);
      mode && acceptance.report_presentation(write, *mode) == Answer::Refused) {
    return refused();
  }
  RenderedPresentationRelay& relay = *app.parts.relay;
  // Comes before the link check, so a new session is armed, and its pending command cleared, even
  // while the link is not yet up.
  if (scenario.arm(write, relay.session_generation()) == Answer::Refused) return refused();
  if (link != 1) return {};
  const qorv_protocol::LobbyState* lobby = nullptr;
  const auto view = local_entry(app, lobby);
  if (!view) return {};
  // Reported here and not from link state 1 alone, since the line says that the roster is visible,
  // which holds only with a live lobby that lists the player.
  if (acceptance.report_presentation(write, kClientConnected) == Answer::Refused) return refused();
  const qorv_protocol::LobbyPhase phase = lobby->phase();
  const bool playing = phase == qorv_protocol::LobbyPhase::Playing;
  const bool bot_held = playing && !view->human;
  // An empty bot_held differs from both true and false, so the first view of a session is logged
  // whatever it shows, and later ones only on a change.
  if (scenario.bot_held != bot_held) {
    scenario.bot_held = bot_held;
    const std::string line = scenario_text::line("[network-lobby] local-control mode=", bot_held ? "bot-held" : "human",
                                                 " playerId=", view->player_id, " phase=", lobby_phase_text(phase));
    if (!write(kLogInfo, kLobbyCategory, line)) return refused();
  }

  LobbyRequest request;
  // A fleet proof takes over the whole command; the scripted commands below are not run beside it.
  if (scenario.fleet) {
    const bool left_lobby = phase != qorv_protocol::LobbyPhase::Lobby;
    if (!scenario.fleet->prepare(write, left_lobby, *view, request)) return refused();
    write_request(request, command);
    return {};
  }
  const Answer begun = acceptance.begin_command(write, scenario.kind, playing, *view, request);
  if (begun == Answer::Refused) return refused();
  if (begun == Answer::Handled) {
    // Kept so that later frames can send the same request again and know which team to wait for.
    scenario.pending_command = acceptance.begun;
    scenario.pending_completion = acceptance.to_team;
    write_request(request, command);
    return {};
  }
  // Nothing to follow up: either no command was begun in this session, or its completion has been
  // reported.
  if (scenario.pending_command == begun::kNotBegun || scenario.guard) return {};
  if (scenario.pending_completion == 255) return refused();
  const Answer reported =
      acceptance.report_completion(write, scenario.kind, *scenario.generation, *view, scenario.pending_completion);
  if (reported == Answer::Refused) return refused();
  if (reported == Answer::Handled) {
    scenario.guard = true;
    return {};
  }
  // Not replicated yet, so the same request is written again in each frame until the entry shows
  // it.
  apply_command(request, scenario.kind, scenario.pending_command, scenario.pending_completion);
  write_request(request, command);
  return {};
}

namespace {

bool interior(const qorv_presentation::MeshInstance& mesh) {
  return mesh.visible != 0 && mesh.locator.as_str().find(kInteriorMarker) != std::string_view::npos;
}

// Gathers one published frame and the live world into plain values, so that frame_valid can decide
// without reaching into the application. What is absent keeps the sample's default.
FleetFrameSample gather_fleet_sample(GameApplication& app, std::uint8_t owner,
                                     const qorv_presentation::PresentationFrame& frame) {
  using Hull = FleetFrameSample::OtherHull;
  FleetFrameSample s;
  s.generation = frame.generation;
  const WorldPresentation& world = *app.parts.world;
  const auto authority = app.parts.relay->latest_authority_frame();
  const relay::AuthorityShipRecord* record = authority ? authority->find(owner) : nullptr;
  const auto* presented = world.world_frame ? world.world_frame->find(owner) : nullptr;
  // Ready: the live match shows the owner's hull where the cockpit could
  // follow it (not during the deployment's cinematic, not eliminated), so
  // the cockpit the proof asks for next can be taken at once.
  s.owner_in_play = record != nullptr && (record->flags & 1u) != 0 && presented != nullptr &&
                    presented->present != 0 && world.cockpit_subject().has_value();
  if (world.world_frame) {
    for (const auto& ship : world.world_frame->ships()) {
      // Only the first other ship that is present is judged; the break below ends the search after
      // it, whatever its result.
      if (ship.player_slot == owner || ship.present == 0) continue;
      const auto mesh = world::ship::ship_mesh(ship);
      if (!mesh) {
        s.other_hull = Hull::Invalid;
      } else {
        // Both the id and the locator must match a visible mesh, so an id that now carries another
        // model does not count as drawn.
        const bool drawn = std::any_of(frame.meshes.begin(), frame.meshes.end(), [&mesh](const auto& drawn_mesh) {
          return drawn_mesh.visible != 0 && drawn_mesh.id == mesh->id &&
                 drawn_mesh.locator.as_str() == mesh->locator.as_str();
        });
        s.other_hull = drawn ? Hull::Drawn : Hull::NotDrawn;
      }
      break;
    }
  }
  if (frame.world_ui) {
    s.panel_set = true;
    s.panels = static_cast<std::uint32_t>(frame.world_ui->panels.size());
    // Panels count as live once their interface holds some text.
    s.panels_live = !frame.world_ui->ui.texts().empty();
  }
  s.cockpit_interiors = static_cast<std::uint32_t>(std::count_if(frame.meshes.begin(), frame.meshes.end(), interior));
  // With no cockpit frame the owner stays empty, which the cockpit phase reads as not yet and the
  // chase phase requires.
  const auto cockpit = world.cockpit_frame();
  if (cockpit) {
    s.cockpit_owner = cockpit->player_slot;
    const vevo_daza_dove::PreparedShip* ship = app.parts.client->installed_ship();
    s.product_present = ship != nullptr;
    // Placement can be checked only against an installed ship. Without one, frame_valid stops at
    // the missing product before it looks at the placement.
    if (ship != nullptr) {
      if (const auto verdict = world::cockpit::motion_acceptance::verify_placement(frame, *cockpit, *ship); !verdict) {
        s.placement_failure = std::string(verdict.error());
      }
    }
  }
  return s;
}

}  // namespace

std::expected<void, std::uint32_t> report_pf_v2_fleet_presentation(GameApplication& app,
                                                                   qorv_host_api::ProductHost& host,
                                                                   LobbyScenario& scenario) {
  if (!scenario.fleet) return {};
  PfV2Fleet& fleet = *scenario.fleet;
  // The same test as in step_fleet_presentation, made early so that frames outside the two checked
  // phases are not gathered.
  if (fleet.phase != fleet_phase::kPlaying && fleet.phase != fleet_phase::kCockpit) return {};
  const LineWriter write = writer_of(host);
  const qorv_presentation::PresentationFrame* frame =
      app.parts.arena_presentation ? app.parts.arena_presentation->published_frame() : nullptr;
  // The empty sample is never read: the step stops at the missing owner and writes that line. Its
  // result is dropped because the refusal follows anyway.
  if (!fleet.selected_owner) {
    (void)step_fleet_presentation(fleet, FleetFrameSample{}, write);
    return refused();
  }
  // Nothing is published yet: no frame to count.
  if (frame == nullptr || !app.parts.world) return {};
  if (!step_fleet_presentation(fleet, gather_fleet_sample(app, *fleet.selected_owner, *frame), write)) {
    return refused();
  }
  return {};
}

}  // namespace qorv_game_product::network_lobby_acceptance
