// The graphics preferences file on real files: reading every shape of
// settings.ini, QORV_RENDER_QUALITY's override and lock, saves and their
// answers, the replacement's safety (links, stale and orphaned temporary
// files, a writer killed at random moments), and the host's graphics-settings
// service over the desktop's preferences.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "qorv_entry_abi/window_records.h"
#include "qorv_entry_abi/window_service_functions.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/graphics_preferences.h"
#include "qorv_native/host_context.h"
#include "qorv_native/window_services.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace graphics_preferences_test {
namespace {

using namespace qorv_native;
namespace fs = std::filesystem;
using qorv_testing::read_text;
using qorv_testing::write_text;

// Each test gets a settings path of its own in a scratch directory, hands it to the preferences
// code and clears it at the end. A test puts raw text in the file or saves through a helper that
// captures the printed line, then compares the parsed values, the save's answer and the exact
// bytes on disk. The configured path and the environment belong to the whole process, so the path
// must be configured before a load or save, and a set quality variable changes what both report.
class GraphicsSettings : public ::testing::Test {
 protected:
  // The variable is unset first because a value inherited from the shell would lock every save.
  // Only the path is named here: a test that never calls write() starts with neither the file nor
  // its directory, which Saving relies on.
  void SetUp() override {
    environment.unset("QORV_RENDER_QUALITY");
    path = dir / "Vortanis/settings.ini";
    ASSERT_TRUE(graphicsPreferencesConfigure(path.c_str()));
  }
  // The configured path outlives the fixture object, so it is cleared here, before the scratch
  // directory goes.
  void TearDown() override { graphicsPreferencesConfigure(nullptr); }

  // Bypasses the save code, so a test can plant text that no save would produce. The parent
  // directory has to be made first because SetUp only names it.
  void write(const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    write_text(path, text);
  }
  // A successful save prints a line, so stdout is captured around the call and dropped unless the
  // caller asks for it. GoogleTest allows one stdout capture at a time, so this must not be called
  // inside another one.
  std::uint32_t save(std::uint32_t quality, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    const std::uint32_t answer = graphicsPreferencesSaveQuality(quality);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return answer;
  }
  // Has to match the name a save uses, the settings path plus the id of the writing process:
  // process 4321 gives settings.ini.tmp.4321.
  std::string temporary() const { return path + ".tmp." + std::to_string(static_cast<long>(::getpid())); }

  qorv_testing::ScopedEnvironment environment;
  qorv_testing::ScratchDirectory dir;
  std::string path;
};

TEST_F(GraphicsSettings, ReadingTheFile) {
  // Qualities run from 0 for auto through low, medium and high to 4 for ultra; view 0 is chase and
  // 1 is tactical. Invalid rows expect 0 for both, so a value read before the bad line must not
  // leak out.
  struct Row {
    const char* name;
    std::string contents;
    bool valid;
    std::uint32_t quality;
    std::uint32_t view;
  };
  const std::string longComment = "#" + std::string(300, 'c') + "\n";
  // Schema 1 forbids the camera line and schema 2 requires it. A carriage return before the
  // newline is accepted, but a trailing blank is not, and names are case-sensitive, so Ultra is
  // unknown. The any-order row also lacks a final newline.
  const Row rows[] = {
      {"schema 1 with a quality", "schema=1\ngraphics_quality=high\n", true, 3, 0},
      {"schema 1 with a camera line", "schema=1\ngraphics_quality=high\ncamera_view=chase\n", false, 0, 0},
      {"schema 2 without a camera line", "schema=2\ngraphics_quality=high\n", false, 0, 0},
      {"schema 2 whole", "schema=2\ngraphics_quality=ultra\ncamera_view=tactical\n", true, 4, 1},
      {"the older names", "schema=2\ngraphics_quality=medium\ncamera_view=tactical-top-down\n", true, 2, 1},
      {"adaptive", "schema=1\ngraphics_quality=adaptive\n", true, 0, 0},
      {"carriage returns", "schema=2\r\ngraphics_quality=low\r\ncamera_view=chase\r\n", true, 1, 0},
      {"comments, empty lines, any order", "# saved\n\ngraphics_quality=low\n\nschema=1\n# end", true, 1, 0},
      {"a long comment", longComment + "schema=1\ngraphics_quality=low\n", true, 1, 0},
      {"a long line", "schema=1\ngraphics_quality=low\n" + std::string(300, 'x') + "\n", false, 0, 0},
      {"a trailing blank on the schema", "schema=2 \ngraphics_quality=low\ncamera_view=chase\n", false, 0, 0},
      {"schema 3", "schema=3\ngraphics_quality=low\n", false, 0, 0},
      {"a second quality line", "schema=1\ngraphics_quality=low\ngraphics_quality=high\n", false, 0, 0},
      {"an unknown quality", "schema=1\ngraphics_quality=Ultra\n", false, 0, 0},
      {"an unknown view", "schema=2\ngraphics_quality=low\ncamera_view=orbit\n", false, 0, 0},
      {"an unknown key", "schema=1\ngraphics_quality=low\nvsync=on\n", false, 0, 0},
      {"no quality", "schema=1\n", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.contents);
    GraphicsPreferences p;
    loadPreferences(&p);
    // Existing and being valid are separate answers: even the empty file exists.
    EXPECT_TRUE(p.exists);
    EXPECT_EQ(p.valid, row.valid);
    EXPECT_EQ(p.quality, row.quality);
    EXPECT_EQ(p.cameraView, row.view);
    // The path is configured once in SetUp, so these getters must notice that the file was
    // overwritten for this row.
    EXPECT_EQ(graphicsPreferencesGetQuality(), row.quality);
    EXPECT_STREQ(graphicsPreferencesRequestSource(), row.valid ? "saved" : "invalid-fallback");
    EXPECT_STREQ(graphicsPreferencesRequestedQuality(), graphicsQualityName(row.quality));
  }
  // A missing file and a broken one both give auto, and only the request source tells them apart.
  // Having no path at all is a third case with its own source.
  fs::remove(path);
  EXPECT_STREQ(graphicsPreferencesRequestSource(), "adaptive-default");
  EXPECT_STREQ(graphicsPreferencesRequestedQuality(), "auto");
  graphicsPreferencesConfigure(nullptr);
  EXPECT_STREQ(graphicsPreferencesRequestSource(), "isolated-adaptive");
  EXPECT_EQ(graphicsPreferencesSaveQuality(2), graphics_save::kLocked) << "no settings path";
}

TEST_F(GraphicsSettings, TheEnvironmentOverridesAndLocks) {
  write("schema=2\ngraphics_quality=low\ncamera_view=chase\n");
  // The file says low, 1, and the variable says ultra, 4, so the number returned shows which of
  // them won.
  environment.set("QORV_RENDER_QUALITY", "ultra");
  EXPECT_TRUE(graphicsPreferencesEnvironmentLocked());
  EXPECT_EQ(graphicsPreferencesGetQuality(), 4u);
  EXPECT_STREQ(graphicsPreferencesRequestedQuality(), "ultra");
  EXPECT_STREQ(graphicsPreferencesRequestSource(), "environment");
  // The range includes 1, which the file already holds, and 4, which the variable asks for. Both
  // still answer locked, so the lock comes before the check for an unchanged quality.
  for (std::uint32_t q = 0; q <= 4; ++q) EXPECT_EQ(save(q), graphics_save::kLocked) << q;
  // An unknown word is still the request, while the current quality falls
  // back to the file.
  environment.set("QORV_RENDER_QUALITY", "fancy");
  EXPECT_STREQ(graphicsPreferencesRequestedQuality(), "fancy");
  EXPECT_STREQ(graphicsPreferencesRequestSource(), "environment");
  EXPECT_EQ(graphicsPreferencesGetQuality(), 1u);
  // An empty value counts as no value: the lock lifts and the file is the source again.
  environment.set("QORV_RENDER_QUALITY", "");
  EXPECT_FALSE(graphicsPreferencesEnvironmentLocked());
  EXPECT_STREQ(graphicsPreferencesRequestSource(), "saved");
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=low\ncamera_view=chase\n");
}

TEST_F(GraphicsSettings, Saving) {
  std::string printed;
  EXPECT_EQ(save(3, &printed), graphics_save::kSaved) << "the file and its directory are made";
  EXPECT_EQ(printed, "[graphics-settings] saved quality=high applies=next-launch\n");
  // With no earlier file to take a view from, the save writes chase.
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=high\ncamera_view=chase\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits from st_mode. The directory's mode below is meaningful only
  // because the save made it; after write() it would have the mode that helper gave it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The older names are written back under today's.
  write("schema=2\ngraphics_quality=medium\ncamera_view=tactical-top-down\n");
  // The comparison is on the parsed quality, not the text: medium reads as 2, so saving 2 writes
  // nothing and the old spelling of the view stays.
  EXPECT_EQ(save(2, &printed), graphics_save::kUnchanged);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=medium\ncamera_view=tactical-top-down\n") << "untouched";
  // A real change rewrites the whole file. The view was parsed as tactical, so it survives under
  // its current name.
  EXPECT_EQ(save(0), graphics_save::kSaved);
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=auto\ncamera_view=tactical\n");
  // An invalid file's view is not kept.
  write("schema=2\ngraphics_quality=high\ncamera_view=tactical\nextra\n");
  EXPECT_EQ(save(3), graphics_save::kSaved) << "an invalid file is replaced even with its own quality";
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=high\ncamera_view=chase\n");
  // 5 is one past ultra, the highest quality, and is refused without leaving a temporary file.
  EXPECT_EQ(save(5), graphics_save::kFailed);
  EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(GraphicsSettings, AFailedWriteKeepsThePreviousFile) {
  // A settings path below a regular file can be neither made nor written.
  const std::string blocked = dir / "file";
  write_text(blocked, "not a directory");
  ASSERT_TRUE(graphicsPreferencesConfigure((blocked + "/settings.ini").c_str()));
  // The save helper captures stdout only, and the failure line goes to stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(save(4), graphics_save::kFailed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[graphics-settings] failed to persist quality=ultra\n");
  EXPECT_EQ(read_text(blocked), "not a directory");
}

TEST_F(GraphicsSettings, TheTemporaryFileIsMadeAfreshBesideTheFile) {
  write("schema=1\ngraphics_quality=low\n");
  // A link placed at the temporary name is removed, not written through.
  const std::string victim = dir / "victim";
  write_text(victim, "keep");
  // The link sits at the exact name this process will use, so a save that opened it and followed
  // it would overwrite the victim.
  fs::create_symlink(victim, temporary());
  ASSERT_EQ(save(4), graphics_save::kSaved);
  EXPECT_EQ(read_text(victim), "keep");
  // symlink_status does not follow links, so this also fails if the link itself was renamed over
  // settings.ini.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=ultra\ncamera_view=chase\n");

  // Temporary files of saves whose process died go; those of a process that
  // may still be writing stay.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The child has been reaped by now, so its id names no process. Left as a zombie it would still
  // count as existing.
  const std::string orphan = path + ".tmp." + std::to_string(child);
  // The parent serves as a process that is running but is not this one.
  const std::string live = path + ".tmp." + std::to_string(static_cast<long>(::getppid()));
  const std::string unrelated = path + ".tmp.notes";
  for (const std::string& name : {orphan, live, unrelated}) write_text(name, "partial");
  // The file holds ultra at this point, so saving 1 is a real write and not an unchanged answer.
  ASSERT_EQ(save(1), graphics_save::kSaved);
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(GraphicsSettings, ConfiguringThePath) {
  // The limit counts characters without the terminator: a path of exactly that length is kept
  // whole, and one more is refused.
  const std::string longest(kGraphicsPreferencesPathBytes, 'p');
  EXPECT_TRUE(graphicsPreferencesConfigure(longest.c_str()));
  EXPECT_EQ(std::string(graphicsPreferencesPath()), longest);
  EXPECT_FALSE(graphicsPreferencesConfigure((longest + "p").c_str()));
  // A refused path also clears the one configured before it, so later calls do not go on using the
  // old file.
  EXPECT_STREQ(graphicsPreferencesPath(), "");
  EXPECT_TRUE(graphicsPreferencesConfigure(nullptr));
  EXPECT_STREQ(graphicsPreferencesPath(), "");
}

TEST_F(GraphicsSettings, SavesKilledAtRandomMomentsLeaveAWholeFile) {
  write("schema=2\ngraphics_quality=high\ncamera_view=tactical\n");
  // Puts the file in the state the checks expect before the first kill: quality 1, mode 0600 and
  // the tactical view carried over. A child killed before finishing any save then still passes.
  ASSERT_EQ(save(1), graphics_save::kSaved);
  const int killed = qorv_testing::run_crash_rounds(
      200, 0x9e71, std::chrono::microseconds(4000),
      [](int round) {
        std::freopen("/dev/null", "w", stdout);
        // The loop has no exit, so only the kill ends it. Switching between 4 and 1 keeps the
        // saves writing, since a repeated quality would answer unchanged and leave the file alone.
        for (long i = round;; ++i) graphicsPreferencesSaveQuality(i % 2 == 0 ? 4 : 1);
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        GraphicsPreferences p;
        loadPreferences(&p);
        // A failed assertion returns from this lambda only, not from the test.
        ASSERT_TRUE(p.valid) << "the file always parses";
        EXPECT_TRUE(p.quality == 1 || p.quality == 4) << p.quality;
        // Each save reads the view back before writing it, so one that met a half-written file
        // would treat it as invalid and fall back to chase.
        EXPECT_EQ(p.cameraView, camera_view::kTactical) << "the view survives every save";
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      });
  EXPECT_EQ(killed, 200);
  // The next save clears what killed saves left behind.
  GraphicsPreferences p;
  loadPreferences(&p);
  // Picks the quality the file does not hold, because an unchanged answer would fail the
  // assertion.
  ASSERT_EQ(save(p.quality == 1 ? 4 : 1), graphics_save::kSaved);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.ini") << "left behind";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(GraphicsSettings, TheHostsGraphicsSettingsService) {
  write("schema=2\ngraphics_quality=balanced\ncamera_view=chase\n");
  auto host = std::make_unique<ApplicationHostContext>();
  // The path is configured and the file is valid, yet the host refuses until the preferences are
  // installed on it.
  EXPECT_EQ(qorvApplicationHostSaveGraphicsQualityV1(host.get(), 3), -1) << "before the desktop configured it";
  installDesktopGraphicsPreferences(host.get());
  // Set by hand, since no renderer runs here; the record must carry both values through unchanged.
  host->graphics_active_tier = 1;
  host->graphics_fallback_mask = 0x10;
  namespace wr = qorv_entry_abi::window_records;
  std::array<std::uint8_t, qorv_entry_abi::window_services::kGraphicsSettingsBytes> record{};
  ASSERT_EQ(qorvApplicationHostReadGraphicsSettingsV1(host.get(), record.data()), 0u);
  wr::GraphicsSettingsRecord read = wr::decode_graphics_settings(record);
  // The file's word balanced is read as quality 2, the same as medium.
  EXPECT_EQ(read.requested_quality, 2u);
  EXPECT_EQ(read.active_tier, 1u);
  EXPECT_EQ(read.locked, 0u);
  EXPECT_EQ(read.fallback_mask, 0x10u);

  testing::internal::CaptureStdout();
  // The service answers 1 for a save, 2 when the file already holds that quality and 3 when the
  // environment locks it.
  EXPECT_EQ(qorvApplicationHostSaveGraphicsQualityV1(host.get(), 4), 1);
  EXPECT_EQ(qorvApplicationHostSaveGraphicsQualityV1(host.get(), 4), 2);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_text(path), "schema=2\ngraphics_quality=ultra\ncamera_view=chase\n");
  environment.set("QORV_RENDER_QUALITY", "low");
  EXPECT_EQ(qorvApplicationHostSaveGraphicsQualityV1(host.get(), 2), 3);
  ASSERT_EQ(qorvApplicationHostReadGraphicsSettingsV1(host.get(), record.data()), 0u);
  read = wr::decode_graphics_settings(record);
  // The file still says ultra, so 1 can only come from the variable.
  EXPECT_EQ(read.requested_quality, 1u);
  EXPECT_EQ(read.locked, 1u);
  installDesktopGraphicsPreferences(nullptr);
}

}  // namespace

}  // namespace graphics_preferences_test
