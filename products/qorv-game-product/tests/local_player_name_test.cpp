// The local player name: white space, control characters, the cut to 24
// clusters and 96 UTF-16 units, and the cluster boundaries it cuts at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/frontend/local_player_name.h"

namespace local_player_name_test {
namespace {

using qorv_game_product::local_name_grapheme_boundaries;
using qorv_game_product::normalize_local_player_name;
using Offsets = std::vector<std::size_t>;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// These are std::string objects so that the rows can join them to literals with +. Their byte
// lengths, 2 for the accent, 3 for the joiner and 4 for the others, give the offsets expected
// below.
const std::string kAcute = "\xCC\x81";                // U+0301
const std::string kZwj = "\xE2\x80\x8D";              // U+200D
const std::string kFlagA = "\xF0\x9F\x87\xA6";        // U+1F1E6
const std::string kFlagU = "\xF0\x9F\x87\xBA";        // U+1F1FA
const std::string kGrin = "\xF0\x9F\x98\x80";         // U+1F600

TEST(LocalPlayerName, Normalization) {
  struct Row {
    std::string text;
    std::string name;
  };
  // Literals such as "\x01" "B" are split because a hex escape would otherwise take the B as
  // another digit. Both limits apply to whole clusters: 24 clusters of an e with three accents are
  // exactly 96 units, and an e with 95 accents fills the 96 alone, so the x is dropped. An e with
  // 100 accents is one cluster of 101 units, so nothing fits and the fallback name is used.
  const Row rows[] = {
      {"   \t\n", "Operator"},
      {"", "Operator"},
      {"  Red \t  Leader  ", "Red Leader"},
      {"A\x01" "B", "AB"},
      {"\x7f\x01", "Operator"},
      {"\xC2\xA0X\xE3\x80\x80Y", "X Y"},  // no-break and ideographic spaces
      {"A\xC2\x85" "B", "A B"},           // U+0085 is white space before it is a control
      {"A\xC2\x90" "B", "AB"},
      {std::string(30, 'x'), std::string(24, 'x')},
      // The cut never keeps a trailing space.
      {std::string(23, 'a') + " bcdef", std::string(23, 'a')},
      {std::string(22, 'a') + "  b", std::string(22, 'a') + " b"},
      {repeat(kGrin, 30), repeat(kGrin, 24)},
      {repeat("e" + kAcute + kAcute + kAcute, 25), repeat("e" + kAcute + kAcute + kAcute, 24)},
      {"e" + repeat(kAcute, 100), "Operator"},
      {"e" + repeat(kAcute, 95) + "xy", "e" + repeat(kAcute, 95)},
      {"Ab\xff" "cd", "Ab"},
  };
  for (const Row& row : rows) EXPECT_EQ(normalize_local_player_name(row.text), row.name) << row.text;
  // Already normalized names stay as they are.
  for (const Row& row : rows) EXPECT_EQ(normalize_local_player_name(row.name), row.name) << row.name;
}

TEST(LocalPlayerName, GraphemeBoundaries) {
  struct Row {
    const char* what;
    std::string text;
    // Byte offsets into the text, starting with 0 even when it is empty. The last one is the
    // text's length unless the scan stops early at a byte that is not UTF-8.
    Offsets boundaries;
  };
  // Regional indicators pair up from the start of their run, so three of them split at 8 and 12. A
  // zero width joiner binds what follows it, even a plain letter: 1 + 3 + 1 bytes make one cluster
  // ending at 5.
  const Row rows[] = {
      {"empty", "", {0}},
      {"letters", "ab", {0, 1, 2}},
      {"CR LF", "a\r\nb", {0, 1, 3, 4}},
      {"LF CR", "\n\r", {0, 1, 2}},
      {"control before a mark", "\x01" + kAcute, {0, 1, 3}},
      {"combining accent", "e" + kAcute + "x", {0, 3, 4}},
      {"four regional indicators", kFlagA + kFlagU + kFlagA + kFlagU, {0, 8, 16}},
      {"three regional indicators", kFlagA + kFlagU + kFlagA, {0, 8, 12}},
      {"indicators after a letter", "x" + kFlagA + kFlagU + kFlagA, {0, 1, 9, 13}},
      {"zero width joiner", "a" + kZwj + "b", {0, 5}},
      {"joined emoji", kGrin + kZwj + kGrin, {0, 11}},
      {"skin tone", kGrin + "\xF0\x9F\x8F\xBB", {0, 8}},
      {"Hangul L V", "\xE1\x84\x80\xE1\x85\xA1", {0, 6}},
      {"Hangul L LV", "\xE1\x84\x80\xEA\xB0\x80", {0, 6}},
      {"Hangul LV T", "\xEA\xB0\x80\xE1\x86\xA8", {0, 6}},
      {"Hangul LVT T", "\xEA\xB0\x81\xE1\x86\xA8", {0, 6}},
      {"Hangul LVT V", "\xEA\xB0\x81\xE1\x85\xA1", {0, 3, 6}},
      {"Hangul LV LV", "\xEA\xB0\x80\xEA\xB0\x80", {0, 3, 6}},
      {"spacing mark", "\xE0\xA4\x95\xE0\xA4\xBE", {0, 6}},
      {"Bengali spacing mark", "\xE0\xA6\x95\xE0\xA7\x8B", {0, 6}},
      {"stops at bytes that are not UTF-8", "ab\xff" "cd", {0, 1, 2}},
  };
  for (const Row& row : rows) EXPECT_EQ(local_name_grapheme_boundaries(row.text), row.boundaries) << row.what;
}

}  // namespace

}  // namespace local_player_name_test
