// The trusted endpoint on the host's real UDP transport, with a plain
// loopback socket playing the server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qorv_client/network/network.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_testing/loopback_socket.h"
#include "support/scripted_server.h"

namespace loopback_server_test {
namespace {

namespace net = qorv_client::network;
namespace cn = qorv_client_network;
namespace qp = qorv_protocol;
using client_network_test::Bytes;

class LoopbackServer : public ::testing::Test {
 protected:
  // A fatal failure in here skips the test body, but TearDown still runs, which is why it checks
  // the host again before using it.
  void SetUp() override {
    ASSERT_TRUE(host);
    ASSERT_TRUE(server.bound());
    const auto config = cn::RenderedNetworkConfig::trusted_direct(*qorv_host_api::NetworkAddress::try_new("127.0.0.1"),
                                                                  server.port(), *cn::PlayerName::from_str("pilot"));
    ASSERT_TRUE(network.configure(*host, config, std::nullopt));
  }
  void TearDown() override {
    if (host) host->shutdown_transport();
  }

  // The next datagram the client sent, and remembers the client's port.
  Bytes next_from_client() {
    // If nothing arrives, the result is empty and the remembered port stays as it was; the callers
    // notice when decoding the empty packet fails.
    const auto received = server.receive(5000);
    if (!received) return {};
    client_port = received->second;
    return Bytes(received->first.begin(), received->first.end());
  }
  // Needs an earlier next_from_client: until a datagram has been received, the client's port is
  // still zero.
  void send_to_client(const Bytes& bytes) {
    ASSERT_TRUE(server.send_to(client_port, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  // Updates until `done` holds; a bound only keeps a broken run from hanging.
  template <typename Done>
  bool update_until(Done&& done) {
    // At most 1000 rounds with a 2 ms pause each, so at least two seconds of real time before
    // giving up. The client meanwhile sees 1/60 s per round, up to about 16.7 s. A failing update
    // ends the loop early.
    for (int i = 0; i < 1000; ++i) {
      if (!network.update(*host, 1.0f / 60.0f)) return false;
      if (done()) return true;
      // The datagrams cross a real socket, so the loop has to give them time to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  const net::TrustedRenderedClient& client() { return *network.trusted(); }

  // Must stay declared before `host`: members are initialized in declaration order, and the host
  // is read from this table.
  qorv_entry_abi::HostServicesTableV1 table = qorv_native::network_services_table();
  std::expected<qorv_entry_abi::RawProductHost, std::uint32_t> host = qorv_entry_abi::RawProductHost::read(table.data());
  qorv_testing::LoopbackSocket server;
  std::uint16_t client_port = 0;
  net::RenderedClientNetwork network;
};

TEST_F(LoopbackServer, TheFirstControlPacketCarriesSequenceTwo) {
  ASSERT_TRUE(network.update(*host, 0.0f));
  const auto hello = qp::TrustedHandshakePacketCodec::decode(next_from_client());
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->sequence, 1u);
  // The answer repeats the hello's nonce, which ties it to this handshake.
  send_to_client(client_test::config_answer(hello->nonce));
  ASSERT_TRUE(update_until([&] { return client().established(); }));

  // Planting a map status gives the next update a control packet to send without a real map being
  // involved.
  network.pending_commands().map_status =
      net::MapStatusReport{qp::MapStatusKind::Verified, qp::MapStatusReason::None,
                           *qp::Sha256Digest::try_new(std::string(64, 'a')),
                           *qp::Sha256Digest::try_new(std::string(64, 'b'))};
  const auto sent = network.update(*host, 1.0f / 60.0f);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
  const auto control = qp::ClientControlPacketCodec::decode(next_from_client());
  ASSERT_TRUE(control);
  // The hello and the control packets share one counter: the hello took 1, so the first control
  // packet gets 2.
  EXPECT_EQ(control->header.sequence, 2u);
  // The token is now the one from the server's answer. During the handshake the client used the
  // nonce of its hello in that place.
  EXPECT_EQ(control->header.session_token.as_str(), client_network_test::kToken);
}

TEST_F(LoopbackServer, ServerFullWhileHandshakingSendsAFreshHelloInTheSameUpdate) {
  ASSERT_TRUE(network.update(*host, 0.0f));
  const auto hello = qp::TrustedHandshakePacketCodec::decode(next_from_client());
  ASSERT_TRUE(hello);
  send_to_client(client_test::reset_answer(hello->nonce, qp::SessionResetReason::ServerFull));
  // While handshaking, the session token equals the nonce of the latest hello, so a changed token
  // shows that the reset was read and a new attempt began.
  ASSERT_TRUE(update_until([&] { return !(client().session_token() == hello->nonce); }));
  EXPECT_EQ(client().handshake_seconds(), 0.0f) << "the new hello left in the update that read the reset";
  const auto again = qp::TrustedHandshakePacketCodec::decode(next_from_client());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->nonce, client().session_token());
  EXPECT_NE(again->nonce, hello->nonce);
  // The server never granted a session, so there is none to resume and the hello carries no
  // reconnect token.
  EXPECT_FALSE(again->reconnect_token);
  // A new attempt draws a new nonce but does not restart the sequence: the first hello was 1, this
  // one is 2.
  EXPECT_EQ(again->sequence, 2u);
}

}  // namespace

}  // namespace loopback_server_test
