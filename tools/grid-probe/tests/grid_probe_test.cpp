// The real grid-probe program over the default arena, with strategic states
// written as JSON and encoded by the real wire-codec: its refusals of bad
// command lines and unreadable inputs; the scene's lines (product towers,
// fallback towers, the marked relay, hangar cores, the sixteen warning
// emitters ranked from the focus, muted and hidden scenes), with every model
// it names shipped and catalogued; and the placement rules at a cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"

namespace grid_probe_test {
namespace {

const std::string kTool = std::string(QORV_BIN_DIR) + "/grid-probe";
const std::string kAssets = std::string(QORV_SOURCE_DIR) + "/assets";
// Sizes the per-socket vectors in StateJson, so 0 to 16 are the indices that built() accepts; 13
// is the highest one these tests use.
constexpr std::size_t kDefaultArenaSockets = 17;

// A strategic state of the default arena as the JSON wire-codec encodes.
struct StateJson {
  // An untouched Socket is all zeros and unpowered. built() fills it by position, so the order of
  // these members must stay in step with that initialiser.
  struct Socket {
    int owner = 0;
    int structure = 0;
    int construction = 0;
    int health = 0;
    bool powered = false;
  };
  std::uint64_t tick = 1000;
  std::vector<Socket> sockets = std::vector<Socket>(kDefaultArenaSockets);
  std::vector<std::string> ships;        // ship objects
  std::vector<std::string> deployables;  // 26-item arrays

  // A complete structure of `owner` on socket `index`.
  StateJson& built(std::size_t index, int owner, int health, bool powered = true) {
    // at() throws for an index of 17 or more instead of writing past the vector. The 1 and 1000
    // are the structure and its construction in thousandths, so what remains for a test to choose
    // is the owner, health and power.
    sockets.at(index) = Socket{owner, 1, 1000, health, powered};
    // Returning the object lets a test chain calls on a temporary. The temporary lives until the
    // end of the full expression, long enough for StateFile's constructor to read it or for a copy
    // to be made.
    return *this;
  }
  // A live ship of "player-N" on `team` at whole metres (x, z).
  StateJson& ship(int player, int team, int x, int z) {
    // The coordinates go in as whole metres, while the probe's --ship and --cursor options and
    // turret() below take millimetres: a ship at 564 here matches --ship 564000.
    ships.push_back("{\"a\":\"player-" + std::to_string(player) + "\",\"t\":" + std::to_string(team) +
                    ",\"x\":" + std::to_string(x) + ",\"z\":" + std::to_string(z) +
                    ",\"e\":0,\"l\":true,\"r\":0,\"oc\":[0,0,0]}");
    return *this;
  }

  // An operational turret of "player-N" on `team` at (x, 0, z) millimetres.
  StateJson& turret(int id, int player, int team, int x, int z) {
    // The array is positional, so its 26 items must keep their number and order. Arguments fill
    // the first, second, third, fifth and seventh items; the rest are the same for every turret.
    deployables.push_back("[" + std::to_string(id) + ",\"player-" + std::to_string(player) + "\"," +
                          std::to_string(team) + ",0," + std::to_string(x) + ",0," + std::to_string(z) +
                          ",0,5,1000,2,0,1,1,1000,1000,false,0,0,1,0,null,0,0,0,0]");
    return *this;
  }

  std::string json() const {
    // Sockets are stored as records, but the JSON wants one array per field. lane() turns them
    // round by calling `field` on each socket in index order, so every array has the same length
    // and entry i always belongs to socket i.
    const auto lane = [&](auto field) {
      std::string out = "[";
      for (std::size_t i = 0; i < sockets.size(); ++i) out += (i == 0 ? "" : ",") + field(sockets[i]);
      return out + "]";
    };
    // Serves the lanes that no test varies; passing it through lane() keeps their length equal to
    // the socket count.
    const auto zero = [](const Socket&) { return std::string("0"); };
    // Sixty-four hex digits, the length of a SHA-256 digest in text. The ruleset and arena entries
    // share it.
    const std::string digest(64, 'a');
    std::string out = "{\"r\":\"power-grid-v1\",\"rh\":\"" + digest + "\",\"a\":\"" + digest +
                      "\",\"t\":" + std::to_string(tick) + ",\"q\":0,\"p\":0,\"w\":0,\"x\":0,\"o\":0";
    out += ",\"so\":" + lane([](const Socket& s) { return std::to_string(s.owner); });
    out += ",\"ss\":" + lane([](const Socket& s) { return std::to_string(s.structure); });
    out += ",\"sc\":" + lane([](const Socket& s) { return std::to_string(s.construction); });
    out += ",\"sh\":" + lane([](const Socket& s) { return std::to_string(s.health); });
    out += ",\"sp\":" + lane([](const Socket& s) { return std::string(s.powered ? "true" : "false"); });
    out += ",\"sd\":" + lane(zero) + ",\"se\":" + lane([](const Socket&) { return std::string("false"); });
    out += ",\"sg\":" + lane(zero) + ",\"sr\":" + lane(zero) + ",\"sx\":" + lane(zero);
    out += ",\"su\":" + lane([](const Socket&) { return std::string("null"); });
    // These two-entry arrays are the same in every state, so tests differ in their sockets, ships
    // and deployables alone.
    out += ",\"e\":[],\"ho\":[1,2],\"hh\":[3000,3000],\"ht\":[0,0],\"hc\":[0,0]";
    // Joins items that are JSON text already, so nothing is quoted or escaped here. An empty
    // vector gives "[]".
    const auto list = [](const std::vector<std::string>& items) {
      std::string text = "[";
      for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
      return text + "]";
    };
    return out + ",\"s\":" + list(ships) + ",\"d\":" + list(deployables) + "}";
  }
};

// A scratch folder with the state's hex, encoded by the real wire-codec.
class StateFile {
 public:
  // Writes the JSON, has the codec turn it into "ok HEX", and stores the hex for path(). The
  // checks are EXPECT and not ASSERT because ASSERT returns from the function, which a constructor
  // does not allow; after a failure the constructor therefore still runs to its end.
  explicit StateFile(const StateJson& state) {
    const auto json = dir_.path() / "state.json";
    // The unnamed stream is destroyed at the semicolon, which flushes and closes the file before
    // the codec is started on it. A named stream would still be open at that point.
    std::ofstream(json) << state.json();
    const auto encoded =
        qorv_testing::run_captured(std::string(QORV_BIN_DIR) + "/wire-codec encode strategic-state < " + json.string());
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    std::istringstream words(encoded.out);
    std::string ok, hex;
    // Extraction splits at white space, so the codec's trailing newline never ends up in `hex`.
    words >> ok >> hex;
    EXPECT_EQ(ok, "ok") << encoded.out;
    std::ofstream(path()) << hex << "\n";
  }
  std::string path() const { return (dir_.path() / "state.hex").string(); }

 private:
  qorv_testing::ScratchDirectory dir_;
};

// Arguments are pasted into the command as they stand, which lets a caller append a redirection
// such as "< file" to feed standard input. The --assets option goes in front of the subcommand.
qorv_testing::CapturedOutcome probe(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " --assets " + kAssets + " " + arguments);
}

std::vector<std::string> lines(const std::string& text) { return qorv_testing::ChildProcess::lines(text); }

// Bad usage means status 1, nothing on standard output, and three lines of errors that open with
// the reason and then the usage. Several cases sit just past a limit: player 256, configuration 4,
// and yaw 2147483648, one more than a signed 32-bit integer holds. Others give a subcommand an
// option that belongs to its sibling, such as --player for scene and --muted for place.
TEST(GridProbe, RefusesBadCommandLines) {
  const struct {
    const char* arguments;
    // Matched as the start of the message, so a case may leave out the tail, as the "nan" case
    // leaves out the quoted value.
    const char* reason;
  } cases[] = {
      {"", "expected scene or place, an arena and a state"},
      {"draw rift-crucible none", "unknown command \"draw\""},
      {"scene rift-crucible", "expected scene or place, an arena and a state"},
      {"scene Rift_Crucible none", "ARENA: expected an arena id"},
      {"scene rift-crucible none --focus 1,2", "--focus: expected three finite numbers X,Y,Z, not \"1,2\""},
      {"scene rift-crucible none --focus 1,2,nan", "--focus: expected three finite numbers"},
      {"scene rift-crucible none --marked -1", "--marked: expected a socket index"},
      {"scene rift-crucible none --marked", "--marked: expected a value"},
      {"scene rift-crucible none --player 1", "unknown option \"--player\""},
      {"place rift-crucible none --ship 1,2 --cursor 3,4", "place: --player is required"},
      {"place rift-crucible none --player 1 --cursor 3,4", "place: --ship is required"},
      {"place rift-crucible none --player 1 --ship 1,2", "place: --cursor is required"},
      {"place rift-crucible none --player 256 --ship 1,2 --cursor 3,4", "--player: expected a player id 0..255"},
      {"place rift-crucible none --player 1 --ship 1,2,3 --cursor 3,4", "--ship: expected millimetres X,Z"},
      {"place rift-crucible none --player 1 --ship 1,2 --cursor 3,4x", "--cursor: expected millimetres X,Z"},
      {"place rift-crucible none --player 1 --ship 1,2 --cursor 3,4 --config 4", "--config: expected a configuration 0..3"},
      {"place rift-crucible none --player 1 --ship 1,2 --cursor 3,4 --yaw 2147483648", "--yaw: expected thousandths"},
      {"place rift-crucible none --player 1 --ship 1,2 --cursor 3,4 --muted", "unknown option \"--muted\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = probe(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const auto err = lines(run.err);
    // ASSERT, because err[0] and err[1] are read next. A failure here ends the whole test, so the
    // cases after it do not run.
    ASSERT_EQ(err.size(), 3u) << run.err;
    // rfind with position 0 can match at the start alone, which makes it a prefix test: it returns
    // 0 on a match and npos otherwise.
    EXPECT_EQ(err[0].rfind(std::string("grid-probe: ") + c.reason, 0), 0u) << err[0];
    EXPECT_EQ(err[1].rfind("usage: grid-probe", 0), 0u) << err[1];
  }
}

// A well-formed command whose inputs cannot be read exits with 2, apart from the 1 of a bad
// command line. The two hex cases fail at different stages: "abc" has an odd number of digits and
// is not hex, while "a0" is a valid byte that does not decode as a state.
TEST(GridProbe, UnreadableArenaOrStateExitsTwo) {
  qorv_testing::ScratchDirectory dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the semicolon, so the text is on disk before the path is
    // handed back.
    std::ofstream(dir.path() / name) << text;
    return (dir.path() / name).string();
  };
  // Owning strings here, unlike the literals of the test above, because the arguments contain
  // scratch paths built at run time.
  const struct {
    std::string arguments;
    std::string reason;
  } cases[] = {
      {"scene no-such-arena none", "no-such-arena.runtime-arena.json"},
      {"scene " + write("broken.json", "{\"arenaId\":") + " none", "broken.json: "},
      {"scene rift-crucible " + (dir.path() / "missing.hex").string(), "missing.hex"},
      {"scene rift-crucible " + write("odd.hex", "abc"), "odd.hex: not hex"},
      {"scene rift-crucible " + write("map.hex", "a0"), "map.hex: not a strategic state: protocol packet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = probe(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("grid-probe: ", 0), 0u) << run.err;
    // Searched for anywhere in the message, since the path in front of the file name changes with
    // the scratch folder.
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST(GridProbe, SceneLinesHaveTheProbesFormat) {
  // Numbers match as \S+, so this pins the order of the fields and their separators, not their
  // values. Tint and effect are either four numbers or the word none.
  const std::regex mesh(
      "mesh 0x[0-9a-f]{16} models/\\S+\\.glb visible=[01] opacity=\\S+ pos=\\S+,\\S+,\\S+ rot=\\S+,\\S+,\\S+,\\S+ "
      "scale=\\S+,\\S+,\\S+ tint=(\\S+,\\S+,\\S+,\\S+|none) effect=(\\S+,\\S+,\\S+,\\S+|none)");
  const std::regex emitter("emitter 0x[0-9a-f]{16} pos=\\S+,\\S+,\\S+ mask=0x[0-9a-f]+ state=\\S+,\\S+,\\d+,\\d+");
  const StateFile state(StateJson{}.built(1, 1, 2500).built(13, 2, 800).ship(1, 1, 100, 40));
  // The state's hex read from standard input gives the same lines as from a file.
  const auto from_file = probe("scene rift-crucible " + state.path() + " --focus 60,4,30 --marked 1");
  const auto from_input = probe("scene rift-crucible - --focus 60,4,30 --marked 1 < " + state.path());
  EXPECT_EQ(from_input.out, from_file.out);
  // The first entry reuses the run made above; the other two cover a scene without a state, plain
  // and muted. All three must obey the same format.
  for (const auto& run : std::vector<qorv_testing::CapturedOutcome>{from_file, probe("scene rift-crucible none"),
                                                                    probe("scene rift-crucible none --muted")}) {
    EXPECT_EQ(run.status, 0) << run.err;
    const auto out = lines(run.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "scene 0");
    // Set at the first emitter line and not cleared within a run, so the loop also checks order: a
    // mesh line after an emitter is held to the emitter pattern and fails.
    bool emitters = false;
    // Stops one short of the end because the last line is the "scene 0" checked above. The size is
    // known to be at least 1 here.
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      if (out[i].starts_with("emitter ")) emitters = true;
      EXPECT_TRUE(std::regex_match(out[i], emitters ? emitter : mesh)) << out[i];
    }
  }
}

TEST(GridProbe, PlacePrintsOneVerdictLine) {
  // node may be a number or none, so this test holds whichever relay is found; the exact values
  // are compared in the next test.
  const std::regex verdict("verdict \\d+ node=(\\d+|none) service=\\d+ build=\\d+ recharge=\\d+ personal=\\d+ team=\\d+");
  const StateFile state(StateJson{}.built(5, 1, 2500).ship(1, 1, 188, 60));
  for (const std::string& arguments :
       std::vector<std::string>{
           "place rift-crucible " + state.path() + " --player 1 --ship 188000,60000 --cursor 188000,70000",
           "place rift-crucible none --player 1 --ship 188000,60000 --cursor 188000,70000 --yaw 90000 --config 3"}) {
    SCOPED_TRACE(arguments);
    const auto run = probe(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto out = lines(run.out);
    // Exactly one line, which also makes out[0] valid to read.
    ASSERT_EQ(out.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(out[0], verdict)) << out[0];
  }
  // Without a state nothing can be placed.
  EXPECT_EQ(probe("place rift-crucible none --player 1 --ship 188000,60000 --cursor 188000,70000").out,
            "verdict 0 node=none service=0 build=0 recharge=0 personal=0 team=0\n");
}

// The expected node shows how a relay is picked. For the cursor at (329, 125), socket 1's relay is
// about 132 units away and socket 5's about 239, yet the line says node=5, because socket 1 has no
// power.
TEST(GridProbe, PlaceRunsThePlacementRulesAtTheCursor) {
  // Team one holds the relay on socket 5 (564, 84) and the one on socket 1
  // (204, 84), whose power is out; player 1 flies at (564, 180). The view
  // reports the supporting relay and its service whatever the verdict.
  const StateJson base = StateJson{}.built(5, 1, 2500).built(1, 1, 2500, false).ship(1, 1, 564, 180);
  const std::string ship = " --player 1 --ship 564000,180000";
  // The two cursors on the arena's edge differ by one millimetre, z 5624 and 5625. Both lie about
  // 184 units from the ship at (564, 180), past its 180, so verdict 1 for the first also shows
  // that the edge outranks the range. In the turret case the turret at (576, 290) is about 81
  // units from the cursor, inside 96; the other is about 138 away and of another team, so both
  // counts stay at 1.
  const struct {
    const char* what;
    StateJson state;
    std::string options;
    std::string line;
  } cases[] = {
      {"a clear spot near the relay: full service, the cannon's ticks", base, ship + " --cursor 564000,210000",
       "verdict 10 node=5 service=1000 build=78 recharge=24 personal=0 team=0"},
      {"the laser builds and recharges longer", base, ship + " --cursor 564000,210000 --config 1",
       "verdict 10 node=5 service=1000 build=90 recharge=30 personal=0 team=0"},
      {"260 units out the service falls off", StateJson(base).ship(2, 1, 676, 296),
       " --player 2 --ship 676000,296000 --cursor 714000,296000",
       "verdict 10 node=5 service=943 build=82 recharge=26 personal=0 team=0"},
      {"the footprint's edge crosses the arena's", base, ship + " --cursor 624000,5624",
       "verdict 1 node=5 service=1000 build=78 recharge=24 personal=0 team=0"},
      {"beyond 180 units of the ship", base, ship + " --cursor 624000,5625",
       "verdict 2 node=5 service=1000 build=78 recharge=24 personal=0 team=0"},
      // The front corner of the lane of hangar A's pad at (288, 144), still
      // within 240 units of the relay.
      {"in front of a staging pad", StateJson(base).ship(2, 1, 300, 180),
       " --player 2 --ship 300000,180000 --cursor 329000,125000",
       "verdict 6 node=5 service=1000 build=78 recharge=24 personal=0 team=0"},
      {"a turret within 96 units, counted for its player and team",
       StateJson(base).turret(7, 1, 1, 576000, 290000).turret(9, 3, 2, 676000, 290000), ship + " --cursor 564000,210000",
       "verdict 3 node=5 service=1000 build=78 recharge=24 personal=1 team=1"},
      {"no powered relay of the team in reach", StateJson{}.built(5, 1, 2500, false).ship(1, 1, 564, 180),
       ship + " --cursor 564000,210000", "verdict 4 node=none service=0 build=0 recharge=0 personal=0 team=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StateFile state(c.state);
    const auto run = probe("place rift-crucible " + state.path() + c.options);
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares the whole output, so a changed number, an extra field or a second line fails the
    // case.
    EXPECT_EQ(run.out, c.line + "\n");
  }
}

// Keeps the order of the input, which matters to callers that read emitters by rank. Inside this
// function the parameter hides the helper lines().
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The tail of an emitter line that carries no warning. The identifier is left out because each
// slot keeps its own even when empty.
const std::string kEmptyEmitter = " pos=0,0,0 mask=0x0 state=0,0,0,0";

TEST(GridProbe, SceneDrawsTheStatesGridWithCheckedInModels) {
  // Team one's relays on sockets 1 (critical at 800 of 2500) and 5, team
  // two's on the utility socket 13, which has no product: a fallback tower.
  const StateFile state(StateJson{}.built(1, 1, 800).built(5, 1, 2500).built(13, 2, 2500));
  const auto run = probe("scene rift-crucible " + state.path() + " --marked 1");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = lines(run.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "scene 0");
  // Socket 5's tower frame stands 9.9 m above the socket, drawn at tile / 8
  // of its model size, in team one's powered green.
  EXPECT_EQ(starting(out, "mesh 0x5000000005000002 "),
            std::vector<std::string>{"mesh 0x5000000005000002 models/infrastructure/relay-tower/frame.glb visible=1 "
                                     "opacity=1 pos=564,9.9,84 rot=1,0,0,0 scale=3,3,3 tint=0.08,0.92,0.28,1 effect=none"});
  // Identifiers of this kind count sockets from one, so socket 13 ends in 0xe (14). The marked
  // relay checked below follows suit: socket 1 ends in 2.
  EXPECT_EQ(starting(out, "mesh 0x600000000000000e "),
            std::vector<std::string>{"mesh 0x600000000000000e models/modules/relay-tower.glb visible=1 opacity=1 "
                                     "pos=60,0,108 rot=1,0,0,0 scale=0.666667,0.946667,0.666667 "
                                     "tint=0.96,0.08,0.1,1 effect=none"});
  EXPECT_EQ(starting(out, "mesh 0xa000000000000002 ").size(), 1u) << "the marked relay";
  // The identifiers have a fixed width of sixteen digits, so their first digit alone separates the
  // kinds: 8 for the cores, 9 for the petals.
  EXPECT_EQ(starting(out, "mesh 0x8").size(), 2u) << "two hangar cores";
  EXPECT_EQ(starting(out, "mesh 0x9").size(), 8u) << "four petals each";
  // Sixteen warning emitters, the first over the critical relay at the top
  // of its beacon (26.7 m up, reaching 1.2 m further, and 0.75 m above).
  const auto emitters = starting(out, "emitter ");
  ASSERT_EQ(emitters.size(), 16u);
  // The height is 26.7 + 1.2 + 0.75 = 28.65. The other two relays are at full health, so the
  // second slot is already empty.
  EXPECT_EQ(emitters[0], "emitter 0xb000000000000001 pos=204,28.65,84 mask=0x2 state=16.666666,1,2,0");
  EXPECT_EQ(emitters[1], "emitter 0xb000000000000002" + kEmptyEmitter);
  // Every model the scene names is shipped and in the runtime catalogue.
  const std::string catalogue =
      qorv_testing::read_text(std::filesystem::path(kAssets) / "catalogues/qorv-runtime-models-v1.json");
  for (const std::string& line : starting(out, "mesh ")) {
    // The model path starts at column 24: five characters of "mesh ", eighteen of identifier with
    // its 0x, and one space. It runs to the next space. A change to the line's prefix must change
    // this number too.
    const std::string locator = line.substr(24, line.find(' ', 24) - 24);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(kAssets) / locator)) << locator;
    // A plain text search, so it depends on the catalogue keeping one space after the colon. The
    // closing quote stops a longer path from counting as a match.
    EXPECT_NE(catalogue.find("\"path\": \"" + locator + "\""), std::string::npos) << locator;
  }
}

TEST(GridProbe, FocusRanksTheWarningsMutedAndHiddenScenesDrawNone) {
  // Two critical relays: socket 1 at (204, 84) and socket 10 at (948, 84).
  const StateFile state(StateJson{}.built(1, 1, 800).built(10, 2, 500));
  const std::string scene = "scene rift-crucible " + state.path();
  // at(0) throws when there is no emitter line, which fails the test instead of reading past the
  // end.
  const auto first_warning = [](const std::string& out) { return starting(lines(out), "emitter ").at(0); };
  // The state is the same in both runs and only the focus moves, so the change of first warning
  // can come from nothing but the ranking. The comma after the number stops a longer one from
  // matching.
  EXPECT_NE(first_warning(probe(scene + " --focus 204,0,84").out).find(" pos=204,"), std::string::npos);
  EXPECT_NE(first_warning(probe(scene + " --focus 948,0,84").out).find(" pos=948,"), std::string::npos);

  // Muted: every mesh hidden but the marked relay, every warning empty.
  const auto muted = lines(probe(scene + " --muted --marked 1").out);
  for (const std::string& line : starting(muted, "mesh ")) {
    EXPECT_NE(line.find(line.starts_with("mesh 0xa000000000000002 ") ? " visible=1 " : " visible=0 "),
              std::string::npos)
        << line;
  }
  // Without this the loop above would pass on an output with no meshes. Muting must still print
  // the tower meshes, marked invisible.
  EXPECT_FALSE(starting(muted, "mesh 0x5").empty());
  // Hidden: nothing but the sixteen empty emitters.
  for (const std::string& source : {state.path(), std::string("none")}) {
    const auto hidden = lines(probe("scene rift-crucible " + source + " --hidden --marked 1").out);
    // Sixteen emitters and the closing line leave no room for a mesh, so hiding removes even the
    // marked relay, which muting keeps.
    ASSERT_EQ(hidden.size(), 17u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(hidden[i].ends_with(kEmptyEmitter)) << hidden[i];
    EXPECT_EQ(hidden.back(), "scene 0");
  }
  for (const std::string& line : starting(muted, "emitter ")) EXPECT_TRUE(line.ends_with(kEmptyEmitter)) << line;
}

}  // namespace

}  // namespace grid_probe_test
