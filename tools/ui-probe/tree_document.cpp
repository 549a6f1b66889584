/*
 * Turns a JSON UI description into builder nodes and refuses malformed input with a message. Both
 * entry points parse, check the top-level fields and let a NodeReader walk the children depth
 * first into a scope. Containers with children come out of that walk as boxes, so retag() restores
 * their kinds from the same JSON. A tree is described once; a Form keeps its JSON and is described
 * anew, with the given text field states, on each call. retag() and collect_fields() rely on
 * checks made in children(), so they must follow its success on the same array.
 */
#include "tree_document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "qorv_json/json.h"
#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_text_field.h"

namespace ui_probe {
namespace {

using qorv_json::Value;
using qorv_ui::UiBuildError;
using qorv_ui::UiModifier;
using qorv_ui::UiModifierElement;
using qorv_ui::UiNodeKind;
using Scope = qorv_ui::UiScope<qorv_ui::UiNoMessage>;

// ---- values ----

std::optional<float> number(const Value& value) { return value.finite_f32(); }

// Parses the number's own text as a T instead of going through a float, so large 64-bit values
// keep every digit. Both bounds are inclusive.
template <typename T>
std::optional<T> whole(const Value& value, T minimum, T maximum) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end test refuses text that is only partly an integer: "1.5" stops at the dot and "1e3" at
  // the e. A value too big for T, such as 300 for a std::uint8_t, comes back as an error from
  // from_chars, and so does a minus sign when T is unsigned.
  if (error != std::errc() || end != text.data() + text.size() || out < minimum || out > maximum) return std::nullopt;
  return out;
}

// Returns 0 to 15, or -1 for a character that is not a hex digit; both letter cases are accepted.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbbaa" as 0xRRGGBBAA.
std::optional<std::uint32_t> colour(const Value& value) {
  const std::string_view text = value.text();
  // Nine characters are the '#' and exactly eight digits, so the short form without alpha is
  // refused.
  if (!value.is_string() || text.size() != 9 || text[0] != '#') return std::nullopt;
  std::uint32_t out = 0;
  for (const char c : text.substr(1)) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    // Each digit pushes the earlier ones up by four bits, and eight digits fill the 32 bits
    // exactly: "#ff000080" ends as 0xFF000080, with alpha in the lowest byte.
    out = (out << 4) | static_cast<std::uint32_t>(digit);
  }
  return out;
}

// true, false or null (no value) into `out`; false for anything else.
bool maybe_flag(const Value& value, std::optional<bool>* out) {
  if (value.is_null()) {
    out->reset();
    return true;
  }
  // `out` keeps its old value when the input is refused.
  if (!value.is_bool()) return false;
  *out = value.boolean();
  return true;
}

// N numbers.
template <std::size_t N>
std::optional<std::array<float, N>> numbers(const Value& value) {
  // The length must match exactly; a longer array is refused, not cut short.
  if (!value.is_array() || value.items().size() != N) return std::nullopt;
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto n = number(value.items()[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// The colour and thickness of a line or lines node.
struct Stroke {
  // These defaults, opaque white and a thickness of 1, stand when the node leaves the field out.
  std::uint32_t colour = 0xFFFFFFFFu;
  float thickness = 1.0f;
};

// Shared by the line and lines kinds. The error text has no path in it; the caller puts `where` in
// front.
std::expected<Stroke, std::string> stroke(const Value& node) {
  Stroke pen;
  if (const auto c = node.find("colour")) {
    const auto parsed = colour(*c);
    if (!parsed) return std::unexpected("colour is \"#rrggbbaa\"");
    pen.colour = *parsed;
  }
  if (const auto t = node.find("thickness")) {
    const auto parsed = number(*t);
    if (!parsed) return std::unexpected("thickness is a number");
    pen.thickness = *parsed;
  }
  return pen;
}

// ---- node kinds and their fields ----

struct KindInfo {
  std::string_view name;
  UiNodeKind kind;
  bool children;  // holds children
  // When set, the node also takes "spacing", "main" and "cross", and content() builds a
  // UiContentLinear for it.
  bool linear;    // spacing and alignments
};

// A kind must be in this table to be read by node(). "text-field" is left out on purpose of the
// lookup: kind_info() returns null for it, and retag() depends on that. The list of names in
// node()'s error message is written by hand and has to follow any change here.
constexpr std::array<KindInfo, 10> kKinds = {{
    {"box", UiNodeKind::Box, true, false},
    {"row", UiNodeKind::Row, true, true},
    {"flow-row", UiNodeKind::FlowRow, true, true},
    {"column", UiNodeKind::Column, true, true},
    {"scroll-column", UiNodeKind::ScrollColumn, true, true},
    {"stack", UiNodeKind::Stack, true, false},
    {"text", UiNodeKind::Text, false, false},
    {"image", UiNodeKind::Image, false, false},
    {"line", UiNodeKind::Line, false, false},
    {"lines", UiNodeKind::Lines, false, false},
}};

// Returns a pointer into kKinds, valid for the whole run, or null when the value is not a string
// or names no kind in the table.
const KindInfo* kind_info(const Value& value) {
  if (!value.is_string()) return nullptr;
  for (const KindInfo& info : kKinds) {
    if (info.name == value.text()) return &info;
  }
  return nullptr;
}

// Decides whether a node of this kind may carry the field at all; the value is checked later by
// whoever reads it. For example, "spacing" passes for a row but not for a box. The form-only
// "activate" and "drag" are not known here, so node() lets them through itself.
bool field_allowed(const KindInfo& info, std::string_view field) {
  if (field == "kind" || field == "key" || field == "modifiers") return true;
  if (info.children && field == "children") return true;
  if (info.linear && (field == "spacing" || field == "main" || field == "cross")) return true;
  switch (info.kind) {
    case UiNodeKind::Text:
      return field == "text" || field == "style" || field == "maxLines" || field == "overflow";
    case UiNodeKind::Image:
      return field == "image";
    case UiNodeKind::Line:
      return field == "line" || field == "colour" || field == "thickness";
    case UiNodeKind::Lines:
      return field == "segments" || field == "colour" || field == "thickness";
    // The remaining kinds are containers, whose extra fields were already accepted by the two flag
    // tests above.
    default:
      return false;
  }
}

// ---- the reader ----

// A shape problem found inside a container's callback ends the callback
// with this stand-in; the reader then reports the problem it noted.
const UiBuildError kShapeProblem = UiBuildError::of(qorv_ui::UiBuildErrorKind::InvalidLimits);

// What a node's fields say, whatever the message type.
class Reader {
 protected:
  // Makes the string alternative of TreeError, which marks a fault in the JSON as opposed to a
  // UiBuildError from the builder. The container callback in node() tells the two apart by that.
  std::unexpected<TreeError> shape(std::string text) { return std::unexpected(TreeError(std::move(text))); }
  std::expected<UiModifier, TreeError> modifier(const Value& list, const std::string& where);
  // This and text_options() return bare messages, and their callers add the path of the node.
  std::expected<UiModifierElement, std::string> element(const Value& entry);
  std::expected<qorv_ui::UiTextOptions, std::string> text_options(const Value& node);
  std::expected<qorv_ui::UiNodeContent, TreeError> content(const KindInfo& info, const Value& node,
                                                          const std::string& where);
};

// Describes nodes into a scope of message type M. A form's reader (M =
// ProbeMessage) also takes "activate" and "drag" names and text fields.
template <typename M>
class NodeReader : public Reader {
 public:
  using Scope = qorv_ui::UiScope<M>;
  using Setup = qorv_ui::UiNodeSetup<M>;
  using Described = qorv_ui::UiDescription<M>;
  // Compile-time switch for everything that exists only in forms; with a plain tree's message type
  // those branches are discarded, so they may use ProbeMessage freely.
  static constexpr bool kForm = std::is_same_v<M, ProbeMessage>;

  // The pointer is borrowed, so the FieldStates must outlive the reader. Null means that no text
  // field has a state.
  explicit NodeReader(const FieldStates* states = nullptr) : states_(states) {}

  // Describes each node of `nodes` (an array) into `scope`.
  std::expected<void, TreeError> children(Scope& scope, const Value& nodes, const std::string& where);
  // Gives every container that was described as a box its own kind, and
  // the key the builder would have generated for that kind.
  void retag(std::vector<Described>& described, const Value& nodes);

 private:
  std::expected<void, TreeError> node(Scope& scope, const Value& node, const std::string& where);
  std::expected<void, TreeError> text_field(Scope& scope, const Value& node, const std::string& where);
  // "activate" and "drag" of a form's node into `setup`.
  std::expected<void, TreeError> messages(Setup& setup, const Value& node, const std::string& where);

  const FieldStates* states_;
  // Holds the text of a shape problem while it crosses the builder's container call, whose
  // callback can return nothing but a UiBuildError. It is empty outside that crossing.
  std::optional<std::string> inner_problem_;
};

// Stops at the first node that fails. Every successful node() call must add exactly one entry to
// the scope, because retag() later matches described nodes to array items by index.
template <typename M>
std::expected<void, TreeError> NodeReader<M>::children(Scope& scope, const Value& nodes, const std::string& where) {
  if (!nodes.is_array()) return shape(where + "children: not an array of nodes");
  for (std::size_t i = 0; i < nodes.items().size(); ++i) {
    // `where` is either empty or ends in a dot, so paths join up as "children[0].children[2]".
    auto added = node(scope, nodes.items()[i], where + "children[" + std::to_string(i) + "]");
    if (!added) return added;
  }
  return {};
}

// Reads one node in a fixed order: field names, messages, key, modifiers, then the part that
// depends on the kind. Each successful path ends in one call on the scope. Errors from the builder
// are passed on as UiBuildError, without a path.
template <typename M>
std::expected<void, TreeError> NodeReader<M>::node(Scope& scope, const Value& node, const std::string& where) {
  if (!node.is_object()) return shape(where + ": not an object");
  // Refused before any lookup, so each find() below has at most one field it could return.
  if (node.repeated_key()) return shape(where + ": a field is repeated");
  const auto kind = node.find("kind");
  // Must come before the table lookup, which does not know "text-field". In a plain tree this
  // branch is absent and the same kind ends in the error below.
  if constexpr (kForm) {
    if (kind && kind->is_string() && kind->text() == "text-field") return text_field(scope, node, where);
  }
  // A missing kind, one that is not a string and an unknown name all become null here and share
  // one message.
  const KindInfo* info = kind ? kind_info(*kind) : nullptr;
  if (info == nullptr) {
    return shape(where + ": kind is one of box, row, flow-row, column, scroll-column, stack, text, image, line, lines" +
                 (kForm ? ", text-field" : ""));
  }
  // Unknown fields are errors, so a misspelt optional field is reported instead of quietly leaving
  // a default in place.
  for (const auto member : node.members()) {
    const bool message = kForm && (member.key() == "activate" || member.key() == "drag");
    if (!message && !field_allowed(*info, member.key())) {
      return shape(where + ": " + std::string(member.key()) + " is not a field of a " + std::string(info->name) + " node");
    }
  }

  Setup setup;
  if constexpr (kForm) {
    if (auto named = messages(setup, node, where); !named) return named;
  }
  // Without a key, setup.key stays unset and the builder generates one, which retag() may have to
  // replace.
  if (const auto key = node.find("key")) {
    if (!key->is_string()) return shape(where + ": key is not a string");
    auto made = qorv_ui::UiKey::try_new(key->text());
    if (!made) return std::unexpected(TreeError(made.error()));
    setup.key = *made;
  }
  if (const auto list = node.find("modifiers")) {
    auto made = modifier(*list, where);
    if (!made) return std::unexpected(made.error());
    setup.modifier = std::move(*made);
  }

  const auto children = node.find("children");
  if (children && !children->is_array()) return shape(where + ": children is not an array of nodes");
  // Only a non-empty array opens a container. A container with no children, or an empty array,
  // falls through to scope.add() at the end and gets its real kind at once. Kinds that cannot hold
  // children never get here with any, since field_allowed() refused the field.
  if (children && !children->items().empty()) {
    // The container's own fields are read before its children, so a bad "spacing" is reported
    // ahead of a fault further down.
    auto linear = content(*info, node, where);
    if (!linear) return std::unexpected(linear.error());
    const Value nested = *children;
    auto added = scope.container(std::move(setup), std::move(*linear),
                                 [&](Scope& inner) -> std::expected<void, UiBuildError> {
                                   // The local variable `children` hides the method, hence the
                                   // `this->`.
                                   auto described = this->children(inner, nested, where + ".");
                                   if (described) return {};
                                   // A refusal by the builder already has the type the callback
                                   // returns, so it goes through unchanged.
                                   if (const auto* build = std::get_if<UiBuildError>(&described.error())) {
                                     return std::unexpected(*build);
                                   }
                                   inner_problem_ = std::get<std::string>(described.error());
                                   return std::unexpected(kShapeProblem);
                                 });
    if (!added) {
      if (inner_problem_) return shape(*std::exchange(inner_problem_, std::nullopt));
      return std::unexpected(TreeError(added.error()));
    }
    return {};
  }

  // Text and lines have scope calls of their own and return before content() is reached.
  if (info->kind == UiNodeKind::Text) {
    auto options = text_options(node);
    if (!options) return shape(where + ": " + options.error());
    const auto text = node.find("text");
    if (text && !text->is_string()) return shape(where + ": text is not a string");
    // A missing "text" is described as an empty string, not refused.
    auto added = scope.text(std::move(setup), text ? text->text() : std::string_view(), *options);
    if (!added) return std::unexpected(TreeError(added.error()));
    return {};
  }
  if (info->kind == UiNodeKind::Lines) {
    // Unlike most fields, "segments" is required, but an empty array passes this check and reaches
    // the builder as an empty list.
    const auto segments = node.find("segments");
    if (!segments || !segments->is_array()) return shape(where + ": segments is an array of [x0, y0, x1, y1]");
    std::vector<qorv_ui::UiLineSegment> list;
    for (const auto segment : segments->items()) {
      const auto ends = numbers<4>(segment);
      if (!ends) return shape(where + ": segments is an array of [x0, y0, x1, y1]");
      list.push_back({(*ends)[0], (*ends)[1], (*ends)[2], (*ends)[3]});
    }
    const auto pen = stroke(node);
    if (!pen) return shape(where + ": " + pen.error());
    auto added = scope.lines(std::move(setup), list, pen->colour, pen->thickness);
    if (!added) return std::unexpected(TreeError(added.error()));
    return {};
  }
  // What is left is a container without children, an image or a line. These are added with their
  // kind directly, so retag() finds nothing to change on them.
  auto made = content(*info, node, where);
  if (!made) return std::unexpected(made.error());
  auto added = scope.add(std::move(setup), info->kind, std::move(*made));
  if (!added) return std::unexpected(TreeError(added.error()));
  return {};
}

// Turns each name into a ProbeMessage that carries it, so whoever receives the message can tell
// which node sent it. A field that is absent leaves its slot in `setup` unset.
template <typename M>
std::expected<void, TreeError> NodeReader<M>::messages(Setup& setup, const Value& node, const std::string& where) {
  if constexpr (kForm) {
    for (const std::string_view field : {"activate", "drag"}) {
      const auto name = node.find(field);
      if (!name) continue;
      // An empty name is refused as well.
      if (!name->is_string() || name->text().empty()) return shape(where + ": " + std::string(field) + " is a name");
      (field == "activate" ? setup.activation : setup.drag) = ProbeMessage{std::string(name->text())};
    }
  }
  return {};
}

// Describes an editable field from its JSON and from the edit state found under its key. The JSON
// supplies the labels and flags, while text and selection come from the state.
template <typename M>
std::expected<void, TreeError> NodeReader<M>::text_field(Scope& scope, const Value& node, const std::string& where) {
  if constexpr (kForm) {
    // A text field has its own list of fields, since it is not in kKinds. "modifiers", "activate"
    // and "drag" are not on it and are refused.
    for (const auto member : node.members()) {
      const std::string_view f = member.key();
      if (f != "kind" && f != "key" && f != "label" && f != "placeholder" && f != "helper" && f != "error" &&
          f != "enabled" && f != "max") {
        return shape(where + ": " + std::string(f) + " is not a field of a text-field node");
      }
    }
    // The key is optional on other nodes but required here: it is what the edit state is looked up
    // by, and collect_fields() reads it without a further test.
    const auto key = node.find("key");
    if (!key || !key->is_string()) return shape(where + ": a text-field has a key");
    auto made = qorv_ui::UiKey::try_new(key->text());
    if (!made) return std::unexpected(TreeError(made.error()));
    // Entries whose field is absent stay empty views and are passed on as empty texts.
    std::string_view texts[3];  // label, placeholder, helper
    const char* names[3] = {"label", "placeholder", "helper"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (const auto t = node.find(names[i])) {
        if (!t->is_string()) return shape(where + ": " + names[i] + " is a string");
        texts[i] = t->text();
      }
    }
    // No lookup function, or a lookup that returns null, gives a field with empty text and a
    // default selection. read_form() uses the second case for its trial run.
    const qorv_ui::UiTextEditState* state = states_ != nullptr ? (*states_)(key->text()) : nullptr;
    qorv_ui::UiTextFieldSpec request(*made, texts[0], state != nullptr ? state->text() : std::string_view(),
                                     state != nullptr ? state->selection() : qorv_ui::UiTextSelection{});
    request.placeholder = qorv_ui::UiSharedText(texts[1]);
    request.helper = qorv_ui::UiSharedText(texts[2]);
    // null counts the same as leaving the field out, so JSON can carry "error" permanently and set
    // it when needed.
    if (const auto e = node.find("error"); e && !e->is_null()) {
      if (!e->is_string()) return shape(where + ": error is a string or null");
      request.error = qorv_ui::UiSharedText(e->text());
    }
    if (const auto e = node.find("enabled")) {
      if (!e->is_bool()) return shape(where + ": enabled is true or false");
      request.enabled = e->boolean();
    }
    // The limit is checked here but not put into the request. collect_fields() reads it again into
    // FormField::max_chars and counts on this check having passed.
    if (const auto m = node.find("max"); m && !whole<std::uint64_t>(*m, 1, kMaxFieldChars)) {
      return shape(where + ": max is a whole number from 1 to " + std::to_string(kMaxFieldChars));
    }
    auto added = scope.text_field(std::move(request));
    if (!added) return std::unexpected(TreeError(added.error()));
    return {};
  } else {
    return shape(where + ": text fields are only part of a form");
  }
}

// Builds the kind-specific part of a node for linear containers, images and lines. A box or stack
// gets empty content.
std::expected<qorv_ui::UiNodeContent, TreeError> Reader::content(const KindInfo& info, const Value& node,
                                                                const std::string& where) {
  if (info.linear) {
    qorv_ui::UiContentLinear linear;
    // Fields that are absent keep the defaults of UiContentLinear.
    if (const auto s = node.find("spacing")) {
      const auto parsed = number(*s);
      if (!parsed) return shape(where + ": spacing is a number");
      linear.spacing = *parsed;
    }
    if (const auto m = node.find("main")) {
      // Parsed straight into the 0 to 3 range, so 4, -1 and 1.0 all give the same message.
      const auto parsed = whole<std::uint8_t>(*m, 0, 3);
      if (!parsed) return shape(where + ": main is 0 start, 1 centre, 2 end or 3 space between");
      linear.main_alignment = *parsed;
    }
    if (const auto c = node.find("cross")) {
      const auto parsed = whole<std::uint8_t>(*c, 0, 2);
      if (!parsed) return shape(where + ": cross is 0 start, 1 centre or 2 end");
      linear.cross_alignment = *parsed;
    }
    return linear;
  }
  if (info.kind == UiNodeKind::Image) {
    const auto image = node.find("image");
    // A repeated field inside the image object is refused too, as the check in node() covers the
    // node's own fields only.
    if (!image || !image->is_object() || image->repeated_key()) {
      return shape(where + ": image is {\"locator\", \"width\", \"height\", \"tint\", \"source\"}");
    }
    for (const auto member : image->members()) {
      const std::string_view f = member.key();
      if (f != "locator" && f != "width" && f != "height" && f != "tint" && f != "source") {
        return shape(where + ": " + std::string(f) + " is not a field of an image");
      }
    }
    const auto locator = image->find("locator");
    if (!locator || !locator->is_string()) return shape(where + ": image locator is a string");
    // A width or height that is left out is passed on as 0.
    std::int32_t size[2] = {0, 0};
    const char* names[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
      if (const auto v = image->find(names[i])) {
        // The bounds are those of the type, so any 32-bit whole number passes here, negative ones
        // included. Whether the size is acceptable is left to ui_image_content(), whose refusal is
        // returned as a build error.
        const auto parsed = whole<std::int32_t>(*v, std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max());
        if (!parsed) return shape(where + ": image " + names[i] + " is a whole number");
        size[i] = *parsed;
      }
    }
    std::uint32_t tint = 0xFFFFFFFFu;
    if (const auto t = image->find("tint")) {
      const auto parsed = colour(*t);
      if (!parsed) return shape(where + ": image tint is \"#rrggbbaa\"");
      tint = *parsed;
    }
    // Without "source" the rectangle runs from 0 to 1 on both axes.
    std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};
    if (const auto s = image->find("source")) {
      const auto parsed = numbers<4>(*s);
      if (!parsed) return shape(where + ": image source is [u0, v0, u1, v1]");
      source = *parsed;
    }
    auto made = qorv_ui::ui_image_content(locator->text(), size[0], size[1], source, tint);
    if (!made) return std::unexpected(TreeError(made.error()));
    return std::move(*made);
  }
  if (info.kind == UiNodeKind::Line) {
    const auto ends = node.find("line");
    // A missing "line" and a malformed one both end as an empty optional and get the same message.
    const auto parsed = ends ? numbers<4>(*ends) : std::nullopt;
    if (!parsed) return shape(where + ": line is [x0, y0, x1, y1]");
    const auto pen = stroke(node);
    if (!pen) return shape(where + ": " + pen.error());
    auto made = qorv_ui::ui_line_content(pen->colour, pen->thickness,
                                         {(*parsed)[0], (*parsed)[1], (*parsed)[2], (*parsed)[3]});
    if (!made) return std::unexpected(TreeError(made.error()));
    return std::move(*made);
  }
  return qorv_ui::UiContentEmpty{};
}

// Reads everything about a text node except the text itself. Fields that are absent keep the
// defaults of UiTextOptions, and errors come back without a path.
std::expected<qorv_ui::UiTextOptions, std::string> Reader::text_options(const Value& node) {
  qorv_ui::UiTextOptions options;
  if (const auto lines = node.find("maxLines")) {
    const auto parsed = whole<std::int32_t>(*lines, std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max());
    if (!parsed) return std::unexpected("maxLines is a whole number");
    options.max_lines = *parsed;
  }
  if (const auto overflow = node.find("overflow")) {
    const auto parsed = whole<std::uint8_t>(*overflow, 0, 2);
    if (!parsed) return std::unexpected("overflow is 0 clip, 1 end ellipsis or 2 middle ellipsis");
    // The cast checks nothing itself; the range of 0 to 2 tested above is what keeps the value to
    // the three modes in the message. A new mode needs that bound raised.
    options.overflow = static_cast<qorv_ui::UiTextOverflow>(*parsed);
  }
  const auto style = node.find("style");
  if (!style) return options;
  if (!style->is_object() || style->repeated_key()) return std::unexpected("style is an object");
  qorv_ui::UiTextStyle& s = options.style;
  // Goes through the members instead of looking each one up, so the last branch catches any name
  // that is not a style field.
  for (const auto member : style->members()) {
    const std::string_view f = member.key();
    const Value v = member.value();
    if (f == "family") {
      if (!v.is_string()) return std::unexpected("style family is a string");
      s.family = qorv_ui::UiSharedText(v.text());
    } else if (f == "size" || f == "lineHeight" || f == "letterSpacing") {
      const auto parsed = number(v);
      if (!parsed) return std::unexpected("style " + std::string(f) + " is a number");
      (f == "size" ? s.size : f == "lineHeight" ? s.line_height : s.letter_spacing) = *parsed;
    } else if (f == "weight") {
      const auto parsed = whole<std::uint32_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
      if (!parsed) return std::unexpected("style weight is a whole number");
      s.weight = *parsed;
    } else if (f == "colour") {
      const auto parsed = colour(v);
      if (!parsed) return std::unexpected("style colour is \"#rrggbbaa\"");
      s.colour = *parsed;
    } else if (f == "alignment") {
      const auto parsed = whole<std::uint8_t>(v, 0, 2);
      if (!parsed) return std::unexpected("style alignment is 0 left, 1 centre or 2 right");
      s.alignment = *parsed;
    } else if (f == "italic") {
      if (!v.is_bool()) return std::unexpected("style italic is true or false");
      // The style stores the flag as a number, 1 or 0.
      s.italic = v.boolean() ? 1 : 0;
    } else {
      return std::unexpected(std::string(f) + " is not a field of a style");
    }
  }
  return options;
}

// Chains the elements in array order. The first bad entry ends the reading, and its index goes
// into the message, as in "modifiers[2]: ...".
std::expected<UiModifier, TreeError> Reader::modifier(const Value& list, const std::string& where) {
  if (!list.is_array()) return shape(where + ": modifiers is an array of [NAME, ARGS...]");
  UiModifier modifier;
  for (std::size_t i = 0; i < list.items().size(); ++i) {
    auto made = element(list.items()[i]);
    if (!made) return shape(where + ": modifiers[" + std::to_string(i) + "]: " + made.error());
    // then() takes over the chain so far and hands back a longer one, so `modifier` has to be
    // assigned again before the next round uses it.
    auto next = std::move(modifier).then(std::move(*made));
    if (!next) return std::unexpected(TreeError(UiBuildError::of_modifier(next.error())));
    modifier = std::move(*next);
  }
  return modifier;
}

// Maps one [NAME, ARGS...] entry to its modifier type. Every branch checks the number of arguments
// as well as their types, and a wrong count gives the same message as a wrong type.
std::expected<UiModifierElement, std::string> Reader::element(const Value& entry) {
  if (!entry.is_array() || entry.items().empty() || !entry.items()[0].is_string()) {
    return std::unexpected("not [NAME, ARGS...]");
  }
  const std::string_view name = entry.items()[0].text();
  // The name is not counted: ["padding", 1, 2, 3, 4] has a count of 4, and arg(0) is the 1.
  const std::size_t count = entry.items().size() - 1;
  // Does no bounds check of its own, so each use below must come after a test of `count`.
  const auto arg = [&](std::size_t i) { return entry.items()[i + 1]; };
  const auto takes = [&](std::string_view shape) {
    return std::unexpected(std::string(name) + " takes " + std::string(shape));
  };
  const auto one_number = [&]() -> std::optional<float> { return count == 1 ? number(arg(0)) : std::nullopt; };

  if (name == "width" || name == "height" || name == "min-width" || name == "min-height" || name == "clip" ||
      name == "alpha") {
    const auto v = one_number();
    if (!v) return takes("one number");
    if (name == "width") return qorv_ui::UiWidth{*v};
    if (name == "height") return qorv_ui::UiHeight{*v};
    if (name == "min-width") return qorv_ui::UiMinWidth{*v};
    if (name == "min-height") return qorv_ui::UiMinHeight{*v};
    if (name == "clip") return qorv_ui::UiClip{*v};
    return qorv_ui::UiAlpha{*v};
  }
  if (name == "fraction") {
    if (count != 2) return takes("a width and a height fraction, each a number or null");
    qorv_ui::UiFraction fraction;
    std::optional<float>* axes[2] = {&fraction.width, &fraction.height};
    for (std::size_t i = 0; i < 2; ++i) {
      // null leaves that axis without a value: ["fraction", 0.5, null] sets the width and not the
      // height.
      if (arg(i).is_null()) continue;
      const auto v = number(arg(i));
      if (!v) return takes("a width and a height fraction, each a number or null");
      *axes[i] = *v;
    }
    return fraction;
  }
  if (name == "weight") {
    // The count is tested first, so arg(0) is not touched when there are no arguments. Without the
    // second argument the fill flag is true.
    const auto w = count >= 1 && count <= 2 ? number(arg(0)) : std::nullopt;
    if (!w || (count == 2 && !arg(1).is_bool())) return takes("a weight and an optional fill flag");
    return qorv_ui::UiWeight{*w, count == 2 ? arg(1).boolean() : true};
  }
  if (name == "padding" || name == "offset") {
    const std::size_t want = name == "padding" ? 4 : 2;
    std::array<float, 4> v{};
    // With a wrong count the loop does not run at all, so it cannot read past the arguments; the
    // test after it then reports the problem. ["offset", 4] has a count of 1 where 2 are wanted,
    // and skips straight to that test.
    for (std::size_t i = 0; i < want && count == want; ++i) {
      const auto n = number(arg(i));
      if (!n) return takes(want == 4 ? "left, top, right and bottom" : "dx and dy");
      v[i] = *n;
    }
    if (count != want) return takes(want == 4 ? "left, top, right and bottom" : "dx and dy");
    if (want == 4) return qorv_ui::UiPadding{v[0], v[1], v[2], v[3]};
    return qorv_ui::UiOffset{v[0], v[1]};
  }
  if (name == "background") {
    const auto c = count == 1 ? colour(arg(0)) : std::nullopt;
    if (!c) return takes("one \"#rrggbbaa\"");
    return qorv_ui::UiBackground{*c};
  }
  if (name == "border") {
    // Each optional is empty unless the count is 3, so one test below covers a wrong count and a
    // wrong type in any position.
    const auto w = count == 3 ? number(arg(0)) : std::nullopt;
    const auto c = count == 3 ? colour(arg(1)) : std::nullopt;
    const auto r = count == 3 ? number(arg(2)) : std::nullopt;
    if (!w || !c || !r) return takes("a width, a \"#rrggbbaa\" and a radius");
    return qorv_ui::UiBorder{*w, *c, *r};
  }
  if (name == "focus") {
    std::optional<bool> focusable;
    // The order of these tests matters: the count comes first because the other two read
    // arguments.
    if (count != 2 || !arg(0).is_string() || !maybe_flag(arg(1), &focusable)) {
      return takes("an identifier and true, false or null");
    }
    return qorv_ui::UiFocusTarget{qorv_ui::UiSharedText(arg(0).text()), focusable};
  }
  if (name == "interaction") {
    const auto hover = count == 5 ? colour(arg(0)) : std::nullopt;
    const auto pressed = count == 5 ? colour(arg(1)) : std::nullopt;
    const auto ring = count == 5 ? colour(arg(2)) : std::nullopt;
    const auto ring_width = count == 5 ? number(arg(3)) : std::nullopt;
    // arg(4) is reached only when the four optionals have values, which in turn requires a count
    // of 5.
    if (!hover || !pressed || !ring || !ring_width || !arg(4).is_bool()) {
      return takes("hover, pressed and ring \"#rrggbbaa\", a ring width and enabled");
    }
    return qorv_ui::UiInteraction{*hover, *pressed, *ring, *ring_width, arg(4).boolean()};
  }
  if (name == "text-input" || name == "drag") {
    // No argument and null mean different things: ["drag"] gives true, while ["drag", null] gives
    // an empty value.
    std::optional<bool> value = true;
    if (count > 1) return takes("nothing, or true, false or null");
    if (count == 1 && !maybe_flag(arg(0), &value)) return takes("nothing, or true, false or null");
    if (name == "drag") return qorv_ui::UiDrag{value};
    return qorv_ui::UiTextInput{value};
  }
  if (name == "semantics") {
    if (count != 2 || !arg(0).is_string() || !arg(1).is_string()) return takes("a role and a label");
    return qorv_ui::UiSemantics{qorv_ui::UiSharedText(arg(0).text()), qorv_ui::UiSharedText(arg(1).text())};
  }
  return std::unexpected("no modifier is named \"" + std::string(name) + "\"");
}

// Walks the described nodes and their JSON side by side, pairing them by position at every level.
// It needs JSON that children() has accepted, in the same order, and nodes whose lists were not
// changed in between.
template <typename M>
void NodeReader<M>::retag(std::vector<Described>& described, const Value& nodes) {
  for (std::size_t i = 0; i < described.size() && i < nodes.items().size(); ++i) {
    const Value node = nodes.items()[i];
    // The kind is dereferenced without a test because node() refuses a node that lacks one.
    const KindInfo* info = kind_info(*node.find("kind"));
    if (info == nullptr) continue;  // a text field: its parts are made with their own kinds
    Described& d = described[i];
    // Differs only for containers that went through scope.container(); other nodes were added with
    // their own kind.
    if (d.kind != info->kind) {
      d.kind = info->kind;
      // A generated key is made from the kind and the index, so one made for a box would not match
      // the new kind. Keys given in the JSON are left as they are.
      if (!d.explicit_key) d.key = *qorv_ui::ui_generated_key(info->kind, i);
    }
    if (const auto children = node.find("children")) retag(d.children, *children);
  }
}

}  // namespace

std::expected<TreeDocument, TreeError> read_tree(std::string_view json) {
  // Kept until the function returns, since both children() and retag() read values from it.
  const auto parsed = qorv_json::parse(json);
  if (!parsed) {
    return std::unexpected(TreeError("not JSON (" + std::string(qorv_json::message(parsed.error().kind)) +
                                     " at byte " + std::to_string(parsed.error().offset) + ")"));
  }
  const Value root = parsed->root();
  if (!root.is_object() || root.repeated_key()) return std::unexpected(TreeError("not an object with unique fields"));
  // Every unknown top-level name is refused before any value is read.
  for (const auto member : root.members()) {
    const std::string_view f = member.key();
    if (f != "viewport" && f != "density" && f != "limits" && f != "children") {
      return std::unexpected(TreeError(std::string(f) + " is not a field of a tree"));
    }
  }

  TreeDocument tree;
  const auto viewport = root.find("viewport");
  // "viewport" is required. A missing field, a wrong length or a bad width leaves `width` empty,
  // which in turn leaves `height` empty, so the one test of `height` covers every case.
  const auto width = viewport && viewport->is_array() && viewport->items().size() == 2
                         ? whole<std::int32_t>(viewport->items()[0], 1, kMaxViewport)
                         : std::nullopt;
  const auto height = width ? whole<std::int32_t>(viewport->items()[1], 1, kMaxViewport) : std::nullopt;
  if (!height) return std::unexpected(TreeError("viewport is [W, H], whole pixels from 1 to 999999999"));
  tree.width = *width;
  tree.height = *height;

  if (const auto density = root.find("density")) {
    const auto pair = numbers<2>(*density);
    // Zero is excluded and 16 is included: [1, 16] passes and [0, 1] does not.
    const auto fits = [](float v) { return v > 0.0f && v <= 16.0f; };
    if (!pair || !fits((*pair)[0]) || !fits((*pair)[1])) {
      return std::unexpected(TreeError("density is [SCALE, TEXT], each above 0 and at most 16"));
    }
    tree.density = {(*pair)[0], (*pair)[1]};
  }

  if (const auto limits = root.find("limits")) {
    if (!limits->is_object() || limits->repeated_key()) return std::unexpected(TreeError("limits is an object"));
    for (const auto member : limits->members()) {
      const std::string_view f = member.key();
      // Picks the member to write by name; null marks an unknown name. Limits that the JSON leaves
      // out keep the defaults of TreeLimits.
      std::uint64_t* field = f == "arena"   ? &tree.limits.arena
                             : f == "nodes" ? &tree.limits.nodes
                             : f == "depth" ? &tree.limits.depth
                             : f == "paint" ? &tree.limits.paint
                                            : nullptr;
      if (field == nullptr) return std::unexpected(TreeError(std::string(f) + " is not a field of limits"));
      // Only the arena has a ceiling below the range of the type. The message further down spells
      // that ceiling out as a number, so it must change together with kMaxArena.
      const std::uint64_t maximum = f == "arena" ? kMaxArena : std::numeric_limits<std::uint64_t>::max();
      const auto parsed = whole<std::uint64_t>(member.value(), 0, maximum);
      if (!parsed) {
        return std::unexpected(TreeError("limits " + std::string(f) + " is a whole number" +
                                         (f == "arena" ? " up to 65536" : "")));
      }
      *field = *parsed;
    }
  }

  // The root counts itself before its scope is made.
  std::uint64_t nodes = 1;
  // The limits have to be read before this point, because the scope takes its node and depth
  // limits here. The arena and paint limits are just stored in the tree.
  auto scope = Scope::root(nodes, tree.limits.nodes, tree.limits.depth);
  if (!scope) return std::unexpected(TreeError(scope.error()));
  NodeReader<qorv_ui::UiNoMessage> reader;
  if (const auto children = root.find("children")) {
    auto described = reader.children(*scope, *children, "");
    if (!described) return std::unexpected(described.error());
    // The nodes are taken out of the scope first and given their kinds afterwards, since retag()
    // works on the finished list.
    tree.children = scope->take_children();
    reader.retag(tree.children, *children);
  }
  return tree;
}

namespace {

// The text fields below `nodes`, depth first, in document order.
void collect_fields(const Value& nodes, std::vector<FormField>& fields) {
  // Called after the form has been described without error, so these shape tests skip nothing that
  // should have been reported.
  if (!nodes.is_array()) return;
  for (const auto node : nodes.items()) {
    if (!node.is_object()) continue;
    const auto kind = node.find("kind");
    if (kind && kind->is_string() && kind->text() == "text-field") {
      FormField field;
      // The key and the range of "max" were checked by text_field(), which is why both are
      // dereferenced directly here.
      field.key = std::string(node.find("key")->text());
      if (const auto m = node.find("max")) field.max_chars = *whole<std::uint64_t>(*m, 1, kMaxFieldChars);
      fields.push_back(std::move(field));
    } else if (const auto children = node.find("children")) {
      collect_fields(*children, fields);
    }
  }
}

}  // namespace

// Reads the kept JSON again on every call and does not change the form, so the same form can be
// described repeatedly with different states. A form without children adds nothing and succeeds.
std::expected<void, TreeError> Form::describe(qorv_ui::UiScope<ProbeMessage>& scope, const FieldStates& states) const {
  const auto children = parsed_.root().find("children");
  if (!children) return {};
  // Described in a scope of its own that continues the counter, so that the
  // containers can be given their kinds before they reach `scope`.
  std::uint64_t nodes = scope.node_count();
  // Takes over the node and depth limits of `scope`, so the form is held to the same bounds as if
  // it were described there directly.
  auto own = qorv_ui::UiScope<ProbeMessage>::root(nodes, scope.node_limit(), scope.depth_limit());
  if (!own) return std::unexpected(TreeError(own.error()));
  NodeReader<ProbeMessage> reader(&states);
  // Nothing has reached `scope` yet, so a shape problem in the JSON leaves it without a
  // half-described form.
  if (auto described = reader.children(*own, *children, ""); !described) return described;
  auto list = own->take_children();
  reader.retag(list, *children);
  for (auto& d : list) {
    qorv_ui::UiNodeSetup<ProbeMessage> setup;
    // A generated key is not passed on, so that `scope` generates one itself instead of treating
    // it as given.
    if (d.explicit_key) setup.key = d.key;
    // Every part of the description has to be moved over by hand. A part that is not copied here
    // would be lost on the form's top-level nodes, while deeper ones travel whole inside
    // d.children.
    setup.modifier = std::move(d.modifier);
    setup.activation = std::move(d.activation);
    setup.drag = std::move(d.drag);
    setup.third = std::move(d.third);
    auto added = scope.add(std::move(setup), d.kind, std::move(d.content), std::move(d.children));
    if (!added) return std::unexpected(TreeError(added.error()));
  }
  return {};
}

std::expected<Form, TreeError> read_form(std::string_view json) {
  Form form;
  // The form parses its own copy of the JSON, so the caller's buffer may go away. Being on the
  // heap, the string keeps its address when the form is moved, and anything in parsed_ that points
  // into it stays valid.
  form.text_ = std::make_unique<std::string>(json);
  auto parsed = qorv_json::parse(*form.text_);
  if (!parsed) {
    return std::unexpected(TreeError("not JSON (" + std::string(qorv_json::message(parsed.error().kind)) +
                                     " at byte " + std::to_string(parsed.error().offset) + ")"));
  }
  form.parsed_ = std::move(*parsed);
  const Value root = form.parsed_.root();
  if (!root.is_object() || root.repeated_key()) return std::unexpected(TreeError("not an object with unique fields"));
  for (const auto member : root.members()) {
    // The same four names as in a tree are accepted, but only "children" is read any further here.
    const std::string_view f = member.key();
    if (f != "viewport" && f != "density" && f != "limits" && f != "children") {
      return std::unexpected(TreeError(std::string(f) + " is not a field of a form"));
    }
  }
  const TreeLimits limits;
  std::uint64_t nodes = 1;
  auto scope = qorv_ui::UiScope<ProbeMessage>::root(nodes, limits.nodes, limits.depth);
  // A trial run whose nodes are thrown away: it makes a bad form fail when it is read, not when it
  // is first shown. The lookup returns null for every key, so all text fields are described as
  // empty.
  if (auto described = form.describe(*scope, [](std::string_view) { return nullptr; }); !described) {
    return std::unexpected(described.error());
  }
  // Must come after the trial run, whose checks collect_fields() builds on.
  if (const auto children = root.find("children")) collect_fields(*children, form.fields_);
  for (std::size_t i = 0; i < form.fields_.size(); ++i) {
    // Compares each field with all earlier ones across the whole form, even in different
    // containers, because edit states are looked up by key alone and two fields with one key would
    // share a state.
    for (std::size_t j = 0; j < i; ++j) {
      if (form.fields_[i].key == form.fields_[j].key) {
        return std::unexpected(TreeError("text field " + form.fields_[i].key + " is described twice"));
      }
    }
  }
  return form;
}

}  // namespace ui_probe
