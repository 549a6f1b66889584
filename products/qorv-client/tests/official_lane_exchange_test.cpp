// The official client against the server's real admission in-process: its
// hellos go through the server's router and responder (ticket authority,
// handshake guard, session table), and what the server sends comes back to
// the client, until the bootstrap reply establishes the session; then a
// silent server makes it reconnect under the session's token.
#include <gtest/gtest.h>

#include "handshake_lane.h"
#include "qorv_client/network/official.h"
#include "support/official_server.h"

namespace official_lane_exchange_test {
namespace {

namespace net = qorv_client::network;
namespace cn = qorv_client_network;
namespace qp = qorv_protocol;
namespace tw = qorv_server::admission::ticket_wire;
namespace response = qorv_server::session::official_response;
using qorv_server::source_admission::DatagramSourceKey;

class OfficialLaneExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = tw::derive_packet_key(lane.real, official_lane_bench::ticket_key(), ticket);
    ASSERT_TRUE(key);
    std::ranges::copy(key->bytes(), packet_key.begin());
    key->retire(lane.real);
    auto made = net::OfficialRenderedClient::try_new(
        host, *qorv_host_api::DatagramEndpoint::try_new("10.0.0.2", 47070), qp::RequestedSession::try_new("Pilot"),
        ticket, packet_key, 0, 0, std::nullopt);
    ASSERT_TRUE(made);
    client = std::move(*made);
  }
  void TearDown() override {
    if (client) client->retire_state(host);
    lane.real.cleanse_secret(packet_key);
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  // One client frame, then every datagram it sent goes through the server's
  // router and every answer back to the client.
  void frame(float delta) {
    const std::size_t from = host.sent.size();
    const auto result = client->update(host, events, {}, delta);
    ASSERT_TRUE(result) << net::error_text(result.error());
    for (std::size_t i = from; i < host.sent.size(); ++i) {
      const std::size_t answered = lane.host.sent.size();
      const auto routed = lane.handle(host.sent[i].payload, source);
      if (routed && routed->response.sent_kind) sent_kinds.push_back(*routed->response.sent_kind);
      for (std::size_t j = answered; j < lane.host.sent.size(); ++j) host.queue(lane.host.sent[j].payload);
    }
  }

  session_test::UnretiredSecretWatch watch;
  handshake_lane::Lane lane;
  client_test::OfficialClientHost host;
  const std::string ticket = official_lane_bench::mint_ticket(1, "Pilot");
  std::array<std::uint8_t, 32> packet_key{};
  const DatagramSourceKey source = DatagramSourceKey::of("198.51.100.1", 41001);
  cn::RenderedNetworkEventQueue events;
  // What the server sent for each hello it answered (response::sent_kind).
  std::vector<std::uint8_t> sent_kinds;
  std::unique_ptr<net::OfficialRenderedClient> client;
};

TEST_F(OfficialLaneExchange, TheRealServerAdmitsAndReKeysTheClient) {
  // Hello, the server's challenge, the hello with its cookie, the bootstrap.
  for (int i = 0; i < 4 && client->state() != net::OfficialClientState::Established; ++i) frame(0.0f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Established);
  EXPECT_EQ(sent_kinds, (std::vector<std::uint8_t>{response::sent_kind::kAddressChallenge,
                                                    response::sent_kind::kFreshAdmitted}));
  EXPECT_EQ(client->recovery().attempts(), 0u) << "the recovery is cleared at establishment";
  const auto& fields = client->session()->config.fields();
  ASSERT_TRUE(fields.assigned_player_id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.pop_front()->kind, cn::RenderedNetworkEventKind::Configuration);

  // The server stays silent: the client gives the session up and presents
  // its token under the replacement bootstrap key; the server re-keys it.
  sent_kinds.clear();
  lane.host.now += 6'000'000'000;
  for (int i = 0; i < 30 && client->state() != net::OfficialClientState::Reconnecting; ++i) frame(0.25f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Reconnecting);
  for (int i = 0; i < 6 && client->state() != net::OfficialClientState::Established; ++i) frame(0.0f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Established) << "the reconnect was not admitted";
  EXPECT_EQ(client->established_sessions(), 2u);
  EXPECT_EQ(sent_kinds, (std::vector<std::uint8_t>{response::sent_kind::kAddressChallenge,
                                                    response::sent_kind::kRefreshed}));
}

}  // namespace
}  // namespace official_lane_exchange_test
