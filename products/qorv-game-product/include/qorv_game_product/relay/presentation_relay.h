#pragma once
// PresentationRelay: the live RenderedPresentationRelay. Once per frame its
// pump drains what the followed server sent (configurations and replication
// from the client core's event queue), keeps the stored configuration, the
// inbound sequence window and the replication epoch, feeds the replication
// receiver, the world interpolator and the projectile presentation, accepts
// strategic states, and samples the presented world. Remote data never ends
// the client: a packet that cannot be taken is logged (the first and then
// every power of two of its kind), counted and dropped. Main thread only.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "qorv_client/presentation/projectile_presentation.h"
#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_client_network/rendered_network_event_queue.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_game_product/relay/relay_audio.h"
#include "qorv_game_product/relay/relay_prediction.h"
#include "qorv_game_product/relay/rendered_presentation_relay.h"
#include "qorv_game_product/relay/strategic_acceptance.h"
#include "qorv_protocol/server_config.h"
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_game_product {
class ClientApplication;
}

namespace qorv_game_product::relay {

namespace relay_error {
// The audio frame refused one of the sample's sources.
struct Audio {
  qorv_presentation::audio::AudioFrameError error;
  bool operator==(const Audio&) const = default;
};
struct MissingConfiguration {
  bool operator==(const MissingConfiguration&) const = default;
};
struct Protocol {
  bool operator==(const Protocol&) const = default;
};
struct Snapshot {
  qorv_client_network::replication::ReplicationRefusal refusal;
  bool operator==(const Snapshot&) const = default;
};
struct Strategic {
  StrategicPresentationError error;
  bool operator==(const Strategic&) const = default;
};
}  // namespace relay_error

using PresentationRelayError = std::variant<relay_error::Audio, relay_error::MissingConfiguration,
                                            relay_error::Protocol, relay_error::Snapshot, relay_error::Strategic>;

// "Audio", "MissingConfiguration", "Protocol", "Snapshot(StaleSequence)",
// "Strategic(Timeline(Tick { previous: 9, current: 8 }))".
std::string debug_string(const PresentationRelayError& error);

// The effect record the world presentation admits for a queued effect:
// launches (attached when the launch names its owner), shield strikes (on a
// ship, key slot << 8; on a relay shield, key socket << 16 | 1), hull
// impacts and detonations. None for a hit on neither a ship nor a relay
// shield, or on a ship id above 255.
std::optional<world::EffectRecord> effect_record_of(const QueuedPresentationEffect& queued);

// "Empty", "Priming", "Running" or "Underrun".
std::string_view phase_name(qorv_client::presentation::world_interpolation::WorldInterpolationPhase phase);

// What a configuration did to the relay.
enum class ConfigurationOutcome : std::uint8_t {
  Ignored = 0,      // duplicate, stale or refused by the window
  SharedEpoch = 1,  // stored; the replication state runs on
  NewEpoch = 2,     // stored; the replication state started again
};

// Totals for diagnostics and the probe's summary.
struct RelayCounters {
  std::uint64_t configurations = 0;  // stored, either epoch
  std::uint64_t world_frames = 0;    // offered to the interpolator and taken
  std::uint64_t strategic_accepted = 0;
  std::uint64_t strategic_rejected = 0;
  // Events dropped because they could not be taken, by event kind
  // (configuration, replication).
  std::array<std::uint64_t, 2> dropped{};
};

// The log lines of the pump that a refused write ends it with.
inline constexpr std::uint32_t kRelayLineRefused = 65;
inline constexpr std::uint32_t kMissingRemoteAddress = 63;
inline constexpr std::uint32_t kRelayFailure = 61;

class PresentationRelay final : public RenderedPresentationRelay {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  // `client` supplies the events and takes the configurations' map part;
  // none leaves the relay with nothing to drain.
  explicit PresentationRelay(ClientApplication* client = nullptr);

  // Drains the events, writes the connection line, samples the world and
  // writes the interpolation line: the frame without the application's map
  // admission (no lobby line; the arena counts as admitted once a
  // configuration is held). The application runs `receive` and `present`.
  std::expected<void, std::uint32_t> pump(qorv_host_api::ProductHost& host, double time, float delta);
  std::expected<void, std::uint32_t> receive(qorv_host_api::ProductHost& host, double time,
                                             std::uint8_t network_mode) override;
  std::expected<void, std::uint32_t> present(qorv_host_api::ProductHost& host, bool admission_ready, double time,
                                             float delta) override;
  void reset() override;
  void follow_authority(RenderedServerAuthority* authority) override { authority_ = authority; }
  void clear_connection_marks() override;
  std::optional<std::uint32_t> assigned_local_player() override;
  // A lobby state of this session has been received.
  bool lobby_live() override;
  // From the presented world: out of play is eliminated; life state 1 while
  // materializing, with the ticks since it began (at most 300).
  std::optional<PresentedShip> presented_ship(std::uint32_t player) override;
  bool has_presented_world() override { return latest_sampled_.has_value(); }
  // The elimination epoch of the stored configuration and the tick of the
  // authority snapshot the world last presented showed (the older frame of
  // the interpolation, or the frame a rebase jumped to); none before a
  // world was presented in this replication epoch.
  std::optional<std::pair<std::int64_t, std::int64_t>> latest_presentation_tick() override {
    return presented_snapshot_;
  }
  void rebase_local_launches_between_poses(std::uint8_t owner, const std::array<float, 3>& position,
                                           const std::array<float, 4>& orientation) override;
  void set_local_control(const LocalControlRecord& record) override { prediction_.set_local_control(record); }

  // ---- audio (presentation_relay_audio.cpp) ----
  void accept_audio_settings(std::string_view profile) override;
  void set_sample_context(const qorv_arena_data::PreparedArena* arena, bool sonic_boom_request) override {
    sample_arena_ = arena;
    sonic_boom_request_ = sonic_boom_request;
  }
  std::expected<void, std::uint32_t> play_audio(qorv_host_api::ProductHost& host, const music::ResidencyReport& report,
                                                double now, float delta) override;
  void submit_audio_fact(const AudioFact& fact) override { audio_.submit_fact(fact); }
  const game_audio::CombatFeelEvidence* combat_feel_audio_evidence() const override {
    return &audio_.game_audio().combat_feel_evidence();
  }
  void begin_combat_feel_audio() override { audio_.begin_combat_feel_evidence(); }
  void expect_staged_vitality(std::uint16_t shield, std::uint16_t armour) override {
    audio_.suppress_next_vitals_cue(shield, armour);
  }
  // What this frame's audio sample reads.
  RelayAudioInput audio_input(double now, float delta);
  const game_audio::PowerGridAudioEvidence* power_grid_audio_evidence() const override {
    return &audio_.game_audio().power_grid_evidence();
  }
  void enable_power_grid_audio_evidence() override {
    auto& evidence = audio_.game_audio().power_grid_evidence();
    if (!evidence.enabled) evidence.enable();
  }
  RelayAudio& audio() { return audio_; }
  const RelayAudio& audio() const { return audio_; }

  // The world the presentation reads (presentation_relay_world.cpp).
  const qorv_client::presentation::world_interpolation::InterpolatedWorldFrame* presented_world_frame()
      const override;
  std::optional<std::string_view> arena_name() const override;
  void read_match_status(world::MatchStatus& out) const override;
  bool read_projectile_slot(std::size_t index, world::RelayProjectile& out) const override;
  std::optional<AuthorityFrame> latest_authority_frame() const override;
  std::optional<StrategicPresentation> strategic_presentation() const override;
  const qorv_protocol::StrategicState* latest_strategic_state() const override;
  const qorv_protocol::LobbyState* lobby_state() const override;
  const qorv_protocol::WorldFrame* latest_world_frame() const override;
  bool take_presentation_effect(world::EffectRecord& out) override;
  bool take_elimination(qorv_protocol::EliminationEvent& out) override;
  std::uint64_t match_epoch() const override;
  const RelayAudio* relay_audio() const override { return &audio_; }

  // ---- the pump's steps, each usable alone ----
  // Drains the followed authority's queue, or else `client`'s, writing the
  // relay's lines to `log`; a failure code of the pump when one ends it.
  std::expected<void, std::uint32_t> drain(qorv_host_api::ProductHost& host, qorv_host_api::LogSink& log,
                                           double time);
  // The authority's queue: kind 0 configurations, anything else replication.
  std::expected<void, std::uint32_t> drain_authority(qorv_host_api::LogSink& log);
  // One configuration payload (decoded already once by the caller or not).
  std::expected<ConfigurationOutcome, PresentationRelayError> accept_configuration(
      std::span<const std::uint8_t> payload);
  std::expected<void, PresentationRelayError> accept_replication(std::span<const std::uint8_t> payload);
  // Advances the projectile presentation, samples the interpolator once
  // its playout has started, lays the owner's predicted heading over it
  // and carries the owner's fresh launches to the presented pose (with the
  // map admitted; otherwise the prediction is dropped whole), and keeps the
  // result as the presented world.
  void sample_world(bool admission_ready, double time, float delta);
  // When the prediction left a notice: a quick play's control confirmed
  // for it (when the record follows quick play), then the
  // owner-presentation line. False when the host refused a line.
  bool write_owner_presentation_line(qorv_host_api::LogSink& log);
  // In official play, once per session generation: the assigned player's
  // lobby display name, when the lobby state names one. False when the host
  // refused the line.
  bool write_lobby_line(qorv_host_api::LogSink& log, std::uint8_t network_mode);
  // Writes the interpolation telemetry line when it is due; false when
  // the host refused it.
  bool write_interpolation_line(qorv_host_api::LogSink& log);
  // Jumps the presented world to the newest authority frame; false when
  // none is held or the interpolator refused it.
  bool rebase_world_to_latest_authority() override;

  const std::optional<qorv_protocol::ServerConfig>& configuration() const { return configuration_; }
  std::uint64_t session_generation() const override { return generation_; }
  void set_quick_play(QuickPlayControl* control) override { quick_play_ = control; }
  const qorv_client::presentation::world_interpolation::WorldFrameInterpolator& interpolator() const {
    return interpolator_;
  }
  const qorv_client_network::replication::OfficialSnapshotReceiver& receiver() const { return *receiver_; }
  const std::optional<qorv_client::presentation::world_interpolation::InterpolatedWorldFrame>& latest_sampled()
      const {
    return latest_sampled_;
  }
  const std::optional<StrategicTimeline>& strategic_timeline() const { return timeline_; }
  const std::deque<qorv_protocol::EliminationEvent>& elimination_queue(std::size_t which) const {
    return eliminations_.at(which);
  }
  const RelayCounters& counters() const { return counters_; }
  // The projectile effects queued for the world presentation, oldest first.
  const std::deque<QueuedPresentationEffect>& presentation_effects() const { return effects_.effects(); }
  std::deque<QueuedPresentationEffect> drain_presentation_effects() { return effects_.drain(); }
  const OwnerPrediction& prediction() const { return prediction_; }
  const qorv_client::presentation::projectile_presentation::ProjectilePresentationState& projectiles() const {
    return *projectiles_;
  }

 private:
  void restart_replication();
  // The accept line for an event that could not be taken, at the first and
  // every power of two of its kind; the event is counted as dropped.
  void report_dropped(qorv_host_api::LogSink& log, qorv_client_network::RenderedNetworkEventKind kind,
                      std::size_t bytes, const PresentationRelayError& error);
  bool write_connected_line(qorv_host_api::LogSink& log);
  void accept_projectile_events();
  // A launch or rocket impact's cue for the relay's audio.
  void enqueue_projectile_sound_cue(const qorv_protocol::ReplicatedProjectileEvent& event) {
    audio_.on_projectile_event(event);
  }
  std::optional<std::uint8_t> assigned_player() const;
  // Keeps the snapshot of `tick` as the one presented, under the stored
  // configuration's elimination epoch.
  void note_presented(std::optional<std::uint64_t> tick);
  // The quick-play record armed for this generation with the notice's
  // acknowledgement, and its control confirmed once the official server
  // hands the assigned player its ship. False when the confirmation line
  // was not written.
  bool confirm_quick_play_control(qorv_host_api::LogSink& log, const OwnerAcknowledgementNotice& notice);

  ClientApplication* client_ = nullptr;
  RenderedServerAuthority* authority_ = nullptr;
  std::optional<qorv_protocol::ServerConfig> configuration_;
  qorv_session::InboundSequenceWindow window_;
  std::uint64_t generation_ = 0;
  // Boxed: the receiver's assemblers are large.
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
  qorv_client::presentation::world_interpolation::WorldFrameInterpolator interpolator_;
  std::unique_ptr<qorv_client::presentation::projectile_presentation::ProjectilePresentationState> projectiles_;
  // Every accepted elimination, queued twice: the first queue is kept for
  // the match interface's feed, the second is the world presentation's
  // (`take_elimination`).
  std::array<std::deque<qorv_protocol::EliminationEvent>, 2> eliminations_;
  std::optional<StrategicTimeline> timeline_;
  // The latest strategic state that passed acceptance.
  std::optional<qorv_client_network::replication::LatestStrategicState> accepted_strategic_;
  std::optional<qorv_client::presentation::world_interpolation::InterpolatedWorldFrame> latest_sampled_;
  // What `latest_presentation_tick` reports: (elimination epoch, tick).
  std::optional<std::pair<std::int64_t, std::int64_t>> presented_snapshot_;
  PresentationEffectQueue effects_;
  OwnerPrediction prediction_;
  // The interpolation line's marker.
  std::uint8_t marker_phase_ = 255;
  std::uint64_t marker_underruns_ = 0;
  std::uint64_t marker_discontinuities_ = 0;
  float telemetry_seconds_ = 0.0f;
  // The last client-connected line's key.
  std::optional<std::pair<std::string, std::uint64_t>> connected_key_;
  // The session generation of the last lobby display-name line.
  std::optional<std::uint64_t> lobby_line_generation_;
  RelayCounters counters_;
  RelayAudio audio_;
  QuickPlayControl* quick_play_ = nullptr;
  const qorv_arena_data::PreparedArena* sample_arena_ = nullptr;
  bool sonic_boom_request_ = false;
  // The authority frame's ship records as the audio sample reads them.
  std::optional<AuthorityFrame> audio_authority_;
};

}  // namespace qorv_game_product::relay
