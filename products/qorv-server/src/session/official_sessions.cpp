/*
 * Keeps the server's sessions in a fixed set of slots, from admission through silence, lease and
 * re-key to removal. Two arrays run in parallel: peer entries with addressing and state, and slots
 * holding the sessions with their keys, so a change to one usually needs the same change in the
 * other. A fresh join claims an empty slot, and an expired session becomes a lease. A re-key takes
 * the session out of its slot and must end by restoring it or committing its replacement. Emptying
 * a slot advances its generation, so older generation and slot pairs stop resolving.
 */
#include "qorv_server/session/official_sessions.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_protocol/server_config.h"
#include "veva_varu/panic.h"

namespace qorv_server::session {

namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Text that from_str refuses is a panic, not a truncation, so callers must pass text whose length
// has already been validated.
template <std::size_t N>
veva_varu::InlineText<N> inline_text(std::string_view text) {
  auto value = veva_varu::InlineText<N>::from_str(text);
  if (!value) veva_varu::panic("validated ticket and protocol texts fit their inline capacity");
  return *value;
}

// Holds at the maximum, so a long-lived counter never falls back to a small number.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// The next value of a u32 counter that skips 0 when it wraps.
std::uint32_t next_nonzero(std::uint32_t value) {
  // Unsigned arithmetic wraps: 4294967295 + 1 gives 0, which is returned as 1, while 7 simply
  // gives 8.
  const std::uint32_t next = value + 1;
  return next == 0 ? 1 : next;
}

// Returns a value for whatever comes in, including a number outside the enum through the last
// line, so admit_fresh can dereference the result unchecked.
std::optional<OfficialFreshAdmissionRefusal> party_refusal(PartyRefusal refusal) {
  switch (refusal) {
    case PartyRefusal::NoPartySlots:
      return OfficialFreshAdmissionRefusal::NoPartySlots;
    case PartyRefusal::PartyMismatch:
      return OfficialFreshAdmissionRefusal::PartyMismatch;
    case PartyRefusal::NoReservationCapacity:
      return OfficialFreshAdmissionRefusal::NoReservationCapacity;
  }
  return OfficialFreshAdmissionRefusal::NoPartySlots;
}

// Clamped first because the cast would make large values negative: 2^63 seconds becomes 2^63 - 1.
std::int64_t unix_seconds(SessionSeconds now) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(now.seconds, kMax));
}

}  // namespace

// ---- SessionSeconds ----

SessionSeconds SessionSeconds::saturating_add(SessionSeconds other) const {
  // Both parts are expected below one second, so the sum stays under 2,000,000,000, fits 32 bits
  // and needs one carry at most. For example 1 s 700,000,000 ns plus 2 s 600,000,000 ns sums to
  // 1,300,000,000 ns, which becomes 300,000,000 ns with a carry, giving 4 s 300,000,000 ns.
  std::uint32_t nanos = nanoseconds + other.nanoseconds;
  std::uint64_t carry = 0;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    carry = 1;
  }
  std::uint64_t secs = 0;
  // Either addition can overflow, the carry's too, and both end at the largest time. Deadlines
  // built with this therefore never wrap into the past.
  if (__builtin_add_overflow(seconds, other.seconds, &secs) || __builtin_add_overflow(secs, carry, &secs)) {
    return largest();
  }
  return {secs, nanos};
}

// The product of a full 64-bit second count and a billion needs up to 94 bits, hence the 128-bit
// type.
unsigned __int128 SessionSeconds::total_nanoseconds() const {
  return static_cast<unsigned __int128>(seconds) * kNanosPerSecond + nanoseconds;
}

// ---- OfficialRetainedPacketKey ----

OfficialRetainedPacketKey::OfficialRetainedPacketKey(std::span<const std::uint8_t, 32> bytes) {
  // Copies the key, so the caller's bytes remain the caller's to wipe.
  std::ranges::copy(bytes, bytes_.begin());
}

// Moving the bytes is really a copy, so the source is zeroed by hand to leave one holder of the
// key.
OfficialRetainedPacketKey::OfficialRetainedPacketKey(OfficialRetainedPacketKey&& other) noexcept
    : bytes_(other.bytes_), retirement_(std::move(other.retirement_)) {
  veva_varu::zero_secret_bytes(other.bytes_);
}

OfficialRetainedPacketKey& OfficialRetainedPacketKey::operator=(OfficialRetainedPacketKey&& other) noexcept {
  // Without this check a self-assignment would zero the key it is meant to keep.
  if (this != &other) {
    retirement_ = std::move(other.retirement_);
    bytes_ = other.bytes_;
    veva_varu::zero_secret_bytes(other.bytes_);
  }
  return *this;
}

// The bytes are wiped before retirement_ is told, so the mark is not set on a key that is still in
// memory.
void OfficialRetainedPacketKey::retire(qorv_host_api::PacketCrypto& host) {
  host.cleanse_secret(bytes_);
  retirement_.retired();
}

// ---- OfficialPeerTable ----

OfficialPeerTable::OfficialPeerTable() { generations_.fill(1); }

// Resolves a generation and slot pair to an occupied entry, or null. Generations start at 1 and
// advance when a slot is emptied, so a pair (1, 3) held from an earlier occupant misses once slot
// 3 has moved on to generation 2. The pointer leads into the table, and its contents change when
// the slot is emptied or re-keyed.
const OfficialPeerSnapshot* OfficialPeerTable::find(std::uint32_t generation, std::uint8_t slot) const {
  if (slot >= kOfficialSessionSlots || generations_[slot] != generation) return nullptr;
  const OfficialPeerSnapshot& entry = entries_[slot];
  if (entry.vacant() || entry.slot != slot || entry.generation != generation) return nullptr;
  return &entry;
}

// Leased entries count as well, unlike in the source checks for admission and reconnect, which
// look at active peers.
bool OfficialPeerTable::holds_source(const source_admission::DatagramSourceKey& source) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const OfficialPeerSnapshot& entry) { return !entry.vacant() && entry.source == source; });
}

source_admission::SessionSources OfficialPeerTable::session_sources() const {
  // The result carries a bare pointer to this table, so it must not be used after the table is
  // moved or destroyed.
  return {this, [](const void* table, const source_admission::DatagramSourceKey& source) {
            return static_cast<const OfficialPeerTable*>(table)->holds_source(source);
          }};
}

// Checks a reconnect without changing anything and returns the slot to use. The deadline must lie
// strictly after now: with a deadline of 100 s, a request at 100 s is refused, which agrees with
// retire_lapsed_lease removing the lease at that same moment.
std::expected<std::uint8_t, OfficialReconnectRefusal> OfficialPeerTable::prepare_reconnect(
    std::uint32_t generation, std::uint8_t slot, const OfficialReconnectRequest& request) const {
  const OfficialPeerSnapshot* peer = find(generation, slot);
  if (peer == nullptr || peer->state != OfficialPeerState::Leased || !peer->reconnect_lease ||
      !(peer->lease_deadline > request.now)) {
    return std::unexpected(OfficialReconnectRefusal::NoLease);
  }
  // Every entry is looked at: the scan does not stop at a match.
  bool nonce_reused = false;
  bool source_in_use = false;
  for (std::size_t i = 0; i < kOfficialSessionSlots; ++i) {
    const OfficialPeerSnapshot& other = entries_[i];
    if (other.vacant()) continue;
    // The peer's own entry is included, so a reconnect must bring a nonce different from the one
    // its session last used.
    nonce_reused |= other.nonce == request.nonce;
    // The peer's own slot is left out because it may return from its old address. Other leased
    // peers do not block the source, as they are not active on it.
    if (i != slot) source_in_use |= other.state == OfficialPeerState::Active && other.source == request.source;
  }
  if (nonce_reused) return std::unexpected(OfficialReconnectRefusal::NonceReused);
  if (source_in_use) return std::unexpected(OfficialReconnectRefusal::SourceInUse);
  return slot;
}

// Plans the change without making it. A player slot held by a leased peer counts as taken, since
// that peer may come back to it, and asking for the slot the peer already has succeeds as a plan
// that changes nothing.
std::expected<PlayerReassignmentPlan, PlayerReassignmentRefusal> OfficialPeerTable::prepare_player_reassignment(
    std::uint32_t generation, std::uint8_t slot, std::uint8_t player_slot) const {
  const OfficialPeerSnapshot* peer = find(generation, slot);
  if (peer == nullptr || peer->state != OfficialPeerState::Active) {
    return std::unexpected(PlayerReassignmentRefusal::NoActivePeer);
  }
  if (peer->player_slot != player_slot) {
    for (std::size_t i = 0; i < kOfficialSessionSlots; ++i) {
      if (i != slot && !entries_[i].vacant() && entries_[i].player_slot == player_slot) {
        return std::unexpected(PlayerReassignmentRefusal::PlayerSlotTaken);
      }
    }
  }
  return PlayerReassignmentPlan{slot, player_slot};
}

// The plan names a slot but no generation, so it must be committed before that slot can pass to
// another peer.
OfficialPeerSnapshot OfficialPeerTable::commit_player_reassignment(const PlayerReassignmentPlan& plan) {
  if (plan.slot >= kOfficialSessionSlots || entries_[plan.slot].vacant()) {
    veva_varu::panic("a player reassignment plan retains its active peer");
  }
  entries_[plan.slot].player_slot = plan.player_slot;
  return entries_[plan.slot];
}

// ---- EstablishedOfficialServerSession ----

EstablishedOfficialServerSession::EstablishedOfficialServerSession(
    qorv_session::OfficialPacketKeySchedule keys, qorv_session::OfficialSessionIdentity identity,
    qorv_protocol::SessionToken session_token, qorv_protocol::ClientId client_id,
    qorv_protocol::ServerConfigFields configuration_template, qorv_session::X25519PublicKey server_public_key,
    std::optional<OfficialRetainedPacketKey> admission_packet_key,
    std::optional<qorv_session::X25519PublicKey> client_public_key)
    : keys_(std::move(keys)),
      identity_(std::move(identity)),
      session_token_(session_token),
      client_id_(client_id),
      template_(configuration_template),
      server_public_key_(server_public_key),
      admission_packet_key_(std::move(admission_packet_key)),
      client_public_key_(client_public_key) {}

// May be called repeatedly. Once the key is gone, the router can no longer match a repeated hello
// through it.
void EstablishedOfficialServerSession::retire_admission_packet_key(qorv_host_api::PacketCrypto& host) {
  if (admission_packet_key_) {
    admission_packet_key_->retire(host);
    admission_packet_key_.reset();
  }
}

// Wipes the identity, the retained admission key if there still is one, and the key schedule. The
// object must not be used for traffic afterwards.
void EstablishedOfficialServerSession::retire(qorv_host_api::PacketCrypto& host) {
  identity_.retire(host);
  retire_admission_packet_key(host);
  keys_.retire(host);
}

OfficialRetainedPacketKey EstablishedOfficialServerSession::into_replacement_bootstrap_key(
    qorv_host_api::PacketCrypto& host) && {
  // The key is copied out first, because retire wipes the schedule it comes from. The rest of the
  // session is used up by this call.
  OfficialRetainedPacketKey key(keys_.replacement_bootstrap_key());
  retire(host);
  return key;
}

// ---- EstablishedOfficialPeerSession ----

bool EstablishedOfficialPeerSession::try_charge_message() {
  // Takes one message's worth of units from the bucket. A bucket holding exactly kMessageUnits
  // still pays and drops to 0. With less, the message is refused and counted and the bucket stays
  // as it is, so refusals do not delay the refill.
  if (message_bucket < kMessageUnits) {
    rate_refused_messages = saturating_increment(rate_refused_messages);
    return false;
  }
  message_bucket -= kMessageUnits;
  accepted_messages = saturating_increment(accepted_messages);
  return true;
}

// ---- Prepared sessions ----

PreparedOfficialFreshServerSession::PreparedOfficialFreshServerSession(
    qorv_protocol::ClientId client_id, qorv_protocol::SessionToken session_token,
    official_handshake::OfficialSessionMaterial material, admission::ticket_wire::InspectedCommunityJoinTicket ticket,
    qorv_protocol::ServerConfigFields configuration_template, source_admission::DatagramSourceKey source)
    : client_id_(client_id),
      session_token_(session_token),
      material_(std::move(material)),
      ticket_(std::move(ticket)),
      template_(configuration_template),
      source_(source) {}

// The whole prepared session moves into the failure, so the ticket and key material stay owned and
// the receiver of the failure can still wipe them.
OfficialFreshServerSessionAdmissionFailure PreparedOfficialFreshServerSession::failed(
    OfficialFreshAdmissionRefusal reason) && {
  return OfficialFreshServerSessionAdmissionFailure(reason, std::move(*this));
}

// Each part is wiped if present and then reset, so a second call, or a call after a part was moved
// on, does nothing more for it.
void PreparedOfficialFreshServerSession::retire(qorv_host_api::PacketCrypto& host) {
  if (material_) {
    material_->retire(host);
    material_.reset();
  }
  if (ticket_) {
    ticket_->retire(host);
    ticket_.reset();
  }
}

// Gives up the re-key: the new keys are wiped and the untouched running session comes back, ready
// for restore_session.
EstablishedOfficialPeerSession PreparedOfficialActiveSessionRefresh::abort(qorv_host_api::PacketCrypto& host) && {
  replacement_.retire(host);
  return std::move(running_);
}

// ---- OfficialServerSessions ----

struct OfficialServerSessions::Slot {
  // Taken means the session has been moved out for a re-key while its peer entry stays occupied.
  // The slot is then neither free for admission nor found by established or leased. In the other
  // states the slot agrees with its entry: vacant, active or leased.
  enum class State : std::uint8_t { Empty, Established, Leased, Taken };
  State state = State::Empty;
  std::optional<EstablishedOfficialPeerSession> session;
};

OfficialServerSessions::OfficialServerSessions(std::uint8_t maximum, std::unique_ptr<Slot[]> slots)
    : maximum_(maximum), slots_(std::move(slots)) {}

// These are defaulted here because destroying the slot array needs the complete Slot type, which
// is defined above.
OfficialServerSessions::OfficialServerSessions(OfficialServerSessions&&) noexcept = default;
OfficialServerSessions& OfficialServerSessions::operator=(OfficialServerSessions&&) noexcept = default;
OfficialServerSessions::~OfficialServerSessions() = default;

std::expected<OfficialServerSessions, OfficialServerSessions::Error> OfficialServerSessions::try_with_maximum(
    std::uint8_t maximum) {
  if (maximum == 0 || maximum > kOfficialSessionSlots) return std::unexpected(Error::Maximum);
  // The full set of slots is allocated whatever the maximum is. The maximum limits admission,
  // while scans over sessions run across all kOfficialSessionSlots.
  return OfficialServerSessions(maximum, std::make_unique<Slot[]>(kOfficialSessionSlots));
}

// Counts peer entries, so a session taken out for a refresh is still included.
std::size_t OfficialServerSessions::active_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      peers_.entries_, [](const OfficialPeerSnapshot& e) { return e.state == OfficialPeerState::Active; }));
}

std::size_t OfficialServerSessions::reconnectable_count() const {
  return static_cast<std::size_t>(std::ranges::count_if(
      peers_.entries_, [](const OfficialPeerSnapshot& e) { return e.state == OfficialPeerState::Leased; }));
}

// Everything that can refuse comes first, and the ticket is consumed as the last such step. After
// that the function commits and no longer refuses. Each refusal hands the prepared session back
// inside the failure, with its ticket and material.
std::expected<OfficialPeerSnapshot, OfficialFreshServerSessionAdmissionFailure> OfficialServerSessions::admit_fresh(
    qorv_host_api::PacketCrypto& host, admission::ticket_wire::CommunityJoinTicketAuthority& authority,
    PreparedOfficialFreshServerSession prepared, const PartySlotInventory& inventory,
    std::span<PartyReservation, kOfficialSessionSlots> reservations, const OfficialFreshAdmissionRequest& request) {
  using Refusal = OfficialFreshAdmissionRefusal;
  // Moves the prepared session away, so a call to it must be followed by a return at once.
  auto refuse = [&](Refusal reason) {
    return std::unexpected(std::move(prepared).failed(reason));
  };
  if (!prepared.material_ || !prepared.ticket_) veva_varu::panic("a prepared fresh session holds its material");
  if (!fresh_admission_open_) return refuse(Refusal::Closed);

  const auto& entries = peers_.entries_;
  const std::size_t occupied = static_cast<std::size_t>(
      std::ranges::count_if(entries, [](const OfficialPeerSnapshot& e) { return !e.vacant(); }));
  // Leased peers count here: a lease keeps its place for the returning client, so a server can be
  // full with few active sessions.
  if (occupied >= maximum_) return refuse(Refusal::Full);

  const auto& claims = prepared.ticket_->claims();
  const std::string_view operator_id = claims.operator_id.as_str();
  std::optional<Refusal> operator_refusal;
  bool source_in_use = false;
  bool nonce_in_use = false;
  for (const OfficialPeerSnapshot& entry : entries) {
    if (entry.vacant()) continue;
    // The first entry with this operator settles which refusal is reported. An operator holds one
    // session at most, and a lease blocks a fresh join just as an active session does, under a
    // different reason.
    if (!operator_refusal && entry.operator_id.as_str() == operator_id) {
      operator_refusal = entry.state == OfficialPeerState::Leased ? Refusal::OperatorReconnectLeaseActive
                                                                   : Refusal::OperatorSessionActive;
    }
    source_in_use |= entry.state == OfficialPeerState::Active && entry.source == request.source;
    nonce_in_use |= entry.nonce == request.nonce;
  }
  // When several conflicts hold at once, the operator's is reported before the source's, and the
  // source's before the nonce's.
  if (operator_refusal) return refuse(*operator_refusal);
  if (source_in_use) return refuse(Refusal::SourceInUse);
  if (nonce_in_use) return refuse(Refusal::NonceInUse);

  std::optional<std::uint8_t> free_slot;
  for (std::uint8_t i = 0; i < maximum_; ++i) {
    // Both arrays must agree that the slot is free, and slots at or above the maximum are not
    // considered.
    if (entries[i].vacant() && slots_[i].state == Slot::State::Empty) {
      free_slot = i;
      break;
    }
  }
  if (!free_slot) return refuse(Refusal::Full);
  const std::uint8_t slot = *free_slot;

  // The seating is a proposal at this point. Its reservation is stored after the ticket is
  // consumed, so a refusal in between leaves no seat held for a player who was not admitted.
  auto seating = seat_party(inventory, reservations, PartyTicket::from_claims(claims));
  if (!seating) return refuse(*party_refusal(seating.error()));

  // The session was prepared for one source address and must not be admitted under another.
  if (!(prepared.source_ == request.source)) return refuse(Refusal::SourceChanged);

  qorv_protocol::ServerConfigFields fields = prepared.template_;
  fields.session_token = prepared.session_token_;
  fields.client_id = prepared.client_id_;
  fields.nonce = request.nonce;
  fields.assigned_player_id = seating->player_slot;
  // The configuration is validated with its final token, nonce and player id before the ticket is
  // consumed, so an invalid one does not cost the client its ticket.
  if (auto config = qorv_protocol::ServerConfig::try_new(fields); !config) {
    auto failure = std::move(prepared).failed(Refusal::ServerConfigInvalid);
    failure.config_error_ = config.error();
    return std::unexpected(std::move(failure));
  }

  auto consumed = authority.consume(std::move(*prepared.ticket_), unix_seconds(request.now));
  if (!consumed) {
    // A refused ticket comes back in the error. It is put into the prepared session again so that
    // the failure owns it and it can be wiped with the rest.
    prepared.ticket_.emplace(std::move(consumed.error().ticket));
    auto failure = std::move(prepared).failed(Refusal::TicketRefused);
    failure.ticket_refusal_ = consumed.error().reason;
    return std::unexpected(std::move(failure));
  }

  // Commit. The ticket's packet key stays as the retained admission key; the
  // rest of the ticket is wiped.
  OfficialRetainedPacketKey admission_key(consumed->packet_key().bytes());
  // Must follow the copy of the packet key above, since this wipes the ticket that holds it.
  consumed->retire(host);
  prepared.ticket_.reset();
  official_handshake::OfficialSessionMaterial material = std::move(*prepared.material_);
  prepared.material_.reset();

  reservations[seating->reservation_index] = seating->reservation;

  OfficialPeerSnapshot peer;
  peer.state = OfficialPeerState::Active;
  peer.generation = peers_.generations_[slot];
  peer.slot = slot;
  peer.nonce = request.nonce;
  peer.party = seating->reservation.identity;
  peer.source = request.source;
  peer.operator_id = inline_text<64>(operator_id);
  peer.handle = inline_text<24>(claims.operator_handle.as_str());
  peer.player_slot = seating->player_slot;
  peer.party_size = claims.party_size;

  Slot& record = slots_[slot];
  if (record.state != Slot::State::Empty || record.session) {
    veva_varu::panic("an admitted peer must publish into its reserved empty session slot");
  }
  const std::uint32_t handshake_sequence = material.handshake.sequence;
  // Starts with a full message allowance, zeroed timers and the map still awaited. The
  // configuration sequence starts at 2 and seal_configuration_refresh advances it before use, so
  // the first refresh carries 3. Keeping the admission key lets the router recognise a repeat of
  // this hello.
  record.session.emplace(EstablishedOfficialPeerSession{
      .silence = {},
      .configuration_timer = {},
      .message_bucket = kMessageBucketCapacity,
      .accepted_messages = 0,
      .rate_refused_messages = 0,
      .configuration_refresh_pending = true,
      .server = EstablishedOfficialServerSession(std::move(material.keys), std::move(material.handshake.identity),
                                                 prepared.session_token_, prepared.client_id_, fields,
                                                 material.server_public_key, std::move(admission_key),
                                                 material.handshake.client_public_key),
      .last_accepted_sequence = 0,
      .handshake_sequence = handshake_sequence,
      .configuration_sequence = 2,
      .unadmitted_time = {},
      .last_map_status = std::nullopt,
      .map_admission = kMapAwaiting,
      .map_admission_reason = 0,
      .peer = peer,
      .bootstrap_destination = OfficialSessionRoute{peer.generation, slot, request.source},
  });
  record.state = Slot::State::Established;
  peers_.entries_[slot] = peer;
  return peer;
}

// Finds a session that can carry traffic: the entry must resolve, the slot must be Established,
// and the session's own peer copy must name the same generation and slot. Leased and taken
// sessions give null.
EstablishedOfficialPeerSession* OfficialServerSessions::established(std::uint32_t generation, std::uint8_t slot) {
  if (peers_.find(generation, slot) == nullptr) return nullptr;
  Slot& record = slots_[slot];
  if (record.state != Slot::State::Established || !record.session) return nullptr;
  if (record.session->peer.slot != slot || record.session->peer.generation != generation) return nullptr;
  return &*record.session;
}

const EstablishedOfficialPeerSession* OfficialServerSessions::established(std::uint32_t generation,
                                                                          std::uint8_t slot) const {
  // Shares the non-const lookup, which changes nothing, and the result is const again on return.
  return const_cast<OfficialServerSessions*>(this)->established(generation, slot);
}

const EstablishedOfficialPeerSession* OfficialServerSessions::leased(std::uint32_t generation,
                                                                     std::uint8_t slot) const {
  if (peers_.find(generation, slot) == nullptr) return nullptr;
  const Slot& record = slots_[slot];
  if (record.state != Slot::State::Leased || !record.session) return nullptr;
  return &*record.session;
}

EstablishedOfficialPeerSession* OfficialServerSessions::leased(std::uint32_t generation, std::uint8_t slot) {
  return const_cast<EstablishedOfficialPeerSession*>(std::as_const(*this).leased(generation, slot));
}

// Null for a leased session too, which route_token relies on when it checks that a refresh targets
// a live one.
EstablishedOfficialServerSession* OfficialServerSessions::session(std::uint32_t generation, std::uint8_t slot) {
  EstablishedOfficialPeerSession* peer = established(generation, slot);
  return peer == nullptr ? nullptr : &peer->server;
}

const EstablishedOfficialServerSession* OfficialServerSessions::session(std::uint32_t generation,
                                                                        std::uint8_t slot) const {
  const EstablishedOfficialPeerSession* peer = established(generation, slot);
  return peer == nullptr ? nullptr : &peer->server;
}

void OfficialServerSessions::advance_active_sessions(SessionSeconds elapsed) {
  // The bucket counts in nanoseconds times the refill rate, so short ticks add their exact share
  // and nothing is lost to rounding.
  const unsigned __int128 refill = elapsed.total_nanoseconds() * kMessageRefillPerSecond;
  for (std::size_t i = 0; i < kOfficialSessionSlots; ++i) {
    Slot& record = slots_[i];
    // Leased sessions stand still: no refill and no timers. Their lifetime is governed by the
    // lease deadline.
    if (record.state != Slot::State::Established || !record.session) continue;
    EstablishedOfficialPeerSession& s = *record.session;
    // Comparing the refill with the remaining room first avoids adding a huge amount to the
    // bucket. With a capacity of 10 and a bucket of 7 the room is 3: a refill of 5 sets it to 10,
    // and a refill of 2 gives 9. The min keeps the subtraction from going below zero.
    const unsigned __int128 room = kMessageBucketCapacity - std::min(s.message_bucket, kMessageBucketCapacity);
    s.message_bucket = refill >= room ? kMessageBucketCapacity : s.message_bucket + refill;
    s.silence = s.silence.saturating_add(elapsed);
    s.configuration_timer = s.configuration_timer.saturating_add(elapsed);
    // This is the total time spent without map admission, and messages from the client do not
    // shorten it here.
    if (s.map_admission != kMapAdmitted) s.unadmitted_time = s.unadmitted_time.saturating_add(elapsed);
  }
}

// Turns an established session into a lease that keeps its slot, generation and keys until the
// deadline. Calling it again on a leased session returns the entry unchanged, so the deadline is
// not pushed back. A vacant, stale or taken slot gives nothing.
std::optional<OfficialPeerSnapshot> OfficialServerSessions::begin_reconnect_lease(std::uint32_t generation,
                                                                                   std::uint8_t slot,
                                                                                   SessionSeconds now) {
  if (peers_.find(generation, slot) == nullptr) return std::nullopt;
  Slot& record = slots_[slot];
  if (!record.session) return std::nullopt;
  if (record.state == Slot::State::Leased) return peers_.entries_[slot];
  if (record.state != Slot::State::Established) return std::nullopt;
  OfficialPeerSnapshot& entry = peers_.entries_[slot];
  if (!entry.reconnect_lease) {
    entry.reconnect_lease = true;
    entry.state = OfficialPeerState::Leased;
    entry.lease_deadline = now.saturating_add(SessionSeconds::of_seconds(kReconnectLeaseSeconds));
  }
  // The session carries its own copy of the peer entry, which has to follow the change so that
  // both show the lease.
  record.session->peer = entry;
  record.state = Slot::State::Leased;
  return entry;
}

std::optional<OfficialSessionExpiries> OfficialServerSessions::expire_session_liveness_after_receive(
    SessionSeconds now) {
  OfficialSessionExpiries expiries;
  for (std::uint8_t i = 0; i < kOfficialSessionSlots; ++i) {
    Slot& record = slots_[i];
    if (record.state != Slot::State::Established || !record.session) continue;
    const EstablishedOfficialPeerSession& s = *record.session;
    const bool admitted = s.map_admission == kMapAdmitted;
    // An admitted client expires by silence, any other by its whole time without admission, so one
    // that keeps talking but never gets its map admitted also ends. Whole seconds are compared:
    // with a limit of 10, a time of 9.9 s stays and 10.0 s expires.
    const bool expired = admitted ? s.silence.seconds >= kAdmittedSilenceSeconds
                                  : s.unadmitted_time.seconds >= kUnadmittedSeconds;
    if (!expired) continue;
    const std::uint32_t generation = s.peer.generation;
    OfficialSessionExpiry expiry{generation, i, inline_text<64>(s.server.client_id().as_str()), s.peer.player_slot,
                                 admitted};
    // Fails if the slot and its peer entry disagree. The result is then nothing at all, although
    // sessions handled earlier in this loop are already leased.
    if (!begin_reconnect_lease(generation, i, now)) return std::nullopt;
    if (expiries.count < kOfficialSessionSlots) expiries.entries[expiries.count] = expiry;
    if (expiries.count < 255) ++expiries.count;
  }
  return expiries;
}

OfficialAdmittedPeerBatch OfficialServerSessions::admitted_peer_batch() const {
  OfficialAdmittedPeerBatch batch;
  for (std::size_t i = 0; i < kOfficialSessionSlots; ++i) {
    const Slot& record = slots_[i];
    if (record.state != Slot::State::Established || !record.session) continue;
    if (record.session->map_admission != kMapAdmitted) continue;
    // The batch is packed without gaps, so a position in it is not a slot number; the entry
    // carries its own slot.
    batch.peers[batch.count++] = peers_.entries_[i];
  }
  return batch;
}

std::expected<SealedConfigurationRefresh, ConfigurationRefreshError> OfficialServerSessions::seal_configuration_refresh(
    qorv_host_api::PacketCrypto& host, std::uint32_t generation, std::uint8_t slot, std::int64_t elimination_epoch,
    std::int64_t elimination_cursor) {
  using Kind = ConfigurationRefreshError::Kind;
  EstablishedOfficialPeerSession* s = established(generation, slot);
  if (s == nullptr) return std::unexpected(ConfigurationRefreshError{Kind::NoSession, {}, {}});
  // Advanced before anything can fail, so a failed attempt uses up its number and a later
  // configuration does not repeat it.
  s->configuration_sequence = next_nonzero(s->configuration_sequence);

  // Works on a copy. The stored template keeps the lasting settings, and the values of this moment
  // are filled in here, the player id from the peer table.
  qorv_protocol::ServerConfigFields fields = s->server.configuration_template();
  fields.sequence = s->configuration_sequence;
  fields.elimination_epoch = elimination_epoch;
  fields.elimination_cursor = elimination_cursor;
  fields.session_token = s->server.session_token();
  fields.client_id = s->server.client_id();
  fields.assigned_player_id = peers_.entries_[slot].player_slot;
  // Values above 2 are sent as 2, which keeps the cast within the range the packet is given.
  fields.map_admission = static_cast<qorv_protocol::MapAdmission>(std::min<std::uint8_t>(s->map_admission, 2));
  fields.map_admission_reason = static_cast<qorv_protocol::MapStatusReason>(s->map_admission_reason);
  auto config = qorv_protocol::ServerConfig::try_new(fields);
  if (!config) return std::unexpected(ConfigurationRefreshError{Kind::InvalidConfiguration, config.error(), {}});
  auto encoded = qorv_protocol::ServerConfigPacketCodec::encode(*config);
  if (!encoded) return std::unexpected(ConfigurationRefreshError{Kind::Encoding, {}, {}});
  // The packet is sealed against this direction and the session's token, under the
  // server-to-client key and the session's own outbound counter.
  const qorv_session::OfficialPacketBinding binding{
      qorv_session::OfficialPacketBinding::ServerToClient{s->server.session_token()}};
  auto sealed = qorv_session::OfficialPacketEnvelope::seal(host, s->server.keys().server_to_client(),
                                                           s->server.outbound_counter(), binding, encoded->bytes());
  // The encoded configuration is not secret: it is released without wiping.
  if (!sealed) return std::unexpected(ConfigurationRefreshError{Kind::Sealing, {}, sealed.error()});
  return SealedConfigurationRefresh{*sealed, peers_.entries_[slot]};
}

OfficialPeerSnapshot OfficialServerSessions::commit_player_reassignment(const PlayerReassignmentPlan& plan) {
  OfficialPeerSnapshot updated = peers_.commit_player_reassignment(plan);
  Slot& record = slots_[plan.slot];
  // The player slot is held in three places: the peer entry, the session's copy of it and the
  // configuration template. All are set together so that later configurations carry the new id.
  if (record.session) {
    record.session->peer.player_slot = plan.player_slot;
    record.session->server.configuration_template().assigned_player_id = plan.player_slot;
  }
  return updated;
}

// A refresh takes an established session, the other kind a leased one, and a mismatch gives
// nothing. The peer entry is left as it was, which keeps the slot reserved. The caller then owns
// the session and must finish with restore_session or commit_rekey, or the slot stays Taken.
std::optional<EstablishedOfficialPeerSession> OfficialServerSessions::take_session(std::uint32_t generation,
                                                                                   std::uint8_t slot,
                                                                                   OfficialRekeyKind kind) {
  if (peers_.find(generation, slot) == nullptr) return std::nullopt;
  Slot& record = slots_[slot];
  const Slot::State wanted = kind == OfficialRekeyKind::Refresh ? Slot::State::Established : Slot::State::Leased;
  if (record.state != wanted || !record.session) return std::nullopt;
  std::optional<EstablishedOfficialPeerSession> taken(std::move(record.session));
  // A moved-from optional still counts as holding a value, so it is emptied explicitly. The other
  // methods test it to see whether a session is there.
  record.session.reset();
  record.state = Slot::State::Taken;
  return taken;
}

// Covers established and leased sessions alike. A taken one is not found.
const EstablishedOfficialPeerSession* OfficialServerSessions::occupant(std::uint32_t generation,
                                                                       std::uint8_t slot) const {
  if (const auto* active = established(generation, slot)) return active;
  return leased(generation, slot);
}

// Undoes take_session. It panics unless the slot is still Taken and the generation still resolves,
// since putting the session anywhere else would overwrite another peer's.
void OfficialServerSessions::restore_session(EstablishedOfficialPeerSession session) {
  const std::uint8_t slot = session.peer.slot;
  if (slot >= kOfficialSessionSlots || slots_[slot].state != Slot::State::Taken ||
      peers_.find(session.peer.generation, slot) == nullptr) {
    veva_varu::panic("a taken official session returns to its own reserved slot");
  }
  Slot& record = slots_[slot];
  // Taking the session replaced the slot's state, so the earlier one is read back from the peer
  // entry, which was left alone.
  record.state = peers_.entries_[slot].state == OfficialPeerState::Leased ? Slot::State::Leased
                                                                           : Slot::State::Established;
  record.session.emplace(std::move(session));
}

// Puts the replacement into the slot of the session that was taken out. Generation, slot and
// client id are kept, so existing references to this peer still resolve, while the nonce and
// source become those of the new handshake.
OfficialPeerSnapshot OfficialServerSessions::commit_rekey(qorv_host_api::PacketCrypto& host,
                                                          PreparedOfficialActiveSessionRefresh prepared,
                                                          OfficialRekeyKind kind,
                                                          qorv_protocol::SessionToken session_token,
                                                          qorv_protocol::ServerConfigFields configuration_template) {
  EstablishedOfficialPeerSession& old = prepared.running_;
  official_handshake::OfficialSessionMaterial& next = prepared.replacement_;
  const std::uint8_t slot = old.peer.slot;
  if (slot >= kOfficialSessionSlots || slots_[slot].state != Slot::State::Taken ||
      peers_.find(old.peer.generation, slot) == nullptr) {
    veva_varu::panic("a taken official session returns to its own reserved slot");
  }
  const qorv_protocol::ClientId client_id = old.server.client_id();
  // Wipes the old session's keys and identity and leaves the bootstrap key that authenticated the
  // re-keying hello. The client id is copied beforehand, and the fields of the old session read
  // further down are plain counters and states.
  OfficialRetainedPacketKey bootstrap_key = std::move(old.server).into_replacement_bootstrap_key(host);

  OfficialPeerSnapshot& entry = peers_.entries_[slot];
  // Whether the peer was active or leased, it is now active with no lease pending, so
  // prepare_reconnect no longer accepts it.
  entry.state = OfficialPeerState::Active;
  entry.reconnect_lease = false;
  entry.lease_deadline = {};
  entry.nonce = next.handshake.nonce;
  entry.source = next.handshake.source;

  const bool refresh = kind == OfficialRekeyKind::Refresh;
  // Continues the old numbering: after 7 the bootstrap carries 8 and the next refresh 9.
  const std::uint32_t configuration_sequence = next_nonzero(old.configuration_sequence);
  const std::uint8_t map_admission = refresh ? old.map_admission : kMapAwaiting;
  const std::uint8_t map_admission_reason = refresh ? old.map_admission_reason : std::uint8_t{0};

  // The bootstrap sends this configuration as it stands: it carries the
  // record's new sequence and map admission, not the old session's.
  configuration_template.session_token = session_token;
  configuration_template.client_id = client_id;
  configuration_template.nonce = next.handshake.nonce;
  configuration_template.assigned_player_id = entry.player_slot;
  configuration_template.sequence = configuration_sequence;
  configuration_template.map_admission =
      static_cast<qorv_protocol::MapAdmission>(std::min<std::uint8_t>(map_admission, 2));
  configuration_template.map_admission_reason = static_cast<qorv_protocol::MapStatusReason>(map_admission_reason);

  Slot& record = slots_[slot];
  // A refresh carries over the message allowance, counters, map state and unadmitted time, so
  // refreshing neither refills the allowance nor restarts the map deadline. A reconnect starts all
  // of these afresh. The old bootstrap key becomes the retained admission key, which lets the
  // router recognise a repeat of the re-keying hello.
  record.session.emplace(EstablishedOfficialPeerSession{
      .silence = {},
      .configuration_timer = {},
      .message_bucket = refresh ? old.message_bucket : kMessageBucketCapacity,
      .accepted_messages = refresh ? old.accepted_messages : 0,
      .rate_refused_messages = refresh ? old.rate_refused_messages : 0,
      .configuration_refresh_pending = true,
      .server = EstablishedOfficialServerSession(std::move(next.keys), std::move(next.handshake.identity),
                                                 session_token, client_id, configuration_template,
                                                 next.server_public_key, std::move(bootstrap_key),
                                                 next.handshake.client_public_key),
      .last_accepted_sequence = 0,
      .handshake_sequence = next.handshake.sequence,
      .configuration_sequence = configuration_sequence,
      .unadmitted_time = refresh ? old.unadmitted_time : SessionSeconds{},
      .last_map_status = refresh ? old.last_map_status : std::nullopt,
      .map_admission = map_admission,
      .map_admission_reason = map_admission_reason,
      .peer = entry,
      .bootstrap_destination = OfficialSessionRoute{entry.generation, slot, entry.source},
  });
  record.state = Slot::State::Established;
  return entry;
}

// Frees the slot in both arrays. The keys are wiped before the session is dropped, and the entry
// is copied before it is cleared because its party is still needed afterwards.
void OfficialServerSessions::empty_slot(qorv_host_api::PacketCrypto& host, std::uint8_t slot,
                                        std::span<PartyReservation, kOfficialSessionSlots> reservations) {
  Slot& record = slots_[slot];
  if (record.session) {
    record.session->server.retire(host);
    record.session.reset();
  }
  record.state = Slot::State::Empty;
  const OfficialPeerSnapshot gone = peers_.entries_[slot];
  peers_.entries_[slot] = OfficialPeerSnapshot{};
  // From here on pairs with the previous generation no longer resolve. The counter goes from 1 to
  // 2, for instance, and from 4294967295 back to 1.
  peers_.generations_[slot] = next_nonzero(peers_.generations_[slot]);
  if (gone.vacant()) return;
  // The party keeps its reservation while any member still holds a session.
  bool member_still_held = false;
  // Runs after the entry was cleared, so the departing peer does not count as a member of its own
  // party. Leased members do count.
  for (const OfficialPeerSnapshot& entry : peers_.entries_) {
    member_still_held |= !entry.vacant() && entry.party == gone.party;
  }
  release_party_if_unheld(reservations, gone.party, member_still_held);
}

std::optional<OfficialPeerSnapshot> OfficialServerSessions::retire_lapsed_lease(
    qorv_host_api::PacketCrypto& host, std::uint32_t generation, std::uint8_t slot, SessionSeconds now,
    std::span<PartyReservation, kOfficialSessionSlots> reservations) {
  const OfficialPeerSnapshot* peer = peers_.find(generation, slot);
  if (peer == nullptr || peer->state != OfficialPeerState::Leased) return std::nullopt;
  if (slots_[slot].state != Slot::State::Leased) return std::nullopt;
  // A lease ends at its deadline, not after it: with a deadline of 100 s it stays at 99 s and is
  // retired at 100 s.
  if (peer->lease_deadline > now) return std::nullopt;
  // Copied because peer points into the entry that empty_slot is about to clear.
  const OfficialPeerSnapshot retired = *peer;
  empty_slot(host, slot, reservations);
  return retired;
}

std::size_t OfficialServerSessions::retire_lapsed_leases(qorv_host_api::PacketCrypto& host, SessionSeconds now,
                                                         std::span<PartyReservation, kOfficialSessionSlots> reservations) {
  std::size_t retired = 0;
  for (std::uint8_t i = 0; i < kOfficialSessionSlots; ++i) {
    const OfficialPeerSnapshot& entry = peers_.entries_[i];
    if (entry.state != OfficialPeerState::Leased) continue;
    // The entry may be cleared by this call, so it is not read again afterwards. Leases that have
    // not lapsed are left alone and not counted.
    if (retire_lapsed_lease(host, entry.generation, i, now, reservations)) ++retired;
  }
  return retired;
}

void OfficialServerSessions::retire_all(qorv_host_api::PacketCrypto& host,
                                        std::span<PartyReservation, kOfficialSessionSlots> reservations) {
  // The slot array is null once this object has been moved from, and there is then nothing to
  // retire.
  if (!slots_) return;
  for (std::uint8_t i = 0; i < kOfficialSessionSlots; ++i) {
    // Slots that are already free are skipped, which leaves their generation as it is.
    if (slots_[i].state == Slot::State::Empty && peers_.entries_[i].vacant()) continue;
    empty_slot(host, i, reservations);
  }
}

// Sends each session held in a slot back to awaiting the map, so admitted_peer_batch leaves it out
// until it is admitted again.
void OfficialServerSessions::begin_arena(const qorv_protocol::MapOffer& offer, std::uint8_t players_per_team) {
  // Leased sessions too: a client that reconnects after the rotation must
  // verify the new map like everyone else.
  for (std::size_t i = 0; i < kOfficialSessionSlots; ++i) {
    Slot& record = slots_[i];
    if (!record.session) continue;
    EstablishedOfficialPeerSession& s = *record.session;
    s.map_admission = kMapAwaiting;
    s.map_admission_reason = 0;
    // Clients get the full admission time for the new map, whatever they had spent on the one
    // before.
    s.unadmitted_time = {};
    s.last_map_status.reset();
    s.configuration_timer = {};
    qorv_protocol::ServerConfigFields& fields = s.server.configuration_template();
    // Later configurations are built from this template, so the new offer and team size reach the
    // client with the next one sent.
    fields.map_offer = offer;
    fields.players_per_team = players_per_team;
  }
}

}  // namespace qorv_server::session
