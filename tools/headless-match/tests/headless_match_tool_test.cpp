// headless-match as a program on the native host: the battle seed, the loop
// of fixed-tick updates on an authority and on the prediction runtime, a
// remote pilot flying over a match of bots, heading pilots, the pinned digest of a match with
// its bots' liveness lines, the attack lines beside them, the temperament
// and stats lines, the whole match of every pinned soak seed, and the
// refusals of the tool convention.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pinned_soak_seeds.h"
#include "qorv_arena_data/arena.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "tool_output.h"

namespace headless_match_tool_test {
namespace {

using headless_match_testing::fields;
using headless_match_testing::lines;

const std::string kTool = std::string(QORV_BIN_DIR) + "/headless-match";
const std::string kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";

// The digest of a 3-per-team match of 3,600 ticks with seed 29 and two
// remote pilots (slots 0 and 4) holding forward, the other four flown by
// their bots. Changes whenever the simulation's behaviour (the bots'
// included) or the capture changes; re-pin it then.
constexpr std::string_view kPinnedDigest = "38a8d5ce291e0ce8bdd95dbd9310248fa7e159e59a43d44b12eaf71dc7f99c24";
// The digest of the first 3,600 ticks of the 12v12 bot match with seed 29.
constexpr std::string_view kPinnedTwelveDigest = "56f833262d422d4a2000278342c9318c0987ef5b9c116c40c13b7905834641a3";

qorv_testing::CapturedOutcome run(const std::string& arguments) {
  return qorv_testing::run_captured("cd " + std::string(QORV_SOURCE_DIR) + " && " + kTool + " " + arguments);
}

TEST(HeadlessMatch, SeedPrintsTheArenasBattleSeed) {
  const auto result = run("seed rift-crucible");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "seed=13505232362044841418\n");
}

TEST(HeadlessMatch, TheLoopReportsEveryUpdate) {
  struct Row {
    const char* arguments;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"loop 0.016666662", {"ticks=1 accumulator=0 tick=1"}},
      {"loop 0.016666656", {"ticks=0 accumulator=0.016666656360030174 tick=0"}},
      {"loop 0.05 0",
       {"ticks=2 accumulator=0.01666666741172473 tick=2", "ticks=1 accumulator=7.450580638557192e-10 tick=3"}},
      {"loop 0.05 0.05 0.05",
       {"ticks=2 accumulator=0.01666666741172473 tick=2", "ticks=2 accumulator=0.03333333482344947 tick=4",
        "ticks=2 accumulator=0.0500000022351742 tick=6"}},
      {"loop 1", {"ticks=2 accumulator=0.9666666666666666 tick=2"}},
      {"loop --prediction 1", {"ticks=2 accumulator=0 tick=2"}},
      {"loop --prediction 0.05 0", {"ticks=2 accumulator=0 tick=2", "ticks=0 accumulator=0 tick=2"}},
      {"loop -0 0", {"ticks=0 accumulator=0 tick=0", "ticks=0 accumulator=0 tick=0"}},
      {"loop suspend 0.5 0.5",
       {"ticks=0 accumulator=0 tick=0", "ticks=1 accumulator=0 tick=1",
        "ticks=2 accumulator=0.4666666666666667 tick=3"}},
      {"loop --prediction suspend 1", {"ticks=0 accumulator=0 tick=0", "ticks=1 accumulator=0 tick=1"}},
      {"loop -1 nan inf 0.02",
       {"error: runtime delta must be finite and non-negative", "error: runtime delta must be finite and non-negative",
        "error: runtime delta must be finite and non-negative", "ticks=1 accumulator=0.0033333328862984977 tick=1"}},
  };
  for (const Row& row : rows) {
    const auto result = run(row.arguments);
    EXPECT_EQ(result.status, 0) << row.arguments << ": " << result.err;
    EXPECT_EQ(lines(result.out), row.expected) << row.arguments;
  }
}

// Six per team with slot 0 flown forward. The first 300 ticks hold every
// ship at its pad; by tick 600 ship 0 has flown far along its pad's facing
// (+x) and every bot has left its pad for its team's plan.
TEST(HeadlessMatch, ARemotePilotFliesWhileTheBotsLeaveTheirPads) {
  const std::pair<float, float> pads[12] = {{120, 144},  {288, 144}, {120, 240},  {288, 240}, {120, 336},  {288, 336},
                                            {1032, 144}, {864, 144}, {1032, 240}, {864, 240}, {1032, 336}, {864, 336}};
  const auto held = run("--players-per-team 6 --remote 0:forward --max-ticks 300 --ships");
  ASSERT_EQ(held.status, 0) << held.err;
  const auto before = lines(held.out);
  ASSERT_EQ(before.size(), 14u) << held.out;
  for (std::size_t k = 0; k < 12; ++k) {
    auto ship = fields(before[k]);
    EXPECT_NEAR(std::stof(ship["x"]), pads[k].first, 0.1f) << before[k];
    EXPECT_NEAR(std::stof(ship["z"]), pads[k].second, 0.1f) << before[k];
  }

  const auto result = run("--players-per-team 6 --remote 0:forward --max-ticks 600 --ships");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_EQ(out.size(), 14u) << result.out;
  for (std::size_t k = 0; k < 12; ++k) {
    auto ship = fields(out[k]);
    ASSERT_EQ(ship["slot"], std::to_string(k));
    const float dx = std::stof(ship["x"]) - pads[k].first;
    const float dz = std::stof(ship["z"]) - pads[k].second;
    if (k == 0) {
      EXPECT_GT(dx, 150.0f) << out[k];
    } else {
      EXPECT_GT(std::sqrt(dx * dx + dz * dz), 10.0f) << "bot " << out[k];
    }
  }
  auto stats = fields(out[12]);
  EXPECT_EQ(out[12].rfind("stats ", 0), 0u) << out[12];
  EXPECT_EQ(stats["moving_bots"], "11");
  auto report = fields(out[13]);
  EXPECT_EQ(report["runtime_tick"], "600");
  EXPECT_EQ(report["match_tick"], "300");
  EXPECT_EQ(report["end"], "running");
  EXPECT_EQ(report["winner"], "none");
  EXPECT_EQ(report["digest"].size(), 64u);
}

// Heading pilots: slot 0 turns from its pad's facing (+x) to +z and boosts
// along it; slot 1 already faces its heading (-x, its yaw -90 read as 270)
// and flies off at once, without boost. Each keeps to its line, and neither
// has met anything yet.
TEST(HeadlessMatch, HeadingPilotsTurnAndFlyTheirHeadings) {
  const auto text = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + kDefaultArena);
  const auto arena = qorv_arena_data::arena::prepare(text);
  ASSERT_TRUE(arena);
  ASSERT_EQ(arena->data.hangars.size(), 2u);
  const auto& pad_a = arena->data.hangars[0].staging_pads.at(0);
  const auto& pad_b = arena->data.hangars[1].staging_pads.at(0);
  ASSERT_EQ(pad_a.facing_x, 1);
  ASSERT_EQ(pad_b.facing_x, -1);

  const auto result =
      run("--players-per-team 1 --remote 0:heading=0+boost --remote 1:heading=270 --max-ticks 470 --ships");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_EQ(out.size(), 4u) << result.out;
  auto a = fields(out[0]);
  auto b = fields(out[1]);
  EXPECT_NEAR(std::stof(a["x"]), static_cast<float>(pad_a.world_x), 3.0f) << out[0];
  EXPECT_GT(std::stof(a["z"]), static_cast<float>(pad_a.world_z) + 80.0f) << out[0];
  EXPECT_LT(std::stof(b["x"]), static_cast<float>(pad_b.world_x) - 150.0f) << out[1];
  EXPECT_NEAR(std::stof(b["z"]), static_cast<float>(pad_b.world_z), 1.0f) << out[1];
  EXPECT_EQ(a["wall_impacts"], "0");
  EXPECT_EQ(b["wall_impacts"], "0");
}

// The words a liveness line may carry, by key.
const std::map<std::string, std::vector<std::string>>& liveness_vocabulary() {
  static const std::vector<std::string> reasons{
      "inactive_round",     "destroyed",           "launch_clearance",    "stuck_recovery",
      "energy_recovery",    "projectile_evasion",  "mission_hold",        "tactical_engagement",
      "home_reserve_patrol", "defence_patrol",     "attack_staging",      "strategic_action",
      "strategic_travel",   "no_assignment_no_target"};
  static const std::vector<std::string> flags{"true", "false"};
  static const std::map<std::string, std::vector<std::string>> words{
      {"phase", {"playing"}},
      {"team", {"a", "b"}},
      {"role", {"builder", "raider", "guardian"}},
      {"assignmentReason",
       {"mandatory_coverage", "best_bounded_bid", "retained_useful_work", "player_designation", "home_reserve_patrol",
        "none"}},
      {"objective", {"expand", "defend", "cut", "recover", "attack-hangar", "reserve-patrol", "none"}},
      {"engagement", {"strategic", "favourable_duel", "defensive_intercept", "disengage", "rejoin"}},
      {"attackDecision", {"stage", "approach", "fire", "withdraw", "none"}},
      {"missionPhase", {"travel", "approach", "execute", "secure", "complete"}},
      {"stuckAction", {"none", "local_manoeuvre", "route_invalidation", "mission_replan"}},
      {"stationaryReason", reasons},
      {"combatReservation", flags},
      {"energyRecovery", flags},
      {"projectileEvasion", flags},
      {"attackSquad", flags},
      {"fireCorridorHold", flags},
      {"finalHangarFinisher", flags},
      {"launch", flags},
      {"movementRequested", flags},
  };
  return words;
}

// Every word of every liveness line is one of the vocabulary's, and the
// transition pairs two reasons (or none with none).
void expect_liveness_vocabulary(const std::vector<std::string>& out) {
  const auto& words = liveness_vocabulary();
  const auto& reasons = words.at("stationaryReason");
  const auto known = [](const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  std::size_t count = 0;
  for (const auto& line : out) {
    if (line.rfind("[power-grid-bot-liveness] ", 0) != 0) continue;
    ++count;
    auto f = fields(line);
    for (const auto& [key, list] : words) {
      ASSERT_TRUE(f.count(key)) << key << " in " << line;
      EXPECT_TRUE(known(list, f[key])) << key << "=" << f[key];
    }
    const std::string transition = f["transition"];
    const auto arrow = transition.find("->");
    ASSERT_NE(arrow, std::string::npos) << line;
    const std::string from = transition.substr(0, arrow);
    const std::string to = transition.substr(arrow + 2);
    if (from == "none" || to == "none") {
      EXPECT_EQ(from, to) << line;
      EXPECT_EQ(f["transitionTick"], "-1") << line;
    } else {
      EXPECT_TRUE(known(reasons, from) && known(reasons, to)) << line;
      EXPECT_NE(f["transitionTick"], "-1") << line;
    }
  }
  EXPECT_GT(count, 10u);
}

// Same arena, seed and input: one output, liveness lines included, and the
// pinned digest (in every build type, so Debug under the sanitizers agrees
// with Release).
TEST(HeadlessMatch, AMatchHasOnePinnedDigest) {
  const std::string arguments =
      "--players-per-team 3 --seed 29 --remote 0:forward --remote 4:forward --max-ticks 3600 --liveness";
  const auto first = run(arguments);
  const auto second = run(arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
  const auto out = lines(first.out);
  ASSERT_GE(out.size(), 2u);
  auto report = fields(out.back());
  EXPECT_EQ(report["runtime_tick"], "3600");
  EXPECT_EQ(report["digest"], kPinnedDigest) << first.out;
  expect_liveness_vocabulary(out);
  auto stats = fields(out[out.size() - 2]);
  EXPECT_EQ(stats["moving_bots"], "4");
  EXPECT_EQ(stats["unattributed_events"], "0");

  const auto quiet = run("--players-per-team 3 --seed 29 --remote 0:forward --remote 4:forward --max-ticks 3600");
  EXPECT_EQ(fields(lines(quiet.out).back())["digest"], kPinnedDigest) << "the liveness lines only read the bots";
  const auto still = run("--players-per-team 3 --seed 29 --max-ticks 3600");
  EXPECT_NE(fields(lines(still.out).back())["digest"], report["digest"]) << "the pilots' input is in the digest";
}

// The milestone run: twelve bots a side fight until the match ends, each
// seed its own match, with shots, rockets, flares, eliminations and
// destroyed structures on the way.
TEST(HeadlessMatch, TwelveBotsASideFightToTheEnd) {
  std::vector<std::string> digests;
  for (const char* seed : {"1", "2"}) {
    const auto result = run(std::string("--seed ") + seed);
    ASSERT_EQ(result.status, 0) << seed << ": " << result.out << result.err;
    const auto out = lines(result.out);
    ASSERT_EQ(out.size(), 2u) << result.out;
    auto stats = fields(out[0]);
    for (const char* key : {"plasma", "rockets", "flares", "eliminations", "structures_destroyed"}) {
      ASSERT_TRUE(stats.count(key)) << key << " in " << out[0];
      EXPECT_GT(std::stoull(stats[key]), 0u) << key << " with seed " << seed << ": " << out[0];
    }
    EXPECT_EQ(stats["moving_bots"], "24") << out[0];
    auto report = fields(out[1]);
    EXPECT_TRUE(report["end"] == "capture" || report["end"] == "timeout") << out[1];
    EXPECT_TRUE(report["winner"] == "A" || report["winner"] == "B" || report["winner"] == "none") << out[1];
    digests.push_back(report["digest"]);
  }
  EXPECT_NE(digests[0], digests[1]);
}

// The whole default match of every pinned soak seed: both teams destroy
// enemy structures and the bots dodge projectiles. The matches run side by
// side, one process each.
TEST(HeadlessMatch, EveryPinnedSoakSeedSeesBothTeamsDestroyStructuresAndBotsDodge) {
  std::vector<std::unique_ptr<qorv_testing::ChildProcess>> matches;
  for (const std::uint64_t seed : qorv_headless_testing::kPinnedSoakSeeds) {
    qorv_testing::ProcessOptions options;
    options.arguments = {kTool, "--seed", std::to_string(seed)};
    options.directory = QORV_SOURCE_DIR;
    matches.push_back(std::make_unique<qorv_testing::ChildProcess>(options));
  }
  for (std::size_t k = 0; k < matches.size(); ++k) {
    const std::uint64_t seed = qorv_headless_testing::kPinnedSoakSeeds[k];
    const auto exit = matches[k]->wait(std::chrono::minutes(10));
    ASSERT_EQ(exit.status, 0) << seed << ": " << matches[k]->output() << matches[k]->error();
    const auto out = lines(matches[k]->output());
    ASSERT_EQ(out.size(), 2u) << matches[k]->output();
    auto stats = fields(out[0]);
    for (const char* key : {"structures_destroyed_a", "structures_destroyed_b", "evasions"}) {
      ASSERT_TRUE(stats.count(key)) << key << " in " << out[0];
      EXPECT_GT(std::stoull(stats[key]), 0u) << key << " with seed " << seed << ": " << out[0];
    }
    EXPECT_EQ(std::stoull(stats["structures_destroyed_a"]) + std::stoull(stats["structures_destroyed_b"]),
              std::stoull(stats["structures_destroyed"]))
        << out[0];
    EXPECT_NE(fields(out[1])["end"], "running") << out[1];
  }
}

TEST(HeadlessMatch, TheTwelveBotsASideMatchHasOnePinnedDigest) {
  const auto first = run("--seed 29 --max-ticks 3600");
  const auto second = run("--seed 29 --max-ticks 3600");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  const auto out = lines(first.out);
  ASSERT_EQ(out.size(), 2u) << first.out;
  auto report = fields(out.back());
  EXPECT_EQ(report["runtime_tick"], "3600");
  EXPECT_EQ(report["digest"], kPinnedTwelveDigest) << first.out;
}

// The twelve-a-side match with its liveness lines: every line of a bot
// whose snapshot carries a structure attack record is followed by its
// attack line, with the fields in order, and the digest is the one without
// the lines (they only read the match).
TEST(HeadlessMatch, EachAttackingBotsLivenessLineIsFollowedByItsAttackLine) {
  const auto result = run("--seed 29 --max-ticks 3600 --liveness");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(fields(out.back())["digest"], kPinnedTwelveDigest);
  const std::vector<std::string> keys = {
      "player",         "tick",         "position",      "lane",          "ingress",        "targetDistance",
      "fallbackDistance", "energy",     "shield",        "armor",         "feasible",       "shortfall",
      "commitEnergy",   "sortieEnergy", "retreatEnergy", "plannedDrain",  "outboundEnergy", "weaponEnergy",
      "returnEnergy",   "targetHull",   "targetShield",  "shieldSupport"};
  const std::regex decimals3("-?[0-9]+\\.[0-9]{3}");
  const std::regex support("-1|[0-9]+|fortified|vulnerable|exposed");
  std::size_t attacks = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].starts_with("[power-grid-bot-liveness] ")) {
      EXPECT_FALSE(out[i].starts_with("[power-grid-bot-attack] ")) << "without its liveness line: " << out[i];
      continue;
    }
    auto liveness = fields(out[i]);
    const bool attacking = liveness["attackDecision"] != "none";
    const bool followed = i + 1 < out.size() && out[i + 1].starts_with("[power-grid-bot-attack] ");
    ASSERT_EQ(followed, attacking) << out[i];
    if (!followed) continue;
    ++attacks;
    const std::string& line = out[++i];
    std::vector<std::string> order;
    std::istringstream tokens(line.substr(line.find(' ') + 1));
    for (std::string token; tokens >> token;) order.push_back(token.substr(0, token.find('=')));
    EXPECT_EQ(order, keys) << line;
    auto attack = fields(line);
    EXPECT_EQ(attack["player"], liveness["player"]) << line;
    EXPECT_EQ(attack["tick"], liveness["tick"]) << line;
    std::vector<std::string> numbers;
    for (const char* key : {"position", "lane"}) {
      std::istringstream parts(attack[key]);
      for (std::string part; std::getline(parts, part, ',');) numbers.push_back(part);
    }
    numbers.push_back(attack["shield"]);
    numbers.push_back(attack["armor"]);
    ASSERT_EQ(numbers.size(), 7u) << line;
    for (const auto& number : numbers) EXPECT_TRUE(std::regex_match(number, decimals3)) << number << " in " << line;
    EXPECT_TRUE(std::regex_match(attack["shieldSupport"], support)) << line;
    for (const char* flag : {"ingress", "feasible"}) {
      EXPECT_TRUE(attack[flag] == "true" || attack[flag] == "false") << line;
    }
  }
  EXPECT_GT(attacks, 50u);
}

// 32-bit FNV-1a over the lower-case hexadecimal text of `digest`.
std::uint32_t fnv_of_hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint32_t h = 0x811C9DC5u;
  for (const std::uint8_t byte : digest) {
    for (const char c : {kHex[byte >> 4], kHex[byte & 15]}) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  return h;
}

// Each pilot's temperament, computed here from the arena's content digest
// by the draw's formula, is the one the tool prints.
TEST(HeadlessMatch, TemperamentsFollowTheArenaDigestSlotAndRole) {
  const auto text = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.runtime-arena.json");
  const auto arena = qorv_arena_data::arena::prepare(text);
  ASSERT_TRUE(arena);
  const std::uint32_t hash = fnv_of_hex(arena->artifact_sha256);

  const auto result = run("--players-per-team 5 --max-ticks 1 --temperaments");
  ASSERT_EQ(result.status, 0) << result.err;
  const auto out = lines(result.out);
  ASSERT_EQ(out.size(), 12u) << result.out;
  const char* roles[] = {"builder", "raider", "guardian"};
  const int base_a[] = {-20, 100, 40};
  const int base_b[] = {80, -20, 40};
  for (std::uint32_t s = 0; s < 10; ++s) {
    const std::uint32_t member = (s < 5 ? s : s - 5) % 5;
    const std::uint32_t role = member % 3;
    const std::uint32_t h = ((hash ^ s) * 16777619u ^ role) * 16777619u;
    const std::string expected = "temperament slot=" + std::to_string(s) + " role=" + roles[role] +
                                 " hold=" + std::to_string((h >> 25) % 19 + 72) +
                                 " a=" + std::to_string(base_a[role] + static_cast<int>(h % 181) + 620) +
                                 " b=" + std::to_string(base_b[role] + static_cast<int>((h >> 7) % 201) + 600) +
                                 " c=" + std::to_string(60 * role + (h >> 14) % 181 + 600) +
                                 " d=" + std::to_string((h >> 21) % 101 + 220);
    EXPECT_EQ(out[s], expected);
  }
  EXPECT_EQ(out[10].rfind("stats constructions=", 0), 0u) << out[10];
}

TEST(HeadlessMatch, RefusesByTheToolConvention) {
  struct Row {
    const char* arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usage =
      "usage: headless-match seed TEXT | loop [--prediction] TOKEN... | [--arena FILE] [--players-per-team N] "
      "[--seed N] [--max-ticks T] [--remote SLOT:forward|SLOT:heading=DEG[+boost][+lift]]... [--ships] [--liveness] "
      "[--temperaments]\n";
  const Row rows[] = {
      {"seed", 2, "", usage},
      {"seed a b", 2, "", usage},
      {"loop", 2, "", usage},
      {"loop --prediction", 2, "", usage},
      {"loop fast", 2, "", usage},
      {"--players-per-team", 2, "", usage},
      {"--remote 3:backward", 2, "", usage},
      {"--remote 24:forward", 2, "", usage},
      {"--remote 3", 2, "", usage},
      {"--remote 3:heading=", 2, "", usage},
      {"--remote 3:heading=east", 2, "", usage},
      {"--remote 3:heading=nan", 2, "", usage},
      {"--remote 3:heading=90+", 2, "", usage},
      {"--remote 3:heading=90+boost+boost", 2, "", usage},
      {"--remote 3:heading=90+fire", 2, "", usage},
      {"--remote 3:boost", 2, "", usage},
      {"--bots 3", 2, "", usage},
      {"--players-per-team 13", 1, "error: runtime roster must contain 1..12 players per team\n", ""},
      {"--players-per-team 0", 1, "error: runtime roster must contain 1..12 players per team\n", ""},
      {"--players-per-team 1 --remote 5:forward", 1,
       "error: player control targets a ship outside the admitted roster\n", ""},
      {"--arena /nonexistent/arena.json", 2, "", "headless-match: /nonexistent/arena.json: no such file\n"},
      {"--arena assets/models/ship/re-d2-erozivadev/ship.runtime.json", 1, "", ""},
  };
  for (const Row& row : rows) {
    const auto result = run(row.arguments);
    EXPECT_EQ(result.status, row.status) << row.arguments << ": " << result.out << result.err;
    if (row.status == 1 && row.out.empty()) {
      EXPECT_EQ(result.out.rfind("error: ", 0), 0u) << row.arguments << ": " << result.out;
    } else {
      EXPECT_EQ(result.out, row.out) << row.arguments;
    }
    EXPECT_EQ(result.err, row.err) << row.arguments;
  }
}

}  // namespace

}  // namespace headless_match_tool_test
