/*
 * Derives the packet keys of a session from a packet key, the X25519 shared secret and the
 * handshake transcript. HMAC-SHA256 under the packet key turns the labelled transcript into a
 * salt, and HKDF-SHA256 expands the shared secret with that salt and a second labelled transcript.
 * One overload encodes the transcript and then calls the other, which does the cryptography.
 * Secret inputs and intermediate buffers are wiped along the way, and the resulting schedule has
 * to be retired by its owner.
 */
#include "qorv_session/key_schedule.h"

#include <algorithm>

#include "qorv_session/transcript.h"

namespace qorv_session {

namespace {

// A label, one 0x00 byte and the transcript.
constexpr std::size_t kLabelledBytes = 26 + 1 + kMaxKeyTranscriptBytes;
// Ties the literal 26 above to the labels; a longer label would otherwise overrun the buffers that
// labelled() fills.
static_assert(kSaltLabel.size() == 26 && kKeyInfoLabel.size() == 26);

// Does no bounds check of its own, so derive() must have limited the transcript to
// kMaxKeyTranscriptBytes first. The result views only the filled front of out.
std::span<std::uint8_t> labelled(std::array<std::uint8_t, kLabelledBytes>& out, std::string_view label,
                                 std::span<const std::uint8_t> transcript) {
  auto at = std::ranges::copy(label, out.begin()).out;
  *at++ = 0x00;
  at = std::ranges::copy(transcript, at).out;
  return {out.data(), static_cast<std::size_t>(at - out.begin())};
}

}  // namespace

// Consumes its inputs: shared_secret and transcript are wiped in the caller's memory on success
// and on failure, while packet_key is left alone.
std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> OfficialPacketKeySchedule::derive(
    qorv_host_api::PacketCrypto& host, SessionKey packet_key,
    std::span<std::uint8_t, qorv_host_api::kCryptoKeyBytes> shared_secret, std::span<std::uint8_t> transcript) {
  if (transcript.size() > kMaxKeyTranscriptBytes) {
    host.cleanse_secret(shared_secret);
    host.cleanse_secret(transcript);
    return std::unexpected(HandshakeCryptoError::of(HandshakeCryptoError::Kind::TranscriptTooLong));
  }
  // Every later path returns this one value, so the keys are derived where
  // the caller receives them and no copy stays in this frame.
  std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> keys(OfficialPacketKeySchedule{});
  std::array<std::uint8_t, kLabelledBytes> salt_buffer{};
  std::array<std::uint8_t, kLabelledBytes> info_buffer{};
  const std::span<std::uint8_t> salt_message = labelled(salt_buffer, kSaltLabel, transcript);
  const std::span<std::uint8_t> info = labelled(info_buffer, kKeyInfoLabel, transcript);
  // Both buffers hold their own copy of the transcript by now, so the caller's can go.
  host.cleanse_secret(transcript);

  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> salt{};
  auto status = host.hmac_sha256(packet_key, salt_message, salt);
  host.cleanse_secret(salt_message);
  // Skipped when the HMAC failed, so that no keys come from an unset salt. Either failure falls
  // through to the same wipes below.
  if (status) status = host.hkdf_sha256(shared_secret, salt, info, keys->bytes_);
  host.cleanse_secret(salt);
  host.cleanse_secret(info);
  host.cleanse_secret(shared_secret);
  if (!status) {
    // The host may have written part of the keys before failing, so they are wiped before the
    // error takes their place.
    keys->retire(host);
    keys = std::unexpected(HandshakeCryptoError::from_host(status.error()));
  }
  return keys;
}

std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> OfficialPacketKeySchedule::derive(
    qorv_host_api::PacketCrypto& host, SessionKey bootstrap_key, SharedSecret&& shared_secret,
    const KeyTranscriptInput& input) {
  auto transcript = key_schedule::encode_key_transcript(input);
  if (!transcript) {
    // The secret was handed over for good, so it is retired even though no key was derived.
    shared_secret.retire(host);
    return std::unexpected(transcript.error());
  }
  // The overload below wipes the secret's bytes and the transcript; retiring
  // afterwards settles the secret's owner on every path.
  auto keys = derive(host, bootstrap_key, shared_secret.bytes(), transcript->view());
  shared_secret.retire(host);
  return keys;
}

OfficialPacketKeySchedule::OfficialPacketKeySchedule(OfficialPacketKeySchedule&& other) noexcept
    : bytes_(other.bytes_), retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.bytes_);
}

OfficialPacketKeySchedule& OfficialPacketKeySchedule::operator=(OfficialPacketKeySchedule&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    retirement_ = std::move(other.retirement_);
    veva_varu::zero_secret_bytes(other.bytes_);
  }
  return *this;
}

void OfficialPacketKeySchedule::retire(qorv_host_api::PacketCrypto& host) {
  host.cleanse_secret(bytes_);
  retirement_.retired();
}

void OfficialPacketKeySchedule::retire_key_by_key(qorv_host_api::PacketCrypto& host) {
  // Wipes in separate 32-byte calls instead of one. The size of bytes_ must be a multiple of 32,
  // or the last subspan would run past the end.
  for (std::size_t at = 0; at < bytes_.size(); at += 32) host.cleanse_secret(std::span(bytes_).subspan(at, 32));
  retirement_.retired();
}

}  // namespace qorv_session
