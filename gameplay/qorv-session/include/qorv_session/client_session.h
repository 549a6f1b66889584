#pragma once
// The client's end of an established official session: its keys, token and
// client id, the input composer and the send counter of the client-to-server
// key. It seals the client's input packets.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/input_message.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_session/client_input_composer.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/official_packet_error.h"

namespace qorv_session {

// Why seal_input produced no datagram: the input did not compose (no sequence
// number of the envelope was used), or sealing failed.
using SealInputError = std::variant<InputPreparationError, OfficialPacketError>;

// The composition's text ("invalid input frames: ...", "input packet encoding
// failed: ...") or the packet error's own.
std::string message(const SealInputError& error);

class EstablishedOfficialClientSession {
 public:
  // Takes the session's keys over; the first input message carries sequence
  // `first_input_sequence` (not 0).
  EstablishedOfficialClientSession(OfficialPacketKeySchedule keys, const qorv_protocol::SessionToken& token,
                                   const qorv_protocol::ClientId& client_id, std::uint32_t first_input_sequence = 1);

  // Composes an "input" message from `frames` (1 to 4, strictly increasing
  // ticks, oldest first) acknowledging `last_received_snapshot_tick`, then
  // seals it as a client-to-server packet bound to the token under the
  // client-to-server key with the session's next outbound sequence. A
  // composition failure leaves the envelope's send counter as it was.
  std::expected<SealedOfficialPacket, SealInputError> seal_input(qorv_host_api::PacketCrypto& host,
                                                                 std::span<const qorv_protocol::InputFrame> frames,
                                                                 std::int64_t last_received_snapshot_tick);

  const qorv_protocol::SessionToken& token() const { return token_; }
  const OfficialPacketKeySchedule& keys() const { return keys_; }
  // The sequence the next sealed packet will carry.
  std::uint64_t next_packet_sequence() const { return counter_.next; }
  // The input message sequence the next input will carry.
  std::uint32_t next_input_sequence() const { return composer_.next_sequence(); }

  // Wipes the keys through the host.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  OfficialPacketKeySchedule keys_;
  qorv_protocol::SessionToken token_;
  ClientInputComposer composer_;
  OfficialSendCounter counter_;
};

}  // namespace qorv_session
