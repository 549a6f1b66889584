#pragma once
// The client's end of an established official session as official-probe
// join keeps it: the keys, the server's bootstrap key, the current server
// configuration, the envelope window of sealed server packets, the windows
// over the "sequence" of replication and of elimination packets, the client
// packet sequence, and a replication receiver that follows the elimination
// stream.
// It seals control packets and sorts what the server sends.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client_handshake.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_session/inbound_sequence_window.h"
#include "qorv_session/official_packet.h"

namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
}

namespace official_probe {

// What one datagram turned out to be, for an established session.
struct ServerPacket {
  enum class Kind : std::uint8_t {
    Dropped = 0,        // did not open, or opened and did not decode
    Configuration = 1,  // a newer configuration, now the session's
    StaleConfiguration = 2,  // a configuration that opened but was refused (older, foreign, replayed)
    Replication = 3,    // a replication packet that decoded
  };
  Kind kind = Kind::Dropped;
  // Replication: its kind and "sequence"; whether the session's receiver
  // took it (its token, window and assembler rules).
  qorv_protocol::ServerReplicationPacketKind replication = qorv_protocol::ServerReplicationPacketKind::WorldFrame;
  std::uint32_t sequence = 0;
  bool received = false;
  // Configuration: whether it started a new replication epoch.
  bool new_epoch = false;
  // Replication: the newest client sequence the server had accepted (every
  // kind but the lobby's carries it).
  std::optional<std::uint32_t> ack{};
};

class ProbeSession {
 public:
  // The session of an opened bootstrap, with its configuration as the first
  // and fresh windows (so a bootstrap sent again opens, as a configuration
  // that is not newer). Client packets continue after `hello_sequence` (the
  // admitting hello's).
  ProbeSession(OpenedBootstrap bootstrap, std::uint32_t hello_sequence);
  ~ProbeSession();
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  // One control packet with the next client packet sequence, this session's
  // client id and token, sealed under the client-to-server key.
  std::expected<qorv_session::SealedOfficialPacket, std::string> seal(qorv_host_api::PacketCrypto& host,
                                                                      const qorv_protocol::ClientControlPacket::Body& body);
  // An "input" of one frame numbered `frame` with no control held, with the
  // next client packet sequence and this session's client id and token,
  // sealed under the client-to-server key.
  std::expected<qorv_session::SealedOfficialPacket, std::string> seal_input(qorv_host_api::PacketCrypto& host,
                                                                            std::uint64_t frame);
  // A heartbeat whose header and envelope name `token` instead of ours,
  // sealed under our key: what a server must not take for this session.
  std::expected<qorv_session::SealedOfficialPacket, std::string> seal_foreign_heartbeat(
      qorv_host_api::PacketCrypto& host, const qorv_protocol::SessionToken& token);

  // Opens and sorts one datagram from the server: a bootstrap header must
  // carry the server key of the establishment; everything else is a
  // server-to-client packet bound to our token. Plaintexts are wiped.
  ServerPacket receive(qorv_host_api::PacketCrypto& host, std::span<const std::uint8_t> datagram);

  const qorv_protocol::ServerConfig& config() const { return config_; }
  // The pair an elimination acknowledgement carries; epoch 0 until known.
  std::int64_t elimination_epoch() const;
  std::int64_t acknowledged_elimination() const;
  // The sequence the next control packet will carry.
  std::uint32_t next_client_sequence() const { return next_client_sequence_; }

  // Wipes the session keys.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  // The control packet of `body` with `token` in its header and envelope.
  std::expected<qorv_session::SealedOfficialPacket, std::string> seal_bound(
      qorv_host_api::PacketCrypto& host, const qorv_protocol::SessionToken& token,
      const qorv_protocol::ClientControlPacket::Body& body);
  // `plaintext` sealed under the client-to-server key, bound to `token`;
  // `failure` when it does not seal.
  std::expected<qorv_session::SealedOfficialPacket, std::string> seal_plaintext(
      qorv_host_api::PacketCrypto& host, const qorv_protocol::SessionToken& token,
      std::span<const std::uint8_t> plaintext, std::string_view failure);
  ServerPacket take_configuration(qorv_host_api::PacketCrypto& host, std::span<const std::uint8_t> plaintext);
  ServerPacket take_replication(std::span<const std::uint8_t> plaintext);
  std::uint32_t take_client_sequence();

  qorv_session::OfficialPacketKeySchedule keys_;
  qorv_session::X25519PublicKey server_key_;
  qorv_protocol::ServerConfig config_;
  qorv_session::OfficialReceiveWindow envelope_window_;
  qorv_session::OfficialSendCounter send_counter_;
  // Replication "sequence" windows: one for the world, projectile,
  // strategic and lobby packets, one for the elimination packets (the
  // server's two counters); configurations go by their own sequence.
  qorv_session::InboundSequenceWindow replication_window_;
  qorv_session::InboundSequenceWindow elimination_window_;
  std::uint32_t last_config_sequence_ = 0;
  std::uint32_t next_client_sequence_ = 2;
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
};

}  // namespace official_probe
