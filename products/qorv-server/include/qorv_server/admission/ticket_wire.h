#pragma once
// Join tickets as the official server reads them, the values a ticket must
// carry for this server, the per-ticket packet key, and the ledger that lets
// each ticket admit once.
//
// A ticket is "<payload>.<signature>": the payload the base64url (unpadded)
// of the claims JSON, the signature the base64url of HMAC-SHA-256 of the
// payload text under the join-ticket key. Every cryptographic step runs
// through the host's packet crypto; every secret copy is wiped through it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_host_api/packet_crypto_error.h"
#include "veva_varu/inline_text.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_host_api {
class PacketCrypto;
}

namespace qorv_server::admission::ticket_wire {

inline constexpr std::size_t kMinTicketBytes = 32;
inline constexpr std::size_t kMaxTicketBytes = 768;
inline constexpr std::size_t kSignatureChars = 43;
inline constexpr std::size_t kMaxPayloadBytes = 3'072;
inline constexpr std::size_t kMinJoinTicketKeyBytes = 32;
inline constexpr std::size_t kLedgerCapacity = 256;
// Tickets may be issued this many seconds ahead of the server's clock.
inline constexpr std::int64_t kIssueLeewaySeconds = 30;
inline constexpr std::int64_t kMaxLifetimeSeconds = 120;
inline constexpr std::string_view kPacketKeyLabel = "qorv-official-packet-key-v1";
inline constexpr std::uint32_t kTicketProtocolVersion = 19;
inline constexpr std::string_view kTicketBuildId = "qorv-alpha-0.1.7-p18";
inline constexpr std::string_view kTicketRulesetId = "power-grid-v1";

// Why a ticket was not admitted; one kind per cause.
enum class TicketRejectionKind : std::uint8_t {
  Shape,        // not 32..768 bytes of ASCII without white space, no dot, or a malformed signature text
  Signature,    // the signature does not match the payload
  Crypto,       // a host crypto call failed; `crypto` carries the host's error
  Claims,       // the payload does not decode, or its claims are invalid
  Clock,        // the session clock is not valid (below 1)
  Worker,       // issued for another worker
  Protocol,     // another protocol version
  Build,        // another build
  Ruleset,      // another ruleset
  Fingerprint,  // another configuration fingerprint
  Future,       // issued more than 30 seconds ahead
  Expired,      // the session seconds are not earlier than its expiry
  Lifetime,     // valid for more than 120 seconds
  Used,         // its ticket id is in the ledger
  LedgerFull,   // 256 unexpired tickets are in the ledger
};

struct TicketRejection {
  TicketRejectionKind kind = TicketRejectionKind::Shape;
  qorv_host_api::PacketCryptoError crypto{qorv_host_api::PacketCryptoError::Kind::Unavailable};  // Crypto only

  static TicketRejection of(TicketRejectionKind kind) { return {kind, {}}; }
  friend bool operator==(const TicketRejection& a, const TicketRejection& b) {
    return a.kind == b.kind && (a.kind != TicketRejectionKind::Crypto || a.crypto == b.crypto);
  }
};

// "shape", "signature", "crypto", "claims", "clock", "worker", "protocol",
// "build", "ruleset", "fingerprint", "future", "expired", "lifetime", "used",
// "ledger-full".
std::string_view reason_text(TicketRejectionKind kind);

// A ticket text split at its first dot, borrowed from the caller.
class CommunityJoinTicket {
 public:
  // The ticket when `text` is 32..768 bytes of ASCII with no tab, line feed,
  // form feed, carriage return or space, has a dot, and the part after the
  // first dot is exactly 43 characters of base64url decoding to 32 bytes with
  // no leftover bits; none otherwise. The payload is checked when it is
  // decoded, after the signature.
  static std::optional<CommunityJoinTicket> try_parse(std::string_view text);

  std::string_view text() const { return text_; }
  std::string_view payload() const { return text_.substr(0, dot_); }
  std::string_view signature() const { return text_.substr(dot_ + 1); }

 private:
  CommunityJoinTicket(std::string_view text, std::size_t dot) : text_(text), dot_(dot) {}
  std::string_view text_;
  std::size_t dot_ = 0;
};

// Decodes a ticket's payload text (strict unpadded base64url, not empty) into
// `buffer`; the number of bytes, or none when it does not decode or would
// exceed 3,072 bytes. The caller wipes the buffer either way. A ticket of at
// most 768 bytes carries at most 543 payload bytes, so the bound only matters
// here.
std::optional<std::size_t> decode_payload(std::string_view payload, std::span<std::uint8_t, kMaxPayloadBytes> buffer);

// A ticket's 32-byte packet key: the bootstrap key of its handshake. Secret,
// single-owner (moves zero the source; no copies); retire() wipes it.
class TicketPacketKey {
 public:
  TicketPacketKey(TicketPacketKey&& other) noexcept;
  TicketPacketKey& operator=(TicketPacketKey&& other) noexcept;
  TicketPacketKey(const TicketPacketKey&) = delete;
  TicketPacketKey& operator=(const TicketPacketKey&) = delete;
  ~TicketPacketKey() = default;

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  friend std::expected<TicketPacketKey, qorv_host_api::PacketCryptoError> derive_packet_key(
      qorv_host_api::PacketCrypto& host, std::span<const std::uint8_t> join_ticket_key, std::string_view ticket);
  TicketPacketKey() = default;
  std::array<std::uint8_t, 32> bytes_{};
  veva_varu::SecretRetirement retirement_{"TicketPacketKey"};
};

// HMAC-SHA-256 under the whole join-ticket key (every byte, not only 32) of
// "qorv-official-packet-key-v1", 0x00 and the ticket text. The message buffer
// is wiped after use; a host failure passes through unchanged.
std::expected<TicketPacketKey, qorv_host_api::PacketCryptoError> derive_packet_key(
    qorv_host_api::PacketCrypto& host, std::span<const std::uint8_t> join_ticket_key, std::string_view ticket);

// What a ticket must carry for this server.
struct CommunityJoinTicketContext {
  enum class Error : std::uint8_t {
    WorkerId,     // not 1..64 characters: first a-z or 0-9, the rest a-z, 0-9, "-", "." or "_"
    Fingerprint,  // not 8..128 hexadecimal digits (either case)
  };

  std::uint32_t protocol_version = kTicketProtocolVersion;
  veva_varu::InlineText<64> worker_id;
  veva_varu::InlineText<64> build_id;
  veva_varu::InlineText<64> ruleset_id;
  veva_varu::InlineText<128> config_fingerprint;

  static std::expected<CommunityJoinTicketContext, Error> try_current(std::string_view worker_id,
                                                                     std::string_view config_fingerprint);
};

// "worker identifier" or "configuration fingerprint".
std::string_view field_name(CommunityJoinTicketContext::Error error);

// The join-ticket key: at least 32 bytes, held on the heap. Secret,
// single-owner; retire() wipes it through the host, zeroes and frees it.
class CommunityJoinTicketSecret {
 public:
  // None for fewer than 32 bytes. The bytes are copied; the caller wipes its
  // own copy.
  static std::optional<CommunityJoinTicketSecret> try_new(std::span<const std::uint8_t> key);

  CommunityJoinTicketSecret(CommunityJoinTicketSecret&& other) noexcept;
  CommunityJoinTicketSecret& operator=(CommunityJoinTicketSecret&& other) noexcept;
  CommunityJoinTicketSecret(const CommunityJoinTicketSecret&) = delete;
  CommunityJoinTicketSecret& operator=(const CommunityJoinTicketSecret&) = delete;
  ~CommunityJoinTicketSecret();

  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  CommunityJoinTicketSecret() = default;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  veva_varu::SecretRetirement retirement_{"CommunityJoinTicketSecret"};
};

// A ticket that passed inspection: its claims, its packet key and its text.
// retire() wipes the packet key and the ticket text through the host.
class InspectedCommunityJoinTicket {
 public:
  InspectedCommunityJoinTicket(qorv_community_contract::join_ticket::JoinTicketClaims claims,
                               TicketPacketKey packet_key, std::string_view ticket);
  InspectedCommunityJoinTicket(InspectedCommunityJoinTicket&& other) noexcept;
  InspectedCommunityJoinTicket& operator=(InspectedCommunityJoinTicket&& other) noexcept;
  InspectedCommunityJoinTicket(const InspectedCommunityJoinTicket&) = delete;
  InspectedCommunityJoinTicket& operator=(const InspectedCommunityJoinTicket&) = delete;
  ~InspectedCommunityJoinTicket() = default;

  const qorv_community_contract::join_ticket::JoinTicketClaims& claims() const { return claims_; }
  const TicketPacketKey& packet_key() const { return packet_key_; }
  std::string_view ticket() const { return {ticket_.data(), length_}; }

  void retire(qorv_host_api::PacketCrypto& host);

 private:
  qorv_community_contract::join_ticket::JoinTicketClaims claims_;
  TicketPacketKey packet_key_;
  std::array<char, kMaxTicketBytes> ticket_{};
  std::uint16_t length_ = 0;
  veva_varu::SecretRetirement retirement_{"InspectedCommunityJoinTicket"};
};

// A ledger entry: a consumed ticket until it expires.
struct ConsumedTicket {
  std::int64_t expires_at_unix = 0;
  qorv_community_contract::join_ticket::ClaimId ticket_id;
};

// consume()'s refusal: the reason and the ticket, handed back to be retired.
struct ConsumeRefusal {
  TicketRejectionKind reason;
  InspectedCommunityJoinTicket ticket;
};

// The join-ticket key and the ledger of consumed tickets (at most 256, their
// storage reserved when the authority is made).
class CommunityJoinTicketAuthority {
 public:
  explicit CommunityJoinTicketAuthority(CommunityJoinTicketSecret secret);

  std::span<const std::uint8_t> key() const { return secret_.bytes(); }
  std::span<const ConsumedTicket> ledger() const;

  // Drops the entries whose expiry is not later than `session_seconds`,
  // keeping the others in order.
  void drop_expired(std::int64_t session_seconds);

  // Records the ticket as used and hands it on, or refuses it: Clock (seconds
  // below 1), Expired (seconds not earlier than its expiry), Used (its id is
  // in the ledger), LedgerFull (256 entries remain), after dropping the
  // expired entries.
  std::expected<InspectedCommunityJoinTicket, ConsumeRefusal> consume(InspectedCommunityJoinTicket ticket,
                                                                      std::int64_t session_seconds);

  // Wipes the key (the secret's retire) and forgets the ledger.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  CommunityJoinTicketSecret secret_;
  std::unique_ptr<ConsumedTicket[]> ledger_;
  std::size_t ledger_size_ = 0;
};

// The inspection of a presented ticket, in order, the first failure ending
// it: the shape; the signature (HMAC of the payload text under the key,
// compared in constant time); the payload decoded into a 3,072-byte buffer
// and its claims (the buffer wiped whatever the outcome); the packet key; the
// claims against the context and the clock (after the ledger drops its expired
// entries): clock, worker, protocol, build, ruleset, fingerprint, future,
// expired, lifetime, used, ledger full. Only the claims decoding allocates (its
// small JSON document); every secret working copy is wiped through the host on
// every path.
std::expected<InspectedCommunityJoinTicket, TicketRejection> inspect(qorv_host_api::PacketCrypto& host,
                                                                     CommunityJoinTicketAuthority& authority,
                                                                     const CommunityJoinTicketContext& context,
                                                                     std::string_view ticket,
                                                                     std::int64_t session_seconds);

}  // namespace qorv_server::admission::ticket_wire
