// A LAN join over real UDP on loopback, scripted message by message: the
// client speaks through the host's datagram transport, the server through a
// plain socket. Each side decodes what the other encoded.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "lan_fixtures.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_testing/loopback_socket.h"

namespace lan_exchange_test {
namespace {

using namespace lan_fixtures;
using qorv_host_api::DatagramEndpoint;
using qorv_host_api::DatagramPoll;
using qorv_host_api::ReceivedDatagram;

std::string as_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The client's end: the logic's view of the host transport, bound to
// 127.0.0.1 on a port the system chooses.
class Client {
 public:
  Client() : host_(std::move(*qorv_entry_abi::RawProductHost::read(qorv_native::network_services_table().data()))) {
    bound_ = host_.initialize_transport({"127.0.0.1", 0}).has_value();
  }
  ~Client() { host_.shutdown_transport(); }

  bool bound() const { return bound_; }

  bool send(std::uint16_t port, std::span<const std::uint8_t> payload) {
    return host_.send_datagram(*DatagramEndpoint::try_new("127.0.0.1", port), payload).has_value();
  }

  // The next datagram, waiting at most two seconds.
  std::optional<std::string> receive() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto polled = host_.poll_datagram(received_);
      if (!polled) return std::nullopt;
      if (*polled == DatagramPoll::Received) return as_string(received_.payload());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

 private:
  qorv_entry_abi::RawProductHost host_;
  ReceivedDatagram received_;
  bool bound_ = false;
};

TEST(LanExchange, DiscoveryHandshakeAndConfigurationOverLoopback) {
  const qorv_testing::LoopbackSocket server;
  ASSERT_TRUE(server.bound());
  Client client;
  ASSERT_TRUE(client.bound());

  // 1. The client asks who is there.
  const DiscoveryQuery query{.sequence = 1, .nonce = 0x5EED'F00D};
  ASSERT_TRUE(client.send(server.port(), DiscoveryPacketCodec::encode_query(query)->bytes()));
  const auto query_datagram = server.receive();
  ASSERT_TRUE(query_datagram);
  const auto received_query = DiscoveryPacketCodec::decode_query(as_bytes(query_datagram->first));
  ASSERT_TRUE(received_query) << debug_string(received_query.error());
  EXPECT_EQ(*received_query, query);
  const std::uint16_t client_port = query_datagram->second;

  // 2. The server answers with its nonce echoed and a LAN HTTP offer.
  const MapOffer served_offer = offer(lan_http_fields());
  DiscoveryAdvertisement advertisement = lan_fixtures::advertisement(received_query->nonce);
  advertisement.join_port = server.port();
  advertisement.map_offer = served_offer;
  ASSERT_TRUE(
      server.send_to(client_port, as_string(DiscoveryPacketCodec::encode_advertisement(advertisement)->bytes())));
  const auto advertisement_datagram = client.receive();
  ASSERT_TRUE(advertisement_datagram);
  const auto received_advertisement = DiscoveryPacketCodec::decode_advertisement(as_bytes(*advertisement_datagram));
  ASSERT_TRUE(received_advertisement) << debug_string(received_advertisement.error());
  EXPECT_EQ(received_advertisement->nonce, query.nonce);
  ASSERT_TRUE(received_advertisement->map_offer);
  EXPECT_EQ(received_advertisement->map_offer->fields().transfer_policy, MapTransferPolicy::LanHttpV1);

  // 3. The client joins with a trusted handshake at the advertised port.
  TrustedHandshakePacket handshake = lan_fixtures::handshake();
  handshake.nonce = value_of<HandshakeNonce>("00000000000000000000000000c0ffee");
  handshake.preferred_team = value_of<ProtocolText<32>>("CROWN");
  ASSERT_TRUE(client.send(received_advertisement->join_port, TrustedHandshakePacketCodec::encode(handshake)->bytes()));
  const auto handshake_datagram = server.receive();
  ASSERT_TRUE(handshake_datagram);
  const auto handshake_bytes = as_bytes(handshake_datagram->first);
  EXPECT_EQ(client_packet_kind::inspect(handshake_bytes), ClientPacketKind::Handshake);
  const auto received_handshake = TrustedHandshakePacketCodec::decode(handshake_bytes);
  ASSERT_TRUE(received_handshake) << debug_string(received_handshake.error());
  EXPECT_EQ(*received_handshake, handshake);

  // 4. The server configures the session with the same offer, answering the
  //    handshake's nonce.
  auto fields = config_fields();
  fields.nonce = received_handshake->nonce;
  fields.map_offer = served_offer;
  fields.assigned_player_id = 0;
  fields.phase = value_of<ProtocolText<32>>("lobby");
  const ServerConfig first = lan_fixtures::config(fields);
  ASSERT_TRUE(server.send_to(client_port, as_string(ServerConfigPacketCodec::encode(first)->bytes())));
  const auto config_datagram = client.receive();
  ASSERT_TRUE(config_datagram);
  EXPECT_EQ(ServerConfigPacketCodec::has_message_kind(as_bytes(*config_datagram)), true);
  const auto received_config = ServerConfigPacketCodec::decode(as_bytes(*config_datagram));
  ASSERT_TRUE(received_config) << debug_string(received_config.error());
  EXPECT_EQ(*received_config, first);
  EXPECT_EQ(received_config->fields().nonce, handshake.nonce);
  ASSERT_TRUE(received_config->fields().map_offer);
  EXPECT_TRUE(received_advertisement->map_offer->same_map_as(*received_config->fields().map_offer));

  // 5. The next configuration differs only in sequence, phase and tick rate:
  //    the client keeps its replication state.
  fields.sequence = 8;
  fields.phase = value_of<ProtocolText<32>>("active");
  fields.tick_rate = 60;
  ASSERT_TRUE(
      server.send_to(client_port, as_string(ServerConfigPacketCodec::encode(lan_fixtures::config(fields))->bytes())));
  const auto next_datagram = client.receive();
  ASSERT_TRUE(next_datagram);
  const auto next_config = ServerConfigPacketCodec::decode(as_bytes(*next_datagram));
  ASSERT_TRUE(next_config) << debug_string(next_config.error());
  EXPECT_EQ(next_config->fields().sequence, 8u);
  EXPECT_TRUE(received_config->shares_replication_epoch_with(*next_config));
}

}  // namespace

}  // namespace lan_exchange_test
