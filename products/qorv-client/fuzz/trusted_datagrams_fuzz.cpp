// Datagram sequences into the trusted endpoint and into accept_trusted. The
// input is a list of records: one flag byte, a two-byte little-endian length
// and that many bytes (cut at 1,400). Flag bit 0 sends the record from
// another address; bit 1 puts a configuration answering the client's current
// nonce before it; bits 2 to 7 are the frame time in 60ths of a second.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorv_client/network/network.h"
#include "qorv_client_network/replication/receiver.h"
#include "support/client_host.h"
#include "support/scripted_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace net = qorv_client::network;
  namespace cn = qorv_client_network;
  client_test::ClientHost host;
  net::RenderedClientNetwork network;
  const auto config = cn::RenderedNetworkConfig::trusted_direct(
      *qorv_host_api::NetworkAddress::try_new("10.0.0.2"), 47070, *cn::PlayerName::from_str("fuzz"));
  if (!network.configure(host, config, std::nullopt)) return 0;
  auto receiver = std::make_unique<cn::replication::OfficialSnapshotReceiver>();
  const auto configuration = client_network_test::config();
  qorv_session::InboundSequenceWindow window;

  std::size_t at = 0;
  std::uint32_t config_sequence = 1;
  while (at + 3 <= size) {
    const std::uint8_t flags = data[at];
    std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
    at += 3;
    if (length > size - at) length = size - at;
    if (length > qorv_host_api::kDatagramReceiveCapacity) length = qorv_host_api::kDatagramReceiveCapacity;
    const std::span<const std::uint8_t> datagram(data + at, length);
    at += length;

    (void)receiver->accept_trusted(configuration, window, datagram);
    if (flags & 2) {
      const auto* client = network.trusted();
      if (client) {
        host.queue(client_test::config_answer(client->session_token(),
                                              {.sequence = config_sequence++,
                                               .admission = qorv_protocol::MapAdmission::Admitted,
                                               .player = 1}));
      }
    }
    if (!datagram.empty()) host.queue(datagram, (flags & 1) ? "10.0.0.9" : "10.0.0.2");
    network.pending_commands().local_input.flight.vertical_thrust = (flags & 4) != 0;
    if (!network.update(host, static_cast<float>(flags >> 2) / 60.0f)) break;
    while (network.events().pop_front()) {
    }
    host.sent.clear();
  }
  return 0;
}
