// Storage layout rules, path normalisation and the workers' life cycle.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/application_storage.h"
#include "qorv_native/native_workers.h"
#include "qorv_testing/environment.h"

namespace native_services_test {
namespace {

namespace st = qorv_native::storage;

// A raw storage record with helpers that address its text fields by byte offset.
struct Record {
  alignas(8) std::array<std::uint8_t, st::kSize> bytes{};
  // Reads up to the first NUL, so it suits only fields that are known to be terminated.
  std::string text(std::size_t field) const { return reinterpret_cast<const char*>(bytes.data() + field); }
  // Writes no NUL of its own. A short value ends properly only because the bytes behind it are
  // already zero, and it leaves the tail of a longer earlier value standing.
  void set(std::size_t field, std::string_view value) {
    std::memcpy(bytes.data() + field, value.data(), value.size());
  }
};

// Gives each test a known home directory, so the expected paths don't depend on the account that
// runs them.
class HomeDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_home("/home/pilot");
    env_.unset("TESSIVAR_CANDIDATE");
  }
  qorv_testing::ScopedEnvironment env_;
};

// Settings, artifacts, recovery and content live below one application directory, while
// screenshots and recordings go to the user's Pictures and Videos folders with the name as a
// subfolder.
TEST_F(HomeDirectory, DefaultsDeriveEveryPathFromHomeAndName) {
  Record r;
  ASSERT_TRUE(qorvApplicationStorageDefaultsV1(r.bytes.data(), "qorv-game"));
  EXPECT_EQ(qorv_entry_abi::bytes::load_u32(r.bytes.data(), 4), st::kSize);
  const std::string app = "/home/pilot/.local/share/qorv-game";
  EXPECT_EQ(r.text(st::kSettingsPath), app + "/settings.ini");
  EXPECT_EQ(r.text(st::kPlayerSettingsPath), app + "/player-settings.ini");
  EXPECT_EQ(r.text(st::kArtifactsRoot), app + "/Artifacts");
  EXPECT_EQ(r.text(st::kRecoveryRoot), app + "/Recovery");
  EXPECT_EQ(r.text(st::kContentRoot), app + "/Content");
  EXPECT_EQ(r.text(st::kScreenshotsRoot), "/home/pilot/Pictures/qorv-game/Screenshots");
  EXPECT_EQ(r.text(st::kRecordingsRoot), "/home/pilot/Videos/qorv-game/Recordings");
  EXPECT_EQ(r.text(st::kScreenshotPrefix), "qorv-game");
  EXPECT_EQ(r.text(st::kScreenshotLabel), "Pictures / qorv-game / Screenshots");
  // Ties the two functions together: what the defaults produce has to pass validation unchanged.
  EXPECT_TRUE(qorvApplicationStorageValidateV1(r.bytes.data()));
}

// A missing home isn't a failure. The call succeeds with empty paths, and the prefix is still set
// because it comes from the name alone.
TEST_F(HomeDirectory, DefaultsWithoutHomeLeaveEveryPathEmpty) {
  env_.unset("HOME");
  Record r;
  ASSERT_TRUE(qorvApplicationStorageDefaultsV1(r.bytes.data(), "qorv-headless"));
  for (const std::size_t field : st::kPathFields) EXPECT_EQ(r.text(field), "");
  EXPECT_EQ(r.text(st::kRecordingPrefix), "qorv-headless");
}

// The name becomes a path component and a file prefix, so separators, a drive colon, control bytes
// and the dot names are refused.
TEST_F(HomeDirectory, DefaultsRefuseBadNamesWithoutTouchingTheRecord) {
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:game", "tab\there"}) {
    Record r;
    // A marker byte in an otherwise zero record: if the function cleared or wrote the record
    // before checking the name, the 7 would be gone.
    r.bytes[100] = 7;
    EXPECT_FALSE(qorvApplicationStorageDefaultsV1(r.bytes.data(), name)) << name;
    EXPECT_EQ(r.bytes[100], 7) << name;
  }
  // Pins the length limit from both sides: 128 characters are refused, and dropping one with
  // substr(1) leaves 127, which pass.
  const std::string long_name(128, 'n');
  Record r;
  EXPECT_FALSE(qorvApplicationStorageDefaultsV1(r.bytes.data(), long_name.c_str()));
  EXPECT_TRUE(qorvApplicationStorageDefaultsV1(r.bytes.data(), long_name.substr(1).c_str()));
}

TEST_F(HomeDirectory, DefaultsFailWhenAPathDoesNotFit) {
  // The home is 4,081 characters, and "/.local/share/qorv-game" adds 23 for 4,104 before any file
  // name. The call has to fail and not cut the path short.
  const std::string home = "/" + std::string(4080, 'h');
  env_.set("HOME", home);
  Record r;
  EXPECT_FALSE(qorvApplicationStorageDefaultsV1(r.bytes.data(), "qorv-game"));
}

TEST(ApplicationStorage, ValidationRules) {
  // The smallest valid record: version 1, the right size and two prefixes, with the paths left
  // empty.
  Record good;
  qorv_entry_abi::bytes::store_u32(good.bytes.data(), 0, 1);
  qorv_entry_abi::bytes::store_u32(good.bytes.data(), 4, st::kSize);
  good.set(st::kScreenshotPrefix, "shot");
  good.set(st::kRecordingPrefix, "clip");
  EXPECT_TRUE(qorvApplicationStorageValidateV1(good.bytes.data())) << "empty paths are unconfigured, not invalid";
  struct Case {
    const char* name;
    void (*change)(Record&);
  };
  // Each change breaks one rule. Overwriting "shot" with "a/b" gives "a/bt", as set adds no NUL,
  // but the slash is there all the same. The unterminated cases fill their field to the last byte,
  // leaving no room for a NUL.
  const Case bad[] = {
      {"size 29191", [](Record& r) { qorv_entry_abi::bytes::store_u32(r.bytes.data(), 4, st::kSize - 1); }},
      {"version 2", [](Record& r) { qorv_entry_abi::bytes::store_u32(r.bytes.data(), 0, 2); }},
      {"unterminated path", [](Record& r) { r.set(st::kContentRoot, std::string(st::kPathBytes, 'p')); }},
      {"control byte in path", [](Record& r) { r.set(st::kRecoveryRoot, "/a\x01"); }},
      {"empty prefix", [](Record& r) { r.bytes[st::kRecordingPrefix] = 0; }},
      {"slash in prefix", [](Record& r) { r.set(st::kScreenshotPrefix, "a/b"); }},
      {"backslash in prefix", [](Record& r) { r.set(st::kRecordingPrefix, "a\\b"); }},
      {"unterminated label", [](Record& r) { r.set(st::kScreenshotLabel, std::string(st::kLabelBytes, 'l')); }},
  };
  for (const Case& c : bad) {
    // A fresh copy per case, so that a refusal can only come from that case's own change.
    Record r = good;
    c.change(r);
    EXPECT_FALSE(qorvApplicationStorageValidateV1(r.bytes.data())) << c.name;
  }
}

TEST(ApplicationStorage, PathCopyNormalises) {
  char out[16];
  struct Case {
    const char* in;
    const char* out;
  };
  // Backslashes turn into slashes and trailing slashes are dropped, so "C:\" ends as "C:". The
  // lone "/" is kept, since stripping it would turn the root into an empty path.
  for (const Case c : {Case{"a\\b\\c", "a/b/c"}, Case{"/root///", "/root"}, Case{"/", "/"}, Case{"", ""},
                       Case{"C:\\", "C:"}, Case{"C:/games/", "C:/games"}}) {
    ASSERT_TRUE(qorvApplicationPathCopy(out, sizeof out, c.in)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  EXPECT_FALSE(qorvApplicationPathCopy(out, sizeof out, "/tab\there"));
  // A refused path leaves an empty string behind, not the result of the previous copy.
  EXPECT_STREQ(out, "");
  // The buffer holds 16 bytes including the NUL: this path has 16 characters and needs 17, while
  // the next has 15 and just fits.
  EXPECT_FALSE(qorvApplicationPathCopy(out, sizeof out, "/sixteen-bytes-x"));
  EXPECT_TRUE(qorvApplicationPathCopy(out, sizeof out, "/fifteen-bytes-"));
  EXPECT_FALSE(qorvApplicationPathCopy(nullptr, 4, "/a"));
  EXPECT_FALSE(qorvApplicationPathCopy(out, 0, "/a"));
}

// Each worker that is created is destroyed again in the test, since the caller owns what the
// create functions return.
TEST(NativeWorkers, StartAndStopTheirThreads) {
  auto* content = qorvApplicationContentCommitWorkerCreate("/srv/content");
  ASSERT_NE(content, nullptr);
  qorvApplicationContentCommitWorkerDestroy(content);
  // A null root still gives a worker, unlike a root that is too long, which gives null.
  auto* unrooted = qorvApplicationContentCommitWorkerCreate(nullptr);
  ASSERT_NE(unrooted, nullptr);
  qorvApplicationContentCommitWorkerDestroy(unrooted);
  // Destroying null must be harmless, so callers can clean up after a failed create without a
  // test.
  qorvApplicationContentCommitWorkerDestroy(nullptr);
  const std::string too_long(4096, 'c');
  EXPECT_EQ(qorvApplicationContentCommitWorkerCreate(too_long.c_str()), nullptr);

  auto* recovery = qorvApplicationRecoveryWorkerCreate("  /srv/recovery \n");
  ASSERT_NE(recovery, nullptr);
  qorvApplicationRecoveryWorkerDestroy(recovery);
  // Raw, this root is 4,099 characters; without the two spaces at either end it is 4,095. That it
  // is accepted shows that the length is measured after trimming.
  const std::string padded = "  /" + std::string(4094, 'r') + "  ";
  auto* fits = qorvApplicationRecoveryWorkerCreate(padded.c_str());
  EXPECT_NE(fits, nullptr);
  qorvApplicationRecoveryWorkerDestroy(fits);
  // One slash and 4,095 letters make 4,096 characters with nothing to trim, one more than the root
  // that fits.
  EXPECT_EQ(qorvApplicationRecoveryWorkerCreate(("/" + std::string(4095, 'r')).c_str()), nullptr);
}

}  // namespace

}  // namespace native_services_test
