// The match interface's per-frame copy of the live state: what the relay,
// the endpoint, the world presentation and the controls hold, the canvas,
// the screen that follows the lobby phase, the live view's flashes and
// objective, the pilot's relay requests with their answers, the prompts'
// device style, and the lobby's team and ready choice.
#include "qorv_game_product/session/match_ui_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_product/authority/rendered_server_authority.h"
#include "qorv_game_product/game_application.h"
#include "qorv_client/client_application.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/match_ui/combat_facts.h"
#include "qorv_game_product/match_ui/lobby.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_player_input/runtime.h"
#include "qorv_presentation/camera.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/world_frame.h"
#include "qorv_ui/ui_layout.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {

namespace match_sync {
namespace {

constexpr double kLobbyWidth = match_ui::kCanvasWidth;
constexpr double kLobbyHeight = match_ui::kCanvasHeight;

std::uint8_t team_of(qorv_protocol::ReplicatedTeam team) {
  switch (team) {
    case qorv_protocol::ReplicatedTeam::A: return match_ui::kCrown;
    case qorv_protocol::ReplicatedTeam::B: return match_ui::kRoots;
    default: return match_ui::kNoTeam;
  }
}

bool inside(double v, double low, double high) { return v >= low && v < high; }

const match_ui::LobbySlot* viewer_slot(const MatchUi& ui) {
  if (!ui.viewer_player_id || !ui.lobby_state) return nullptr;
  for (const auto& slot : ui.lobby_state->slots) {
    if (slot.player_id == *ui.viewer_player_id) return &slot;
  }
  return nullptr;
}

const qorv_protocol::ReplicatedShip* viewer_ship(const MatchUi& ui) {
  if (!ui.viewer_player_id || !ui.world_frame) return nullptr;
  for (const auto& ship : ui.world_frame->view()) {
    if (ship.player_id == *ui.viewer_player_id) return &ship;
  }
  return nullptr;
}

float count_down(float timer, float delta) {
  if (!std::isfinite(delta) || delta <= 0.0f) return timer;
  return std::max(timer - delta, 0.0f);
}

// The round deploys or runs with the automatic pilot holding the viewer's
// seat (the control hints offer the ready key to take control), and the
// link lets the viewer ask for it.
bool takes_control(const MatchUi& ui) {
  const match_ui::LobbySlot* slot = viewer_slot(ui);
  if (slot == nullptr || slot->human || !match_ui::lobby::viewer_can_act(ui)) return false;
  const std::uint8_t phase = ui.lobby_state->phase;
  return phase == match_ui::kPhasePlaying || phase == match_ui::kPhaseDeploying;
}

}  // namespace

match_ui::LobbyView lobby_view_of(const qorv_protocol::LobbyState& state) {
  match_ui::LobbyView view;
  view.slots.reserve(state.slots().size());
  for (const qorv_protocol::LobbySlot& slot : state.slots()) {
    view.slots.push_back({slot.player_id, team_of(slot.team), slot.controller == qorv_protocol::LobbyController::Human,
                          slot.ready, std::string(slot.display_name.as_str())});
  }
  view.countdown_ms = static_cast<std::uint32_t>(std::max(state.countdown_millis(), 0));
  view.phase = static_cast<std::uint8_t>(state.phase());
  view.intermission = static_cast<std::uint8_t>(state.intermission());
  view.arena_id = std::string(state.arena_id().as_str());
  return view;
}

match_ui::WorldShips world_ships_of(const qorv_protocol::WorldFrame& frame) {
  match_ui::WorldShips out;
  for (const auto& ship : frame.ships()) {
    if (out.count == match_ui::WorldShips::kMaxShips) break;
    out.ships[out.count++] = ship;
  }
  return out;
}

match_ui::NetworkHealth network_health_of(std::uint8_t kind, const LinkHealth& link) {
  match_ui::NetworkHealth health;
  if (kind != match_ui::kTrustedLanLink && kind != match_ui::kOfficialLink) return health;
  health.kind = kind;
  health.state = std::min<std::uint8_t>(link.state, 4);
  health.reason = link.reason;
  return health;
}

match_ui::Interruption interruption_of(const match_ui::NetworkHealth& health) {
  match_ui::Interruption out;
  if (health.kind == match_ui::kLocalMatch) return out;
  out.official = health.kind;
  out.rejection_reason = health.reason;
  switch (health.state) {
    case 2: out.kind = 2; break;
    case 3: out.kind = health.reason ? 3 : 4; break;
    default: out.kind = 0; break;
  }
  return out;
}

std::optional<std::array<std::int32_t, 2>> canvas_of(std::int64_t width, std::int64_t height, float density) {
  if (width < 0 || height < 0) return std::nullopt;
  const double d = std::isfinite(density) && density > 0.0f ? static_cast<double>(density) : 1.0;
  const auto side = [d](std::int64_t pixels) {
    const double scaled = std::floor(veva_varu::numeric::i64_to_f64(pixels) / d + 0.5);
    return std::max(veva_varu::numeric::f64_to_i32_saturating(scaled), 1);
  };
  return std::array<std::int32_t, 2>{side(width), side(height)};
}

float live_canvas_density(const std::optional<qorv_host_api::DisplayMetrics>& metrics, std::int64_t width,
                          std::int64_t height) {
  const auto side = [](std::int64_t pixels) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(pixels, 0, std::numeric_limits<std::int32_t>::max()));
  };
  // No player setting scales the match interface: both scales are 1. The
  // display is made afresh for each size, so a changed size starts over.
  qorv_ui::UiDisplay display(1.0f, 1.0f);
  if (metrics) {
    display.set_sizes(side(metrics->framebuffer_width), side(metrics->framebuffer_height),
                      side(metrics->window_width), side(metrics->window_height));
  }
  return display.density_for(side(width), side(height), false).first;
}

std::optional<qorv_host_api::PresentationSurfaceSnapshot> live_camera_surface(
    const std::optional<qorv_host_api::PresentationSurfaceSnapshot>& surface, const std::optional<Camera>& camera) {
  if (!surface || !camera) return std::nullopt;
  return match_ui::surface::current_camera_surface(surface->pixel_width, surface->pixel_height,
                                                   picture_camera(*camera));
}

match_ui::tracking::ShipList presented_ships_of(
    const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame& frame) {
  match_ui::tracking::ShipList list;
  for (const auto& ship : frame.ships()) {
    if (list.count == match_ui::tracking::kMaxShips) break;
    auto& entry = list.entries[list.count++];
    entry.presence = match_ui::tracking::kShipPresent;
    entry.slot = ship.player_slot;
    entry.x = ship.position[0];
    entry.y = ship.position[1];
    entry.z = ship.position[2];
    // The presented rotation is stored x, y, z, w.
    entry.qw = ship.rotation[3];
    entry.qx = ship.rotation[0];
    entry.qy = ship.rotation[1];
    entry.qz = ship.rotation[2];
    entry.hull = ship.hull;
    entry.cannon_pitch = ship.cannon_pitch;
    entry.active = ship.present != 0 ? 1 : 0;
    entry.materialization_queued = ship.queued != 0 ? 1 : 0;
    entry.materializing = ship.materialization_frames != 0 ? 1 : 0;
    entry.materialization_ticks = ship.materialization_frames != 0 ? ship.materialization_clock : 0;
  }
  return list;
}

qorv_presentation::CanvasMapping lobby_canvas_mapping(std::uint32_t width, std::uint32_t height) {
  const double w = width;
  const double h = height;
  qorv_presentation::CanvasMapping mapping;
  mapping.scale = std::min(w / kLobbyWidth, h / kLobbyHeight);
  mapping.origin = {(w - kLobbyWidth * mapping.scale) * 0.5, (h - kLobbyHeight * mapping.scale) * 0.5};
  mapping.width = match_ui::kCanvasWidth;
  mapping.height = match_ui::kCanvasHeight;
  return mapping;
}

LobbyTarget lobby_target_at(double x, double y) {
  if (inside(x, 28.0, 2020.0) && inside(y, 110.0, 178.0)) return LobbyTarget::Ready;
  if (inside(x, 950.0, 1098.0) && inside(y, 1086.0, 1130.0)) return LobbyTarget::Team;
  return LobbyTarget::None;
}

void follow_lobby_phase(MatchUi& ui, float delta) {
  const std::uint8_t previous = ui.match_view;
  std::uint8_t next = match_ui::kViewByPhase;
  if (ui.lobby_state) {
    switch (ui.lobby_state->phase) {
      case match_ui::kPhaseLobby: next = match_ui::kViewLobby; break;
      case match_ui::kPhaseDeploying: next = match_ui::kViewDeployment; break;
      case match_ui::kPhaseGameover:
        next = match_ui::kViewResult;
        // A frame without a strategic state keeps the result held so far.
        if (ui.strategic_state) ui.result_state = ui.strategic_state;
        break;
      case match_ui::kPhasePlaying:
        // The result stays up into a round that follows without a lobby.
        next = previous == match_ui::kViewResult ? match_ui::kViewResult : match_ui::kViewLive;
        break;
      default: break;
    }
  }
  if ((previous == match_ui::kViewLive) != (next == match_ui::kViewLive)) {
    ui.tracking.deactivate();
    ui.flash_timers = {};
    ui.previous_vitals.reset();
  }
  if (next != match_ui::kViewResult) {
    ui.result_reveal_stage = 0;
    ui.result_reveal_seconds = 0.0f;
  } else {
    if (previous != match_ui::kViewResult) {
      ui.result_reveal_seconds = 0.0f;
    } else if (std::isfinite(delta) && delta > 0.0f) {
      ui.result_reveal_seconds = std::min(ui.result_reveal_seconds + delta, kRevealBothAfter);
    }
    ui.result_reveal_stage = ui.result_reveal_seconds < kRevealCrownAfter  ? 1
                             : ui.result_reveal_seconds < kRevealBothAfter ? 2
                                                                           : 3;
  }
  ui.match_view = next;
}

void step_live_vitals(MatchUi& ui, float delta) {
  for (float& timer : ui.flash_timers) timer = count_down(timer, delta);
  const qorv_protocol::ReplicatedShip* ship = viewer_ship(ui);
  if (ship == nullptr) {
    ui.previous_vitals.reset();
    return;
  }
  const std::array<std::uint16_t, 2> vitals{ship->shield, ship->armour};
  if (ui.staged_vitals == vitals) {
    ui.staged_vitals.reset();
  } else if (ui.previous_vitals) {
    if (vitals[1] < (*ui.previous_vitals)[1]) {
      ui.flash_timers[0] = kArmourFlashSeconds;
    } else if (vitals[0] < (*ui.previous_vitals)[0]) {
      ui.flash_timers[1] = kShieldFlashSeconds;
    }
  }
  ui.previous_vitals = vitals;
}

std::optional<match_ui::tracking::RelayRequestOutcome> relay_outcome_of(
    const qorv_runtime::RelayConstructionRecord& record) {
  using match_ui::tracking::RelayOutcome;
  if (record.rejection) return match_ui::tracking::RelayRequestOutcome{RelayOutcome::Rejected, record.rejection->kind};
  switch (record.result_code) {
    case qorv_runtime::kRelayStarted:
    case qorv_runtime::kRelayAcceptedOtherwise: return match_ui::tracking::RelayRequestOutcome{RelayOutcome::Accepted};
    case qorv_runtime::kRelayUnavailable:
      return match_ui::tracking::RelayRequestOutcome{RelayOutcome::NoBuildableRelay};
    default: return std::nullopt;  // no attempt yet
  }
}

void watch_relay_request(match_ui::tracking::RelayRequestWatch& watch, bool control_held,
                         const std::optional<qorv_runtime::RelayConstructionRecord>& record, bool live) {
  if (control_held && !watch.control_held) {
    watch.requests = veva_varu::saturating_add(watch.requests, std::uint64_t{1});
    watch.awaiting = true;
  }
  watch.control_held = control_held;
  if (!record) {
    watch.seen_attempts.reset();
  } else {
    if (watch.seen_attempts && record->attempts != *watch.seen_attempts) {
      watch.answer = relay_outcome_of(*record);
      watch.answer_attempts = record->attempts;
      watch.awaiting = false;
    }
    watch.seen_attempts = record->attempts;
  }
  if (!live) {
    watch.awaiting = false;
    watch.answer.reset();
  }
}

void relay_request_input(const match_ui::tracking::RelayRequestWatch& watch, match_ui::TrackingInput& input) {
  // Bit 0 tells a pending request (1) from an answer (0).
  if (watch.awaiting) {
    input.relay_outcome = match_ui::tracking::RelayRequestOutcome{match_ui::tracking::RelayOutcome::Pending};
    input.relay_request_identity = (watch.requests << 1) | 1u;
  } else if (watch.answer) {
    input.relay_outcome = watch.answer;
    input.relay_request_identity = watch.answer_attempts << 1;
  } else {
    input.relay_outcome.reset();
    input.relay_request_identity.reset();
  }
}

std::uint8_t prompt_style(std::optional<qorv_player_input::ControllerFamily> active) {
  if (!active) return match_ui::ActionPrompt::kKeyboardStyle;
  switch (*active) {
    case qorv_player_input::ControllerFamily::PlayStation: return 0;
    case qorv_player_input::ControllerFamily::Xbox: return 1;
    case qorv_player_input::ControllerFamily::Nintendo: return 2;
    case qorv_player_input::ControllerFamily::Standard: return 3;
  }
  return 3;
}

void take_lobby_choice(MatchUi& ui, const LobbyInput& input) {
  // A ready pressed on the match screen before the viewer may act on it (no
  // lobby received yet, the seat not yet listed, the link not yet up) is
  // owed, and taken on the first frame the viewer may act; a second press
  // meanwhile takes the first back, as it would in the lobby. Leaving the
  // match screen drops it.
  bool ready = input.ready;
  if (!input.match_screen) {
    ui.ready_owed = false;
  } else if (!match_ui::lobby::viewer_can_act(ui)) {
    if (ready) ui.ready_owed = !ui.ready_owed;
  } else if (std::exchange(ui.ready_owed, false)) {
    ready = !ready;
  }
  if (!ui.lobby_state || viewer_slot(ui) == nullptr) return;
  if (ui.lobby_state->phase != match_ui::kPhaseLobby) {
    // Once the round deploys or runs, the ready key takes the seat back
    // from the automatic pilot holding it; a seat already flown by the
    // viewer is not given away.
    if (ready && takes_control(ui)) ui.pending_ready = 1;
    return;
  }
  if (input.next != input.previous) ui.team_focus = !ui.team_focus;
  std::optional<bool> choose;  // the selection to activate: true the team switch
  if (input.click) {
    switch (lobby_target_at((*input.click)[0], (*input.click)[1])) {
      case LobbyTarget::Ready: choose = false; break;
      case LobbyTarget::Team: choose = true; break;
      case LobbyTarget::None: break;
    }
  }
  if (!choose && ready) choose = false;
  if (!choose && input.team) choose = true;
  if (choose) {
    ui.team_focus = *choose;
    ui.activate_selection();
  } else if (input.activate) {
    ui.activate_selection();
  }
}

}  // namespace match_sync

namespace {

// The link kind of the application's network mode: a match run in this
// process or without a server is local.
std::uint8_t link_kind(const GameApplication& app) {
  if (app.authority) return match_ui::kLocalMatch;
  if (app.network_mode == qorv_client_network::mode::kTrusted) return match_ui::kTrustedLanLink;
  if (app.network_mode == qorv_client_network::mode::kOfficial) return match_ui::kOfficialLink;
  return match_ui::kLocalMatch;
}

// The frame's ships as the tracking reads them (metres, unit quaternion,
// hull 100 full).
match_ui::tracking::ShipList tracking_ships_of(const match_ui::WorldShips& frame) {
  constexpr float kMetresPerCentimetre = 0.01f;
  constexpr float kRotationScale = 1.0f / static_cast<float>(qorv_protocol::kRotationQuantum);
  match_ui::tracking::ShipList list;
  for (const auto& ship : frame.view()) {
    if (list.count == match_ui::tracking::kMaxShips) break;
    auto& entry = list.entries[list.count++];
    entry.presence = match_ui::tracking::kShipPresent;
    entry.slot = ship.player_id;
    entry.x = veva_varu::numeric::i128_to_f32(ship.motion.position[0]) * kMetresPerCentimetre;
    entry.y = veva_varu::numeric::i128_to_f32(ship.motion.position[1]) * kMetresPerCentimetre;
    entry.z = veva_varu::numeric::i128_to_f32(ship.motion.position[2]) * kMetresPerCentimetre;
    entry.qw = veva_varu::numeric::i128_to_f32(ship.motion.rotation[0]) * kRotationScale;
    entry.qx = veva_varu::numeric::i128_to_f32(ship.motion.rotation[1]) * kRotationScale;
    entry.qy = veva_varu::numeric::i128_to_f32(ship.motion.rotation[2]) * kRotationScale;
    entry.qz = veva_varu::numeric::i128_to_f32(ship.motion.rotation[3]) * kRotationScale;
    entry.hull = veva_varu::numeric::u32_to_f32(ship.armour) / 10.0f;
    entry.active = ship.v_flag ? 1 : 0;
  }
  return list;
}

// The pilot's forward command as the throttle the cockpit shows.
std::int8_t throttle_of(const PilotControls& controls) {
  const float forward = controls.axes[kAxisForward];
  if (forward > 0.0f) return 1;
  if (forward < 0.0f) return -1;
  return 0;
}

// The canvas from the host's display metrics (its framebuffer), or from
// the presentation surface when there are no metrics, at the density the
// display gives that size.
void size_canvas(MatchUi& ui, const std::optional<qorv_host_api::DisplayMetrics>& metrics,
                 const std::optional<qorv_host_api::PresentationSurfaceSnapshot>& surface) {
  std::optional<std::array<std::int32_t, 2>> canvas;
  if (metrics) {
    const std::int64_t w = metrics->framebuffer_width;
    const std::int64_t h = metrics->framebuffer_height;
    canvas = match_sync::canvas_of(w, h, match_sync::live_canvas_density(metrics, w, h));
  } else if (surface) {
    const std::int64_t w = surface->pixel_width;
    const std::int64_t h = surface->pixel_height;
    canvas = match_sync::canvas_of(w, h, match_sync::live_canvas_density(std::nullopt, w, h));
  }
  if (canvas) ui.canvas_size = *canvas;
}

match_sync::LobbyInput lobby_input(ClientApplication& client) {
  match_sync::LobbyInput input;
  input.next = client.action_pressed(InputAction::UiRight) || client.action_pressed(InputAction::UiDown);
  input.previous = client.action_pressed(InputAction::UiLeft) || client.action_pressed(InputAction::UiUp);
  input.ready = client.action_pressed(InputAction::LobbyReady);
  input.team = client.action_pressed(InputAction::ChangeTeam);
  input.activate = client.action_pressed(InputAction::UiActivate);
  if (const auto press = client.pointer_press(); press && press->width != 0 && press->height != 0) {
    input.click = match_sync::lobby_canvas_mapping(press->width, press->height).to_canvas(press->x, press->y);
  }
  return input;
}

}  // namespace

std::expected<void, std::uint32_t> SessionSteps::synchronize_live_match_ui(GameApplication& app,
                                                                           qorv_host_api::ProductHost& host,
                                                                           float delta) {
  MatchUi& ui = *app.parts.match_ui;
  RenderedPresentationRelay& relay = *app.parts.relay;
  ClientApplication& client = *app.parts.client;

  // 1. The frame's state.
  ui.network_health = match_sync::network_health_of(link_kind(app), client.link_health());
  ui.interruption = match_sync::interruption_of(ui.network_health);
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  ui.lobby_state = lobby ? std::optional(match_sync::lobby_view_of(*lobby)) : std::nullopt;
  const qorv_protocol::WorldFrame* frame = relay.latest_world_frame();
  ui.world_frame = frame ? std::optional(match_sync::world_ships_of(*frame)) : std::nullopt;
  const qorv_protocol::StrategicState* strategic = relay.latest_strategic_state();
  ui.strategic_state = strategic ? std::optional(*strategic) : std::nullopt;
  const auto assigned = relay.assigned_local_player();
  ui.viewer_player_id =
      assigned && *assigned <= std::numeric_limits<std::uint8_t>::max()
          ? std::optional(static_cast<std::uint8_t>(*assigned))
          : std::nullopt;
  // The server has seated the local player and its roster lists that seat.
  ui.authority_confirmed = ui.viewer_player_id && ui.lobby_state &&
                           std::any_of(ui.lobby_state->slots.begin(), ui.lobby_state->slots.end(),
                                       [&ui](const match_ui::LobbySlot& slot) {
                                         return slot.player_id == *ui.viewer_player_id;
                                       });
  ui.operator_view = app.controls.deployable_operator.view;
  ui.tracking.camera_mode = app.parts.world->camera_mode();
  const world::DeploymentView& deployment = app.parts.world->camera.deployment_view;
  ui.flyby_active = deployment.camera.has_value();
  ui.flyby_remaining_ms = ui.flyby_active ? std::optional(deployment.remaining_ms) : std::nullopt;
  ui.scoreboard_requested = client.action_held(InputAction::ViewScoreboard);
  ui.throttle_command = throttle_of(app.last_submitted_controls);

  // 2. The camera surface of the live camera.
  const auto surface = host.read_presentation_surface();
  const std::optional<qorv_host_api::PresentationSurfaceSnapshot> camera_surface =
      match_sync::live_camera_surface(surface, app.parts.world->latest_camera());

  // 3. The canvas.
  size_canvas(ui, host.read_display_metrics(), surface);

  // 4. The screen of the lobby phase, and the pilot's relay request with the
  // answer of a match run in this process.
  match_sync::follow_lobby_phase(ui, delta);
  std::optional<qorv_runtime::RelayConstructionRecord> relay_record;
  if (app.authority) {
    if (const auto slot = app.authority->local_player_slot()) relay_record = app.authority->relay_attempt(*slot);
  }
  match_sync::watch_relay_request(ui.relay_request, (app.last_submitted_controls.buttons & kButtonDeployPowerNode) != 0,
                                  relay_record, ui.match_view == match_ui::kViewLive);
  // The prompts in the style of the device the player used last.
  const std::uint8_t device_style = match_sync::prompt_style(client.active_controller());
  ui.scoreboard_prompt.device_style = device_style;
  ui.clear_designation_prompt.device_style = device_style;

  // 5. The live view.
  if (ui.match_view == match_ui::kViewLive) {
    match_sync::step_live_vitals(ui, delta);
    ui.impact_pulses = {ui.flash_timers[1], ui.flash_timers[0]};
    ui.objective_headline.reset();
    if (app.arena.owner.current && ui.viewer_player_id && ui.world_frame) {
      for (const auto& ship : ui.world_frame->view()) {
        if (ship.player_id != *ui.viewer_player_id) continue;
        ui.objective_headline = match_ui::combat::objective_copy_with_style(
            ui, app.arena.owner.current->prepared.data, ship.motion.position[0], ship.motion.position[2], false);
        break;
      }
    }
    // The tracking input: the presented ships (the relay's latest frame
    // when nothing is presented), the live camera's surface, the canvas and
    // what the controls and the world presentation hold.
    const WorldPresentation& world = *app.parts.world;
    const std::optional<match_ui::tracking::ShipList> presented =
        world.world_frame ? std::optional(match_sync::presented_ships_of(*world.world_frame)) : std::nullopt;
    const std::optional<match_ui::tracking::ShipList> cached =
        ui.world_frame ? std::optional(tracking_ships_of(*ui.world_frame)) : std::nullopt;
    match_ui::TrackingInput input;
    input.ships = presented ? &*presented : nullptr;
    input.cached_ships = cached ? &*cached : nullptr;
    input.camera_surface = camera_surface;
    input.cockpit_view = world.cockpit_subject().has_value();
    input.bindings = &app.player_settings.input;
    input.device_style = device_style;
    match_sync::relay_request_input(ui.relay_request, input);
    input.lobby = ui.lobby_state ? &*ui.lobby_state : nullptr;
    input.strategic = ui.strategic_state ? &*ui.strategic_state : nullptr;
    input.arena = app.arena.owner.current ? &app.arena.owner.current->prepared : nullptr;
    input.canvas_width = static_cast<std::uint32_t>(std::max(ui.canvas_size[0], 0));
    input.canvas_height = static_cast<std::uint32_t>(std::max(ui.canvas_size[1], 0));
    input.delta = delta;
    input.camera_mode = ui.tracking.camera_mode;
    input.local_known = ui.viewer_player_id.has_value();
    input.local_slot = ui.viewer_player_id.value_or(0);
    input.target_acquired = app.controls.has_target;
    input.target_slot = app.controls.target;
    input.minimap_wanted = true;
    input.objective_panel_shown = ui.objective_headline.has_value();
    if (const auto facts = match_ui::combat::combat_facts(ui)) input.beam_selected = facts->beam_mode;
    // Aim zoom narrows the chase views onto the target (the camera's target
    // focus); the sight shows its optical zoom while the pilot holds it
    // there with a target tracked.
    input.zoom = input.camera_mode <= 1;
    input.aim_zoom = client.action_held(InputAction::CameraTargetFocus);
    // The cannon sight follows the own ship's muzzle at its presented pitch.
    const vevo_daza_dove::PreparedShip* own_ship = client.installed_ship();
    const auto* own = world.world_frame && ui.viewer_player_id ? world.world_frame->find(*ui.viewer_player_id) : nullptr;
    if (own_ship != nullptr && own != nullptr) {
      if (const auto rig = qorv_client::cannon_presentation_rig(*own_ship, own->cannon_pitch)) {
        const auto& v = *rig;
        input.cannon_rig = match_ui::tracking::CannonRig{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, own->cannon_pitch,
                                                         v[6], v[7]};
      }
    }
    ui.tracking.update(input);
  } else {
    ui.objective_headline.reset();
  }

  // 6. The lobby's choice.
  match_sync::LobbyInput choice = lobby_input(client);
  choice.match_screen = app.parts.frontend->state.screen == screen::kLiveMatch;
  match_sync::take_lobby_choice(ui, choice);
  return {};
}

}  // namespace qorv_game_product
