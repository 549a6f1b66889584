// The official session table over the real host's packet crypto: every
// session is admitted from a ticket minted and inspected by the real
// authority and from session material prepared by a real handshake (X25519
// and the key schedule), with the lane's time given by a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qorv_protocol/server_config.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_session/key_agreement.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/freed_memory_scan.h"
#include "session_test_support.h"
#include "veva_varu/base64url.h"

namespace official_sessions_test {
namespace {

using namespace qorv_server::session;
using namespace qorv_server::admission::ticket_wire;
using namespace session_test;
using qorv_protocol::ClientId;
using qorv_protocol::HandshakeNonce;
using qorv_protocol::SessionToken;
using qorv_server::source_admission::DatagramSourceKey;
using Refusal = OfficialFreshAdmissionRefusal;

// One fixed instant serves as the tickets' issue time and the clock's start, so nothing here
// depends on the machine's wall clock. A default ticket is valid from 1'800'000'000 until 120
// seconds later.
constexpr std::int64_t kNow = 1'800'000'000;
// The worker and fingerprint go both into the minted claims and into the context that inspects
// them, so the two sides must keep using the same constants.
constexpr std::string_view kWorker = "worker-a";
constexpr std::string_view kFingerprint = "0123456789abcdef";

// Gives 32 different bytes, from 49 up to 49 + 5 * 31 = 204, so the narrowing cast loses nothing.
// The authority and mint() must share this key, or the MAC computed by hand would not match.
Bytes join_ticket_key() {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x31 + 5 * i);
  return key;
}

// What one ticket says about its holder.
struct Player {
  // The defaults equal player(1) in operator, party, address and port, so two default players
  // would collide with each other.
  std::string operator_id = "operator-1";
  std::string party_id = "party-1";
  std::int64_t party_size = 1;
  // An absolute time, not a duration. The ticket is already refused when the clock reads exactly
  // this second, as the expiry row of the refusal test shows.
  std::int64_t expires_at = kNow + 120;
  std::string address = "198.51.100.1";
  std::uint16_t port = 40001;
};

// Builds the JSON by joining strings. Values are quoted but not escaped, so a player's fields must
// hold no quotes, backslashes or control characters. The party revision is fixed at 1, which
// leaves size as the way for two tickets of one party to disagree.
std::string claims_json(const Player& p, const std::string& ticket_id) {
  const auto text = [](const std::string& s) { return "\"" + s + "\""; };
  return "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":" + text(ticket_id) +
         ",\"placementId\":\"placement-1\",\"partyId\":" + text(p.party_id) +
         ",\"partyRevision\":1,\"partySize\":" + std::to_string(p.party_size) + ",\"workerId\":" +
         text(std::string(kWorker)) + ",\"operatorId\":" + text(p.operator_id) + ",\"handle\":\"Pilot_1\"" +
         ",\"protocolVersion\":19,\"buildId\":" + text(std::string(kTicketBuildId)) +
         ",\"rulesetId\":" + text(std::string(kTicketRulesetId)) + ",\"configFingerprint\":" +
         text(std::string(kFingerprint)) + ",\"issuedAtUnix\":" + std::to_string(kNow) +
         ",\"expiresAtUnix\":" + std::to_string(p.expires_at) + "}";
}

SessionSeconds at(std::int64_t unix_seconds, std::uint32_t nanoseconds = 0) {
  return {static_cast<std::uint64_t>(unix_seconds), nanoseconds};
}

// Holds one lane's worth of state: the authority, the seat inventory, the party reservations, the
// session table and the clock. Tests work with prepare() for a session that is ready to admit,
// admit() to seat it, and elapse() to let time pass. Values that hold secrets must be retired
// explicitly, and TearDown checks this.
class OfficialSessionsTest : public ::testing::Test {
 protected:
  qorv_entry_abi::RawProductHost real = real_host();
  // Wraps the real host, so the cryptography is genuine while cleansed ranges can be asked about
  // afterwards. It is built from the member above and must stay declared after it.
  RecordingCrypto host{real};
  UnretiredSecretWatch unretired;
  CommunityJoinTicketAuthority authority{*CommunityJoinTicketSecret::try_new(join_ticket_key())};
  CommunityJoinTicketContext context = *CommunityJoinTicketContext::try_current(kWorker, kFingerprint);
  // Twelve a side gives 24 seats, the same as the largest table, so four parties of six use up the
  // inventory.
  PartySlotInventory inventory = *PartySlotInventory::for_players_per_team(12);
  PartyReservations reservations{};
  // Optional so that make_table() can replace the table and a test can destroy it early, as the
  // freed-memory test does.
  std::optional<OfficialServerSessions> table;
  ManualSessionClock clock{at(kNow)};
  // prepare() hands this to the session it builds, so a test that wants another configuration
  // changes it before calling prepare().
  qorv_protocol::ServerConfigFields config_template = default_template();
  // Numbers the tickets and is read again for the client id. Each mint() therefore gives a new
  // ticket id, while preparing from an existing ticket leaves the count alone.
  int minted = 0;

  void SetUp() override { make_table(24); }
  // The order matters: sessions are retired while the reservations still exist, then the table is
  // destroyed, then the authority gives up its key, and the watch is read last. A test may already
  // have reset the table, hence the check.
  void TearDown() override {
    if (table) table->retire_all(real, reservations);
    table.reset();
    authority.retire(real);
    EXPECT_TRUE(UnretiredSecretWatch::reports().empty()) << "a secret-holding value was dropped unretired";
  }

  // The token, nonce and client id are placeholders. The sealed refresh test expects the session's
  // own values in their place.
  static qorv_protocol::ServerConfigFields default_template() {
    return qorv_protocol::ServerConfigFields{
        .session_token = *SessionToken::try_new(std::string(32, '0')),
        .nonce = *HandshakeNonce::try_new(std::string(32, '0')),
        .client_id = *ClientId::try_new("template"),
        .players_per_team = 12,
    };
  }

  // The old table is retired before emplace destroys it, because sessions dropped unretired would
  // be reported in TearDown and their parties would keep their reservations.
  void make_table(std::uint8_t maximum) {
    if (table) table->retire_all(real, reservations);
    table.emplace(std::move(*OfficialServerSessions::try_with_maximum(maximum)));
  }

  template <std::size_t N>
  std::array<std::uint8_t, N> random() {
    std::array<std::uint8_t, N> bytes{};
    EXPECT_TRUE(real.secure_random(bytes));
    return bytes;
  }

  // The MAC covers the base64url text of the claims, not the raw JSON. The ticket is that text, a
  // dot and the encoded MAC, so a change to either step has to match what the authority verifies.
  std::string mint(const Player& player) {
    const std::string payload = veva_varu::base64url::encode(ascii(claims_json(player, "ticket-" + std::to_string(++minted))));
    Key mac{};
    EXPECT_TRUE(real.hmac_sha256(join_ticket_key(), ascii(payload), mac));
    return payload + "." + veva_varu::base64url::encode(mac);
  }

  // A client's side of one handshake: what it keeps to open the server's
  // packets, once it has derived its keys.
  struct Attempt {
    // Emptied of its content by admit(), which moves it into the table. Whatever a test needs from
    // the prepared session must be read or copied first.
    std::optional<PreparedOfficialFreshServerSession> prepared;
    // Tests may alter the nonce or source between prepare() and admit() to provoke a refusal. The
    // time in it is overwritten by admit().
    OfficialFreshAdmissionRequest request;
    std::string ticket;
    // Filled when prepare() is asked to keep the pair. The test then has to retire it itself.
    std::optional<qorv_session::EphemeralX25519KeyPair> client_pair;
  };

  // A fresh session prepared from a newly minted ticket (or `ticket`) and a
  // real handshake from the player's address.
  Attempt prepare(const Player& player, std::optional<std::string> ticket = std::nullopt,
                  bool keep_client_pair = false) {
    // The initializers run in order, so the ticket is minted here unless the caller supplied one.
    // Supplying one allows a second attempt with the same ticket but a new nonce and key pair.
    Attempt attempt{std::nullopt,
                    {clock.now(), HandshakeNonce::from_bytes(random<16>()), DatagramSourceKey::of(player.address, player.port)},
                    ticket ? *ticket : mint(player),
                    std::nullopt};
    // Inspection uses kNow and not the clock, so a ticket that expires before admission still gets
    // this far. Inspecting does not spend the ticket: the ledger grows on admission.
    auto inspected = inspect(host, authority, context, attempt.ticket, kNow);
    EXPECT_TRUE(inspected);
    auto pair = qorv_session::EphemeralX25519KeyPair::generate(real);
    EXPECT_TRUE(pair);
    // The client's public key, the ticket as identity and the request's nonce and source are bound
    // together here. The 19 is the protocol version also written in the claims, and the 7 ends up
    // as the session's handshake sequence.
    official_handshake::AuthenticatedOfficialHandshake handshake{
        attempt.request.nonce,
        pair->public_key(),
        std::move(*qorv_session::OfficialSessionIdentity::try_admission_ticket(attempt.ticket)),
        19,
        7,
        attempt.request.source,
        *qorv_protocol::ProtocolText<64>::try_new(kTicketBuildId),
        std::nullopt,
        std::nullopt,
        std::nullopt};
    // The ticket's packet key is mixed into the session keys. This has to happen before the
    // inspected ticket is moved into the prepared session below.
    auto material = std::move(handshake).prepare_session(host, inspected->packet_key().bytes());
    EXPECT_TRUE(material);
    // The source given here is the one the handshake came from. Admission compares it with the
    // request's source, so changing the request afterwards leads to SourceChanged.
    attempt.prepared.emplace(*ClientId::try_new("client-" + std::to_string(minted)),
                             SessionToken::from_bytes(random<16>()), std::move(*material), std::move(*inspected),
                             config_template, attempt.request.source);
    // Most tests never act as the client, so the private key is retired at once. Keeping it is for
    // the test that derives the client's keys on its own.
    if (keep_client_pair) {
      attempt.client_pair.emplace(std::move(*pair));
    } else {
      pair->retire(real);
    }
    return attempt;
  }

  // Takes the clock's present time, so time that passed since prepare() counts against the ticket.
  // The prepared session is moved out, which allows one call per Attempt. On refusal the error
  // owns the secrets and the caller must retire it.
  std::expected<OfficialPeerSnapshot, OfficialFreshServerSessionAdmissionFailure> admit(Attempt& attempt) {
    attempt.request.now = clock.now();
    return table->admit_fresh(host, authority, std::move(*attempt.prepared), inventory, reservations,
                              attempt.request);
  }

  // For tests that expect success. A refusal is recorded as a failure with its numeric reason, the
  // handed-back session is retired, and an empty snapshot is returned so the test can go on.
  OfficialPeerSnapshot admit(const Player& player) {
    Attempt attempt = prepare(player);
    auto admitted = admit(attempt);
    EXPECT_TRUE(admitted) << (admitted ? 0 : static_cast<int>(admitted.error().reason()));
    if (!admitted) {
      admitted.error().retire(real);
      return {};
    }
    return *admitted;
  }

  // The refusal of an admission; the failure is retired here.
  std::optional<Refusal> refusal_of(Attempt& attempt) {
    // Gives nullopt when the session was admitted, which then differs from the refusal a test
    // expects. The reason is copied out before the failure is retired.
    auto admitted = admit(attempt);
    if (admitted) return std::nullopt;
    const Refusal reason = admitted.error().reason();
    admitted.error().retire(real);
    return reason;
  }

  // Writes the field directly instead of sending a map report. The peer must hold an active
  // session under this generation, since the lookup is dereferenced without a check.
  void mark_map_admitted(const OfficialPeerSnapshot& peer) {
    table->established(peer.generation, peer.slot)->map_admission = kMapAdmitted;
  }

  // Moves both notions of time together: the clock, which callers pass in for lease deadlines, and
  // the per-session timers and message buckets, which grow by the step. Advancing just one would
  // let them drift apart.
  void elapse(SessionSeconds by) {
    clock.advance(by);
    table->advance_active_sessions(by);
  }

  std::size_t vacant_reservations() const {
    return static_cast<std::size_t>(std::ranges::count_if(reservations, [](const PartyReservation& r) { return r.vacant(); }));
  }
};

Player player(int n, std::string party = "") {
  Player p;
  p.operator_id = "operator-" + std::to_string(n);
  p.party_id = party.empty() ? "party-" + std::to_string(n) : party;
  p.address = "198.51.100." + std::to_string(n);
  p.port = static_cast<std::uint16_t>(40000 + n);
  return p;
}

// Both bounds are tested from each side: 0 and 25 are refused, 1 and 24 are accepted.
TEST_F(OfficialSessionsTest, MaximumIsOneToTwentyFour) {
  EXPECT_FALSE(OfficialServerSessions::try_with_maximum(0));
  EXPECT_FALSE(OfficialServerSessions::try_with_maximum(25));
  EXPECT_TRUE(OfficialServerSessions::try_with_maximum(1));
  EXPECT_TRUE(OfficialServerSessions::try_with_maximum(24));
}

TEST_F(OfficialSessionsTest, AdmissionSeatsThePeerAndBuildsTheSession) {
  Attempt attempt = prepare(player(3));
  const std::string ticket = attempt.ticket;
  // Read before admission, because admit() moves the prepared session away.
  const std::uint32_t sequence = attempt.prepared->material().handshake.sequence;
  const auto admitted = admit(attempt);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->state, OfficialPeerState::Active);
  EXPECT_EQ(admitted->generation, 1u);
  EXPECT_EQ(admitted->slot, 0);
  EXPECT_EQ(admitted->operator_id.as_str(), "operator-3");
  EXPECT_EQ(admitted->handle.as_str(), "Pilot_1");
  EXPECT_EQ(admitted->player_slot, 0);
  EXPECT_EQ(admitted->party_size, 1);
  EXPECT_EQ(admitted->source, DatagramSourceKey::of("198.51.100.3", 40003));
  // The returned snapshot and the table's own entry have to agree field for field, since later
  // lookups go through the table.
  EXPECT_EQ(table->peers().entries()[0], *admitted);
  EXPECT_EQ(table->active_count(), 1u);
  // Admission is what spends the ticket: one admitted session, one ledger entry.
  EXPECT_EQ(authority.ledger().size(), 1u);

  const EstablishedOfficialPeerSession* s = table->established(1, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message_bucket, kMessageBucketCapacity);
  EXPECT_TRUE(s->configuration_refresh_pending);
  EXPECT_EQ(s->last_accepted_sequence, 0u) << "the first sealed message starts the window";
  EXPECT_EQ(s->handshake_sequence, sequence);
  // A refresh raises this number by one and sends the raised value, so the first refresh of this
  // session carries 3.
  EXPECT_EQ(s->configuration_sequence, 2u);
  EXPECT_EQ(s->map_admission, kMapAwaiting);
  // Nothing has been sealed yet. Sealing one packet moves the counter on to 2.
  EXPECT_EQ(s->server.outbound_counter().next, 1u);
  EXPECT_EQ(s->server.identity().wire().text, ticket);
  EXPECT_EQ(s->server.configuration_template().assigned_player_id, std::optional<std::uint8_t>(0));
  // The ticket's packet key stays until the session's first packet opens.
  ASSERT_TRUE(s->server.admission_packet_key());
  // A lookup needs both the generation and the slot to match. Slot 0 is found under generation 1,
  // not under 2, and the empty slot 1 is not found at all.
  EXPECT_TRUE(table->session(1, 0));
  EXPECT_FALSE(table->session(2, 0)) << "a stale generation finds nothing";
  EXPECT_FALSE(table->session(1, 1));
}

// Every refusal hands the prepared session back and leaves the table, the
// reservations and the ledger as they were; the ticket stays unspent.
TEST_F(OfficialSessionsTest, RefusedAdmissionsChangeNothingAndSpendNoTicket) {
  // One active and one leased session are the fixed background. The rows collide with one or the
  // other to show that leased sessions still guard their operator and nonce.
  const OfficialPeerSnapshot first = admit(player(1));
  const OfficialPeerSnapshot leased = admit(player(2));
  ASSERT_TRUE(table->begin_reconnect_lease(leased.generation, leased.slot, clock.now()));

  struct Row {
    std::string name;
    Player player;
    Refusal refused;
    // Runs after prepare() and before admission, the gap in which the request or the clock can
    // come to disagree with the handshake. Rows that need no such change keep this empty default.
    std::function<void(Attempt&)> change = [](Attempt&) {};
  };
  // party-1 was reserved by player(1) with size 1, so a ticket that says 2 contradicts it although
  // operator and source are new.
  Player same_party_other_size = player(5, "party-1");
  same_party_other_size.party_size = 2;
  // Valid when inspected at kNow. The row then advances the clock by one second, to exactly the
  // expiry time, and consumption must refuse it.
  Player expiring = player(9);
  expiring.expires_at = kNow + 1;
  // Each row starts from a player who conflicts with nobody and changes one detail, so the
  // expected reason can come from that detail alone.
  const std::vector<Row> rows = {
      {"operator with an active session", [] { Player p = player(6); p.operator_id = "operator-1"; return p; }(),
       Refusal::OperatorSessionActive},
      {"operator under a lease", [] { Player p = player(6); p.operator_id = "operator-2"; return p; }(),
       Refusal::OperatorReconnectLeaseActive},
      {"source of an active session", [] { Player p = player(6); p.address = "198.51.100.1"; p.port = 40001; return p; }(),
       Refusal::SourceInUse},
      {"nonce of an active session", player(6), Refusal::NonceInUse,
       [&](Attempt& a) { a.request.nonce = *first.nonce; }},
      {"nonce of a leased session", player(6), Refusal::NonceInUse,
       [&](Attempt& a) { a.request.nonce = *leased.nonce; }},
      {"party reserved with another size", same_party_other_size, Refusal::PartyMismatch},
      {"source changed since the handshake", player(6), Refusal::SourceChanged,
       [](Attempt& a) { a.request.source = DatagramSourceKey::of("203.0.113.9", 1); }},
      {"ticket expired by the time it is consumed", expiring, Refusal::TicketRefused,
       [&](Attempt&) { clock.advance(SessionSeconds::of_seconds(1)); }},
  };
  for (const Row& row : rows) {
    const auto peers_before = table->peers().entries();
    // An own copy of the entries, so that a change made to the table by a refused admission would
    // show up in the comparison.
    const std::vector<OfficialPeerSnapshot> before(peers_before.begin(), peers_before.end());
    const std::size_t ledger_before = authority.ledger().size();
    const std::size_t vacant_before = vacant_reservations();
    const SessionSeconds time_before = clock.now();
    Attempt attempt = prepare(row.player);
    row.change(attempt);
    EXPECT_EQ(refusal_of(attempt), row.refused) << row.name;
    EXPECT_TRUE(std::ranges::equal(table->peers().entries(), before)) << row.name;
    EXPECT_EQ(authority.ledger().size(), ledger_before) << row.name;
    EXPECT_EQ(vacant_reservations(), vacant_before) << row.name;
    // The expiry row moves the clock. Setting it back keeps the rows independent of their order
    // and the later tickets unaffected.
    clock.set(time_before);
  }

  // A refused ticket is admitted later: it was never spent.
  table->set_fresh_admission_open(false);
  Attempt closed = prepare(player(7));
  const std::string ticket = closed.ticket;
  EXPECT_EQ(refusal_of(closed), Refusal::Closed);
  table->set_fresh_admission_open(true);
  // The same ticket text with a new nonce and handshake. Success here shows that the earlier
  // Closed refusal left the ticket usable.
  Attempt again = prepare(player(7), ticket);
  EXPECT_TRUE(admit(again));

  // An invalid configuration is reported with its reason.
  config_template.tick_rate = 0;
  // Picks up the template with its tick rate of 0. The session is prepared without complaint, and
  // admission is where the configuration is checked.
  Attempt invalid = prepare(player(8));
  // Calls admit() instead of refusal_of(), because the configuration error must be read before the
  // failure is retired.
  auto refused = admit(invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason(), Refusal::ServerConfigInvalid);
  EXPECT_EQ(refused.error().config_error(), qorv_protocol::ServerConfigError::TickRate);
  refused.error().retire(real);
}

// A leased session keeps its slot for the returning player. With no active session and two leases,
// a table of two still refuses the third player as Full, and the ledger stays at two tickets.
TEST_F(OfficialSessionsTest, TwoLeasesFillATableOfTwo) {
  make_table(2);
  const OfficialPeerSnapshot a = admit(player(1));
  const OfficialPeerSnapshot b = admit(player(2));
  ASSERT_TRUE(table->begin_reconnect_lease(a.generation, a.slot, clock.now()));
  ASSERT_TRUE(table->begin_reconnect_lease(b.generation, b.slot, clock.now()));
  EXPECT_EQ(table->active_count(), 0u);
  EXPECT_EQ(table->reconnectable_count(), 2u);
  Attempt third = prepare(player(3));
  EXPECT_EQ(refusal_of(third), Refusal::Full);
  EXPECT_EQ(authority.ledger().size(), 2u);
}

TEST_F(OfficialSessionsTest, SilenceAndUnadmittedTimeTurnSessionsIntoLeases) {
  const OfficialPeerSnapshot admitted = admit(player(1));
  const OfficialPeerSnapshot waiting = admit(player(2));
  // This session is now judged by its silence. The other one stays without a map and is judged by
  // the time since its admission.
  mark_map_admitted(admitted);

  elapse(SessionSeconds::of_milliseconds(4'900));
  auto none = table->expire_session_liveness_after_receive(clock.now());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count, 0) << "4.9 s of silence stays";

  // Brings the silence to 4.9 + 0.1 = 5.0 seconds. The limit is inclusive, so the session becomes
  // a lease at exactly five seconds.
  elapse(SessionSeconds::of_milliseconds(100));
  const SessionSeconds lease_start = clock.now();
  auto expired = table->expire_session_liveness_after_receive(lease_start);
  ASSERT_TRUE(expired);
  ASSERT_EQ(expired->count, 1);
  EXPECT_EQ(expired->entries[0].slot, admitted.slot);
  EXPECT_EQ(expired->entries[0].client_id.as_str(), table->leased(admitted.generation, admitted.slot)->server.client_id().as_str());
  EXPECT_TRUE(expired->entries[0].admitted);
  const OfficialPeerSnapshot& lease = table->peers().entries()[admitted.slot];
  EXPECT_EQ(lease.state, OfficialPeerState::Leased);
  EXPECT_TRUE(lease.reconnect_lease);
  // The lease runs for 30 seconds from the time passed to the expiry call.
  EXPECT_EQ(lease.lease_deadline, lease_start.saturating_add(SessionSeconds::of_seconds(30)));
  EXPECT_FALSE(table->session(admitted.generation, admitted.slot)) << "a leased session receives nothing";
  EXPECT_EQ(table->active_count(), 1u);
  EXPECT_EQ(table->reconnectable_count(), 1u);

  // A second expiry keeps the first deadline.
  elapse(SessionSeconds::of_seconds(10));
  const auto again = table->begin_reconnect_lease(admitted.generation, admitted.slot, clock.now());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->lease_deadline, lease.lease_deadline);

  // The session that never reports its map ready leases at 90 s.
  elapse(SessionSeconds::of_milliseconds(89'900 - 15'000));
  // 5 + 10 + 74.9 gives 89.9 seconds since admission. The first session is already leased and is
  // not counted again, even though its deadline has passed.
  EXPECT_EQ(table->expire_session_liveness_after_receive(clock.now())->count, 0);
  // Reaches 90.0 seconds, again an inclusive limit. The entry reports admitted as false because
  // the map was never marked ready.
  elapse(SessionSeconds::of_milliseconds(100));
  auto unadmitted = table->expire_session_liveness_after_receive(clock.now());
  ASSERT_EQ(unadmitted->count, 1);
  EXPECT_EQ(unadmitted->entries[0].slot, waiting.slot);
  EXPECT_FALSE(unadmitted->entries[0].admitted);
  EXPECT_EQ(table->active_count(), 0u);
}

TEST_F(OfficialSessionsTest, ReconnectWithinTheLeaseAndAfterItLapses) {
  const OfficialPeerSnapshot peer = admit(player(1));
  const OfficialPeerSnapshot other = admit(player(2));
  const SessionSeconds start = clock.now();
  const auto lease = table->begin_reconnect_lease(peer.generation, peer.slot, start);
  ASSERT_TRUE(lease);
  const SessionSeconds deadline = lease->lease_deadline;
  const HandshakeNonce fresh = HandshakeNonce::from_bytes(random<16>());
  const DatagramSourceKey moved = DatagramSourceKey::of("203.0.113.50", 5000);

  struct Row {
    std::string name;
    SessionSeconds now;
    HandshakeNonce nonce;
    DatagramSourceKey source;
    std::expected<std::uint8_t, OfficialReconnectRefusal> expected;
  };
  // The rows share one lease, which works because prepare_reconnect only checks and changes
  // nothing. The deadline itself is outside the lease, while the lease's own old source may be
  // used again.
  const std::vector<Row> rows = {
      {"29.9 s after the lease began", start.saturating_add(SessionSeconds::of_milliseconds(29'900)), fresh, moved,
       peer.slot},
      {"the old source, now unused", start, fresh, peer.source, peer.slot},
      {"exactly at the deadline", deadline, fresh, moved, std::unexpected(OfficialReconnectRefusal::NoLease)},
      {"the leased session's own nonce", start, *peer.nonce, moved,
       std::unexpected(OfficialReconnectRefusal::NonceReused)},
      {"another peer's nonce", start, *other.nonce, moved, std::unexpected(OfficialReconnectRefusal::NonceReused)},
      {"another active peer's source", start, fresh, other.source,
       std::unexpected(OfficialReconnectRefusal::SourceInUse)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(table->peers().prepare_reconnect(peer.generation, peer.slot, {row.now, row.nonce, row.source}),
              row.expected)
        << row.name;
  }
  EXPECT_EQ(table->peers().prepare_reconnect(other.generation, other.slot, {start, fresh, moved}),
            std::unexpected(OfficialReconnectRefusal::NoLease))
      << "an active peer holds no lease";

  // Not yet lapsed just before the deadline; retired at it.
  EXPECT_FALSE(table->retire_lapsed_lease(real, peer.generation, peer.slot,
                                          SessionSeconds{deadline.seconds - 1, 999'999'999}, reservations));
  // The call above, one nanosecond before the deadline, retires nothing. At the deadline the lease
  // goes, in step with the reconnect row that is refused at the same instant.
  EXPECT_EQ(table->retire_lapsed_leases(real, deadline, reservations), 1u);
  // Retiring raises the slot's generation, so handles from the old session stop matching. The
  // checks below go through the lookups with the old pair, and each must fail.
  EXPECT_EQ(table->peers().generations()[peer.slot], peer.generation + 1);
  EXPECT_FALSE(table->peers().find(peer.generation, peer.slot));
  EXPECT_FALSE(table->leased(peer.generation, peer.slot));
  EXPECT_FALSE(table->begin_reconnect_lease(peer.generation, peer.slot, deadline));
  EXPECT_EQ(table->peers().prepare_reconnect(peer.generation, peer.slot, {start, fresh, moved}),
            std::unexpected(OfficialReconnectRefusal::NoLease));
  EXPECT_EQ(table->reconnectable_count(), 0u);

  // The slot is reused under the new generation.
  const OfficialPeerSnapshot next = admit(player(3));
  // The freed slot 0 is used again although slot 1 is still occupied, and the new peer gets
  // generation 2 there.
  EXPECT_EQ(next.slot, peer.slot);
  EXPECT_EQ(next.generation, peer.generation + 1);
}

TEST_F(OfficialSessionsTest, TheMessageBucketHoldsOneHundredTwentyAndRefillsNinetyASecond) {
  const OfficialPeerSnapshot busy = admit(player(1));
  const OfficialPeerSnapshot quiet = admit(player(2));
  EstablishedOfficialPeerSession& s = *table->established(busy.generation, busy.slot);

  int accepted = 0;
  // 200 attempts without any time passing: the full bucket pays for 120, and the remaining 80 are
  // counted as refused.
  for (int i = 0; i < 200; ++i) accepted += s.try_charge_message() ? 1 : 0;
  EXPECT_EQ(accepted, 120);
  EXPECT_EQ(s.accepted_messages, 120u);
  EXPECT_EQ(s.rate_refused_messages, 80u);
  EXPECT_EQ(s.message_bucket, 0u);

  // One second refills 90 messages and not the full 120, so of the next 200 attempts 90 pass and
  // the bucket is empty again.
  elapse(SessionSeconds::of_seconds(1));
  accepted = 0;
  for (int i = 0; i < 200; ++i) accepted += s.try_charge_message() ? 1 : 0;
  EXPECT_EQ(accepted, 90);

  // Part of a message is not a message; the next refill completes it.
  elapse(SessionSeconds::of_milliseconds(5));
  EXPECT_FALSE(s.try_charge_message());
  // At 90 a second, 5 ms give 0.45 of a message and 7 ms give 0.63. Neither is enough alone, but
  // together they make 1.08, so the fraction must be kept between refills.
  elapse(SessionSeconds::of_milliseconds(7));
  EXPECT_TRUE(s.try_charge_message());

  // The idle session went through the same refills and stays at capacity. Its counters are
  // untouched, so charging one session does not affect another.
  const EstablishedOfficialPeerSession& untouched = *table->established(quiet.generation, quiet.slot);
  EXPECT_EQ(untouched.message_bucket, kMessageBucketCapacity);
  EXPECT_EQ(untouched.accepted_messages, 0u);
  EXPECT_EQ(untouched.rate_refused_messages, 0u);

  // A leased session's bucket and timers stand still.
  ASSERT_TRUE(table->begin_reconnect_lease(busy.generation, busy.slot, clock.now()));
  // Plain copies of the values, to compare with the lease after three more seconds have been
  // advanced.
  const auto bucket = table->leased(busy.generation, busy.slot)->message_bucket;
  const auto silence = table->leased(busy.generation, busy.slot)->silence;
  elapse(SessionSeconds::of_seconds(3));
  EXPECT_EQ(table->leased(busy.generation, busy.slot)->message_bucket, bucket);
  EXPECT_EQ(table->leased(busy.generation, busy.slot)->silence, silence);
}

TEST_F(OfficialSessionsTest, PlayerSlotReassignment) {
  const OfficialPeerSnapshot a = admit(player(1));
  const OfficialPeerSnapshot b = admit(player(2));
  ASSERT_TRUE(table->begin_reconnect_lease(b.generation, b.slot, clock.now()));
  const auto& peers = table->peers();

  // Asking for the slot the peer already has is accepted rather than reported as taken.
  EXPECT_EQ(peers.prepare_player_reassignment(a.generation, a.slot, a.player_slot)->player_slot, a.player_slot);
  EXPECT_EQ(peers.prepare_player_reassignment(a.generation, a.slot, b.player_slot),
            std::unexpected(PlayerReassignmentRefusal::PlayerSlotTaken))
      << "a leased peer keeps its player slot";
  // A leased peer cannot be moved either, and a wrong generation gives the same answer as no
  // active peer.
  EXPECT_EQ(peers.prepare_player_reassignment(b.generation, b.slot, 9),
            std::unexpected(PlayerReassignmentRefusal::NoActivePeer));
  EXPECT_EQ(peers.prepare_player_reassignment(a.generation + 1, a.slot, 9),
            std::unexpected(PlayerReassignmentRefusal::NoActivePeer));

  // Planning checks and committing applies. The first assertions above left no trace, so the plan
  // for the free slot 9 starts from the original state.
  const auto plan = peers.prepare_player_reassignment(a.generation, a.slot, 9);
  ASSERT_TRUE(plan);
  const OfficialPeerSnapshot moved = table->commit_player_reassignment(*plan);
  EXPECT_EQ(moved.player_slot, 9);
  // The player slot is held in two places, the table's entry and the session's own peer copy. The
  // commit has to update both.
  EXPECT_EQ(peers.entries()[a.slot].player_slot, 9);
  EXPECT_EQ(table->established(a.generation, a.slot)->peer.player_slot, 9);
}

TEST_F(OfficialSessionsTest, AdmittedPeerBatchListsMapAdmittedEstablishedSessionsInSlotOrder) {
  const OfficialPeerSnapshot a = admit(player(1));
  const OfficialPeerSnapshot b = admit(player(2));
  const OfficialPeerSnapshot c = admit(player(3));
  const OfficialPeerSnapshot d = admit(player(4));
  // Marked in the order d, b, a, so a batch that followed the marking order would differ from the
  // expected slot order.
  mark_map_admitted(d);
  mark_map_admitted(b);
  mark_map_admitted(a);
  ASSERT_TRUE(table->begin_reconnect_lease(a.generation, a.slot, clock.now()));
  // a is left out because it is leased and c because its map was never admitted. That leaves b and
  // d, in slots 1 and 3.
  const auto batch = table->admitted_peer_batch();
  ASSERT_EQ(batch.count, 2);
  EXPECT_EQ(batch.peers[0], table->peers().entries()[b.slot]);
  EXPECT_EQ(batch.peers[1], table->peers().entries()[d.slot]);
  (void)c;
}

// The refresh opens on the client with the keys the client derived itself.
TEST_F(OfficialSessionsTest, SealedConfigurationRefreshOpensWithTheClientsKeys) {
  Attempt attempt = prepare(player(1), std::nullopt, true);
  // Copied now, since the material leaves with the prepared session on admission.
  const qorv_session::X25519PublicKey server_key = attempt.prepared->material().server_public_key;
  auto shared = attempt.client_pair->agree(real, server_key);
  attempt.client_pair->retire(real);
  ASSERT_TRUE(shared);
  // The client repeats the server's derivation from its own side: the ticket's packet key, the
  // shared secret, and a transcript of ticket, nonce and both public keys. If one input differed
  // from the server's, the packet would not open.
  auto client_keys = qorv_session::OfficialPacketKeySchedule::derive(
      real, attempt.prepared->ticket().packet_key().bytes(), std::move(*shared),
      qorv_session::KeyTranscriptInput{attempt.ticket, attempt.request.nonce, attempt.client_pair->public_key(),
                                       server_key});
  ASSERT_TRUE(client_keys);
  const auto admitted = admit(attempt);
  ASSERT_TRUE(admitted);
  EstablishedOfficialPeerSession& s = *table->established(admitted->generation, admitted->slot);
  // A refused map with a reason is set so that the packet has something other than the initial
  // state to carry. It must arrive as Rejected with HashMismatch.
  s.map_admission = kMapRefused;
  s.map_admission_reason = static_cast<std::uint8_t>(qorv_protocol::MapStatusReason::HashMismatch);

  auto sealed = table->seal_configuration_refresh(host, admitted->generation, admitted->slot, 4, 17);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->peer, *admitted);
  // Sealing uses up two separate numbers: the configuration sequence goes from 2 to 3, and the
  // packet counter from 1 to 2.
  EXPECT_EQ(s.configuration_sequence, 3u);
  EXPECT_EQ(s.server.outbound_counter().next, 2u);

  qorv_session::OfficialReceiveWindow window;
  // The packet is bound to its direction and to the session token, so the client must name the
  // same pair to open it.
  const qorv_session::OfficialPacketBinding binding{
      qorv_session::OfficialPacketBinding::ServerToClient{s.server.session_token()}};
  auto opened = qorv_session::OfficialPacketEnvelope::open(real, client_keys->server_to_client(), binding,
                                                           sealed->packet.datagram(), window);
  client_keys->retire(real);
  ASSERT_TRUE(opened);
  // Decoding comes before the plaintext is cleansed on the next line, and the checks then use the
  // decoded fields.
  const auto config = qorv_protocol::ServerConfigPacketCodec::decode(opened->bytes());
  opened->cleanse(real);
  ASSERT_TRUE(config);
  const auto& fields = config->fields();
  EXPECT_EQ(fields.sequence, 3u);
  EXPECT_EQ(fields.elimination_epoch, 4);
  EXPECT_EQ(fields.elimination_cursor, 17);
  EXPECT_EQ(fields.session_token, s.server.session_token());
  EXPECT_EQ(fields.client_id, s.server.client_id());
  EXPECT_EQ(fields.nonce, attempt.request.nonce);
  EXPECT_EQ(fields.assigned_player_id, std::optional<std::uint8_t>(admitted->player_slot));
  EXPECT_EQ(fields.map_admission, qorv_protocol::MapAdmission::Rejected);
  EXPECT_EQ(fields.map_admission_reason, qorv_protocol::MapStatusReason::HashMismatch);

  // With 0 and 0 in place of 4 and 17 the same session is refused as an invalid configuration,
  // which is kept apart from having no session.
  auto invalid = table->seal_configuration_refresh(host, admitted->generation, admitted->slot, 0, 0);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ConfigurationRefreshError::Kind::InvalidConfiguration);

  ASSERT_TRUE(table->begin_reconnect_lease(admitted->generation, admitted->slot, clock.now()));
  auto leased = table->seal_configuration_refresh(host, admitted->generation, admitted->slot, 4, 17);
  ASSERT_FALSE(leased);
  EXPECT_EQ(leased.error().kind, ConfigurationRefreshError::Kind::NoSession);
}

// Mend: a party's reservation is given back once none of its members holds a
// session, so a long-running lane keeps seating parties.
TEST_F(OfficialSessionsTest, EmptiedSlotsReleaseTheirPartyOnceNoMemberRemains) {
  // Both tickets name the same party and the same size. The size covers the whole party, so two
  // present members of six share one reservation.
  Player first = player(1, "party-big");
  first.party_size = 6;
  Player second = player(2, "party-big");
  second.party_size = 6;
  const OfficialPeerSnapshot a = admit(first);
  const OfficialPeerSnapshot b = admit(second);
  EXPECT_EQ(vacant_reservations(), reservations.size() - 1);

  ASSERT_TRUE(table->begin_reconnect_lease(a.generation, a.slot, clock.now()));
  // The clock stands still in this test, so this one instant is the deadline of each lease begun
  // below and can be reused in the loop.
  const SessionSeconds lapse = clock.now().saturating_add(SessionSeconds::of_seconds(30));
  EXPECT_EQ(table->retire_lapsed_leases(real, lapse, reservations), 1u);
  EXPECT_EQ(vacant_reservations(), reservations.size() - 1) << "one member still holds a session";

  ASSERT_TRUE(table->begin_reconnect_lease(b.generation, b.slot, clock.now()));
  // The last member's slot is emptied, and with it the reservation returns to vacant.
  EXPECT_EQ(table->retire_lapsed_leases(real, lapse, reservations), 1u);
  EXPECT_EQ(vacant_reservations(), reservations.size());

  // 25 parties of 6 in turn (four fill the 12-a-team inventory), each gone
  // before the next: every one is seated.
  for (int i = 0; i < 25; ++i) {
    // Players 10 to 34 each bring a party of their own. Four parties of six take the 24 seats, so
    // without the release the fifth would find none.
    Player p = player(10 + i);
    p.party_size = 6;
    const OfficialPeerSnapshot seated = admit(p);
    ASSERT_EQ(seated.state, OfficialPeerState::Active) << "party " << i;
    ASSERT_TRUE(table->begin_reconnect_lease(seated.generation, seated.slot, clock.now()));
    ASSERT_EQ(table->retire_lapsed_leases(real, lapse, reservations), 1u);
  }
  EXPECT_EQ(vacant_reservations(), reservations.size());

  // Retiring the whole table gives every party back too.
  admit(player(40));
  admit(player(41));
  table->retire_all(real, reservations);
  EXPECT_EQ(vacant_reservations(), reservations.size());
  EXPECT_EQ(table->active_count(), 0u);
  // Slot 0 starts at generation 1 and goes up once for the first member, 25 times in the loop and
  // once for the final retirement, which makes 28.
  EXPECT_EQ(table->peers().generations()[0], 1u + 1u + 25u + 1u);
}

// Every retired session is wiped through the host: its identity, its
// retained admission key and its 96 key bytes, and no freed block keeps them.
TEST_F(OfficialSessionsTest, RetiredSessionsAreWipedAndLeaveNothingInFreedMemory) {
  for (int i = 1; i <= 5; ++i) admit(player(i));
  const auto& first = *table->session(1, 0);
  // The key is copied to the stack, because the original is wiped and the scan needs the bytes to
  // search for.
  const Key c2s = [&] { Key k{}; std::ranges::copy(first.keys().client_to_server(), k.begin()); return k; }();
  // Address ranges inside the live sessions, noted before retirement so the host can be asked
  // about them once the slots are gone.
  struct Held {
    Range keys;
    Range identity;
    Range admission_key;
  };
  std::vector<Held> held;
  for (std::uint8_t slot = 0; slot < 5; ++slot) {
    const EstablishedOfficialServerSession& s = *table->session(1, slot);
    const auto identity = s.identity().wire().text;
    held.push_back({range_of(s.keys().bytes()),
                    {reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()},
                    range_of(s.admission_packet_key()->bytes())});
  }
  // One of the five is leased first, so the check covers a session that waits for its player as
  // well as active ones.
  ASSERT_TRUE(table->begin_reconnect_lease(1, 3, clock.now()));
  {
    qorv_testing::FreedMemoryScan scan(c2s);
    // Retired through the recording host, not the real one, or there would be no record of the
    // wipes. The table is then destroyed within the scan's lifetime so that its freed blocks are
    // searched.
    table->retire_all(host, reservations);
    table.reset();
    EXPECT_EQ(scan.hits(), 0u);
    EXPECT_GT(scan.freed(), 0u) << "the slots were freed under the scan";
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(host.was_cleansed(held[i].keys)) << "keys of slot " << i;
    EXPECT_TRUE(host.was_cleansed(held[i].identity)) << "identity of slot " << i;
    EXPECT_TRUE(host.was_cleansed(held[i].admission_key)) << "admission key of slot " << i;
  }
}

TEST_F(OfficialSessionsTest, RefreshAbortRestoresAndReconnectRekeysTheSession) {
  // Re-keying works in steps: take the session out of its slot, join it with new material, then
  // either abort and restore it or commit the replacement. Both endings are tested on the same
  // peer.
  const OfficialPeerSnapshot peer = admit(player(1));
  mark_map_admitted(peer);
  EstablishedOfficialPeerSession* s = table->established(peer.generation, peer.slot);
  // Ten charged messages give the session a state that can be recognised: it must survive the
  // abort and be reset by the reconnect.
  for (int i = 0; i < 10; ++i) s->try_charge_message();
  // The session's third key takes the part of the ticket's packet key when the next keys are
  // derived. It is copied because the session itself is moved about below.
  const Key third = [&] { Key k{}; std::ranges::copy(s->server.keys().third_key(), k.begin()); return k; }();
  const std::string old_keys = hex_of(s->server.keys().bytes());
  const SessionToken old_token = s->server.session_token();

  // The material of a re-keying hello, salted with the replacement key.
  auto material_for = [&](const HandshakeNonce& nonce, const DatagramSourceKey& source) {
    auto pair = qorv_session::EphemeralX25519KeyPair::generate(real);
    // The hello names the session by its old token instead of a ticket. Its sequence of 20 is what
    // the session reports as its handshake sequence after the commit.
    official_handshake::AuthenticatedOfficialHandshake handshake{
        nonce, pair->public_key(),
        qorv_session::OfficialSessionIdentity::reconnect_token(old_token), 19, 20, source,
        *qorv_protocol::ProtocolText<64>::try_new(kTicketBuildId), std::nullopt, std::nullopt, std::nullopt};
    pair->retire(real);
    auto material = std::move(handshake).prepare_session(host, third);
    EXPECT_TRUE(material);
    return std::move(*material);
  };

  // A refresh that is aborted gives the running session back untouched.
  auto taken = table->take_session(peer.generation, peer.slot, OfficialRekeyKind::Refresh);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(table->session(peer.generation, peer.slot)) << "a taken session is not found";
  // While the session is out, a second take fails, so two re-keyings cannot hold it at once.
  EXPECT_FALSE(table->take_session(peer.generation, peer.slot, OfficialRekeyKind::Refresh));
  PreparedOfficialActiveSessionRefresh refresh(std::move(*taken), material_for(HandshakeNonce::from_bytes(random<16>()), peer.source));
  table->restore_session(std::move(refresh).abort(host));
  // Looked up afresh, since the session left its slot and came back.
  s = table->established(peer.generation, peer.slot);
  ASSERT_TRUE(s);
  EXPECT_EQ(hex_of(s->server.keys().bytes()), old_keys);
  EXPECT_EQ(s->accepted_messages, 10u);

  // A reconnect after a lease: new keys and nonce, full bucket, map to be
  // reported again, the old replacement key retained, same slot and generation.
  ASSERT_TRUE(table->begin_reconnect_lease(peer.generation, peer.slot, clock.now()));
  // The kind must fit the state: a leased session cannot be taken for a refresh, but it can be for
  // a reconnect.
  EXPECT_FALSE(table->take_session(peer.generation, peer.slot, OfficialRekeyKind::Refresh));
  auto leased = table->take_session(peer.generation, peer.slot, OfficialRekeyKind::Reconnect);
  ASSERT_TRUE(leased);
  const HandshakeNonce nonce = HandshakeNonce::from_bytes(random<16>());
  const DatagramSourceKey source = DatagramSourceKey::of("203.0.113.8", 6000);
  // Read before the leased session is moved into the commit. The new configuration sequence
  // continues from it and does not start over.
  const std::uint32_t old_sequence = leased->configuration_sequence;
  const SessionToken token = SessionToken::from_bytes(random<16>());
  const OfficialPeerSnapshot rekeyed = table->commit_rekey(
      host, PreparedOfficialActiveSessionRefresh(std::move(*leased), material_for(nonce, source)),
      OfficialRekeyKind::Reconnect, token, config_template);
  EXPECT_EQ(rekeyed.state, OfficialPeerState::Active);
  EXPECT_FALSE(rekeyed.reconnect_lease);
  EXPECT_EQ(rekeyed.generation, peer.generation);
  EXPECT_EQ(rekeyed.nonce, nonce);
  EXPECT_EQ(rekeyed.source, source);
  s = table->established(peer.generation, peer.slot);
  ASSERT_TRUE(s);
  EXPECT_NE(hex_of(s->server.keys().bytes()), old_keys);
  EXPECT_EQ(s->server.session_token(), token);
  EXPECT_EQ(s->message_bucket, kMessageBucketCapacity);
  EXPECT_EQ(s->accepted_messages, 0u);
  EXPECT_EQ(s->map_admission, kMapAwaiting);
  EXPECT_EQ(s->last_accepted_sequence, 0u);
  EXPECT_EQ(s->handshake_sequence, 20u);
  EXPECT_EQ(s->configuration_sequence, old_sequence + 1);
  ASSERT_TRUE(s->server.admission_packet_key());
  // The key that salted this exchange is now the retained admission key, replacing the one from
  // the ticket.
  EXPECT_TRUE(std::ranges::equal(s->server.admission_packet_key()->bytes(), third));
  EXPECT_EQ(table->active_count(), 1u);
}

TEST_F(OfficialSessionsTest, AdvancingWarmSessionsAllocatesNothing) {
  // A full table with every second map admitted, so that both kinds of session are advanced in the
  // measured loop.
  for (int i = 1; i <= 24; ++i) {
    const OfficialPeerSnapshot peer = admit(player(i));
    if (i % 2 == 0) mark_map_admitted(peer);
  }
  table->advance_active_sessions(SessionSeconds::of_milliseconds(16));
  // The count is taken after the admissions and one warm-up step, so that their allocations are
  // left out.
  const std::uint64_t before = qorv_testing::allocation_count();
  // The loop covers 16 seconds, longer than the silence limit, but liveness is never checked here,
  // so the sessions stay established and the lookup keeps finding them. Each is charged about 42
  // times, well below the bucket's 120.
  for (int i = 0; i < 1000; ++i) {
    table->advance_active_sessions(SessionSeconds::of_milliseconds(16));
    table->established(1, static_cast<std::uint8_t>(i % 24))->try_charge_message();
  }
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
}

}  // namespace
}  // namespace official_sessions_test
