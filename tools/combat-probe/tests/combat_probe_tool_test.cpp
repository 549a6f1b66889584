// Runs the real combat-probe program: seeds against the combat record's own
// function, charge scripts against the charge machine's known values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_runtime/combat_elimination.h"
#include "qorv_testing/process.h"

namespace combat_probe_tool_test {
namespace {

namespace fs = std::filesystem;
using qorv_runtime::CombatWeapon;

// Drives the built program through its command line and checks status, standard output and
// standard error. Seed results are compared with the library function called in this process, so
// the tests cover argument parsing and printing more than the hash itself. Charge tests write a
// script to a temporary file, run it by both input routes, and compare output lines with fixed
// numbers; line N of the output answers line N of the script.
const std::string kTool = std::string(QORV_BIN_DIR) + "/combat-probe";

// A final newline adds no empty last element, so the size equals the number of printed lines and
// back() is the last tick.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(CombatProbe, SeedPrintsTheDestructionSeed) {
  struct Case {
    std::string arguments;
    std::uint64_t victim, tick, sequence;
    CombatWeapon weapon;
  };
  const Case cases[] = {
      {"7 3456 12 0", 7, 3456, 12, CombatWeapon::Plasma},
      {"7 3456 12 KineticRocket", 7, 3456, 12, CombatWeapon::KineticRocket},
      {"0 0 1 Explosion", 0, 0, 1, CombatWeapon::Explosion},
      {"23 18446744073709551615 4294967296 3", 23, 18446744073709551615ull, 4294967296ull, CombatWeapon::ShieldBeam},
      {"0 0 1374854449 Plasma", 0, 0, 0x51F29D31, CombatWeapon::Plasma},  // hashes to 0: printed as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = qorv_testing::run_captured(kTool + " seed " + c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::uint32_t expected = qorv_runtime::combat_destruction_seed(
        c.sequence, c.tick, static_cast<std::uint8_t>(c.victim), c.weapon, std::nullopt);
    EXPECT_EQ(run.out, std::to_string(expected) + "\n");
  }
  // The loop takes its expected value from the same function the tool calls; this literal also
  // holds the function to printing 1 here.
  EXPECT_EQ(qorv_testing::run_captured(kTool + " seed 0 0 1374854449 Plasma").out, "1\n");
}

TEST(CombatProbe, SeedRefusesValuesOutsideTheirRanges) {
  struct Case {
    std::string arguments;
    int status;
    std::string err;
  };
  // -1 fails because the unsigned parse takes no minus sign, and 18446744073709551616 is 2^64, one
  // past the largest SEQUENCE. Rows with status 2 leave err empty because only the "usage: "
  // prefix is checked for them.
  const Case cases[] = {
      {"seed 24 1 1 0", 1, "combat-probe: VICTIM must be a player slot from 0 to 23\n"},
      {"seed -1 1 1 0", 1, "combat-probe: VICTIM must be a player slot from 0 to 23\n"},
      {"seed 1 x 1 0", 1, "combat-probe: TICK must be a whole number\n"},
      {"seed 1 1 18446744073709551616 0", 1, "combat-probe: SEQUENCE must be a whole number\n"},
      {"seed 1 1 1 6", 1, "combat-probe: WEAPON must be 0 to 5 or a weapon name\n"},
      {"seed 1 1 1 Laser", 1, "combat-probe: WEAPON must be 0 to 5 or a weapon name\n"},
      {"seed 1 1 1", 2, ""},
      {"launch", 2, ""},
      {"", 2, ""},
      {"charge a b", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = qorv_testing::run_captured(kTool + " " + c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    if (c.status == 1) {
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_TRUE(run.err.starts_with("usage: ")) << run.err;
    }
  }
}

class CombatProbeCharge : public testing::Test {
 protected:
  void SetUp() override {
    script_ = fs::temp_directory_path() / ("qorv-combat-probe-" + std::to_string(::getpid()) + ".txt");
  }
  void TearDown() override { fs::remove(script_); }

  // Runs `script` from a file and from standard input; both must agree.
  qorv_testing::CapturedOutcome charge(const std::string& script) {
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the tool starts. Binary mode keeps "\r\n" and a missing final newline as given.
    std::ofstream(script_, std::ios::binary) << script;
    const auto from_file = qorv_testing::run_captured(kTool + " charge " + script_.string());
    const auto from_stdin = qorv_testing::run_captured(kTool + " charge < " + script_.string());
    EXPECT_EQ(from_file.status, from_stdin.status);
    EXPECT_EQ(from_file.out, from_stdin.out);
    return from_file;
  }

  fs::path script_;
};

std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line + "\n";
  return out;
}

TEST_F(CombatProbeCharge, HoldingThenReleasingFiresTheBuiltCharge) {
  // 72 held ticks and one release give 73 lines, the shot on out[72]. The charge stays 0 for 15
  // ticks, and the expected values then fit 40/3 per held tick, rounded down: 13 after one, 760
  // after 57. The shot's numbers fit cost = 1000 + 14 * charge and damage = 14000 + 28 * charge,
  // so 760 gives 11640 and 35280.
  const auto run = charge(repeated("1 1 1 1000000 0", 72) + "0 1 1 1000000 0\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = lines(run.out);
  ASSERT_EQ(out.size(), 73u);
  EXPECT_EQ(out[0], "active=1 charge=0 starved=0 cancelled=0 shot=none");
  EXPECT_EQ(out[14], "active=1 charge=0 starved=0 cancelled=0 shot=none");
  EXPECT_EQ(out[15], "active=1 charge=13 starved=0 cancelled=0 shot=none");
  EXPECT_EQ(out[72], "active=0 charge=0 starved=0 cancelled=0 shot=760,11640,35280,2");

  // One held tick fewer gives 56 * 40 / 3, rounded down to 746, and the multiplier falls from 2 to
  // 1: the two runs sit on either side of that step.
  EXPECT_EQ(lines(charge(repeated("1 1 1 1000000 0", 71) + "0 1 1 1000000 0").out)[71],
            "active=0 charge=0 starved=0 cancelled=0 shot=746,11444,34888,1");
}

TEST_F(CombatProbeCharge, ShortEnergyTapsAndResets) {
  struct Case {
    const char* what;
    std::string script;
    std::string last;
  };
  // With 8000 energy the charge stops at 500, since 1000 + 14 * 500 uses all of it. A release at
  // 999 cannot pay the 1000 of an empty charge, so it cancels. The tap also mixes a "\r\n" ending
  // with an unterminated last line. In the last case the fire input stays held across a disabled
  // tick, and enabling again must not start a new charge without a release.
  const Case cases[] = {
      {"capped at 500", repeated("1 1 1 8000 0", 80) + "0 1 1 8000 0\n",
       "active=0 charge=0 starved=1 cancelled=0 shot=500,8000,28000,1"},
      {"starved release", repeated("1 1 1 5000 0", 30) + "0 1 1 999 0\n",
       "active=0 charge=0 starved=1 cancelled=1 shot=none"},
      {"a tap", "1 1 1 5000 0\r\n0 1 1 5000 0", "active=0 charge=0 starved=0 cancelled=0 shot=0,1000,14000,1"},
      {"epoch change", repeated("1 1 1 5000 0", 30) + "1 1 1 5000 1\n",
       "active=0 charge=0 starved=0 cancelled=1 shot=none"},
      {"held through the reset", repeated("1 1 1 5000 0", 30) + "1 0 1 5000 0\n1 1 1 5000 0\n",
       "active=0 charge=0 starved=0 cancelled=0 shot=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = charge(c.script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out).back(), c.last);
  }
}

TEST_F(CombatProbeCharge, ABadLineIsNamedAndNothingIsPrinted) {
  const std::string problem =
      ": expected \"held enabled ready energy epoch\" (0 or 1, 0 or 1, 0 or 1, then two whole numbers below 2^32)\n";
  // Too few fields, a flag other than 0 or 1, an energy of 2^32, too many fields, a blank line and
  // a negative number.
  const std::string bad[] = {"1 1 1 5000", "2 1 1 5000 0", "1 1 1 4294967296 0", "1 1 1 5000 0 7", "",
                             "1 1 1 -5 0"};
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    // The good first line would print a tick if the tool ran lines as it read them; empty output
    // shows that the whole script is parsed first.
    const auto run = charge("1 1 1 5000 0\n" + line + "\n1 1 1 5000 0\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "combat-probe: line 2" + problem);
  }
}

}  // namespace

}  // namespace combat_probe_tool_test
