/*
 * Turns the opened plaintext of a client packet into one typed message, either an input message or
 * a control packet, and lets callers read sequence, session token and client id without knowing
 * which one they hold. decode_message checks the size, reads the kind, and lets that kind choose
 * the codec; failures come back as a ClientMessageError.
 */
#include "qorv_server/session/official_client_router.h"

#include "qorv_protocol/input_packet_codec.h"

namespace qorv_server::session::official_client_router {

namespace {

namespace qp = qorv_protocol;
using Control = qp::ClientControlPacket;

std::unexpected<ClientMessageError> codec_error(qp::ProtocolCodecError error, qp::ClientPacketKind kind) {
  return std::unexpected(ClientMessageError{ClientMessageError::Kind::Codec, error, kind});
}

std::unexpected<ClientMessageError> unexpected_kind(qp::ClientPacketKind kind) {
  return std::unexpected(ClientMessageError{ClientMessageError::Kind::UnexpectedKind, {}, kind});
}

// Whether the decoded control variant is the one `kind` names.
bool variant_matches(qp::ClientPacketKind kind, const Control::Body& body) {
  switch (kind) {
    case qp::ClientPacketKind::MapStatus: return std::holds_alternative<Control::MapStatus>(body);
    case qp::ClientPacketKind::Heartbeat: return std::holds_alternative<Control::Heartbeat>(body);
    case qp::ClientPacketKind::LobbyCommand: return std::holds_alternative<Control::LobbyCommand>(body);
    case qp::ClientPacketKind::EliminationAcknowledgement:
      return std::holds_alternative<Control::EliminationAcknowledgement>(body);
    default: return false;
  }
}

}  // namespace

std::uint32_t DecodedClientMessage::sequence() const {
  // Input messages carry these fields themselves, while control packets keep them in a header; the
  // other two accessors branch the same way.
  if (const auto* input = std::get_if<qp::InputMessage>(&message)) return input->sequence;
  return std::get<Control>(message).header.sequence;
}

const qp::SessionToken& DecodedClientMessage::session_token() const {
  if (const auto* input = std::get_if<qp::InputMessage>(&message)) return input->session_token;
  return std::get<Control>(message).header.session_token;
}

const qp::ClientId& DecodedClientMessage::client_id() const {
  if (const auto* input = std::get_if<qp::InputMessage>(&message)) return input->payload.client_id();
  return std::get<Control>(message).header.client_id;
}

std::string message(const ClientMessageError& error) {
  if (error.kind == ClientMessageError::Kind::UnexpectedKind) return "client message has an unexpected kind";
  return qp::message(error.codec);
}

std::expected<DecodedClientMessage, ClientMessageError> decode_message(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > kMaxClientPlaintextBytes) {
    // The kind has not been read yet, so Handshake only fills the field here and when inspect
    // fails. It does not mean a handshake arrived.
    return codec_error(qp::ProtocolCodecError::capacity(), qp::ClientPacketKind::Handshake);
  }
  const auto kind = qp::client_packet_kind::inspect(plaintext);
  if (!kind) return codec_error(kind.error(), qp::ClientPacketKind::Handshake);
  switch (*kind) {
    // Refused before a codec runs, because handshakes reach the server by the pump's other route.
    case qp::ClientPacketKind::Handshake: return unexpected_kind(*kind);
    case qp::ClientPacketKind::Input: {
      auto input = qp::InputPacketCodec::decode(plaintext);
      if (!input) return codec_error(input.error(), *kind);
      return DecodedClientMessage{*kind, std::move(*input)};
    }
    default: break;
  }
  auto control = qp::ClientControlPacketCodec::decode(plaintext);
  if (!control) return codec_error(control.error(), *kind);
  // Kind and body come from two separate reads of the bytes. They must agree, since later code
  // branches on either; a kind that variant_matches does not list is refused too.
  if (!variant_matches(*kind, control->body)) return unexpected_kind(*kind);
  return DecodedClientMessage{*kind, std::move(*control)};
}

}  // namespace qorv_server::session::official_client_router
