/*
 * Checks two separate rules about path strings: which bytes may appear, tried over all 256 byte
 * values, and whether the parts between slashes are real names. Neither rule implies the other:
 * the empty string passes the alphabet check and fails the segment check.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "veva_varu/path_text.h"

namespace path_text_test {
namespace path_text = veva_varu::path_text;

TEST(PathText, AlphabetIsAsciiLettersDigitsAndFourMarks) {
  EXPECT_TRUE(path_text::in_alphabet(""));
  EXPECT_TRUE(path_text::in_alphabet("models/Ship_2-a.glb"));
  EXPECT_TRUE(path_text::in_alphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._/"));
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up turn negative here; they fall in none of the ranges
    // below, so they are expected to be refused either way.
    const char c = static_cast<char>(b);
    const bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '/';
    EXPECT_EQ(path_text::in_alphabet("models/" + std::string(1, c) + ".glb"), expected) << b;
  }
}

// A segment fails when it is empty, "." or ".."; three dots pass, as "a/.../b" shows. Leading,
// trailing and doubled slashes fail because each leaves an empty segment.
TEST(PathText, EverySegmentHoldsSomethingOtherThanDots) {
  struct Row {
    std::string_view path;
    bool sound;
  };
  const Row rows[] = {
      {"ship.glb", true},
      {"models/.runtime.json", true},
      {"a/b/c", true},
      {"a/.../b", true},
      {"..a/b", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"a/..", false},
      {"./a", false},
  };
  for (const Row& row : rows) EXPECT_EQ(path_text::has_sound_segments(row.path), row.sound) << row.path;
}

}  // namespace path_text_test
