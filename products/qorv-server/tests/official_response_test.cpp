// The official handshake responder over the real host's packet crypto, fed
// by the router with hellos built as the game's client builds them: its
// sequence counters, the recovery reset of an operator who is already
// present, client ids and session tokens, bootstrap retransmission, the
// refusals of a refresh or reconnect, and the re-keyed record each leaves in
// its slot. Clients open every bootstrap with their own keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "handshake_lane.h"
#include "qorv_protocol/session_reset_reason.h"

namespace official_response_test {
namespace {

using namespace handshake_lane;
using qs::official_handshake::OfficialAddressChallenge;
using response::OfficialBuildMismatchReset;
using response::OfficialHandshakeResponse;
namespace code = response::response_code;
namespace kind = response::sent_kind;

// Fixture for tests that look past the answer into the session record. Its helpers find a record
// by generation and slot, read fields from the unsealed header of a sent datagram, and ask for a
// retransmission without going through a hello.
class Responder : public LaneTest {
 protected:
  // Dereferences the lookup unchecked, so the peer must have an established session at the time of
  // the call. The result is the live record in the slot, not a copy: tests write to it to set up a
  // case, and a re-key changes what it shows.
  qs::EstablishedOfficialPeerSession& record(const qs::OfficialPeerSnapshot& peer) {
    return *lane->sessions().established(peer.generation, peer.slot);
  }
  // The server key a bootstrap carries in its header.
  static qorv_session::X25519PublicKey bootstrap_key(const Bytes& datagram) {
    // Both the decoded header and its key are optional and are dereferenced unchecked. The
    // datagram must therefore be at least kOfficialHeaderBytes long and must be a bootstrap, since
    // the key is read from its header.
    return *qorv_session::decode_header(std::span(datagram).first<qorv_session::kOfficialHeaderBytes>())->bootstrap_key;
  }
  static std::uint64_t envelope_sequence(const Bytes& datagram) {
    return qorv_session::decode_header(std::span(datagram).first<qorv_session::kOfficialHeaderBytes>())->sequence;
  }
  // Builds the already authenticated route by hand, so neither a cookie nor a hello's proof plays
  // a part here. The charge flag decides whether the retransmission has to be paid for from the
  // session's message bucket.
  OfficialHandshakeResponse retransmit(const qs::OfficialPeerSnapshot& peer, bool charge) {
    return lane->respond(
        response::AuthenticatedOfficialHandshakeRoute::bootstrap_retransmission(peer.generation, peer.slot, charge),
        peer.source);
  }
};

// Failure text for the assertions. A response that sent nothing has no sent_kind and shows "-",
// which keeps it apart from a real kind.
std::string describe(const OfficialHandshakeResponse& r) {
  return "code " + std::to_string(r.code) + " kind " + (r.sent_kind ? std::to_string(*r.sent_kind) : "-") + " reason " +
         std::to_string(r.reason) + " detail " + std::to_string(r.detail);
}

// Challenges and resets are numbered by two separate counters. The responses are given directly to
// the responder, with made-up cookie and proof texts, because only the numbering and the faithful
// copying of the fields are tested.
TEST_F(Responder, ChallengeAndResetSequencesStartAtOneAdvanceApartAndWrapToOne) {
  const auto source = DatagramSourceKey::of("203.0.113.9", 47000);
  const auto nonce = *qp::HandshakeNonce::try_new(std::string(32, 'a'));
  const OfficialAddressChallenge challenge{*qp::AddressCookieText::try_new(std::string(64, 'c')),
                                           *qp::PacketProofText::try_new(std::string(64, 'd')), nonce};
  const OfficialBuildMismatchReset reset{nonce, *qp::PacketProofText::try_new(std::string(64, 'e'))};
  struct Step {
    bool challenge;
    std::uint32_t sequence;
  };
  // An ASSERT inside this lambda returns from the lambda only: a failed step ends its run, but the
  // test goes on to the lines after it. The whole decoded packet is compared, so a wrong nonce or
  // proof fails as well as a wrong sequence.
  const auto run = [&](const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.challenge ? "challenge " : "reset ") + std::to_string(step.sequence));
      const auto done = step.challenge ? lane->respond(challenge, source) : lane->respond(reset, source);
      ASSERT_TRUE(done.sent()) << describe(done);
      EXPECT_EQ(done.sent_kind, step.challenge ? kind::kAddressChallenge : kind::kBuildMismatchReset);
      EXPECT_EQ(last_sent().to, source);
      if (step.challenge) {
        const auto packet = qp::AddressChallengePacketCodec::decode(last_sent().payload);
        ASSERT_TRUE(packet);
        EXPECT_EQ(*packet,
                  (qp::AddressChallengePacket{step.sequence, nonce, challenge.address_cookie, challenge.server_proof}));
      } else {
        const auto packet = qp::SessionResetPacketCodec::decode(last_sent().payload);
        ASSERT_TRUE(packet);
        // The last field is the recovery part. It is empty for a build mismatch; the reset for an
        // operator already present fills it.
        EXPECT_EQ(*packet, (qp::SessionResetPacket{step.sequence, nonce, qp::SessionResetReason::BuildMismatch,
                                                   reset.reset_proof, std::nullopt}));
      }
    }
  };
  // Interleaved on purpose. With one shared counter the first reset would carry 3; with two it
  // carries 1, and the next challenge still carries 3.
  run({{true, 1}, {true, 2}, {false, 1}, {true, 3}, {false, 2}});
  // Puts both sequences at their largest 32-bit value. That value is still sent, and the one after
  // it is 1, so a wrap skips zero.
  lane->responder.set_counters(1, 0xFFFF'FFFF, 0xFFFF'FFFF);
  run({{true, 0xFFFF'FFFF}, {false, 0xFFFF'FFFF}, {true, 1}, {false, 1}});
  // Neither challenges nor resets draw from the client numbers.
  EXPECT_EQ(lane->responder.next_client_number(), 1u);
}

// A fresh hello from an operator who already holds a session (or a lease)
// is answered with a proved "JOIN_TICKET_REJECTED" reset that names the
// reason; no session, client number or ticket is used by it.
TEST_F(Responder, AnOperatorAlreadyPresentGetsAProvedRecoveryResetAndUsesNothing) {
  // Each row gives the hint twice: as the number the responder reports and as the value the client
  // decodes from the packet.
  struct Row {
    bool leased;
    std::uint8_t hint;
    qp::SessionRecoveryHint wire;
  };
  const Row rows[] = {{false, 0, qp::SessionRecoveryHint::OperatorSessionActive},
                      {true, 1, qp::SessionRecoveryHint::OperatorReconnectLeaseActive}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hint);
    const std::string operator_id = "operator-twice-" + std::to_string(row.hint);
    // Each row uses two clients: the first row takes 1 and 2, the second 3 and 4. The odd one
    // holds the session and the even one is turned away.
    Client& first = client(++n, operator_id);
    const auto peer = join(*lane, first);
    if (row.leased) {
      ASSERT_TRUE(lane->lease(peer));
    }
    // Read after the first client has joined, so that a change seen later can only come from the
    // second client's hello.
    const std::uint64_t number = lane->responder.next_client_number();
    const std::uint32_t reset_sequence = lane->responder.next_reset_sequence();

    // Another client with a ticket of its own but the same operator id. The operator, not the
    // ticket, causes the refusal.
    Client& second = client(++n, operator_id);
    const auto routed = handshake(*lane, second);
    ASSERT_TRUE(routed);
    ASSERT_TRUE(routed->response.sent()) << describe(routed->response);
    EXPECT_EQ(routed->response.sent_kind, kind::kRecoveryReset);
    EXPECT_EQ(routed->response.recovery_hint, row.hint);
    EXPECT_EQ(last_sent().to, second.source);

    const auto reset = qp::SessionResetPacketCodec::decode(last_sent().payload);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->sequence, reset_sequence);
    EXPECT_EQ(reset->nonce, second.nonce());
    EXPECT_EQ(reset->reason, qp::SessionResetReason::JoinTicketRejected);
    // Checks each optional in turn before it is dereferenced below; the recovery part has a proof
    // besides the reset's own.
    ASSERT_TRUE(reset->server_proof && reset->recovery && reset->recovery->proof);
    EXPECT_EQ(reset->recovery->hint, row.wire);
    // Both proofs verify as the client checks them, under its ticket's key.
    const auto reset_proof = qorv_session::SessionResetProof::authenticate(
        lane->real, second.packet_key(), second.nonce(), qp::SessionResetReason::JoinTicketRejected);
    // This proof takes the hint as an input as well as the nonce and reason. A reset whose hint
    // was changed on the way would no longer match it.
    const auto recovery_proof = qorv_session::SessionRecoveryProof::authenticate(
        lane->real, second.packet_key(), second.nonce(), qp::SessionResetReason::JoinTicketRejected, row.wire);
    EXPECT_EQ(reset->server_proof->as_str(), reset_proof->as_str());
    EXPECT_EQ(reset->recovery->proof->as_str(), recovery_proof->as_str());

    // One session per row is left standing. After the first row n is 2 and the sum is 1 (active);
    // after the second n is 4 and the sum is 2, one active and one leased.
    EXPECT_EQ(lane->sessions().active_count() + lane->sessions().reconnectable_count(),
              static_cast<std::size_t>(n / 2));
    EXPECT_EQ(lane->responder.next_client_number(), number);
    EXPECT_FALSE(lane->ticket_spent("ticket-" + std::to_string(n)));
  }
  // The next admission takes the next number: none was used up.
  Client& third = client(++n);
  join(*lane, third);
  ASSERT_TRUE(third.config());
  // This is the fifth client but only the third admission, after one in each row, so the id
  // follows admissions and not the ticket's number.
  EXPECT_EQ(third.config()->fields().client_id.as_str(), "client-3");
}

// The host's scripted draws decide the session tokens here, which makes collisions repeatable. An
// admission tries at most eight draws and gives up when each one is already in use.
TEST_F(Responder, ClientIdsCountAdmissionsAndEightCollidingTokensAnswerNothing) {
  const std::array<std::uint8_t, 16> taken{0xAB, 0xCD};
  const std::array<std::uint8_t, 16> free{0x12, 0x34};
  // The first session takes this token, so that the same bytes collide when they are drawn again.
  lane->host.scripted_random.push_back(taken);
  Client& first = client(1);
  join(*lane, first);
  ASSERT_TRUE(first.config());
  EXPECT_EQ(first.config()->fields().client_id.as_str(), "client-1");
  EXPECT_EQ(first.token(), qp::SessionToken::from_bytes(taken));

  // Eight draws of a token in use: nothing is sent, nothing is spent.
  Client& second = client(2);
  for (int i = 0; i < 8; ++i) lane->host.scripted_random.push_back(taken);
  const std::size_t sent_before = lane->host.sent.size();
  auto routed = handshake(*lane, second);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->response.code, code::kTokensExhausted) << describe(routed->response);
  EXPECT_EQ(lane->host.sent.size(), sent_before + 1) << "only the challenge went out";
  EXPECT_FALSE(lane->ticket_spent("ticket-2"));
  // Still 2, the number after the first client's: running out of tokens comes before a client
  // number is used.
  EXPECT_EQ(lane->responder.next_client_number(), 2u);

  // Seven collisions and a free draw admit it, as client-2.
  for (int i = 0; i < 7; ++i) lane->host.scripted_random.push_back(taken);
  // Seven taken draws and this one make eight, the most an admission tries. The limit is thus on
  // draws, and the eighth may still succeed.
  lane->host.scripted_random.push_back(free);
  // Calls handle() and not handshake(): the client already answered its challenge in the failed
  // attempt, and its unspent ticket lets the same hello be tried again.
  routed = lane->handle(second.hello(), second.source);
  ASSERT_TRUE(routed && routed->response.sent()) << describe(routed->response);
  ASSERT_TRUE(second.open_bootstrap(last_sent().payload));
  EXPECT_EQ(second.config()->fields().client_id.as_str(), "client-2");
  EXPECT_EQ(second.token(), qp::SessionToken::from_bytes(free));
  EXPECT_TRUE(lane->ticket_spent("ticket-2"));

  // A host whose random source fails answers 2 with its error.
  Client& third = client(3);
  // The host's error must come back unchanged in host_error, so that a failing random source can
  // be told from eight collisions.
  lane->host.random_error = qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::Unavailable};
  routed = handshake(*lane, third);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->response.code, code::kTokenRandom);
  EXPECT_EQ(routed->response.host_error, lane->host.random_error);
}

// Refusals of the session table other than the operator's are not
// answered: the prepared session is retired, no ticket or number is spent.
TEST_F(Responder, OtherAdmissionRefusalsSendNothingAndSpendNothing) {
  Client& present = client(1);
  join(*lane, present);
  struct Row {
    std::string name;
    bool closed;
    qs::OfficialFreshAdmissionRefusal refusal;
  };
  const Row rows[] = {{"source in use", false, qs::OfficialFreshAdmissionRefusal::SourceInUse},
                      {"admission closed", true, qs::OfficialFreshAdmissionRefusal::Closed}};
  int n = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client& c = client(++n);
    // The first row borrows the address of the client that is already in. The second keeps its own
    // address, so the closed switch is the only cause of its refusal.
    if (!row.closed) c.source = present.source;
    // Set in each row, so that one row's setting does not leak into the next.
    lane->sessions().set_fresh_admission_open(!row.closed);
    auto routed = lane->handle(c.hello(), c.source);
    ASSERT_TRUE(routed);
    // A challenge is still sent in both cases. The refusal comes only at the second hello, when
    // the session table is asked for a place.
    ASSERT_TRUE(c.take_challenge(last_sent().payload));
    const std::size_t sent = lane->host.sent.size();
    routed = lane->handle(c.hello(), c.source);
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->response.code, code::kFreshRefused) << describe(routed->response);
    EXPECT_EQ(routed->response.refusal, row.refusal);
    // The refusal is reported twice, as the typed value and as the numeric reason, and the two
    // must agree.
    EXPECT_EQ(routed->response.reason, static_cast<std::uint32_t>(row.refusal));
    EXPECT_EQ(lane->host.sent.size(), sent);
    EXPECT_FALSE(lane->ticket_spent("ticket-" + std::to_string(n)));
    EXPECT_EQ(lane->responder.next_client_number(), 2u);
  }
  EXPECT_EQ(lane->sessions().active_count(), 1u);
}

// A pending bootstrap is re-sent at once while a refresh is pending, then
// no sooner than 250 ms after the last send; the client opens every copy
// with the keys it already holds.
TEST_F(Responder, RetransmissionWaits250MillisecondsAndResendsTheSameKeys) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  const Bytes admitted = last_sent().payload;
  EXPECT_EQ(envelope_sequence(admitted), 1u);

  // An empty detail means that the step must send; a value is the detail expected with a refused
  // retransmission.
  struct Step {
    std::uint64_t advance_ms;
    std::optional<std::uint32_t> not_sent_detail;
  };
  // Traced: at 0 the pending refresh sends at once. Then 200 and 200 + 49 = 249 are too early, and
  // 1 more makes 250, which sends. The next, at 0 after that send, is refused, and a further 250
  // sends. A refused try does not restart the wait.
  const Step steps[] = {{0, std::nullopt}, {200, 1}, {49, 1}, {1, std::nullopt}, {0, 1}, {250, std::nullopt}};
  // The admitting bootstrap had envelope sequence 1, so the three sends here carry 2, 3 and 4.
  // Refused steps use no number.
  std::uint64_t sequence = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.advance_ms);
    lane->sessions().advance_active_sessions(qs::SessionSeconds::of_milliseconds(step.advance_ms));
    const std::size_t before = lane->host.sent.size();
    const auto done = retransmit(peer, false);
    if (step.not_sent_detail) {
      EXPECT_EQ(done.code, code::kRetransmissionNotSent) << describe(done);
      EXPECT_EQ(done.detail, *step.not_sent_detail);
      EXPECT_EQ(lane->host.sent.size(), before);
      continue;
    }
    ASSERT_TRUE(done.sent()) << describe(done);
    EXPECT_EQ(done.sent_kind, kind::kBootstrapRetransmitted);
    EXPECT_EQ(last_sent().to, c.source);
    EXPECT_EQ(envelope_sequence(last_sent().payload), ++sequence);
    // The envelope sequence moves on while the server key stays: the bootstrap is sealed again
    // under the same keys, not repeated byte for byte.
    EXPECT_EQ(bootstrap_key(last_sent().payload), bootstrap_key(admitted));
    EXPECT_TRUE(c.open_bootstrap(last_sent().payload));
    EXPECT_FALSE(record(peer).configuration_refresh_pending);
  }
}

TEST_F(Responder, AChargedRetransmissionTakesOneWholeMessage) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  auto& session = record(peer);
  // One unit short of a message. A retransmission is due at once after a join, so the bucket is
  // the only thing that can refuse it.
  session.message_bucket = qs::kMessageUnits - 1;
  auto done = retransmit(peer, true);
  EXPECT_EQ(done.code, code::kRetransmissionNotSent);
  EXPECT_EQ(done.detail, response::retransmission_detail::kBucketEmpty);
  EXPECT_EQ(session.rate_refused_messages, 1u);
  EXPECT_EQ(session.accepted_messages, 0u);

  // Exactly one message's worth is enough and leaves the bucket at zero. No time has passed since
  // the refused try, so that try did not use up the pending refresh either.
  session.message_bucket = qs::kMessageUnits;
  done = retransmit(peer, true);
  EXPECT_TRUE(done.sent()) << describe(done);
  EXPECT_EQ(session.message_bucket, 0u);
  EXPECT_EQ(session.accepted_messages, 1u);
  EXPECT_EQ(session.rate_refused_messages, 1u);
}

// Every refused refresh or reconnect puts the session back as it was (a
// refresh keeps the message it paid for) and sends nothing.
TEST_F(Responder, RefusedRefreshesAndReconnectsLeaveTheSessionAsItWas) {
  // The arrange step runs after the client has prepared its next hello, so a sequence it sets is
  // the one the hello carries.
  struct Row {
    std::string name;
    std::function<void(Lane&, Client&, const qs::OfficialPeerSnapshot&)> arrange;
    std::uint8_t code;
    std::uint32_t reason;
    std::uint32_t detail = 0;
  };
  const auto lease = [](Lane& l, Client&, const qs::OfficialPeerSnapshot& p) { ASSERT_TRUE(l.lease(p)); };
  // The joined client's last accepted sequence is 1. A hello with 1 is a repeat, and 1 + 2^31 is
  // exactly half of the 32-bit circle away, where ahead and behind cannot be told apart; both are
  // refused.
  const std::vector<Row> rows = {
      {"less than one message in the bucket",
       [](Lane& l, Client&, const qs::OfficialPeerSnapshot& p) {
         l.sessions().established(p.generation, p.slot)->message_bucket = qs::kMessageUnits - 1;
       },
       code::kRefreshRefused, response::rekey_reason::kBucketEmpty},
      {"the sequence of the last accepted message",
       [](Lane&, Client& c, const qs::OfficialPeerSnapshot&) { c.sequence = 1; }, code::kRefreshRefused,
       response::rekey_reason::kSequence},
      {"a sequence 2^31 ahead", [](Lane&, Client& c, const qs::OfficialPeerSnapshot&) { c.sequence = 1 + (1u << 31); },
       code::kRefreshRefused, response::rekey_reason::kSequence},
      {"a replayed reconnect sequence",
       [&](Lane& l, Client& c, const qs::OfficialPeerSnapshot& p) {
         lease(l, c, p);
         c.sequence = 1;
       },
       code::kReconnectRefused, response::rekey_reason::kSequence},
      {"a lapsed lease",
       [&](Lane& l, Client& c, const qs::OfficialPeerSnapshot& p) {
         lease(l, c, p);
         // Moves the host's clock past the lease's end. The reconnect is then refused with
         // NoLease, yet the slot must still hold the session for the comparison below.
         l.host.now += 40'000'000'000;
       },
       code::kReconnectRefused, response::rekey_reason::kLease,
       static_cast<std::uint32_t>(qs::OfficialReconnectRefusal::NoLease)},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client& c = client(++n);
    const auto peer = join(*lane, c);
    const bool refresh = row.code == code::kRefreshRefused;
    c.next_handshake();
    c.use_token();
    row.arrange(*lane, c, peer);
    // Looks the session up as the slot's occupant because some rows have leased it by now. The
    // pointer shows the live record, so the values to compare are copied out before the hello is
    // handled.
    const auto* before = lane->sessions().occupant(peer.generation, peer.slot);
    ASSERT_NE(before, nullptr);
    const auto old_bucket = before->message_bucket;
    const auto old_accepted = before->accepted_messages;
    const auto old_refused = before->rate_refused_messages;
    const auto old_server_key = before->server.server_public_key();
    const auto old_token = before->server.session_token();

    const auto routed = handshake(*lane, c);
    const std::size_t sent = lane->host.sent.size();
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->response.code, row.code) << describe(routed->response);
    EXPECT_EQ(routed->response.reason, row.reason);
    EXPECT_EQ(routed->response.detail, row.detail);
    EXPECT_EQ(lane->host.sent.size(), sent);

    const auto* after = lane->sessions().occupant(peer.generation, peer.slot);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->server.session_token(), old_token);
    EXPECT_EQ(after->server.server_public_key(), old_server_key);
    // A refresh pays first and has its sequence checked afterwards. A bad sequence therefore costs
    // one message and counts as accepted, an empty bucket costs nothing and counts as refused, and
    // a reconnect is not charged at all.
    const bool paid = refresh && row.reason != response::rekey_reason::kBucketEmpty;
    EXPECT_EQ(after->message_bucket, paid ? old_bucket - qs::kMessageUnits : old_bucket);
    EXPECT_EQ(after->accepted_messages, old_accepted + (paid ? 1 : 0));
    EXPECT_EQ(after->rate_refused_messages, old_refused + (row.reason == response::rekey_reason::kBucketEmpty ? 1 : 0));
  }
}

// A reconnect hello carrying the leased session's own nonce (a replay of
// the hello that made it, with a newer sequence) is refused before any key
// is made.
TEST_F(Responder, AReconnectWithTheLeasedSessionsNonceIsRefused) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  ASSERT_TRUE(lane->lease(peer));
  c.use_token();  // the same key pair and nonce as the admission
  // Newer than the admission's 1, so the sequence check passes and the reused nonce is what gets
  // the hello refused.
  c.sequence = 2;
  const auto routed = handshake(*lane, c);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->response.code, code::kReconnectRefused) << describe(routed->response);
  EXPECT_EQ(routed->response.reason, response::rekey_reason::kLease);
  EXPECT_EQ(routed->response.detail, static_cast<std::uint32_t>(qs::OfficialReconnectRefusal::NonceReused));
  // The refusal leaves the lease in place; a replayed hello does not end it.
  EXPECT_NE(lane->sessions().leased(peer.generation, peer.slot), nullptr);
}

// The re-keyed record a refresh and a reconnect leave in the slot.
TEST_F(Responder, ARefreshKeepsTheSessionsStandingAndAReconnectStartsItAfresh) {
  for (const bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "refresh");
    Client& c = client(reconnect ? 2 : 1);
    const auto peer = join(*lane, c);
    // The map is admitted and a heartbeat paid for: the bucket and counts move.
    const auto message = [&](std::uint32_t sequence, qs::IngressMessage::Body body) {
      return qs::IngressMessage{peer.generation, peer.slot, peer.player_slot, sequence, std::move(body)};
    };
    ASSERT_TRUE(
        lane->ingress->admit_packet(lane->sessions(), message(2, official_lane_bench::Bench::verified()), 7, 3));
    ASSERT_TRUE(lane->ingress->admit_packet(lane->sessions(), message(3, qp::ClientControlPacket::Heartbeat{}), 7, 3));
    // Lets time pass, so that the zero silence and timer expected below must come from the re-key
    // and not from a record that never moved.
    lane->sessions().advance_active_sessions(qs::SessionSeconds::of_milliseconds(100));
    // A reference into the slot, which the re-key overwrites. Everything compared later, including
    // the bytes of the replacement key, is copied out first.
    auto& old = record(peer);
    ASSERT_EQ(old.map_admission, qs::kMapAdmitted);
    const auto old_bucket = old.message_bucket;
    const auto old_accepted = old.accepted_messages;
    const auto old_configuration_sequence = old.configuration_sequence;
    const auto old_server_key = old.server.server_public_key();
    const auto old_token = old.server.session_token();
    std::array<std::uint8_t, 32> replacement{};
    std::ranges::copy(old.server.keys().replacement_bootstrap_key(), replacement.begin());
    const std::uint64_t seat_counter = lane->gameplay->seat(peer.player_slot).session_counter;
    if (reconnect) {
      ASSERT_TRUE(lane->lease(peer));
      c.source = DatagramSourceKey::of("192.0.2.44", 50123);  // a reconnect may come from anywhere
    }

    c.sequence = 3;  // the hello follows the client's last control message
    const auto routed = rekey(*lane, c);
    ASSERT_TRUE(routed && routed->response.sent()) << (routed ? describe(routed->response) : "dropped");
    EXPECT_EQ(routed->response.sent_kind, reconnect ? kind::kReconnected : kind::kRefreshed);
    EXPECT_EQ(routed->head.route_kind,
              reconnect ? response::route_kind::kReconnect : response::route_kind::kActiveRefresh);
    EXPECT_EQ(last_sent().to, c.source);
    ASSERT_TRUE(c.open_bootstrap(last_sent().payload));

    const auto& now = record(peer);
    EXPECT_EQ(now.silence, qs::SessionSeconds{});
    EXPECT_EQ(now.configuration_timer, qs::SessionSeconds{});
    EXPECT_TRUE(now.configuration_refresh_pending);
    // A refresh pays one message out of the bucket it had, while a reconnect starts with a full
    // one. The accepted count follows the same split.
    EXPECT_EQ(now.message_bucket, reconnect ? qs::kMessageBucketCapacity : old_bucket - qs::kMessageUnits);
    EXPECT_EQ(now.accepted_messages, reconnect ? 0u : old_accepted + 1);
    EXPECT_EQ(now.rate_refused_messages, 0u);
    EXPECT_NE(now.server.server_public_key(), old_server_key);
    EXPECT_NE(now.server.session_token(), old_token);
    EXPECT_EQ(now.server.outbound_counter().next, 2u) << "the bootstrap was its first packet";
    // Message numbering starts again under the new keys, while the hello's own sequence is kept
    // separately in the next field.
    EXPECT_EQ(now.last_accepted_sequence, 0u);
    EXPECT_EQ(now.handshake_sequence, c.sequence);
    // Goes on from the old session's number in both cases; even a reconnect does not start it
    // again.
    EXPECT_EQ(now.configuration_sequence, old_configuration_sequence + 1);
    ASSERT_TRUE(now.server.admission_packet_key());
    // The old session's replacement key becomes the new one's admission packet key. It was derived
    // before the re-key, which is why it had to be saved above.
    EXPECT_TRUE(std::ranges::equal(now.server.admission_packet_key()->bytes(), replacement));
    // A refresh keeps the map's admission and its last status. A reconnect loses both and waits
    // for the map to be admitted again.
    EXPECT_EQ(now.map_admission, reconnect ? qs::kMapAwaiting : qs::kMapAdmitted);
    EXPECT_EQ(now.last_map_status.has_value(), !reconnect);
    EXPECT_EQ(now.peer.source, c.source);
    EXPECT_EQ(lane->sessions().peers().find(peer.generation, peer.slot)->state, qs::OfficialPeerState::Active);
    // The client's new configuration says the same.
    const auto& fields = c.config()->fields();
    EXPECT_EQ(fields.session_token, now.server.session_token());
    EXPECT_EQ(fields.sequence, now.configuration_sequence);
    EXPECT_EQ(fields.map_admission, reconnect ? qp::MapAdmission::Pending : qp::MapAdmission::Admitted);
    EXPECT_EQ(fields.nonce, c.nonce());
    EXPECT_EQ(fields.elimination_epoch, 7);
    // Its inputs are numbered from the start again.
    EXPECT_GT(lane->gameplay->seat(peer.player_slot).session_counter, seat_counter);
    EXPECT_EQ(lane->ingress->input_state(peer.slot).owner,
              (qs::IngressOwner{true, peer.generation, peer.slot, peer.player_slot}));
  }
}

// Every handshake that makes keys draws a new server key pair; only a
// retransmission re-sends the keys it already made.
TEST_F(Responder, EveryAdmissionAndReKeyHasItsOwnServerKey) {
  Client& a = client(1);
  Client& b = client(2);
  const auto peer = join(*lane, a);
  // Kept as a copy, because opening a later bootstrap changes what the client reports as the
  // server's key.
  const auto admitted_a = a.server_key();
  join(*lane, b);
  EXPECT_NE(b.server_key(), admitted_a);

  ASSERT_TRUE(retransmit(peer, false).sent());
  EXPECT_EQ(bootstrap_key(last_sent().payload), admitted_a);

  const auto refreshed = rekey(*lane, a);
  ASSERT_TRUE(refreshed && refreshed->response.sent());
  ASSERT_TRUE(a.open_bootstrap(last_sent().payload));
  EXPECT_NE(a.server_key(), admitted_a);
  EXPECT_NE(a.server_key(), b.server_key());
}

TEST_F(Responder, AReKeyNeedsTheSlotsEliminationStream) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  // Leaves the slot's elimination cursor without an owner while the session itself stays active,
  // so the missing stream is the only reason for the refusal.
  lane->ingress->elimination_cursor(peer.slot).clear();
  const auto old_key = record(peer).server.server_public_key();
  const auto routed = rekey(*lane, c);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->response.code, code::kNoStream);
  // The same server key shows that the refused re-key left the session with the keys its client
  // already holds.
  EXPECT_EQ(record(peer).server.server_public_key(), old_key);
}

TEST_F(Responder, ABootstrapGoesOnlyToAnActiveSessionAndAFailedSendIsReported) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  const std::size_t sent = lane->host.sent.size();
  // First a generation the slot does not have, then the right generation under a lease: a
  // bootstrap needs an exact match and an active session.
  auto done = response::OfficialHandshakeResponder::send_bootstrap(lane->sessions(), lane->host,
                                                                   {peer.generation + 1, peer.slot, peer.source});
  EXPECT_EQ(done.code, code::kBootstrapTarget);
  ASSERT_TRUE(lane->lease(peer));
  done = response::OfficialHandshakeResponder::send_bootstrap(lane->sessions(), lane->host,
                                                              {peer.generation, peer.slot, peer.source});
  EXPECT_EQ(done.code, code::kBootstrapTarget);
  EXPECT_EQ(lane->host.sent.size(), sent);

  Client& d = client(2);
  auto routed = lane->handle(d.hello(), d.source);
  ASSERT_TRUE(routed);
  ASSERT_TRUE(d.take_challenge(last_sent().payload));
  // Switched on only after the challenge has gone out, which is why the two hellos are sent by
  // hand here. The failure then hits the bootstrap of an admission that is already made.
  lane->host.refuse_sends = true;
  routed = lane->handle(d.hello(), d.source);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->response.code, code::kSendFailed);
  EXPECT_EQ(routed->response.host_error,
            (qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, -9}));
  // The admission itself stands; its bootstrap can be re-sent.
  EXPECT_TRUE(lane->ticket_spent("ticket-2"));
  lane->host.refuse_sends = false;
  // The very same hello now finds its session and is answered as a retransmission. The spent
  // ticket does not stand in the way, and no wait applies because the bootstrap is still pending.
  routed = lane->handle(d.hello(), d.source);
  ASSERT_TRUE(routed && routed->response.sent());
  EXPECT_EQ(routed->response.sent_kind, kind::kBootstrapRetransmitted);
  EXPECT_TRUE(d.open_bootstrap(last_sent().payload));
}

}  // namespace
}  // namespace official_response_test
