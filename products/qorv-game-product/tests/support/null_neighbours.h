/*
 * Gives each abstract neighbour an implementation whose answers are fixed: commands report success
 * and drop their arguments, while queries return an empty optional, a null pointer, zero or a
 * default value. None of the doubles declares a data member, so an accepted command does not
 * change what a later query says, and a test that needs such a link must override both ends. The
 * one call that passes work on is the relay's play_audio, which can fail. null_neighbours puts the
 * set together, with the authority supplied through its factory and the product's own classes in
 * the remaining slots.
 */
#pragma once
// Do-nothing doubles of the application's abstract neighbours, for tests
// that need a slot filled but not driven: the client has no endpoint
// (nothing connected, nothing pending, no input pressed) and accepts every
// configuration; the authority runs no match and queues nothing; the relay
// receives nothing and presents no world but plays the game music; the arena
// presentation keeps its state and publishes nothing; the scenario drivers
// arm nothing. Tests derive from them to override what they observe.
#include <memory>
#include <optional>
#include <string>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/world/presented_effects.h"

namespace qorv_game_product_testing {

namespace gp = qorv_game_product;

// The answers agree with each other: no link, no map, no input. A derived client that changes one
// of them should change its partners too, or the application sees a mixed state, such as a
// connection without a map offer.
class NullClient : public gp::ClientApplication {
 public:
  // Succeeds without touching the host or the profile, so start-up goes on past this step.
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&, const gp::PlayerProfile&) override {
    return {};
  }
  void apply_player_input_settings(const gp::PlayerSettings&, const gp::PlayerInputProfile&) override {}
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override { return {}; }
  // Accepting the configuration does not lead to a connection: connection_state stays 0 and
  // take_network_event stays empty afterwards.
  bool configure_rendered_network(qorv_host_api::ProductHost&,
                                  const qorv_client_network::RenderedNetworkConfig&) override {
    return true;
  }
  void retire_rendered_network(qorv_host_api::ProductHost&) override {}
  void shutdown() override {}
  // Pressed, held and value are separate questions. To act out a held control, override
  // action_held and, where the strength is read, action_value as well.
  bool action_pressed(gp::InputAction) override { return false; }
  bool action_held(gp::InputAction) override { return false; }
  std::optional<gp::PointerPress> pointer_press() override { return std::nullopt; }
  float action_value(gp::InputAction) override { return 0.0f; }
  std::optional<gp::PointerState> pointer_state() override { return std::nullopt; }
  // Null means there is no snapshot at all, which differs from a snapshot with nothing pressed.
  const qorv_host_api::HostInputSnapshot* input_snapshot() override { return nullptr; }
  // An empty span points at no storage, so there is no lifetime for the caller to mind.
  std::span<const char32_t> typed_text() override { return {}; }
  std::span<const qorv_host_api::HostController> input_controllers() const override { return {}; }
  std::optional<qorv_player_input::ControllerFamily> active_controller() const override { return std::nullopt; }
  // An empty list keeps within any limit, zero included.
  std::vector<gp::DiscoveredLanServer> lan_servers(std::size_t /*limit*/) override { return {}; }
  std::uint8_t connection_state() override { return 0; }
  gp::LinkHealth link_health() override { return {}; }
  std::optional<gp::OfficialLinkFigures> official_link_figures() override { return std::nullopt; }
  std::optional<gp::MapStatus> map_status() override { return std::nullopt; }
  // Goes with the empty map_status and the null ready_downloaded_map: no map is offered, under way
  // or ready.
  const qorv_protocol::MapOffer* offered_map() override { return nullptr; }
  bool endpoint_suspended() override { return false; }
  bool map_resend_due() override { return false; }
  // The report is dropped; a test that checks what was reported has to override this and keep a
  // copy.
  void submit_map_report(const gp::MapAdmissionReport&) override {}
  void store_outgoing_command(const gp::LiveCommand&) override {}
  // False for any pair, even a candidate and a status that describe the same map. The same holds
  // for the downloaded map below.
  bool preinstalled_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override { return false; }
  bool downloaded_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override { return false; }
  const qorv_arena_data::PreparedArena* ready_downloaded_map() override { return nullptr; }
  // Refuses, unlike the configuration calls of this class, which accept. A test that carries a map
  // through to play must override it.
  bool confirm_active_map(qorv_host_api::ProductHost&, const qorv_protocol::MapOffer&) override { return false; }
  // A loop that takes events until none is left ends at its first call.
  std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() override { return std::nullopt; }
  // True whatever the configuration holds; it is neither checked nor kept.
  bool accept_server_configuration(qorv_host_api::ProductHost&, const qorv_protocol::ServerConfig&, double) override {
    return true;
  }
  // The number does not advance between calls, so code that compares frames sees no new input.
  std::uint64_t take_local_input_frame() override { return 0; }
  std::optional<qorv_protocol::ControlState> local_control() override { return std::nullopt; }
  PilotInput take_pilot_input() override { return {}; }
  bool sonic_boom_request() override { return false; }
  const vevo_daza_dove::PreparedShip* installed_ship() const override { return nullptr; }
};

// Submissions and updates succeed but have no effect that can be read back: no event follows, and
// the world state stays at its default.
class NullAuthority : public gp::RenderedServerAuthority {
 public:
  std::expected<void, gp::RenderedServerAuthorityError> reconfigure(qorv_host_api::ProductHost&,
                                                                const gp::RenderedServerSetup&) override {
    return {};
  }
  // Stays false even after shutdown, which leaves no mark. A test that waits for the authority to
  // stop must keep that state itself.
  bool stopped() const override { return false; }
  void shutdown(qorv_host_api::ProductHost&) override {}
  std::expected<void, gp::RenderedServerAuthorityError> submit(qorv_host_api::ProductHost&,
                                                           const gp::AuthoritySubmission&) override {
    return {};
  }
  std::expected<void, gp::RenderedServerAuthorityError> update(qorv_host_api::ProductHost&, float) override {
    return {};
  }
  std::expected<void, gp::RenderedServerAuthorityError> update_map_acquisition(qorv_host_api::ProductHost&,
                                                                          const gp::MapTransferTerms&) override {
    return {};
  }
  // Reading and removing are two calls. With no queue behind them, pop_event changes nothing,
  // whether or not next_event was asked first.
  std::optional<gp::AuthorityEvent> next_event() override { return std::nullopt; }
  void pop_event() override {}
  std::expected<gp::world::WorldPresentationState, gp::RenderedServerAuthorityError> world_presentation_state()
      override {
    // A default state wrapped as success, not an error, so the caller takes its normal path with
    // an empty world.
    return gp::world::WorldPresentationState{};
  }
  std::optional<std::uint8_t> local_player_slot() const override { return std::nullopt; }
  // Any slot gets status 0, with no range check and no error.
  std::expected<std::int32_t, std::uint32_t> player_status(std::uint8_t /*slot*/) const override { return 0; }
  std::optional<qorv_runtime::RelayConstructionRecord> relay_attempt(std::uint8_t /*slot*/) const override {
    return std::nullopt;
  }
  // The one yes among this class's yes-or-no queries. It stands beside an empty relay_attempt, so
  // a caller may find the relay built and still have no construction record to read.
  bool relay_built() const override { return true; }
  bool has_power_grid_publisher() const override { return false; }
  bool full_match_recording() const override { return false; }
  void deliver_power_grid_ledgers(const std::optional<gp::PowerGridAiAudioLedger>&,
                                  const std::optional<gp::PowerGridAiPresentationLedger>&) override {}
  // Null, as no server stands behind this double; callers have to test the pointer before use.
  qorv_server::rendered_authority::RenderedServerAuthority* server() override { return nullptr; }
};

// Prepares a NullAuthority.
class NullAuthorityFactory : public gp::RenderedServerAuthorityFactory {
 public:
  // Each call makes a new authority and hands its ownership to the caller. The setup is not looked
  // at, so preparation does not fail on bad terms.
  std::expected<std::unique_ptr<gp::RenderedServerAuthority>, gp::RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost&, const gp::RenderedServerSetup&) override {
    return std::make_unique<NullAuthority>();
  }
};

// Nothing received becomes visible: the world, lobby and effect queries keep their empty answers
// however often receive and present are called.
class NullRelay : public gp::RenderedPresentationRelay {
 public:
  std::expected<void, std::uint32_t> receive(qorv_host_api::ProductHost&, double /*time*/,
                                             std::uint8_t /*network_mode*/) override {
    return {};
  }
  std::expected<void, std::uint32_t> present(qorv_host_api::ProductHost&, bool /*admission_ready*/,
                                             double /*time*/, float /*delta*/) override {
    return {};
  }
  void reset() override {}
  void follow_authority(gp::RenderedServerAuthority* /*authority*/) override {}
  std::expected<void, std::uint32_t> play_audio(qorv_host_api::ProductHost& /*host*/,
                                                const gp::music::ResidencyReport& report, double now,
                                                float delta) override {
    // The host is not used here. A false from play_music becomes error 61, so a test can meet a
    // failure from this double although its other steps succeed.
    if (!play_music(report, now, delta)) return std::unexpected(std::uint32_t{61});
    return {};
  }
  void set_sample_context(const qorv_arena_data::PreparedArena* /*arena*/, bool /*sonic_boom_request*/) override {}
  void clear_connection_marks() override {}
  // Constant, even across reset, so code that watches for a change of generation sees none.
  std::uint64_t session_generation() const override { return 0; }
  void set_quick_play(gp::QuickPlayControl* /*control*/) override {}
  std::optional<std::uint32_t> assigned_local_player() override { return std::nullopt; }
  bool lobby_live() override { return false; }
  std::optional<gp::PresentedShip> presented_ship(std::uint32_t) override { return std::nullopt; }
  // Matches the empty presented_ship, latest_presentation_tick and presented_world_frame. Override
  // them together to show a world.
  bool has_presented_world() override { return false; }
  std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() override { return std::nullopt; }
  const gp::game_audio::PowerGridAudioEvidence* power_grid_audio_evidence() const override { return nullptr; }
  void enable_power_grid_audio_evidence() override {}
  void rebase_local_launches_between_poses(std::uint8_t /*owner*/, const std::array<float, 3>& /*position*/,
                                           const std::array<float, 4>& /*orientation*/) override {}
  void set_local_control(const gp::relay::LocalControlRecord&) override {}
  void submit_audio_fact(const gp::AudioFact&) override {}
  const gp::game_audio::CombatFeelEvidence* combat_feel_audio_evidence() const override { return nullptr; }
  void begin_combat_feel_audio() override {}
  void expect_staged_vitality(std::uint16_t /*shield*/, std::uint16_t /*armour*/) override {}
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented_world_frame() const override {
    return nullptr;
  }
  // Leaves out as it was; the caller may read it just after a true answer.
  bool read_projectile_slot(std::size_t /*index*/, gp::world::RelayProjectile& /*out*/) const override { return false; }
  std::optional<std::string_view> arena_name() const override { return std::nullopt; }
  std::optional<gp::relay::AuthorityFrame> latest_authority_frame() const override { return std::nullopt; }
  bool rebase_world_to_latest_authority() override { return false; }
  std::optional<gp::relay::StrategicPresentation> strategic_presentation() const override { return std::nullopt; }
  const qorv_protocol::StrategicState* latest_strategic_state() const override { return nullptr; }
  const qorv_protocol::LobbyState* lobby_state() const override { return nullptr; }
  const qorv_protocol::WorldFrame* latest_world_frame() const override { return nullptr; }
  // False means no effect is waiting, and the record is not written, so a draining loop stops at
  // once. take_elimination works the same way.
  bool take_presentation_effect(gp::world::EffectRecord& /*out*/) override { return false; }
  bool take_elimination(qorv_protocol::EliminationEvent& /*out*/) override { return false; }
  std::uint64_t match_epoch() const override { return 0; }
  const gp::relay::RelayAudio* relay_audio() const override { return nullptr; }
  // With no return value, the flag is the sole signal. Without this write, a record reused from an
  // earlier match could keep present set. The other fields keep what the caller had in them.
  void read_match_status(gp::world::MatchStatus& out) const override { out.present = false; }
};

class NullArenaPresentation : public gp::ArenaPresentation {
 public:
  // Reports success although published_frame stays null, so success here does not promise a frame
  // to draw.
  std::expected<void, std::uint32_t> publish(qorv_host_api::ProductHost&, const gp::GameArenaCandidate&,
                                             const gp::PublishRequest&) override {
    return {};
  }
  std::expected<void, std::uint32_t> publish_startup_loading() override { return {}; }
  // Accepts any list of sources without keeping it; audio_state still gives its default for each
  // of them.
  bool reconcile_audio(std::span<const qorv_presentation::audio::AudioSource>) override { return true; }
  gp::model_residency::AudioResidencyState audio_state(const qorv_presentation::audio::AudioSource&) override {
    return {};
  }
  std::optional<std::string> celestial_environment_line() const override { return std::nullopt; }
  const qorv_presentation::PresentationFrame* published_frame() const override { return nullptr; }
  // Switching observation on has no effect: presentation_observation stays null.
  void observe_presentation(bool /*on*/) override {}
  const gp::arena_presentation::PresentationObservation* presentation_observation() const override { return nullptr; }
  const gp::arena_presentation::ArenaPresentation* live_picture() const override { return nullptr; }
};

class NullScenarios : public gp::ScenarioDrivers {
 public:
  // The command comes by reference so that a driver may alter it; here it passes through
  // unchanged.
  std::expected<void, std::uint32_t> prepare_acceptance_command(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                        gp::LiveCommand&, float) override {
    return {};
  }
  bool prepare_deployable_visual_acceptance(gp::GameApplication&, qorv_host_api::ProductHost&) override { return true; }
  bool reconcile_acceptance_underpass_presentation(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return true;
  }
  void prepare_full_match_epoch(gp::GameApplication&, qorv_host_api::ProductHost&) override {}
  // Every hook succeeds without running anything, so the application's own steps are what a test
  // sees.
  std::expected<void, std::uint32_t> run(gp::ScenarioHook, gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return {};
  }
  std::optional<std::string> take_teammate_label_line(gp::GameApplication&) override { return std::nullopt; }
  bool observe_acceptance_underpass_camera(gp::GameApplication&, qorv_host_api::ProductHost&) override { return true; }
  gp::ScenarioCameras cameras() override { return {}; }
  bool paces_authority_by_frames() const override { return false; }
  gp::SectorResidencyScenario* sector_residency() override { return nullptr; }
  void arm_switched_scenarios(const gp::LaunchSwitches&) override {}
  // Stays false even after arm_playtest_acceptance has answered true, because arming is not
  // remembered.
  bool holds_playtest_acceptance(const gp::GameApplication&, gp::PlaytestAcceptance) const override { return false; }
  bool arm_playtest_acceptance(gp::PlaytestAcceptance, gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return true;
  }
  void begin_combat_feel_acceptance(gp::GameApplication&) override {}
  void reset() override {}
};

// Every slot filled: the doubles above for the abstract neighbours, the
// product's own frontend, lobby, world presentation, match interface,
// official join and session steps for the rest.
inline gp::GameNeighbours null_neighbours() {
  // Each call builds a new set, so tests do not share neighbours. To observe one, put a derived
  // double in its slot before the set is handed on.
  gp::GameNeighbours n;
  n.client = std::make_unique<NullClient>();
  // The authority itself comes into being when prepare is called. To use a derived authority,
  // replace this factory with one that makes it.
  n.authority_factory = std::make_unique<NullAuthorityFactory>();
  n.relay = std::make_unique<NullRelay>();
  // A real product class, as are the lobby, world, match interface, official join and session
  // steps below: their own code runs, so a failure in a test may come from them and not from a
  // double.
  n.frontend = std::make_unique<gp::GameFrontend>();
  n.lobby = std::make_unique<gp::CommunityLobby>();
  n.arena_presentation = std::make_unique<NullArenaPresentation>();
  n.world = std::make_unique<gp::WorldPresentation>();
  n.match_ui = std::make_unique<gp::MatchUi>();
  n.official = std::make_unique<gp::OfficialJoin>();
  n.session = std::make_unique<gp::SessionSteps>();
  n.scenarios = std::make_unique<NullScenarios>();
  return n;
}

}  // namespace qorv_game_product_testing
