// LAN discovery over a scripted host: the query cadence, the answers kept
// and how servers age out of the list.
#include <gtest/gtest.h>

#include <cstring>

#include "qorv_client/network/network.h"
#include "qorv_protocol/discovery_packet.h"
#include "support/client_host.h"

namespace discovery_test {
namespace {

using namespace client_test;
namespace net = qorv_client::network;
namespace cn = qorv_client_network;
namespace qp = qorv_protocol;
using Bytes = std::vector<std::uint8_t>;

class Discovery : public ::testing::Test {
 protected:
  // Also called by hand in AServerOnThisMachineKeepsItsLanAddress, where configuring again starts
  // a new discovery with an empty list.
  void SetUp() override { ASSERT_TRUE(network.configure(host, cn::RenderedNetworkConfig::lan_discovery(), std::nullopt)); }

  // Time in these tests moves only through the delta. A failed assertion in this helper ends the
  // helper itself; the calling test continues.
  void update(float delta) { ASSERT_TRUE(network.update(host, delta)); }
  // Each decoded result is dereferenced, so the packets from `from` on must all be valid queries.
  // A complete round contributes two entries, broadcast first and loopback second.
  std::vector<qp::DiscoveryQuery> queries(std::size_t from = 0) const {
    std::vector<qp::DiscoveryQuery> out;
    for (std::size_t i = from; i < host.sent.size(); ++i) out.push_back(*qp::DiscoveryPacketCodec::decode_query(host.sent[i].payload));
    return out;
  }
  // The answer of `server_id` to the newest query (or the given nonce).
  Bytes answer(const std::string& server_id, std::uint16_t join_port = 47070, std::optional<std::uint32_t> nonce = {}) {
    // At least one query must have been sent even when a nonce is given, because the argument of
    // value_or is evaluated in either case.
    qp::DiscoveryAdvertisement ad{.nonce = nonce.value_or(queries().back().nonce),
                                  .build_id = *qp::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p18"),
                                  .server_id = *qp::ProtocolText<128>::try_new(server_id),
                                  .server_name = *qp::ProtocolText<128>::try_new("LAN " + server_id),
                                  .join_port = join_port,
                                  .phase = *qp::ProtocolText<32>::try_new("lobby"),
                                  .arena_id = *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  .arena_gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'c')),
                                  .human_players = 1,
                                  .max_players = 12};
    const auto encoded = qp::DiscoveryPacketCodec::encode_advertisement(ad);
    return Bytes(encoded->bytes().begin(), encoded->bytes().end());
  }
  // Valid only while the network is in discovery mode, which SetUp establishes.
  const std::vector<net::RenderedLanServer>& servers() const { return network.discovery()->servers; }

  ClientHost host;
  net::RenderedClientNetwork network;
};

TEST_F(Discovery, QueriesGoToBroadcastAndLoopbackOnceASecond) {
  update(0.0f);
  ASSERT_EQ(host.sent.size(), 2u) << "the first update queries at once";
  EXPECT_EQ(host.sent[0].address, "255.255.255.255");
  EXPECT_EQ(host.sent[1].address, "127.0.0.1");
  EXPECT_EQ(host.sent[0].port, 47070);
  EXPECT_EQ(queries()[0].sequence, 1u);
  // Both packets of a round carry the same nonce, so an answer counts no matter which of the two
  // reached the server.
  EXPECT_EQ(queries()[0].nonce, queries()[1].nonce);

  update(0.9f);
  EXPECT_EQ(host.sent.size(), 2u);
  // 0.9 + 2.5 = 3.4 s have built up. One query leaves, the whole seconds are dropped and the
  // remaining 0.4 s count towards the next query.
  update(2.5f);
  ASSERT_EQ(host.sent.size(), 4u) << "a backlog still sends one query";
  EXPECT_EQ(queries()[2].sequence, 2u);
  EXPECT_NEAR(network.discovery()->query_seconds, 0.4f, 1e-5f);

  // A failed broadcast (no route off the machine) is ignored.
  host.refuse_sends_to = "255.255.255.255";
  // 0.4 + 0.6 reaches the full second, so a round is due. Only the loopback packet is recorded,
  // which takes the total from four to five.
  update(0.6f);
  ASSERT_EQ(host.sent.size(), 5u);
  EXPECT_EQ(host.sent.back().address, "127.0.0.1");

  const auto nan = network.update(host, std::numeric_limits<float>::quiet_NaN());
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error(), net::error_code::kDiscovery);
  host.refuse_random = true;
  // The second that has passed makes a query due, and without random numbers it cannot get a
  // nonce.
  const auto no_nonce = network.update(host, 1.0f);
  ASSERT_FALSE(no_nonce);
  EXPECT_EQ(no_nonce.error(), net::error_code::kDiscovery);
}

TEST_F(Discovery, AnswersAreListedRefreshedAndAgedOut) {
  update(0.0f);
  host.queue(answer("alpha", 47100), "192.168.1.20", 47070);
  host.queue(answer("beta"), "192.168.1.21", 47070);
  host.queue(answer("stranger", 47070, 12345), "192.168.1.22", 47070);  // not one of our queries
  update(0.0f);
  ASSERT_EQ(servers().size(), 2u);
  EXPECT_EQ(servers()[0].join.address().as_str(), "192.168.1.20");
  // The address comes from the sender of the datagram, but the port comes from the advertisement:
  // 47100, not the 47070 it was sent from.
  EXPECT_EQ(servers()[0].join.port(), 47100);
  EXPECT_EQ(servers()[1].advertisement.server_id.as_str(), "beta");

  // Beta keeps answering, alpha falls silent: it leaves when its age reaches 3.5 s.
  for (int i = 0; i < 3; ++i) {
    // The answer is queued after the update, so the next update reads it. Alpha was last heard at
    // time zero and is 3.0 s old when the loop ends.
    update(1.0f);
    host.queue(answer("beta"), "192.168.1.21", 47070);
  }
  // Alpha is now 3.4 s old and stays; the next 0.1 s brings it to the limit of 3.5 s.
  update(0.4f);
  EXPECT_EQ(servers().size(), 2u);
  update(0.1f);
  ASSERT_EQ(servers().size(), 1u);
  EXPECT_EQ(servers()[0].advertisement.server_id.as_str(), "beta");
}

TEST_F(Discovery, OnlyRecentQueriesCountAndTheListHoldsSixtyFour) {
  update(0.0f);
  const std::uint32_t oldest = queries().back().nonce;
  // Four more queries leave, which makes the first one the fifth newest and pushes its nonce out
  // of those still accepted.
  for (int i = 0; i < 4; ++i) update(1.0f);
  host.queue(answer("late", 47070, oldest), "192.168.1.30", 47070);
  update(0.0f);
  EXPECT_TRUE(servers().empty()) << "an answer to a query older than the last four";

  for (int i = 0; i < 65; ++i) host.queue(answer("server-" + std::to_string(i)), "192.168.2." + std::to_string(i), 47070);
  update(0.0f);
  ASSERT_EQ(servers().size(), 64u);
  // A full list refuses newcomers instead of replacing older entries: the answers arrive in order,
  // so server-64 is the one left out.
  EXPECT_EQ(servers().back().advertisement.server_id.as_str(), "server-63");
}

TEST_F(Discovery, AServerOnThisMachineKeepsItsLanAddress) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    const char* listed;
  };
  // An address on the network wins over a loopback one in either order. When both are of the same
  // sort, the later answer wins, as with the server that moved from .5 to .6.
  const Case cases[] = {
      {"loopback first, then the LAN answer", "127.0.0.1", "192.168.1.5", "192.168.1.5"},
      {"the LAN answer first, then loopback", "192.168.1.5", "127.0.0.1", "192.168.1.5"},
      {"IPv6 loopback", "192.168.1.5", "::1", "192.168.1.5"},
      {"a server that moved", "192.168.1.5", "192.168.1.6", "192.168.1.6"},
      {"loopback only", "127.0.0.1", "127.0.1.1", "127.0.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = ClientHost();
    SetUp();
    // Sends the first query, whose nonce the queued answers have to repeat.
    update(0.0f);
    host.queue(answer("self"), c.first, 47070);
    update(0.5f);
    host.queue(answer("self"), c.second, 47070);
    update(0.5f);
    ASSERT_EQ(servers().size(), 1u);
    EXPECT_EQ(servers()[0].join.address().as_str(), c.listed);
    // The second answer resets the age even where its address was not adopted, so a server heard
    // only over loopback stays listed under its LAN address.
    EXPECT_EQ(servers()[0].age, 0.0f);
  }
  EXPECT_TRUE(net::is_loopback_address("127.0.0.1"));
  EXPECT_FALSE(net::is_loopback_address("127"));
  // The test is made on the text of the address, and an IPv4 loopback address in its IPv6-mapped
  // form does not count.
  EXPECT_FALSE(net::is_loopback_address("::ffff:127.0.0.1"));
}

}  // namespace

}  // namespace discovery_test
