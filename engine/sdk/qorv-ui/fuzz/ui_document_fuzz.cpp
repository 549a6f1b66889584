// Bytes drive a small builder over UiScope: the document's limits, a
// viewport and density, then descriptions of every node kind with modifiers
// and contents (editable text included) taken from tables of ordinary and
// extreme values. Each is validated, reconciled under a permanent root, given
// hover, press and focus states, laid out and painted, twice over the same
// retained tree, as a document does from frame to frame. Every
// refusal must be a typed error: an invariant stop (an exception) or a
// sanitizer report is a fault. After a whole update that succeeded, a pass
// measured every node or none and placed every node, paint recorded every
// node once within its limit, and clips are balanced per node.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_bytes.h"
#include "qorv_ui/ui_layout.h"
#include "qorv_ui/ui_paint.h"
#include "qorv_ui/ui_reconciler.h"
#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_text_measurer.h"

namespace {

using namespace qorv_ui;
using M = UiNoMessage;
using Description = UiDescription<M>;
using Scope = UiScope<M>;

using ui_fuzz::Bytes;
using ui_fuzz::require;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::array<float, 16> kLengths = {0.0f, 1.0f, 4.0f, 8.0f, 12.5f, 30.0f, 100.4f, 320.0f,
                                            -10.0f, 0.5f, 2000.0f, 1e9f, -1e9f, 3e38f, kInf, kNaN};
constexpr std::array<float, 8> kFractions = {0.0f, 0.25f, 0.5f, 1.0f, 0.999f, 1.5f, -0.1f, kNaN};
constexpr std::array<std::uint32_t, 4> kColours = {0x00000000u, 0xFFFFFFFFu, 0x49E7C0FFu, 0xFFFFFF12u};
constexpr std::array<std::string_view, 8> kTexts = {
    "", "ok", "Vortanis", "two\nlines", "trailing\n", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x9a\x80",
    "a long sentence that wraps over several lines of a narrow box", " "};
constexpr std::array<std::string_view, 4> kKeys = {"a", "b", "c", "panel"};
constexpr std::array<std::int32_t, 6> kLines = {1, 2, 3, 0, -1, std::numeric_limits<std::int32_t>::max()};
constexpr std::array<std::int32_t, 6> kPixels = {0, 1, 16, 300, -5, std::numeric_limits<std::int32_t>::max()};
constexpr std::array<UiNodeKind, 6> kContainers = {UiNodeKind::Box,    UiNodeKind::Row,          UiNodeKind::FlowRow,
                                                   UiNodeKind::Column, UiNodeKind::ScrollColumn, UiNodeKind::Stack};
constexpr std::array<UiDensity, 4> kDensities = {UiDensity{1.0f, 1.0f}, UiDensity{1.5f, 1.0f}, UiDensity{2.0f, 1.25f},
                                                 UiDensity{0.75f, 0.8f}};

UiModifierElement element(Bytes& in) {
  const float a = in.pick(kLengths);
  switch (in.next() % 19) {
    case 0: return UiWidth{a};
    case 1: return UiHeight{a};
    case 2: return UiMinWidth{a};
    case 3: return UiMinHeight{a};
    case 4: {
      UiFraction f;
      if (in.next() & 1) f.width = in.pick(kFractions);
      if (in.next() & 1) f.height = in.pick(kFractions);
      return f;
    }
    case 5: return UiWeight{in.next() & 1 ? a : in.pick(kFractions), (in.next() & 1) != 0};
    case 6: return UiPadding{a, in.pick(kLengths), in.pick(kLengths), in.pick(kLengths)};
    case 7: return UiOffset{a, in.pick(kLengths)};
    case 8: return UiBackground{in.pick(kColours)};
    case 9: return UiBorder{a, in.pick(kColours), in.pick(kLengths)};
    case 10: return UiClip{a};
    case 11: return UiAlpha{in.pick(kFractions)};
    case 12: return UiFocusTarget{UiSharedText(in.pick(kKeys)), std::nullopt};
    case 13: return UiInteraction{in.pick(kColours), in.pick(kColours), in.pick(kColours), a, (in.next() & 1) != 0};
    case 14: return UiTextInput{true};
    case 15: return UiMarker{};
    case 16: return UiDrag{false};
    case 17: return UiSemantics{UiSharedText("button"), UiSharedText(in.pick(kTexts))};
    default: return UiAnnotation{UiSharedText(in.pick(kTexts))};
  }
}

std::expected<UiModifier, UiBuildError> modifier(Bytes& in) {
  UiModifier made(in.next() % 8 == 0 ? 2 : UiModifier::kDefaultCapacity);
  for (int count = in.next() % 5; count > 0; --count) {
    auto next = std::move(made).then(element(in));
    if (!next) return std::unexpected(UiBuildError::of_modifier(next.error()));
    made = std::move(*next);
  }
  return made;
}

UiTextStyle style(Bytes& in) {
  UiTextStyle s = UiTextOptions().style;
  if (in.next() & 1) {
    s.size = in.pick(kLengths);
    s.line_height = in.pick(kLengths);
    s.letter_spacing = in.pick(kLengths);
    s.weight = in.next() * 4u;
  }
  s.colour = in.pick(kColours);
  s.alignment = in.next() % 3;
  s.italic = in.next() & 1;
  return s;
}

// Describes up to five children into `scope`; every kind and content. The
// kinds of containers are recorded in the order the builder adds nodes (a
// container after its children), for `retag`.
std::expected<void, UiBuildError> describe(Scope& scope, Bytes& in, std::vector<UiNodeKind>& added) {
  for (int count = in.next() % 6; count > 0 && in.more(); --count) {
    UiNodeSetup<M> setup;
    if (in.next() % 3 == 0) setup.key = *UiKey::try_new(in.pick(kKeys));
    auto made = modifier(in);
    if (!made) return std::unexpected(made.error());
    setup.modifier = std::move(*made);
    const std::uint8_t op = in.next() % 11;
    std::expected<void, UiBuildError> result;
    if (op < 6) {
      const UiNodeKind kind = kContainers[op];
      UiNodeContent content = UiContentEmpty{};
      if (kind != UiNodeKind::Box && kind != UiNodeKind::Stack) {
        content = UiContentLinear{static_cast<std::uint8_t>(in.next() % 4), static_cast<std::uint8_t>(in.next() % 3),
                                  in.pick(kLengths)};
      }
      if (in.next() & 1) {
        result = scope.container(std::move(setup), std::move(content),
                                 [&](Scope& inner) { return describe(inner, in, added); });
      } else {
        result = scope.add(std::move(setup), kind, std::move(content));
      }
      if (result) added.push_back(kind);
    } else if (op == 6) {
      UiTextOptions options(style(in));
      options.max_lines = in.pick(kLines);
      options.overflow = static_cast<UiTextOverflow>(in.next() % 3);
      result = scope.text(std::move(setup), in.pick(kTexts), options);
      if (result) added.push_back(UiNodeKind::Text);
    } else if (op == 7) {
      // Arguments are read one by one: the order a call evaluates them in is
      // the compiler's, and a corpus must mean the same to every build.
      const std::string_view locator = in.pick(kTexts);
      const std::int32_t width = in.pick(kPixels);
      const std::int32_t height = in.pick(kPixels);
      std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};
      if (in.next() & 1) source = {in.pick(kFractions), in.pick(kFractions), in.pick(kFractions), in.pick(kFractions)};
      const std::uint32_t tint = in.pick(kColours);
      auto content = ui_image_content(locator, width, height, source, tint);
      if (!content) return std::unexpected(content.error());
      result = scope.add(std::move(setup), UiNodeKind::Image, std::move(*content));
      if (result) added.push_back(UiNodeKind::Image);
    } else if (op == 8) {
      const std::uint32_t colour = in.pick(kColours);
      const float thickness = in.pick(kLengths);
      const UiLineSegment ends{in.pick(kFractions), in.pick(kFractions), in.pick(kFractions), in.pick(kFractions)};
      auto content = ui_line_content(colour, thickness, ends);
      if (!content) return std::unexpected(content.error());
      result = scope.add(std::move(setup), UiNodeKind::Line, std::move(*content));
      if (result) added.push_back(UiNodeKind::Line);
    } else if (op == 9) {
      // A single-line field as a text node; offsets may fall inside a
      // character, which the constructor refuses.
      UiContentEditableText field;
      field.text = UiSharedText(in.pick(kTexts));
      field.placeholder = UiSharedText(in.pick(kTexts));
      field.style = style(in);
      field.selection_start = in.next() % (field.text.size() + 1);
      field.selection_end = in.next() % (field.text.size() + 1);
      field.caret = in.next() % (field.text.size() + 1);
      field.caret_colour = in.pick(kColours);
      auto content = ui_editable_text_content(field);
      if (!content) return std::unexpected(content.error());
      result = scope.add(std::move(setup), UiNodeKind::Text, std::move(*content));
      if (result) added.push_back(UiNodeKind::Text);
    } else {
      std::vector<UiLineSegment> segments(in.next() % 4);
      for (UiLineSegment& s : segments) s = {in.pick(kFractions), in.pick(kFractions), 1.0f, 0.0f};
      const std::uint32_t colour = in.pick(kColours);
      const float thickness = in.pick(kLengths);
      result = scope.lines(std::move(setup), segments, colour, thickness);
      if (result) added.push_back(UiNodeKind::Lines);
    }
    if (!result) return result;
  }
  return {};
}

// UiScope::container adds boxes: gives each container its recorded kind
// (taken in the order the nodes were added) and the key the builder
// generates for that kind.
void retag(std::vector<Description>& children, const std::vector<UiNodeKind>& added, std::size_t& at) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    retag(children[i].children, added, at);
    const UiNodeKind kind = added[at++];
    if (children[i].kind != kind) {
      children[i].kind = kind;
      if (!children[i].explicit_key) children[i].key = *ui_generated_key(kind, i);
    }
  }
}

bool unique_sibling_keys(const std::vector<Description>& children) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (children[j].key == children[i].key) return false;
    }
    if (!unique_sibling_keys(children[i].children)) return false;
  }
  return true;
}

// Hover, press and focus as an input router would leave them, from the
// bytes, on every node below `handle`.
void interact(UiNodeArena<M>& arena, UiNodeHandle handle, Bytes& in) {
  UiRetainedNode<M>* node = arena.get(handle);
  if (node == nullptr) return;
  const std::uint8_t state = in.next();
  node->hovered = (state & 1) != 0;
  node->pressed = (state & 2) != 0;
  node->focused = (state & 4) != 0;
  if ((state & 7) != 0) node->dirty |= ui_dirty::kPaint;
  for (const UiNodeHandle child : node->children) interact(arena, child, in);
}

// Push and pop of every clip pair up, node by node.
bool clips_balanced(const std::vector<UiPaintCommand>& commands) {
  std::vector<UiNodeHandle> open;
  for (const UiPaintCommand& command : commands) {
    if (const auto* push = std::get_if<UiPaintPushClip>(&command)) open.push_back(push->node);
    if (const auto* pop = std::get_if<UiPaintPopClip>(&command)) {
      if (open.empty() || !(open.back() == pop->node)) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(std::span<const std::uint8_t>(data, size));
  const std::uint64_t capacity = in.next() % 48;  // 0: refused as InvalidCapacity
  const std::uint64_t node_limit = 1 + in.next() % 48;
  const std::uint64_t depth_limit = in.next() % 5;
  const std::uint64_t paint_limit = in.next();
  auto arena = UiNodeArena<M>::create(capacity);
  if (!arena) return 0;
  const Description root_description{UiModifier{}, {}, UiContentEmpty{}, *UiKey::try_new("@root"),
                                     std::nullopt, std::nullopt, std::nullopt, true, UiNodeKind::Root};
  const UiNodeHandle root = *arena->allocate(std::nullopt, root_description);
  UiReconciler<M> reconciler(*arena);
  DeterministicUiTextMeasurer measurer;
  std::uint64_t pass = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  UiDensity density;

  for (int update = 0; update < 2; ++update) {
    const std::int32_t w = 1 + in.next() * 8;
    const std::int32_t h = 1 + in.next() * 6;
    const UiDensity d = in.pick(kDensities);
    if (w != width || h != height || !(d == density)) {
      width = w;
      height = h;
      density = d;
      arena->get(root)->dirty |= 0x1e;
    }

    std::uint64_t nodes = 1;
    auto scope = Scope::root(nodes, node_limit, depth_limit);
    std::vector<UiNodeKind> added;
    bool whole = scope.has_value() && describe(*scope, in, added).has_value();
    UiReconcileStats stats{1, 0, 0, 0, 0, 0};
    if (whole) {
      std::vector<Description> children = scope->take_children();
      std::size_t at = 0;
      retag(children, added, at);
      require(at == added.size());
      whole = unique_sibling_keys(children);
      if (whole) {
        whole = reconciler.reconcile_children(root, std::span<const Description>(children), stats).has_value();
        arena->get(root)->dirty &= static_cast<std::uint8_t>(~ui_dirty::kChildren);
      }
    }
    if (in.next() & 1) interact(*arena, root, in);

    bool laid_out = false;
    const std::uint8_t root_dirty = arena->get(root)->dirty;
    if ((root_dirty & (ui_dirty::kMeasure | ui_dirty::kPlace)) != 0) {
      ++pass;
      LayoutContext<M> layout(*arena, measurer, density, pass);
      bool ok = true;
      if ((root_dirty & ui_dirty::kMeasure) != 0 || !(arena->get(root)->measured == UiSize{width, height})) {
        ok = layout.measure_node(root, UiConstraints::tight(width, height)).has_value();
      }
      ok = ok && layout.place_node(root, 0, 0).has_value();
      if (ok && whole) {
        const std::uint64_t live = arena->live_nodes();
        require(layout.measured() == 0 || layout.measured() == live);
        require(layout.placed() == live);
        require(arena->get(root)->bounds == (UiRect{0, 0, width, height}));
      }
      laid_out = ok;
    }

    auto paint = PaintContext<M>::create(*arena, measurer, paint_limit, density);
    if (!paint) continue;
    const bool painted = paint->record_node(root, 1.0f).has_value();
    require(paint->commands().size() <= paint_limit);
    if (painted) {
      require(clips_balanced(paint->commands()));
      if (whole && laid_out) require(paint->painted_nodes() == arena->live_nodes());
    }
  }
  return 0;
}
