/*
 * Runs one bounded receive pass for each pump call: it advances the session timers, takes
 * datagrams until the host has none or a limit is reached, expires sessions and ended leases, lets
 * gameplay consume the ingress, and then sends elimination frames to active peers. An admitted
 * datagram goes either to the handshake route or, when it has the magic and a full header, to the
 * sealed route, which must open and match it to a session before ingress sees it. Pass holds what
 * one call borrows, while the pump keeps the limiter, ingress, journal, counters and the report.
 * That report is reused, so the returned reference shows the latest call and the next one
 * overwrites it.
 */
#include "qorv_server/session/official_receive_pump.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/official_client_router.h"
#include "qorv_session/official_packet.h"
#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_server::session {

namespace {

namespace qp = qorv_protocol;
namespace qs = qorv_session;
using Counter = OfficialReceiveCounter;
using source_admission::DatagramSourceKey;

constexpr std::uint32_t kRefreshIntervalNanoseconds = 250'000'000;
constexpr std::array<std::uint8_t, 4> kMagic{'Q', 'O', 'R', 'V'};

// Entry n - 1 names counter number n, so number 1 is global-limit. The order must follow the
// numbering of OfficialReceiveCounter. A list that is too short still compiles and leaves empty
// names at the end.
constexpr std::array<std::string_view, kOfficialReceiveCounters> kCounterNames{
    "global-limit",         "source-limit",          "new-source-limit",       "table-full",
    "handshake-answers",    "handshakes-dropped",    "answers-sent",           "answers-not-sent",
    "messages-accepted",    "messages-refused",      "refused-rate-limited",   "refused-not-admitted",
    "refused-stale-sequence", "refused-no-session",  "refused-acknowledgement", "refreshes-sent",
    "refreshes-not-sent",   "sealed-rejected",       "sealed-bytes-rejected",  "lease-packets",
    "sessions-expired",     "leases-retired",        "pumps",                  "datagrams",
    "bytes",                "admitted-datagrams",    "admitted-bytes",         "refused-datagrams",
    "refused-bytes",        "stops-datagram-limit",  "stops-byte-budget",      "stops-time-budget",
    "stops-host-error",     "longest-pump",          "most-bytes",             "most-datagrams",
    "frames-produced",      "frames-sent",           "events-sent",            "no-stream",
    "journal-gaps",         "frames-codec-error",    "frames-seal-error",      "frames-session-changed",
    "frames-not-sent",      "skipped-datagrams",     "stops-drain-limit",
};

template <typename T>
void bump(T& field, std::uint64_t amount = 1) {
  // Both steps clamp instead of wrapping. For a one-byte field at 250, an amount of 300 is first
  // cut to 255, and the sum then stays at 255.
  field = veva_varu::saturating_add(field, veva_varu::saturating_cast<T>(amount));
}

Counter refusal_counter(source_admission::SourceAdmissionRefusal refusal) {
  // The refusal's number is used as an offset from GlobalLimit, so a refusal of value 2 lands two
  // counters further on. The counters that start at GlobalLimit must therefore stay in the order
  // of SourceAdmissionRefusal, with nothing inserted between them.
  return static_cast<Counter>(static_cast<std::uint8_t>(Counter::GlobalLimit) + static_cast<std::uint8_t>(refusal));
}

Counter refusal_counter(IngressRefusal refusal) {
  switch (refusal) {
    case IngressRefusal::RateLimited: return Counter::RefusedRateLimited;
    case IngressRefusal::NotAdmitted: return Counter::RefusedNotAdmitted;
    case IngressRefusal::StaleSequence: return Counter::RefusedStaleSequence;
    case IngressRefusal::NoSuchSession: return Counter::RefusedNoSession;
    // Every refusal not named above lands here, so a new IngressRefusal without its own case is
    // counted as an acknowledgement refusal.
    default: return Counter::RefusedAcknowledgement;
  }
}

using source_admission::send_to;

// The ingress body of a decoded message.
IngressMessage::Body body_of(official_client_router::DecodedClientMessage& decoded) {
  // Only the payload is taken from an input message; its sequence is passed separately in the
  // IngressMessage, and its token and client id have been checked by then.
  if (auto* input = std::get_if<qp::InputMessage>(&decoded.message)) return IngressMessage::Body{input->payload};
  return std::visit([](auto& body) { return IngressMessage::Body{body}; },
                    std::get<qp::ClientControlPacket>(decoded.message).body);
}

bool is_sealed(std::span<const std::uint8_t> datagram) {
  // The size is tested first so that the comparison has bytes to read. A datagram that starts with
  // the magic but is shorter than a header takes the handshake route.
  return datagram.size() >= qs::kOfficialHeaderBytes && std::equal(kMagic.begin(), kMagic.end(), datagram.begin());
}

}  // namespace

std::string_view official_receive_counter_name(std::size_t number) {
  // Counter numbers start at 1. Zero and numbers past the last counter give an empty name.
  if (number == 0 || number > kOfficialReceiveCounters) return {};
  return kCounterNames[number - 1];
}

void OfficialReceiveCounters::add(OfficialReceiveCounter counter, std::uint64_t amount) {
  // Counter number 1 is stored at index 0. There is no range check, so callers must pass a real
  // enumerator.
  bump(values[static_cast<std::size_t>(counter) - 1], amount);
}

// Keeps the largest value seen over the life of the counters, for figures such as the longest
// pump, where a sum would mean nothing.
void OfficialReceiveCounters::raise_to(OfficialReceiveCounter counter, std::uint64_t value) {
  auto& field = values[static_cast<std::size_t>(counter) - 1];
  field = std::max(field, value);
}

std::string message(const OfficialReceivePumpError& error) {
  switch (error.kind) {
    case OfficialReceivePumpError::Kind::SourceTable: return "official receive pump source table could not be allocated";
    case OfficialReceivePumpError::Kind::ClockRegressed: return "host monotonic clock regressed";
    case OfficialReceivePumpError::Kind::UnixTimeOverflowed: return "server Unix time overflowed";
    case OfficialReceivePumpError::Kind::LivenessExpiry: return "official session liveness expiry failed";
    case OfficialReceivePumpError::Kind::StaleLease: return "official peer handle is stale";
  }
  return "official receive pump failed";
}

// The work of one pump call: the host, the admission record, the start time
// and the loop's figures, with the steps as members.
struct OfficialReceivePump::Pass {
  // These references are borrowed for one pump call, and the Pass is a local there, so nothing may
  // hold on to it afterwards. The brace initialisation in pump relies on this field order.
  OfficialReceivePump& pump;
  qorv_host_api::ProductHost& host;
  community_security::OfficialCommunityServerSecurity& admission;
  OfficialReceiveReport& report;
  std::uint64_t start = 0;

  // Elapsed time never falls within a pass. With a start of 1000, readings of 1500 and then 1200
  // leave it at 500, and a reading below the start counts as 0 instead of wrapping to a huge value
  // that would end the loop.
  void bring_elapsed_up_to(std::uint64_t now) {
    const std::uint64_t since = now < start ? 0 : now - start;
    report.elapsed_nanoseconds = std::max(report.elapsed_nanoseconds, since);
  }

  void stop(OfficialReceiveStopKind kind, std::optional<qorv_host_api::HostNetworkError> error = std::nullopt) {
    report.stop = {kind, error};
  }

  std::uint64_t last_journal_sequence() const {
    const std::uint64_t next = pump.journal_.next_sequence();
    // The journal gives the number it will use next, so 8 means that 7 was the last. Zero stays
    // zero, as subtracting would wrap.
    return next == 0 ? 0 : next - 1;
  }

  void append(OfficialReceiveEvent event) {
    // Events beyond the array are dropped from the report only; the work behind them has been done
    // and counted. Slots from earlier calls are not cleared, so event_count alone tells which ones
    // are valid.
    if (report.event_count >= kOfficialReceiveEvents) return;
    report.event_slots[report.event_count++] = std::move(event);
  }

  // Datagrams refused by the limiter or passed over by the host in this
  // pump: what the drain budget counts.
  std::size_t drained() const {
    return static_cast<std::size_t>(report.refused_datagrams) + report.skipped_datagrams;
  }

  // The count and byte limits are tested before each poll, so a datagram is not taken from the
  // host without room to handle it. The time budget is tested after each datagram or skip, which
  // means one slow datagram can run past it, but a pass that starts always gets to poll.
  void receive_loop() {
    // The buffer belongs to the pump and outlives the pass, so what the last call received is
    // cleared first.
    pump.received_.payload_buffer.fill(0);
    while (true) {
      // Admitted datagrams have their own limit, apart from the drain limit below, so a flood of
      // refused ones does not use up the allowance of admitted peers.
      if (report.admitted_datagrams >= kOfficialReceiveDatagramLimit) {
        return stop(OfficialReceiveStopKind::DatagramLimit);
      }
      if (drained() >= kOfficialReceiveDrainLimit) return stop(OfficialReceiveStopKind::DrainLimit);
      // The cap keeps the subtraction below from wrapping. The loop stops once the rest of the
      // budget is smaller than a full buffer: with a budget of 1000 and a buffer of 100, 900 used
      // bytes still allow a poll and 901 do not.
      const std::size_t used = std::min<std::size_t>(report.admitted_bytes, kOfficialReceiveByteBudget);
      if (kOfficialReceiveByteBudget - used < kOfficialReceiveBufferBytes) {
        return stop(OfficialReceiveStopKind::ByteBudget);
      }
      const auto polled = host.poll_datagram(pump.received_);
      if (!polled || *polled == qorv_host_api::DatagramPoll::NothingWaiting) {
        // The clock is read before either stop, so the time spent in this last poll still counts
        // towards the longest pump. A host error ends the loop but not the pump call, which goes
        // on to expiry and delivery.
        bring_elapsed_up_to(host.monotonic_nanoseconds());
        if (!polled) return stop(OfficialReceiveStopKind::HostError, polled.error());
        return stop(OfficialReceiveStopKind::Drained);
      }
      if (*polled == qorv_host_api::DatagramPoll::Skipped) {
        // A skipped datagram brings no payload to handle and is left out of the datagram count. It
        // still uses up the drain limit and the time budget, so a long run of skips cannot hold
        // the loop.
        bump(report.skipped_datagrams);
        bring_elapsed_up_to(host.monotonic_nanoseconds());
        if (report.elapsed_nanoseconds >= kOfficialReceiveTimeBudgetNanoseconds) {
          return stop(OfficialReceiveStopKind::TimeBudget);
        }
        continue;
      }
      const std::span<const std::uint8_t> datagram = pump.received_.payload();
      // Counted before the limiter decides, so this total covers refused and admitted bytes alike.
      bump(report.bytes, datagram.size());
      const std::uint64_t now = host.monotonic_nanoseconds();
      bring_elapsed_up_to(now);
      const auto& address = pump.received_.sender_address;
      // A datagram without a sender address gets a key made from an empty address and its port,
      // and passes through the limiter like the others.
      const DatagramSourceKey source =
          DatagramSourceKey::of(address ? address->as_str() : std::string_view{}, pump.received_.sender_port);
      // Read before admit, because only the change across that call shows whether this datagram
      // pushed out another sender.
      const std::uint64_t crowded = pump.limiter_.crowded_evictions();
      // A returned value is a refusal. The limiter is also given the sources of the current
      // sessions, and it runs before any parsing or cryptography is spent on the datagram.
      if (const auto refusal = pump.limiter_.admit(source, now, admission.sessions.peers().session_sources())) {
        bump(report.refused_datagrams);
        bump(report.refused_bytes, datagram.size());
        pump.counters_.add(refusal_counter(*refusal));
      } else {
        // A full table still counts as table-full when a sender seen
        // recently had to give way.
        if (pump.limiter_.crowded_evictions() != crowded) pump.counters_.add(Counter::TableFull);
        // The budget is charged before routing, so a datagram that later fails authentication has
        // still used its share.
        bump(report.admitted_datagrams);
        bump(report.admitted_bytes, datagram.size());
        if (is_sealed(datagram)) {
          sealed_packet(datagram, source);
        } else {
          handshake(datagram, source, now);
        }
      }
      bump(report.datagrams);
      bring_elapsed_up_to(host.monotonic_nanoseconds());
      if (report.elapsed_nanoseconds >= kOfficialReceiveTimeBudgetNanoseconds) {
        return stop(OfficialReceiveStopKind::TimeBudget);
      }
    }
  }

  void handshake(std::span<const std::uint8_t> datagram, const DatagramSourceKey& source, std::uint64_t now) {
    const official_response::OfficialResponderContext context{
        pump.inventory_,         pump.configuration_template_, pump.journal_.epoch(), last_journal_sequence(),
        pump.ingress_,           pump.gameplay_,               now,                   source};
    // The router does both the checking of the hello and the answer. An error here means there is
    // nothing to report, so the datagram only raises the dropped counter.
    auto routed = official_router::handle_handshake(host, admission, datagram, pump.responder_, context);
    if (!routed) {
      pump.counters_.add(Counter::HandshakesDropped);
      return;
    }
    pump.counters_.add(Counter::HandshakeAnswers);
    // Each answer adds to exactly one of these two counters, so together they add up to
    // HandshakeAnswers. The sent state must be read before the result is moved into the report.
    pump.counters_.add(routed->response.sent() ? Counter::AnswersSent : Counter::AnswersNotSent);
    append(std::move(*routed));
  }

  // The sender gets no reply, and the counters do not tell which check failed.
  void reject(std::span<const std::uint8_t> datagram) {
    pump.counters_.add(Counter::SealedRejected);
    pump.counters_.add(Counter::SealedBytesRejected, datagram.size());
  }

  // The established or leased record of the pair, or null.
  EstablishedOfficialPeerSession* record_of(std::uint32_t generation, std::uint8_t slot) {
    OfficialServerSessions& sessions = admission.sessions;
    if (auto* established = sessions.established(generation, slot)) return established;
    return sessions.leased(generation, slot);
  }

  // The generation goes with the slot so that later lookups can tell whether the slot still holds
  // the same session.
  struct Match {
    std::uint32_t generation = 0;
    std::uint8_t slot = 0;
  };

  // The peer whose token equals `binding`: every occupied entry is compared
  // in constant time over 16 bytes, the scratch copies wiped after each, and
  // the scan never stops early. None on no match or a host failure.
  std::optional<Match> find_peer(const qp::SessionToken& binding) {
    const auto entries = admission.sessions.peers().entries();
    std::optional<Match> match;
    bool failed = false;
    for (std::uint8_t slot = 0; slot < kOfficialSessionSlots; ++slot) {
      const OfficialPeerSnapshot& entry = entries[slot];
      if (entry.vacant()) continue;
      const EstablishedOfficialPeerSession* record = record_of(entry.generation, slot);
      // An occupied entry that is neither established nor leased has no token to compare with.
      if (record == nullptr) continue;
      auto held = record->server.session_token().to_bytes();
      auto offered = binding.to_bytes();
      const auto equal = host.constant_time_equal(held, offered);
      host.cleanse_secret(held);
      host.cleanse_secret(offered);
      if (!equal) {
        // One failed comparison voids the whole scan, including a match already found, because the
        // result is only decided after the loop.
        failed = true;
      } else if (*equal && !match) {
        match = Match{entry.generation, slot};
      }
    }
    if (failed) return std::nullopt;
    return match;
  }

  bool token_matches(const qp::SessionToken& held, const qp::SessionToken& offered) {
    const auto a = held.as_str();
    const auto b = offered.as_str();
    const auto equal = host.constant_time_equal({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                                                {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
    // A host failure counts as a mismatch, so the packet is refused.
    return equal && *equal;
  }

  // The checks run from cheap to costly: size, header, token lookup, source, and only then
  // decryption. The payload is not used until the envelope opens, and what it says about its
  // sender must then agree with the session. A packet that fails any of these steps ends in
  // reject; one that passes goes to the lease report or to ingress.
  void sealed_packet(std::span<const std::uint8_t> datagram, const DatagramSourceKey& source) {
    if (datagram.size() < qs::kOfficialMinDatagramBytes || datagram.size() > qs::kOfficialMaxDatagramBytes) {
      return reject(datagram);
    }
    const auto header = qs::decode_header(datagram.first<qs::kOfficialHeaderBytes>());
    // Only the client-to-server direction is accepted, so one of the server's own packets sent
    // back to it stops here. The token is needed to find the session.
    if (!header || header->kind != qs::OfficialPacketKind::ClientToServer || !header->token) return reject(datagram);
    const auto match = find_peer(*header->token);
    if (!match) return reject(datagram);

    OfficialServerSessions& sessions = admission.sessions;
    const std::uint8_t slot = match->slot;
    const std::uint32_t generation = match->generation;
    // The pair from the scan is checked against the table again before records are looked up by
    // it.
    if (slot >= kOfficialSessionSlots || sessions.peers().generations()[slot] != generation) return reject(datagram);
    EstablishedOfficialPeerSession* record = record_of(generation, slot);
    const OfficialPeerSnapshot* entry = sessions.peers().find(generation, slot);
    if (record == nullptr || entry == nullptr) return reject(datagram);
    // The right token is not enough: the packet must also come from the source stored for the
    // peer, so one sent from another address or port is refused.
    if (!(entry->source == source)) return reject(datagram);

    EstablishedOfficialServerSession& server = record->server;
    // The binding is built from the token the session holds, not from the one in the header, and
    // it names the direction. The server-to-client binding in deliver_to is its counterpart.
    const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::ClientToServer{server.session_token()}};
    auto opened =
        qs::OfficialPacketEnvelope::open(host, server.keys().client_to_server(), binding, datagram, server.inbound_window());
    if (!opened) return reject(datagram);
    const bool leased = entry->state == OfficialPeerState::Leased;
    // A packet that opens under the derived keys shows that the client has them too, so the
    // admission key is no longer needed. This must stay after the open, or a forged packet could
    // make the server drop the key early. A leased session leaves its key alone.
    if (!leased && server.admission_packet_key()) server.retire_admission_packet_key(host);

    auto decoded = official_client_router::decode_message(opened->bytes());
    // Wiped before the result is looked at, so the failure path clears the plaintext as well.
    // Everything needed later must come from decoded.
    opened->cleanse(host);
    if (!decoded) return reject(datagram);
    // The plaintext repeats the client id and token. Both must belong to the session whose keys
    // opened the packet, so a peer cannot speak for another one.
    if (!(decoded->client_id() == server.client_id()) || !token_matches(server.session_token(), decoded->session_token())) {
      return reject(datagram);
    }

    // A packet from a leased peer is only reported. It returns before ingress, so it cannot drive
    // gameplay.
    if (leased) return lease_packet(generation, slot, *entry, *decoded);

    const IngressMessage message{generation, slot, entry->player_slot, decoded->sequence(), body_of(*decoded)};
    // Copied because entry points into the session table, which admit_packet is given to work on;
    // the replies below still need the address.
    const DatagramSourceKey destination = entry->source;
    auto outcome = pump.ingress_.admit_packet(sessions, message, pump.journal_.epoch(), last_journal_sequence());
    // A refusal by ingress is not a rejected packet: it was authentic, so it raises the refused
    // message counters instead of the sealed ones.
    if (!outcome) {
      pump.counters_.add(Counter::MessagesRefused);
      pump.counters_.add(refusal_counter(outcome.error()));
      return;
    }
    pump.counters_.add(Counter::MessagesAccepted);
    // A map status brings a configuration refresh each time, while a heartbeat does so only under
    // the conditions in heartbeat.
    if (outcome->kind == qp::ClientPacketKind::MapStatus) {
      refresh_configuration(generation, slot, destination);
    } else if (outcome->kind == qp::ClientPacketKind::Heartbeat) {
      heartbeat(generation, slot, destination);
    }
    // Comes last because it moves the outcome, whose kind is read above.
    append(std::move(*outcome));
  }

  void lease_packet(std::uint32_t generation, std::uint8_t slot, const OfficialPeerSnapshot& entry,
                    const official_client_router::DecodedClientMessage& decoded) {
    OfficialServerSessions& sessions = admission.sessions;
    // sealed_packet has established all of this just before the call. A failure here means the
    // session table has broken its own rules, not that the client sent bad input, which is why it
    // panics.
    if (slot >= kOfficialSessionSlots || sessions.peers().generations()[slot] != generation ||
        sessions.peers().find(generation, slot) == nullptr) {
      veva_varu::panic("late authenticated route retains its protected session");
    }
    const EstablishedOfficialPeerSession* held = sessions.leased(generation, slot);
    if (held == nullptr || entry.state != OfficialPeerState::Leased) {
      veva_varu::panic("late authenticated route retains its reconnect lease");
    }
    OfficialLeasePacketEvent event{generation,
                                   slot,
                                   entry.player_slot,
                                   static_cast<std::uint8_t>(entry.state),
                                   static_cast<std::uint8_t>(decoded.kind),
                                   {}};
    // An id that does not fit in 64 characters leaves the field empty, and the event is still
    // reported.
    if (auto id = veva_varu::InlineText<64>::from_str(held->server.client_id().as_str())) event.client_id = *id;
    pump.counters_.add(Counter::LeasePackets);
    append(event);
  }

  // A map-admission-awaiting peer's heartbeat asks for the configuration
  // again when a resend is pending or 250 ms passed since the last send.
  void heartbeat(std::uint32_t generation, std::uint8_t slot, const DatagramSourceKey& destination) {
    EstablishedOfficialPeerSession* peer = admission.sessions.established(generation, slot);
    if (peer == nullptr || peer->map_admission == kMapAdmitted) return;
    const SessionSeconds since = peer->configuration_timer;
    // A pending resend skips the time test. Otherwise 0 s and 249,999,999 ns is too early, 0 s and
    // 250,000,000 ns sends, and 1 s and 0 ns sends too; the seconds are tested separately because
    // the nanoseconds alone would read as zero there.
    if (!peer->configuration_refresh_pending && since.seconds == 0 && since.nanoseconds < kRefreshIntervalNanoseconds) {
      return;
    }
    // The state is reset before the send is tried and is not restored if it fails. The next
    // heartbeat then waits for the interval again, unless the pending flag is set in the meantime.
    peer->configuration_refresh_pending = false;
    peer->silence = {};
    peer->configuration_timer = {};
    refresh_configuration(generation, slot, destination);
  }

  void refresh_configuration(std::uint32_t generation, std::uint8_t slot, const DatagramSourceKey& destination) {
    const EliminationStreamCursor& cursor = pump.ingress_.elimination_cursor(slot);
    // Epoch 0 means that the slot has no stream. A cursor left by another generation of the slot
    // is refused too, since its position would mislead the client that holds the slot now.
    if (cursor.epoch == 0 || cursor.session_slot != slot || cursor.generation != generation) {
      return pump.counters_.add(Counter::RefreshesNotSent);
    }
    // The refresh carries the stream's epoch and position. Both are clamped to the signed range,
    // as a plain conversion could make a large value negative.
    const auto sealed = admission.sessions.seal_configuration_refresh(
        host, generation, slot, veva_varu::saturating_cast<std::int64_t>(cursor.epoch),
        veva_varu::saturating_cast<std::int64_t>(cursor.position()));
    // Nothing is sent when sealing fails, and both failures share one counter.
    if (!sealed || !send_to(host, destination, sealed->packet.datagram())) {
      return pump.counters_.add(Counter::RefreshesNotSent);
    }
    pump.counters_.add(Counter::RefreshesSent);
  }

  std::expected<SessionSeconds, OfficialReceivePumpError> session_time() {
    using Fault = community_security::OfficialCommunityServerSecurity::SessionClockFault;
    // Takes a new clock reading, since the receive loop may have used up much of its budget since
    // the pass began.
    const auto time = admission.checked_session_time(host.monotonic_nanoseconds());
    if (time) return *time;
    return std::unexpected(OfficialReceivePumpError{time.error() == Fault::BeforeBase
                                                        ? OfficialReceivePumpError::Kind::ClockRegressed
                                                        : OfficialReceivePumpError::Kind::UnixTimeOverflowed});
  }

  // Every leased entry whose end is not later than `now` is retired and
  // counted in `retired`; one whose slot no longer shows the lease fails
  // the pump and stays.
  std::expected<void, OfficialReceivePumpError> retire_ended_leases(SessionSeconds now, std::uint64_t& retired) {
    OfficialServerSessions& sessions = admission.sessions;
    for (std::uint8_t slot = 0; slot < kOfficialSessionSlots; ++slot) {
      // A copy, because retiring the lease changes the table and the error below still needs the
      // generation.
      const OfficialPeerSnapshot entry = sessions.peers().entries()[slot];
      // A lease whose deadline equals now is over: with a deadline of 100 s, it is kept at 99 s
      // and retired at 100 s.
      if (entry.state != OfficialPeerState::Leased || entry.lease_deadline > now) continue;
      const EstablishedOfficialPeerSession* held = sessions.leased(entry.generation, slot);
      // The lease record must still hold the same peer data as the table entry before it is given
      // up; retire_lapsed_lease can refuse as well.
      if (held == nullptr || !(held->peer == entry) ||
          !sessions.retire_lapsed_lease(host, entry.generation, slot, now, admission.parties)) {
        // Leases retired in earlier slots stay retired and counted, while later slots wait for
        // another call.
        return std::unexpected(
            OfficialReceivePumpError{OfficialReceivePumpError::Kind::StaleLease, entry.generation, slot});
      }
      ++retired;
    }
    return {};
  }

  void deliver(OfficialEliminationDelivery delivery) {
    // A delivery that finds the list full is left out of the report, though its frame may have
    // been sent and its counters raised.
    if (report.delivery_count < report.deliveries.size()) report.deliveries[report.delivery_count++] = delivery;
  }

  void deliver_eliminations() {
    OfficialServerSessions& sessions = admission.sessions;
    const auto entries = sessions.peers().entries();
    for (std::uint8_t slot = 0; slot < kOfficialSessionSlots; ++slot) {
      const OfficialPeerSnapshot& entry = entries[slot];
      // Leased peers and those in other states get no frames.
      if (entry.state != OfficialPeerState::Active) continue;
      deliver_to(entry.generation, slot, entry.player_slot, entry.source);
    }
  }

  void deliver_to(std::uint32_t generation, std::uint8_t slot, std::uint8_t player_slot,
                  const DatagramSourceKey& destination) {
    using Outcome = OfficialEliminationDeliveryOutcome;
    // The outcome set by default stands for a peer without a stream. The later paths that report a
    // delivery set their own.
    OfficialEliminationDelivery delivery;
    delivery.generation = generation;
    delivery.slot = slot;
    delivery.player_slot = player_slot;
    const EliminationStreamCursor& cursor = pump.ingress_.elimination_cursor(slot);
    if (cursor.epoch == 0 || !cursor.belongs_to(generation, slot, player_slot)) {
      pump.counters_.add(Counter::NoStream);
      return deliver(delivery);
    }
    const auto frame = pump.journal_.frame_after(cursor.epoch, cursor.position());
    if (!frame) {
      pump.counters_.add(Counter::JournalGaps);
      delivery.outcome = Outcome::JournalGap;
      // The tag goes above the low eight bits and the code below it, so tag 2 with code 5 gives
      // 517.
      delivery.gap_detail = static_cast<std::uint16_t>(static_cast<std::uint16_t>(frame.error().tag) << 8 |
                                                       frame.error().code);
      return deliver(delivery);
    }
    // No frame without an error means there is nothing after the cursor, so the report gets no
    // entry for this peer.
    if (!*frame) return;
    pump.counters_.add(Counter::FramesProduced);
    const auto events = (*frame)->events();
    delivery.epoch = (*frame)->epoch();
    // Reading the first and last event relies on the journal not returning an empty frame.
    delivery.first_sequence = events.front().sequence;
    delivery.last_sequence = events.back().sequence;
    delivery.events = static_cast<std::uint8_t>(events.size());

    EstablishedOfficialPeerSession* peer = admission.sessions.established(generation, slot);
    const OfficialPeerSnapshot* entry = admission.sessions.peers().find(generation, slot);
    if (peer == nullptr || entry == nullptr || entry->state != OfficialPeerState::Active) {
      pump.counters_.add(Counter::FramesSessionChanged);
      delivery.outcome = Outcome::SessionChanged;
      return deliver(delivery);
    }
    EstablishedOfficialServerSession& server = peer->server;
    // The sequence number is taken before the packet is encoded, and no failure below gives it
    // back, so the client must expect gaps in the numbers.
    const qp::EliminationEventsPacket packet{
        {EstablishedOfficialPeerSession::take_sequence(peer->next_elimination_sequence), peer->acknowledged_sequence(),
         0, server.session_token()},
        **frame};
    const auto encoded = qp::EliminationEventsPacketCodec::encode(packet);
    if (!encoded) {
      pump.counters_.add(Counter::FramesCodecError);
      delivery.outcome = Outcome::NotEncodable;
      return deliver(delivery);
    }
    const qs::OfficialPacketBinding binding{qs::OfficialPacketBinding::ServerToClient{server.session_token()}};
    // Sealing works on the session's shared outbound counter, so packets for one peer must go
    // through the same server object.
    const auto sealed = qs::OfficialPacketEnvelope::seal(host, server.keys().server_to_client(),
                                                         server.outbound_counter(), binding, encoded->bytes());
    if (!sealed) {
      pump.counters_.add(Counter::FramesSealError);
      delivery.outcome = Outcome::NotSealable;
      return deliver(delivery);
    }
    if (auto sent = send_to(host, destination, sealed->datagram()); !sent) {
      pump.counters_.add(Counter::FramesNotSent);
      delivery.outcome = Outcome::SendFailed;
      delivery.error = sent.error();
      return deliver(delivery);
    }
    pump.counters_.add(Counter::FramesSent);
    pump.counters_.add(Counter::EventsSent, events.size());
    // Delivered means that the host accepted the datagram, not that the client has it. The cursor
    // is not moved here, so a later pump starts from the same position until the cursor advances
    // elsewhere.
    delivery.outcome = Outcome::Delivered;
    deliver(delivery);
  }

  // Adds the figures of the report to the lifetime counters, so it must run exactly once per pass
  // and after the loop has set the stop reason.
  void count_loop() {
    OfficialReceiveCounters& counters = pump.counters_;
    counters.add(Counter::Pumps);
    counters.add(Counter::Datagrams, report.datagrams);
    counters.add(Counter::Bytes, report.bytes);
    counters.add(Counter::AdmittedDatagrams, report.admitted_datagrams);
    counters.add(Counter::AdmittedBytes, report.admitted_bytes);
    counters.add(Counter::RefusedDatagrams, report.refused_datagrams);
    counters.add(Counter::RefusedBytes, report.refused_bytes);
    counters.add(Counter::SkippedDatagrams, report.skipped_datagrams);
    switch (report.stop.kind) {
      case OfficialReceiveStopKind::DrainLimit: counters.add(Counter::StopsDrainLimit); break;
      case OfficialReceiveStopKind::DatagramLimit: counters.add(Counter::StopsDatagramLimit); break;
      case OfficialReceiveStopKind::ByteBudget: counters.add(Counter::StopsByteBudget); break;
      case OfficialReceiveStopKind::TimeBudget: counters.add(Counter::StopsTimeBudget); break;
      case OfficialReceiveStopKind::HostError: counters.add(Counter::StopsHostError); break;
      // Running out of datagrams is the normal end and has no stop counter of its own.
      case OfficialReceiveStopKind::Drained: break;
    }
    counters.raise_to(Counter::LongestPump, report.elapsed_nanoseconds);
    counters.raise_to(Counter::MostBytes, report.bytes);
    counters.raise_to(Counter::MostDatagrams, report.datagrams);
  }
};

OfficialReceivePump::OfficialReceivePump(source_admission::SourceAdmissionPolicy policy, PartySlotInventory inventory,
                                         qorv_protocol::ServerConfigFields configuration_template)
    : limiter_(policy), inventory_(std::move(inventory)), configuration_template_(std::move(configuration_template)) {}

OfficialReceivePump::~OfficialReceivePump() = default;

std::expected<std::unique_ptr<OfficialReceivePump>, OfficialReceivePumpError> OfficialReceivePump::try_with_source_policy(
    source_admission::SourceAdmissionPolicy policy, PartySlotInventory inventory,
    qorv_protocol::ServerConfigFields configuration_template) {
  // Building the pump allocates the limiter's table. Both ways in which a table that is too large
  // can fail, no memory or an impossible length, become the SourceTable error; other exceptions
  // pass through.
  try {
    return std::unique_ptr<OfficialReceivePump>(
        new OfficialReceivePump(policy, std::move(inventory), std::move(configuration_template)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(OfficialReceivePumpError{OfficialReceivePumpError::Kind::SourceTable});
  } catch (const std::length_error&) {
    return std::unexpected(OfficialReceivePumpError{OfficialReceivePumpError::Kind::SourceTable});
  }
}

std::expected<std::reference_wrapper<const OfficialReceiveReport>, OfficialReceivePumpError> OfficialReceivePump::pump(
    qorv_host_api::ProductHost& host, community_security::OfficialCommunityServerSecurity& admission,
    SessionSeconds delta) {
  OfficialReceiveReport& report = report_;
  // Only the counts and figures are reset. The event and delivery arrays keep their old contents,
  // so readers must stop at event_count and delivery_count.
  report.delivery_count = 0;
  report.stop = {};
  report.elapsed_nanoseconds = 0;
  report.bytes = report.admitted_bytes = report.refused_bytes = 0;
  report.datagrams = report.admitted_datagrams = report.refused_datagrams = report.skipped_datagrams = 0;
  report.event_count = 0;
  report.leases_retired = 0;
  report.expiries = {};

  // The timers move before the loop, so a heartbeat received in this pass is judged with this
  // delta included.
  admission.sessions.advance_active_sessions(delta);
  Pass pass{*this, host, admission, report, host.monotonic_nanoseconds()};
  if (report.elapsed_nanoseconds >= kOfficialReceiveTimeBudgetNanoseconds) {
    pass.stop(OfficialReceiveStopKind::TimeBudget);
  } else {
    pass.receive_loop();
  }
  // Counted before the steps that can return early, so a pass that ends in a clock or expiry error
  // is still in the totals.
  pass.count_loop();

  const auto now = pass.session_time();
  if (!now) return std::unexpected(now.error());
  // Expiry comes after the loop, so a packet that was already waiting can still keep its session
  // alive.
  auto expiries = admission.sessions.expire_session_liveness_after_receive(*now);
  if (!expiries) return std::unexpected(OfficialReceivePumpError{OfficialReceivePumpError::Kind::LivenessExpiry});
  report.expiries = *expiries;
  for (const OfficialSessionExpiry& expiry : report.expiries.listed()) {
    // Ingress must drop an expired peer before gameplay consumes it below.
    ingress_.suspend_peer_id(expiry.generation, expiry.slot);
  }
  const auto retired = pass.retire_ended_leases(*now, report.leases_retired);
  counters_.add(Counter::SessionsExpired, report.expiries.count);
  counters_.add(Counter::LeasesRetired, report.leases_retired);
  // The error is held back until both counters are updated, since some leases may have been
  // retired before the failure. Returning here skips gameplay and delivery for this call.
  if (!retired) return std::unexpected(retired.error());

  gameplay_.consume(ingress_, report.expiries.listed());
  // Runs last, so frames start from the cursors and session states that the steps above have left.
  pass.deliver_eliminations();
  return std::cref(report);
}

// Sends a refresh that the caller has sealed already and counts it with the refreshes the pump
// starts itself. A failed send is not tried again here; the caller learns of it from the result.
bool OfficialReceivePump::send_configuration_refresh(qorv_host_api::ProductHost& host,
                                                     const SealedConfigurationRefresh& refresh) {
  const bool sent = send_to(host, refresh.peer.source, refresh.packet.datagram()).has_value();
  counters_.add(sent ? OfficialReceiveCounter::RefreshesSent : OfficialReceiveCounter::RefreshesNotSent);
  return sent;
}

}  // namespace qorv_server::session
