#pragma once
// TrustedRenderedClient: the desktop client's session with a trusted-LAN or
// direct-connect server, in plain CBOR datagrams. This is the client's record
// and its four per-frame sends; the frame that drives it (receiving,
// configurations, resets, re-handshakes, heartbeats) is
// RenderedClientNetwork::update.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "qorv_client/network/commands.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/network_values.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/session_reset_reason.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_client::network {

class RenderedClientNetwork;

// Why a send or the client's creation failed.
struct TrustedClientFailure {
  enum class Kind : std::uint8_t { Transport, Codec, InputHistory, InputComposer };
  Kind kind = Kind::Transport;
  // Transport: the host's error.
  qorv_host_api::HostNetworkError transport{qorv_host_api::HostNetworkError::Kind::Unavailable};
};

// The established session: absent while the client handshakes.
struct TrustedSession {
  qorv_protocol::ServerConfig config;
  qorv_session::InboundSequenceWindow window;
  qorv_protocol::InputFrameHistory history;
  float silence_seconds = 0.0f;
  float heartbeat_seconds = 0.0f;
  float lobby_seconds = 0.5f;
  std::optional<veva_varu::InlineText<33>> preferred_ship_frame;
  // The latest readiness asked for and not yet sent.
  std::optional<bool> ready;
  // 0 team A, 1 team B, 2 none.
  std::uint8_t preferred_team = 2;
};

class TrustedRenderedClient {
 public:
  // Draws the first handshake nonce; a failing draw is a transport failure.
  static std::expected<std::unique_ptr<TrustedRenderedClient>, TrustedClientFailure> try_new(
      qorv_host_api::DatagramTransport& host, const qorv_host_api::DatagramEndpoint& server,
      std::optional<qorv_protocol::RequestedSession> requested_session,
      std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);

  // A new nonce, the handshake timer at 1.0 so the hello leaves at once, and
  // the next client sequence as the handshake's. Nothing changes when the
  // draw fails.
  std::expected<void, TrustedClientFailure> begin_handshake_with_host(qorv_host_api::DatagramTransport& host);

  // Whether a "map-status" went out.
  std::expected<bool, TrustedClientFailure> send_map_status(qorv_host_api::DatagramTransport& host,
                                                            const RenderedNetworkCommands& commands);
  std::expected<void, TrustedClientFailure> send_lobby_command(qorv_host_api::DatagramTransport& host,
                                                               const RenderedNetworkCommands& commands);
  // An "elimination-ack" goes out only when an elimination packet was taken
  // since the last one, the acknowledged pair moved, or `heartbeat_due`
  // (once a second): one every frame would outrun the server's per-source
  // limit. Whether one went out.
  std::expected<bool, TrustedClientFailure> send_elimination_acknowledgement(qorv_host_api::DatagramTransport& host,
                                                                             bool heartbeat_due);
  // The number of input frames sent.
  std::expected<std::uint64_t, TrustedClientFailure> send_input(qorv_host_api::DatagramTransport& host,
                                                                const RenderedNetworkCommands& commands, float delta);

  bool established() const { return session_.has_value(); }
  const std::optional<TrustedSession>& session() const { return session_; }
  const qorv_protocol::HandshakeNonce& session_token() const { return token_; }
  std::uint64_t established_sessions() const { return established_sessions_; }
  std::uint32_t next_client_sequence() const { return next_sequence_; }
  std::uint32_t handshake_sequence() const { return handshake_sequence_; }
  float handshake_seconds() const { return handshake_seconds_; }
  const std::optional<qorv_protocol::SessionToken>& reconnect_token() const { return reconnect_token_; }
  std::optional<qorv_protocol::SessionResetReason> reset_reason() const { return reset_reason_; }
  const qorv_client_network::replication::OfficialSnapshotReceiver& receiver() const { return *receiver_; }
  const qorv_host_api::DatagramEndpoint& server() const { return server_; }

  // For tests: the sequence the next control or input packet takes.
  void set_next_client_sequence(std::uint32_t sequence) { next_sequence_ = sequence; }

 private:
  friend class RenderedClientNetwork;
  TrustedRenderedClient(const qorv_host_api::DatagramEndpoint& server, const qorv_protocol::HandshakeNonce& token)
      : server_(server), token_(token) {}

  // The current next client sequence, advanced past it (skipping 0).
  std::uint32_t take_sequence();
  std::expected<void, TrustedClientFailure> send_control(qorv_host_api::DatagramTransport& host,
                                                         const qorv_protocol::ClientControlPacket::Body& body);

  qorv_host_api::DatagramEndpoint server_;
  qorv_protocol::HandshakeNonce token_;
  std::optional<TrustedSession> session_;
  // Made once with the client and reset for each new session.
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_ =
      std::make_unique<qorv_client_network::replication::OfficialSnapshotReceiver>();
  std::uint64_t established_sessions_ = 0;
  std::uint32_t next_sequence_ = 2;
  std::uint32_t handshake_sequence_ = 1;
  float handshake_seconds_ = 1.0f;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue_;
  std::optional<qorv_protocol::SessionToken> reconnect_token_;
  std::optional<qorv_protocol::SessionResetReason> reset_reason_;
  std::optional<qorv_protocol::RequestedSession> requested_session_;
  // The acknowledgement pacing.
  bool elimination_taken_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> acknowledged_pair_sent_;
};

}  // namespace qorv_client::network
