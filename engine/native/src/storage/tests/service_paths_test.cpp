// The product's storage record under a temporary home directory: defaults,
// the XDG directories they build on, product names, the switches that drop
// the settings files, and each override.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "qorv_native/application_storage.h"
#include "qorv_native/user_directories.h"
#include "qorv_testing/environment.h"

namespace service_paths_test {
namespace {

namespace st = qorv_native::storage;

// Holds one storage record as raw bytes and reads its fields by byte offset. The zero fill makes a
// field that the initializer leaves untouched read as an empty string. text() stops at the first
// NUL, so an offset must point at the start of a terminated string inside the buffer.
struct Record {
  alignas(8) std::array<std::uint8_t, st::kSize> bytes{};
  std::string text(std::size_t field) const { return reinterpret_cast<const char*>(bytes.data() + field); }
};

class ServicePaths : public ::testing::Test {
 protected:
  // Clears each variable that the tests below treat as a switch or an override, so that values
  // from the shell running the suite cannot change the expected defaults.
  void SetUp() override {
    env.set_home(home.path());
    for (const char* name : {"TESSIVAR_CANDIDATE", "QORV_HEADLESS", "QORV_RUNTIME_MODE", "QORV_SETTINGS_PATH",
                             "QORV_PLAYER_SETTINGS_PATH", "QORV_FORGE_STAGING_ROOT", "QORV_FORGE_RECOVERY_ROOT",
                             "QORV_MAP_LIBRARY", "QORV_RECORDING_ROOT"}) {
      env.unset(name);
    }
  }
  // Fills a fresh record on each call, so nothing from an earlier build can leak into a
  // comparison. The expectation is non-fatal: after a failed initialization the record is still
  // returned and the caller's comparisons run as well. Cases that expect failure call the
  // initializer directly instead.
  Record build() {
    Record r;
    EXPECT_TRUE(qorvServicePathsInitialize(r.bytes.data()));
    return r;
  }
  // The expected data root while no absolute XDG data directory is in effect.
  std::string support() const { return home.path().string() + "/.local/share/Vortanis"; }

  // Declared before env, so it is destroyed after it: the environment guard ends while the
  // directory it points at still exists.
  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
};

TEST_F(ServicePaths, ProductLayoutUnderTheHomeDirectory) {
  const Record r = build();
  EXPECT_EQ(r.text(st::kSettingsPath), support() + "/settings.ini");
  EXPECT_EQ(r.text(st::kPlayerSettingsPath), support() + "/player-settings.ini");
  EXPECT_EQ(r.text(st::kArtifactsRoot), support() + "/ForgeCache");
  EXPECT_EQ(r.text(st::kRecoveryRoot), support() + "/ForgeRecovery");
  EXPECT_EQ(r.text(st::kContentRoot), support() + "/MapLibrary");
  // Screenshots and recordings hang below the user's picture and video directories, not below
  // support() like the five paths above.
  EXPECT_EQ(r.text(st::kScreenshotsRoot), home.path().string() + "/Pictures/Vortanis/Screenshots");
  EXPECT_EQ(r.text(st::kRecordingsRoot), home.path().string() + "/Videos/Vortanis/Recordings");
  EXPECT_EQ(r.text(st::kScreenshotPrefix), "QORV");
  EXPECT_EQ(r.text(st::kRecordingPrefix), "Vortanis");
  EXPECT_EQ(r.text(st::kScreenshotLabel), "Pictures / Vortanis / Screenshots") << "the label keeps the product name";
}

// The XDG data directory and the user-dirs.dirs file in the configuration
// directory lead the roots; a relative data directory is ignored.
TEST_F(ServicePaths, TheXdgDirectoriesLeadTheRoots) {
  // The space in the name checks that the path is carried through unquoted and unsplit.
  const std::string data = home / "xdg data";
  const std::string config = home / "xdg-config";
  std::filesystem::create_directories(config);
  // The desktop key is one the record has no use for, and the trailing slash of the videos entry
  // must not show up as a double slash in the recordings root.
  qorv_testing::write_text(config + "/user-dirs.dirs",
                           "# written by xdg-user-dirs-update\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                           "XDG_VIDEOS_DIR=\"/srv/media/Videos/\"\n");
  env.set("XDG_DATA_HOME", data + "/");
  env.set("XDG_CONFIG_HOME", config);
  Record r = build();
  EXPECT_EQ(r.text(st::kSettingsPath), data + "/Vortanis/settings.ini");
  EXPECT_EQ(r.text(st::kPlayerSettingsPath), data + "/Vortanis/player-settings.ini");
  EXPECT_EQ(r.text(st::kContentRoot), data + "/Vortanis/MapLibrary");
  EXPECT_EQ(r.text(st::kArtifactsRoot), data + "/Vortanis/ForgeCache");
  EXPECT_EQ(r.text(st::kScreenshotsRoot), home.path().string() + "/Bilder/Vortanis/Screenshots");
  EXPECT_EQ(r.text(st::kRecordingsRoot), "/srv/media/Videos/Vortanis/Recordings");
  EXPECT_EQ(r.text(st::kScreenshotLabel), "Pictures / Vortanis / Screenshots") << "the label keeps its words";

  // With a relative configuration directory the file written above is no longer consulted, so the
  // screenshots root falls back from Bilder to Pictures.
  env.set("XDG_DATA_HOME", "relative/data");
  env.set("XDG_CONFIG_HOME", "relative/config");
  r = build();
  EXPECT_EQ(r.text(st::kSettingsPath), support() + "/settings.ini");
  EXPECT_EQ(r.text(st::kScreenshotsRoot), home.path().string() + "/Pictures/Vortanis/Screenshots");
}

// Checks the resolver on plain strings, without touching the environment or the disk. The sources
// are the home, the data variable and the text of the user-dirs file, in that order; the roots are
// data, pictures and videos. A missing home empties all three roots, even when the data variable
// is absolute.
TEST(UserDirectories, RootsFromTheHomeTheDataVariableAndTheUserDirsFile) {
  const std::string localised = "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  const struct {
    const char* what;
    st::UserDirectorySources sources;
    st::UserDirectories roots;
  } cases[] = {
      {"defaults", {"/home/p", "", ""}, {"/home/p/.local/share", "/home/p/Pictures", "/home/p/Videos"}},
      {"a home with a trailing slash", {"/home/p/", "", ""},
       {"/home/p/.local/share", "/home/p/Pictures", "/home/p/Videos"}},
      {"the root as home", {"/", "", ""}, {"/.local/share", "/Pictures", "/Videos"}},
      {"an absolute data directory", {"/home/p", "/var/xdg//", ""},
       {"/var/xdg", "/home/p/Pictures", "/home/p/Videos"}},
      {"a relative data directory is ignored", {"/home/p", "xdg/data", ""},
       {"/home/p/.local/share", "/home/p/Pictures", "/home/p/Videos"}},
      {"a data directory with a control byte is ignored", {"/home/p", "/var/x\x01/dg", ""},
       {"/home/p/.local/share", "/home/p/Pictures", "/home/p/Videos"}},
      {"localised user directories", {"/home/p", "", localised},
       {"/home/p/.local/share", "/home/p/Bilder", "/home/p/Filme"}},
      {"a user-dirs file without the two keys", {"/home/p", "", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"},
       {"/home/p/.local/share", "/home/p/Pictures", "/home/p/Videos"}},
      {"no home", {"", "/var/xdg", localised}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(st::resolve_user_directories(c.sources), c.roots) << c.what;
  }
}

// Only "$HOME/..." and absolute paths are taken; nothing is expanded or run.
TEST(UserDirectories, AUserDirsLineIsReadSafely) {
  // An empty path means that no usable entry was found. A rejected line does not cancel an earlier
  // good one: "/a" followed by "/b" gives "/b", but "/a" followed by "relative" stays "/a".
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"", "/home/p/Bilder"},
      {"XDG_PICTURES_DIR=\"/srv/shots/\"", "/srv/shots"},
      {"XDG_PICTURES_DIR=\"$HOME/\"", "/home/p"},  // the home directory itself
      {"  XDG_PICTURES_DIR = \"$HOME/Pics\"  # mine", "/home/p/Pics"},
      {"XDG_PICTURES_DIR=\"$HOME/My Pictures\"\r", "/home/p/My Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/a\\\"b\"", "/home/p/a\"b"},
      {"XDG_PICTURES_DIR=\"$HOME/a\\$b\"", "/home/p/a$b"},
      {"XDG_PICTURES_DIR=\"$HOME\"", ""},
      {"XDG_PICTURES_DIR=\"Pictures\"", ""},
      {"XDG_PICTURES_DIR=\"\"", ""},
      {"XDG_PICTURES_DIR=$HOME/Pictures", ""},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures", ""},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\"; rm -rf ~", ""},
      {"XDG_PICTURES_DIR=\"$HOME/$(rm -rf ~)\"", ""},
      {"XDG_PICTURES_DIR=\"$HOME/`id`\"", ""},
      {"XDG_PICTURES_DIR=\"${HOME}/Pictures\"", ""},
      {"XDG_PICTURES_DIR=\"/srv/$HOME/x\"", ""},
      {"XDG_PICTURES_DIR=\"$HOME/a\tb\"", ""},
      {"# XDG_PICTURES_DIR=\"$HOME/Old\"", ""},
      {"XDG_PICTURES_DIRS=\"/srv/x\"", ""},
      {"MY_XDG_PICTURES_DIR=\"/srv/x\"", ""},
      {"XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"/b\"", "/b"},
      {"XDG_PICTURES_DIR=\"/a\"\nXDG_PICTURES_DIR=\"relative\"\n", "/a"},  // the last usable line
  };
  for (const auto& c : cases) {
    // The home is passed with a trailing slash, so "$HOME/Bilder" must still give "/home/p/Bilder"
    // with a single separator.
    EXPECT_EQ(st::user_dirs_entry(c.text, "XDG_PICTURES_DIR", "/home/p/"), c.path) << c.text;
  }
  // A directory too long to hold an application's folders below it.
  const std::string longest = "/" + std::string(3838, 'p');
  // The slash and 3,838 letters make 3,839 bytes, the longest directory accepted; one more letter
  // makes 3,840 and the entry is treated as absent.
  EXPECT_EQ(st::user_dirs_entry("XDG_PICTURES_DIR=\"" + longest + "\"", "XDG_PICTURES_DIR", "/h"), longest);
  EXPECT_EQ(st::user_dirs_entry("XDG_PICTURES_DIR=\"" + longest + "p\"", "XDG_PICTURES_DIR", "/h"), "");
}

TEST(UserDirectories, TheUserDirsFileLiesInTheConfigurationDirectory) {
  // An absolute configuration directory is used without its trailing slash; an empty or relative
  // one falls back to .config below the home. With neither a home nor a configuration directory
  // there is no path at all.
  EXPECT_EQ(st::user_dirs_path("/home/p", ""), "/home/p/.config/user-dirs.dirs");
  EXPECT_EQ(st::user_dirs_path("/home/p", "/etc/xdg/"), "/etc/xdg/user-dirs.dirs");
  EXPECT_EQ(st::user_dirs_path("/home/p", "config"), "/home/p/.config/user-dirs.dirs");
  EXPECT_EQ(st::user_dirs_path("", ""), "");
}

TEST_F(ServicePaths, WithoutHomeEveryPathIsEmptyAndTheNamesStay) {
  // The cast gives both list elements the type const char*; a bare nullptr would stop the list
  // type from being deduced. The null stands for an unset HOME and "" for one that is set but
  // empty, and both must behave alike.
  for (const char* home_value : {static_cast<const char*>(nullptr), ""}) {
    if (home_value) env.set("HOME", home_value);
    else env.unset("HOME");
    const Record r = build();
    // build() also expects success here: a missing home is a valid state with empty paths, not an
    // error.
    for (const std::size_t field : st::kPathFields) EXPECT_EQ(r.text(field), "");
    EXPECT_EQ(r.text(st::kScreenshotPrefix), "QORV");
    EXPECT_EQ(r.text(st::kScreenshotLabel), "Pictures / Vortanis / Screenshots");
  }
}

TEST_F(ServicePaths, SwitchesThatDropTheSettingsFiles) {
  // settings_kept covers both settings files, while roots_kept is checked on the artifacts and
  // screenshots roots. The two are separate because "1" for the candidate variable empties the
  // roots too, whereas "true" drops just the settings files.
  struct Case {
    const char* variable;
    const char* value;
    bool settings_kept;
    bool roots_kept;
  };
  const Case cases[] = {
      {"TESSIVAR_CANDIDATE", "1", false, false},  // no storage paths at all
      {"TESSIVAR_CANDIDATE", "true", false, true},
      {"TESSIVAR_CANDIDATE", "0", true, true},
      {"TESSIVAR_CANDIDATE", "false", true, true},
      {"TESSIVAR_CANDIDATE", "FALSE", true, true},
      {"TESSIVAR_CANDIDATE", "", true, true},
      {"QORV_HEADLESS", "1", false, true},
      {"QORV_HEADLESS", "yes", false, true},
      {"QORV_HEADLESS", "0", true, true},
      {"QORV_HEADLESS", "", true, true},
      {"QORV_RUNTIME_MODE", "forge", false, true},
      {"QORV_RUNTIME_MODE", "editor", false, true},
      {"QORV_RUNTIME_MODE", "playtest", false, true},
      {"QORV_RUNTIME_MODE", "game", true, true},
      {"QORV_RUNTIME_MODE", "asset-preview", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Lives for one row, so a switch set here does not carry over into the next.
    qorv_testing::ScopedEnvironment scope;
    scope.set(c.variable, c.value);
    const Record r = build();
    EXPECT_EQ(r.text(st::kSettingsPath).empty(), !c.settings_kept);
    EXPECT_EQ(r.text(st::kPlayerSettingsPath).empty(), !c.settings_kept);
    EXPECT_EQ(r.text(st::kArtifactsRoot).empty(), !c.roots_kept);
    EXPECT_EQ(r.text(st::kScreenshotsRoot).empty(), !c.roots_kept);
  }
}

TEST_F(ServicePaths, EachOverrideIsNormalisedIntoItsField) {
  const struct {
    const char* variable;
    std::size_t field;
  } overrides[] = {
      {"QORV_SETTINGS_PATH", st::kSettingsPath},       {"QORV_PLAYER_SETTINGS_PATH", st::kPlayerSettingsPath},
      {"QORV_FORGE_STAGING_ROOT", st::kArtifactsRoot}, {"QORV_FORGE_RECOVERY_ROOT", st::kRecoveryRoot},
      {"QORV_MAP_LIBRARY", st::kContentRoot},          {"QORV_RECORDING_ROOT", st::kRecordingsRoot},
  };
  // Taken before any override is set, as the baseline for the untouched fields and for the ignored
  // empty override.
  const Record defaults = build();
  for (const auto& o : overrides) {
    SCOPED_TRACE(o.variable);
    qorv_testing::ScopedEnvironment scope;
    scope.set(o.variable, "D:\\games\\qorv\\");
    Record r = build();
    EXPECT_EQ(r.text(o.field), "D:/games/qorv");
    // An override must change its own field and leave the other path fields at their defaults.
    for (const std::size_t other : st::kPathFields) {
      if (other != o.field) {
        EXPECT_EQ(r.text(other), defaults.text(other));
      }
    }
    // A candidate run has no paths, but the override still applies.
    scope.set("TESSIVAR_CANDIDATE", "1");
    r = build();
    EXPECT_EQ(r.text(o.field), "D:/games/qorv");
    // The candidate switch has to be neutral again before the comparison with the defaults, or the
    // field would be empty for that reason. An empty value counts as off.
    scope.set("TESSIVAR_CANDIDATE", "");
    scope.set(o.variable, "");
    EXPECT_EQ(build().text(o.field), defaults.text(o.field)) << "an empty override is ignored";
    // The letter p is not a hexadecimal digit, so the escape ends after 01 and the string holds
    // one control byte.
    scope.set(o.variable, "/bad\x01path");
    EXPECT_FALSE(qorvServicePathsInitialize(r.bytes.data())) << "an override that cannot be normalised fails";
  }
  // The settings switches act before the overrides.
  env.set("QORV_HEADLESS", "1");
  env.set("QORV_PLAYER_SETTINGS_PATH", "/srv/settings/player-settings.ini");
  // One settings file is overridden and the other is not, which shows that the switch empties both
  // and the override then fills its own.
  const Record headless = build();
  EXPECT_EQ(headless.text(st::kPlayerSettingsPath), "/srv/settings/player-settings.ini");
  EXPECT_EQ(headless.text(st::kSettingsPath), "");
}

TEST_F(ServicePaths, AHomeTooLongFailsTheCall) {
  // "Pictures/Vortanis/Screenshots" below it passes 4,095 bytes.
  env.set("HOME", "/" + std::string(4070, 'h'));
  Record r;
  // The home has 4,071 bytes and "/Pictures/Vortanis/Screenshots" adds 30, which makes 4,101 and
  // exceeds the limit.
  EXPECT_FALSE(qorvServicePathsInitialize(r.bytes.data()));
  env.set("HOME", "/" + std::string(4060, 'h'));
  // Here the screenshots root has 4,061 + 30 = 4,091 bytes and fits. The data directory must lie
  // elsewhere for this to succeed: "/.local/share/Vortanis/player-settings.ini" below this home
  // would take 4,103 bytes.
  EXPECT_TRUE(qorvServicePathsInitialize(r.bytes.data())) << "the data directory is the test's own";
  EXPECT_FALSE(qorvServicePathsInitialize(nullptr));
}

TEST(PathJoin, JoinsWithOneSeparator) {
  // Sized for the boundary rows: 7 + 1 + 7 characters and the NUL fill exactly 16 bytes, while one
  // more character needs 17.
  char out[16];
  const struct {
    const char* base;
    const char* name;
    bool ok;
    const char* joined;
  } cases[] = {
      {"/a", "b", true, "/a/b"},
      {"/a/", "b", true, "/a/b"},
      {"/", "b", true, "/b"},
      {"", "b", true, ""},  // an unconfigured root stays unconfigured
      {"/aaaaaa", "bbbbbbb", true, "/aaaaaa/bbbbbbb"},
      {"/aaaaaa", "bbbbbbbb", false, ""},  // 16 bytes with the NUL do not fit 16
  };
  for (const auto& c : cases) {
    // Refilled for each row, so an empty result proves that the call cleared the buffer, on
    // failure as well as for an empty base.
    std::strcpy(out, "junk");
    EXPECT_EQ(qorvApplicationPathJoin(out, sizeof out, c.base, c.name), c.ok) << c.base << " + " << c.name;
    EXPECT_STREQ(out, c.joined);
  }
  // A null base is an error, unlike the empty base above, which succeeds with an empty result.
  // Callers therefore cannot take true to mean that a path was produced.
  EXPECT_FALSE(qorvApplicationPathJoin(out, sizeof out, nullptr, "b"));
  EXPECT_FALSE(qorvApplicationPathJoin(nullptr, 4, "/a", "b"));
}

}  // namespace

}  // namespace service_paths_test
