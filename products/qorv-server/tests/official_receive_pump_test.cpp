// The official receive pump over a lane host with real packet crypto:
// datagrams queued as the transport would deliver them, sessions admitted
// into a real admission record, client packets sealed with the session's
// own keys, and every reply the pump sends opened and decoded as the client
// would.
#include "qorv_server/session/official_receive_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sealing_lane_host.h"
#include "handshake_lane.h"
#include "official_lane_bench.h"
#include "official_pump_lane.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/server_config.h"
#include "qorv_server/community_security.h"
#include "qorv_server/session/official_client_router.h"
#include "qorv_session/official_packet.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/freed_memory_scan.h"
#include "session_test_support.h"

namespace {

namespace qs = qorv_server::session;
namespace qp = qorv_protocol;
namespace cs = qorv_server::community_security;
namespace bench = official_lane_bench;
using Counter = qs::OfficialReceiveCounter;
using Stop = qs::OfficialReceiveStopKind;
using session_test::Bytes;

// Nanoseconds, the unit of host.now and of the admission's monotonic origin.
constexpr std::uint64_t kSecond = 1'000'000'000;

namespace opl = official_pump_lane;
using PumpClient = opl::Client;

// Member order matters here: admission reads host.now while it is built, so host must be declared
// before it, and the secret watch comes first so that it spans the life of all the others. The
// members are public because the case tables below hold lambdas that reach them through a
// ReceivePumpTest reference; protected access through the base type would not compile inside a
// TEST_F body.
class ReceivePumpTest : public ::testing::Test {
 public:
  session_test::UnretiredSecretWatch unretired;
  server_test::SealingLaneHost host;
  std::unique_ptr<cs::OfficialCommunityServerSecurity> admission = opl::lane_admission(host.now);
  std::unique_ptr<qs::OfficialReceivePump> pump =
      std::move(*qs::OfficialReceivePump::try_with_source_policy(qorv_server::source_admission::kSourceAdmissionPolicy,
                                                                 inventory(), opl::configuration_template()));

  // Twelve players a team is ample for the tests, which admit three clients at the most.
  static qs::PartySlotInventory inventory() { return *qs::PartySlotInventory::for_players_per_team(12); }

  // The order is the point of this method: the lane's secrets are retired first, then the
  // admission is destroyed, and only then are the watch's reports read, so that anything the
  // destruction itself reports is part of the check.
  void TearDown() override {
    opl::retire_lane_admission(host.real, *admission);
    admission.reset();
    EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty());
  }

  // The number tells clients of one test apart, so a test that admits several passes a different
  // one each time.
  PumpClient admit(int n) { return opl::admit_client(host.real, *admission, n); }

  // The session's elimination stream starts at the journal's current end.
  void open_stream(const PumpClient& client) {
    // The cursor is tied to the slot's current generation as well as the journal's epoch.
    // Admission through this fixture does not open a stream, so a test that wants refreshes or
    // eliminations delivered must call this first.
    pump->ingress().elimination_cursor(client.peer.slot).open(client.peer.generation, client.peer.slot,
                                                               client.peer.player_slot, pump->journal().epoch());
  }

  // Leaving the binding out passes an empty optional on to the lane helper. A test names one only
  // to seal a packet under a token other than the client's own.
  Bytes seal(PumpClient& client, std::span<const std::uint8_t> plaintext, std::optional<qp::SessionToken> binding = {}) {
    return opl::seal(host.real, client, plaintext, binding);
  }
  Bytes heartbeat(PumpClient& client) { return opl::heartbeat(host.real, client); }
  Bytes map_status(PumpClient& client) { return opl::map_status(host.real, client); }

  // Sends from the port the client was admitted with. A packet that should seem to come from
  // elsewhere has to be queued on the host directly.
  void send(const PumpClient& client, const Bytes& datagram) { host.queue(datagram, client.port); }

  // Runs one pump, with delta as the session time that passes; host.now is a separate clock which
  // the tests move themselves. The reference leads to a report that outlives this call, and the
  // tests finish reading one report before they run the next pump.
  const qs::OfficialReceiveReport& run(qs::SessionSeconds delta = {}) {
    auto report = pump->pump(host, *admission, delta);
    if (!report) {
      ADD_FAILURE() << qs::message(report.error());
      // A failed pump has no report to refer to, so the failure is recorded and a static empty
      // report is returned, which lets the caller's own checks run on without reading an absent
      // value.
      static const qs::OfficialReceiveReport none{};
      return none;
    }
    return report->get();
  }

  // Counters add up over all pumps of a test and are not reset between them. A test that needs the
  // share of a single pump takes a reading before it and subtracts.
  std::uint64_t count(Counter counter) const { return pump->counters()[counter]; }

  // The datagrams sent to `client`, opened with its key in order.
  std::vector<Bytes> opened_for(PumpClient& client) {
    // Each open passes through the client's own window state, so the tests clear host.sent after
    // collecting and no datagram is opened twice.
    std::vector<Bytes> out;
    for (const auto& sent : host.sent) {
      // Recipients are told apart by port alone, which is enough because each admitted client has
      // its own.
      if (sent.port != client.port) continue;
      const qorv_session::OfficialPacketBinding bound{qorv_session::OfficialPacketBinding::ServerToClient{client.token}};
      auto opened = qorv_session::OfficialPacketEnvelope::open(host.real, client.receive_key, bound, sent.payload,
                                                               client.window);
      // A datagram that does not open fails the test here and is also left out of the result, so
      // the caller's count comes out short as well.
      EXPECT_TRUE(opened.has_value());
      if (opened) out.push_back(opl::bytes_of(opened->bytes()));
    }
    return out;
  }

  // Null means either that there is no event at this index or that the event is of another kind,
  // such as a lease packet, so one null check in the caller covers both.
  static const qs::IngressOutcome* outcome(const qs::OfficialReceiveReport& report, std::size_t index) {
    if (index >= report.events().size()) return nullptr;
    return std::get_if<qs::IngressOutcome>(&report.events()[index]);
  }
};

// The default fill does not begin with the sealed packet's magic, so such a datagram takes the
// handshake path, where the router drops it without an answer. That makes it a cheap way to spend
// budget.
Bytes filled(std::size_t length, std::uint8_t fill = 0x20) { return Bytes(length, fill); }

// ---- budgets ----

TEST_F(ReceivePumpTest, ThePumpStopsAtItsDatagramAndByteBudgetsAndTheNextPumpTakesTheRest) {
  // first is the number of datagrams the first pump should take, and stop is the reason it should
  // give for ending.
  struct Case {
    const char* name;
    std::size_t waiting;
    std::size_t length;
    std::uint16_t first;
    Stop stop;
  };
  // 46 datagrams of 1,400 bytes make 64,400 bytes, so the byte budget ends that pump long before
  // 64 datagrams. With exactly 64 waiting, the pump still reports the datagram limit although
  // nothing is left behind it.
  const Case cases[] = {
      {"65 small datagrams", 65, 100, 64, Stop::DatagramLimit},
      {"1,400-byte datagrams", 50, 1400, 46, Stop::ByteBudget},
      {"exactly 64", 64, 100, 64, Stop::DatagramLimit},
  };
  std::uint16_t port = 41000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++port;  // a sender of its own per case, so no bucket runs dry
    for (std::size_t i = 0; i < c.waiting; ++i) host.queue(filled(c.length), port);
    const auto& first = run();
    EXPECT_EQ(first.datagrams, c.first);
    EXPECT_EQ(first.bytes, c.first * c.length);
    EXPECT_EQ(first.stop.kind, c.stop);
    EXPECT_EQ(host.inbox.size(), c.waiting - c.first);
    // The second pump takes the remainder, which is 1, 4 and 0 datagrams for the three cases, and
    // ends because the inbox is empty.
    const auto& second = run();
    EXPECT_EQ(second.datagrams, c.waiting - c.first);
    EXPECT_EQ(second.stop.kind, Stop::Drained);
  }
  // Three cases of two pumps each give six pumps. The first and third cases hit the datagram
  // limit, the second hits the byte budget, and the other three pumps simply drain.
  EXPECT_EQ(count(Counter::StopsDatagramLimit), 2u);
  EXPECT_EQ(count(Counter::StopsByteBudget), 1u);
  EXPECT_EQ(count(Counter::Pumps), 6u);
  // The two Most counters are high-water marks and not sums, and they can come from different
  // pumps: 64 datagrams from the small-datagram cases, 64,400 bytes from the large one.
  EXPECT_EQ(count(Counter::MostDatagrams), 64u);
  EXPECT_EQ(count(Counter::MostBytes), 46u * 1400u);
  EXPECT_EQ(count(Counter::HandshakesDropped), 65u + 50u + 64u);
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(ReceivePumpTest, RefusedAndPassedOverDatagramsAreDrainedUnderABudgetOfTheirOwn) {
  // 48 new senders take the whole new-source burst; the clock stands, so
  // every later new sender is refused.
  for (std::uint16_t i = 0; i < 48; ++i) host.queue(filled(10), static_cast<std::uint16_t>(42000 + i));
  EXPECT_EQ(run().admitted_datagrams, 48);

  // Refused datagrams spend nothing of the admitted bytes' budget.
  for (std::uint16_t i = 0; i < 50; ++i) host.queue(filled(1400), static_cast<std::uint16_t>(43000 + i));
  // These 70,000 bytes are more than the 64,400 at which the budget test's pump stopped, yet this
  // pump drains the inbox, because refused bytes are counted apart from admitted ones.
  const auto& bytes = run();
  EXPECT_EQ(bytes.stop.kind, Stop::Drained);
  EXPECT_EQ(bytes.datagrams, 50);
  EXPECT_EQ(bytes.refused_datagrams, 50);
  EXPECT_EQ(bytes.refused_bytes, 50u * 1400u);
  EXPECT_EQ(bytes.admitted_datagrams, 0);

  // Refused and passed-over datagrams share 1,024 a pump; what follows them
  // waits for the next pump, not for the flood to end.
  for (std::uint16_t i = 0; i < 600; ++i) host.queue(filled(10), static_cast<std::uint16_t>(44000 + i));
  host.queue_skipped(600);
  // This sender was admitted in the first step, so it is no new source and will be taken; it only
  // has to wait behind the 1,200 datagrams queued before it.
  host.queue(filled(10), 42000);
  const auto& flood = run();
  EXPECT_EQ(flood.stop.kind, Stop::DrainLimit);
  EXPECT_EQ(flood.refused_datagrams, 600);
  // The 600 refusals leave 424 of the shared 1,024 for passed-over datagrams. Those are not part
  // of the datagrams count, which stays at 600.
  EXPECT_EQ(flood.skipped_datagrams, 1024 - 600);
  EXPECT_EQ(flood.datagrams, 600);
  const auto& after = run();
  EXPECT_EQ(after.stop.kind, Stop::Drained);
  // 176 passed-over datagrams remain from the flood, and behind them the known sender's datagram
  // is reached at last.
  EXPECT_EQ(after.skipped_datagrams, 600 - 424);
  EXPECT_EQ(after.admitted_datagrams, 1);

  // Admitted datagrams keep their 64 amid refused ones.
  for (std::uint16_t k = 0; k < 70; ++k) {
    // The modulo keeps these 70 datagrams within the 48 senders already known, while each datagram
    // queued beside them comes from a port not seen before and is refused.
    host.queue(filled(10), static_cast<std::uint16_t>(42000 + k % 48));
    host.queue(filled(10), static_cast<std::uint16_t>(45000 + k));
  }
  const auto& mixed = run();
  EXPECT_EQ(mixed.stop.kind, Stop::DatagramLimit);
  EXPECT_EQ(mixed.admitted_datagrams, 64);
  // Known and new senders alternate with the known one first, so 63 refusals lie between the first
  // and the 64th admitted datagram, where the pump stops. Six admitted and seven refused datagrams
  // stay queued.
  EXPECT_EQ(mixed.refused_datagrams, 63);

  EXPECT_EQ(count(Counter::NewSourceLimit), 50u + 600u + 63u);
  EXPECT_EQ(count(Counter::RefusedDatagrams), 50u + 600u + 63u);
  EXPECT_EQ(count(Counter::SkippedDatagrams), 600u);
  EXPECT_EQ(count(Counter::StopsDrainLimit), 1u);
  EXPECT_EQ(count(Counter::AdmittedDatagrams), 48u + 1u + 64u);
  EXPECT_EQ(count(Counter::HandshakesDropped), 48u + 1u + 64u);  // refused ones reach no router
}

TEST_F(ReceivePumpTest, AHostErrorEndsTheLoopButThePumpStillReports) {
  host.queue(filled(20));
  // An inbox entry that carries an error stands for a receive call that fails, placed between two
  // ordinary datagrams to show where the loop ends.
  host.inbox.push_back({{}, "127.0.0.1", 40000, qorv_host_api::HostNetworkError{qorv_host_api::HostNetworkError::Kind::HostRejected, 7}});
  host.queue(filled(20));
  const auto& report = run();
  EXPECT_EQ(report.stop.kind, Stop::HostError);
  ASSERT_TRUE(report.stop.error.has_value());
  // The host's own status number comes through to the report unchanged.
  EXPECT_EQ(report.stop.error->status, 7);
  EXPECT_EQ(report.datagrams, 1);
  EXPECT_EQ(count(Counter::StopsHostError), 1u);
  // The failing entry was consumed, so only the datagram behind it still waits for a later pump.
  EXPECT_EQ(host.inbox.size(), 1u);
}

TEST_F(ReceivePumpTest, TheTimeBudgetIsTestedAfterEveryDatagram) {
  host.step_per_reading = 700'000;  // each clock reading moves 0.7 ms on
  for (int i = 0; i < 10; ++i) host.queue(filled(20));
  const auto& report = run();
  EXPECT_EQ(report.stop.kind, Stop::TimeBudget);
  // The budget is tested after a datagram has been handled, so the elapsed time may run past the
  // budget but cannot fall short of it when this is the stop reason.
  EXPECT_GE(report.elapsed_nanoseconds, qs::kOfficialReceiveTimeBudgetNanoseconds);
  EXPECT_LT(report.datagrams, 10);
  EXPECT_EQ(count(Counter::StopsTimeBudget), 1u);
  EXPECT_EQ(count(Counter::LongestPump), report.elapsed_nanoseconds);
}

// ---- sealed packets ----

TEST_F(ReceivePumpTest, TheMagicAloneDoesNotMakeASealedPacketItsLengthDecides) {
  // 63 and 64 are the two sides of the boundary: with the same magic, 63 bytes are handled as a
  // handshake and 64 as a sealed packet. 1,201 bytes still count as sealed and are rejected as
  // such.
  struct Case {
    std::size_t length;
    bool sealed;
  };
  for (const Case c : {Case{80, true}, Case{1201, true}, Case{63, false}, Case{64, true}}) {
    SCOPED_TRACE(c.length);
    Bytes datagram = filled(c.length, 0);
    std::ranges::copy(std::string_view("QORV"), datagram.begin());
    // All cases share one pump, so each is measured by the difference from these readings.
    const auto rejected = count(Counter::SealedRejected);
    const auto rejected_bytes = count(Counter::SealedBytesRejected);
    const auto dropped = count(Counter::HandshakesDropped);
    host.queue(datagram);
    run();
    EXPECT_EQ(count(Counter::SealedRejected) - rejected, c.sealed ? 1u : 0u);
    // The byte counter grows by the whole datagram, magic included, so the 80-byte case adds 80.
    EXPECT_EQ(count(Counter::SealedBytesRejected) - rejected_bytes, c.sealed ? c.length : 0u);
    EXPECT_EQ(count(Counter::HandshakesDropped) - dropped, c.sealed ? 0u : 1u);
  }
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(ReceivePumpTest, ASealedHeartbeatIsOpenedAndAdmittedForItsSession) {
  PumpClient client = admit(1);
  send(client, heartbeat(client));
  const auto& report = run();
  ASSERT_EQ(report.events().size(), 1u);
  const auto* accepted = outcome(report, 0);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->kind, qp::ClientPacketKind::Heartbeat);
  EXPECT_EQ(accepted->generation, client.peer.generation);
  EXPECT_EQ(accepted->session_slot, client.peer.slot);
  EXPECT_EQ(count(Counter::MessagesAccepted), 1u);
  EXPECT_EQ(count(Counter::SealedRejected), 0u);
  // Client messages are numbered from 2, so the first heartbeat leaves 2 as the last accepted
  // sequence.
  EXPECT_EQ(admission->sessions.established(client.peer.generation, client.peer.slot)->last_accepted_sequence, 2u);
}

TEST_F(ReceivePumpTest, SealedPacketsThatDoNotBelongToTheirSessionAreRejectedAndTheSessionGoesOn) {
  // The case gets the fixture and the client by reference because each one advances the client's
  // sequence while it builds its packet.
  struct Case {
    const char* name;
    std::function<void(ReceivePumpTest&, PumpClient&)> queue;
  };
  const auto other_token = bench::numbered<qp::SessionToken>(77, 'd');
  const Case cases[] = {
      {"from a moved source",
       [](ReceivePumpTest& t, PumpClient& c) { t.host.queue(t.heartbeat(c), static_cast<std::uint16_t>(c.port + 1000)); }},
      {"another client id inside",
       [](ReceivePumpTest& t, PumpClient& c) {
         // A fresh sequence and the session's own key leave the client id as the only thing wrong,
         // so the rejection can be put down to the id and not to a stale number or a failed open.
         auto packet = opl::control(c, ++c.sequence, {qp::ClientControlPacket::Heartbeat{}});
         packet.header.client_id = *qp::ClientId::try_new("client-99");
         t.send(c, t.seal(c, opl::encoded(packet)));
       }},
      {"another token inside",
       [other_token](ReceivePumpTest& t, PumpClient& c) {
         auto packet = opl::control(c, ++c.sequence, {qp::ClientControlPacket::Heartbeat{}});
         packet.header.session_token = other_token;
         t.send(c, t.seal(c, opl::encoded(packet)));
       }},
      {"bound to no session",
       [other_token](ReceivePumpTest& t, PumpClient& c) {
         // The plaintext is entirely genuine here. Only the token the envelope is bound to
         // differs, and no session holds that one.
         t.send(c, t.seal(c, opl::encoded(opl::control(c, ++c.sequence, {qp::ClientControlPacket::Heartbeat{}})), other_token));
       }},
      {"a plaintext that is no client message",
       [](ReceivePumpTest& t, PumpClient& c) { t.send(c, t.seal(c, filled(40, 0x01))); }},
      {"a handshake sealed as a session packet",
       [](ReceivePumpTest& t, PumpClient& c) {
         // Both words have nine letters, so writing one over the other leaves every encoded length
         // as it was, and the message stays well formed apart from its kind.
         Bytes hello = opl::encoded(opl::control(c, ++c.sequence, {qp::ClientControlPacket::Heartbeat{}}));
         // Rewrite the kind text "heartbeat" into "handshake".
         const std::string_view from = "heartbeat";
         auto at = std::search(hello.begin(), hello.end(), from.begin(), from.end());
         std::ranges::copy(std::string_view("handshake"), at);
         t.send(c, t.seal(c, hello));
       }},
  };
  // One session goes through all the cases in turn, so a case that damaged its state would also
  // show in the heartbeat checks of the cases after it.
  PumpClient client = admit(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rejected = count(Counter::SealedRejected);
    c.queue(*this, client);
    const auto& report = run();
    EXPECT_EQ(count(Counter::SealedRejected) - rejected, 1u);
    EXPECT_TRUE(report.events().empty());
    // The sequence was advanced for some of the rejected packets, so this heartbeat may leave a
    // gap behind it, which the session accepts.
    send(client, heartbeat(client));
    EXPECT_EQ(run().events().size(), 1u) << "the session's next heartbeat is taken";
  }
  EXPECT_TRUE(host.sent.empty());
}

// Every single-bit change of a session's sealed datagram, and its replay,
// is dropped without a reply; the session's next heartbeat still counts.
TEST_F(ReceivePumpTest, EveryBitFlipOfASealedDatagramAndItsReplayAreDroppedUnanswered) {
  PumpClient client = admit(1);
  const Bytes original = heartbeat(client);
  send(client, original);
  ASSERT_EQ(run().events().size(), 1u);

  std::size_t flips = 0;
  std::size_t magic_flips = 0;
  // Bits are numbered from the lowest of byte 0, so bit 33 is the second lowest of byte 4. The
  // datagram is changed in one bit each time, starting from a new copy.
  for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
    Bytes flipped = original;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    send(client, flipped);
    host.now += 10'000'000;  // the sender's bucket refills
    const auto& report = run();
    EXPECT_TRUE(report.events().empty()) << "bit " << bit;
    ++flips;
    // The first 32 bits are the four magic bytes. With one of them changed the datagram no longer
    // looks sealed, so it goes to the handshake path and is counted there instead.
    if (bit < 32) ++magic_flips;
  }
  EXPECT_EQ(count(Counter::SealedRejected), flips - magic_flips);
  EXPECT_EQ(count(Counter::HandshakesDropped), magic_flips);

  send(client, original);
  // The unchanged original would open, but it was already taken once, so it is turned away as a
  // replay and counted with the rejected packets.
  EXPECT_TRUE(run().events().empty());
  EXPECT_EQ(count(Counter::SealedRejected), flips - magic_flips + 1);

  send(client, heartbeat(client));
  EXPECT_EQ(run().events().size(), 1u);
  // Of everything sent, only the first heartbeat and the last one were accepted.
  EXPECT_EQ(count(Counter::MessagesAccepted), 2u);
  EXPECT_TRUE(host.sent.empty());
}

TEST_F(ReceivePumpTest, ARefusedMessageIsCountedByItsReasonAndRecordsNoEvent) {
  PumpClient client = admit(1);
  // The session's window starts at its first accepted message.
  send(client, heartbeat(client));
  ASSERT_EQ(run().events().size(), 1u);
  // Inputs need an admitted map.
  const qp::InputFrame frame{.tick = 1};
  // The input is given a fresh sequence, so the map that was never admitted is the only reason
  // left to refuse it.
  qp::InputMessage input{++client.sequence, client.token, *qp::InputCommand::try_new(client.client_id, std::span(&frame, 1), 0)};
  send(client, seal(client, opl::bytes_of(qp::InputPacketCodec::encode(input)->bytes())));
  // A sequence that is not newer than the last accepted one.
  send(client, seal(client, opl::encoded(opl::control(client, 1, {qp::ClientControlPacket::Heartbeat{}}))));
  const auto& report = run();
  EXPECT_TRUE(report.events().empty());
  // Both messages open under the session's key and decode, so they are refused as messages, each
  // under its own reason. The second carries sequence 1 while the session has already accepted 2.
  EXPECT_EQ(count(Counter::MessagesRefused), 2u);
  EXPECT_EQ(count(Counter::RefusedNotAdmitted), 1u);
  EXPECT_EQ(count(Counter::RefusedStaleSequence), 1u);
}

// ---- configuration refreshes ----

TEST_F(ReceivePumpTest, MapStatusAndDueHeartbeatsBringTheSessionItsConfigurationAgain) {
  PumpClient client = admit(1);
  // Without an open stream a refresh is counted as not sent, so the stream has to be opened before
  // the first heartbeat.
  open_stream(client);
  const auto configurations = [&] {
    std::vector<qp::ServerConfig> out;
    for (const Bytes& plain : opened_for(client)) {
      auto config = qp::ServerConfigPacketCodec::decode(plain);
      EXPECT_TRUE(config.has_value());
      if (config) out.push_back(*config);
    }
    // Clearing here makes each call report only the configurations sent since the call before, and
    // keeps a datagram from being opened a second time.
    host.sent.clear();
    return out;
  };

  send(client, heartbeat(client));  // a resend is pending from admission
  run();
  auto sent = configurations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].fields().session_token, client.token);
  EXPECT_EQ(sent[0].fields().map_admission, qp::MapAdmission::Pending);

  send(client, heartbeat(client));  // too soon
  run();
  EXPECT_TRUE(configurations().empty());

  // This pump carries no packet. It only lets 250 ms of session time pass, after which the next
  // heartbeat is due a configuration again; host.now does not move.
  run(qs::SessionSeconds::of_milliseconds(250));
  send(client, heartbeat(client));
  run();
  EXPECT_EQ(configurations().size(), 1u);

  send(client, map_status(client));  // answered at once
  run();
  sent = configurations();
  ASSERT_EQ(sent.size(), 1u);
  // The configuration that answers the map status already shows the map as admitted, so the
  // message is applied before its answer is built.
  EXPECT_EQ(sent[0].fields().map_admission, qp::MapAdmission::Admitted);

  run(qs::SessionSeconds::of_seconds(1));
  send(client, heartbeat(client));  // an admitted map needs no more
  run();
  EXPECT_TRUE(configurations().empty());
  // The three are the one pending from admission, the one due after 250 ms and the answer to the
  // map status.
  EXPECT_EQ(count(Counter::RefreshesSent), 3u);
  EXPECT_EQ(count(Counter::RefreshesNotSent), 0u);
}

TEST_F(ReceivePumpTest, ARefreshWithoutAStreamOrWithAFailedSendIsCountedNotSent) {
  // This client never gets a stream, while the second has one but the host refuses to send to its
  // port. Both end in the same counter.
  PumpClient quiet = admit(1);
  send(quiet, map_status(quiet));
  PumpClient refused = admit(2);
  open_stream(refused);
  host.refuse_sends_to = refused.port;
  send(refused, map_status(refused));
  const auto& report = run();
  // Both map statuses are still accepted and recorded as events; a refresh that cannot go out does
  // not undo the message that caused it.
  EXPECT_EQ(report.events().size(), 2u);
  EXPECT_EQ(count(Counter::RefreshesNotSent), 2u);
  EXPECT_TRUE(host.sent.empty());
}

// ---- leases ----

TEST_F(ReceivePumpTest, ASilentSessionIsLeasedItsPacketsEventedAndTheLeaseRetiredWhenItsEndComes) {
  PumpClient client = admit(1);
  send(client, map_status(client));
  run();
  // Five seconds of session time without a packet are enough to expire the session. The host clock
  // stays where it was, which matters for the lease's end below.
  const auto& expired = run(qs::SessionSeconds::of_seconds(5));
  ASSERT_EQ(expired.expiries.listed().size(), 1u);
  EXPECT_EQ(count(Counter::SessionsExpired), 1u);

  send(client, heartbeat(client));
  const auto& leased = run();
  ASSERT_EQ(leased.events().size(), 1u);
  // The key still opens the packet, but a leased session's packet is recorded as a lease event and
  // is not admitted as a message.
  const auto* late = std::get_if<qs::OfficialLeasePacketEvent>(&leased.events()[0]);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->generation, client.peer.generation);
  EXPECT_EQ(late->slot, client.peer.slot);
  EXPECT_EQ(late->owner, client.peer.player_slot);
  EXPECT_EQ(late->state, static_cast<std::uint8_t>(qs::OfficialPeerState::Leased));
  EXPECT_EQ(late->kind, 3);
  EXPECT_EQ(late->client_id.as_str(), client.client_id.as_str());
  EXPECT_EQ(count(Counter::LeasePackets), 1u);
  EXPECT_EQ(count(Counter::MessagesAccepted), 1u) << "only the map status was admitted";

  // The lease ends 30 s after the expiry's session time.
  host.now += 30 * kSecond - 1;
  // One nanosecond before the end the lease still stands, and one more retires it, so the end
  // itself is already outside the lease.
  EXPECT_EQ(run().leases_retired, 0u);
  host.now += 1;
  // The scan looks for the client's send key in memory that is freed, so it is started just before
  // the pump that retires the lease and dropped before the test goes on.
  std::optional<qorv_testing::FreedMemoryScan> scan(std::in_place, client.send_key);
  EXPECT_EQ(run().leases_retired, 1u);
  EXPECT_EQ(scan->hits(), 0u);
  scan.reset();
  EXPECT_EQ(count(Counter::LeasesRetired), 1u);
  // The slot moves on to another generation as it falls vacant, so a generation and slot pair kept
  // from the old session no longer names anything.
  EXPECT_NE(admission->sessions.peers().generations()[client.peer.slot], client.peer.generation);
  EXPECT_TRUE(admission->sessions.peers().entries()[client.peer.slot].vacant());

  // The same kind of packet that gave a lease event before is now an ordinary rejected packet,
  // since no entry is left to match it.
  send(client, heartbeat(client));
  EXPECT_TRUE(run().events().empty());
  EXPECT_EQ(count(Counter::SealedRejected), 1u);
}

// ---- elimination delivery ----

qorv_server::JournalElimination kill() {
  // The value has no journal sequence of its own; the journal numbers it on recording. Recording
  // the same kill twice therefore gives events 1 and 2.
  qorv_server::JournalElimination e{qp::EliminationEvent{.victim_name = *qp::ProtocolText<64>::try_new("Falcon")},
                                    qorv_simulation::Team::A, qorv_simulation::Team::B};
  e.event.server_tick = 100;
  e.event.relation = qp::EliminationRelation::Enemy;
  e.event.attacker_id = 14;
  e.event.attacker_name = *qp::ProtocolText<64>::try_new("Osprey");
  e.event.victim_id = 3;
  e.event.impact = qp::DestructionImpact{{100, 200, 300}, 2'500, {0, 1000, 0}};
  return e;
}

TEST_F(ReceivePumpTest, EliminationsReachEveryStreamUntilAcknowledgedAndASessionWithoutOneIsReportedEachPump) {
  PumpClient client = admit(1);
  // This is handled while no stream is open, so its configuration is not sent, and host.sent later
  // holds elimination frames alone.
  send(client, map_status(client));  // acknowledgements need an admitted map
  // A session without a stream is reported in each pump, even with an empty journal. Once the
  // stream is open, an empty journal gives no entry at all.
  for (int pass = 1; pass <= 2; ++pass) {
    const auto& report = run();
    ASSERT_EQ(report.delivered().size(), 1u);
    EXPECT_EQ(report.delivered()[0].outcome, qs::OfficialEliminationDeliveryOutcome::NoStream);
    EXPECT_EQ(count(Counter::NoStream), static_cast<std::uint64_t>(pass));
  }
  open_stream(client);
  EXPECT_TRUE(run().delivered().empty()) << "nothing recorded yet";

  ASSERT_TRUE(pump->journal().record(kill()).has_value());
  // Nothing is acknowledged between the passes, so the same event goes out twice. Its journal
  // sequence stays 1, while the packet's own sequence goes from 1 to 2.
  for (std::uint32_t pass = 1; pass <= 2; ++pass) {
    const auto& report = run();
    ASSERT_EQ(report.delivered().size(), 1u);
    const auto& delivery = report.delivered()[0];
    EXPECT_EQ(delivery.outcome, qs::OfficialEliminationDeliveryOutcome::Delivered);
    EXPECT_EQ(delivery.events, 1);
    EXPECT_EQ(delivery.first_sequence, 1u);
    const auto opened = opened_for(client);
    host.sent.clear();
    ASSERT_EQ(opened.size(), 1u);
    const auto packet = qp::EliminationEventsPacketCodec::decode(opened[0]);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->header.sequence, pass) << "each frame takes the next elimination sequence";
    EXPECT_EQ(packet->header.session_token, client.token);
    ASSERT_EQ(packet->frame.events().size(), 1u);
    EXPECT_EQ(packet->frame.events()[0].victim_id, 3u);
  }
  EXPECT_EQ(count(Counter::FramesSent), 2u);
  EXPECT_EQ(count(Counter::EventsSent), 2u);

  send(client, seal(client, opl::encoded(opl::control(client, ++client.sequence,
                                            {qp::ClientControlPacket::EliminationAcknowledgement{pump->journal().epoch(), 1}}))));
  // The acknowledgement takes effect before this same pump delivers, so event 1 is not sent a
  // third time.
  const auto& acknowledged = run();
  EXPECT_EQ(count(Counter::MessagesAccepted), 2u);
  EXPECT_TRUE(acknowledged.delivered().empty());

  // A session that joins now starts after what the journal already holds.
  PumpClient late = admit(2);
  open_stream(late);
  // With event 1 marked as delivered, the late session is first owed event 2, which is what its
  // delivery shows below.
  pump->ingress().elimination_cursor(late.peer.slot).last_delivered = 1;
  ASSERT_TRUE(pump->journal().record(kill()).has_value());
  host.refuse_sends_to = client.port;
  const auto& refused = run();
  // Event 2 is owed to both sessions. The failed send to the first is reported with its error and
  // does not keep the second from getting its frame.
  ASSERT_EQ(refused.delivered().size(), 2u);
  EXPECT_EQ(refused.delivered()[0].outcome, qs::OfficialEliminationDeliveryOutcome::SendFailed);
  EXPECT_TRUE(refused.delivered()[0].error.has_value());
  EXPECT_EQ(count(Counter::FramesNotSent), 1u);
  EXPECT_EQ(refused.delivered()[1].outcome, qs::OfficialEliminationDeliveryOutcome::Delivered);
  EXPECT_EQ(refused.delivered()[1].first_sequence, 2u);
  EXPECT_EQ(refused.delivered()[1].events, 1);
}

// ---- secrets ----

TEST_F(ReceivePumpTest, TheAdmissionKeyPlaintextsAndTokenCopiesAreWipedWhenDone) {
  PumpClient client = admit(1);
  admit(2);  // a second session, so the token scan compares twice
  const auto* server = admission->sessions.session(client.peer.generation, client.peer.slot);
  // The admission key is still held at this point, since no sealed packet of this session has been
  // opened yet.
  ASSERT_TRUE(server->admission_packet_key().has_value());
  // The range must be noted now: once the pump has run the optional is empty and there is nothing
  // left to ask for the key's place in memory.
  const auto key = session_test::range_of(server->admission_packet_key()->bytes());

  // Recording is on only around the pump, and the client seals through host.real, so the single
  // open found below is the pump's own.
  host.recording_on = true;
  send(client, heartbeat(client));
  ASSERT_EQ(run().events().size(), 1u);
  host.recording_on = false;

  EXPECT_FALSE(server->admission_packet_key().has_value());
  EXPECT_TRUE(host.recording.was_cleansed(key));
  const auto opens = host.recording.of("open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_TRUE(host.recording.was_cleansed(opens[0].buffer("plaintext")));
  std::size_t copies = 0;
  for (const auto& compare : host.recording.of("compare")) {
    // Tokens are 16 bytes long, so comparisons of any other size are not token comparisons and are
    // passed over.
    if (compare.buffer("first").size != 16) continue;
    ++copies;
    EXPECT_TRUE(host.recording.was_cleansed(compare.buffer("first")));
    EXPECT_TRUE(host.recording.was_cleansed(compare.buffer("second")));
  }
  // Two sessions give two comparisons for one packet: the search does not end at the entry that
  // matches.
  EXPECT_EQ(copies, 2u) << "every occupied entry is compared";
}

TEST_F(ReceivePumpTest, AFailedTokenComparisonRejectsThePacket) {
  PumpClient client = admit(1);
  host.recording_on = true;
  // The comparison itself fails here, which is different from finding two tokens unequal. The pump
  // has to treat it as no match and may not take the packet.
  host.recording.fail_next = {{"compare", qorv_host_api::PacketCryptoError{qorv_host_api::PacketCryptoError::Kind::Unavailable}}};
  send(client, heartbeat(client));
  EXPECT_TRUE(run().events().empty());
  EXPECT_EQ(count(Counter::SealedRejected), 1u);
  host.recording_on = false;
}

// ---- handshakes ----

// The lane's handshake through the pump: the hello's answer is the
// responder's, the stream it opens is the pump's, and the admitted client's
// sealed packets count.
class PumpedHandshakeTest : public handshake_lane::LaneTest {
 protected:
  server_test::SealingLaneHost host;
  // lane belongs to the base class, so it already exists when this initializer reads its inventory
  // and configuration.
  std::unique_ptr<qs::OfficialReceivePump> pump =
      std::move(*qs::OfficialReceivePump::try_with_source_policy(qorv_server::source_admission::kSourceAdmissionPolicy,
                                                                 lane->inventory, lane->configuration));

  // A pump fails when the host clock is below the lane's origin, so the clock starts one second
  // after the lane's admission time.
  PumpedHandshakeTest() { host.now = handshake_lane::kAdmittedAt + kSecond; }

  // The datagram carries the client's own address as well as its port, so that a repeated hello
  // comes from the address that was challenged. No session time passes in these pumps.
  const qs::OfficialReceiveReport& hello(handshake_lane::Client& client) {
    host.queue(client.hello(), client.source.port, std::string(opl::address_of(client.source)));
    auto report = pump->pump(host, *lane->admission, {});
    EXPECT_TRUE(report.has_value());
    return report->get();
  }
  // Null unless the pump recorded exactly one event and it is a handshake. The pointer leads into
  // the report, so it must be read before the next pump.
  static const qorv_server::session::official_router::RoutedHandshake* routed(const qs::OfficialReceiveReport& report) {
    if (report.events().size() != 1) return nullptr;
    return std::get_if<qorv_server::session::official_router::RoutedHandshake>(&report.events()[0]);
  }
};

TEST_F(PumpedHandshakeTest, AHelloIsChallengedThenAdmittedAndTheClientsFirstPacketIsTaken) {
  namespace response = qs::official_response;
  handshake_lane::Client& joining = client(1);
  const auto* challenge = routed(hello(joining));
  ASSERT_NE(challenge, nullptr);
  EXPECT_EQ(challenge->head.form, response::answer_form::kAddressChallenge);
  EXPECT_EQ(challenge->response.sent_kind, response::sent_kind::kAddressChallenge);
  // The client takes the challenge from the last datagram sent, so this has to happen before its
  // next hello, which is then admitted.
  ASSERT_TRUE(joining.take_challenge(host.sent.back().payload));

  const auto* admitted = routed(hello(joining));
  ASSERT_NE(admitted, nullptr);
  EXPECT_EQ(admitted->head.form, response::answer_form::kRoute);
  ASSERT_EQ(admitted->response.sent_kind, response::sent_kind::kFreshAdmitted);
  ASSERT_TRUE(joining.open_bootstrap(host.sent.back().payload));
  EXPECT_EQ(pump->counters()[Counter::HandshakeAnswers], 2u);
  EXPECT_EQ(pump->counters()[Counter::AnswersSent], 2u);
  // Two hellos were answered but only one client number was used, so a challenge takes none.
  EXPECT_EQ(pump->responder().next_client_number(), 2u);

  // The stream starts where the pump's journal stands.
  const auto& cursor = pump->ingress().elimination_cursor(admitted->response.slot);
  EXPECT_EQ(cursor.epoch, pump->journal().epoch());
  EXPECT_EQ(cursor.generation, admitted->response.generation);

  const auto* peer = lane->sessions().peers().find(admitted->response.generation, admitted->response.slot);
  ASSERT_NE(peer, nullptr);
  // The sealing client is built from the server's record, and the check on the next line ties it
  // to the token the joining client read from its own bootstrap.
  PumpClient sealing = opl::client_of(*lane->admission, *peer);
  EXPECT_EQ(sealing.token, *joining.token());
  const auto* server = lane->sessions().session(peer->generation, peer->slot);
  ASSERT_TRUE(server->admission_packet_key().has_value());
  host.queue(opl::heartbeat(host.real, sealing), peer->source.port,
             std::string(opl::address_of(peer->source)));
  // The challenge and the bootstrap are removed so that the count below covers only what the
  // heartbeat brings.
  host.sent.clear();
  auto report = pump->pump(host, *lane->admission, {});
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->get().events().size(), 1u);
  EXPECT_NE(std::get_if<qs::IngressOutcome>(&report->get().events()[0]), nullptr);
  EXPECT_FALSE(server->admission_packet_key().has_value()) << "the first packet that opens retires the admission key";
  ASSERT_EQ(host.sent.size(), 1u) << "the pending configuration goes out with the first heartbeat";
  EXPECT_EQ(pump->counters()[Counter::RefreshesSent], 1u);
}

TEST_F(PumpedHandshakeTest, AHelloWhoseSequenceWasRewrittenOnItsWayLeavesTheClientsMessagesFresh) {
  // The hello's proof does not cover its sequence, so an on-path rewrite
  // to 0x7fffff00 is admitted all the same; the session's window starts at
  // its first sealed message, and the client's messages, numbered from 2 as
  // always, are taken. The server acknowledges the hello's sequence until
  // then, as before.
  namespace response = qs::official_response;
  handshake_lane::Client& joining = client(1);
  ASSERT_NE(routed(hello(joining)), nullptr);
  ASSERT_TRUE(joining.take_challenge(host.sent.back().payload));
  // Setting the number on the client before its second hello has the same effect on the server as
  // a change made on the way.
  joining.sequence = 0x7fff'ff00u;
  const auto* admitted = routed(hello(joining));
  ASSERT_NE(admitted, nullptr);
  ASSERT_EQ(admitted->response.sent_kind, response::sent_kind::kFreshAdmitted);
  ASSERT_TRUE(joining.open_bootstrap(host.sent.back().payload));
  const auto* peer = lane->sessions().peers().find(admitted->response.generation, admitted->response.slot);
  ASSERT_NE(peer, nullptr);
  const auto* record = lane->admission->sessions.established(peer->generation, peer->slot);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->acknowledged_sequence(), 0x7fff'ff00u);

  PumpClient sealing = opl::client_of(*lane->admission, *peer);
  // The heartbeats carry 2, 3 and 4. Had the window started at the hello's number, all three would
  // count as stale.
  for (int k = 0; k < 3; ++k) {
    host.queue(opl::heartbeat(host.real, sealing), peer->source.port, std::string(opl::address_of(peer->source)));
    auto report = pump->pump(host, *lane->admission, {});
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->get().events().size(), 1u) << k;
    EXPECT_NE(std::get_if<qs::IngressOutcome>(&report->get().events()[0]), nullptr) << k;
  }
  EXPECT_EQ(pump->counters()[Counter::MessagesAccepted], 3u);
  EXPECT_EQ(pump->counters()[Counter::RefusedStaleSequence], 0u);
  EXPECT_EQ(record->last_accepted_sequence, 4u);
  EXPECT_EQ(record->acknowledged_sequence(), 4u);
  // The window holds from there on: an older number is stale.
  sealing.sequence = 2;
  host.queue(opl::heartbeat(host.real, sealing), peer->source.port, std::string(opl::address_of(peer->source)));
  ASSERT_TRUE(pump->pump(host, *lane->admission, {}).has_value());
  // The session has accepted 4, so a heartbeat numbered from 2 again is too old, whatever the
  // hello's sequence was.
  EXPECT_EQ(pump->counters()[Counter::RefusedStaleSequence], 1u);
}

// ---- allocation ----

TEST_F(ReceivePumpTest, AWarmPumpOfSessionPacketsAndRefusalsAllocatesNothing) {
  std::vector<PumpClient> clients;
  for (int n = 1; n <= 3; ++n) {
    clients.push_back(admit(n));
    open_stream(clients.back());
    send(clients.back(), map_status(clients.back()));
  }
  // This first pump does the warming up. It also admits the three maps and sends their
  // configurations, so the heartbeats measured later bring no refresh, which the host would have
  // to allocate for.
  run();
  std::vector<Bytes> waiting;
  for (PumpClient& client : clients) {
    waiting.push_back(heartbeat(client));
    Bytes tampered = heartbeat(client);
    // One changed bit in the last byte is enough to make the packet fail to open, so each client
    // has one packet that is taken and one that is rejected.
    tampered.back() ^= 1;
    waiting.push_back(std::move(tampered));
  }
  // Two datagrams were stored for each client, so halving the index finds the sender: 0 and 1
  // belong to the first client, 2 and 3 to the second, 4 and 5 to the third.
  for (std::size_t i = 0; i < waiting.size(); ++i) host.queue(waiting[i], clients[i / 2].port);
  host.queue(filled(30));  // a hello the router drops

  // The recording host allocates for each datagram it sends; a frame is
  // sealed and sent to every stream without one.
  host.refuse_sends_to = clients[0].port;
  ASSERT_TRUE(pump->journal().record(kill()).has_value());
  // With their cursors cleared these two sessions get no frame and are only reported, so the one
  // send attempted is the refused one.
  for (std::size_t i = 1; i < clients.size(); ++i) pump->ingress().elimination_cursor(clients[i].peer.slot).clear();

  // The count is read after everything is queued and recorded, so the difference is what the pump
  // alone allocates.
  const auto before = qorv_testing::allocation_count();
  const auto& report = run();
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // The three untouched heartbeats are events. The tampered packets and the dropped hello add
  // none, though they are handled in the same pump.
  EXPECT_EQ(report.events().size(), 3u);
  ASSERT_EQ(report.delivered().size(), 3u);
  EXPECT_EQ(report.delivered()[0].outcome, qs::OfficialEliminationDeliveryOutcome::SendFailed);
}

TEST(OfficialReceivePumpConstruction, AnAllocationFailureIsReportedAsNoPump) {
  // Both arguments are built before failures are switched on, so the first allocation to fail
  // belongs to the construction of the pump.
  auto inventory = *qs::PartySlotInventory::for_players_per_team(12);
  auto configuration = opl::configuration_template();
  qorv_testing::fail_allocation_after(0);
  auto pump = qs::OfficialReceivePump::try_with_source_policy(qorv_server::source_admission::kSourceAdmissionPolicy,
                                                              std::move(inventory), std::move(configuration));
  // Failures are switched off again before any check, since the test library allocates too.
  qorv_testing::fail_allocation_after(-1);
  ASSERT_FALSE(pump.has_value());
  EXPECT_EQ(pump.error().kind, qs::OfficialReceivePumpError::Kind::SourceTable);
}

// ---- failures of the whole pump ----

TEST_F(ReceivePumpTest, AClockBelowTheLaneOriginOrPastTheUnixRangeFailsThePumpAfterTheLoop) {
  host.queue(filled(20));
  // The lane's origin is put one nanosecond ahead of the host clock, the smallest step back the
  // pump can meet.
  admission->admission_monotonic_nanoseconds = host.now + 1;
  auto regressed = pump->pump(host, *admission, {});
  ASSERT_FALSE(regressed.has_value());
  EXPECT_EQ(qs::message(regressed.error()), "host monotonic clock regressed");
  EXPECT_EQ(count(Counter::Pumps), 1u) << "the loop's work stays done";
  EXPECT_EQ(count(Counter::HandshakesDropped), 1u);

  // The origin is now one second in the past, so the clock is in order, but adding that second to
  // the largest Unix time overflows.
  admission->admission_monotonic_nanoseconds = host.now - kSecond;
  admission->admission_unix_seconds = std::numeric_limits<std::int64_t>::max();
  auto overflowed = pump->pump(host, *admission, {});
  ASSERT_FALSE(overflowed.has_value());
  EXPECT_EQ(qs::message(overflowed.error()), "server Unix time overflowed");
}

// ---- names and decoding ----

TEST(OfficialReceiveCounterNames, EveryCounterHasItsOwnNameAndNothingOutsideHasOne) {
  // The set merges equal names, so its size matches the number of counters only if no two share
  // one.
  std::set<std::string_view> names;
  for (std::size_t n = 1; n <= qs::kOfficialReceiveCounters; ++n) {
    const auto name = qs::official_receive_counter_name(n);
    EXPECT_FALSE(name.empty()) << n;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), qs::kOfficialReceiveCounters);
  // These fixed numbers pin the order of the counters: one inserted before them would shift the
  // names and fail here. Numbering starts at 1, and 0 and 48 lie just outside it.
  EXPECT_EQ(qs::official_receive_counter_name(1), "global-limit");
  EXPECT_EQ(qs::official_receive_counter_name(45), "frames-not-sent");
  EXPECT_EQ(qs::official_receive_counter_name(46), "skipped-datagrams");
  EXPECT_EQ(qs::official_receive_counter_name(47), "stops-drain-limit");
  EXPECT_TRUE(qs::official_receive_counter_name(0).empty());
  EXPECT_TRUE(qs::official_receive_counter_name(48).empty());
}

TEST(OfficialClientRouter, EachKindGoesToItsOwnDecoderAndHandshakesAreNoSessionMessage) {
  namespace router = qs::official_client_router;
  const auto client_id = *qp::ClientId::try_new("client-1");
  const auto token = bench::numbered<qp::SessionToken>(1, 'd');
  // Each control message gets the same header, with sequence 5, so the cases differ only in their
  // body.
  const auto control_of = [&](qp::ClientControlPacket::Body body) {
    return opl::encoded(qp::ClientControlPacket{{5, client_id, token}, std::move(body)});
  };
  struct Case {
    const char* name;
    Bytes plaintext;
    // Empty when decoding is expected to fail.
    std::optional<qp::ClientPacketKind> kind;
  };
  const qp::InputMessage input{9, token, bench::frames(1, 2)};
  Bytes handshake = control_of(qp::ClientControlPacket::Heartbeat{});
  const std::string_view from = "heartbeat";
  std::ranges::copy(std::string_view("handshake"), std::search(handshake.begin(), handshake.end(), from.begin(), from.end()));
  const Case cases[] = {
      {"input", opl::bytes_of(qp::InputPacketCodec::encode(input)->bytes()), qp::ClientPacketKind::Input},
      {"map status", control_of(bench::Bench::verified()), qp::ClientPacketKind::MapStatus},
      {"heartbeat", control_of(qp::ClientControlPacket::Heartbeat{}), qp::ClientPacketKind::Heartbeat},
      {"lobby command", control_of(qp::ClientControlPacket::LobbyCommand{.ready = true}), qp::ClientPacketKind::LobbyCommand},
      {"acknowledgement", control_of(qp::ClientControlPacket::EliminationAcknowledgement{1, 0}),
       qp::ClientPacketKind::EliminationAcknowledgement},
      {"handshake", handshake, std::nullopt},
      {"not CBOR", filled(12, 0xff), std::nullopt},
      {"over 1,120 bytes", filled(1121, 0x9f), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = router::decode_message(c.plaintext);
    // Success is compared with the expectation first, and the decoder's message is printed when a
    // case fails that should have passed.
    ASSERT_EQ(decoded.has_value(), c.kind.has_value()) << (decoded ? "" : router::message(decoded.error()));
    if (!decoded) continue;
    EXPECT_EQ(decoded->kind, *c.kind);
    EXPECT_EQ(decoded->session_token(), token);
  }
  // The rewritten handshake is still well formed, so it is refused for its kind and not as a
  // decoding error.
  EXPECT_EQ(router::decode_message(handshake).error().kind, router::ClientMessageError::Kind::UnexpectedKind);
  // 1,121 bytes are one more than the limit, and the error names the size and not the contents.
  EXPECT_EQ(router::decode_message(filled(1121, 0x9f)).error().codec.kind, qp::ProtocolCodecErrorKind::Capacity);
  // For an input the client id comes from the command inside the message, which the bench helper
  // builds for "client" and not for the "client-1" of the control messages.
  EXPECT_EQ(router::decode_message(opl::bytes_of(qp::InputPacketCodec::encode(input)->bytes()))->client_id(),
            *qp::ClientId::try_new("client"));
}

}  // namespace
