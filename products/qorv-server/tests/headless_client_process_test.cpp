// The real Skelvarn in its client modes: a trusted headless client with a
// scripted pilot and a lobby scenario joining a real server on loopback
// (through a start file, a network blackout from its console and SIGTERM),
// and the discovery probe finding a server across a broadcast between two
// network namespaces. The network ramming and beam harnesses of a listening
// server run against a trusted client that readies.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

#include "qorv_testing/loopback_socket.h"
#include "server_process.h"

namespace headless_client_process_test {
namespace {

using namespace std::chrono_literals;

std::size_t matches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

// Writes `text` to `path` the way a runner hands the pilot its start signal:
// a whole file renamed into place, so that no read sees half of it.
void write_atomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

constexpr std::string_view kStartId = "0123456789abcdef0123456789abcdef";

TEST(HeadlessClientProcess, ATrustedClientJoinsPlaysItsScenariosRecoversAndRetires) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const std::string start_file = home / "pilot-start";

  // The client first: it keeps sending its handshake until a server answers.
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1"},
       .environment = {{"QORV_LOBBY_SCENARIO", "ready-team-v1"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "7"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", start_file},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", std::string(kStartId)}}},
      home);
  ASSERT_TRUE(client->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << client->output() << client->error();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "2",
                     "--network-pilot-metrics"}},
      home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();

  // Joined, admitted and switched to the other team, ready.
  ASSERT_TRUE(client->wait_for_output("[lobby-scenario] replicated phase=initial team=team-b ready=true "
                                      "controller=human playerId=",
                                      30s))
      << client->output() << client->error();
  ASSERT_TRUE(server->wait_for_output("[network] strategic snapshot sent client=client-1 ", 10s)) << server->output();
  server->collect(200ms);
  std::string out = client->output();
  EXPECT_EQ(matches(out, "\\[headless-scripted-pilot-v1\\] phase=armed enabled=1 route=bounded-pulse-station-keeping-v5 "
                         "weapon_policy=periodic-primary-fire-only start_gate=1 started=0 start_id=" +
                             std::string(kStartId) + " "),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[network\\] replication epoch reset generation=1\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] client connected id=client-1 player=[0-9]+ tickRate=30 snapshotRate=20 "
                         "playersPerTeam=2 phase=lobby protocol=19\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[network\\] client world stream active tick=[0-9]+ ships=4 chunks=[0-9]+\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] client strategic stream active tick=[0-9]+ sequence=[0-9]+ chunks=[0-9]+\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[network\\] client lobby stream active tick=[0-9]+ slots=4 chunks=[0-9]+\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[network\\] authoritative roster stable playersPerTeam=2 rosterSlots=4 shipSlots=4 "
                         "uniquePlayerIds=4 assignedPlayerId=[0-9]+ lobbyAssignedSlots=1 worldAssignedShips=1\n"),
            1u)
      << out;
  EXPECT_GE(matches(out, "\\[network\\] client map status sent client=client-1 status=verified reason=none "
                         "artifact=[0-9a-f]{64}\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] command submitted phase=initial from=team-a to=team-b playerId=[0-9]+ "
                         "freshLobby=true\n"),
            1u)
      << out;
  // The strategic state the server sent is the one the client applied.
  std::smatch sent;
  const std::string server_out = server->output();
  ASSERT_TRUE(std::regex_search(server_out, sent,
                                std::regex("strategic snapshot sent client=client-1 tick=([0-9]+) chunks=[0-9]+ "
                                           "hash=([0-9a-f]{64})")))
      << server_out;
  EXPECT_NE(out.find("[network] applied strategic snapshot tick=" + sent[1].str() + " hash=" + sent[2].str() + "\n"),
            std::string::npos)
      << out;

  // The start signal releases the pilot, whose intent reaches the server.
  write_atomically(start_file, "qorv-network-pilot-start-v1:" + std::string(kStartId) + "\n");
  EXPECT_TRUE(client->wait_for_output(
      "[network-pilot-health-v1] phase=observation-start start_id=" + std::string(kStartId) + "\n", 20s))
      << client->output() << client->error();
  EXPECT_TRUE(server->wait_for_output("[network-input] server first-pilot-intent client=client-1", 30s))
      << server->output();

  // A blackout longer than the silence timeout ends in a reconnect once it
  // is over.
  client->write("net-suspend\n");
  client->collect(6s);
  server->collect(10ms);
  client->write("net-resume\n");
  EXPECT_TRUE(client->wait_for_output("[network] server timed out; attempting session reconnect\n", 10s))
      << client->output();
  EXPECT_TRUE(client->wait_for_output("[network] replication epoch reset generation=", 10s)) << client->output();

  client->signal(SIGTERM);
  const auto ended = client->wait();
  EXPECT_EQ(ended.status, 0) << client->error();
  out = client->output();
  EXPECT_EQ(matches(out, "\\[headless-scripted-pilot-v1\\] phase=final enabled=1 .* started=1 "), 1u) << out;
  EXPECT_EQ(matches(out, "\\[server-health-v1\\] phase=final process_role=headless-client boot_id=[0-9a-f]{32} "), 1u)
      << out;
  EXPECT_TRUE(out.ends_with("[headless] shutdown complete\n")) << out;
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

// The deployable lifecycle harness stages slot 0's relay and turret place at
// start-up and needs that place to be the one the deployable-lifecycle pilot
// asks for. On the shipped arena it is not (the pilot's fixed place lies
// 1026 m down the arena's 768 m depth): the server refuses to start, with
// the place it found, before any client could join.
TEST(HeadlessClientProcess, TheDeployableLifecycleHarnessRefusesAPlaceThePilotWillNotAskFor) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--deployable-lifecycle-acceptance"}}, home);
  const auto ended = server->wait();
  EXPECT_NE(ended.status, 0);
  const std::string error = server->error();
  EXPECT_NE(error.find("[headless-init-error] reason=deployable-lifecycle-staging-proposed-x-36000-y-0-z-84000-"
                       "yaw--90000-socket-1-configuration-1--not-the-pilot-s-placement\n"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("[product-error] code=78\n"), std::string::npos) << error;
  EXPECT_EQ(server->output().find("[headless] ready."), std::string::npos) << server->output();
}

// On the arena laid out for it the harness stages the place the pilot asks
// for. A trusted client with the deployable-lifecycle pilot joins team A in
// slot 0 with the same arena, readies, and once the match runs asks for its
// turret: the server places it (status 1) and the client follows it from
// construction through commissioning until it is operational.
TEST(HeadlessClientProcess, TheDeployableLifecycleHarnessPlacesThePilotsTurretOnItsOwnArena) {
  const std::string arena = "products/qorv-server/tests/data/maps/deployable-lifecycle.runtime-arena.json";
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--deployable-lifecycle-acceptance", "--map",
                     arena}},
      home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1", "--map", arena},
       .environment = {{"QORV_LOBBY_SCENARIO", "ready-stay-v1"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "7"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "deployable-lifecycle"}}},
      home);

  ASSERT_TRUE(client->wait_for_output("[lobby-scenario] replicated phase=initial team=team-a ready=true "
                                      "controller=human playerId=0 "))
      << client->output() << client->error();
  ASSERT_TRUE(client->wait_for_output("[network-deployable-lifecycle-v2] phase=result generation=1 player=0 "))
      << client->output() << client->error();
  // Operational: lifecycle 2.
  ASSERT_TRUE(client->wait_for_output(" node=4 lifecycle=2 ")) << client->output() << client->error();
  server->collect(10ms);
  client->signal(SIGTERM);
  const auto ended = client->wait();
  EXPECT_EQ(ended.status, 0) << client->error();
  const std::string out = client->output();
  std::smatch result;
  ASSERT_TRUE(std::regex_search(out, result,
                                std::regex("\\[network-deployable-lifecycle-v2\\] phase=result generation=1 player=0 "
                                           "tick=[0-9]+ revision=1 status=([0-9]+) deployable=([0-9]+) ")))
      << out;
  EXPECT_EQ(result[1].str(), "1") << "placed";
  const std::string id = result[2].str();
  EXPECT_NE(id, "0");
  EXPECT_EQ(matches(out, "\\[network-deployable-lifecycle-v2\\] phase=result "), 1u) << "one answer: " << out;
  // Operational once; the earlier states show at most once each (a slow
  // client may read past a short one between two publications).
  const auto states = [&](const char* lifecycle) {
    return matches(out, "\\[network-deployable-lifecycle-v2\\] phase=state generation=1 player=0 tick=[0-9]+ "
                        "deployable=" + id + " configuration=1 position=30000,10000,1026000 yaw=0 node=4 "
                        "lifecycle=" + lifecycle + " ");
  };
  EXPECT_LE(states("0"), 1u) << out;
  EXPECT_LE(states("1"), 1u) << out;
  EXPECT_EQ(states("2"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[headless-scripted-pilot-v1\\] phase=final .* weapon_policy=deployable-lifecycle .* "
                         "deployable_acknowledged=1 deployable_id=" + id + "\n"),
            1u)
      << out;
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  EXPECT_EQ(server->error().find("[headless-init-error]"), std::string::npos) << server->error();
  EXPECT_EQ(server->error().find("[trusted-lan-error]"), std::string::npos) << server->error();
}

// Waits for `text` in `waiting`'s output while `other` keeps being read, so
// that neither blocks on a full pipe during a long wait; false at once when
// `waiting` fails.
bool wait_reading_both(qorv_testing::ChildProcess& waiting, qorv_testing::ChildProcess& other, std::string_view text,
                       std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (waiting.wait_for_output(text, 250ms)) return true;
    if (waiting.error().find("[product-error]") != std::string::npos) return false;
    other.collect(10ms);
  }
  return false;
}

// The harness lines a listening server of one player a team writes.
std::string harness_lines(const std::string& out, std::string_view category) {
  std::string lines;
  for (const auto& line : qorv_testing::ChildProcess::lines(out))
    if (line.starts_with("[" + std::string(category) + "]")) lines += line + "\n";
  return lines;
}

// A listening server of one player a team with the harness `scenario`
// selected through `variable`.
std::unique_ptr<qorv_testing::ChildProcess> start_harness_server(const qorv_testing::ScratchDirectory& home,
                                                                 std::uint16_t port, const std::string& variable,
                                                                 const std::string& scenario) {
  return qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "1"},
       .environment = {{variable, scenario}}},
      home);
}

// Both end cleanly once the harness has passed.
void end_harness_run(qorv_testing::ChildProcess& server, qorv_testing::ChildProcess& client) {
  server.write("quit\n");
  EXPECT_EQ(server.wait().status, 0) << server.error();
  EXPECT_EQ(server.error().find("[trusted-lan-error]"), std::string::npos) << server.error();
  client.signal(SIGTERM);
  EXPECT_EQ(client.wait().status, 0) << client.error();
}

// The ramming harness stages the client's ship and the bot of the other team
// on a collision course, launches them and sees one ram, both ships apart
// and still afterwards.
TEST(HeadlessClientProcess, TheNetworkRammingHarnessPassesWithATrustedClient) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto server = start_harness_server(home, port, "QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1");
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1"},
       .environment = {{"QORV_LOBBY_SCENARIO", "ready-stay-v1"}}},
      home);

  ASSERT_TRUE(wait_reading_both(*server, *client, "[network-ramming] authority-passed ", 50s))
      << harness_lines(server->output(), "network-ramming") << server->error() << client->error();
  server->collect(50ms);
  const std::string lines = harness_lines(server->output(), "network-ramming");
  std::smatch armed;
  ASSERT_TRUE(std::regex_search(lines, armed,
                                std::regex("^\\[network-ramming\\] authority-armed arena=rift-crucible source=([0-9]+) "
                                           "target=([0-9]+) baselineShield=100\n")))
      << lines;
  EXPECT_NE(armed[1].str(), armed[2].str());
  const std::string pair = "source=" + armed[1].str() + " target=" + armed[2].str();
  const std::string number = "-?[0-9.e+-]+";
  // Exactly these five lines, in this order: no timeout, no second impact.
  EXPECT_TRUE(std::regex_match(
      lines, std::regex("\\[network-ramming\\] authority-armed [^\n]*\n"
                        "\\[network-ramming\\] authority-launched " + pair + " speed=180\n"
                        "\\[network-ramming\\] authority-impact sourceShield=" + number + " targetShield=" + number +
                        " damageEvents=1\n"
                        "\\[network-ramming\\] authority-final " + pair + " sourceShield=" + number +
                        " targetShield=" + number + " sourceX=" + number + " sourceZ=" + number + " targetX=" + number +
                        " targetZ=" + number + " sourceVelocityX=" + number + " sourceVelocityZ=" + number +
                        " targetVelocityX=" + number + " targetVelocityZ=" + number + " damageEvents=1\n"
                        "\\[network-ramming\\] authority-passed fixedTicks=[0-9]+ damageEvents=1 "
                        "duplicateImpulse=false duplicateDamage=false\n")))
      << lines;
  // The ram hurt both ships, and what was recorded then is what they end with.
  std::smatch impact;
  std::smatch final;
  ASSERT_TRUE(std::regex_search(lines, impact, std::regex("impact sourceShield=(\\S+) targetShield=(\\S+)")));
  ASSERT_TRUE(std::regex_search(lines, final, std::regex("final \\S+ \\S+ sourceShield=(\\S+) targetShield=(\\S+)")));
  EXPECT_LT(std::stof(impact[1].str()), 99.999f) << lines;
  EXPECT_LT(std::stof(impact[2].str()), 99.999f) << lines;
  EXPECT_NEAR(std::stof(final[1].str()), std::stof(impact[1].str()), 0.001f) << lines;
  EXPECT_NEAR(std::stof(final[2].str()), std::stof(impact[2].str()), 0.001f) << lines;

  end_harness_run(*server, *client);
}

// The beam harness stages the client's ship behind the bot of the other
// team; the client's "network-beam-contact" pilot, released once the
// staging is armed, holds the shield beam on it for a while and lets go.
TEST(HeadlessClientProcess, TheNetworkBeamHarnessPassesWithAClientThatHoldsAndReleasesTheBeam) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const std::string start_file = home / "pilot-start";
  auto server = start_harness_server(home, port, "QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v1");
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1"},
       .environment = {{"QORV_LOBBY_SCENARIO", "ready-stay-v1"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_SEED", "7"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY", "network-beam-contact"},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_START_FILE", start_file},
                       {"QORV_HEADLESS_SCRIPTED_PILOT_START_ID", std::string(kStartId)}}},
      home);

  ASSERT_TRUE(wait_reading_both(*server, *client, "[network-beam] authority-armed ", 40s))
      << harness_lines(server->output(), "network-beam") << server->error() << client->error();
  write_atomically(start_file, "qorv-network-pilot-start-v1:" + std::string(kStartId) + "\n");
  ASSERT_TRUE(wait_reading_both(*server, *client, "[network-beam] authority-passed ", 30s))
      << harness_lines(server->output(), "network-beam") << server->error() << client->error();
  server->collect(50ms);
  const std::string lines = harness_lines(server->output(), "network-beam");
  std::smatch armed;
  ASSERT_TRUE(std::regex_search(lines, armed,
                                std::regex("^\\[network-beam\\] authority-armed arena=rift-crucible source=([0-9]+) "
                                           "target=([0-9]+) energy=[0-9.]+ shield=([0-9.]+)\n")))
      << lines;
  const std::string pair = "source=" + armed[1].str() + " target=" + armed[2].str();
  std::smatch final;
  ASSERT_TRUE(std::regex_match(
      lines, final,
      std::regex("\\[network-beam\\] authority-armed [^\n]*\n"
                 "\\[network-beam\\] authority-active " + pair + " energy=[0-9.]+ shield=[0-9.]+ burst=[0-9]+\n"
                 "\\[network-beam\\] authority-final " + pair + " energy=[0-9.]+ shield=([0-9.]+) "
                 "paidPulses=([0-9]+) activeTicks=([0-9]+)\n"
                 "\\[network-beam\\] authority-passed fixedTicks=[0-9]+ ownerInput=true contact=true "
                 "paidDamage=true released=true\n")))
      << lines;
  EXPECT_GE(std::stoul(final[2].str()), 5u) << lines;
  EXPECT_GE(std::stoul(final[3].str()), 24u) << lines;
  EXPECT_LT(std::stof(final[1].str()), std::stof(armed[3].str())) << lines;

  end_harness_run(*server, *client);
}

// A trusted client that readies only after a blackout that ends in a new
// session. It joins and stays unready. A server stopped for 6 s (longer than
// the client's 5 s silence timeout, well inside the server's 30 s lease)
// lets the client resume its session: the same generation, so still no
// command. A server that goes away and comes back on the same port knows no
// lease: the client's reconnect ends in a new session, the next generation,
// in which it readies its seat.
TEST(HeadlessClientProcess, TheBlackoutScenarioReadiesOnlyInTheSessionAfterTheBlackout) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const qorv_headless_testing::ServerOptions listening = {
      .arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "2"}};
  auto server = qorv_headless_testing::start_server(listening, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1"},
       .environment = {{"QORV_LOBBY_SCENARIO", "blackout-reconnect-ready-v1"}}},
      home);
  ASSERT_TRUE(client->wait_for_output("[network] client lobby stream active ", 30s))
      << client->output() << client->error();

  server->signal(SIGSTOP);
  client->collect(6s);
  server->signal(SIGCONT);
  ASSERT_TRUE(client->wait_for_output("[network] server timed out; attempting session reconnect\n", 10s))
      << client->output();
  const std::string resumed = "[network] replication epoch reset generation=1\n";
  ASSERT_TRUE(wait_reading_both(*client, *server, resumed, 15s)) << client->output() << client->error();
  client->collect(1s);
  std::string out = client->output();
  EXPECT_EQ(matches(out, "\\[network\\] replication epoch reset generation=1\n"), 2u) << out;
  EXPECT_EQ(out.find("[lobby-scenario] command submitted"), std::string::npos) << "a resumed session: " << out;

  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();
  server = qorv_headless_testing::start_server(listening, home);
  ASSERT_TRUE(wait_reading_both(*client, *server,
                                "[lobby-scenario] replicated phase=reconnect team=team-a ready=true controller=human "
                                "playerId=",
                                40s))
      << client->output() << client->error();
  server->collect(10ms);
  out = client->output();
  EXPECT_EQ(matches(out, "\\[network\\] replication epoch reset generation=2\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] generation armed generation=1 reconnect=false\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] generation armed generation=2 reconnect=true\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] command submitted phase=reconnect from=team-a to=team-a playerId=[0-9]+ "
                         "freshLobby=true\n"),
            1u)
      << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] replicated phase=reconnect [^\n]* generation=2\n"), 1u) << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] [^\n]*phase=initial"), 0u) << out;

  end_harness_run(*server, *client);
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();
}

// A trusted client that never readies in the lobby: the lobby's time limit
// (60 s) forces the round to start, a bot holds the unready seat, and the
// client asks for it back; the seat turns human and ready again.
TEST(HeadlessClientProcess, TheAfkScenarioReclaimsItsSeatFromTheBotAfterAForcedStart) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  // The client first, so that it is seated before the empty lobby's own
  // start would run a round of bots alone.
  auto client = qorv_headless_testing::start_server(
      {.arguments = {"--client", "127.0.0.1", std::to_string(port), "probe-1"},
       .environment = {{"QORV_LOBBY_SCENARIO", "afk-reclaim-v1"}}},
      home);
  ASSERT_TRUE(client->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << client->output() << client->error();
  auto server = qorv_headless_testing::start_server(
      {.arguments = {"--listen", "127.0.0.1", std::to_string(port), "--players-per-team", "2"}}, home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  ASSERT_TRUE(wait_reading_both(*client, *server, "[network] client lobby stream active ", 30s))
      << client->output() << client->error();
  ASSERT_TRUE(wait_reading_both(*client, *server,
                                "[lobby-scenario] replicated phase=forced-start-reclaim team=team-a ready=true "
                                "controller=human playerId=",
                                120s))
      << client->output() << client->error() << harness_lines(server->output(), "lobby");
  server->collect(10ms);
  const std::string out = client->output();
  // Unready through the lobby, held by a bot once playing, then human again.
  const std::string id = "playerId=([0-9]+)";
  std::smatch held;
  const std::regex bot_held("\\[network-lobby\\] local-control mode=bot-held " + id + " phase=playing\n");
  ASSERT_TRUE(std::regex_search(out, held, bot_held)) << out;
  const std::string player = held[1].str();
  const std::string reclaim =
      "[lobby-scenario] command submitted phase=forced-start-reclaim from=team-a to=team-a playerId=" + player + " ";
  EXPECT_EQ(out.find("[lobby-scenario] command submitted"), out.find(reclaim)) << out;
  EXPECT_LT(out.find("[network-lobby] local-control mode=bot-held"), out.find("[lobby-scenario] command submitted"))
      << out;
  EXPECT_EQ(matches(out, "\\[network-lobby\\] local-control mode=human playerId=" + player + " phase=playing\n"), 1u)
      << out;
  EXPECT_EQ(matches(out, "\\[lobby-scenario\\] replicated phase=forced-start-reclaim [^\n]*playerId=" + player +
                             " generation=1\n"),
            1u)
      << out;

  end_harness_run(*server, *client);
  EXPECT_EQ(client->error().find("[headless-client-error]"), std::string::npos) << client->error();
}

// A network namespace of its own, removed when the test ends.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {
    created_ = qorv_testing::run_command("ip netns add " + name_ + " 2>&1").status == 0;
  }
  ~NetworkNamespace() {
    if (created_) (void)qorv_testing::run_command("ip netns delete " + name_ + " 2>&1");
  }
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool created() const { return created_; }
  const std::string& name() const { return name_; }
  // Runs `command` inside; whether it succeeded.
  bool run(const std::string& command) const {
    return qorv_testing::run_command("ip netns exec " + name_ + " " + command + " 2>&1").status == 0;
  }

 private:
  std::string name_;
  bool created_ = false;
};

TEST(HeadlessClientProcess, TheDiscoveryProbeFindsAServerAcrossABroadcast) {
  const std::string ip = qorv_testing::run_command("command -v ip").out;
  if (ip.empty()) GTEST_SKIP() << "no ip command (iproute2) to build the network namespaces";
  const std::string suffix = std::to_string(::getpid() % 100000);
  NetworkNamespace served("qorv-served-" + suffix);
  NetworkNamespace probing("qorv-probing-" + suffix);
  if (!served.created() || !probing.created()) GTEST_SKIP() << "network namespaces cannot be created here";
  const std::string served_link = "qsv" + suffix;
  const std::string probing_link = "qpr" + suffix;
  ASSERT_EQ(qorv_testing::run_command("ip link add " + served_link + " netns " + served.name() + " type veth peer name " +
                                      probing_link + " netns " + probing.name() + " 2>&1")
                .status,
            0);
  ASSERT_TRUE(served.run("ip addr add 10.92.0.1/24 dev " + served_link));
  ASSERT_TRUE(probing.run("ip addr add 10.92.0.2/24 dev " + probing_link));
  for (const auto* space : {&served, &probing}) ASSERT_TRUE(space->run("ip link set lo up"));
  ASSERT_TRUE(served.run("ip link set " + served_link + " up"));
  ASSERT_TRUE(probing.run("ip link set " + probing_link + " up"));
  // The probe's broadcast leaves by the link to the server.
  ASSERT_TRUE(probing.run("ip route add 255.255.255.255/32 dev " + probing_link));

  qorv_testing::ScratchDirectory home;
  const std::string ip_path = ip.substr(0, ip.find('\n'));
  auto server = qorv_headless_testing::start_server(
      {.program = ip_path,
       .arguments = {"netns", "exec", served.name(), SKELVARN_PATH, "--listen", "0.0.0.0", "47070"}},
      home);
  ASSERT_TRUE(server->wait_for_output("[headless] ready. type 'help' for commands.\n"))
      << server->output() << server->error();
  auto probe = qorv_headless_testing::start_server(
      {.program = ip_path, .arguments = {"netns", "exec", probing.name(), SKELVARN_PATH, "--discover"}}, home);
  EXPECT_TRUE(probe->wait_for_output("[headless] LAN discovery probe active\n")) << probe->output() << probe->error();
  EXPECT_TRUE(probe->wait_for_output(" endpoint=10.92.0.1:47070 arena=rift-crucible compatible=true\n", 15s))
      << probe->output() << probe->error();
  probe->write("quit\n");
  const auto probe_ended = probe->wait();
  server->write("quit\n");
  EXPECT_EQ(server->wait().status, 0) << server->error();

  EXPECT_EQ(probe_ended.status, 0) << probe->error();
  const std::string out = probe->output();
  EXPECT_GE(matches(out, "\\[discovery\\] found id=lan-[0-9a-f]{16} name=Vortanis LAN War "
                         "endpoint=10\\.92\\.0\\.1:47070 arena=rift-crucible compatible=true\n"),
            1u)
      << out;
  EXPECT_EQ(out.find("[server-runtime-v1]"), std::string::npos) << "a probe publishes no runtime telemetry";
  EXPECT_EQ(probe->error().find("[headless-client-error]"), std::string::npos) << probe->error();
}

}  // namespace
}  // namespace headless_client_process_test
