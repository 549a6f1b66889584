// The trusted headless client driven with packets the protocol's own
// encoders wrote, over a host whose datagrams and sends the tests hold: the
// handshake and its cadence, the configurations it takes, generations,
// silence and suspension, session resets, the replication window, map
// status, heartbeats, lobby commands and the seat reclaim, acknowledgements,
// and the console's debug input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client_test_host.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_protocol/shipping_build.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/headless_client/trusted_client.h"
#include "qorv_server/ship_parking.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "qorv_testing/counting_allocator.h"
#include "replication_samples.h"

namespace trusted_client_test {
namespace {

namespace hc = qorv_server::headless_client;
namespace qp = qorv_protocol;
using client_test::Bytes;
using client_test::ClientHost;
using client_test::ServerScript;
using Kind = hc::HeadlessClientErrorKind;

// Pilot and ship catalogue stay unset here, so a plain client sends no catalogue; tests that need
// either set it on the returned copy before calling make.
hc::TrustedClientSetup default_setup() {
  return {.server_host = std::string(client_test::kServerAddress),
          .server_port = client_test::kServerPort,
          .client_name = "pilot-a",
          .expected_map = client_test::map_offer()};
}

// Each id is narrowed to eight bits, so ids must lie in 0 to 255; a larger one would wrap and
// could repeat another ship's id.
std::vector<qp::ReplicatedShip> ships(std::initializer_list<int> ids) {
  std::vector<qp::ReplicatedShip> out;
  for (const int id : ids) out.push_back(qorv_protocol_test::small_ship(static_cast<std::uint8_t>(id)));
  return out;
}

// Joins one client to a scripted server through a host that stores datagrams both ways. Nothing
// moves by itself: a test queues what the server says, and the next update takes it, advances time
// by the given step and leaves the client's packets in the host. The tests lean on that split,
// because a packet queued after an update is not seen until the next one.
class TrustedClient : public ::testing::Test {
 protected:
  ClientHost host;
  ServerScript server;
  // Replaced as a whole by make, which discards the session, nonce and counters of the former
  // client; the sequence counter of the fixture runs on.
  std::unique_ptr<hc::TrustedHeadlessClient> client;
  // The next replication or configuration sequence the script uses.
  std::uint32_t sequence = 1;

  // An admitted map and a seat are the baseline, so no map status packets mix into tests that
  // count or order what was sent. The map status test turns both back before it makes its client.
  void SetUp() override {
    server.fields.map_admission = qp::MapAdmission::Admitted;
    server.fields.assigned_player_id = 0;
    make(default_setup());
  }
  // A fatal assertion leaves only this helper, so after a failed creation the former client, if
  // there was one, stays in place and the calling test goes on.
  void make(const hc::TrustedClientSetup& setup) {
    auto made = hc::TrustedHeadlessClient::try_new(host, setup);
    ASSERT_TRUE(made) << hc::message(made.error());
    client = std::move(*made);
  }
  // For updates that must succeed. Tests that expect an error call the client's update directly
  // and inspect its result. The default step of zero handles queued datagrams without moving the
  // timers.
  void update(float dt = 0.0f) {
    const auto updated = client->update(host, dt);
    ASSERT_TRUE(updated) << hc::message(updated.error());
  }
  // The server answers the client's current handshake.
  void answer() { host.serve(server.config(client->nonce(), sequence++)); }
  // The first update's handshake answered; the session is up afterwards.
  void connect() {
    // The order matters: the nonce is read when the answer is built, and the answer is taken only
    // by the following update. Both updates use a zero step, so a test starts its timing at 0 s of
    // silence.
    update();
    answer();
    update();
    ASSERT_TRUE(client->session());
  }
  // Steps such as 0.25 and 0.5 are exact in binary, so their sums meet a limit exactly: nine steps
  // of 0.5 make 4.5 s, and the tenth reaches 5 s with no rounding error.
  void updates(int count, float dt) {
    for (int i = 0; i < count; ++i) update(dt);
  }
  // Compares whole lines, so a line with any other field value does not count; lines_starting is
  // the looser check for a prefix.
  std::size_t count(std::string_view line) const {
    std::size_t n = 0;
    for (const auto& message : host.messages()) n += message == line ? 1 : 0;
    return n;
  }
};

TEST_F(TrustedClient, TheFirstUpdateHandshakesAndEachSecondAfterRepeatsIt) {
  update(0.0f);
  auto hellos = host.handshakes();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].nonce, client->nonce());
  EXPECT_EQ(hellos[0].sequence, 1u);
  EXPECT_EQ(hellos[0].build_id.as_str(), "qorv-alpha-0.1.7-p18");
  EXPECT_EQ(hellos[0].protocol_version, 19);
  ASSERT_TRUE(hellos[0].requested_session);
  EXPECT_EQ(hellos[0].requested_session->as_str(), "pilot-a");
  EXPECT_FALSE(hellos[0].reconnect_token);
  EXPECT_FALSE(hellos[0].ship_catalogue);
  EXPECT_FALSE(hellos[0].preferred_team);
  EXPECT_EQ(host.sent[0].address, "127.0.0.1");
  EXPECT_EQ(host.sent[0].port, 40000);

  // Three quarter steps reach 0.75 s and send nothing. The fourth reaches 1 s and brings the
  // second handshake, and four more reach 2 s and bring the third.
  updates(3, 0.25f);
  EXPECT_EQ(host.handshakes().size(), 1u) << "0.75 s after the first";
  update(0.25f);
  updates(4, 0.25f);
  hellos = host.handshakes();
  ASSERT_EQ(hellos.size(), 3u);
  // A repeat keeps both nonce and sequence, so an answer to any one of the repeats still matches
  // the client's current nonce.
  for (const auto& hello : hellos) {
    EXPECT_EQ(hello.nonce, hellos[0].nonce);
    EXPECT_EQ(hello.sequence, 1u);
  }
  EXPECT_FALSE(client->session());
}

TEST_F(TrustedClient, CreationRefusesABadEndpointOrNameAndAFailingRandomSource) {
  struct Case {
    const char* name;
    std::string address;
    std::uint16_t port;
    std::string client_name;
  };
  // Each row spoils one field and keeps the other two valid, so the refusal can be put down to
  // that field. The byte 0xFF cannot occur in UTF-8, and its escape ends before the letter o
  // because that is not a hex digit.
  const Case cases[] = {
      {"no address", "", 40000, "pilot"},
      {"an address with a blank", "10.0.0 .1", 40000, "pilot"},
      {"port 0", "127.0.0.1", 0, "pilot"},
      {"no name", "127.0.0.1", 40000, ""},
      {"a name of 129 bytes", "127.0.0.1", 40000, std::string(129, 'n')},
      {"a name that is not UTF-8", "127.0.0.1", 40000, "pil\xFFot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = default_setup();
    setup.server_host = c.address;
    setup.server_port = c.port;
    setup.client_name = c.client_name;
    const auto made = hc::TrustedHeadlessClient::try_new(host, setup);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), hc::HeadlessClientError::invalid_configuration());
  }
  // The partner of the 129-byte row: 128 bytes is still accepted, so the limit is inclusive.
  auto longest = default_setup();
  longest.client_name = std::string(128, 'n');
  EXPECT_TRUE(hc::TrustedHeadlessClient::try_new(host, longest));

  // The setup below is valid, so only the host's error can make creation fail. It comes last
  // because the error stays set on the host and would also fail the earlier creations.
  host.random_error = qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::Unavailable};
  const auto made = hc::TrustedHeadlessClient::try_new(host, default_setup());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, Kind::Network);
  EXPECT_EQ(hc::message(made.error()),
            "headless client network failed: " + qorv_host_api::error_text(*host.random_error));
}

TEST_F(TrustedClient, AConfigurationMustAnswerTheNonceAndCarryTheSameCatalogue) {
  update();
  const auto other = *qp::HandshakeNonce::try_new(std::string(32, 'e'));
  // Everything but the nonce would fit, so the missing session below is due to the nonce alone.
  // The update helper also asserts that such a packet is no error.
  host.serve(server.config(other, sequence++));
  update();
  EXPECT_FALSE(client->session()) << "another nonce is ignored";
  EXPECT_TRUE(host.lines_starting("[network] replication epoch reset").empty());

  // The client was set up without a catalogue, so one in the server's configuration is a mismatch.
  // Unlike a wrong nonce, which is passed over, this ends the update with an error.
  server.fields.ship_catalogue = qp::ShipCatalogueIdentity{};
  answer();
  const auto failed = client->update(host, 0.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(hc::message(failed.error()), "invalid headless client configuration");
  EXPECT_FALSE(client->session());

  // The same identity on both sides is accepted.
  auto setup = default_setup();
  setup.ship_catalogue = qp::ShipCatalogueIdentity{};
  // The server script still carries the catalogue set above, so the new client and the server now
  // hold equal values. The answer has to be built after the new client exists, since it copies
  // that client's nonce.
  make(setup);
  update();
  answer();
  update();
  EXPECT_TRUE(client->session());
  EXPECT_EQ(host.handshakes().back().ship_catalogue, setup.ship_catalogue) << "the handshake carries it as sc";
}

TEST_F(TrustedClient, ConfigurationsOfTheSessionMustBeNewerAndANewEpochEmptiesTheReplication) {
  // The first configuration takes number 5, which leaves 4 free as an older number to try later.
  sequence = 5;
  connect();
  const auto phase = [&] { return std::string(client->session()->fields().phase.as_str()); };
  // Sends a configuration under a chosen sequence with its own phase text. The phase then shows
  // whether the packet was applied, because a dropped one leaves the former text in the session.
  const auto applied = [&](std::uint32_t seq, std::string_view text) {
    server.fields.phase = *qp::ProtocolText<32>::try_new(text);
    host.serve(server.config(client->nonce(), seq));
    update();
  };
  applied(5, "repeated");
  EXPECT_EQ(phase(), "active") << "the same sequence again is dropped";
  applied(4, "older");
  EXPECT_EQ(phase(), "active");
  applied(6, "lobby");
  EXPECT_EQ(phase(), "lobby");

  host.serve(server.lobby(7, 1, client_test::lobby_state(1, qp::LobbyPhase::Lobby)));
  update();
  ASSERT_TRUE(client->receiver().lobby_state());
  const auto epoch_lines = host.lines_starting("[network] replication epoch reset").size();

  server.fields.elimination_epoch = 2;
  // Jumps from 6 to 9 on purpose: number 8 stays unused, newer than the lobby packet 7 yet older
  // than the configuration that opened the epoch.
  applied(9, "lobby");
  EXPECT_FALSE(client->receiver().lobby_state()) << "another elimination epoch is another replication epoch";
  EXPECT_EQ(host.lines_starting("[network] replication epoch reset").size(), epoch_lines) << "without a line";
  EXPECT_EQ(client->generation(), 1u);

  // By order alone 8 would pass, since the last lobby packet was 7. It is refused because the
  // epoch began at 9, which keeps late packets of the former epoch out of the emptied receiver; 10
  // lies above that floor and is taken.
  host.serve(server.lobby(8, 2, client_test::lobby_state(1, qp::LobbyPhase::Lobby)));
  update();
  EXPECT_FALSE(client->receiver().lobby_state()) << "below the new epoch's floor";
  host.serve(server.lobby(10, 3, client_test::lobby_state(1, qp::LobbyPhase::Lobby)));
  update();
  EXPECT_TRUE(client->receiver().lobby_state());
}

TEST_F(TrustedClient, ANewSessionTokenRaisesTheGenerationAndAReconnectKeepsIt) {
  connect();
  EXPECT_EQ(client->generation(), 1u);
  EXPECT_EQ(count("[network] replication epoch reset generation=1"), 1u);
  const std::string connected =
      "[network] client connected id=client-1 player=0 tickRate=30 snapshotRate=20 playersPerTeam=1 "
      "phase=active protocol=19";
  EXPECT_EQ(count(connected), 1u);

  // Silence, then the server resumes the same session for the new nonce.
  updates(9, 0.5f);
  // Has to be read at 4.5 s, before the update that times out, because the reconnect handshake
  // uses up this number and moves the counter on.
  const std::uint32_t control = client->control_sequence();
  update(0.5f);
  ASSERT_FALSE(client->session());
  const auto hello = host.handshakes().back();
  EXPECT_EQ(hello.sequence, control) << "the reconnect handshake takes the control sequence";
  EXPECT_EQ(hello.reconnect_token, server.token);
  // The script's token is unchanged, which is how the client sees a resumed session: the
  // replication epoch is reset and its line written a second time, but the generation stays at 1.
  answer();
  update();
  ASSERT_TRUE(client->session());
  EXPECT_EQ(client->generation(), 1u);
  EXPECT_EQ(count("[network] replication epoch reset generation=1"), 2u);
  EXPECT_EQ(count(connected), 1u) << "written once";

  // A session the server made afresh is another generation.
  updates(10, 0.5f);
  // The token changes only after another 5 s of silence, when the client has drawn a new nonce.
  // The answer then carries a token other than the one held, and that raises the generation to 2.
  server.token = client_test::session_token('2');
  answer();
  update();
  EXPECT_EQ(client->generation(), 2u);
  EXPECT_EQ(count("[network] replication epoch reset generation=2"), 1u);
}

TEST_F(TrustedClient, FiveSecondsOfSilenceDropTheSessionAndHandshakeInTheSameUpdate) {
  connect();
  const auto first_nonce = client->nonce();
  const std::size_t hellos = host.handshakes().size();
  updates(9, 0.5f);
  EXPECT_TRUE(client->session()) << "4.5 s";
  EXPECT_TRUE(host.lines_starting("[network] server timed out").empty());
  // The tenth half second reaches 5 s. Dropping the session, renewing the nonce and sending the
  // handshake all fall in this one update, so no further step is needed before the server can
  // answer.
  update(0.5f);
  EXPECT_FALSE(client->session());
  EXPECT_EQ(count("[network] server timed out; attempting session reconnect"), 1u);
  EXPECT_NE(client->nonce(), first_nonce);
  ASSERT_EQ(host.handshakes().size(), hellos + 1);
  EXPECT_EQ(host.handshakes().back().nonce, client->nonce());

  // A configuration answering the old nonce no longer makes a session.
  host.serve(server.config(first_nonce, sequence++));
  update();
  EXPECT_FALSE(client->session());
}

TEST_F(TrustedClient, ASuspensionPastTheSilenceTimesOutQuietlyAndHandshakesOnResume) {
  connect();
  const std::size_t sent = host.sent.size();
  client->set_suspended(true);
  answer();  // waits in the host's queue
  // Six seconds pass, one more than the limit. The timeout line must still appear once, so the
  // extra second after the drop does not report it again.
  updates(6, 1.0f);
  EXPECT_FALSE(client->session()) << "the silence ran out while suspended";
  EXPECT_EQ(count("[network] server timed out; attempting session reconnect"), 1u);
  EXPECT_EQ(host.sent.size(), sent) << "nothing leaves while suspended";
  EXPECT_EQ(host.inbox.size(), 1u) << "nothing is received either";

  client->set_suspended(false);
  // A zero step is enough: the handshake held back by the suspension is due at once. The count of
  // exactly one more packet also shows that nothing else was saved up meanwhile.
  update();
  ASSERT_EQ(host.sent.size(), sent + 1);
  EXPECT_EQ(host.handshakes().back().nonce, client->nonce());
  EXPECT_FALSE(client->session()) << "the queued configuration answered the old nonce";
}

TEST_F(TrustedClient, ASessionResetForTheCurrentNonceRenewsItButKeepsTheSessionUntilSilence) {
  connect();
  const auto nonce = client->nonce();
  host.serve(server.reset(*qp::HandshakeNonce::try_new(std::string(32, 'e')), qp::SessionResetReason::ServerFull));
  update();
  EXPECT_EQ(client->nonce(), nonce) << "another nonce's reset is ignored";

  const std::size_t hellos = host.handshakes().size();
  // Sampled before the reset because the renewed handshake reserves this value at that moment,
  // although no handshake leaves until the session is gone.
  const std::uint32_t control = client->control_sequence();
  host.serve(server.reset(nonce, qp::SessionResetReason::UnknownOrExpiredIdentity));
  update();
  EXPECT_EQ(count("[network] session reset accepted reason=UNKNOWN_OR_EXPIRED_IDENTITY; requesting a fresh session"),
            1u);
  EXPECT_NE(client->nonce(), nonce);
  EXPECT_EQ(client->handshake_sequence(), control);
  EXPECT_TRUE(client->session()) << "kept until the silence timeout";
  EXPECT_EQ(host.handshakes().size(), hellos);

  // The reset was taken in an update of zero length, so ten half steps make the full 5 s. Only
  // then does the handshake with the renewed nonce leave, and without a token it cannot ask for
  // the former identity, unlike the one after a plain timeout.
  updates(10, 0.5f);
  EXPECT_FALSE(client->session());
  ASSERT_EQ(host.handshakes().size(), hellos + 1);
  EXPECT_FALSE(host.handshakes().back().reconnect_token) << "the reset dropped it";
}

TEST_F(TrustedClient, AResetWhileHandshakingSendsTheNewHandshakeInTheSameUpdate) {
  update();
  const auto nonce = client->nonce();
  host.serve(server.reset(nonce, qp::SessionResetReason::ServerFull));
  // No time passes, so this handshake does not come from the one-second repeat. With no session to
  // keep, the reset makes a new handshake due at once; the first took sequence 1, so this one
  // takes 2.
  update();
  const auto hellos = host.handshakes();
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_NE(hellos[1].nonce, nonce);
  EXPECT_EQ(hellos[1].nonce, client->nonce());
  EXPECT_EQ(hellos[1].sequence, 2u) << "the control sequence's value";
}

// The stale counter tells two refusals apart. A packet the sequence window refuses never reaches
// it, while a packet the window takes but whose tick is not newer than the published frame raises
// it.
TEST_F(TrustedClient, ReplicationPassesOneWindowOfSixtyFourAndStaleFramesAreCounted) {
  connect();
  host.serve(server.world(100, 50, ships({0, 1})));
  update();
  ASSERT_TRUE(client->receiver().world().published_frame());
  EXPECT_EQ(client->stale_world_frames(), 0u);

  // With 100 as the newest sequence, 36 is 64 behind and outside the window, while 37 is 63 behind
  // and the last one inside. Both carry tick 10 against the published 50, so only the window can
  // explain the different counts.
  host.serve(server.world(36, 10, ships({0, 1})));
  update();
  EXPECT_EQ(client->stale_world_frames(), 0u) << "64 behind: refused by the window";
  host.serve(server.world(37, 10, ships({0, 1})));
  update();
  EXPECT_EQ(client->stale_world_frames(), 1u) << "63 behind: taken once, and its tick is old";
  host.serve(server.world(37, 10, ships({0, 1})));
  update();
  EXPECT_EQ(client->stale_world_frames(), 1u) << "the same sequence again";
  // The sequence is new but the tick equals the published one. An equal tick counts as stale just
  // like an older one.
  host.serve(server.world(101, 50, ships({0, 1})));
  update();
  EXPECT_EQ(client->stale_world_frames(), 2u) << "the newest frame's tick again";

  // Accepted packets hold the silence off, even stale ones; another
  // session's do not.
  updates(9, 0.5f);
  // At 4.5 s a stale frame is queued, and the first of the next ten updates reaches 5 s while
  // taking it. The session survives, so datagrams are taken before the silence is judged; the
  // other nine steps make 4.5 s again.
  host.serve(server.world(102, 50, ships({0, 1})));
  updates(10, 0.5f);
  EXPECT_TRUE(client->session()) << "4.5 s after the last packet";
  // Working on a copy leaves the script's own token alone. The foreign packet has a newer sequence
  // and tick, so the token is what keeps it from holding off the timeout at 5 s.
  auto foreign = server;
  foreign.token = client_test::session_token('9');
  host.serve(foreign.world(103, 60, ships({0, 1})));
  update(0.5f);
  EXPECT_FALSE(client->session());
}

TEST_F(TrustedClient, APacketWhoseReportFailsIsDroppedWithoutEndingTheUpdate) {
  connect();
  updates(9, 0.5f);
  host.refuse_logs = 7;  // the world stream's first line cannot be written
  host.serve(server.world(sequence++, 10, ships({0, 1})));
  // The helper asserts success, so the refused log line costs the packet and not the update. The
  // step is zero, which leaves the silence at 4.5 s unless the packet counted.
  update();
  EXPECT_TRUE(host.lines_starting("[network] client world stream active").empty());
  host.refuse_logs.reset();
  // Reaches 5 s since the connection. Had the failed packet renewed the silence, only 0.5 s would
  // have passed and the session would still stand.
  update(0.5f);
  EXPECT_FALSE(client->session()) << "the dropped packet did not count as the server's traffic";
}

TEST_F(TrustedClient, DatagramsWithoutASourceAreCountedAndOtherSourcesIgnored) {
  update();
  // All three answers carry the right nonce and would open a session from the right source. Port 0
  // marks a datagram without a source and is counted; a foreign port or address is passed over
  // without touching that counter.
  host.queue(server.config(client->nonce(), sequence++), 0);
  host.queue(server.config(client->nonce(), sequence++), 40001);
  host.queue(server.config(client->nonce(), sequence++), 40000, "10.0.0.7");
  update();
  EXPECT_EQ(client->dropped_sourceless(), 1u);
  EXPECT_FALSE(client->session());

  answer();
  update();
  EXPECT_TRUE(client->session());

  // An inbox entry may carry an error in place of a datagram. A failed receive ends the update
  // with a network error, whereas unusable datagrams are merely skipped.
  host.inbox.push_back({{}, "", 0, qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::Capacity}});
  const auto failed = client->update(host, 0.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Network);
}

TEST_F(TrustedClient, AtMost256DatagramsAreTakenPerUpdate) {
  update();
  // One byte is no valid packet, yet each still uses up a place in the limit. The 256 of them fill
  // one update exactly, so the answer behind them waits for the next.
  for (int i = 0; i < 256; ++i) host.queue(Bytes{0x01}, client_test::kServerPort);
  answer();
  update();
  EXPECT_FALSE(client->session());
  EXPECT_EQ(host.inbox.size(), 1u);
  update();
  EXPECT_TRUE(client->session());
}

TEST_F(TrustedClient, MapStatusRepeatsEveryHalfSecondUntilTheServerAdmitsTheMap) {
  struct Case {
    const char* name;
    qp::MapOffer offer;
    std::string line;
  };
  const std::string artifact(64, 'b');
  // Both offers name the same artifact digest, as the expected lines show, so the mismatch in the
  // second row comes from another part of the offer.
  const Case cases[] = {
      {"the same map", client_test::map_offer(),
       "[network] client map status sent client=client-1 status=verified reason=none artifact=" + artifact},
      {"another map", client_test::map_offer('d'),
       "[network] client map status sent client=client-1 status=failed reason=hash-mismatch artifact=" + artifact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host empties the messages and sent packets of the former row, so the exact counts
    // below start at zero. The client is made again afterwards to belong to the same clean start.
    host = ClientHost();
    server.fields.map_admission = qp::MapAdmission::Pending;
    server.fields.assigned_player_id.reset();
    server.fields.map_offer = c.offer;
    make(default_setup());
    connect();
    auto statuses = host.controls_of<qp::ClientControlPacket::MapStatus>();
    ASSERT_EQ(statuses.size(), 1u) << "due at once in a new session";
    EXPECT_EQ(host.lines_starting("[network] client map status sent"), std::vector<std::string>{c.line});
    // The status echoes the digests of the server's offer even when the check failed, so the
    // server can tell which offer is being answered.
    const auto& body = std::get<qp::ClientControlPacket::MapStatus>(statuses[0].body);
    EXPECT_EQ(body.gameplay_digest, c.offer.fields().gameplay_digest);
    EXPECT_EQ(body.artifact_digest, c.offer.fields().artifact_digest);
    EXPECT_EQ(statuses[0].header.session_token, server.token);
    EXPECT_EQ(statuses[0].header.client_id.as_str(), "client-1");

    update(0.25f);
    EXPECT_EQ(host.controls_of<qp::ClientControlPacket::MapStatus>().size(), 1u);
    update(0.25f);
    EXPECT_EQ(host.controls_of<qp::ClientControlPacket::MapStatus>().size(), 2u);

    server.fields.map_admission = qp::MapAdmission::Admitted;
    server.fields.assigned_player_id = 0;
    // The nonce is unchanged, so this newer configuration updates the running session. The 2 s
    // that follow would have brought four more statuses; the first half step brings none, so the
    // configuration is taken before the status timer is judged.
    answer();
    updates(4, 0.5f);
    EXPECT_EQ(host.controls_of<qp::ClientControlPacket::MapStatus>().size(), 2u);
  }
}

TEST_F(TrustedClient, HeartbeatsLeaveEachSecondAndEveryPacketTakesTheNextSequence) {
  connect();
  EXPECT_TRUE(host.controls_of<qp::ClientControlPacket::Heartbeat>().empty());
  // Twelve quarter steps make 3 s and so three heartbeats; none left while connecting, because no
  // time had passed.
  updates(12, 0.25f);
  EXPECT_EQ(host.controls_of<qp::ClientControlPacket::Heartbeat>().size(), 3u);

  // Handshake, controls and inputs share one counter: strictly rising.
  std::vector<std::uint32_t> sequences;
  for (const auto& sent : host.sent) {
    // Each payload is tried with all three decoders, and one of another kind yields nothing. The
    // sequences are thus gathered in sending order whatever the mix of packets.
    if (auto hello = qp::TrustedHandshakePacketCodec::decode(sent.payload)) sequences.push_back(hello->sequence);
    if (auto control = qp::ClientControlPacketCodec::decode(sent.payload)) sequences.push_back(control->header.sequence);
    if (auto input = qp::InputPacketCodec::decode(sent.payload)) sequences.push_back(input->sequence);
  }
  ASSERT_GT(sequences.size(), 5u);
  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_GT(sequences[i], sequences[i - 1]) << "packet " << i;
  EXPECT_FALSE(host.inputs().empty());
  EXPECT_EQ(host.inputs().front().sequence, 2u) << "the first input is newer than the handshake's 1";
}

TEST_F(TrustedClient, ASeatHeldInPlayIsReclaimedWhenAReconnectFindsABotInIt) {
  connect();
  host.serve(server.lobby(sequence++, 1, client_test::lobby_state(1, qp::LobbyPhase::Playing)));
  update();
  // The reclaim is armed by the timeout itself, from the last lobby state before it: the match was
  // in play and seat 0, the client's own, was not listed among the bots.
  updates(10, 0.5f);
  EXPECT_EQ(count("[network-lobby] same-session control reclaim armed token=retained"), 1u);
  EXPECT_FALSE(client->session());

  // The same session resumes and a bot holds the seat.
  answer();
  update();
  host.serve(server.lobby(sequence++, 2, client_test::lobby_state(1, qp::LobbyPhase::Playing, {0})));
  update();
  EXPECT_EQ(count("[network-lobby] automatic reconnect control reclaim requested playerId=0 generation=1"), 1u);
  EXPECT_TRUE(client->reclaim_pending());
  // The first command left in the update that found the bot. Four quarter steps add those at 0.5 s
  // and 1 s, which makes three.
  updates(4, 0.25f);
  const auto commands = host.controls_of<qp::ClientControlPacket::LobbyCommand>();
  ASSERT_EQ(commands.size(), 3u) << "at once, then every 0.5 s";
  for (const auto& command : commands) {
    const auto& body = std::get<qp::ClientControlPacket::LobbyCommand>(command.body);
    EXPECT_EQ(body.ready, true);
    EXPECT_FALSE(body.preferred_team);
  }

  // A lobby state without a bot in the seat ends the request. Another second would have brought
  // two more commands, so an unchanged count shows that the repeats stopped.
  host.serve(server.lobby(sequence++, 3, client_test::lobby_state(1, qp::LobbyPhase::Playing)));
  update();
  EXPECT_FALSE(client->reclaim_pending());
  updates(4, 0.25f);
  EXPECT_EQ(host.controls_of<qp::ClientControlPacket::LobbyCommand>().size(), 3u) << "the seat is human again";
}

TEST_F(TrustedClient, NoReclaimWithoutAHumanSeatInPlayOrAfterANewSession) {
  struct Case {
    const char* name;
    qp::LobbyPhase phase;
    std::vector<std::uint8_t> bots_before;
    char token_after;
    bool armed;
  };
  // The first two rows resume the same session and must fail for want of arming. The last is armed
  // at the timeout, when the client cannot yet know the server's answer, and the new token then
  // cancels it.
  const Case cases[] = {
      {"the seat was in the lobby", qp::LobbyPhase::Lobby, {}, '1', false},
      {"a bot already held it", qp::LobbyPhase::Playing, {0}, '1', false},
      {"the server made a new session", qp::LobbyPhase::Playing, {}, '2', true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = ClientHost();
    // The script outlives each row, so its token is put back before the new client connects.
    server.token = client_test::session_token('1');
    make(default_setup());
    connect();
    host.serve(server.lobby(sequence++, 1, client_test::lobby_state(1, c.phase, c.bots_before)));
    update();
    updates(10, 0.5f);
    EXPECT_EQ(count("[network-lobby] same-session control reclaim armed token=retained"), c.armed ? 1u : 0u);
    server.token = client_test::session_token(c.token_after);
    answer();
    update();
    host.serve(server.lobby(sequence++, 2, client_test::lobby_state(1, qp::LobbyPhase::Playing, {0})));
    update();
    EXPECT_TRUE(host.lines_starting("[network-lobby] automatic reconnect").empty());
    EXPECT_FALSE(client->reclaim_pending());
  }
}

TEST_F(TrustedClient, AWarmUpdateTakingReplicationAllocatesNothing) {
  connect();
  host.serve(server.lobby(sequence++, 1, client_test::lobby_state(1, qp::LobbyPhase::Playing)));
  host.serve(server.world(sequence++, 10, ships({0, 1})));
  // Taking one lobby state and one world frame first lets the client do its first-time allocations
  // before the counter is read.
  update(0.01f);
  ASSERT_EQ(client->receiver().world().published_frame()->tick(), 10);
  // Queued first: the host's own bookkeeping is not the client's.
  for (int tick = 11; tick < 21; ++tick) host.serve(server.world(sequence++, tick, ships({0, 1})));
  const std::size_t sent = host.sent.size();
  const auto before = qorv_testing::allocation_count();
  // The ten steps add only 0.01 s, so no timer falls due and no packet is built inside the counted
  // stretch. Ten queued frames are far below the 256 taken per update, so the first step can take
  // them all.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->update(host, 0.001f));
  EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
  EXPECT_EQ(client->receiver().world().published_frame()->tick(), 20);
  EXPECT_EQ(host.sent.size(), sent) << "nothing was due";
}

// The newest input frame the client sent.
qp::ControlState last_sent_controls(const ClientHost& host) {
  const auto inputs = host.inputs();
  // The empty case is answered first because back() on an empty vector is undefined. A packet can
  // hold several frames, of which the last is the newest.
  return inputs.empty() ? qp::ControlState{} : inputs.back().payload.frames().back().controls;
}

TEST_F(TrustedClient, AfterATimeoutThePilotStaysNeutralUntilItsControlsRestOnce) {
  // "rotation-weapons": every cycle step holds fire but step 7 (the last
  // quarter second of each two-second cycle), which is all zero.
  struct Case {
    const char* name;
    float reconnect_dt;  // the pilot at 3.625 s (step 6) or 3.75 s (step 7)
    std::vector<std::string> gate_lines;
  };
  const std::string prefix = "[input-diagnostic] event=pilot-gate state=";
  // The first line is written when the session is lost, with fire held in step 6. A pilot still
  // firing at the answer adds the waiting line; one already at rest goes straight to armed.
  const Case cases[] = {
      {"the pilot holds fire when the server answers",
       0.0f,
       {prefix + "network-authority-unavailable primaryHeld=true", prefix + "waiting-neutral primaryHeld=true",
        prefix + "armed primaryHeld=false"}},
      {"the pilot rests when the server answers",
       0.125f,
       {prefix + "network-authority-unavailable primaryHeld=true", prefix + "armed primaryHeld=false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = ClientHost();
    auto setup = default_setup();
    setup.pilot = hc::ScriptedPilotConfiguration{.seed = 2,
                                                 .weapon_policy = qorv_server::launch::HeadlessScriptedPilotWeaponPolicy::RotationWeapons};
    make(setup);
    connect();
    // 3.625 s is 1.625 s into the second cycle, and 1.625 / 0.25 = 6.5, so the pilot is in step 6
    // and fires.
    update(3.625f);
    EXPECT_TRUE(last_sent_controls(host).weapon.primary_fire) << "the gate is open";
    // Completes 5 s of silence. The pilot's own clock stays at 3.625 s, so the step given at the
    // reconnect decides whether it is found in step 6 or step 7.
    update(1.375f);
    ASSERT_FALSE(client->session()) << "5 s of silence";
    EXPECT_EQ(client->pilot_gate(), hc::PilotGate::Rearm);

    answer();
    update(c.reconnect_dt);
    const bool waiting = c.reconnect_dt == 0.0f;
    EXPECT_EQ(client->pilot_gate(), waiting ? hc::PilotGate::WaitingNeutral : hc::PilotGate::Open);
    // Held back, the pilot sends neutral flight and no fire, but its shot counter passes through
    // unchanged, so the counter does not jump when the gate opens.
    const auto gated = last_sent_controls(host);
    EXPECT_EQ(gated.flight, qorv_simulation::ShipFlightControl{});
    EXPECT_FALSE(gated.weapon.primary_fire);
    EXPECT_EQ(gated.fc_value, client->pilot()->controls().shot_counter);

    if (waiting) {
      update(0.125f);  // step 7: all zero
      EXPECT_EQ(client->pilot_gate(), hc::PilotGate::Open);
    }
    // From 3.75 s this reaches 4 s in both rows, the start of the third cycle, where fire is held
    // again and must now get through.
    update(0.25f);  // step 0 of the next cycle passes unchanged
    EXPECT_TRUE(last_sent_controls(host).weapon.primary_fire);
    EXPECT_EQ(host.lines_starting(prefix), c.gate_lines);
  }
}

TEST_F(TrustedClient, DetonationsArePresentedOncePerEvent) {
  connect();
  std::vector<qp::ReplicatedProjectileEvent> events(2);
  events[0].sequence = 7;
  events[0].identity = 1003;
  events[0].kind = qp::ReplicatedProjectileKind::KineticRocket;
  events[0].event_kind = qp::ProjectileEventKind::RocketDetonation;
  events[1].sequence = 8;
  events[1].identity = 4;
  events[1].event_kind = qp::ProjectileEventKind::Launch;
  events[1].tick = 40;
  // Runs the hand-filled fields through the type's own check, so the encoder is given only events
  // it accepts.
  for (auto& event : events) event = *qp::ReplicatedProjectileEvent::try_new(event);
  host.serve(server.projectile_events(sequence++, 42, events));
  // The packet has a new sequence, so the replication window lets it through; what prevents a
  // second line is the repeated event number 7. Event 8 is a launch and gives no detonation line.
  // The 42 in the expected line is the tick given to the first packet.
  host.serve(server.projectile_events(sequence++, 43, events));
  update();
  EXPECT_EQ(host.lines_starting("[network] presented projectile detonation"),
            std::vector<std::string>{"[network] presented projectile detonation event=7 projectile=1003 tick=42"});
}

TEST_F(TrustedClient, EliminationsAreAcknowledgedAtOnceAndWithEachHeartbeat) {
  connect();
  host.serve(server.eliminations(sequence++, 1, 1, 2));
  update();
  auto acks = host.controls_of<qp::ClientControlPacket::EliminationAcknowledgement>();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(std::get<qp::ClientControlPacket::EliminationAcknowledgement>(acks[0].body),
            (qp::ClientControlPacket::EliminationAcknowledgement{1, 2}));
  // Half a second after the first acknowledgement nothing repeats; the next half step completes
  // the second at which the heartbeat leaves and brings the acknowledgement again.
  update(0.5f);
  EXPECT_EQ(host.controls_of<qp::ClientControlPacket::EliminationAcknowledgement>().size(), 1u);
  update(0.5f);
  EXPECT_EQ(host.controls_of<qp::ClientControlPacket::EliminationAcknowledgement>().size(), 2u) << "with the heartbeat";
}

TEST_F(TrustedClient, DebugInputGoesOutOnlyForTheConnectedAdmittedServer) {
  struct Case {
    const char* name;
    std::string address;
    std::uint16_t port;
    std::string client_id;
    bool admitted;
    std::uint16_t tick_rate;
    bool sent;
  };
  const Case cases[] = {
      {"the client's own server", "127.0.0.1", 40000, "client-1", true, 30, true},
      {"another address", "127.0.0.2", 40000, "client-1", true, 30, false},
      {"another port", "127.0.0.1", 40001, "client-1", true, 30, false},
      {"port 0", "127.0.0.1", 0, "client-1", true, 30, false},
      {"another client id", "127.0.0.1", 40000, "client-2", true, 30, false},
      {"the map not admitted", "127.0.0.1", 40000, "client-1", false, 30, false},
      // Two steps of 1/120 s are less than one input period: the same
      // controls again start no frame.
      {"a step below one input period", "127.0.0.1", 40000, "client-1", true, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = ClientHost();
    server.fields.map_admission = c.admitted ? qp::MapAdmission::Admitted : qp::MapAdmission::Pending;
    server.fields.tick_rate = c.tick_rate;
    make(default_setup());
    EXPECT_FALSE(client->debug_submit_input(host, "127.0.0.1", 40000, "client-1", "fire")) << "no session yet";
    connect();
    // The first submission names the right server in every row, so it fails only where the map is
    // not admitted. It also puts the same controls in place, which leaves the second call to
    // depend on its target and on the time step.
    ASSERT_TRUE(client->debug_submit_input(host, "127.0.0.1", 40000, "client-1", "fire") == c.admitted);
    const std::size_t inputs = host.inputs().size();
    EXPECT_EQ(client->debug_submit_input(host, c.address, c.port, c.client_id, "fire"), c.sent);
    // Ties the returned value to the traffic: true means one more input packet was sent, false
    // means none.
    EXPECT_EQ(host.inputs().size(), inputs + (c.sent ? 1 : 0));
    // Looks at address and port alone, so it stays true in the rows with another client id, an
    // unadmitted map or a short step.
    EXPECT_EQ(client->is_server(c.address, c.port), c.address == "127.0.0.1" && c.port == 40000);
  }
}

// --- Against the real trusted-LAN lane, datagrams carried between two hosts ---

class TrustedClientOnTheLane : public ::testing::Test {
 protected:
  // Stands for the client's source port on the server's host; frame also uses it to pick out the
  // datagrams meant for the client.
  static constexpr std::uint16_t kClientPort = 50000;

  void SetUp() override {
    const auto& arena = qorv_runtime::testing::rift_crucible();
    auto created = qorv_runtime::QorvRuntime::create_authority(arena, qorv_runtime::testing::default_ship(),
                                                               {.players_per_team = 1});
    ASSERT_TRUE(created);
    runtime = std::move(*created);
    // The physical world has to be started before the ships are parked, because the next line
    // dereferences it.
    ASSERT_TRUE(runtime->start_physical_ship_world(server_host));
    ASSERT_TRUE(qorv_server::park_physical_ships(server_host, *runtime->physical_world()));
    auto offer = qorv_server::community_maps::preinstalled_map_offer(arena, arena.artifact_sha256);
    ASSERT_TRUE(offer);
    qorv_server::server_admission::ServerConfigurationPolicy policy{
        .map_offer = *offer,
        .players_per_team = 1,
        .server_name = *qp::ProtocolText<128>::try_new("Vortanis LAN War"),
        .phase = *qp::ProtocolText<32>::try_new("lobby"),
        .profile_key = std::nullopt};
    auto built = qorv_server::trusted_lan::TrustedLanServerRuntime::create(
        server_host, {.configuration = policy, .join_port = client_test::kServerPort, .maximum_sessions = 4});
    ASSERT_TRUE(built);
    lane.emplace(std::move(*built));
    auto setup = default_setup();
    // The client expects the very offer the lane was configured with, so its map check can
    // succeed. The default offer belongs to the scripted server.
    setup.expected_map = *offer;
    auto made = hc::TrustedHeadlessClient::try_new(client_host, setup);
    ASSERT_TRUE(made);
    client = std::move(*made);
  }

  // One frame of each side, the datagrams of each carried to the other.
  void frame(float dt) {
    // The client goes first, so its packets reach the server within the same frame, while the
    // server's replies wait for the client's next one. A round trip therefore spans two frames.
    const auto updated = client->update(client_host, dt);
    ASSERT_TRUE(updated) << hc::message(updated.error());
    for (const auto& sent : client_host.sent) server_host.queue(sent.payload, kClientPort);
    // Both lists are emptied once carried over; otherwise the next frame would deliver the same
    // datagrams again.
    client_host.sent.clear();
    ASSERT_TRUE(lane->update_with_rotation(server_host, *runtime, nullptr, nullptr, dt));
    for (const auto& sent : server_host.sent) {
      if (sent.port == kClientPort) client_host.serve(sent.payload);
    }
    server_host.sent.clear();
  }

  // Members are destroyed in reverse order, so the client, the lane and the runtime are gone
  // before the two hosts.
  server_test::LaneHost server_host;
  ClientHost client_host;
  std::unique_ptr<qorv_runtime::QorvRuntime> runtime;
  std::optional<qorv_server::trusted_lan::TrustedLanServerRuntime> lane;
  std::unique_ptr<hc::TrustedHeadlessClient> client;
};

TEST_F(TrustedClientOnTheLane, TheClientJoinsVerifiesTheMapAndItsInputsAreTaken) {
  // Sixty frames of 1/30 s make 2 s, enough for the handshake, the map check and a run of inputs.
  // No update follows, so the reference to the session's fields below stays valid.
  for (int i = 0; i < 60; ++i) frame(1.0f / 30.0f);
  ASSERT_TRUE(client->session());
  const auto& fields = client->session()->fields();
  EXPECT_EQ(fields.map_admission, qp::MapAdmission::Admitted);
  ASSERT_TRUE(fields.assigned_player_id);
  // Unadmitted, the client would repeat its status every half second, so a single line over 2 s
  // shows that the admission came back before the first repeat.
  EXPECT_EQ(client_host.lines_starting("[network] client map status sent client=client-1 status=verified").size(), 1u);
  EXPECT_EQ(client_host.lines_starting("[network] client connected id=client-1").size(), 1u);
  EXPECT_EQ(client_host.lines_starting("[network] client lobby stream active").size(), 1u);
  EXPECT_TRUE(server_host.logged("[network] map admitted client=client-1 arena=" +
                                 std::string(fields.map_offer->fields().arena_id.as_str()) + " artifact=" +
                                 std::string(fields.map_offer->fields().artifact_digest.as_str()) + " gameplay=" +
                                 std::string(fields.map_offer->fields().gameplay_digest.as_str())));
  const auto server_lines = server_host.messages();
  EXPECT_EQ(std::ranges::count_if(server_lines,
                                  [](const std::string& line) {
                                    return line.starts_with("[network] authoritative input stream active client=client-1");
                                  }),
            1);
  // Inputs and controls share one counter, so zero here shows that the real server accepts their
  // mixed order and not only the test's own decoders.
  EXPECT_EQ(lane->ingress.stale, 0u) << "no input or control packet of the client was judged old";
  EXPECT_GT(lane->ingress.accepted, 30u);
}

}  // namespace
}  // namespace trusted_client_test
