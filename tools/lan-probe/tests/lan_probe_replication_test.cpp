// The real Skelvarn publishing its replication to lan-probe sessions on
// loopback: every kind of packet arrives under the session's token at the
// publication cadence with no gap in the numbering, the owner's ship carries
// its checkpoint, and an elimination is resent on the publication cadence
// until the session acknowledges it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>

#include "lan_probe_support.h"

namespace {

using lan_probe_testing::LanProbe;

// The closing counts of a join run, by name.
std::map<std::string, double> received(const std::string& out) {
  std::map<std::string, double> counts;
  std::smatch line;
  if (!std::regex_search(out, line, std::regex("\nreceived ([^\n]*)\n"))) return counts;
  const std::string fields = line[1];
  const std::regex pair("(\\w+)=([0-9.]+)");
  for (auto it = std::sregex_iterator(fields.begin(), fields.end(), pair); it != std::sregex_iterator(); ++it) {
    counts[(*it)[1]] = std::stod((*it)[2]);
  }
  return counts;
}

std::size_t occurrences(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST_F(LanProbe, ASeatedSessionReceivesEveryKindOfReplicationAtItsCadence) {
  auto server = listen();
  // Five seconds from the start, of which map admission takes a few
  // milliseconds: about 100 publications, one every three ticks.
  auto client = probe("join", {"--ready", "--inputs", "forward", "--seconds", "5"});
  ASSERT_EQ(client->wait().status, 0) << client->output() << client->error();
  const std::string out = client->output();
  const auto counts = received(out);
  ASSERT_EQ(counts.size(), 9u) << out;
  EXPECT_GE(counts.at("world"), 95) << out;
  EXPECT_LE(counts.at("world"), 105) << out;
  EXPECT_EQ(counts.at("sequenceGaps"), 0) << out;
  // Each publication carries its projectile frames and strategic chunks;
  // the lobby goes out every 12 ticks, each chunk twice.
  EXPECT_GE(counts.at("projectileFrames"), counts.at("world"));
  EXPECT_GE(counts.at("strategicChunks"), counts.at("world"));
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

TEST_F(LanProbe, AnEliminationIsResentOnThePublicationCadenceUntilAcknowledged) {
  auto server = listen();
  // Seat 0 never acknowledges; seat 1 does. Both ready, so the round counts
  // down (3 s of readiness, 8 s of countdown) and runs.
  auto silent = probe("join", {"--no-ack", "--ready", "--seconds", "24"});
  ASSERT_TRUE(silent->wait_for_output(" player=0 mapAdmission=1 reason=0 ")) << silent->output();
  auto acking = probe("join", {"--ready", "--seconds", "24"});
  ASSERT_TRUE(acking->wait_for_output(" player=1 mapAdmission=1 reason=0 ")) << acking->output();

  bool killed = false;
  for (int attempt = 0; attempt < 20 && !killed; ++attempt) {
    server->write("kill 0\n");
    killed = server->wait_for_output("[network] kill playerId=0 success\n", std::chrono::milliseconds(1000));
  }
  ASSERT_TRUE(killed) << server->output();
  ASSERT_EQ(silent->wait().status, 0) << silent->output();
  ASSERT_EQ(acking->wait().status, 0) << acking->output();

  // Unacknowledged: the same frame again on every publication, never more
  // often than the 20 publications a second.
  const std::string quiet = silent->output();
  std::smatch first;
  ASSERT_TRUE(std::regex_search(quiet, first, std::regex("\nelimination epoch=\\d+ [^\n]* at=([0-9.]+)\n")))
      << quiet;
  const auto unacknowledged = received(quiet);
  const double span = unacknowledged.at("seconds") - std::stod(first[1]);
  ASSERT_GT(span, 3.0) << quiet;
  EXPECT_GE(unacknowledged.at("eliminationEvents"), 10) << quiet;
  EXPECT_LE(unacknowledged.at("eliminationEvents"), 20.0 * span + 2.0) << quiet;

  // Acknowledged: a frame goes out while it holds something new, so there
  // are no more packets than eliminations (one in flight allowed for).
  const std::string heard = acking->output();
  EXPECT_TRUE(std::regex_search(heard, std::regex("\nelimination epoch=\\d+ sequence=\\d+ victim=0 "))) << heard;
  const auto eliminations = occurrences(heard, std::regex("\nelimination epoch="));
  EXPECT_LE(received(heard).at("eliminationEvents"), static_cast<double>(eliminations) + 2.0) << heard;

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
}

}  // namespace
