#pragma once
// Single-line text editing: the edit state a screen keeps for one text field
// (text, selection, caret, character limit), the editing actions applied to
// it, and the word boundaries those actions use. Every position is a byte
// offset into UTF-8 text on a character boundary. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv_ui {

// A selection and caret in a text, as byte offsets: start <= end; the caret
// is at one end of a non-empty selection.
struct UiTextSelection {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // equal to start when nothing is selected
  std::uint64_t caret = 0;
  bool operator==(const UiTextSelection&) const = default;
};

// The editing actions, numbered 0 to 13 in this order.
enum class UiTextEditAction : std::uint8_t {
  MovePrevious,        // one character back
  MoveNext,            // one character on
  MovePreviousWord,    // to the previous word boundary
  MoveNextWord,        // to the next word boundary
  MoveLineStart,       // to 0
  MoveLineEnd,         // to the text's length
  DeletePrevious,      // the selection, else the character before the caret
  DeleteNext,          // the selection, else the character after the caret
  DeletePreviousWord,  // the selection, else back to the previous word boundary
  DeleteNextWord,      // the selection, else on to the next word boundary
  SelectAll,
  Copy,   // changes nothing: the owner copies selected_text() itself
  Cut,    // changes nothing: the owner copies, then deletes
  Paste,  // changes nothing: the owner reads the clipboard and calls input()
};

// The editable contents of one text field. The owner turns key presses into
// edit() and typed text into input(), does the clipboard work itself and
// describes the field from text() and selection() every time.
class UiTextEditState {
 public:
  // An empty text holding at most `max_chars` characters (code points).
  explicit UiTextEditState(std::uint64_t max_chars) : max_chars_(max_chars) {}

  // Applies `action`; `extend` makes a move extend the selection (as with
  // Shift held) and is ignored by the other actions. True when the text,
  // the selection or the caret changed; an action that cannot apply changes
  // nothing and gives false.
  bool edit(bool extend, UiTextEditAction action);

  // Puts `typed` in place of the selection, with the caret after it.
  // Refused (false, nothing changes) when `typed` is not UTF-8, holds a
  // control character (below U+0020, U+007F to U+009F), or the result would
  // hold more than max_chars() characters. True when the text changed,
  // else whether the caret or selection moved.
  bool input(std::string_view typed);

  // The text from the selection's start to its end (empty without one).
  std::string_view selected_text() const;

  std::string_view text() const { return text_; }
  UiTextSelection selection() const { return {selection_start_, selection_end_, caret_}; }
  std::uint64_t selection_start() const { return selection_start_; }
  std::uint64_t selection_end() const { return selection_end_; }
  std::uint64_t caret() const { return caret_; }
  std::uint64_t max_chars() const { return max_chars_; }

 private:
  bool move(bool extend, UiTextEditAction action);
  bool erase(UiTextEditAction action);
  bool set_selection(std::uint64_t start, std::uint64_t end, std::uint64_t caret);

  std::string text_;
  std::uint64_t selection_start_ = 0;
  std::uint64_t selection_end_ = 0;
  std::uint64_t caret_ = 0;
  std::uint64_t max_chars_ = 0;
};

// The end of the word at or after `position`: white space is skipped first,
// then the word; the offset of the first white-space character after it, or
// the text's length. White space is Unicode's. A position past the end or
// inside a character counts from that character's start.
std::uint64_t next_word_boundary(std::string_view text, std::uint64_t position);

// The start of the word before `position`: white space is skipped back first,
// then the word; the offset just after the white space that ends the walk, or
// 0. A position past the end or inside a character counts from that
// character's start.
std::uint64_t previous_word_boundary(std::string_view text, std::uint64_t position);

}  // namespace qorv_ui
