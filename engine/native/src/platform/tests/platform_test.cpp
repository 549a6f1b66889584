// The window policy the environment chooses, the clipboard's text rule, the
// environment switch rule and the platform activity's lines, without a
// window system.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

#include "qorv_native/clipboard.h"
#include "qorv_native/environment_flag.h"
#include "qorv_native/platform_activity.h"
#include "qorv_native/platform_thread.h"
#include "qorv_native/window.h"
#include "qorv_testing/environment.h"

namespace platform_test {
namespace {

using namespace qorv_native;

// Every variable the window policy reads, unset for one test.
class WindowEnvironment {
 public:
  // Clearing the variables first keeps settings in the shell that runs the tests from changing the
  // results.
  WindowEnvironment() {
    for (const char* name :
         {"TESSIVAR_HIDE_WINDOW", "TESSIVAR_DISABLE_RETINA", "TESSIVAR_NO_FOCUS", "TESSIVAR_WINDOW_WIDTH",
          "TESSIVAR_WINDOW_HEIGHT", "QORV_WINDOW_WIDTH", "QORV_WINDOW_HEIGHT", "QORV_FULLSCREEN", "QORV_WINDOW_TITLE",
          "TESSIVAR_EXACT_WINDOW_SIZE", "TESSIVAR_CANDIDATE"}) {
      environment_.unset(name);
    }
  }
  void set(const char* name, const char* value) { environment_.set(name, value); }

 private:
  qorv_testing::ScopedEnvironment environment_;
};

// Drives windowDimensionFromText through readWindowPolicy, where 1920 is the width left when no
// variable gives a usable one.
TEST(WindowPolicy, SizesCountOnlyFromOneTo8192) {
  struct Row {
    const char* harness;
    const char* qorv;
    int width;
  };
  // A null means the variable stays unset. The rows with both values check the precedence: a valid
  // QORV width replaces the harness width, and "0" leaves 640 standing. The twenty nines would
  // overflow a long if the digits were all summed before the limit was checked.
  const Row rows[] = {
      {nullptr, nullptr, 1920},
      {nullptr, "0", 1920},
      {nullptr, "9000", 1920},
      {nullptr, "wide", 1920},
      {nullptr, "1280px", 1280},
      {nullptr, "8192", 8192},
      {nullptr, "", 1920},
      {"640", nullptr, 640},
      {"640", "0", 640},
      {"640", "1024", 1024},
      {"99999999999999999999", nullptr, 1920},
      {nullptr, "-5", 1920},
      {nullptr, " 800", 1920},
  };
  for (const Row& r : rows) {
    // Built anew for each row, so a width set by one row cannot reach the next.
    WindowEnvironment environment;
    if (r.harness != nullptr) environment.set("TESSIVAR_WINDOW_WIDTH", r.harness);
    if (r.qorv != nullptr) environment.set("QORV_WINDOW_WIDTH", r.qorv);
    EXPECT_EQ(readWindowPolicy("Game").width, r.width)
        << (r.harness ? r.harness : "-") << " / " << (r.qorv ? r.qorv : "-");
  }
  // The height goes through the same parser, so one row is enough to show that it reads its own
  // variable.
  WindowEnvironment environment;
  environment.set("TESSIVAR_WINDOW_HEIGHT", "360");
  EXPECT_EQ(readWindowPolicy("Game").height, 360);
}

TEST(WindowPolicy, FullscreenHiddenAndTitle) {
  {
    WindowEnvironment environment;
    environment.set("QORV_FULLSCREEN", "false");
    EXPECT_FALSE(readWindowPolicy("Game").fullscreen);
  }
  {
    WindowEnvironment environment;
    environment.set("QORV_FULLSCREEN", "1");
    EXPECT_TRUE(readWindowPolicy("Game").fullscreen);
    // QORV_FULLSCREEN is still "1" here, so the policy read below has both switches on and shows
    // which one wins.
    environment.set("TESSIVAR_HIDE_WINDOW", "1");
    environment.set("QORV_WINDOW_WIDTH", "800");
    const WindowPolicy hidden = readWindowPolicy("Game");
    EXPECT_TRUE(hidden.hidden);
    EXPECT_FALSE(hidden.fullscreen) << "a hidden window ignores fullscreen";
    // Hiding the window drops fullscreen but not the requested size.
    EXPECT_EQ(hidden.width, 800);
    EXPECT_FALSE(hidden.exactSize);
    // Any text outside the off values turns a switch on, "yes" included.
    environment.set("TESSIVAR_EXACT_WINDOW_SIZE", "yes");
    EXPECT_TRUE(readWindowPolicy("Game").exactSize);
  }
  {
    WindowEnvironment environment;
    environment.set("TESSIVAR_EXACT_WINDOW_SIZE", "1");
    // The variable is on, but TESSIVAR_HIDE_WINDOW is unset, so the policy ignores it.
    EXPECT_FALSE(readWindowPolicy("Game").exactSize) << "only for a hidden window";
    EXPECT_EQ(readWindowPolicy("Vortanis").title, "Vortanis");
    // Set but empty must behave like unset, leaving the display name in use.
    environment.set("QORV_WINDOW_TITLE", "");
    EXPECT_EQ(readWindowPolicy("Vortanis").title, "Vortanis");
    EXPECT_EQ(readWindowPolicy("").title, "Application");
    EXPECT_EQ(readWindowPolicy(nullptr).title, "Application");
    environment.set("QORV_WINDOW_TITLE", "Ship Yard");
    EXPECT_EQ(readWindowPolicy("Vortanis").title, "Ship Yard");
  }
}

TEST(Clipboard, TextRule) {
  struct Row {
    std::string text;
    bool valid;
  };
  // The limit counts bytes, not characters: 4094 letters and a two-byte character make 4096 and
  // pass, while 4095 and the same character make 4097 and fail. The valid mixed row holds
  // sequences of two, three and four bytes.
  const Row rows[] = {
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {"", false},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", true},
      {"\xC0\x80", false},          // overlong NUL
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"ab\xE2\x82", false},        // truncated
      {std::string(4094, 'a') + "\xC3\xA9", true},
      {std::string(4095, 'a') + "\xC3\xA9", false},
  };
  // The failure message gives the length, since some rows are not valid UTF-8 and others run to
  // thousands of bytes.
  for (const Row& r : rows) EXPECT_EQ(validateClipboardTextUtf8(r.text.c_str()), r.valid) << r.text.size();
  EXPECT_FALSE(validateClipboardTextUtf8(nullptr));
}

// With no window bound, a read gives null and a write reports false, so callers have to handle
// both.
TEST(Clipboard, WithoutAWindowNothingIsReadOrWritten) {
  releaseWindowBindings(nullptr);
  EXPECT_EQ(getClipboardText(), nullptr);
  EXPECT_FALSE(setClipboardText("text"));
}

TEST(EnvironmentFlag, OnUnlessEmptyZeroOrFalse) {
  struct Row {
    const char* value;
    bool on;
  };
  // "False" and "no" are on because the comparison is exact and knows only the two spellings of
  // false in the table.
  const Row rows[] = {{nullptr, false}, {"", false},     {"0", false}, {"false", false},
                      {"FALSE", false}, {"False", true}, {"1", true},  {"no", true}};
  for (const Row& r : rows) EXPECT_EQ(environmentValueEnabled(r.value), r.on) << (r.value ? r.value : "(unset)");
  qorv_testing::ScopedEnvironment environment;
  environment.set("QORV_TEST_SWITCH", "1");
  EXPECT_TRUE(environmentFlagEnabled("QORV_TEST_SWITCH"));
  EXPECT_TRUE(environmentValueEquals("QORV_TEST_SWITCH", "1"));
  // Once the variable is unset, getenv returns null, which both functions must turn into false
  // before comparing any text.
  environment.unset("QORV_TEST_SWITCH");
  EXPECT_FALSE(environmentFlagEnabled("QORV_TEST_SWITCH"));
  EXPECT_FALSE(environmentValueEquals("QORV_TEST_SWITCH", "1"));
}

// Both conditions are needed, so the first two runs each leave one out and expect silence; the
// third meets both and expects the full set of lines.
TEST(PlatformActivity, OnlyAPacedHarnessRunPrintsItsLines) {
  qorv_testing::ScopedEnvironment environment;
  PlatformActivity activity;
  environment.set("TESSIVAR_CANDIDATE", "1");
  testing::internal::CaptureStdout();
  platformActivityBeginRealtime(&activity, false);
  // Ending an activity that never began must print nothing either.
  platformActivityEnd(&activity);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "pacing off";
  environment.unset("TESSIVAR_CANDIDATE");
  testing::internal::CaptureStdout();
  platformActivityBeginRealtime(&activity, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "not a harness run";
  environment.set("TESSIVAR_CANDIDATE", "true");
  testing::internal::CaptureStdout();
  platformActivityBeginRealtime(&activity, true);
  platformActivityEnd(&activity);
  // The second end checks that the first one cleared the record; otherwise the restored lines
  // would appear twice in the captured text.
  platformActivityEnd(&activity);
  // The closing lines come in reverse order of the opening ones: the thread line first, then the
  // process line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[process-activity] appNap=prevented scope=tessivar-candidate idleSystemSleep=prevented "
            "idleDisplaySleep=prevented timerPrecision=latency-critical\n"
            "[thread-scheduling] qos=user-interactive scope=tessivar-candidate\n"
            "[thread-scheduling] qos=restored scope=tessivar-candidate\n"
            "[process-activity] appNap=restored scope=tessivar-candidate idleSystemSleep=restored "
            "idleDisplaySleep=restored timerPrecision=restored\n");
  // Null is answered before GLFW is asked, so this works without an initialized window system.
  EXPECT_FALSE(qorvMacOSWindowHasInputFocus(nullptr));
  EXPECT_TRUE(qorvConfigureHiddenMacOSApplicationPresentation());
}

// The system keeps 15 bytes of a thread's name: a longer one is cut, not
// refused.
TEST(PlatformThread, LongNamesAreCutForTheSystem) {
  std::string seen;
  bool named = false;
  // The naming runs on a worker because nameCurrentThread renames its caller, which would
  // otherwise be the test runner's own thread.
  std::thread worker([&] {
    named = qorv_native::nameCurrentThread("qorv-frame-publication");
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  // Joining comes before the checks because the worker writes named and seen by reference; reading
  // them earlier would be a data race.
  worker.join();
  EXPECT_TRUE(named);
  // The first 15 characters of the name given above; the sixteenth byte of the system's limit
  // holds the terminating NUL.
  EXPECT_EQ(seen, "qorv-frame-publ");
  EXPECT_FALSE(qorv_native::nameCurrentThread(nullptr));
}

}  // namespace

}  // namespace platform_test
