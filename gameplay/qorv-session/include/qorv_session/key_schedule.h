#pragma once
// The session keys of an official session, derived identically on both ends
// from the X25519 shared secret, the packet key and the key transcript:
//   salt = HMAC-SHA-256(packet key, "qorv-official-aead-v1-salt" 0x00 T)
//   keys = HKDF-SHA-256(shared secret, salt, "uvvn-mhgaahic-yfug-l7-ygrd" 0x00 T), 96 bytes
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qorv_host_api/product_host.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/transcript.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_session {

inline constexpr std::string_view kSaltLabel = "qorv-official-aead-v1-salt";
inline constexpr std::string_view kKeyInfoLabel = "uvvn-mhgaahic-yfug-l7-ygrd";
inline constexpr std::size_t kSessionKeyScheduleBytes = 96;

using SessionKey = std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes>;

// The 96 derived bytes, used in three 32-byte keys. Secret and single-owner:
// it moves (the source is zeroed) but does not copy, and the owner wipes it
// with retire() when the session ends.
class OfficialPacketKeySchedule {
 public:
  // Derives the keys from the agreement's shared secret (consumed: wiped on
  // every path), the bootstrap key that keys the salt, and the transcript
  // input, encoded here (encode_key_transcript) and wiped after use. A
  // transcript that does not encode is TranscriptTooLong, with the shared
  // secret wiped; otherwise as the overload below.
  static std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> derive(qorv_host_api::PacketCrypto& host,
                                                                               SessionKey bootstrap_key,
                                                                               SharedSecret&& shared_secret,
                                                                               const KeyTranscriptInput& input);

  // Derives the keys. The shared secret and the transcript (at most 1,024
  // bytes, else TranscriptTooLong) are consumed: they are wiped through the
  // host on every path, as are the salt and both labelled messages. A host
  // failure is Crypto and leaves no key bytes behind.
  static std::expected<OfficialPacketKeySchedule, HandshakeCryptoError> derive(
      qorv_host_api::PacketCrypto& host, SessionKey packet_key,
      std::span<std::uint8_t, qorv_host_api::kCryptoKeyBytes> shared_secret, std::span<std::uint8_t> transcript);

  // Bytes 0..31: the client seals kind 1 packets with it, the server opens them.
  SessionKey client_to_server() const { return SessionKey(bytes_.data(), 32); }
  // Bytes 32..63: the server seals kind 2 and its bootstrap kind 3 packets.
  SessionKey server_to_client() const { return SessionKey(bytes_.data() + 32, 32); }
  // Bytes 64..95: the replacement bootstrap key, which authenticates and
  // salts the session's next (reconnect or refresh) handshake.
  SessionKey third_key() const { return SessionKey(bytes_.data() + 64, 32); }
  SessionKey replacement_bootstrap_key() const { return third_key(); }
  std::span<const std::uint8_t, kSessionKeyScheduleBytes> bytes() const { return bytes_; }

  OfficialPacketKeySchedule(OfficialPacketKeySchedule&& other) noexcept;
  OfficialPacketKeySchedule& operator=(OfficialPacketKeySchedule&& other) noexcept;
  OfficialPacketKeySchedule(const OfficialPacketKeySchedule&) = delete;
  OfficialPacketKeySchedule& operator=(const OfficialPacketKeySchedule&) = delete;
  ~OfficialPacketKeySchedule() = default;

  // Wipes all 96 bytes through the host; cleanse() is the same.
  void retire(qorv_host_api::PacketCrypto& host);
  // The same wipe as one call per 32-byte key.
  void retire_key_by_key(qorv_host_api::PacketCrypto& host);
  void cleanse(qorv_host_api::PacketCrypto& host) { retire(host); }

 private:
  OfficialPacketKeySchedule() = default;
  std::array<std::uint8_t, kSessionKeyScheduleBytes> bytes_{};
  veva_varu::SecretRetirement retirement_{"OfficialPacketKeySchedule"};
};

}  // namespace qorv_session
