/*
 * Verifies signed join tickets, derives a packet key from each and keeps a ledger of the ticket
 * ids already used. A ticket is a payload, a dot and a signature; inspect checks the shape and the
 * signature before it decodes the claims, then derives the key and tests the claims against the
 * context, the clock and the ledger. It records nothing: consume has to follow, and it repeats the
 * checks whose answer may have changed since. Objects that hold key bytes are moved rather than
 * copied, and their life ends with retire, which wipes them through the host.
 */
#include "qorv_server/admission/ticket_wire.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "qorv_host_api/product_host.h"
#include "veva_varu/base64url.h"
#include "veva_varu/panic.h"

namespace qorv_server::admission::ticket_wire {
namespace {

namespace claims_codec = qorv_community_contract::join_ticket;
using qorv_host_api::PacketCrypto;
using qorv_host_api::PacketCryptoError;
using Kind = TicketRejectionKind;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The limit of 64 bytes equals the capacity of the InlineText that try_current copies the id into
// without checking the result. The empty test comes first so that text[0] exists.
bool is_worker_id(std::string_view text) {
  if (text.empty() || text.size() > 64 || !is_lower_alnum(text[0])) return false;
  return std::ranges::all_of(text.substr(1),
                             [](char c) { return is_lower_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// The upper limit of 128 equals the InlineText capacity used in try_current. The digits may be of
// either case, which is why they are compared through same_fingerprint and not as plain text.
bool is_fingerprint(std::string_view text) {
  return text.size() >= 8 && text.size() <= 128 && std::ranges::all_of(text, is_hex_digit);
}

// Fingerprints are hexadecimal digits of either case on both sides.
bool same_fingerprint(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Case is folded one character at a time, so "ABCD12ef" equals "abcd12EF".
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ticket_byte(char c) {
  // The cast makes the range test work where char is signed: a byte such as 0xC3 would otherwise
  // be negative and pass as less than 0x80.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ';
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was crossed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return sum;
}

TicketRejection crypto_failure(const PacketCryptoError& error) { return {Kind::Crypto, error}; }

// The signature check: HMAC of the payload text under the key against the
// decoded signature, in constant time. Both 32-byte values are wiped through
// the host whatever the outcome.
std::optional<TicketRejection> check_signature(PacketCrypto& host, std::span<const std::uint8_t> key,
                                               const CommunityJoinTicket& ticket) {
  std::array<std::uint8_t, 32> mac{};
  std::array<std::uint8_t, 32> signature{};
  std::optional<TicketRejection> refusal;
  // Each branch runs only if the step before it succeeded, so the comparison never sees an
  // uncomputed mac or a half-decoded signature. The chain sets refusal instead of returning, which
  // lets every path reach the wipes below.
  if (const auto computed = host.hmac_sha256(key, bytes_of(ticket.payload()), mac); !computed) {
    refusal = crypto_failure(computed.error());
  } else if (veva_varu::base64url::decode_into(ticket.signature(), signature) != signature.size()) {
    refusal = TicketRejection::of(Kind::Shape);  // try_parse has checked it; kept for safety
  } else if (const auto equal = host.constant_time_equal(mac, signature); !equal) {
    refusal = crypto_failure(equal.error());
  } else if (!*equal) {
    refusal = TicketRejection::of(Kind::Signature);
  }
  host.cleanse_secret(mac);
  host.cleanse_secret(signature);
  return refusal;
}

// The claims of the payload: decoded into the caller's buffer, read, and the
// whole buffer wiped whatever the outcome.
std::optional<claims_codec::JoinTicketClaims> decode_claims(PacketCrypto& host, std::string_view payload,
                                                            std::span<std::uint8_t, kMaxPayloadBytes> buffer) {
  std::optional<claims_codec::JoinTicketClaims> claims;
  if (const auto length = decode_payload(payload, buffer)) {
    // The view points into the buffer, so decoding must finish before the buffer is wiped below.
    const std::string_view json(reinterpret_cast<const char*>(buffer.data()), *length);
    if (auto decoded = claims_codec::JoinTicketClaimsCodec::decode(json)) claims = *decoded;
  }
  host.cleanse_secret(buffer);
  return claims;
}

// The claims against the context, the clock and the ledger; none when they pass.
std::optional<Kind> test_claims(const claims_codec::JoinTicketClaims& claims, const CommunityJoinTicketContext& context,
                                std::span<const ConsumedTicket> ledger, std::int64_t session_seconds) {
  // The first failing test gives the reason, so the order matters: clock, identity of the server,
  // times, then the ledger. A session time below 1 is refused before any claim is compared with
  // it.
  if (session_seconds < 1) return Kind::Clock;
  if (claims.worker_id.as_str() != context.worker_id.as_str()) return Kind::Worker;
  if (claims.protocol_version != context.protocol_version) return Kind::Protocol;
  if (claims.build_id.as_str() != context.build_id.as_str()) return Kind::Build;
  if (claims.ruleset_id.as_str() != context.ruleset_id.as_str()) return Kind::Ruleset;
  if (!same_fingerprint(claims.config_fingerprint.as_str(), context.config_fingerprint.as_str())) {
    return Kind::Fingerprint;
  }
  // The leeway lets an issuer's clock run slightly ahead. The sum saturates, so a huge session
  // time cannot wrap to a negative number and make valid tickets look as if they came from the
  // future.
  if (claims.issued_at_unix > saturating_add(session_seconds, kIssueLeewaySeconds)) return Kind::Future;
  // The expiry second itself is already too late: a ticket expiring at 1000 passes at 999 and is
  // refused at 1000. drop_expired uses the same boundary.
  if (session_seconds >= claims.expires_at_unix) return Kind::Expired;
  // The claims codec guarantees 1 <= issued < expires: no overflow.
  if (claims.expires_at_unix - claims.issued_at_unix > kMaxLifetimeSeconds) return Kind::Lifetime;
  const auto same_id = [&](const ConsumedTicket& entry) { return entry.ticket_id == claims.ticket_id; };
  // Tested before the capacity, so a ticket that was already used is reported as such even when
  // the ledger is full.
  if (std::ranges::any_of(ledger, same_id)) return Kind::Used;
  if (ledger.size() >= kLedgerCapacity) return Kind::LedgerFull;
  return std::nullopt;
}

}  // namespace

std::string_view reason_text(TicketRejectionKind kind) {
  switch (kind) {
    case Kind::Shape: return "shape";
    case Kind::Signature: return "signature";
    case Kind::Crypto: return "crypto";
    case Kind::Claims: return "claims";
    case Kind::Clock: return "clock";
    case Kind::Worker: return "worker";
    case Kind::Protocol: return "protocol";
    case Kind::Build: return "build";
    case Kind::Ruleset: return "ruleset";
    case Kind::Fingerprint: return "fingerprint";
    case Kind::Future: return "future";
    case Kind::Expired: return "expired";
    case Kind::Lifetime: return "lifetime";
    case Kind::Used: return "used";
    case Kind::LedgerFull: return "ledger-full";
  }
  return "shape";
}

// ---- CommunityJoinTicket ----

std::optional<CommunityJoinTicket> CommunityJoinTicket::try_parse(std::string_view text) {
  // The upper limit is what lets the accepted text fit the fixed buffers in derive_packet_key and
  // InspectedCommunityJoinTicket.
  if (text.size() < kMinTicketBytes || text.size() > kMaxTicketBytes) return std::nullopt;
  if (!std::ranges::all_of(text, is_ticket_byte)) return std::nullopt;
  // This finds the first dot. The rest must be valid base64url, whose alphabet has no dot, so a
  // ticket with two dots is refused below.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view signature = text.substr(dot + 1);
  // 43 characters are 32 bytes and two unused bits, which must be zero.
  if (signature.size() != kSignatureChars || !veva_varu::base64url::is_valid(signature)) return std::nullopt;
  // The payload is not decoded here. A malformed one shows up in decode_claims, after the
  // signature check, as a claims rejection.
  return CommunityJoinTicket(text, dot);
}

std::optional<std::size_t> decode_payload(std::string_view payload, std::span<std::uint8_t, kMaxPayloadBytes> buffer) {
  // An empty payload is refused here so that it counts as a failure and not as a successful decode
  // of zero bytes.
  if (payload.empty()) return std::nullopt;
  return veva_varu::base64url::decode_into(payload, buffer);
}

// ---- TicketPacketKey ----

TicketPacketKey::TicketPacketKey(TicketPacketKey&& other) noexcept
    : bytes_(other.bytes_), retirement_(std::move(other.retirement_)) {
  // Initialising bytes_ from the other key copied it, so the source must be wiped or two readable
  // copies of the key would remain.
  veva_varu::zero_secret_bytes(other.bytes_);
}

TicketPacketKey& TicketPacketKey::operator=(TicketPacketKey&& other) noexcept {
  // Without this test a self-assignment would wipe the key it is meant to keep.
  if (this != &other) {
    retirement_ = std::move(other.retirement_);
    bytes_ = other.bytes_;
    veva_varu::zero_secret_bytes(other.bytes_);
  }
  return *this;
}

// The host wipes the bytes first, and only then is the retirement told that the duty is done.
void TicketPacketKey::retire(PacketCrypto& host) {
  host.cleanse_secret(bytes_);
  retirement_.retired();
}

std::expected<TicketPacketKey, PacketCryptoError> derive_packet_key(PacketCrypto& host,
                                                                    std::span<const std::uint8_t> join_ticket_key,
                                                                    std::string_view ticket) {
  // Checked before the copy, because the message buffer below has room for a ticket of
  // kMaxTicketBytes and no more.
  if (ticket.size() > kMaxTicketBytes) {
    return std::unexpected(PacketCryptoError{PacketCryptoError::Kind::InvalidArgument});
  }
  std::array<std::uint8_t, kPacketKeyLabel.size() + 1 + kMaxTicketBytes> message{};
  std::memcpy(message.data(), kPacketKeyLabel.data(), kPacketKeyLabel.size());
  // The message is the label, one zero byte and the full ticket text. The label keeps this HMAC
  // apart from the one in check_signature, which uses the same key over the bare payload.
  message[kPacketKeyLabel.size()] = 0x00;
  if (!ticket.empty()) std::memcpy(message.data() + kPacketKeyLabel.size() + 1, ticket.data(), ticket.size());
  // Only the filled part is authenticated. Including the zero padding behind it would give a
  // different key. Wiping this part is enough, since the rest was never written after its
  // initialisation.
  const std::span<std::uint8_t> used = std::span(message).first(kPacketKeyLabel.size() + 1 + ticket.size());

  TicketPacketKey key;
  const auto derived = host.hmac_sha256(join_ticket_key, used, key.bytes_);
  // Wiped before the result is looked at, so success and failure both clear the message.
  host.cleanse_secret(used);
  if (!derived) {
    // Even a key whose derivation failed has to be retired, as it already carries a retirement and
    // may hold partial output.
    key.retire(host);
    return std::unexpected(derived.error());
  }
  return key;
}

// ---- CommunityJoinTicketContext ----

std::expected<CommunityJoinTicketContext, CommunityJoinTicketContext::Error> CommunityJoinTicketContext::try_current(
    std::string_view worker_id, std::string_view config_fingerprint) {
  if (!is_worker_id(worker_id)) return std::unexpected(Error::WorkerId);
  if (!is_fingerprint(config_fingerprint)) return std::unexpected(Error::Fingerprint);
  CommunityJoinTicketContext context;
  context.protocol_version = kTicketProtocolVersion;
  // ASCII within each capacity: none of the copies can be refused.
  context.worker_id = *veva_varu::InlineText<64>::from_str(worker_id);
  // Build and ruleset come from constants and not from the caller, so test_claims accepts only
  // tickets issued for the values this server was built with.
  context.build_id = *veva_varu::InlineText<64>::from_str(kTicketBuildId);
  context.ruleset_id = *veva_varu::InlineText<64>::from_str(kTicketRulesetId);
  context.config_fingerprint = *veva_varu::InlineText<128>::from_str(config_fingerprint);
  return context;
}

std::string_view field_name(CommunityJoinTicketContext::Error error) {
  switch (error) {
    case CommunityJoinTicketContext::Error::WorkerId: return "worker identifier";
    case CommunityJoinTicketContext::Error::Fingerprint: return "configuration fingerprint";
  }
  return "worker identifier";
}

// ---- CommunityJoinTicketSecret ----

std::optional<CommunityJoinTicketSecret> CommunityJoinTicketSecret::try_new(std::span<const std::uint8_t> key) {
  // Short keys are refused before anything is allocated or copied.
  if (key.size() < kMinJoinTicketKeyBytes) return std::nullopt;
  CommunityJoinTicketSecret secret;
  // The key lives on the heap, so a move hands over the pointer and leaves no second copy of the
  // bytes behind.
  secret.bytes_ = std::make_unique<std::uint8_t[]>(key.size());
  std::memcpy(secret.bytes_.get(), key.data(), key.size());
  secret.size_ = key.size();
  return secret;
}

CommunityJoinTicketSecret::CommunityJoinTicketSecret(CommunityJoinTicketSecret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), retirement_(std::move(other.retirement_)) {
  // The moved pointer is already null. The size is cleared too, so that the source does not
  // describe bytes it no longer owns.
  other.size_ = 0;
}

CommunityJoinTicketSecret& CommunityJoinTicketSecret::operator=(CommunityJoinTicketSecret&& other) noexcept {
  if (this != &other) {
    // An unretired key being replaced is reported, and never freed readable.
    retirement_ = std::move(other.retirement_);
    // This has to run while bytes_ and size_ still describe the old key; after the two assignments
    // below its length would be lost.
    if (bytes_) veva_varu::zero_secret_bytes({bytes_.get(), size_});
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

CommunityJoinTicketSecret::~CommunityJoinTicketSecret() {
  // Only a key dropped unretired is still here (the retirement reports it):
  // it is not freed readable either.
  if (bytes_) veva_varu::zero_secret_bytes({bytes_.get(), size_});
}

void CommunityJoinTicketSecret::retire(PacketCrypto& host) {
  if (bytes_) {
    host.cleanse_secret({bytes_.get(), size_});
    veva_varu::zero_secret_bytes({bytes_.get(), size_});
    // Releasing the buffer leaves the destructor nothing to wipe. The size goes to zero with it,
    // so pointer and size stay consistent.
    bytes_.reset();
  }
  size_ = 0;
  retirement_.retired();
}

// ---- InspectedCommunityJoinTicket ----

InspectedCommunityJoinTicket::InspectedCommunityJoinTicket(claims_codec::JoinTicketClaims claims,
                                                           TicketPacketKey packet_key, std::string_view ticket)
    : claims_(claims), packet_key_(std::move(packet_key)) {
  // inspect passes only text that try_parse has accepted, so a longer one is a programming error
  // and not bad input. The check protects the memcpy into the fixed array.
  if (ticket.size() > kMaxTicketBytes) veva_varu::panic("a join ticket holds at most 768 bytes");
  std::memcpy(ticket_.data(), ticket.data(), ticket.size());
  length_ = static_cast<std::uint16_t>(ticket.size());
}

InspectedCommunityJoinTicket::InspectedCommunityJoinTicket(InspectedCommunityJoinTicket&& other) noexcept
    : claims_(other.claims_),
      packet_key_(std::move(other.packet_key_)),
      ticket_(other.ticket_),
      length_(other.length_),
      retirement_(std::move(other.retirement_)) {
  // The whole array is wiped and not just length_ bytes, so the result does not depend on the
  // length being right.
  veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(other.ticket_.data()), kMaxTicketBytes));
  other.length_ = 0;
}

InspectedCommunityJoinTicket& InspectedCommunityJoinTicket::operator=(InspectedCommunityJoinTicket&& other) noexcept {
  if (this != &other) {
    retirement_ = std::move(other.retirement_);
    claims_ = other.claims_;
    // The move assignment of the key wipes the source key itself; the ticket text is a plain array
    // and needs its own wipe below.
    packet_key_ = std::move(other.packet_key_);
    ticket_ = other.ticket_;
    length_ = other.length_;
    veva_varu::zero_secret_bytes(std::span(reinterpret_cast<std::uint8_t*>(other.ticket_.data()), kMaxTicketBytes));
    other.length_ = 0;
  }
  return *this;
}

// Retires the packet key as well, so a holder of this object calls retire here once and not
// separately for the key.
void InspectedCommunityJoinTicket::retire(PacketCrypto& host) {
  packet_key_.retire(host);
  host.cleanse_secret(std::span(reinterpret_cast<std::uint8_t*>(ticket_.data()), kMaxTicketBytes));
  length_ = 0;
  retirement_.retired();
}

// ---- CommunityJoinTicketAuthority ----

CommunityJoinTicketAuthority::CommunityJoinTicketAuthority(CommunityJoinTicketSecret secret)
    : secret_(std::move(secret)), ledger_(std::make_unique<ConsumedTicket[]>(kLedgerCapacity)) {}

// Only the first ledger_size_ slots are live. A view taken before drop_expired or consume does not
// follow their changes.
std::span<const ConsumedTicket> CommunityJoinTicketAuthority::ledger() const { return {ledger_.get(), ledger_size_}; }

// Compacts the ledger in place and keeps the order. With expiries 50, 200, 90 and 300 at second
// 100, the entries 200 and 300 move to slots 0 and 1 and the size becomes 2.
void CommunityJoinTicketAuthority::drop_expired(std::int64_t session_seconds) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ledger_size_; ++i) {
    if (ledger_[i].expires_at_unix > session_seconds) {
      if (kept != i) ledger_[kept] = ledger_[i];
      ++kept;
    }
  }
  ledger_size_ = kept;
}

// Takes the ticket by value and gives it back on both outcomes. A refusal carries it too, so that
// the caller can still retire its packet key.
std::expected<InspectedCommunityJoinTicket, ConsumeRefusal> CommunityJoinTicketAuthority::consume(
    InspectedCommunityJoinTicket ticket, std::int64_t session_seconds) {
  // Runs before the capacity test, so entries that have expired do not fill the ledger.
  drop_expired(session_seconds);
  const auto& claims = ticket.claims();
  std::optional<Kind> reason;
  // Time may have passed, or the same ticket may have been consumed, since inspect. These tests
  // are therefore repeated, while identity and lifetime, fixed by the signed claims, are not.
  if (session_seconds < 1) {
    reason = Kind::Clock;
  } else if (session_seconds >= claims.expires_at_unix) {
    reason = Kind::Expired;
  } else if (std::ranges::any_of(ledger(), [&](const ConsumedTicket& e) { return e.ticket_id == claims.ticket_id; })) {
    reason = Kind::Used;
  } else if (ledger_size_ >= kLedgerCapacity) {
    reason = Kind::LedgerFull;
  }
  if (reason) return std::unexpected(ConsumeRefusal{*reason, std::move(ticket)});
  // Recorded before the ticket is returned, because claims refers into it. The capacity test above
  // guarantees a free slot.
  ledger_[ledger_size_++] = ConsumedTicket{claims.expires_at_unix, claims.ticket_id};
  return ticket;
}

// Emptying the ledger forgets the used ids, which matters little once the key that checks
// signatures is gone.
void CommunityJoinTicketAuthority::retire(PacketCrypto& host) {
  secret_.retire(host);
  ledger_size_ = 0;
}

// ---- inspect ----

std::expected<InspectedCommunityJoinTicket, TicketRejection> inspect(PacketCrypto& host,
                                                                     CommunityJoinTicketAuthority& authority,
                                                                     const CommunityJoinTicketContext& context,
                                                                     std::string_view text,
                                                                     std::int64_t session_seconds) {
  const auto ticket = CommunityJoinTicket::try_parse(text);
  if (!ticket) return std::unexpected(TicketRejection::of(Kind::Shape));

  // Comes before any decoding, so the JSON reader only sees payloads signed with the key.
  if (auto refusal = check_signature(host, authority.key(), *ticket)) return std::unexpected(*refusal);

  std::array<std::uint8_t, kMaxPayloadBytes> payload{};
  const auto claims = decode_claims(host, ticket->payload(), payload);
  if (!claims) return std::unexpected(TicketRejection::of(Kind::Claims));

  // Derived from the whole ticket text, signature included, and not from the decoded claims.
  auto packet_key = derive_packet_key(host, authority.key(), text);
  if (!packet_key) return std::unexpected(crypto_failure(packet_key.error()));

  // Makes room before test_claims looks at the ledger's size. This changes the ledger even if the
  // ticket is then refused.
  authority.drop_expired(session_seconds);
  if (const auto refused = test_claims(*claims, context, authority.ledger(), session_seconds)) {
    // From here on a live key exists, so a refusal must retire it before returning.
    packet_key->retire(host);
    return std::unexpected(TicketRejection::of(*refused));
  }
  return InspectedCommunityJoinTicket(*claims, std::move(*packet_key), text);
}

}  // namespace qorv_server::admission::ticket_wire
