#pragma once
// TrustedHeadlessClient: `Skelvarn --client <host> <port> [name]` joining a
// trusted-LAN server in the plain "trusted-lan-v1" profile. Once per server
// update it advances its timers, drains its server's datagrams (server
// configuration, session reset, replication), answers with handshakes, map
// status, heartbeats, lobby commands, elimination acknowledgements and
// inputs, and leaves its evidence in the log through the reporters. Also
// `debug_controls`, the console's control text turned into pilot controls.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qorv_host_api/datagram_values.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_server/headless_client/error.h"
#include "qorv_server/headless_client/lobby_acceptance.h"
#include "qorv_server/headless_client/reconciliation.h"
#include "qorv_server/headless_client/replication.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_server/launch.h"
#include "qorv_session/inbound_sequence_window.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_protocol {
struct SessionResetPacket;
}
namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
struct ReplicationAcceptance;
}  // namespace qorv_client_network::replication

namespace qorv_server::headless_client {

inline constexpr std::uint32_t kProtocolVersion = static_cast<std::uint32_t>(qorv_protocol::kProtocolVersion);
inline constexpr std::string_view kBuildId = "qorv-alpha-0.1.7-p18";

// The console's control text: split at tab, line feed, form feed, carriage
// return, space and comma, lower-cased; unknown tokens ignored; the first
// listed direction of an axis wins.
HeadlessPilotControls debug_controls(std::string_view text);

// What the client is built from.
struct TrustedClientSetup {
  std::string server_host;  // a NetworkAddress text
  std::uint16_t server_port = 0;
  std::string client_name;  // 1..128 bytes
  qorv_protocol::MapOffer expected_map;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue;
  bool pilot_metrics = false;  // launch flag 0x4: reconciliation and assigned-ship evidence
  bool weapon_events = false;  // launch flag 0x200
  std::optional<ScriptedPilotConfiguration> pilot;
  std::optional<launch::HeadlessLobbyScenario> lobby_scenario;
};

// The pilot gate after a silence timeout.
enum class PilotGate : std::uint8_t { Open, WaitingNeutral, Rearm };

// The identity of a seat held by this client in a playing lobby.
struct SeatIdentity {
  qorv_protocol::SessionToken token;
  std::uint64_t generation = 0;
  std::uint8_t player = 0;
  bool operator==(const SeatIdentity&) const = default;
};

class TrustedHeadlessClient {
 public:
  // Checks the address, port and name, draws the handshake nonce and creates
  // the scripted pilot (its "armed" line); InvalidConfiguration, Network or
  // the pilot's error.
  static std::expected<std::unique_ptr<TrustedHeadlessClient>, HeadlessClientError> try_new(
      qorv_host_api::ProductHost& host, const TrustedClientSetup& setup);
  ~TrustedHeadlessClient();

  // One frame with the frame delta in seconds.
  HeadlessResult update(qorv_host_api::ProductHost& host, float dt);
  // Sends one handshake for the current nonce (resets the handshake timer).
  HeadlessResult send_handshake(qorv_host_api::ProductHost& host);
  // One input step: pilot (through the gate), sample, reconciliation, and
  // an input packet when a new frame started.
  HeadlessResult send_input_if_due(qorv_host_api::ProductHost& host, float dt);
  // The console's "net-input": true when an input packet went out.
  bool debug_submit_input(qorv_host_api::ProductHost& host, std::string_view address, std::uint16_t port,
                          std::string_view client_id, std::string_view control);
  // Whether `address` and `port` name this client's server.
  bool is_server(std::string_view address, std::uint16_t port) const;
  // At shutdown: the reconciliation's "scene-retiring" line (when switched
  // on), then the pilot's "final" line.
  void retire(qorv_host_api::ProductHost& host);

  void set_suspended(bool suspended) { suspended_ = suspended; }
  bool suspended() const { return suspended_; }

  // --- For tests and the debug exports ---
  const std::optional<qorv_protocol::ServerConfig>& session() const { return session_; }
  std::uint64_t generation() const { return generation_; }
  const qorv_protocol::HandshakeNonce& nonce() const { return nonce_; }
  std::uint32_t control_sequence() const { return control_sequence_; }
  std::uint32_t handshake_sequence() const { return handshake_sequence_; }
  float handshake_timer() const { return handshake_timer_; }
  PilotGate pilot_gate() const { return pilot_gate_; }
  bool reclaim_pending() const { return reclaim_pending_; }
  std::uint64_t stale_world_frames() const { return stale_world_frames_; }
  std::uint64_t dropped_sourceless() const { return dropped_sourceless_; }
  const ScriptedPilot* pilot() const { return pilot_ ? &*pilot_ : nullptr; }
  const HeadlessOwnerReconciliation& reconciliation() const { return reconciliation_; }
  const HeadlessLobbyAcceptance& lobby() const { return lobby_; }
  const qorv_client_network::replication::OfficialSnapshotReceiver& receiver() const { return *receiver_; }
  const qorv_host_api::DatagramEndpoint& server() const { return server_; }

 private:
  TrustedHeadlessClient(const TrustedClientSetup& setup, const qorv_host_api::DatagramEndpoint& server,
                        const qorv_protocol::HandshakeNonce& nonce);

  // The control sequence's current value, advanced past it (skipping 0).
  std::uint32_t take_control_sequence();
  // 16 bytes of the host's secure random source as a nonce (Network).
  static std::expected<qorv_protocol::HandshakeNonce, HeadlessClientError> draw_nonce(
      qorv_host_api::ProductHost& host);

  // The datagram intake and the three kinds it tells apart.
  HeadlessResult receive(qorv_host_api::ProductHost& host);
  HeadlessResult take_configuration(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  HeadlessResult take_session_reset(qorv_host_api::ProductHost& host, const qorv_protocol::SessionResetPacket& reset);
  HeadlessResult take_replication(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  // Whether the reporters took the accepted packet (a failed report drops
  // it); the update's own failures as errors.
  std::expected<bool, HeadlessClientError> report_accepted(
      qorv_host_api::ProductHost& host, const qorv_client_network::replication::ReplicationAcceptance& accepted);
  HeadlessResult log_roster_stable(qorv_host_api::ProductHost& host);
  // Empties everything replicated and moves the window's floor to `floor`.
  void reset_replication(std::uint32_t floor);

  HeadlessResult time_out(qorv_host_api::ProductHost& host);
  HeadlessResult send_map_status(qorv_host_api::ProductHost& host);
  HeadlessResult lobby_step(qorv_host_api::ProductHost& host);
  HeadlessResult send_elimination_acknowledgement(qorv_host_api::ProductHost& host, bool heartbeat_due);
  HeadlessResult send_control(qorv_host_api::ProductHost& host, const qorv_protocol::ClientControlPacket::Body& body);
  // Composes an "input" packet of `frames` and sends it.
  HeadlessResult send_input(qorv_host_api::ProductHost& host, std::span<const qorv_protocol::InputFrame> frames);
  // The pilot's step through the gate.
  std::expected<HeadlessPilotControls, HeadlessClientError> pilot_controls(qorv_host_api::ProductHost& host,
                                                                           std::uint8_t player, float dt);

  TrustedClientSetup setup_;
  qorv_host_api::DatagramEndpoint server_;
  qorv_protocol::HandshakeNonce nonce_;
  std::uint32_t handshake_sequence_ = 1;
  std::uint32_t control_sequence_ = 2;
  float handshake_timer_ = 1.0f;
  float silence_timer_ = 0.0f;
  float map_status_timer_ = 0.5f;
  float heartbeat_timer_ = 0.0f;
  float lobby_timer_ = 0.5f;
  std::optional<qorv_protocol::ServerConfig> session_;
  std::uint32_t last_configuration_sequence_ = 0;
  // Shared by the session's configurations and replication packets.
  qorv_session::InboundSequenceWindow window_;
  std::uint64_t generation_ = 0;
  std::optional<qorv_protocol::SessionToken> last_session_token_;
  std::optional<qorv_protocol::SessionToken> reconnect_token_;
  std::optional<SeatIdentity> seat_marker_;
  std::optional<SeatIdentity> retained_reclaim_;
  bool reclaim_pending_ = false;
  bool connected_logged_ = false;
  bool roster_stable_logged_ = false;
  std::uint64_t stale_world_frames_ = 0;
  std::uint64_t dropped_sourceless_ = 0;
  // An elimination packet was taken since the last acknowledgement, and the
  // pair that acknowledgement carried.
  bool elimination_taken_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> acknowledged_pair_sent_;
  qorv_protocol::InputFrameHistory history_;
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
  // The one receive slot, reused for every datagram.
  std::unique_ptr<qorv_host_api::ReceivedDatagram> received_;
  HeadlessClientReplication replication_;
  HeadlessAssignedShipEvidence evidence_;
  HeadlessOwnerReconciliation reconciliation_;
  std::optional<ScriptedPilot> pilot_;
  PilotGate pilot_gate_ = PilotGate::Open;
  HeadlessLobbyAcceptance lobby_;
  bool suspended_ = false;
};

}  // namespace qorv_server::headless_client
