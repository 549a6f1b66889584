// Text editing: the word boundaries, the edit state's moves, deletions,
// selection and typing (limits and refusals), the clipboard round trip the
// owner makes through selected_text, and the editing keys read from the
// host's input snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_ui/host_input.h"
#include "qorv_ui/ui_text_edit.h"

namespace qorv_ui {
namespace ui_text_edit_test {
namespace {

using A = UiTextEditAction;

// An edit state holding `text` with the selection and caret given, reached
// the way a user would: typing, going to the start, walking to the anchor,
// then extending to the caret.
UiTextEditState state_with(std::string_view text, UiTextSelection at, std::uint64_t max_chars = 64) {
  UiTextEditState state(max_chars);
  // Empty text is skipped because input returns false when nothing is typed over nothing selected.
  // Otherwise typing leaves the caret at the end, which is why the walk below first goes to the
  // start.
  EXPECT_TRUE(text.empty() || state.input(text));
  state.edit(false, A::MoveLineStart);
  // The anchor is the end of the selection where the caret is not. For {2, 4, 2} it is 4, so the
  // walk goes to 4 and then extends back to 2. For {2, 4, 4} it is 2. For a plain caret all three
  // are equal.
  const std::uint64_t anchor = at.caret == at.start ? at.end : at.start;
  // The step count ends the walk if the caret stops moving before the anchor, for instance when
  // the anchor lies past the end of the text.
  for (int step = 0; state.caret() < anchor && step < 64; ++step) state.edit(false, A::MoveNext);
  // Without the step count, a target inside a character would never be met: with a letter on bytes
  // 1 and 2, aiming for 2 swings between 1 and 3. The check after the loop then reports the failed
  // set-up.
  for (int step = 0; state.caret() != at.caret && step < 64; ++step) {
    state.edit(true, state.caret() < at.caret ? A::MoveNext : A::MovePrevious);
  }
  // An EXPECT because ASSERT cannot be used in a function that returns a value. A row with a bad
  // set-up therefore still runs on.
  EXPECT_EQ(state.selection(), at) << "set-up of \"" << text << "\"";
  return state;
}

UiTextSelection caret_at(std::uint64_t at) { return {at, at, at}; }

TEST(UiTextWordBoundary, SkipsWhiteSpaceThenTheWordOverAnyCharacterWidth) {
  struct Row {
    std::string name;
    std::string text;
    std::uint64_t position;
    std::uint64_t next;
    std::uint64_t previous;
  };
  // Both directions are tried from one position. From 2 in "ab  cd", next passes the spaces to 4
  // and the word to 6, while previous finds no space and goes back to 0. Some literals are split
  // in two because a hex escape takes every hex digit that follows it, so a "b" written directly
  // after one would become part of it.
  const Row rows[] = {
      {"empty text", "", 0, 0, 0},
      {"two spaces: white space first, then the word", "ab  cd", 2, 6, 0},
      {"inside the white space", "ab  cd", 3, 6, 0},
      {"at the end", "ab  cd", 6, 6, 4},
      {"white space only", "  ", 1, 2, 0},
      {"past the end counts from the end", "ab cd", 99, 5, 3},
      // h é(2 bytes) l l o space w ö(2 bytes) r l d: 13 bytes.
      {"inside a two-byte letter counts from its start", "h\xc3\xa9llo w\xc3\xb6rld", 2, 6, 0},
      {"multi-byte word before the caret", "h\xc3\xa9llo w\xc3\xb6rld", 13, 13, 7},
      {"no-break space is white space", "\xc3\xa7" "a\xc2\xa0va", 0, 3, 0},
      {"back over a no-break space", "\xc3\xa7" "a\xc2\xa0va", 7, 7, 5},
      {"em space (three bytes)", "a\xe2\x80\x83" "b", 0, 1, 0},
      {"back to after an em space", "a\xe2\x80\x83" "b", 5, 5, 4},
      {"ideographic space between CJK words", "\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x80\xe8\xaa\x9e", 0, 6, 0},
      {"next line and tab are white space", "a\xc2\x85\tb", 1, 5, 0},
      {"bytes that are not UTF-8 count as word characters", "a\xff" "b c", 0, 3, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Results are byte offsets, as the position is, and do not go beyond the text: 99 in a
    // five-byte text is taken as 5.
    EXPECT_EQ(next_word_boundary(row.text, row.position), row.next);
    EXPECT_EQ(previous_word_boundary(row.text, row.position), row.previous);
  }
}

TEST(UiTextEditState, EditActions) {
  struct Row {
    std::string name;
    std::string text;
    UiTextSelection before;
    bool extend;
    UiTextEditAction action;
    std::string after;
    UiTextSelection expected;
    // What edit returns. It is true when the text or only the selection changed, and false when
    // the action had nothing to do.
    bool changed;
  };
  const std::string hello_accent = "h\xc3\xa9llo";  // é is bytes 1 and 2
  // Each character takes three bytes: the wide space is bytes 6 to 8, and the text ends at 12.
  const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x80\xe8\xaa\x9e";  // 日本　語
  // Selections are written start, end, caret, and the anchor is the end without the caret.
  // Extending moves the caret alone and sorts the ends again: from {2, 4, 4}, line start gives {0,
  // 2, 0}. Without extending, a character move only collapses the selection to its edge, but a
  // word move goes on from that edge: from {5, 9, 9} the previous word starts at 4.
  const Row rows[] = {
      // Deleting.
      {"previous word", "ab cd", caret_at(5), false, A::DeletePreviousWord, "ab ", caret_at(3), true},
      {"previous word again empties", "ab ", caret_at(3), false, A::DeletePreviousWord, "", caret_at(0), true},
      {"previous word at the start", "ab", caret_at(0), false, A::DeletePreviousWord, "ab", caret_at(0), false},
      {"next word takes the white space and the word", "ab  cd ef", caret_at(2), false, A::DeleteNextWord, "ab ef",
       caret_at(2), true},
      {"next word at the end", "ab", caret_at(2), false, A::DeleteNextWord, "ab", caret_at(2), false},
      {"previous character of two bytes", hello_accent, caret_at(3), false, A::DeletePrevious, "hllo", caret_at(1),
       true},
      {"next character of two bytes", hello_accent, caret_at(1), false, A::DeleteNext, "hllo", caret_at(1), true},
      {"previous at the start", "ab", caret_at(0), false, A::DeletePrevious, "ab", caret_at(0), false},
      {"next at the end", "ab", caret_at(2), false, A::DeleteNext, "ab", caret_at(2), false},
      {"previous word over an ideographic space", cjk, caret_at(12), false, A::DeletePreviousWord,
       "\xe6\x97\xa5\xe6\x9c\xac\xe3\x80\x80", caret_at(9), true},
      {"a selection goes whole, whatever the action", "abcdef", {2, 4, 4}, false, A::DeleteNextWord, "abef",
       caret_at(2), true},
      {"a selection goes whole backwards too", "abcdef", {2, 4, 2}, false, A::DeletePrevious, "abef", caret_at(2),
       true},
      // Moving.
      {"next word skips white space first", "ab  cd", caret_at(2), false, A::MoveNextWord, "ab  cd", caret_at(6),
       true},
      {"previous over a two-byte letter", hello_accent, caret_at(3), false, A::MovePrevious, hello_accent,
       caret_at(1), true},
      {"next over a two-byte letter", hello_accent, caret_at(1), false, A::MoveNext, hello_accent, caret_at(3), true},
      {"previous at the start", "ab", caret_at(0), false, A::MovePrevious, "ab", caret_at(0), false},
      {"next at the end", "ab", caret_at(2), false, A::MoveNext, "ab", caret_at(2), false},
      {"all selected, previous collapses to the start", "hello", {0, 5, 5}, false, A::MovePrevious, "hello",
       caret_at(0), true},
      {"all selected, previous extends from the caret", "hello", {0, 5, 5}, true, A::MovePrevious, "hello",
       {0, 4, 4}, true},
      {"all selected from the start, next collapses to the end", "hello", {0, 5, 0}, false, A::MoveNext, "hello",
       caret_at(5), true},
      {"previous word leaves from the selection's start", "one two three", {5, 9, 9}, false, A::MovePreviousWord,
       "one two three", caret_at(4), true},
      {"next word leaves from the selection's end", "one two three", {5, 9, 5}, false, A::MoveNextWord,
       "one two three", caret_at(13), true},
      {"line start leaves from the selection's start", "hello", {2, 4, 4}, false, A::MoveLineStart, "hello",
       caret_at(0), true},
      {"extending keeps the anchor", "one two three", {4, 7, 7}, true, A::MoveNextWord, "one two three", {4, 13, 13},
       true},
      {"extending across the anchor", "hello", {2, 4, 4}, true, A::MoveLineStart, "hello", {0, 2, 0}, true},
      {"extending from a caret at the start", "hello", {0, 2, 0}, true, A::MoveLineEnd, "hello", {2, 5, 5}, true},
      {"extending back onto the anchor empties the selection", "hello", {2, 3, 3}, true, A::MovePrevious, "hello",
       caret_at(2), true},
      {"line end already there", "hello", caret_at(5), true, A::MoveLineEnd, "hello", caret_at(5), false},
      // Selecting and the clipboard actions.
      {"select all", "hello", caret_at(2), false, A::SelectAll, "hello", {0, 5, 5}, true},
      {"select all when all is selected", "hello", {0, 5, 5}, false, A::SelectAll, "hello", {0, 5, 5}, false},
      {"select all of nothing", "", caret_at(0), false, A::SelectAll, "", caret_at(0), false},
      {"copy changes nothing", "hello", {1, 3, 3}, false, A::Copy, "hello", {1, 3, 3}, false},
      {"cut changes nothing", "hello", {1, 3, 3}, false, A::Cut, "hello", {1, 3, 3}, false},
      {"paste changes nothing", "hello", {1, 3, 3}, false, A::Paste, "hello", {1, 3, 3}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own state, so no row depends on the result of another.
    UiTextEditState state = state_with(row.text, row.before);
    // Copy, Cut and Paste return false and leave everything alone, since the owner of the state
    // does the clipboard work itself.
    EXPECT_EQ(state.edit(row.extend, row.action), row.changed);
    EXPECT_EQ(state.text(), row.after);
    EXPECT_EQ(state.selection(), row.expected);
  }
}

TEST(UiTextEditState, TypingReplacesTheSelectionWithinTheLimit) {
  // Over a selection: 'cd' becomes 'X', the caret after it.
  UiTextEditState abcdef = state_with("abcdef", {2, 4, 4});
  EXPECT_TRUE(abcdef.input("X"));
  EXPECT_EQ(abcdef.text(), "abXef");
  EXPECT_EQ(abcdef.selection(), caret_at(3));

  // Inside the text, at the caret.
  UiTextEditState ac = state_with("ac", caret_at(1));
  EXPECT_TRUE(ac.input("b"));
  EXPECT_EQ(ac.text(), "abc");
  EXPECT_EQ(ac.selection(), caret_at(2));

  // Seven of eight characters: two more are refused, one fits, then none.
  UiTextEditState seven = state_with("abcdefg", caret_at(7), 8);
  // Input is taken whole or not at all: 7 + 2 is over 8, and "hi" is not shortened to the "h" that
  // would fit.
  EXPECT_FALSE(seven.input("hi"));
  EXPECT_EQ(seven.text(), "abcdefg");
  EXPECT_TRUE(seven.input("h"));
  EXPECT_EQ(seven.text(), "abcdefgh");
  EXPECT_FALSE(seven.input("i"));

  // The limit counts characters, not bytes, and what the selection frees.
  UiTextEditState three(3);
  EXPECT_TRUE(three.input("h\xc3\xa9\xc3\xa9")) << "three characters in five bytes";
  EXPECT_TRUE(three.edit(false, A::SelectAll));
  // The selection frees three characters, but four would come in. The refusal leaves the selection
  // standing, which the next input relies on to replace all three.
  EXPECT_FALSE(three.input("wxyz")) << "more characters than the limit";
  EXPECT_TRUE(three.input("xyz")) << "replacing all three with three fits";
  EXPECT_EQ(three.text(), "xyz");

  // The same text over its own selection changes only the caret.
  UiTextEditState same = state_with("abc", {1, 2, 2});
  // Returns true although the text stays the same, because the selection {1, 2, 2} has become a
  // caret at 2.
  EXPECT_TRUE(same.input("b"));
  EXPECT_EQ(same.text(), "abc");
  EXPECT_EQ(same.selection(), caret_at(2));
  EXPECT_FALSE(same.input("")) << "nothing typed over nothing selected";
}

TEST(UiTextEditState, TypingRefusesControlCharactersAndBrokenText) {
  // One unacceptable character refuses the whole input, even when ordinary letters surround it.
  // Control characters written as two bytes are refused like the one-byte ones.
  const std::string refused[] = {
      "a\tb",          // tab
      "\n",            // line feed
      "a\x7f",         // delete
      "\xc2\x85",      // next line (U+0085)
      "\xc2\x9f",      // last C1 control
      "\xff",          // not UTF-8
      "a\xc3",         // a cut-short character
      "\xed\xa0\x80",  // a surrogate
  };
  for (const std::string& typed : refused) {
    // Prints the bytes in escaped form, so that control characters and broken text stay readable
    // in the trace.
    SCOPED_TRACE(testing::PrintToString(typed));
    // Starts with a selection so that an input which deleted it before checking the typed text
    // would be caught.
    UiTextEditState state = state_with("abcd", {1, 3, 3});
    EXPECT_FALSE(state.input(typed));
    EXPECT_EQ(state.text(), "abcd");
    EXPECT_EQ(state.selection(), (UiTextSelection{1, 3, 3}));
  }
  UiTextEditState state(8);
  // Four characters within the limit of 8: the no-break space, the em space, a plain space and the
  // letter.
  EXPECT_TRUE(state.input("\xc2\xa0\xe2\x80\x83" " x")) << "white space that is not a control is typed";
}

TEST(UiTextEditState, ClipboardRoundTripThroughSelectedText) {
  // Copy the second word, cut it (the owner types nothing over the
  // selection), then paste it at the start.
  UiTextEditState state(32);
  // Thirteen bytes but eleven characters: the space is byte 6, the second word starts at 7, and
  // the caret ends up at 13.
  ASSERT_TRUE(state.input("h\xc3\xa9llo w\xc3\xb6rld"));
  EXPECT_EQ(state.selected_text(), "") << "nothing selected";
  ASSERT_TRUE(state.edit(true, A::MovePreviousWord));
  // Extending backwards leaves the anchor at 13 and puts the caret at the start of the selection.
  EXPECT_EQ(state.selection(), (UiTextSelection{7, 13, 7}));
  // Copied into a string of its own, so the clipboard keeps the word after the state's text has
  // changed.
  const std::string clipboard(state.selected_text());
  EXPECT_EQ(clipboard, "w\xc3\xb6rld");
  // Cut must leave the selection in place, because the empty input on the next line is what
  // removes it.
  EXPECT_FALSE(state.edit(false, A::Cut));
  // Empty input over a selection deletes it and returns true. With nothing selected the same call
  // would return false.
  EXPECT_TRUE(state.input(""));
  EXPECT_EQ(state.text(), "h\xc3\xa9llo ");
  EXPECT_EQ(state.selection(), caret_at(7));
  ASSERT_TRUE(state.edit(false, A::MoveLineStart));
  // Paste does nothing by itself either. The owner follows it with input, so pasted text goes
  // through the same limit and refusals as typed text.
  EXPECT_FALSE(state.edit(false, A::Paste));
  EXPECT_TRUE(state.input(clipboard));
  EXPECT_EQ(state.text(), "w\xc3\xb6rldh\xc3\xa9llo ");
  // The caret follows the pasted word, which is five letters in six bytes.
  EXPECT_EQ(state.selection(), caret_at(6));
  EXPECT_TRUE(state.edit(false, A::SelectAll));
  EXPECT_EQ(state.selected_text(), state.text());
}

TEST(HostEditorKey, EachKeyReadsExactlyItsKeyCodes) {
  using host_input::HostEditorKey;
  using host_input::host_editor_key_pressed;
  // The position in this table is the key's enum value, through the cast below, so the rows have
  // to keep the order of HostEditorKey. A row with two codes is a key that either code alone
  // reports as held.
  const std::vector<std::vector<std::uint32_t>> codes = {
      {258}, {257, 335}, {256}, {263}, {262}, {265}, {264}, {268}, {269}, {259}, {261}, {65},
      {67},  {79},       {83},  {86},  {88},  {90},  {89},  {340, 344}, {341, 345}, {343, 347}, {342, 346},
  };
  // Stops here if a key was added without a row. The loop would otherwise leave it untested.
  ASSERT_EQ(codes.size(), host_input::kHostEditorKeyCount);
  // Every key code the snapshot holds, alone: exactly the keys naming it
  // report held. Keypad Enter alone counts as Enter.
  for (std::uint32_t code = 0; code < qorv_host_api::kInputKeyWords * 64; ++code) {
    // A fresh snapshot for each code, so that no bit from an earlier round stays set.
    qorv_host_api::HostInputSnapshot input;
    // Each word holds 64 codes: 335 is bit 15 of word 5. The 1 has to be 64 bits wide, since
    // shifting a plain int that far is undefined.
    input.held_keys[code / 64] = std::uint64_t{1} << (code % 64);
    for (std::size_t k = 0; k < codes.size(); ++k) {
      // Checked for every key and not only the one expected, so a key that answers to a code not
      // its own fails as well.
      const bool names = std::find(codes[k].begin(), codes[k].end(), code) != codes[k].end();
      EXPECT_EQ(host_editor_key_pressed(static_cast<HostEditorKey>(k), input), names)
          << "key " << k << ", code " << code;
    }
  }
  qorv_host_api::HostInputSnapshot everything;
  // With every code held, a false result can only come from the key value itself and not from a
  // bit that is missing.
  everything.held_keys.fill(~std::uint64_t{0});
  EXPECT_TRUE(host_editor_key_pressed(HostEditorKey::Alt, everything));
  // 23 is one past the last key, as the 23 rows are numbered from 0 to 22.
  EXPECT_FALSE(host_editor_key_pressed(static_cast<HostEditorKey>(23), everything)) << "not an editing key";
}

}  // namespace
}  // namespace ui_text_edit_test
}  // namespace qorv_ui
