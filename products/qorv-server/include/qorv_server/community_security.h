#pragma once
// The official lane's admission state and how it is set up and torn down.
//
// `CommunityServerSecurity::admit` runs once at start-up. A "private-lan"
// configuration gets the disabled security (its session maximum, no key
// read); an "invited-alpha" configuration gets the official state: the
// join-ticket key read through the host's secret service, a fresh address
// cookie key, the session table, the 24 party reservations, the join-ticket
// context and the lane's clock origin. `retire` wipes every secret of it
// through the host and frees it; start-up calls it on every failure after
// admission and shutdown calls it at the end.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/host_time_error.h"
#include "qorv_host_api/network_values.h"
#include "qorv_protocol/ship_catalogue_identity.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/session/party_reservations.h"
#include "veva_varu/inline_text.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_host_api {
class PacketCrypto;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_community_contract::server_config {
struct DecodedCommunityServerConfig;
}
namespace qorv_community_contract::package_catalogue {
struct DecodedCommunityPackageCatalogue;
}

namespace qorv_server::community_security {

// Start-up codes of a refused admission are this plus the error's ordinal.
inline constexpr std::uint32_t kAdmissionCodeBase = 30;
// The longest reference the lane accepts (the configuration allows 132).
inline constexpr std::size_t kMaxSecretReferenceBytes = 127;
// The longest locator the host's secret service reads, and its status for a
// locator it refuses.
inline constexpr std::size_t kMaxHostLocatorBytes = 126;
inline constexpr std::int32_t kHostLocatorRefused = 4;

// Where the host finds a secret: "env:", then A-Z or "_", then any number of
// A-Z, 0-9 or "_"; 5 to 127 bytes in all. The secret itself never lives in a
// file of the program.
class HostSecretReference {
 public:
  static std::optional<HostSecretReference> try_new(std::string_view text);

  std::string_view as_str() const { return text_.as_str(); }

 private:
  HostSecretReference() = default;
  veva_varu::InlineText<kMaxSecretReferenceBytes> text_;
};

// The 64 lower-case hexadecimal characters a join ticket's configFingerprint
// must equal: the sealed package's fingerprint when `package` is given, else
// the configuration's own fingerprint.
std::string admission_fingerprint(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
    const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue* package);

// Why admission failed; the ordinal is the enumerator's value.
enum class AdmissionErrorKind : std::uint8_t {
  CryptoUnavailable = 0,   // the host offers no packet crypto
  MissingReference = 1,    // no safety.secretReferences.joinTicketKey
  InvalidReference = 2,    // the reference breaks HostSecretReference's form
  SecretRead = 3,          // the host could not read the key; carries its error
  KeyTooShort = 4,         // fewer than 32 bytes
  Context = 5,             // the worker identifier or the fingerprint is not usable
  RandomFailed = 6,        // the secure random source failed; carries its error
  CookieKeyInvalid = 7,    // the drawn cookie key is all zero
  SessionTable = 8,        // the session table refused the maximum
  Clock = 9,               // the wall clock failed or is not positive, or the monotonic clock ran backwards
};

enum class ClockFault : std::uint8_t {
  WallClock,      // the read failed; carries the host's error
  NotPositive,    // the wall clock read 0
  RanBackwards,   // the second monotonic reading is below the first
};

struct AdmissionError {
  AdmissionErrorKind kind = AdmissionErrorKind::CryptoUnavailable;
  // SecretRead and RandomFailed.
  qorv_host_api::HostNetworkError host{qorv_host_api::HostNetworkError::Kind::Unavailable};
  // Context.
  admission::ticket_wire::CommunityJoinTicketContext::Error context{};
  // Clock.
  ClockFault clock = ClockFault::WallClock;
  qorv_host_api::HostTimeError wall{qorv_host_api::HostTimeError::Kind::Unavailable};
  // SessionTable: the maximum asked for.
  std::uint8_t maximum = 0;

  std::uint32_t ordinal() const { return static_cast<std::uint32_t>(kind); }
  std::uint32_t startup_code() const { return kAdmissionCodeBase + ordinal(); }
  friend bool operator==(const AdmissionError&, const AdmissionError&) = default;
};

// The reason start-up logs before its code, e.g. "join-ticket key could not
// be read: network host rejected status 3"; a wall-clock error reads "host
// wall clock is unavailable" or "host wall clock rejected the read with
// status N".
std::string message(const AdmissionError& error);

// What start-up's admission will say of an "invited-alpha" configuration's
// join-ticket key reference before any key is read: InvalidReference for a
// reference HostSecretReference refuses, SecretRead with the host's refusal of
// a locator it cannot take (status 4) for one of 127 bytes. Nothing
// otherwise, also for another environment and for no reference. Validation
// alone reports these, so that a configuration it accepts does not fail
// start-up over its reference's length.
std::optional<AdmissionError> reference_refusal(
    const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration);

// The official lane's admission record, on the heap while the lane runs.
// The pump, the handshake router and responder and the official runtime work
// on its members. Secret (the join-ticket key, the cookie key, the session
// keys): CommunityServerSecurity::retire wipes it.
struct OfficialCommunityServerSecurity {
  admission::ticket_wire::CommunityJoinTicketAuthority authority;
  session::OfficialServerSessions sessions;
  session::PartyReservations parties{};  // all vacant at first
  admission::ticket_wire::CommunityJoinTicketContext context;
  // The lane's clock origin: the wall clock's Unix seconds and the monotonic
  // reading taken after it.
  std::int64_t admission_unix_seconds = 0;
  std::uint64_t admission_monotonic_nanoseconds = 0;
  // Holds the ship catalogue identity hellos must match and the cookie key.
  session::official_handshake::OfficialServerHandshakeGuard guard;
  std::uint8_t maximum_active_sessions = 0;
  veva_varu::SecretRetirement retirement{"OfficialCommunityServerSecurity"};

  const std::optional<qorv_protocol::ShipCatalogueIdentity>& ship_catalogue() const {
    return guard.expected_ship_catalogue();
  }
  // Session seconds at the monotonic reading `now`: the admission's Unix
  // seconds plus the whole seconds elapsed since the admission reading (none
  // for a reading before it).
  std::int64_t session_seconds(std::uint64_t now) const;
  // The same with the nanoseconds of the second: the session table's time.
  session::SessionSeconds session_time(std::uint64_t now) const;
  // The same, refused instead of clamped: a reading below the admission
  // reading, or Unix seconds beyond the signed 64-bit range.
  enum class SessionClockFault : std::uint8_t { BeforeBase, Overflow };
  std::expected<session::SessionSeconds, SessionClockFault> checked_session_time(std::uint64_t now) const;
  // Whole 10-second periods since the admission reading.
  std::uint64_t cookie_window(std::uint64_t now) const;
};

// The lane's security as start-up made it: disabled (a "private-lan"
// configuration: only its session maximum) or official. Single-owner; the
// official form must be retired before it is dropped.
class CommunityServerSecurity {
 public:
  // Runs the admission for `configuration`, in order: the fingerprint; a
  // configuration that does not ask for official admission is the disabled
  // security; packet crypto; the clocks (monotonic, wall, monotonic again);
  // the key reference; the join-ticket context (worker identifier
  // identity.instanceId); the key (at least 32 bytes); the cookie key (32
  // bytes of secure random, not all zero); the session table. Whatever was
  // read before a failure is wiped.
  static std::expected<CommunityServerSecurity, AdmissionError> admit(
      qorv_host_api::ProductHost& host,
      const qorv_community_contract::server_config::DecodedCommunityServerConfig& configuration,
      const qorv_community_contract::package_catalogue::DecodedCommunityPackageCatalogue* package,
      const std::optional<qorv_protocol::ShipCatalogueIdentity>& ship_catalogue);

  static CommunityServerSecurity disabled(std::uint8_t maximum_sessions);

  CommunityServerSecurity(CommunityServerSecurity&& other) noexcept = default;
  CommunityServerSecurity& operator=(CommunityServerSecurity&& other) noexcept = default;
  CommunityServerSecurity(const CommunityServerSecurity&) = delete;
  CommunityServerSecurity& operator=(const CommunityServerSecurity&) = delete;
  ~CommunityServerSecurity();

  bool is_official() const { return official_ != nullptr; }
  // The configuration's maximum of active sessions.
  std::uint8_t maximum_sessions() const { return maximum_sessions_; }
  OfficialCommunityServerSecurity* official() { return official_.get(); }
  const OfficialCommunityServerSecurity* official() const { return official_.get(); }

  // Empties every session slot (an established or leased session's
  // generation advances when it is still current, its secrets wiped), wipes
  // the cookie key, wipes, zeroes and frees the join-ticket key, and frees
  // the state. Nothing to do for the disabled form or a second call.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  CommunityServerSecurity(std::uint8_t maximum_sessions, std::unique_ptr<OfficialCommunityServerSecurity> official);

  std::uint8_t maximum_sessions_ = 0;
  std::unique_ptr<OfficialCommunityServerSecurity> official_;
};

}  // namespace qorv_server::community_security
