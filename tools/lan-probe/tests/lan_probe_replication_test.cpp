// The real Skelvarn publishing its replication to a lan-probe session on
// loopback: every kind of packet arrives under the session's token at the
// publication cadence with no gap in the numbering, the owner's ship carries
// its checkpoint, and the lobby shows the session's seat.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "lan_probe_support.h"

namespace lan_probe_replication_test {
namespace {

using lan_probe_testing::LanProbe;

using lan_probe_testing::occurrences;
using lan_probe_testing::received;

TEST_F(LanProbe, ASeatedSessionReceivesEveryKindOfReplicationAtItsCadence) {
  auto server = listen();
  // Five seconds from the start, of which map admission takes a few
  // milliseconds: about 100 publications, one every three ticks. A loaded
  // machine may run the server's ticks late, so the count is judged against
  // the ticks the frames carry: at most one frame for every third tick
  // between the first and the last (a late server that runs two ticks in
  // one pass publishes once for both), and most of the five seconds' worth
  // at the least.
  auto client = probe("join", {"--ready", "--inputs", "forward", "--seconds", "5"});
  ASSERT_EQ(client->wait().status, 0) << client->output() << client->error();
  const std::string out = client->output();
  const auto counts = received(out);
  ASSERT_EQ(counts.size(), 9u) << out;
  std::smatch ticks;
  ASSERT_TRUE(std::regex_search(out, ticks, std::regex("\nworld-ticks first=(\\d+) last=(\\d+) "))) << out;
  const long first = std::stol(ticks[1]);
  const long last = std::stol(ticks[2]);
  EXPECT_LE(counts.at("world"), static_cast<double>((last - first) / 3 + 1)) << out;
  EXPECT_GE(counts.at("world"), 60) << out;
  EXPECT_LE(counts.at("world"), 105) << out;
  EXPECT_EQ(counts.at("sequenceGaps"), 0) << out;
  // Each publication carries its projectile frames and strategic chunks;
  // the lobby goes out every 12 ticks, each chunk twice. The probe stops
  // reading at its deadline, which may fall between the datagrams of the
  // last publication, so that one may come without the rest.
  EXPECT_GE(counts.at("projectileFrames"), counts.at("world") - 1) << out;
  EXPECT_GE(counts.at("strategicChunks"), counts.at("world") - 1) << out;
  EXPECT_GE(counts.at("lobbyChunks"), 2 * 20);
  EXPECT_EQ(out.find("refused kind="), std::string::npos) << out;

  // The first frame shows all twelve ships; the session's own (seat 0)
  // comes with the checkpoint of the input last applied.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nworld tick=\\d+ ships=12\n"))) << out;
  EXPECT_EQ(occurrences(out, std::regex("\nship playerId=\\d+ position=-?\\d+,-?\\d+,-?\\d+ ")), 12u) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("\nowner-checkpoint tick=\\d+ playerId=0 own=true u=[1-9]\\d* uc=-?\\d+,-?\\d+,-?\\d+\n")))
      << out;
  // The lobby: the session holds seat 0 as a human, bots the rest under
  // their shipping names.
  EXPECT_TRUE(std::regex_search(out, std::regex("\nlobby phase=\\w+ arenaId=rift-crucible slots=12\n"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nslot playerId=0 team=team-a controller=human ready=(true|false) "
                                                "name=Client1\n")))
      << out;
  EXPECT_NE(out.find("\nslot playerId=11 team=team-b controller=bot ready=false name=Kestrel\n"), std::string::npos)
      << out;

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  const std::string log = server->output();
  EXPECT_EQ(occurrences(log, std::regex("\\[network\\] strategic snapshot sent client=client-1 tick=\\d+ chunks=\\d+ "
                                        "hash=[0-9a-f]{64} maxDatagramBytes=\\d+ limit=1200\n")),
            1u)
      << log;
  EXPECT_EQ(occurrences(log, std::regex("\\[network\\] lobby snapshot sent client=client-1 tick=\\d+ slots=12 "
                                        "chunks=\\d+ maxDatagramBytes=\\d+ limit=1200\n")),
            1u)
      << log;
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

}  // namespace

}  // namespace lan_probe_replication_test
