// The official runtime's record, errors, log writer and per-frame update.
#include "qorv_server/official_runtime.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/battle_result_outbox_runtime.h"
#include "qorv_server/community_security.h"
#include "qorv_server/runtime_elimination_mapping.h"
#include "qorv_server/server_admission.h"
#include "qorv_server/session/official_response.h"
#include "qorv_server/trusted_lan/lobby.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_server::official_runtime {

namespace {

using Error = OfficialServerRuntimeUpdateError;
using Kind = OfficialServerRuntimeUpdateErrorKind;
namespace ll = lobby_lifecycle;

// Used to work back from a peer's lease deadline to the moment that lease opened, for the age in
// the late-packet line.
constexpr std::uint64_t kLeaseSeconds = 30;

// The text of each piece, one after the other: texts as they are, integers
// in decimal.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  const auto append = [&out](const auto& piece) {
    // decltype gives a const reference here, which is not an integral type, so decay_t has to
    // strip it before the test.
    if constexpr (std::is_integral_v<std::decay_t<decltype(piece)>>) {
      // The widening makes a std::uint8_t id print as a number and not as a character. A bool
      // would print as 0 or 1, hence yes_no, and a negative value would come out as a huge one.
      out += std::to_string(static_cast<std::uint64_t>(piece));
    } else {
      out += std::string_view(piece);
    }
  };
  (append(pieces), ...);
  return out;
}

std::string_view yes_no(bool value) { return value ? "true" : "false"; }
std::string_view team_word(bool team_a) { return team_a ? "Friendly" : "Enemy"; }

// Turns a log failure into the update's own error type, so that a caller can return the result as
// it is. A line that cannot be written therefore ends the step that wrote it.
std::expected<void, Error> info(qorv_host_api::LogSink& log, std::string_view category, std::string_view message) {
  if (auto written = write_info(log, category, message); !written) return std::unexpected(Error::log(written.error()));
  return {};
}

// The session of a roster entry as the table holds it now: the peer entry
// and the session record agree with the entry's slot and generation.
const session::EstablishedOfficialPeerSession* still_current(const session::OfficialServerSessions& sessions,
                                                             std::uint32_t generation, std::uint8_t slot) {
  const auto* peer = sessions.peers().find(generation, slot);
  const auto* record = sessions.established(generation, slot);
  // Callers differ in what null means to them: the event and lobby lines are skipped for a session
  // that is gone, while the pilot progress step reports it as a roster error.
  if (peer == nullptr || record == nullptr) return nullptr;
  if (record->peer.generation != generation || record->peer.slot != slot) return nullptr;
  return record;
}

std::string client_of(const session::EstablishedOfficialPeerSession& record) {
  return std::string(record.server.client_id().as_str());
}

// The result points into `parties` and holds only as long as that table is unchanged. Vacant
// entries are passed over before their identity is compared, and null means no reservation was
// found.
const session::PartyReservation* reservation_of(const session::PartyReservations& parties,
                                                const session::PartyIdentity& identity) {
  for (const auto& reservation : parties) {
    if (!reservation.vacant() && reservation.identity == identity) return &reservation;
  }
  return nullptr;
}

// The frame delta as session time, rounded to the nearest nanosecond.
session::SessionSeconds elapsed_of(float delta) {
  // Computed in double, since a float has too few digits for nanoseconds. A delta of 1.5 becomes
  // 1500000000 and is split into 1 second and 500000000 nanoseconds.
  const double nanoseconds = std::nearbyint(static_cast<double>(delta) * 1e9);
  const auto whole = static_cast<std::uint64_t>(veva_varu::numeric::f64_to_usize_saturating(nanoseconds));
  return {whole / 1'000'000'000u, static_cast<std::uint32_t>(whole % 1'000'000'000u)};
}

// "Input", "MapStatus", ... by client packet kind value.
std::string_view packet_kind_name(std::uint8_t kind) {
  // The position in the table is the kind's value, so 3 gives "Heartbeat". Values from 6 up are
  // answered with "Unknown" and never index the table.
  static constexpr std::array<std::string_view, 6> kNames{
      "Handshake", "Input", "MapStatus", "Heartbeat", "LobbyCommand", "EliminationAcknowledgement"};
  return kind < kNames.size() ? kNames[kind] : "Unknown";
}

// Accepts lower-case ASCII letters, digits and hyphens: "rotation-acceptance-v1" passes and
// "Lobby" does not. An empty category passes as well, because all_of holds for an empty range.
bool valid_category(std::string_view category) {
  return std::ranges::all_of(category, [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// The per-tick part of step 14, run by the runtime inside each fixed tick.
struct TickClosure {
  // These three point at state of the runtime record and are changed in place. They start as null
  // and are used without a check, so update sets them before the first tick.
  ll::OfficialLobbyLifecycle* lifecycle = nullptr;
  std::uint32_t* rotation_state = nullptr;
  std::uint32_t* rotation_ticks = nullptr;
  // Both counts are taken once before the ticks, so every tick of a frame sees the same numbers.
  std::uint8_t admitted = 0;
  std::uint8_t ready = 0;
  bool needs_materialization = false;
  // A round restart waits for its retry: the lobby holds, so that no
  // countdown starts without a match.
  bool hold = false;
  // From here on the fields are results, read by update when the ticks are over. The flags are
  // only ever set, so what one tick asks for is not lost in a later tick of the same frame.
  bool materialize = false;
  bool timeout_requested = false;
  bool restart = false;
  // Holds the latest transition other than kNone. If a frame's ticks bring two, the first is
  // overwritten and later steps see only the second.
  std::uint8_t transition = ll::transition::kNone;
  std::optional<ll::OfficialLobbyLifecycleError> lifecycle_error;

  // Decides how the runtime runs one tick and moves the lobby on by that tick. The mode comes from
  // the phase before the advance, so a tick that changes the phase still runs under the old one.
  qorv_runtime::TickMode operator()() {
    // Once ships are to be rebuilt, the remaining ticks of the frame neither simulate nor advance
    // the lobby. Play goes on only after step 15 has replaced the ships.
    if (materialize) return qorv_runtime::TickMode::Halted;
    // State 0 is off, 1 is armed and 2 is counting. The first running tick counts as 1, so the
    // timeout is asked for on running tick number kQuickRotationTicks. Leaving the running phase
    // arms the count again, and the next round starts from 1.
    if (*rotation_state != 0) {
      if (lifecycle->phase == ll::phase::kRunning) {
        if (*rotation_state == 1) {
          *rotation_state = 2;
          *rotation_ticks = 1;
        } else {
          *rotation_ticks = veva_varu::saturating_add(*rotation_ticks, 1u);
        }
        if (*rotation_ticks >= kQuickRotationTicks) {
          *rotation_state = 1;
          timeout_requested = true;
        }
      } else {
        *rotation_state = 1;
      }
    }
    qorv_runtime::TickMode mode = qorv_runtime::TickMode::Halted;
    if (lifecycle->phase == ll::phase::kCountdown) {
      // A countdown_ticks of 424 or more keeps the world halted, and from 423 down the physics
      // runs without the match. Phases other than countdown and running stay halted.
      if (lifecycle->countdown_ticks < 424) mode = qorv_runtime::TickMode::PhysicalOnly;
    } else if (lifecycle->phase == ll::phase::kRunning) {
      mode = qorv_runtime::TickMode::Active;
    }
    // The lobby is advanced on halted ticks too, which is how it gets from one phase to the next
    // while nothing is simulated.
    const auto advanced = lifecycle->advance_fixed_tick(admitted, ready, hold);
    if (!advanced) {
      // The error is kept and the ticks go on. Step 16 reports it after the frame, once any
      // materialization has been done.
      lifecycle_error = advanced.error();
    } else if (*advanced != ll::transition::kNone) {
      transition = *advanced;
      if (*advanced == ll::transition::kLobbyOpen) restart = true;
      // Ships are rebuilt only at these two transitions, and only if update found beforehand that
      // the accepted choices call for it.
      if ((*advanced == ll::transition::kLockIn || *advanced == ll::transition::kForcedStart) &&
          needs_materialization) {
        materialize = true;
      }
    }
    return mode;
  }
};

}  // namespace

// --- Names and errors ---

std::string_view bot_name(std::uint8_t player_id) { return trusted_lan::shipping_bot_name(player_id); }

// Makes the errors whose text never varies. The four kinds that carry a message from the runtime
// have to be built with that message, and asking for them here panics.
OfficialRoundTransitionError OfficialRoundTransitionError::of(OfficialRoundTransitionErrorKind kind) {
  using K = OfficialRoundTransitionErrorKind;
  // Every kind is listed and there is no default, so a compiler that checks enum switches can
  // point out a new kind that has no text yet.
  switch (kind) {
    case K::NoActiveMatch: return {kind, "round transition requires an active match"};
    case K::NotMaterialized: return {kind, "round transition did not materialize physical authority"};
    case K::RotationArenaMissing: return {kind, "rotation arena ownership is unavailable"};
    case K::RetiredArenaMissing: return {kind, "retired arena ownership is unavailable"};
    case K::ConfigurationRefresh: return {kind, "arena transition configuration refresh failed"};
    case K::PowerGridMatchStart:
    case K::BotWorldStart:
    case K::PhysicalShipWorldStart:
    case K::Runtime: break;
  }
  veva_varu::panic("a round transition error with its own text is made with that text");
}

OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::of(OfficialServerRuntimeUpdateErrorKind kind,
                                                                      std::string text, std::uint8_t code) {
  return {kind, code, std::move(text)};
}

OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::roster_unbounded() {
  return of(Kind::RosterUnbounded, "official lobby roster is not bounded");
}

OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::quick_rotation() {
  return of(Kind::QuickRotation, "official quick rotation acceptance requires an active match");
}

OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::log(const qorv_host_api::HostLogWriteError& error) {
  return of(Kind::Log, "official server log failed: " + qorv_host_api::error_text(error));
}

OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::team_switch(std::uint8_t code) {
  // The code is the index into this table, so the order is part of its meaning: code 2 is the solo
  // reservation text. A new text goes at the end, and the panic message below names the range as
  // well.
  static constexpr std::array<std::string_view, 8> kTexts{
      "official lobby team switch has an invalid roster",
      "official lobby team switch has no elimination position",
      "official lobby team switch cannot move its solo reservation",
      "official lobby team switch cannot move its protected session",
      "official lobby team switch cannot move its gameplay owner",
      "official lobby team switch cannot encode its assignment",
      "official lobby team switch cannot send its assignment",
      "official lobby team switch evidence cannot be written"};
  if (code >= kTexts.size()) veva_varu::panic("team switch codes are 0 to 7");
  return of(Kind::TeamSwitch, std::string(kTexts[code]), code);
}

// Only the text is carried over. All round transition errors therefore share one kind, and with it
// the application code 74.
OfficialServerRuntimeUpdateError OfficialServerRuntimeUpdateError::round_transition(OfficialRoundTransitionError error) {
  return of(Kind::RoundTransition, std::move(error.text));
}

// The numbers are written out and not derived from the enum, so reordering the kinds does not
// change them. A value outside the enum falls through to 76, the code of a log failure.
std::uint32_t OfficialServerRuntimeUpdateError::application_code() const {
  switch (kind) {
    case Kind::Receive: return 66;
    case Kind::PlayerControl: return 67;
    case Kind::Runtime: return 68;
    case Kind::RosterUnbounded: return 69;
    case Kind::Lifecycle: return 70;
    case Kind::SnapshotPublisher: return 71;
    case Kind::LobbyPublisher: return 72;
    case Kind::EliminationMapping: return 73;
    case Kind::RoundTransition: return 74;
    case Kind::BattleResult: return 75;
    case Kind::Log: return 76;
    case Kind::TeammateLabel: return 77;
    case Kind::TeamSwitch: return 78;
    case Kind::QuickRotation: return 79;
    case Kind::ShipSelection: return 80;
  }
  return 76;
}

std::expected<void, qorv_host_api::HostLogWriteError> write_info(qorv_host_api::LogSink& log,
                                                                 std::string_view category, std::string_view message) {
  // Checked before the log is touched. A bad category is reported as InvalidMessage, and nothing
  // is written.
  if (!valid_category(category)) {
    return std::unexpected(qorv_host_api::HostLogWriteError{qorv_host_api::HostLogWriteError::Kind::InvalidMessage});
  }
  return qorv_host_api::log(log, qorv_host_api::kLogInfo, category, message);
}

// Returns copies of the entries, so a roster does not follow later changes of the sessions. That
// is why update takes a new one for each step that needs it. Entries beyond kPlayerSlots are left
// out.
AdmittedRoster admitted_roster(const session::OfficialServerSessions& sessions) {
  const session::OfficialAdmittedPeerBatch batch = sessions.admitted_peer_batch();
  AdmittedRoster roster;
  for (const auto& peer : batch.listed()) {
    if (roster.count == kPlayerSlots) break;
    roster.entries[roster.count++] = peer;
  }
  return roster;
}

// --- The record ---

OfficialServerRuntime::OfficialServerRuntime(std::unique_ptr<session::OfficialReceivePump> receive_pump,
                                             battle_result_round::OfficialBattleResultAuthority authority,
                                             OfficialRuntimeSetup setup)
    : pump(std::move(receive_pump)),
      results(std::move(authority)),
      quick_rotation_state(setup.quick_rotation ? 1u : 0u),
      pilot_progress_enabled(setup.pilot_progress) {}
OfficialServerRuntime::OfficialServerRuntime(OfficialServerRuntime&&) noexcept = default;
OfficialServerRuntime& OfficialServerRuntime::operator=(OfficialServerRuntime&&) noexcept = default;
OfficialServerRuntime::~OfficialServerRuntime() = default;

// --- Steps 3 and 4 ---

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::observe_pump_report(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    const session::OfficialReceiveReport& report, std::uint64_t rejected_before,
    const server_admission::ServerConfigurationPolicy& active) {
  using Counter = session::OfficialReceiveCounter;
  const std::uint64_t rejected = pump->counters()[Counter::SealedRejected];
  // A line whenever the count crossed a power of two since the last line;
  // the rejections in between are the suppressed ones.
  if (rejected != rejected_before && rejected > rejections_at_last_line &&
      std::bit_floor(rejected) > rejections_at_last_line) {
    rejection_log_count = veva_varu::saturating_add(rejection_log_count, std::uint64_t{1});
    const std::uint64_t suppressed = rejected - rejections_at_last_line - 1;
    // Stored before the write, so a failed write does not make the same rejections count again.
    rejections_at_last_line = rejected;
    if (auto logged =
            info(host, "network-rejection",
                 cat("[network-rejection] mode=server reason=authentication_failed rejected=", rejected,
                     " bytes=", pump->counters()[Counter::SealedBytesRejected], " suppressedSincePrevious=", suppressed,
                     " policy=power-of-two packet_security_profile=official-aead-v1 public_udp=protected"));
        !logged) {
      return logged;
    }
  }

  const auto& sessions = admission.sessions;
  for (const auto& event : report.events()) {
    if (const auto* routed = std::get_if<session::official_router::RoutedHandshake>(&event)) {
      const auto& response = routed->response;
      // Only replies that were really sent count as an admission or a reconnect. The bound on the
      // slot comes before it is used as an index into the evidence.
      if (!response.sent() || !response.sent_kind || response.slot >= kPlayerSlots) continue;
      if (*response.sent_kind == session::official_response::sent_kind::kReconnected) {
        // A reconnected session has its next heartbeat logged as a first one again. It gets no
        // second handshake line.
        evidence.first_heartbeat[response.slot] = false;
        continue;
      }
      if (*response.sent_kind != session::official_response::sent_kind::kFreshAdmitted) continue;
      // Cleared before the session is looked up, so a flag left by the slot's previous session
      // goes away even if the new one has already gone.
      evidence.first_heartbeat[response.slot] = false;
      const auto* record = still_current(sessions, response.generation, response.slot);
      if (record == nullptr) continue;
      const auto& peer = record->peer;
      if (auto logged = info(host, "network",
                             cat("[network] handshake accepted client=", client_of(*record), " displayName=",
                                 peer.handle.as_str(), " serverPlayersPerTeam=", active.players_per_team));
          !logged) {
        return logged;
      }
      // A solo player has no shared reservation to report. Its seat is announced later, when its
      // map status is accepted.
      if (peer.party_size < 2) continue;
      const auto* reservation = reservation_of(admission.parties, peer.party);
      if (reservation == nullptr) continue;
      std::string ids;
      for (const std::uint8_t id : reservation->reserved_slots()) {
        // The comma goes in front of every id but the first, so the slots 3 and 4 read "3,4".
        if (!ids.empty()) ids.push_back(',');
        ids += std::to_string(id);
      }
      if (auto logged = info(host, "party",
                             cat("[party] reserved same-team bot-held slot client=", client_of(*record),
                                 " team=", team_word(reservation->side == session::PartySide::TeamA), " playerId=",
                                 peer.player_slot, " partySize=", reservation->party_size, " reservedPlayerIds=", ids));
          !logged) {
        return logged;
      }
    } else if (const auto* outcome = std::get_if<session::IngressOutcome>(&event)) {
      const std::uint8_t slot = outcome->session_slot;
      if (slot >= kPlayerSlots) continue;
      const auto* record = still_current(sessions, outcome->generation, slot);
      if (record == nullptr) continue;
      if (std::holds_alternative<qorv_protocol::ClientControlPacket::Heartbeat>(outcome->result)) {
        // One line for each handshake: the flag is set after the line is written and cleared again
        // by the handshake branch above.
        if (evidence.first_heartbeat[slot]) continue;
        if (auto logged = info(host, "network-liveness",
                               cat("[network-liveness] authority first-heartbeat client=", client_of(*record),
                                   " player=", record->peer.player_slot,
                                   " mapAdmitted=", yes_no(record->map_admission == session::kMapAdmitted)));
            !logged) {
          return logged;
        }
        evidence.first_heartbeat[slot] = true;
      } else if (const auto* status = std::get_if<session::MapStatusAccepted>(&outcome->result)) {
        if (status->map_admission_state != session::kMapAdmitted) continue;
        const auto& offer = record->server.configuration_template().map_offer;
        // Without an offer there is no map to name, but the seat below is still announced.
        if (offer) {
          const auto& fields = offer->fields();
          if (auto logged = info(
                  host, "network",
                  cat("[network] map admitted client=", client_of(*record), " arena=", fields.arena_id.as_str(),
                      " artifact=", fields.artifact_digest.as_str(), " gameplay=", fields.gameplay_digest.as_str()));
              !logged) {
            return logged;
          }
        }
        auto& announced = evidence.seat_announced[slot];
        // A session may report an admitted map more than once, for example after a rotation.
        // Comparing the generation as well as the slot announces each session once and still lets
        // the slot's next session have its own line.
        const bool already =
            announced.state != 0 && announced.generation == outcome->generation && announced.slot == slot;
        if (already || record->peer.party_size > 1) continue;
        const std::uint8_t id = record->peer.player_slot;
        // Ids below the team size are the first team: with 5 players per team, 0 to 4 read
        // "Friendly" and 5 upwards "Enemy".
        const std::string_view team = team_word(id < active.players_per_team);
        const std::string line =
            lifecycle.phase != ll::phase::kLobby
                ? cat("[network] reserved live bot-held slot for ", client_of(*record), " team=", team,
                      " playerId=", id)
                : cat("[network] assigned ", client_of(*record), " to team ", team, " (playerId=", id, ")");
        if (auto logged = info(host, "network", line); !logged) return logged;
        announced = {1, outcome->generation, slot};
      }
    } else if (const auto* late = std::get_if<session::OfficialLeasePacketEvent>(&event)) {
      const auto* peer = sessions.peers().find(late->generation, late->slot);
      float age = 0.0f;
      const auto now = session::official_response::handshake_session_time(admission, host.monotonic_nanoseconds());
      if (peer != nullptr && now) {
        // The age is counted from the opening of the lease, which is the deadline less 30 seconds.
        // With a deadline at 130 s and the time at 131.25 s, the lease opened at 100 s and the
        // line says 31.250. Both subtractions stop at 0, and a missing peer or session time leaves
        // 0.000. Nanoseconds are held in 128 bits because large second counts would overflow 64.
        const unsigned __int128 deadline = peer->lease_deadline.total_nanoseconds();
        const unsigned __int128 lease = std::uint64_t{kLeaseSeconds} * 1'000'000'000u;
        const unsigned __int128 opened = deadline > lease ? deadline - lease : 0;
        const unsigned __int128 at = now->total_nanoseconds();
        const std::uint64_t nanoseconds = at > opened ? static_cast<std::uint64_t>(at - opened) : 0;
        // Whole seconds and the remainder are converted separately, so the fraction keeps its
        // digits when the second count is large.
        age = veva_varu::numeric::f64_to_f32(static_cast<double>(nanoseconds / 1'000'000'000u) +
                                             static_cast<double>(nanoseconds % 1'000'000'000u) / 1e9);
      }
      std::array<char, 32> seconds{};
      std::snprintf(seconds.data(), seconds.size(), "%.3f", static_cast<double>(age));
      if (auto logged = info(
              host, "network-liveness",
              cat("[network-liveness] late-authenticated packet ignored client=", late->client_id.as_str(), " kind=",
                  packet_kind_name(late->kind), " leaseAgeSeconds=", seconds.data(), " leaseRefreshed=false"));
          !logged) {
        return logged;
      }
    }
  }
  return {};
}

// --- Step 8 ---

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::release_timed_out(
    qorv_host_api::LogSink& log, const session::OfficialReceiveReport& report) {
  for (const auto& expiry : report.expiries.listed()) {
    const std::uint8_t id = expiry.player_slot;
    // The bound guards the arrays only, and both lines are written whatever the id. With the
    // records cleared, the next player of this id starts with a new progress record and has its
    // input stream announced again.
    if (id < kPlayerSlots) {
      pilot_progress[id] = {};
      pilot_progress_present[id] = false;
      last_applied_input_tick[id] = 0;
      input_stream_announced[id] = false;
    }
    const std::string_view client = expiry.client_id.as_str();
    if (auto logged = info(log, "network", cat("[network] session timed out ", client, "; returning slot to AI"));
        !logged) {
      return logged;
    }
    if (auto logged = info(log, "network", cat("[network] ", client, " released playerId=", id, " to AI"));
        !logged) {
      return logged;
    }
  }
  return {};
}

// --- The update ---

std::expected<void, OfficialServerRuntimeUpdateError> OfficialServerRuntime::update(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    qorv_runtime::QorvRuntime& runtime, float delta, community_maps::VerifiedCommunityServerMaps& maps,
    server_admission::ServerConfigurationPolicy& active) {
  // The steps run in a fixed order: what clients sent is applied first, then the ticks run, then
  // the results are published. A step that fails returns at once, so the later steps of that
  // frame, publishing included, do not happen.
  auto& sessions = admission.sessions;

  // 1. Outbox scheduling.
  if (auto* outbox = results.outbox()) {
    const auto step = outbox->start_next(runtime.tick(), host);
    // A failed log write is the only outcome of the outbox step that ends the update. Nothing else
    // it reports is looked at here.
    if (step.log_error) return std::unexpected(Error::log(*step.log_error));
  }

  // 2. Receive.
  const std::uint64_t rejected_before = pump->counters()[session::OfficialReceiveCounter::SealedRejected];
  // The rejection count above is read before this call, so observe_pump_report can tell whether
  // this frame added any.
  const auto pumped = pump->pump(host, admission, elapsed_of(delta));
  if (!pumped) return std::unexpected(Error::of(Kind::Receive, session::message(pumped.error())));
  const session::OfficialReceiveReport& report = pumped->get();

  // 3 and 4. The rejection line and the pump's events.
  if (auto observed = observe_pump_report(host, admission, report, rejected_before, active); !observed) {
    return observed;
  }
  // 5 to 7. Lobby commands, ship choices, player controls.
  if (auto applied = apply_lobby_commands(host, admission, active); !applied) return applied;
  accept_ship_choices(admission, runtime);
  if (auto applied = apply_player_controls(runtime, active.players_per_team); !applied) return applied;
  // 8. Timed-out sessions.
  if (auto released = release_timed_out(host, report); !released) return released;

  // A reference to the pump's own seats, not a copy, so the steps below see the ready flags and
  // ship choices as the lobby commands and player controls have just left them.
  const auto& seats = pump->gameplay();
  // 9. Pilot progress.
  if (pilot_progress_enabled) {
    const AdmittedRoster roster = admitted_roster(sessions);
    for (const auto& entry : roster.listed()) {
      const std::uint8_t id = entry.player_slot;
      if (id >= kPlayerSlots) return std::unexpected(Error::roster_unbounded());
      const auto& seat = seats.seat(id);
      // A changed counter means that another input stream now feeds the seat. Its frames may start
      // again from low numbers, and against the old stream's last tick they would all look already
      // seen.
      if (pilot_stream[id] != seat.session_counter) {
        pilot_stream[id] = seat.session_counter;
        last_applied_input_tick[id] = 0;
      }
      // Passes only when a newer frame has been applied since the last observation. A frame number
      // of 0 never passes, which lets 0 stand for "nothing observed yet" below.
      if (seat.last_applied_frame <= last_applied_input_tick[id]) continue;
      const auto* record = still_current(sessions, entry.generation, entry.slot);
      if (record == nullptr) return std::unexpected(Error::roster_unbounded());
      const std::string client = client_of(*record);
      const std::uint64_t tick = seat.last_applied_frame;
      if (last_applied_input_tick[id] == 0) {
        if (auto logged = info(host, "network",
                               cat("[network] authoritative input stream active client=", client, " tick=", tick,
                                   " redundantFrames=protected"));
            !logged) {
          return logged;
        }
      }
      const bool running = lifecycle.phase == ll::phase::kRunning;
      // Written at the first observed frame of a running round, after which the flag keeps it
      // quiet. release_timed_out clears the flag for the next player of the id.
      if (running && !input_stream_announced[id]) {
        const bool neutral = seat.controls == qorv_protocol::ControlState{};
        if (auto logged = info(host, "network",
                               cat("[network-input] server gameplay-input-ready client=", client, " player=", id,
                                   " tick=", tick, " neutral=", yes_no(neutral)));
            !logged) {
          return logged;
        }
        input_stream_announced[id] = true;
      }
      // Without a physical world (a round restart waiting for its retry)
      // there is no ship to observe yet.
      const auto* world = runtime.physical_world();
      // The last observed tick is left as it was, so the same frame is looked at again in the next
      // update.
      if (world == nullptr) continue;
      const auto ship = qorv_runtime::physical_ship_world::snapshot(*world, id);
      if (!ship) return std::unexpected(Error::roster_unbounded());
      auto& progress = pilot_progress[id];
      if (!pilot_progress_present[id]) {
        progress = {};
        progress.client_id = record->server.client_id();
        progress.player_id = id;
        pilot_progress_present[id] = true;
      }
      const auto& pose = ship->transform;
      const float heading = trusted_lan::heading_degrees(pose.orientation.w, pose.orientation.x, pose.orientation.y,
                                                         pose.orientation.z);
      if (auto observed =
              progress.observe(host, tick, seat.controls, pose.position.x, pose.position.z, heading, running);
          !observed) {
        return std::unexpected(Error::of(Kind::Log, "official server log failed: " + observed.error().text));
      }
      // Moved on only after the observation has succeeded, and it is what keeps a frame from being
      // observed twice.
      last_applied_input_tick[id] = tick;
    }
  }

  // 10. Ready lines.
  {
    const AdmittedRoster roster = admitted_roster(sessions);
    std::array<bool, kPlayerSlots> admitted{};
    for (const auto& entry : roster.listed()) {
      const std::uint8_t id = entry.player_slot;
      if (id >= kPlayerSlots) return std::unexpected(Error::roster_unbounded());
      admitted[id] = true;
      const bool ready = seats.seat(id).ready;
      if (ready == evidence.last_logged_ready[id]) continue;
      // Outside the lobby a change is taken over without a line, so it does not turn up late when
      // the lobby opens again.
      if (lifecycle.phase == ll::phase::kLobby) {
        const auto* record = still_current(sessions, entry.generation, entry.slot);
        if (record == nullptr) continue;
        if (auto logged = info(host, "lobby", cat("[lobby] ", client_of(*record), " ready=", yes_no(ready)));
            !logged) {
          return logged;
        }
      }
      evidence.last_logged_ready[id] = ready;
    }
    for (std::size_t id = 0; id < kPlayerSlots; ++id) {
      // A player who left counts as not ready, so the next one to take the id gets a line on
      // becoming ready.
      if (!admitted[id]) evidence.last_logged_ready[id] = false;
    }
  }

  // 11. Party control.
  {
    const AdmittedRoster roster = admitted_roster(sessions);
    std::array<bool, kPlayerSlots> listed_slot{};
    // Indexed by position in the roster, unlike `listed_slot` and the evidence arrays, which go by
    // session slot. The two numbers need not agree.
    std::array<bool, kPlayerSlots> party_seen{};
    for (std::size_t i = 0; i < roster.count; ++i) {
      const auto& entry = roster.entries[i];
      if (entry.party_size < 2 || party_seen[i]) continue;
      // Marks the party's later members along with this one, so each party is handled once, at its
      // first entry.
      for (std::size_t j = i; j < roster.count; ++j) {
        if (roster.entries[j].party == entry.party) party_seen[j] = true;
      }
      const auto status = ll::party_status(entry.party, roster.listed(), seats, evidence.party_transferred);
      // A party of 3 with only 2 members admitted is not complete and stays with the bots, even if
      // both are ready.
      const bool complete = status.members == entry.party_size;
      const bool taking_control = complete && status.all_members_ready;
      // any_transferred is read before the flags are set below, so the line is written when
      // control passes over and not on every frame after that. A member who stops being ready
      // clears the flags, and the next handover is logged again.
      if (taking_control && !status.any_transferred) {
        const auto* reservation = reservation_of(admission.parties, entry.party);
        // Without a reservation the team follows from the player's id, by the same rule as the
        // seat line.
        const bool team_a = reservation != nullptr ? reservation->side == session::PartySide::TeamA
                                                   : entry.player_slot < active.players_per_team;
        if (auto logged =
                info(host, "party",
                     cat("[party] same-team control activated placement=", entry.party.placement_id.as_str(),
                         " team=", team_word(team_a), " members=", status.members, " transferred=", status.members));
            !logged) {
          return logged;
        }
      }
      for (const auto& member : roster.listed()) {
        if (member.party == entry.party && member.slot < kPlayerSlots) {
          evidence.party_transferred[member.slot] = taking_control;
        }
      }
    }
    for (const auto& entry : roster.listed()) {
      if (entry.slot >= kPlayerSlots) continue;
      listed_slot[entry.slot] = true;
      bool control = false;
      // A solo player controls the ship in the lobby without being ready. Everyone else needs the
      // full party present and ready, and outside the lobby a solo player counts as a party of
      // one, even when the stored size is 0.
      if (lifecycle.phase == ll::phase::kLobby && entry.party_size <= 1) {
        control = true;
      } else {
        const auto status = ll::party_status(entry.party, roster.listed(), seats, evidence.party_transferred);
        control = status.members >= std::max<std::uint8_t>(entry.party_size, 1) && status.all_members_ready;
      }
      const std::uint8_t state = control ? ll::control_state::kPlayerControl : ll::control_state::kBotHolding;
      std::uint8_t& held = evidence.control_state[entry.slot];
      // Only a change from bot to player counts as a return. A slot that had no admitted session
      // before goes to player control without this line.
      const bool returned = held == ll::control_state::kBotHolding && state == ll::control_state::kPlayerControl;
      held = state;
      if (returned && lifecycle.phase == ll::phase::kRunning) {
        const auto* record = still_current(sessions, entry.generation, entry.slot);
        if (record == nullptr) continue;
        if (auto logged =
                info(host, "lobby",
                     cat("[lobby] ", client_of(*record), " returned to control playerId=", entry.player_slot));
            !logged) {
          return logged;
        }
      }
    }
    for (std::size_t slot = 0; slot < kPlayerSlots; ++slot) {
      // Slots with no admitted session are reset, so the next session there inherits neither a
      // control state nor a transfer.
      if (listed_slot[slot]) continue;
      evidence.control_state[slot] = ll::control_state::kNoAdmittedSession;
      evidence.party_transferred[slot] = false;
    }
  }

  // 12. Terminal match, first check.
  if (auto finished = finish_terminal_match(host, runtime); !finished) return finished;

  // 13. Do the ships need materializing? The choices of admitted players.
  const AdmittedRoster roster = admitted_roster(sessions);
  // Starts from 0 every frame, so an id without an admitted player never carries a choice over
  // from someone who left.
  ship_choices.fill(0);
  std::uint32_t ready = 0;
  for (const auto& entry : roster.listed()) {
    if (entry.player_slot >= kPlayerSlots) return std::unexpected(Error::roster_unbounded());
    const auto& seat = seats.seat(entry.player_slot);
    ship_choices[entry.player_slot] = seat.ship_choice_accepted ? 1 : 0;
    if (seat.ready) ++ready;
  }
  // Makes sure that `ready` fits the std::uint8_t it is cast to below, and that the lifecycle is
  // not given more players than its bound allows.
  if (ready > 255 || roster.count >= ll::kAdmittedBound) return std::unexpected(Error::roster_unbounded());
  const auto needs = ship_selection::needs_materialization(runtime, ship_choices);
  if (!needs) return std::unexpected(Error::of(Kind::ShipSelection, ship_selection::message(needs.error())));

  // 14. Fixed ticks, the lobby lifecycle run inside each.
  TickClosure closure;
  closure.lifecycle = &lifecycle;
  closure.rotation_state = &quick_rotation_state;
  closure.rotation_ticks = &quick_rotation_ticks;
  closure.admitted = roster.count;
  closure.ready = static_cast<std::uint8_t>(ready);
  closure.needs_materialization = *needs;
  closure.hold = restart_retry.has_value();
  // The results are read back from `closure` further down, so the hook has to work on this very
  // object and not on a copy.
  if (auto stepped = runtime.update_internal(host, delta, qorv_runtime::LobbyHook(closure)); !stepped) {
    return std::unexpected(Error::of(Kind::Runtime, qorv_runtime::message(stepped.error())));
  }
  // Only ever set here. The request stays until service_round_restart takes it, which normally
  // happens later in the same update.
  if (closure.restart) restart_requested = true;

  // 15. Materialization.
  if (closure.materialize) {
    if (auto made = materialize_ship_choices(host, runtime, ship_choices); !made) return made;
  }
  // 16. A lifecycle failure of the ticks.
  if (closure.lifecycle_error) {
    return std::unexpected(Error::of(Kind::Lifecycle, std::string(ll::message(*closure.lifecycle_error))));
  }
  // 17. The quick rotation's timeout.
  if (closure.timeout_requested) {
    if (runtime.match() == nullptr) return std::unexpected(Error::quick_rotation());
    // A false answer means there was no timeout to resolve, which is not an error and writes no
    // line.
    if (runtime.resolve_match_timeout()) {
      if (auto logged = info(host, "rotation-acceptance-v1",
                             "[rotation-acceptance-v1] phase=round-handoff owner=logic reason=explicit-quick-play "
                             "authority=official result=timeout");
          !logged) {
        return logged;
      }
    }
  }
  // 18. Lobby evidence.
  if (auto observed = evidence.observe_lifecycle_transition(host, sessions, seats, closure.transition, roster.count,
                                                            static_cast<std::uint8_t>(ready));
      !observed) {
    return std::unexpected(Error::log(observed.error()));
  }
  // 19. A round that started running opens its battle-result round.
  if (closure.transition == ll::transition::kRunning) {
    const auto started = results.start_round(host, runtime.tick());
    if (!started) return std::unexpected(Error::of(Kind::BattleResult, battle_result_round::message(started.error())));
    // The outer value says that the call worked and the inner one whether a round was opened. Only
    // an opened round has a line to write.
    if (*started) {
      if (auto logged = info(host, battle_result_round::kCategory, battle_result_round::round_started_line(**started));
          !logged) {
        return logged;
      }
    }
  }
  // 20. Ownerships, the second terminal check, the round restart.
  if (auto observed = observe_round_ownerships(host, sessions, runtime); !observed) return observed;
  // Catches a match that ended in this frame's ticks or through the timeout of step 17. It runs
  // before the restart, which retires the match.
  if (auto finished = finish_terminal_match(host, runtime); !finished) return finished;
  if (auto restarted = service_round_restart(host, admission, runtime, maps, active); !restarted) return restarted;

  // 21. Teammate labels.
  if (lifecycle.phase == ll::phase::kRunning) {
    const auto batch = sessions.admitted_peer_batch();
    // The first two admitted humans in slot order.
    std::optional<std::uint8_t> first;
    std::optional<std::uint8_t> second;
    for (std::size_t i = 0; i < batch.count; ++i) {
      const std::uint8_t slot = batch.peers[i].player_slot;
      // Keeps the two lowest ids in one pass. For 7, 3, 5: 7 becomes first, 3 takes its place and
      // pushes 7 to second, then 5 replaces 7, leaving 3 and 5. With one human, `second` stays
      // empty.
      if (!first || slot < *first) {
        second = first;
        first = slot;
      } else if (!second || slot < *second) {
        second = slot;
      }
    }
    if (auto staged = teammate_labels.stage(host, runtime, static_cast<std::uint32_t>(batch.count), first, second);
        !staged) {
      return std::unexpected(Error::of(Kind::TeammateLabel, std::move(staged.error().text)));
    }
  }
  // 22. Eliminations into the journal.
  if (auto synced = runtime_elimination_mapping::synchronize_runtime_eliminations(runtime, sessions, seats,
                                                                                  pump->journal(), elimination_cursor);
      !synced) {
    return std::unexpected(Error::of(Kind::EliminationMapping, message(synced.error())));
  }
  // 23. Publications. While a round restart waits for its retry there is no
  // physical world, so no world to publish: the clients keep the lobby.
  if (runtime.physical_world() != nullptr) {
    if (auto published = snapshot_publisher.publish_due(host, sessions, runtime, checkpoints); !published) {
      return std::unexpected(Error::of(Kind::SnapshotPublisher, official_snapshot::message(published.error())));
    }
  }
  lobby_snapshot_mapping::OfficialLobbyRoster lobby_roster;
  for (const auto& reservation : admission.parties) {
    // Only parties of two or more show reserved seats, and ids beyond the lobby's seats are passed
    // over.
    if (reservation.vacant() || reservation.party_size < 2) continue;
    for (const std::uint8_t id : reservation.reserved_slots()) {
      if (id < lobby_snapshot_mapping::kOfficialLobbySeats) lobby_roster.seats[id].reserved = true;
    }
  }
  // Filled for every seat, admitted or not, straight from the gameplay seats.
  for (std::size_t id = 0; id < lobby_snapshot_mapping::kOfficialLobbySeats; ++id) {
    lobby_roster.seats[id].ready = seats.seat(id).ready;
    lobby_roster.seats[id].ship_choice = seats.seat(id).ship_choice_accepted;
  }
  if (auto published =
          lobby_publisher.publish_due(host, sessions, runtime, lobby_roster, lifecycle, lobby_timeline);
      !published) {
    return std::unexpected(Error::of(Kind::LobbyPublisher, std::string(lobby_publisher::message(published.error()))));
  }
  return {};
}

// --- Shutdown ---

void OfficialServerRuntime::retire(qorv_host_api::ProductHost& host) {
  if (pilot_progress_enabled) {
    for (std::size_t id = 0; id < kPlayerSlots; ++id) {
      // Failed writes are ignored throughout the shutdown, since there is no caller left to act on
      // them. Ids that were never observed have no progress to report.
      if (pilot_progress_present[id]) (void)write_info(host, "network", pilot_progress[id].shutdown_line());
    }
  }
  auto* outbox = results.outbox();
  if (outbox == nullptr) return;
  // Hands over the results still waiting, oldest first, and flushes once at the end so that these
  // are included. A full backlog drops the one result and the loop goes on with the next.
  while (!pending_results.empty()) {
    auto request = std::move(pending_results.front());
    pending_results.pop_front();
    // Copied before the request is moved into the queue, because the line about a dropped result
    // still needs the id.
    const std::string result_id = request.result_id;
    if (outbox->queue(std::move(request)) == battle_result_outbox_runtime::QueueOutcome::Full) {
      (void)write_info(host, battle_result_outbox_runtime::kCategory,
                       "[battle-result] dropped result=" + result_id + " error=outbox backlog is full");
    }
  }
  (void)outbox->flush(host);
}

}  // namespace qorv_server::official_runtime
