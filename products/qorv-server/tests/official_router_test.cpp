// The official handshake router, the receive pump's step for a hello, over
// the real host's packet crypto and a real admission record: hellos built as
// the game's client builds them go in, the answers the responder sends come
// out, and the client opens them with its own keys. What the router drops
// sends nothing at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "handshake_lane.h"
#include "qorv_protocol/session_reset_reason.h"

namespace official_router_test {
namespace {

using namespace handshake_lane;
namespace code = response::response_code;
namespace kind = response::sent_kind;
namespace form = response::answer_form;

class Router : public LaneTest {};

TEST_F(Router, AClientIsChallengedThenAdmittedAndOpensItsBootstrap) {
  Client& c = client(1);
  auto routed = lane->handle(c.hello(), c.source);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->head, (response::OfficialHandshakeAnswerHead{form::kAddressChallenge, 0, 0, 0}));
  EXPECT_EQ(routed->response.sent_kind, kind::kAddressChallenge);
  EXPECT_EQ(last_sent().to, c.source);
  ASSERT_TRUE(c.take_challenge(last_sent().payload)) << "the challenge's proof verifies under the ticket's key";
  EXPECT_EQ(lane->sessions().active_count(), 0u) << "a challenge keeps nothing";

  routed = lane->handle(c.hello(), c.source);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->head.form, form::kRoute);
  EXPECT_EQ(routed->head.route_kind, response::route_kind::kFresh);
  ASSERT_TRUE(routed->response.sent());
  EXPECT_EQ(routed->response.sent_kind, kind::kFreshAdmitted);
  EXPECT_EQ(last_sent().to, c.source);
  const auto config = c.open_bootstrap(last_sent().payload);
  ASSERT_TRUE(config);

  const auto* peer = lane->sessions().peers().find(routed->response.generation, routed->response.slot);
  ASSERT_NE(peer, nullptr);
  const auto& fields = config->fields();
  EXPECT_EQ(fields.client_id.as_str(), "client-1");
  EXPECT_EQ(fields.nonce, c.nonce());
  EXPECT_EQ(fields.session_token, lane->sessions().session(peer->generation, peer->slot)->session_token());
  EXPECT_EQ(fields.assigned_player_id, peer->player_slot);
  EXPECT_EQ(fields.elimination_epoch, 7);
  EXPECT_EQ(fields.elimination_cursor, 3);
  EXPECT_TRUE(lane->ticket_spent("ticket-1"));
  // The new player's elimination stream starts at the journal's end, and the
  // slot's ingress record is its own.
  const auto& cursor = lane->ingress->elimination_cursor(peer->slot);
  EXPECT_TRUE(cursor.belongs_to(peer->generation, peer->slot, peer->player_slot));
  EXPECT_EQ(cursor.epoch, 7u);
  EXPECT_EQ(cursor.last_delivered, 3u);
  EXPECT_EQ(lane->ingress->input_state(peer->slot).owner,
            (qs::IngressOwner{true, peer->generation, peer->slot, peer->player_slot}));
}

// The admitting hello, repeated before the client has opened a sealed
// packet, re-sends the same bootstrap free of charge; once a sealed packet
// has opened the session no longer holds the ticket's key, and the same
// hello is a second use of a spent ticket.
TEST_F(Router, ARepeatedHelloGetsItsBootstrapUntilTheFirstSealedPacketOpens) {
  Client& c = client(1);
  const auto peer = join(*lane, c);
  const auto server_key = c.server_key();
  auto& record = *lane->sessions().established(peer.generation, peer.slot);

  auto routed = lane->handle(c.hello(), c.source);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->head,
            (response::OfficialHandshakeAnswerHead{form::kRoute, response::route_kind::kBootstrapRetransmission,
                                                   peer.generation, peer.slot}));
  ASSERT_TRUE(routed->response.sent());
  EXPECT_TRUE(c.open_bootstrap(last_sent().payload));
  EXPECT_EQ(c.server_key(), server_key);
  EXPECT_EQ(record.accepted_messages, 0u) << "not charged";
  EXPECT_EQ(record.message_bucket, qs::kMessageBucketCapacity);

  // What the pump does when the client's first sealed packet opens.
  record.server.retire_admission_packet_key(lane->host);
  const std::size_t sent = lane->host.sent.size();
  EXPECT_FALSE(lane->handle(c.hello(), c.source));
  EXPECT_EQ(lane->host.sent.size(), sent);
  EXPECT_EQ(lane->sessions().active_count(), 1u);
}

// A token hello from another address than the session's is dropped once
// the guard has authenticated it; for a session under a reconnect lease the
// same hello reconnects it from the new address.
TEST_F(Router, ATokenHelloFromElsewhereReconnectsOnlyALeasedSession) {
  for (const bool leased : {false, true}) {
    SCOPED_TRACE(leased ? "leased" : "active");
    Client& c = client(leased ? 2 : 1);
    const auto peer = join(*lane, c);
    if (leased) {
      ASSERT_TRUE(lane->lease(peer));
    }
    const auto old_source = c.source;
    c.source = DatagramSourceKey::of("192.0.2." + std::to_string(leased ? 20 : 10), 52000);
    c.next_handshake();
    c.use_token();
    // The new address is challenged first, as any address is.
    auto routed = lane->handle(c.hello(), c.source);
    ASSERT_TRUE(routed);
    ASSERT_EQ(routed->head.form, form::kAddressChallenge);
    ASSERT_TRUE(c.take_challenge(last_sent().payload));

    const std::size_t sent = lane->host.sent.size();
    routed = lane->handle(c.hello(), c.source);
    const auto* entry = lane->sessions().peers().find(peer.generation, peer.slot);
    ASSERT_NE(entry, nullptr);
    if (!leased) {
      EXPECT_FALSE(routed);
      EXPECT_EQ(lane->host.sent.size(), sent);
      EXPECT_EQ(entry->source, old_source);
      continue;
    }
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->head.route_kind, response::route_kind::kReconnect);
    ASSERT_TRUE(routed->response.sent());
    EXPECT_EQ(routed->response.sent_kind, kind::kReconnected);
    EXPECT_EQ(last_sent().to, c.source);
    EXPECT_TRUE(c.open_bootstrap(last_sent().payload));
    EXPECT_EQ(entry->state, qs::OfficialPeerState::Active);
    EXPECT_EQ(entry->source, c.source);
  }
}

// A refreshed client re-sending its refresh hello before its first sealed
// packet gets the refreshed bootstrap again; the session stays as the
// refresh left it.
TEST_F(Router, ARepeatedRefreshHelloGetsTheRefreshedBootstrap) {
  Client& c = client(1);
  join(*lane, c);
  auto routed = rekey(*lane, c);
  ASSERT_TRUE(routed && routed->response.sent());
  ASSERT_TRUE(c.open_bootstrap(last_sent().payload));
  const auto token = c.token();
  const auto server_key = c.server_key();

  routed = lane->handle(c.hello(), c.source);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->head.route_kind, response::route_kind::kBootstrapRetransmission);
  ASSERT_TRUE(routed->response.sent());
  ASSERT_TRUE(c.open_bootstrap(last_sent().payload));
  EXPECT_EQ(c.token(), token);
  EXPECT_EQ(c.server_key(), server_key);
}

// Of the guard's refusals only a ship catalogue mismatch is answered (with a
// proved "BUILD_MISMATCH" reset); the rest, and whatever the router cannot
// read or place, send nothing.
TEST_F(Router, OnlyACatalogueMismatchOfTheRefusalsIsAnswered) {
  lane.reset();
  lane = std::make_unique<Lane>(qp::ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Client& c = client(1);
  const auto routed = handshake(*lane, c);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->head.form, form::kBuildMismatchReset);
  ASSERT_TRUE(routed->response.sent());
  const auto reset = qp::SessionResetPacketCodec::decode(last_sent().payload);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->reason, qp::SessionResetReason::BuildMismatch);
  EXPECT_EQ(reset->nonce, c.nonce());
  const auto proof = qorv_session::SessionResetProof::authenticate(lane->real, c.packet_key(), c.nonce(),
                                                                   qp::SessionResetReason::BuildMismatch);
  ASSERT_TRUE(reset->server_proof);
  EXPECT_EQ(reset->server_proof->as_str(), proof->as_str());
  EXPECT_FALSE(lane->ticket_spent("ticket-1"));

  struct Row {
    std::string name;
    std::function<Bytes(Lane&, Client&)> datagram;
  };
  const std::vector<Row> rows = {
      {"a proof over another nonce",
       [](Lane&, Client& d) {
         d.wrong_proof = true;
         return d.hello();
       }},
      {"not a hello",
       [](Lane&, Client&) {
         return Bytes{0x9F, 0x61, 0x78, 0xFF};
       }},
      {"a clock before the lane's admission",
       [](Lane& l, Client& d) {
         l.host.now = kAdmittedAt - 1;
         return d.hello();
       }},
      {"a token no session holds",
       [](Lane&, Client& d) {
         d.present_token(*qp::SessionToken::try_new(std::string(32, '9')));
         return d.hello();
       }},
  };
  int n = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Client& d = client(++n);
    d.catalogue = qp::ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto challenged = lane->handle(d.hello(), d.source);
    ASSERT_TRUE(challenged);
    ASSERT_TRUE(d.take_challenge(last_sent().payload));
    const Bytes datagram = row.datagram(*lane, d);
    const std::size_t sent = lane->host.sent.size();
    EXPECT_FALSE(lane->handle(datagram, d.source));
    EXPECT_EQ(lane->host.sent.size(), sent);
    lane->host.now = kAdmittedAt + 1'000'000'000;
  }
  EXPECT_EQ(lane->sessions().active_count(), 0u);
}

}  // namespace
}  // namespace official_router_test
