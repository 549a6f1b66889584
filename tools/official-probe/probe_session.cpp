/*
 * Carries an established session in both directions. Outgoing control bodies and inputs are
 * numbered, encoded and sealed through one common step; an incoming datagram is opened, handed to
 * configuration or replication handling, and reported as a ServerPacket, an empty one if it did
 * not open or decode. The current configuration ties the two directions together: its session
 * token is used to seal and to open, and the receiver judges replication packets against it. Once
 * retire has wiped the keys, nothing more may be sealed or opened.
 */
#include "probe_session.h"

#include <utility>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_client_network/session/official_handshake.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_session/length_framing.h"

namespace official_probe {

namespace {

using qorv_host_api::PacketCrypto;
using qorv_protocol::ServerReplicationPacketKind;

// The "sequence" of a replication packet of `kind` that its codec reads;
// nothing when it does not decode.
// A replication packet's "sequence", and the client sequence it
// acknowledges when its kind carries one (every kind but the lobby's).
struct DecodedNumbers {
  std::uint32_t sequence = 0;
  std::optional<std::uint32_t> ack;
};

std::optional<DecodedNumbers> decoded_sequence(ServerReplicationPacketKind kind, std::span<const std::uint8_t> bytes) {
  // The codecs return different types that all carry sequence and ack in a header, so one generic
  // lambda serves them. The lobby chunk has its sequence outside a header and no ack, and is read
  // separately below.
  const auto header_sequence = [](const auto& decoded) -> std::optional<DecodedNumbers> {
    if (!decoded) return std::nullopt;
    return DecodedNumbers{decoded->header.sequence, decoded->header.ack};
  };
  switch (kind) {
    case ServerReplicationPacketKind::WorldFrame:
      return header_sequence(qorv_protocol::WorldFramePacketCodec::decode(bytes));
    case ServerReplicationPacketKind::WorldFrameChunk:
      return header_sequence(qorv_protocol::WorldFrameChunkPacketCodec::decode(bytes));
    case ServerReplicationPacketKind::ProjectileFrame:
      return header_sequence(qorv_protocol::ProjectileFramePacketCodec::decode(bytes));
    case ServerReplicationPacketKind::ProjectileEvents:
      return header_sequence(qorv_protocol::ProjectileEventsPacketCodec::decode(bytes));
    case ServerReplicationPacketKind::StrategicSnapshotChunk:
      return header_sequence(qorv_protocol::StrategicSnapshotChunkPacketCodec::decode(bytes));
    case ServerReplicationPacketKind::EliminationEvents:
      return header_sequence(qorv_protocol::EliminationEventsPacketCodec::decode(bytes));
    case ServerReplicationPacketKind::LobbyStateChunk: {
      const auto decoded = qorv_protocol::LobbySnapshotChunkPacketCodec::decode(bytes);
      if (!decoded) return std::nullopt;
      return DecodedNumbers{decoded->sequence, std::nullopt};
    }
  }
  // Reached only by a kind value outside the enum, which then counts as not decoded.
  return std::nullopt;
}

bool same_token(PacketCrypto& host, const qorv_protocol::SessionToken& a, const qorv_protocol::SessionToken& b) {
  // The comparison takes the same time wherever the tokens differ. If the host cannot compare
  // them, the result is false, so a failure counts as a different token.
  const auto equal = host.constant_time_equal(qorv_session::text_part(a.as_str()), qorv_session::text_part(b.as_str()));
  return equal.has_value() && *equal;
}

}  // namespace

// Only the keys are moved out of the bootstrap; its configuration is still read afterwards.
// Starting last_config_sequence_ at the bootstrap's own number is what makes a bootstrap that
// arrives again stale.
ProbeSession::ProbeSession(OpenedBootstrap bootstrap, std::uint32_t hello_sequence)
    : keys_(std::move(bootstrap.keys)),
      server_key_(bootstrap.server_key),
      config_(bootstrap.config),
      last_config_sequence_(bootstrap.config.fields().sequence),
      next_client_sequence_(hello_sequence),
      receiver_(std::make_unique<qorv_client_network::replication::OfficialSnapshotReceiver>()) {}

ProbeSession::~ProbeSession() = default;

std::uint32_t ProbeSession::take_client_sequence() {
  // The member holds the last number given out, so it is raised before use. When the counter
  // wraps, 4294967295 is followed by 1, because 0 is skipped.
  next_client_sequence_ += 1;
  if (next_client_sequence_ == 0) next_client_sequence_ = 1;
  return next_client_sequence_;
}

std::expected<qorv_session::SealedOfficialPacket, std::string> ProbeSession::seal(
    PacketCrypto& host, const qorv_protocol::ClientControlPacket::Body& body) {
  return seal_bound(host, config_.fields().session_token, body);
}

std::expected<qorv_session::SealedOfficialPacket, std::string> ProbeSession::seal_input(PacketCrypto& host,
                                                                                         std::uint64_t frame) {
  // A single frame whose control state is left at its defaults.
  const qorv_protocol::InputFrame frames[] = {{frame, {}}};
  const auto command = qorv_protocol::InputCommand::try_new(config_.fields().client_id, frames, 0);
  if (!command) return std::unexpected("an input does not form");
  const qorv_protocol::SessionToken& token = config_.fields().session_token;
  // The number is taken only after the command has formed, so a failure above uses none up.
  const auto encoded = qorv_protocol::InputPacketCodec::encode({take_client_sequence(), token, *command});
  if (!encoded) return std::unexpected("an input does not encode");
  return seal_plaintext(host, token, encoded->bytes(), "an input does not seal");
}

std::expected<qorv_session::SealedOfficialPacket, std::string> ProbeSession::seal_foreign_heartbeat(
    PacketCrypto& host, const qorv_protocol::SessionToken& token) {
  // Only the token is foreign, in the packet header as well as in the binding. Key, client id and
  // numbering are the session's own, so this heartbeat uses up a sequence number and later packets
  // continue after it.
  return seal_bound(host, token, qorv_protocol::ClientControlPacket::Heartbeat{});
}

std::expected<qorv_session::SealedOfficialPacket, std::string> ProbeSession::seal_bound(
    PacketCrypto& host, const qorv_protocol::SessionToken& token, const qorv_protocol::ClientControlPacket::Body& body) {
  const qorv_protocol::ClientControlPacket packet{
      .header = {.sequence = take_client_sequence(), .client_id = config_.fields().client_id, .session_token = token},
      .body = body};
  const auto encoded = qorv_protocol::ClientControlPacketCodec::encode(packet);
  if (!encoded) return std::unexpected("a control packet does not encode");
  return seal_plaintext(host, token, encoded->bytes(), "a control packet does not seal");
}

std::expected<qorv_session::SealedOfficialPacket, std::string> ProbeSession::seal_plaintext(
    PacketCrypto& host, const qorv_protocol::SessionToken& token, std::span<const std::uint8_t> plaintext,
    std::string_view failure) {
  // The binding ties the sealed packet to this token and to the direction from client to server.
  const qorv_session::OfficialPacketBinding binding{qorv_session::OfficialPacketBinding::ClientToServer{token}};
  // The one place that seals: control packets, inputs and the foreign heartbeat share
  // send_counter_ under the same key, so new kinds of packet should pass through here too.
  auto sealed =
      qorv_session::OfficialPacketEnvelope::seal(host, keys_.client_to_server(), send_counter_, binding, plaintext);
  if (!sealed) return std::unexpected(std::string(failure));
  return *sealed;
}

ServerPacket ProbeSession::receive(PacketCrypto& host, std::span<const std::uint8_t> datagram) {
  auto opened = qorv_client_network::session::EstablishedServerPacket::open(
      host, keys_.server_to_client(), server_key_, config_.fields().session_token, datagram, envelope_window_);
  const auto plaintext = opened.plaintext();
  if (!plaintext) return {};
  const auto is_config = qorv_protocol::ServerConfigPacketCodec::has_message_kind(*plaintext);
  // A bootstrap that arrives again still opens and is treated as a configuration. If the message
  // kind cannot be read, the packet goes to replication handling, which drops what it does not
  // recognise.
  const ServerPacket packet = opened.bootstrap() || (is_config && *is_config) ? take_configuration(host, *plaintext)
                                                                             : take_replication(*plaintext);
  // Wiping has to wait until the handler has finished, because it reads the opened plaintext.
  opened.cleanse(host);
  return packet;
}

ServerPacket ProbeSession::take_configuration(PacketCrypto& host, std::span<const std::uint8_t> plaintext) {
  const auto decoded = qorv_protocol::ServerConfigPacketCodec::decode(plaintext);
  if (!decoded) return {};
  const auto& now = config_.fields();
  const auto& next = decoded->fields();
  // Starts out as stale, and each refusal below returns it that way; a packet of another token,
  // nonce or ship catalogue is therefore reported as stale however new its number is.
  ServerPacket packet{.kind = ServerPacket::Kind::StaleConfiguration, .sequence = next.sequence};
  if (!same_token(host, next.session_token, now.session_token) || next.nonce != now.nonce ||
      next.ship_catalogue != now.ship_catalogue) {
    return packet;
  }
  // The signed difference keeps the order across the wrap: after 4294967295, number 1 gives 2 and
  // is newer, while after 7, number 7 gives 0 and number 5 gives -2, both stale.
  if (static_cast<std::int32_t>(next.sequence - last_config_sequence_) <= 0) return packet;
  // This must be asked before config_ is overwritten, since it compares the old configuration with
  // the new one. The reset drops the receiver's state from the old epoch before packets of the new
  // one arrive.
  if (!config_.shares_replication_epoch_with(*decoded)) {
    receiver_->reset();
    packet.new_epoch = true;
  }
  config_ = *decoded;
  last_config_sequence_ = next.sequence;
  packet.kind = ServerPacket::Kind::Configuration;
  return packet;
}

ServerPacket ProbeSession::take_replication(std::span<const std::uint8_t> plaintext) {
  const auto kind = qorv_protocol::server_replication_packet_kind::inspect(plaintext);
  if (!kind) return {};
  // Decoded here only for the numbers to report; the receiver gets the same bytes and decides for
  // itself. A packet can therefore be reported with its sequence and still have received set to
  // false.
  const auto numbers = decoded_sequence(*kind, plaintext);
  if (!numbers) return {};
  // The server numbers eliminations apart from the other replication
  // packets, and configurations apart from both: one window per counter.
  const bool elimination = *kind == ServerReplicationPacketKind::EliminationEvents;
  const qorv_client_network::replication::OfficialReceiveSession session{
      config_, elimination ? elimination_window_ : replication_window_, 0};
  const auto result = receiver_->accept_opened(session, plaintext);
  // Nothing in this class uses the forwarded events, so their buffers are given back after each
  // accepted packet.
  if (result) receiver_->release_forwarded_event_buffers();
  return {.kind = ServerPacket::Kind::Replication, .replication = *kind, .sequence = numbers->sequence,
          .received = result.has_value(), .ack = numbers->ack};
}

// Both values are passed on signed, as the receiver keeps them; the caller checks the epoch and
// bounds the sequence before it casts them.
std::int64_t ProbeSession::elimination_epoch() const { return receiver_->eliminations().epoch(); }
std::int64_t ProbeSession::acknowledged_elimination() const { return receiver_->eliminations().acknowledged_sequence(); }

void ProbeSession::retire(PacketCrypto& host) { keys_.retire(host); }

}  // namespace official_probe
