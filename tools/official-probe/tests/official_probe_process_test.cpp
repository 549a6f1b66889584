// official-probe on loopback: `serve` with `join` clients admitted and
// refused, a relay between a client and the lane that tampers with the
// client's sealed datagrams, and lan-probe floods.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "official_probe_support.h"
#include "qorv_testing/loopback_socket.h"

namespace official_probe_process_test {
namespace {

using namespace official_probe_testing;
using namespace std::chrono_literals;
using qorv_testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// A lane that cannot be official does not serve: the start-up's failure and
// its code, exit 1, and no serving line.
TEST_F(OfficialProbe, StartUpRefusesWhatCannotBeAnOfficialLane) {
  struct Row {
    std::string name;
    std::string configuration;
    std::optional<std::string> key;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {"private-lan", qorv_community_testing::kShippedConfiguration, kKeyText,
       "serve start failed: the configuration's environment is not \"invited-alpha\"\n"},
      {"no key", kInvitedConfiguration, std::nullopt, "serve start failed: code 33: "},
      {"short key", kInvitedConfiguration, std::string(31, 'k'), "serve start failed: code 34: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string config = shipped_copy({}, "lane.json", row.configuration);
    auto refused = qorv_headless_testing::start_server(
        qorv_headless_testing::ServerOptions{.program = kProbe,
                                             .arguments = {"serve", config, "--seconds", "5"},
                                             .environment = {{std::string(kKeyVariable), row.key},
                                                             {std::string(kKeyVariable) + "_FILE", std::nullopt}}},
        home_);
    const auto ended = refused->wait(40s);
    EXPECT_EQ(ended.status, 1) << refused->error();
    EXPECT_NE(refused->error().find(row.failure), std::string::npos) << refused->error();
    EXPECT_EQ(refused->output().find("serving "), std::string::npos) << refused->output();
  }
}

// Whether the publication `ticks` keep a grid of `cadence` ticks: one
// publication in each slot of the grid at the most, most of them on its
// point. A frame that ran more than one tick (a loaded machine) publishes
// at the tick it reached, past its grid point; the grid itself does not
// move with it.
::testing::AssertionResult on_grid(const std::vector<std::uint64_t>& ticks, std::uint64_t cadence) {
  std::uint64_t phase = 0;
  std::size_t on_point = 0;
  for (std::uint64_t candidate = 0; candidate < cadence; ++candidate) {
    std::size_t count = 0;
    for (const std::uint64_t tick : ticks) count += tick % cadence == candidate ? 1 : 0;
    if (count > on_point) {
      phase = candidate;
      on_point = count;
    }
  }
  if (on_point * 2 <= ticks.size()) {
    return ::testing::AssertionFailure() << on_point << " of " << ticks.size() << " publications on a grid point";
  }
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    if ((ticks[i] + cadence - phase) / cadence <= (ticks[i - 1] + cadence - phase) / cadence) {
      return ::testing::AssertionFailure() << "ticks " << ticks[i - 1] << " and " << ticks[i] << " share a slot";
    }
  }
  return ::testing::AssertionSuccess();
}

// Two clients are admitted, their heartbeats and map statuses accepted, and
// each receives sealed world packets on the 3-tick grid and the lobby on the
// 12-tick grid; a repeated hello gets the bootstrap again without a second
// session; a ticket under another key and a second ticket of an operator
// already playing admit nothing.
TEST_F(OfficialProbe, ServesAdmittedClientsAndAdmitsNothingMore) {
  ASSERT_NO_FATAL_FAILURE(serve());
  auto first = join(mint("operator-1"), {"--seconds", "9"});
  ASSERT_TRUE(first->wait_for_output("established clientId=client-1 ")) << first->output() << server_->output();
  auto second = join(mint("operator-2"), {"--seconds", "7", "--fault", "repeat-hello"});
  ASSERT_TRUE(second->wait_for_output("established clientId=client-2 ")) << second->output() << server_->output();
  keep_reading(2s, {first.get(), second.get()});
  auto foreign = join(mint("operator-3", kOtherKeyText), {"--seconds", "3"});
  auto again = join(mint("operator-1"), {"--seconds", "3"});
  EXPECT_TRUE(again->wait_for_output("reset reason=OPERATOR_SESSION_ACTIVE ")) << again->output();
  for (auto* client : {first.get(), second.get(), foreign.get(), again.get()}) {
    EXPECT_EQ(client->wait().status, 0) << client->error();
  }
  const auto counters = stop();
  const std::string out = server_->output();
  const std::string one = first->output();
  const std::string two = second->output();

  // Admission: an address challenge, then the admitting answer, per client.
  EXPECT_NE(one.find("challenge sequence=1 "), std::string::npos) << one;
  EXPECT_NE(two.find("challenge sequence=2 "), std::string::npos) << two;
  EXPECT_EQ(count_of(out, "answer code=255 kind=2 slot=0 generation=1\n"), 1u) << out;
  EXPECT_EQ(count_of(out, "answer code=255 kind=2 "), 2u) << out;
  EXPECT_NE(out.find("accepted kind=heartbeat slot=0 generation=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("accepted kind=map-status slot=0 generation=1\n"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(one, std::regex("config sequence=\\d+ mapAdmission=1 "))) << one;

  // The repeated hello is answered by the bootstrap again, for the same
  // session; the session goes on.
  EXPECT_EQ(count_of(out, "answer code=255 kind=3 "), 1u) << out;
  EXPECT_EQ(count_of(two, "established clientId="), 1u) << two;

  // The other key's ticket and the operator's second ticket are admitted
  // nowhere: the first is dropped, the second reset.
  EXPECT_EQ(foreign->output().find("established clientId="), std::string::npos) << foreign->output();
  EXPECT_EQ(again->output().find("established clientId="), std::string::npos) << again->output();
  EXPECT_EQ(count_of(out, "answer code=255 kind=6 "), 1u) << out;
  EXPECT_EQ(count_of(out, "kind=2 slot=2 "), 0u) << out;

  // Replication: every sealed packet the clients received opened and
  // decoded; world packets went out on the 3-tick grid, lobby chunks on the
  // 12-tick grid, each to the peers playing.
  for (const std::string* client : {&one, &two}) {
    EXPECT_NE(client->find("replication kind=world sequence="), std::string::npos) << *client;
    EXPECT_NE(client->find("replication kind=lobby sequence="), std::string::npos) << *client;
    EXPECT_TRUE(std::regex_search(*client, std::regex("summary state=established .* ignored=0"))) << *client;
  }
  const auto world = numbers_after(out, "publish world tick=");
  const auto lobby = numbers_after(out, "publish lobby tick=");
  ASSERT_GE(world.size(), 20u) << out;
  ASSERT_GE(lobby.size(), 5u) << out;
  // The lobby phase never takes a tick back, which would rearm the grid.
  for (std::size_t i = 1; i < world.size(); ++i) ASSERT_GT(world[i], world[i - 1]);
  EXPECT_TRUE(on_grid(world, 3));
  EXPECT_TRUE(on_grid(lobby, 12));
  EXPECT_NE(out.find(" peers=2\n"), std::string::npos) << out;

  // Nothing was refused that the clients sent as they should.
  EXPECT_EQ(counters.at(10), 0u);  // application messages refused
  EXPECT_EQ(counters.at(18), 0u);  // sealed packets rejected
  EXPECT_GE(counters.at(6), 1u);   // the foreign ticket's hellos, dropped
}

// A relay between one client and the lane: it forwards both ways, but holds
// the client's first sealed datagram back and sends every single-bit flip of
// it to the lane from the client's source, then the datagram itself, then the
// datagram again (a replay) and once from another source port.
class TamperingRelay {
 public:
  explicit TamperingRelay(std::uint16_t lane) : lane_(lane) {
    thread_ = std::thread([this] { run(); });
  }
  ~TamperingRelay() {
    stop_ = true;
    thread_.join();
  }

  std::uint16_t port() const { return downstream_.port(); }
  bool done() const { return done_; }
  std::size_t length() const { return held_.size(); }
  // Datagrams that came back to the other source port.
  std::size_t answered_elsewhere() const { return answered_elsewhere_; }

 private:
  // The lane admits 180 datagrams a second from one source; the flips go
  // out below that, beside the client's own traffic.
  static constexpr auto kFlipPeriod = 7ms;

  void run() {
    std::uint16_t client = 0;
    std::size_t flipped = 0;
    auto next_flip = Clock::now();
    while (!stop_) {
      if (const auto from_client = downstream_.receive(1)) {
        client = from_client->second;
        const std::string& bytes = from_client->first;
        const bool sealed = bytes.size() >= 81 && bytes.starts_with("QORV");
        if (sealed && held_.empty() && !done_) {
          held_ = bytes;
          next_flip = Clock::now();
        } else {
          upstream_.send_to(lane_, bytes);
        }
      }
      if (const auto from_lane = upstream_.receive(1); from_lane && client != 0) {
        downstream_.send_to(client, from_lane->first);
      }
      if (elsewhere_.receive(0)) ++answered_elsewhere_;
      if (held_.empty() || done_ || Clock::now() < next_flip) continue;
      if (flipped < held_.size() * 8) {
        std::string flip = held_;
        flip[flipped / 8] = static_cast<char>(flip[flipped / 8] ^ (1 << (flipped % 8)));
        upstream_.send_to(lane_, flip);
        ++flipped;
        next_flip += kFlipPeriod;
        continue;
      }
      upstream_.send_to(lane_, held_);    // accepted: the flips changed nothing
      upstream_.send_to(lane_, held_);    // the replay
      elsewhere_.send_to(lane_, held_);   // another source port
      done_ = true;
    }
  }

  std::uint16_t lane_;
  qorv_testing::LoopbackSocket downstream_;  // the client's server
  qorv_testing::LoopbackSocket upstream_;    // the client's source, as the lane sees it
  qorv_testing::LoopbackSocket elsewhere_;
  std::string held_;
  std::atomic<bool> done_ = false;
  std::atomic<std::size_t> answered_elsewhere_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Every single-bit flip of a sealed datagram is dropped and counted, as are
// its replay and a copy from another port; none is answered, and the session
// goes on.
TEST_F(OfficialProbe, TamperedSealedDatagramsAreDroppedUnanswered) {
  ASSERT_NO_FATAL_FAILURE(serve());
  TamperingRelay relay(port_);
  // The client outlives the test; it is ended with it.
  auto client = join(mint("operator-1"), {"--seconds", "60"}, relay.port());
  ASSERT_TRUE(client->wait_for_output("established clientId=client-1 ")) << client->output();
  const auto deadline = Clock::now() + 40s;
  while (!relay.done() && Clock::now() < deadline) keep_reading(200ms, {client.get()});
  ASSERT_TRUE(relay.done());
  // After the flips, the replay and the copy: the session's next heartbeat.
  const std::size_t tampered_at = server_->output().size();
  const auto accepted_after = [&] {
    return count_of(server_->output().substr(tampered_at), "accepted kind=heartbeat slot=0 generation=1\n");
  };
  const auto wait_until = Clock::now() + 5s;
  while (accepted_after() < 1 && Clock::now() < wait_until) keep_reading(200ms, {client.get()});
  EXPECT_GE(accepted_after(), 1u) << server_->output().substr(tampered_at);
  EXPECT_EQ(relay.answered_elsewhere(), 0u);
  const auto counters = stop();
  const std::string out = server_->output();

  // The flips of the magic make handshakes the router drops; every other
  // flip, the replay and the other port's copy are rejected sealed packets.
  const std::uint64_t length = relay.length();
  EXPECT_EQ(counters.at(6), 32u);
  EXPECT_EQ(counters.at(18), 8 * (length - 4) + 2);
  EXPECT_EQ(counters.at(19), (8 * (length - 4) + 2) * length);
  // Answers: the address challenge and the admission only.
  EXPECT_EQ(counters.at(5), 2u);
  EXPECT_EQ(count_of(out, "answer "), 2u) << out;
  EXPECT_EQ(count_of(out, "expired "), 0u) << out;
  EXPECT_EQ(counters.at(1) + counters.at(2) + counters.at(3) + counters.at(4), 0u);
}

// A flood of every hostile kind from four source ports for 10 s, each far
// above what the lane admits from one source: the session playing meanwhile
// keeps its heartbeats accepted and is never expired, and the lane runs on to
// the end. (Floods at full rate from many ports are the real Skelvarn's
// tests: products/qorv-server/tests/official_lane_process_test.cpp.)
TEST_F(OfficialProbe, ASessionOutlastsAHostileFlood) {
  ASSERT_NO_FATAL_FAILURE(serve());
  auto client = join(mint("operator-1"), {"--seconds", "16", "--ready"});
  ASSERT_TRUE(client->wait_for_output("established clientId=client-1 ")) << client->output();
  keep_reading(1s, {client.get()});
  const std::size_t flood_at = server_->output().size();
  qorv_testing::ProcessOptions options;
  options.arguments = {kBin + "/lan-probe", "flood", "127.0.0.1", std::to_string(port_), "--seconds", "10",
                       "--sources", "4", "--rate", "500", "--profile-key", key_};
  ChildProcess flood(options);
  keep_reading(10500ms, {client.get(), &flood});
  const auto flooded = flood.wait();
  EXPECT_EQ(flooded.status, 0) << flood.error();
  EXPECT_TRUE(std::regex_search(flood.output(), std::regex("flood sent=[1-9]\\d* .* sources=4 seconds=1[0-9]\\."))) << flood.output();
  server_->collect(100ms);
  const std::string during = server_->output().substr(flood_at);
  EXPECT_GE(count_of(during, "accepted kind=heartbeat slot=0 generation=1\n"), 8u) << during;
  EXPECT_EQ(client->wait().status, 0);
  const auto counters = stop(SIGTERM);
  EXPECT_EQ(count_of(server_->output(), "expired "), 0u);
  EXPECT_EQ(counters.at(21), 0u);
  // The flood did arrive (the system drops its empty and oversized kinds).
  EXPECT_GE(counters.at(24), 10000u);
  EXPECT_GT(counters.at(2), 0u);  // and beyond each source's rate
  EXPECT_NE(client->output().find("summary state=established "), std::string::npos) << client->output();
}

// Senders on 199 loopback addresses: the lane lets new sources in at its
// pace (refusing the others: new-source limit); once its 128 tracked
// sources are taken, each newcomer takes the entry of the sender seen
// longest ago (counted as table full).
TEST_F(OfficialProbe, ManySendersMeetTheNewSourceLimitAndAFullTable) {
  ASSERT_NO_FATAL_FAILURE(serve());
  qorv_testing::ProcessOptions options;
  // Five a second from each keeps the tracked sources within the lane's
  // shared budget, so that a new source's refusal is its own.
  options.arguments = {kBin + "/lan-probe", "flood", "127.0.0.1", std::to_string(port_), "--seconds", "8",
                       "--bind-range", "127.0.0.2-127.0.0.200", "--rate", "5"};
  ChildProcess flood(options);
  keep_reading(8500ms, {&flood});
  EXPECT_EQ(flood.wait().status, 0) << flood.error();
  EXPECT_NE(flood.output().find(" sources=199 "), std::string::npos) << flood.output();
  const auto counters = stop();
  EXPECT_GT(counters.at(3), 0u);  // new-source limit
  EXPECT_GT(counters.at(4), 0u);  // table full
  EXPECT_EQ(counters.at(1), 0u);  // global limit
}

}  // namespace
}  // namespace official_probe_process_test
