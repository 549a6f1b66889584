#include "qorv_session/transcript.h"

#include "qorv_session/length_framing.h"

namespace qorv_session::key_schedule {

std::expected<KeyTranscript, HandshakeCryptoError> encode_key_transcript(const KeyTranscriptInput& input) {
  const X25519PublicKeyWire client = input.client_public_key.wire();
  const X25519PublicKeyWire server = input.server_public_key.wire();
  const std::array<FramePart, 6> parts = {
      text_part(kTranscriptProtocolVersion), text_part(kPacketProfile), text_part(input.session_identity),
      text_part(input.nonce.as_str()),       text_part(client.as_str()), text_part(server.as_str()),
  };
  // Written in place in the returned value, so no copy of the identity is
  // left behind in this frame.
  std::expected<KeyTranscript, HandshakeCryptoError> transcript(std::in_place);
  const auto length = length_framing::write(kKeyTranscriptLabel, parts, transcript->bytes);
  if (length) {
    transcript->length = *length;
  } else {
    transcript = std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::TranscriptTooLong));
  }
  return transcript;
}

}  // namespace qorv_session::key_schedule
