// The launcher in the process: what the options export to the environment,
// the tooling launch they leave, and the writer's buffer protocol. The
// records and messages themselves are checked through the launch-plan tool
// (tools/launch-plan/tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qorv_native/launch_plan_writer.h"
#include "qorv_native/runtime_options.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

// Runs the launcher's option handling inside the test process and looks at what it leaves behind:
// environment variables, a tooling launch fetched through a getter, and plan text written into a
// caller's buffer. All of this is process state, so those cases first clear the environment, then
// call configure(), then read the results, and a later configure() replaces the tooling launch of
// an earlier one. The id check and the code tables are tested at the end without any launch.
extern char** environ;

namespace launch_options_test {

namespace {

// Removes every QORV_ and TESSIVAR_ variable for the test and restores them.
class CleanEnvironment {
 public:
  // Works in two passes, because unsetting a variable changes the environ array and could upset a
  // walk still in progress.
  CleanEnvironment() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (name.rfind("QORV_", 0) == 0 || name.rfind("TESSIVAR_", 0) == 0) names.push_back(name);
    }
    for (const std::string& name : names) scope.unset(name);
  }
  qorv_testing::ScopedEnvironment scope;
};

// Game takes the program-name slot, so one option gives a count of 2. The caller's strings are
// passed on as pointers and must live until the call returns.
int configure(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Game");
  return qorv_native::configureRuntimeOptions(static_cast<int>(arguments.size()), arguments.data());
}

// The marker keeps a missing variable distinct from an empty one, and a std::string must not be
// built from a null pointer.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "<unset>";
}

TEST(LaunchOptions, ExportedEnvironment) {
  {
    CleanEnvironment environment;
    // CleanEnvironment hands its scope only names that were set when it was built; this loop hands
    // over names the launch is about to export, set or not.
    for (const char* name : {"QORV_FULLSCREEN", "QORV_RUNTIME_MODE", "QORV_NETWORK_MODE", "QORV_NETWORK_HOST",
                             "QORV_NETWORK_PORT", "QORV_PLAYER_NAME", "QORV_WINDOW_WIDTH", "QORV_HIDE_STATS"}) {
      environment.scope.unset(name);
    }
    // Gives both display switches. The launch further down reverses them and gets the opposite
    // result, so order decides and neither switch outranks the other.
    ASSERT_EQ(configure({"--fullscreen", "--windowed", "--window-width", "640", "--no-stats", "--connect", "h", "70"}),
              0);
    EXPECT_EQ(variable("QORV_FULLSCREEN"), "0") << "the last display choice";
    EXPECT_EQ(variable("QORV_RUNTIME_MODE"), "game");
    EXPECT_EQ(variable("QORV_WINDOW_WIDTH"), "640");
    EXPECT_EQ(variable("QORV_HIDE_STATS"), "1");
    EXPECT_EQ(variable("QORV_NETWORK_MODE"), "client");
    EXPECT_EQ(variable("QORV_NETWORK_HOST"), "h");
    EXPECT_EQ(variable("QORV_NETWORK_PORT"), "70");
    // No name was given by option or variable, so the connecting launch exports the default.
    EXPECT_EQ(variable("QORV_PLAYER_NAME"), "Pilot");
    ASSERT_EQ(configure({"--windowed", "--fullscreen"}), 0);
    EXPECT_EQ(variable("QORV_FULLSCREEN"), "1");
  }
  {
    // A name already chosen stays unless --player-name replaces it; an
    // offline launch keeps a network mode that is already set.
    CleanEnvironment environment;
    environment.scope.set("QORV_PLAYER_NAME", "Ace");
    environment.scope.set("QORV_NETWORK_MODE", "discovery");
    ASSERT_EQ(configure({"--connect", "h", "70"}), 0);
    EXPECT_EQ(variable("QORV_PLAYER_NAME"), "Ace");
    // The connecting launch above may have changed the mode, so it is set again before the offline
    // launch.
    environment.scope.set("QORV_NETWORK_MODE", "discovery");
    ASSERT_EQ(configure({"--player-name", "Bee"}), 0);
    EXPECT_EQ(variable("QORV_PLAYER_NAME"), "Bee");
    EXPECT_EQ(variable("QORV_NETWORK_MODE"), "discovery");
  }
  {
    CleanEnvironment environment;
    environment.scope.set("QORV_WINDOW_TITLE", "Mine");
    // The title set beforehand survives, while hidden stats and disabled audio come from the mode
    // itself, as no switch asks for them.
    ASSERT_EQ(configure({"--mode", "forge"}), 0);
    EXPECT_EQ(variable("QORV_WINDOW_TITLE"), "Mine");
    EXPECT_EQ(variable("QORV_HIDE_STATS"), "1");
    EXPECT_EQ(variable("QORV_AUDIO_DISABLED"), "1");
    EXPECT_EQ(variable("QORV_NETWORK_MODE"), "offline");
  }
  {
    CleanEnvironment environment;
    ASSERT_EQ(configure({"--mode", "editor", "--map", "m.json", "--camera", "fly", "--watch", "w", "--selection", "s",
                         "--preview-session", "p-1"}),
              0);
    EXPECT_EQ(variable("QORV_WINDOW_TITLE"), "Vortanis Map Preview");
    EXPECT_EQ(variable("QORV_RUNTIME_ARENA"), "m.json");
    EXPECT_EQ(variable("QORV_EDITOR_CAMERA_MODE"), "fly");
    EXPECT_EQ(variable("QORV_EDITOR_PREVIEW_WATCH"), "w");
    EXPECT_EQ(variable("QORV_EDITOR_SELECTION_PATH"), "s");
    EXPECT_EQ(variable("QORV_EDITOR_PREVIEW_SESSION"), "p-1");
    qorv_native::ToolingLaunch tooling;
    ASSERT_EQ(qorv_native::runtimeOptionsGetToolingLaunch(&tooling), 1);
    EXPECT_EQ(tooling.mode, qorv_native::tooling_mode::kEditorPreview);
    EXPECT_EQ(tooling.camera, 1u);
    // The flags come from the extra options: the editor launch in the next test, given only a map,
    // leaves 0.
    EXPECT_EQ(tooling.flags, 3u);
    EXPECT_STREQ(tooling.previewSession, "p-1");
    EXPECT_STREQ(tooling.watchPath, "w");
    // A path that was not given is null, not an empty string.
    EXPECT_EQ(tooling.assetPath, nullptr);
    // A game launch leaves no tooling launch.
    ASSERT_EQ(configure({}), 0);
    EXPECT_EQ(qorv_native::runtimeOptionsGetToolingLaunch(&tooling), 0);
  }
}

// The thruster-orbit acceptance (a candidate's switch) sets its flag bit for
// an asset preview, and for no other tooling mode.
TEST(LaunchOptions, ThrusterOrbitFlagOnlyInAssetPreview) {
  CleanEnvironment environment;
  environment.scope.set("TESSIVAR_CANDIDATE", "1");
  environment.scope.set("QORV_THRUSTER_ORBIT_ACCEPTANCE", "1");
  const qorv_testing::ScratchDirectory dir;
  // A GLB 2.0 header with an empty JSON chunk.
  std::string box = std::string("glTF") + std::string(16, '\0') + "{}  ";
  // Stores the lowest byte first, as GLB requires: 24 becomes the bytes 24, 0, 0, 0.
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) box[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  };
  // The version goes at offset 4, the total length at 8 and the JSON chunk's length at 12. The
  // chunk type then replaces four zero bytes at 16, which leaves the size as it was.
  put(4, 2);
  put(8, static_cast<std::uint32_t>(box.size()));
  put(12, 4);
  box.replace(16, 4, "JSON");
  const std::string asset = (dir.path() / "box.glb").string();
  qorv_testing::write_text(asset, box);

  qorv_native::ToolingLaunch tooling;
  ASSERT_EQ(configure({"--mode", "asset-preview", "--asset", asset.c_str()}), 0);
  ASSERT_EQ(qorv_native::runtimeOptionsGetToolingLaunch(&tooling), 1);
  EXPECT_EQ(tooling.flags & qorv_native::tooling_flag::kThrusterOrbit, qorv_native::tooling_flag::kThrusterOrbit);
  // Both variables are still set, so the mode alone accounts for the missing flag.
  ASSERT_EQ(configure({"--mode", "editor", "--map", "m.json"}), 0);
  ASSERT_EQ(qorv_native::runtimeOptionsGetToolingLaunch(&tooling), 1);
  EXPECT_EQ(tooling.flags, 0u);
}

TEST(LaunchOptions, WriterBufferProtocol) {
  CleanEnvironment environment;
  ASSERT_EQ(configure({"--map", "m.json"}), 0);
  // The odd starting value shows whether a call really stored a length.
  std::uint32_t length = 77;
  ASSERT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(nullptr, 0, &length), 1) << "a size query";
  const std::uint32_t needed = length;
  ASSERT_GT(needed, 0u);
  // Eight spare bytes after the plan reveal any write past its end.
  std::string buffer(needed + 8, '#');
  length = 77;
  // One byte short fails but still reports the needed length, so a caller can grow the buffer and
  // try again.
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(buffer.data(), static_cast<std::int32_t>(needed - 1), &length),
            0);
  EXPECT_EQ(length, needed) << "the needed length is reported";
  EXPECT_EQ(buffer, std::string(needed + 8, '#')) << "nothing copied";
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(buffer.data(), static_cast<std::int32_t>(needed), &length), 1);
  EXPECT_EQ(buffer.substr(0, 5), "QRN6\n");
  EXPECT_EQ(buffer.substr(needed), "########") << "no terminator";
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(buffer.data(), 4096, nullptr), 0);
  // A null buffer counts as a size query only with capacity 0; with any other capacity it is an
  // error and the length becomes 0.
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(nullptr, 10, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(buffer.data(), -1, &length), 0);

  // There is no new configure() call, so the writer itself must see this variable when it builds
  // the plan. A length of 0 sets this failure apart from a buffer that is too small.
  environment.scope.set("QORV_PLAYERS_PER_TEAM", "13");
  length = 77;
  EXPECT_EQ(qorv_native::runtimeOptionsWriteGameLaunchPlan(buffer.data(), 4096, &length), 0);
  EXPECT_EQ(length, 0u) << "a broken rule reports no length";
}

TEST(LaunchOptions, SafeStableIds) {
  using qorv_native::isSafeStableId;
  EXPECT_TRUE(isSafeStableId("ridge-tall-2", false));
  EXPECT_TRUE(isSafeStableId(std::string(64, 'a').c_str(), false));
  EXPECT_FALSE(isSafeStableId(std::string(65, 'a').c_str(), false));
  // The flag admits the empty string and nothing more: null is refused with it, and so are the bad
  // ids below. Hyphens may stand only inside an id, and 64 characters is the longest accepted.
  EXPECT_TRUE(isSafeStableId("", true));
  EXPECT_FALSE(isSafeStableId("", false));
  EXPECT_FALSE(isSafeStableId(nullptr, true));
  for (const char* bad : {"-a", "a-", "Ridge", "a_b", "a b", "a.b"}) EXPECT_FALSE(isSafeStableId(bad, true)) << bad;
}

TEST(LaunchOptions, CodeTablesAndRetainedTexts) {
  EXPECT_EQ(qorv_native::toolingCameraFromString("material-detail"), 10u);
  // The editor test gets camera 1 from fly, so 0 here shows that matching is case-sensitive and
  // that an unknown name gives 0.
  EXPECT_EQ(qorv_native::toolingCameraFromString("Fly"), 0u);
  EXPECT_EQ(qorv_native::toolingAssetViewFromString("concept-opposite"), 14u);
  EXPECT_EQ(qorv_native::toolingAssetTeamFromString("green"), 2u);
  EXPECT_EQ(qorv_native::toolingAssetControlFromString("up"), 6u);
  char text[4] = "xyz";
  // Null text is accepted and empties the buffer, so a value kept earlier does not linger.
  EXPECT_TRUE(qorv_native::retainToolingText(text, sizeof text, nullptr));
  EXPECT_STREQ(text, "");
  // The size includes the terminator: three characters just fill the four bytes, and abcd would
  // need five.
  EXPECT_TRUE(qorv_native::retainToolingText(text, sizeof text, "abc"));
  EXPECT_STREQ(text, "abc");
  EXPECT_FALSE(qorv_native::retainToolingText(text, sizeof text, "abcd"));
}

}  // namespace

}  // namespace launch_options_test
