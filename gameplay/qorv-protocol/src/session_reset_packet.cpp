/*
 * Encodes and decodes the session-reset message, which carries a sequence, a nonce and a reason,
 * and optionally a server proof and a recovery part. Decoding works in two passes: the key
 * callback stores raw values while the frame is read, and the checks afterwards turn them into
 * typed ones in a fixed order. The recovery part is flat on the wire, as a hint and a proof under
 * separate keys, and is put together again at the end.
 */
#include "qorv_protocol/session_reset_packet.h"

#include <optional>
#include <string_view>

#include "message_fields.h"
#include "qorv_protocol/message_frame.h"
#include "qorv_protocol/pair_writers.h"

namespace qorv_protocol {

namespace {

using Out = Encoder<kDatagramCapacity>;
using Error = ProtocolCodecError;

// The longest reason and hint texts read.
constexpr std::size_t kWireTextBytes = 64;

CodecResult<void> write_pairs(Out& out, const SessionResetPacket& p) {
  if (auto r = pair_unsigned(out, "sequence", p.sequence); !r) return r;
  if (auto r = pair_text(out, "hn", p.nonce.as_str()); !r) return r;
  if (auto r = pair_text(out, "reason", wire_text(p.reason)); !r) return r;
  if (p.server_proof) {
    if (auto r = pair_text(out, "sp", p.server_proof->as_str()); !r) return r;
  }
  // Without a recovery neither of its keys is written, and the empty result means success. With
  // one, the hint is written in any case and the proof only if present, so this writer does not
  // produce a proof without a hint.
  if (!p.recovery) return {};
  if (auto r = pair_text(out, "rh", wire_text(p.recovery->hint)); !r) return r;
  if (p.recovery->proof) return pair_text(out, "rp", p.recovery->proof->as_str());
  return {};
}

}  // namespace

CodecResult<Out> SessionResetPacketCodec::encode(const SessionResetPacket& packet) {
  Out out;
  if (auto r = write_message_start(out, "session-reset"); !r) return std::unexpected(r.error());
  if (auto r = write_pairs(out, packet); !r) return std::unexpected(r.error());
  if (auto r = write_message_end(out); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<SessionResetPacket> SessionResetPacketCodec::decode(std::span<const std::uint8_t> packet) {
  using message_fields::assign;
  using message_fields::assign_text_or_null;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string_view> nonce;
  std::optional<std::string_view> reason;
  std::optional<std::string_view> server_proof;
  std::optional<std::string_view> hint;
  std::optional<std::string_view> recovery_proof;
  // The captured texts are views into the packet, so they are turned into checked values before
  // this function returns. False marks a key that this message does not define.
  auto on_key = [&](std::string_view key, Decoder& d) -> CodecResult<bool> {
    if (key == "sequence") return assign(sequence, d.unsigned_integer());
    if (key == "hn") return assign(nonce, d.text(HandshakeNonce::kChars));
    if (key == "reason") return assign(reason, d.text(kWireTextBytes));
    if (key == "sp") return assign_text_or_null(server_proof, d, PacketProofText::kChars);
    if (key == "rh") return assign_text_or_null(hint, d, kWireTextBytes);
    if (key == "rp") return assign_text_or_null(recovery_proof, d, PacketProofText::kChars);
    return false;
  };
  if (auto r = decode_message(packet, "session-reset", {kDatagramCapacity}, on_key); !r) {
    return std::unexpected(r.error());
  }

  const auto checked_sequence = message_fields::check_sequence(sequence);
  if (!checked_sequence) return std::unexpected(checked_sequence.error());
  const auto checked_nonce = message_fields::check_required<HandshakeNonce>(nonce, "handshake nonce");
  if (!checked_nonce) return std::unexpected(checked_nonce.error());
  // A missing reason and an unknown one are told apart: the first is a missing field, the second
  // an invalid one.
  if (!reason) return std::unexpected(Error::missing_field("reset reason"));
  const auto checked_reason = session_reset_reason_from_wire(*reason);
  if (!checked_reason) return std::unexpected(Error::invalid_field("reset reason"));
  const auto checked_server_proof = message_fields::check_optional<PacketProofText>(server_proof, "server proof");
  if (!checked_server_proof) return std::unexpected(checked_server_proof.error());
  std::optional<SessionRecoveryHint> checked_hint;
  if (hint) {
    checked_hint = session_recovery_hint_from_wire(*hint);
    // Without this test an unknown hint would look the same as no hint, and the recovery would
    // vanish silently.
    if (!checked_hint) return std::unexpected(Error::invalid_field("recovery hint"));
  }
  const auto checked_recovery_proof =
      message_fields::check_optional<PacketProofText>(recovery_proof, "recovery proof");
  if (!checked_recovery_proof) return std::unexpected(checked_recovery_proof.error());
  // The line above asked whether the check failed; the dereferenced value here is the optional
  // itself, so this asks whether a proof was sent. A proof needs a hint to belong to, and the
  // error names the whole message because two fields disagree.
  if (*checked_recovery_proof && !checked_hint) return std::unexpected(Error::invalid_field("session reset"));

  SessionResetPacket decoded{*checked_sequence, *checked_nonce, *checked_reason, *checked_server_proof, std::nullopt};
  if (checked_hint) decoded.recovery = SessionRecovery{*checked_hint, *checked_recovery_proof};
  return decoded;
}

}  // namespace qorv_protocol
