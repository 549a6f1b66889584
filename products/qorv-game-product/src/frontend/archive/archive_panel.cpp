// The systems archive's panel: the header, the category and subject
// buttons, the subject's copy and support chain, the focused part and the
// product line, the product state and the action row with its help line.
// It only reads the archive and the catalogue; the first refused push ends
// the panel and is returned.
#include "archive_panel.h"

#include <span>
#include <string>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/match_ui/primitives.h"
#include "qorv_presentation/ui_paint_list.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::frontend::archive {
namespace {

namespace mu = match_ui;
namespace qp = qorv_presentation;
namespace palette = paint::palette;
using paint::Drawn;
using paint::status;
using paint::style;
using rendering::upper_case;

// Interface identities of the panel; a button's text is its fill + 20.
namespace id {
constexpr std::uint64_t kPanel = 7100;
constexpr std::uint64_t kTitle = 7101;
constexpr std::uint64_t kSubtitle = 7102;
constexpr std::uint64_t kCategoryHeading = 7103;
constexpr std::uint64_t kCategoryDescription = 7104;
// Six texts take consecutive identities from here, 7105 to 7110, so the next free one is 7111, the
// focus pill.
constexpr std::uint64_t kSubjectCopy = 7105;  // name, subtitle, role heading, role, engineering heading, engineering
constexpr std::uint64_t kFocusPill = 7111;
constexpr std::uint64_t kFocusPillText = 7112;
constexpr std::uint64_t kFocusDescription = 7113;
constexpr std::uint64_t kProductLine = 7114;
constexpr std::uint64_t kSupportTitle = 7115;
constexpr std::uint64_t kSupportLines = 7116;
constexpr std::uint64_t kStatePill = 7117;
constexpr std::uint64_t kStatePillText = 7118;
constexpr std::uint64_t kStateDescription = 7119;
constexpr std::uint64_t kCategoryButtons = 7120;  // previous, next
constexpr std::uint64_t kSubjectButtons = 7130;   // previous, next
constexpr std::uint64_t kCycleState = 7158;
constexpr std::uint64_t kActions = 7160;  // focus part, reset view, back
// With this offset the buttons 7120, 7121, 7130, 7131, 7158 and 7160 to 7162 label themselves
// 7140, 7141, 7150, 7151, 7178 and 7180 to 7182. None of these meets another identity in this
// list; a new button needs both its own number and that number + 20 free.
constexpr std::uint64_t kLabel = 20;      // a button's text: the button + 20
constexpr std::uint64_t kHelp = 7190;
}  // namespace id

constexpr std::string_view kSeparator = "  \u2022  ";

// A "ui" text: size / line height, weight, colour, up to `lines` lines.
struct Text {
  std::uint64_t id = 0;
  mu::Rect rect;
  float size = 0.0f;
  float line_height = 0.0f;
  std::uint16_t weight = 400;
  std::uint32_t colour = 0;
  // A view, not a copy: a string built on the spot, such as `heading` or `help`, has to outlive
  // the push that uses it.
  std::string_view text;
  std::uint16_t lines = 1;
};

// The font family is fixed to "ui" here, which is why the title, set in "ui-display", calls
// `mu::push_text` directly.
Drawn push(qp::UiPaintList& list, const Text& t) {
  return status(mu::push_text(list, t.id, t.rect, style("ui", t.size, t.line_height, t.weight, t.lines), t.colour,
                              t.text));
}

// Stops at the first refusal; texts pushed before it stay in the list, as nothing here takes them
// back out.
Drawn push(qp::UiPaintList& list, std::span<const Text> texts) {
  for (const Text& t : texts) {
    if (auto r = push(list, t); !r) return r;
  }
  return {};
}

// A rounded button with its outline, then its one-line label (13/17,
// weight 600 unless given) under the button's identity + 20.
struct Button {
  std::uint64_t id = 0;
  mu::Rect rect;
  float radius = 5.0f;
  std::uint32_t fill = palette::kRowFill;
  mu::Rect label_rect;
  std::string_view label;
  std::uint32_t label_colour = palette::kLightText;
  float size = 13.0f;
  float line_height = 17.0f;
};

// The box goes into the list before its label. Size, line height and colour come from the button,
// while the weight is fixed at 600.
Drawn push(qp::UiPaintList& list, const Button& b) {
  if (auto r = status(paint::outlined(list, b.id, b.rect, b.radius, b.fill, palette::kOutline)); !r) return r;
  return push(list, Text{b.id + id::kLabel, b.label_rect, b.size, b.line_height, 600, b.label_colour, b.label});
}

Drawn push(qp::UiPaintList& list, std::span<const Button> buttons) {
  for (const Button& b : buttons) {
    if (auto r = push(list, b); !r) return r;
  }
  return {};
}

// A pill of the panel: outline-coloured border, dark 10/14 text.
Drawn pill(qp::UiPaintList& list, const mu::Rect& rect, std::uint64_t background, std::uint64_t text,
           std::string_view label, std::uint32_t fill) {
  return status(mu::push_label_pill(list, mu::LabelPill{rect, label, background, text, style("ui", 10.0f, 14.0f, 600),
                                                        fill, palette::kOutline, palette::kDarkText}));
}

// The subject's 1-based place among the subjects of its category, in
// catalogue order.
std::size_t position_in_category(std::size_t index) {
  // Counts the entries up to and including `index` that share its category, so the result is at
  // least 1. With categories 0, 0, 1, 1 and index 3 it returns 2. The index must lie inside the
  // catalogue.
  const std::span<const Subject> all = subjects();
  std::size_t position = 0;
  for (std::size_t i = 0; i <= index; ++i) {
    if (all[i].category == all[index].category) ++position;
  }
  // One-based, while `count_of` expects a zero-based index; `publish_archive_focus` therefore
  // subtracts 1 before handing it on.
  return position;
}

// Takes a zero-based index and shows it one-based: index 2 of 5 gives "3/5".
std::string count_of(std::size_t index, std::size_t count) {
  return std::to_string(index + 1) + "/" + std::to_string(count);
}

// Indices the catalogue can draw: a subject, one of its parts, and one of
// its states when it has any.
bool in_range(const SystemsArchive& archive) {
  // Must come first, since the lookup of the subject below relies on a valid index.
  if (archive.subject >= subjects().size()) return false;
  const Subject& s = subject(archive.subject);
  // A subject without parts fails here for every focus value. One without states passes with
  // whatever `state` holds, because the drawing steps read a state only when the list is not
  // empty.
  return archive.focus < s.parts.size() && (s.states.empty() || archive.state < s.states.size());
}

}  // namespace

// Support lines count only under a support title, just as the copy step draws them only then.
// Three lines and a state block give focus 499 + 45 = 544 and actions 544 + 247 = 791. Both the
// drawing and the click test take their rows from here, so the buttons stay under the pointer.
PanelRows panel_rows(const Subject& subject) {
  PanelRows rows;
  if (subject.support_title) rows.focus = 499 + 15 * static_cast<std::int32_t>(subject.support_lines.size());
  // Without states the product line ends at focus + 109 and the actions follow at + 111. With
  // states the cycle button ends at focus + 239 and the actions follow at + 247.
  rows.actions = rows.focus + (subject.states.empty() ? 111 : 247);
  return rows;
}

std::string_view fit_text(std::string_view text) {
  // The result is a view into `text`, so the caller keeps the string alive while using it.
  return text.substr(0, veva_varu::utf8::character_start(text, qp::kMaxUiTextBytes));
}

Drawn publish_archive_subject_copy(qp::UiPaintList& list, const SystemsArchive& archive) {
  const Subject& s = subject(archive.subject);
  if (auto r = status(mu::push_text(list, id::kTitle, {32, 24, 720, 48}, style("ui-display", 44.0f, 48.0f, 600),
                                    palette::kAccent, "SYSTEMS ARCHIVE"));
      !r) {
    return r;
  }
  if (auto r = push(list, Text{id::kSubtitle, {32, 78, 720, 22}, 14.0f, 18.0f, 600, palette::kSecondaryText,
                               "FIELD MANUAL  /  COMPILED PRODUCTS  /  SCHEMA V2"});
      !r) {
    return r;
  }
  const PanelRows rows = panel_rows(s);
  // The top is 126 and the height is actions - 32, which puts the bottom edge at actions + 94. For
  // a plain subject that is 580 + 94 = 674, 12 below the end of the help line at actions + 82.
  if (auto r = status(paint::outlined(list, id::kPanel, {32, 126, 560, rows.actions - 32}, 8.0f, palette::kPanelFill,
                                      palette::kOutline));
      !r) {
    return r;
  }

  const std::string heading = std::string(category_name(s.category)) + "  " +
                              std::to_string(s.category + 1u) + "/" + std::to_string(kCategoryCount);
  // `click` in archive_input.cpp tests these same boxes with its own literals: x 48 to 166 and 458
  // to 576, y 142 to 186. Moving a button here means changing the numbers there too.
  const Button navigation[] = {
      {id::kCategoryButtons, {48, 142, 118, 44}, 6.0f, palette::kRowFill, {60, 155, 94, 18}, "\u2039 CATEGORY",
       palette::kSecondaryText, 12.0f, 16.0f},
      {id::kCategoryButtons + 1, {458, 142, 118, 44}, 6.0f, palette::kRowFill, {470, 155, 94, 18},
       "CATEGORY \u203A", palette::kSecondaryText, 12.0f, 16.0f},
  };
  if (auto r = push(list, navigation); !r) return r;
  // The heading spans x 216 to 456, between the two category buttons, and the description ends at
  // y 209, exactly where the subject buttons begin.
  const Text category[] = {
      {id::kCategoryHeading, {216, 154, 240, 24}, 20.0f, 24.0f, 500, palette::kAccent, heading},
      {id::kCategoryDescription, {48, 193, 528, 16}, 11.0f, 15.0f, 600, palette::kSecondaryText,
       category_description(s.category)},
  };
  if (auto r = push(list, category); !r) return r;
  // Also mirrored by literals in `click`: x 48 to 308 and 316 to 576, y 209 to 253.
  const Button stepping[] = {
      {id::kSubjectButtons, {48, 209, 260, 44}, 5.0f, palette::kRowFill, {64, 222, 228, 18}, "\u2039 PREVIOUS",
       palette::kSecondaryText},
      {id::kSubjectButtons + 1, {316, 209, 260, 44}, 5.0f, palette::kRowFill, {332, 222, 228, 18}, "NEXT \u203A",
       palette::kSecondaryText},
  };
  if (auto r = push(list, stepping); !r) return r;

  // These rows are fixed and end at y 459, above 469, where either the support title or, for a
  // plain subject, the focus pill starts.
  const Text copy[] = {
      {id::kSubjectCopy, {48, 262, 528, 28}, 20.0f, 24.0f, 500, palette::kLightText, s.name},
      {id::kSubjectCopy + 1, {48, 291, 528, 20}, 13.0f, 18.0f, 600, palette::kAccent, s.subtitle},
      {id::kSubjectCopy + 2, {48, 318, 528, 16}, 11.0f, 15.0f, 600, palette::kAccent, "FIELD ROLE"},
      {id::kSubjectCopy + 3, {48, 338, 528, 42}, 15.0f, 21.0f, 400, palette::kLightText, s.field_role, 2},
      {id::kSubjectCopy + 4, {48, 385, 528, 16}, 11.0f, 15.0f, 600, palette::kAccent, "ENGINEERING"},
      {id::kSubjectCopy + 5, {48, 405, 528, 54}, 15.0f, 21.0f, 400, palette::kLightText, fit_text(s.engineering), 3},
  };
  if (auto r = push(list, copy); !r) return r;

  // Without a title the support lines are skipped as well, which matches the plain focus row of
  // `panel_rows`.
  if (!s.support_title) return {};
  if (auto r = push(list, Text{id::kSupportTitle, {48, 469, 528, 16}, 11.0f, 15.0f, 600, palette::kAccent,
                               *s.support_title});
      !r) {
    return r;
  }
  if (s.support_lines.empty()) return {};
  std::string lines;
  // A line break goes in only once there is text before it, so the block neither starts nor ends
  // with an extra break.
  for (const std::string_view line : s.support_lines) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  // The count serves as both line limit and height, at the same 15 per line that `panel_rows`
  // adds. Three lines fill y 489 to 534 and leave 10 before the focus pill at 544.
  const auto count = static_cast<std::uint16_t>(s.support_lines.size());
  return push(list, Text{id::kSupportLines, {48, 489, 528, 15 * count}, 11.0f, 15.0f, 500, palette::kLightText,
                         fit_text(lines), count});
}

Drawn publish_archive_focus(qp::UiPaintList& list, const SystemsArchive& archive,
                            const qorv_arena_data::PreparedArena* arena, const vevo_daza_dove::PreparedShip* ship) {
  const Subject& s = subject(archive.subject);
  const FocusPart& part = s.parts[archive.focus];
  const std::int32_t m = panel_rows(s).focus;
  const std::string label = "FOCUS " + count_of(archive.focus, s.parts.size()) + " // " + upper_case(part.name);
  if (auto r = pill(list, {48, m, 214, 24}, id::kFocusPill, id::kFocusPillText, label, palette::kSuccess); !r) {
    return r;
  }
  // The identity comes from the ship and the arena as written, of any
  // length; the line is cut rather than refused.
  const std::string product = "COMPILED PRODUCT // " +
                              count_of(position_in_category(archive.subject) - 1, category_size(s.category)) +
                              " // " + product_identity(archive.subject, arena, ship);
  // Offsets run from the focus row: the description covers m + 28 to m + 70 and the product line m
  // + 79 to m + 109.
  const Text texts[] = {
      {id::kFocusDescription, {48, m + 28, 528, 42}, 13.0f, 19.0f, 400, palette::kLightText,
       fit_text(part.description), 2},
      {id::kProductLine, {48, m + 79, 528, 30}, 10.0f, 14.0f, 500, palette::kOutline, fit_text(product), 2},
  };
  return push(list, texts);
}

Drawn publish_archive_state(qp::UiPaintList& list, const SystemsArchive& archive) {
  const Subject& s = subject(archive.subject);
  // Has to precede the lookup below, because `in_range` does not check the state index of a
  // subject without states.
  if (s.states.empty()) return {};
  const ProductState& state = s.states[archive.state];
  const std::int32_t m = panel_rows(s).focus;
  const std::string label = "STATE " + count_of(archive.state, s.states.size()) + " // " + upper_case(state.name);
  if (auto r = pill(list, {48, m + 119, 310, 24}, id::kStatePill, id::kStatePillText, label, palette::kAccent); !r) {
    return r;
  }
  if (auto r = push(list, Text{id::kStateDescription, {48, m + 147, 528, 42}, 13.0f, 19.0f, 400, palette::kLightText,
                               state.description, 2});
      !r) {
    return r;
  }
  // `click` accepts the same box, m + 195 to m + 239, and only for a subject with states, so the
  // button acts just when it is drawn.
  return push(list, Button{id::kCycleState, {48, m + 195, 528, 44}, 5.0f, palette::kAccent, {64, m + 208, 496, 18},
                           "CYCLE PRODUCT STATE", palette::kDarkText});
}

Drawn publish_archive_actions(qp::UiPaintList& list, const SystemsArchive& archive) {
  const Subject& s = subject(archive.subject);
  const std::int32_t a = panel_rows(s).actions;
  // `click` repeats these x ranges as 48 to 218, 226 to 396 and 404 to 576. The last button is 2
  // wider so that the row ends at 576 like the boxes above.
  const Button actions[] = {
      {id::kActions, {48, a, 170, 44}, 5.0f, palette::kAccent, {64, a + 13, 138, 18}, "FOCUS PART",
       palette::kDarkText},
      {id::kActions + 1, {226, a, 170, 44}, 5.0f, palette::kRowFill, {242, a + 13, 138, 18}, "RESET VIEW"},
      {id::kActions + 2, {404, a, 172, 44}, 5.0f, palette::kRowFill, {420, a + 13, 140, 18}, "BACK"},
  };
  if (auto r = push(list, actions); !r) return r;
  std::string help = "LEFT/RIGHT SUBJECT";
  help.append(kSeparator).append("UP/DOWN CATEGORY").append(kSeparator).append("ENTER FOCUS").append(kSeparator);
  // Guards the index as well as the wording: an empty state list must not be read. Each entry
  // brings its own trailing separator, so leaving this one out leaves no double bullet.
  if (!s.states.empty()) {
    help.append("R STATE (").append(upper_case(s.states[archive.state].name)).append(")").append(kSeparator);
  }
  help.append("ESC BACK");
  return push(list, Text{id::kHelp, {48, a + 52, 528, 30}, 10.0f, 14.0f, 500, palette::kSecondaryText, help, 2});
}

std::expected<void, std::uint32_t> publish_archive_panel(qp::UiPaintList& list, const SystemsArchive& archive,
                                                         const qorv_arena_data::PreparedArena* arena,
                                                         const vevo_daza_dove::PreparedShip* ship) {
  // A hidden overlay counts as success and returns before the range check, so bad indices are not
  // reported while it is hidden.
  if (archive.overlay_hidden) return {};
  // A state the catalogue cannot show draws no panel rather than reading
  // past a subject's parts or states.
  if (!in_range(archive)) return std::unexpected(paint::kInvalidValue);
  // The copy step goes first because it pushes the panel's background, on which the later steps
  // place their rows. A refusal part way leaves the earlier pushes in the list.
  if (auto r = publish_archive_subject_copy(list, archive); !r) return r;
  if (auto r = publish_archive_focus(list, archive, arena, ship); !r) return r;
  if (auto r = publish_archive_state(list, archive); !r) return r;
  return publish_archive_actions(list, archive);
}

}  // namespace qorv_game_product::frontend::archive
