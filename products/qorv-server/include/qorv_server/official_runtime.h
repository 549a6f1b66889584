#pragma once
// OfficialServerRuntime: the official lane of the dedicated server, the match
// authority for players admitted through the community service. The
// application calls update once per host frame: the receive pump drains the
// network, what it admitted becomes lobby, roster and control changes, the
// QorvRuntime advances in fixed 1/60 s ticks with the lobby lifecycle run in
// every tick, rounds end into battle results and restart (the same arena with
// the sides swapped, or the next map of the rotation), the elimination
// journal is fed and the snapshot and lobby publishers send what is due.
// Main thread only; the battle-result outbox job is the one other thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/host_log.h"
#include "qorv_server/battle_result_outbox.h"
#include "qorv_server/battle_result_round.h"
#include "qorv_server/lobby_lifecycle.h"
#include "qorv_server/lobby_publisher.h"
#include "qorv_server/official_lobby_evidence.h"
#include "qorv_server/official_snapshot_publisher.h"
#include "qorv_server/session/official_receive_pump.h"
#include "qorv_server/ship_selection.h"
#include "qorv_server/teammate_label_acceptance.h"
#include "qorv_server/trusted_lan/trusted_lan.h"

namespace qorv_host_api {
class ProductHost;
class LogSink;
}  // namespace qorv_host_api
namespace qorv_runtime {
class QorvRuntime;
}
namespace qorv_server::community_security {
struct OfficialCommunityServerSecurity;
}
namespace qorv_server::community_maps {
struct VerifiedCommunityServerMaps;
}
namespace qorv_server::server_admission {
struct ServerConfigurationPolicy;
}

namespace qorv_server::official_runtime {

inline constexpr std::size_t kPlayerSlots = 24;
// Log categories of the lane's lines.
inline constexpr std::string_view kCategory = "official-runtime";
// Explicit quick-play rotation acceptance: running ticks before the
// timeout is forced.
inline constexpr std::uint32_t kQuickRotationTicks = 60;
// A failed round restart is tried again after this many ticks, doubling
// after each failure; the failure that makes kRestartAttempts fails the
// update.
inline constexpr std::uint64_t kRestartRetryTicks = 60;
inline constexpr std::uint32_t kRestartAttempts = 5;
// Finished results waiting for room in the outbox queue.
inline constexpr std::size_t kPendingResults = 24;

// The lane's shipping bot names, by player id modulo 21, for seats no human
// ever held.
std::string_view bot_name(std::uint8_t player_id);

// Why a round could not be restarted or materialized.
enum class OfficialRoundTransitionErrorKind : std::uint8_t {
  NoActiveMatch = 0,           // "round transition requires an active match"
  PowerGridMatchStart = 1,     // the match start error's text
  BotWorldStart = 2,           // the bot world start error's text
  NotMaterialized = 3,         // "round transition did not materialize physical authority"
  PhysicalShipWorldStart = 4,  // the physical ship world start error's text
  Runtime = 5,                 // the runtime error's text
  RotationArenaMissing = 6,    // "rotation arena ownership is unavailable"
  RetiredArenaMissing = 7,     // "retired arena ownership is unavailable"
  ConfigurationRefresh = 8,    // "arena transition configuration refresh failed"
};

struct OfficialRoundTransitionError {
  OfficialRoundTransitionErrorKind kind = OfficialRoundTransitionErrorKind::NoActiveMatch;
  std::string text;
  // The error of a kind with a fixed text.
  static OfficialRoundTransitionError of(OfficialRoundTransitionErrorKind kind);
  friend bool operator==(const OfficialRoundTransitionError&, const OfficialRoundTransitionError&) = default;
};

// The update's failures by one-byte tag; `text` is what the failure line
// shows, `code` the sub-code of PlayerControl (0 outside the roster, 1
// stale, 2 replay conflict, 3 unavailable) and TeamSwitch (0..7).
enum class OfficialServerRuntimeUpdateErrorKind : std::uint8_t {
  Receive = 0,
  PlayerControl = 1,
  Runtime = 2,
  EliminationMapping = 3,
  RosterUnbounded = 4,  // "official lobby roster is not bounded"
  Lifecycle = 5,
  SnapshotPublisher = 6,
  LobbyPublisher = 7,
  BattleResult = 8,
  Log = 9,  // "official server log failed: " and the host error
  RoundTransition = 10,
  TeammateLabel = 11,
  TeamSwitch = 12,
  QuickRotation = 13,  // "official quick rotation acceptance requires an active match"
  ShipSelection = 14,
};

struct OfficialServerRuntimeUpdateError {
  OfficialServerRuntimeUpdateErrorKind kind = OfficialServerRuntimeUpdateErrorKind::Receive;
  std::uint8_t code = 0;
  std::string text;

  static OfficialServerRuntimeUpdateError of(OfficialServerRuntimeUpdateErrorKind kind, std::string text,
                                             std::uint8_t code = 0);
  static OfficialServerRuntimeUpdateError roster_unbounded();
  static OfficialServerRuntimeUpdateError quick_rotation();
  static OfficialServerRuntimeUpdateError log(const qorv_host_api::HostLogWriteError& error);
  // TeamSwitch with the text of `code` (0..7).
  static OfficialServerRuntimeUpdateError team_switch(std::uint8_t code);
  static OfficialServerRuntimeUpdateError round_transition(OfficialRoundTransitionError error);

  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
  // The application's update code, 66 to 80, by kind.
  std::uint32_t application_code() const;
  friend bool operator==(const OfficialServerRuntimeUpdateError&, const OfficialServerRuntimeUpdateError&) = default;
};

// Checks `message` as a host log message (1..131,072 bytes, no C0, DEL or
// C1 control character) and `category` as '-', '0'-'9' and 'a'-'z', then
// writes it at level 1; an invalid one is the invalid-message error and
// nothing is written.
std::expected<void, qorv_host_api::HostLogWriteError> write_info(qorv_host_api::LogSink& log,
                                                                 std::string_view category, std::string_view message);

// One entry of the admitted roster: the peer snapshot of an established,
// map-admitted session, in session-table order.
struct AdmittedRoster {
  std::array<session::OfficialPeerSnapshot, kPlayerSlots> entries{};
  std::uint8_t count = 0;
  std::span<const session::OfficialPeerSnapshot> listed() const { return {entries.data(), count}; }
};
// The admitted roster of `sessions` (at most 24 entries); allocates nothing.
AdmittedRoster admitted_roster(const session::OfficialServerSessions& sessions);

// A restart that failed: when it may be tried again and how many times it
// failed in a row.
struct RoundRestartRetry {
  std::uint64_t due_tick = 0;
  std::uint64_t delay_ticks = kRestartRetryTicks;
  std::uint32_t failures = 0;
};

// How start-up arms the lane.
struct OfficialRuntimeSetup {
  bool pilot_progress = false;  // launch flag 0x4
  bool quick_rotation = false;  // launch flag 0x10
};

class OfficialServerRuntime {
 public:
  OfficialServerRuntime(std::unique_ptr<session::OfficialReceivePump> pump,
                        battle_result_round::OfficialBattleResultAuthority results, OfficialRuntimeSetup setup);
  OfficialServerRuntime(OfficialServerRuntime&&) noexcept;
  OfficialServerRuntime& operator=(OfficialServerRuntime&&) noexcept;
  ~OfficialServerRuntime();

  // One host frame of `delta` seconds (finite, not negative: the caller
  // checks). `admission` holds the session table and party reservations,
  // `maps` the rotation, `active` the server configuration the lane
  // advertises (replaced at a rotation). The first failing step ends the
  // update; what earlier steps did stays done.
  std::expected<void, OfficialServerRuntimeUpdateError> update(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      qorv_runtime::QorvRuntime& runtime, float delta, community_maps::VerifiedCommunityServerMaps& maps,
      server_admission::ServerConfigurationPolicy& active);

  // --- The update's steps, in order (each also callable alone) ---

  // Steps 3 and 4: the rejection line and the pump's events.
  std::expected<void, OfficialServerRuntimeUpdateError> observe_pump_report(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      const session::OfficialReceiveReport& report, std::uint64_t rejected_before,
      const server_admission::ServerConfigurationPolicy& active);
  // Update step 5: pending lobby commands; team requests in the lobby phase.
  std::expected<void, OfficialServerRuntimeUpdateError> apply_lobby_commands(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      const server_admission::ServerConfigurationPolicy& active);
  // Update step 6: pending ship choices accepted in the lobby phase while the
  // runtime offers ship selection, else dropped.
  void accept_ship_choices(const community_security::OfficialCommunityServerSecurity& admission,
                           const qorv_runtime::QorvRuntime& runtime);
  // Update step 7: every ship slot below twice the players per team: a seat
  // without input is handed to its bot, a seat with input applies its
  // newest frame under the seat's stream (refused frames are dropped and
  // counted), the owner motion checkpoints kept up to date.
  std::expected<void, OfficialServerRuntimeUpdateError> apply_player_controls(qorv_runtime::QorvRuntime& runtime,
                                                                              std::uint8_t players_per_team);
  // Update step 8: the pump's expired sessions.
  std::expected<void, OfficialServerRuntimeUpdateError> release_timed_out(
      qorv_host_api::LogSink& log, const session::OfficialReceiveReport& report);
  // Update step 12 and the second check of step 20. Each call first offers
  // `pending_results` to the outbox queue; a result that finds both full is
  // dropped with its line, and a round whose result cannot be built is
  // dropped with its line: either way the intermission begins. Only a wall
  // clock that cannot be read leaves the round for the next call.
  std::expected<void, OfficialServerRuntimeUpdateError> finish_terminal_match(qorv_host_api::ProductHost& host,
                                                                              qorv_runtime::QorvRuntime& runtime);
  // Update step 20's first part. An operator the round's tracker has no room for
  // is left untracked and reported once a round on `log` ("[battle-result]
  // participant-untracked ...").
  std::expected<void, OfficialServerRuntimeUpdateError> observe_round_ownerships(
      qorv_host_api::LogSink& log, const session::OfficialServerSessions& sessions,
      const qorv_runtime::QorvRuntime& runtime);
  // Update step 15.
  std::expected<void, OfficialServerRuntimeUpdateError> materialize_ship_choices(
      qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const ship_selection::ShipChoices& choices);
  // The round restart of the intermission's end; resumable: a retry after a
  // failure skips the retirement when no match exists and a rotation was
  // already committed.
  std::expected<void, OfficialServerRuntimeUpdateError> restart_round(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      qorv_runtime::QorvRuntime& runtime, community_maps::VerifiedCommunityServerMaps& maps,
      server_admission::ServerConfigurationPolicy& active);
  // Update step 20's last part: a requested restart, or a failed one whose retry
  // is due. A failure below kRestartAttempts is logged and scheduled (60
  // ticks, doubling); the kRestartAttempts-th is the update's error.
  std::expected<void, OfficialServerRuntimeUpdateError> service_round_restart(
      qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
      qorv_runtime::QorvRuntime& runtime, community_maps::VerifiedCommunityServerMaps& maps,
      server_admission::ServerConfigurationPolicy& active);

  // Shutdown: one pilot progress line per present record (when pilot
  // progress is on), then the outbox flushed (the in-flight job joined,
  // everything queued or pending written or reported dropped).
  void retire(qorv_host_api::ProductHost& host);

  // --- The record ---
  std::unique_ptr<session::OfficialReceivePump> pump;
  official_snapshot::OfficialSnapshotPublisher snapshot_publisher;
  official_snapshot::OwnerMotionCheckpointTable checkpoints;
  // Per player id: the input stream epoch and newest input tick a slot's
  // checkpoint belongs to (0: none).
  std::array<std::uint64_t, kPlayerSlots> checkpoint_epoch{};
  std::array<std::uint64_t, kPlayerSlots> checkpoint_input_tick{};
  std::uint64_t stored_snapshots = 0;
  lobby_lifecycle::OfficialLobbyEvidence evidence;
  teammate_label_acceptance::TeammateLabelAcceptance teammate_labels;
  battle_result_round::OfficialBattleResultAuthority results;
  // Finished results the outbox queue had no room for, oldest first; each
  // update offers them to the queue again.
  std::deque<battle_result_outbox::BattleResultOutboxRequest> pending_results;
  // Operators beyond the tracker's capacity reported this round (each once;
  // the round's tracker remembers which).
  std::uint32_t untracked_operators_logged = 0;
  std::uint32_t quick_rotation_state = 0;  // 0 off, 1 armed, 2 counting
  std::uint32_t quick_rotation_ticks = 0;
  std::array<std::uint64_t, kPlayerSlots> last_applied_input_tick{};
  // The seat's input stream (session counter) `last_applied_input_tick`
  // belongs to: a new stream (a refresh or reconnect numbering from 1)
  // starts the observation again.
  std::array<std::uint64_t, kPlayerSlots> pilot_stream{};
  std::array<bool, kPlayerSlots> input_stream_announced{};
  std::array<trusted_lan::AuthoritativePilotProgress, kPlayerSlots> pilot_progress{};
  std::array<bool, kPlayerSlots> pilot_progress_present{};
  // Per player id: the seat's accepted ship choice.
  ship_selection::ShipChoices ship_choices{};
  lobby_lifecycle::OfficialLobbyLifecycle lifecycle;
  lobby_publisher::OfficialLobbyPublisher lobby_publisher;
  std::uint64_t lobby_timeline = 0;
  std::uint64_t elimination_cursor = 0;
  std::uint64_t rejection_log_count = 0;
  // The rejected count at the last written rejection line.
  std::uint64_t rejections_at_last_line = 0;
  // Frames apply_player_control refused, dropped (saturating).
  std::uint64_t refused_frames = 0;
  // Per player id: the stream (seat session counter) and input tick of the
  // seat's last refused frame, so a dropped frame is not offered again in
  // every update while the seat waits for its next one (0: none).
  std::array<std::uint64_t, kPlayerSlots> refused_stream{};
  std::array<std::uint64_t, kPlayerSlots> refused_input_tick{};
  // Seat moves of team switches (saturating).
  std::uint64_t seat_moves = 0;
  bool pilot_progress_enabled = false;
  // The intermission ended in this update's ticks (transition 5): the
  // round restart is due; service_round_restart clears it.
  bool restart_requested = false;
  // A restart that failed and waits for its retry.
  std::optional<RoundRestartRetry> restart_retry;
  // A rotation committed by a restart that then failed: the retry resumes
  // after it.
  bool rotation_committed = false;
};

}  // namespace qorv_server::official_runtime
