/*
 * The readers walk the host's sent list from a given index and decode each payload directly, with
 * no keys involved. A test can note the list's size, run a step, and then read just the packets
 * that step produced. In the other direction, the nonce of a decoded hello goes into an answer,
 * whose bytes the test queues as the next incoming datagram.
 */
#pragma once
// The server side of the endpoint tests: reads what the client sent and
// writes the configurations and resets a trusted server would answer with.
#include <optional>
#include <string>
#include <vector>

#include "client_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_protocol/trusted_handshake_packet.h"
#include "support/replication_packets.h"

namespace client_test {

namespace qp = qorv_protocol;
using client_network_test::Bytes;

// Stricter than the readers below: `value()` throws if a payload has no known kind. One kind is
// returned per packet, so entry i belongs to `sent[from + i]`.
inline std::vector<qp::ClientPacketKind> kinds_sent(const ClientHost& host, std::size_t from = 0) {
  std::vector<qp::ClientPacketKind> kinds;
  for (std::size_t i = from; i < host.sent.size(); ++i) {
    kinds.push_back(qp::client_packet_kind::inspect(host.sent[i].payload).value());
  }
  return kinds;
}

// Packets that do not decode as a hello are skipped, so positions in the result need not match
// those in `sent`. The two readers below work the same way.
inline std::vector<qp::TrustedHandshakePacket> hellos_sent(const ClientHost& host, std::size_t from = 0) {
  std::vector<qp::TrustedHandshakePacket> hellos;
  for (std::size_t i = from; i < host.sent.size(); ++i) {
    if (auto hello = qp::TrustedHandshakePacketCodec::decode(host.sent[i].payload)) hellos.push_back(*hello);
  }
  return hellos;
}

inline std::vector<qp::ClientControlPacket> controls_sent(const ClientHost& host, std::size_t from = 0) {
  std::vector<qp::ClientControlPacket> controls;
  for (std::size_t i = from; i < host.sent.size(); ++i) {
    if (auto control = qp::ClientControlPacketCodec::decode(host.sent[i].payload)) controls.push_back(*control);
  }
  return controls;
}

inline std::vector<qp::InputMessage> inputs_sent(const ClientHost& host, std::size_t from = 0) {
  std::vector<qp::InputMessage> inputs;
  for (std::size_t i = from; i < host.sent.size(); ++i) {
    if (auto input = qp::InputPacketCodec::decode(host.sent[i].payload)) inputs.push_back(*input);
  }
  return inputs;
}

// The defaults describe a session still waiting in the lobby with no player assigned, so a test
// names only what differs. The texts are views and must outlive the call that uses them.
struct ConfigAnswer {
  std::string_view session = client_network_test::kToken;
  std::uint32_t sequence = 1;
  qp::MapAdmission admission = qp::MapAdmission::Pending;
  std::string_view phase = "lobby";
  std::optional<std::uint8_t> player;
  std::optional<qp::ShipCatalogueIdentity> ship_catalogue;
  std::int64_t elimination_epoch = 1;
  std::int64_t elimination_cursor = 0;
};

// The configuration answering the hello whose nonce is `nonce`.
inline Bytes config_answer(const qp::HandshakeNonce& nonce, const ConfigAnswer& answer = {}) {
  auto fields = client_network_test::config_fields(answer.session, answer.sequence);
  fields.nonce = nonce;
  fields.map_admission = answer.admission;
  // The phase must fit 32 characters, and the finished fields must pass `ServerConfig::try_new`;
  // both results are dereferenced unchecked.
  fields.phase = *qp::ProtocolText<32>::try_new(answer.phase);
  fields.assigned_player_id = answer.player;
  fields.ship_catalogue = answer.ship_catalogue;
  fields.elimination_epoch = answer.elimination_epoch;
  fields.elimination_cursor = answer.elimination_cursor;
  const auto encoded = qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields));
  return client_network_test::bytes_of(*encoded);
}

// The two empty values leave out the server proof and the recovery hint.
inline Bytes reset_answer(const qp::HandshakeNonce& nonce, qp::SessionResetReason reason, std::uint32_t sequence = 1) {
  const qp::SessionResetPacket reset{sequence, nonce, reason, std::nullopt, std::nullopt};
  return client_network_test::bytes_of(*qp::SessionResetPacketCodec::encode(reset));
}

}  // namespace client_test
