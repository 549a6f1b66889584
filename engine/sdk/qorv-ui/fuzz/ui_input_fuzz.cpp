// Bytes drive a sequence of input operations against one fixed interface
// document, as a frontend and its application would: pointer moves, presses,
// releases and leaves (at extreme coordinates and on the edges of the laid-out
// nodes), the eight navigations, typed text (invalid UTF-8 and control
// characters included), editing actions on the focused field's edit state,
// changes of the application's state that redescribe the tree (the dragged
// knob removed or no longer draggable, a field disabled, nodes reordered),
// viewport changes (empty ones included) and updates.
//
// The document: a column of two text fields and a submit button, a button, a
// disabled button, a draggable knob, a clipping panel with a button partly
// outside it, an interactive line and a label covering a button. The
// application applies the events as it would: typed text and sideways moves to
// the focused field's UiTextEditState, drags to the knob's position,
// activations to its state.
//
// After every step: no exception escapes; a batch holds at most three events,
// a pending cancel comes first; the result's focus is the router's; the
// router's hovered, pressed, focused and dragged nodes are live (a drag's
// node still draggable); every reachable node's hovered, pressed and focused
// flags agree with the router, so at most one node is focused; text events
// name the focused text target; a field never holds more than its
// max_chars characters; an empty viewport fails with EmptyViewport and
// changes nothing; an update with nothing pending paints nothing and hands
// back the same paint list.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "fuzz_bytes.h"
#include "qorv_ui/ui_document_impl.h"
#include "qorv_ui/ui_text_measurer.h"

namespace {

using namespace qorv_ui;

// The application's message: which node sent it.
struct FuzzMessage {
  std::uint8_t id = 0;
  bool operator==(const FuzzMessage&) const = default;
};

using M = FuzzMessage;
using Document = UiDocument<M, DeterministicUiTextMeasurer>;
using Scope = UiScope<M>;
using Result = UiInputResult<M>;

constexpr std::uint8_t kSubmit = 1;
constexpr std::uint8_t kOk = 2;
constexpr std::uint8_t kOff = 3;
constexpr std::uint8_t kKnob = 4;
constexpr std::uint8_t kInner = 5;
constexpr std::uint8_t kLine = 6;
constexpr std::uint8_t kCovered = 7;

using ui_fuzz::Bytes;
using ui_fuzz::require;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::array<std::int32_t, 16> kCoordinates = {kMin, -1000000, -1, 0, 1, 5, 100, 299,
                                                       300, 399, 400, 719, 720, 1280, 1 << 30, kMax};
constexpr std::array<std::string_view, 12> kKeys = {"name.textbox", "code.textbox", "submit", "ok",
                                                    "off", "knob", "panel", "inner",
                                                    "line", "covered", "label", "form"};
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 10> kViewports = {{{400, 300},
                                                                                 {1280, 720},
                                                                                 {1, 1},
                                                                                 {0, 600},
                                                                                 {600, 0},
                                                                                 {0, 0},
                                                                                 {320, 50},
                                                                                 {100000, 3},
                                                                                 {0xFFFFFFFFu, 0xFFFFFFFFu},
                                                                                 {2, 5000}}};
constexpr std::array<std::string_view, 14> kTyped = {"a",
                                                     "xyz",
                                                     "",
                                                     "\xc3\xa9",          // é
                                                     "\xf0\x9f\x9a\x80",  // a rocket
                                                     "abcdefghijkl",
                                                     "\xff",
                                                     "\x01",
                                                     "\x7f",
                                                     "\xc2\x80",          // U+0080, a control
                                                     "\xed\xa0\x80",      // a surrogate
                                                     "\xc0\xaf",          // overlong
                                                     "a\nb",
                                                     " \t"};

UiKey key(std::string_view text) { return *UiKey::try_new(text); }

UiModifier modifier(std::initializer_list<UiModifierElement> elements) {
  UiModifier m;
  for (const UiModifierElement& e : elements) m = *std::move(m).then(e);
  return m;
}

// A w x h node at (x, y) within its parent, with more elements after.
UiModifier placed(float x, float y, float w, float h, std::initializer_list<UiModifierElement> more = {}) {
  UiModifier m = modifier({UiOffset{x, y}, UiWidth{w}, UiHeight{h}});
  for (const UiModifierElement& e : more) m = *std::move(m).then(e);
  return m;
}

UiNodeSetup<M> node(std::string_view name, UiModifier m, std::optional<std::uint8_t> activation = std::nullopt,
                    std::optional<std::uint8_t> drag = std::nullopt) {
  UiNodeSetup<M> setup;
  setup.key = key(name);
  setup.modifier = std::move(m);
  if (activation) setup.activation = M{*activation};
  if (drag) setup.drag = M{*drag};
  return setup;
}

const UiInteraction kButton{0x11111111u, 0x22222222u, 0x33333333u, 2.0f, true};
const UiInteraction kDisabled{0x11111111u, 0x22222222u, 0x33333333u, 2.0f, false};

// The application's state the document is described from.
struct App {
  UiTextEditState name{8};
  UiTextEditState code{3};
  std::uint8_t knob = 0;  // 0 draggable, 1 removed, 2 drag turned off, 3 drag unvalued
  bool code_enabled = true;
  bool code_error = false;
  bool ok_first = false;
  bool thick_line = false;
  float knob_x = 0.0f;
};

std::expected<void, UiBuildError> describe_ok(Scope& s) {
  return s.add(node("ok", placed(320, 10, 80, 30, {kButton}), kOk), UiNodeKind::Box, UiContentEmpty{});
}

std::expected<void, UiBuildError> describe(Scope& s, const App& app) {
  if (app.ok_first) {
    if (auto r = describe_ok(s); !r) return r;
  }
  // The form is a column; the builder makes boxes, so its children are
  // described in a scope of their own and added under a column node.
  std::uint64_t nodes = 1;
  auto form = Scope::root(nodes, 64, 8);
  if (!form) return std::unexpected(form.error());
  UiTextFieldSpec name(key("name"), "Name", app.name.text(), app.name.selection());
  name.placeholder = UiSharedText("who");
  if (auto r = form->text_field(std::move(name)); !r) return r;
  UiTextFieldSpec code(key("code"), "Code", app.code.text(), app.code.selection());
  code.enabled = app.code_enabled;
  if (app.code_error) code.error = UiSharedText("too short");
  if (auto r = form->text_field(std::move(code)); !r) return r;
  if (auto r = form->add(node("submit", modifier({UiWidth{200}, UiHeight{30}, kButton}), kSubmit), UiNodeKind::Box,
                         UiContentEmpty{});
      !r) {
    return r;
  }
  if (auto r = s.add(node("form", modifier({UiOffset{10, 10}, UiWidth{300}, UiPadding{4, 4, 4, 4}})),
                     UiNodeKind::Column, UiContentLinear{0, 0, 4.0f}, form->take_children());
      !r) {
    return r;
  }

  if (auto r = s.add(node("off", placed(320, 45, 80, 10, {kDisabled}), kOff), UiNodeKind::Box, UiContentEmpty{}); !r) {
    return r;
  }
  if (app.knob != 1) {
    const UiModifierElement drag = app.knob == 0 ? UiDrag{true} : app.knob == 2 ? UiDrag{false} : UiDrag{};
    if (auto r = s.add(node("knob", placed(320.0f + app.knob_x, 60, 20, 20, {drag}), std::nullopt, kKnob),
                       UiNodeKind::Box, UiContentEmpty{});
        !r) {
      return r;
    }
  }
  if (auto r = s.container(node("panel", placed(320, 100, 60, 40, {UiClip{4.0f}})), UiContentEmpty{},
                           [](Scope& inner) {
                             return inner.add(node("inner", placed(40, 10, 50, 20, {kButton}), kInner),
                                              UiNodeKind::Box, UiContentEmpty{});
                           });
      !r) {
    return r;
  }
  auto line = ui_line_content(0xFFFFFFFFu, app.thick_line ? 20.0f : 1.0f, UiLineSegment{0.0f, 0.0f, 1.0f, 1.0f});
  if (!line) return std::unexpected(line.error());
  if (auto r = s.add(node("line", placed(0, 200, 200, 60, {kButton}), kLine), UiNodeKind::Line, std::move(*line)); !r) {
    return r;
  }
  if (auto r = s.add(node("covered", placed(220, 200, 80, 30, {kButton}), kCovered), UiNodeKind::Box, UiContentEmpty{});
      !r) {
    return r;
  }
  if (auto r = s.text(node("label", placed(220, 200, 80, 30)), "Covering label", UiTextOptions()); !r) return r;
  if (!app.ok_first) return describe_ok(s);
  return {};
}

std::optional<UiNodeHandle> find(const UiNodeArena<M>& arena, UiNodeHandle handle, std::string_view name) {
  const UiRetainedNode<M>* n = arena.get(handle);
  if (n == nullptr) return std::nullopt;
  if (n->key.as_str() == name) return handle;
  for (const UiNodeHandle child : n->children) {
    if (auto found = find(arena, child, name)) return found;
  }
  return std::nullopt;
}

std::uint64_t code_points(std::string_view text) {
  return static_cast<std::uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }));
}

class Session {
 public:
  explicit Session(Bytes& in) : in_(in) {}

  void run() {
    for (int step = 0; step < 512 && in_.more(); ++step) {
      switch (in_.next() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: pointer(static_cast<UiPointerPhase>(in_.next() % 4)); break;
        case 4: navigation(static_cast<UiNavigation>(in_.next() % 8)); break;
        case 5: typed(); break;
        case 6: edit(); break;
        case 7: redescribe(); break;
        case 8: viewport_ = in_.pick(kViewports); break;
        default: update(); break;
      }
    }
    update();
  }

 private:
  // The field whose text box has the focus.
  UiTextEditState* focused_field() {
    const auto focus = document_.router().focused();
    if (!focus) return nullptr;
    const UiRetainedNode<M>* n = document_.arena().get(*focus);
    require(n != nullptr);
    if (n->key.as_str() == "name.textbox") return &app_.name;
    if (n->key.as_str() == "code.textbox") return &app_.code;
    return nullptr;
  }

  void changed() {
    document_.request_describe();
    input_since_update_ = true;
  }

  std::pair<std::int32_t, std::int32_t> position() {
    const std::uint8_t mode = in_.next();
    if (mode % 3 != 0) {
      // On or just beside an edge of a laid-out node.
      const auto target = find(document_.arena(), document_.root(), in_.pick(kKeys));
      const std::uint8_t where = in_.next();
      const auto delta = static_cast<std::int32_t>(in_.next() % 5) - 2;
      if (target) {
        const UiRect b = document_.arena().get(*target)->bounds;
        const std::int64_t xs[4] = {b.x, static_cast<std::int64_t>(b.x) + b.width - 1,
                                    static_cast<std::int64_t>(b.x) + b.width / 2, static_cast<std::int64_t>(b.x) + b.width};
        const std::int64_t ys[4] = {b.y, static_cast<std::int64_t>(b.y) + b.height - 1,
                                    static_cast<std::int64_t>(b.y) + b.height / 2, static_cast<std::int64_t>(b.y) + b.height};
        const auto clamp = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, kMin, kMax)); };
        return {clamp(xs[where % 4] + delta), clamp(ys[(where / 4) % 4] + delta)};
      }
    }
    const std::int32_t x = in_.pick(kCoordinates);
    return {x, in_.pick(kCoordinates)};
  }

  void pointer(UiPointerPhase phase) {
    const auto [x, y] = position();
    const auto pending = document_.router().pending();
    auto r = document_.dispatch_pointer(phase, x, y);
    require(r.has_value());
    check_result(*r, pending);
    for (const UiInputEvent<M>& e : r->events) apply(e);
  }

  void navigation(UiNavigation navigation) {
    const auto pending = document_.router().pending();
    auto r = document_.dispatch_navigation(navigation);
    require(r.has_value());
    check_result(*r, pending);
    for (const UiInputEvent<M>& e : r->events) apply(e);
  }

  void typed() {
    const auto pending = document_.router().pending();
    std::array<char, 6> raw{};
    std::string_view text;
    if (in_.next() & 1) {
      text = in_.pick(kTyped);
    } else {
      const std::size_t n = in_.next() % raw.size();
      for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<char>(in_.next());
      text = std::string_view(raw.data(), n);
    }
    auto r = document_.text_input(text);
    require(r.has_value());
    check_result(*r, pending);
    require(r->handled == r->text_focus);
    for (const UiInputEvent<M>& e : r->events) apply(e);
  }

  // An editing key on the focused field, as the application maps key presses.
  void edit() {
    const auto action = static_cast<UiTextEditAction>(in_.next() % 14);
    const bool extend = (in_.next() & 1) != 0;
    UiTextEditState* field = focused_field();
    if (field == nullptr) return;
    bool did = false;
    if (action == UiTextEditAction::Paste) {
      did = field->input(in_.pick(kTyped));
    } else if (action == UiTextEditAction::Cut) {
      did = field->edit(false, UiTextEditAction::DeletePrevious);
    } else {
      did = field->edit(extend, action);
    }
    if (did) changed();
    check_fields();
  }

  void redescribe() {
    const std::uint8_t what = in_.next();
    switch (what % 6) {
      case 0: app_.knob = static_cast<std::uint8_t>((what >> 3) % 4); break;
      case 1: app_.code_enabled = !app_.code_enabled; break;
      case 2: app_.code_error = !app_.code_error; break;
      case 3: app_.ok_first = !app_.ok_first; break;
      case 4: app_.thick_line = !app_.thick_line; break;
      default: break;  // the application asks again without a change
    }
    changed();
  }

  // The application's part: typed text and sideways moves edit the focused
  // field, drags move the knob, the submit button empties the form and the
  // other button reorders it.
  void apply(const UiInputEvent<M>& e) {
    switch (e.kind) {
      case UiInputEventKind::TextInput:
      case UiInputEventKind::TextNavigation: {
        UiTextEditState* field = focused_field();
        require(field != nullptr);
        const bool did = e.kind == UiInputEventKind::TextInput
                             ? field->input(e.text.as_str())
                             : field->edit(false, e.forward ? UiTextEditAction::MoveNext : UiTextEditAction::MovePrevious);
        if (did) changed();
        check_fields();
        break;
      }
      case UiInputEventKind::DragMoved:
      case UiInputEventKind::DragEnded: {
        require(e.message && e.message->id == kKnob);
        const std::int64_t dx = static_cast<std::int64_t>(e.pointer.x) - e.start.x;
        app_.knob_x = static_cast<float>(std::clamp<std::int64_t>(dx, -400, 2000));
        changed();
        break;
      }
      case UiInputEventKind::DragStarted:
      case UiInputEventKind::DragCancelled: require(e.message && e.message->id == kKnob); break;
      case UiInputEventKind::Activated: {
        require(e.message.has_value());
        require(e.message->id != kOff);  // a disabled button activates nothing
        if (e.message->id == kSubmit) {
          app_.name = UiTextEditState(app_.name.max_chars());
          app_.code = UiTextEditState(app_.code.max_chars());
          changed();
        } else if (e.message->id == kOk) {
          app_.ok_first = !app_.ok_first;
          changed();
        }
        break;
      }
    }
  }

  void update() {
    const auto [width, height] = viewport_;
    const UiSharedPaintList before = document_.paints();
    const bool describe_pending = document_.describe_pending();
    const bool repaint_pending = document_.repaint_pending();
    auto out = document_.update_impl(width, height, nullptr, [&](Scope& s) { return describe(s, app_); });
    if (width == 0 || height == 0) {
      require(!out.has_value() && out.error().kind == UiDocumentErrorKind::EmptyViewport);
      require(document_.paints() == before);
      require(document_.describe_pending() == describe_pending);
      require(document_.repaint_pending() == repaint_pending);
      return;
    }
    require(out.has_value());
    const UiUpdateOutput& o = **out;
    require(o.paints == document_.paints());
    require(!document_.describe_pending() && !document_.repaint_pending());
    if (updated_ && !input_since_update_ && viewport_ == last_viewport_) {
      require(!o.painted && !o.layout_ran && !o.described);
      require(o.paints == before);
    }
    require(o.live_nodes == document_.arena().live_nodes());
    updated_ = true;
    input_since_update_ = false;
    last_viewport_ = viewport_;
    check_tree();
  }

  void check_result(const Result& r, const std::optional<UiInputEvent<M>>& pending) {
    input_since_update_ = true;
    require(r.events.size() <= 3);
    require(!document_.router().pending().has_value());
    if (pending) {
      require(!r.events.empty() && r.events[0].kind == UiInputEventKind::DragCancelled &&
              r.events[0].node == pending->node);
    }
    require(r.focused == document_.router().focused());
    for (const UiInputEvent<M>& e : r.events) {
      if (e.kind == UiInputEventKind::TextInput || e.kind == UiInputEventKind::TextNavigation) {
        require(r.focused.has_value() && e.node == *r.focused);
        require(ui_text_target(document_.arena().get(e.node)->modifier));
      }
    }
    if (r.text_focus) require(r.focused.has_value());
    check_tree();
  }

  // The router's references are live; the flags of every reachable node
  // agree with them; nothing live is unreachable.
  void check_tree() {
    const UiNodeArena<M>& arena = document_.arena();
    const UiInputRouter<M>& router = document_.router();
    for (const auto& slot : {router.hovered(), router.pressed(), router.focused(), router.dragged()}) {
      if (slot) require(arena.live(*slot));
    }
    if (const auto dragged = router.dragged()) require(ui_draggable(arena.get(*dragged)->modifier));
    std::uint64_t reachable = 0;
    std::uint64_t focused = 0;
    walk(document_.root(), reachable, focused);
    require(reachable == arena.live_nodes());
    require(focused == (router.focused() ? 1u : 0u));
  }

  void walk(UiNodeHandle handle, std::uint64_t& reachable, std::uint64_t& focused) {
    const UiRetainedNode<M>* n = document_.arena().get(handle);
    require(n != nullptr);
    const UiInputRouter<M>& router = document_.router();
    ++reachable;
    require(n->hovered == (router.hovered() == handle));
    require(n->pressed == (router.pressed() == handle));
    require(n->focused == (router.focused() == handle));
    if (n->focused) ++focused;
    for (const UiNodeHandle child : n->children) walk(child, reachable, focused);
  }

  void check_fields() {
    for (const UiTextEditState* field : {&app_.name, &app_.code}) {
      require(code_points(field->text()) <= field->max_chars());
    }
  }

  Bytes& in_;
  App app_;
  Document document_ = *Document::create(UiDocumentLimits{});
  std::pair<std::uint32_t, std::uint32_t> viewport_{400, 300};
  std::pair<std::uint32_t, std::uint32_t> last_viewport_{0, 0};
  bool updated_ = false;
  bool input_since_update_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(std::span<const std::uint8_t>(data, size));
  try {
    Session session(in);
    session.run();
  } catch (...) {
    // An invariant stop (the fifth event of a batch among them) is a fault.
    std::abort();
  }
  return 0;
}
