/*
 * Sends the client's messages for a session without sealing: encoded packets go straight to the
 * socket. Handshakes, control messages and input draw their numbers from one counter through
 * take_sequence. The public-facing steps check for a session and do nothing without one, and
 * client id and token are read from its configuration. A failed send is returned as an error, and
 * stored choices are cleared only after a send succeeds.
 */
#include "qorv_client/network/trusted.h"

#include <array>

#include "qorv_protocol/input_packet_codec.h"
#include "qorv_session/client_input_composer.h"

namespace qorv_client::network {

namespace {

namespace qp = qorv_protocol;
using Failure = TrustedClientFailure;

std::unexpected<Failure> transport_failure(const qorv_host_api::HostNetworkError& error) {
  return std::unexpected(Failure{Failure::Kind::Transport, error});
}
std::unexpected<Failure> failure(Failure::Kind kind) { return std::unexpected(Failure{kind, {}}); }

std::expected<qp::HandshakeNonce, qorv_host_api::HostNetworkError> draw_nonce(qorv_host_api::DatagramTransport& host) {
  std::array<std::uint8_t, qp::HandshakeNonce::kBytes> bytes{};
  if (auto drawn = host.secure_random(bytes); !drawn) return std::unexpected(drawn.error());
  return qp::HandshakeNonce::from_bytes(bytes);
}

// Numbers other than 0 and 1 give no text. The session uses 2 for "no team chosen", so a lobby
// command sent for another choice leaves the team out.
std::optional<qp::ProtocolText<32>> team_text(std::uint8_t team) {
  if (team == 0) return qp::ProtocolText<32>::try_new("team-a");
  if (team == 1) return qp::ProtocolText<32>::try_new("team-b");
  return std::nullopt;
}

}  // namespace

// The nonce is drawn before the client is built, so a failed draw makes no client. Nothing is sent
// here.
std::expected<std::unique_ptr<TrustedRenderedClient>, TrustedClientFailure> TrustedRenderedClient::try_new(
    qorv_host_api::DatagramTransport& host, const qorv_host_api::DatagramEndpoint& server,
    std::optional<qp::RequestedSession> requested_session, std::optional<qp::ShipCatalogueIdentity> ship_catalogue) {
  const auto nonce = draw_nonce(host);
  if (!nonce) return transport_failure(nonce.error());
  std::unique_ptr<TrustedRenderedClient> client(new TrustedRenderedClient(server, *nonce));
  client->requested_session_ = requested_session;
  client->ship_catalogue_ = ship_catalogue;
  return client;
}

// Returns the current number and steps to the next, skipping 0 on the wrap: after 0xFFFFFFFF comes
// 1.
std::uint32_t TrustedRenderedClient::take_sequence() {
  const std::uint32_t sequence = next_sequence_;
  next_sequence_ = next_sequence_ == 0xFFFF'FFFFu ? 1u : next_sequence_ + 1u;
  return sequence;
}

// Gives the handshake a new token, timer and sequence. If the draw fails, all three keep their old
// values.
std::expected<void, TrustedClientFailure> TrustedRenderedClient::begin_handshake_with_host(
    qorv_host_api::DatagramTransport& host) {
  const auto nonce = draw_nonce(host);
  if (!nonce) return transport_failure(nonce.error());
  token_ = *nonce;
  handshake_seconds_ = 1.0f;
  handshake_sequence_ = take_sequence();
  return {};
}

// Needs a session, which the callers check. The number is used up even when encoding or sending
// fails, so a retry gets a new one.
std::expected<void, TrustedClientFailure> TrustedRenderedClient::send_control(
    qorv_host_api::DatagramTransport& host, const qp::ClientControlPacket::Body& body) {
  const auto& fields = session_->config.fields();
  const qp::ClientControlPacket packet{{take_sequence(), fields.client_id, fields.session_token}, body};
  const auto encoded = qp::ClientControlPacketCodec::encode(packet);
  if (!encoded) return failure(Failure::Kind::Codec);
  if (auto sent = host.send_datagram(server_, encoded->bytes()); !sent) return transport_failure(sent.error());
  return {};
}

// False means there was no session or no report; a failed send is an error instead.
std::expected<bool, TrustedClientFailure> TrustedRenderedClient::send_map_status(
    qorv_host_api::DatagramTransport& host, const RenderedNetworkCommands& commands) {
  if (!session_ || !commands.map_status) return false;
  const auto& report = *commands.map_status;
  const qp::ClientControlPacket::MapStatus body{report.gameplay_digest, report.artifact_digest, report.status,
                                               report.reason};
  if (auto sent = send_control(host, body); !sent) return std::unexpected(sent.error());
  return true;
}

// Stores new choices first, then sends at most one command per half second. Ready set 0.2 seconds
// after the last command waits until the timer reaches 0.5, and a newer choice made meanwhile
// replaces the older.
std::expected<void, TrustedClientFailure> TrustedRenderedClient::send_lobby_command(
    qorv_host_api::DatagramTransport& host, const RenderedNetworkCommands& commands) {
  if (!session_) return {};
  TrustedSession& session = *session_;
  if (commands.preferred_team) session.preferred_team = *commands.preferred_team;
  if (commands.preferred_ship_frame) session.preferred_ship_frame = commands.preferred_ship_frame;
  if (commands.ready) session.ready = commands.ready;
  const bool stored =
      session.ready.has_value() || session.preferred_team != 2 || session.preferred_ship_frame.has_value();
  if (!stored || session.lobby_seconds < 0.5f) return {};
  qp::ClientControlPacket::LobbyCommand body;
  body.ready = session.ready;
  body.preferred_ship_frame = session.preferred_ship_frame.has_value();
  body.preferred_team = team_text(session.preferred_team);
  // Leaving here keeps the choices and the timer, so the next call tries again.
  if (auto sent = send_control(host, body); !sent) return sent;
  session.lobby_seconds = 0.0f;
  session.preferred_ship_frame.reset();
  session.preferred_team = 2;
  session.ready.reset();
  return {};
}

std::expected<bool, TrustedClientFailure> TrustedRenderedClient::send_elimination_acknowledgement(
    qorv_host_api::DatagramTransport& host, bool heartbeat_due) {
  if (!session_) return false;
  const auto& eliminations = receiver_->eliminations();
  if (eliminations.epoch() == 0) return false;
  const std::pair pair{eliminations.epoch(), eliminations.acknowledged_sequence()};
  // The same pair is sent again only for a newly taken elimination or with a heartbeat.
  if (!elimination_taken_ && acknowledged_pair_sent_ == pair && !heartbeat_due) return false;
  const qp::ClientControlPacket::EliminationAcknowledgement body{static_cast<std::uint64_t>(pair.first),
                                                                 static_cast<std::uint64_t>(pair.second)};
  if (auto sent = send_control(host, body); !sent) return std::unexpected(sent.error());
  // Updated after the send, so a failed acknowledgement is still owed.
  elimination_taken_ = false;
  acknowledged_pair_sent_ = pair;
  return true;
}

// Returns how many input frames were sent. 0 covers no session, a map not admitted, no assigned
// player and a frame in which the history has nothing due.
std::expected<std::uint64_t, TrustedClientFailure> TrustedRenderedClient::send_input(
    qorv_host_api::DatagramTransport& host, const RenderedNetworkCommands& commands, float delta) {
  if (!session_) return 0;
  const auto& fields = session_->config.fields();
  if (fields.map_admission != qp::MapAdmission::Admitted || !fields.assigned_player_id) return 0;
  const auto sampled = session_->history.sample(commands.local_input, delta);
  if (!sampled) return failure(Failure::Kind::InputHistory);
  if (!*sampled) return 0;
  // The number is taken only once there is input to send, so idle frames use none.
  qorv_session::ClientInputComposer composer(fields.session_token, fields.client_id, take_sequence());
  const auto prepared = composer.prepare((*sampled)->frames, receiver_->acknowledged_tick());
  if (!prepared) return failure(Failure::Kind::InputComposer);
  if (auto sent = host.send_datagram(server_, prepared->packet.bytes()); !sent) return transport_failure(sent.error());
  return prepared->frame_count;
}

}  // namespace qorv_client::network
