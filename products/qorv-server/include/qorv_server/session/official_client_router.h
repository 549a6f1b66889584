#pragma once
// Decoding of an opened client message: the plaintext's kind is read first
// and decides the decoder, so an "input" never reaches the control decoder
// and a control message must be the variant its kind names.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_message.h"
#include "qorv_protocol/protocol_codec_error.h"

namespace qorv_server::session::official_client_router {

// The longest plaintext a sealed client packet carries.
inline constexpr std::size_t kMaxClientPlaintextBytes = 1120;

// A decoded message tagged by its kind (1..5).
struct DecodedClientMessage {
  qorv_protocol::ClientPacketKind kind = qorv_protocol::ClientPacketKind::Heartbeat;
  std::variant<qorv_protocol::InputMessage, qorv_protocol::ClientControlPacket> message;

  // The input packet sequence or the control sequence.
  std::uint32_t sequence() const;
  const qorv_protocol::SessionToken& session_token() const;
  const qorv_protocol::ClientId& client_id() const;
};

struct ClientMessageError {
  enum class Kind : std::uint8_t {
    Codec = 0,           // the inspection's or the decoder's error, in `codec`
    UnexpectedKind = 1,  // a handshake, or a control variant other than the kind names
  };
  Kind kind = Kind::Codec;
  qorv_protocol::ProtocolCodecError codec{};
  qorv_protocol::ClientPacketKind packet_kind = qorv_protocol::ClientPacketKind::Handshake;
  bool operator==(const ClientMessageError&) const = default;
};

// The codec's text, or "client message has an unexpected kind".
std::string message(const ClientMessageError& error);

// Classifies `plaintext` (at most 1,120 bytes; longer is Capacity) and
// decodes it: kind 1 as input, kinds 2..5 as the matching control message.
std::expected<DecodedClientMessage, ClientMessageError> decode_message(std::span<const std::uint8_t> plaintext);

}  // namespace qorv_server::session::official_client_router
