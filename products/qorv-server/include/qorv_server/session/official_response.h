#pragma once
// The official handshake responder: turns the router's answer for one hello
// into exactly one datagram (an "address-challenge", a "session-reset" or a
// sealed bootstrap "server-config") and, where the hello opens, refreshes or
// resumes a session, into the change of session state that goes with it.
//
// Every answer is returned as an OfficialHandshakeResponse (code 255 when a
// datagram went out); the receive pump counts it and hands it to the
// official runtime. The responder writes no log lines, retries nothing and
// retires every secret an answer carries on every path. Main thread only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "qorv_host_api/network_values.h"
#include "qorv_host_api/packet_crypto_error.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_config_error.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/source_admission.h"
#include "qorv_session/handshake_crypto_error.h"
#include "qorv_session/official_packet_error.h"

namespace qorv_host_api {
class PacketCrypto;
class ProductHost;
}  // namespace qorv_host_api

namespace qorv_server::community_security {
struct OfficialCommunityServerSecurity;
}

namespace qorv_server::session {
class OfficialApplicationIngress;
class OfficialGameplayIngress;
class PartySlotInventory;
}  // namespace qorv_server::session

namespace qorv_server::session::official_response {

// What the receive pump lends the responder for one hello.
struct OfficialResponderContext {
  const PartySlotInventory& inventory;
  // The fields every newly admitted session's configuration starts from.
  const qorv_protocol::ServerConfigFields& configuration_template;
  // Where a newly admitted player's elimination stream starts.
  std::uint64_t journal_epoch = 0;
  std::uint64_t last_journal_sequence = 0;
  OfficialApplicationIngress& ingress;
  OfficialGameplayIngress& gameplay;
  std::uint64_t monotonic_nanoseconds = 0;     // the handshake's time
  source_admission::DatagramSourceKey source;  // the hello's source
};

// An authenticated hello with a join ticket, and the checked ticket (with
// the packet key derived from it) that the router verified for it. Secret:
// whoever drops it without admitting it calls retire().
struct AuthenticatedOfficialFreshHandshake {
  official_handshake::AuthenticatedOfficialHandshake handshake;
  admission::ticket_wire::InspectedCommunityJoinTicket ticket;

  // Wipes the identity text and retires the checked ticket (its packet
  // key and text).
  void retire(qorv_host_api::PacketCrypto& host);
};

// Route kinds of an authenticated hello.
namespace route_kind {
inline constexpr std::uint32_t kFresh = 0;
inline constexpr std::uint32_t kBootstrapRetransmission = 1;
inline constexpr std::uint32_t kActiveRefresh = 2;
inline constexpr std::uint32_t kReconnect = 3;
}  // namespace route_kind

// The session route the router chose for an authenticated hello. Owns any
// secret it carries; retire() wipes it when the route is dropped unanswered.
class AuthenticatedOfficialHandshakeRoute {
 public:
  // Routes 2 and 3: the handshake with the session it names, on the heap.
  struct Rekey {
    std::uint32_t generation = 0;
    std::uint8_t slot = 0;
    official_handshake::AuthenticatedOfficialHandshake handshake;
  };
  // Route 1: re-send the session's pending bootstrap; `charge` asks for one
  // message from the session's bucket.
  struct Retransmission {
    std::uint32_t generation = 0;
    std::uint8_t slot = 0;
    bool charge = false;
  };

  static AuthenticatedOfficialHandshakeRoute fresh(std::unique_ptr<AuthenticatedOfficialFreshHandshake> fresh);
  static AuthenticatedOfficialHandshakeRoute bootstrap_retransmission(std::uint32_t generation, std::uint8_t slot,
                                                                      bool charge);
  // Moves the handshake and the session's pair into one heap record.
  // Allocation failure is fatal.
  static AuthenticatedOfficialHandshakeRoute active_refresh(
      official_handshake::AuthenticatedOfficialHandshake handshake, std::uint32_t generation, std::uint8_t slot);
  static AuthenticatedOfficialHandshakeRoute reconnect(official_handshake::AuthenticatedOfficialHandshake handshake,
                                                       std::uint32_t generation, std::uint8_t slot);

  AuthenticatedOfficialHandshakeRoute(AuthenticatedOfficialHandshakeRoute&&) noexcept = default;
  AuthenticatedOfficialHandshakeRoute& operator=(AuthenticatedOfficialHandshakeRoute&&) noexcept = default;
  ~AuthenticatedOfficialHandshakeRoute();

  // 0 fresh, 1 retransmission, 2 active refresh, 3 reconnect.
  std::uint32_t kind() const { return static_cast<std::uint32_t>(value_.index()); }
  // The session named (0 for a fresh admission).
  std::uint32_t generation() const;
  std::uint8_t slot() const;

  AuthenticatedOfficialFreshHandshake* fresh_handshake();
  const Retransmission* retransmission() const;
  Rekey* rekey();
  // Hand the heap record to the responder (null for another kind).
  std::unique_ptr<AuthenticatedOfficialFreshHandshake> take_fresh();
  std::unique_ptr<Rekey> take_rekey();

  // Wipes whatever secret the route still carries.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  using Value = std::variant<std::unique_ptr<AuthenticatedOfficialFreshHandshake>, Retransmission,
                             std::unique_ptr<Rekey>, std::unique_ptr<Rekey>>;
  explicit AuthenticatedOfficialHandshakeRoute(Value value) : value_(std::move(value)) {}
  Value value_;
};

// The "BUILD_MISMATCH" reset of a hello whose ship catalogue differs.
struct OfficialBuildMismatchReset {
  qorv_protocol::HandshakeNonce nonce;
  qorv_protocol::PacketProofText reset_proof;
};

using OfficialHandshakeAnswer = std::variant<official_handshake::OfficialAddressChallenge, OfficialBuildMismatchReset,
                                             AuthenticatedOfficialHandshakeRoute>;

// Forms of an answer (the variant's index).
namespace answer_form {
inline constexpr std::uint8_t kAddressChallenge = 0;
inline constexpr std::uint8_t kBuildMismatchReset = 1;
inline constexpr std::uint8_t kRoute = 2;
}  // namespace answer_form

// What the pump records of an answer before the responder consumes it.
struct OfficialHandshakeAnswerHead {
  std::uint8_t form = answer_form::kAddressChallenge;
  std::uint32_t route_kind = 0;  // routes only
  std::uint32_t generation = 0;  // routes 1 to 3
  std::uint8_t slot = 0;         // routes 1 to 3
  bool operator==(const OfficialHandshakeAnswerHead&) const = default;
};

OfficialHandshakeAnswerHead head_of(const OfficialHandshakeAnswer& answer);

// Response codes: 255 a datagram was sent; everything else nothing was, or
// sending failed.
namespace response_code {
inline constexpr std::uint8_t kClock = 0;                   // detail 3 below the base, 4 overflow
inline constexpr std::uint8_t kClientId = 1;                // no client id could be formed
inline constexpr std::uint8_t kTokenRandom = 2;             // secure random failed (host error)
inline constexpr std::uint8_t kTokensExhausted = 3;         // eight colliding tokens
inline constexpr std::uint8_t kChallengeEncoding = 4;       // codec error
inline constexpr std::uint8_t kRecoveryHost = 5;            // HMAC failed (crypto error)
inline constexpr std::uint8_t kRecoveryProofText = 6;       // a proof not 64 lower-case hex
inline constexpr std::uint8_t kResetEncoding = 8;           // codec error
inline constexpr std::uint8_t kFreshAbandoned = 9;          // detail 0 host, 1 key schedule, 2 identity
inline constexpr std::uint8_t kFreshRefused = 10;           // the table's refusal
inline constexpr std::uint8_t kRetransmissionNotSent = 11;  // detail below
inline constexpr std::uint8_t kRefreshRefused = 12;         // reason below
inline constexpr std::uint8_t kReconnectRefused = 13;       // reason below
inline constexpr std::uint8_t kNoStream = 14;               // the slot's elimination cursor does not fit
inline constexpr std::uint8_t kBootstrapTarget = 15;        // the target is not an active session
inline constexpr std::uint8_t kBootstrapSealing = 16;       // codec or envelope error
inline constexpr std::uint8_t kSendFailed = 17;             // host error
inline constexpr std::uint8_t kSent = 255;
}  // namespace response_code

// What a code-255 response sent.
namespace sent_kind {
inline constexpr std::uint8_t kAddressChallenge = 0;
inline constexpr std::uint8_t kBuildMismatchReset = 1;
inline constexpr std::uint8_t kFreshAdmitted = 2;
inline constexpr std::uint8_t kBootstrapRetransmitted = 3;
inline constexpr std::uint8_t kRefreshed = 4;
inline constexpr std::uint8_t kReconnected = 5;
inline constexpr std::uint8_t kRecoveryReset = 6;
}  // namespace sent_kind

// Details of code 11 (the last also when the session has no bootstrap
// destination).
namespace retransmission_detail {
inline constexpr std::uint32_t kSessionGone = 0;
inline constexpr std::uint32_t kTooSoon = 1;
inline constexpr std::uint32_t kBucketEmpty = 2;
inline constexpr std::uint32_t kNoDestination = 3;
}  // namespace retransmission_detail

// Reasons of codes 12 (refresh) and 13 (reconnect).
namespace rekey_reason {
inline constexpr std::uint32_t kHostComparison = 1;   // `crypto_error` holds the host's error
inline constexpr std::uint32_t kIdentity = 2;         // not the session's reconnect token
inline constexpr std::uint32_t kSource = 3;           // refresh from another endpoint
inline constexpr std::uint32_t kSequence = 4;         // not newer than the last accepted
inline constexpr std::uint32_t kNoReconnectable = 5;  // reconnect: detail 0 none, 2 active
inline constexpr std::uint32_t kNoActiveSession = 6;  // refresh: missing, mismatched or leased
inline constexpr std::uint32_t kBucketEmpty = 7;      // refresh: less than one whole message
inline constexpr std::uint32_t kPreparation = 8;      // detail 0 host, 1 key schedule; `handshake_error`
inline constexpr std::uint32_t kAbandoned = 9;        // detail below, or `config_error`
inline constexpr std::uint32_t kLease = 10;           // reconnect: detail an OfficialReconnectRefusal
}  // namespace rekey_reason

// Details of reason 9.
namespace abandon_detail {
inline constexpr std::uint32_t kSlotChanged = 1;
inline constexpr std::uint32_t kConfiguration = 2;  // `config_error` says why
inline constexpr std::uint32_t kTokenInUse = 5;
inline constexpr std::uint32_t kSourceChanged = 255;
}  // namespace abandon_detail

struct OfficialHandshakeResponse {
  std::uint8_t code = response_code::kSent;
  std::optional<std::uint8_t> sent_kind;                            // code 255 (none from send_bootstrap alone)
  std::uint32_t generation = 0;                                     // sent kinds 2 to 5
  std::uint8_t slot = 0;                                            // sent kinds 2 to 5
  std::uint8_t recovery_hint = 0;                                   // sent kind 6: 0 session active, 1 reconnect lease
  std::uint32_t reason = 0;                                         // codes 10, 12, 13
  std::uint32_t detail = 0;                                         // codes 0, 9, 11 and reasons that carry one
  std::optional<qorv_host_api::HostNetworkError> host_error;        // codes 2, 17
  std::optional<qorv_host_api::PacketCryptoError> crypto_error;     // code 5; reason 1
  std::optional<qorv_protocol::ProtocolCodecError> codec_error;     // codes 4, 8, 16
  std::optional<qorv_session::OfficialPacketError> envelope_error;  // code 16
  std::optional<qorv_session::HandshakeCryptoError> handshake_error;          // code 9; reason 8
  std::optional<qorv_protocol::ServerConfigError> config_error;               // codes 10, 12, 13
  std::optional<OfficialFreshAdmissionRefusal> refusal;                       // code 10 (its value is `reason`)
  std::optional<admission::ticket_wire::TicketRejectionKind> ticket_refusal;  // code 10

  bool sent() const { return code == response_code::kSent; }
};

// Details of code 0.
namespace clock_detail {
inline constexpr std::uint32_t kBeforeBase = 3;
inline constexpr std::uint32_t kOverflow = 4;
}  // namespace clock_detail

// The lane's clock at the monotonic reading `now`: the admission's Unix
// seconds plus the whole seconds since the admission reading, with the
// nanoseconds of the second; or the detail of code 0 for a reading before
// the admission reading or seconds that overflow.
std::expected<SessionSeconds, std::uint32_t> handshake_session_time(
    const community_security::OfficialCommunityServerSecurity& admission, std::uint64_t now);

// Why fresh_session_token gave no token.
struct FreshSessionTokenError {
  std::uint8_t code = response_code::kTokenRandom;  // 2 host failure, 3 exhausted
  std::optional<qorv_host_api::HostNetworkError> host_error;
};

// Up to eight draws of 16 secure random bytes; the first whose token no
// occupied session (established or leased) holds.
std::expected<qorv_protocol::SessionToken, FreshSessionTokenError> fresh_session_token(
    qorv_host_api::ProductHost& host, const OfficialServerSessions& sessions);

// One per official receive pump.
class OfficialHandshakeResponder {
 public:
  // Consumes the answer and answers it with one datagram at most.
  OfficialHandshakeResponse respond(community_security::OfficialCommunityServerSecurity& admission,
                                    qorv_host_api::ProductHost& host, OfficialHandshakeAnswer answer,
                                    const OfficialResponderContext& context);

  // Seals the active session's stored configuration as a bootstrap packet
  // and sends it to the target's destination: 255 (no kind), 15, 16 or 17.
  static OfficialHandshakeResponse send_bootstrap(OfficialServerSessions& sessions, qorv_host_api::ProductHost& host,
                                                  const OfficialSessionRoute& target);

  // The "JOIN_TICKET_REJECTED" reset with its recovery hint (0 operator
  // session active, 1 operator reconnect lease active) and both proofs under
  // the prepared session's packet key: 255/6, 5, 6, 8 or 17. Retires the
  // prepared session on every path.
  OfficialHandshakeResponse respond_recovery_reset(qorv_host_api::ProductHost& host,
                                                   PreparedOfficialFreshServerSession prepared,
                                                   const source_admission::DatagramSourceKey& destination,
                                                   std::uint8_t hint);

  // Starts at 1, never 0; advanced after each successful fresh admission.
  std::uint64_t next_client_number() const { return next_client_number_; }
  // Each taken before use; after 4,294,967,295 comes 1.
  std::uint32_t next_challenge_sequence() const { return next_challenge_sequence_; }
  std::uint32_t next_reset_sequence() const { return next_reset_sequence_; }

  // For tests of the wrap and of exhaustion.
  void set_counters(std::uint64_t client_number, std::uint32_t challenge_sequence, std::uint32_t reset_sequence) {
    next_client_number_ = client_number;
    next_challenge_sequence_ = challenge_sequence;
    next_reset_sequence_ = reset_sequence;
  }

 private:
  OfficialHandshakeResponse address_challenge(qorv_host_api::ProductHost& host,
                                              const official_handshake::OfficialAddressChallenge& challenge,
                                              const source_admission::DatagramSourceKey& destination);
  OfficialHandshakeResponse build_mismatch_reset(qorv_host_api::ProductHost& host,
                                                 const OfficialBuildMismatchReset& reset,
                                                 const source_admission::DatagramSourceKey& destination);
  OfficialHandshakeResponse fresh_admission(community_security::OfficialCommunityServerSecurity& admission,
                                            qorv_host_api::ProductHost& host,
                                            std::unique_ptr<AuthenticatedOfficialFreshHandshake> fresh,
                                            const OfficialResponderContext& context);
  OfficialHandshakeResponse retransmit_bootstrap(OfficialServerSessions& sessions, qorv_host_api::ProductHost& host,
                                                 const AuthenticatedOfficialHandshakeRoute::Retransmission& route);
  // Routes 2 (refresh) and 3 (reconnect).
  OfficialHandshakeResponse rekey(community_security::OfficialCommunityServerSecurity& admission,
                                  qorv_host_api::ProductHost& host,
                                  std::unique_ptr<AuthenticatedOfficialHandshakeRoute::Rekey> route, bool reconnect,
                                  const OfficialResponderContext& context);
  std::uint32_t take_challenge_sequence();
  std::uint32_t take_reset_sequence();

  std::uint64_t next_client_number_ = 1;
  std::uint32_t next_challenge_sequence_ = 1;
  std::uint32_t next_reset_sequence_ = 1;
};

}  // namespace qorv_server::session::official_response
