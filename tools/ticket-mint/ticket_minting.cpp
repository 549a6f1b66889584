/*
 * Turns a set of claims and a key into a signed ticket and the packet key that goes with it, and
 * supplies the text and key helpers needed on the way. The claims JSON is built, judged by the
 * codec, encoded, signed and joined into the ticket, and the packet key is derived last, because
 * each step reads what the one before it produced. Nothing is kept between calls: the caller owns
 * the returned strings and ends their life with retire.
 */
#include "ticket_minting.h"

#include <array>
#include <cstdio>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_host_api/product_host.h"
#include "qorv_server/admission/ticket_wire.h"
#include "veva_varu/base64url.h"
#include "veva_varu/hex.h"

namespace qorv_tool::ticket_minting {
namespace {

namespace wire = qorv_server::admission::ticket_wire;
namespace jt = qorv_community_contract::join_ticket;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The wipe has to come before clear, which sets the length to zero without promising to overwrite
// the old characters.
void cleanse(qorv_host_api::ProductHost& host, std::string& text) {
  host.cleanse_secret({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  text.clear();
}

}  // namespace

void MintedTicket::retire(qorv_host_api::ProductHost& host) {
  cleanse(host, ticket);
  cleanse(host, packet_key_hex);
}

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      // Bytes from 0x80 up land here because the test above compares them as unsigned, so UTF-8
      // sequences pass through unchanged.
      out += c;
    }
  }
  return out + "\"";
}

std::optional<std::string> random_hex(qorv_host_api::ProductHost& host, std::size_t bytes) {
  std::vector<std::uint8_t> drawn(bytes);
  if (!host.secure_random(drawn)) return std::nullopt;
  return veva_varu::hex::encode(drawn);
}

std::expected<std::vector<std::uint8_t>, std::string> key_from_hex(std::string_view text) {
  auto key = veva_varu::hex::decode_lower(text);
  if (!key) return std::unexpected("the key is not lower-case hex");
  // The length is judged after decoding, so 32 bytes means 64 hex digits.
  if (key->size() < wire::kMinJoinTicketKeyBytes) return std::unexpected("the key is shorter than 32 bytes");
  return std::move(*key);
}

std::expected<MintedTicket, std::string> mint(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> key,
                                              const TicketClaims& claims) {
  std::int64_t expires = 0;
  // Signed overflow is undefined in C++, so the sum is checked as it is made: a lifetime of 120
  // added to the largest 64-bit value is refused.
  if (__builtin_add_overflow(claims.issued_at, claims.lifetime, &expires)) {
    return std::unexpected("the expiry is out of range");
  }
  // The sixteen claims in their declaration order.
  const std::string text =
      "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":" + json_text(claims.ticket_id) +
      ",\"placementId\":" + json_text(claims.placement_id) + ",\"partyId\":" + json_text(claims.party_id) +
      ",\"partyRevision\":" + std::to_string(claims.party_revision) +
      ",\"partySize\":" + std::to_string(claims.party_size) + ",\"workerId\":" + json_text(claims.worker_id) +
      ",\"operatorId\":" + json_text(claims.operator_id) + ",\"handle\":" + json_text(claims.handle) +
      ",\"protocolVersion\":" + std::to_string(wire::kTicketProtocolVersion) +
      ",\"buildId\":" + json_text(wire::kTicketBuildId) + ",\"rulesetId\":" + json_text(wire::kTicketRulesetId) +
      ",\"configFingerprint\":" + json_text(claims.fingerprint) +
      ",\"issuedAtUnix\":" + std::to_string(claims.issued_at) + ",\"expiresAtUnix\":" + std::to_string(expires) + "}";
  // The codec reads the very text that is signed below, so claims it rejects never reach the
  // host's HMAC. Its decoded value is not used.
  if (const auto checked = jt::JoinTicketClaimsCodec::decode(text); !checked) {
    const auto& error = checked.error();
    return std::unexpected("the claims are " + std::string(jt::kind_name(error.kind)) +
                           (error.claim.empty() ? std::string() : " (" + std::string(error.claim) + ")"));
  }

  const std::string payload = veva_varu::base64url::encode(bytes_of(text));
  std::array<std::uint8_t, 32> signature{};
  if (const auto signed_ = host.hmac_sha256(key, bytes_of(payload), signature); !signed_) {
    return std::unexpected("the host refused the signature: " + qorv_host_api::debug_string(signed_.error()));
  }
  MintedTicket minted;
  minted.ticket = payload + "." + veva_varu::base64url::encode(signature);
  host.cleanse_secret(signature);
  // The limit can be tested only on the joined text. The dot and the 43 characters of a 32-byte
  // signature leave 724 for the payload, which is 543 bytes of JSON.
  if (minted.ticket.size() > wire::kMaxTicketBytes) {
    // Read before retire, which empties the ticket and would make the message say 0.
    const std::size_t size = minted.ticket.size();
    minted.retire(host);
    return std::unexpected("the ticket is " + std::to_string(size) + " bytes, more than 768");
  }
  // The derivation takes the whole ticket, signature included, so it cannot run earlier.
  auto packet_key = wire::derive_packet_key(host, key, minted.ticket);
  if (!packet_key) {
    minted.retire(host);
    return std::unexpected("the host refused the packet key: " + qorv_host_api::debug_string(packet_key.error()));
  }
  minted.packet_key_hex = veva_varu::hex::encode(packet_key->bytes());
  packet_key->retire(host);
  return minted;
}

}  // namespace qorv_tool::ticket_minting
