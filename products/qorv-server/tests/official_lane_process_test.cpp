// The real Skelvarn running the official lane: a copy of the invited-alpha
// example with the two-hangar fixture beside the shipped maps and a rotation
// of two (the shipped rift-crucible, then the fixture), its join-ticket key
// in its variable and a fresh battle-result outbox in the scratch home, with
// `official-probe join` clients holding tickets from ticket-mint (and, for
// the teammate labels, the official headless client beside one of them).
// Rounds, results, the rotation, a session timing out, forged sealed
// datagrams, a broken outbox or one not the server's own, the population
// document, a drain by the worker's marker, hostile peers, and one hostile
// host's attacks on the seated players and on joins, each on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "official_client_launch.h"
#include "qorv_protocol/official_handshake_packet.h"
#include "qorv_testing/files.h"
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

  // Ends the server with SIGTERM and checks what a run under attack must
  // end with: exit 0, no update failed and no session timed out since
  // `from`; both its streams.
  std::string end_cleanly_since(std::size_t from) {
    const ExitStatus ended = terminate();
    EXPECT_EQ(ended.status, 0) << server_->error();
    const std::string both = server_->output() + server_->error();
    EXPECT_EQ(both.find("[official-runtime] update failed"), std::string::npos) << server_->error();
    EXPECT_EQ(server_->output().find("[network] session timed out", from), std::string::npos)
        << server_->output().substr(from);
    return both;
  }

  // Skelvarn on the invited-alpha copy with its outbox at `outbox`: the
  // start is refused with 45 and the outbox's `reason` (as the start-up
  // line writes it).
  void refuses_start_on(const std::filesystem::path& outbox, const std::string& reason) {
    outbox_ = outbox;
    const std::string config = shipped_copy_with_second_map(
        "two-hangar", kFixtureGameplay, kFixtureArtifact,
        {{"\"outboxPath\": \"/var/lib/vortanis/battle-results\"", "\"outboxPath\": \"" + outbox_.string() + "\""}},
        kInvitedConfiguration);
    auto server = start({"--config", config},
                        {{std::string(kKeyVariable), kKeyText}, {std::string(kKeyVariable) + "_FILE", std::nullopt}});
    EXPECT_EQ(server->wait().status, 1);
    EXPECT_NE(server->error().find("[headless-init-error] reason=battle-result-outbox-" + outbox_.string() +
                                   "-is-unusable:-battle-result-outbox-" + reason + "\n[headless-init-error] code=45\n"),
              std::string::npos)
        << server->error();
    EXPECT_EQ(server->output().find(qorv_community_testing::kReady), std::string::npos);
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
// receiving the world, and the rejection lines stay at powers of two.
// (Floods as fast as the system takes them are HostileHost's below.)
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
  const std::string both = end_cleanly_since(flood_at);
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

// ---- One hostile host against the seated players and the joins ----

// How long the floods last: 10 s, or HOSTILE_HOST_SECONDS (the figures in
// docs/official-session.md were taken with 30).
int flood_seconds() {
  const char* text = std::getenv("HOSTILE_HOST_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 10;
}

// The acknowledgements ("ack=") of the replication packets in `out` from
// `from` on: the newest client sequence the server had accepted when it sent
// each.
std::vector<std::uint64_t> acks_of(const std::string& out, std::size_t from) {
  std::vector<std::uint64_t> acks;
  const std::string tail = out.substr(std::min(from, out.size()));
  for (const std::string& ack : groups(tail, std::regex("replication kind=[a-z-]+ sequence=\\d+ ack=(\\d+)\n"))) {
    acks.push_back(std::stoull(ack));
  }
  return acks;
}

using qorv_headless_testing::field_of;

class HostileHost : public OfficialLane {
 protected:
  // The lane with the players' input streams reported (their applied
  // inputs are counted at shutdown).
  void start_hostile_lane() { ASSERT_NO_FATAL_FAILURE(start_lane({"--network-pilot-metrics"})); }

  // A player seated in the lobby whose inputs the server applies: its map
  // admitted with a seat, ready, an input every 50 ms.
  ChildProcess& seated_player(const std::string& operator_id, const std::string& client_id) {
    ChildProcess& seated = player(operator_id, {"--inputs"});
    EXPECT_NE(await("[network] authoritative input stream active client=" + client_id + " ", 40s), std::string::npos)
        << server_->output() << seated.output();
    EXPECT_TRUE(eventually([&] { return !acks_of(seated.output(), 0).empty(); }, 10s)) << seated.output();
    return seated;
  }

  // lan-probe flood of this lane from one host (127.0.0.1) for `seconds`.
  std::unique_ptr<ChildProcess> flood(int seconds, std::vector<std::string> more) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kBin + "/lan-probe", "flood", "127.0.0.1", std::to_string(port_), "--seconds",
                         std::to_string(seconds), "--profile-key", key_};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    return std::make_unique<ChildProcess>(options);
  }

  // Reads the server, the players and `flooding` for `duration`; where each
  // player's output stood at the end of each of the `windows` equal parts.
  std::vector<std::vector<std::size_t>> read_through(ChildProcess& flooding, std::chrono::milliseconds duration,
                                                     int windows) {
    std::vector<std::vector<std::size_t>> marks(players_.size());
    const auto start = Clock::now();
    for (int window = 1; window <= windows; ++window) {
      const auto end = start + duration * window / windows;
      while (Clock::now() < end) {
        server_->collect(20ms);
        flooding.collect(5ms);
        for (auto& player : players_) player->collect(2ms);
      }
      for (std::size_t i = 0; i < players_.size(); ++i) marks[i].push_back(players_[i]->output().size());
    }
    return marks;
  }

  // The seated player `index` played through the flood that began when its
  // output stood at `from`: in every window it kept receiving the world, and
  // the server acknowledged newer messages of it (its inputs kept arriving).
  void expect_played_through(std::size_t index, std::size_t from, const std::vector<std::size_t>& marks) {
    const std::string& out = players_[index]->output();
    const auto before = acks_of(out.substr(0, from), 0);
    ASSERT_FALSE(before.empty()) << out.substr(0, 3000);
    std::uint64_t newest = *std::max_element(before.begin(), before.end());
    std::size_t at = from;
    for (std::size_t window = 0; window < marks.size(); ++window) {
      const auto acks = acks_of(out.substr(0, marks[window]), at);
      ASSERT_FALSE(acks.empty()) << "no world packet in window " << window << "\n"
                                 << out.substr(at > 2000 ? at - 2000 : 0);
      const std::uint64_t latest = *std::max_element(acks.begin(), acks.end());
      EXPECT_GT(latest, newest) << "nothing of the player accepted in window " << window;
      newest = std::max(newest, latest);
      at = marks[window];
    }
  }

  // Ends the server and checks what every flood test asks of it: no update
  // failed, no session timed out after `flood_at`, and the `seated` players
  // still seated.
  void expect_clean_end(std::size_t flood_at, int seated) {
    end_cleanly_since(flood_at);
    EXPECT_EQ(field_of(server_->output(), "[server-network-v1] phase=final ", "active_sessions"),
              std::uint64_t(seated))
        << server_->output().substr(flood_at);
  }

  // The final network line's `key`.
  std::uint64_t final_figure(const std::string& key) {
    const auto value = field_of(server_->output(), "[server-network-v1] phase=final ", key);
    EXPECT_TRUE(value) << key;
    return value.value_or(0);
  }

  // One host floods the lane as fast as the system takes the datagrams
  // from `sources` ports for 10 s while two players are seated.
  void flood_from_ports(int sources) {
    ASSERT_NO_FATAL_FAILURE(start_hostile_lane());
    seated_player("operator-1", "client-1");
    seated_player("operator-2", "client-2");
    const std::size_t flood_at = server_->output().size();
    std::vector<std::size_t> from;
    for (auto& player : players_) from.push_back(player->output().size());
    const int seconds = flood_seconds();
    auto flooding =
        flood(seconds, {"--sources", std::to_string(sources), "--rate", "0", "--kinds", "cbor"});
    const auto marks = read_through(*flooding, std::chrono::seconds(seconds) + 500ms, seconds * 2 / 5);
    EXPECT_EQ(flooding->wait().status, 0) << flooding->error();
    EXPECT_TRUE(std::regex_search(flooding->output(),
                                  std::regex("flood sent=[1-9]\\d* .* sources=" + std::to_string(sources) + " ")))
        << flooding->output();
    for (std::size_t i = 0; i < players_.size(); ++i) {
      SCOPED_TRACE(i);
      expect_played_through(i, from[i], marks[i]);
    }
    expect_clean_end(flood_at, 2);
    // The flood spent the shared budget of the senders without a session.
    const std::uint64_t global = final_figure("reject_ingress_global_rate");
    const std::uint64_t own = final_figure("reject_ingress_endpoint_rate");
    EXPECT_GT(global + own, 1000u);
    std::printf("hostile-host official flood sources=%d seconds=%d seatedLost=%zu sent=%s read=%llu global=%llu "
                "own=%llu\n",
                sources, seconds, count_of(server_->output().substr(flood_at), "[network] session timed out"),
                groups(flooding->output(), std::regex("flood sent=(\\d+) ")).at(0).c_str(),
                static_cast<unsigned long long>(final_figure("pump_datagrams")),
                static_cast<unsigned long long>(global), static_cast<unsigned long long>(own));
  }
};

// A full-rate flood from 16 ports of one host takes far more than the
// shared budget of the senders without a session; the seated players'
// datagrams have a budget of their own and both play on.
TEST_F(HostileHost, SeatedPlayersOutlastAFullRateFloodFrom16Ports) { flood_from_ports(16); }

// The same from 64 ports.
TEST_F(HostileHost, SeatedPlayersOutlastAFullRateFloodFrom64Ports) { flood_from_ports(64); }

// The flood that used to time a seated player out: 16 ports of one host at
// 200 datagrams a second each, 3,200 a second, far above the 1,200 the
// senders without a session share, yet slow enough that the lane reads all
// of it. Every message the seated player sends is taken: its datagrams
// never compete with the flood's for that budget.
TEST_F(HostileHost, EveryMessageOfASeatedPlayerIsTakenWhile16PortsFloodAt200ASecondEach) {
  ASSERT_NO_FATAL_FAILURE(start_hostile_lane());
  players_.push_back(join(mint("operator-1"), {"--map", kFixtureMap, "--ready", "--inputs", "--silent-after", "14",
                                               "--seconds", "15"}));
  ChildProcess& seated = *players_.back();
  ASSERT_NE(await("[network] authoritative input stream active client=client-1 ", 40s), std::string::npos)
      << server_->output() << seated.output();
  const std::size_t flood_at = server_->output().size();
  auto flooding = flood(10, {"--sources", "16", "--rate", "200", "--kinds", "cbor"});
  read_through(*flooding, 10500ms, 1);
  EXPECT_EQ(flooding->wait().status, 0) << flooding->error();
  ASSERT_TRUE(eventually([&] { return seated.output().find("summary ") != std::string::npos; }, 20s))
      << seated.output();
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(seated.output(), summary, std::regex("summary state=established .* sealedSent=(\\d+) ")))
      << seated.output();
  expect_clean_end(flood_at, 1);
  EXPECT_GT(final_figure("reject_ingress_global_rate"), 1000u) << "the flood spent the shared budget";
  EXPECT_EQ(final_figure("session_admitted_messages"), std::stoull(summary[1]));
}

// 128 ports of one host take every entry of the source table and keep each
// fresh (4 datagrams a second each); a new client still joins within its
// hello schedule, taking the entry of the sender seen longest ago, and the
// seated player keeps its own.
TEST_F(HostileHost, AClientJoinsWhileOneHostKeepsTheSourceTableFullFrom128Ports) {
  ASSERT_NO_FATAL_FAILURE(start_hostile_lane());
  seated_player("operator-1", "client-1");
  const std::size_t flood_at = server_->output().size();
  const std::size_t seated_from = players_[0]->output().size();
  auto filling = flood(14, {"--sources", "128", "--rate", "4", "--kinds", "cbor"});
  // 48 new senders at once, then 24 a second: the table is full after 3.4 s.
  read_through(*filling, 5s, 1);
  players_.push_back(join(mint("operator-2"), {"--map", kFixtureMap, "--ready", "--inputs", "--seconds", "30"}));
  ChildProcess& joining = *players_.back();
  const auto marks = read_through(*filling, 9s, 3);
  EXPECT_EQ(filling->wait().status, 0) << filling->error();
  EXPECT_NE(filling->output().find(" sources=128 "), std::string::npos) << filling->output();
  std::smatch established;
  ASSERT_TRUE(std::regex_search(joining.output(), established,
                                std::regex("\nestablished clientId=client-2 [^\n]* t=([0-9.]+)\n")))
      << joining.output();
  // The hellos leave at 0, 1, 3 and 7 s: a join within the schedule is done
  // before the last.
  EXPECT_LT(std::stod(established[1]), 7.0) << joining.output();
  std::printf("join seconds=%s during a 128-port table fill\n", established[1].str().c_str());
  expect_played_through(0, seated_from, marks[0]);
  expect_clean_end(flood_at, 2);
  // The table was full: the newcomers that took a fresh entry are counted.
  EXPECT_GT(final_figure("reject_ingress_tracking_capacity"), 0u);
}

// Empty datagrams from four ports as fast as the system takes them: the host
// passes over each, the lane drains them under their own budget and counts
// them, and the seated players play on.
TEST_F(HostileHost, SeatedPlayersOutlastAFloodOfEmptyDatagramsAndItIsCounted) {
  ASSERT_NO_FATAL_FAILURE(start_hostile_lane());
  seated_player("operator-1", "client-1");
  const std::size_t flood_at = server_->output().size();
  const std::size_t from = players_[0]->output().size();
  const int seconds = flood_seconds();
  auto flooding = flood(seconds, {"--sources", "4", "--rate", "0", "--kinds", "zero"});
  const auto marks = read_through(*flooding, std::chrono::seconds(seconds) + 500ms, seconds * 2 / 5);
  EXPECT_EQ(flooding->wait().status, 0) << flooding->error();
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(flooding->output(), sent, std::regex("flood sent=(\\d+) "))) << flooding->output();
  expect_played_through(0, from, marks[0]);
  expect_clean_end(flood_at, 1);
  const std::uint64_t undeliverable = final_figure("reject_undeliverable_datagram");
  EXPECT_GT(undeliverable, 10'000u) << "of " << sent[1];
  EXPECT_LE(undeliverable, std::stoull(sent[1]));
  EXPECT_GE(final_figure("rejection_count"), undeliverable);
}

// A relay between a client and the lane that rewrites the sequence of the
// client's hellos (which their proof does not cover) to 0x7fffff00. The lane
// admits the session, and the client's messages, numbered after its own
// hello, are taken all the same.
class HelloRewritingRelay {
 public:
  explicit HelloRewritingRelay(std::uint16_t lane) : lane_(lane) {
    thread_ = std::thread([this] { run(); });
  }
  ~HelloRewritingRelay() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return downstream_.port(); }
  std::size_t rewritten() const { return rewritten_; }

 private:
  void run() {
    std::uint16_t client = 0;
    while (!stop_) {
      if (auto from_client = downstream_.receive(1)) {
        client = from_client->second;
        std::string bytes = std::move(from_client->first);
        const auto bytes_view = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (const auto hello = qorv_protocol::OfficialHandshakePacketCodec::decode(bytes_view)) {
          const qorv_protocol::OfficialHandshakePacket rewritten{.client_key_share = hello->client_key_share,
                                                                 .proof = hello->admission_proof,
                                                                 .nonce = hello->nonce,
                                                                 .identity = hello->identity,
                                                                 .ship_catalogue = hello->ship_catalogue,
                                                                 .requested_session = hello->requested_session,
                                                                 .protocol_version = hello->protocol_version,
                                                                 .sequence = 0x7fff'ff00u,
                                                                 .build_id = hello->build_id,
                                                                 .preferred_team = hello->preferred_team,
                                                                 .address_cookie = hello->address_cookie};
          if (const auto encoded = qorv_protocol::OfficialHandshakePacketCodec::encode(rewritten)) {
            bytes.assign(reinterpret_cast<const char*>(encoded->bytes().data()), encoded->bytes().size());
            ++rewritten_;
          }
        }
        upstream_.send_to(lane_, bytes);
      }
      if (const auto from_lane = upstream_.receive(1); from_lane && client != 0) {
        downstream_.send_to(client, from_lane->first);
      }
    }
  }

  std::uint16_t lane_;
  qorv_testing::LoopbackSocket downstream_;  // the client's server
  qorv_testing::LoopbackSocket upstream_;    // the client's source, as the lane sees it
  std::atomic<std::size_t> rewritten_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST_F(HostileHost, AHelloWhoseSequenceIsRewrittenOnItsWayStillSeatsAPlayerWhoseMessagesAreTaken) {
  ASSERT_NO_FATAL_FAILURE(start_hostile_lane());
  HelloRewritingRelay relay(port_);
  players_.push_back(
      join(mint("operator-1"), {"--map", kFixtureMap, "--ready", "--inputs", "--seconds", "20"}, relay.port()));
  ChildProcess& client = *players_.back();
  ASSERT_NE(await("[network] authoritative input stream active client=client-1 ", 40s), std::string::npos)
      << server_->output() << client.output();
  const std::size_t from = client.output().size();
  // Any 4 s: its messages keep being acknowledged, in sequence.
  const std::size_t at = server_->output().size();
  eventually([] { return false; }, 4s);
  const auto acks = acks_of(client.output(), from);
  ASSERT_GE(acks.size(), 2u) << client.output().substr(from);
  EXPECT_GT(acks.back(), acks.front());
  EXPECT_LT(acks.back(), 0x7fff'ff00u) << "the client's own numbers, not the rewritten hello's";
  EXPECT_GE(relay.rewritten(), 2u) << "the hello and its answer to the challenge";
  expect_clean_end(at, 1);
  EXPECT_EQ(final_figure("reject_stale_input"), 0u);
}

// An outbox its group may write, or one another user made (with a result
// planted in it), refuses the start with its reason and 45.
TEST_F(OfficialLane, AnOutboxItsGroupMayWriteRefusesTheStartWith45) {
  const std::filesystem::path team = home_.path() / "team-results";
  std::filesystem::create_directory(team);
  std::filesystem::permissions(team, std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
  ASSERT_NO_FATAL_FAILURE(refuses_start_on(team, "must-not-be-writable-by-its-group"));
}

TEST_F(OfficialLane, AnOutboxAnotherUserMadeRefusesTheStartWith45) {
  if (!qorv_testing::can_act_as_another_user()) GTEST_SKIP() << "needs root to act as another user";
  const std::filesystem::path foreign = home_.path() / "shared" / "results";
  std::filesystem::create_directory(foreign.parent_path());
  ASSERT_EQ(qorv_testing::make_directory_as_another_user(foreign, {{"result-planted.pending", "{}"}}), "");
  ASSERT_NO_FATAL_FAILURE(refuses_start_on(foreign, "must-be-owned-by-the-server-s-user"));
  EXPECT_EQ(qorv_testing::read_text(foreign / "result-planted.pending"), "{}");
}

}  // namespace
}  // namespace official_lane_process_test
