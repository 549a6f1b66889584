// OfficialUi: the official screen's document owner. It rebuilds the
// document from a view when the view or the code field changed, keeps the
// focus on a live node, and turns what the document reports into the
// screen's messages, editing the active code field on the way.
#include "qorv_game_product/frontend/official_ui.h"

#include <cmath>
#include <utility>

#include "official_document.h"
#include "qorv_ui/ui_document_impl.h"
#include "veva_varu/panic.h"

namespace qorv_ui {
// Explicit instantiations of the toolkit's templates for this screen's message type. Their bodies
// come from ui_document_impl.h, which the screen's other sources do not include, so those link
// against the ones made here.
template std::expected<void, UiReconcileError> validate_description(
    const UiDescription<qorv_game_product::OfficialMessage>&);
template class UiDocument<qorv_game_product::OfficialMessage, DeterministicUiTextMeasurer>;
template class UiInputEvents<qorv_game_product::OfficialMessage>;
template class UiInputRouter<qorv_game_product::OfficialMessage>;
template class UiReconciler<qorv_game_product::OfficialMessage>;
template class LayoutContext<qorv_game_product::OfficialMessage>;
template class PaintContext<qorv_game_product::OfficialMessage>;
}  // namespace qorv_ui

namespace qorv_game_product {
namespace {

// Has to equal the key the description gives the text box, or focus_code_field finds nothing.
constexpr std::string_view kCodeTextbox = "official.code.textbox";
// The host scale a synchronisation with the host accepts.
constexpr float kMaxScale = 16.0f;

// The code alphabet: capitals and the digits 2 to 9, without 0 and 1. Lower case is refused, so
// apply_events raises letters before it asks.
bool code_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'); }

// The live node keyed `key` under `handle`, depth first.
std::optional<qorv_ui::UiNodeHandle> find_key(const qorv_ui::UiNodeArena<OfficialMessage>& arena,
                                              qorv_ui::UiNodeHandle handle, std::string_view key) {
  const auto* node = arena.get(handle);
  if (node == nullptr) return std::nullopt;
  // A node is compared before its children, so the outermost match wins when a key repeats along a
  // branch.
  if (node->key.as_str() == key) return handle;
  for (const qorv_ui::UiNodeHandle child : node->children) {
    if (auto found = find_key(arena, child, key)) return found;
  }
  return std::nullopt;
}

}  // namespace

OfficialUi::Document::Document()
    : document([] {
        // The limits are compile-time constants and the screen cannot exist without its document,
        // so a failed creation panics instead of being reported.
        auto made = OfficialDocument::create(kLimits);
        if (!made) veva_varu::panic("official document");
        return std::move(*made);
      }()),
      publisher(kPublisherByte) {}

OfficialUi::OfficialUi() : document_(std::make_unique<Document>()) {}
// The destructor and the moves are defaulted in this source because Document is complete here,
// which the owning pointer needs in order to delete it. A moved-from OfficialUi holds no document
// and may only be assigned to or destroyed.
OfficialUi::~OfficialUi() = default;
OfficialUi::OfficialUi(OfficialUi&&) noexcept = default;
OfficialUi& OfficialUi::operator=(OfficialUi&&) noexcept = default;

// Brings the document up to date with `view` and returns true on failure. With a host, text is
// measured through it; without one, update_impl gets no measurer from here.
bool OfficialUi::synchronize(OfficialView view, qorv_host_api::ProductHost* host) {
  // Applied before the comparison below, so that a notice set or cleared counts as a changed view.
  if (notice) view.notice = *notice;
  if (!last_view_ || !(*last_view_ == view)) rebuild_ = true;
  OfficialDocument& document = document_->document;
  if (rebuild_) document.request_describe();

  frontend::official::view::DescribedField field;
  // Chosen from the new view and not through active_field(), which still answers for the last
  // synchronised one.
  const qorv_ui::UiTextEditState* code = view.code_mode == official_code_mode::kDeviceLink    ? &device_code
                                         : view.code_mode == official_code_mode::kPartyInvite ? &party_code
                                                                                              : nullptr;
  if (code != nullptr) {
    // The described field only refers to the text of the edit state and of error_text. Neither may
    // change until the last update below is done.
    field.text = code->text();
    field.selection = code->selection();
  }
  if (error_text) field.error = *error_text;

  std::optional<qorv_ui::HostUiTextMeasurer> measurer;
  if (host != nullptr) {
    // A scale that is not finite, not above zero or over 16 falls back to 1: 2.5 is kept, while 0
    // and 20 both become 1.
    const float host_scale = std::isfinite(scale) && scale > 0.0f && scale <= kMaxScale ? scale : 1.0f;
    measurer.emplace(*host, host_scale, true);
  }
  // A lambda because it may run twice: once for the content and once more after the first focus is
  // given.
  auto update = [&] {
    return document.update_impl(kOfficialCanvasWidth, kOfficialCanvasHeight, measurer ? &*measurer : nullptr,
                                [&](OfficialScope& scope) {
                                  // Counts the descriptions made and stops at the maximum instead
                                  // of wrapping to zero.
                                  if (descriptions_ != UINT64_MAX) ++descriptions_;
                                  return frontend::official::view::describe(scope, view, field);
                                });
  };
  // A failure leaves rebuild_ and last_view_ as they are, so a pending rebuild is asked for again
  // at the next call.
  if (!update()) return true;

  rebuild_ = false;
  text_changed = false;
  // A document without focus gives it to its first control, and paints it
  // at once.
  if (!document.router().focused() && document.dispatch_navigation(qorv_ui::UiNavigation::Next)) (void)update();
  // Moved last, because `update` refers to `view` and may have run again just above.
  last_view_ = std::move(view);
  return false;
}

// Applies text and edits to the active field in order and returns the last message among the
// events. Clipboard operations are not carried out here; they come back as a message for the
// caller.
std::optional<OfficialMessage> OfficialUi::apply_events(std::span<const OfficialEvent> events) {
  std::optional<OfficialMessage> result;
  for (const OfficialEvent& event : events) {
    switch (event.kind) {
      case OfficialEvent::Kind::Message:
        result = event.message;
        break;
      case OfficialEvent::Kind::Text: {
        qorv_ui::UiTextEditState* field = active_field();
        if (field == nullptr || event.text.empty()) break;
        // The input is taken whole or not at all: "ab2c" goes in as "AB2C", while "ab-2" or "ab10"
        // changes nothing, the error text included.
        std::string upper = event.text;
        bool accepted = true;
        for (char& c : upper) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          accepted = accepted && code_character(c);
        }
        if (!accepted) break;
        field->input(upper);
        error_text.reset();
        rebuild_ = true;
        break;
      }
      case OfficialEvent::Kind::Edit: {
        qorv_ui::UiTextEditState* field = active_field();
        if (field == nullptr) break;
        const auto operation = static_cast<qorv_ui::UiTextEditAction>(event.operation);
        // Depends on the order of UiTextEditAction: values up to SelectAll act on the field
        // itself, those after it up to Paste are clipboard operations. A new action has to be
        // placed on the right side of SelectAll.
        if (operation <= qorv_ui::UiTextEditAction::SelectAll) {
          field->edit(event.extend, operation);
          error_text.reset();
          rebuild_ = true;
        } else if (operation <= qorv_ui::UiTextEditAction::Paste) {
          result = OfficialMessage{OfficialMessage::Tag::Clipboard, event.operation};
        }
        break;
      }
    }
  }
  return result;
}

// Copies the document's events into ones that own their text, so they outlive `result`. It appends
// to `out` without clearing it, which lets a caller gather several dispatches.
void OfficialUi::collect_events(const qorv_ui::UiInputResult<OfficialMessage>& result,
                                std::vector<OfficialEvent>& out) {
  for (const auto& event : result.events) {
    switch (event.kind) {
      case qorv_ui::UiInputEventKind::Activated:
        // An activated node without a message leaves no trace.
        if (event.message) out.push_back(OfficialEvent{OfficialEvent::Kind::Message, *event.message, {}, 0, false});
        break;
      case qorv_ui::UiInputEventKind::TextInput:
        out.push_back(OfficialEvent{OfficialEvent::Kind::Text, {}, std::string(event.text.as_str()), 0, false});
        break;
      case qorv_ui::UiInputEventKind::TextNavigation: {
        // The document reports only a direction, so this is one step of the caret and never
        // extends the selection.
        const auto move = event.forward ? qorv_ui::UiTextEditAction::MoveNext : qorv_ui::UiTextEditAction::MovePrevious;
        out.push_back(OfficialEvent{OfficialEvent::Kind::Edit, {}, {}, static_cast<std::uint8_t>(move), false});
        break;
      }
      default:
        break;
    }
  }
}

std::optional<OfficialMessage> OfficialUi::apply_events(const qorv_ui::UiInputResult<OfficialMessage>& result) {
  std::vector<OfficialEvent> events;
  collect_events(result, events);
  return apply_events(events);
}

// Answers for the last synchronised view: null before the first successful synchronisation and in
// a view without a code field.
qorv_ui::UiTextEditState* OfficialUi::active_field() {
  if (!last_view_) return nullptr;
  if (last_view_->code_mode == official_code_mode::kDeviceLink) return &device_code;
  if (last_view_->code_mode == official_code_mode::kPartyInvite) return &party_code;
  return nullptr;
}

const qorv_ui::UiTextEditState* OfficialUi::active_field() const {
  // The cast only shares the selection above, which modifies nothing.
  return const_cast<OfficialUi*>(this)->active_field();
}

// publish_official asks this to decide whether it must synchronise before it can draw.
bool OfficialUi::has_paints() const {
  const auto& paints = document_->document.paints();
  return paints && !paints->empty();
}

bool OfficialUi::focus_code_field() {
  OfficialDocument& document = document_->document;
  const auto textbox = find_key(document.arena(), document.root(), kCodeTextbox);
  // A missing or unfocusable text box ends the attempt before the focus has moved.
  if (!textbox || !qorv_ui::ui_focusable(document.arena().get(*textbox)->modifier)) return false;
  // Through navigation, so that the document repaints the focus it moved.
  for (std::uint64_t step = 0; step < Document::kLimits.node_limit; ++step) {
    if (document.router().focused() == textbox) return true;
    if (!document.dispatch_navigation(qorv_ui::UiNavigation::Next)) return false;
  }
  // The loop tests before each move, so the result of its last move is tested here.
  return document.router().focused() == textbox;
}

bool OfficialUi::text_field_focused() {
  OfficialDocument& document = document_->document;
  // The focus is checked against the live arena first, since a rebuild may have removed the node
  // that had it.
  document.router().sanitize(document.arena());
  const auto focused = document.router().focused();
  if (!focused) return false;
  const auto* node = document.arena().get(*focused);
  return node != nullptr && qorv_ui::ui_text_target(node->modifier);
}

}  // namespace qorv_game_product
