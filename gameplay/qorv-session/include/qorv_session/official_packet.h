#pragma once
// The sealed envelope of official play. A datagram is a 64-byte clear header,
// the ChaCha20-Poly1305 ciphertext of 1..1,120 plaintext bytes and the
// 16-byte tag (81..1,200 bytes in all). The header is the associated data and
// the nonce is taken from it, so no header can be altered or reused:
//
//   offset size  field
//   0      4     "QORV"
//   4      1     protocol version 19
//   5      1     header format 1
//   6      1     kind: 1 client to server, 2 server to client, 3 bootstrap
//   7      1     bootstrap flag: 1 for kind 3, else 0
//   8      8     sequence, big-endian, never 0
//   16     16    kinds 1, 2: the session token's bytes (not all zero); kind 3: zero
//   32     32    kind 3: the sender's X25519 public key (not all zero); kinds 1, 2: zero
//
//   nonce (12 bytes) = header bytes 0..2, byte 6, bytes 8..15
//
// The envelope keeps no state: keys, send counters and receive windows
// belong to the session owners, one counter and one window per key.
// Nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_version.h"
#include "qorv_session/official_packet_error.h"
#include "qorv_session/session_identity.h"

namespace qorv_session {

inline constexpr std::size_t kOfficialHeaderBytes = 64;
inline constexpr std::size_t kOfficialTagBytes = qorv_host_api::kAeadTagBytes;
inline constexpr std::size_t kOfficialMaxPlaintextBytes = 1120;
inline constexpr std::size_t kOfficialOverheadBytes = kOfficialHeaderBytes + kOfficialTagBytes;
inline constexpr std::size_t kOfficialMinDatagramBytes = kOfficialOverheadBytes + 1;
inline constexpr std::size_t kOfficialMaxDatagramBytes = kOfficialOverheadBytes + kOfficialMaxPlaintextBytes;
inline constexpr std::uint8_t kOfficialProtocolVersion = qorv_protocol::kProtocolVersion;
inline constexpr std::uint8_t kOfficialHeaderFormat = 1;

enum class OfficialPacketKind : std::uint8_t {
  ClientToServer = 1,  // sealed with the client-to-server key
  ServerToClient = 2,  // sealed with the server-to-client key
  Bootstrap = 3,       // the server's first packet to a new client, bound to its public key
};

// What a packet is bound to; the variant decides the header's kind.
struct OfficialPacketBinding {
  struct ClientToServer {
    qorv_protocol::SessionToken token;
  };
  struct ServerToClient {
    qorv_protocol::SessionToken token;
  };
  struct Bootstrap {
    X25519PublicKey key;  // the sender's public key
  };
  std::variant<ClientToServer, ServerToClient, Bootstrap> value;

  OfficialPacketKind kind() const { return static_cast<OfficialPacketKind>(value.index() + 1); }
};

// What decode_header reads from a header.
struct OfficialPacketHeader {
  std::uint64_t sequence = 0;
  OfficialPacketKind kind = OfficialPacketKind::ClientToServer;
  std::optional<qorv_protocol::SessionToken> token;  // kinds 1 and 2
  std::optional<X25519PublicKey> bootstrap_key;      // kind 3
};

// A sender's counter for one key: the sequence of its next packet. It starts
// at 1; 0 means exhausted for good.
struct OfficialSendCounter {
  std::uint64_t next = 1;
};

// A receiver's window for one key: the highest accepted sequence (0 while
// nothing was) and bit d set when highest - d was accepted.
struct OfficialReceiveWindow {
  std::uint64_t highest = 0;
  std::uint64_t mask = 0;
  friend bool operator==(const OfficialReceiveWindow&, const OfficialReceiveWindow&) = default;
};

// A sealed datagram, ready to send.
struct SealedOfficialPacket {
  std::array<std::uint8_t, kOfficialMaxDatagramBytes> bytes{};
  std::size_t length = 0;

  std::span<const std::uint8_t> datagram() const { return {bytes.data(), length}; }
};

// An opened packet. The plaintext is secret: the owner decodes it and then
// calls cleanse().
struct OpenedOfficialPacket {
  OfficialPacketHeader header;
  std::array<std::uint8_t, kOfficialMaxPlaintextBytes> plaintext{};
  std::size_t length = 0;  // 0..1,120

  std::span<const std::uint8_t> bytes() const { return {plaintext.data(), length}; }
  // Wipes the plaintext through the host and sets the length to 0.
  void cleanse(qorv_host_api::PacketCrypto& host);
};

// The 32-byte AEAD key of one direction.
using OfficialPacketKey = std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes>;

struct OfficialPacketEnvelope {
  // Seals `plaintext` (1..1,120 bytes) as the counter's next sequence. A
  // counter at 0 is SequenceExhausted; one at 2^64 - 1 is SequenceExhausted
  // too and becomes 0. Otherwise the counter advances, and stays advanced
  // even when the host then fails (Crypto).
  static std::expected<SealedOfficialPacket, OfficialPacketError> seal(qorv_host_api::PacketCrypto& host,
                                                                       OfficialPacketKey key,
                                                                       OfficialSendCounter& counter,
                                                                       const OfficialPacketBinding& binding,
                                                                       std::span<const std::uint8_t> plaintext);

  // Opens a datagram bound to `expected`: the header must decode, have the
  // expected kind and binding, and not be a replay in `window`; then the tag
  // must verify. The window changes only when the packet is accepted.
  static std::expected<OpenedOfficialPacket, OfficialPacketError> open(qorv_host_api::PacketCrypto& host,
                                                                       OfficialPacketKey key,
                                                                       const OfficialPacketBinding& expected,
                                                                       std::span<const std::uint8_t> datagram,
                                                                       OfficialReceiveWindow& window);
};

// Reads a header; MalformedPacket unless every rule of the layout above holds.
// Owners call it to see a datagram's kind and binding before picking a key.
std::expected<OfficialPacketHeader, OfficialPacketError> decode_header(
    std::span<const std::uint8_t, kOfficialHeaderBytes> header);

// InvalidBinding for a session token whose 16 bytes are all zero; a bootstrap
// binding always passes.
std::expected<void, OfficialPacketError> validate_binding(const OfficialPacketBinding& binding);

}  // namespace qorv_session
