#pragma once
// OfficialRenderedClient: the desktop client's sealed session with one
// official server. It owns the secure bootstrap (hello, address challenge,
// key agreement, the server's first configuration), the sealed traffic of
// the established session, the reconnect after the server falls silent, the
// authenticated session resets, and the terminal failure once the attempt
// budget is spent. The endpoint calls update once per frame on the main
// thread; what the game product must see goes into the endpoint's event
// queue. Every secret (ticket or token, private key, cookie, bootstrap key,
// session keys) is wiped through the host on every path that drops it;
// retire_state wipes what is left.
//
// States: bootstrapping -> established (bootstrap reply) | failed (budget
// spent) | ended (authenticated reset, "sc" mismatch); established ->
// reconnecting (5 s of silence); reconnecting -> established | failed |
// ended.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "qorv_client/network/commands.h"
#include "qorv_client/network/recovery.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_client_network/rendered_network_event_queue.h"
#include "qorv_client_network/session/official_handshake.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/network_values.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_protocol/input_frame_history.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_session/inbound_sequence_window.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "veva_varu/inline_text.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_client_network::replication {
class OfficialSnapshotReceiver;
}

namespace qorv_client::network {

// Why try_new or update failed. The caller reports it as its own failure and
// keeps the client as it was at that point.
struct OfficialClientFailure {
  enum class Kind : std::uint8_t {
    Transport,       // the host's secure random source
    EventQueue,      // the event queue refused a push
    InputHistory,    // InputFrameHistory::sample refused the delta
    HandshakeValue,  // an identity, key share or proof text a handshake type refuses; the join ticket
    Codec,           // a hello does not encode
    StepFailed,      // one of the fixed step labels ("begin handshake", "seal heartbeat", ...)
  };
  Kind kind = Kind::StepFailed;
  qorv_host_api::HostNetworkError transport{qorv_host_api::HostNetworkError::Kind::Unavailable};  // Transport
  qorv_client_network::EventPushResult event = qorv_client_network::EventPushResult::Full;      // EventQueue
  qorv_protocol::InputFrameHistoryError input = qorv_protocol::InputFrameHistoryError::NonFiniteDelta;
  qorv_protocol::ProtocolCodecError codec{};  // Codec
  std::string_view step;                      // StepFailed: static text

  static OfficialClientFailure of(Kind kind) {
    OfficialClientFailure failure;
    failure.kind = kind;
    return failure;
  }
};

// The fixed English text: "official client step failed: seal heartbeat", ...
std::string error_text(const OfficialClientFailure& failure);

enum class OfficialClientState : std::uint8_t { Bootstrapping, Established, Reconnecting, Failed, Ended };

// "bootstrapping", "established", "reconnecting", "failed", "ended".
std::string_view state_name(OfficialClientState state);

// The handshake in progress: the key that authenticates it (the
// configuration's packet key for the first bootstrap, the lost session's
// replacement bootstrap key for a reconnect), the attempt, and the phase (0:
// a hello is due or was sent; 1: a challenge was just answered and the hello
// with its cookie leaves at once).
struct PendingOfficialHandshake {
  std::array<std::uint8_t, qorv_client_network::kPacketKeyBytes> bootstrap_key{};
  qorv_client_network::session::OfficialClientHandshakeAttempt attempt;
  std::uint8_t phase = 0;
};

// The established session.
struct OfficialSession {
  // A session of an opened bootstrap: fresh windows and timers, lobby
  // spacing 0.5 s so the first lobby command leaves at once.
  OfficialSession(qorv_session::OfficialPacketKeySchedule keys, const qorv_session::X25519PublicKey& server_key,
                  const qorv_protocol::ServerConfig& config, std::uint32_t hello_sequence)
      : keys(std::move(keys)),
        server_key(server_key),
        config(config),
        last_config_sequence(config.fields().sequence),
        last_client_sequence(hello_sequence) {}

  // The three keys: client to server, server to client, replacement bootstrap.
  qorv_session::OfficialPacketKeySchedule keys;
  qorv_session::X25519PublicKey server_key;
  qorv_protocol::ServerConfig config;
  qorv_protocol::InputFrameHistory history;
  // The envelope window of sealed server packets.
  qorv_session::OfficialReceiveWindow inbound;
  // The server numbers its replication packets and its elimination packets
  // with two counters (and its configurations with a third): one window per
  // counter, each with the floor of the current replication epoch.
  qorv_session::InboundSequenceWindow replication_window;
  qorv_session::InboundSequenceWindow elimination_window;
  std::uint32_t replication_floor = 0;
  std::uint32_t elimination_floor = 0;
  qorv_session::OfficialSendCounter send_counter;
  std::uint32_t last_config_sequence = 0;
  // The last client packet sequence used: the admitting hello's at first,
  // advanced (skipping 0) before each heartbeat, map status, lobby command,
  // elimination acknowledgement and input.
  std::uint32_t last_client_sequence = 1;
  // Lobby values waiting for the next lobby command; the newest wins.
  std::optional<veva_varu::InlineText<33>> preferred_ship_frame;
  std::optional<bool> ready;
  std::optional<std::uint8_t> preferred_team;  // 0 team A, 1 team B
  float silence_seconds = 0.0f;
  float heartbeat_seconds = 0.0f;
  float lobby_seconds = 0.5f;
  bool first_heartbeat_logged = false;
  // Elimination acknowledgement pacing: news since the last one, and the
  // pair it carried.
  bool elimination_news = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> acknowledged_pair_sent;
};

class OfficialRenderedClient {
 public:
  static constexpr std::size_t kMaxPolls = 256;
  static constexpr float kSilenceSeconds = 5.0f;
  static constexpr float kHeartbeatSeconds = 1.0f;
  static constexpr float kLobbySpacingSeconds = 0.5f;
  // An admitted session is shown degraded after this much silence.
  static constexpr float kDegradedAfterSeconds = 3.0f;

  // Checks the ticket (an admission identity: 32 to 768 bytes, no white
  // space), draws the nonce and begins the first attempt with a copy of the
  // packet key as its bootstrap key. Nothing secret is left behind on a
  // failure. The configuration's two carried values are kept for the
  // statistics, not read.
  static std::expected<std::unique_ptr<OfficialRenderedClient>, OfficialClientFailure> try_new(
      qorv_host_api::ProductHost& host, const qorv_host_api::DatagramEndpoint& server,
      const std::optional<qorv_protocol::RequestedSession>& requested_session, std::string_view join_ticket,
      std::span<const std::uint8_t, qorv_client_network::kPacketKeyBytes> packet_key, std::uint64_t first,
      std::uint64_t second, std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue);

  ~OfficialRenderedClient();
  OfficialRenderedClient(const OfficialRenderedClient&) = delete;
  OfficialRenderedClient& operator=(const OfficialRenderedClient&) = delete;

  struct FrameResult {
    bool map_status_sent = false;
    // Input frames carried by this update's input packet (0 when none left).
    std::uint64_t input_frames = 0;
  };
  // One frame: timers, receiving (at most 256 polls, none while the queue
  // holds 256 events), silence recovery, hellos, sealed sends. `delta` is
  // the frame time in seconds the input history samples; `link_seconds` the
  // wall time the timers follow (negative or NaN counts as 0 for either).
  // Failed polls and sends are counted (transport_errors), not failures:
  // the link's silence judges the server.
  std::expected<FrameResult, OfficialClientFailure> update(qorv_host_api::ProductHost& host,
                                                          qorv_client_network::RenderedNetworkEventQueue& events,
                                                          const RenderedNetworkCommands& commands, float delta,
                                                          float link_seconds);
  std::expected<FrameResult, OfficialClientFailure> update(qorv_host_api::ProductHost& host,
                                                          qorv_client_network::RenderedNetworkEventQueue& events,
                                                          const RenderedNetworkCommands& commands, float delta) {
    return update(host, events, commands, delta, delta);
  }

  // The endpoint's health: official, its statistics, the reset reason, and
  // the link state by the session's silence and admission.
  RenderedNetworkHealth health() const;
  // Wipes every secret of the attempt and the session through the host and
  // leaves the client without either.
  void retire_state(qorv_host_api::ProductHost& host);

  OfficialClientState state() const;
  const std::optional<OfficialSession>& session() const { return session_; }
  const std::optional<PendingOfficialHandshake>& pending() const { return pending_; }
  const OfficialRecovery& recovery() const { return recovery_; }
  const qorv_client_network::replication::OfficialSnapshotReceiver& receiver() const { return *receiver_; }
  std::optional<std::string_view> reset_reason() const { return reset_reason_; }
  // Bootstraps that succeeded: the session's generation.
  std::uint64_t established_sessions() const { return established_sessions_; }
  std::uint32_t hello_sequence() const { return hello_sequence_; }
  float resend_seconds() const { return resend_seconds_; }
  // Polls and sends the host failed.
  std::uint64_t transport_errors() const { return transport_errors_; }

 private:
  OfficialRenderedClient(const qorv_host_api::DatagramEndpoint& server, std::uint64_t first, std::uint64_t second);

  using Result = std::expected<void, OfficialClientFailure>;
  void advance_timers(float delta);
  Result receive(qorv_host_api::ProductHost& host, qorv_client_network::RenderedNetworkEventQueue& events);
  Result take_datagram(qorv_host_api::ProductHost& host, qorv_client_network::RenderedNetworkEventQueue& events,
                       std::span<const std::uint8_t> datagram);
  Result take_sealed(qorv_host_api::ProductHost& host, qorv_client_network::RenderedNetworkEventQueue& events,
                     std::span<const std::uint8_t> datagram);
  Result take_configuration(qorv_host_api::ProductHost& host, qorv_client_network::RenderedNetworkEventQueue& events,
                            std::span<const std::uint8_t> plaintext);
  Result take_replication(qorv_client_network::RenderedNetworkEventQueue& events,
                          std::span<const std::uint8_t> plaintext);
  void take_challenge(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  Result take_reset(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> datagram);
  Result take_bootstrap(qorv_host_api::ProductHost& host, qorv_client_network::RenderedNetworkEventQueue& events,
                        std::span<const std::uint8_t> datagram);
  Result recover_from_silence(qorv_host_api::ProductHost& host);
  Result send_hello(qorv_host_api::ProductHost& host);
  Result send_sealed(qorv_host_api::ProductHost& host, const RenderedNetworkCommands& commands, float delta,
                     FrameResult& result);
  // Seals and sends one control packet with the next client sequence;
  // whether the host sent it. A codec or seal failure is `step`'s failure.
  std::expected<bool, OfficialClientFailure> send_control(qorv_host_api::ProductHost& host,
                                                          const qorv_protocol::ClientControlPacket::Body& body,
                                                          std::string_view step);
  Result send_input(qorv_host_api::ProductHost& host, const RenderedNetworkCommands& commands, float delta,
                    FrameResult& result);
  Result push_configuration(qorv_client_network::RenderedNetworkEventQueue& events);
  // Ends the attempt without a session: the reason is kept, the recovery
  // cleared, the pending handshake retired.
  void end(qorv_host_api::ProductHost& host, std::string_view reason);
  void drop_pending(qorv_host_api::ProductHost& host);
  void drop_session(qorv_host_api::ProductHost& host);
  void count_transport_error();

  qorv_host_api::DatagramEndpoint server_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  std::optional<OfficialSession> session_;
  // Made once with the client and reset for each new session.
  std::unique_ptr<qorv_client_network::replication::OfficialSnapshotReceiver> receiver_;
  OfficialRecovery recovery_;
  std::optional<PendingOfficialHandshake> pending_;
  std::optional<std::string_view> reset_reason_;
  std::uint64_t established_sessions_ = 0;
  std::uint32_t hello_sequence_ = 1;
  float resend_seconds_ = 0.0f;
  std::optional<qorv_protocol::ShipCatalogueIdentity> ship_catalogue_;
  std::optional<qorv_protocol::RequestedSession> requested_session_;
  std::uint64_t transport_errors_ = 0;
  // The datagram slot the receive loop polls into.
  std::unique_ptr<qorv_host_api::ReceivedDatagram> received_;
};

}  // namespace qorv_client::network
