#pragma once
// The key transcript: what both ends of an official handshake feed into the
// session key schedule, framed like the proofs under the label
// "qorv-official-key-transcript-v1".
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/session_identity.h"

namespace qorv_session {

inline constexpr std::string_view kKeyTranscriptLabel = "qorv-official-key-transcript-v1";
// The protocol version and packet profile, the transcript's first two parts.
inline constexpr std::string_view kTranscriptProtocolVersion = "19";  // kProtocolVersion as text
inline constexpr std::string_view kPacketProfile = qorv_protocol::kOfficialPacketProfile;
// The longest transcript; an identity of at most 768 bytes gives at most 1,001.
inline constexpr std::size_t kMaxKeyTranscriptBytes = 1024;

// An encoded transcript. It holds the session identity, so its owner wipes it
// (the key schedule does so when it consumes it).
struct KeyTranscript {
  std::array<std::uint8_t, kMaxKeyTranscriptBytes> bytes{};
  std::size_t length = 0;

  std::span<std::uint8_t> view() { return {bytes.data(), length}; }
  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
};

// What the transcript is made of.
struct KeyTranscriptInput {
  std::string_view session_identity;   // the identity's wire text
  qorv_protocol::HandshakeNonce nonce;  // written as its 32 characters
  X25519PublicKey client_public_key;    // written as 64 hex characters
  X25519PublicKey server_public_key;    // written as 64 hex characters
};

namespace key_schedule {

// The label, then the parts "19", "official-aead-v1", the identity, the
// nonce text and the two keys in hex. TranscriptTooLong when it would pass
// 1,024 bytes (only an identity longer than any valid one does that).
std::expected<KeyTranscript, HandshakeCryptoError> encode_key_transcript(const KeyTranscriptInput& input);

}  // namespace key_schedule

}  // namespace qorv_session
