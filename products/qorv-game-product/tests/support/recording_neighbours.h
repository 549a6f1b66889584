/*
 * Lets a test run a GameApplication against fakes and then read the order of its calls from one
 * Journal. A fake passes an operation's name to record(), or to fails() where the test may pick
 * that call to fail; the failure comes back as the journal's code, as false or as a fixed error.
 * Arguments worth checking are copied into public fields, and simple getters answer from such
 * fields without an entry. RecordedApplication gives the fakes to the application and keeps raw
 * pointers to them in RecordingParts. The journal is shared, not owned, and must outlive the
 * fakes.
 */
#pragma once
// Recording fakes of every neighbour of GameApplication: each call is written
// into the shared journal under "<neighbour>.<operation>", and the journal's
// failing call answers with a failure. State the tests set (pressed actions,
// link health, presented ships, cameras) is plain fields.
#include <map>
#include <memory>
#include <set>

#include "journal.h"
#include "null_neighbours.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/game_audio/game_audio.h"
#include "qorv_game_product/relay/relay_prediction.h"
#include "qorv_protocol/lobby_state.h"

namespace qorv_game_product_testing {

namespace gp = qorv_game_product;

// Wraps the journal's code as it stands at the time of the call. The result converts to any
// std::expected with a std::uint32_t error, whether its value is void or, as in
// update_world_presentation, a std::int32_t.
inline std::unexpected<std::uint32_t> failed(const Journal& j) { return std::unexpected(j.code); }

// The test sets some fields to choose what the application sees and reads others to learn what it
// was told. pressed and held are separate sets: an action put in pressed does not count as held
// unless the test adds it to both.
class RecordingClient : public NullClient {
 public:
  explicit RecordingClient(Journal& j) : j_(j) {}
  std::set<gp::InputAction> pressed;
  std::set<gp::InputAction> held;
  std::uint8_t connection = 0;
  std::optional<gp::MapStatus> status;
  bool suspended = false;
  bool resend_due = false;
  bool map_matches = false;             // the preinstalled-map predicate's answer
  bool downloaded_map_matches = false;  // the downloaded-map predicate's answer
  std::vector<gp::LiveCommand> outgoing;
  std::vector<gp::MapAdmissionReport> reports;

  std::optional<gp::PlayerProfile> profile;  // as initialize received it
  std::optional<gp::PlayerSettings> input_settings;

  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&, const gp::PlayerProfile& p) override {
    profile = p;
    if (j_.fails("client.initialize")) return failed(j_);
    return {};
  }
  void apply_player_input_settings(const gp::PlayerSettings& settings, const gp::PlayerInputProfile&) override {
    j_.record("client.apply_player_input_settings");
    input_settings = settings;
  }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override {
    if (j_.fails("client.update")) return failed(j_);
    return {};
  }
  // The player name and endpoint of the last configuration taken.
  std::optional<std::string> configured_player;
  std::optional<std::pair<std::string, std::uint16_t>> configured_endpoint;
  // The mode is part of the journal name, so mode 2 asks about
  // "client.configure_rendered_network:2" and a test can fail one mode while another passes. A
  // refusal returns before the fields are written, so they still describe the last configuration
  // accepted.
  bool configure_rendered_network(qorv_host_api::ProductHost&,
                                  const qorv_client_network::RenderedNetworkConfig& config) override {
    if (j_.fails("client.configure_rendered_network:" + std::to_string(config.mode()))) return false;
    configured_player = std::string(config.player_name().as_str());
    // Cleared first, because a configuration without an address must not leave an earlier endpoint
    // behind. The port is kept only together with an address.
    configured_endpoint.reset();
    if (config.address()) configured_endpoint.emplace(std::string(config.address()->as_str()), config.port());
    return true;
  }
  void retire_rendered_network(qorv_host_api::ProductHost&) override { j_.record("client.retire_rendered_network"); }
  void shutdown() override { j_.record("client.shutdown"); }
  void set_input_route(std::uint8_t route) override {
    ClientApplication::set_input_route(route);
    j_.record("client.set_input_route");
  }
  bool action_pressed(gp::InputAction action) override { return pressed.contains(action); }
  bool action_held(gp::InputAction action) override { return held.contains(action); }
  std::uint8_t connection_state() override { return connection; }
  gp::LinkHealth link;
  gp::LinkHealth link_health() override { return link; }
  std::optional<gp::OfficialLinkFigures> figures;
  std::optional<gp::OfficialLinkFigures> official_link_figures() override { return figures; }
  std::optional<gp::MapStatus> map_status() override { return status; }
  bool endpoint_suspended() override { return suspended; }
  bool map_resend_due() override { return resend_due; }
  // Kept in reports with no journal entry, so its order against other calls cannot be read from
  // the journal.
  void submit_map_report(const gp::MapAdmissionReport& report) override { reports.push_back(report); }
  void store_outgoing_command(const gp::LiveCommand& command) override {
    j_.record("client.store_outgoing_command");
    outgoing.push_back(command);
  }
  // The candidate and the status are ignored and the test decides the match. Each predicate has
  // its own field, so one map source can match while the other does not.
  bool preinstalled_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override {
    return map_matches;
  }
  bool downloaded_map_matches_arena(const gp::GameArenaCandidate&, const gp::MapStatus&) override {
    return downloaded_map_matches;
  }
  const vevo_daza_dove::PreparedShip* ship = nullptr;  // the installed ship the client answers
  const vevo_daza_dove::PreparedShip* installed_ship() const override { return ship; }

 private:
  Journal& j_;
};

// Setups, submissions and frame lengths are appended in call order before the journal is asked, so
// a call that is then refused is in the lists too.
class RecordingAuthority : public NullAuthority {
 public:
  explicit RecordingAuthority(Journal& j) : j_(j) {}
  bool publisher = false;
  bool full_match = false;
  // The soak's ledgers of each frame, in order.
  std::vector<std::pair<std::optional<gp::PowerGridAiAudioLedger>, std::optional<gp::PowerGridAiPresentationLedger>>>
      ledgers;
  std::vector<gp::AuthoritySubmission> submissions;
  // The frame lengths the updates were given, seconds.
  std::vector<float> update_deltas;
  std::vector<gp::RenderedServerSetup> setups;

  // A failed reconfiguration also loses the match.
  bool stop_on_failure = false;
  bool halted = false;
  // On failure halted takes the value of stop_on_failure, so the test chooses between a refusal
  // after which stopped() is false and one after which it is true. On success halted keeps the
  // value it had.
  std::expected<void, gp::RenderedServerAuthorityError> reconfigure(
      qorv_host_api::ProductHost&, const gp::RenderedServerSetup& server_setup) override {
    setups.push_back(server_setup);
    if (j_.fails("authority.reconfigure")) {
      halted = stop_on_failure;
      return std::unexpected(gp::RenderedServerAuthorityError{"refused", "Trusted"});
    }
    return {};
  }
  bool stopped() const override { return halted; }
  // The local player's slot and the status records by slot (0 when absent).
  std::optional<std::uint8_t> local_slot;
  std::map<std::uint8_t, std::expected<std::int32_t, std::uint32_t>> statuses;
  std::optional<std::uint8_t> local_player_slot() const override { return local_slot; }
  // The local slot's power-node attempt record (no other slot has one).
  std::optional<qorv_runtime::RelayConstructionRecord> relay_record;
  // An empty local_slot equals no slot number, so without a local slot no record is given even
  // when relay_record is set. With local_slot 1 and a record set, slot 1 gets the record and slot
  // 2 gets nothing.
  std::optional<qorv_runtime::RelayConstructionRecord> relay_attempt(std::uint8_t slot) const override {
    return slot == local_slot ? relay_record : std::nullopt;
  }
  // An entry may hold an error as well as a status. With slot 2 stored as 7, player_status(2)
  // gives 7 and player_status(3) a successful 0; an entry holding an error is handed back as that
  // failure.
  std::expected<std::int32_t, std::uint32_t> player_status(std::uint8_t slot) const override {
    const auto found = statuses.find(slot);
    return found == statuses.end() ? std::expected<std::int32_t, std::uint32_t>(0) : found->second;
  }
  void shutdown(qorv_host_api::ProductHost&) override { j_.record("authority.shutdown"); }
  std::expected<void, gp::RenderedServerAuthorityError> submit(qorv_host_api::ProductHost&,
                                                               const gp::AuthoritySubmission& s) override {
    submissions.push_back(s);
    if (j_.fails("authority.submit")) return std::unexpected(gp::RenderedServerAuthorityError{"refused", "Trusted"});
    return {};
  }
  std::expected<void, gp::RenderedServerAuthorityError> update(qorv_host_api::ProductHost&, float delta) override {
    update_deltas.push_back(delta);
    if (j_.fails("authority.update")) return std::unexpected(gp::RenderedServerAuthorityError{"stalled", "Runtime"});
    return {};
  }
  bool has_power_grid_publisher() const override { return publisher; }
  // The world handed to the world presentation, or its failure; whether
  // the lane is built.
  gp::world::WorldPresentationState world;
  std::optional<gp::RenderedServerAuthorityError> world_error;
  bool relay = true;
  // The failure is chosen through world_error, which wins over world when both are set. The world
  // goes out as a copy, so the caller's changes do not reach the test's field.
  std::expected<gp::world::WorldPresentationState, gp::RenderedServerAuthorityError> world_presentation_state()
      override {
    j_.record("authority.world_presentation_state");
    if (world_error) return std::unexpected(*world_error);
    return world;
  }
  bool relay_built() const override { return relay; }
  bool full_match_recording() const override { return full_match; }
  void deliver_power_grid_ledgers(const std::optional<gp::PowerGridAiAudioLedger>& audio,
                                  const std::optional<gp::PowerGridAiPresentationLedger>& presentation) override {
    j_.record("authority.deliver_power_grid_ledgers");
    ledgers.emplace_back(audio, presentation);
  }

 private:
  Journal& j_;
};

// Hands out authorities that write to the same journal. publisher and full_match are copied into
// an authority when it is prepared; changing them here later does not reach one already handed
// out, which has to be changed through last.
class RecordingAuthorityFactory : public NullAuthorityFactory {
 public:
  explicit RecordingAuthorityFactory(Journal& j) : j_(j) {}
  bool publisher = false;
  bool full_match = false;
  // Points at the latest authority prepared, which belongs to whoever received it from prepare. It
  // dangles once that owner destroys the authority, and a failed prepare leaves it as it was.
  RecordingAuthority* last = nullptr;
  std::expected<std::unique_ptr<gp::RenderedServerAuthority>, gp::RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost&, const gp::RenderedServerSetup& server_setup) override {
    if (j_.fails("authority.prepare")) return std::unexpected(gp::RenderedServerAuthorityError{"no arena", "Arena"});
    auto authority = std::make_unique<RecordingAuthority>(j_);
    authority->publisher = publisher;
    authority->full_match = full_match;
    // The preparing setup becomes setups[0] and each later reconfigure adds one after it, so one
    // prepare and two reconfigurations leave three entries.
    authority->setups.push_back(server_setup);
    last = authority.get();
    return authority;
  }

 private:
  Journal& j_;
};

// Answers from the fields the test sets. reset() and clear_connection_marks() only write to the
// journal, so those fields keep their values across a reset.
class RecordingRelay : public NullRelay {
 public:
  explicit RecordingRelay(Journal& j) : j_(j) {}
  std::vector<std::uint8_t> music_commands;
  std::optional<std::uint32_t> assigned;
  bool live = false;
  std::map<std::uint32_t, gp::PresentedShip> ships;
  std::optional<std::pair<std::int64_t, std::int64_t>> tick;
  // The audio's power-grid evidence; none until it is switched on.
  std::optional<gp::game_audio::PowerGridAudioEvidence> audio_evidence;
  // Independent of world below: has_presented_world() reads this flag and presented_world_frame()
  // reads world, so a test that needs the two to agree sets both.
  bool presented_world = false;

  // The network mode and the admission readiness of the last pump.
  std::optional<std::uint8_t> received_mode;
  std::optional<bool> admission_ready;

  std::expected<void, std::uint32_t> receive(qorv_host_api::ProductHost&, double, std::uint8_t mode) override {
    received_mode = mode;
    if (j_.fails("relay.receive")) return failed(j_);
    return {};
  }
  // Every control record handed over, and how many there were when the
  // relay last sampled.
  std::vector<gp::relay::LocalControlRecord> local_controls;
  std::size_t local_controls_at_present = 0;
  void set_local_control(const gp::relay::LocalControlRecord& record) override { local_controls.push_back(record); }

  std::expected<void, std::uint32_t> present(qorv_host_api::ProductHost&, bool ready, double, float) override {
    admission_ready = ready;
    // Freezes the count at the moment of sampling. With three records handed over before present
    // and one after it, local_controls holds four while this stays 3, which shows that the last
    // record came after the sample.
    local_controls_at_present = local_controls.size();
    if (j_.fails("relay.present")) return failed(j_);
    return {};
  }
  void reset() override { j_.record("relay.reset"); }
  std::vector<std::string> audio_settings;
  void accept_audio_settings(std::string_view text) override { audio_settings.emplace_back(text); }
  void submit_music_command(gp::music::MusicCommand command) override {
    music_commands.push_back(static_cast<std::uint8_t>(command.kind));
  }
  // A fixed answer that the submitted commands do not change, so a test can recognise these values
  // where they turn up.
  gp::music::RelayMusic::NowPlaying music_now_playing() override {
    return {std::array<std::uint32_t, 3>{4, 5, 6}, 0, std::nullopt};
  }
  void clear_connection_marks() override { j_.record("relay.clear_connection_marks"); }
  std::optional<std::uint32_t> assigned_local_player() override { return assigned; }
  bool lobby_live() override { return live; }
  std::uint64_t generation = 0;
  std::uint64_t session_generation() const override { return generation; }
  std::optional<qorv_protocol::LobbyState> lobby;
  // The pointer refers to the optional in this object and holds until the test clears or replaces
  // lobby. Null stands for no lobby state.
  const qorv_protocol::LobbyState* lobby_state() const override { return lobby ? &*lobby : nullptr; }
  std::optional<gp::PresentedShip> presented_ship(std::uint32_t id) override {
    const auto it = ships.find(id);
    if (it == ships.end()) return std::nullopt;
    return it->second;
  }
  bool has_presented_world() override { return presented_world; }
  // The presented world the scenarios read; none until a test sets it.
  std::optional<qorv_client::presentation::world_interpolation::InterpolatedWorldFrame> world;
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented_world_frame() const override {
    return world ? &*world : nullptr;
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() override { return tick; }
  const gp::game_audio::PowerGridAudioEvidence* power_grid_audio_evidence() const override {
    return audio_evidence ? &*audio_evidence : nullptr;
  }
  // Each request is journaled, but evidence is made and enabled only when there is none, so a
  // repeated request does not discard what is already there.
  void enable_power_grid_audio_evidence() override {
    j_.record("relay.enable_power_grid_audio_evidence");
    if (!audio_evidence) audio_evidence.emplace().enable();
  }

 private:
  Journal& j_;
};

// Derives from GameFrontend itself and not from a null fake, so operations that are not overridden
// here run GameFrontend's own code.
class RecordingFrontend : public gp::GameFrontend {
 public:
  explicit RecordingFrontend(Journal& j) : j_(j) {}
  std::optional<gp::FrontendAction> action;
  std::optional<std::string> title_shot;
  std::optional<std::string> title_capture;
  std::optional<std::string> settings_opened;

  void reset() override {
    GameFrontend::reset();
    j_.record("frontend.reset");
  }
  // The same action is returned on each update until the test clears it, unlike the title lines
  // below, which are given out once. A test that wants a single action resets the field after the
  // first update.
  std::optional<gp::FrontendAction> update(gp::ClientApplication&, const gp::GameArenaCandidate*, float) override {
    j_.record("frontend.update");
    return action;
  }
  void synchronize_community(const gp::CommunitySnapshot& snapshot) override {
    GameFrontend::synchronize_community(snapshot);
    j_.record("frontend.synchronize_community");
  }
  void accept_recording_snapshot(const qorv_host_api::GameplayRecordingSnapshot&, double) override {
    j_.record("frontend.accept_recording_snapshot");
  }
  std::optional<std::string> take_title_acceptance_shot_log() override {
    // std::exchange empties the field as it answers, so a line that was set is taken once and the
    // next call gets nothing.
    return std::exchange(title_shot, std::nullopt);
  }
  std::optional<std::string> take_title_acceptance_capture_log() override {
    return std::exchange(title_capture, std::nullopt);
  }
  std::optional<std::string> settings_acceptance_opened_log() override { return settings_opened; }

 private:
  Journal& j_;
};

class RecordingLobby : public gp::CommunityLobby {
 public:
  explicit RecordingLobby(Journal& j) : j_(j) {}
  bool started = false;
  void open(qorv_host_api::ProductHost&) override { j_.record("lobby.open"); }
  bool http_started() const override { return started; }
  // After a stop http_started() answers false. open() does not raise started, so a test that wants
  // HTTP running sets it.
  void stop_http(qorv_host_api::ProductHost&) override {
    j_.record("lobby.stop_http");
    started = false;
  }
  void leave_official_play() override { j_.record("lobby.leave_official_play"); }
  void retire_session() override { j_.record("lobby.retire_session"); }

 private:
  Journal& j_;
};

// The operations that ask the journal return true unless it picks them as the failing call.
// RecordedApplication does not install this fake, so a test that uses it has to place it in the
// application.
class RecordingModelResidency : public gp::GameModelResidency {
 public:
  explicit RecordingModelResidency(Journal& j) : j_(j) {}
  bool is_ready = true;
  std::vector<gp::ModelEntry> models;
  std::shared_ptr<const qorv_residency::ResourceManifest> manifest;
  std::vector<gp::PendingModel> pending;
  bool queued_extension = false;
  gp::arena_library::SectorHandle prefetching;

  bool ready() const override { return is_ready; }
  bool report(qorv_host_api::ProductHost&) override { return !j_.fails("residency.report"); }
  bool retire_audio_demand() override { return !j_.fails("residency.retire_audio_demand"); }
  gp::ResidencyMetrics metrics() const override { return {pending.size(), 1024, 2048}; }
  std::vector<gp::PendingModel> pending_models() const override { return pending; }
  bool release_retained() override { return !j_.fails("residency.release_retained"); }
  std::vector<gp::ModelEntry> entries() const override { return models; }
  std::shared_ptr<const qorv_residency::ResourceManifest> current_manifest() const override { return manifest; }
  bool extension_queued() const override { return queued_extension; }
  gp::arena_library::SectorHandle prefetched_sectors() const override { return prefetching; }

 private:
  Journal& j_;
};

// publish and publish_startup_loading are answered here alone, while activate, set_camera and
// reset go on to the ArenaPresentation code, so a test can still rely on what the base does with
// them.
class RecordingArenaPresentation : public NullArenaPresentation {
 public:
  explicit RecordingArenaPresentation(Journal& j) : j_(j) {}
  std::vector<gp::PublishRequest> published;
  std::expected<void, std::uint32_t> publish(qorv_host_api::ProductHost&, const gp::GameArenaCandidate&,
                                             const gp::PublishRequest& request) override {
    published.push_back(request);
    if (j_.fails("arena_presentation.publish")) return failed(j_);
    return {};
  }
  // A journal failure returns before the base is reached, so a refused activation changes nothing
  // in the base. set_camera keeps the same order.
  std::expected<void, std::uint32_t> activate(const gp::GameArenaCandidate& candidate) override {
    if (j_.fails("arena_presentation.activate")) return failed(j_);
    return ArenaPresentation::activate(candidate);
  }
  std::expected<void, std::uint32_t> publish_startup_loading() override {
    if (j_.fails("arena_presentation.publish_startup_loading")) return failed(j_);
    return {};
  }
  bool set_camera(const gp::Camera& next) override {
    if (j_.fails("arena_presentation.set_camera")) return false;
    return ArenaPresentation::set_camera(next);
  }
  void reset() override {
    ArenaPresentation::reset();
    j_.record("arena_presentation.reset");
  }
  // The measurement, while it is on.
  std::optional<gp::arena_presentation::PresentationObservation> observation;
  // The journal name ends in on or off, so the two directions can be told apart. Switching on
  // again puts a fresh observation in place of the old one, and switching off makes
  // presentation_observation() null.
  void observe_presentation(bool on) override {
    j_.record(on ? "arena_presentation.observe_presentation on" : "arena_presentation.observe_presentation off");
    if (on) {
      observation.emplace().active = true;
    } else {
      observation.reset();
    }
  }
  const gp::arena_presentation::PresentationObservation* presentation_observation() const override {
    return observation ? &*observation : nullptr;
  }

 private:
  Journal& j_;
};

class RecordingWorld : public gp::WorldPresentation {
 public:
  explicit RecordingWorld(Journal& j) : j_(j) {}
  // Journaled before the base runs, unlike reset(), so this entry stands ahead of anything the
  // base's retirement may cause to be journaled.
  void retire(qorv_host_api::ProductHost& host) override {
    j_.record("world.retire");
    WorldPresentation::retire(host);
  }
  void reset() override {
    WorldPresentation::reset();
    j_.record("world.reset");
  }
  void load_camera_preference(qorv_host_api::ProductHost&) override { j_.record("world.load_camera_preference"); }

 private:
  Journal& j_;
};

class RecordingMatchUi : public gp::MatchUi {
 public:
  explicit RecordingMatchUi(Journal& j) : j_(&j) {}
  void reset() override {
    // The journal pointer is saved and put back around MatchUi::reset(), so the entry that follows
    // does not depend on this member surviving the reset. A reference member, as the other fakes
    // have, could not be put back this way.
    Journal* j = j_;
    MatchUi::reset();
    j_ = j;
    j_->record("match_ui.reset");
  }

 private:
  Journal* j_;
};

// The steps ignore the application and the host and only return the journal's verdict. Whatever a
// real step would change in the application has to be set by the test.
class RecordingOfficial : public gp::OfficialJoin {
 public:
  explicit RecordingOfficial(Journal& j) : j_(j) {}
  std::expected<void, std::uint32_t> admission_wait(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                    float) override {
    if (j_.fails("official.admission_wait")) return failed(j_);
    return {};
  }
  std::expected<void, std::uint32_t> activation_delay(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                      float) override {
    if (j_.fails("official.activation_delay")) return failed(j_);
    return {};
  }
  bool layout_line(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("official.layout_line");
  }
  std::expected<void, std::uint32_t> community_responses(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                         float) override {
    if (j_.fails("official.community_responses")) return failed(j_);
    return {};
  }
  std::expected<void, std::uint32_t> community_handoff(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    if (j_.fails("official.community_handoff")) return failed(j_);
    return {};
  }

 private:
  Journal& j_;
};

class RecordingSession : public gp::SessionSteps {
 public:
  explicit RecordingSession(Journal& j) : j_(j) {}
  gp::LiveCommand command;
  std::vector<std::optional<gp::ContentServerSource>> replacements;

  bool prepare_official_frontend(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("session.prepare_official_frontend");
  }
  std::expected<void, std::uint32_t> apply_frontend_action(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                           const gp::FrontendAction&) override {
    if (j_.fails("session.apply_frontend_action")) return failed(j_);
    return {};
  }
  std::expected<void, std::uint32_t> poll_frontend_arena(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                         float) override {
    if (j_.fails("session.poll_frontend_arena")) return failed(j_);
    return {};
  }
  gp::LiveCommand compose_live_controls(gp::GameApplication&, qorv_host_api::ProductHost&, float) override {
    j_.record("session.compose_live_controls");
    return command;
  }
  void toggle_recording(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    j_.record("session.toggle_recording");
  }
  bool pump_content_server(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("session.pump_content_server");
  }
  // Unlike the other steps, this one changes the application. The request is kept first; a failure
  // then leaves app.content_server as it was, while on success a source installs an active server
  // with the fixed number 47100 and an empty source clears it.
  std::expected<void, gp::GameNetworkError> replace_content_server(
      gp::GameApplication& app, qorv_host_api::ProductHost&, const std::optional<gp::ContentServerSource>& source) override {
    replacements.push_back(source);
    if (j_.fails("session.replace_content_server")) return std::unexpected(gp::GameNetworkError::Presentation);
    if (source) app.content_server = gp::ActiveContentServer{*source, 47100};
    else app.content_server.reset();
    return {};
  }
  std::expected<std::int32_t, std::uint32_t> update_world_presentation(gp::GameApplication&,
                                                                      qorv_host_api::ProductHost&, float) override {
    if (j_.fails("session.update_world_presentation")) return failed(j_);
    return 3;
  }
  std::expected<void, std::uint32_t> synchronize_live_match_ui(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                               float) override {
    if (j_.fails("session.synchronize_live_match_ui")) return failed(j_);
    return {};
  }

 private:
  Journal& j_;
};

class RecordingScenarios : public NullScenarios {
 public:
  explicit RecordingScenarios(Journal& j) : j_(j) {}
  gp::ScenarioCameras held;
  std::optional<gp::SectorResidencyScenario> sector;
  std::optional<std::string> teammate_line;
  bool paces_by_frames = false;

  bool prepare_deployable_visual_acceptance(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("scenarios.prepare_deployable_visual_acceptance");
  }
  std::expected<void, std::uint32_t> prepare_acceptance_command(gp::GameApplication&, qorv_host_api::ProductHost&,
                                                                gp::LiveCommand&, float) override {
    if (j_.fails("scenarios.prepare_acceptance_command")) return failed(j_);
    return {};
  }
  bool reconcile_acceptance_underpass_presentation(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("scenarios.reconcile_acceptance_underpass_presentation");
  }
  void prepare_full_match_epoch(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    j_.record("scenarios.prepare_full_match_epoch");
  }
  // Each hook is journaled as "scenarios." followed by hook_name(hook), so a test can fail one
  // hook by name and let the others pass.
  std::expected<void, std::uint32_t> run(gp::ScenarioHook hook, gp::GameApplication&,
                                         qorv_host_api::ProductHost&) override {
    if (j_.fails("scenarios." + std::string(gp::hook_name(hook)))) return failed(j_);
    return {};
  }
  std::optional<std::string> take_teammate_label_line(gp::GameApplication&) override {
    return std::exchange(teammate_line, std::nullopt);
  }
  bool observe_acceptance_underpass_camera(gp::GameApplication&, qorv_host_api::ProductHost&) override {
    return !j_.fails("scenarios.observe_acceptance_underpass_camera");
  }
  gp::ScenarioCameras cameras() override { return held; }
  bool paces_authority_by_frames() const override { return paces_by_frames; }
  // Gives a mutable pointer into sector, so the test can read back what the application changes
  // there. Null while no scenario is set.
  gp::SectorResidencyScenario* sector_residency() override { return sector ? &*sector : nullptr; }
  // Only journaled: held, sector and teammate_line keep what the test set.
  void reset() override { j_.record("scenarios.reset"); }

 private:
  Journal& j_;
};

// The base is built from a value-initialised ToolingLaunch, and step() does no tooling work of its
// own. RecordedApplication does not install this fake either.
class RecordingTooling : public gp::GameTooling {
 public:
  explicit RecordingTooling(Journal& j) : gp::GameTooling(gp::tooling::launch::ToolingLaunch{}), j_(j) {}
  std::expected<void, std::uint32_t> step(gp::GameApplication&, qorv_host_api::ProductHost&, float) override {
    if (j_.fails("tooling.step")) return failed(j_);
    return {};
  }

 private:
  Journal& j_;
};

// The recording neighbours of one application, kept reachable by the test.
struct RecordingParts {
  // These pointers own nothing and hold only while the application keeps the neighbours it was
  // given. Member order matters, because RecordedApplication fills the struct by position.
  RecordingClient* client;
  RecordingAuthorityFactory* authorities;
  RecordingRelay* relay;
  RecordingFrontend* frontend;
  RecordingLobby* lobby;
  RecordingArenaPresentation* arena_presentation;
  RecordingWorld* world;
  RecordingMatchUi* match_ui;
  RecordingOfficial* official;
  RecordingSession* session;
  RecordingScenarios* scenarios;
};

// A running application over recording neighbours: the client core
// initialized and the start-up finished (phase 0), as initialization and the
// start-up pipeline leave it.
struct RecordedApplication {
  explicit RecordedApplication(Journal& journal) {
    gp::GameNeighbours n;
    auto client = std::make_unique<RecordingClient>(journal);
    auto authorities = std::make_unique<RecordingAuthorityFactory>(journal);
    auto relay_ = std::make_unique<RecordingRelay>(journal);
    auto frontend = std::make_unique<RecordingFrontend>(journal);
    auto lobby = std::make_unique<RecordingLobby>(journal);
    auto arena = std::make_unique<RecordingArenaPresentation>(journal);
    auto world = std::make_unique<RecordingWorld>(journal);
    auto ui = std::make_unique<RecordingMatchUi>(journal);
    auto official = std::make_unique<RecordingOfficial>(journal);
    auto session = std::make_unique<RecordingSession>(journal);
    auto scenarios = std::make_unique<RecordingScenarios>(journal);
    // Taken before the moves below, since a moved-from std::unique_ptr is null. The order follows
    // the members of RecordingParts; their types all differ, so two swapped entries do not
    // compile.
    parts = {client.get(), authorities.get(), relay_.get(), frontend.get(), lobby.get(), arena.get(),
             world.get(),  ui.get(),          official.get(), session.get(), scenarios.get()};
    n.client = std::move(client);
    n.authority_factory = std::move(authorities);
    n.relay = std::move(relay_);
    n.frontend = std::move(frontend);
    n.lobby = std::move(lobby);
    n.arena_presentation = std::move(arena);
    n.world = std::move(world);
    n.match_ui = std::move(ui);
    n.official = std::move(official);
    n.session = std::move(session);
    n.scenarios = std::move(scenarios);
    app = std::make_unique<gp::GameApplication>(std::move(n), false);
    // The start-up state is written straight into the application instead of being reached through
    // RecordingClient::initialize, so the client's profile stays empty until a test calls that
    // itself.
    app->client_core_initialized = true;
    app->startup_phase = 0;
  }

  // Owns the fakes that parts points at, so destroying or replacing the application leaves those
  // pointers dangling.
  std::unique_ptr<gp::GameApplication> app;
  RecordingParts parts{};
};

}  // namespace qorv_game_product_testing
