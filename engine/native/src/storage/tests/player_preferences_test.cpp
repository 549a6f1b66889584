// The player-settings file: the reading rules as rows, writes on real files
// (sorted rewrite, unchanged values, modes, invalid and unreadable files, a
// link at the temporary name) and writes killed at random moments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qorv_native/player_preferences.h"
#include "qorv_testing/crash_harness.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"

namespace player_preferences_test {
namespace {

namespace pref = qorv_native::preferences;
using qorv_testing::read_text;
using qorv_testing::write_text;

// Builds keys from "key-100" upwards with values from "value 0". With three digits the order as
// text is also the order by number; entries(96) ends with "key-195=value 95".
std::string entries(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "key-" + std::to_string(100 + i) + "=value " + std::to_string(i) + "\n";
  return text;
}

struct ReadRow {
  const char* name;
  std::string contents;
  bool valid;
  // No value means the key is not shown at all, which is different from an empty string, a valid
  // value.
  std::optional<std::string> alpha;  // the value of "alpha"
};

TEST(PlayerSettingsReading, Rules) {
  // The schema line does not count towards the limit: alpha and 95 others make 96. The NUL row
  // gives its length of 20 because a string built from the bare literal would stop at the NUL and
  // leave the valid line "alpha=o". Where a row is invalid, alpha is expected to be missing even
  // if its own line is well formed.
  const ReadRow rows[] = {
      {"schema only", "schema=1\n", true, std::nullopt},
      {"no schema line", "alpha=one\n", false, std::nullopt},
      {"entries before the schema line", "alpha=one\nschema=1\n", true, "one"},
      {"a second schema line is an entry", "schema=1\nalpha=one\nschema=1\n", true, "one"},
      {"spaces around '='", "schema=1\nalpha = one\n", false, std::nullopt},
      {"a line without '='", "schema=1\nalpha=one\nbare\n", false, std::nullopt},
      {"a repeated key", "schema=1\nalpha=one\nalpha=two\n", false, std::nullopt},
      {"96 entries", "schema=1\nalpha=one\n" + entries(95), true, "one"},
      {"97 entries", "schema=1\nalpha=one\n" + entries(96), false, std::nullopt},
      {"windows line ends", "schema=1\r\nalpha=one\r\n", true, "one"},
      {"comments, blank lines, no final feed", "# settings\n\nschema=1\n#alpha=no\nalpha=one", true, "one"},
      {"an upper-case key", "schema=1\nAlpha=one\n", false, std::nullopt},
      {"an empty key", "schema=1\n=one\n", false, std::nullopt},
      {"an empty value", "schema=1\nalpha=\n", true, ""},
      {"a value holding '='", "schema=1\nalpha=a=b\n", true, "a=b"},
      {"a 63-byte key", "schema=1\nalpha=one\n" + std::string(63, 'k') + "=x\n", true, "one"},
      {"a 64-byte key", "schema=1\nalpha=one\n" + std::string(64, 'k') + "=x\n", false, std::nullopt},
      {"a 2,047-byte value", "schema=1\nalpha=" + std::string(2047, 'v') + "\n", true, std::string(2047, 'v')},
      {"a 2,048-byte value", "schema=1\nalpha=" + std::string(2048, 'v') + "\n", false, std::nullopt},
      {"a tab in a value", "schema=1\nalpha=o\tne\n", false, std::nullopt},
      {"DEL in a value", "schema=1\nalpha=o\x7fne\n", false, std::nullopt},
      {"a NUL in a value", std::string("schema=1\nalpha=o\0ne\n", 20), false, std::nullopt},
      {"a comment longer than a read continues as a line", "schema=1\n#" + std::string(3000, 'c') + "\n", false,
       std::nullopt},
      {"a schema line with a trailing blank", "schema=1 \nalpha=one\n", false, std::nullopt},
      {"a lone carriage return line", "schema=1\n\r\nalpha=one\n", true, "one"},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto document = std::make_unique<pref::Document>();
    pref::parse_document(row.contents, *document);
    EXPECT_EQ(document->valid, row.valid);
    // The same through a real file and the get operation.
    qorv_testing::ScratchDirectory dir;
    write_text(dir / "player-settings.ini", row.contents);
    const char* value = playerPreferencesGet((dir / "player-settings.ini").c_str(), "alpha");
    // A null answer becomes no value and an empty string stays one, so the "an empty value" row is
    // told apart from a missing key.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, row.alpha);
  }
  const auto second_schema = std::make_unique<pref::Document>();
  pref::parse_document("schema=1\nschema=1\n", *second_schema);
  // The first schema line is taken as the header, and only the second is stored, under the key
  // "schema".
  ASSERT_EQ(second_schema->count, 1u);
  EXPECT_STREQ(second_schema->entries[0].key, "schema");
  EXPECT_STREQ(second_schema->entries[0].value, "1");
}

class PlayerSettings : public ::testing::Test {
 protected:
  // The "Vortanis" directory does not exist when a test starts, so the first successful set has to
  // create it.
  std::string path() const { return dir / "Vortanis/player-settings.ini"; }
  int set(const char* key, const char* value) { return playerPreferencesSet(path().c_str(), key, value); }
  std::optional<std::string> get(const char* key) {
    // The value is copied into a string at once, so a test can keep it across later calls whatever
    // they do to the returned pointer.
    const char* v = playerPreferencesGet(path().c_str(), key);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  // gtest builds a new fixture object for each test, so no settings carry over from one test to
  // the next.
  qorv_testing::ScratchDirectory dir;
};

TEST_F(PlayerSettings, WritesSortedWithTheSchemaFirstAndOwnerOnlyModes) {
  EXPECT_EQ(get("alpha"), std::nullopt) << "an absent file is an empty document";
  // The keys are set out of alphabetical order, so the sorted file below cannot be mere insertion
  // order. The second set of alpha must replace its line, as a repeated key would make the file
  // invalid.
  EXPECT_EQ(set("zulu", "last"), pref::kWritten);
  EXPECT_EQ(set("alpha", "first"), pref::kWritten);
  EXPECT_EQ(set("mike", "mid dle"), pref::kWritten);
  EXPECT_EQ(set("alpha", "changed"), pref::kWritten);
  EXPECT_EQ(read_text(path()), "schema=1\nalpha=changed\nmike=mid dle\nzulu=last\n");
  EXPECT_EQ(get("mike"), "mid dle");
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits as well, so none of them
  // may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "Vortanis").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "parent directories are made owner-only";
  // The temporary name carries the process id, and set runs in this process, so the test can work
  // out the name and check that it is gone.
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp." + std::to_string(::getpid())));
}

TEST_F(PlayerSettings, SettingTheSameValueKeepsTheFileAndItsTime) {
  ASSERT_EQ(set("alpha", "one"), pref::kWritten);
  // The first element is the access time and the second the modification time. A moment far in the
  // past makes a rewrite visible however coarse the file system's clock is.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), old_times, 0), 0);
  EXPECT_EQ(set("alpha", "one"), pref::kUnchanged);
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // The counterpart of the check above: a changed value does move the time, so an unmoved time
  // really means no rewrite.
  EXPECT_EQ(set("alpha", "two"), pref::kWritten);
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(PlayerSettings, RefusedWrites) {
  EXPECT_EQ(playerPreferencesSet("", "alpha", "one"), pref::kNoPath);
  EXPECT_EQ(set("Alpha", "one"), pref::kFailed);
  EXPECT_EQ(set("", "one"), pref::kFailed);
  // The writer keeps the reader's limits of 63 bytes for a key and 2,047 for a value. If it let
  // more through, it would produce a file that the next read treats as invalid.
  EXPECT_EQ(set(std::string(64, 'k').c_str(), "one"), pref::kFailed);
  EXPECT_EQ(set("alpha", nullptr), pref::kFailed);
  EXPECT_EQ(set("alpha", "line\nfeed"), pref::kFailed);
  EXPECT_EQ(set("alpha", std::string(2048, 'v').c_str()), pref::kFailed);
  EXPECT_EQ(set("alpha", std::string(2047, 'v').c_str()), pref::kWritten);
  // The length is 1,101 bytes whatever the scratch directory is called: with a 30-byte directory
  // it is 30 + 1 + 1,070. The subtraction is unsigned, so the directory must be shorter than 1,100
  // bytes.
  const std::string deep = dir.path().string() + "/" + std::string(1100 - dir.path().string().size(), 'd');
  EXPECT_EQ(playerPreferencesSet(deep.c_str(), "alpha", "one"), pref::kFailed) << "a path beyond 1,023 bytes";
  // A full document takes no new key but still changes an existing one.
  write_text(path(), "schema=1\n" + entries(96));
  EXPECT_EQ(set("alpha", "one"), pref::kFailed);
  EXPECT_EQ(set("key-100", "replaced"), pref::kWritten);
  EXPECT_EQ(get("key-100"), "replaced");
  // The last of the 96 entries, untouched by the change to the first.
  EXPECT_EQ(get("key-195"), "value 95");
}

TEST_F(PlayerSettings, AnInvalidFileIsSetAsideBeforeItIsReplaced) {
  std::filesystem::create_directories(dir.path() / "Vortanis");
  // The spaces around '=' in the third line make the whole document invalid, so volume=7 is hidden
  // as well although it comes earlier and is well formed.
  const std::string broken = "schema=1\nvolume=7\nkey = spaced\nname=pilot\n";
  write_text(path(), broken);
  EXPECT_EQ(get("volume"), std::nullopt) << "an invalid document shows no entries";
  EXPECT_EQ(set("alpha", "one"), pref::kWritten);
  // Nothing is salvaged from the broken file: volume and name are gone, and the new document holds
  // only the key just set.
  EXPECT_EQ(read_text(path()), "schema=1\nalpha=one\n");
  EXPECT_EQ(read_text(path() + ".invalid"), broken) << "the old bytes are kept beside the file";
  write_text(path(), "no schema\n");
  EXPECT_EQ(set("alpha", "two"), pref::kWritten);
  EXPECT_EQ(read_text(path() + ".invalid"), broken) << "an earlier copy is never overwritten";
  // When ".invalid" is taken, the next copy gets a number, starting at 2.
  EXPECT_EQ(read_text(path() + ".invalid.2"), "no schema\n");
}

TEST_F(PlayerSettings, AnExistingFileThatCannotBeReadIsNeverReplaced) {
  std::filesystem::create_directories(dir.path() / "Vortanis");
  // A named pipe and a socket stand at the settings path: neither can be read
  // as a regular file, and renaming over them would succeed.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // this call must return without waiting for one.
  EXPECT_EQ(get("alpha"), std::nullopt);
  EXPECT_EQ(set("alpha", "one"), pref::kFailed);
  EXPECT_TRUE(std::filesystem::is_fifo(path()));
  // The name has to be free, because bind fails on a path that already exists.
  std::filesystem::remove(path());
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A socket address holds only a short path (108 bytes on Linux), so the scratch path must fit
  // with its terminating NUL before it is copied.
  ASSERT_LT(path().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path().c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(set("alpha", "one"), pref::kFailed);
  EXPECT_TRUE(std::filesystem::is_socket(path()));
  ::close(s);
  // Closing a bound socket leaves its name in the file system, so it is removed separately before
  // the directory takes its place.
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  EXPECT_EQ(set("alpha", "one"), pref::kFailed);
  EXPECT_TRUE(std::filesystem::is_directory(path()));
}

TEST_F(PlayerSettings, ALinkAtTheTemporaryNameIsNotFollowed) {
  ASSERT_EQ(set("alpha", "one"), pref::kWritten);
  const std::string victim = dir / "victim.txt";
  write_text(victim, "untouched");
  const std::string temporary = path() + ".tmp." + std::to_string(::getpid());
  // The link waits at the very name that the next set will use. Opening it in the ordinary way
  // would write the settings into victim.txt.
  std::filesystem::create_symlink(victim, temporary);
  EXPECT_EQ(set("alpha", "two"), pref::kWritten);
  EXPECT_EQ(read_text(victim), "untouched");
  EXPECT_EQ(get("alpha"), "two");
  // symlink_status looks at the name itself. A plain status would follow a link that had been
  // renamed into place and report the regular file behind it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path())));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
  // A stale regular file of that name is replaced as well.
  write_text(temporary, "stale");
  EXPECT_EQ(set("alpha", "three"), pref::kWritten);
  EXPECT_EQ(get("alpha"), "three");
}

TEST_F(PlayerSettings, WritesKilledAtRandomMomentsLeaveAWholeFile) {
  std::string others;
  // Twenty entries, entry-10 to entry-29, which no write changes, so a lost or cut line can be
  // noticed.
  for (int i = 0; i < 20; ++i) others += "entry-" + std::to_string(10 + i) + "=kept " + std::to_string(i) + "\n";
  std::filesystem::create_directories(dir.path() / "Vortanis");
  write_text(path(), "schema=1\nalpha=one\n" + others);
  const std::string target = path();
  const int killed = qorv_testing::run_crash_rounds(
      200, 0x5e77, std::chrono::microseconds(4000),
      [&](int round) {
        // The loop has no end, so a round stops only when it is killed. The value alternates
        // because setting the same one again would answer kUnchanged and write nothing.
        for (long i = round;; ++i) playerPreferencesSet(target.c_str(), "alpha", i % 2 == 0 ? "two" : "one");
      },
      [&](const qorv_testing::CrashRound& round) {
        SCOPED_TRACE(round.round);
        const auto document = std::make_unique<pref::Document>();
        pref::load_document(*document, target.c_str());
        ASSERT_TRUE(document->valid) << "the file always parses";
        // Alpha and the 20 fixed entries. A file cut at the end of a line would still parse, so
        // validity alone would not show the loss.
        ASSERT_EQ(document->count, 21u);
        const std::string alpha = playerPreferencesGet(target.c_str(), "alpha");
        EXPECT_TRUE(alpha == "one" || alpha == "two") << alpha;
        for (int i = 0; i < 20; ++i) {
          const char* v = playerPreferencesGet(target.c_str(), ("entry-" + std::to_string(10 + i)).c_str());
          // Checked first, because building a string from a null pointer is undefined.
          ASSERT_NE(v, nullptr);
          EXPECT_EQ(std::string(v), "kept " + std::to_string(i));
        }
      });
  EXPECT_EQ(killed, 200);
  // The set operation puts an unreadable document aside under this name, so the missing copy also
  // speaks for files that were replaced before a round's check could see them.
  EXPECT_FALSE(std::filesystem::exists(target + ".invalid")) << "no write ever left an invalid file";
}

}  // namespace

}  // namespace player_preferences_test
