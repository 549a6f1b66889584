#pragma once
// Join tickets signed as the community service signs them, shared by
// ticket-mint and community-stand-in: the claims written as compact JSON and
// checked with the claims codec, the ticket (the claims in unpadded
// base64url, ".", and the unpadded base64url of HMAC-SHA-256 of that payload
// text under the join-ticket key) and the packet key the server derives from
// it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_tool::ticket_minting {

// The claims that vary from ticket to ticket; version 1, audience
// "skelvarn", the protocol version, build and ruleset are this build's.
struct TicketClaims {
  std::string ticket_id;
  std::string placement_id;
  std::string party_id;
  std::int64_t party_revision = 1;
  std::int64_t party_size = 1;
  std::string worker_id;
  std::string operator_id;
  std::string handle;
  std::string fingerprint;      // the server's admission fingerprint
  std::int64_t issued_at = 0;   // Unix seconds
  std::int64_t lifetime = 120;  // seconds; expiresAtUnix is issued_at + lifetime
};

// A minted ticket and its packet key: both are credentials, wiped by retire.
struct MintedTicket {
  std::string ticket;          // at most 768 bytes
  std::string packet_key_hex;  // 64 lower-case hex digits of the 32-byte key

  // Overwrites both texts through the host's cleanse and empties them.
  void retire(qorv_host_api::ProductHost& host);
};

// Signs `claims` under `key` (the join-ticket key, at least 32 bytes). The
// refusal is one line of text: "the expiry is out of range", "the claims are
// <kind> (<claim>)", "the ticket is <n> bytes, more than 768", or the host's
// refusal of the signature or of the packet key.
std::expected<MintedTicket, std::string> mint(qorv_host_api::ProductHost& host, std::span<const std::uint8_t> key,
                                              const TicketClaims& claims);

// The join-ticket key from its lower-case hex text; at least 32 bytes. The
// refusal is "the key is not lower-case hex" or "the key is shorter than 32
// bytes".
std::expected<std::vector<std::uint8_t>, std::string> key_from_hex(std::string_view text);

// `text` as a JSON string: quotes, backslashes and control characters
// escaped, so a strict reader gets back exactly `text`.
std::string json_text(std::string_view text);

// `bytes` bytes (1 to 4,096) of the host's secure random source as
// lower-case hex; none when the source fails.
std::optional<std::string> random_hex(qorv_host_api::ProductHost& host, std::size_t bytes);

}  // namespace qorv_tool::ticket_minting
