// The LAN discovery probe against a host with queued datagrams and recorded
// sends: when its queries leave and what they carry, which answers it logs
// and how, and the failures that end its update.
#include "qorv_server/headless_client/discovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lane_host.h"
#include "null_product_host.h"
#include "qorv_protocol/discovery_packet.h"

namespace discovery_test {
namespace {

using namespace qorv_server::headless_client;
namespace qp = qorv_protocol;

constexpr std::uint32_t kNonce = 0x04030201;  // the lane host's first four random bytes, little-endian

// Protocol 19 and this build id are the same values the probe puts in its own queries, so an
// unchanged advertisement logs as compatible=true. Tests copy it and alter one field at a time to
// get the other outcomes.
qp::DiscoveryAdvertisement advertisement(std::uint32_t nonce = kNonce) {
  return qp::DiscoveryAdvertisement{.sequence = 1,
                                    .nonce = nonce,
                                    .protocol_version = 19,
                                    .build_id = *qp::ProtocolText<64>::try_new("qorv-alpha-0.1.7-p18"),
                                    .server_id = *qp::ProtocolText<128>::try_new("lan-0123456789abcdef"),
                                    .server_name = *qp::ProtocolText<128>::try_new("Vortanis LAN War"),
                                    .join_port = 47071,
                                    .phase = *qp::ProtocolText<32>::try_new("lobby"),
                                    .arena_id = *qp::ProtocolText<128>::try_new("rift-crucible"),
                                    .arena_gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'a')),
                                    .human_players = 0,
                                    .max_players = 24};
}

// Copies the packet into a vector, the form the host's queue takes. A failed EXPECT does not stop
// the function, so the dereference below it relies on the advertisement being encodable.
std::vector<std::uint8_t> encoded(const qp::DiscoveryAdvertisement& answer) {
  const auto bytes = qp::DiscoveryPacketCodec::encode_advertisement(answer);
  EXPECT_TRUE(bytes);
  return {bytes->bytes().begin(), bytes->bytes().end()};
}

// The queries the host was asked to send, decoded.
std::vector<qp::DiscoveryQuery> queries(const server_test::LaneHost& host) {
  // Checks each recorded send on the way: it must go to the broadcast address on port 47070 and
  // decode as a query. One that doesn't decode is left out, so the callers' size checks fail as
  // well.
  std::vector<qp::DiscoveryQuery> out;
  for (const auto& sent : host.sent) {
    EXPECT_EQ(sent.address, "255.255.255.255");
    EXPECT_EQ(sent.port, 47070);
    const auto query = qp::DiscoveryPacketCodec::decode_query(sent.payload);
    EXPECT_TRUE(query);
    if (query) out.push_back(*query);
  }
  return out;
}

// Sends are counted after each group of time steps, so both a query that leaves early and one that
// leaves late show up.
TEST(HeadlessDiscovery, TheFirstQueryLeavesOnTheFirstUpdateThenOneEachSecond) {
  server_test::LaneHost host;
  auto probe = HeadlessDiscovery::try_new(host);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->nonce(), kNonce);
  ASSERT_TRUE(probe->update(host, 0.0f));
  ASSERT_EQ(queries(host).size(), 1u);
  // Nothing before a whole second has gathered; time that is no time
  // (negative, not a number) gathers nothing.
  for (const float dt : {0.5f, 0.49f, -3.0f, std::nanf("")}) ASSERT_TRUE(probe->update(host, dt));
  // 0.5 and 0.49 add up to 0.99. If -3 were added, the 0.01 below would not complete the second,
  // and a gathered NaN would make the timer useless for good.
  EXPECT_EQ(queries(host).size(), 1u);
  ASSERT_TRUE(probe->update(host, 0.01f));
  ASSERT_TRUE(probe->update(host, 1.0f));
  // A long frame sends one query, not one per second it covered.
  ASSERT_TRUE(probe->update(host, 5.0f));
  // Four in all: the one at time zero, the one completed by 0.01, the one after 1.0, and a single
  // one for the 5.0 frame.
  const auto sent = queries(host);
  ASSERT_EQ(sent.size(), 4u);
  for (std::uint32_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].sequence, i + 1);
    EXPECT_EQ(sent[i].nonce, kNonce);
    EXPECT_EQ(sent[i].protocol_version, 19);
    EXPECT_EQ(sent[i].build_id.as_str(), "qorv-alpha-0.1.7-p18");
  }
}

// The probe starts at the highest 32-bit sequence. Sending it makes the counter wrap to 0, which
// is passed over for 1, so the second query carries 1 and the probe then holds 2, the number of
// the next query.
TEST(HeadlessDiscovery, TheSequenceSkipsZeroWhenItWraps) {
  server_test::LaneHost host;
  HeadlessDiscovery probe(kNonce, 0xFFFFFFFFu);
  ASSERT_TRUE(probe.update(host, 0.0f));
  ASSERT_TRUE(probe.update(host, 1.0f));
  const auto sent = queries(host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sequence, 0xFFFFFFFFu);
  EXPECT_EQ(sent[1].sequence, 1u);
  EXPECT_EQ(probe.sequence(), 2u);
}

// Seven datagrams are queued and read in one update. Three are logged, in arrival order; a wrong
// nonce, a query, undecodable bytes and a source port of 0 each drop a datagram without failing
// the update.
TEST(HeadlessDiscovery, OnlyAdvertisementsThatEchoTheNonceAreLogged) {
  server_test::LaneHost host;
  HeadlessDiscovery probe(kNonce);
  // A different build or protocol does not hide the server. It is still logged, with
  // compatible=false, so each of the two differences gets its own datagram.
  qp::DiscoveryAdvertisement other_build = advertisement();
  other_build.build_id = *qp::ProtocolText<64>::try_new("qorv-alpha-0.1.6");
  qp::DiscoveryAdvertisement other_protocol = advertisement();
  other_protocol.protocol_version = 18;
  qp::DiscoveryQuery query;
  query.nonce = kNonce;
  const auto query_bytes = qp::DiscoveryPacketCodec::encode_query(query);
  ASSERT_TRUE(query_bytes);

  host.queue(encoded(advertisement()), 47071, "192.168.7.2");
  host.queue(encoded(advertisement(kNonce + 1)), 47071, "192.168.7.3");  // another probe's answer
  host.queue(query_bytes->bytes(), 47070, "192.168.7.4");                 // not an advertisement
  host.queue(std::vector<std::uint8_t>{0xff, 0x00}, 47070, "192.168.7.4");
  host.queue(encoded(advertisement()), 0, "192.168.7.5");  // no source to name
  host.queue(encoded(other_build), 40000, "10.0.0.9");
  host.queue(encoded(other_protocol), 40000, "10.0.0.10");
  ASSERT_TRUE(probe.update(host, 0.0f));
  EXPECT_EQ(host.messages("discovery"),
            (std::vector<std::string>{
                "[discovery] found id=lan-0123456789abcdef name=Vortanis LAN War endpoint=192.168.7.2:47071 "
                "arena=rift-crucible compatible=true",
                "[discovery] found id=lan-0123456789abcdef name=Vortanis LAN War endpoint=10.0.0.9:47071 "
                "arena=rift-crucible compatible=false",
                "[discovery] found id=lan-0123456789abcdef name=Vortanis LAN War endpoint=10.0.0.10:47071 "
                "arena=rift-crucible compatible=false",
            }));
  // Counts lines of every category, so the four dropped datagrams may not be reported under
  // another name either.
  EXPECT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(host.lines[0].level, 1u);
}

// Of 70 queued datagrams the first update takes 64 and leaves 6. The limit bounds the work of one
// update, and the rest stay queued instead of being lost.
TEST(HeadlessDiscovery, AtMostSixtyFourDatagramsAreTakenPerUpdate) {
  server_test::LaneHost host;
  HeadlessDiscovery probe(kNonce);
  for (int i = 0; i < 70; ++i) host.queue(encoded(advertisement()), 47071, "192.168.7.2");
  ASSERT_TRUE(probe.update(host, 0.0f));
  EXPECT_EQ(host.messages("discovery").size(), 64u);
  EXPECT_EQ(host.inbox.size(), 6u);
  // No time has passed, so no query is due, yet the remaining six are read: reading answers does
  // not depend on the query timer.
  ASSERT_TRUE(probe.update(host, 0.0f));
  EXPECT_EQ(host.messages("discovery").size(), 70u);
}

TEST(HeadlessDiscovery, FailuresEndTheUpdateWithTheirError) {
  using qorv_host_api::HostNetworkError;
  // Both sides use status -9 through error_text, so the comparison covers the whole error, kind
  // and detail, and not just its message.
  const HeadlessClientError network_rejected =
      HeadlessClientError::of(HeadlessClientErrorKind::Network, qorv_host_api::error_text({HostNetworkError::Kind::HostRejected, -9}));
  {
    SCOPED_TRACE("no random source");
    // try_new draws the nonce from the host's random bytes, so a host without them fails at
    // creation, before any update.
    qorv_game_product_testing::NullProductHost host;
    const auto probe = HeadlessDiscovery::try_new(host);
    ASSERT_FALSE(probe);
    EXPECT_EQ(message(probe.error()), "headless client network failed: network transport is unavailable");
  }
  {
    SCOPED_TRACE("refused send: no answer is read, the sequence stays");
    server_test::LaneHost host;
    host.refuse_sends_to = 47070;
    host.queue(encoded(advertisement()), 47071, "192.168.7.2");
    HeadlessDiscovery probe(kNonce);
    // The send comes before the reading. When it fails, the queued answer stays in the inbox and
    // the sequence stays 1, so the next attempt reuses that number and leaves no gap.
    EXPECT_EQ(probe.update(host, 0.0f), std::unexpected(network_rejected));
    EXPECT_EQ(probe.sequence(), 1u);
    EXPECT_EQ(host.inbox.size(), 1u);
  }
  {
    SCOPED_TRACE("failed poll");
    server_test::LaneHost host;
    // An inbox entry can carry an error in place of a datagram; the poll then returns it, and the
    // update must pass it on.
    host.inbox.push_back({.error = HostNetworkError{HostNetworkError::Kind::NotInitialized}});
    HeadlessDiscovery probe(kNonce);
    const auto updated = probe.update(host, 0.0f);
    ASSERT_FALSE(updated);
    EXPECT_EQ(message(updated.error()), "headless client network failed: network transport is not initialized");
  }
  {
    SCOPED_TRACE("refused line");
    server_test::LaneHost host;
    // The host refuses log writes with this status, and the same 7 must appear in the error's
    // text. A found server that can't be reported ends the update.
    host.refuse_logs = 7;
    host.queue(encoded(advertisement()), 47071, "192.168.7.2");
    HeadlessDiscovery probe(kNonce);
    const auto updated = probe.update(host, 0.0f);
    ASSERT_FALSE(updated);
    EXPECT_EQ(message(updated.error()), "headless client logging failed: HostRejected { status: 7 }");
  }
}

}  // namespace
}  // namespace discovery_test
