// The real Skelvarn running the official lane: a copy of the invited-alpha
// example with the two-hangar fixture beside the shipped maps and a rotation
// of two (the shipped rift-crucible, then the fixture), its join-ticket key
// in its variable and a fresh battle-result outbox in the scratch home, with
// `official-probe join` clients holding tickets from ticket-mint (and, for
// the teammate labels, the official headless client beside one of them).
// Rounds, results, the rotation, a session timing out, forged sealed
// datagrams, a broken outbox, the population document, a drain by the
// worker's marker and hostile peers, each on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "official_client_launch.h"
#include "qorv_testing/loopback_socket.h"
#include "veva_varu/sha256.h"

namespace official_lane_process_test {
namespace {

using namespace official_probe_testing;
using namespace std::chrono_literals;
using qorv_community_testing::kSource;
using qorv_testing::ChildProcess;
using qorv_testing::ExitStatus;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kFixtureMap = kSource + "/products/qorv-server/tests/data/maps/two-hangar.runtime-arena.json";
const std::string kFixtureGameplay = "408582799124149118bceefe0fd782d2d71a70730aa7479c4825d344ca235199";
const std::string kFixtureArtifact = "be8712d20c82ca8c67a3559c2c53d1b3a9e25a3d22b278929918c26059f17346";
const std::string kRejectionLine = "[network-rejection] mode=server reason=authentication_failed rejected=";

// A datagram the lane takes for a sealed packet (the magic, at least a
// header long) that no session's key opens.
std::string forged_sealed_datagram(std::mt19937& random) {
  std::string bytes = "QORV";
  while (bytes.size() < 120) bytes.push_back(static_cast<char>(random() & 0xff));
  return bytes;
}

// Every regex match's first group in `text`, in order.
std::vector<std::string> groups(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.push_back((*it)[1]);
  return found;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The pending result files of `directory`.
std::vector<std::filesystem::path> pending_results(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".pending") files.push_back(entry.path());
  }
  return files;
}

class OfficialLane : public OfficialClientProbe {
 protected:
  // Skelvarn --config on the invited-alpha copy with the two-map rotation
  // and `flags`, the key in VORTANIS_JOIN_TICKET_KEY and `extra` in its
  // environment; waits for it to be ready and keeps the fingerprint
  // tickets must carry.
  void start_lane(const std::vector<std::string>& flags, Environment extra = {}) {
    const std::string config = shipped_copy_with_second_map(
        "two-hangar", kFixtureGameplay, kFixtureArtifact,
        {{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"", "\"outboxPath\": \"" + outbox_.string() + "\""}},
        kInvitedConfiguration);
    std::vector<std::string> arguments = {"--config", config};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    Environment environment = {{std::string(kKeyVariable), kKeyText},
                               {std::string(kKeyVariable) + "_FILE", std::nullopt}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    server_ = start(arguments, environment);
    ASSERT_NO_FATAL_FAILURE(await_lane());
  }

  // A client holding both maps that says it is ready whenever its map is
  // admitted; its output is collected by every wait below.
  ChildProcess& player(const std::string& operator_id, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--map", kFixtureMap, "--ready", "--seconds", "150"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    players_.push_back(join(mint(operator_id), arguments));
    return *players_.back();
  }

  // The player that was told `client_id`, or null.
  ChildProcess* player_named(const std::string& client_id) {
    for (auto& player : players_) {
      if (player->output().find("established clientId=" + client_id + " ") != std::string::npos) return player.get();
    }
    return nullptr;
  }

  // Collects the server and every player until `done` holds or `deadline`
  // passes; whether it held.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!done()) {
      if (Clock::now() > end) return false;
      server_->collect(50ms);
      for (auto& player : players_) player->collect(2ms);
    }
    return true;
  }

  // Waits until the server's standard output (standard error with
  // `error`: the lines logged as errors) holds `text` at or after `from`;
  // where it starts, or npos after the deadline.
  std::size_t await(const std::string& text, std::chrono::milliseconds deadline = 60s, std::size_t from = 0,
                    bool error = false) {
    std::size_t at = std::string::npos;
    eventually([&] { return (at = (error ? server_->error() : server_->output()).find(text, from)) != std::string::npos; },
               deadline);
    return at;
  }

  // Ends the server with SIGTERM and waits for it, collecting the players.
  ExitStatus terminate() {
    server_->signal(SIGTERM);
    std::optional<ExitStatus> ended;
    std::thread reader([&] { ended = server_->wait(60s); });
    const auto end = Clock::now() + 60s;
    while (!ended && Clock::now() < end) {
      for (auto& player : players_) player->collect(20ms);
    }
    reader.join();
    return *ended;
  }

  // Whether the population document at `path` counts `active` seated and
  // `reconnectable` leased sessions of the twelve.
  static std::function<bool()> counts(const std::string& path, int active, int reconnectable) {
    return [path, active, reconnectable] {
      const std::string text = qorv_testing::read_text(path);
      return text.starts_with("{\"schemaVersion\":1,\"workerId\":\"private-lan-1\",") &&
             text.ends_with("\"activeHumanSessions\":" + std::to_string(active) +
                            ",\"reconnectableHumanSessions\":" + std::to_string(reconnectable) +
                            ",\"botSlots\":" + std::to_string(12 - active) + ",\"maximumPlayers\":12}");
    };
  }

  std::filesystem::path outbox_ = home_.path() / "results";
  std::vector<std::unique_ptr<ChildProcess>> players_;
};

// Teammate-label acceptance with the official headless client and one
// official-probe player, both holding tickets of one party (size 2): they
// share a team, and once their round runs the harness reports that team and
// flies exactly those two into its formation.
TEST_F(OfficialLane, TeammateLabelsFlyTheOfficialClientAndItsPartyMateIntoTheFormation) {
  ASSERT_NO_FATAL_FAILURE(start_lane({"--teammate-label-acceptance"}));
  ASSERT_NE(await("[teammate-labels] authority acceptance armed\n", 1s), std::string::npos) << server_->output();
  const std::string party = "--placement placement-labels --party party-labels --party-size 2";
  players_.push_back(official_client(mint("operator-1", kKeyText, party), port_));
  ChildProcess& client = *players_.back();
  players_.push_back(join(mint("operator-2", kKeyText, party), {"--map", kFixtureMap, "--ready", "--seconds", "60"}));
  ChildProcess& probe = *players_.back();

  ASSERT_NE(await("[teammate-labels] authority formation staged players=", 50s), std::string::npos)
      << server_->output() << server_->error() << client.output() << client.error();
  const std::string out = server_->output();
  std::smatch teams, staged, client_seat, client_team, probe_seat;
  ASSERT_TRUE(std::regex_search(
      out, teams, std::regex("\\[teammate-labels\\] authority formation probe enabled=true humans=2 teams=(A,A|B,B)\n")))
      << out;
  ASSERT_TRUE(std::regex_search(
      out, staged, std::regex("\\[teammate-labels\\] authority formation staged players=([0-9]+),([0-9]+) "
                              "distance=97 altitudeOffset=120\n")))
      << out;

  // The two staged are the client's seat and the probe's, in slot order,
  // and the team reported is the one the client was shown in its lobby.
  ASSERT_TRUE(eventually(
      [&] {
        return client.output().find("[lobby-scenario] replicated phase=initial ") != std::string::npos &&
               probe.output().find("established clientId=") != std::string::npos;
      },
      20s))
      << client.output() << probe.output();
  const std::string client_out = client.output();
  ASSERT_TRUE(std::regex_search(client_out, client_seat,
                                std::regex("\\[network\\] client connected id=client-[0-9]+ player=([0-9]+) ")))
      << client_out;
  ASSERT_TRUE(std::regex_search(client_out, client_team,
                                std::regex("\\[lobby-scenario\\] replicated phase=initial team=team-([ab]) ready=true "
                                           "controller=human ")))
      << client_out;
  const std::string probe_out = probe.output();
  ASSERT_TRUE(std::regex_search(probe_out, probe_seat, std::regex("established clientId=\\S+ player=([0-9]+)")))
      << probe_out;
  const int client_slot = std::stoi(client_seat[1]);
  const int probe_slot = std::stoi(probe_seat[1]);
  const std::pair<int, int> seats = std::minmax(client_slot, probe_slot);
  EXPECT_EQ(std::pair(std::stoi(staged[1]), std::stoi(staged[2])), seats) << out;
  EXPECT_EQ(teams[1].str(), client_team[1].str() == "a" ? "A,A" : "B,B") << out << client_out;

  EXPECT_EQ(terminate().status, 0) << server_->error();
  EXPECT_EQ(server_->error().find("[official-runtime] update failed"), std::string::npos) << server_->error();
  EXPECT_EQ(client.output().find("[network-client-rejection]"), std::string::npos) << client.output();
  EXPECT_EQ(client.error().find("[headless-client-error]"), std::string::npos) << client.error();
}

// Two players through two rounds of quick-play rotation acceptance: the
// lines of a round in their order, the first round's battle result in the
// outbox, the rotation to the second map with both players verifying it,
// a killed player's seat returned to its bot, forged sealed datagrams
// logged at powers of two, and a clean shutdown with the final rejection
// line.
TEST_F(OfficialLane, TwoPlayersPlayRoundsIntoTheOutboxAndTheRotationAndTheServerShutsDownCleanly) {
  ASSERT_NO_FATAL_FAILURE(start_lane({"--quick-play-rotation-acceptance"}));
  EXPECT_TRUE(qorv_community_testing::has_line(
      server_->output(), "[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed "
                         "readyPolicy=automatic lane=quick-play playingTicks=60 authority=official"))
      << server_->output();
  EXPECT_EQ(mode_of(outbox_), 0700u) << "start-up creates the outbox directory";
  player("operator-1");
  player("operator-2");

  // The first round: lobby, countdown, 60 running ticks, the forced timeout.
  const std::size_t started = await("[battle-result] round-started match=match-", 90s);
  ASSERT_NE(started, std::string::npos) << server_->output() << server_->error();
  const std::size_t handoff = await(
      "[rotation-acceptance-v1] phase=round-handoff owner=logic reason=explicit-quick-play authority=official "
      "result=timeout\n",
      30s, started);
  ASSERT_NE(handoff, std::string::npos) << server_->output() << server_->error();
  std::smatch round;
  const std::string first_round = server_->output().substr(started);
  ASSERT_TRUE(std::regex_search(first_round, round,
                                std::regex("^\\[battle-result\\] round-started match=(match-[0-9a-f]{48}) "
                                           "arena=rift-crucible\n")))
      << first_round;
  const std::string match_id = round[1];

  // Its result reaches the outbox: one pending file, owner-only.
  ASSERT_TRUE(eventually([&] { return !pending_results(outbox_).empty(); }, 30s)) << server_->error();
  const auto files = pending_results(outbox_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("result-[0-9a-f]{48}\\.pending")))
      << files[0];
  EXPECT_EQ(mode_of(files[0]), 0600u);
  EXPECT_EQ(mode_of(outbox_), 0700u);
  const std::string document = qorv_testing::read_text(files[0]);
  std::smatch head, hash;
  ASSERT_TRUE(std::regex_search(document, head,
                                std::regex("^\\{\"schemaVersion\":2,\"resultId\":\"(result-[0-9a-f]{48})\","
                                           "\"matchId\":\"([^\"]+)\",")))
      << document;
  EXPECT_EQ(head[2].str(), match_id);
  EXPECT_EQ(files[0].filename().string(), head[1].str() + ".pending");
  ASSERT_TRUE(std::regex_search(document, hash, std::regex("\"finalMatchHash\":\"([0-9a-f]{64})\""))) << document;
  const std::string expected_id =
      "result-" + veva_varu::sha256::to_hex(veva_varu::sha256::digest(match_id + "|" + hash[1].str())).substr(0, 48);
  EXPECT_EQ(head[1].str(), expected_id);
  EXPECT_NE(document.find("\"arenaId\":\"rift-crucible\""), std::string::npos) << document;
  // The arena is named by the configured map's gameplay digest.
  EXPECT_NE(document.find("\"arenaHash\":\"5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d\""),
            std::string::npos)
      << document;
  // Both operators, their handles upper-cased, in operator order.
  const auto operators = groups(document, std::regex("\"operatorId\":\"([^\"]+)\""));
  EXPECT_EQ(operators, (std::vector<std::string>{"operator-1", "operator-2"})) << document;
  const auto handles = groups(document, std::regex("\"operatorHandle\":\"([^\"]+)\""));
  EXPECT_EQ(handles, (std::vector<std::string>{"PILOT-OPERATOR-1", "PILOT-OPERATOR-2"})) << document;

  // Forged sealed datagrams while the rounds go on: the rejection line at
  // the first, the second and the fourth only.
  {
    std::mt19937 random(85);
    qorv_testing::LoopbackSocket forger;
    for (int count = 1; count <= 4; ++count) {
      ASSERT_TRUE(forger.send_to(port_, forged_sealed_datagram(random)));
      if (count == 3) continue;
      EXPECT_NE(await(kRejectionLine + std::to_string(count) + " ", 20s), std::string::npos)
          << count << "\n" << server_->output();
    }
  }

  // The second round replays the arena with the sides swapped; its end
  // rotates to the second map, keeping both sessions, which verify it.
  const std::size_t rotated = await("[rotation] activated arena=two-hangar gameplay=" + kFixtureGameplay +
                                        " artifact=" + kFixtureArtifact + " owner=logic retainedSessions=2\n",
                                    90s, handoff);
  ASSERT_NE(rotated, std::string::npos) << server_->output() << server_->error();
  for (const std::string client : {"client-1", "client-2"}) {
    EXPECT_NE(await("[network] map admitted client=" + client + " arena=two-hangar ", 30s, rotated),
              std::string::npos)
        << client << "\n" << server_->output().substr(rotated);
  }

  // A player killed outright times out and its seat returns to its bot.
  ChildProcess* victim = player_named("client-2");
  ASSERT_NE(victim, nullptr);
  victim->signal(SIGKILL);
  victim->wait();
  const std::size_t timed_out = await("[network] session timed out client-2; returning slot to AI\n", 30s, rotated);
  ASSERT_NE(timed_out, std::string::npos) << server_->output().substr(rotated);
  EXPECT_NE(await("[network] client-2 released playerId=", 10s, timed_out), std::string::npos);

  const ExitStatus ended = terminate();
  EXPECT_EQ(ended.status, 0) << server_->error();
  const std::string out = server_->output();
  const std::string err = server_->error();
  EXPECT_TRUE(out.ends_with("[headless] shutdown complete\n")) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_EQ((out + err).find("[official-runtime] update failed"), std::string::npos) << err;

  // The lines of the first round, in order.
  const std::vector<std::regex> in_order = {
      std::regex("\\[network\\] handshake accepted client=client-1 displayName=\\S+ serverPlayersPerTeam=6\n"),
      std::regex("\\[network\\] map admitted client=client-1 arena=rift-crucible artifact=[0-9a-f]{64} "
                 "gameplay=5fa6b6addc9fad3c8c535a331bfde8e100393222a17676e32b68f90e0927895d\n"),
      std::regex("\\[network\\] assigned client-1 to team Friendly \\(playerId=0\\)\n"),
      std::regex("\\[lobby\\] client-1 ready=true\n"),
      std::regex("\\[lobby\\] deployment approved state=lock-in humans=2 ready=2\n"),
      std::regex("\\[battle-result\\] round-started match=" + match_id + " arena=rift-crucible\n"),
      std::regex("\\[rotation-acceptance-v1\\] phase=round-handoff owner=logic reason=explicit-quick-play "
                 "authority=official result=timeout\n"),
  };
  std::size_t at = 0;
  for (const auto& line : in_order) {
    std::smatch found;
    const std::string rest = out.substr(at);
    ASSERT_TRUE(std::regex_search(rest, found, line)) << rest;
    at += found.position(0) + found.length(0);
  }
  EXPECT_TRUE(std::regex_search(out, std::regex("\\[network\\] handshake accepted client=client-2 displayName=\\S+ "
                                                "serverPlayersPerTeam=6\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\\[network\\] client-2 released playerId=\\d+ to AI\n"))) << out;

  // The rejection lines: three, at 1, 2 and 4, the last one counting the
  // one it did not write; and the final line at shutdown.
  const std::string both = out + err;
  const auto rejections = groups(both, std::regex("\\[network-rejection\\] mode=server reason=authentication_failed "
                                                  "rejected=(\\d+ bytes=\\d+ suppressedSincePrevious=\\d+) "));
  EXPECT_EQ(rejections, (std::vector<std::string>{"1 bytes=120 suppressedSincePrevious=0",
                                                  "2 bytes=240 suppressedSincePrevious=0",
                                                  "4 bytes=480 suppressedSincePrevious=1"}))
      << both;
  EXPECT_TRUE(std::regex_search(both, std::regex("\\[network-rejection-final\\] mode=server "
                                                  "reason=authentication_failed rejected=4 bytes=480 "
                                                  "evidenceLines=3 ")))
      << both;
  EXPECT_EQ(count_of(both, "[network-rejection-final] "), 1u);

  // Both players were told the new map (a configuration back to map
  // admission); the server's lines above show them admitted to it.
  for (auto& player : players_) {
    EXPECT_TRUE(std::regex_search(player->output(), std::regex("\nconfig sequence=\\d+ mapAdmission=0 ")))
        << player->output().substr(0, 4000);
  }
}

// The outbox moved away before the round ends: the result cannot be
// written, is retried, and is reported dropped at shutdown, both lines
// naming it.
TEST_F(OfficialLane, AResultWhoseOutboxIsGoneIsRetriedAndReportedDroppedAtShutdown) {
  ASSERT_NO_FATAL_FAILURE(start_lane({"--quick-play-rotation-acceptance"}));
  const std::filesystem::path away = home_.path() / "results.away";
  std::filesystem::rename(outbox_, away);
  player("operator-1");
  ASSERT_NE(await("[battle-result] round-started match=match-", 90s), std::string::npos)
      << server_->output() << server_->error();
  const std::size_t failed = await("[battle-result] persist-failed result=result-", 30s, 0, true);
  ASSERT_NE(failed, std::string::npos) << server_->output() << server_->error();
  // The line's beginning may have arrived without its end.
  ASSERT_NE(await(" error=No such file or directory\n", 30s, failed, true), std::string::npos) << server_->error();
  std::smatch persist;
  const std::string err = server_->error().substr(failed);
  ASSERT_TRUE(std::regex_search(err, persist,
                                std::regex("^\\[battle-result\\] persist-failed result=(result-[0-9a-f]{48}) "
                                           "failures=1 retryTicks=60 error=No such file or directory\n")))
      << err;
  const std::string result_id = persist[1];

  const ExitStatus ended = terminate();
  EXPECT_EQ(ended.status, 0) << server_->error();
  EXPECT_TRUE(qorv_community_testing::has_line(
      server_->error(), "[battle-result] dropped result=" + result_id + " error=No such file or directory"))
      << server_->error();
  EXPECT_TRUE(pending_results(away).empty());
  EXPECT_FALSE(std::filesystem::exists(outbox_));
  EXPECT_TRUE(server_->output().ends_with("[headless] shutdown complete\n"));
}

// The population document counts the official sessions: two seated
// players, then one of them timed out into a reconnect lease.
TEST_F(OfficialLane, ThePopulationDocumentCountsTheOfficialSessions) {
  const std::string population = home_ / "population.json";
  ASSERT_NO_FATAL_FAILURE(start_lane({}, {{"COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH", population}}));
  EXPECT_TRUE(qorv_community_testing::has_line(server_->output(),
                                               "[headless] authoritative population snapshot active interval_ms=2000"));
  const auto shows = [&](int active, int reconnectable) { return counts(population, active, reconnectable); };
  EXPECT_TRUE(shows(0, 0)()) << qorv_testing::read_text(population);
  player("operator-1");
  player("operator-2");
  EXPECT_TRUE(eventually(shows(2, 0), 30s)) << qorv_testing::read_text(population);
  ChildProcess* victim = player_named("client-2");
  ASSERT_NE(victim, nullptr);
  victim->signal(SIGKILL);
  ASSERT_NE(await("[network] session timed out client-2; returning slot to AI\n", 30s), std::string::npos)
      << server_->output();
  EXPECT_TRUE(eventually(shows(1, 1), 10s)) << qorv_testing::read_text(population);
  EXPECT_EQ(terminate().status, 0) << server_->error();
}

// The worker drains the official server through its marker: once the
// marker is there a new client's hellos go unanswered while the seated
// player keeps its session, and once it is gone a new client joins.
TEST_F(OfficialLane, ADrainMarkerClosesFreshPlacementsUntilItIsRemoved) {
  const std::string marker = home_ / "drain-requested";
  const std::string population = home_ / "population.json";
  ASSERT_NO_FATAL_FAILURE(start_lane({}, {{"QORV_GAME_SERVER_DRAIN_REQUEST_PATH", marker},
                                          {"COMMUNITY_WORKER_POPULATION_SNAPSHOT_PATH", population}}));
  player("operator-1");
  ASSERT_TRUE(eventually(counts(population, 1, 0), 30s)) << qorv_testing::read_text(population);

  qorv_testing::write_text(marker, "");
  ASSERT_NE(await("[headless-lifecycle-v1] fresh_placement=closed reconnect=allowed\n", 10s), std::string::npos)
      << server_->output();
  // Its hellos for 4 s, two publications of the document.
  players_.push_back(join(mint("operator-2"), {"--map", kFixtureMap, "--seconds", "4"}));
  const ChildProcess& refused = *players_.back();
  ASSERT_TRUE(eventually([&] { return refused.output().find("summary ") != std::string::npos; }, 30s));
  EXPECT_EQ(refused.output().find("established "), std::string::npos) << refused.output();
  EXPECT_EQ(refused.output().find("config "), std::string::npos) << refused.output();
  EXPECT_NE(refused.output().find("summary state=bootstrapping "), std::string::npos) << refused.output();
  EXPECT_TRUE(counts(population, 1, 0)()) << qorv_testing::read_text(population);

  std::filesystem::remove(marker);
  ASSERT_NE(await("[headless-lifecycle-v1] fresh_placement=open reconnect=allowed\n", 10s), std::string::npos)
      << server_->output();
  player("operator-3");
  EXPECT_TRUE(eventually([&] { return player_named("client-2") != nullptr; }, 30s));
  EXPECT_TRUE(eventually(counts(population, 2, 0), 30s)) << qorv_testing::read_text(population);
  EXPECT_EQ(terminate().status, 0) << server_->error();
  const std::string out = server_->output();
  EXPECT_EQ(out.find("fresh_placement=closed"), out.rfind("fresh_placement=closed")) << out;
}

// Hostile peers for 10 s of a running round: lan-probe's flood of every
// kind from four sources at 500 datagrams a second each (nearly three times
// what one endpoint is admitted), and forged sealed datagrams from another.
// The lane never fails an update, both players keep their sessions and keep
// receiving the world, and the rejection lines stay at powers of two. (The
// server reads at most 64 datagrams a pass; a flood as fast as the machine
// can send fills the socket's buffer, and the kernel then drops the
// players' datagrams before the server could tell them apart, more or less
// often with the machine's speed.)
TEST_F(OfficialLane, PlayersKeepPlayingThroughHostilePeers) {
  ASSERT_NO_FATAL_FAILURE(start_lane({}));
  player("operator-1");
  player("operator-2");
  ASSERT_NE(await("[battle-result] round-started match=match-", 90s), std::string::npos)
      << server_->output() << server_->error();
  std::vector<std::size_t> world_before;
  for (auto& player : players_) world_before.push_back(count_of(player->output(), "replication kind=world"));
  const std::size_t flood_at = server_->output().size();

  qorv_testing::ProcessOptions options;
  options.arguments = {kBin + "/lan-probe", "flood", "127.0.0.1", std::to_string(port_), "--seconds", "10",
                       "--sources", "4", "--rate", "500", "--profile-key", key_};
  ChildProcess flood(options);
  std::atomic<bool> forging = true;
  std::atomic<std::uint64_t> forged = 0;
  std::thread forger([&] {
    std::mt19937 random(86);
    qorv_testing::LoopbackSocket socket;
    while (forging) {
      if (socket.send_to(port_, forged_sealed_datagram(random))) ++forged;
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto flood_end = Clock::now() + 10500ms;
  while (Clock::now() < flood_end) {
    server_->collect(20ms);
    flood.collect(5ms);
    for (auto& player : players_) player->collect(2ms);
  }
  forging = false;
  forger.join();
  EXPECT_EQ(flood.wait().status, 0) << flood.error();
  EXPECT_TRUE(std::regex_search(flood.output(), std::regex("flood sent=[1-9]\\d* .* sources=4 "))) << flood.output();
  EXPECT_GT(forged.load(), 100u);

  // Both sessions play on after it.
  for (std::size_t i = 0; i < players_.size(); ++i) {
    const std::size_t before = world_before[i];
    EXPECT_TRUE(eventually([&] { return count_of(players_[i]->output(), "replication kind=world") > before + 20; },
                           10s))
        << players_[i]->output().substr(players_[i]->output().size() > 3000 ? players_[i]->output().size() - 3000 : 0);
  }
  const ExitStatus ended = terminate();
  EXPECT_EQ(ended.status, 0) << server_->error();
  const std::string both = server_->output() + server_->error();
  EXPECT_EQ(both.find("[official-runtime] update failed"), std::string::npos) << server_->error();
  EXPECT_EQ(server_->output().find("[network] session timed out", flood_at), std::string::npos)
      << server_->output().substr(flood_at);
  for (auto& player : players_) EXPECT_EQ(player->output().find("reset reason="), std::string::npos) << player->output();
  const auto counts = groups(both, std::regex("\\[network-rejection\\] mode=server reason=authentication_failed "
                                              "rejected=(\\d+) "));
  ASSERT_FALSE(counts.empty()) << both;
  for (const std::string& count : counts) {
    const std::uint64_t value = std::stoull(count);
    EXPECT_EQ(value & (value - 1), 0u) << value;
  }
  EXPECT_NE(both.find("[network-rejection-final] mode=server reason=authentication_failed rejected="),
            std::string::npos);
}

}  // namespace
}  // namespace official_lane_process_test
