/*
 * Decides at startup whether the server admits players by join ticket, and keeps the clock base
 * for the sessions that follow. For an InvitedAlpha configuration, admit checks crypto, clocks,
 * key reference and ticket context, then reads the key, draws a cookie key and creates the session
 * table, stopping at the first failure; for other environments it returns an object without
 * official state. The clock pair sampled there is what the session time and cookie window methods
 * measure from. reference_refusal makes the reference checks alone, with no host needed. retire
 * hands sessions and keys back to the host and drops the state.
 */
#include "qorv_server/community_security.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "qorv_community_contract/package_catalogue/types.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_host_api/product_host.h"
#include "qorv_host_api/secret_values.h"
#include "qorv_server/community_package.h"
#include "qorv_session/address_cookie.h"
#include "veva_varu/sha256.h"

namespace qorv_server::community_security {

namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;
namespace ticket_wire = admission::ticket_wire;
using Kind = AdmissionErrorKind;

namespace {

constexpr std::string_view kPrefix = "env:";
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_byte(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

AdmissionError error_of(Kind kind) { return AdmissionError{.kind = kind}; }

// The wall argument matters only for ClockFault::WallClock, the one fault for which message prints
// it; the default merely fills the field for the others.
AdmissionError clock_error(ClockFault fault, qorv_host_api::HostTimeError wall = {
                                                 qorv_host_api::HostTimeError::Kind::Unavailable}) {
  return AdmissionError{.kind = Kind::Clock, .clock = fault, .wall = wall};
}

}  // namespace

// Accepts the prefix followed by a name of capitals, digits and underscores that does not start
// with a digit. So "env:JOIN_KEY" passes within the size limit, while "env:", "env:9A" and
// "env:key" are refused.
std::optional<HostSecretReference> HostSecretReference::try_new(std::string_view text) {
  if (text.size() <= kPrefix.size() || text.size() > kMaxSecretReferenceBytes || !text.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view name = text.substr(kPrefix.size());
  // Calling front() is valid because the size test above guarantees at least one character after
  // the prefix.
  if (!name_start(name.front()) || !std::ranges::all_of(name, name_byte)) return std::nullopt;
  HostSecretReference reference;
  // The dereference relies on the length test above, which uses the same limit as the inline
  // text's capacity.
  reference.text_ = *veva_varu::InlineText<kMaxSecretReferenceBytes>::from_str(text);
  return reference;
}

// A null package gives the configuration's own fingerprint; otherwise the package digest is mixed
// in. admit puts the result into the join-ticket context, so changing how it is formed changes the
// context that tickets are checked in.
std::string admission_fingerprint(const server_config::DecodedCommunityServerConfig& configuration,
                                  const package_catalogue::DecodedCommunityPackageCatalogue* package) {
  if (package == nullptr) return veva_varu::sha256::to_hex(configuration.fingerprint);
  return veva_varu::sha256::to_hex(community_package::package_fingerprint(configuration.fingerprint, package->digest));
}

std::string message(const AdmissionError& error) {
  switch (error.kind) {
    case Kind::CryptoUnavailable: return "host packet crypto is unavailable";
    case Kind::MissingReference: return "join-ticket key reference is missing";
    case Kind::InvalidReference: return "join-ticket key reference is invalid";
    case Kind::SecretRead:
      // The host answers Unavailable when the reference names nothing.
      if (error.host.kind == qorv_host_api::HostNetworkError::Kind::Unavailable) {
        return "join-ticket key could not be read: it is not set";
      }
      return "join-ticket key could not be read: " + qorv_host_api::error_text(error.host);
    case Kind::KeyTooShort: return "join-ticket key is shorter than 32 bytes";
    case Kind::Context:
      return "join-ticket context is invalid: " + std::string(ticket_wire::field_name(error.context));
    case Kind::RandomFailed:
      return "address cookie key could not be drawn: " + qorv_host_api::error_text(error.host);
    case Kind::CookieKeyInvalid: return "address cookie key is invalid";
    case Kind::SessionTable:
      return "session table refused a maximum of " + std::to_string(error.maximum) + " active sessions";
    // An unmatched clock fault drops out of the inner switch and then out of the outer one to the
    // general text. A case added below this one would be entered by that path unless a break is
    // placed first.
    case Kind::Clock:
      switch (error.clock) {
        case ClockFault::WallClock: return qorv_host_api::error_text(error.wall);
        case ClockFault::NotPositive: return "host wall clock is not positive";
        case ClockFault::RanBackwards: return "host monotonic clock went backwards";
      }
  }
  return "official security admission failed";
}

// An empty result means only that nothing was refused here: other environments and an absent
// reference pass too, and admit reports the absent one as MissingReference.
std::optional<AdmissionError> reference_refusal(const server_config::DecodedCommunityServerConfig& configuration) {
  const auto& document = configuration.document;
  const auto& locator = document.safety.secret_references.join_ticket_key;
  if (document.identity.environment != server_config::CommunityEnvironment::InvitedAlpha || !locator) {
    return std::nullopt;
  }
  if (!HostSecretReference::try_new(*locator)) return error_of(Kind::InvalidReference);
  // A reference that passed try_new is also measured against the host's own limit. The refusal is
  // expressed as a SecretRead error with HostRejected, so message words it as a failed read.
  if (locator->size() > kMaxHostLocatorBytes) {
    using HostKind = qorv_host_api::HostNetworkError::Kind;
    return AdmissionError{.kind = Kind::SecretRead, .host = {HostKind::HostRejected, kHostLocatorRefused}};
  }
  return std::nullopt;
}

// Gives whole Unix seconds derived from the monotonic clock, so later changes to the wall clock
// have no effect. With a base of 1000 seconds taken at monotonic 5 s, a reading of 7.9 s gives an
// elapsed 2 and a result of 1002. A reading before the base counts as no time elapsed.
std::int64_t OfficialCommunityServerSecurity::session_seconds(std::uint64_t now) const {
  const std::uint64_t elapsed =
      now > admission_monotonic_nanoseconds ? (now - admission_monotonic_nanoseconds) / kNanosecondsPerSecond : 0;
  // The room left up to INT64_MAX caps the elapsed seconds, so the sum cannot overflow. The
  // subtraction itself needs a non-negative base, which admit ensures.
  const auto limit = static_cast<std::uint64_t>(INT64_MAX - admission_unix_seconds);
  return admission_unix_seconds + static_cast<std::int64_t>(std::min(elapsed, limit));
}

// Like session_seconds but keeps the fraction: base 1000 at 5 s and a reading of 7.9 s give 1002
// seconds and 900000000 nanoseconds. Both early readings and overflow are clamped; use
// checked_session_time where they must be noticed.
session::SessionSeconds OfficialCommunityServerSecurity::session_time(std::uint64_t now) const {
  const std::uint64_t elapsed = now > admission_monotonic_nanoseconds ? now - admission_monotonic_nanoseconds : 0;
  const session::SessionSeconds origin{static_cast<std::uint64_t>(admission_unix_seconds), 0};
  return origin.saturating_add(session::SessionSeconds{elapsed / kNanosecondsPerSecond,
                                                       static_cast<std::uint32_t>(elapsed % kNanosecondsPerSecond)});
}

// The strict form of session_time: a reading before the base or a sum out of range is an error
// instead of being clamped. A reading equal to the base is valid and yields the admission time.
std::expected<session::SessionSeconds, OfficialCommunityServerSecurity::SessionClockFault>
OfficialCommunityServerSecurity::checked_session_time(std::uint64_t now) const {
  if (now < admission_monotonic_nanoseconds) return std::unexpected(SessionClockFault::BeforeBase);
  const std::uint64_t elapsed = now - admission_monotonic_nanoseconds;
  std::int64_t seconds = 0;
  // The elapsed seconds fit in a signed value, as even the largest 64-bit nanosecond count is
  // below twenty billion seconds. Testing for a negative sum protects the unsigned cast below.
  if (__builtin_add_overflow(admission_unix_seconds, static_cast<std::int64_t>(elapsed / kNanosecondsPerSecond),
                             &seconds) ||
      seconds < 0) {
    return std::unexpected(SessionClockFault::Overflow);
  }
  return session::SessionSeconds{static_cast<std::uint64_t>(seconds),
                                 static_cast<std::uint32_t>(elapsed % kNanosecondsPerSecond)};
}

// Windows are numbered from admission, not from the wall clock: the first window length gives 0,
// and a reading two and a half window lengths after the base gives 2.
std::uint64_t OfficialCommunityServerSecurity::cookie_window(std::uint64_t now) const {
  if (now <= admission_monotonic_nanoseconds) return 0;
  return (now - admission_monotonic_nanoseconds) / qorv_session::kAddressCookieWindowNanoseconds;
}

CommunityServerSecurity::CommunityServerSecurity(std::uint8_t maximum_sessions,
                                                 std::unique_ptr<OfficialCommunityServerSecurity> official)
    : maximum_sessions_(maximum_sessions), official_(std::move(official)) {}

CommunityServerSecurity::~CommunityServerSecurity() = default;

CommunityServerSecurity CommunityServerSecurity::disabled(std::uint8_t maximum_sessions) {
  return CommunityServerSecurity(maximum_sessions, nullptr);
}

std::expected<CommunityServerSecurity, AdmissionError> CommunityServerSecurity::admit(
    qorv_host_api::ProductHost& host, const server_config::DecodedCommunityServerConfig& configuration,
    const package_catalogue::DecodedCommunityPackageCatalogue* package,
    const std::optional<qorv_protocol::ShipCatalogueIdentity>& ship_catalogue) {
  const auto& document = configuration.document;
  const std::uint8_t maximum = document.safety.max_active_sessions;
  const std::string fingerprint = admission_fingerprint(configuration, package);
  if (document.identity.environment != server_config::CommunityEnvironment::InvitedAlpha) {
    return disabled(maximum);
  }
  // Crypto is tested before the secret is read, so a host that lacks it is never asked for the
  // key.
  if (!host.packet_crypto_available()) return std::unexpected(error_of(Kind::CryptoUnavailable));

  // The lane's clock: the wall clock between two monotonic readings.
  const std::uint64_t first = host.monotonic_nanoseconds();
  const auto wall = host.unix_seconds();
  const std::uint64_t second = host.monotonic_nanoseconds();
  if (!wall) return std::unexpected(clock_error(ClockFault::WallClock, wall.error()));
  // Zero is refused, and so is anything beyond INT64_MAX, because the value is later cast to a
  // signed field that the session time methods expect to be positive.
  if (*wall == 0 || *wall > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(clock_error(ClockFault::NotPositive));
  }
  // Equal readings are accepted. The second reading becomes the monotonic base, so the delay
  // between reading the wall clock and taking it is not counted as session time.
  if (second < first) return std::unexpected(clock_error(ClockFault::RanBackwards));

  const auto& locator = document.safety.secret_references.join_ticket_key;
  if (!locator) return std::unexpected(error_of(Kind::MissingReference));
  const auto reference = HostSecretReference::try_new(*locator);
  if (!reference) return std::unexpected(error_of(Kind::InvalidReference));

  // Built before the key is read, so a bad context can return with nothing to retire.
  auto context = ticket_wire::CommunityJoinTicketContext::try_current(document.identity.instance_id, fingerprint);
  if (!context) return std::unexpected(AdmissionError{.kind = Kind::Context, .context = context.error()});

  // The key: the host's value is zeroed when it is dropped, the copy kept
  // here is retired on every later failure.
  std::optional<ticket_wire::CommunityJoinTicketSecret> secret;
  {
    // The inner block limits the life of the host's value, which is gone before the random draw
    // below begins.
    const auto value =
        host.read_secret(qorv_host_api::SecretReference{reference->as_str(), qorv_host_api::SecretKind::JoinTicket});
    if (!value) return std::unexpected(AdmissionError{.kind = Kind::SecretRead, .host = value.error()});
    secret = ticket_wire::CommunityJoinTicketSecret::try_new(value->bytes());
    if (!secret) return std::unexpected(error_of(Kind::KeyTooShort));
  }

  std::array<std::uint8_t, qorv_host_api::kCryptoKeyBytes> drawn{};
  const auto random = host.secure_random(drawn);
  if (!random) {
    // Cleansed on failure as well, since a draw that fails may already have written part of the
    // buffer.
    host.cleanse_secret(drawn);
    secret->retire(host);
    return std::unexpected(AdmissionError{.kind = Kind::RandomFailed, .host = random.error()});
  }
  auto cookie_key = qorv_session::AddressCookieKey::try_from_bytes(drawn);
  // Done before the result is examined, so the raw bytes are wiped whether or not the key was
  // accepted.
  host.cleanse_secret(drawn);
  if (!cookie_key) {
    secret->retire(host);
    return std::unexpected(error_of(Kind::CookieKeyInvalid));
  }

  auto sessions = session::OfficialServerSessions::try_with_maximum(maximum);
  if (!sessions) {
    // By now two keys are held, so this refusal has to retire both. A new failure path added below
    // must do the same.
    cookie_key->retire(host);
    secret->retire(host);
    return std::unexpected(AdmissionError{.kind = Kind::SessionTable, .maximum = maximum});
  }

  // Both keys move into the state only after the last check that can refuse. From here on the
  // state owns them, and CommunityServerSecurity::retire is what retires them.
  auto official = std::make_unique<OfficialCommunityServerSecurity>(OfficialCommunityServerSecurity{
      .authority = ticket_wire::CommunityJoinTicketAuthority(std::move(*secret)),
      .sessions = std::move(*sessions),
      .parties = {},
      .context = *context,
      .admission_unix_seconds = static_cast<std::int64_t>(*wall),
      .admission_monotonic_nanoseconds = second,
      .guard = session::official_handshake::OfficialServerHandshakeGuard(ship_catalogue, std::move(*cookie_key)),
      .maximum_active_sessions = maximum,
  });
  return CommunityServerSecurity(maximum, std::move(official));
}

// Does nothing when there is no official state, which also makes a second call harmless. The
// defaulted destructor has no host to pass on, so an owner that wants the keys retired through the
// host must call this first.
void CommunityServerSecurity::retire(qorv_host_api::PacketCrypto& host) {
  if (!official_) return;
  OfficialCommunityServerSecurity& state = *official_;
  // The sessions are retired with the parties still in place, so clearing the parties has to come
  // afterwards.
  state.sessions.retire_all(host, state.parties);
  state.parties = {};
  state.guard.retire(host);
  state.authority.retire(host);
  state.retirement.retired();
  official_.reset();
}

}  // namespace qorv_server::community_security
