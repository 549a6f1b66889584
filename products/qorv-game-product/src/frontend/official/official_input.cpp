// The official screen's input: every frame's pointer, editor keys, typed
// text and interface actions go to the screen's document, and the one
// message they come to is turned into the frontend's action.
#include <optional>
#include <string>

#include "../frontend_canvas.h"
#include "official_document.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_ui/host_input.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

using qorv_ui::UiNavigation;
using qorv_ui::UiTextEditAction;
using qorv_ui::host_input::HostEditorKey;

// Shown under the code field when official_effect finds a text whose size differs from
// kCodeCharacters. The count is written into the sentence, so a change to that constant needs a
// change here too.
constexpr std::string_view kShortCode = "Enter all 8 characters from your code before continuing.";
// The keys whose own navigation the interface actions bound to them must
// not repeat.
constexpr std::uint32_t kUpKey = 265;
constexpr std::uint32_t kDownKey = 264;
constexpr std::uint32_t kEnterKey = 257;
constexpr std::uint32_t kKeypadEnterKey = 335;

// The modifier keys held in this frame. Control counts for both questions: Control+Left moves by a
// word and Control+C copies. Alt only selects word edits and Super only commands.
struct Modifiers {
  bool shift = false;
  bool control = false;
  bool super = false;
  bool alt = false;
  bool word() const { return control || alt; }
  bool command() const { return control || super; }
};

// One edit for the code field. `extend` follows Shift for the caret movements, while the deletions
// and command letters leave it false.
struct Edit {
  UiTextEditAction action;
  bool extend = false;
};

// The text edit a newly pressed editor key makes in a focused code field,
// or none for a key that makes none.
std::optional<Edit> edit_of(HostEditorKey key, const Modifiers& m) {
  using A = UiTextEditAction;
  // Super is tested before the word modifiers, so Super+Alt+Left goes to the line's start and not
  // to the previous word.
  switch (key) {
    case HostEditorKey::Left:
      return Edit{m.super ? A::MoveLineStart : m.word() ? A::MovePreviousWord : A::MovePrevious, m.shift};
    case HostEditorKey::Right:
      return Edit{m.super ? A::MoveLineEnd : m.word() ? A::MoveNextWord : A::MoveNext, m.shift};
    case HostEditorKey::Home:
      return Edit{A::MoveLineStart, m.shift};
    case HostEditorKey::End:
      return Edit{A::MoveLineEnd, m.shift};
    case HostEditorKey::Backspace:
      return Edit{m.word() ? A::DeletePreviousWord : A::DeletePrevious, false};
    case HostEditorKey::Delete:
      return Edit{m.word() ? A::DeleteNextWord : A::DeleteNext, false};
    case HostEditorKey::A:
      // Without a command key the four letters make no edit, so that they can reach the field as
      // typed text. Control+A selects all, a plain A types an A.
      return m.command() ? std::optional(Edit{A::SelectAll, false}) : std::nullopt;
    case HostEditorKey::C:
      return m.command() ? std::optional(Edit{A::Copy, false}) : std::nullopt;
    case HostEditorKey::V:
      return m.command() ? std::optional(Edit{A::Paste, false}) : std::nullopt;
    case HostEditorKey::X:
      return m.command() ? std::optional(Edit{A::Cut, false}) : std::nullopt;
    default:
      return std::nullopt;
  }
}

// The focus navigation of an editor key below Home that made no edit.
UiNavigation navigation_of(HostEditorKey key, const Modifiers& m) {
  // The default answers Down, so a key newly placed below Home in the enumeration navigates down
  // until it has a case of its own.
  switch (key) {
    case HostEditorKey::Tab:
      return m.shift ? UiNavigation::Previous : UiNavigation::Next;
    case HostEditorKey::Enter:
      return UiNavigation::Activate;
    case HostEditorKey::Escape:
      return UiNavigation::Cancel;
    case HostEditorKey::Left:
      return UiNavigation::Left;
    case HostEditorKey::Right:
      return UiNavigation::Right;
    case HostEditorKey::Up:
      return UiNavigation::Up;
    default:
      return UiNavigation::Down;
  }
}

// `operation` is the numeric value of a UiTextEditAction. The screen does not touch the clipboard
// itself; it hands the request to its caller as an action.
FrontendAction code_clipboard(std::uint8_t operation) {
  FrontendAction action;
  action.tag = action::kCodeClipboard;
  action.clipboard_operation = operation;
  return action;
}

FrontendAction copy_text(std::string text) {
  FrontendAction action;
  action.tag = action::kCopyText;
  action.text = std::move(text);
  return action;
}

}  // namespace

// Feeds one frame to the document in a fixed order: pointer, editor keys, typed text, interface
// actions. Each stage may leave a message in `effect`, and a later message replaces an earlier
// one, so a frame yields at most one action. Field edits and typed text are applied on the way,
// whether or not a message results.
std::optional<FrontendAction> GameFrontend::update_official(ClientApplication& client) {
  OfficialDocument& document = official_.document().document;
  const qorv_host_api::HostInputSnapshot* input = client.input_snapshot();
  if (input == nullptr || !input->focused) {
    // The remembered keys are forgotten without focus, so a key still down when focus returns
    // counts as a new press.
    state.editor_keys.fill(false);
    (void)document.dispatch_pointer(qorv_ui::UiPointerPhase::Leave, 0, 0);
    return std::nullopt;
  }
  // Room for every key's batch of a frame, made once.
  official_events_.reserve(4 * 64);
  // The last message wins. A dispatch that yields none leaves an earlier one standing.
  std::optional<OfficialMessage> effect;
  // One dispatch's events, reduced; false when the dispatch failed.
  auto take = [&](const auto& dispatched) {
    if (!dispatched) return false;
    // The buffer is shared by all dispatches of the frame, and collect_events only appends, so it
    // is emptied before each use.
    official_events_.clear();
    OfficialUi::collect_events(*dispatched, official_events_);
    if (auto message = official_.apply_events(official_events_)) effect = message;
    return true;
  };

  // The pointer, on the canvas.
  if (const auto pointer = client.pointer_state();
      pointer && (pointer->buttons & qorv_host_api::pointer_flag::kPresent) != 0) {
    if (const auto point = frontend::to_canvas(*pointer)) {
      // A plain cast of a float outside the int32 range would be undefined behaviour, hence the
      // saturating conversion.
      const std::int32_t x = veva_varu::numeric::f32_to_i32_saturating((*point)[0]);
      const std::int32_t y = veva_varu::numeric::f32_to_i32_saturating((*point)[1]);
      // Move goes first, then Press, then Release, so a click that begins and ends within one
      // frame still reaches the document in its natural order at the current position.
      if (!take(document.dispatch_pointer(qorv_ui::UiPointerPhase::Move, x, y))) return std::nullopt;
      if ((pointer->buttons & qorv_host_api::pointer_flag::kPressed) != 0 &&
          !take(document.dispatch_pointer(qorv_ui::UiPointerPhase::Press, x, y))) {
        return std::nullopt;
      }
      if ((pointer->buttons & qorv_host_api::pointer_flag::kReleased) != 0 &&
          !take(document.dispatch_pointer(qorv_ui::UiPointerPhase::Release, x, y))) {
        return std::nullopt;
      }
    }
  }

  // The editor keys, each once per press; the frame's results are reduced
  // together afterwards.
  const auto held = [&](HostEditorKey key) { return qorv_ui::host_input::host_editor_key_pressed(key, *input); };
  // Read before the loop, so a modifier applies to every key of the frame wherever it stands in
  // the enumeration.
  const Modifiers modifiers{held(HostEditorKey::Shift), held(HostEditorKey::Control), held(HostEditorKey::Super),
                            held(HostEditorKey::Alt)};
  // The buffer may still hold the last pointer dispatch's events, which `take` has already
  // applied. Without this they would be applied a second time below.
  official_events_.clear();
  bool submit = false;
  // `k` serves both as the key's enumeration value and as its index in editor_keys.
  for (std::size_t k = 0; k < kEditorKeyKinds; ++k) {
    const auto key = static_cast<HostEditorKey>(k);
    if (!held(key)) {
      state.editor_keys[k] = false;
      continue;
    }
    // Marks the key down and reads what it was before. A key held for thirty frames therefore acts
    // in the first one only, and releasing it arms it again.
    const bool was_down = std::exchange(state.editor_keys[k], true);
    // Shift and the keys after it are modifiers: their state is recorded, but they make no edit
    // and no navigation.
    if (was_down || key >= HostEditorKey::Shift) continue;
    // In a focused field an edit goes before navigation: Left moves the caret there, and moves the
    // focus everywhere else.
    if (const auto edit = edit_of(key, modifiers); edit && official_.text_field_focused()) {
      official_events_.push_back(
          OfficialEvent{OfficialEvent::Kind::Edit, {}, {}, static_cast<std::uint8_t>(edit->action), edit->extend});
      official_.text_changed = true;
      continue;
    }
    // Home and the keys after it can only edit, so outside a focused field they do nothing.
    if (key >= HostEditorKey::Home) continue;
    // Enter in the field submits the code instead of activating a control. It is only noted here,
    // so that edits of the same frame are applied first.
    if (key == HostEditorKey::Enter && official_.text_field_focused()) {
      submit = true;
      continue;
    }
    const auto navigated = document.dispatch_navigation(navigation_of(key, modifiers));
    if (!navigated) return std::nullopt;
    OfficialUi::collect_events(*navigated, official_events_);
  }
  if (auto message = official_.apply_events(official_events_)) effect = message;
  if (submit) {
    // Submitting outranks whatever message the pointer or the other keys produced. If no code
    // field is active, nothing is left to do from them.
    effect.reset();
    const auto& view = official_.last_view();
    if (view && official_.active_field() != nullptr) {
      // An active field exists only in the two code modes, so anything other than the device link
      // is the party invite.
      const OfficialOption option =
          view->code_mode == official_code_mode::kDeviceLink ? OfficialOption::LinkDevice : OfficialOption::JoinParty;
      // The same message the screen's own button sends, so official_effect checks the code's
      // length on either path.
      effect = OfficialMessage{OfficialMessage::Tag::Action, static_cast<std::uint8_t>(option)};
    }
  }

  // Typed text, unless it comes with a command key.
  if (!modifiers.command()) {
    // The frame's characters are gathered into one UTF-8 string and sent as one input.
    // apply_events then takes or refuses them as a whole.
    std::string typed;
    for (const char32_t c : client.typed_text()) {
      char bytes[4];
      typed.append(bytes, veva_varu::utf8::encode(c, bytes));
    }
    if (!typed.empty()) {
      const auto entered = document.text_input(typed);
      if (entered && entered->handled) official_.text_changed = true;
      (void)take(entered);
    }
  }

  // The interface actions navigate too, unless the key that raised them
  // already did. While a code is being typed into the focused field,
  // letters bound to them (W, S) are part of the code: only a controller
  // navigates then.
  const bool typing = input->held_key_count() > 0 && official_.text_field_focused();
  // A controller holds no keyboard key, so its navigation still works while the field has the
  // focus.
  if (!typing) {
    // `keyed` tells that a keyboard key already navigated in the loop above. With the Up arrow
    // held, UiUp is skipped, or one press would move the focus twice.
    const struct {
      InputAction action;
      UiNavigation navigation;
      bool keyed;
    } steps[] = {
        {InputAction::UiUp, UiNavigation::Previous, input->key_held(kUpKey)},
        {InputAction::UiDown, UiNavigation::Next, input->key_held(kDownKey)},
        {InputAction::UiActivate, UiNavigation::Activate,
         input->key_held(kEnterKey) || input->key_held(kKeypadEnterKey)},
    };
    for (const auto& step : steps) {
      if (!client.action_pressed(step.action) || step.keyed) continue;
      if (!take(document.dispatch_navigation(step.navigation))) return std::nullopt;
    }
  }

  if (!effect) return std::nullopt;
  return official_effect(*effect);
}

// Turns a message into the frontend's action, or changes the screen's own state and returns none.
// The two code options must pass the length check before anything else happens.
std::optional<FrontendAction> GameFrontend::official_effect(OfficialMessage message) {
  using Tag = OfficialMessage::Tag;
  const bool code_option =
      message.tag == Tag::Action && (message.payload == static_cast<std::uint8_t>(OfficialOption::LinkDevice) ||
                                     message.payload == static_cast<std::uint8_t>(OfficialOption::JoinParty));
  if (code_option) {
    const qorv_ui::UiTextEditState* field = official_.active_field();
    if (!official_.last_view() || field == nullptr) return std::nullopt;
    // The size is in bytes, which equals characters for the ASCII letters and digits apply_events
    // lets in. A shorter code sets the error, asks for a rebuild and sends no request.
    if (field->text().size() != OfficialUi::kCodeCharacters) {
      official_.error_text = std::string(kShortCode);
      official_.mark_rebuild();
      return std::nullopt;
    }
    // Must come before activate_official, which copies typed_code into the request.
    state.typed_code = std::string(field->text());
  }
  // Reached only past the code check, so a refused code leaves the notice standing. While set, the
  // notice replaces the view's own in synchronize.
  official_.notice.reset();
  switch (message.tag) {
    case Tag::Action: {
      // The option is looked up by value, not by the button's position, because the view adds,
      // drops and reorders buttons. One that the state no longer offers yields no action.
      const auto options = official_options();
      for (std::size_t i = 0; i < options.size(); ++i) {
        if (static_cast<std::uint8_t>(options[i].first) != message.payload) continue;
        // activate_official reads this index, so it has to be set first.
        state.selected = i;
        return activate_official();
      }
      return std::nullopt;
    }
    case Tag::ShowPartyCode:
    case Tag::ClosePartyCode:
      // Only the flag changes here. The party code entry appears or goes when a view is next made
      // with it.
      official_.party_code_visible = message.tag == Tag::ShowPartyCode;
      official_.error_text.reset();
      official_.mark_rebuild();
      return std::nullopt;
    case Tag::PasteCode:
      return code_clipboard(static_cast<std::uint8_t>(UiTextEditAction::Paste));
    case Tag::Clipboard:
      // The payload is the edit operation that apply_events put in the message.
      return code_clipboard(message.payload);
    case Tag::CopyAccountLink:
      if (!official_.last_view()) return std::nullopt;
      return copy_text(official_.last_view()->account);
    case Tag::CopyPartyCode:
      // The role is checked again at this point, since the party may have ended after the button
      // was described.
      if (!state.community || state.community->role == community_role::kNoParty) return std::nullopt;
      return copy_text(state.community->party_code);
  }
  return std::nullopt;
}

}  // namespace qorv_game_product
