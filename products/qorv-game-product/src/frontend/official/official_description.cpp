// The official screen's document tree: the panel, its content column, the
// code field, the buttons and the server rows, built from a view with the
// dark theme's roles.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "official_document.h"
#include "qorv_ui/ui_theme.h"

namespace qorv_game_product {
namespace frontend::official::view {
namespace {

using qorv_ui::UiBuildError;
using qorv_ui::UiModifier;
using qorv_ui::UiModifierElement;

// The screen's measures, in logical pixels.
constexpr float kPanelMaxWidth = 1040.0f;
constexpr float kPanelTop = 116.0f;
constexpr float kContentGap = 16.0f;
constexpr float kActionGap = 12.0f;
constexpr float kRowPadding = 12.0f;
constexpr float kRowGap = 4.0f;
constexpr float kButtonHeight = 44.0f;
constexpr std::uint32_t kHoverTint = 0xFFFFFF12u;
constexpr std::uint32_t kPressedTint = 0xFFFFFF26u;
constexpr float kFocusOutline = 2.0f;
constexpr float kDisabledOpacity = 0.45f;
constexpr std::uint32_t kTransparent = 0x00000000u;

// The option names the document keys show.
constexpr std::string_view kOptionNames[] = {
    "LinkDevice",   "RefreshServers", "QuickPlay",          "CreateParty",     "JoinParty",
    "RefreshParty", "PlaceParty",     "CheckPlacement",     "JoinPlaced",      "LeaveParty",
    "Unlink",       "RetryQuickPlay", "ReturnToServerList", "CopyDiagnostics", "Back",
};
// Indexed by the tag's value, so the order must match OfficialMessage::Tag. The first entry keeps
// the later ones in position, although message_name handles Action separately.
constexpr std::string_view kMessageNames[] = {"Action",    "ShowPartyCode",   "ClosePartyCode", "PasteCode",
                                              "Clipboard", "CopyAccountLink", "CopyPartyCode"};
// The options drawn filled with the accent colour, one bit per value.
constexpr std::uint32_t kPrimaryOptions = 2389;

// Names a message for use in node keys. An Action with payload 2 becomes "Action(QuickPlay)", so
// an action's payload must be below 15, the number of option names, and the names must keep the
// order of the option values.
std::string message_name(const OfficialMessage& message) {
  if (message.tag == OfficialMessage::Tag::Action) {
    return "Action(" + std::string(kOptionNames[message.payload]) + ")";
  }
  return std::string(kMessageNames[static_cast<std::size_t>(message.tag)]);
}

// Applies the elements in list order and stops at the first one refused, turning its error into a
// build error. The modifier is moved into each step and replaced by that step's result, so it is
// not read while moved from.
std::expected<UiModifier, UiBuildError> chain(std::initializer_list<UiModifierElement> elements) {
  UiModifier modifier;
  for (const UiModifierElement& element : elements) {
    auto next = std::move(modifier).then(element);
    if (!next) return std::unexpected(UiBuildError::of_modifier(next.error()));
    modifier = std::move(*next);
  }
  return modifier;
}

std::expected<qorv_ui::UiKey, UiBuildError> key_of(std::string_view text) { return qorv_ui::UiKey::try_new(text); }

qorv_ui::UiTextStyle in_colour(qorv_ui::UiTextStyle style, std::uint32_t colour) {
  style.colour = colour;
  return style;
}

// A box that is later laid out as a column (see as_columns).
std::expected<OfficialNode, UiBuildError> setup_of(std::string_view key, UiModifier modifier,
                                                   std::optional<OfficialMessage> activation = std::nullopt) {
  // A key that try_new refuses ends the build here, before any node is made. Callers that pass no
  // activation get a node that carries no message.
  auto made = key_of(key);
  if (!made) return std::unexpected(made.error());
  OfficialNode setup;
  setup.key = *made;
  setup.modifier = std::move(modifier);
  setup.activation = activation;
  return setup;
}

// The scope builds every container as a box; the boxes given a linear
// content are the screen's columns.
void as_columns(std::vector<qorv_ui::UiDescription<OfficialMessage>>& nodes) {
  for (auto& node : nodes) {
    // Both conditions matter: the panel and the buttons are boxes with empty content and must stay
    // boxes, while the content area, the action list and the server rows have linear content and
    // become columns.
    if (node.kind == qorv_ui::UiNodeKind::Box && std::holds_alternative<qorv_ui::UiContentLinear>(node.content)) {
      node.kind = qorv_ui::UiNodeKind::Column;
    }
    // Columns sit inside other nodes, such as the action list within the content column within the
    // panel, so the children need the same pass.
    as_columns(node.children);
  }
}

// Builds a box that carries the option's message and puts the label inside it as a separate text
// node. A disabled option keeps its message; its state goes into the interaction element and shows
// as lower opacity.
std::expected<void, UiBuildError> button(OfficialScope& scope, const OfficialViewOption& option,
                                         const qorv_ui::UiTheme& theme) {
  // The tag is checked first because the payload is used as an option number only for Action. For
  // payload 2, 2389 >> 2 is 597, which is odd, so QuickPlay is primary; for payload 3 the result
  // is 298, which is even, so CreateParty is not.
  const bool primary =
      option.message.tag == OfficialMessage::Tag::Action && ((kPrimaryOptions >> option.message.payload) & 1u) != 0;
  const float across = theme.space[4];
  const float down = theme.space[3];
  auto modifier = chain({qorv_ui::UiMinHeight{kButtonHeight}, qorv_ui::UiFraction{1.0f, std::nullopt},
                         qorv_ui::UiBackground{primary ? theme.accent : kTransparent},
                         qorv_ui::UiBorder{1.0f, primary ? theme.accent : theme.outline, theme.radius_medium},
                         qorv_ui::UiPadding{across, down, across, down},
                         qorv_ui::UiInteraction{kHoverTint, kPressedTint, theme.accent, kFocusOutline, option.enabled},
                         qorv_ui::UiAlpha{option.enabled ? 1.0f : kDisabledOpacity}});
  if (!modifier) return std::unexpected(modifier.error());
  auto described = std::move(*modifier).semantics("button", option.label);
  if (!described) return std::unexpected(UiBuildError::of_modifier(described.error()));
  // The key comes from the message, not from the position, so it stays the same when the list of
  // options changes around it. Two options with the same message in one view would produce the
  // same key.
  const std::string key = "official.action." + message_name(option.message);
  auto setup = setup_of(key, std::move(*described), option.message);
  if (!setup) return std::unexpected(setup.error());
  const std::string label_key = key + ".label";
  const qorv_ui::UiTextStyle label = in_colour(theme.body, primary ? theme.on_accent : theme.text);
  return scope.container(std::move(*setup), qorv_ui::UiContentEmpty{},
                         [&](OfficialScope& inner) { return text(inner, label_key, option.label, label); });
}

std::expected<void, UiBuildError> server_rows(OfficialScope& scope, const OfficialView& view,
                                              const qorv_ui::UiTheme& theme) {
  qorv_ui::UiTextStyle section = in_colour(theme.label, theme.text);
  section.weight = 600;
  if (auto r = text(scope, "official.servers.title", "Available official servers", section); !r) return r;
  for (std::size_t i = 0; i < view.servers.size(); ++i) {
    // Keys use the row's position, so servers with equal names still get distinct keys: the first
    // row is "official.server.0", with ".name" and ".detail" added for its two lines. Reordering
    // the servers therefore moves a key to another server.
    const std::string key = "official.server." + std::to_string(i);
    auto modifier = chain({qorv_ui::UiFraction{1.0f, std::nullopt}, qorv_ui::UiBackground{theme.surface_raised},
                           qorv_ui::UiPadding{kRowPadding, kRowPadding, kRowPadding, kRowPadding}});
    if (!modifier) return std::unexpected(modifier.error());
    auto setup = setup_of(key, std::move(*modifier));
    if (!setup) return std::unexpected(setup.error());
    const OfficialServerRow& row = view.servers[i];
    auto added =
        scope.container(std::move(*setup), qorv_ui::UiContentLinear{0, 0, kRowGap},
                        [&](OfficialScope& inner) -> std::expected<void, UiBuildError> {
                          if (auto r = text(inner, key + ".name", row.name, in_colour(theme.body, theme.text)); !r) {
                            return r;
                          }
                          return text(inner, key + ".detail", row.detail, in_colour(theme.caption, theme.text_muted));
                        });
    if (!added) return added;
  }
  return {};
}

// Adds the screen's parts in the order they appear from top to bottom, and returns the first error
// without adding the rest.
std::expected<void, UiBuildError> content(OfficialScope& scope, const OfficialView& view, const DescribedField& field,
                                          const qorv_ui::UiTheme& theme) {
  if (auto r = text(scope, "official.eyebrow", "VORTANIS / OFFICIAL PLAY", in_colour(theme.caption, theme.accent)); !r)
    return r;
  if (auto r = text(scope, "official.title", view.title, in_colour(theme.title, theme.text)); !r) return r;
  if (auto r = text(scope, "official.guidance", view.guidance, in_colour(theme.body, theme.text)); !r) return r;
  if (view.code_mode == official_code_mode::kDeviceLink) {
    if (auto r = text(scope, "official.account", view.account, in_colour(theme.body, theme.accent)); !r) return r;
  }
  // The field appears in every mode but kNone. Its label has two forms, so any mode other than
  // kDeviceLink that reaches this point is labelled as a party invite.
  if (view.code_mode != official_code_mode::kNone) {
    auto code_key = key_of("official.code");
    if (!code_key) return std::unexpected(code_key.error());
    // Text and selection come from the caller's field and not from the view, so the edit state has
    // to be passed in anew for each description.
    qorv_ui::UiTextFieldSpec request(
        *code_key, view.code_mode == official_code_mode::kDeviceLink ? "Device link code" : "Party invite code",
        field.text, field.selection);
    auto filled = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
    if (!filled) return std::unexpected(filled.error());
    request.modifier = std::move(*filled);
    request.placeholder = qorv_ui::UiSharedText("Click here to type your 8-character code");
    request.helper = qorv_ui::UiSharedText("Type or paste 8 letters/numbers. Press Enter to continue.");
    if (field.error) request.error = qorv_ui::UiSharedText(*field.error);
    request.enabled = !view.busy;
    if (auto r = scope.text_field(std::move(request)); !r) return r;
  }
  // Attention wins over busy: a view with both set shows its status in the danger colour, not the
  // warning colour.
  const std::uint32_t tone = view.attention ? theme.danger : view.busy ? theme.warning : theme.text_muted;
  if (auto r = text(scope, "official.status", view.status, in_colour(theme.body, tone)); !r) return r;

  auto actions_modifier = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
  if (!actions_modifier) return std::unexpected(actions_modifier.error());
  auto actions = setup_of("official.actions", std::move(*actions_modifier));
  if (!actions) return std::unexpected(actions.error());
  auto listed = scope.container(std::move(*actions), qorv_ui::UiContentLinear{0, 0, kActionGap},
                                [&](OfficialScope& inner) -> std::expected<void, UiBuildError> {
                                  for (const OfficialViewOption& option : view.options) {
                                    if (auto r = button(inner, option, theme); !r) return r;
                                  }
                                  return {};
                                });
  if (!listed) return listed;

  if (view.notice) {
    if (auto r = text(scope, "official.notice", *view.notice, in_colour(theme.caption, theme.accent)); !r) return r;
  }
  // The list is left out while the view is busy or needs attention. Testing for an empty list here
  // also keeps the section title from appearing with no rows under it.
  if (!view.attention && !view.busy && !view.servers.empty()) {
    if (auto r = server_rows(scope, view, theme); !r) return r;
  }
  return text(scope, "official.help",
              "Click a control \u00b7 Tab / arrows to move \u00b7 Enter to confirm \u00b7 Esc to go back",
              in_colour(theme.caption, theme.text_muted));
}

}  // namespace

// Shared by the labels, status lines and server rows. It sets a full width fraction and leaves the
// other fraction unset, and the style is passed on as given, so callers choose the colour
// beforehand.
std::expected<void, UiBuildError> text(OfficialScope& scope, std::string_view key, std::string_view text,
                                       const qorv_ui::UiTextStyle& style) {
  auto modifier = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
  if (!modifier) return std::unexpected(modifier.error());
  auto setup = setup_of(key, std::move(*modifier));
  if (!setup) return std::unexpected(setup.error());
  return scope.text(std::move(*setup), text, qorv_ui::UiTextOptions(style));
}

std::expected<void, UiBuildError> describe(OfficialScope& scope, const OfficialView& view,
                                           const DescribedField& field) {
  const qorv_ui::UiTheme& theme = qorv_ui::dark_theme();
  // The width is the canvas less 64, raised to at least 256 and then capped at 1040. A canvas of
  // 1280 would give 1216, capped to 1040, with left at 120; one of 800 would give 736, with left
  // at 32.
  const float width = std::min(std::max(static_cast<float>(kOfficialCanvasWidth) - 64.0f, 256.0f), kPanelMaxWidth);
  const float left = (static_cast<float>(kOfficialCanvasWidth) - width) / 2.0f;
  const float padding = theme.space[6];

  // Described in a scope of its own that continues the node count, so that
  // its columns take their kind before they reach `scope`.
  std::uint64_t nodes = scope.node_count();
  auto own = OfficialScope::root(nodes, scope.node_limit(), scope.depth_limit());
  if (!own) return std::unexpected(own.error());
  auto panel_modifier =
      chain({qorv_ui::UiWidth{width}, qorv_ui::UiOffset{left, kPanelTop}, qorv_ui::UiBackground{theme.surface},
             qorv_ui::UiBorder{1.0f, theme.outline, theme.radius_large},
             qorv_ui::UiPadding{padding, padding, padding, padding}});
  if (!panel_modifier) return std::unexpected(panel_modifier.error());
  auto panel = setup_of("official.panel", std::move(*panel_modifier));
  if (!panel) return std::unexpected(panel.error());
  // Two containers are nested: the panel holds the background, border and padding, and the column
  // inside it spaces the parts by kContentGap. The panel's empty content keeps it a box when
  // as_columns runs.
  auto made = own->container(
      std::move(*panel), qorv_ui::UiContentEmpty{}, [&](OfficialScope& inside) -> std::expected<void, UiBuildError> {
        auto filled = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
        if (!filled) return std::unexpected(filled.error());
        auto column = setup_of("official.content", std::move(*filled));
        if (!column) return std::unexpected(column.error());
        return inside.container(std::move(*column), qorv_ui::UiContentLinear{0, 0, kContentGap},
                                [&](OfficialScope& inner) { return content(inner, view, field, theme); });
      });
  // The tree has been built in `own` so far, so an error up to this point leaves `scope` without
  // any of this screen's nodes.
  if (!made) return made;
  auto described = own->take_children();
  // Has to run before the loop below, which hands each node's kind and its finished children to
  // `scope`.
  as_columns(described);
  for (auto& node : described) {
    // Key, modifier and activation are the values setup_of fills in, and they are copied over one
    // by one. Another value set there would have to be carried over here as well, or it would be
    // lost for the top node.
    OfficialNode setup;
    setup.key = node.key;
    setup.modifier = std::move(node.modifier);
    setup.activation = std::move(node.activation);
    if (auto added = scope.add(std::move(setup), node.kind, std::move(node.content), std::move(node.children)); !added)
      return added;
  }
  return {};
}

}  // namespace frontend::official::view
}  // namespace qorv_game_product
