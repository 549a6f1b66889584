#pragma once
// The official lane's table of who is connected: 24 numbered session slots,
// each empty, holding an established session (keys, timers, message bucket)
// or holding the same session under a reconnect lease after its client fell
// silent; next to them the peer table with one snapshot per slot.
//
// A session is named from outside by its (generation, slot) pair. A slot's
// generation starts at 1 and advances (0 skipped) whenever the slot's session
// is finally retired, so a stale pair finds nothing.
//
// Times are session seconds (SessionSeconds), given by the caller from the
// lane's clock; nothing here reads a clock. Everything runs on the main
// thread. The slots are allocated once; nothing else allocates.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_status.h"
#include "qorv_protocol/protocol_text.h"
#include "qorv_protocol/server_config.h"
#include "qorv_protocol/server_config_error.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_server/source_admission.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/official_packet_error.h"
#include "veva_varu/inline_text.h"
#include "veva_varu/secret_retirement.h"

namespace qorv_host_api {
class PacketCrypto;
}

namespace qorv_server::session {

inline constexpr std::size_t kOfficialSessionSlots = 24;
// Message bucket units: billionths of a message.
inline constexpr unsigned __int128 kMessageUnits = 1'000'000'000;
inline constexpr unsigned __int128 kMessageBucketCapacity = 120 * kMessageUnits;
inline constexpr std::uint64_t kMessageRefillPerSecond = 90;
inline constexpr std::uint64_t kReconnectLeaseSeconds = 30;
inline constexpr std::uint64_t kAdmittedSilenceSeconds = 5;
inline constexpr std::uint64_t kUnadmittedSeconds = 90;

// A duration on the lane's clock: whole seconds and nanoseconds below 10^9.
// Additions saturate at the largest value (all-ones seconds, 999,999,999 ns).
struct SessionSeconds {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static constexpr SessionSeconds largest() { return {~std::uint64_t{0}, 999'999'999}; }
  static constexpr SessionSeconds of_seconds(std::uint64_t s) { return {s, 0}; }
  // Whole milliseconds, for tests and timers.
  static constexpr SessionSeconds of_milliseconds(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  SessionSeconds saturating_add(SessionSeconds other) const;
  // Whole nanoseconds, saturating at the largest u128 it can hold (never in practice).
  unsigned __int128 total_nanoseconds() const;

  friend constexpr auto operator<=>(const SessionSeconds&, const SessionSeconds&) = default;
  friend constexpr bool operator==(const SessionSeconds&, const SessionSeconds&) = default;
};

// The lane's clock as the session table's callers read it; tests inject
// their own.
class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual SessionSeconds now() const = 0;
};

// A clock that stands where it is set.
class ManualSessionClock final : public SessionClock {
 public:
  explicit ManualSessionClock(SessionSeconds start = {}) : now_(start) {}
  SessionSeconds now() const override { return now_; }
  void set(SessionSeconds now) { now_ = now; }
  void advance(SessionSeconds by) { now_ = now_.saturating_add(by); }

 private:
  SessionSeconds now_;
};

// A 32-byte packet key held by the table: the retained admission key of a
// session (until its first packet opens) or a session's replacement
// bootstrap key handed out by into_replacement_bootstrap_key. Secret,
// single-owner; retire() wipes it.
class OfficialRetainedPacketKey {
 public:
  explicit OfficialRetainedPacketKey(std::span<const std::uint8_t, 32> bytes);
  OfficialRetainedPacketKey(OfficialRetainedPacketKey&& other) noexcept;
  OfficialRetainedPacketKey& operator=(OfficialRetainedPacketKey&& other) noexcept;
  OfficialRetainedPacketKey(const OfficialRetainedPacketKey&) = delete;
  OfficialRetainedPacketKey& operator=(const OfficialRetainedPacketKey&) = delete;
  ~OfficialRetainedPacketKey() = default;

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  std::array<std::uint8_t, 32> bytes_{};
  veva_varu::SecretRetirement retirement_{"OfficialRetainedPacketKey"};
};

enum class OfficialPeerState : std::uint8_t { Vacant = 0, Active = 1, Leased = 2 };

// What other parts know about a slot's occupant.
struct OfficialPeerSnapshot {
  OfficialPeerState state = OfficialPeerState::Vacant;
  SessionSeconds lease_deadline{};  // Leased only
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  std::optional<qorv_protocol::HandshakeNonce> nonce;  // the occupant's last handshake
  PartyIdentity party;
  source_admission::DatagramSourceKey source;
  bool reconnect_lease = false;
  veva_varu::InlineText<64> operator_id;
  veva_varu::InlineText<24> handle;
  std::uint8_t player_slot = 0;
  std::uint8_t party_size = 0;

  bool vacant() const { return state == OfficialPeerState::Vacant; }
  bool operator==(const OfficialPeerSnapshot&) const = default;
};

// Where a session's bootstrap goes: the session's pair and the endpoint
// that admitted, refreshed or reconnected it.
struct OfficialSessionRoute {
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  source_admission::DatagramSourceKey destination;
  bool operator==(const OfficialSessionRoute&) const = default;
};

// A reconnecting client's request as the responder sees it.
struct OfficialReconnectRequest {
  SessionSeconds now;
  qorv_protocol::HandshakeNonce nonce;
  source_admission::DatagramSourceKey source;
};

enum class OfficialReconnectRefusal : std::uint8_t { NoLease = 0, SourceInUse = 1, NonceReused = 2 };
enum class PlayerReassignmentRefusal : std::uint8_t { NoActivePeer = 0, PlayerSlotTaken = 1 };

// An accepted reassignment: the peer's slot and its new player slot.
struct PlayerReassignmentPlan {
  std::uint8_t slot = 0;
  std::uint8_t player_slot = 0;
};

// One entry per slot, plus the slot generations.
class OfficialPeerTable {
 public:
  OfficialPeerTable();

  std::span<const OfficialPeerSnapshot, kOfficialSessionSlots> entries() const { return entries_; }
  std::span<const std::uint32_t, kOfficialSessionSlots> generations() const { return generations_; }
  // The non-vacant entry named by the pair, or null.
  const OfficialPeerSnapshot* find(std::uint32_t generation, std::uint8_t slot) const;
  // Whether a non-vacant entry (active or under a reconnect lease) was
  // admitted from `source`.
  bool holds_source(const source_admission::DatagramSourceKey& source) const;
  // The table as the source limiter's view of the senders that hold a
  // session; valid while the table lives.
  source_admission::SessionSources session_sources() const;

  // The slot to reconnect: a leased peer whose deadline is later than the
  // request's time (else NoLease), a nonce no non-vacant peer carries (else
  // NonceReused), a source no other active peer has (else SourceInUse).
  std::expected<std::uint8_t, OfficialReconnectRefusal> prepare_reconnect(std::uint32_t generation,
                                                                         std::uint8_t slot,
                                                                         const OfficialReconnectRequest& request) const;

  // Accepted when the pair names an active unleased peer that already has
  // `player_slot`, or no other non-vacant peer (leases included) holds it.
  std::expected<PlayerReassignmentPlan, PlayerReassignmentRefusal> prepare_player_reassignment(
      std::uint32_t generation, std::uint8_t slot, std::uint8_t player_slot) const;

 private:
  friend class OfficialServerSessions;
  // Writes the plan into its entry (which must still be non-vacant) and
  // returns the updated snapshot. Reached through
  // OfficialServerSessions::commit_player_reassignment, which keeps the
  // session's copy in step.
  OfficialPeerSnapshot commit_player_reassignment(const PlayerReassignmentPlan& plan);

  std::array<OfficialPeerSnapshot, kOfficialSessionSlots> entries_{};
  std::array<std::uint32_t, kOfficialSessionSlots> generations_{};
};

// The keys and counters of one established official session. Secret,
// single-owner; retire() or into_replacement_bootstrap_key() wipes it.
class EstablishedOfficialServerSession {
 public:
  EstablishedOfficialServerSession(qorv_session::OfficialPacketKeySchedule keys,
                                   qorv_session::OfficialSessionIdentity identity,
                                   qorv_protocol::SessionToken session_token, qorv_protocol::ClientId client_id,
                                   qorv_protocol::ServerConfigFields configuration_template,
                                   qorv_session::X25519PublicKey server_public_key,
                                   std::optional<OfficialRetainedPacketKey> admission_packet_key,
                                   std::optional<qorv_session::X25519PublicKey> client_public_key = std::nullopt);
  EstablishedOfficialServerSession(EstablishedOfficialServerSession&&) noexcept = default;
  EstablishedOfficialServerSession& operator=(EstablishedOfficialServerSession&&) noexcept = default;
  EstablishedOfficialServerSession(const EstablishedOfficialServerSession&) = delete;
  EstablishedOfficialServerSession& operator=(const EstablishedOfficialServerSession&) = delete;
  ~EstablishedOfficialServerSession() = default;

  const qorv_session::OfficialPacketKeySchedule& keys() const { return keys_; }
  qorv_session::OfficialReceiveWindow& inbound_window() { return inbound_; }
  const qorv_session::OfficialReceiveWindow& inbound_window() const { return inbound_; }
  qorv_session::OfficialSendCounter& outbound_counter() { return outbound_; }
  const qorv_session::OfficialSendCounter& outbound_counter() const { return outbound_; }
  const qorv_session::OfficialSessionIdentity& identity() const { return identity_; }
  const qorv_protocol::SessionToken& session_token() const { return session_token_; }
  const qorv_protocol::ClientId& client_id() const { return client_id_; }
  const qorv_protocol::ServerConfigFields& configuration_template() const { return template_; }
  qorv_protocol::ServerConfigFields& configuration_template() { return template_; }
  const qorv_session::X25519PublicKey& server_public_key() const { return server_public_key_; }
  // The key share of the handshake that made the session (the router
  // matches a repeated hello against it); none for sessions made elsewhere.
  const std::optional<qorv_session::X25519PublicKey>& client_public_key() const { return client_public_key_; }

  // The key that authenticated the admitting handshake, until the session's
  // first packet opens; retire_admission_packet_key wipes it then.
  const std::optional<OfficialRetainedPacketKey>& admission_packet_key() const { return admission_packet_key_; }
  void retire_admission_packet_key(qorv_host_api::PacketCrypto& host);

  // Wipes the identity, the retained admission key and the three keys.
  void retire(qorv_host_api::PacketCrypto& host);
  // The same, but hands the replacement bootstrap key (bytes 64..95) to the
  // caller, who owns it from then on.
  OfficialRetainedPacketKey into_replacement_bootstrap_key(qorv_host_api::PacketCrypto& host) &&;

 private:
  qorv_session::OfficialPacketKeySchedule keys_;
  qorv_session::OfficialReceiveWindow inbound_{};
  qorv_session::OfficialSendCounter outbound_{};
  qorv_session::OfficialSessionIdentity identity_;
  qorv_protocol::SessionToken session_token_;
  qorv_protocol::ClientId client_id_;
  qorv_protocol::ServerConfigFields template_;
  qorv_session::X25519PublicKey server_public_key_;
  std::optional<OfficialRetainedPacketKey> admission_packet_key_;
  std::optional<qorv_session::X25519PublicKey> client_public_key_;
};

// Map admission states of a session.
inline constexpr std::uint8_t kMapAwaiting = 0;
inline constexpr std::uint8_t kMapAdmitted = 1;
inline constexpr std::uint8_t kMapRefused = 2;

// The client's last map status report.
struct OfficialMapStatusReport {
  qorv_protocol::MapStatusKind kind = qorv_protocol::MapStatusKind::Verified;
  qorv_protocol::MapStatusReason reason = qorv_protocol::MapStatusReason::None;
  bool operator==(const OfficialMapStatusReport&) const = default;
};

// An established session with its timers and bucket. Ingress reads and
// changes the public fields directly.
struct EstablishedOfficialPeerSession {
  SessionSeconds silence{};
  SessionSeconds configuration_timer{};
  unsigned __int128 message_bucket = kMessageBucketCapacity;
  std::uint64_t accepted_messages = 0;
  std::uint64_t rate_refused_messages = 0;
  bool configuration_refresh_pending = true;
  EstablishedOfficialServerSession server;
  // The sequence of the newest message accepted under the session's keys,
  // 0 before the first: the hello's own sequence is not covered by its
  // proof, so a rewritten one must not decide which messages are stale.
  std::uint32_t last_accepted_sequence = 0;
  // The sequence the hello that admitted or re-keyed the session carried;
  // it only recognises an exact repeat of that hello and stands for the
  // acknowledged sequence until a message is accepted.
  std::uint32_t handshake_sequence = 1;
  std::uint32_t configuration_sequence = 2;
  SessionSeconds unadmitted_time{};
  std::optional<OfficialMapStatusReport> last_map_status;
  std::uint8_t map_admission = kMapAwaiting;
  std::uint8_t map_admission_reason = 0;
  OfficialPeerSnapshot peer;
  // The header "sequence" of the next server replication packet (world,
  // projectile, strategic and lobby packets) and of the next
  // "elimination-events" packet; each taken with take_sequence (0 skipped).
  std::uint32_t next_replication_sequence = 1;
  std::uint32_t next_elimination_sequence = 1;
  // Where the session's bootstrap is (re-)sent; set when the session is
  // admitted or re-keyed.
  std::optional<OfficialSessionRoute> bootstrap_destination;

  // Takes one whole message from the bucket and counts it accepted; or,
  // when less than one is left, counts it rate-refused and returns false.
  bool try_charge_message();
  // What the server's packets acknowledge: the last accepted message's
  // sequence, or the hello's before the first.
  std::uint32_t acknowledged_sequence() const {
    return last_accepted_sequence != 0 ? last_accepted_sequence : handshake_sequence;
  }
  // Whether a hello of `sequence` and `nonce` repeats the one that admitted
  // or re-keyed the session, before any message was accepted under it.
  bool repeats_handshake(std::uint32_t sequence, const qorv_protocol::HandshakeNonce& nonce) const {
    return last_accepted_sequence == 0 && handshake_sequence != 0 && handshake_sequence == sequence &&
           peer.nonce == nonce;
  }
  // Hands out `counter` and advances it by one; from 4,294,967,295 it goes
  // to 1, never to 0.
  static std::uint32_t take_sequence(std::uint32_t& counter) {
    const std::uint32_t taken = counter;
    counter = counter == ~std::uint32_t{0} ? 1 : counter + 1;
    return taken;
  }
};

// Why a fresh admission was refused.
enum class OfficialFreshAdmissionRefusal : std::uint8_t {
  Closed = 0,
  Full = 1,
  OperatorSessionActive = 2,
  OperatorReconnectLeaseActive = 3,
  SourceInUse = 4,
  NonceInUse = 5,
  NoPartySlots = 6,
  PartyMismatch = 7,
  NoReservationCapacity = 8,
  SourceChanged = 9,
  ServerConfigInvalid = 10,  // `config_error` says why
  TicketRefused = 11,        // `ticket_refusal` says why
};

class OfficialFreshServerSessionAdmissionFailure;

// Everything a fresh admission needs from the responder. Secret: it owns the
// session material, the inspected ticket and the identity in it; retire()
// wipes them, failed() hands it into a failure record.
class PreparedOfficialFreshServerSession {
 public:
  PreparedOfficialFreshServerSession(qorv_protocol::ClientId client_id, qorv_protocol::SessionToken session_token,
                                     official_handshake::OfficialSessionMaterial material,
                                     admission::ticket_wire::InspectedCommunityJoinTicket ticket,
                                     qorv_protocol::ServerConfigFields configuration_template,
                                     source_admission::DatagramSourceKey source);
  PreparedOfficialFreshServerSession(PreparedOfficialFreshServerSession&&) noexcept = default;
  PreparedOfficialFreshServerSession& operator=(PreparedOfficialFreshServerSession&&) noexcept = default;
  PreparedOfficialFreshServerSession(const PreparedOfficialFreshServerSession&) = delete;
  PreparedOfficialFreshServerSession& operator=(const PreparedOfficialFreshServerSession&) = delete;
  ~PreparedOfficialFreshServerSession() = default;

  const qorv_protocol::ClientId& client_id() const { return client_id_; }
  const qorv_protocol::SessionToken& session_token() const { return session_token_; }
  const official_handshake::OfficialSessionMaterial& material() const { return *material_; }
  const admission::ticket_wire::InspectedCommunityJoinTicket& ticket() const { return *ticket_; }
  const qorv_protocol::ServerConfigFields& configuration_template() const { return template_; }
  const source_admission::DatagramSourceKey& source() const { return source_; }

  OfficialFreshServerSessionAdmissionFailure failed(OfficialFreshAdmissionRefusal reason) &&;
  // Wipes the identity and the three keys and retires the ticket.
  void retire(qorv_host_api::PacketCrypto& host);

 private:
  friend class OfficialServerSessions;
  qorv_protocol::ClientId client_id_;
  qorv_protocol::SessionToken session_token_;
  std::optional<official_handshake::OfficialSessionMaterial> material_;
  std::optional<admission::ticket_wire::InspectedCommunityJoinTicket> ticket_;
  qorv_protocol::ServerConfigFields template_;
  source_admission::DatagramSourceKey source_;
};

// A refused fresh admission: the reason and the prepared session, which the
// caller retires.
class OfficialFreshServerSessionAdmissionFailure {
 public:
  OfficialFreshServerSessionAdmissionFailure(OfficialFreshAdmissionRefusal reason,
                                             PreparedOfficialFreshServerSession prepared)
      : reason_(reason), prepared_(std::move(prepared)) {}

  OfficialFreshAdmissionRefusal reason() const { return reason_; }
  std::optional<qorv_protocol::ServerConfigError> config_error() const { return config_error_; }
  std::optional<admission::ticket_wire::TicketRejectionKind> ticket_refusal() const { return ticket_refusal_; }
  const PreparedOfficialFreshServerSession& prepared() const { return prepared_; }
  // Hands the prepared session back (the recovery reset retires it itself).
  PreparedOfficialFreshServerSession into_prepared() && { return std::move(prepared_); }

  // Wipes the prepared keys, identity and ticket.
  void retire(qorv_host_api::PacketCrypto& host) { prepared_.retire(host); }

 private:
  friend class OfficialServerSessions;
  OfficialFreshAdmissionRefusal reason_;
  std::optional<qorv_protocol::ServerConfigError> config_error_;
  std::optional<admission::ticket_wire::TicketRejectionKind> ticket_refusal_;
  PreparedOfficialFreshServerSession prepared_;
};

// The request side of a fresh admission.
struct OfficialFreshAdmissionRequest {
  SessionSeconds now;
  qorv_protocol::HandshakeNonce nonce;
  source_admission::DatagramSourceKey source;
};

// A running session taken out of its slot for a refresh or a reconnect,
// with the replacement prepared for it. Secret.
class PreparedOfficialActiveSessionRefresh {
 public:
  PreparedOfficialActiveSessionRefresh(EstablishedOfficialPeerSession running,
                                       official_handshake::OfficialSessionMaterial replacement)
      : running_(std::move(running)), replacement_(std::move(replacement)) {}

  const EstablishedOfficialPeerSession& running() const { return running_; }
  EstablishedOfficialPeerSession& running() { return running_; }
  const official_handshake::OfficialSessionMaterial& replacement() const { return replacement_; }

  // Wipes the replacement's identity and keys and hands the running session
  // back untouched.
  EstablishedOfficialPeerSession abort(qorv_host_api::PacketCrypto& host) &&;

 private:
  friend class OfficialServerSessions;
  EstablishedOfficialPeerSession running_;
  official_handshake::OfficialSessionMaterial replacement_;
};

enum class OfficialRekeyKind : std::uint8_t { Refresh = 0, Reconnect = 1 };

// One session moved into a reconnect lease by the liveness check.
struct OfficialSessionExpiry {
  std::uint32_t generation = 0;
  std::uint8_t slot = 0;
  veva_varu::InlineText<64> client_id;
  std::uint8_t player_slot = 0;
  bool admitted = false;
};

struct OfficialSessionExpiries {
  std::array<OfficialSessionExpiry, kOfficialSessionSlots> entries{};
  std::uint8_t count = 0;  // saturating at 255; at most 24 entries are kept
  std::span<const OfficialSessionExpiry> listed() const {
    return {entries.data(), count < kOfficialSessionSlots ? count : kOfficialSessionSlots};
  }
};

// The admitted roster: snapshots of established, map-admitted sessions.
struct OfficialAdmittedPeerBatch {
  std::array<OfficialPeerSnapshot, kOfficialSessionSlots> peers{};
  std::uint8_t count = 0;
  std::span<const OfficialPeerSnapshot> listed() const { return {peers.data(), count}; }
};

struct SealedConfigurationRefresh {
  qorv_session::SealedOfficialPacket packet;
  OfficialPeerSnapshot peer;
};

struct ConfigurationRefreshError {
  enum class Kind : std::uint8_t { NoSession = 0, InvalidConfiguration = 1, Encoding = 2, Sealing = 3 };
  Kind kind = Kind::NoSession;
  std::optional<qorv_protocol::ServerConfigError> config_error;
  std::optional<qorv_session::OfficialPacketError> sealing_error;
};

// The table itself.
class OfficialServerSessions {
 public:
  enum class Error : std::uint8_t { Maximum = 0 };

  // An empty table admitting at most `maximum` (1..24) sessions.
  static std::expected<OfficialServerSessions, Error> try_with_maximum(std::uint8_t maximum);

  OfficialServerSessions(OfficialServerSessions&&) noexcept;
  OfficialServerSessions& operator=(OfficialServerSessions&&) noexcept;
  OfficialServerSessions(const OfficialServerSessions&) = delete;
  OfficialServerSessions& operator=(const OfficialServerSessions&) = delete;
  // Report unretired occupants through the slots' secrets.
  ~OfficialServerSessions();

  const OfficialPeerTable& peers() const { return peers_; }
  std::uint8_t maximum() const { return maximum_; }
  bool fresh_admission_open() const { return fresh_admission_open_; }
  void set_fresh_admission_open(bool open) { fresh_admission_open_ = open; }

  // Admits a fresh session (closed, full, operator, source, nonce checks;
  // party seating; source; configuration; the ticket consumed last). A
  // refusal changes nothing, spends no ticket and hands the prepared session
  // back inside the failure.
  // The host wipes the consumed ticket once its packet key is retained.
  std::expected<OfficialPeerSnapshot, OfficialFreshServerSessionAdmissionFailure> admit_fresh(
      qorv_host_api::PacketCrypto& host, admission::ticket_wire::CommunityJoinTicketAuthority& authority,
      PreparedOfficialFreshServerSession prepared,
      const PartySlotInventory& inventory, std::span<PartyReservation, kOfficialSessionSlots> reservations,
      const OfficialFreshAdmissionRequest& request);

  // Non-vacant peers without a lease; peers under a lease.
  std::size_t active_count() const;
  std::size_t reconnectable_count() const;

  // The established session of the pair; null for a stale pair or a leased slot.
  EstablishedOfficialServerSession* session(std::uint32_t generation, std::uint8_t slot);
  const EstablishedOfficialServerSession* session(std::uint32_t generation, std::uint8_t slot) const;
  // The established peer record of the pair (timers, bucket, map state);
  // null for a stale pair or a leased slot.
  EstablishedOfficialPeerSession* established(std::uint32_t generation, std::uint8_t slot);
  const EstablishedOfficialPeerSession* established(std::uint32_t generation, std::uint8_t slot) const;
  // The record of a leased slot (its keys open nothing; the pump reads the
  // client id and token to report late packets); null otherwise.
  const EstablishedOfficialPeerSession* leased(std::uint32_t generation, std::uint8_t slot) const;
  // The same record for opening a late packet: the receive pump moves its
  // replay window and reads its keys, nothing else.
  EstablishedOfficialPeerSession* leased(std::uint32_t generation, std::uint8_t slot);

  // Refills every established bucket (90 messages a second, at most 120) and
  // adds `elapsed` to silence, configuration timer and, until the map is
  // admitted, the unadmitted time. Allocates nothing.
  void advance_active_sessions(SessionSeconds elapsed);

  // Leases every established session silent for 5 s with its map admitted,
  // or 90 s without. None when a lease cannot be formed.
  std::optional<OfficialSessionExpiries> expire_session_liveness_after_receive(SessionSeconds now);

  // Moves the pair's session into a reconnect lease ending 30 s after `now`
  // (a lease already running keeps its deadline); its snapshot, or none.
  std::optional<OfficialPeerSnapshot> begin_reconnect_lease(std::uint32_t generation, std::uint8_t slot,
                                                            SessionSeconds now);

  OfficialAdmittedPeerBatch admitted_peer_batch() const;

  // Seals the pair's next "server-config" (configuration sequence advanced,
  // 0 skipped) under the server-to-client key.
  std::expected<SealedConfigurationRefresh, ConfigurationRefreshError> seal_configuration_refresh(
      qorv_host_api::PacketCrypto& host, std::uint32_t generation, std::uint8_t slot, std::int64_t elimination_epoch,
      std::int64_t elimination_cursor);

  // A rotation to another map: every session's per-arena state starts
  // again (map admission awaiting with its unadmitted time, last map
  // status and configuration timer cleared) and every session's
  // configuration template takes `offer` and `players_per_team`.
  void begin_arena(const qorv_protocol::MapOffer& offer, std::uint8_t players_per_team);

  // Writes a reassignment plan from OfficialPeerTable::prepare_player_reassignment
  // into the peer entry and the session's copy; the updated snapshot.
  OfficialPeerSnapshot commit_player_reassignment(const PlayerReassignmentPlan& plan);

  // For the responder's refresh and reconnect: takes the pair's established
  // (Refresh) or leased (Reconnect) session out of its slot, which stays
  // reserved for it; none for a stale pair or the other state.
  std::optional<EstablishedOfficialPeerSession> take_session(std::uint32_t generation, std::uint8_t slot,
                                                             OfficialRekeyKind kind);
  // Puts a taken session back unchanged (after abort or a refusal).
  void restore_session(EstablishedOfficialPeerSession session);
  // The established or leased record of the pair (for the token and key
  // lookups of the handshake router); null for a stale pair or a slot
  // whose session is taken.
  const EstablishedOfficialPeerSession* occupant(std::uint32_t generation, std::uint8_t slot) const;
  // Completes a refresh or reconnect: the old session gives up its
  // replacement bootstrap key (kept as the retained admission key) and is
  // wiped; the slot takes an active, re-keyed record with `session_token`,
  // the handshake's nonce and source, and `configuration_template` (its
  // sequence the record's new configuration sequence, its map admission the
  // record's). The updated snapshot.
  OfficialPeerSnapshot commit_rekey(qorv_host_api::PacketCrypto& host, PreparedOfficialActiveSessionRefresh prepared,
                                    OfficialRekeyKind kind, qorv_protocol::SessionToken session_token,
                                    qorv_protocol::ServerConfigFields configuration_template);

  // Retires the pair's lease when its deadline is not later than `now`:
  // empties the slot, wipes the session, advances the generation and frees
  // the party reservation once no member of its party holds a session. The
  // retired snapshot, or none (stale pair, not leased, not yet ended).
  std::optional<OfficialPeerSnapshot> retire_lapsed_lease(qorv_host_api::PacketCrypto& host,
                                                          std::uint32_t generation, std::uint8_t slot,
                                                          SessionSeconds now,
                                                          std::span<PartyReservation, kOfficialSessionSlots> reservations);
  // Every lapsed lease, in slot order; how many were retired.
  std::size_t retire_lapsed_leases(qorv_host_api::PacketCrypto& host, SessionSeconds now,
                                   std::span<PartyReservation, kOfficialSessionSlots> reservations);
  // Empties and wipes every occupied slot (generations advance) and frees
  // the reservations of their parties. For the lane's retirement.
  void retire_all(qorv_host_api::PacketCrypto& host, std::span<PartyReservation, kOfficialSessionSlots> reservations);

 private:
  struct Slot;
  explicit OfficialServerSessions(std::uint8_t maximum, std::unique_ptr<Slot[]> slots);
  void empty_slot(qorv_host_api::PacketCrypto& host, std::uint8_t slot,
                  std::span<PartyReservation, kOfficialSessionSlots> reservations);

  OfficialPeerTable peers_;
  bool fresh_admission_open_ = true;
  std::uint8_t maximum_ = 1;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace qorv_server::session
