#pragma once
// The claims of a join ticket: the small JSON document inside a verified
// ticket's payload. The envelope (base64url, signature, single use) and every
// comparison with the server's own values belong to the official sessions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_community_contract::join_ticket {

enum class JoinTicketClaimsErrorKind : std::uint8_t {
  Malformed,           // the payload's length is out of range or it cannot be read
  UnsupportedVersion,  // "version" is not 1
  WrongAudience,       // "audience" is not "skelvarn"
  InvalidClaim,        // a claim breaks its rule; carries its key
};

struct JoinTicketClaimsError {
  JoinTicketClaimsErrorKind kind = JoinTicketClaimsErrorKind::Malformed;
  // InvalidClaim: the claim's key ("ticketId"), or "ticketLifetime" for the
  // two times; static text. Empty otherwise.
  std::string_view claim;

  static JoinTicketClaimsError invalid(std::string_view claim) {
    return {JoinTicketClaimsErrorKind::InvalidClaim, claim};
  }
  bool operator==(const JoinTicketClaimsError&) const = default;
};

// "malformed", "unsupported-version", "wrong-audience", "invalid-claim".
std::string_view kind_name(JoinTicketClaimsErrorKind kind);

// Ids: 1 to 64 bytes of a-z, 0-9, ".", "_" and "-", the first a-z or 0-9.
inline constexpr std::size_t kMaxIdBytes = 64;
// Handles: 3 to 24 bytes of A-Z, a-z, 0-9, "_" and "-", the first a letter or
// digit.
inline constexpr std::size_t kMaxHandleBytes = 24;
// Config fingerprints: 8 to 128 hexadecimal digits of either case.
inline constexpr std::size_t kMaxFingerprintBytes = 128;

using ClaimId = veva_varu::InlineText<kMaxIdBytes>;

// The placement the ticket was issued for.
class PlacementId {
 public:
  std::string_view as_str() const { return text_.as_str(); }
  bool operator==(const PlacementId&) const = default;

 private:
  friend std::expected<PlacementId, JoinTicketClaimsError> placement_id(std::string_view text);
  ClaimId text_;
};

// The player's operator identity.
class OperatorId {
 public:
  std::string_view as_str() const { return text_.as_str(); }
  bool operator==(const OperatorId&) const = default;

 private:
  friend std::expected<OperatorId, JoinTicketClaimsError> operator_id(std::string_view text);
  ClaimId text_;
};

// The player's display handle.
class OperatorHandle {
 public:
  std::string_view as_str() const { return text_.as_str(); }
  bool operator==(const OperatorHandle&) const = default;

 private:
  friend std::expected<OperatorHandle, JoinTicketClaimsError> operator_handle(std::string_view text);
  veva_varu::InlineText<kMaxHandleBytes> text_;
};

// Field constructors: the text when it follows its rule, else InvalidClaim
// with the claim's key.
std::expected<ClaimId, JoinTicketClaimsError> ticket_id(std::string_view text);
std::expected<PlacementId, JoinTicketClaimsError> placement_id(std::string_view text);
std::expected<ClaimId, JoinTicketClaimsError> party_id(std::string_view text);
std::expected<ClaimId, JoinTicketClaimsError> worker_id(std::string_view text);
std::expected<OperatorId, JoinTicketClaimsError> operator_id(std::string_view text);
std::expected<OperatorHandle, JoinTicketClaimsError> operator_handle(std::string_view text);
std::expected<ClaimId, JoinTicketClaimsError> build_id(std::string_view text);
std::expected<ClaimId, JoinTicketClaimsError> ruleset_id(std::string_view text);

// The sixteen claims as read, before any rule. Texts are borrowed from the
// payload being decoded.
struct RawJoinTicketClaims {
  std::int64_t version = 0;
  std::string_view audience;
  std::string_view ticket_id;
  std::string_view placement_id;
  std::string_view party_id;
  std::int64_t party_revision = 0;
  std::int64_t party_size = 0;
  std::string_view worker_id;
  std::string_view operator_id;
  std::string_view handle;
  std::int64_t protocol_version = 0;
  std::string_view build_id;
  std::string_view ruleset_id;
  std::string_view config_fingerprint;
  std::int64_t issued_at_unix = 0;
  std::int64_t expires_at_unix = 0;
};

// Validated claims, every text inline (no heap), so sessions copy them freely.
struct JoinTicketClaims {
  std::int64_t party_revision = 0;   // at least 1
  std::int64_t issued_at_unix = 0;   // seconds since the Unix epoch, at least 1
  std::int64_t expires_at_unix = 0;  // after issued_at_unix
  std::uint32_t protocol_version = 0;
  ClaimId ticket_id;
  PlacementId placement_id;
  ClaimId party_id;
  std::uint8_t party_size = 0;  // 1 to 6
  ClaimId worker_id;
  OperatorId operator_id;
  OperatorHandle operator_handle;
  ClaimId build_id;
  ClaimId ruleset_id;
  // The ticket's own spelling (either case); the session layer compares it.
  veva_varu::InlineText<kMaxFingerprintBytes> config_fingerprint;

  // The rules in their order (version, audience, party revision and size,
  // protocol version, lifetime, the text claims, the fingerprint); the first
  // broken one is the error. Reads no clock: expiry is the session layer's.
  static std::expected<JoinTicketClaims, JoinTicketClaimsError> try_from(const RawJoinTicketClaims& raw);
};

struct JoinTicketClaimsCodec {
  // The largest payload, in bytes.
  static constexpr std::size_t kMaxPayloadBytes = 3'072;

  // Reads the decoded ticket payload (1 to kMaxPayloadBytes): one JSON object
  // with exactly the sixteen claims (or an array of them in declaration
  // order), then try_from. Every reading failure is Malformed. Neither keeps
  // nor clears `payload`.
  static std::expected<JoinTicketClaims, JoinTicketClaimsError> decode(std::string_view payload);
};

}  // namespace qorv_community_contract::join_ticket
