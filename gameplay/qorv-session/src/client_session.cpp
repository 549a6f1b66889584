/*
 * Carries client input from frames to a sealed datagram once a session's keys exist. The composer
 * encodes the frames under the input message sequence, then the envelope seals the packet with the
 * client-to-server key under its own packet counter. The two sequences advance separately.
 */
#include "qorv_session/client_session.h"

#include <utility>

namespace qorv_session {

std::string message(const SealInputError& error) {
  if (const auto* composition = std::get_if<InputPreparationError>(&error)) return message(*composition);
  return error_text(std::get<OfficialPacketError>(error));
}

// Takes over the key schedule, whose source is zeroed by the move. The composer gets the same
// token that seal_input later binds into the packet header.
EstablishedOfficialClientSession::EstablishedOfficialClientSession(OfficialPacketKeySchedule keys,
                                                                   const qorv_protocol::SessionToken& token,
                                                                   const qorv_protocol::ClientId& client_id,
                                                                   std::uint32_t first_input_sequence)
    : keys_(std::move(keys)), token_(token), composer_(token, client_id, first_input_sequence) {}

std::expected<SealedOfficialPacket, SealInputError> EstablishedOfficialClientSession::seal_input(
    qorv_host_api::PacketCrypto& host, std::span<const qorv_protocol::InputFrame> frames,
    std::int64_t last_received_snapshot_tick) {
  // Composition comes first, so a refused input never uses a packet sequence.
  const auto prepared = composer_.prepare(frames, last_received_snapshot_tick);
  if (!prepared) return std::unexpected(SealInputError(std::in_place_index<0>, prepared.error()));
  const OfficialPacketBinding binding{OfficialPacketBinding::ClientToServer{token_}};
  auto sealed =
      OfficialPacketEnvelope::seal(host, keys_.client_to_server(), counter_, binding, prepared->packet.bytes());
  // By now the input sequence is spent, so a failed seal leaves a gap in the message numbering.
  if (!sealed) return std::unexpected(SealInputError(std::in_place_index<1>, sealed.error()));
  return *sealed;
}

void EstablishedOfficialClientSession::retire(qorv_host_api::PacketCrypto& host) { keys_.retire(host); }

}  // namespace qorv_session
