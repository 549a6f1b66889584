/*
 * Edits one UTF-8 text together with a selection and a caret, all three offsets counted in bytes.
 * edit() passes an action to move(), which changes the selection alone, or to erase(), which
 * removes text, while input() puts typed text in place of the selection. Changes finish in
 * set_selection(), which stores what it is given, so the callers hand it ordered offsets that lie
 * on character boundaries. The boolean results say whether something changed.
 */
#include "qorv_ui/ui_text_edit.h"

#include <algorithm>
#include <optional>

#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_ui {
namespace {

// `position` moved onto the text: at most its length, back to the start of
// the character holding it.
std::size_t edit_on_boundary(std::string_view text, std::uint64_t position) {
  // The clamp runs first, so character_start() is not handed an offset past the end. In "é", two
  // bytes long, position 1 goes back to 0.
  return veva_varu::utf8::character_start(text, position >= text.size() ? text.size() : position);
}

// The next character boundary (the length at the end). A byte that starts no
// well-formed character counts as one character.
std::size_t edit_next_character(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const auto decoded = veva_varu::utf8::decode(text, at);
  // The fallback of 1 guarantees progress on malformed bytes; without it the word loops below
  // would not end.
  return at + (decoded ? decoded->length : 1);
}

// The previous character boundary (0 at the start).
std::size_t edit_previous_character(std::string_view text, std::size_t at) {
  return at == 0 ? 0 : veva_varu::utf8::character_start(text, at - 1);
}

// Whether the character starting at `at` is white space; bytes that start no
// well-formed character are not.
bool edit_white_at(std::string_view text, std::size_t at) {
  const auto decoded = veva_varu::utf8::decode(text, at);
  return decoded && veva_varu::unicode::is_white_space(decoded->code_point);
}

// Code points in UTF-8 text: the bytes that are not continuation bytes.
std::uint64_t edit_character_count(std::string_view text) {
  return static_cast<std::uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }));
}

}  // namespace

// Skips white space first and then the word, so it stops at a word's end: in "ab cd", 0 gives 2
// and 2 gives 5.
std::uint64_t next_word_boundary(std::string_view text, std::uint64_t position) {
  std::size_t at = edit_on_boundary(text, position);
  while (at < text.size() && edit_white_at(text, at)) at = edit_next_character(text, at);
  while (at < text.size() && !edit_white_at(text, at)) at = edit_next_character(text, at);
  return at;
}

// The mirror of next_word_boundary(): white space behind the position is skipped, then the word,
// ending at the word's start. In "ab cd " position 6 gives 3.
std::uint64_t previous_word_boundary(std::string_view text, std::uint64_t position) {
  std::size_t at = edit_on_boundary(text, position);
  while (at > 0) {
    const std::size_t before = edit_previous_character(text, at);
    if (!edit_white_at(text, before)) break;
    at = before;
  }
  while (at > 0) {
    const std::size_t before = edit_previous_character(text, at);
    // `before` is already the white space, so `at` is the word's first character.
    if (edit_white_at(text, before)) return at;
    at = before;
  }
  return 0;
}

bool UiTextEditState::edit(bool extend, UiTextEditAction action) {
  switch (action) {
    case UiTextEditAction::MovePrevious:
    case UiTextEditAction::MoveNext:
    case UiTextEditAction::MovePreviousWord:
    case UiTextEditAction::MoveNextWord:
    case UiTextEditAction::MoveLineStart:
    case UiTextEditAction::MoveLineEnd:
      return move(extend, action);
    case UiTextEditAction::DeletePrevious:
    case UiTextEditAction::DeleteNext:
    case UiTextEditAction::DeletePreviousWord:
    case UiTextEditAction::DeleteNextWord:
      return erase(action);
    case UiTextEditAction::SelectAll:
      return set_selection(0, text_.size(), text_.size());
    // These change nothing here and report false.
    case UiTextEditAction::Copy:
    case UiTextEditAction::Cut:
    case UiTextEditAction::Paste:
      return false;
  }
  return false;
}

// Without `extend` a selection collapses. With 2 to 5 selected, MovePrevious gives 2 and MoveNext
// gives 5 with no further step, while a next-word move searches on from 5.
bool UiTextEditState::move(bool extend, UiTextEditAction action) {
  const bool selected = selection_start_ < selection_end_;
  std::uint64_t from = caret_;
  if (!extend && selected) {
    switch (action) {
      case UiTextEditAction::MovePrevious:
        return set_selection(selection_start_, selection_start_, selection_start_);
      case UiTextEditAction::MoveNext:
        return set_selection(selection_end_, selection_end_, selection_end_);
      case UiTextEditAction::MovePreviousWord:
      case UiTextEditAction::MoveLineStart:
        from = selection_start_;
        break;
      default:
        from = selection_end_;
        break;
    }
  }
  std::uint64_t target = from;
  switch (action) {
    case UiTextEditAction::MovePrevious:
      target = edit_previous_character(text_, from);
      break;
    case UiTextEditAction::MoveNext:
      target = edit_next_character(text_, from);
      break;
    case UiTextEditAction::MovePreviousWord:
      target = previous_word_boundary(text_, from);
      break;
    case UiTextEditAction::MoveNextWord:
      target = next_word_boundary(text_, from);
      break;
    case UiTextEditAction::MoveLineStart:
      target = 0;
      break;
    // MoveLineEnd. The whole text counts as one line; newlines are not looked for.
    default:
      target = text_.size();
      break;
  }
  if (!extend) return set_selection(target, target, target);
  // The anchor is the end opposite the caret and stays put. With 2 to 5 selected and the caret at
  // 5, a target of 1 selects 1 to 2 with the caret at 1.
  const std::uint64_t anchor = !selected ? caret_ : (caret_ == selection_start_ ? selection_end_ : selection_start_);
  return set_selection(std::min(anchor, target), std::max(anchor, target), target);
}

// A selection is removed whichever delete action came; the action matters only when nothing is
// selected.
bool UiTextEditState::erase(UiTextEditAction action) {
  std::uint64_t from = selection_start_;
  std::uint64_t to = selection_end_;
  if (from == to) {
    from = caret_;
    to = caret_;
    switch (action) {
      case UiTextEditAction::DeletePrevious:
        from = edit_previous_character(text_, caret_);
        break;
      case UiTextEditAction::DeleteNext:
        to = edit_next_character(text_, caret_);
        break;
      case UiTextEditAction::DeletePreviousWord:
        from = previous_word_boundary(text_, caret_);
        break;
      default:
        to = next_word_boundary(text_, caret_);
        break;
    }
  }
  if (from == to) return false;
  text_.erase(from, to - from);
  // The result is ignored because the text has changed even where the caret stays, as after
  // DeleteNext.
  set_selection(from, from, from);
  return true;
}

// The limit counts code points and leaves out the selection about to be replaced. With a limit of
// 5 and "cd" selected in "abcde", 3 are kept, so two typed characters fit and three are refused.
bool UiTextEditState::input(std::string_view typed) {
  // none_of is false for text that is not UTF-8, so this refuses that too.
  if (!veva_varu::utf8::none_of(typed, [](char32_t c) { return veva_varu::unicode::is_control(c); })) return false;
  const std::uint64_t typed_characters = edit_character_count(typed);
  if (typed_characters > max_chars_) return false;
  const std::uint64_t kept = edit_character_count(text_) - edit_character_count(selected_text());
  if (kept + typed_characters > max_chars_) return false;
  // Compared before the replacement, since selected_text() is a view into text_.
  const bool changed = selected_text() != typed;
  text_.replace(selection_start_, selection_end_ - selection_start_, typed);
  // Offsets are bytes, so this adds the byte length and not typed_characters.
  const std::uint64_t after = selection_start_ + typed.size();
  const bool moved = set_selection(after, after, after);
  return changed || moved;
}

// The view ends with the next change to text_. It needs start <= end, or the length would wrap.
std::string_view UiTextEditState::selected_text() const {
  return std::string_view(text_).substr(selection_start_, selection_end_ - selection_start_);
}

bool UiTextEditState::set_selection(std::uint64_t start, std::uint64_t end, std::uint64_t caret) {
  const bool changed = start != selection_start_ || end != selection_end_ || caret != caret_;
  selection_start_ = start;
  selection_end_ = end;
  caret_ = caret;
  return changed;
}

}  // namespace qorv_ui
