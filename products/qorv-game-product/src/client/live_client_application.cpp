/*
 * Puts the client core behind the interface the game uses for input, networking and map admission.
 * Most calls read the core's current state or forward to it and convert the result to the game's
 * own types. The state kept here is small: the last host, whether the core is running, the remote
 * address and the newest input frame handed out. Initialization must succeed before updates do
 * anything, and a network must be configured with a remote address before a server configuration
 * is accepted. A map offer is matched against an arena, then reported on, and the report leaves
 * with the next stored command that asks for it.
 */
#include "qorv_game_product/client/live_client_application.h"

#include "qorv_client/client_application.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_player_input/actions.h"

namespace qorv_game_product {

namespace {

namespace session = qorv_client_network::session;
using qorv_player_input::QorvAction;

// Several game actions share one control, so the mapping cannot be reversed. NextTarget, for
// instance, serves both DeployableNextKind and CameraNextSubject, and a press shows up under both;
// the caller must ask only for the action that fits its current mode.
QorvAction action_of(InputAction action) {
  switch (action) {
    case InputAction::MusicPrevious: return QorvAction::MusicPrevious;
    case InputAction::MusicNext: return QorvAction::MusicNext;
    case InputAction::MusicReplay: return QorvAction::MusicReplay;
    case InputAction::MusicNowPlaying: return QorvAction::MusicNowPlaying;
    case InputAction::ToggleRecording: return QorvAction::ToggleRecording;
    case InputAction::MenuBack: return QorvAction::MenuBack;
    case InputAction::UiCancel: return QorvAction::UiCancel;
    case InputAction::ViewScoreboard: return QorvAction::ViewScoreboard;
    case InputAction::LobbyReady: return QorvAction::LobbyReady;
    case InputAction::ChangeTeam: return QorvAction::ChangeTeam;
    case InputAction::UiUp: return QorvAction::UiUp;
    case InputAction::UiDown: return QorvAction::UiDown;
    case InputAction::UiLeft: return QorvAction::UiLeft;
    case InputAction::UiRight: return QorvAction::UiRight;
    case InputAction::UiActivate: return QorvAction::UiActivate;
    // The operator takes the target cycle for its kinds, the yaw keys for
    // its rotation, the flight keys for its cursor and the delete key for
    // the recall; the pilot's controls are held back while it is open.
    case InputAction::DeployableNextKind: return QorvAction::NextTarget;
    case InputAction::DeployablePreviousKind: return QorvAction::PreviousTarget;
    case InputAction::DeployableRotateLeft: return QorvAction::YawLeft;
    case InputAction::DeployableRotateRight: return QorvAction::YawRight;
    case InputAction::DeployableRequest: return QorvAction::DeployableRequest;
    case InputAction::DeployableRecall: return QorvAction::UiDelete;
    case InputAction::CursorForward: return QorvAction::MoveForward;
    case InputAction::CursorBack: return QorvAction::MoveReverse;
    case InputAction::CursorLeft: return QorvAction::StrafeLeft;
    case InputAction::CursorRight: return QorvAction::StrafeRight;
    // The same control as DeployableRecall, so these two cannot be told apart by state.
    case InputAction::UiDelete: return QorvAction::UiDelete;
    case InputAction::CameraCycle: return QorvAction::CycleCamera;
    case InputAction::CameraPreviousSubject: return QorvAction::PreviousTarget;
    case InputAction::CameraNextSubject: return QorvAction::NextTarget;
    case InputAction::CameraTargetFocus: return QorvAction::AimZoom;
    case InputAction::ArchiveCycleState: return QorvAction::ArchiveCycleState;
    case InputAction::ArchiveOrbitLeft: return QorvAction::ArchiveOrbitLeft;
    case InputAction::ArchiveOrbitRight: return QorvAction::ArchiveOrbitRight;
    case InputAction::ArchiveOrbitUp: return QorvAction::ArchiveOrbitUp;
    case InputAction::ArchiveOrbitDown: return QorvAction::ArchiveOrbitDown;
    case InputAction::ArchiveZoomIn: return QorvAction::ArchiveZoomIn;
    case InputAction::ArchiveZoomOut: return QorvAction::ArchiveZoomOut;
  }
  // Reached only by a value that no case lists.
  return QorvAction::UiCancel;
}

}  // namespace

LiveClientApplication::LiveClientApplication() : core_(std::make_unique<qorv_client::ClientApplication>()) {}
// Defined here, where the core's type is complete, which the owning pointer needs in order to
// delete it.
LiveClientApplication::~LiveClientApplication() = default;

std::expected<void, std::uint32_t> LiveClientApplication::initialize(qorv_host_api::ProductHost& host,
                                                                     const PlayerProfile& profile) {
  // Kept because shutdown() receives no host of its own. The other calls that are given a host
  // refresh it.
  host_ = &host;
  auto initialized = core_->initialize(host, &profile.input);
  // A failed start leaves this false, which turns every later update into a no-op that reports
  // success.
  running_ = initialized.has_value();
  return initialized;
}

// Only the bindings and the chosen controller reach the core; the general player settings are not
// used here.
void LiveClientApplication::apply_player_input_settings(const PlayerSettings&, const PlayerInputProfile& input) {
  core_->apply_player_input_settings(input.bindings, input.selected_controller_guid());
}

std::expected<void, std::uint32_t> LiveClientApplication::update(qorv_host_api::ProductHost& host, double time,
                                                                 float delta) {
  host_ = &host;
  if (!running_) return {};
  // Set ahead of the core's update, so that the override is already in place when this frame is
  // processed.
  core_->set_input_override(input_route());
  return core_->update(host, time, delta);
}

// Reports only success or failure; the core's error code is dropped. The address is remembered for
// the trusted and official modes alone, so in other modes accept_server_configuration() returns
// false.
bool LiveClientApplication::configure_rendered_network(qorv_host_api::ProductHost& host,
                                                       const qorv_client_network::RenderedNetworkConfig& config) {
  host_ = &host;
  // Both are cleared first, so neither the address nor the frame number of an earlier connection
  // carries over into this one.
  remote_address_.reset();
  handed_input_frame_ = 0;
  if (config.address() && (config.mode() == qorv_client_network::mode::kTrusted ||
                           config.mode() == qorv_client_network::mode::kOfficial)) {
    remote_address_ = std::string(config.address()->as_str());
  }
  return core_->configure_rendered_network(host, config).has_value();
}

// Taking an event removes it from the queue, so each one is handed out once.
std::optional<qorv_client_network::RenderedNetworkEvent> LiveClientApplication::take_network_event() {
  return core_->network().events().pop_front();
}

bool LiveClientApplication::accept_server_configuration(qorv_host_api::ProductHost& host,
                                                        const qorv_protocol::ServerConfig& config, double time) {
  // No address means no remote connection was configured or it has been retired; the configuration
  // is then refused without reaching the core.
  if (!remote_address_) return false;
  core_->accept_server_configuration(host, config, *remote_address_, time);
  return true;
}

// Returns the newest recorded frame number once, and 0 when there is nothing new. After 40 was
// handed out, a newest frame of 41 gives 41 and then 0; if the history has reached 44 by the next
// call, that call gives 44 and skips those between.
std::uint64_t LiveClientApplication::take_local_input_frame() {
  const auto* trusted = core_->network().trusted();
  // Without a session the newest number is 0. If 41 had been handed out, the next call stores 0
  // and returns 0, so a new session starts afresh.
  const std::uint64_t newest = trusted && trusted->session() ? trusted->session()->history.last_frame_number() : 0;
  if (newest == handed_input_frame_) return 0;
  handed_input_frame_ = newest;
  return newest;
}

std::optional<qorv_protocol::ControlState> LiveClientApplication::local_control() {
  const auto* trusted = core_->network().trusted();
  const auto frames = core_->input_history().frames();
  // The controls are given only while a trusted session exists, and the test for an empty history
  // must precede back().
  if (!trusted || !trusted->session() || frames.empty()) return std::nullopt;
  return frames.back().controls;
}

ClientApplication::PilotInput LiveClientApplication::take_pilot_input() {
  // The braces evaluate from left to right, so the record is read before the triggers are taken.
  return {core_->pilot_record(), core_->take_pilot_triggers()};
}

const vevo_daza_dove::PreparedShip* LiveClientApplication::installed_ship() const {
  return core_->runtime().initial_ship();
}

// Clears the same connection state that configuring sets up, so server configurations are refused
// until a network is configured again.
void LiveClientApplication::retire_rendered_network(qorv_host_api::ProductHost& host) {
  host_ = &host;
  remote_address_.reset();
  handed_input_frame_ = 0;
  core_->retire_rendered_network(host);
}

void LiveClientApplication::shutdown() {
  // If no call has ever supplied a host, there is nothing to shut the core down with, and only the
  // flag changes.
  if (host_ != nullptr) core_->shutdown(*host_);
  running_ = false;
}

bool LiveClientApplication::action_pressed(InputAction action) {
  return core_->input_runtime().state(action_of(action)).pressed;
}

bool LiveClientApplication::action_held(InputAction action) {
  return core_->input_runtime().state(action_of(action)).held;
}

float LiveClientApplication::action_value(InputAction action) {
  return core_->input_runtime().state(action_of(action)).value;
}

// Gives a pointer only when the window has focus, the pointer is present and the framebuffer has a
// size. Callers can therefore divide by the width and height without testing for zero.
std::optional<PointerState> LiveClientApplication::pointer_state() {
  const qorv_host_api::HostInputSnapshot& input = core_->last_input_snapshot();
  if (!input.focused || (input.pointer_flags & qorv_host_api::pointer_flag::kPresent) == 0 ||
      input.framebuffer_width == 0 || input.framebuffer_height == 0) {
    return std::nullopt;
  }
  return PointerState{input.pointer_x, input.pointer_y, input.framebuffer_width, input.framebuffer_height,
                      input.pointer_flags};
}

// Never null: it points at the core's own snapshot and is not a copy.
const qorv_host_api::HostInputSnapshot* LiveClientApplication::input_snapshot() {
  return &core_->last_input_snapshot();
}

std::span<const char32_t> LiveClientApplication::typed_text() {
  return core_->last_input_snapshot().text_characters();
}

std::span<const qorv_host_api::HostController> LiveClientApplication::input_controllers() const {
  return core_->last_input_snapshot().controller_list();
}

std::optional<qorv_player_input::ControllerFamily> LiveClientApplication::active_controller() const {
  return core_->input_runtime().active_controller();
}

// Lists servers in the order discovery holds them and stops at `limit`; a limit of 0 or no running
// discovery gives an empty list. The texts are copied, so the list does not depend on the
// discovery records afterwards.
std::vector<DiscoveredLanServer> LiveClientApplication::lan_servers(std::size_t limit) {
  std::vector<DiscoveredLanServer> out;
  const qorv_client::network::LanDiscovery* discovery = core_->network().discovery();
  if (discovery == nullptr) return out;
  for (const auto& server : discovery->servers) {
    if (out.size() >= limit) break;
    const auto& ad = server.advertisement;
    out.push_back(DiscoveredLanServer{std::string(ad.server_name.as_str()), ad.human_players, ad.max_players,
                                      std::string(ad.phase.as_str()), std::string(server.join.address().as_str()),
                                      server.join.port()});
  }
  return out;
}

std::optional<PointerPress> LiveClientApplication::pointer_press() {
  namespace flag = qorv_host_api::pointer_flag;
  const qorv_host_api::HostInputSnapshot& input = core_->last_input_snapshot();
  // Both flags must be set. Focus and framebuffer size are not tested here, unlike in
  // pointer_state().
  if ((input.pointer_flags & flag::kPresent) == 0 || (input.pointer_flags & flag::kPressed) == 0) return std::nullopt;
  return PointerPress{input.pointer_x, input.pointer_y, input.framebuffer_width, input.framebuffer_height};
}

LinkHealth LiveClientApplication::link_health() {
  const qorv_client::network::RenderedNetworkHealth health = core_->network().health();
  LinkHealth out;
  out.state = health.link_state;
  out.official = health.official;
  // Copied into a string of its own; without a reset reason the field keeps its default.
  if (health.reset_reason) out.reason = std::string(*health.reset_reason);
  return out;
}

// Only a link with an official status has figures, and a missing failure code stays missing.
std::optional<OfficialLinkFigures> LiveClientApplication::official_link_figures() {
  const auto status = core_->network().health().official_status;
  if (!status) return std::nullopt;
  OfficialLinkFigures figures;
  figures.attempt = status->first;
  if (status->failure_code) figures.failure_code = std::string(*status->failure_code);
  // `retries` is filled from the status's `attempts`, while `attempt` above comes from its `first`
  // member.
  figures.retries = status->attempts;
  figures.sent = status->outbound_packets;
  figures.received = status->inbound_packets;
  figures.elapsed_milliseconds = status->elapsed_milliseconds;
  figures.silence_milliseconds = status->silence_milliseconds;
  return figures;
}

// Folds the link into three values: 1 for connected, 2 for degraded and 0 for everything else.
// Offline mode is answered first, without looking at the link's health.
std::uint8_t LiveClientApplication::connection_state() {
  if (core_->network().mode() == qorv_client_network::mode::kOffline) return 0;
  const std::uint8_t state = core_->network().health().link_state;
  if (state == qorv_client::network::link_state::kConnected) return 1;
  if (state == qorv_client::network::link_state::kDegraded) return 2;
  return 0;
}

std::optional<MapStatus> LiveClientApplication::map_status() {
  const auto status = core_->map_control().status();
  if (!status.offer) return std::nullopt;
  // Verified and Admitted count as confirmed; in any other phase the offer is known but not yet
  // confirmed.
  const bool confirmed = status.phase == session::MapPhase::Verified || status.phase == session::MapPhase::Admitted;
  return MapStatus{static_cast<std::uint8_t>(status.phase), confirmed};
}

bool LiveClientApplication::map_resend_due() { return core_->map_resend_due(); }

// Merges the command into what is waiting to be sent. The control is replaced every time, but
// readiness and team only when the command carries them, so an earlier choice is not erased by a
// later command that is silent about it.
void LiveClientApplication::store_outgoing_command(const LiveCommand& command) {
  auto& pending = core_->network().pending_commands();
  pending.local_input = command.control;
  if (command.lobby_ready) pending.ready = command.lobby_ready;
  if (command.preferred_team) pending.preferred_team = command.preferred_team;
  const auto& report = core_->map_control().admission.report();
  // The command only asks for a map status; its content comes from the report the admission holds.
  // This return ends the function early, so other fields have to be stored above it.
  if (!command.map_status || !report) return;
  pending.map_status = qorv_client::network::MapStatusReport{report->kind, report->reason, report->gameplay_digest,
                                                             report->artifact_digest};
}

// Points into the admission's own offer, or is null without one.
const qorv_protocol::MapOffer* LiveClientApplication::offered_map() {
  const auto& offer = core_->map_control().admission.offer();
  return offer ? &*offer : nullptr;
}

void LiveClientApplication::submit_map_report(const MapAdmissionReport& report) {
  auto& admission = core_->map_control().admission;
  const auto& offer = admission.offer();
  // The report carries plain numbers, so they are bounded before being cast to the enumerations: a
  // kind above Declined or a reason above ValidationFailed is dropped silently, as is a report
  // with no offer. The digests are then taken from the current offer, which ties the report to it.
  if (!offer || report.kind > static_cast<std::uint8_t>(qorv_protocol::MapStatusKind::Declined) ||
      report.reason > static_cast<std::uint8_t>(qorv_protocol::MapStatusReason::ValidationFailed)) {
    return;
  }
  (void)admission.submit_report(offer->fields().gameplay_digest, offer->fields().artifact_digest,
                                static_cast<qorv_protocol::MapStatusKind>(report.kind),
                                static_cast<qorv_protocol::MapStatusReason>(report.reason));
}

// The map status is not consulted; the arena is compared with the offer held now, and without an
// offer nothing matches.
bool LiveClientApplication::preinstalled_map_matches_arena(const GameArenaCandidate& candidate, const MapStatus&) {
  const auto& offer = core_->map_control().admission.offer();
  return offer && session::preinstalled_map_matches_arena(candidate.prepared, *offer);
}

// Works like the preinstalled check but applies the session's rule for downloaded maps.
bool LiveClientApplication::downloaded_map_matches_arena(const GameArenaCandidate& candidate, const MapStatus&) {
  const auto& offer = core_->map_control().admission.offer();
  return offer && session::downloaded_map_matches_arena(candidate.prepared, *offer);
}

// Returns the arena only when the download is ready, its data exists and it was acquired for the
// offer now held. Without the last test, a map finished for an earlier offer could be taken for
// the current one.
const qorv_arena_data::PreparedArena* LiveClientApplication::ready_downloaded_map() {
  const session::ClientMapControl& control = core_->map_control();
  const auto& offer = control.admission.offer();
  const qorv_arena_data::kelmap::PreparedKelMap* prepared = control.acquisition.prepared();
  if (control.acquisition.state() != session::MapAcquisitionState::Ready || prepared == nullptr || !offer ||
      control.acquisition.offer() != offer) {
    return nullptr;
  }
  // The arena stays inside the acquisition's prepared map, so the caller borrows it and must not
  // keep it beyond that map.
  return &prepared->arena;
}

bool LiveClientApplication::confirm_active_map(qorv_host_api::ProductHost& host,
                                               const qorv_protocol::MapOffer& active) {
  host_ = &host;
  return core_->confirm_active_map(host, active);
}

}  // namespace qorv_game_product
