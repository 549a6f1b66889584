#pragma once
// GameApplication: the client's product application. The native host
// creates it, initializes it from the launch plan, updates it once per frame
// on the main thread and shuts it down. It owns every piece of client game
// state; its neighbours (client core, same-process authority, relay,
// frontend, lobby, presentations, scenarios, tooling) are reached through
// their interfaces. Main thread only: it holds no thread of its own, only
// the workers the start-up hands it, which shutdown stops and joins.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_launch.h"
#include "qorv_game_product/arena/arena_library.h"
#include "qorv_game_product/arena/arena_presentation.h"
#include "qorv_game_product/authority/rendered_server_authority.h"
#include "qorv_game_product/cancellable_worker.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_game_product/community/quick_play_control.h"
#include "qorv_game_product/controls/game_controls.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/game_launch.h"
#include "qorv_game_product/game_network_error.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/music/sound_profile.h"
#include "qorv_game_product/official/official_join.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/scenarios/scenario_drivers.h"
#include "qorv_game_product/session/session_steps.h"
#include "qorv_game_product/tooling/game_tooling.h"
#include "qorv_game_product/tooling/playtest_start.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_host_api/product_application.h"

namespace qorv_server::headless_client {
class RenderedNetworkBeamPilot;
}

namespace qorv_game_product {

// Update failure codes.
namespace code {
inline constexpr std::uint32_t kAuthority = 60;
inline constexpr std::uint32_t kContentServer = 64;
inline constexpr std::uint32_t kCamera = 70;
inline constexpr std::uint32_t kObserver = 79;
inline constexpr std::uint32_t kLaunch = 81;
inline constexpr std::uint32_t kScenario = 84;
inline constexpr std::uint32_t kResidency = 90;
}  // namespace code

// The neighbours the application drives; every slot is filled.
struct GameNeighbours {
  std::unique_ptr<ClientApplication> client;
  std::unique_ptr<RenderedServerAuthorityFactory> authority_factory;
  std::unique_ptr<RenderedPresentationRelay> relay;
  std::unique_ptr<GameFrontend> frontend;
  std::unique_ptr<CommunityLobby> lobby;
  std::unique_ptr<ArenaPresentation> arena_presentation;
  std::unique_ptr<WorldPresentation> world;
  std::unique_ptr<MatchUi> match_ui;
  std::unique_ptr<OfficialJoin> official;
  std::unique_ptr<SessionSteps> session;
  std::unique_ptr<ScenarioDrivers> scenarios;
};

// The lobby acceptance switches of the current launch.
struct LobbyAcceptanceState {
  game_launch::LobbyAcceptanceKind kind = game_launch::LobbyAcceptanceKind::None;
  bool armed = false;                   // the fleet scenario starts armed
  float activation_delay_seconds = 0.0f;
  // The official activation delay is requested or counting; the seconds
  // still to count once it started (none while only requested).
  bool delay_active = false;
  std::optional<float> delay_remaining;
  bool auto_command = false;            // lobby commands prepared without input
};

// One step of the start-up pipeline: still starting means the rest of the
// frame does not run.
struct ArenaLoading {
  bool still_starting = false;
};

// The arena work the application owns.
struct ArenaState {
  // The arena being presented and the one prepared to replace it.
  arena_owner::GameArenaOwner owner;
  // The adopted packaged catalogue, in catalogue order, and the launch that
  // asked for it (none before adoption or without a launch document).
  std::vector<arena_catalogue::GameArenaCatalogueEntry> catalogue;
  std::optional<arena_launch::GameArenaLaunch> launch;
  std::unique_ptr<arena_library::GameArenaLibrary> library;
  // An arena the frontend asked for, prepared and waiting for its
  // activation: its runtime arena path, its arena id and its candidate.
  struct PreparedFrontendArena {
    std::string path;
    std::string arena_id;
    std::unique_ptr<GameArenaCandidate> candidate;
  };
  std::optional<PreparedFrontendArena> prepared_frontend_arena;
  // The running catalogue worker ("qorv-arena-catalogue").
  std::optional<arena_launch::preparation::Pending> pending_launch;
};

class GameApplication final : public qorv_host_api::ProductApplication {
 public:
  // Reads QORV_BEAM_AUDIO_EVIDENCE and installs the product's neighbours:
  // the live client core, the same-process authority factory, the
  // presentation relay over that client, the frontend, the community lobby,
  // the live arena presentation, the world presentation, the match
  // interface, the official join and session steps and the scenario
  // switchboard.
  static std::unique_ptr<GameApplication> create();
  // Panics when a slot of `neighbours` is empty.
  GameApplication(GameNeighbours neighbours, bool beam_audio_evidence);
  ~GameApplication();

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost& host) override;
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost& host, double time_seconds,
                                            float delta_seconds) override;
  // Leaves the object empty and reusable; failures are only logged.
  void shutdown(qorv_host_api::ProductHost& host) override;

  // Moves the application to the configuration's network mode.
  std::expected<void, GameNetworkError> configure_rendered_network(
      qorv_host_api::ProductHost& host, const qorv_client_network::RenderedNetworkConfig& config);
  // Hands the frame's command to whichever side runs the match.
  std::expected<void, GameNetworkError> submit_rendered_network_command(qorv_host_api::ProductHost& host,
                                                                        LiveCommand command);
  // Applies the launch plan's result; 0 success, 1 failure (reported as 81).
  int configure_game_network_launch(qorv_host_api::ProductHost& host, game_launch::GameNetworkLaunch launch);
  // 0 success, non-zero failure.
  int configure_frontend_scenario(qorv_host_api::ProductHost& host,
                                  const std::optional<game_launch::FrontendScenario>& scenario);
  int report_direct_screen_ready(qorv_host_api::ProductHost& host);
  // Success with whether it published, or the publication's code (70 for a
  // configuration it refuses).
  std::expected<bool, std::uint32_t> configure_arena_presentation(qorv_host_api::ProductHost& host,
                                                                  const GameArenaCandidate* candidate,
                                                                  const ArenaPresentationConfig& config);
  bool retire_obsolete_arena_resources(qorv_host_api::ProductHost& host);

  // ---- the frontend's actions (session/frontend_actions.cpp) ----
  // Carries out what the frontend asked for this frame. Every outcome of a
  // player's action ends in the frontend's status copy; only a refused log
  // line or a broken invariant is an error (81).
  std::expected<void, std::uint32_t> apply_frontend_action(qorv_host_api::ProductHost& host, FrontendAction action);
  // Steps the title's map carousel by `direction` (negative: backwards).
  void request_frontend_arena(std::int8_t direction);
  // Leaves any kind of play for the title: the match, its authority, the
  // client's network (mode 0), the frontend's map change and the live
  // presentation all go back to their title state.
  void return_to_title(qorv_host_api::ProductHost& host);
  // One frame of the frontend's map change, `delta` seconds long: the fade,
  // the worker that prepares the chosen arena and its activation. Fails
  // only with the arena presentation's configuration code.
  std::expected<void, std::uint32_t> poll_frontend_arena(qorv_host_api::ProductHost& host, float delta);

  // ---- start-up ----
  // The first step of every update: finishes the residency work the host
  // completes asynchronously and advances the start-up pipeline by one step.
  std::expected<ArenaLoading, std::uint32_t> advance_arena_loading(qorv_host_api::ProductHost& host, float delta);
  // Grants every packaged catalogue entry and builds a fresh arena library
  // around them (none: an empty library).
  std::expected<void, std::uint32_t> adopt_packaged_arena_library(
      qorv_host_api::ProductHost& host, std::optional<arena_launch::LoadedArenaLaunch> loaded);
  // Starts the initial arena, or ends the start-up without one.
  std::expected<void, std::uint32_t> finish_catalogue_startup(qorv_host_api::ProductHost& host);
  // Installs the prepared initial arena (none: no arena) and starts what the
  // launch asked for.
  std::expected<void, std::uint32_t> finish_initial_arena(qorv_host_api::ProductHost& host,
                                                          std::unique_ptr<GameArenaCandidate> candidate);
  // A local-match scenario of the launch (kinds 11 to 26): the match from
  // the launch's `LocalLaunchSetup` in the same-process authority, then
  // the live match shown. 84 without it (before any network
  // change), when the network configuration fails, for the scenarios whose
  // authority hooks and settings screen are not available, or when the
  // started line is refused; 81 for one the configuration
  // refuses.
  std::expected<void, std::uint32_t> start_local_match(qorv_host_api::ProductHost& host,
                                                       const game_launch::FrontendScenario& scenario);
  // The start of an editor tooling launch (editor mode or the arena motion
  // fixture), in place of the ordinary one: the arena adopted and activated
  // (73 without one), the editor's presentation, the tooling camera placed
  // (70 for an invalid one) and the ready lines. No network, no frontend
  // scenario.
  std::expected<void, std::uint32_t> start_tooling_editor(qorv_host_api::ProductHost& host,
                                                          std::unique_ptr<GameArenaCandidate> candidate);
  // A playtest tooling launch's match: the same-process authority from the
  // local launch (81), the acceptance hooks, the start pose of a start
  // request (84), the first command (81) and the live match shown.
  std::expected<void, std::uint32_t> start_playtest(qorv_host_api::ProductHost& host);
  // The asset preview's start-up, when the launch has one.
  std::expected<void, std::uint32_t> start_asset_preview(qorv_host_api::ProductHost& host);

  // ---- arena activation ----
  // Makes `candidate` (the pending or the current one, by identity) the
  // presented arena.
  bool activate_arena(const GameArenaCandidate& candidate);
  // The same, then the arena's two log lines.
  bool activate_arena_for_runtime(qorv_host_api::ProductHost& host, const GameArenaCandidate& candidate);

  // ---- the presentation relay ----
  // The relay's frame: what the followed server sent, the map admission
  // between, then the presented world. Failure codes: the relay's (61 to
  // 66, 90), 75 and configure_arena_presentation's.
  std::expected<void, std::uint32_t> pump_presentation_relay(qorv_host_api::ProductHost& host, double time,
                                                             float delta);
  // Keeps the arena in step with a server's preinstalled map offer: confirms
  // the presented arena when it is the offered map, else prepares the
  // offered arena from the packaged ones on the library's worker and
  // activates it, or reports the map failed. 75 when the admission-ready or
  // activated line is refused or the activation fails.
  std::expected<void, std::uint32_t> admit_offered_map(qorv_host_api::ProductHost& host);
  // A server in trusted or official play is followed, the presented arena
  // is active and it is the map offered.
  bool map_admission_ready();

  // The camera of the frame; none when there is none. On a screen that
  // follows the world, the arena overview of the title until the world
  // gives a camera (while connecting, in a lobby before the ships are
  // placed).
  std::optional<Camera> live_camera();
  // The last live camera was the arena overview, which frames the whole
  // arena.
  bool live_camera_is_overview() const { return arena_overview_; }
  // Hands the world presentation the world of this frame: the in-process
  // authority's when the client hosts the match, else the relay's remote
  // interpolated world. 60 when the authority cannot give its world or its
  // relay part is not built, else the world presentation's own code.
  std::expected<std::int32_t, std::uint32_t> update_world_presentation(qorv_host_api::ProductHost& host,
                                                                      float delta);
  // The frame the host presents: the tooling's own store while it has one
  // (the asset preview's), else the arena presentation's.
  const qorv_presentation::PresentationFrame* presented_frame() const;

  // ---- audio ----
  // One frame of the game music: the soundtrack gate against the model
  // residency's sounds, the music's sources into the audio frame (61), the
  // audio residency in step with them (90) and the music's event lines (66).
  std::expected<void, std::uint32_t> play_music(qorv_host_api::ProductHost& host, float delta);
  // The live frame's audio: the relay's sound effects, music and sources.
  std::expected<void, std::uint32_t> play_relay_audio(qorv_host_api::ProductHost& host, float delta);
  // The sounds the model residency holds, once its bootstrap has finished.
  music::ResidencyReport audio_residency_report();
  // The audio residency in step with the frame's sources, and the music's
  // event lines.
  std::expected<void, std::uint32_t> finish_audio_frame(qorv_host_api::ProductHost& host);
  // How the host plays `asset`.
  music::AudioSourceProfile audio_profile(const qorv_presentation::audio::AudioAssetLocator& asset) const;
  // The host's report on the voice of a published source: 0 waiting, 1
  // loaded, 2 no sound or failed.
  void audio_playback(const qorv_presentation::audio::AudioSource& source, std::uint32_t state);

  // State shared with the start-up and the neighbours.
  std::uint8_t startup_phase = 0;
  // What a start-up step refused and why, left by that step for the one line
  // every start-up refusal prints before its code (src/startup/
  // startup_refusal.cpp); none when the step left nothing.
  struct StartupRefusal {
    std::string what;  // what was refused: "arena-catalogue", "QORV_PROGRESSIVE_LOD_SCENE", ...
    std::string why;   // one English sentence
  };
  std::optional<StartupRefusal> startup_refusal;
  // The time of the running update, in the host's seconds.
  double update_time = 0.0;
  bool client_core_initialized = false;
  std::uint8_t network_mode = 0;
  bool beam_audio_evidence = false;
  bool title_residency_mark = false;
  PilotControls last_submitted_controls;
  std::uint8_t content_server_failures = 0;
  std::optional<std::string> content_transfer_address;
  std::optional<ActiveContentServer> content_server;
  LobbyAcceptanceState lobby_acceptance;
  // The official join from the hand-off to ship control (cleared by
  // return_to_title and shutdown).
  QuickPlayControl quick_play;
  // The quick-play interface scenario's layout line was written.
  bool quick_play_layout_mark = false;
  bool teammate_label = false;
  bool teammate_label_armed = false;
  std::optional<game_launch::FrontendScenario> remembered_scenario;
  // The view a local-match scenario asks the scenario drivers for: a
  // local-gameplay view's payload, 0 for the other local matches,
  // kNoScenarioView for the lobby and deployment ones and without one.
  static constexpr std::uint8_t kNoScenarioView = 255;
  std::uint8_t scenario_view = kNoScenarioView;
  std::optional<game_launch::LocalLaunchSetup> local_launch_setup;
  // Where a playtest asks to start; the start-up replaces it with the start
  // pose it chose on the arena.
  std::optional<PlaytestStartRequest> playtest_start_request;
  bool local_launch_present = false;
  std::string local_pilot_name;
  std::string player_name = "Operator";
  // The player's settings as initialization restored them, then as the
  // settings screen saved them.
  PlayerSettings player_settings;
  // The input half of the profile as initialization read it: a newer
  // build's line is kept when the settings are saved.
  PlayerInputProfile stored_input_profile =
      PlayerInputProfile::defaults(qorv_player_input::InputProfileOrigin::NothingStored);
  // The environment switches initialization read.
  LaunchSwitches launch_switches;
  // The scripted pilot of the network beam observer; none while it is off.
  std::unique_ptr<qorv_server::headless_client::RenderedNetworkBeamPilot> network_beam_pilot;

  GameNeighbours parts;
  std::unique_ptr<RenderedServerAuthority> authority;
  GameControls controls;
  ArenaState arena;
  std::unique_ptr<GameTooling> tooling;
  // The model catalogue bootstrap ("qorv-game-model-catalogue").
  CancellableWorker model_catalogue_worker;

 private:
  // Initialize's steps; initialize itself adds the refusal's line.
  std::expected<void, std::uint32_t> initialize_steps(qorv_host_api::ProductHost& host);
  std::expected<void, std::uint32_t> running_frame(qorv_host_api::ProductHost& host, double time, float delta);
  std::expected<void, std::uint32_t> finishing_frame(qorv_host_api::ProductHost& host, float delta,
                                                     std::optional<std::int32_t> world_outcome);
  std::expected<void, std::uint32_t> title_residency_line(qorv_host_api::ProductHost& host);
  std::uint8_t input_route();
  std::expected<void, std::uint32_t> scenario_camera_overrides(qorv_host_api::ProductHost& host);
  bool map_loading();
  // The progressive verification's report lines; false when one cannot be
  // formed or written.
  bool progressive_lines(qorv_host_api::ProductHost& host);
  std::optional<std::uint8_t> local_team() const;
  void reset_lobby_acceptance();
  // Official play's request of the frontend (its community kind 0 to 13):
  // the lobby's requests, the secure join of a placed party and the cancel.
  // Every outcome lands in the lobby's status.
  void apply_community_request(qorv_host_api::ProductHost& host, const FrontendAction& action);
  // The settings the player saved: applied, handed to the client core and
  // stored; the outcome's status text.
  std::string_view save_settings(qorv_host_api::ProductHost& host, const PlayerSettings& settings);
  // The settings screen left while the local player page showed (quick-play
  // recovery, a started match, the title): the typed name is committed and
  // saved as Back on that page does, the outcome in the menu's notice.
  // Nothing on any other page.
  void commit_settings_name(qorv_host_api::ProductHost& host);
  // Out of any network play: the content server, the same-process
  // authority and the client's endpoint stop, and the mode is offline (0).
  void leave_play_network(qorv_host_api::ProductHost& host);
  void shutdown_model_residency(qorv_host_api::ProductHost& host);

  // The world presentation outcome of the running frame, for its publication.
  std::int32_t last_world_outcome_ = 0;
  bool arena_overview_ = false;  // see live_camera_is_overview
};

// Logs "[network] rendered authority <phase> failed: <display>" at level 3
// under "network"; a line the log rules refuse is not written.
void report_authority_failure(qorv_host_api::LogSink& log, std::string_view phase,
                              const RenderedServerAuthorityError& error);

}  // namespace qorv_game_product
