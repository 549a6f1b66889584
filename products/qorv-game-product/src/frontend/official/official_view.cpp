// The official screen's content: the options of the frontend's state, their
// activation, the view the frontend's state describes and the document tree
// built from it.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "official_document.h"
#include "qorv_game_product/community/community_snapshot.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_ui/ui_theme.h"

namespace qorv_game_product {
namespace {

constexpr std::string_view kBackToLocalPlay = "BACK TO LOCAL PLAY";
constexpr std::string_view kEmptyCode = "________";

// The screen's buttons, by option value.
constexpr std::string_view kButtonLabels[] = {
    "Link profile",       "Refresh servers",       "Quick Play",         "Create a party",
    "Join with party code", "Refresh party",       "Find a server for this party", "Check for our server",
    "Join our server",    "Leave party",           "Unlink this device", "Try again",
    "Back to official play", "Copy connection details", "Back to main menu",
};
// The option names the document keys show.
constexpr std::string_view kOptionNames[] = {
    "LinkDevice",   "RefreshServers", "QuickPlay", "CreateParty",    "JoinParty",
    "RefreshParty", "PlaceParty",     "CheckPlacement", "JoinPlaced", "LeaveParty",
    "Unlink",       "RetryQuickPlay", "ReturnToServerList", "CopyDiagnostics", "Back",
};
constexpr std::string_view kMessageNames[] = {"Action", "ShowPartyCode", "ClosePartyCode", "PasteCode",
                                              "Clipboard", "CopyAccountLink", "CopyPartyCode"};
// The options drawn filled with the accent colour, one bit per value.
constexpr std::uint32_t kPrimaryOptions = 2389;

bool in_party(const CommunitySnapshot& snapshot) { return snapshot.role != community_role::kNoParty; }

std::string refresh_servers_label(const CommunitySnapshot& snapshot) {
  return "REFRESH OFFICIAL SERVERS // " + std::to_string(snapshot.servers.size()) + " COMPATIBLE";
}

FrontendAction official_request(std::uint8_t kind) {
  FrontendAction action;
  action.tag = action::kCommunityRequest;
  action.community_kind = kind;
  return action;
}

std::string recovery_line(std::string_view reason) {
  if (reason == "BUILD_MISMATCH" || reason == "PROTOCOL_MISMATCH") {
    return "Your game version doesn't match this server. Install the current download before retrying.";
  }
  if (reason == "secure-bootstrap-timeout") {
    return "The Community service responded, but the game server did not. Check your connection, then try again.";
  }
  if (reason == "official-admission-timeout") {
    return "The connection took too long to prepare your arena and player slot. Try again to request a fresh "
           "reservation.";
  }
  if (reason == "post-bootstrap-traffic-loss") return "The connection to the game server was lost. Try again to reconnect.";
  return "The server could not complete this connection. Try again, or copy the connection details for support.";
}

std::string message_name(const OfficialMessage& message) {
  if (message.tag == OfficialMessage::Tag::Action) {
    return "Action(" + std::string(kOptionNames[message.payload]) + ")";
  }
  return std::string(kMessageNames[static_cast<std::size_t>(message.tag)]);
}

}  // namespace

std::pair<OfficialOption, std::string> official_party_primary(bool placement_ready, const CommunitySnapshot& party) {
  if (placement_ready) return {OfficialOption::JoinPlaced, "JOIN AS TEAM // PLACEMENT READY"};
  const std::string count = std::to_string(party.member_count);
  if (party.role == community_role::kLeader) return {OfficialOption::PlaceParty, "PLACE PARTY // " + count + " OPERATOR(S)"};
  return {OfficialOption::CheckPlacement, "CHECK PLACEMENT // " + count + " OPERATOR(S)"};
}

std::vector<std::pair<OfficialOption, std::string>> GameFrontend::official_options() const {
  using O = OfficialOption;
  std::vector<std::pair<O, std::string>> out;
  if (state.status_text) {
    out.emplace_back(O::Back, "Cancel connection");
    return out;
  }
  if (state.recovery) {
    out.emplace_back(O::RetryQuickPlay, "RETRY QUICK PLAY // FRESH SECURE JOIN");
    out.emplace_back(O::ReturnToServerList, "RETURN TO OFFICIAL SERVER LIST");
    out.emplace_back(O::CopyDiagnostics, "COPY SAFE DIAGNOSTICS // CODE " + state.recovery->reason);
    return out;
  }
  const std::optional<CommunitySnapshot>& community = state.community;
  if (!community || !community->official_available) {
    out.emplace_back(O::Back, kBackToLocalPlay);
    return out;
  }
  const std::string code = state.typed_code.empty() ? std::string(kEmptyCode) : state.typed_code;
  if (!community->handle) {
    out.emplace_back(O::LinkDevice, "LINK DEVICE // CODE " + code);
    out.emplace_back(O::RefreshServers, refresh_servers_label(*community));
    out.emplace_back(O::Back, kBackToLocalPlay);
    return out;
  }
  const std::string unlink = "UNLINK DEVICE // " + *community->handle;
  if (!in_party(*community)) {
    out.emplace_back(O::QuickPlay, "QUICK PLAY // SOLO PLACEMENT");
    out.emplace_back(O::CreateParty, "PLAY AS TEAM // CREATE PARTY");
    out.emplace_back(O::JoinParty, "JOIN PARTY // CODE " + code);
  } else {
    out.push_back(official_party_primary(community->placement_ready, *community));
    out.emplace_back(O::RefreshParty, "REFRESH PARTY // CODE " + community->party_code + " // " +
                                          std::to_string(community->member_count) + " OPERATOR(S)");
  }
  out.emplace_back(O::RefreshServers, refresh_servers_label(*community));
  if (in_party(*community)) out.emplace_back(O::LeaveParty, "LEAVE PARTY");
  out.emplace_back(O::Unlink, unlink);
  out.emplace_back(O::Back, kBackToLocalPlay);
  return out;
}

std::optional<FrontendAction> GameFrontend::activate_official() {
  const auto options = official_options();
  if (state.selected >= options.size()) return std::nullopt;
  switch (options[state.selected].first) {
    case OfficialOption::LinkDevice: {
      FrontendAction action = official_request(1);
      action.text = state.typed_code;
      return action;
    }
    case OfficialOption::RefreshServers:
      return official_request(2);
    case OfficialOption::QuickPlay:
      return official_request(3);
    case OfficialOption::CreateParty:
      return official_request(4);
    case OfficialOption::JoinParty: {
      FrontendAction action = official_request(5);
      action.text = state.typed_code;
      return action;
    }
    case OfficialOption::RefreshParty:
      return official_request(6);
    case OfficialOption::PlaceParty:
      return official_request(7);
    case OfficialOption::CheckPlacement:
      return official_request(8);
    case OfficialOption::JoinPlaced:
      return official_request(9);
    case OfficialOption::LeaveParty:
      return official_request(12);
    case OfficialOption::Unlink:
      return official_request(13);
    case OfficialOption::RetryQuickPlay: {
      const bool quick_play = !state.recovery || state.recovery->retry_with_quick_play;
      state.recovery.reset();
      return official_request(quick_play ? 3 : 10);
    }
    case OfficialOption::ReturnToServerList:
      state.recovery.reset();
      state.status_copy = "REFRESHING OFFICIAL SERVER AVAILABILITY";
      return official_request(2);
    case OfficialOption::CopyDiagnostics: {
      if (!state.recovery) return std::nullopt;
      FrontendAction action;
      action.tag = action::kCopyDiagnostics;
      action.text = state.recovery->diagnostics;
      return action;
    }
    case OfficialOption::Back: {
      const bool notice = state.status_text.has_value();
      state.screen = screen::kTitle;
      state.selected = 4;
      state.status_copy = "SELECT A DEPLOYMENT MODE";
      FrontendAction action = official_request(11);
      action.community_flag = notice ? 0 : 1;
      return action;
    }
  }
  return std::nullopt;
}

OfficialView OfficialView::from_frontend(const GameFrontend& frontend, bool party_code,
                                         std::optional<std::string_view> origin) {
  const GameFrontend::State& state = frontend.state;
  const std::optional<CommunitySnapshot>& community = state.community;
  const bool notice = state.status_text.has_value();
  const bool available = community && community->official_available;
  OfficialView view;

  // Title, guidance and code mode: the first case that holds.
  view.code_mode = official_code_mode::kNone;
  if (notice) {
    view.title = "Joining your official server";
    view.guidance = "Keep this screen open while we establish your connection. You can cancel at any time.";
  } else if (state.recovery) {
    view.title = "Couldn't join the server";
    view.guidance = "Try again to request a fresh connection, or return to official play.";
  } else if (!available) {
    view.title = "Official play is unavailable";
    view.guidance = "Local play is still available. Check the Community configuration for this build.";
  } else if (in_party(*community)) {
    view.title = "Your party \u00b7 " + std::to_string(community->member_count) + " player(s)";
    view.guidance = "Party code: " + community->party_code + "\n" +
                    (community->role == community_role::kLeader
                         ? "Share this code with friends. When everyone has joined, find a server together."
                         : "Your leader chooses when to find a server. Check the party to see their placement.");
  } else if (!community->handle) {
    view.title = "Link your player profile";
    view.guidance =
        "1. Sign in on the Community website and open Account.\n2. Choose Create link code, then type or paste that "
        "code below.";
    view.code_mode = official_code_mode::kDeviceLink;
  } else if (party_code) {
    view.title = "Join a friend's party";
    view.guidance =
        "Ask the party leader for their eight-character party code. Your profile is already linked; a device link "
        "code won't work here.";
    view.code_mode = official_code_mode::kPartyInvite;
  } else {
    view.title = "Play online";
    view.guidance = "Linked as " + community->handle.value_or("player") +
                    ". Quick Play finds a compatible server for you.\nTo play with friends, create a party or enter "
                    "their party code.";
  }

  view.busy = notice || (community && community->request_in_flight);
  view.attention = state.recovery.has_value() || (community && community->attention);

  // The buttons.
  const bool party_entry = view.code_mode == official_code_mode::kPartyInvite;
  for (const auto& [option, label] : frontend.official_options()) {
    if (party_entry && option != OfficialOption::JoinParty && option != OfficialOption::Back) continue;
    OfficialViewOption button;
    button.label = notice ? std::string("Cancel connection")
                          : std::string(kButtonLabels[static_cast<std::size_t>(option)]);
    button.message = option == OfficialOption::JoinParty && !party_code
                         ? OfficialMessage{OfficialMessage::Tag::ShowPartyCode, 0}
                         : OfficialMessage{OfficialMessage::Tag::Action, static_cast<std::uint8_t>(option)};
    button.enabled = option == OfficialOption::Back || !view.busy;
    view.options.push_back(std::move(button));
  }
  if (view.code_mode != official_code_mode::kNone) {
    view.options.insert(view.options.begin(),
                        OfficialViewOption{{OfficialMessage::Tag::PasteCode, 0}, "Paste code", !view.busy});
  }
  if (party_entry) {
    std::erase_if(view.options, [](const OfficialViewOption& o) {
      return o.message == OfficialMessage{OfficialMessage::Tag::Action, static_cast<std::uint8_t>(OfficialOption::Back)};
    });
    view.options.push_back({{OfficialMessage::Tag::ClosePartyCode, 0}, "Back to official play", !view.busy});
  } else if (view.code_mode == official_code_mode::kDeviceLink) {
    view.options.push_back({{OfficialMessage::Tag::CopyAccountLink, 0}, "Copy account link", origin.has_value()});
  }
  // While a connection is being made, cancelling it is the only thing to
  // offer, the party's code included.
  if (community && in_party(*community) && !state.recovery && !notice) {
    view.options.push_back({{OfficialMessage::Tag::CopyPartyCode, 0}, "Copy party code", true});
  }

  // The status line: the first case that holds.
  if (notice) {
    view.status = *state.status_text;
  } else if (state.recovery) {
    view.status = recovery_line(state.recovery->reason);
  } else if (!community) {
    view.status = "Opening Community\u2026";
  } else if (community->request_in_flight) {
    view.status = "Please wait\u2026 " + community->detail;
  } else if (community->attention) {
    view.status = community->detail;
  } else if (!community->handle) {
    view.status =
        std::to_string(community->servers.size()) + " compatible server(s) available. Link your profile to join.";
  } else {
    view.status = community->detail;
  }

  if (origin) {
    std::string_view base = *origin;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    view.account = std::string(base) + "/account";
  } else {
    view.account = "Community website \u2192 Account";
  }

  if (community) {
    for (const CommunityServerSummary& server : community->servers) {
      if (view.servers.size() >= 3) break;
      view.servers.push_back({server.display_name, server.region + " \u00b7 " + std::to_string(server.human_players) +
                                                       " / " + std::to_string(server.maximum_players) +
                                                       " players \u00b7 " + std::to_string(server.available_slots) +
                                                       " spaces"});
    }
  }
  return view;
}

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
    if (node.kind == qorv_ui::UiNodeKind::Box && std::holds_alternative<qorv_ui::UiContentLinear>(node.content)) {
      node.kind = qorv_ui::UiNodeKind::Column;
    }
    as_columns(node.children);
  }
}

std::expected<void, UiBuildError> button(OfficialScope& scope, const OfficialViewOption& option,
                                         const qorv_ui::UiTheme& theme) {
  const bool primary = option.message.tag == OfficialMessage::Tag::Action &&
                       ((kPrimaryOptions >> option.message.payload) & 1u) != 0;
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
    const std::string key = "official.server." + std::to_string(i);
    auto modifier = chain({qorv_ui::UiFraction{1.0f, std::nullopt}, qorv_ui::UiBackground{theme.surface_raised},
                           qorv_ui::UiBorder{0.0f, kTransparent, theme.radius_medium},
                           qorv_ui::UiPadding{kRowPadding, kRowPadding, kRowPadding, kRowPadding}});
    if (!modifier) return std::unexpected(modifier.error());
    auto setup = setup_of(key, std::move(*modifier));
    if (!setup) return std::unexpected(setup.error());
    const OfficialServerRow& row = view.servers[i];
    auto added = scope.container(std::move(*setup), qorv_ui::UiContentLinear{0, 0, kRowGap},
                                 [&](OfficialScope& inner) -> std::expected<void, UiBuildError> {
                                   if (auto r = text(inner, key + ".name", row.name, in_colour(theme.body, theme.text));
                                       !r) {
                                     return r;
                                   }
                                   return text(inner, key + ".detail", row.detail,
                                               in_colour(theme.caption, theme.text_muted));
                                 });
    if (!added) return added;
  }
  return {};
}

std::expected<void, UiBuildError> content(OfficialScope& scope, const OfficialView& view, const DescribedField& field,
                                          const qorv_ui::UiTheme& theme) {
  if (auto r = text(scope, "official.eyebrow", "VORTANIS / OFFICIAL PLAY", in_colour(theme.caption, theme.accent)); !r)
    return r;
  if (auto r = text(scope, "official.title", view.title, in_colour(theme.title, theme.text)); !r) return r;
  if (auto r = text(scope, "official.guidance", view.guidance, in_colour(theme.body, theme.text)); !r) return r;
  if (view.code_mode == official_code_mode::kDeviceLink) {
    if (auto r = text(scope, "official.account", view.account, in_colour(theme.body, theme.accent)); !r) return r;
  }
  if (view.code_mode != official_code_mode::kNone) {
    auto code_key = key_of("official.code");
    if (!code_key) return std::unexpected(code_key.error());
    qorv_ui::UiTextFieldSpec spec(
        *code_key, view.code_mode == official_code_mode::kDeviceLink ? "Device link code" : "Party invite code",
        field.text, field.selection);
    auto filled = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
    if (!filled) return std::unexpected(filled.error());
    spec.modifier = std::move(*filled);
    spec.placeholder = qorv_ui::UiSharedText("Click here to type your 8-character code");
    spec.helper = qorv_ui::UiSharedText("Type or paste 8 letters/numbers. Press Enter to continue.");
    if (field.error) spec.error = qorv_ui::UiSharedText(*field.error);
    spec.enabled = !view.busy;
    if (auto r = scope.text_field(std::move(spec)); !r) return r;
  }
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
  if (!view.attention && !view.busy && !view.servers.empty()) {
    if (auto r = server_rows(scope, view, theme); !r) return r;
  }
  return text(scope, "official.help",
              "Click a control \u00b7 Tab / arrows to move \u00b7 Enter to confirm \u00b7 Esc to go back",
              in_colour(theme.caption, theme.text_muted));
}

}  // namespace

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
  const float width = std::min(std::max(static_cast<float>(kOfficialCanvasWidth) - 64.0f, 256.0f), kPanelMaxWidth);
  const float left = (static_cast<float>(kOfficialCanvasWidth) - width) / 2.0f;
  const float padding = theme.space[6];

  // Described in a scope of its own that continues the node count, so that
  // its columns take their kind before they reach `scope`.
  std::uint64_t nodes = scope.node_count();
  auto own = OfficialScope::root(nodes, scope.node_limit(), scope.depth_limit());
  if (!own) return std::unexpected(own.error());
  auto panel_modifier = chain({qorv_ui::UiWidth{width}, qorv_ui::UiOffset{left, kPanelTop},
                               qorv_ui::UiBackground{theme.surface},
                               qorv_ui::UiBorder{1.0f, theme.outline, theme.radius_large},
                               qorv_ui::UiPadding{padding, padding, padding, padding}});
  if (!panel_modifier) return std::unexpected(panel_modifier.error());
  auto panel = setup_of("official.panel", std::move(*panel_modifier));
  if (!panel) return std::unexpected(panel.error());
  auto made = own->container(std::move(*panel), qorv_ui::UiContentEmpty{},
                             [&](OfficialScope& inside) -> std::expected<void, UiBuildError> {
                               auto filled = chain({qorv_ui::UiFraction{1.0f, std::nullopt}});
                               if (!filled) return std::unexpected(filled.error());
                               auto column = setup_of("official.content", std::move(*filled));
                               if (!column) return std::unexpected(column.error());
                               return inside.container(std::move(*column), qorv_ui::UiContentLinear{0, 0, kContentGap},
                                                       [&](OfficialScope& inner) {
                                                         return content(inner, view, field, theme);
                                                       });
                             });
  if (!made) return made;
  auto described = own->take_children();
  as_columns(described);
  for (auto& node : described) {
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
