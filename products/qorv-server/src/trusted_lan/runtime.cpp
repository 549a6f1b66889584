// The trusted-LAN lane's construction and its update: leases and timeouts,
// the receive pass with its limits, routing of each admitted datagram, the
// discovery answer, the control packets, the queued inputs and the
// configuration refresh. Per-datagram trouble only moves a counter.
#include <algorithm>
#include <cmath>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/discovery_packet.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_runtime/physical_ship_world/shields.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/trusted_lan/runtime_support.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanServerErrorKind;
using qorv_host_api::HostNetworkError;

// Saturating addition holds a counter at its maximum instead of letting it wrap to a small value,
// so a very long run cannot make a busy counter look idle.
void add(std::uint64_t& counter, std::uint64_t amount = 1) { counter = veva_varu::saturating_add(counter, amount); }

// Turns a runtime refusal into this lane's error type, keeping the runtime's own wording as the
// text. The result is already an unexpected value, so callers return it directly.
std::unexpected<TrustedLanServerError> player_control(qorv_runtime::PlayerControlRejection rejection) {
  return std::unexpected(TrustedLanServerError::of(Kind::PlayerControl, std::string(qorv_runtime::message(rejection))));
}

// True only while the slot's authority is Remote. Without a control table, with a seat outside the
// roster or with an empty slot the answer is false, and the bounds test has to come before the
// slot lookup. Callers use it around a release or an input frame to decide whether a control
// transfer must be logged.
bool slot_flown_by_human(const qorv_runtime::QorvRuntime& runtime, std::uint8_t seat) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr || seat >= qorv_runtime::kRosterSlots) return false;
  const auto& slot = controls->slot(seat);
  return slot && slot->authority == qorv_runtime::PlayerControlAuthority::Remote;
}

// Sequence `a` is newer than `b` by their wrapping signed difference.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// Expects a value from 0 to 15 and gives a lower-case digit: 7 becomes '7' and 11 becomes 'b'.
// Callers mask or shift the byte down to four bits first.
char hex_digit(std::uint8_t value) { return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10); }

}  // namespace

TrustedLanServerError TrustedLanServerError::configuration() {
  return {Kind::Configuration, "trusted LAN configuration is invalid"};
}
TrustedLanServerError TrustedLanServerError::lobby_roster() {
  return {Kind::LobbyRoster, "trusted LAN lobby roster is not bounded"};
}

// The name is looked up by the enum's numeric value, so the table must stay in the same order as
// the enumerators, and a new kind needs its entry at the matching position. A value past the end
// of the table falls back to "Configuration".
std::string_view kind_name(TrustedLanServerErrorKind kind) {
  static constexpr std::string_view kNames[] = {
      "Configuration", "ShipSelection", "SourceAdmissionStorage", "Network",       "Protocol",
      "ServerConfiguration", "Runtime", "PhysicalWorld",        "PlayerControl", "SnapshotPublisher",
      "LobbyPublisher", "OfficialLobby", "LobbyRoster",         "Log",           "EliminationHistoryLost",
      "EliminationName", "EliminationImpact", "Elimination",    "RoundTransition"};
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kNames) ? kNames[index] : "Configuration";
}

// The slots, the head and the length describe one ring and must be reset together. A leftover
// length over empty slots would make apply_queued_inputs read a frame that is not there.
void TrustedLanSession::clear_input_queue() {
  input_queue.fill(std::nullopt);
  input_queue_head = 0;
  input_queue_len = 0;
}

// Checks the text before it is handed to the host, so a message the log type does not accept comes
// back as a Log error and is not written. Callers in this lane mostly pass that error on, which
// means a failing log can end an update.
std::expected<void, TrustedLanServerError> write_info(qorv_host_api::LogSink& log, std::string_view message) {
  const auto checked = qorv_host_api::HostLogMessage::try_new(message);
  if (!checked) {
    return std::unexpected(TrustedLanServerError::of(
        Kind::Log, "trusted LAN log failed: " +
                       qorv_host_api::error_text(qorv_host_api::HostLogError{qorv_host_api::HostLogError::Kind::HostRejected, 0})));
  }
  if (auto written = log.write_log(qorv_host_api::kLogInfo, "network", *checked); !written) {
    return std::unexpected(
        TrustedLanServerError::of(Kind::Log, "trusted LAN log failed: " + qorv_host_api::error_text(written.error())));
  }
  return {};
}

// --- Construction ---

std::expected<TrustedLanServerRuntime, TrustedLanServerError> TrustedLanServerRuntime::try_new(
    qorv_host_api::ProductHost& host, const server_admission::ServerConfigurationPolicy& configuration,
    std::uint16_t join_port) {
  // A caller of this entry must name its port. The check belongs here because create() reads a
  // zero join port as a request for the default one.
  if (join_port == 0) return std::unexpected(TrustedLanServerError::configuration());
  return create(host, TrustedLanSetup{.configuration = configuration, .join_port = join_port});
}

std::expected<TrustedLanServerRuntime, TrustedLanServerError> TrustedLanServerRuntime::create(
    qorv_host_api::ProductHost& host, const TrustedLanSetup& setup) {
  // Between one and kMaxSessions sessions are allowed. The same number later sizes the session,
  // lease and pilot progress storage and caps how many pilots are tracked.
  if (setup.maximum_sessions == 0 || setup.maximum_sessions > kMaxSessions) {
    return std::unexpected(TrustedLanServerError::configuration());
  }
  std::array<std::uint8_t, 8> random{};
  if (auto drawn = host.secure_random(random); !drawn) {
    return std::unexpected(TrustedLanServerError::of(Kind::Network, qorv_host_api::error_text(drawn.error())));
  }
  // The eight random bytes become sixteen hex digits, high half first, so a byte of 0x3F adds "3f"
  // and the finished id is 20 characters long. A fresh draw for each lane lets clients tell one
  // server run from another.
  std::string id = "lan-";
  for (const std::uint8_t byte : random) {
    id.push_back(hex_digit(byte >> 4));
    id.push_back(hex_digit(byte & 0x0F));
  }
  auto server_id = qorv_protocol::ProtocolText<128>::try_new(id);
  if (!server_id) return std::unexpected(TrustedLanServerError::configuration());

  TrustedLanServerRuntime lane(setup.configuration, *server_id);
  // Building the limiter can allocate, and this function reports trouble as a value, so an
  // allocation failure here becomes a SourceAdmissionStorage error.
  try {
    lane.admission_limiter = source_admission::SourceAdmissionLimiter(source_admission::kSourceAdmissionPolicy);
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        TrustedLanServerError::of(Kind::SourceAdmissionStorage, "source-admission storage allocation failed"));
  }
  lane.join_port = setup.join_port == 0 ? kDefaultJoinPort : setup.join_port;
  lane.maximum_sessions = setup.maximum_sessions;
  lane.rocket_smoke_acceptance = setup.rocket_smoke_acceptance;
  lane.pilot_metrics = setup.pilot_metrics;
  lane.weapon_evidence.enabled = setup.weapon_event_logs;
  lane.sessions.reserve(lane.maximum_sessions);
  lane.reconnect_leases.reserve(lane.maximum_sessions);
  lane.pilot_progress.reserve(lane.maximum_sessions);
  lane.lobby_lifecycle.readiness = lobby_lifecycle::readiness::kWaitingForReady;
  return lane;
}

// Hands out the current value and steps to the next, skipping zero when the counter wraps. The
// number is the owner identity sent with remote input frames, so taking a new one separates a
// session's new seat from its old one.
std::uint64_t TrustedLanServerRuntime::take_seat_generation() {
  const std::uint64_t value = seat_generation;
  seat_generation = veva_varu::next_sequence_nonzero(seat_generation);
  return value;
}

// A source counts as held while it belongs to a live session or to a session kept in a reconnect
// lease, so a timed-out player is still recognised until the lease runs out.
bool TrustedLanServerRuntime::holds_source(const SessionSource& source) const {
  return std::any_of(sessions.begin(), sessions.end(), [&](const TrustedLanSession& s) { return s.source == source; }) ||
         std::any_of(reconnect_leases.begin(), reconnect_leases.end(),
                     [&](const TrustedLanReconnectLease& lease) { return lease.session.source == source; });
}

// The result pairs a plain function with a raw pointer to this lane, so it is valid only while the
// lane stays alive and in place. The receive pass builds one for each admission call and does not
// keep it.
source_admission::SessionSources TrustedLanServerRuntime::session_sources() const {
  return {this, [](const void* lane, const SessionSource& source) {
            return static_cast<const TrustedLanServerRuntime*>(lane)->holds_source(source);
          }};
}

// Counts sessions that are both admitted and seated, plus one for a local peer. Sessions still
// waiting for map admission and sessions held in a lease are left out.
std::uint32_t TrustedLanServerRuntime::human_count() const {
  std::uint32_t humans = 0;
  for (const auto& session : sessions) humans += session.admitted_and_seated() ? 1 : 0;
  if (local_peer) ++humans;
  return humans;
}

// --- The update ---

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::update_with_rotation(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime,
    community_maps::VerifiedCommunityServerMaps* maps, server_admission::ServerConfigurationPolicy* active_offer,
    float delta) {
  // A negative or NaN delta fails the comparison and becomes zero, so timers cannot run backwards
  // or be poisoned. Only ageing uses the clamped value; round_step receives the caller's delta
  // unchanged.
  const float dt = delta > 0.0f ? delta : 0.0f;
  // Ageing runs before the receive pass, so a session that reaches its limit in this update is
  // moved out before new datagrams are matched against the list.
  if (auto aged = age_leases_and_sessions(host, runtime, dt); !aged) return aged;
  // Suspension stops receiving, queued input and configuration refresh here, and publication
  // further down. Ageing, the round step, the weapon events and the elimination journal still run,
  // so sessions can time out while the network is suspended.
  if (!network_suspended) {
    if (auto received = receive_pass(host, runtime); !received) return received;
    if (auto applied = apply_queued_inputs(host, runtime); !applied) return applied;
    if (auto refreshed = refresh_configurations(host); !refreshed) return refreshed;
  }
  if (auto stepped = round_step(host, runtime, maps, active_offer, delta); !stepped) return stepped;
  if (auto written = write_weapon_events(host, runtime); !written) return written;
  // Eliminations are journalled after the round step and before publication, so the ones the step
  // produced can go out in the same update.
  if (auto journalled = journal_eliminations(runtime.combat_world(), runtime.player_control()); !journalled) {
    return journalled;
  }
  if (network_suspended) return {};
  if (auto lobby = publish_lobby(host, runtime); !lobby) return lobby;
  publication_source.observe(runtime);
  if (auto published = snapshot_publisher.publish_due(host, publication_source, sessions); !published) {
    return std::unexpected(TrustedLanServerError::of(Kind::SnapshotPublisher, published.error().text));
  }
  // Unacknowledged eliminations go out again only with a publication, so
  // their resends keep the replication cadence instead of the frame rate.
  if (!snapshot_publisher.published) return {};
  return publish_pending_eliminations(host);
}

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::age_leases_and_sessions(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, float dt) {
  // Leases age and expire before sessions are checked, so a lease created below starts at zero and
  // gains its first time in the next update.
  for (auto& lease : reconnect_leases) lease.age_seconds += dt;
  std::erase_if(reconnect_leases, [](const TrustedLanReconnectLease& lease) { return lease.age_seconds >= kLeaseSeconds; });

  std::size_t index = 0;
  while (index < sessions.size()) {
    TrustedLanSession& session = sessions[index];
    session.silence_seconds += dt;
    session.configuration_age_seconds += dt;
    bool timed_out = false;
    // The two limits measure different things. A seated session is judged by silence, which an
    // accepted control packet resets. An unseated one is judged by its total time without an
    // admitted seat, which a map status resets, so other control traffic alone does not keep it.
    if (session.admitted_and_seated()) {
      timed_out = session.silence_seconds >= kSeatedSilenceSeconds;
    } else {
      session.unseated_seconds += dt;
      timed_out = session.unseated_seconds >= kUnseatedSeconds;
    }
    if (!timed_out) {
      ++index;
      continue;
    }
    // The session is moved out before the erase because erasing shifts the later ones down. The
    // index is left alone so that the next session, now in this place, is checked too; advancing
    // it would skip one.
    TrustedLanSession expired = std::move(session);
    sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(index));
    // A session that never got a seat has nothing to reserve, so it is dropped without a lease or
    // a log line.
    if (!expired.seat) continue;
    const std::uint8_t seat = *expired.seat;
    // The transfer is recorded before the release because the test reads the slot's current
    // authority. The two flags say whether a human flies the slot before and after.
    if (slot_flown_by_human(runtime, seat)) {
      if (auto logged = weapon_evidence.control_transfer(host, runtime, seat, true, false); !logged) return logged;
    }
    if (auto released = runtime.apply_player_control(qorv_runtime::ControlRelease{seat}); !released) {
      return player_control(released.error());
    }
    // Frames still waiting belong to the lost connection. Clearing them keeps old controls out of
    // the lease, so they cannot be replayed if the session returns.
    expired.clear_input_queue();
    reconnect_leases.push_back({std::move(expired), 0.0f});
    const auto& kept = reconnect_leases.back().session;
    if (auto logged = write_info(host, "[network] session timed out " + std::string(kept.client_id.as_str()) +
                                           "; returning slot to AI");
        !logged) {
      return logged;
    }
  }
  return {};
}

// Polls the host until nothing waits or one limit is reached, hands each admitted datagram to
// route and adds the totals to the ingress counters at the end. Admitted datagrams and bytes have
// their own limits, unusable or refused datagrams share the drain limit, and the clock bounds the
// pass as a whole.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::receive_pass(qorv_host_api::ProductHost& host,
                                                                                 qorv_runtime::QorvRuntime& runtime) {
  enum class Stop { None, DatagramLimit, ByteBudget, TimeBudget, TransportFault, DrainLimit };
  const std::uint64_t start = host.monotonic_nanoseconds();
  qorv_host_api::ReceivedDatagram received;
  std::uint16_t taken = 0;
  std::uint32_t pass_bytes = 0;
  std::uint64_t datagrams = 0, bytes = 0, admitted = 0, admitted_bytes = 0, rejected = 0, rejected_bytes = 0;
  // Refused by the limiter or not handed over by the host: the drain budget.
  std::uint64_t drained = 0;
  std::uint64_t elapsed_max = 0;
  Stop stop = Stop::None;
  std::optional<TrustedLanServerError> failure;

  // A clock reading earlier than the start counts as zero elapsed time. Plain unsigned subtraction
  // would wrap to a huge number and end the pass at once.
  const auto elapsed_since_start = [&](std::uint64_t now) { return now >= start ? now - start : 0; };
  {
    const std::uint64_t now = host.monotonic_nanoseconds();
    elapsed_max = elapsed_since_start(now);
    if (elapsed_max >= kPassNanoseconds) stop = Stop::TimeBudget;
  }
  while (stop == Stop::None) {
    if (admitted >= kPassDatagrams) {
      stop = Stop::DatagramLimit;
      break;
    }
    if (drained >= kPassDrainDatagrams) {
      stop = Stop::DrainLimit;
      break;
    }
    // Polling goes on only while the remaining budget can hold a datagram of full capacity, so
    // admitted bytes cannot pass kPassBytes. With a budget of 10000 and a capacity of 2000, 8000
    // admitted bytes still allow a poll and 8001 do not. The inner minimum keeps the unsigned
    // subtraction from wrapping.
    if (kPassBytes - std::min<std::uint64_t>(admitted_bytes, kPassBytes) < qorv_host_api::kDatagramReceiveCapacity) {
      stop = Stop::ByteBudget;
      break;
    }
    const auto polled = host.poll_datagram(received);
    if (!polled) {
      using NetKind = HostNetworkError::Kind;
      const NetKind kind = polled.error().kind;
      // A host whose network is not up ends the pass with no stop reason, just like an empty
      // socket, so no stop counter moves.
      if (kind == NetKind::NotInitialized) break;
      if (kind == NetKind::InvalidHostResponse || kind == NetKind::InvalidArgument) {
        // One datagram the host could not hand over (no usable sender, empty
        // or too long): the socket itself is fine, so the pass goes on.
        taken = veva_varu::saturating_add(taken, std::uint16_t{1});
        ++drained;
        add(ingress.transport_faults);
      } else {
        stop = Stop::TransportFault;
        break;
      }
    } else if (*polled == qorv_host_api::DatagramPoll::NothingWaiting) {
      break;
    } else if (*polled == qorv_host_api::DatagramPoll::Skipped || received.sender_port == 0 ||
               !received.sender_address || received.payload().empty()) {
      taken = veva_varu::saturating_add(taken, std::uint16_t{1});
      ++drained;
      add(ingress.transport_faults);
    } else {
      // From here the datagram has a sender and a payload. It counts towards the datagram and byte
      // totals before admission is decided, so those totals cover refused traffic as well.
      taken = veva_varu::saturating_add(taken, std::uint16_t{1});
      const auto payload = received.payload();
      const SessionSource source = SessionSource::of(received.sender_address->as_str(), received.sender_port);
      ++datagrams;
      bytes += payload.size();
      pass_bytes = veva_varu::saturating_add(pass_bytes, static_cast<std::uint32_t>(payload.size()));
      const std::uint64_t now = host.monotonic_nanoseconds();
      // The eviction count is read before and after admission. If it changed, letting this source
      // in pushed another one out of a crowded table, and that is counted as a full table even
      // though the datagram itself was admitted.
      const std::uint64_t crowded = admission_limiter.crowded_evictions();
      // The limiter returns a value when it refuses and nothing when it admits, so the branch
      // taken on a value is the refusal. It runs before any decoding, which keeps the cost of
      // refused traffic low.
      if (const auto refused = admission_limiter.admit(source, now, session_sources())) {
        ++rejected;
        ++drained;
        rejected_bytes += payload.size();
        using Refusal = source_admission::SourceAdmissionRefusal;
        switch (*refused) {
          case Refusal::GlobalLimit: add(ingress.global_limited); break;
          case Refusal::SourceLimit: add(ingress.source_limited); break;
          case Refusal::NewSourceLimit: add(ingress.new_source_limited); break;
          case Refusal::TableFull: add(ingress.source_table_full); break;
        }
      } else {
        if (admission_limiter.crowded_evictions() != crowded) add(ingress.source_table_full);
        ++admitted;
        admitted_bytes += payload.size();
        if (auto routed = route(host, runtime, source, payload); !routed) {
          failure = std::move(routed.error());
          break;
        }
      }
    }
    // The clock is checked after a datagram has been dealt with, so a pass can exceed the time
    // limit by the work of one datagram but does not abandon it halfway.
    const std::uint64_t now = host.monotonic_nanoseconds();
    elapsed_max = std::max(elapsed_max, elapsed_since_start(now));
    if (elapsed_since_start(now) >= kPassNanoseconds) stop = Stop::TimeBudget;
  }

  add(ingress.receive_passes);
  add(ingress.datagrams, datagrams);
  add(ingress.bytes, bytes);
  add(ingress.admitted_datagrams, admitted);
  add(ingress.admitted_bytes, admitted_bytes);
  add(ingress.rejected_datagrams, rejected);
  add(ingress.rejected_bytes, rejected_bytes);
  // At most one stop reason is counted per pass. None means the socket ran empty or the network
  // was not initialised.
  switch (stop) {
    case Stop::DatagramLimit: add(ingress.stops_at_datagram_limit); break;
    case Stop::ByteBudget: add(ingress.stops_at_byte_budget); break;
    case Stop::TimeBudget: add(ingress.stops_at_time_budget); break;
    case Stop::TransportFault: add(ingress.stops_on_transport_fault); break;
    case Stop::DrainLimit: add(ingress.stops_at_drain_limit); break;
    case Stop::None: break;
  }
  // These three are high-water marks over single passes, not sums. The byte mark includes
  // datagrams the limiter refused, and the datagram mark also includes those the host skipped or
  // could not hand over.
  ingress.max_pass_nanoseconds = std::max(ingress.max_pass_nanoseconds, elapsed_max);
  ingress.max_pass_bytes = std::max(ingress.max_pass_bytes, pass_bytes);
  ingress.max_pass_datagrams = std::max(ingress.max_pass_datagrams, taken);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::route(qorv_host_api::ProductHost& host,
                                                                          qorv_runtime::QorvRuntime& runtime,
                                                                          const SessionSource& source,
                                                                          std::span<const std::uint8_t> payload) {
  // Discovery is tried first because a query comes from a client without a session and is no
  // client packet kind. A payload that does not decode as a query falls through to the kind check.
  if (qorv_protocol::DiscoveryPacketCodec::decode_query(payload)) {
    answer_discovery(host, source, payload);
    return {};
  }
  // Only the kind is read here. An unknown kind counts as unroutable, while a known kind whose
  // body does not decode counts as undecodable, so the two counters separate foreign traffic from
  // damaged or mismatched packets.
  const auto kind = qorv_protocol::client_packet_kind::inspect(payload);
  if (!kind) {
    add(ingress.unroutable);
    return {};
  }
  std::expected<void, TrustedLanServerError> handled;
  using qorv_protocol::ClientPacketKind;
  switch (*kind) {
    case ClientPacketKind::Handshake: {
      const auto handshake = qorv_protocol::TrustedHandshakePacketCodec::decode(payload);
      if (!handshake) {
        add(ingress.undecodable);
        return {};
      }
      handled = handle_handshake(host, source, *handshake);
      break;
    }
    case ClientPacketKind::Input: {
      const auto input = qorv_protocol::InputPacketCodec::decode(payload);
      if (!input) {
        add(ingress.undecodable);
        return {};
      }
      handled = handle_input(source, *input, host);
      break;
    }
    // Handshakes and inputs have codecs of their own. The remaining kinds share the control codec,
    // and handle_control then tells them apart by the decoded body.
    default: {
      const auto packet = qorv_protocol::ClientControlPacketCodec::decode(payload);
      if (!packet) {
        add(ingress.undecodable);
        return {};
      }
      handled = handle_control(host, runtime, source, *packet);
      break;
    }
  }
  if (handled) return {};
  // One datagram never ends the update: a handler's trouble is counted by
  // its kind and the datagram dropped.
  switch (handled.error().kind) {
    case Kind::Protocol: add(ingress.undecodable); break;
    case Kind::Network: add(ingress.failed_sends); break;
    default: add(ingress.dropped_by_handler); break;
  }
  return {};
}

// The payload must already have passed decode_query, as route ensures, because the decoded result
// is used here without another check.
void TrustedLanServerRuntime::answer_discovery(qorv_host_api::ProductHost& host, const SessionSource& source,
                                               std::span<const std::uint8_t> payload) {
  const auto query = qorv_protocol::DiscoveryPacketCodec::decode_query(payload);
  // A query from another protocol version or build gets no answer and moves no failure counter,
  // since nothing went wrong on this side.
  if (query->protocol_version != kLanProtocolVersion || query->build_id.as_str() != qorv_protocol::kShippingBuildId) {
    return;
  }
  const std::uint32_t humans = std::min<std::uint32_t>(human_count(), 255);
  // Both teams have the same size, and the packet carries the total in one byte. With 127 players
  // per team the total is 254 and fits; with 128 it is 256 and the check below refuses to answer.
  const std::uint32_t max_players = 2u * configuration.players_per_team;
  // A lane that cannot describe itself answers nothing; the query is
  // counted and the update goes on.
  if (join_port == 0 || configuration.players_per_team == 0 || max_players > 255 || humans > max_players) {
    add(ingress.failed_answers);
    return;
  }
  qorv_protocol::DiscoveryAdvertisement answer{
      .build_id = *qorv_protocol::ProtocolText<64>::try_new(qorv_protocol::kShippingBuildId),
      .server_id = server_id,
      .server_name = configuration.server_name,
      .phase = *qorv_protocol::ProtocolText<32>::try_new(server_admission::kLobbyPhase),
      .arena_id = configuration.map_offer.fields().arena_id,
      .arena_gameplay_digest = configuration.map_offer.fields().gameplay_digest};
  // The sequence advances once per attempted answer, before encoding and sending, so a failed
  // attempt leaves a gap and its number is not reused by the next answer.
  answer.sequence = advertisement_sequence;
  advertisement_sequence = veva_varu::next_sequence_nonzero(advertisement_sequence);
  // The query's nonce is returned unchanged so the asker can match this answer to its own query.
  answer.nonce = query->nonce;
  answer.protocol_version = kLanProtocolVersion;
  answer.join_port = join_port;
  answer.human_players = static_cast<std::uint8_t>(humans);
  answer.max_players = static_cast<std::uint8_t>(max_players);
  answer.map_offer = configuration.map_offer;
  const auto encoded = qorv_protocol::DiscoveryPacketCodec::encode_advertisement(answer);
  if (!encoded) {
    add(ingress.failed_answers);
    return;
  }
  // The source keeps its address as text in a buffer with a separate length, so only the used part
  // is passed on. A bad endpoint and a failed send are counted alike and the update goes on.
  const auto endpoint = qorv_host_api::DatagramEndpoint::try_new(
      std::string_view(reinterpret_cast<const char*>(source.address.data()), source.address_length), source.port);
  if (!endpoint || !host.send_datagram(*endpoint, encoded->bytes())) add(ingress.failed_answers);
}

// Finds the session, rejects old sequence numbers, runs the handler for the body and only then
// records the sequence. Because recording comes last, a handler error leaves the sequence unused
// and the client may send the same packet again.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::handle_control(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const SessionSource& source,
    const qorv_protocol::ClientControlPacket& packet) {
  // Address, client id and session token must all match. A packet with the right token from
  // another address or port is unroutable, so a moved client cannot continue its session through
  // this path.
  const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const TrustedLanSession& s) {
    return s.source == source && s.client_id == packet.header.client_id &&
           s.session_token == packet.header.session_token;
  });
  if (found == sessions.end()) {
    add(ingress.unroutable);
    return {};
  }
  // An index is kept instead of the iterator because it stays usable if a handler changes the
  // list's storage.
  const std::size_t index = static_cast<std::size_t>(found - sessions.begin());
  const std::uint32_t sequence = packet.header.sequence;
  const bool lobby = std::holds_alternative<qorv_protocol::ClientControlPacket::LobbyCommand>(packet.body);
  // Lobby commands and the other control packets each have their own last sequence, so progress in
  // one stream does not make the other stale. A stored zero means no lobby command has been taken
  // yet, and then any number is accepted. Comparison survives wrapping: 1 after 4294967295 gives a
  // difference of 2 and is newer, while an equal number is stale.
  const bool fresh = lobby ? (found->last_lobby_command_sequence == 0 || newer(sequence, found->last_lobby_command_sequence))
                           : newer(sequence, found->last_control_sequence);
  if (!fresh) {
    add(ingress.stale);
    return {};
  }
  add(ingress.accepted);

  std::expected<void, TrustedLanServerError> handled;
  if (const auto* status = std::get_if<qorv_protocol::ClientControlPacket::MapStatus>(&packet.body)) {
    handled = handle_map_status(host, runtime, index, *status);
  } else if (const auto* command = std::get_if<qorv_protocol::ClientControlPacket::LobbyCommand>(&packet.body)) {
    handled = handle_lobby_command(host, runtime, index, *command);
  } else if (const auto* ack = std::get_if<qorv_protocol::ClientControlPacket::EliminationAcknowledgement>(&packet.body)) {
    TrustedLanSession& session = sessions[index];
    // The newest journalled sequence is one below the next to be given out; an empty start at zero
    // stays zero instead of wrapping.
    const std::uint64_t last = elimination_journal.next_sequence() > 0 ? elimination_journal.next_sequence() - 1 : 0;
    // An acknowledgement must name the current epoch and may neither move the cursor back nor pass
    // the newest entry. With the cursor at 3 and 6 as the next sequence, 3, 4 and 5 are accepted
    // while 2 and 6 are not. A refused one also leaves the sequence and the silence timer
    // untouched.
    const bool valid = session.admitted_and_seated() && ack->epoch == session.elimination_epoch &&
                       ack->epoch == elimination_journal.epoch() && ack->sequence >= session.elimination_cursor &&
                       ack->sequence <= last;
    if (!valid) {
      add(ingress.unroutable);
      return {};
    }
    session.elimination_cursor = ack->sequence;
  }
  if (!handled) return handled;

  // The handlers may have changed the list; the session is still at `index`.
  TrustedLanSession& session = sessions[index];
  if (lobby) {
    session.last_lobby_command_sequence = sequence;
  } else {
    session.last_control_sequence = sequence;
  }
  // This field follows the newest number seen over both streams, so it moves only forward even
  // when one stream lags behind the other.
  if (newer(sequence, session.last_client_sequence)) session.last_client_sequence = sequence;
  session.silence_seconds = 0.0f;
  return {};
}

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::handle_map_status(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::size_t index,
    const qorv_protocol::ClientControlPacket::MapStatus& status) {
  TrustedLanSession& session = sessions[index];
  const auto& offer = configuration.map_offer.fields();
  // The client's word alone is not enough: both digests must equal those of the current offer. A
  // status for an earlier map therefore fails even if it says Verified.
  const bool verified = status.reason == qorv_protocol::MapStatusReason::None &&
                        status.status == qorv_protocol::MapStatusKind::Verified &&
                        status.gameplay_digest == offer.gameplay_digest &&
                        status.artifact_digest == offer.artifact_digest;
  if (verified) {
    const bool was_admitted_and_seated = session.admitted_and_seated();
    std::optional<std::uint8_t> seat = session.seat;
    // A session that already has a seat keeps it. Otherwise the preferred team's range is tried
    // first: with four players per team, A searches from 0 to 4 and B from 4 to 8, the upper end
    // excluded.
    if (!seat) {
      const std::uint8_t n = configuration.players_per_team;
      const auto team = session.preferred_team ? team_from_preference(session.preferred_team->as_str()) : std::nullopt;
      if (team) {
        seat = *team == TrustedLanTeam::A ? available_player_id_in_range(0, n)
                                          : available_player_id_in_range(n, static_cast<std::uint8_t>(2 * n));
      }
      // With no usable preference, or with the preferred team full, any free seat will do. The
      // preference is a wish and does not keep a player out while the other team has room.
      if (!seat) seat = available_player_id_in_range(0, static_cast<std::uint8_t>(2 * n));
    }
    if (seat) {
      session.seat = seat;
      session.map_admission = map_admission::kAdmitted;
      session.map_admission_reason = 0;
    } else {
      // The map was fine but no seat is free. The client is told ValidationFailed, and as it stays
      // unseated its time limit keeps running from zero.
      session.map_admission = map_admission::kRefused;
      session.map_admission_reason = static_cast<std::uint8_t>(qorv_protocol::MapStatusReason::ValidationFailed);
    }
    // Runs only on the change to admitted and seated. A repeated Verified status must not reset
    // the elimination cursor, or acknowledged entries would lose their place, and it must not log
    // the assignment twice.
    if (session.admitted_and_seated() && !was_admitted_and_seated) {
      session.elimination_epoch = elimination_journal.epoch();
      session.elimination_cursor = journal_cursor();
      const std::string client(session.client_id.as_str());
      if (auto logged = write_info(host, "[network] map admitted client=" + client + " arena=" +
                                             std::string(offer.arena_id.as_str()) + " artifact=" +
                                             std::string(offer.artifact_digest.as_str()) + " gameplay=" +
                                             std::string(offer.gameplay_digest.as_str()));
          !logged) {
        return logged;
      }
      const std::uint8_t player = *session.seat;
      const char* team = player < configuration.players_per_team ? "A" : "B";
      const std::string line =
          session.pending_control_return_log
              ? "[network] reserved live bot-held slot for " + client + " team=" + team +
                    " playerId=" + std::to_string(player)
              : "[network] assigned " + client + " to team " + team + " (playerId=" + std::to_string(player) + ")";
      if (auto logged = write_info(host, line); !logged) return logged;
    }
  } else {
    session.map_admission = map_admission::kRefused;
    // If the client reported no reason but the status still failed the test, the reason becomes
    // HashMismatch. Otherwise the client's own reason is kept.
    session.map_admission_reason = status.reason == qorv_protocol::MapStatusReason::None
                                       ? static_cast<std::uint8_t>(qorv_protocol::MapStatusReason::HashMismatch)
                                       : static_cast<std::uint8_t>(status.reason);
    // Control of the ship is given up, but the seat number stays in the session, so a later
    // verified status takes it up again instead of searching for a seat.
    if (session.seat) {
      if (auto released = runtime.apply_player_control(qorv_runtime::ControlRelease{*session.seat}); !released) {
        return player_control(released.error());
      }
    }
  }
  // Each map status, good or bad, restarts the unseated timer and withdraws readiness, so a player
  // has to declare ready again after a change of admission. The reply then carries the outcome
  // back.
  session.unseated_seconds = 0.0f;
  session.ready = false;
  return send_configuration(host, index);
}

// The parts of a command are applied in a fixed order: team, ready, ship. A team switch clears the
// ready flag, so a command that asks for both a new team and ready ends up ready on the new team;
// the reverse order would lose it.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::handle_lobby_command(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, std::size_t index,
    const qorv_protocol::ClientControlPacket::LobbyCommand& command) {
  TrustedLanSession& session = sessions[index];
  const bool in_lobby = lobby_lifecycle.phase == lobby_lifecycle::phase::kLobby;
  if (in_lobby && command.preferred_team && session.admitted_and_seated()) {
    if (const auto team = team_from_preference(command.preferred_team->as_str())) {
      const std::uint8_t n = configuration.players_per_team;
      const TrustedLanTeam current = *session.seat < n ? TrustedLanTeam::A : TrustedLanTeam::B;
      // Asking for the team the player is already on only stores the preference. The seat, the
      // queued inputs and the ready flag stay as they are.
      if (*team == current) {
        session.preferred_team = command.preferred_team;
      } else {
        const auto target = *team == TrustedLanTeam::A
                                ? available_player_id_in_range(0, n)
                                : available_player_id_in_range(n, static_cast<std::uint8_t>(2 * n));
        // If the other team is full the request has no effect: the seat and the stored preference
        // both stay, and the rest of the command is still handled.
        if (target) {
          const std::uint8_t old_seat = *session.seat;
          if (slot_flown_by_human(runtime, old_seat)) {
            if (auto logged = weapon_evidence.control_transfer(host, runtime, old_seat, true, false); !logged) {
              return logged;
            }
          }
          if (auto released = runtime.apply_player_control(qorv_runtime::ControlRelease{old_seat}); !released) {
            return player_control(released.error());
          }
          // The new generation makes the session a different owner for the runtime, so input tick
          // numbers need not continue from the old seat. Everything tied to that seat is reset
          // with it: waiting frames, the frame ticks, the motion checkpoint and the flags for
          // messages logged once.
          session.seat_generation = take_seat_generation();
          session.seat = target;
          session.preferred_team = command.preferred_team;
          session.ready = false;
          session.clear_input_queue();
          session.newest_queued_frame = 0;
          session.last_input_frame_tick = 0;
          session.owner_motion_checkpoint.reset();
          session.input_ready_logged = false;
          session.guided_input_logged = false;
          session.lobby_stream_logged = 0;
          session.input_stream_logged = false;
          session.strategic_stream_logged = false;
          std::string lowered(command.preferred_team->as_str());
          for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          }
          if (auto logged = write_info(host, "[lobby] " + std::string(session.client_id.as_str()) +
                                                 " switched team=" + lowered + " playerId=" + std::to_string(*target));
              !logged) {
            return logged;
          }
          // The client has to learn its new player id, so the configuration goes out at once and
          // does not wait for the regular refresh.
          if (auto sent = send_configuration(host, index); !sent) return sent;
        }
      }
    }
  }
  TrustedLanSession& current = sessions[index];
  // Only a real change is stored and logged, so a client may repeat its state freely. Unlike the
  // team and ship parts, this one is not limited to the lobby phase.
  if (command.ready && *command.ready != current.ready) {
    current.ready = *command.ready;
    if (auto logged = write_info(host, "[lobby] " + std::string(current.client_id.as_str()) +
                                           " ready=" + (current.ready ? "true" : "false"));
        !logged) {
      return logged;
    }
  }
  // The choice is recorded once, in the lobby, for a seated player and only if the runtime offers
  // a selection. Only the presence of a preferred frame matters here, not which one it names.
  if (in_lobby && current.admitted_and_seated() && current.ship_choice == 0 && command.preferred_ship_frame &&
      runtime.offers_ship_selection()) {
    current.ship_choice = 1;
  }
  return {};
}

// --- Queued inputs and refresh ---

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::apply_queued_inputs(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime) {
  const std::size_t count = sessions.size();
  for (std::size_t index = 0; index < count && index < sessions.size(); ++index) {
    TrustedLanSession& session = sessions[index];
    if (session.input_queue_len == 0) continue;
    auto& slot = session.input_queue[session.input_queue_head];
    // The frame is copied before its slot is emptied, because the slot is a reference into the
    // ring. From here on the frame is consumed, whether or not it is later refused.
    const qorv_protocol::InputFrame frame = *slot;
    slot.reset();
    // The head moves on by one and wraps at the end of the ring: with four slots, 3 is followed by
    // 0.
    session.input_queue_head = static_cast<std::uint8_t>((session.input_queue_head + 1) % kInputQueueSlots);
    --session.input_queue_len;
    // Frames may be queued only for a seated session. A breach means the lane's own state is
    // broken, so it panics instead of counting a bad datagram.
    if (!session.seat) veva_varu::panic("queued input belongs to an admitted player");
    const std::uint8_t seat = *session.seat;

    // The runtime judges the frame first: one it refuses (an old frame
    // number, a replayed frame with other controls) is dropped as stale
    // without ending the update or touching the session's checkpoint.
    const auto* controls = runtime.player_control();
    // A missing control slot is trouble in the runtime, not in the packet, so it ends the update
    // with an error instead of counting a stale frame.
    if (controls == nullptr || seat >= qorv_runtime::kRosterSlots || !controls->slot(seat)) {
      return player_control(qorv_runtime::PlayerControlRejection::Unavailable);
    }
    {
      const auto& state = *controls->slot(seat);
      // Tick order holds only within one owner. After a team switch the generation differs, and a
      // lower tick than the slot last saw is then allowed.
      const bool same_owner = state.remote_owner == session.seat_generation;
      // With 100 as the slot's last tick, 99 is dropped, 100 passes only with identical controls,
      // and 101 passes. An exact repeat is harmless, whereas changed controls under an old number
      // would rewrite an input already used.
      if (same_owner && (frame.tick < state.last_input_tick ||
                         (frame.tick == state.last_input_tick && frame.controls != state.base))) {
        add(ingress.stale);
        continue;
      }
    }

    // The ship's motion is read before the new frame is applied, so it shows the result of the
    // previous one and is stored under that frame's tick. Zero means there was no previous frame,
    // and a repeated tick makes no new checkpoint.
    if (session.last_input_frame_tick != 0 && session.last_input_frame_tick != frame.tick) {
      const auto* world = runtime.physical_world();
      const auto snap = world ? qorv_runtime::physical_ship_world::snapshot(*world, seat) : std::nullopt;
      if (!snap) return player_control(qorv_runtime::PlayerControlRejection::Unavailable);
      session.owner_motion_checkpoint = owner_motion_checkpoint(*snap, session.last_input_frame_tick, seat);
    }
    session.last_input_frame_tick = frame.tick;

    // The slot is examined before this frame is applied, so the message marks the moment a human
    // takes over and is not repeated while the authority stays Remote.
    if (!slot_flown_by_human(runtime, seat)) {
      if (auto logged = weapon_evidence.control_transfer(host, runtime, seat, false, true); !logged) return logged;
    }
    if (frame.controls.weapon.guided_ordnance && !session.guided_input_logged) {
      // With rocket-smoke acceptance a guided input that names a target
      // first stages the verification pair; until the round runs and the
      // pair is ready the input is passed over and the next one tries.
      const auto& target = frame.controls.target_player;
      const bool gated = rocket_smoke_acceptance && target.has_value();
      const bool stage = gated && lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning &&
                         guided_acceptance_pair_is_ready(runtime, seat, *target);
      if (stage) {
        if (auto staged = runtime.stage_guided_acceptance_pair(host, seat, *target); !staged) {
          return std::unexpected(TrustedLanServerError::of(TrustedLanServerErrorKind::PhysicalWorld,
                                                           qorv_runtime::message(staged.error())));
        }
        if (auto logged = write_info(host, "[rocket-smoke] acceptance refreshed attacker=" + std::to_string(seat) +
                                               " target=" + std::to_string(*target) +
                                               " boundary=authenticated-guided-input realWeaponPath=true"
                                               " attackerPosition=" + optional_ship_position(runtime, seat) +
                                               " targetPosition=" + optional_ship_position(runtime, *target));
            !logged) {
          return logged;
        }
      }
      // The input is logged once per seat, either straight away when no staging is needed or after
      // the pair was staged. A gated input that could not be staged leaves the flag unset, so a
      // later frame tries again; its controls are still applied below.
      if (!gated || stage) {
        const std::string named = target ? std::to_string(*target) : std::string("none");
        if (auto logged = write_info(host, "[network] authoritative guided input client=" +
                                               std::string(session.client_id.as_str()) +
                                               " tick=" + std::to_string(frame.tick) + " target=" + named);
            !logged) {
          return logged;
        }
        session.guided_input_logged = true;
      }
    }
    // The runtime has the last word. A frame it refuses here counts as stale, and the pilot
    // metrics below are skipped so that they describe only controls that took effect.
    if (auto applied = runtime.apply_player_control(
            qorv_runtime::RemoteControlFrame{session.seat_generation, frame.tick, frame.controls, seat});
        !applied) {
      add(ingress.stale);
      continue;
    }
    if (pilot_metrics) {
      const bool running = lobby_lifecycle.phase == lobby_lifecycle::phase::kRunning;
      // Marks the first accepted frame of the running round once, and notes whether the pilot was
      // already steering or sending neutral controls.
      if (running && !session.input_ready_logged) {
        session.input_ready_logged = true;
        if (auto logged = write_info(host, "[network-input] server gameplay-input-ready client=" +
                                               std::string(session.client_id.as_str()) +
                                               " player=" + std::to_string(seat) + " tick=" +
                                               std::to_string(frame.tick) +
                                               " neutral=" + (non_neutral(frame.controls) ? "false" : "true"));
            !logged) {
          return logged;
        }
      }
      const auto* world = runtime.physical_world();
      const auto snap = world ? qorv_runtime::physical_ship_world::snapshot(*world, seat) : std::nullopt;
      if (!snap) return std::unexpected(TrustedLanServerError::lobby_roster());
      const auto& r = snap->transform.orientation;
      const float heading = heading_degrees(r.w, r.x, r.y, r.z);
      // Progress is found by client id and not by seat, so a pilot who reconnects or changes seat
      // continues the same record.
      auto progress = std::find_if(pilot_progress.begin(), pilot_progress.end(), [&](const AuthoritativePilotProgress& p) {
        return p.client_id == session.client_id;
      });
      if (progress == pilot_progress.end()) {
        // A pilot's progress starts with the running round: before it the
        // ship waits parked, and its move to the start is no travel of the
        // pilot's.
        if (!running || pilot_progress.size() >= maximum_sessions) continue;
        AuthoritativePilotProgress fresh;
        fresh.client_id = session.client_id;
        fresh.player_id = seat;
        // Only x and z are kept, so travel is measured in the horizontal plane. Start and last
        // position begin equal, as do the headings, so the first observation adds no movement.
        fresh.start_position = {snap->transform.position.x, snap->transform.position.z};
        fresh.last_position = fresh.start_position;
        fresh.first_tick = frame.tick;
        fresh.last_tick = frame.tick;
        fresh.start_heading_degrees = heading;
        fresh.last_heading_degrees = heading;
        pilot_progress.push_back(fresh);
        // Adding an element can move the storage, so the iterator is taken again from the end
        // instead of reusing the old one.
        progress = pilot_progress.end() - 1;
      }
      if (auto observed = progress->observe(host, frame.tick, frame.controls, snap->transform.position.x,
                                            snap->transform.position.z, heading, running);
          !observed) {
        return observed;
      }
    }
  }
  return {};
}

// For sends whose failure must not end the update: the error is reduced to a counter, and the
// caller goes on with the next session.
void TrustedLanServerRuntime::send_configuration_counted(qorv_host_api::ProductHost& host, std::size_t session) {
  if (!send_configuration(host, session)) add(ingress.failed_sends);
}

std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::refresh_configurations(
    qorv_host_api::ProductHost& host) {
  for (std::size_t index = 0; index < sessions.size(); ++index) {
    // Each session is judged by its own age, so refreshes follow the time of each client's last
    // configuration and need not all fall in the same update.
    if (sessions[index].configuration_age_seconds >= kConfigurationRefreshSeconds) {
      send_configuration_counted(host, index);
    }
  }
  return {};
}

}  // namespace qorv_server::trusted_lan
