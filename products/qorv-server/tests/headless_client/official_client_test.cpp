// The official headless client against a test server that answers with the
// real host's proofs, keys and sealed packets: creation from the two
// secrets, the hello schedule, challenges, resets, the bootstrap, the
// session's configurations and rejections, the silence reconnect, the
// control sequence across both, the lines it reports, and the secrets it
// leaves behind.
#include "qorv_server/headless_client/official.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/strategic_codec.h"
#include "strategic_samples.h"
#include "support/official_server.h"

namespace official_headless_client_test {
namespace {

using namespace client_test;
namespace hc = qorv_server::headless_client;
using hc::HeadlessClientError;
using hc::HeadlessClientErrorKind;

// setup() and serve() share this address and port, so queued datagrams come from the server the
// client was configured with.
constexpr std::string_view kServer = "10.0.0.2";
constexpr std::uint16_t kPort = 47070;

// Writes two lower-case digits a byte, high half first: 0x0a becomes "0a". The 32-byte packet key
// thus gives the 64 characters the client expects, and the lower case matters because an
// upper-case letter is refused.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The map the client holds. Tests that offer a map compare against its digests, so an offer with
// other digests counts as a map the client doesn't have.
qp::MapOffer local_map() {
  using Text = qp::ProtocolText<128>;
  const qp::MapOfferFields fields{
      .arena_id = *Text::try_new("rift-crucible"),
      .gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'a')),
      .artifact_digest = *qp::Sha256Digest::try_new(std::string(64, 'b')),
      .compatibility = {.module_pack_set_digest = *qp::Sha256Digest::try_new(std::string(64, 'c')),
                        .compiler_version = *Text::try_new("arena-compiler-v2"),
                        .ruleset_version = *Text::try_new("power-grid-v1"),
                        .generator_version = *Text::try_new("arena-gen-v2")}};
  return *qp::MapOffer::try_new(fields);
}

// The client's host with the two secrets of `--client-admission`.
class SecretHost : public OfficialClientHost {
 public:
  // Creation looks both secrets up by locator. Tests remove or replace an entry to make a certain
  // stage fail.
  std::map<std::string, std::string, std::less<>> secrets = {
      {std::string(hc::kJoinTicketLocator), std::string(kTicket)},
      {std::string(hc::kPacketKeyLocator), hex_of(kPacketKey)}};

  std::expected<host_api::SecretValue, host_api::HostNetworkError> read_secret(
      const host_api::SecretReference& reference) override {
    const auto it = secrets.find(reference.locator);
    // An absent entry is reported like a secret the platform doesn't have, which is how the rows
    // without a ticket or key come about.
    if (it == secrets.end()) return std::unexpected(host_api::HostNetworkError{host_api::HostNetworkError::Kind::Unavailable});
    return *host_api::SecretValue::copy_of(std::string_view(it->second));
  }
  // While set, every buffer handed to cleanse_secret is kept here with the
  // bytes it held just before the wipe.
  bool record_wipes = false;
  // Filled in call order, one entry per buffer, so tests can check both which secrets are wiped
  // and in what sequence.
  std::vector<Bytes> wiped;
  void cleanse_secret(std::span<std::uint8_t> buffer) override {
    // The copy has to be taken before the base class wipes the buffer; afterwards the bytes to
    // compare would be gone.
    if (record_wipes) wiped.emplace_back(buffer.begin(), buffer.end());
    OfficialClientHost::cleanse_secret(buffer);
  }
  // Returns the "network" lines that start with the prefix, in order. An empty prefix matches all
  // of them.
  std::vector<std::string> network_lines(std::string_view prefix = "") const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.category == "network" && line.text.starts_with(prefix)) found.push_back(line.text);
    }
    return found;
  }
};

hc::OfficialClientSetup setup() {
  return {.server_host = std::string(kServer), .server_port = kPort, .client_name = "bot-a", .local_map = local_map()};
}

std::string error_text(const std::expected<void, HeadlessClientError>& result) {
  return result ? "" : hc::message(result.error());
}

// Each row spoils one secret and names the stage that must report it. The stages run in order,
// ticket before key, so every key row needs a valid ticket to get that far.
TEST(OfficialHeadlessClientCreation, EveryStageFailsWithItsOwnText) {
  struct Row {
    const char* name;
    std::optional<std::string> ticket;
    std::optional<std::string> key;
    std::string stage;
  };
  std::string upper = hex_of(kPacketKey);
  // The result still has 64 hexadecimal digits, so it passes the shape check and fails in the
  // later hex stage. That separates this row from the one ending in "g".
  upper[10] = 'A';
  ASSERT_NE(upper, hex_of(kPacketKey));
  const std::vector<Row> rows = {
      {"no ticket", std::nullopt, hex_of(kPacketKey), "read join ticket"},
      {"ticket not UTF-8", std::string(kTicket) + "\xff", hex_of(kPacketKey), "join-ticket utf8"},
      {"ticket with a space", "tkt.v1 " + std::string(40, 'x'), hex_of(kPacketKey), "join-ticket shape"},
      {"ticket too short", std::string(31, 'x'), hex_of(kPacketKey), "join-ticket shape"},
      {"no packet key", std::string(kTicket), std::nullopt, "read packet key"},
      {"63 characters", std::string(kTicket), hex_of(kPacketKey).substr(1), "packet-key shape"},
      {"65 characters", std::string(kTicket), hex_of(kPacketKey) + "0", "packet-key shape"},
      {"not hexadecimal", std::string(kTicket), std::string(63, '0') + "g", "packet-key shape"},
      {"one upper-case letter", std::string(kTicket), upper, "packet-key hex"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session_test::UnretiredSecretWatch watch;
    SecretHost host;
    // The host starts with both secrets in place; without this a row with no ticket would find the
    // default one.
    host.secrets.clear();
    if (row.ticket) host.secrets[std::string(hc::kJoinTicketLocator)] = *row.ticket;
    if (row.key) host.secrets[std::string(hc::kPacketKeyLocator)] = *row.key;
    const auto made = hc::OfficialHeadlessClient::try_new(host, setup());
    ASSERT_FALSE(made);
    EXPECT_EQ(hc::message(made.error()), "official headless client failed: " + row.stage);
    // Creation must fail before anything goes out to the server.
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty()) << "no attempt is left unretired";
  }

  // Address, port and the local map are the configuration's.
  auto no_address = setup();
  no_address.server_host = "not an address";
  auto no_port = setup();
  no_port.server_port = 0;
  auto no_map = setup();
  no_map.local_map.reset();
  auto long_name = setup();
  long_name.client_name = std::string(129, 'n');
  SecretHost host;
  // These setups have valid secrets, so the refusal comes from the configuration itself and
  // carries the general error with no stage text.
  for (const auto& bad : {no_address, no_port, no_map, long_name}) {
    const auto made = hc::OfficialHeadlessClient::try_new(host, bad);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), HeadlessClientError::invalid_configuration());
  }
}

// Runs a client against OfficialTestServer through the host's queues. A test queues datagrams with
// serve(), lets the client read them with update(), and inspects what was sent. Nothing happens
// between updates, so the order of these calls is the order of events.
class OfficialHeadlessClient : public ::testing::Test {
 protected:
  // Also called by remake() and by tests that need another client. Those retire the old one first,
  // as replacing the pointer here does not do so explicitly.
  void SetUp() override {
    auto made = hc::OfficialHeadlessClient::try_new(host, client_setup);
    ASSERT_TRUE(made) << hc::message(made.error());
    client = std::move(*made);
  }
  void TearDown() override {
    // Retiring needs the host, which does the wiping, so it comes before the client is destroyed.
    // The server gives up its own keys too before the watch is asked for leftovers.
    if (client) client->retire(host);
    client.reset();
    server.retire();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  // A failed ASSERT in a helper leaves the helper and not the test, so the test body continues
  // after it. Tests that expect an error call client->update directly.
  void update(float dt) {
    const auto result = client->update(host, dt);
    ASSERT_TRUE(result) << error_text(result);
  }
  // Queues only; the client sees the datagram at its next update.
  void serve(const Bytes& datagram) { host.queue(datagram, std::string(kServer), kPort); }
  // Needs at least one hello among the host's sends, so an update must have run before.
  qp::OfficialHandshakeMessage last_hello() const { return OfficialTestServer::hellos(host).back(); }

  // The first bootstrap, answered with the hello's fields: the map
  // admitted and player 3 assigned when `admitted`, then `adjust`ed.
  void establish(bool admitted = true, const std::function<void(qp::ServerConfigFields&)>& adjust = {}) {
    // The first update sends the hello, whose fields the answer has to repeat; the second reads
    // the bootstrap. That makes two updates of zero length, so no timer has moved when a test
    // takes over.
    update(0.0f);
    const auto hello = last_hello();
    auto fields = OfficialTestServer::fields_for(hello);
    if (admitted) {
      fields.map_admission = qp::MapAdmission::Admitted;
      fields.assigned_player_id = 3;
    }
    // Runs last, so a test can override the admission and player set just above.
    if (adjust) adjust(fields);
    serve(server.bootstrap(hello, fields));
    update(0.0f);
    ASSERT_TRUE(client->established());
    // Kept as the base for later configurations, which have to use a sequence above held.sequence
    // to be accepted.
    held = fields;
  }
  // The client made again from `made_from`.
  void remake(const hc::OfficialClientSetup& made_from) {
    // The old client must hand its secrets back before SetUp replaces it, or the watch would find
    // them in TearDown. Host and server are kept, so earlier sends and lines remain.
    client->retire(host);
    client_setup = made_from;
    SetUp();
  }
  // What retire hands to cleanse_secret, in order.
  std::vector<Bytes> wiped_by_retire() {
    // Recording is on just for this call. Wipes made earlier, such as those during a handshake,
    // don't appear in the result.
    host.wiped.clear();
    host.record_wipes = true;
    client->retire(host);
    host.record_wipes = false;
    return host.wiped;
  }

  // Declared first, so it is constructed before the host, server and client and destroyed after
  // them.
  session_test::UnretiredSecretWatch watch;
  SecretHost host;
  OfficialTestServer server;
  hc::OfficialClientSetup client_setup = setup();
  std::unique_ptr<hc::OfficialHeadlessClient> client;
  qp::ServerConfigFields held = client_network_test::config_fields();
};

// Checks the timing of the hello and that a resend is the same attempt: sequence, identity and
// nonce stay as they were.
TEST_F(OfficialHeadlessClient, HellosGoAtOnceThenEverySecondWithSequenceOneAndOddDeltasMoveNothing) {
  update(0.0f);
  ASSERT_EQ(OfficialTestServer::hellos(host).size(), 1u) << "the first update sends the hello";
  // Zero, negative and NaN steps still read the network but leave the timer alone. A NaN added to
  // it would make every later comparison false and stop the hellos.
  for (const float odd : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    serve(Bytes{1, 2, 3});
    update(odd);
    EXPECT_TRUE(host.inbox.empty()) << "the datagram was still polled";
    EXPECT_EQ(client->hello_timer(), 0.0f);
  }
  // Half a second isn't enough; the second half completes it and sends hello two, and the full
  // second after that sends hello three.
  update(0.5f);
  EXPECT_EQ(OfficialTestServer::hellos(host).size(), 1u);
  update(0.5f);
  update(1.0f);
  const auto hellos = OfficialTestServer::hellos(host);
  ASSERT_EQ(hellos.size(), 3u);
  for (const auto& hello : hellos) {
    EXPECT_EQ(hello.sequence, 1u);
    EXPECT_EQ(hello.identity.as_str(), kTicket);
    EXPECT_EQ(hello.protocol_version, 19);
    EXPECT_EQ(hello.build_id.as_str(), "qorv-alpha-0.1.7-p18");
    EXPECT_EQ(hello.nonce, hellos[0].nonce);
    EXPECT_FALSE(hello.address_cookie);
  }
}

TEST_F(OfficialHeadlessClient, AValidChallengeSendsTheCookieHelloInThatUpdate) {
  update(0.0f);
  const auto hello = last_hello();
  serve(server.challenge(hello));
  // A quarter of a second is too short for the timer, so the second hello can come only from the
  // challenge. It keeps sequence 1 because it continues the same attempt.
  update(0.25f);
  const auto hellos = OfficialTestServer::hellos(host);
  ASSERT_EQ(hellos.size(), 2u);
  ASSERT_TRUE(hellos[1].address_cookie);
  EXPECT_EQ(hellos[1].address_cookie->as_str(), kCookie);
  EXPECT_EQ(hellos[1].sequence, 1u);
}

// An answer naming another nonce and one with a false proof fail alike, at the same stage. Unlike
// an unproven reset, a bad challenge is not ignored.
TEST_F(OfficialHeadlessClient, ChallengesThatDoNotCheckOutEndTheClient) {
  update(0.0f);
  auto other = last_hello();
  other.nonce = *qp::HandshakeNonce::try_new(client_network_test::kNonce);
  const std::vector<std::pair<std::string, Bytes>> rows = {
      {"another nonce", server.challenge(other)},
      {"a forged proof", server.challenge(last_hello(), kCookie, true)},
  };
  for (const auto& [name, datagram] : rows) {
    SCOPED_TRACE(name);
    client->retire(host);
    SetUp();
    update(0.0f);
    serve(datagram);
    const auto result = client->update(host, 0.0f);
    ASSERT_FALSE(result);
    EXPECT_EQ(hc::message(result.error()), "official headless client failed: authenticate challenge");
  }
}

// The bootstrap ends the pending attempt, so a challenge that was valid a moment earlier has
// nothing left to refer to and is an error.
TEST_F(OfficialHeadlessClient, AChallengeWithoutAPendingHandshakeEndsTheClient) {
  establish();
  serve(server.challenge(OfficialTestServer::hellos(host).back()));
  const auto result = client->update(host, 0.0f);
  ASSERT_FALSE(result);
  EXPECT_EQ(hc::message(result.error()), "official headless client failed: challenge without attempt");
}

// Anyone on the network could send a reset, so one that lacks a correct proof for the pending
// nonce must not stop the handshake. Three such packets are read in one update before the valid
// one is tried.
TEST_F(OfficialHeadlessClient, OnlyAProvenResetForThePendingNonceEndsTheHandshake) {
  update(0.0f);
  const auto hello = last_hello();
  // Has the right nonce and no proof at all. The two served next have a wrong proof and a foreign
  // nonce, so each condition is tested by itself.
  auto unproven = qp::SessionResetPacket{.sequence = 1, .nonce = hello.nonce,
                                         .reason = qp::SessionResetReason::ServerFull};
  serve(server.reset(hello.nonce, qp::SessionResetReason::ServerFull, std::nullopt, true));
  serve(server.reset(*qp::HandshakeNonce::try_new(client_network_test::kNonce), qp::SessionResetReason::ServerFull));
  serve(client_network_test::bytes_of(*qp::SessionResetPacketCodec::encode(unproven)));
  update(0.0f);
  EXPECT_TRUE(client->joining()) << "wrong proof, other nonce, no proof: ignored";

  serve(server.reset(hello.nonce, qp::SessionResetReason::JoinTicketRejected));
  const auto result = client->update(host, 0.0f);
  ASSERT_FALSE(result);
  EXPECT_EQ(hc::message(result.error()), "official headless client failed: server rejected handshake");
  // The attempt is given up in the failing update itself, not left for the later retire.
  EXPECT_FALSE(client->joining()) << "the attempt was retired";
}

// Covers what the bootstrap sets off: the epoch line before the connected line, the end of the
// attempt, and the control sequence that carries on from the hello.
TEST_F(OfficialHeadlessClient, TheBootstrapEstablishesLogsAndTheFirstControlFollowsTheHello) {
  establish();
  EXPECT_EQ(client->generation(), 1u);
  EXPECT_FALSE(client->joining()) << "the attempt's secrets went with the bootstrap";
  const auto lines = host.network_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[network] replication epoch reset generation=1");
  EXPECT_TRUE(lines[1].starts_with("[network] client connected id=client-1 player=3 ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" protocol=19")) << lines[1];

  // Every sealed message since the bootstrap, control or input, takes the
  // next control sequence, starting at the hello's + 1.
  update(1.0f);
  update(0.1f);
  std::vector<std::uint32_t> sequences;
  bool heartbeat = false;
  // A plaintext is tried as a control and then as input. Both kinds go into one list because they
  // draw on a single counter; separate lists would show gaps.
  for (const Bytes& plaintext : server.opened(host)) {
    if (const auto control = qp::ClientControlPacketCodec::decode(plaintext)) {
      sequences.push_back(control->header.sequence);
      heartbeat = heartbeat || std::holds_alternative<qp::ClientControlPacket::Heartbeat>(control->body);
    } else if (const auto input = qp::InputPacketCodec::decode(plaintext)) {
      sequences.push_back(input->sequence);
    }
  }
  EXPECT_TRUE(heartbeat);
  ASSERT_GE(sequences.size(), 2u);
  // The hello used 1, so the list must read 2, 3, 4 and so on, with nothing skipped or repeated.
  for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], 2u + i);
  EXPECT_FALSE(server.inputs(host).empty()) << "an assigned player sends input";
}

TEST_F(OfficialHeadlessClient, NoInputBeforeAPlayerIsAssigned) {
  establish(false);
  // Marks where the sends after the bootstrap begin. Controls still appear past this point, which
  // shows that the session is alive and just the input is held back.
  const std::size_t from = host.sent.size();
  update(1.0f);
  update(0.1f);
  EXPECT_TRUE(server.inputs(host, from).empty());
  EXPECT_FALSE(server.controls(host, from).empty());
}

// Five rejected packets give lines at 1, 2 and 4, and the fifth is counted without a line. The log
// grows slowly this way even when a great many bad packets arrive.
TEST_F(OfficialHeadlessClient, RejectionsAreCountedAndLoggedAtPowersOfTwo) {
  establish();
  for (int i = 0; i < 5; ++i) {
    Bytes tampered = server.sealed(Bytes{1, 2, 3, 4});
    // Changing one bit of the last byte makes authentication fail, so the contents 1, 2, 3, 4 are
    // never interpreted.
    tampered.back() ^= 1;
    serve(tampered);
  }
  update(0.0f);
  EXPECT_EQ(client->rejected(), 5u);
  const auto lines = host.network_lines("[network-client-rejection]");
  const std::string head = "[network-client-rejection] reason=authentication_failed rejected=";
  const std::string tail = " packet_security_profile=official-aead-v1";
  EXPECT_EQ(lines, (std::vector<std::string>{head + "1" + tail, head + "2" + tail, head + "4" + tail}));
}

TEST_F(OfficialHeadlessClient, AnOldConfigurationIsCountedNotApplied) {
  establish();
  auto fields = held;
  // An equal sequence is already too old: a configuration has to be strictly newer. The changed
  // tick rate makes it visible whether this one was applied.
  fields.sequence = held.sequence;  // not newer
  fields.tick_rate = 20;
  serve(server.sealed_config(fields));
  update(0.0f);
  EXPECT_EQ(client->rejected(), 1u);
  EXPECT_NE(client->configuration()->fields().tick_rate, 20u);

  // The same contents with the next sequence are accepted, so it was the sequence and nothing else
  // that held the first one back. The rejection count stays at 1.
  fields.sequence = held.sequence + 1;
  serve(server.sealed_config(fields));
  update(0.0f);
  EXPECT_EQ(client->rejected(), 1u);
  EXPECT_EQ(client->configuration()->fields().tick_rate, 20u);
}

// Follows a lost session from the last quiet moment through the timeout and the new bootstrap. The
// control sequence must run on across all of it, with the reconnect hello taking one number
// itself.
TEST_F(OfficialHeadlessClient, SilenceReconnectsWithTheTokenAndTheNextControlSequence) {
  establish();
  update(1.0f);
  update(2.0f);
  update(1.5f);
  // 1.0 + 2.0 + 1.5 = 4.5 seconds. The client has been sending meanwhile, so it is the server's
  // silence that counts, not the client's own traffic.
  ASSERT_TRUE(client->established()) << "4.5 s of silence keep the session";
  const std::uint32_t used = client->control_sequence();
  ASSERT_GE(used, 2u);
  const std::size_t from = host.sent.size();
  update(0.5f);
  // 5.0 s exactly after the bootstrap.
  ASSERT_FALSE(client->established());
  ASSERT_TRUE(client->joining());
  EXPECT_EQ(host.network_lines("[network] client server timeout; reconnecting").size(), 1u);
  // The timeout line has been checked; clearing the log lets the counts below cover the new
  // session alone.
  host.lines.clear();
  const auto hellos = OfficialTestServer::hellos(host, from);
  ASSERT_EQ(hellos.size(), 1u);
  // The join ticket is replaced by the session token from the last configuration. The hello goes
  // out in the same update that notices the timeout.
  EXPECT_EQ(hellos[0].identity.kind(), qp::HandshakeIdentity::Kind::ReconnectToken);
  EXPECT_EQ(hellos[0].identity.as_str(), held.session_token.as_str());
  EXPECT_EQ(hellos[0].sequence, used + 1) << "the last used control sequence + 1";

  // The reconnect bootstraps under the lost session's replacement key; the
  // epoch line keeps generation=1 while the session generation counts on.
  server.expect_reconnect();
  // The reconnect hello has its own nonce and key share, so the bootstrap is built from that hello
  // and not from the first one.
  auto fields = OfficialTestServer::fields_for(hellos[0], 7);
  fields.map_admission = qp::MapAdmission::Admitted;
  fields.assigned_player_id = 3;
  serve(server.bootstrap(hellos[0], fields));
  const std::size_t after = host.sent.size();
  update(0.0f);
  ASSERT_TRUE(client->established());
  EXPECT_EQ(client->generation(), 2u);
  EXPECT_EQ(host.network_lines("[network] replication epoch reset generation=1").size(), 1u);
  EXPECT_EQ(host.network_lines("[network] client connected").size(), 1u) << "announced again";
  update(1.0f);
  // The first message of the new session may be a control or an input. Either way it carries the
  // number after the hello's, so with used = 4 the hello has 5 and this message 6.
  const auto opened = server.opened(host, after);
  ASSERT_FALSE(opened.empty());
  const auto control = qp::ClientControlPacketCodec::decode(opened[0]);
  const auto input = qp::InputPacketCodec::decode(opened[0]);
  ASSERT_TRUE(control || input);
  EXPECT_EQ(control ? control->header.sequence : input->sequence, hellos[0].sequence + 1);
}

TEST_F(OfficialHeadlessClient, AValidResetWhileReconnectingEndsTheClient) {
  establish();
  // A single step of five seconds reaches the timeout as well as several small ones do.
  update(5.0f);
  ASSERT_TRUE(client->joining());
  server.expect_reconnect();
  serve(server.reset(last_hello().nonce, qp::SessionResetReason::UnknownOrExpiredIdentity));
  // A refused token does not make the client fall back to the join ticket; the update ends with
  // the same error as a refused first handshake.
  const auto result = client->update(host, 0.0f);
  ASSERT_FALSE(result);
  EXPECT_EQ(hc::message(result.error()), "official headless client failed: server rejected handshake");
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Whether `private_key` is the private half of the key share `hello` carried.
bool private_half_of(const Bytes& private_key, const qp::OfficialHandshakeMessage& hello) {
  // Computes the public key from the wiped bytes and compares it with the one in the hello. This
  // identifies a private key that the test otherwise has no access to. A buffer of another length
  // can't be one.
  if (private_key.size() != 32) return false;
  std::array<std::uint8_t, 32> key{};
  std::ranges::copy(private_key, key.begin());
  // The first byte is 9 and the rest are zero, which is the standard X25519 base point.
  // Multiplying it by a private key gives the public key.
  const std::array<std::uint8_t, 32> base_point{9};
  std::array<std::uint8_t, 32> public_key{};
  auto real = session_test::real_host();
  const bool derived = real.x25519(key, base_point, public_key).has_value();
  real.cleanse_secret(key);
  return derived && hex_of(public_key) == hello.client_key_share.as_str();
}

// Each row brings a client to a different pending state and lists the secrets it holds there. The
// wipes are expected in a set order: identity, private key, the cookie if there is one, and the
// bootstrap key.
TEST_F(OfficialHeadlessClient, RetireWipesThePendingIdentityPrivateKeyCookieAndBootstrapKey) {
  struct Row {
    const char* name;
    std::function<void()> reach;  // from a fresh client
    std::string identity;
    std::optional<std::string> cookie;
    // A function and not a value, because the reconnect row's key comes into being only once reach
    // has run.
    std::function<Bytes()> bootstrap_key;
  };
  const auto packet_key = [] { return Bytes(kPacketKey.begin(), kPacketKey.end()); };
  const std::vector<Row> rows = {
      {"joining", [&] { update(0.0f); }, std::string(kTicket), std::nullopt, packet_key},
      {"joining with a cookie",
       [&] {
         update(0.0f);
         serve(server.challenge(last_hello()));
         update(0.0f);
       },
       std::string(kTicket), std::string(kCookie), packet_key},
      {"reconnecting",
       [&] {
         establish();
         update(5.0f);
       },
       std::string(client_network_test::kToken), std::nullopt,
       [&] {
         // A reconnect is proved under the lost session's replacement key, whereas a first join
         // uses the packet key.
         const auto key = server.keys()->replacement_bootstrap_key();
         return Bytes(key.begin(), key.end());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    remake(setup());
    row.reach();
    ASSERT_TRUE(client->joining());
    // Taken before retiring, since the private key is checked against the key share in this very
    // hello.
    const auto hello = last_hello();
    const auto wiped = wiped_by_retire();
    ASSERT_EQ(wiped.size(), row.cookie ? 4u : 3u);
    EXPECT_EQ(wiped[0], text_bytes(row.identity)) << "the ticket or token, over its own length";
    EXPECT_TRUE(private_half_of(wiped[1], hello)) << "the attempt's private key";
    if (row.cookie) {
      EXPECT_EQ(wiped[2], text_bytes(*row.cookie));
    }
    EXPECT_EQ(wiped.back(), row.bootstrap_key()) << "the key the handshake is proved under";
    EXPECT_FALSE(client->joining());
    // Retiring twice is allowed and does nothing the second time. TearDown relies on that when a
    // test has already retired the client.
    EXPECT_TRUE(wiped_by_retire().empty()) << "a second retire finds nothing left";
  }
}

// Once the session stands, the ticket and the attempt's keys are gone, so retire should find the
// session's keys and nothing more.
TEST_F(OfficialHeadlessClient, RetireWipesTheSessionKeysAndNothingOfTheSpentHandshake) {
  establish();
  const auto keys = server.keys()->bytes();
  Bytes wiped;
  const auto buffers = wiped_by_retire();
  ASSERT_EQ(buffers.size(), 3u) << "one wipe per key";
  for (const Bytes& buffer : buffers) {
    EXPECT_EQ(buffer.size(), 32u);
    wiped.insert(wiped.end(), buffer.begin(), buffer.end());
  }
  // Three buffers of 32 bytes, joined in the order they were wiped, must equal the server's 96
  // bytes. This checks the contents and the order at once.
  EXPECT_EQ(wiped, Bytes(keys.begin(), keys.end()))
      << "the client-to-server, server-to-client and replacement keys, 96 bytes, and nothing else";
  EXPECT_FALSE(client->established());
  EXPECT_TRUE(wiped_by_retire().empty());
}

// Recomputes each hello's proof with a separate reference and compares. The label depends on
// whether a catalogue is present, so a proof made for one form of hello can't stand for the other.
TEST_F(OfficialHeadlessClient, TheHelloProofTakesTheShipCatalogueUnderItsOwnLabel) {
  struct Row {
    const char* name;
    std::optional<qp::ShipCatalogueIdentity> catalogue;
    std::string label;
  };
  const std::vector<Row> rows = {
      {"no ship catalogue", std::nullopt, "hxfs-pmcdoskx-owhkme-ahkwh-w6"},
      {"a ship catalogue", qp::ShipCatalogueIdentity{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0xfe},
       "vfhn-sdzuiqqu-tytlta-bwavk-g8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = setup();
    made.ship_catalogue = row.catalogue;
    remake(made);
    // The host is kept across rows, so hellos from the previous row have to be skipped.
    const std::size_t from = host.sent.size();
    update(0.0f);
    serve(server.challenge(last_hello()));
    update(0.0f);
    const auto hellos = OfficialTestServer::hellos(host, from);
    ASSERT_EQ(hellos.size(), 2u) << "the first hello and the one with the cookie";
    ASSERT_TRUE(hellos[1].address_cookie);
    for (const auto& hello : hellos) {
      EXPECT_EQ(hello.ship_catalogue, row.catalogue);
      // The order is part of the proof: identity, nonce, key share, cookie, and the catalogue last
      // if there is one. The second hello's proof differs from the first because the cookie has
      // joined it.
      std::vector<std::string> fields = {std::string(kTicket), std::string(hello.nonce.as_str()),
                                         std::string(hello.client_key_share.as_str()),
                                         hello.address_cookie ? std::string(hello.address_cookie->as_str()) : ""};
      // Built from iterators, so the zero byte in the sample catalogue is kept as data and doesn't
      // end the string.
      if (row.catalogue) fields.emplace_back(row.catalogue->begin(), row.catalogue->end());
      EXPECT_EQ(hello.admission_proof.as_str(), session_test::reference_mac(kPacketKey, row.label, fields));
    }
  }
}

// The two sides must agree exactly, and a catalogue on one side alone is also a mismatch. This is
// found while the bootstrap is handled, so no session is ever established.
TEST_F(OfficialHeadlessClient, AConfigurationOfAnotherShipCatalogueEndsTheClient) {
  const qp::ShipCatalogueIdentity ours{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1};
  qp::ShipCatalogueIdentity theirs = ours;
  // Differs from ours in the last of twelve bytes, so a comparison that stopped early would miss
  // it.
  theirs.back() = 2;
  struct Row {
    const char* name;
    std::optional<qp::ShipCatalogueIdentity> client_side;
    std::optional<qp::ShipCatalogueIdentity> server_side;
    bool mismatch;
  };
  const std::vector<Row> rows = {
      {"the same identity", ours, ours, false},
      {"another identity", ours, theirs, true},
      {"the server names none", ours, std::nullopt, true},
      {"the client holds none", std::nullopt, theirs, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = setup();
    made.ship_catalogue = row.client_side;
    remake(made);
    update(0.0f);
    auto fields = OfficialTestServer::fields_for(last_hello());
    fields.ship_catalogue = row.server_side;
    serve(server.bootstrap(last_hello(), fields));
    const auto result = client->update(host, 0.0f);
    if (!row.mismatch) {
      ASSERT_TRUE(result) << error_text(result);
      EXPECT_TRUE(client->established());
      // The matching row ends here; what follows describes the failure.
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(hc::message(result.error()), "official headless client failed: ship catalogue mismatch");
    EXPECT_FALSE(client->established());
    EXPECT_FALSE(client->joining()) << "the attempt was retired";
    // The failing update has already wiped everything, so a client that is dropped after the error
    // leaves no secret behind.
    EXPECT_TRUE(wiped_by_retire().empty()) << "nothing secret is left to the shutdown";
    host.lines.clear();
    // The error turns into one line in its own category, with a prefix in front of the same text
    // that message() gives.
    hc::log_headless_client_error(host, result.error());
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0].category, "headless-client");
    EXPECT_EQ(host.lines[0].text, "[headless-client-error] official headless client failed: ship catalogue mismatch");
  }
}

// One publication of each stream from replication sequence `sequence` on: a
// world frame of two ships at `tick`, three projectiles at tick + 1, a
// strategic state at tick + 2 and a lobby of two slots.
std::vector<Bytes> stream_packets(std::uint32_t sequence, std::int64_t tick) {
  namespace cnt = client_network_test;
  // Each packet takes the next replication sequence. The strategic state may need several pieces,
  // so the number used isn't constant; callers start later batches at 20 and 40 to stay above what
  // came before.
  std::vector<Bytes> packets;
  packets.push_back(cnt::world_frame(sequence++, tick, cnt::ships({1, 2})));
  packets.push_back(cnt::projectile_part(sequence++, tick + 1, 0, 1, cnt::projectiles(0, 3)));
  auto sample = qorv_protocol_test::small_sample();
  sample.parts.tick = static_cast<std::uint64_t>(tick + 2);
  const auto strategic = *qp::StrategicStateCodec::encode(*sample.build());
  const std::uint8_t count = strategic.chunk_count();
  for (std::uint8_t i = 0; i < count; ++i) {
    packets.push_back(cnt::strategic_piece(sequence++, 1, tick + 2, i, count, qp::piece_of(strategic.bytes(), i)));
  }
  const auto lobby = *qp::LobbyStateCodec::encode(cnt::lobby_state());
  packets.push_back(cnt::lobby_piece(sequence++, 1, tick, 0, 1, lobby.bytes()));
  return packets;
}

// The lines in the order the streams are served. For tick 40 they name 40, 41 and 42, so a line
// that reported another stream's tick would be noticed.
std::vector<std::string> stream_lines_for(std::int64_t tick) {
  return {"[network] client world stream active tick=" + std::to_string(tick) + " ships=2",
          "[network] client projectile stream active tick=" + std::to_string(tick + 1) + " projectiles=3",
          "[network] client strategic stream active tick=" + std::to_string(tick + 2),
          "[network] client lobby stream active slots=2"};
}

TEST_F(OfficialHeadlessClient, EachStreamIsAnnouncedOncePerSession) {
  // Keeps the stream announcements and drops other client lines, such as the connected line.
  const auto stream_lines = [&] {
    std::vector<std::string> found;
    for (const auto& line : host.network_lines("[network] client ")) {
      if (line.find(" stream active ") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  const auto serve_all = [&](const std::vector<Bytes>& plaintexts) {
    for (const Bytes& plaintext : plaintexts) serve(server.sealed(plaintext));
  };
  establish();
  serve_all(stream_packets(1, 40));
  // Eliminations have no announcement of their own, so the list below must still hold exactly four
  // lines.
  serve(server.sealed(client_network_test::elimination_packet(10, client_network_test::elimination_frame(1, 1, 1))));
  update(0.0f);
  EXPECT_EQ(stream_lines(), stream_lines_for(40)) << "eliminations announce nothing";

  // Later publications, and a configuration opening a new replication
  // epoch (the receiver starts over), announce nothing again.
  serve_all(stream_packets(20, 50));
  update(0.0f);
  auto fields = held;
  fields.sequence = held.sequence + 1;
  // Raising the elimination epoch makes the receiver start over. The record of announced streams
  // must outlast that, since it belongs to the session and not to the receiver.
  fields.elimination_epoch = 2;
  serve(server.sealed_config(fields));
  serve_all(stream_packets(40, 60));
  update(0.0f);
  ASSERT_EQ(client->rejected(), 0u);
  ASSERT_TRUE(client->receiver().world().published_frame());
  // Without this check the missing lines could simply mean that the frames had been refused.
  EXPECT_EQ(client->receiver().world().published_frame()->tick(), 60) << "the new epoch's frames were taken";
  EXPECT_EQ(stream_lines(), stream_lines_for(40));

  // The session after a reconnect announces each stream once more.
  host.lines.clear();
  update(5.0f);
  ASSERT_TRUE(client->joining());
  server.expect_reconnect();
  auto again = OfficialTestServer::fields_for(last_hello(), 7);
  again.map_admission = qp::MapAdmission::Admitted;
  again.assigned_player_id = 3;
  serve(server.bootstrap(last_hello(), again));
  update(0.0f);
  ASSERT_TRUE(client->established());
  // Replication sequences begin at 1 again in the new session. The second batch at tick 80 stays
  // silent, so the final list names tick 70 alone.
  serve_all(stream_packets(1, 70));
  update(0.0f);
  serve_all(stream_packets(20, 80));
  update(0.0f);
  EXPECT_EQ(stream_lines(), stream_lines_for(70));
}

// Runs once with the client's own map and once with a different one. The report and its
// half-second repeat are the same in both; just the status and reason change.
TEST_F(OfficialHeadlessClient, TheMapReportGoesEveryHalfSecondUntilTheServerAdmitsTheMap) {
  auto other_fields = local_map().fields();
  other_fields.gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'd'));
  other_fields.artifact_digest = *qp::Sha256Digest::try_new(std::string(64, 'e'));
  struct Row {
    const char* name;
    qp::MapOffer offer;
    qp::MapStatusKind kind;
    qp::MapStatusReason reason;
    std::string status_and_reason;
  };
  const std::vector<Row> rows = {
      {"the local map", local_map(), qp::MapStatusKind::Verified, qp::MapStatusReason::None,
       "status=verified reason=none"},
      {"another map", *qp::MapOffer::try_new(other_fields), qp::MapStatusKind::Failed,
       qp::MapStatusReason::MissingPreinstalled, "status=failed reason=missing-preinstalled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    remake(setup());
    host.lines.clear();
    const std::size_t from = host.sent.size();
    // Not admitted, so the client has a reason to report. The offer is put in through adjust, and
    // the first report leaves during this call.
    establish(false, [&](qp::ServerConfigFields& fields) { fields.map_offer = row.offer; });
    const auto& offered = row.offer.fields();
    const std::string line = "[network] client map status sent client=client-1 " + row.status_and_reason +
                             " artifact=" + std::string(offered.artifact_digest.as_str());
    const auto sent_lines = [&] { return host.network_lines("[network] client map status sent "); };
    EXPECT_EQ(sent_lines(), std::vector<std::string>{line}) << "the first report leaves with the bootstrap";
    // 0.25 + 0.125 + 0.0625 = 0.4375, still short of half a second; the 0.0625 that follows makes
    // exactly 0.5. All these values are exact in binary, so rounding can't shift the boundary.
    for (const float dt : {0.25f, 0.125f, 0.0625f}) {
      update(dt);
      EXPECT_EQ(sent_lines().size(), 1u) << "before half a second";
    }
    update(0.0625f);
    EXPECT_EQ(sent_lines(), (std::vector<std::string>{line, line}));

    std::vector<qp::ClientControlPacket::MapStatus> reports;
    for (const auto& control : server.controls(host, from)) {
      EXPECT_EQ(control.header.client_id.as_str(), "client-1");
      if (const auto* report = std::get_if<qp::ClientControlPacket::MapStatus>(&control.body)) {
        reports.push_back(*report);
      }
    }
    const qp::ClientControlPacket::MapStatus expected{offered.gameplay_digest, offered.artifact_digest, row.kind,
                                                      row.reason};
    // Two log lines must match two sealed reports with identical contents, so a line without a
    // packet, or a packet without a line, fails the test.
    EXPECT_EQ(reports, (std::vector<qp::ClientControlPacket::MapStatus>{expected, expected}));

    auto admitted = held;
    admitted.sequence = held.sequence + 1;
    admitted.map_admission = qp::MapAdmission::Admitted;
    serve(server.sealed_config(admitted));
    // This step would make a third report due, but the admission is read in the same update and
    // comes first. The full second after it confirms that the repeats have stopped.
    update(0.5f);
    update(1.0f);
    EXPECT_EQ(sent_lines().size(), 2u) << "an admitted map is not reported again";
  }
}

// A new receiver has no published frame to take a tick from, and the function must answer 0
// instead of reading one.
TEST(OfficialHeadlessClientTicks, TheLatestSnapshotTickIsZeroWithoutFrames) {
  const qorv_client_network::replication::OfficialSnapshotReceiver receiver;
  EXPECT_EQ(hc::latest_snapshot_tick(receiver), 0u);
}

}  // namespace
}  // namespace official_headless_client_test
