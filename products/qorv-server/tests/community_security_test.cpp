// The official lane's admission state: the secret reference's form, the
// admission fingerprint, every refusal of the admission through a host that
// fakes clocks, secrets and randomness, what an admitted state holds, and
// that retiring it (or a failed admission) leaves no key in freed memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "null_product_host.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/community_package.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/official_handshake.h"
#include "qorv_server/session/official_sessions.h"
#include "qorv_server/session/party_reservations.h"
#include "qorv_session/key_agreement.h"
#include "qorv_testing/freed_memory_scan.h"
#include "server_fixtures.h"
#include "session_test_support.h"
#include "veva_varu/base64url.h"
#include "veva_varu/sha256.h"

namespace community_security_test {
namespace {

namespace security = qorv_server::community_security;
namespace server_config = qorv_community_contract::server_config;
using qorv_host_api::HostNetworkError;
using qorv_host_api::HostTimeError;
using security::AdmissionErrorKind;
using security::CommunityServerSecurity;

// Fits the lane's reference form, but no environment variable is read: the host below answers with
// its own secret whatever the locator says.
constexpr std::string_view kLocator = "env:TEST_JOIN_TICKET_KEY";
// A key and a cookie key that no other value of the test holds.
const std::string kKey = "join-ticket-key:7f3c9a1e5b2d8046ce13f9a7b5d2e80c";
// Must not be zero, because an all-zero cookie key is refused. The host repeats it over each
// buffer it fills, which gives the freed-memory scan a known pattern.
constexpr std::uint8_t kCookieByte = 0xA7;

// The host the admission asks: packet crypto present or not, two monotonic
// readings around a wall clock, a secret by locator, and secure random
// bytes; cleanse zeroes and records every buffer.
class SecurityHost final : public qorv_game_product_testing::NullProductHost {
 public:
  // The public members up to the random byte are settings. Their defaults let an official
  // admission succeed, so a test changes just what it is about.
  bool crypto = true;
  // Handed out front to back: the first reading is taken before the wall clock, the second after
  // it. The second must not be smaller than the first.
  std::deque<std::uint64_t> monotonic = {5'000'000'000, 5'000'000'100};
  std::expected<std::uint64_t, HostTimeError> wall = 1'800'000'000;
  std::expected<std::string, HostNetworkError> secret = kKey;
  std::optional<HostNetworkError> random_error;
  std::uint8_t random_byte = kCookieByte;

  // From here on the members record what the admission asked for, so tests can prove that a step
  // was not reached.
  std::vector<std::string> locators;
  std::vector<qorv_host_api::SecretKind> kinds;
  // Counts monotonic and wall-clock reads together.
  int clock_reads = 0;
  int random_draws = 0;
  // Sizes are enough to tell the secrets apart: the join-ticket key has 48 bytes and the cookie
  // key 32. A test key of 32 bytes would make the counts below ambiguous.
  std::vector<std::size_t> cleansed;  // sizes, in order

  bool packet_crypto_available() override { return crypto; }
  // Once the queue is used up the reading is 0, so a test that needs further readings has to queue
  // them.
  std::uint64_t monotonic_nanoseconds() override {
    ++clock_reads;
    if (monotonic.empty()) return 0;
    const std::uint64_t now = monotonic.front();
    monotonic.pop_front();
    return now;
  }
  std::expected<std::uint64_t, HostTimeError> unix_seconds() override {
    ++clock_reads;
    return wall;
  }
  std::expected<qorv_host_api::SecretValue, HostNetworkError> read_secret(
      const qorv_host_api::SecretReference& reference) override {
    // Recorded before the outcome is decided, so a read that fails still counts as a read.
    locators.emplace_back(reference.locator);
    kinds.push_back(reference.kind);
    if (!secret) return std::unexpected(secret.error());
    // The secret gets a heap block of its own, which the returned value takes over. The string in
    // this host keeps a second copy until the host is destroyed, which matters to the freed-memory
    // test.
    auto bytes = std::make_unique<std::uint8_t[]>(secret->size());
    std::memcpy(bytes.get(), secret->data(), secret->size());
    return qorv_host_api::SecretValue::adopt(std::move(bytes), secret->size());
  }
  std::expected<void, HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override {
    ++random_draws;
    if (random_error) {
      // On failure the buffer is zeroed and the error returned, so the caller has to go by the
      // result and not by the bytes.
      std::ranges::fill(buffer, std::uint8_t{0});
      return std::unexpected(*random_error);
    }
    std::ranges::fill(buffer, random_byte);
    return {};
  }
  // Really zeroes the buffer besides recording it: the freed-memory scan would find the keys if
  // this were only a recorder.
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    cleansed.push_back(buffer.size());
    std::ranges::fill(buffer, std::uint8_t{0});
  }
};

// Turns the private-LAN fixture into one that takes the official path. The fields are changed
// after decoding, while everything else, such as the instance id "fixture-1", stays as in the
// fixture.
server_config::DecodedCommunityServerConfig invited_config() {
  auto config = server_test::fixture_config();
  config.document.identity.environment = server_config::CommunityEnvironment::InvitedAlpha;
  config.document.safety.secret_references.join_ticket_key = std::string(kLocator);
  return config;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class CommunitySecurity : public ::testing::Test {
 protected:
  // Adds a check to each test of this fixture: no secret may have been dropped without being
  // retired. A test that drops one on purpose must clear the reports before it ends.
  void TearDown() override { EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty()); }

  // A member, so that it watches through the test body and is still there when TearDown reads the
  // reports.
  session_test::UnretiredSecretWatch watch_;
};

// The limit counts the prefix: 4 bytes of "env:" plus 123 name bytes make 127, and one more is
// refused. A name starts with an upper-case letter or an underscore; digits may follow.
TEST(HostSecretReference, AcceptsOnlyEnvAndAVariableNameOfAtMost127Bytes) {
  const struct {
    std::string text;
    bool valid;
  } rows[] = {
      {"env:", false},                                   // the prefix alone
      {"env:_", true},                                   // a single underscore
      {"env:A", true},
      {"env:1KEY", false},                               // first name character a digit
      {"env:KEY_2", true},
      {"env:key", false},                                // lower case
      {"env:KEY-2", false},
      {"ENV:KEY", false},
      {"file:KEY", false},
      {" env:KEY", false},
      {"env:" + std::string(123, 'K'), true},            // 127 bytes
      {"env:" + std::string(124, 'K'), false},           // 128 bytes: the configuration allows it, the lane does not
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto reference = security::HostSecretReference::try_new(row.text);
    EXPECT_EQ(reference.has_value(), row.valid);
    // An accepted reference gives back the whole text, prefix included, since that is the locator
    // the host receives.
    if (reference) {
      EXPECT_EQ(reference->as_str(), row.text);
    }
  }
}

// Without a package the result is the configuration's fingerprint in hex. With one it is the hash
// over both digests, so a change to either document changes it.
TEST(AdmissionFingerprint, IsThePackagesFingerprintWithAPackageElseTheConfigurations) {
  const auto config = server_test::fixture_config();
  const auto catalogue = server_test::fixture_catalogue();
  const std::string own = security::admission_fingerprint(config, nullptr);
  EXPECT_EQ(own, veva_varu::sha256::to_hex(config.fingerprint));
  const std::string packaged = security::admission_fingerprint(config, &catalogue);
  EXPECT_EQ(packaged, veva_varu::sha256::to_hex(
                          qorv_server::community_package::package_fingerprint(config.fingerprint, catalogue.digest)));
  // Guards against a result that ignores the catalogue; the two comparisons above would not say so
  // directly.
  EXPECT_NE(own, packaged);
  EXPECT_EQ(packaged.size(), 64u);
}

TEST_F(CommunitySecurity, APrivateLanConfigurationIsDisabledWithoutReadingAnything) {
  SecurityHost host;
  // An official admission would stop here with code 30. A private LAN must succeed all the same,
  // which shows that packet crypto is not required for it.
  host.crypto = false;
  auto config = server_test::fixture_config();
  // The session limit still comes from the configuration although no official state exists.
  config.document.safety.max_active_sessions = 7;
  auto admitted = CommunityServerSecurity::admit(host, config, nullptr, std::nullopt);
  ASSERT_TRUE(admitted);
  EXPECT_FALSE(admitted->is_official());
  EXPECT_EQ(admitted->maximum_sessions(), 7);
  EXPECT_EQ(host.clock_reads, 0);
  EXPECT_TRUE(host.locators.empty()) << "the fixture names a key; a private LAN never reads it";
  EXPECT_EQ(host.random_draws, 0);
  // Retiring a disabled state is allowed and has nothing to wipe, so callers need not ask first
  // which kind they hold.
  admitted->retire(host);
  EXPECT_TRUE(host.cleansed.empty());
}

// Each refusal once, in the admission's order, with the message start-up
// logs and the start-up code; what came before it was done, nothing after.
TEST_F(CommunitySecurity, EachRefusalHasItsOrdinalAndLeavesNoSecretBehind) {
  // The last member tells whether the host was asked for the key. It is true for the failed reads
  // too, because the host records the request before it answers.
  struct Row {
    const char* name;
    std::function<void(SecurityHost&, server_config::DecodedCommunityServerConfig&)> setup;
    AdmissionErrorKind kind;
    std::uint32_t code;
    std::string message;
    bool key_read;
  };
  // The codes are not the order of the checks. The clock (39) and the worker id (35) refuse before
  // the key is read (33), as their last column shows. The cookie draw and the session table come
  // after the key, so those refusals have a secret to wipe.
  const std::vector<Row> rows = {
      {"no packet crypto", [](auto& h, auto&) { h.crypto = false; }, AdmissionErrorKind::CryptoUnavailable, 30,
       "host packet crypto is unavailable", false},
      {"no reference",
       [](auto&, auto& c) { c.document.safety.secret_references.join_ticket_key.reset(); },
       AdmissionErrorKind::MissingReference, 31, "join-ticket key reference is missing", false},
      {"a 128-byte reference",
       [](auto&, auto& c) { c.document.safety.secret_references.join_ticket_key = "env:" + std::string(124, 'K'); },
       AdmissionErrorKind::InvalidReference, 32, "join-ticket key reference is invalid", false},
      {"an unset key", [](auto& h, auto&) { h.secret = std::unexpected(HostNetworkError{HostNetworkError::Kind::Unavailable}); },
       AdmissionErrorKind::SecretRead, 33, "join-ticket key could not be read: it is not set", true},
      {"a refused key file",
       [](auto& h, auto&) { h.secret = std::unexpected(HostNetworkError{HostNetworkError::Kind::HostRejected, 3}); },
       AdmissionErrorKind::SecretRead, 33, "join-ticket key could not be read: network host rejected status 3", true},
      {"a 31-byte key", [](auto& h, auto&) { h.secret = std::string(31, 'k'); }, AdmissionErrorKind::KeyTooShort, 34,
       "join-ticket key is shorter than 32 bytes", true},
      {"a worker id the tickets cannot carry", [](auto&, auto& c) { c.document.identity.instance_id = "Fixture!"; },
       AdmissionErrorKind::Context, 35, "join-ticket context is invalid: worker identifier", false},
      {"no secure random",
       [](auto& h, auto&) { h.random_error = HostNetworkError{HostNetworkError::Kind::HostRejected, -9}; },
       AdmissionErrorKind::RandomFailed, 36, "address cookie key could not be drawn: network host rejected status -9",
       true},
      {"an all-zero cookie key", [](auto& h, auto&) { h.random_byte = 0; }, AdmissionErrorKind::CookieKeyInvalid, 37,
       "address cookie key is invalid", true},
      {"25 sessions", [](auto&, auto& c) { c.document.safety.max_active_sessions = 25; },
       AdmissionErrorKind::SessionTable, 38, "session table refused a maximum of 25 active sessions", true},
      {"no wall clock", [](auto& h, auto&) { h.wall = std::unexpected(HostTimeError{HostTimeError::Kind::Unavailable}); },
       AdmissionErrorKind::Clock, 39, "host wall clock is unavailable", false},
      {"a rejected wall clock",
       [](auto& h, auto&) { h.wall = std::unexpected(HostTimeError{HostTimeError::Kind::Rejected, 7}); },
       AdmissionErrorKind::Clock, 39, "host wall clock rejected the read with status 7", false},
      {"a wall clock at 0", [](auto& h, auto&) { h.wall = 0; }, AdmissionErrorKind::Clock, 39,
       "host wall clock is not positive", false},
      {"a monotonic clock that ran backwards", [](auto& h, auto&) { h.monotonic = {900, 899}; },
       AdmissionErrorKind::Clock, 39, "host monotonic clock went backwards", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host for each row, since the clock queue is consumed and the records add up.
    SecurityHost host;
    auto config = invited_config();
    row.setup(host, config);
    const auto admitted = CommunityServerSecurity::admit(host, config, nullptr, std::nullopt);
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().kind, row.kind);
    EXPECT_EQ(admitted.error().startup_code(), row.code);
    EXPECT_EQ(security::message(admitted.error()), row.message);
    EXPECT_EQ(host.locators.size(), row.key_read ? 1u : 0u);
    // A key kept and then refused later is wiped through the host, and so
    // are the drawn cookie bytes.
    const bool kept = row.kind == AdmissionErrorKind::RandomFailed || row.kind == AdmissionErrorKind::CookieKeyInvalid ||
                      row.kind == AdmissionErrorKind::SessionTable;
    // Counts by the key's 48 bytes. The 32 cookie bytes cannot match that, nor can the 31-byte key
    // of the row that is too short.
    EXPECT_EQ(std::ranges::count(host.cleansed, kKey.size()), kept ? 1 : 0);
  }

  // The ordinal is the first failure: crypto before everything, the clock
  // before the reference.
  SecurityHost host;
  // Three faults at once on one host. Repairing the crypto alone moves the refusal from 30 to 39,
  // although the reference (31) is still missing, so the clock is checked before it.
  host.crypto = false;
  host.wall = 0;
  auto config = invited_config();
  config.document.safety.secret_references.join_ticket_key.reset();
  EXPECT_EQ(CommunityServerSecurity::admit(host, config, nullptr, std::nullopt).error().startup_code(), 30u);
  host.crypto = true;
  EXPECT_EQ(CommunityServerSecurity::admit(host, config, nullptr, std::nullopt).error().startup_code(), 39u);
}

TEST_F(CommunitySecurity, AnAdmittedStateHoldsTheLanesRecordAndRetiresOnce) {
  SecurityHost host;
  // The readings differ by 250 nanoseconds, so the checks below can tell which of them became the
  // origin.
  host.monotonic = {7'000'000'000, 7'000'000'250};
  auto config = invited_config();
  config.document.safety.max_active_sessions = 3;
  // Passing a catalogue makes the ticket context carry the package's fingerprint instead of the
  // configuration's, as checked below.
  const auto catalogue = server_test::fixture_catalogue();
  const qorv_protocol::ShipCatalogueIdentity ship{1, 2, 3};
  auto admitted = CommunityServerSecurity::admit(host, config, &catalogue, ship);
  ASSERT_TRUE(admitted) << security::message(admitted.error());
  ASSERT_TRUE(admitted->is_official());
  EXPECT_EQ(admitted->maximum_sessions(), 3);
  // Exactly one read, with the locator as configured and the join-ticket kind.
  EXPECT_EQ(host.locators, std::vector<std::string>{std::string(kLocator)});
  EXPECT_EQ(host.kinds, std::vector{qorv_host_api::SecretKind::JoinTicket});

  const auto& state = *admitted->official();
  EXPECT_EQ(state.authority.key().size(), kKey.size());
  EXPECT_TRUE(std::ranges::equal(state.authority.key(), bytes_of(kKey)));
  EXPECT_TRUE(state.authority.ledger().empty());
  EXPECT_EQ(state.sessions.maximum(), 3);
  EXPECT_EQ(state.sessions.active_count(), 0u);
  EXPECT_EQ(state.maximum_active_sessions, 3);
  EXPECT_TRUE(std::ranges::all_of(state.parties, [](const auto& party) { return party.vacant(); }));
  EXPECT_EQ(state.context.worker_id.as_str(), "fixture-1");
  EXPECT_EQ(state.context.config_fingerprint.as_str(), security::admission_fingerprint(config, &catalogue));
  EXPECT_EQ(state.ship_catalogue(), ship);

  // The clock origin is the wall clock and the second monotonic reading.
  EXPECT_EQ(state.admission_unix_seconds, 1'800'000'000);
  EXPECT_EQ(state.admission_monotonic_nanoseconds, 7'000'000'250u);
  EXPECT_EQ(state.session_seconds(7'000'000'250), 1'800'000'000);
  EXPECT_EQ(state.session_seconds(7'000'000'249), 1'800'000'000) << "a reading before the origin";
  // Whole seconds are cut, not rounded: 2.999999999 seconds after the origin adds 2. A reading
  // before the origin counts as the origin, so unsigned subtraction cannot wrap around.
  EXPECT_EQ(state.session_seconds(7'000'000'250 + 2'999'999'999), 1'800'000'002);
  // The same clock with its fraction kept: 2.5 seconds give 2 seconds and 500'000'000 nanoseconds.
  EXPECT_EQ(state.session_time(7'000'000'250 + 2'500'000'000),
            (qorv_server::session::SessionSeconds{1'800'000'002, 500'000'000}));
  // Cookie windows last ten seconds and are counted from the admission, not from the Unix epoch:
  // one nanosecond short of ten seconds is still window 0.
  EXPECT_EQ(state.cookie_window(7'000'000'250 + 9'999'999'999), 0u);
  EXPECT_EQ(state.cookie_window(7'000'000'250 + 10'000'000'000), 1u);
  EXPECT_EQ(host.cleansed, std::vector<std::size_t>{32}) << "only the drawn cookie bytes so far";

  // Retiring wipes the cookie key and the join-ticket key through the host;
  // a second retire has nothing left.
  admitted->retire(host);
  EXPECT_FALSE(admitted->is_official());
  // One wipe of 32 bytes came from the admission's own draw buffer, the other is the cookie key
  // kept in the state.
  EXPECT_EQ(std::ranges::count(host.cleansed, 32u), 2);
  EXPECT_EQ(std::ranges::count(host.cleansed, kKey.size()), 1);
  // Remembered so that the second retire can be shown to add no wipe at all.
  const std::size_t wiped = host.cleansed.size();
  admitted->retire(host);
  EXPECT_EQ(host.cleansed.size(), wiped);
}

// An official state dropped unretired is reported.
TEST_F(CommunitySecurity, DroppingAnOfficialStateUnretiredIsReported) {
  SecurityHost host;
  {
    // The inner scope destroys the state without a retire, which is the misuse under test.
    auto admitted = CommunityServerSecurity::admit(host, invited_config(), nullptr, std::nullopt);
    ASSERT_TRUE(admitted);
  }
  auto& reports = session_test::UnretiredSecretWatch::reports();
  // The outer state and the two secrets inside it each report for themselves.
  EXPECT_NE(std::ranges::find(reports, "OfficialCommunityServerSecurity"), reports.end());
  EXPECT_NE(std::ranges::find(reports, "CommunityJoinTicketSecret"), reports.end());
  EXPECT_NE(std::ranges::find(reports, "AddressCookieKey"), reports.end());
  // Without this the fixture's TearDown would fail the test for the very reports it expects.
  reports.clear();
}

// After retirement, and after an admission refused once the key and the
// cookie key were in hand, no freed block holds either. One scan at a time.
TEST_F(CommunitySecurity, NoFreedBlockHoldsTheJoinTicketKeyOrTheCookieKey) {
  // The same 32 bytes that the host draws with its default random byte.
  const std::array<std::uint8_t, 32> cookie = [] {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(kCookieByte);
    return bytes;
  }();
  const std::vector<std::uint8_t> key = bytes_of(kKey);
  // Views only: the key vector and the cookie array have to outlive both loops.
  const std::span<const std::uint8_t> patterns[] = {key, cookie};
  for (const auto pattern : patterns) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "refused by the session table" : "admitted and retired");
      SecurityHost host;
      auto config = invited_config();
      // The session table refuses a maximum of 0 late, when both keys are already in hand, so the
      // error path has to wipe them itself.
      if (refused) config.document.safety.max_active_sessions = 0;
      // Must be declared after the host and the configuration. Locals are destroyed in reverse, so
      // the scan ends before the host frees its own unwiped copy of the key, which would otherwise
      // count as a hit.
      qorv_testing::FreedMemoryScan scan(pattern);
      {
        auto admitted = CommunityServerSecurity::admit(host, config, nullptr, std::nullopt);
        ASSERT_EQ(admitted.has_value(), !refused);
        // A refused admission returns no state, so there is nothing to retire; its cleaning up is
        // already done.
        if (admitted) admitted->retire(host);
      }
      // Proves that the scan saw blocks being freed. With none, zero hits would mean nothing. Both
      // counts are read after the inner scope, so the result's own destruction is included.
      EXPECT_GT(scan.freed(), 0u);
      EXPECT_EQ(scan.hits(), 0u);
    }
  }
}

// A session admitted into the lane's table (a ticket signed with the lane's
// key and a real handshake) is wiped by the lane's retirement: its keys go
// through the host's cleanse and no freed block keeps its client-to-server
// key.
TEST_F(CommunitySecurity, RetiringTheLaneWipesTheSessionsInItsTable) {
  namespace session = qorv_server::session;
  namespace ticket_wire = qorv_server::admission::ticket_wire;
  // Real cryptography for the ticket and handshake, wrapped in a recorder. The faked host serves
  // the admission only; the retirement below goes through the recorder.
  auto real = session_test::real_host();
  session_test::RecordingCrypto crypto(real);
  SecurityHost host;
  const auto config = invited_config();
  auto admitted = CommunityServerSecurity::admit(host, config, nullptr, std::nullopt);
  ASSERT_TRUE(admitted);
  auto& state = *admitted->official();
  // The lane's own time at its origin, 1'800'000'000, so the ticket is valid whatever the
  // machine's clock says.
  const std::int64_t now = state.session_seconds(state.admission_monotonic_nanoseconds);

  const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
  // The worker id, fingerprint, build and ruleset are taken from the lane's context and the wire
  // constants, so the claims follow them when they change. The ticket lives for 120 seconds from
  // now.
  const std::string claims =
      "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":\"ticket-1\",\"placementId\":\"placement-1\","
      "\"partyId\":\"party-1\",\"partyRevision\":1,\"partySize\":1,\"workerId\":" +
      quoted(state.context.worker_id.as_str()) +
      ",\"operatorId\":\"operator-1\",\"handle\":\"Pilot_1\",\"protocolVersion\":19,\"buildId\":" +
      quoted(ticket_wire::kTicketBuildId) + ",\"rulesetId\":" + quoted(ticket_wire::kTicketRulesetId) +
      ",\"configFingerprint\":" + quoted(state.context.config_fingerprint.as_str()) +
      ",\"issuedAtUnix\":" + std::to_string(now) + ",\"expiresAtUnix\":" + std::to_string(now + 120) + "}";
  const std::string payload = veva_varu::base64url::encode(session_test::ascii(claims));
  session_test::Key mac{};
  // The code is computed over the encoded payload text, not over the JSON, and with the same key
  // the lane holds. The ticket is then payload, dot, code.
  ASSERT_TRUE(real.hmac_sha256(bytes_of(kKey), session_test::ascii(payload), mac));
  const std::string ticket = payload + "." + veva_varu::base64url::encode(mac);

  auto inspected = ticket_wire::inspect(crypto, state.authority, state.context, ticket, now);
  ASSERT_TRUE(inspected) << ticket_wire::reason_text(inspected.error().kind);
  auto client = qorv_session::EphemeralX25519KeyPair::generate(real);
  ASSERT_TRUE(client);
  std::array<std::uint8_t, 16> nonce_bytes{};
  ASSERT_TRUE(real.secure_random(nonce_bytes));
  const auto nonce = qorv_protocol::HandshakeNonce::from_bytes(nonce_bytes);
  const auto source = qorv_server::source_admission::DatagramSourceKey::of("198.51.100.7", 40007);
  // Built directly rather than received from a client. It carries the same nonce and source that
  // are passed again when the session is admitted.
  session::official_handshake::AuthenticatedOfficialHandshake handshake{
      nonce,
      client->public_key(),
      std::move(*qorv_session::OfficialSessionIdentity::try_admission_ticket(ticket)),
      19,
      7,
      source,
      *qorv_protocol::ProtocolText<64>::try_new(ticket_wire::kTicketBuildId),
      std::nullopt,
      std::nullopt,
      std::nullopt};
  // The handshake already has a copy of the public key, which is all this side needs. The private
  // half is retired here so that the fixture's watch has nothing to report.
  client->retire(real);
  // Uses the packet key of the inspected ticket, so it has to run before that ticket is moved into
  // the prepared session below. The handshake is used up by the call.
  auto material = std::move(handshake).prepare_session(crypto, inspected->packet_key().bytes());
  ASSERT_TRUE(material);
  std::array<std::uint8_t, 16> token_bytes{};
  ASSERT_TRUE(real.secure_random(token_bytes));
  // Takes over the session material and the inspected ticket. The token, nonce and client id in
  // the configuration fields are mere template values of valid form.
  session::PreparedOfficialFreshServerSession prepared(
      *qorv_protocol::ClientId::try_new("client-1"), qorv_protocol::SessionToken::from_bytes(token_bytes),
      std::move(*material), std::move(*inspected),
      qorv_protocol::ServerConfigFields{.session_token = *qorv_protocol::SessionToken::try_new(std::string(32, '0')),
                                        .nonce = *qorv_protocol::HandshakeNonce::try_new(std::string(32, '0')),
                                        .client_id = *qorv_protocol::ClientId::try_new("template")},
      source);
  const auto inventory = session::PartySlotInventory::for_players_per_team(6);
  ASSERT_TRUE(inventory);
  auto peer = state.sessions.admit_fresh(crypto, state.authority, std::move(prepared), *inventory, state.parties,
                                         {state.session_time(state.admission_monotonic_nanoseconds), nonce, source});
  ASSERT_TRUE(peer);
  // Confirms that a session and its party are really in place; wiping an empty table would prove
  // nothing.
  EXPECT_EQ(state.sessions.active_count(), 1u);
  EXPECT_FALSE(state.parties[0].vacant());

  const auto* established = state.sessions.session(peer->generation, peer->slot);
  ASSERT_NE(established, nullptr);
  // Notes where the keys lie while the session still exists. The session belongs to the table, so
  // its pointer must not be used after the retirement.
  const session_test::Range keys = session_test::range_of(established->keys().bytes());
  // A local copy, because the scan needs the pattern after the original has been wiped.
  std::array<std::uint8_t, 32> client_to_server{};
  std::ranges::copy(established->keys().client_to_server(), client_to_server.begin());
  {
    // Starts only now, so blocks freed during the ticket and handshake steps are not counted; this
    // is about the retirement alone.
    qorv_testing::FreedMemoryScan scan(client_to_server);
    admitted->retire(crypto);
    EXPECT_GT(scan.freed(), 0u);
    EXPECT_EQ(scan.hits(), 0u);
  }
  // The scan shows that no freed block holds the key; this adds that the wipe of the session's
  // keys went through the host's cleanse.
  EXPECT_TRUE(crypto.was_cleansed(keys));
  EXPECT_FALSE(admitted->is_official());
}

}  // namespace
}  // namespace community_security_test
