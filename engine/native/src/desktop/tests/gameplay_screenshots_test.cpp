// Screenshot names and folders on the real file system, the key's press
// edge, the published-file test, the confirmation and the card appended to
// an interface snapshot (each command checked as the interface renderer
// checks it).
#include "qorv_native/gameplay_screenshots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "qorv_native/application_frame.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_testing/environment.h"

namespace gameplay_screenshots_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_native;

// Nineteen characters, the one shape the path functions accept in these tests: digits split by
// hyphens, with an underscore between date and time. A colon or a missing digit makes the name
// refused, as the table in the first test shows.
constexpr const char* kTime = "2026-01-31_23-59-58";

// Turns the call's yes or no and its output buffer into one string, so that a table can list
// expected names and refusals in the same column. The bytes argument is the room offered,
// terminator included.
std::string compose(const std::string& folder, const std::string& prefix, const char* time, std::uint32_t number,
                    std::size_t bytes = 1024) {
  // Filled with 'x' rather than zeros, so the buffer holds no terminator of its own: one that the
  // composer forgot to write would not be hidden by a zero already there.
  std::vector<char> out(bytes, 'x');
  if (!gameplayScreenshotComposePath(out.data(), out.size(), folder.c_str(), prefix.c_str(), time, number)) {
    return "<refused>";
  }
  return out.data();
}

TEST(GameplayScreenshotPath, NamesJoinFolderPrefixTimeAndNumber) {
  struct Case {
    const char* name;
    std::string folder;
    const char* time;
    std::uint32_t number;
    std::string expected;
  };
  // A separator is added only when the folder does not already end in a slash or backslash. The
  // number is padded to at least three digits and never cut: 1 gives 001, 1000 stays 1000. Zero is
  // refused, so numbering starts at 1.
  const Case cases[] = {
      {"plain folder", "/shots", kTime, 1, "/shots/App-2026-01-31_23-59-58-001.bmp"},
      {"folder ending in a slash", "/shots/", kTime, 1, "/shots/App-2026-01-31_23-59-58-001.bmp"},
      {"folder ending in a backslash", "C:\\shots\\", kTime, 7, "C:\\shots\\App-2026-01-31_23-59-58-007.bmp"},
      {"the thousandth", "/shots", kTime, 1000, "/shots/App-2026-01-31_23-59-58-1000.bmp"},
      {"the largest number", "/shots", kTime, 4294967295u, "/shots/App-2026-01-31_23-59-58-4294967295.bmp"},
      {"number 0", "/shots", kTime, 0, "<refused>"},
      {"time of 18 characters", "/shots", "2026-01-31_23-59-5", 1, "<refused>"},
      {"time with a colon", "/shots", "2026-01-31_23:59:58", 1, "<refused>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose(c.folder, "App", c.time, c.number), c.expected) << c.name;
  }
  // The name must fit with its terminator.
  const std::string whole = "/s/App-2026-01-31_23-59-58-001.bmp";
  // The name has 34 characters: 3 for the folder and slash, 4 for the prefix and hyphen, 19 for
  // the time, 4 for the number and 4 for the extension. A buffer of 35 bytes is therefore enough
  // and one of 34 is not.
  EXPECT_EQ(compose("/s", "App", kTime, 1, whole.size() + 1), whole);
  EXPECT_EQ(compose("/s", "App", kTime, 1, whole.size()), "<refused>");
}

TEST(GameplayScreenshotPath, PreparingMakesTheFolderAndConsumesANumberOnlyOnSuccess) {
  qorv_testing::ScratchDirectory scratch;
  const std::string folder = scratch / "Pictures/Vortanis/Screenshots";
  GameplayScreenshotState state;
  gameplayScreenshotInitialize(&state);
  char path[1024];
  // Both the folder and its two parents are missing at this point, so the call has to create the
  // whole chain.
  ASSERT_TRUE(gameplayScreenshotPreparePath(&state, folder.c_str(), "QORV", path, sizeof path));
  EXPECT_TRUE(fs::is_directory(folder));
  const std::string first = path;
  // The time comes from the clock and cannot be compared exactly. The test pins the total length,
  // the start and the end instead, which leaves 19 characters for the time.
  ASSERT_EQ(first.size(), folder.size() + std::strlen("/QORV-") + 19 + std::strlen("-001.bmp")) << first;
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test.
  EXPECT_EQ(first.rfind(folder + "/QORV-", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 8), "-001.bmp");
  EXPECT_EQ(state.nextNumber, 2u);
  // The same folder with a trailing slash continues the same numbering, and the join must not
  // double the slash.
  ASSERT_TRUE(gameplayScreenshotPreparePath(&state, (folder + "/").c_str(), "QORV", path, sizeof path));
  EXPECT_EQ(std::string(path).substr(std::strlen(path) - 8), "-002.bmp");
  EXPECT_EQ(std::string(path).find("//"), std::string::npos) << path;

  // Refusals leave the number as it was.
  struct Refusal {
    const char* name;
    std::string folder;
    std::string prefix;
  };
  // The temporary stream is closed at the end of this statement, so the file exists on disk before
  // the refusals that run into it.
  std::ofstream(scratch / "a-file") << "x";
  const Refusal refusals[] = {
      {"prefix with a colon", folder, "QO:RV"},
      {"prefix with a slash", folder, "QO/RV"},
      {"prefix with a backslash", folder, "QO\\RV"},
      {"empty prefix", folder, ""},
      {"prefix with a control byte", folder, "QO\tRV"},
      {"prefix with DEL", folder, "QO\x7fRV"},
      {"empty folder", "", "QORV"},
      {"folder with a newline", folder + "\nx", "QORV"},
      {"folder of 4,096 bytes", "/" + std::string(4095, 'f'), "QORV"},
      {"a file where a folder goes", scratch / "a-file/below", "QORV"},
      {"the folder itself a file", scratch / "a-file", "QORV"},
  };
  // Two successes have moved the number from 1 to 3. All refusals share that one state, so a
  // single one that consumed a number would also fail the rows after it.
  for (const Refusal& r : refusals) {
    EXPECT_FALSE(gameplayScreenshotPreparePath(&state, r.folder.c_str(), r.prefix.c_str(), path, sizeof path))
        << r.name;
    EXPECT_EQ(state.nextNumber, 3u) << r.name;
  }
  // Twenty bytes cannot hold even the part after the folder, which takes 33 characters. The folder
  // is valid and exists, so only the room is at fault, and the number must still stay at 3.
  EXPECT_FALSE(gameplayScreenshotPreparePath(&state, folder.c_str(), "QORV", path, 20)) << "a name that does not fit";
  EXPECT_EQ(state.nextNumber, 3u);
  EXPECT_FALSE(gameplayScreenshotPreparePath(nullptr, folder.c_str(), "QORV", path, sizeof path));
  EXPECT_FALSE(gameplayScreenshotPreparePath(&state, nullptr, "QORV", path, sizeof path));
  EXPECT_FALSE(gameplayScreenshotPreparePath(&state, folder.c_str(), nullptr, path, sizeof path));

  // The thousandth has four digits; after the largest number comes 1.
  state.nextNumber = 1000;
  // Four digits make the tail nine characters long, "-1000.bmp", instead of the eight compared
  // above.
  ASSERT_TRUE(gameplayScreenshotPreparePath(&state, folder.c_str(), "QORV", path, sizeof path));
  EXPECT_EQ(std::string(path).substr(std::strlen(path) - 9), "-1000.bmp");
  state.nextNumber = std::numeric_limits<std::uint32_t>::max();
  // The largest number is itself used. A plain increment would then wrap to 0, which the composer
  // refuses, so the state has to step over it to 1.
  ASSERT_TRUE(gameplayScreenshotPreparePath(&state, folder.c_str(), "QORV", path, sizeof path));
  EXPECT_EQ(state.nextNumber, 1u);
}

TEST(GameplayScreenshotKey, OnlyAPressEdgeCounts) {
  GameplayScreenshotState state;
  gameplayScreenshotInitialize(&state);
  // Held for three frames, released, pressed again.
  const bool down[] = {false, true, true, true, false, true};
  // True only where the key is down and was up at the observation before. Holding it gives one
  // edge, at index 1, and the release at index 4 is what allows the next, at index 5.
  const bool edge[] = {false, true, false, false, false, true};
  // The state remembers the previous observation, so the calls must run in this order, once per
  // entry.
  for (std::size_t i = 0; i < std::size(down); ++i) {
    EXPECT_EQ(gameplayScreenshotObserveKey(&state, down[i]), edge[i]) << "observation " << i;
  }
  EXPECT_FALSE(gameplayScreenshotObserveKey(nullptr, true));
}

TEST(GameplayScreenshotFile, OnlyARegularFileOfAHeadersWorthIsPublished) {
  qorv_testing::ScratchDirectory scratch;
  const std::string short_file = scratch / "short.bmp";
  const std::string whole = scratch / "whole.bmp";
  // One byte less than the 54 that a bitmap's 14-byte file header and 40-byte information header
  // take together. The stream closes with the statement, so the bytes are written before the size
  // is looked at.
  std::ofstream(short_file, std::ios::binary) << std::string(53, 'B');
  // Exactly 54 bytes, all of them 'B'. It is accepted below, so the test for a published file
  // looks at kind and size and does not parse the header.
  std::ofstream(whole, std::ios::binary) << std::string(54, 'B');
  // A folder with a bitmap's name shows that existing under the right name is not enough.
  fs::create_directory(scratch / "folder.bmp");
  EXPECT_FALSE(gameplayScreenshotFileIsPublished(short_file.c_str()));
  EXPECT_TRUE(gameplayScreenshotFileIsPublished(whole.c_str()));
  EXPECT_FALSE(gameplayScreenshotFileIsPublished((scratch / "folder.bmp").c_str()));
  EXPECT_FALSE(gameplayScreenshotFileIsPublished((scratch / "missing.bmp").c_str()));
  EXPECT_FALSE(gameplayScreenshotFileIsPublished(""));
  EXPECT_FALSE(gameplayScreenshotFileIsPublished(nullptr));
}

TEST(GameplayScreenshotFeedback, ConfirmationTakesTheNameAfterTheLastSeparator) {
  GameplayScreenshotFeedback feedback;
  gameplayScreenshotFeedbackInitialize(&feedback);
  // The counter starts at 1 and goes up by one with each accepted confirmation; the refusals
  // further down must not move it.
  EXPECT_EQ(feedback.confirmation, 1u);
  ASSERT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, "/home/p/Pictures/shot-001.bmp", 10.0));
  EXPECT_STREQ(feedback.fileName, "shot-001.bmp");
  // The card lives 4.25 after the time passed in: 10.0 + 4.25 = 14.25.
  EXPECT_DOUBLE_EQ(feedback.expiresAt, 14.25);
  EXPECT_TRUE(feedback.active);
  EXPECT_EQ(feedback.confirmation, 2u);
  // Slashes and backslashes are mixed in one path; whichever separator comes last decides where
  // the name starts.
  ASSERT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, "C:/Users\\p\\shot-002.bmp", 11.0));
  EXPECT_STREQ(feedback.fileName, "shot-002.bmp");
  EXPECT_EQ(feedback.confirmation, 3u);

  // The longest name accepted. With its terminator it takes 128 bytes, and a name one byte longer
  // is refused rather than shortened.
  const std::string name127(127, 'n');
  EXPECT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, ("/p/" + name127).c_str(), 12.0));
  EXPECT_EQ(std::string(feedback.fileName), name127);
  // The control byte stands in a literal of its own because a hex escape takes in all hex digits
  // that follow, and "bad" consists of nothing else. The path ending in a slash is refused because
  // no name is left after it.
  const char* refused[] = {"/p/" "\x01" "bad.bmp", "/p/folder/", "", nullptr};
  for (const char* path : refused) EXPECT_FALSE(gameplayScreenshotFeedbackConfirm(&feedback, path, 12.0));
  EXPECT_FALSE(gameplayScreenshotFeedbackConfirm(&feedback, ("/p/" + name127 + "n").c_str(), 12.0)) << "128 bytes";
  EXPECT_FALSE(gameplayScreenshotFeedbackConfirm(&feedback, "/p/x.bmp", std::numeric_limits<double>::infinity()));
  EXPECT_EQ(std::string(feedback.fileName), name127) << "a refusal keeps the card";
  // Three confirmations were accepted, which takes the counter from 1 to 4.
  EXPECT_EQ(feedback.confirmation, 4u);
}

// An interface snapshot with room for `commands` commands and `text` bytes,
// one logic command already in it.
struct Snapshot {
  // The vectors own the storage and the frame only points into it. Resizing a vector, or copying a
  // Snapshot, would leave a frame that points at the wrong memory.
  std::vector<UiCommand> commands;
  std::vector<char> text;
  ApplicationFrame frame;

  explicit Snapshot(int commandRoom = 64, int textRoom = 1024) : commands(commandRoom), text(textRoom) {
    frame.sceneOpacity = 1.0f;
    frame.uiGeneration = 40;
    // The last three values are the room, the commands in use and the commands required. Both
    // counts start at 1 for the logic command, so commandRoom must be at least 1.
    frame.uiCommands = {commands.data(), commandRoom, 1, 1};
    commands[0].kind = 1;
    commands[0].width = commands[0].height = 4;
    commands[0].clipWidth = commands[0].clipHeight = 4;
    commands[0].opacity = 1.0f;
    frame.uiText = {text.data(), textRoom, 0, 0};
  }
  // Commands refer to their text by offset and length in the shared buffer, so the length has to
  // be passed and no terminator is relied on.
  std::string text_of(std::uint32_t offset, std::uint32_t length) const {
    return std::string(text.data() + offset, length);
  }
};

constexpr const char* kLabel = "Pictures / Vortanis / Screenshots";

// A card confirmed at 100 stays up until 104.25, so the tests that append it at 101 find it
// visible. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value.
GameplayScreenshotFeedback confirmed(double now = 100.0) {
  GameplayScreenshotFeedback feedback;
  gameplayScreenshotFeedbackInitialize(&feedback);
  EXPECT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, "/p/QORV-2026-01-31_23-59-58-001.bmp", now));
  return feedback;
}

TEST(GameplayScreenshotCard, LayoutFollowsTheScaleAndTheFramebuffer) {
  struct Case {
    const char* name;
    int fw, fh, ww, wh;
    bool drawn;
    int x, y, width, height;
  };
  // The scale s is framebuffer size over window size, or 1 without a window size. The card is 432
  // x 118 with a margin of 20, all times s. At 760 wide and s = 2 it would end at 40 + 864 = 904,
  // so it is left out. At 140 high it would end at 138, but the margin below no longer fits.
  const Case cases[] = {
      {"1920 x 1080 at s = 1", 1920, 1080, 1920, 1080, true, 20, 20, 432, 118},
      {"3840 x 2160 in 1920 x 1080 at s = 2", 3840, 2160, 1920, 1080, true, 40, 40, 864, 236},
      {"700 wide at s = 1", 700, 400, 700, 400, true, 20, 20, 432, 118},
      {"760 wide at s = 2", 760, 800, 380, 400, false, 0, 0, 0, 0},
      {"640 x 360", 640, 360, 640, 360, true, 20, 20, 432, 118},
      {"no window size: s = 1", 1920, 1080, 0, 0, true, 20, 20, 432, 118},
      {"too low", 1920, 140, 1920, 140, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Snapshot snapshot;
    GameplayScreenshotFeedback feedback = confirmed();
    // The time stands between the window's width and its height. Swapping them would still
    // compile, since int and double convert to each other. The call succeeds even for a card left
    // out for want of space.
    ASSERT_TRUE(appendGameplayScreenshotFeedback(&feedback, kLabel, &snapshot.frame, c.fw, c.fh, c.ww, 101.0, c.wh))
        << c.name;
    if (!c.drawn) {
      // Only the logic command remains; a card is left out whole, never in part.
      EXPECT_EQ(snapshot.frame.uiCommands.count, 1) << c.name;
      continue;
    }
    ASSERT_EQ(snapshot.frame.uiCommands.count, 1 + kScreenshotCardCommands) << c.name;
    EXPECT_EQ(snapshot.frame.uiCommands.required, 1 + kScreenshotCardCommands) << c.name;
    // Skips the logic command, which must stay first, below the card.
    const UiCommand* card = snapshot.commands.data() + 1;
    EXPECT_EQ(card[0].x, c.x) << c.name;
    EXPECT_EQ(card[0].y, c.y) << c.name;
    EXPECT_EQ(card[0].width, c.width) << c.name;
    EXPECT_EQ(card[0].height, c.height) << c.name;
    for (int i = 0; i < kScreenshotCardCommands; ++i) {
      EXPECT_TRUE(uiRendererCommandIsValid(snapshot.frame, card[i])) << c.name << " command " << i;
      EXPECT_EQ(card[i].clipX, 0);
      EXPECT_EQ(card[i].clipWidth, c.fw) << c.name;
      EXPECT_EQ(card[i].clipHeight, c.fh) << c.name;
    }
  }
}

TEST(GameplayScreenshotCard, CommandsAtScaleTwoCarryTheThumbnailAndTheirTexts) {
  Snapshot snapshot;
  GameplayScreenshotFeedback feedback = confirmed();
  ASSERT_TRUE(appendGameplayScreenshotFeedback(&feedback, kLabel, &snapshot.frame, 3840, 2160, 1920, 101.0, 1080));
  const UiCommand* c = snapshot.commands.data() + 1;
  // Three boxes (ground, outline and accent strip), then the thumbnail, then the three texts. The
  // indices used below depend on this order.
  const std::uint32_t kinds[] = {1, 1, 1, 3, 2, 2, 2};
  for (int i = 0; i < kScreenshotCardCommands; ++i) EXPECT_EQ(c[i].kind, kinds[i]) << i;
  EXPECT_EQ(c[0].color, 0x07131FFFu);
  EXPECT_FLOAT_EQ(c[0].radius, 28.0f);
  EXPECT_FLOAT_EQ(c[0].borderWidth, 0.0f);
  EXPECT_EQ(c[1].color, 0x5DE4C7FFu);
  EXPECT_FLOAT_EQ(c[1].borderWidth, 2.0f);
  // The accent strip inside the corners.
  EXPECT_EQ(c[2].x, 40 + 28);
  EXPECT_EQ(c[2].width, 864 - 56);
  EXPECT_EQ(c[2].height, 6);
  // The thumbnail, 288 x 162, centred in the card's height.
  EXPECT_EQ(snapshot.text_of(c[3].textOffset, c[3].textLength), "host/screenshot-thumbnail");
  EXPECT_EQ(c[3].x, 68);
  // Half of the height left over is 37, so the thumbnail starts at 77.
  EXPECT_EQ(c[3].y, 40 + (236 - 162) / 2);
  EXPECT_EQ(c[3].width, 288);
  EXPECT_EQ(c[3].height, 162);
  EXPECT_FLOAT_EQ(c[3].radius, 16.0f);
  EXPECT_FLOAT_EQ(c[3].imageRect[2], 1.0f);
  EXPECT_FLOAT_EQ(c[3].imageRect[3], 1.0f);
  // The texts beside it.
  const int textX = 40 + 28 + 288 + 32;
  const int textWidth = 864 - 56 - 32 - 288;
  struct Text {
    std::string text;
    int y, height;
    float size, lineHeight, spacing;
    std::uint32_t weight;
  };
  // The rows are offsets from the card's top at 40. They end at 70, 134 and 194 below it, so they
  // neither overlap nor leave the card's height of 236.
  const Text texts[] = {{"SCREENSHOT SAVED", 40 + 34, 36, 22.0f, 32.0f, 1.5f, 750},
                        {"QORV-2026-01-31_23-59-58-001.bmp", 40 + 86, 48, 28.0f, 40.0f, 0.0f, 650},
                        {kLabel, 40 + 150, 44, 21.0f, 30.0f, 0.0f, 500}};
  for (int i = 0; i < 3; ++i) {
    const UiCommand& t = c[4 + i];
    EXPECT_EQ(snapshot.text_of(t.textOffset, t.textLength), texts[i].text);
    EXPECT_EQ(snapshot.text_of(t.fontFamilyOffset, t.fontFamilyLength), "ui");
    EXPECT_EQ(t.x, textX);
    EXPECT_EQ(t.width, textWidth);
    EXPECT_EQ(t.y, texts[i].y) << texts[i].text;
    EXPECT_EQ(t.height, texts[i].height) << texts[i].text;
    EXPECT_FLOAT_EQ(t.fontSize, texts[i].size);
    EXPECT_FLOAT_EQ(t.lineHeight, texts[i].lineHeight);
    EXPECT_FLOAT_EQ(t.letterSpacing, texts[i].spacing);
    EXPECT_EQ(t.weight, texts[i].weight);
    EXPECT_EQ(t.lineLimit, 1u);
    EXPECT_EQ(t.overflowMode, 1u);
  }
}

TEST(GameplayScreenshotCard, TheRevisionChangesOnlyWithWhatTheCardShows) {
  GameplayScreenshotFeedback feedback;
  gameplayScreenshotFeedbackInitialize(&feedback);
  // Each call builds a fresh snapshot but shares the one feedback, so a stamp can persist only
  // through what the feedback remembers. Framebuffer and window have the same size, which keeps
  // the scale at 1.
  const auto stamp = [&](double now, std::uint64_t incoming = 40, int width = 640) {
    Snapshot snapshot;
    snapshot.frame.uiGeneration = incoming;
    EXPECT_TRUE(appendGameplayScreenshotFeedback(&feedback, kLabel, &snapshot.frame, width, 360, width, now, 360));
    return std::make_pair(snapshot.frame.uiGeneration, snapshot.frame.uiCommands.count);
  };
  // No card: nothing appended, one stamp kept while nothing changes.
  const auto idle = stamp(1.0);
  EXPECT_NE(idle.first, 0u);
  EXPECT_EQ(idle.second, 1);
  // Time alone must not change the stamp while there is no card.
  EXPECT_EQ(stamp(2.0), idle);
  const auto other = stamp(2.0, 41);
  EXPECT_NE(other.first, idle.first) << "the snapshot under the card changed";

  ASSERT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, "/p/a.bmp", 3.0));
  const auto shown = stamp(3.0, 41);
  EXPECT_NE(shown.first, other.first);
  EXPECT_EQ(shown.second, 1 + kScreenshotCardCommands);
  // Confirmed at 3.0, the card expires at 7.25, so at 7.0 it is unchanged and keeps its stamp.
  EXPECT_EQ(stamp(7.0, 41), shown) << "still visible, nothing changed";
  const auto resized = stamp(7.0, 41, 700);
  EXPECT_NE(resized.first, shown.first);
  // The moment of expiry itself already counts as expired: at exactly 7.25 the card is gone, and
  // its going needs a new stamp.
  const auto expired = stamp(7.25, 41, 700);
  EXPECT_NE(expired.first, resized.first);
  EXPECT_EQ(expired.second, 1);
  ASSERT_TRUE(gameplayScreenshotFeedbackConfirm(&feedback, "/p/b.bmp", 8.0));
  const auto again = stamp(8.0, 41, 700);
  EXPECT_NE(again.first, expired.first) << "a new confirmation restarts the card";
  EXPECT_EQ(again.second, 1 + kScreenshotCardCommands);
  // The card would be visible until 12.25. Every ordered comparison with NaN is false, so a plain
  // test against the expiry time could leave it up; the call still succeeds, without a card.
  EXPECT_EQ(stamp(std::numeric_limits<double>::quiet_NaN(), 41, 700).second, 1) << "no card at a non-finite time";
}

TEST(GameplayScreenshotCard, AVisibleCardThatDoesNotFitIsRefused) {
  const int label = static_cast<int>(std::strlen(kLabel));
  const int name = static_cast<int>(std::strlen("QORV-2026-01-31_23-59-58-001.bmp"));
  // The 47 bytes are the fixed texts: 25 for the thumbnail's name, 16 for the heading and 2 for
  // the font family in each of the three texts. With a name of 32 and a label of 33 that makes
  // 112.
  const int needed = name + label + 47;
  struct Case {
    const char* name;
    int commandRoom, textRoom, fw;
    bool accepted;
  };
  // The room for commands includes the logic command, so a room of kScreenshotCardCommands is one
  // short. A framebuffer of width 0 is refused despite ample room, unlike one that is merely too
  // small, which is accepted without a card.
  const Case cases[] = {
      {"exactly room", 1 + kScreenshotCardCommands, needed, 640, true},
      {"one command short", kScreenshotCardCommands, needed, 640, false},
      {"one text byte short", 1 + kScreenshotCardCommands, needed - 1, 640, false},
      {"no framebuffer", 64, 1024, 0, false},
  };
  for (const Case& c : cases) {
    Snapshot snapshot(c.commandRoom, c.textRoom);
    GameplayScreenshotFeedback feedback = confirmed();
    EXPECT_EQ(appendGameplayScreenshotFeedback(&feedback, kLabel, &snapshot.frame, c.fw, 360, 640, 101.0, 360),
              c.accepted)
        << c.name;
    if (c.accepted) {
      EXPECT_EQ(snapshot.frame.uiText.count, needed) << c.name;
    }
  }
  // Without a card nothing is needed.
  Snapshot none(1, 0);
  GameplayScreenshotFeedback idle;
  EXPECT_TRUE(appendGameplayScreenshotFeedback(&idle, kLabel, &none.frame, 640, 360, 640, 101.0, 360));
}

}  // namespace
}  // namespace gameplay_screenshots_test
