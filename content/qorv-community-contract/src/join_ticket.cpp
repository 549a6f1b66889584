/*
 * Turns the payload of a join ticket into checked claims, or into a single error. Decoding bounds
 * the payload size, reads a strict record into raw values and hands them to try_from, which
 * applies the value rules and fills the typed result. The functions for single claims are the ones
 * try_from itself calls, so a claim checked alone meets the same rule as one inside a ticket.
 * Neither a signature nor the current time is examined here: accepted claims are well formed,
 * which does not make the ticket authentic or unexpired.
 */
#include "qorv_community_contract/join_ticket.h"

#include <array>
#include <limits>
#include <optional>

#include "strict_record_reader.h"
#include "text_classes.h"

namespace qorv_community_contract::join_ticket {
namespace {

using Error = JoinTicketClaimsError;
using ErrorKind = JoinTicketClaimsErrorKind;

// The claims in declaration order.
constexpr std::array<std::string_view, 16> kClaimKeys = {
    "version",  "audience",   "ticketId",        "placementId", "partyId",  "partyRevision",
    "partySize", "workerId",  "operatorId",      "handle",      "protocolVersion", "buildId",
    "rulesetId", "configFingerprint", "issuedAtUnix", "expiresAtUnix"};

bool is_id_char(char c) { return detail::is_lower_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_handle_char(char c) { return detail::is_alnum(c) || c == '_' || c == '-'; }

// The text of an id claim, or InvalidClaim with its key.
std::expected<ClaimId, Error> id_claim(std::string_view text, std::string_view key) {
  // The length bound given here is also the capacity of ClaimId, which is what allows the
  // unchecked dereference below; raise one only together with the other.
  if (!detail::is_token(text, 1, kMaxIdBytes, detail::is_lower_alnum, is_id_char)) {
    return std::unexpected(Error::invalid(key));
  }
  // ASCII of at most the capacity: the copy cannot be refused.
  return *ClaimId::from_str(text);
}

// Reads by position: the number given to r.at is the index of the key in kClaimKeys, so a key
// inserted there shifts the numbers after it. Reading goes on after a bad field, and the reader's
// state is tested once at the end.
std::expected<JoinTicketClaims, Error> read_and_validate(std::string_view payload) {
  detail::StrictReader reader(payload);
  const detail::Record r = reader.record(reader.root(), kClaimKeys);
  RawJoinTicketClaims raw;
  raw.version = reader.signed_integer(r.at(0));
  raw.audience = reader.text_view(r.at(1));
  raw.ticket_id = reader.text_view(r.at(2));
  raw.placement_id = reader.text_view(r.at(3));
  raw.party_id = reader.text_view(r.at(4));
  raw.party_revision = reader.signed_integer(r.at(5));
  raw.party_size = reader.signed_integer(r.at(6));
  raw.worker_id = reader.text_view(r.at(7));
  raw.operator_id = reader.text_view(r.at(8));
  raw.handle = reader.text_view(r.at(9));
  raw.protocol_version = reader.signed_integer(r.at(10));
  raw.build_id = reader.text_view(r.at(11));
  raw.ruleset_id = reader.text_view(r.at(12));
  raw.config_fingerprint = reader.text_view(r.at(13));
  raw.issued_at_unix = reader.signed_integer(r.at(14));
  raw.expires_at_unix = reader.signed_integer(r.at(15));
  // Must come before try_from: after a failed read the raw values mean nothing, and checking them
  // could report a wrong claim instead of an unreadable payload.
  if (!reader.ok()) return std::unexpected(Error{});
  return JoinTicketClaims::try_from(raw);
}

// Stores a checked claim, unless an earlier claim was refused; a refusal is
// kept only when it is the first.
template <typename T>
void take(std::expected<T, Error>&& result, T& field, std::optional<Error>& refused) {
  // The argument was already evaluated by the caller, so later claims are still checked, but their
  // outcome is dropped. With a bad partyId and a bad handle, the error names partyId.
  if (refused) return;
  if (result) {
    field = *result;
  } else {
    refused = result.error();
  }
}

}  // namespace

std::string_view kind_name(JoinTicketClaimsErrorKind kind) {
  switch (kind) {
    case ErrorKind::Malformed: return "malformed";
    case ErrorKind::UnsupportedVersion: return "unsupported-version";
    case ErrorKind::WrongAudience: return "wrong-audience";
    case ErrorKind::InvalidClaim: return "invalid-claim";
  }
  // Reached only by a value outside the enumerators; it gets the same name as Malformed.
  return "malformed";
}

std::expected<ClaimId, Error> ticket_id(std::string_view text) { return id_claim(text, "ticketId"); }
std::expected<ClaimId, Error> party_id(std::string_view text) { return id_claim(text, "partyId"); }
std::expected<ClaimId, Error> worker_id(std::string_view text) { return id_claim(text, "workerId"); }
std::expected<ClaimId, Error> build_id(std::string_view text) { return id_claim(text, "buildId"); }
std::expected<ClaimId, Error> ruleset_id(std::string_view text) { return id_claim(text, "rulesetId"); }

// Applies the shared id rule under its own key, then wraps the text in a separate type, so that
// the result is not interchangeable with a plain ClaimId.
std::expected<PlacementId, Error> placement_id(std::string_view text) {
  auto id = id_claim(text, "placementId");
  if (!id) return std::unexpected(id.error());
  PlacementId out;
  out.text_ = *id;
  return out;
}

std::expected<OperatorId, Error> operator_id(std::string_view text) {
  auto id = id_claim(text, "operatorId");
  if (!id) return std::unexpected(id.error());
  OperatorId out;
  out.text_ = *id;
  return out;
}

std::expected<OperatorHandle, Error> operator_handle(std::string_view text) {
  // Handles have their own rule: at least 3 bytes, and "." is not among the accepted characters,
  // unlike in ids.
  if (!detail::is_token(text, 3, kMaxHandleBytes, detail::is_alnum, is_handle_char)) {
    return std::unexpected(Error::invalid("handle"));
  }
  OperatorHandle out;
  out.text_ = *veva_varu::InlineText<kMaxHandleBytes>::from_str(text);
  return out;
}

// Rules run in a fixed order that decides which error is reported: version, audience, numbers,
// text claims, fingerprint. A ticket with partySize 7 and a bad ticketId is refused for partySize.
std::expected<JoinTicketClaims, Error> JoinTicketClaims::try_from(const RawJoinTicketClaims& raw) {
  if (raw.version != 1) return std::unexpected(Error{ErrorKind::UnsupportedVersion, {}});
  if (raw.audience != "skelvarn") return std::unexpected(Error{ErrorKind::WrongAudience, {}});
  if (raw.party_revision < 1) return std::unexpected(Error::invalid("partyRevision"));
  if (raw.party_size < 1 || raw.party_size > 6) return std::unexpected(Error::invalid("partySize"));
  // The upper bound keeps the cast to 32 bits below exact; without it 4294967296 would become 0.
  if (raw.protocol_version < 1 || raw.protocol_version > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error::invalid("protocolVersion"));
  }
  // Both times share one error key, which is not a key of the record. The expiry must be strictly
  // later: issued 100 with expiry 100 is refused, with 101 accepted.
  if (raw.issued_at_unix < 1 || raw.expires_at_unix <= raw.issued_at_unix) {
    return std::unexpected(Error::invalid("ticketLifetime"));
  }
  JoinTicketClaims out;
  out.party_revision = raw.party_revision;
  out.issued_at_unix = raw.issued_at_unix;
  out.expires_at_unix = raw.expires_at_unix;
  out.protocol_version = static_cast<std::uint32_t>(raw.protocol_version);
  out.party_size = static_cast<std::uint8_t>(raw.party_size);
  // The text claims in order; the first refusal is kept.
  std::optional<Error> refused;
  // The join_ticket:: qualifier is needed: inside this member function the plain name would find
  // the data member ticket_id, not the checking function.
  take(join_ticket::ticket_id(raw.ticket_id), out.ticket_id, refused);
  take(join_ticket::placement_id(raw.placement_id), out.placement_id, refused);
  take(join_ticket::party_id(raw.party_id), out.party_id, refused);
  take(join_ticket::worker_id(raw.worker_id), out.worker_id, refused);
  take(join_ticket::operator_id(raw.operator_id), out.operator_id, refused);
  take(join_ticket::operator_handle(raw.handle), out.operator_handle, refused);
  take(join_ticket::build_id(raw.build_id), out.build_id, refused);
  take(join_ticket::ruleset_id(raw.ruleset_id), out.ruleset_id, refused);
  if (refused) return std::unexpected(*refused);
  const std::string_view fingerprint = raw.config_fingerprint;
  // The size test also secures the copy below, which dereferences the result of from_str without
  // looking at it.
  if (fingerprint.size() < 8 || fingerprint.size() > kMaxFingerprintBytes ||
      !detail::all_of(fingerprint, detail::is_hex)) {
    return std::unexpected(Error::invalid("configFingerprint"));
  }
  out.config_fingerprint = *veva_varu::InlineText<kMaxFingerprintBytes>::from_str(fingerprint);
  return out;
}

std::expected<JoinTicketClaims, Error> JoinTicketClaimsCodec::decode(std::string_view payload) {
  // Refused before any parsing, with the same default error as an unreadable record, so a caller
  // cannot tell the two apart.
  if (payload.empty() || payload.size() > kMaxPayloadBytes) return std::unexpected(Error{});
  return read_and_validate(payload);
}

}  // namespace qorv_community_contract::join_ticket
