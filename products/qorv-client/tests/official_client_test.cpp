// The official client over a scripted transport and a test server that
// answers with real proofs, keys and sealed packets: the hello schedule and
// its budget, challenges, the bootstrap, configurations, silence and the
// reconnect, resets, the per-frame sends, tampered traffic, and the secrets
// left behind on every way out.
#include "qorv_client/network/official.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qorv_client/network/network.h"
#include "qorv_client_network/replication/receiver.h"
#include "qorv_testing/freed_memory_scan.h"
#include "support/official_server.h"

namespace official_client_test {
namespace {

using namespace client_test;
namespace net = qorv_client::network;
namespace cn = qorv_client_network;
using client_network_test::kToken;
using ControlPacket = qp::ClientControlPacket;

constexpr float kFrame = 1.0f / 64.0f;  // exact in binary, so schedules land on whole seconds
// The numbers follow from the hello schedule: waits of 1, 2 and 4 seconds after the first hello
// and a last one of 8 make 15000 ms. Four hellos went out and none was answered, and silence is 0
// because no session existed to fall silent.
const std::string kFailedBootstrapLine =
    "[network-recovery] state=failed phase=secure-bootstrap code=secure-bootstrap-timeout attempts=4 "
    "outboundPackets=4 inboundPackets=0 elapsedMs=15000 silenceMs=0";

// Body cannot be deduced from the argument, so callers name it, as in
// `of_kind<ControlPacket::Heartbeat>(...)`. The matches are copies in their original order, so
// they outlive a temporary passed in.
template <typename Body>
std::vector<ControlPacket> of_kind(const std::vector<ControlPacket>& controls) {
  std::vector<ControlPacket> found;
  for (const auto& control : controls) {
    if (std::holds_alternative<Body>(control.body)) found.push_back(control);
  }
  return found;
}

// Tries the control codec first and the input codec second, and gives nullopt when neither decodes
// the bytes. Both kinds return the same sort of number because the client draws them from one
// counter.
std::optional<std::uint32_t> message_sequence(const Bytes& plaintext) {
  if (const auto control = qp::ClientControlPacketCodec::decode(plaintext)) return control->header.sequence;
  if (const auto input = qp::InputPacketCodec::decode(plaintext)) return input->sequence;
  return std::nullopt;
}

// The "sequence" of every control and input packet among `plaintexts`.
std::vector<std::uint32_t> sequences(const std::vector<Bytes>& plaintexts) {
  std::vector<std::uint32_t> found;
  for (const Bytes& plaintext : plaintexts) {
    // A plaintext of neither kind is left out without a trace, so a check for gaps over the result
    // says nothing about such packets.
    if (const auto control = message_sequence(plaintext)) found.push_back(*control);
  }
  return found;
}

// Each test drives one client by hand: queue a server datagram on the host, call update, then look
// at the client's state, the event queue and what the host was asked to send. Time moves only by
// the delta given to update, so `update(0.0f)` handles waiting datagrams without running the
// timers on.
class OfficialClient : public ::testing::Test {
 protected:
  void SetUp() override { make(std::nullopt); }
  // The client is retired while the host it needs is still there, and the server gives up its own
  // keys next. The reports are read last, since a secret still held by either side would not have
  // been retired yet.
  void TearDown() override {
    if (client) client->retire_state(host);
    client.reset();
    server.retire();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  // Replaces the client but keeps the host, the server and the event queue, so datagrams and log
  // lines of an earlier client remain in `host`. The old client must be retired before the
  // assignment destroys it. The 7 and 9 come back as `first` and `second` of the official status.
  void make(std::optional<qp::ShipCatalogueIdentity> catalogue) {
    if (client) client->retire_state(host);
    const auto endpoint = *host_api::DatagramEndpoint::try_new("10.0.0.2", 47070);
    auto made = net::OfficialRenderedClient::try_new(host, endpoint, qp::RequestedSession::try_new("pilot"), kTicket,
                                                     kPacketKey, 7, 9, catalogue);
    ASSERT_TRUE(made);
    client = std::move(*made);
  }

  // A failed update is recorded without stopping the test, and the caller gets an empty
  // FrameResult in its place.
  net::OfficialRenderedClient::FrameResult update(float delta = kFrame, const net::RenderedNetworkCommands& commands = {}) {
    const auto result = client->update(host, events, commands, delta);
    EXPECT_TRUE(result) << (result ? "" : net::error_text(result.error()));
    return result.value_or(net::OfficialRenderedClient::FrameResult{});
  }
  // Needs at least one hello among the sent datagrams, so an update that sends one has to come
  // first.
  qp::OfficialHandshakeMessage last_hello() const { return OfficialTestServer::hellos(host).back(); }
  // A position in the host's list of sent datagrams. Passed as `from`, it limits a search to what
  // was sent later; two equal marks mean that nothing was sent in between.
  std::size_t mark() const { return host.sent.size(); }

  // A first bootstrap answered with `fields` (the hello's nonce filled in).
  void establish(const std::function<void(qp::ServerConfigFields&)>& adjust = {}) {
    // The hello has to leave first because the reply must carry its nonce. `adjust` then changes
    // the fields before they are sealed, and the second update takes the reply in. Clearing the
    // events at the end drops the bootstrap's Configuration event, so tests count only their own.
    update(0.0f);
    const auto hello = last_hello();
    auto fields = OfficialTestServer::fields_for(hello);
    if (adjust) adjust(fields);
    host.queue(server.bootstrap(hello, fields));
    update(0.0f);
    ASSERT_EQ(client->state(), net::OfficialClientState::Established);
    events.clear();
  }
  // Passed to `establish` as its adjustment. The player id is the one that appears as `player=3`
  // in the first-heartbeat line, next to `mapAdmitted=true`.
  static void admitted(qp::ServerConfigFields& fields) {
    fields.map_admission = qp::MapAdmission::Admitted;
    fields.assigned_player_id = 3;
  }

  // Members are destroyed in reverse order, so the client goes before the events, server and host
  // it works with, and the watch goes last.
  session_test::UnretiredSecretWatch watch;
  OfficialClientHost host;
  OfficialTestServer server;
  cn::RenderedNetworkEventQueue events;
  std::unique_ptr<net::OfficialRenderedClient> client;
};

TEST_F(OfficialClient, HellosLeaveAtZeroOneThreeSevenAndTheBudgetEndsAtFifteen) {
  std::vector<float> sent_at;
  float now = 0.0f;
  update(0.0f);
  sent_at.push_back(now);
  // The limit of 20 seconds only ends the loop if the client never fails; normally the break
  // leaves `now` at the moment of failure. Steps of 0.25 add up exactly in binary, which is why
  // the times below can be compared with ==.
  while (now < 20.0f) {
    const std::size_t from = mark();
    update(0.25f);
    now += 0.25f;
    if (mark() > from) sent_at.push_back(now);
    if (client->state() == net::OfficialClientState::Failed) break;
  }
  EXPECT_EQ(sent_at, (std::vector<float>{0.0f, 1.0f, 3.0f, 7.0f}));
  EXPECT_EQ(now, 15.0f);
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0].category, "network-recovery");
  EXPECT_EQ(host.lines[0].text, kFailedBootstrapLine);

  const auto hellos = OfficialTestServer::hellos(host);
  ASSERT_EQ(hellos.size(), 4u);
  for (const auto& hello : hellos) {
    // A resent hello repeats sequence 1 and takes no new number. The first sealed message after
    // the bootstrap relies on this, as it must follow the hello directly.
    EXPECT_EQ(hello.sequence, 1u);
    EXPECT_EQ(hello.identity.kind(), qp::HandshakeIdentity::Kind::AdmissionTicket);
    EXPECT_EQ(hello.identity.as_str(), kTicket);
    EXPECT_EQ(hello.requested_session->as_str(), "pilot");
    EXPECT_EQ(hello.build_id.as_str(), "qorv-alpha-0.1.7-p18");
    EXPECT_EQ(hello.protocol_version, 19);
    EXPECT_FALSE(hello.address_cookie);
    EXPECT_FALSE(hello.ship_catalogue);
    EXPECT_EQ(hello.nonce, hellos[0].nonce) << "one attempt, one nonce";
  }

  const auto health = client->health();
  ASSERT_TRUE(health.official_status);
  EXPECT_EQ(health.official_status->first, 7u);
  EXPECT_EQ(health.official_status->second, 9u);
  EXPECT_EQ(health.official_status->failure_code, "secure-bootstrap-timeout");
  EXPECT_EQ(health.official_status->attempts, 4u);
  EXPECT_EQ(health.official_status->elapsed_milliseconds, 15000u);
  // The phase reads 0 for a bootstrap that timed out, 1 for a lost session whose reconnect timed
  // out, and 2 where nothing has failed.
  EXPECT_EQ(health.official_status->failed_phase, 0u);
  // The link state stays at connecting after the failure, because no session was ever established.
  // The failure shows in the failure code and phase instead.
  EXPECT_EQ(health.link_state, net::link_state::kConnecting);
  EXPECT_FALSE(client->pending()) << "the attempt's secrets went with it";

  // A failed client only drains what arrives.
  host.queue(server.challenge(hellos[0]));
  // The queued challenge is a proper answer to the first hello and would draw a cookie hello from
  // a bootstrapping client, so the unchanged mark comes from the Failed state alone.
  const std::size_t from = mark();
  update(10.0f);
  EXPECT_EQ(mark(), from);
  EXPECT_TRUE(host.inbox.empty());
  EXPECT_EQ(host.lines.size(), 1u) << "the failure is logged once";
}

// The three refused challenges and the good one take 0.125 s each, 0.5 s together. That stays
// below the 1 s at which the second hello is due, so a hello seen here can only be an answer to a
// challenge.
TEST_F(OfficialClient, AValidChallengeSendsTheCookieAtOnceWithoutCountingAnAttempt) {
  update(0.0f);
  const auto hello = last_hello();
  auto other = hello;
  other.nonce = *qp::HandshakeNonce::try_new(client_network_test::kNonce);
  Bytes not_hex = server.challenge(hello);
  // The cookie is found inside the encoded datagram and its first character is overwritten there,
  // since 'g' is no hexadecimal digit. The assertion guards the write against a cookie that was
  // not found.
  const auto at = std::search(not_hex.begin(), not_hex.end(), kCookie.begin(), kCookie.end());
  ASSERT_NE(at, not_hex.end());
  *at = 'g';
  const std::vector<std::pair<std::string, Bytes>> refused = {
      {"wrong nonce", server.challenge(other)},
      {"cookie not hexadecimal", not_hex},
      {"proof under another key", server.challenge(hello, kCookie, true)},
  };
  for (const auto& [name, datagram] : refused) {
    SCOPED_TRACE(name);
    const std::size_t from = mark();
    host.queue(datagram);
    update(0.125f);
    EXPECT_EQ(mark(), from) << "no hello before the schedule";
    // A refused challenge leaves the pending attempt as it was: no cookie stored and still in
    // phase 0, so a good challenge can be accepted later.
    EXPECT_FALSE(client->pending()->attempt.holds_cookie());
    EXPECT_EQ(client->pending()->phase, 0u);
  }
  EXPECT_EQ(client->recovery().attempts(), 1u);

  const std::size_t from = mark();
  host.queue(server.challenge(hello));
  update(0.125f);
  const auto answered = OfficialTestServer::hellos(host, from);
  ASSERT_EQ(answered.size(), 1u) << "the cookie leaves in the same update";
  ASSERT_TRUE(answered[0].address_cookie);
  EXPECT_EQ(answered[0].address_cookie->as_str(), kCookie);
  EXPECT_EQ(answered[0].nonce, hello.nonce);
  EXPECT_EQ(client->recovery().attempts(), 1u) << "an answered challenge is not an attempt";
  // The packet count and the attempt count part here: the first hello and the cookie hello are two
  // packets but one attempt.
  EXPECT_EQ(client->recovery().outbound_packets(), 2u);
  EXPECT_EQ(client->resend_seconds(), 1.0f);
}

TEST_F(OfficialClient, TheBootstrapReplyEstablishesAndTheFirstMessageFollowsTheHello) {
  update(0.0f);
  const auto hello = last_hello();
  auto fields = OfficialTestServer::fields_for(hello);
  admitted(fields);

  // A reply to another handshake is ignored and the attempt goes on.
  auto foreign = fields;
  // Only the nonce inside the configuration differs; the reply is otherwise built for this
  // client's own hello. The nonce check must therefore refuse it without ending the attempt, or
  // the good reply below would come too late.
  foreign.nonce = *qp::HandshakeNonce::try_new(client_network_test::kNonce);
  host.queue(server.bootstrap(hello, foreign));
  update(0.0f);
  EXPECT_EQ(client->state(), net::OfficialClientState::Bootstrapping);
  EXPECT_TRUE(events.empty());

  const std::size_t from = mark();
  host.queue(server.bootstrap(hello, fields));
  update(0.0f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Established);
  EXPECT_EQ(client->established_sessions(), 1u);
  EXPECT_FALSE(client->pending());
  ASSERT_EQ(events.size(), 1u);
  const auto event = events.pop_front();
  EXPECT_EQ(event->kind, cn::RenderedNetworkEventKind::Configuration);
  // The event carries the configuration in its encoded form, so it is compared with a fresh
  // encoding of the same fields.
  const auto encoded = qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields));
  EXPECT_EQ(event->payload, Bytes(encoded->bytes().begin(), encoded->bytes().end()));
  EXPECT_EQ(client->health().link_state, net::link_state::kConnected);
  EXPECT_EQ(client->health().official_status->failed_phase, 2u);

  // 128 frames of 1/64 s are two seconds, which gives the two heartbeats expected below at one a
  // second.
  for (int frame = 0; frame < 64 * 2; ++frame) update();
  const auto sent = sequences(server.opened(host, from));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), hello.sequence + 1) << "the server's last seen is the hello's";
  // Control and input packets are numbered by one counter, so together they must rise by one
  // without a gap.
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], sent[i - 1] + 1);
  const auto heartbeats = of_kind<ControlPacket::Heartbeat>(server.controls(host, from));
  ASSERT_EQ(heartbeats.size(), 2u);
  EXPECT_EQ(heartbeats[0].header.session_token.as_str(), kToken);
  // Two heartbeats went out but one line was written: only the first of a session is logged.
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_EQ(host.lines[0].category, "network-liveness");
  EXPECT_EQ(host.lines[0].text,
            "[network-liveness] client first-heartbeat client=client-1 player=3 generation=1 mapAdmitted=true");
}

// The two catalogues must agree both in being present and in their bytes. A mismatch ends the
// client for good, as Ended with a reset reason and not as Failed, so it does not try again.
TEST_F(OfficialClient, AShipCatalogueMismatchEndsWithBuildMismatch) {
  const qp::ShipCatalogueIdentity ours{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const qp::ShipCatalogueIdentity theirs{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  struct Case {
    const char* name;
    std::optional<qp::ShipCatalogueIdentity> client;
    std::optional<qp::ShipCatalogueIdentity> reply;
  };
  const Case cases[] = {{"the client has one, the reply none", ours, std::nullopt},
                        {"the reply has one, the client none", std::nullopt, theirs},
                        {"different bytes", ours, theirs}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.client);
    update(0.0f);
    const auto hello = last_hello();
    EXPECT_EQ(hello.ship_catalogue, c.client);
    auto fields = OfficialTestServer::fields_for(hello);
    fields.ship_catalogue = c.reply;
    host.queue(server.bootstrap(hello, fields));
    update(0.0f);
    EXPECT_EQ(client->state(), net::OfficialClientState::Ended);
    EXPECT_EQ(client->reset_reason(), "BUILD_MISMATCH");
    EXPECT_EQ(client->health().reset_reason, "BUILD_MISMATCH");
    EXPECT_FALSE(client->pending());
    const std::size_t from = mark();
    // Thirty seconds is twice the bootstrap budget, so any resend or timeout still running would
    // show.
    update(30.0f);
    EXPECT_EQ(mark(), from) << "an ended client sends nothing more";
  }
}

// The fourth argument to update gives the link seconds apart from the frame time. Four calls make
// 4 link seconds but only 0.4 s of frame time, so four heartbeats prove which of them drives the
// timer. The fifth call brings the silence to 5 seconds.
TEST_F(OfficialClient, TheTimersFollowTheLinkSecondsAndTheInputTheFrameTime) {
  establish(admitted);
  const std::size_t from = mark();
  net::RenderedNetworkCommands commands;
  for (int second = 0; second < 4; ++second) {
    const auto result = client->update(host, events, commands, 0.1f, 1.0f);
    ASSERT_TRUE(result);
  }
  EXPECT_EQ(of_kind<ControlPacket::Heartbeat>(server.controls(host, from)).size(), 4u);
  EXPECT_EQ(client->state(), net::OfficialClientState::Established);
  ASSERT_TRUE(client->update(host, events, commands, 0.1f, 1.0f));
  EXPECT_NE(client->state(), net::OfficialClientState::Established) << "five seconds of silence";
}

TEST_F(OfficialClient, SilenceReconnectsWithTheTokenAfterTheLastUsedSequence) {
  establish(admitted);
  for (int frame = 0; frame < 64; ++frame) update();  // one heartbeat

  std::size_t from = mark();
  // The 64 frames above already make one second without a word from the server, so the count
  // starts at 1.0. Sixteen steps of 0.25 then reach the limit of 5.0.
  float silent = 1.0f;
  while (client->state() == net::OfficialClientState::Established) {
    update(0.25f);
    silent += 0.25f;
  }
  EXPECT_EQ(silent, 5.0f);
  EXPECT_EQ(client->state(), net::OfficialClientState::Reconnecting);
  EXPECT_EQ(client->health().link_state, net::link_state::kReconnecting);
  const auto hellos = OfficialTestServer::hellos(host, from);
  ASSERT_EQ(hellos.size(), 1u) << "the reconnect hello leaves in the same update";
  EXPECT_EQ(hellos[0].identity.kind(), qp::HandshakeIdentity::Kind::ReconnectToken);
  EXPECT_EQ(hellos[0].identity.as_str(), kToken);
  // Opened from the very first datagram, so the last entry is the highest number the lost session
  // used, whether a heartbeat or an input packet took it.
  const auto used = sequences(server.opened(host));
  ASSERT_FALSE(used.empty());
  EXPECT_EQ(hellos[0].sequence, used.back() + 1) << "the reconnect hello follows the last message used";

  // The server answers under the lost session's replacement bootstrap key.
  server.expect_reconnect();
  auto fields = OfficialTestServer::fields_for(hellos[0], 7);
  admitted(fields);
  from = mark();
  host.queue(server.bootstrap(hellos[0], fields));
  update(0.0f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Established);
  EXPECT_EQ(client->established_sessions(), 2u);
  for (int frame = 0; frame < 64; ++frame) update();
  const auto after = sequences(server.opened(host, from));
  ASSERT_FALSE(after.empty());
  // The count runs on across the change of session: last old message, reconnect hello, first new
  // message, each one higher than the one before.
  EXPECT_EQ(after.front(), hellos[0].sequence + 1);
  // The new session logs a first heartbeat of its own, and the generation has gone from 1 to 2.
  EXPECT_NE(host.lines.back().text.find("generation=2"), std::string::npos);
}

// Twenty steps of 0.25 s use up the 5 seconds of silence, and the reconnect then has a fresh
// budget of 15. So elapsedMs is 15000 while silenceMs keeps running from the last server packet to
// 20000. The packet counts cover the reconnect alone, not the heartbeats before it.
TEST_F(OfficialClient, AnUnansweredReconnectFailsWithTheSilenceCounted) {
  establish(admitted);
  for (int frame = 0; frame < 20; ++frame) update(0.25f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Reconnecting);
  while (client->state() == net::OfficialClientState::Reconnecting) update(0.25f);
  EXPECT_EQ(client->state(), net::OfficialClientState::Failed);
  EXPECT_EQ(host.lines.back().text,
            "[network-recovery] state=failed phase=post-bootstrap-traffic code=post-bootstrap-traffic-loss "
            "attempts=4 outboundPackets=4 inboundPackets=0 elapsedMs=15000 silenceMs=20000");
  EXPECT_EQ(client->health().official_status->failed_phase, 1u);
}

TEST_F(OfficialClient, ConfigurationUpdatesKeepTheirOrderAndANewEpochStartsReplicationAgain) {
  // Starting at 5 makes 4 the older configuration and 5 the equal one. The cases numbered 6 are
  // new enough by number and are refused for their token, nonce or catalogue.
  establish([](qp::ServerConfigFields& f) { f.sequence = 5; });
  auto fields = OfficialTestServer::fields_for(OfficialTestServer::hellos(host).back(), 5);
  // Works on a copy of the base fields, so one case's change does not leak into the next.
  const auto queue_config = [&](std::uint32_t sequence, const std::function<void(qp::ServerConfigFields&)>& adjust) {
    auto next = fields;
    next.sequence = sequence;
    if (adjust) adjust(next);
    host.queue(server.sealed_config(next));
  };
  const std::vector<std::pair<std::string, std::function<void()>>> ignored = {
      {"older", [&] { queue_config(4, {}); }},
      {"equal", [&] { queue_config(5, {}); }},
      {"another token", [&] { queue_config(6, [](auto& f) { f.session_token = client_network_test::token(client_network_test::kOtherToken); }); }},
      {"another nonce", [&] { queue_config(6, [](auto& f) { f.nonce = *qp::HandshakeNonce::try_new(client_network_test::kNonce); }); }},
      {"another catalogue", [&] { queue_config(6, [](auto& f) { f.ship_catalogue = qp::ShipCatalogueIdentity{}; }); }},
  };
  for (const auto& [name, queue] : ignored) {
    SCOPED_TRACE(name);
    queue();
    update();
    EXPECT_TRUE(events.empty());
  }

  // Replication of the current epoch, and a lobby choice stored for later.
  host.queue(server.sealed(client_network_test::world_frame(40, 100, client_network_test::ships({1}))));
  update();
  ASSERT_EQ(events.size(), 1u);
  events.clear();
  ASSERT_TRUE(client->receiver().world().published_frame().has_value());
  net::RenderedNetworkCommands choose;
  // The ready command leaves at once and starts the spacing between lobby packets. The ship choice
  // comes one frame later, 1/64 s, so it has to be stored, which gives the new epoch something to
  // discard.
  choose.ready = true;
  update(kFrame, choose);  // leaves at once
  choose.preferred_ship_frame = *veva_varu::InlineText<33>::from_str("lancer");
  update(kFrame, choose);  // stored behind the spacing
  ASSERT_TRUE(client->session()->preferred_ship_frame);

  // Number 6 is still accepted here although three refused configurations carried it: a refused
  // one must not move the last sequence on.
  queue_config(6, [](auto& f) { f.elimination_epoch = 2; });
  update();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.pop_front()->kind, cn::RenderedNetworkEventKind::Configuration);
  EXPECT_FALSE(client->receiver().world().published_frame().has_value()) << "a new epoch resets the receiver";
  EXPECT_FALSE(client->session()->preferred_ship_frame);
  EXPECT_FALSE(client->session()->ready);
  EXPECT_EQ(client->session()->config.fields().elimination_epoch, 2);

  // The old epoch's replication is refused; the keys are the same.
  host.queue(server.sealed(client_network_test::world_frame(39, 101, client_network_test::ships({1}))));
  // 39 lies behind the 40 delivered before the epoch changed and 41 lies ahead of it. One event
  // for the two shows that the replay floor outlives the receiver's reset, as it must while the
  // keys stay the same.
  host.queue(server.sealed(client_network_test::world_frame(41, 102, client_network_test::ships({1}))));
  const std::size_t from = mark();
  for (int frame = 0; frame < 64; ++frame) update();
  ASSERT_EQ(events.size(), 1u);
  // One second is well past the spacing, so a stored choice that had survived the new epoch would
  // have left by now.
  EXPECT_EQ(of_kind<ControlPacket::LobbyCommand>(server.controls(host, from)).size(), 0u);
  EXPECT_EQ(of_kind<ControlPacket::Heartbeat>(server.controls(host, from)).size(), 1u);
}

// The server numbers configurations, replication packets and elimination
// packets with three counters: one far ahead refuses nothing of the others.
TEST_F(OfficialClient, TheServersThreeCountersAreJudgedApart) {
  using namespace client_network_test;
  establish([](qp::ServerConfigFields& f) {
    admitted(f);
    f.elimination_epoch = 4;
  });
  auto fields = OfficialTestServer::fields_for(OfficialTestServer::hellos(host).back(), 3);
  admitted(fields);
  // The epoch has to equal the established one. A different one would reset the receiver and with
  // it the elimination acknowledgement checked below.
  fields.elimination_epoch = 4;
  // Replication number 500 is queued first, so under a shared counter the elimination packet 1 and
  // the configuration 3 behind it would both be stale.
  host.queue(server.sealed(world_frame(500, 100, ships({1}))));
  host.queue(server.sealed(elimination_packet(1, elimination_frame(4, 1, 1))));
  host.queue(server.sealed_config(fields));
  update();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(client->session()->last_config_sequence, 3u);
  EXPECT_EQ(client->receiver().eliminations().acknowledged_sequence(), 1);
}

TEST_F(OfficialClient, OnlyAnAuthenticatedResetEndsTheReconnect) {
  establish(admitted);
  for (int frame = 0; frame < 20; ++frame) update(0.25f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Reconnecting);
  const auto hello = last_hello();
  // From here the server makes its proofs for the reconnecting client, under the lost session's
  // replacement key. Without this the last reset would be ignored like the others.
  server.expect_reconnect();
  using Reason = qp::SessionResetReason;
  using Hint = qp::SessionRecoveryHint;
  // The nonce is the right one, so the missing proof is the only ground for refusal.
  qp::SessionResetPacket unproved{.sequence = 1, .nonce = hello.nonce, .reason = Reason::ServerFull};
  const std::vector<std::pair<std::string, Bytes>> ignored = {
      {"forged proof", server.reset(hello.nonce, Reason::JoinTicketRejected, Hint::OperatorReconnectLeaseActive, true)},
      {"no proof", client_network_test::bytes_of(*qp::SessionResetPacketCodec::encode(unproved))},
      {"another nonce",
       server.reset(*qp::HandshakeNonce::try_new(client_network_test::kNonce), Reason::JoinTicketRejected,
                    Hint::OperatorReconnectLeaseActive)},
  };
  for (const auto& [name, datagram] : ignored) {
    SCOPED_TRACE(name);
    host.queue(datagram);
    update(0.0f);
    EXPECT_EQ(client->state(), net::OfficialClientState::Reconnecting);
    EXPECT_FALSE(client->reset_reason());
  }
  host.queue(server.reset(hello.nonce, Reason::JoinTicketRejected, Hint::OperatorReconnectLeaseActive));
  update(0.0f);
  EXPECT_EQ(client->state(), net::OfficialClientState::Ended);
  // The text comes from the recovery hint; the reason sent with it was JoinTicketRejected.
  EXPECT_EQ(client->reset_reason(), "OPERATOR_RECONNECT_LEASE_ACTIVE");
  const auto health = client->health();
  // The link state does not change when a reset ends the reconnect. A reader has to look at the
  // reset reason to tell an ended client from one still trying.
  EXPECT_EQ(health.link_state, net::link_state::kReconnecting);
  EXPECT_EQ(health.reset_reason, "OPERATOR_RECONNECT_LEASE_ACTIVE");
  EXPECT_EQ(health.official_status->failed_phase, 2u) << "an ending is not a failure";
  EXPECT_FALSE(client->pending());
}

TEST_F(OfficialClient, CountersStopAt999AndTimesAt300Seconds) {
  update(0.0f);
  const auto hello = last_hello();
  // Datagrams that decode to nothing still count as inbound, so 1100 of them run past the limit of
  // 999. Updating until the inbox is empty keeps the result independent of how many one update
  // takes.
  for (int i = 0; i < 1100; ++i) host.queue(Bytes{0x9f, 0xff});
  while (!host.inbox.empty()) update(0.0f);
  EXPECT_EQ(client->recovery().inbound_packets(), 999u);
  // Each good challenge is answered at once, so 1000 of them and the first hello make 1001
  // packets, counted as 999. The attempts stay at 1 throughout.
  for (int i = 0; i < 1000; ++i) {
    host.queue(server.challenge(hello));
    update(0.0f);
  }
  EXPECT_EQ(client->recovery().outbound_packets(), 999u);
  EXPECT_EQ(client->recovery().attempts(), 1u);
  while (client->state() == net::OfficialClientState::Bootstrapping) update(1000.0f);
  const auto status = *client->health().official_status;
  // A single step of 1000 s would be 1000000 ms, so the reported 300000 is the cap and not the
  // time that passed.
  EXPECT_EQ(status.elapsed_milliseconds, 300000u);
  EXPECT_EQ(status.outbound_packets, 999u);
  EXPECT_EQ(status.inbound_packets, 999u);

  make(std::nullopt);
  establish(admitted);
  // One large step is enough to lose the session, as it passes the 5 seconds of silence in one go.
  update(1000.0f);
  ASSERT_EQ(client->state(), net::OfficialClientState::Reconnecting);
  while (client->state() == net::OfficialClientState::Reconnecting) update(1000.0f);
  EXPECT_EQ(client->health().official_status->silence_milliseconds, 300000u);
  EXPECT_EQ(client->health().official_status->elapsed_milliseconds, 300000u);
}

TEST_F(OfficialClient, ShipFrameChoicesWithinHalfASecondLeaveAsOnePacket) {
  establish(admitted);
  const std::size_t from = mark();
  const char* choices[] = {"alpha", "bravo", "charlie", "delta"};
  // "alpha" leaves in the first update. The others arrive 0.1, 0.2 and 0.3 s later, inside the
  // half-second spacing, and each overwrites the one waiting.
  for (const char* choice : choices) {
    net::RenderedNetworkCommands commands;
    commands.preferred_ship_frame = *veva_varu::InlineText<33>::from_str(choice);
    update(0.1f, commands);
  }
  EXPECT_EQ(client->session()->preferred_ship_frame->as_str(), "delta") << "the newest choice waits";
  // Four more steps reach 0.7 s after "alpha", past the spacing with room for rounding in 0.1f.
  // The waiting choice leaves once and is then cleared from the session.
  for (int frame = 0; frame < 4; ++frame) update(0.1f);
  const auto lobby = of_kind<ControlPacket::LobbyCommand>(server.controls(host, from));
  ASSERT_EQ(lobby.size(), 2u) << "the first at once, the other three as one";
  EXPECT_TRUE(std::get<ControlPacket::LobbyCommand>(lobby[1].body).preferred_ship_frame);
  EXPECT_FALSE(client->session()->preferred_ship_frame);
}

TEST_F(OfficialClient, EliminationAcknowledgementsFollowNewsOrTheHeartbeat) {
  using namespace client_network_test;
  establish([](qp::ServerConfigFields& f) {
    admitted(f);
    f.elimination_epoch = 4;
  });
  // Packet number 10 carries eliminations 1 to 2 of epoch 4. The acknowledgement names the last
  // elimination, 2, and not the packet number.
  host.queue(server.sealed(elimination_packet(10, elimination_frame(4, 1, 2))));
  std::vector<ControlPacket::EliminationAcknowledgement> acks;
  for (int frame = 0; frame < 64 * 3; ++frame) {
    // Frame 96 is at 1.5 s, between two heartbeats, so the news has to bring its own
    // acknowledgement.
    if (frame == 96) host.queue(server.sealed(elimination_packet(11, elimination_frame(4, 3, 3))));
    // A new mark each frame means that each acknowledgement is collected once, in the order sent.
    const std::size_t from = mark();
    update();
    for (const auto& control : of_kind<ControlPacket::EliminationAcknowledgement>(server.controls(host, from))) {
      acks.push_back(std::get<ControlPacket::EliminationAcknowledgement>(control.body));
    }
  }
  // The first packet, the second, and one beside each of the three heartbeats.
  ASSERT_GE(acks.size(), 4u);
  EXPECT_LE(acks.size(), 5u);
  EXPECT_EQ(acks.front().epoch, 4u);
  EXPECT_EQ(acks.front().sequence, 2u);
  EXPECT_EQ(acks.back().sequence, 3u);
}

TEST_F(OfficialClient, FailedPollsAndSendsAreCountedAndTheFrameGoesOn) {
  update(0.0f);
  host.refuse_sends_to = "10.0.0.2";
  // The second hello falls due at 1 s and the host refuses it. The attempt count goes to 2 while
  // the packet count stays at the 1 that really left.
  update(1.0f);
  EXPECT_EQ(client->transport_errors(), 1u);
  EXPECT_EQ(client->recovery().attempts(), 2u) << "an unsent hello still spends its attempt";
  EXPECT_EQ(client->recovery().outbound_packets(), 1u);
  host.refuse_sends_to.reset();

  // A new client starts its error count at zero, so the failed poll below is error 1 and the two
  // refused sends make 3.
  make(std::nullopt);
  establish();  // not admitted: no input packets
  host.queue_error({host_api::HostNetworkError::Kind::HostRejected, 105});  // ENOBUFS
  update();
  EXPECT_EQ(client->transport_errors(), 1u);
  host.refuse_sends_to = "10.0.0.2";
  net::RenderedNetworkCommands ready;
  ready.ready = true;
  update(1.0f, ready);
  EXPECT_EQ(client->transport_errors(), 3u) << "the heartbeat and the lobby command";
  EXPECT_EQ(client->session()->ready, true) << "an unsent lobby command is kept";
  host.refuse_sends_to.reset();
  const std::size_t from = mark();
  // Half a second is enough for the kept lobby command to be tried again, and the caller does not
  // have to repeat it.
  update(0.5f);
  EXPECT_EQ(of_kind<ControlPacket::LobbyCommand>(server.controls(host, from)).size(), 1u);
}

TEST_F(OfficialClient, TamperedReplayedAndMisaddressedPacketsAreDroppedAndSilenceRuns) {
  establish(admitted);
  const Bytes packet = server.sealed(client_network_test::world_frame(1, 100, client_network_test::ships({1})));
  // Taken before the tampered packets so that the later check can show that none of them set the
  // silence back.
  const float silence = client->session()->silence_seconds;
  for (std::size_t bit = 0; bit < packet.size() * 8; ++bit) {
    Bytes flipped = packet;
    // Bit 13, for example, is byte 1 with mask 0x20. The loop flips each bit of the datagram in
    // turn, header and sealed part alike.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    host.queue(flipped);
    update(0.0f);
  }
  host.queue(packet, "10.0.0.2", 47071);
  host.queue(packet, "10.0.0.3", 47070);
  update(0.5f);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(client->session()->silence_seconds, silence + 0.5f);

  // The untouched packet must still be accepted, so the refused copies may not have used up its
  // number. Its acceptance sets the silence to zero even though this update adds half a second.
  host.queue(packet);
  host.queue(packet);
  update(0.5f);
  EXPECT_EQ(events.size(), 1u) << "the replay is dropped";
  EXPECT_EQ(client->session()->silence_seconds, 0.0f);
}

TEST_F(OfficialClient, AFullEventQueueStopsReceivingAndGarbageNeverFails) {
  establish(admitted);
  const std::uint8_t payload[] = {1};
  // Fills the queue from outside the client; the payload is never decoded here and only takes up
  // places.
  while (events.size() < cn::RenderedNetworkEventQueue::kCapacity) {
    events.push(cn::RenderedNetworkEventKind::Replication, payload);
  }
  host.queue(server.sealed_config([] {
    auto f = client_network_test::config_fields(kToken, 3);
    return f;
  }()));
  update();
  EXPECT_EQ(host.inbox.size(), 1u) << "nothing is polled while 256 events wait";
  // One free place is enough for polling to start again, and the datagram left waiting is then
  // taken.
  events.pop_front();
  update();
  EXPECT_TRUE(host.inbox.empty());

  events.clear();
  // A fixed seed gives the same datagrams on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and lengths run from 1 to 1400 bytes.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    Bytes datagram(1 + seed % 1400);
    for (auto& byte : datagram) {
      seed = seed * 1664525u + 1013904223u;
      // The top eight bits are used because the low bits of such a generator repeat after a short
      // cycle.
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    if (i % 3 == 0) std::copy_n("QORV", 4, datagram.begin());
    host.queue(datagram);
  }
  while (!host.inbox.empty()) update(0.0f);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(client->state(), net::OfficialClientState::Established);
}

// The endpoint in official mode: the ticket and the packet key of its
// configuration, and the session's keys, are nowhere in freed memory after
// the client is dropped, whichever state it was in.
TEST(OfficialClientSecrets, NoTicketOrKeyIsLeftInFreedMemory) {
  session_test::UnretiredSecretWatch watch;
  // `run` takes a configured network to one state and leaves it there; the loop below does the
  // retiring and the scanning.
  struct Path {
    const char* name;
    std::function<void(OfficialClientHost&, OfficialTestServer&, net::RenderedClientNetwork&)> run;
  };
  const auto establish = [](OfficialClientHost& host, OfficialTestServer& server, net::RenderedClientNetwork& network) {
    ASSERT_TRUE(network.update(host, 0.0f));
    // Decoded in place: a vector of hellos would free a copy of the ticket.
    const auto hello = *qp::OfficialHandshakePacketCodec::decode(host.sent.back().payload);
    host.queue(server.challenge(hello));
    ASSERT_TRUE(network.update(host, 0.0f));
    host.queue(server.bootstrap(hello, OfficialTestServer::fields_for(hello)));
    ASSERT_TRUE(network.update(host, 0.0f));
  };
  const Path paths[] = {
      {"bootstrapping", [](auto& host, auto&, auto& network) { ASSERT_TRUE(network.update(host, 0.0f)); }},
      {"established", establish},
      {"reconnecting",
       [&](auto& host, auto& server, auto& network) {
         establish(host, server, network);
         // Six seconds pass the 5-second silence limit in one step, so the session is given up.
         ASSERT_TRUE(network.update(host, 6.0f));
       }},
      {"ended",
       [](auto& host, auto& server, auto& network) {
         ASSERT_TRUE(network.update(host, 0.0f));
         const auto hello = *qp::OfficialHandshakePacketCodec::decode(host.sent.back().payload);
         auto fields = OfficialTestServer::fields_for(hello);
         // The network is configured without a catalogue, so a reply that has one is a mismatch
         // and ends the client.
         fields.ship_catalogue = qp::ShipCatalogueIdentity{1};
         host.queue(server.bootstrap(hello, fields));
         ASSERT_TRUE(network.update(host, 0.0f));
         ASSERT_EQ(network.health().reset_reason, "BUILD_MISMATCH");
       }},
      {"failed",
       [](auto& host, auto&, auto& network) {
         // 48 seconds in all, well past the 15-second budget, so the client has failed and gone on
         // being updated for a while.
         for (int i = 0; i < 6; ++i) ASSERT_TRUE(network.update(host, 8.0f));
       }},
  };
  for (const auto& path : paths) {
    // Pattern 0 looks for the ticket, 1 for the packet key and 2 for the session's
    // client-to-server key.
    for (int pattern = 0; pattern < 3; ++pattern) {
      SCOPED_TRACE(std::string(path.name) + " pattern " + std::to_string(pattern));
      OfficialTestServer server;
      // Declared outside the inner scopes so that this copy of the key is not itself freed while
      // the scan is running.
      Bytes secret;
      {
        // The host still holds the sent hellos, ticket included, when the hits are read, so its
        // own memory does not count against the client.
        OfficialClientHost host;
        std::optional<qorv_testing::FreedMemoryScan> scan;
        // For the ticket and the packet key the scan starts before the network is configured, so
        // it also covers what configuring and running set free.
        if (pattern == 0) scan.emplace(std::span(reinterpret_cast<const std::uint8_t*>(kTicket.data()), kTicket.size()));
        if (pattern == 1) scan.emplace(kPacketKey);
        {
          net::RenderedClientNetwork network;
          auto config = *cn::RenderedNetworkConfig::official(*host_api::NetworkAddress::try_new("10.0.0.2"), 47070,
                                                             std::nullopt, kTicket, kPacketKey, false,
                                                             *cn::PlayerName::from_str("pilot"));
          ASSERT_TRUE(network.configure(host, config, std::nullopt));
          path.run(host, server, network);
          if (pattern == 2) {
            // Without session keys there is nothing to search for, so the round ends here. The
            // network is still retired first, or the watch would report its secrets at the end.
            if (!server.keys()) {
              network.retire_state(host);
              continue;
            }
            const auto key = server.keys()->client_to_server();
            secret.assign(key.begin(), key.end());
            // The session key is known only after the path has run, so this scan covers what the
            // retiring and the destruction of the network free.
            scan.emplace(secret);
          }
          ASSERT_EQ(network.mode(), cn::mode::kOfficial);
          // Retiring comes before the closing brace destroys the network. The scan is still
          // running at that point and sees the client's memory being freed.
          network.retire_state(host);
        }
        ASSERT_TRUE(scan);
        // Shows that the scan saw memory being freed at all; without it, zero hits would prove
        // nothing.
        EXPECT_GT(scan->freed(), 0u);
        EXPECT_EQ(scan->hits(), 0u);
      }
    }
  }
  EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
}

}  // namespace
}  // namespace official_client_test
