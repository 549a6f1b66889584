#pragma once
// TrustedLanServerRuntime: the plain, unencrypted lane by which players on one
// network find a server, join it and play its authoritative match. It owns
// everything between the UDP socket and the QorvRuntime it borrows each
// update: discovery answers, source admission, the sessions and their
// reconnect leases, routing of client datagrams, the input queues, and the
// lobby and round state. `Skelvarn` runs one in listen mode; a client that
// hosts LAN play runs the same type in its own process. Main thread only;
// the lists are reserved at construction.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/datagram_values.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/input_message.h"
#include "qorv_protocol/lobby_display_name.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "qorv_server/elimination_journal.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/runtime_snapshot_mapping.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/source_admission.h"
#include "qorv_server/trusted_lan/error.h"
#include "qorv_server/trusted_lan/publisher.h"
#include "qorv_server/trusted_lan/runtime_publication.h"

namespace qorv_host_api {
class ProductHost;
class LogSink;
}  // namespace qorv_host_api
namespace qorv_runtime {
class QorvRuntime;
class AuthoritativeCombatWorld;
class AuthoritativePlayerControlWorld;
}
namespace qorv_server::community_maps {
struct VerifiedCommunityServerMaps;
}
namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_server::trusted_lan {

// The port a lane listens on when none is given, which LAN discovery asks.
inline constexpr std::uint16_t kDefaultJoinPort = 47070;
inline constexpr std::uint8_t kMaxSessions = 24;
inline constexpr float kSeatedSilenceSeconds = 5.0f;
inline constexpr float kUnseatedSeconds = 90.0f;
inline constexpr float kLeaseSeconds = 30.0f;
inline constexpr float kConfigurationRefreshSeconds = 1.0f;
// Receive pass limits: admitted datagrams and their bytes; datagrams refused
// by the source limiter or not handed over by the host (a budget of their
// own, so a flood of them is drained without taking the players' budget);
// the time of the whole pass.
inline constexpr std::uint16_t kPassDatagrams = 64;
inline constexpr std::uint32_t kPassBytes = 65'536;
inline constexpr std::uint16_t kPassDrainDatagrams = 1'024;
inline constexpr std::uint64_t kPassNanoseconds = 2'000'000;
inline constexpr std::int32_t kLanProtocolVersion = 19;

// Where a session's datagrams come from: the address text (up to 63 bytes)
// and the port, compared over every byte.
using SessionSource = source_admission::DatagramSourceKey;

// Map admission of a session.
namespace map_admission {
inline constexpr std::uint8_t kPending = 0;
inline constexpr std::uint8_t kAdmitted = 1;
inline constexpr std::uint8_t kRefused = 2;
}  // namespace map_admission

inline constexpr std::size_t kInputQueueSlots = 8;

struct TrustedLanSession {
  std::uint64_t lobby_stream_logged = 0;
  std::uint64_t lobby_logged_revision = 0;
  bool input_stream_logged = false;
  bool guided_input_logged = false;
  bool strategic_stream_logged = false;
  std::array<std::optional<qorv_protocol::InputFrame>, kInputQueueSlots> input_queue{};
  std::uint64_t newest_queued_frame = 0;
  std::uint8_t input_queue_head = 0;
  std::uint8_t input_queue_len = 0;
  std::optional<OwnerMotionCheckpoint> owner_motion_checkpoint;
  std::uint64_t seat_generation = 0;
  std::uint64_t elimination_epoch = 1;
  std::uint64_t elimination_cursor = 0;
  qorv_protocol::SessionToken session_token = qorv_protocol::SessionToken::from_bytes(std::array<std::uint8_t, 16>{});
  qorv_protocol::HandshakeNonce handshake_nonce =
      qorv_protocol::HandshakeNonce::from_bytes(std::array<std::uint8_t, 16>{});
  std::uint64_t last_input_frame_tick = 0;
  std::uint32_t last_client_sequence = 0;
  std::uint32_t last_input_sequence = 0;
  std::uint32_t last_control_sequence = 0;
  std::uint32_t next_server_sequence = 1;
  float silence_seconds = 0.0f;
  float unseated_seconds = 0.0f;
  float configuration_age_seconds = 0.0f;
  std::uint32_t last_lobby_command_sequence = 0;
  std::optional<std::uint8_t> seat;
  std::optional<qorv_protocol::ProtocolText<32>> preferred_team;
  SessionSource source;
  std::uint8_t ship_choice = 0;
  bool ready = false;
  bool pending_control_return_log = false;
  bool input_ready_logged = false;
  std::uint8_t map_admission = map_admission::kPending;
  std::uint8_t map_admission_reason = 0;
  qorv_protocol::ClientId client_id = *qorv_protocol::ClientId::try_new("client");
  qorv_protocol::LobbyDisplayName display_name;

  bool seated() const { return seat.has_value(); }
  bool admitted_and_seated() const { return map_admission == map_admission::kAdmitted && seat.has_value(); }
  // Every queued frame dropped.
  void clear_input_queue();
};

// A seated session that timed out, kept so that its client may reclaim the
// seat within 30 seconds.
struct TrustedLanReconnectLease {
  TrustedLanSession session;
  float age_seconds = 0.0f;
};

// The in-process player who shares the world without datagrams: the player
// at the keyboard of a client that runs the lane itself, reached through its
// owner's packet queue instead of a socket. At most one per lane, never
// removed.
struct TrustedLanLocalPeer {
  // The player id it flies (0 at installation; a team switch moves it).
  std::uint8_t seat = 0;
  // The session number, taken from the lane's session counter at
  // installation and again at every team switch; the owner of its slot's
  // remote control.
  std::uint64_t seat_generation = 0;
  std::uint64_t elimination_epoch = 1;
  // The last elimination sequence it has (0 for none).
  std::uint64_t elimination_cursor = 0;
  // The input tick of its last command; advanced by every command.
  std::uint64_t command_counter = 0;
  std::optional<qorv_protocol::ProtocolText<32>> preferred_team;
  std::uint8_t ship_choice = 0;
  bool ready = false;
  bool guided_pair_staged = false;
  qorv_protocol::LobbyDisplayName display_name;
  // Drawn from the host's secure random source at installation, the token
  // first; the configuration the peer is sent carries both.
  qorv_protocol::SessionToken session_token = qorv_protocol::SessionToken::from_bytes(std::array<std::uint8_t, 16>{});
  qorv_protocol::HandshakeNonce handshake_nonce =
      qorv_protocol::HandshakeNonce::from_bytes(std::array<std::uint8_t, 16>{});
  // The sequence the next packet addressed to the peer carries; starts at 1.
  std::uint32_t outbound_sequence = 1;

  std::uint64_t session_number() const { return seat_generation; }
  // Takes the outbound sequence and advances it, skipping 0 when it wraps.
  std::uint32_t next_outbound_sequence();
};

// Counters of the receive side; u64 counters saturate and are never reset.
struct TrustedLanIngressTelemetry {
  std::uint64_t receive_passes = 0;
  std::uint64_t datagrams = 0;
  std::uint64_t bytes = 0;
  std::uint64_t admitted_datagrams = 0;
  std::uint64_t admitted_bytes = 0;
  std::uint64_t rejected_datagrams = 0;
  std::uint64_t rejected_bytes = 0;
  std::uint64_t stops_at_datagram_limit = 0;
  std::uint64_t stops_at_byte_budget = 0;
  std::uint64_t stops_at_time_budget = 0;
  std::uint64_t stops_on_transport_fault = 0;
  std::uint64_t stops_at_drain_limit = 0;
  // Single datagrams the host could not hand over (no usable sender, empty,
  // or longer than the receive buffer); the pass went on past each.
  std::uint64_t transport_faults = 0;
  std::uint64_t max_pass_nanoseconds = 0;
  std::uint32_t max_pass_bytes = 0;
  std::uint16_t max_pass_datagrams = 0;
  std::uint64_t global_limited = 0;
  std::uint64_t source_limited = 0;
  std::uint64_t new_source_limited = 0;
  std::uint64_t source_table_full = 0;
  std::uint64_t undecodable = 0;
  std::uint64_t unroutable = 0;
  std::uint64_t stale = 0;
  std::uint64_t unadmitted_input = 0;
  std::uint64_t accepted = 0;
  // Answers and sends that failed for one datagram or one session (a
  // discovery answer that could not be built or sent, a refused send of a
  // configuration, reset or refresh); the update went on.
  std::uint64_t failed_answers = 0;
  std::uint64_t failed_sends = 0;
  // Datagrams whose handler failed for a reason of its own; dropped.
  std::uint64_t dropped_by_handler = 0;
  bool operator==(const TrustedLanIngressTelemetry&) const = default;
};

// Per network pilot: what the server applied of its inputs.
struct AuthoritativePilotProgress {
  std::uint64_t accepted_inputs = 0;
  std::uint64_t non_neutral_inputs = 0;
  std::uint64_t forward_inputs = 0;
  std::uint64_t yaw_left_inputs = 0;
  std::uint64_t yaw_right_inputs = 0;
  std::uint64_t thrust_inputs = 0;
  std::uint64_t boost_inputs = 0;
  std::uint64_t boost_presses = 0;
  std::uint64_t primary_inputs = 0;
  std::array<float, 2> start_position{};
  std::array<float, 2> last_position{};
  std::uint64_t first_tick = 0;
  std::uint64_t last_tick = 0;
  float travel_metres = 0.0f;
  float start_heading_degrees = 0.0f;
  float last_heading_degrees = 0.0f;
  float heading_travel_degrees = 0.0f;
  qorv_protocol::ClientId client_id = *qorv_protocol::ClientId::try_new("client");
  std::uint8_t player_id = 0;
  bool boost_held = false;
  bool first_intent_logged = false;

  // One applied input at `tick` with the ship at (x, z) heading
  // `heading_degrees`: counters and travel while the match runs, and the
  // first-intent line at the first non-neutral input.
  std::expected<void, TrustedLanServerError> observe(qorv_host_api::LogSink& log, std::uint64_t tick,
                                                     const qorv_protocol::ControlState& control, float x, float z,
                                                     float heading_degrees, bool running);
  // "[network-pilot-authority-v1] phase=scene-retiring ..." with the
  // derived distances and heading travel.
  std::string shutdown_line() const;
};

// Heading in degrees of an orientation (w, x, y, z).
float heading_degrees(float w, float x, float y, float z);
// Whether a control has any flight, boost or fire intent.
bool non_neutral(const qorv_protocol::ControlState& control);

// The lane's record of weapon control transfers between humans and bots.
struct TrustedLanWeaponEvidence {
  std::array<bool, 24> charging{};
  std::array<std::uint8_t, 24> last_guided_rejection{};  // 255 none
  std::uint64_t plasma_launch_log_cursor = 0;
  std::uint64_t rocket_retirement_log_cursor = 0;
  bool enabled = false;

  TrustedLanWeaponEvidence() { last_guided_rejection.fill(255); }
  // "[weapon-event] phase=authority-control-transfer ..." when enabled and
  // the authority changes.
  std::expected<void, TrustedLanServerError> control_transfer(qorv_host_api::LogSink& log,
                                                              const qorv_runtime::QorvRuntime& runtime,
                                                              std::uint8_t seat, bool from_human, bool to_human);
  void prepare_round_transition();
};

enum class TrustedLanTeam : std::uint8_t { A, B };
// "a", "team-a", "friendly" give A; "b", "team-b", "enemy" give B; ASCII
// letters compared without case; anything else none.
std::optional<TrustedLanTeam> team_from_preference(std::string_view text);

// How a display name is formed from a requested name: surrounding white
// space trimmed, characters outside letters, digits, space, "-", "." and "_"
// mapped to "_", cut after 32 characters and trimmed again, the default name
// when nothing is left.
std::optional<qorv_protocol::LobbyDisplayName> lobby_display_name(std::string_view requested,
                                                                  std::string_view default_name);

// Rotation acceptance state.
namespace rotation_state {
inline constexpr std::uint32_t kOff = 0;
inline constexpr std::uint32_t kArmed = 1;
inline constexpr std::uint32_t kCounting = 2;
}  // namespace rotation_state

// The local player's command of one frame.
struct RenderedLocalCommand {
  std::optional<std::pair<std::int64_t, std::uint64_t>> elimination_acknowledgement;  // epoch, cursor
  qorv_protocol::ControlState control;
  std::optional<qorv_protocol::ProtocolText<32>> team_preference;
  bool ship_choice = false;
  bool release = false;  // no control this frame
  std::optional<bool> ready;
  std::optional<bool> fresh_admission;
};

struct RenderedLocalCommandResult {
  bool team_changed = false;
  std::uint64_t command_counter = 0;
};

// How the owner builds its lane.
struct TrustedLanSetup {
  server_admission::ServerConfigurationPolicy configuration;
  std::uint16_t join_port = kDefaultJoinPort;  // 0 becomes 47070
  std::uint8_t maximum_sessions = kMaxSessions;
  bool rocket_smoke_acceptance = false;
  bool pilot_metrics = false;
  bool weapon_event_logs = false;
};

class TrustedLanServerRuntime {
 public:
  // The client's in-process authority: 24 sessions on `join_port` (0 is a
  // Configuration error), the server id "lan-" and 16 hex digits of 8 bytes
  // from the host's secure random source (its failure is a Network error).
  static std::expected<TrustedLanServerRuntime, TrustedLanServerError> try_new(
      qorv_host_api::ProductHost& host, const server_admission::ServerConfigurationPolicy& configuration,
      std::uint16_t join_port);

  // --- The client's in-process authority ---

  // Installs the local peer under `display_name` (a LobbyDisplayName) on
  // player id 0: session token, then handshake nonce, 16 random bytes each;
  // a session number; the journal's epoch and last sequence; not ready.
  // A second peer or an invalid name is a Configuration error; a random
  // source failure a Network error, with nothing installed.
  std::expected<void, TrustedLanServerError> install_rendered_local_peer(qorv_host_api::ProductHost& host,
                                                                         std::string_view display_name);
  // The bot-only modes fly every seat by bot: the local peer is marked ready
  // (so the lobby does not wait for it) and the observer line written under
  // "network". Without a local peer a Configuration error.
  std::expected<void, TrustedLanServerError> enable_rendered_bot_only_acceptance(qorv_host_api::LogSink& log);
  // Switches the running lane to `arena` and `offer` while the lobby waits:
  // the old match, bots and physical world retired, the arena replaced, a
  // replacement round started with the old ship count and no side swap,
  // every peer asked to confirm the new map (each LAN session is sent the
  // new configuration; a refused send is counted). Outside the lobby phase a
  // Configuration error with the runtime untouched; a failure after the old
  // match was retired leaves the runtime without a match.
  std::expected<void, TrustedLanServerError> activate_rendered_arena(qorv_host_api::ProductHost& host,
                                                                     qorv_runtime::QorvRuntime& runtime,
                                                                     qorv_arena_data::PreparedArena arena,
                                                                     const qorv_protocol::MapOffer& offer);
  // A fresh round on the runtime's arena: the match of `ship_count` ships
  // with `sides`, its bots and physical world with every ship parked, the
  // publisher, weapon evidence and journal moved to the new round, every
  // session, lease and the local peer rebound to the journal's new epoch
  // (the local peer no longer ready). Leaves the lobby phase where it was.
  std::expected<void, TrustedLanServerError> start_replacement_round(qorv_host_api::ProductHost& host,
                                                                     qorv_runtime::QorvRuntime& runtime,
                                                                     std::uint8_t ship_count,
                                                                     lobby_lifecycle::SideAssignment sides);
  // The server's lane: sessions 1..24 (else Configuration), an unset port
  // replaced by 47070.
  static std::expected<TrustedLanServerRuntime, TrustedLanServerError> create(qorv_host_api::ProductHost& host,
                                                                              const TrustedLanSetup& setup);

  // One frame: leases and timeouts, the receive pass, one queued input per
  // session, configuration refreshes, the round step, the weapon-event
  // lines, the journalling of the round's eliminations, and (unless the
  // network is suspended) the lobby, the snapshot publication and, on the
  // publication's ticks, the pending eliminations. An error leaves the lane
  // usable; the next update starts again.
  std::expected<void, TrustedLanServerError> update_with_rotation(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
      community_maps::VerifiedCommunityServerMaps* maps, server_admission::ServerConfigurationPolicy* active_offer,
      float delta);

  // Rounds are cut after `playing_ticks` running ticks, everyone seated is
  // ready; the enabling line is written.
  std::expected<void, TrustedLanServerError> enable_rotation_acceptance(qorv_host_api::LogSink& log,
                                                                        std::uint32_t playing_ticks,
                                                                        std::string_view lane,
                                                                        std::string_view reason);

  // --- Handlers of one decoded datagram (the receive pass calls them) ---
  std::expected<void, TrustedLanServerError> handle_handshake(qorv_host_api::ProductHost& host,
                                                              const SessionSource& source,
                                                              const qorv_protocol::TrustedHandshakePacket& handshake);
  std::expected<void, TrustedLanServerError> handle_input(const SessionSource& source,
                                                          const qorv_protocol::InputMessage& input,
                                                          qorv_host_api::ProductHost& host);
  std::expected<void, TrustedLanServerError> send_configuration(qorv_host_api::ProductHost& host,
                                                                std::size_t session);
  // A send to one session that fails is counted in the ingress telemetry;
  // the caller goes on with the next session.
  void send_configuration_counted(qorv_host_api::ProductHost& host, std::size_t session);
  // The in-process local player's command, applied straight to the lane:
  // fresh-admission switch, team switch, ready and ship choice in the lobby,
  // elimination acknowledgement, then its controls (or a release), the
  // guided-weapon verification pair staged first under rocket-smoke
  // acceptance (stage_rendered_guided_pair).
  std::expected<RenderedLocalCommandResult, TrustedLanServerError> apply_rendered_local_command(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const RenderedLocalCommand& command);
  // The local player's guided trigger stages the guided-weapon verification
  // pair once per round: when `enabled`, the pair is not staged yet, the
  // control fires a guided round at a named target, the round runs and the
  // pair is ready (guided_acceptance_pair_is_ready). A staging failure is a
  // PhysicalWorld error; a staged pair marks the local peer and writes
  // "[weapon-acceptance] pair staged ...". Configuration without a local
  // peer.
  std::expected<void, TrustedLanServerError> stage_rendered_guided_pair(qorv_host_api::ProductHost& host,
                                                                        qorv_runtime::QorvRuntime& runtime,
                                                                        const qorv_protocol::ControlState& control,
                                                                        bool enabled);
  // Its first half: the fresh-admission switch, then (unless a release) the
  // team switch, ready and ship choice, then the elimination
  // acknowledgement. Whether the local player changed teams. A team switch
  // hands the abandoned slot back to its bot and takes a new session number,
  // so the new slot accepts the restarted sequence.
  std::expected<bool, TrustedLanServerError> apply_rendered_lobby_command(qorv_host_api::LogSink& log,
                                                                          qorv_runtime::QorvRuntime& runtime,
                                                                          const RenderedLocalCommand& command);
  // Its second half: the command counter advanced (Configuration without a
  // local peer or past the signed 64-bit range), then, unless a release, the
  // slot taken from its bot and the controls applied under that counter.
  // The new counter.
  std::expected<std::uint64_t, TrustedLanServerError> apply_rendered_local_control(
      qorv_host_api::LogSink& log, qorv_runtime::QorvRuntime& runtime, const RenderedLocalCommand& command);

  // The lowest player id in [start, end) (and at most 23) held by no
  // session, lease or local peer.
  std::optional<std::uint8_t> available_player_id_in_range(std::uint8_t start, std::uint8_t end) const;

  // Whether a session or a reconnect lease was admitted from `source`.
  bool holds_source(const SessionSource& source) const;
  // The lane's sessions as the source limiter's view of the senders that
  // hold one; valid while the lane lives.
  source_admission::SessionSources session_sources() const;

  // Humans counted by discovery and the lobby: admitted seated sessions
  // plus the local peer.
  std::uint32_t human_count() const;

  // --- The record ---
  server_admission::ServerConfigurationPolicy configuration;
  qorv_protocol::ProtocolText<128> server_id;
  std::uint16_t join_port = kDefaultJoinPort;
  std::uint8_t maximum_sessions = kMaxSessions;
  bool fresh_admission_open = true;
  bool network_suspended = false;
  bool rocket_smoke_acceptance = false;
  bool pilot_metrics = false;
  // Lets the local player's guided trigger stage the guided-weapon
  // verification pair; off when the lane is built.
  bool guided_pair_acceptance = false;
  std::uint32_t next_client_number = 1;
  std::uint32_t advertisement_sequence = 1;
  std::uint64_t seat_generation = 1;

  std::vector<TrustedLanSession> sessions;
  std::vector<TrustedLanReconnectLease> reconnect_leases;
  std::optional<TrustedLanLocalPeer> local_peer;

  source_admission::SourceAdmissionLimiter admission_limiter;
  TrustedLanIngressTelemetry ingress;

  lobby_lifecycle::OfficialLobbyLifecycle lobby_lifecycle{};
  std::uint8_t round_restart = 0;  // 0 idle, 1 maintenance pending, 2 resuming
  std::uint32_t rotation_acceptance = rotation_state::kOff;
  std::uint32_t rotation_counted_ticks = 0;
  std::uint32_t rotation_playing_ticks = 0;
  std::string_view rotation_acceptance_reason = "disabled";
  std::uint64_t maintenance_sequence = 0;
  // Maintenance that failed after the old match was retired keeps what the
  // next match needs, so that a retry resumes instead of failing for good.
  std::optional<std::uint8_t> retired_ship_count;

  OfficialEliminationJournal elimination_journal;
  std::uint64_t elimination_cursor = 0;
  bool lobby_publication_active = false;
  std::uint64_t lobby_publication_tick = 0;
  std::uint64_t lobby_publication_due_tick = 12;
  std::uint64_t lobby_revision = 0;
  TrustedLanWeaponEvidence weapon_evidence;
  TrustedLanSnapshotPublisher snapshot_publisher;
  // The publisher's view of the runtime the lane borrows each update.
  RuntimePublicationSource publication_source;
  std::vector<AuthoritativePilotProgress> pilot_progress;

  // --- Round parts (also run by the update) ---
  std::expected<void, TrustedLanServerError> perform_round_restart_maintenance(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
      community_maps::VerifiedCommunityServerMaps* maps, server_admission::ServerConfigurationPolicy* active_offer,
      float delta);
  std::expected<void, TrustedLanServerError> publish_round_restart_resume(qorv_host_api::LogSink& log,
                                                                          const qorv_runtime::QorvRuntime& runtime);
  std::expected<void, TrustedLanServerError> refresh_arena_admission(qorv_host_api::ProductHost& host);
  // Puts the eliminations the combat world recorded since the last call
  // into the journal, oldest first, under the names of their seat holders
  // and on their teams (the control world's team of each slot, else the
  // first half of the roster for team A: a side swap moves the teams'
  // arena sides, never a player's team). Nothing without a combat world or
  // before its first elimination. Fails with EliminationHistoryLost when
  // the world's ring no longer holds every record since the last call; work
  // done before a failure stays.
  std::expected<void, TrustedLanServerError> journal_eliminations(
      const qorv_runtime::AuthoritativeCombatWorld* combat,
      const qorv_runtime::AuthoritativePlayerControlWorld* controls = nullptr);
  // When weapon-event logs are on: a line for each charge that started or
  // was cancelled, each guided launch refusal that changed, and each plasma
  // launch and rocket retirement recorded since the last call.
  std::expected<void, TrustedLanServerError> write_weapon_events(qorv_host_api::LogSink& log,
                                                                 const qorv_runtime::QorvRuntime& runtime);
  // Every 12 ticks while an admitted session is seated (the first 12 ticks
  // after it appeared, or after the ticks went back): the lobby state, each
  // 768-byte piece sent twice to every admitted seated session, and one
  // line per session's first lobby stream. A refused send is counted.
  std::expected<void, TrustedLanServerError> publish_lobby(qorv_host_api::ProductHost& host,
                                                           const qorv_runtime::QorvRuntime& runtime);
  // The next unacknowledged elimination frame to each admitted seated
  // session, one "elimination-events" packet each. The cursor is left to
  // the client's acknowledgement, so a frame goes out again until then.
  // Called only on the ticks the snapshot publisher published (its
  // `published`), so resends keep the replication cadence. A send the host
  // refuses is counted and the next session still gets its frame.
  std::expected<void, TrustedLanServerError> publish_pending_eliminations(qorv_host_api::ProductHost& host);

 private:
  TrustedLanServerRuntime(const server_admission::ServerConfigurationPolicy& policy,
                          const qorv_protocol::ProtocolText<128>& id)
      : configuration(policy), server_id(id) {}

  std::expected<void, TrustedLanServerError> age_leases_and_sessions(qorv_host_api::ProductHost& host,
                                                                     qorv_runtime::QorvRuntime& runtime, float dt);
  std::expected<void, TrustedLanServerError> receive_pass(qorv_host_api::ProductHost& host,
                                                          qorv_runtime::QorvRuntime& runtime);
  std::expected<void, TrustedLanServerError> route(qorv_host_api::ProductHost& host,
                                                   qorv_runtime::QorvRuntime& runtime, const SessionSource& source,
                                                   std::span<const std::uint8_t> payload);
  void answer_discovery(qorv_host_api::ProductHost& host, const SessionSource& source,
                        std::span<const std::uint8_t> payload);
  std::expected<void, TrustedLanServerError> handle_control(qorv_host_api::ProductHost& host,
                                                            qorv_runtime::QorvRuntime& runtime,
                                                            const SessionSource& source,
                                                            const qorv_protocol::ClientControlPacket& packet);
  std::expected<void, TrustedLanServerError> handle_map_status(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::size_t index,
      const qorv_protocol::ClientControlPacket::MapStatus& status);
  std::expected<void, TrustedLanServerError> handle_lobby_command(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::size_t index,
      const qorv_protocol::ClientControlPacket::LobbyCommand& command);
  std::expected<void, TrustedLanServerError> refresh_existing_session(
      qorv_host_api::ProductHost& host, std::size_t index, const qorv_protocol::TrustedHandshakePacket& handshake);
  std::expected<void, TrustedLanServerError> send_reset(qorv_host_api::ProductHost& host, const SessionSource& source,
                                                        const qorv_protocol::TrustedHandshakePacket& handshake,
                                                        qorv_protocol::SessionResetReason reason);
  std::expected<void, TrustedLanServerError> apply_queued_inputs(qorv_host_api::ProductHost& host,
                                                                 qorv_runtime::QorvRuntime& runtime);
  std::expected<void, TrustedLanServerError> refresh_configurations(qorv_host_api::ProductHost& host);
  std::expected<void, TrustedLanServerError> round_step(qorv_host_api::ProductHost& host,
                                                        qorv_runtime::QorvRuntime& runtime,
                                                        community_maps::VerifiedCommunityServerMaps* maps,
                                                        server_admission::ServerConfigurationPolicy* active_offer,
                                                        float delta);
  void end_round_when_match_ended(const qorv_runtime::QorvRuntime& runtime);
  std::uint64_t take_seat_generation();
  // The journal's last sequence: its next sequence minus one, 0 before the
  // first elimination. A peer bound with it is sent only later ones.
  std::uint64_t journal_cursor() const;
  // Every LAN session, reconnect lease and the local peer bound to the
  // journal's epoch and cursor for a new round; `new_map` also asks each of
  // them to confirm the map again.
  void rebind_peers(bool new_map);
};

// Writes one line under "network"; a message the host log refuses is a Log
// error (status 0 when the message itself was refused).
std::expected<void, TrustedLanServerError> write_info(qorv_host_api::LogSink& log, std::string_view message);

}  // namespace qorv_server::trusted_lan
