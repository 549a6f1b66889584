// The text field widget and editable text nodes as the builder describes
// them: the field's column, label, framed box and helper line, the theme it
// reads, the error line, a disabled field, and the refusals (keys, selections,
// depth and node limits).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qorv_ui/ui_scope.h"
#include "qorv_ui/ui_text_edit.h"
#include "qorv_ui/ui_text_field.h"
#include "qorv_ui/ui_theme.h"

namespace qorv_ui {
namespace ui_text_field_test {
namespace {

// Calls text_field and editable_text on a fresh scope and compares the descriptions left there
// with exact expected values. Each case builds a Root, fills in a request or a node setup, makes
// the call, then reads the returned result, the scope's children and, in several cases, the node
// counter that Root shares with its scope. A theme with odd values shows which entry each part of
// the field reads. The refusal cases expect one particular error and no child added. The message
// type only fills the scope's template parameter, and no case sends one.
struct Message {
  int action = 0;
  bool operator==(const Message&) const = default;
};

// The counter lives beside the scope, which counts into it, so a test can read it after a call. It
// must stay declared before the scope: members are initialised in declaration order, and the
// scope's initialiser takes the counter.
struct Root {
  std::uint64_t nodes = 1;  // the root counts itself
  UiScope<Message> scope;

  // The defaults leave ample room for one field, which adds four nodes at most, so a case about a
  // limit passes a smaller one. The result of root() is dereferenced unchecked, so the limits must
  // be ones it accepts.
  explicit Root(std::uint64_t node_limit = 256, std::uint64_t depth_limit = 16)
      : scope(*UiScope<Message>::root(nodes, node_limit, depth_limit)) {}
};

// The result is dereferenced without a check, so pass only text that is a valid key.
UiKey key(std::string_view text) { return *UiKey::try_new(text); }

// The limit stays 0 for an error that reports none, such as InvalidTextSelection. A Depth error
// against a limit of 0 compares the same way.
UiBuildError err(UiBuildErrorKind kind, std::uint64_t limit = 0) { return UiBuildError::of(kind, limit); }

// A theme unlike the dark one in every value the field reads, so a value
// taken from the wrong place shows.
UiTheme odd_theme() {
  // Starts from the dark theme, so whatever is not overwritten below still equals it. A new theme
  // value read by the field needs an odd value here too, or a mix-up with the dark theme would
  // pass unnoticed.
  UiTheme t = dark_theme();
  t.space = {1.0f, 3.0f, 5.0f, 7.0f, 11.0f, 13.0f, 17.0f, 19.0f};
  t.surface_raised = 0x10203040u;
  t.outline = 0x11111111u;
  t.text = 0x22222222u;
  t.text_muted = 0x33333333u;
  t.accent = 0x44444444u;
  t.danger = 0x55555555u;
  t.radius_medium = 9.0f;
  t.label.size = 13.0f;
  t.body.size = 17.0f;
  t.caption.size = 11.0f;
  return t;
}

UiModifier modifier_of(std::initializer_list<UiModifierElement> elements) {
  UiModifier modifier;
  // then() consumes the modifier and returns a result holding the longer one, so each pass moves
  // the old value in and assigns the new one back. Elements end up in the order of the list.
  for (const UiModifierElement& element : elements) modifier = *std::move(modifier).then(element);
  return modifier;
}

// A text node showing `text` at `size` in `colour`.
void expect_text(const UiDescription<Message>& d, std::string_view text, float size, std::uint32_t colour) {
  EXPECT_EQ(d.kind, UiNodeKind::Text);
  const auto* content = std::get_if<UiContentText>(&d.content);
  // A fatal assertion in a helper returns from the helper only. It guards the dereferences below,
  // while the calling test carries on with its next check.
  ASSERT_NE(content, nullptr) << d.key.as_str();
  EXPECT_EQ(content->text.as_str(), text);
  EXPECT_EQ(content->style.size, size);
  EXPECT_EQ(content->style.colour, colour);
}

// Matches the full key, suffix included, among direct children only. The pointer refers into the
// parent's own list, so it is good only while that parent stays alive and unchanged; null means no
// such child.
const UiDescription<Message>* child(const UiDescription<Message>& parent, std::string_view key_text) {
  for (const auto& c : parent.children) {
    if (c.key.as_str() == key_text) return &c;
  }
  return nullptr;
}

TEST(UiTextField, DescribesALabelAFramedBoxAndAHelperFromTheEditState) {
  const UiTheme theme = odd_theme();
  UiTextEditState code(8);
  // The literal is split before the 1 because a hex escape takes every hex digit that follows, and
  // would otherwise swallow it. The text is 5 bytes: A, B, two for É, then 1.
  ASSERT_TRUE(code.input("AB\xc3\x89" "1"));
  // Moves back with the selection extended. From the end at byte 5 the caret goes to 4, which
  // gives start 4, end 5, caret 4, the triple expected from the box below.
  ASSERT_TRUE(code.edit(true, UiTextEditAction::MovePrevious));

  UiTextFieldSpec request(key("party"), "Party code", code.text(), code.selection());
  request.placeholder = UiSharedText("8 letters");
  request.helper = UiSharedText("Ask the host");
  request.theme = &theme;
  request.modifier = *UiModifier{}.then(UiWidth{320.0f});

  Root root;
  ASSERT_TRUE(root.scope.text_field(request).has_value());
  EXPECT_EQ(root.nodes, 5u) << "the root, the column and its three children";
  ASSERT_EQ(root.scope.children().size(), 1u);

  const UiDescription<Message>& field = root.scope.children().front();
  // The request's key is only a stem: the nodes add suffixes to it, while the box's focus target
  // below carries the bare "party".
  EXPECT_EQ(field.key.as_str(), "party.field");
  EXPECT_TRUE(field.explicit_key);
  EXPECT_EQ(field.kind, UiNodeKind::Column) << "a column, so the label sits above the box";
  // The gap between the parts is entry 2 of the odd spacing scale, 5 pixels.
  EXPECT_EQ(field.content, UiNodeContent(UiContentLinear{0, 0, theme.space[2]}));
  EXPECT_EQ(field.modifier, request.modifier);
  ASSERT_EQ(field.children.size(), 3u);
  EXPECT_EQ(field.children[0].key.as_str(), "party.label");
  EXPECT_EQ(field.children[1].key.as_str(), "party.textbox");
  EXPECT_EQ(field.children[2].key.as_str(), "party.helper");

  expect_text(field.children[0], "Party code", 13.0f, theme.text);  // the theme's label style
  EXPECT_TRUE(field.children[0].modifier.elements().empty());

  const UiDescription<Message>& box = field.children[1];
  EXPECT_EQ(box.kind, UiNodeKind::Text);
  const auto& edit = std::get<UiContentEditableText>(box.content);
  EXPECT_EQ(edit.text.as_str(), "AB\xc3\x89" "1");
  EXPECT_EQ(edit.placeholder.as_str(), "8 letters");
  EXPECT_EQ((UiTextSelection{edit.selection_start, edit.selection_end, edit.caret}), (UiTextSelection{4, 5, 4}));
  EXPECT_EQ(edit.style.size, 17.0f) << "the theme's body style";
  EXPECT_EQ(edit.style.colour, theme.text);
  EXPECT_EQ(edit.placeholder_colour, theme.text_muted);
  // Only the lowest byte, the alpha, is replaced: 0x44444444 becomes 0x44444460.
  EXPECT_EQ(edit.selection_colour, 0x44444460u) << "the accent at alpha 0x60";
  EXPECT_EQ(edit.caret_colour, theme.accent);
  // The padding of 7 is entry 3 of the odd spacing scale and the corner of 9 is its medium radius.
  // Both are written as numbers, so reading a neighbouring entry fails the comparison.
  const UiModifier expected_box = modifier_of({
      UiFraction{1.0f, std::nullopt},
      UiMinHeight{48.0f},
      UiBackground{theme.surface_raised},
      UiBorder{1.0f, theme.outline, 9.0f},
      UiPadding{7.0f, 7.0f, 7.0f, 7.0f},
      UiInteraction{0xFFFFFF12u, 0xFFFFFF26u, 0x49E7C0FFu, 2.0f, true},
      UiFocusTarget{UiSharedText("party"), true},
      UiTextInput{true},
      UiSemantics{UiSharedText("textbox"), UiSharedText("Party code")},
  });
  EXPECT_EQ(box.modifier, expected_box);

  expect_text(field.children[2], "Ask the host", 11.0f, theme.text_muted);  // the theme's caption style
  EXPECT_EQ(field.children[2].modifier, modifier_of({UiFraction{1.0f, std::nullopt}})) << "fills the width";

  // Without a theme of its own the field reads the dark theme.
  Root dark;
  ASSERT_TRUE(dark.scope.text_field(UiTextFieldSpec(key("device"), "Device code", "", {})).has_value());
  const auto& dark_box = dark.scope.children().front().children[1];
  EXPECT_EQ(ui_last_element<UiBorder>(dark_box.modifier)->colour, dark_theme().outline);
  EXPECT_EQ(ui_last_element<UiBackground>(dark_box.modifier)->colour, dark_theme().surface_raised);
}

TEST(UiTextField, TheErrorLineTakesThePlaceOfTheHelper) {
  struct Row {
    std::string name;
    std::string helper;
    // None and an empty string are different inputs: none leaves the field in its normal colours,
    // while an empty error still turns the border to the danger colour.
    std::optional<std::string> error;
    std::optional<std::string> shown;  // the helper node's text; none: no helper node
    bool error_colours;
  };
  const Row rows[] = {
      {"neither", "", std::nullopt, std::nullopt, false},
      {"helper only", "Eight letters", std::nullopt, "Eight letters", false},
      {"error and no helper", "", "Unknown code", "Unknown code", true},
      {"error over a helper", "Eight letters", "Unknown code", "Unknown code", true},
      {"an empty error frames the box but shows no line", "Eight letters", "", std::nullopt, true},
  };
  const UiTheme& theme = dark_theme();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UiTextFieldSpec request(key("code"), "Code", "", {});
    request.helper = UiSharedText(row.helper);
    // Assigned only when the row has an error, because setting even an empty text counts as one.
    if (row.error) request.error = UiSharedText(*row.error);
    Root root;
    ASSERT_TRUE(root.scope.text_field(request).has_value());
    const auto& field = root.scope.children().front();
    // The box is child 1 with or without a helper line, since the label comes before it and the
    // helper after it.
    EXPECT_EQ(ui_last_element<UiBorder>(field.children[1].modifier)->colour,
              row.error_colours ? theme.danger : theme.outline);
    const auto* helper = child(field, "code.helper");
    // Without the line no empty node is left behind: the count is the root, the column, the label
    // and the box.
    if (!row.shown) {
      EXPECT_EQ(helper, nullptr);
      EXPECT_EQ(field.children.size(), 2u);
      EXPECT_EQ(root.nodes, 4u);
      continue;
    }
    ASSERT_NE(helper, nullptr);
    expect_text(*helper, *row.shown, theme.caption.size, row.error_colours ? theme.danger : theme.text_muted);
  }
}

TEST(UiTextField, ADisabledFieldTakesNeitherFocusNorText) {
  // The selection is a bare caret at byte 2, the end of "AB", so the request is valid and only the
  // enabled flag sets it apart.
  UiTextFieldSpec request(key("code"), "Code", "AB", {2, 2, 2});
  request.enabled = false;
  Root root;
  ASSERT_TRUE(root.scope.text_field(request).has_value());
  const UiModifier& box = root.scope.children().front().children[1].modifier;
  EXPECT_FALSE(ui_last_element<UiInteraction>(box)->enabled);
  // Compared with an optional holding false, so a focus target that leaves the choice unset fails
  // as well. The identifier stays in place on a disabled field.
  EXPECT_EQ(ui_last_element<UiFocusTarget>(box)->focusable, std::optional<bool>(false));
  EXPECT_EQ(ui_last_element<UiFocusTarget>(box)->identifier.as_str(), "code");
  EXPECT_EQ(ui_last_element<UiTextInput>(box)->accepts_text, std::optional<bool>(false));
}

TEST(UiTextField, RefusalsAddNothing) {
  // 120 bytes: "<key>.textbox" is 128 and fits; one byte more and it does not,
  // although "<key>.field" and "<key>.label" still would.
  Root fits;
  EXPECT_TRUE(fits.scope.text_field(UiTextFieldSpec(key(std::string(120, 'k')), "Code", "", {})).has_value());
  Root long_key;
  // At 121 bytes the box's key would need 129, one over the limit of 128 that the error reports.
  EXPECT_EQ(long_key.scope.text_field(UiTextFieldSpec(key(std::string(121, 'k')), "Code", "", {})).error(),
            err(UiBuildErrorKind::Capacity, 128));
  EXPECT_TRUE(long_key.scope.children().empty());
  EXPECT_EQ(long_key.nodes, 1u) << "nothing counted";

  Root inside_a_letter;
  // The text is one letter of two bytes, so offset 1 is within its length but falls between its
  // bytes.
  EXPECT_EQ(inside_a_letter.scope.text_field(UiTextFieldSpec(key("code"), "Code", "\xc3\xa9", {1, 1, 1})).error(),
            err(UiBuildErrorKind::InvalidTextSelection));
  EXPECT_TRUE(inside_a_letter.scope.children().empty());

  // The node limit stays generous, so only the depth can refuse: with a limit of 0 the root may
  // have no children.
  Root flat(256, 0);
  EXPECT_EQ(flat.scope.text_field(UiTextFieldSpec(key("code"), "Code", "", {})).error(),
            err(UiBuildErrorKind::Depth, 0));
  EXPECT_TRUE(flat.scope.children().empty());

  // Room for the root, the label and the box, not the column around them.
  Root small(3);
  EXPECT_EQ(small.scope.text_field(UiTextFieldSpec(key("code"), "Code", "", {})).error(),
            err(UiBuildErrorKind::NodeCapacity, 3));
  EXPECT_TRUE(small.scope.children().empty());
  // The exact boundary: the root, the column, the label and the box make 4, as there is no helper
  // text.
  Root enough(4);
  EXPECT_TRUE(enough.scope.text_field(UiTextFieldSpec(key("code"), "Code", "", {})).has_value());
}

TEST(UiScope, EditableTextChecksItsSelection) {
  // The rows cover three rules: the start is not after the end, no offset exceeds 6, and none
  // falls inside é. Offsets 1 and 3 are the edges of é and are accepted; 2 is its middle and is
  // refused for start, end and caret alike.
  struct Row {
    std::string name;
    UiTextSelection selection;
    bool accepted;
  };
  // "héllo": é is bytes 1 and 2; 6 bytes.
  const Row rows[] = {
      {"caret at the start", {0, 0, 0}, true},
      {"é selected, caret after it", {1, 3, 3}, true},
      {"all selected, caret at the start", {0, 6, 0}, true},
      {"start after end", {3, 1, 1}, false},
      {"end past the text", {0, 7, 7}, false},
      {"caret past the text", {0, 0, 7}, false},
      {"caret inside é", {2, 2, 2}, false},
      {"end inside é", {0, 2, 0}, false},
      {"start inside é", {2, 3, 3}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Root root;
    UiNodeSetup<Message> setup;
    setup.key = key("entry");
    // Here the caller's key is used as it stands, with no suffix, and no column or label is added
    // around the node.
    const auto added = root.scope.editable_text(setup, "h\xc3\xa9llo", "name", row.selection, UiTextOptions{});
    if (!row.accepted) {
      EXPECT_EQ(added.error(), err(UiBuildErrorKind::InvalidTextSelection));
      EXPECT_TRUE(root.scope.children().empty());
      EXPECT_EQ(root.nodes, 1u);
      continue;
    }
    ASSERT_TRUE(added.has_value());
    const auto& d = root.scope.children().front();
    EXPECT_EQ(d.kind, UiNodeKind::Text);
    EXPECT_EQ(d.key.as_str(), "entry");
    const auto& content = std::get<UiContentEditableText>(d.content);
    EXPECT_EQ((UiTextSelection{content.selection_start, content.selection_end, content.caret}), row.selection);
    EXPECT_EQ(content.text.as_str(), "h\xc3\xa9llo");
    EXPECT_EQ(content.placeholder.as_str(), "name");
    EXPECT_EQ(content.style, UiTextOptions{}.style);
    EXPECT_EQ((UiEditableTextColours{content.placeholder_colour, content.selection_colour, content.caret_colour}),
              ui_editable_text_colours(dark_theme()))
        << "the default colours are the dark theme's";
  }
}

}  // namespace
}  // namespace ui_text_field_test
}  // namespace qorv_ui
