// The real authority-probe on the default arena and the shipped ship: the
// local player's packets frame by frame, its submissions (team switches,
// ready, held controls) and the presented world, the queue's bound, the match digest
// against the document it hashes, a LAN host that lan-probe discovers and
// joins on loopback, and a LAN host serving the arena's package to
// client-probe, which downloads it and is admitted with it; the built-in
// scenarios switched on with --scenario and run to their final state.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qorv_testing/files.h"
#include "qorv_testing/loopback_socket.h"
#include "server_process.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"

namespace authority_probe_process_test {
namespace {

const std::string kProbe = std::string(QORV_BIN_DIR) + "/authority-probe";
const std::string kArena = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json";
const std::string kPackage = std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap";

struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;
};

std::unique_ptr<qorv_testing::ChildProcess> start(std::vector<std::string> arguments,
                                                  const qorv_testing::ScratchDirectory& home,
                                                  const std::string& arena = kArena) {
  arguments.insert(arguments.begin(), {"run", arena});
  return qorv_headless_testing::start_server({.program = kProbe, .arguments = std::move(arguments)}, home);
}

ProbeRun finish(qorv_testing::ChildProcess& child) {
  const auto exit = child.wait(std::chrono::seconds(120));
  return {exit.status, child.output(), child.error(), qorv_testing::ChildProcess::lines(child.output())};
}

ProbeRun run(std::vector<std::string> arguments, const std::string& arena = kArena) {
  qorv_testing::ScratchDirectory home;
  auto child = start(std::move(arguments), home, arena);
  return finish(*child);
}

// The value of `key` in a "key=value" line, or "" when absent.
std::string field(const std::string& line, const std::string& key) {
  const std::string needle = " " + key + "=";
  const auto at = line.find(needle);
  if (at == std::string::npos) return {};
  const auto start = at + needle.size();
  return line.substr(start, line.find(' ', start) - start);
}
std::uint64_t number(const std::string& line, const std::string& key) { return std::stoull(field(line, key)); }

// Per frame line: the frame's tick and the event lines printed after it.
struct Frame {
  std::uint64_t tick = 0;
  std::vector<std::string> events;
};

std::vector<Frame> frames_of(const std::vector<std::string>& lines, std::vector<std::string>* before = nullptr) {
  std::vector<Frame> frames;
  for (const auto& line : lines) {
    if (line.starts_with("frame ")) {
      frames.push_back({number(line, "tick"), {}});
    } else if (line.starts_with("event ")) {
      if (frames.empty()) {
        if (before != nullptr) before->push_back(line);
      } else {
        frames.back().events.push_back(line);
      }
    }
  }
  return frames;
}

std::size_t count_type(const Frame& frame, const std::string& type) {
  std::size_t n = 0;
  for (const auto& e : frame.events) n += field(e, "type") == type ? 1 : 0;
  return n;
}
bool has_world(const Frame& frame) {
  return count_type(frame, "world-frame") + count_type(frame, "world-frame-chunk") > 0;
}

TEST(AuthorityProbe, TwelvePerTeamPublishesConfigurationThenWorldEveryThirdTickAndLobbyAtTwelve) {
  const ProbeRun r = run({"--players-per-team", "12", "--frames", "12"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> prepared;
  const auto frames = frames_of(r.lines, &prepared);
  ASSERT_EQ(prepared.size(), 1u) << r.out;
  const std::string& config = prepared[0];
  EXPECT_TRUE(config.starts_with("event sequence=1 kind=0 type=server-config ")) << config;
  EXPECT_EQ(field(config, "clientId"), "rendered-local");
  EXPECT_EQ(field(config, "player"), "0");
  EXPECT_EQ(field(config, "tickRate"), "30");
  EXPECT_EQ(field(config, "snapshotRate"), "20");
  EXPECT_EQ(field(config, "playersPerTeam"), "12");
  EXPECT_EQ(field(config, "phase"), "lobby");
  EXPECT_EQ(field(config, "policy"), "preinstalled");
  EXPECT_EQ(field(config, "port"), "0");
  EXPECT_EQ(field(config, "gameplay").size(), 64u);

  ASSERT_EQ(frames.size(), 12u) << r.out;
  std::uint64_t last_sequence = 1;
  for (const auto& frame : frames) {
    const bool world_due = frame.tick % 3 == 0;
    EXPECT_EQ(has_world(frame), world_due) << "tick " << frame.tick << "\n" << r.out;
    EXPECT_EQ(count_type(frame, "lobby-state-chunk") > 0, frame.tick == 12) << "tick " << frame.tick;
    for (const auto& e : frame.events) {
      EXPECT_EQ(field(e, "kind"), "1") << e;
      const std::uint64_t sequence = number(e, "sequence");
      // One number is skipped for each world frame refused whole.
      EXPECT_GT(sequence, last_sequence) << e;
      last_sequence = sequence;
    }
    // 24 ships do not fit one packet: every chunk names the frame's tick and
    // all chunks together carry every ship.
    if (world_due) {
      std::uint64_t ships = 0;
      for (const auto& e : frame.events) {
        if (field(e, "type") == "world-frame-chunk") {
          EXPECT_EQ(number(e, "tick"), frame.tick) << e;
          ships += number(e, "ships");
        } else if (field(e, "type") == "world-frame") {
          ships += number(e, "ships");
        }
      }
      EXPECT_EQ(ships, 24u) << r.out;
    }
  }
  // The lobby follows the world group of its tick, revision 1.
  const auto& twelve = frames.back();
  ASSERT_EQ(twelve.tick, 12u);
  std::size_t first_lobby = twelve.events.size();
  std::size_t last_world = 0;
  for (std::size_t i = 0; i < twelve.events.size(); ++i) {
    const std::string type = field(twelve.events[i], "type");
    if (type == "lobby-state-chunk") {
      first_lobby = std::min(first_lobby, i);
      EXPECT_EQ(field(twelve.events[i], "revision"), "1") << twelve.events[i];
    }
    if (type.starts_with("world-frame")) last_world = i;
  }
  EXPECT_LT(last_world, first_lobby) << r.out;
  EXPECT_NE(r.out.find("[rendered-authority] checkpoint schema=strategic-state-v1 tick="), std::string::npos);
  EXPECT_NE(r.out.find("summary frames=12 tick=12 "), std::string::npos) << r.out;
}

TEST(AuthorityProbe, FramesOfTwoTicksFromAnOddTickStillPublishEveryCrossedMultiple) {
  const ProbeRun r = run({"--first-frame-seconds", "0.017", "--frame-seconds", "0.034", "--frames", "60"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto frames = frames_of(r.lines);
  ASSERT_EQ(frames.size(), 60u);
  std::uint64_t previous = 0;
  std::size_t lobbies = 0;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const auto& frame = frames[n];
    EXPECT_EQ(frame.tick, 2 * n + 1) << r.out;
    const bool world_due = frame.tick / 3 > previous / 3;
    const bool lobby_due = frame.tick / 12 > previous / 12;
    EXPECT_EQ(has_world(frame), world_due) << "tick " << frame.tick;
    EXPECT_EQ(count_type(frame, "lobby-state-chunk") > 0, lobby_due) << "tick " << frame.tick;
    lobbies += lobby_due ? 1 : 0;
    previous = frame.tick;
  }
  // Ticks 1..119 cross 12, 24, ..., 108: nine lobbies, none lost to odd ticks.
  EXPECT_EQ(lobbies, 9u);
}

TEST(AuthorityProbe, AQueueNobodyDrainsFillsAndTheUpdateIsRefused) {
  const ProbeRun r = run({"--keep-queue", "--frames", "400"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Nothing is drained: the refusal comes once 256 packets wait, then the
  // whole queue is printed, the match shuts down and the summary follows.
  std::size_t error = r.lines.size();
  std::size_t events_before = 0;
  std::size_t events_after = 0;
  std::size_t checkpoint = r.lines.size();
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const auto& line = r.lines[i];
    if (line == "error phase=update variant=EventCapacity text=rendered server event queue is full") error = i;
    if (line.starts_with("event ")) (error < i ? events_after : events_before) += 1;
    if (line.starts_with("[rendered-authority] checkpoint schema=strategic-state-v1 ")) checkpoint = i;
  }
  ASSERT_LT(error, r.lines.size()) << r.out;
  EXPECT_EQ(events_before, 0u);
  EXPECT_EQ(events_after, 256u);
  EXPECT_GT(checkpoint, error);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_TRUE(r.lines.back().starts_with("summary frames=")) << r.lines.back();
  EXPECT_TRUE(r.lines.back().ends_with(" events=256 queued=256")) << r.lines.back();
  // The first packet waiting is still the configuration of the preparation.
  const auto first = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& l) { return l.starts_with("event "); });
  ASSERT_NE(first, r.lines.end());
  EXPECT_TRUE(first->starts_with("event sequence=1 kind=0 type=server-config ")) << *first;

  // --quiet leaves every packet line out.
  const ProbeRun quiet = run({"--keep-queue", "--quiet", "--frames", "400"});
  EXPECT_EQ(quiet.status, 1);
  for (const auto& line : quiet.lines) EXPECT_FALSE(line.starts_with("event ")) << line;
}

TEST(AuthorityProbe, UsageAndUnreadableArenasEndWithTwoAndARefusedPreparationWithOne) {
  EXPECT_EQ(run({"--frames", "0"}).status, 2);
  EXPECT_EQ(run({"--inputs", "forward,sideways"}).status, 2);
  EXPECT_EQ(run({"--lan-host", "127.0.0.1", "47000", "--seconds", "1", "--serve", "/absent.kelmap"}).status, 2);
  qorv_testing::ScratchDirectory home;
  auto missing = qorv_headless_testing::start_server(
      {.program = kProbe, .arguments = {"run", (home.path() / "absent.json").string()}}, home);
  EXPECT_EQ(missing->wait(std::chrono::seconds(30)).status, 2);
  // A document that is no arena: the preparation is refused and nothing
  // follows its error line.
  const auto broken = home.path() / "broken.json";
  {
    std::FILE* file = std::fopen(broken.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("{}", file);
    std::fclose(file);
  }
  auto refused = qorv_headless_testing::start_server({.program = kProbe, .arguments = {"run", broken.string()}}, home);
  const ProbeRun r = finish(*refused);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_FALSE(r.lines.empty()) << r.err;
  EXPECT_TRUE(r.lines.back().starts_with("error phase=prepare variant=Arena text=")) << r.out;
  EXPECT_EQ(r.out.find("summary"), std::string::npos);
}

TEST(AuthorityProbe, TwoLongMatchesEndOnTheSameDigestOfTheDocumentTheyWrite) {
  qorv_testing::ScratchDirectory home;
  const auto first_document = home.path() / "first.json";
  const auto second_document = home.path() / "second.json";
  // Past the lobby's wait and the countdown, into play; both at once.
  auto first = start({"--quiet", "--frames", "4500", "--document", first_document.string()}, home);
  auto second = start({"--quiet", "--frames", "4500", "--document", second_document.string()}, home);
  const ProbeRun a = finish(*first);
  const ProbeRun b = finish(*second);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  const std::regex checkpoint(
      "\\[rendered-authority\\] checkpoint schema=strategic-state-v1 tick=([0-9]+) playersPerTeam=6 "
      "stateSha256=([0-9a-f]{64})\n");
  std::smatch ma, mb;
  ASSERT_TRUE(std::regex_search(a.out, ma, checkpoint)) << a.out;
  ASSERT_TRUE(std::regex_search(b.out, mb, checkpoint)) << b.out;
  EXPECT_EQ(ma[0], mb[0]);
  EXPECT_GT(std::stoull(ma[1]), 0u);
  const std::string document = qorv_testing::read_text(first_document);
  EXPECT_EQ(document, qorv_testing::read_text(second_document));
  const auto digest = veva_varu::sha256::digest(
      std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
  EXPECT_EQ(ma[2], veva_varu::hex::encode(digest));
  EXPECT_TRUE(std::regex_search(a.out, std::regex("\\[power-grid-bot-liveness\\] player=[0-9]+ team=[ab] "
                                                  "phase=playing tick=[0-9]+ ")))
      << a.out.substr(0, 4000);
}

// The keys of a "[tag] key=value ..." line, in order.
std::vector<std::string> keys_of(const std::string& line) {
  std::vector<std::string> keys;
  for (std::size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) {
    const auto equals = line.find('=', at);
    if (equals != std::string::npos) keys.push_back(line.substr(at + 1, equals - at - 1));
  }
  return keys;
}

double decimal(const std::string& line, const std::string& key) { return std::stod(field(line, key)); }

// Long enough for the bots to fight. Launches and impacts are logged as they
// enter the local player's event frames for the first time; an impact found
// among the retained events says what it did. Beside the liveness lines, the
// attack lines of the bots that attack a structure.
TEST(AuthorityProbe, TheEvidenceLinesOfAFightingMatch) {
  const ProbeRun r = run({"--quiet", "--frames", "9000"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::uint64_t> sequences;
  std::size_t launches = 0;
  std::size_t damaged = 0;
  const std::vector<std::string> suffix = {"authorityMatchTick", "owner",       "nominalDamageMilli", "shieldBefore",
                                           "shieldAfter",        "hullBefore", "hullAfter",          "eliminated"};
  for (const auto& line : r.lines) {
    if (!line.starts_with("[projectile-lifecycle] phase=authority-publish event=")) continue;
    EXPECT_TRUE(sequences.insert(number(line, "sequence")).second) << "logged twice: " << line;
    if (line.find(" event=launch ") != std::string::npos) {
      ++launches;
      EXPECT_FALSE(field(line, "owner").empty()) << line;
      continue;
    }
    const auto keys = keys_of(line);
    ASSERT_GE(keys.size(), 10u) << line;
    if (field(line, "source") == "untracked") {
      EXPECT_EQ(keys.back(), "chargePermille") << line;
      continue;
    }
    ASSERT_EQ(std::vector<std::string>(keys.end() - 8, keys.end()), suffix) << line;
    ++damaged;
    const auto damage = number(line, "nominalDamageMilli");
    EXPECT_TRUE(damage >= 14'000 && damage <= 42'000) << line;
    if (field(line, "targetPlayer") == "-1") {
      EXPECT_EQ(field(line, "authorityMatchTick"), "-1") << "no ship was hit: " << line;
      continue;
    }
    EXPECT_NE(field(line, "authorityMatchTick"), "-1") << line;
    EXPECT_LE(decimal(line, "shieldAfter"), decimal(line, "shieldBefore")) << line;
    EXPECT_LE(decimal(line, "hullAfter"), decimal(line, "hullBefore")) << line;
  }
  EXPECT_GT(launches, 0u) << r.out.substr(0, 2000);
  EXPECT_GT(damaged, 0u) << "no impact carried what it did";

  const std::vector<std::string> attack_keys = {
      "player",         "tick",         "position",      "lane",          "ingress",        "targetDistance",
      "fallbackDistance", "energy",     "shield",        "armor",         "feasible",       "shortfall",
      "commitEnergy",   "sortieEnergy", "retreatEnergy", "plannedDrain",  "outboundEnergy", "weaponEnergy",
      "returnEnergy",   "targetHull",   "targetShield",  "shieldSupport"};
  std::size_t attacks = 0;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const auto& line = r.lines[i];
    if (!line.starts_with("[power-grid-bot-attack] ")) continue;
    ++attacks;
    EXPECT_EQ(keys_of(line), attack_keys) << line;
    // Right after the same bot's liveness line of the same tick, whose
    // attack decision it details.
    ASSERT_GT(i, 0u);
    const auto& liveness = r.lines[i - 1];
    ASSERT_TRUE(liveness.starts_with("[power-grid-bot-liveness] ")) << liveness << "\n" << line;
    EXPECT_EQ(field(liveness, "player"), field(line, "player")) << line;
    EXPECT_EQ(field(liveness, "tick"), field(line, "tick")) << line;
    EXPECT_NE(field(liveness, "attackDecision"), "none") << liveness;
    EXPECT_EQ(std::ranges::count(field(line, "position"), ','), 2) << line;
    EXPECT_EQ(std::ranges::count(field(line, "lane"), ','), 1) << line;
  }
  EXPECT_GT(attacks, 0u) << "no bot attacked a structure";
}

// A bots-only full match of six a team: the record's counters have moved by
// frame 3,000, and each plasma launch and impact among them is one the
// authority logged as it published it (impacts on a shield as such, those
// on a hull or anything else as solid), the ring having missed none.
TEST(AuthorityProbe, AFullMatchRecordCountsTheFightTheLoggedEventsShow) {
  qorv_testing::ScratchDirectory home;
  auto child = qorv_headless_testing::start_server(
      {.program = kProbe,
       .arguments = {"run", kArena, "--players-per-team", "6", "--frames", "3000", "--quiet"},
       .environment = {{"QORV_FULL_MATCH_PERFORMANCE", "1"}, {"QORV_BOT_ONLY", "1"}, {"TESSIVAR_CANDIDATE", "1"}}},
      home);
  const ProbeRun r = finish(*child);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string record;
  std::uint64_t launches = 0, shield = 0, solid = 0;
  for (const auto& line : r.lines) {
    if (line.starts_with("full-match ")) record = line;
    if (!line.starts_with("[projectile-lifecycle] phase=authority-publish ")) continue;
    if (line.find(" event=launch kind=plasma ") != std::string::npos) ++launches;
    if (line.find(" event=impact kind=plasma ") != std::string::npos) ++(field(line, "layer") == "shield" ? shield : solid);
  }
  ASSERT_FALSE(record.empty()) << r.out.substr(0, 2000);
  EXPECT_EQ(field(record, "arena"), "rift-crucible");
  EXPECT_EQ(number(record, "tick"), 3000u);
  EXPECT_EQ(field(record, "terminal"), "0");
  EXPECT_EQ(number(record, "rosterShips"), 12u);
  EXPECT_EQ(number(record, "botShips"), 12u);
  EXPECT_GT(number(record, "observedFixedSteps"), 0u);
  EXPECT_EQ(number(record, "durationTicks"), number(record, "observedFixedSteps"));
  EXPECT_GT(number(record, "plasmaLaunches"), 0u);
  EXPECT_EQ(number(record, "plasmaLaunches"), launches);
  EXPECT_GT(number(record, "shieldImpacts"), 0u);
  EXPECT_EQ(number(record, "shieldImpacts"), shield);
  EXPECT_EQ(number(record, "hullImpacts") + number(record, "metalImpacts"), solid);
  EXPECT_EQ(number(record, "missedPlasmaImpacts"), 0u);
  EXPECT_EQ(number(record, "plasmaImpacts"), shield + solid);
  EXPECT_GT(number(record, "rocketLaunches"), 0u);
  EXPECT_GT(number(record, "peakProjectiles"), 0u);
  EXPECT_TRUE(field(record, "poolPlasma").ends_with("/100/0")) << record;
  EXPECT_TRUE(field(record, "poolRockets").ends_with("/72/0")) << record;
  EXPECT_TRUE(field(record, "poolFlares").ends_with("/24/0")) << record;
  // active/peak/capacity/refused: the plasma pool had rounds in flight.
  const std::string plasma = field(record, "poolPlasma");
  const auto slash = plasma.find('/');
  EXPECT_GT(std::stoull(plasma.substr(slash + 1, plasma.find('/', slash + 1) - slash - 1)), 0u) << record;

  // Outside full-match mode there is no such line.
  const ProbeRun plain = run({"--quiet", "--frames", "3"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(std::ranges::count_if(plain.lines, [](const std::string& l) { return l.starts_with("full-match "); }), 0);
}

TEST(AuthorityProbe, ALanHostIsDiscoveredAndJoinedByALanPeer) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto host = start({"--quiet", "--player-name", "Kestrel Prime", "--lan-host", "127.0.0.1", std::to_string(port),
                     "--seconds", "10"},
                    home);
  ASSERT_TRUE(host->wait_for_output("lan-host bound=127.0.0.1:" + std::to_string(port) + "\n",
                                    std::chrono::seconds(30)))
      << host->output() << host->error();

  qorv_testing::ProcessOptions discover;
  discover.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "discover", "127.0.0.1", std::to_string(port)};
  qorv_testing::ChildProcess finder(discover);
  const auto found = finder.wait(std::chrono::seconds(10));
  EXPECT_EQ(found.status, 0) << finder.output() << finder.error();
  EXPECT_NE(finder.output().find(" humanPlayers=1 maxPlayers=12\n"), std::string::npos) << finder.output();

  const std::string manifest =
      qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
  std::smatch key;
  ASSERT_TRUE(std::regex_search(manifest, key, std::regex("\"artifactID\": \"([0-9a-f]{24})\"")));
  qorv_testing::ProcessOptions join;
  join.arguments = {std::string(QORV_BIN_DIR) + "/lan-probe", "join", "127.0.0.1", std::to_string(port),
                    "--map", kArena, "--profile-key", key[1], "--seconds", "4"};
  qorv_testing::ChildProcess peer(join);
  const auto joined = peer.wait(std::chrono::seconds(20));
  const std::string seen = peer.output();
  EXPECT_EQ(joined.status, 0) << seen << peer.error();
  EXPECT_TRUE(std::regex_search(seen, std::regex("config sequence=[0-9]+ clientId=client-1 player=[0-9]+ "
                                                 "mapAdmission=1 ")))
      << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("\nworld tick=[0-9]+ ships=12\n"))) << seen;
  EXPECT_TRUE(std::regex_search(
      seen, std::regex("slot playerId=0 team=team-a controller=human ready=(true|false) name=Kestrel Prime\n")))
      << seen;

  const ProbeRun r = finish(*host);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[rendered-authority] checkpoint schema=strategic-state-v1 "), std::string::npos);
}

TEST(AuthorityProbe, TheLocalPlayerSwitchesTeamsGetsReadyAndFliesOnceTheRoundRuns) {
  const ProbeRun r = run({"--players-per-team", "12", "--frames", "1500", "--ready", "--inputs", "forward",
                          "--presentation", "--team", "team-b@5", "--team", "team-a@10"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  EXPECT_EQ(r.out.find("local command failed"), std::string::npos);
  EXPECT_EQ(r.err.find("local command failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("[lobby] rendered-local ready=true\n"), std::string::npos);

  // Each switch is followed, in its frame, by one configuration for the
  // player's new slot.
  std::vector<std::string> switches;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (!r.lines[i].starts_with("[lobby] rendered-local switched ")) continue;
    switches.push_back(r.lines[i]);
    const std::string player = field(r.lines[i], "playerId");
    std::size_t frame_lines = 0;
    std::vector<std::string> configs;
    for (std::size_t j = i + 1; j < r.lines.size() && frame_lines < 2; ++j) {
      if (r.lines[j].starts_with("frame ")) ++frame_lines;
      if (frame_lines == 1 && r.lines[j].starts_with("event ") && field(r.lines[j], "type") == "server-config") {
        configs.push_back(field(r.lines[j], "player"));
      }
    }
    EXPECT_EQ(configs, std::vector<std::string>{player}) << r.lines[i];
  }
  EXPECT_EQ(switches, (std::vector<std::string>{"[lobby] rendered-local switched team=team-b playerId=12",
                                                "[lobby] rendered-local switched team=team-a playerId=0"}));

  // Every frame presents all 24 ships; the own ship is the player's slot.
  struct Presented {
    std::size_t line;
    std::string owner;
    std::array<double, 3> position;
  };
  std::vector<Presented> presented;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    const auto& line = r.lines[i];
    if (line.starts_with("frame ")) ++frames;
    if (!line.starts_with("presentation ")) continue;
    EXPECT_EQ(field(line, "ships"), "24") << line;
    presented.push_back({i, field(line, "owner"), {std::stod(field(line, "x")), std::stod(field(line, "y")),
                                                   std::stod(field(line, "z"))}});
    const std::string expected_owner = frames >= 5 && frames < 10 ? "12" : "0";
    EXPECT_EQ(presented.back().owner, expected_owner) << "frame " << frames << ": " << line;
  }
  ASSERT_EQ(presented.size(), 1500u);

  // Held forward, the own ship flies once the round runs.
  const auto playing = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& line) {
    return line.starts_with("[power-grid-bot-liveness] ") && line.find(" phase=playing ") != std::string::npos;
  });
  ASSERT_NE(playing, r.lines.end()) << "the round ran";
  const auto from = static_cast<std::size_t>(playing - r.lines.begin());
  const auto first =
      std::find_if(presented.begin(), presented.end(), [&](const Presented& p) { return p.line > from; });
  ASSERT_NE(first, presented.end());
  double farthest = 0.0;
  for (auto p = first; p != presented.end(); ++p) {
    const double dx = p->position[0] - first->position[0];
    const double dy = p->position[1] - first->position[1];
    const double dz = p->position[2] - first->position[2];
    farthest = std::max(farthest, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  EXPECT_GE(farthest, 10.0);
}

// One scenario run: its options, and what the run must end on.
struct ScenarioCase {
  const char* scenario;
  std::vector<std::string> options;  // besides --quiet and --scenario
  bool final;                        // the scenario reached its final state
  int status;
  // Lines of the run that must appear (a scenario's own evidence).
  std::vector<std::string> evidence;
};

TEST(AuthorityProbe, ScenariosRunFromTheirHookToTheirFinalStateOrTheFrameLimit) {
  const std::vector<ScenarioCase> cases = {
      // The harness arms its corridor check early and is still at work when
      // 600 frames run out: the limit came first.
      {"bot-parity-v1", {"--frames", "600"}, false, 1, {"[bot-parity] corridor=armed "}},
      // No final state: the run goes to the frame limit and counts as done,
      // the flare threat staged once the formation stood.
      {"rocket-visual",
       {"--frames", "900", "--flare-threat"},
       false,
       0,
       {"[flare-smoke] staged owner=0 attacker=11 distance=225\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::vector<std::string> arguments = {"--quiet", "--scenario", c.scenario};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProbeRun r = run(arguments);
    EXPECT_EQ(r.status, c.status) << r.out.substr(0, 4000) << r.err;
    EXPECT_EQ(r.out.find("error phase="), std::string::npos) << r.out.substr(0, 4000);
    // The scenario line comes last but for the summary.
    ASSERT_GE(r.lines.size(), 2u) << r.err;
    EXPECT_EQ(r.lines[r.lines.size() - 2],
              "scenario name=" + std::string(c.scenario) + " final=" + (c.final ? "1" : "0"));
    EXPECT_TRUE(r.lines.back().starts_with("summary ")) << r.lines.back();
    for (const auto& line : c.evidence) EXPECT_NE(r.out.find(line), std::string::npos) << line;
    // The local player was ready without --ready, and the run ended on the
    // match digest of its last tick.
    EXPECT_NE(r.out.find("[lobby] rendered-local ready=true\n"), std::string::npos);
    EXPECT_NE(r.out.find("[rendered-authority] checkpoint schema=strategic-state-v1 tick="), std::string::npos);
  }
}

// The test arenas beside the server's tests.
std::string test_map(const std::string& id) {
  return std::string(QORV_SOURCE_DIR) + "/products/qorv-server/tests/data/maps/" + id + ".runtime-arena.json";
}

// The lines of `r` that begin with one of `tags`, in order.
std::vector<std::string> tagged(const ProbeRun& r, std::initializer_list<std::string_view> tags) {
  std::vector<std::string> out;
  for (const auto& line : r.lines) {
    for (const auto tag : tags) {
      if (line.starts_with(tag)) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

// Whether `prefixes` begin lines of `lines` in this order (others between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
  auto at = lines.begin();
  for (const auto& prefix : prefixes) {
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

// The line of `r` beginning with `prefix`, or "".
std::string line_of(const ProbeRun& r, std::string_view prefix) {
  for (const auto& line : r.lines) {
    if (line.starts_with(prefix)) return line;
  }
  return {};
}

// The sustained-beam visual on the default arena at six a team: the local
// ship (slot 0) and the first of the other team staged once, aloud, in each
// profile once both fly (some 540 frames in), then pinned silently until the
// frames run out; no final state.
TEST(AuthorityProbe, TheSustainedBeamVisualStagesThePairOnceAndRunsToTheLastFrame) {
  for (const std::string profile : {"contact", "no-contact"}) {
    SCOPED_TRACE(profile);
    const ProbeRun r = run({"--quiet", "--scenario", "sustained-beam-visual", "--profile", profile, "--frames", "700"});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
    EXPECT_EQ(r.out.find("error phase="), std::string::npos) << r.out.substr(0, 4000);
    const auto staged = tagged(r, {"[sustained-beam-visual] "});
    ASSERT_EQ(staged.size(), 1u) << r.err;
    EXPECT_TRUE(staged[0].starts_with("[sustained-beam-visual] phase=authority-staged profile=" + profile +
                                      " source=0 target=6 muzzle="))
        << staged[0];
    EXPECT_TRUE(staged[0].ends_with(" realActors=true")) << staged[0];
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "scenario name=sustained-beam-visual final=0");
    EXPECT_EQ(number(r.lines.back(), "frames"), 700u) << r.lines.back();
  }
}

// beam-pilot: the rendered client's network beam pilot for a start id.
TEST(AuthorityProbe, TheBeamPilotArmsForAValidStartIdAndRefusesAnyOther) {
  const auto pilot = [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "beam-pilot");
    qorv_testing::ScratchDirectory home;
    auto child = qorv_headless_testing::start_server({.program = kProbe, .arguments = std::move(arguments)}, home);
    return finish(*child);
  };
  const ProbeRun armed = pilot({"0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(armed.status, 0) << armed.out << armed.err;
  const auto lines = tagged(armed, {"[headless-scripted-pilot-v1] "});
  ASSERT_EQ(lines.size(), 1u) << armed.out;
  EXPECT_TRUE(lines[0].starts_with("[headless-scripted-pilot-v1] phase=armed ")) << lines[0];
  EXPECT_EQ(field(lines[0], "weapon_policy"), "network-beam-contact");
  EXPECT_EQ(field(lines[0], "start_gate"), "1");
  EXPECT_EQ(field(lines[0], "started"), "0");
  EXPECT_EQ(field(lines[0], "start_id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(field(lines[0], "seed"), "24");

  for (const std::string id : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                               "0123456789ABCDEF0123456789abcdef"}) {
    SCOPED_TRACE(id);
    const ProbeRun refused = pilot({id});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.out.find("[headless-scripted-pilot-v1]"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("error phase=beam-pilot variant=InvalidStartId text=rendered network beam pilot "
                               "start id is invalid"),
              std::string::npos)
        << refused.out;
  }
  // Without an id, or with two, it is a usage error.
  EXPECT_EQ(pilot({}).status, 2);
  EXPECT_EQ(pilot({"0123456789abcdef0123456789abcdef", "x"}).status, 2);
}

// Live combat on the default arena at six a team: the assault's lines in
// their order, the complete line on the match's final tick and digest (the
// shutdown checkpoint's), and a second run that prints the same lines.
TEST(AuthorityProbe, TheLiveCombatScenarioCapturesTeamBsHangarTheSameWayEveryRun) {
  const ProbeRun r = run({"--quiet", "--scenario", "power-grid-live-combat-v1"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  const auto lines = tagged(r, {"[power-grid-live-combat] ", "[relay-shield-scenario] "});
  EXPECT_TRUE(in_order(lines, {
                                  "[relay-shield-scenario] active socket=",
                                  "[relay-shield-scenario] impact ",
                                  "[power-grid-live-combat] fortified hangar=1",
                                  "[power-grid-live-combat] destroyed ship=player:",
                                  "[power-grid-live-combat] respawned ",
                                  "[relay-shield-scenario] collapse ",
                                  "[power-grid-live-combat] exposed hangar=1",
                                  "[power-grid-live-combat] core projectile contact ",
                                  "[power-grid-live-combat] disabled hangar=1 ",
                                  "[power-grid-live-combat] automatic capture active ",
                                  "[power-grid-live-combat] complete winner=team_a territory=team_a tick=",
                              }))
      << ::testing::PrintToString(lines);
  const std::string active = line_of(r, "[relay-shield-scenario] active ");
  EXPECT_NE(active.find(" frontierEligible=false hull="), std::string::npos) << active;
  EXPECT_TRUE(active.ends_with(" fieldVisible=false")) << active;
  EXPECT_TRUE(line_of(r, "[relay-shield-scenario] impact ")
                  .ends_with(" physics=sphere-sensor projectileRetired=true shotReveal=true"));
  EXPECT_NE(line_of(r, "[power-grid-live-combat] respawned ").find(" facingDot=1 tick="), std::string::npos);
  EXPECT_TRUE(line_of(r, "[power-grid-live-combat] automatic capture active ")
                  .ends_with(" bot=false finalHangarFinisher=false diversionBlocks=0"));
  const std::string complete = line_of(r, "[power-grid-live-combat] complete ");
  const std::string checkpoint = line_of(r, "[rendered-authority] checkpoint ");
  ASSERT_FALSE(complete.empty());
  EXPECT_EQ(field(complete, "tick"), field(checkpoint, "tick"));
  EXPECT_EQ(complete.substr(complete.find(" strategicHash=") + 15), field(checkpoint, "stateSha256"));
  EXPECT_EQ(field(checkpoint, "stateSha256").size(), 64u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), complete), 1);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "scenario name=power-grid-live-combat-v1 final=1");

  const ProbeRun again = run({"--quiet", "--scenario", "power-grid-live-combat-v1"});
  EXPECT_EQ(tagged(again, {"[power-grid-live-combat] ", "[relay-shield-scenario] ", "[rendered-authority] checkpoint "}),
            tagged(r, {"[power-grid-live-combat] ", "[relay-shield-scenario] ", "[rendered-authority] checkpoint "}));
}

// The local-play scenarios flown by the probe's shaping, each to its passed
// line on its arena; the straight-boost run on an arena whose walls are not
// generated boundary walls fails at its first step.
TEST(AuthorityProbe, TheFlyingScenariosPassOnTheirArenasAndTheWallRunNeedsAGeneratedWall) {
  struct Case {
    const char* scenario;
    std::string arena;
    std::vector<std::string> evidence;  // line prefixes, in order
  };
  const std::vector<Case> cases = {
      {"combat-feel-v1",
       kArena,
       {"[combat-feel] armed arena=rift-crucible authority=server victim=0 shooter=6 distance=30 viewport=1280x720",
        "[combat-feel-authority] respawn authoritative=true shield=100 armor=100"}},
      {"wall-impact-straight-boost-v1",
       test_map("wall-boost"),
       {"[wall-impact] armed case=straight-boost arena=wall-boost ", "[wall-impact] measured ",
        "[wall-impact] passed "}},
      {"hover-glide-v1", test_map("hover-glide"), {"[hover-glide] measured ", "[hover-glide] passed "}},
      {"terrain-metal-seam-v1",
       test_map("seam-product-edge"),
       {"[terrain-metal-seam] armed arena=fixtures/seam-product-edge kind=product_edge ",
        "[terrain-metal-seam] measured ", "[terrain-metal-seam] passed "}},
      {"terrain-metal-seam-v1",
       test_map("seam-baked-metal"),
       {"[terrain-metal-seam] armed arena=fixtures/seam-baked-metal kind=baked_metal ",
        "[terrain-metal-seam] measured ", "[terrain-metal-seam] passed "}},
      {"terrain-metal-seam-v1",
       test_map("seam-legacy-metal"),
       {"[terrain-metal-seam] armed arena=fixtures/seam-legacy-metal kind=legacy_metal ",
        "[terrain-metal-seam] measured ", "[terrain-metal-seam] passed "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arena + " " + c.scenario);
    const ProbeRun r = run({"--quiet", "--scenario", c.scenario}, c.arena);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
    EXPECT_TRUE(in_order(r.lines, c.evidence)) << r.out.substr(0, 4000) << r.err;
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "scenario name=" + std::string(c.scenario) + " final=1");
  }

  const ProbeRun refused = run({"--quiet", "--scenario", "wall-impact-straight-boost-v1"}, test_map("bot-parity"));
  EXPECT_EQ(refused.status, 1) << refused.out.substr(0, 4000);
  EXPECT_EQ(refused.out.find("[wall-impact] passed"), std::string::npos);
  EXPECT_NE(refused.out.find("error phase=update variant=WallImpact "), std::string::npos) << refused.out.substr(0, 4000);
  ASSERT_GE(refused.lines.size(), 2u);
  EXPECT_EQ(refused.lines[refused.lines.size() - 2], "scenario name=wall-impact-straight-boost-v1 final=0");
}

// The surface-attitude run on the ramp range, driven by the probe's shaping in
// its driving phases: both routes captured and passed, within the tick limit.
TEST(AuthorityProbe, TheSurfaceAttitudeRunPassesBothRoutesOfTheRampRange) {
  const std::string scenario = "ship-surface-attitude-ramp-traversal-v1";
  const ProbeRun r = run({"--quiet", "--scenario", scenario}, test_map("ramp-range"));
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  const std::string head = "[ship-surface-attitude] ";
  EXPECT_TRUE(in_order(r.lines, {head + "armed scenario=ramp-traversal-v1 arena=fixtures/ramp-range "
                                        "routes=hangar,underpass fixedStep=",
                                 head + "capture route=hangar ramp=hangar-course/launch-ramp-",
                                 head + "route-passed route=hangar ",
                                 head + "capture route=underpass-descent ramp=relay-underpass/underpass-route-",
                                 head + "capture route=underpass-ascent ramp=relay-underpass/underpass-route-",
                                 head + "route-passed route=underpass ",
                                 head + "passed scenario=ramp-traversal-v1 arena=fixtures/ramp-range "
                                        "routes=hangar,underpass fixedTicks="}))
      << r.out.substr(0, 4000);
  for (const auto& [route, ramps] : {std::pair{"hangar", std::pair{"/launch-ramp-lower", "/launch-ramp-upper"}},
                                     std::pair{"underpass", std::pair{"/underpass-route-1", "/underpass-route-4"}}}) {
    const std::string passed = line_of(r, head + "route-passed route=" + route + " ");
    const std::string settled = field(passed, "settledRamps");
    EXPECT_NE(settled.find(ramps.first), std::string::npos) << passed;
    EXPECT_NE(settled.find(ramps.second), std::string::npos) << passed;
  }
  const std::string passed = line_of(r, head + "passed ");
  EXPECT_TRUE(passed.ends_with(" yawPreserved=true collisionSafe=true")) << passed;
  EXPECT_LE(number(passed, "fixedTicks"), 1800u) << passed;
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "scenario name=" + scenario + " final=1");
}

// The south-wall run on the default arena: one body, 180 frames, one damage
// event of 6 (4 shield, 2 armour) with its cue, the cool-down holding the
// repeats off, and the impact's inward and bounce speeds.
TEST(AuthorityProbe, TheSouthWallRunMeasuresOneImpactOnTheGeneratedWall) {
  const ProbeRun r = run({"--quiet", "--scenario", "wall-impact-rift-south-wall-slope-v1"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  const std::string armed = line_of(r, "[wall-impact] armed ");
  EXPECT_TRUE(armed.starts_with("[wall-impact] armed case=rift-south-wall-slope arena=rift-crucible "
                                "wall=gen-boundary-south-0/body support="))
      << armed;
  EXPECT_TRUE(armed.ends_with(" heading=0 sweep=cruise-straight authority=server local=true")) << armed;
  const std::string measured = line_of(r, "[wall-impact] measured ");
  const std::string passed = line_of(r, "[wall-impact] passed ");
  ASSERT_FALSE(passed.empty()) << r.out.substr(0, 4000) << r.err;
  for (const std::string& line : {measured, passed}) {
    EXPECT_EQ(field(line, "frames"), "180") << line;
    EXPECT_EQ(field(line, "damageEvents"), "1") << line;
    EXPECT_GE(number(line, "cooldownSuppressed"), 2u) << line;
    EXPECT_NEAR(decimal(line, "damage"), 6.0, 0.05) << line;
    EXPECT_NEAR(decimal(line, "shieldDamage"), 4.0, 0.05) << line;
    EXPECT_NEAR(decimal(line, "armorDamage"), 2.0, 0.05) << line;
    EXPECT_EQ(field(line, "cueEvents"), "1") << line;
    EXPECT_GE(number(line, "cueSuppressed"), 1u) << line;
    EXPECT_GE(decimal(line, "inward"), 100.0) << line;
    EXPECT_GE(decimal(line, "bounce"), 10.0) << line;
    EXPECT_LE(decimal(line, "bounce"), 16.01) << line;
  }
}

// The launch-origin scenario has no final state: the run goes to --frames,
// tapping primary fire --shots times once the scenario armed, and each shot
// is logged once as the authority spawned it.
TEST(AuthorityProbe, TheLaunchOriginScenarioLogsEachTapsSpawnOnce) {
  const ProbeRun r = run({"--quiet", "--scenario", "weapon-launch-origin", "--shots", "3", "--frames", "1500"});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err;
  std::vector<std::string> armed;
  std::set<std::string> sequences;
  std::size_t spawns = 0;
  for (const auto& line : r.lines) {
    if (line.starts_with("[weapon-launch-origin] armed ")) armed.push_back(line);
    if (line.starts_with("[weapon-event] phase=authority-spawn ")) {
      EXPECT_TRUE(line.starts_with("[weapon-event] phase=authority-spawn kind=plasma owner=0 controller=human "
                                   "eventSequence="))
          << line;
      sequences.insert(field(line, "eventSequence"));
      ++spawns;
    }
  }
  ASSERT_EQ(armed.size(), 1u) << r.out.substr(0, 4000);
  EXPECT_TRUE(armed[0].starts_with("[weapon-launch-origin] armed isolatedActors=true inputOwner=scenario owner=0 "
                                   "target="))
      << armed[0];
  EXPECT_EQ(spawns, 3u);
  EXPECT_EQ(sequences.size(), 3u);
  ASSERT_GE(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[r.lines.size() - 2], "scenario name=weapon-launch-origin final=0");
  EXPECT_EQ(r.lines.back(), "summary frames=1500 tick=1500 events=" + field(r.lines.back(), "events") + " queued=0");

  const ProbeRun misplaced = run({"--quiet", "--scenario", "hover-glide-v1", "--shots", "3"});
  EXPECT_EQ(misplaced.status, 2);
  EXPECT_NE(misplaced.err.find("--shots needs --scenario weapon-launch-origin"), std::string::npos) << misplaced.err;
}

// The bot parity check in the in-client authority on its own arena: it
// passes its three checks in order, and every harness, bot and weapon-event
// line it writes is the line the offline server writes for the same match,
// up to the plasma verdict, where the probe stops.
TEST(AuthorityProbe, BotParityPassesWithTheLinesOfTheOfflineServer) {
  const ProbeRun probe = run({"--quiet", "--scenario", "bot-parity-v1", "--frames", "9000"}, test_map("bot-parity"));
  EXPECT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out.find("error phase="), std::string::npos);
  EXPECT_EQ(probe.out.find("[bot-parity] failed"), std::string::npos);
  ASSERT_GE(probe.lines.size(), 2u);
  EXPECT_EQ(probe.lines[probe.lines.size() - 2], "scenario name=bot-parity-v1 final=1");
  const std::initializer_list<std::string_view> tags = {"[bot-parity]",       "[bot-friendly-corridor-smoke]",
                                                        "[bot-flare-smoke]",  "[bot-plasma-smoke]",
                                                        "[power-grid-bot]",   "[weapon-event]"};
  const auto harness = tagged(probe, tags);
  EXPECT_TRUE(in_order(harness, {"[bot-parity] corridor=armed shooter=1 friendly=0 target=6 ",
                                 "[bot-friendly-corridor-smoke] passed ", "[bot-flare-smoke] passed ",
                                 "[bot-plasma-smoke] pair-staged pair=1 attacker=1 target=6 isolated=true "
                                 "energyFlowMilli=175",
                                 "[bot-plasma-smoke] passed attackers=1,2 taps=15,15 charged=2 "}));

  qorv_testing::ScratchDirectory home;
  auto offline = qorv_headless_testing::start_server(
      {.program = std::string(QORV_BIN_DIR) + "/offline-match",
       .arguments = {"--map", test_map("bot-parity"), "--ticks", "9000"},
       .environment = {{"QORV_BOT_PARITY_ACCEPTANCE", "1"}}},
      home);
  const auto exit = offline->wait(std::chrono::seconds(120));
  ASSERT_EQ(exit.status, 0) << offline->error();
  const ProbeRun server{exit.status, offline->output(), offline->error(),
                        qorv_testing::ChildProcess::lines(offline->output())};
  auto expected = tagged(server, tags);
  ASSERT_GE(expected.size(), harness.size());
  expected.resize(harness.size());
  EXPECT_EQ(harness, expected);
}

TEST(AuthorityProbe, AScenarioTheAuthorityRefusesEndsAfterItsErrorLineAndAnUnknownOneIsAUsageError) {
  // A LAN host runs no scenario: the hook's refusal ends the run before any
  // frame (the host's own shutdown lines follow it).
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  const ProbeRun refused = run({"--scenario", "hover-glide-v1", "--lan-host", "127.0.0.1", std::to_string(port),
                                "--seconds", "1"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("\nerror phase=scenario variant=Configuration text=rendered server configuration is "
                             "invalid\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("frame n="), std::string::npos);
  EXPECT_EQ(refused.out.find("summary"), std::string::npos);

  for (const char* name : {"hover-glide", "bot-parity-v2", ""}) {
    const ProbeRun unknown = run({"--scenario", name});
    EXPECT_EQ(unknown.status, 2) << name;
    EXPECT_NE(unknown.err.find("--scenario must name a scenario"), std::string::npos) << unknown.err;
  }
}

// Waits for `text` from `child` while collecting what `other` writes, so
// that a chatty `other` never blocks on a full pipe.
bool wait_collecting(qorv_testing::ChildProcess& child, std::string_view text, qorv_testing::ChildProcess& other,
                     std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (child.wait_for_output(text, std::chrono::milliseconds(50))) return true;
    other.collect(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(AuthorityProbe, ALanHostServesTheArenaPackageAndAClientDownloadsItAndIsAdmitted) {
  qorv_testing::ScratchDirectory home;
  const std::uint16_t port = qorv_testing::LoopbackSocket().port();
  auto host = start({"--lan-host", "127.0.0.1", std::to_string(port), "--seconds", "20", "--serve", kPackage}, home);
  ASSERT_TRUE(host->wait_for_output("content-server port=", std::chrono::seconds(30)))
      << host->output() << host->error();
  ASSERT_TRUE(host->wait_for_output("\n"));
  std::smatch bound;
  const std::string announced = host->output();
  ASSERT_TRUE(std::regex_search(announced, bound, std::regex("\ncontent-server port=([0-9]+)\n"))) << announced;
  const std::string content_port = bound[1];
  ASSERT_NE(content_port, "0");

  // A client with an empty content store: it must fetch the package.
  const auto root = home.path() / "store";
  qorv_testing::ProcessOptions app;
  app.arguments = {std::string(QORV_BIN_DIR) + "/client-probe", "app", "127.0.0.1", std::to_string(port), "--map",
                   kArena, "--content-root", root.string(), "--seconds", "14"};
  app.directory = QORV_SOURCE_DIR;
  qorv_testing::ChildProcess client(app);
  const bool admitted = wait_collecting(client, "map phase=5 ", *host, std::chrono::seconds(20));
  client.signal(SIGTERM);
  client.wait();
  const std::string seen = client.output();
  EXPECT_TRUE(admitted) << seen << client.error();
  bool downloading = false;
  for (const auto& line : qorv_testing::ChildProcess::lines(seen)) {
    if (line.starts_with("map phase=")) downloading = downloading || field(line, "state") == "1";
  }
  EXPECT_TRUE(downloading) << "the package came over the content server: " << seen;
  std::vector<std::filesystem::path> packages;
  for (const auto& entry : std::filesystem::directory_iterator(root / "Packages")) packages.push_back(entry.path());
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(qorv_testing::read_file(packages[0]), qorv_testing::read_file(kPackage));

  const ProbeRun r = finish(*host);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Offered without a port until the server ran, then on its port.
  std::vector<std::string> offers;
  for (const auto& line : r.lines) {
    if (line.starts_with("event ") && field(line, "type") == "server-config" &&
        field(line, "clientId") == "rendered-local") {
      offers.push_back(field(line, "policy") + ":" + field(line, "port"));
    }
  }
  ASSERT_GE(offers.size(), 2u) << r.out.substr(0, 4000);
  EXPECT_EQ(offers[0], "disabled:0");
  EXPECT_EQ(offers[1], "lan-http-v1:" + content_port);
  EXPECT_EQ(offers.back(), "lan-http-v1:" + content_port) << "the server ran to the end";
}

}  // namespace

}  // namespace authority_probe_process_test
