/*
 * Turns an address challenge into a datagram and back. Writing puts the sequence and then three
 * texts between the start and the end of the message. Reading first collects the four keys into
 * optional slots and checks their values only after the whole message has been read, so an error
 * from reading the message is reported ahead of a missing or bad value.
 */
#include "qorv_protocol/address_challenge_packet.h"

#include <optional>
#include <string_view>

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

CodecResult<Encoder<kDatagramCapacity>> AddressChallengePacketCodec::encode(const AddressChallengeMessage& message) {
  Encoder<kDatagramCapacity> out;
  // The first failed write ends the sequence; its error is wrapped again below for the outer
  // result type, so a partly written encoder is not handed out.
  auto write = [&]() -> CodecResult<void> {
    if (auto r = write_message_start(out, "address-challenge"); !r) return r;
    if (auto r = pair_unsigned(out, "sequence", message.sequence); !r) return r;
    if (auto r = pair_text(out, "hn", message.nonce.as_str()); !r) return r;
    if (auto r = pair_text(out, "ac", message.address_cookie.as_str()); !r) return r;
    if (auto r = pair_text(out, "sp", message.server_proof.as_str()); !r) return r;
    return write_message_end(out);
  };
  if (auto r = write(); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<AddressChallengePacket> AddressChallengePacketCodec::decode(std::span<const std::uint8_t> packet) {
  using message_fields::assign;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string_view> nonce;
  std::optional<std::string_view> cookie;
  std::optional<std::string_view> proof;
  // Slots are filled in whatever order the keys arrive; false says that the key is none of these
  // four.
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == "sequence") return assign(sequence, d.unsigned_integer());
    if (key == "hn") return assign(nonce, d.text(HandshakeNonce::kChars));
    if (key == "ac") return assign(cookie, d.text(AddressCookieText::kChars));
    if (key == "sp") return assign(proof, d.text(PacketProofText::kChars));
    return false;
  };
  if (auto r = decode_message(packet, "address-challenge", {kDatagramCapacity}, on_key); !r) {
    return std::unexpected(r.error());
  }
  // The order of the checks decides which error a message with several faults reports: with both
  // "hn" and "sp" absent, the nonce's error is returned.
  const auto checked_sequence = message_fields::check_sequence(sequence);
  if (!checked_sequence) return std::unexpected(checked_sequence.error());
  const auto checked_nonce = message_fields::check_required<HandshakeNonce>(nonce, "handshake nonce");
  if (!checked_nonce) return std::unexpected(checked_nonce.error());
  const auto checked_cookie = message_fields::check_required<AddressCookieText>(cookie, "address cookie");
  if (!checked_cookie) return std::unexpected(checked_cookie.error());
  const auto checked_proof = message_fields::check_required<PacketProofText>(proof, "server proof");
  if (!checked_proof) return std::unexpected(checked_proof.error());
  return AddressChallengePacket{*checked_sequence, *checked_nonce, *checked_cookie, *checked_proof};
}

}  // namespace qorv_protocol
