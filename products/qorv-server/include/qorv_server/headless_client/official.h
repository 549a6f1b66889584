#pragma once
// OfficialHeadlessClient: `Skelvarn --client <host> <port> [name]
// --client-admission <ticket-file> <key-file>` joining an official server in
// the sealed "official-aead-v1" profile. It completes the official handshake
// (hello, address challenge, bootstrap), takes the sealed configuration and
// replication streams, reports its map status, keeps the session alive with
// heartbeats, sends the lobby scenario's commands and input frames, and
// reconnects by itself after five seconds of server silence. Its evidence
// goes to the log as one-line entries under "network".
//
// Conditions: joining (a pending handshake with the join ticket) ->
// established (bootstrap) -> reconnecting (5 s of silence; a pending
// handshake with the session token) -> established. Every error ends the
// client; it is not updated again. Secrets (ticket or token, private key,
// cookie, bootstrap key, session keys) are wiped through the host on every
// path that drops them, and by retire at shutdown.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_client_network/session/map_admission.h"
#include "qorv_client_network/session/official_handshake.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_server/headless_client/error.h"
#include "qorv_server/headless_client/lobby_acceptance.h"
#include "qorv_server/headless_client/reconciliation.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_server/launch.h"
#include "qorv_session/inbound_sequence_window.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
}

namespace qorv_server::headless_client {

// Where the two secrets of `--client-admission` are read.
inline constexpr std::string_view kJoinTicketLocator = "env:QORV_HEADLESS_CLIENT_JOIN_TICKET";
inline constexpr std::string_view kPacketKeyLocator = "env:QORV_HEADLESS_CLIENT_PACKET_KEY";

// What the official client is built from.
struct OfficialClientSetup {
  std::string server_host;  // a NetworkAddress text
  std::uint16_t server_port = 0;
  std::string client_name;  // at most 128 bytes
  // The map prepared locally; creation refuses without one.
  std::optional<qorv_protocol::MapOffer> local_map;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;
  bool pilot_metrics = false;  // launch flag 0x4: reconciliation telemetry
  std::optional<ScriptedPilotConfiguration> pilot;
  std::optional<launch::HeadlessLobbyScenario> lobby_scenario;
};

// The handshake in progress: the key that authenticates it (the packet key
// for a first join, the lost session's replacement bootstrap key for a
// reconnect) and the attempt (key pair, nonce, identity, cookie).
struct PendingOfficialHandshake {
  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> bootstrap_key{};
  qorv_client_network::session::OfficialClientHandshakeAttempt attempt;
};

// The established session: its keys and the envelope's send counter and
// receive window, the server's key share and the configuration windows.
struct OfficialHeadlessSession {
  OfficialHeadlessSession(qorv_session::OfficialPacketKeySchedule keys, const qorv_session::X25519PublicKey& server_key)
      : keys(std::move(keys)), server_key(server_key) {}

  qorv_session::OfficialPacketKeySchedule keys;
  qorv_session::X25519PublicKey server_key;
  qorv_session::OfficialSendCounter send_counter;
  qorv_session::OfficialReceiveWindow inbound;
  qorv_session::InboundSequenceWindow configuration_window;
  qorv_session::InboundSequenceWindow replication_window;
  std::uint32_t replication_floor = 0;
  std::uint32_t last_configuration_sequence = 0;
};

class OfficialHeadlessClient {
 public:
  // At most this many datagrams are taken per update.
  static constexpr std::size_t kPollsPerUpdate = 256;
  static constexpr float kSilenceSeconds = 5.0f;
  static constexpr float kHelloSeconds = 1.0f;
  static constexpr float kHeartbeatSeconds = 1.0f;
  static constexpr float kLobbyCommandSeconds = 0.5f;
  static constexpr float kMapStatusSeconds = 0.5f;

  // Checks the endpoint, name and local map (InvalidConfiguration), reads
  // and checks the join ticket and packet key (Official with its stage),
  // draws the nonce (Network), begins the first attempt ("begin handshake")
  // and creates the scripted pilot (its own error). The secret texts are
  // wiped before this returns, whatever the outcome.
  static std::expected<std::unique_ptr<OfficialHeadlessClient>, HeadlessClientError> try_new(
      qorv_host_api::ProductHost& host, const OfficialClientSetup& setup);
  ~OfficialHeadlessClient();
  OfficialHeadlessClient(const OfficialHeadlessClient&) = delete;
  OfficialHeadlessClient& operator=(const OfficialHeadlessClient&) = delete;

  // One frame with the frame time in seconds (negative or NaN counts as 0).
  HeadlessResult update(qorv_host_api::ProductHost& host, float dt);
  // "[network] client connected ..." once per session, when a player is
  // assigned.
  HeadlessResult announce_connected(qorv_host_api::ProductHost& host);
  // At shutdown: the reconciliation's "scene-retiring" line (when switched
  // on), the pilot's "final" line, then every secret still held wiped.
  void retire(qorv_host_api::ProductHost& host);

  // --- For tests ---
  bool joining() const { return pending_.has_value(); }
  bool established() const { return session_.has_value(); }
  const std::optional<PendingOfficialHandshake>& pending() const { return pending_; }
  const std::optional<qorv_protocol::ServerConfig>& configuration() const { return configuration_; }
  // Bootstraps that succeeded: 1 after the first, +1 after each reconnect.
  std::uint64_t generation() const { return generation_; }
  std::uint32_t handshake_sequence() const { return handshake_sequence_; }
  std::uint32_t control_sequence() const { return control_sequence_; }
  std::uint64_t rejected() const { return rejected_; }
  float hello_timer() const { return hello_timer_; }
  float silence_timer() const { return silence_timer_; }
  const qorv_client_network::replication::OfficialSnapshotReceiver& receiver() const { return *receiver_; }
  const HeadlessOwnerReconciliation& reconciliation() const { return reconciliation_; }

 private:
  OfficialHeadlessClient(const OfficialClientSetup& setup, const qorv_host_api::DatagramEndpoint& server,
                         PendingOfficialHandshake pending);

  std::uint32_t next_control_sequence();
  HeadlessResult receive(qorv_host_api::ProductHost& host);
  HeadlessResult take_datagram(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult take_sealed(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult take_configuration(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> plaintext);
  HeadlessResult take_replication(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> plaintext);
  HeadlessResult take_challenge(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult take_bootstrap(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult take_reset(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult count_rejection(qorv_host_api::ProductHost& host);
  HeadlessResult reconnect(qorv_host_api::ProductHost& host);
  HeadlessResult send_hello(qorv_host_api::ProductHost& host);
  HeadlessResult send_map_status(qorv_host_api::ProductHost& host, float dt);
  HeadlessResult send_lobby_command(qorv_host_api::ProductHost& host);
  HeadlessResult send_input(qorv_host_api::ProductHost& host, float dt);
  // Encodes, seals and sends one control message with the next control
  // sequence; an encoding or sealing failure is `step`'s.
  HeadlessResult send_control(qorv_host_api::ProductHost& host, const qorv_protocol::ClientControlPacket::Body& body,
                              std::string_view step);
  HeadlessResult send_sealed(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> plaintext,
                             std::string_view step);
  void reset_replication();
  void drop_pending(qorv_host_api::ProductHost& host);
  void drop_session(qorv_host_api::ProductHost& host);

  OfficialClientSetup setup_;
  qorv_host_api::DatagramEndpoint server_;
  std::optional<PendingOfficialHandshake> pending_;
  std::optional<OfficialHeadlessSession> session_;
  std::optional<qorv_protocol::ServerConfig> configuration_;
  std::uint64_t generation_ = 0;
  std::uint32_t handshake_sequence_ = 1;
  // The last control sequence used; the next message carries the one after.
  std::uint32_t control_sequence_ = 0;
  float hello_timer_ = 1.0f;
  float silence_timer_ = 0.0f;
  float heartbeat_timer_ = 0.0f;
  float lobby_timer_ = kLobbyCommandSeconds;
  std::uint64_t rejected_ = 0;
  // Announcement flags: connected line and the four stream lines.
  bool connected_logged_ = false;
  bool world_logged_ = false;
  bool projectile_logged_ = false;
  bool strategic_logged_ = false;
  bool lobby_logged_ = false;
  qorv_client_network::session::ClientMapAdmission admission_;
  qorv_protocol::InputFrameHistory history_;
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
  std::unique_ptr<qorv_host_api::ReceivedDatagram> received_;
  HeadlessOwnerReconciliation reconciliation_;
  std::optional<ScriptedPilot> pilot_;
  HeadlessLobbyAcceptance lobby_;
};

// The highest authoritative tick among the receiver's latest world frame,
// projectile frame and strategic state, each clamped to the largest signed
// 64-bit value; 0 when none is present. The acknowledgement sent with input.
std::uint64_t latest_snapshot_tick(const qorv_client_network::replication::OfficialSnapshotReceiver& receiver);

}  // namespace qorv_server::headless_client
