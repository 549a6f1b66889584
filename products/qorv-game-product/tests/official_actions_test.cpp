// Official play's actions through the application, over the real community
// lobby and a scripted community worker: the typed codes, every request the
// frontend can ask for, quick play's conditions, the cancel, the secure join
// of a placed party and what it leaves of the ticket and key, the code
// fields' clipboard, the official screen's preparation and the quick play's
// automatic ready.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "community/community_documents_json.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_testing/freed_memory_scan.h"
#include "../src/frontend/official/official_document.h"
#include "support/recording_neighbours.h"
#include "support/scripted_community_host.h"
#include "support/seated_lobby.h"

namespace official_actions_test {
namespace {

namespace gp = qorv_game_product;
namespace hs = qorv_host_api;
namespace qp = qorv_protocol;
namespace json = qorv_game_product_testing::community_json;
namespace req = qorv_game_product::community_request;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::ScriptedCommunityHost;
using qorv_game_product_testing::StartedRequest;
using Method = qorv_host_api::CommunityHttpRequest;

constexpr std::string_view kOrigin = "http://127.0.0.1:8080";
constexpr std::string_view kDirectoryPath =
    "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=";
constexpr std::string_view kConnecting = "Connecting securely to your game server\u2026";
constexpr std::string_view kClipboardUnavailable = "Clipboard unavailable. Click the field and type the code instead.";
constexpr std::string_view kNotACode = "That isn't an 8-character code. Copy only the code, then try again.";

// The community worker with a clipboard the tests fill and read.
class OfficialHost : public ScriptedCommunityHost {
 public:
  using ScriptedCommunityHost::ScriptedCommunityHost;
  bool clipboard_available = true;
  std::optional<std::string> clipboard;  // none: empty
  std::vector<std::string> written;

  std::expected<void, hs::ClipboardError> write_clipboard(std::string_view text) override {
    if (!clipboard_available) return std::unexpected(hs::ClipboardError::Unavailable);
    written.emplace_back(text);
    clipboard = std::string(text);
    return {};
  }
  std::expected<std::optional<std::string>, hs::ClipboardError> read_clipboard() override {
    if (!clipboard_available) return std::unexpected(hs::ClipboardError::Unavailable);
    return clipboard;
  }
};

// The application over recording neighbours with the real lobby, configured
// for a loopback origin on a worker with community HTTP; the steps bring
// the lobby into a state through the frontend's own requests.
struct Official {
  Official() {
    host.http_supported = true;
    host.expected_bearer = std::string(json::kToken);
    app.parts.lobby = std::make_unique<gp::CommunityLobby>();
    lobby().configuration = gp::game_launch::CommunityLaunch{
        std::string(kOrigin), 1, gp::game_launch::CommunityLaunchSource::ExplicitCurrentLaunch};
  }

  gp::CommunityLobby& lobby() { return *app.parts.lobby; }
  void request(std::uint8_t kind, std::string text = {}, std::uint8_t flag = 0) {
    gp::FrontendAction action;
    action.tag = gp::action::kCommunityRequest;
    action.community_kind = kind;
    action.community_flag = flag;
    action.text = std::move(text);
    ASSERT_TRUE(app.apply_frontend_action(host, std::move(action)));
  }
  void answer(std::string body, std::int32_t status = 200) {
    host.responses.push_back({status, std::move(body)});
    lobby().receive_response(host);
  }
  // Opened, with the directory read.
  void open() {
    request(0);
    answer(json::directory({json::server()}));
  }
  // Opened and linked as op-1 without a party.
  void link() {
    open();
    request(1, "abcd2345");
    answer(json::device_session());
    answer(json::no_party());
    answer(json::directory({json::server()}));
  }
  // Linked, in a party of `members` (revision 7).
  void in_party(const std::vector<json::Member>& members) {
    link();
    request(6);
    answer(json::party(members, 7));
    answer(json::directory({json::server()}));
  }
  // Leading a party of one whose placement is held.
  void placed() {
    in_party({{"op-1", true}});
    request(7);
    answer(json::placement());
    ASSERT_TRUE(lobby().placement_held());
  }
  gp::CommunityStatus status() { return lobby().status(); }

  Journal journal;
  OfficialHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  gp::GameFrontend::State& front = app.parts.frontend->state;
};

gp::CommunityStatus working(std::string_view text) { return {"WORKING", text, false}; }

// A code typed in lower case or with spaces around is taken, normalised, for
// linking and for joining a party; any other length, or a 0 or a 1, is
// refused with the request's own texts and nothing is sent.
TEST(OfficialActions, TypedCodesAreNormalisedOrRefusedWithTheirTexts) {
  const struct {
    const char* name;
    std::uint8_t kind;
    std::function<void(Official&)> setup;
    std::string path;
    std::string body;  // with the code normalised
    bool bearer;
    gp::CommunityStatus working;
    gp::CommunityStatus refused;
  } requests[] = {
      {"link", 1, [](Official& o) { o.open(); }, "/api/v1/device-sessions",
       R"({"code":"ABCD2345","deviceName":"Vortanis Game Client"})", false,
       working("EXCHANGING ONE-TIME DEVICE CODE"),
       {"INVALID LINK CODE", "ENTER THE 8-CHARACTER CODE FROM YOUR PLAYER PROFILE", true}},
      {"join", 5, [](Official& o) { o.link(); }, "/api/v1/party/join", R"({"inviteCode":"ABCD2345"})", true,
       working("JOINING FRIEND PARTY"), {"INVALID INVITE CODE", "ENTER THE PARTY'S 8-CHARACTER INVITE CODE", true}},
  };
  const struct {
    const char* typed;
    bool taken;
  } codes[] = {
      {"abcd2345", true}, {"  AbCd2345 ", true}, {"ABCD234", false},
      {"ABCD23456", false}, {"ABCD2340", false},  {"ABCD2341", false},
  };
  for (const auto& r : requests) {
    for (const auto& code : codes) {
      SCOPED_TRACE(std::string(r.name) + " " + code.typed);
      Official o;
      r.setup(o);
      const std::size_t before = o.host.started.size();
      o.request(r.kind, code.typed);
      if (!code.taken) {
        EXPECT_EQ(o.host.started.size(), before);
        EXPECT_EQ(o.status(), r.refused);
        continue;
      }
      ASSERT_EQ(o.host.started.size(), before + 1);
      const StartedRequest& sent = o.host.started.back();
      EXPECT_EQ(sent.method, Method::kPost);
      EXPECT_EQ(sent.path, r.path);
      EXPECT_EQ(sent.body, r.body);
      EXPECT_EQ(sent.bearer_expected, r.bearer);
      EXPECT_EQ(sent.bearer, r.bearer);
      EXPECT_EQ(o.status(), r.working);
    }
  }
}

// Each request the official screen can ask for reaches the service as its
// own request, from the state the screen offers it in.
TEST(OfficialActions, EveryRequestReachesTheServiceAsItsOwn) {
  using Setup = std::function<void(Official&)>;
  const Setup opened = [](Official& o) { o.open(); };
  const Setup linked = [](Official& o) { o.link(); };
  const Setup leading = [](Official& o) { o.in_party({{"op-1", true}}); };
  const Setup member = [](Official& o) { o.in_party({{"op-2", true}, {"op-1", false}}); };
  const struct {
    const char* name;
    Setup setup;
    std::uint8_t kind;
    std::uint8_t method;
    std::string path;
    std::uint8_t in_flight;
  } cases[] = {
      {"open", [](Official&) {}, 0, Method::kGet, std::string(kDirectoryPath) + "1", req::kServerDirectory},
      {"refresh servers", opened, 2, Method::kGet, std::string(kDirectoryPath) + "1", req::kServerDirectory},
      {"create party", linked, 4, Method::kPost, "/api/v1/party", req::kPartyCreate},
      {"refresh party", linked, 6, Method::kGet, "/api/v1/party", req::kPartyRefresh},
      {"place party", leading, 7, Method::kPost, "/api/v1/party/placement", req::kPlacementRequest},
      {"check placement", member, 8, Method::kGet, "/api/v1/party/placement", req::kPlacementCheck},
      {"retry placement as leader", leading, 10, Method::kPost, "/api/v1/party/placement", req::kPlacementRequest},
      {"retry placement as member", member, 10, Method::kGet, "/api/v1/party/placement", req::kPlacementCheck},
      {"leave party", member, 12, Method::kDelete, "/api/v1/party", req::kPartyLeave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Official o;
    c.setup(o);
    const std::size_t before = o.host.started.size();
    o.request(c.kind);
    ASSERT_EQ(o.host.started.size(), before + 1);
    EXPECT_EQ(o.host.started.back().method, c.method);
    EXPECT_EQ(o.host.started.back().path, c.path);
    EXPECT_EQ(o.lobby().in_flight_kind(), c.in_flight);
  }
}

// Unlinking forgets the link locally and sends nothing, and only while no
// request runs.
TEST(OfficialActions, UnlinkingIsLocalAndWaitsForTheRequestInFlight) {
  Official o;
  o.link();
  o.request(6);
  o.request(13);
  EXPECT_TRUE(o.lobby().linked()) << "a request is in flight";
  // The party's answer is followed by the directory read for its size.
  o.answer(json::no_party());
  o.answer(json::directory({json::server()}));
  ASSERT_EQ(o.lobby().in_flight_kind(), req::kNone);
  const std::size_t before = o.host.started.size();
  o.request(13);
  EXPECT_FALSE(o.lobby().linked());
  EXPECT_EQ(o.host.started.size(), before);
  EXPECT_EQ(o.status(), gp::CommunityStatus("DEVICE UNLINKED LOCALLY",
                                            "THE SERVER TOKEN CAN ALSO BE REVOKED FROM YOUR PROFILE", false));
}

// Quick play starts only for a linked player with nothing in flight: alone
// it creates the party, with a party of one it places it, and a larger
// party is told to play as a team.
TEST(OfficialActions, QuickPlayNeedsALinkedIdlePlayerOnTheirOwn) {
  const struct {
    const char* name;
    std::function<void(Official&)> setup;
    std::optional<std::string> path;  // none: nothing sent
    std::uint64_t attempts;
  } cases[] = {
      {"not linked", [](Official& o) { o.open(); }, std::nullopt, 0},
      {"a request in flight",
       [](Official& o) {
         o.link();
         o.request(6);
       },
       std::nullopt, 0},
      {"alone", [](Official& o) { o.link(); }, "/api/v1/party", 1},
      {"a party of one", [](Official& o) { o.in_party({{"op-1", true}}); }, "/api/v1/party/placement", 1},
      {"a party of two", [](Official& o) { o.in_party({{"op-1", true}, {"op-2", false}}); }, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Official o;
    c.setup(o);
    const std::size_t before = o.host.started.size();
    const gp::CommunityStatus status = o.status();
    o.request(3);
    EXPECT_EQ(o.lobby().quick_play_attempt(), c.attempts);
    EXPECT_EQ(o.lobby().quick_play_pending(), c.attempts == 1);
    if (c.path) {
      ASSERT_EQ(o.host.started.size(), before + 1);
      EXPECT_EQ(o.host.started.back().path, *c.path);
    } else {
      EXPECT_EQ(o.host.started.size(), before);
    }
    if (std::string_view(c.name) == "a party of two") {
      EXPECT_EQ(o.status(), gp::CommunityStatus("QUICK PLAY NEEDS A SOLO PROFILE",
                                                "USE TEAM PLAY OR LEAVE THE CURRENT PARTY", true));
    } else if (!c.path) {
      EXPECT_EQ(o.status(), status);
    }
  }
}

// Cancelling drops the request, quick play and the join, says so, and lands
// on the title with the flag, else on the official screen, without the
// connection notice or the recovery.
TEST(OfficialActions, CancellingLandsByItsFlagWithNothingLeftOfTheAttempt) {
  for (const std::uint8_t flag : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(flag));
    Official o;
    o.link();
    o.request(3);
    ASSERT_TRUE(o.lobby().quick_play_pending());
    o.app.quick_play.begin_admission(1);
    o.app.network_mode = qorv_client_network::mode::kOfficial;
    o.front.screen = gp::screen::kOfficial;
    o.front.selected = 2;
    o.front.status_text = std::string(kConnecting);
    o.front.recovery = gp::QuickPlayRecoverySurface{"secure-bootstrap-timeout", "diagnostics", true};
    o.request(11, {}, flag);
    EXPECT_EQ(o.status(), gp::CommunityStatus("OFFICIAL PLAY", "Cancelled. You can try again when ready.", false));
    EXPECT_EQ(o.lobby().in_flight_kind(), req::kNone);
    EXPECT_FALSE(o.lobby().quick_play_pending());
    EXPECT_EQ(o.app.quick_play.selection, 0);
    EXPECT_FALSE(o.app.quick_play.stage_timer);
    EXPECT_EQ(o.app.network_mode, 0);
    EXPECT_EQ(o.front.screen, flag == 1 ? gp::screen::kTitle : gp::screen::kOfficial);
    EXPECT_EQ(o.front.selected, 0u);
    EXPECT_FALSE(o.front.status_text);
    EXPECT_FALSE(o.front.recovery);
  }
}

// The secure join of a placed party configures the official endpoint and
// shows the connection notice on the official screen, with the join begun
// as a party's (selection 0); without a placement, or when the endpoint
// refuses, the lobby says the ticket was rejected and the client stays
// offline.
TEST(OfficialActions, TheSecureJoinOfAPlacedPartyConnectsOrIsRejected) {
  {
    Official o;
    o.placed();
    o.app.quick_play.ready_submitted = 4;
    o.request(9);
    EXPECT_FALSE(o.lobby().placement_held());
    EXPECT_EQ(o.app.network_mode, qorv_client_network::mode::kOfficial);
    EXPECT_EQ(o.recorded.parts.client->configured_endpoint, std::make_pair(std::string("127.0.0.1"), std::uint16_t{47000}));
    EXPECT_EQ(o.app.quick_play.selection, 0);
    EXPECT_EQ(o.app.quick_play.stage_timer, 0.0f);
    EXPECT_FALSE(o.app.quick_play.ready_submitted);
    EXPECT_FALSE(o.app.quick_play.follows_quick_play());
    EXPECT_EQ(o.front.status_text, std::string(kConnecting));
    EXPECT_EQ(o.front.screen, gp::screen::kOfficial);
  }
  const gp::CommunityStatus rejected("JOIN CAPABILITY REJECTED", "THE ONE-USE TICKET DID NOT MATCH THIS PLAYER OR BUILD",
                                     true);
  const struct {
    const char* name;
    bool placement;
    std::string failing;
  } refusals[] = {
      {"no placement", false, ""},
      {"the endpoint refuses", true, "client.configure_rendered_network:3"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    Official o;
    if (r.placement) {
      o.placed();
    } else {
      o.link();
    }
    o.front.screen = gp::screen::kTitle;
    o.journal.failing = r.failing;
    o.request(9);
    EXPECT_EQ(o.status(), rejected);
    EXPECT_EQ(o.app.network_mode, 0);
    EXPECT_FALSE(o.front.status_text);
    EXPECT_EQ(o.front.screen, gp::screen::kTitle);
    EXPECT_FALSE(o.app.quick_play.stage_timer);
  }
  // A refused join leaves play, and with it any earlier join's record: no
  // admission wait runs on for a join that is not there.
  Official o;
  o.placed();
  o.app.quick_play.begin_admission(1);
  o.journal.failing = "client.configure_rendered_network:3";
  o.request(9);
  EXPECT_FALSE(o.app.quick_play.stage_timer);
  EXPECT_FALSE(o.app.quick_play.follows_quick_play());
}

// Whether the endpoint takes the configuration or not, the join ticket and
// the packet key (as text and as key bytes) leave no copy in freed memory.
TEST(OfficialActions, TheSecureJoinLeavesNoTicketOrKeyBehind) {
  std::vector<std::uint8_t> key_bytes;
  for (std::size_t i = 0; i < json::kPacketKey.size(); i += 2) {
    key_bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(json::kPacketKey.substr(i, 2)), nullptr, 16)));
  }
  const auto text = [](std::string_view t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> patterns = {
      {"ticket", text(json::kTicket)},
      {"packet key text", text(json::kPacketKey)},
      {"packet key bytes", key_bytes},
  };
  for (const auto& [what, pattern] : patterns) {
    for (const std::string failing : {"", "client.configure_rendered_network:3"}) {
      SCOPED_TRACE(std::string(what) + (failing.empty() ? " / joined" : " / refused"));
      Official o;
      o.placed();
      o.journal.failing = failing;
      qorv_testing::FreedMemoryScan scan(pattern);
      o.request(9);
      EXPECT_EQ(scan.hits(), 0u);
      EXPECT_GT(scan.freed(), 0u);
    }
  }
}

// The official screen with its link-code field active and shown.
struct CodeField : Official {
  CodeField() {
    front.screen = gp::screen::kOfficial;
    gp::OfficialView view;
    view.code_mode = gp::official_code_mode::kDeviceLink;
    gp::OfficialUi& ui = app.parts.frontend->official_ui();
    (void)ui.synchronize(view, nullptr);
    (void)field().input("ABCD2345");
  }
  gp::OfficialUi& ui() { return app.parts.frontend->official_ui(); }
  qorv_ui::UiTextEditState& field() { return ui().device_code; }
  void edit(std::uint8_t operation) {
    gp::FrontendAction action;
    action.tag = gp::action::kCodeClipboard;
    action.clipboard_operation = operation;
    ASSERT_TRUE(app.apply_frontend_action(host, std::move(action)));
  }
};

// Copy, cut and paste on the active code field: what reaches the clipboard,
// what the field holds, its error text, and the document rebuilt each time.
TEST(OfficialActions, TheCodeFieldsClipboard) {
  constexpr std::uint8_t kCopy = 11, kCut = 12, kPaste = 13;
  const std::string kEarlier = "an earlier error";
  const struct {
    const char* name;
    std::uint8_t operation;
    bool selected;  // the whole field selected first
    bool available;
    std::optional<std::string> clipboard;
    std::vector<std::string> written;
    std::string field;
    std::optional<std::string> error;
  } cases[] = {
      {"copy the selection", kCopy, true, true, std::nullopt, {"ABCD2345"}, "ABCD2345", kEarlier},
      {"copy without a selection", kCopy, false, true, std::nullopt, {}, "ABCD2345", kEarlier},
      {"cut the selection", kCut, true, true, std::nullopt, {"ABCD2345"}, "", std::nullopt},
      {"cut without a clipboard", kCut, true, false, std::nullopt, {}, "ABCD2345", kEarlier},
      {"paste a code in lower case with spaces", kPaste, false, true, " wxyz2345\n", {}, "WXYZ2345", std::nullopt},
      {"paste without a clipboard", kPaste, false, false, std::nullopt, {}, "ABCD2345",
       std::string(kClipboardUnavailable)},
      {"paste an empty clipboard", kPaste, false, true, std::nullopt, {}, "ABCD2345", std::string(kNotACode)},
      {"paste 7 characters", kPaste, false, true, "WXYZ234", {}, "ABCD2345", std::string(kNotACode)},
      {"paste 9 characters", kPaste, false, true, "WXYZ23456", {}, "ABCD2345", std::string(kNotACode)},
      {"paste a 0 and a 1", kPaste, false, true, "WXYZ2301", {}, "ABCD2345", std::string(kNotACode)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeField f;
    if (c.selected) (void)f.field().edit(false, qorv_ui::UiTextEditAction::SelectAll);
    f.ui().error_text = kEarlier;
    f.host.clipboard_available = c.available;
    f.host.clipboard = c.clipboard;
    ASSERT_FALSE(f.ui().rebuild_marked());
    f.edit(c.operation);
    EXPECT_EQ(f.host.written, c.written);
    EXPECT_EQ(f.field().text(), c.field);
    EXPECT_EQ(f.ui().error_text, c.error);
    EXPECT_TRUE(f.ui().rebuild_marked());
  }
  // Without an active code field nothing is read, written or changed.
  CodeField f;
  gp::OfficialView none;
  (void)f.ui().synchronize(none, nullptr);
  f.host.clipboard = "WXYZ2345";
  (void)f.field().edit(false, qorv_ui::UiTextEditAction::SelectAll);
  for (const std::uint8_t operation : {kCopy, kCut, kPaste}) f.edit(operation);
  EXPECT_TRUE(f.host.written.empty());
  EXPECT_EQ(f.field().text(), "ABCD2345");
  EXPECT_FALSE(f.ui().rebuild_marked());
}

// On the screen as the player sees it (an available lobby, not linked: the
// link-code field), an accepted paste gives the field the keyboard focus
// wherever the focus was; a refused one leaves the focus where it is.
TEST(OfficialActions, AnAcceptedPasteFocusesTheCodeField) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    Official o;
    o.front.screen = gp::screen::kOfficial;
    o.front.community = gp::CommunitySnapshot{};
    o.front.community->official_available = true;
    gp::SessionSteps steps;
    ASSERT_TRUE(steps.prepare_official_frontend(o.app, o.host));
    gp::OfficialUi& ui = o.app.parts.frontend->official_ui();
    ASSERT_EQ(ui.active_field(), &ui.device_code);
    // The lobby's origin names the account page the player copies.
    EXPECT_EQ(ui.last_view()->account, std::string(kOrigin) + "/account");
    // The focus moved on to a button.
    auto& document = ui.document().document;
    for (int step = 0; step < 16 && ui.text_field_focused(); ++step) {
      ASSERT_TRUE(document.dispatch_navigation(qorv_ui::UiNavigation::Next));
    }
    ASSERT_FALSE(ui.text_field_focused());
    o.host.clipboard = accepted ? "wxyz2345" : "WXYZ";
    gp::FrontendAction paste;
    paste.tag = gp::action::kCodeClipboard;
    paste.clipboard_operation = 13;
    ASSERT_TRUE(o.app.apply_frontend_action(o.host, std::move(paste)));
    EXPECT_EQ(ui.text_field_focused(), accepted);
    EXPECT_EQ(ui.device_code.text(), accepted ? "WXYZ2345" : "");
  }
}

// The official screen's preparation: only on that screen; the canvas scale
// from the host's surface; the link code emptied once linked, the invite
// code and its entry once in a party; the document synchronised.
TEST(OfficialActions, TheOfficialScreenIsPreparedFromTheLobbysState) {
  const auto surface = [](std::uint32_t width, std::uint32_t height) {
    hs::PresentationSurfaceSnapshot s;
    s.pixel_width = width;
    s.pixel_height = height;
    return s;
  };
  const struct {
    const char* name;
    std::optional<hs::PresentationSurfaceSnapshot> surface;
    float scale;
  } scales[] = {
      {"no surface", std::nullopt, 1.0f},
      {"half the canvas", surface(1024, 576), 0.5f},
      {"wider than the canvas", surface(4096, 1152), 1.0f},
      {"1080p", surface(1920, 1080), 0.9375f},
  };
  for (const auto& c : scales) {
    SCOPED_TRACE(c.name);
    Official o;
    o.front.screen = gp::screen::kOfficial;
    o.host.presentation_surface = c.surface;
    gp::SessionSteps steps;
    ASSERT_TRUE(steps.prepare_official_frontend(o.app, o.host));
    EXPECT_EQ(o.app.parts.frontend->official_ui().scale, c.scale);
    EXPECT_TRUE(o.app.parts.frontend->official_ui().last_view());
  }

  const struct {
    const char* name;
    std::uint8_t screen;
    bool linked;
    std::uint8_t role;
    bool link_kept;
    bool invite_kept;
  } fields[] = {
      {"another screen", gp::screen::kTitle, true, gp::community_role::kLeader, true, true},
      {"not linked", gp::screen::kOfficial, false, gp::community_role::kNoParty, true, true},
      {"linked without a party", gp::screen::kOfficial, true, gp::community_role::kNoParty, false, true},
      {"leading a party", gp::screen::kOfficial, true, gp::community_role::kLeader, false, false},
      {"a party member", gp::screen::kOfficial, true, gp::community_role::kMember, false, false},
  };
  for (const auto& c : fields) {
    SCOPED_TRACE(c.name);
    Official o;
    gp::OfficialUi& ui = o.app.parts.frontend->official_ui();
    o.front.screen = c.screen;
    o.host.presentation_surface = surface(1024, 576);
    o.front.community.emplace();
    if (c.linked) o.front.community->handle = "Pilot_Seven";
    o.front.community->role = c.role;
    ui.party_code_visible = true;
    (void)ui.device_code.input("ABCD2345");
    (void)ui.party_code.input("WXYZ2345");
    gp::SessionSteps steps;
    ASSERT_TRUE(steps.prepare_official_frontend(o.app, o.host));
    EXPECT_EQ(ui.device_code.text(), c.link_kept ? "ABCD2345" : "");
    EXPECT_EQ(ui.device_code.caret(), c.link_kept ? 8u : 0u);
    EXPECT_EQ(ui.party_code.text(), c.invite_kept ? "WXYZ2345" : "");
    EXPECT_EQ(ui.party_code_visible, c.invite_kept);
    EXPECT_EQ(ui.scale, c.screen == gp::screen::kOfficial ? 0.5f : 1.0f);
    EXPECT_EQ(ui.last_view().has_value(), c.screen == gp::screen::kOfficial);
  }
  // Before the lobby's first snapshot both fields stay as typed.
  Official o;
  gp::OfficialUi& ui = o.app.parts.frontend->official_ui();
  o.front.screen = gp::screen::kOfficial;
  o.front.community.reset();
  (void)ui.device_code.input("ABCD2345");
  (void)ui.party_code.input("WXYZ2345");
  gp::SessionSteps steps;
  ASSERT_TRUE(steps.prepare_official_frontend(o.app, o.host));
  EXPECT_EQ(ui.device_code.text(), "ABCD2345");
  EXPECT_EQ(ui.party_code.text(), "WXYZ2345");
}

// ---- the quick play's automatic ready ----

// A client following an official server whose offered map is the arena
// shown, with the link's state as the test sets it.
class OfficialClient : public qorv_game_product_testing::RecordingClient {
 public:
  using RecordingClient::RecordingClient;
  gp::LinkHealth health = [] {
    gp::LinkHealth h;
    h.state = 1;
    h.official = true;
    return h;
  }();
  gp::LinkHealth link_health() override { return health; }
};

// A relay with a session generation and a lobby state.
class LobbyRelay : public qorv_game_product_testing::RecordingRelay {
 public:
  using RecordingRelay::RecordingRelay;
  std::uint64_t generation = 1;
  std::optional<qp::LobbyState> lobby;
  std::uint64_t session_generation() const override { return generation; }
  const qp::LobbyState* lobby_state() const override { return lobby ? &*lobby : nullptr; }
};

qp::LobbyState lobby_with(std::uint8_t player, qp::LobbyController controller,
                          qp::LobbyPhase phase = qp::LobbyPhase::Lobby) {
  return qorv_game_product_testing::seated_lobby(player, controller, phase);
}

// An application that quick play has joined to an official server: player
// 3 seated in a live lobby of generation 1, the offered map shown.
struct QuickPlayJoin {
  QuickPlayJoin() {
    auto c = std::make_unique<OfficialClient>(journal);
    client = c.get();
    app.parts.client = std::move(c);
    auto r = std::make_unique<LobbyRelay>(journal);
    relay = r.get();
    app.parts.relay = std::move(r);
    app.parts.scenarios = std::make_unique<gp::ScenarioSwitchboard>();
    app.network_mode = qorv_client_network::mode::kOfficial;
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    app.parts.arena_presentation->activated = app.arena.owner.current.get();
    client->status = gp::MapStatus{1, true};
    client->map_matches = true;
    relay->assigned = 3;
    relay->live = true;
    relay->lobby = lobby_with(3, qp::LobbyController::Bot);
    app.quick_play.begin_admission(1);
  }
  // The command of one frame as the scenario drivers shape it.
  std::expected<gp::LiveCommand, std::uint32_t> shape() {
    gp::LiveCommand command;
    if (auto r = app.parts.scenarios->prepare_acceptance_command(app, host, command, 1.0f / 60.0f); !r) {
      return std::unexpected(r.error());
    }
    return command;
  }
  std::vector<std::string> lines() const { return host.lines_of("quick-play"); }

  Journal journal;
  qorv_game_product_testing::FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  OfficialClient* client = nullptr;
  LobbyRelay* relay = nullptr;
};

std::string ready_line(std::uint64_t generation, std::string_view phase = "lobby") {
  return "[quick-play] automatic ready submitted generation=" + std::to_string(generation) + " player=3 phase=" +
         std::string(phase);
}

// The ready goes with the frame's command once per session generation, and
// again for a reconnect's new generation; never while the official join's
// activation delay runs.
TEST(QuickPlayReady, SubmittedOncePerSessionGeneration) {
  QuickPlayJoin j;
  auto command = j.shape();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->lobby_ready, true);
  for (int frame = 0; frame < 3; ++frame) {
    command = j.shape();
    ASSERT_TRUE(command);
    EXPECT_FALSE(command->lobby_ready);
  }
  EXPECT_EQ(j.lines(), std::vector<std::string>{ready_line(1)});
  EXPECT_EQ(j.app.quick_play.stage, gp::quick_play_stage::kDeploying);

  // A reconnect: the server's new epoch gives a new generation.
  j.relay->generation = 2;
  j.relay->lobby = lobby_with(3, qp::LobbyController::Bot, qp::LobbyPhase::Playing);
  command = j.shape();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->lobby_ready, true);
  EXPECT_EQ(j.lines(), (std::vector<std::string>{ready_line(1), ready_line(2, "playing")}));

  // While the activation delay runs, a third generation waits for its end.
  j.relay->generation = 3;
  j.app.lobby_acceptance.delay_active = true;
  command = j.shape();
  ASSERT_TRUE(command);
  EXPECT_FALSE(command->lobby_ready);
  EXPECT_EQ(j.lines().size(), 2u);
  j.app.lobby_acceptance.delay_active = false;
  command = j.shape();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->lobby_ready, true);
  EXPECT_EQ(j.lines().back(), ready_line(3, "playing"));
}

// Each missing condition holds the ready back.
TEST(QuickPlayReady, NothingUntilTheJoinIsSeatedOnTheOfferedMap) {
  const struct {
    const char* name;
    std::function<void(QuickPlayJoin&)> change;
  } cases[] = {
      {"a party's secure join", [](QuickPlayJoin& j) { j.app.quick_play.begin_admission(0); }},
      {"no join", [](QuickPlayJoin& j) { j.app.quick_play.reset(); }},
      {"a quiet link", [](QuickPlayJoin& j) { j.client->health.state = 2; }},
      {"another map offered", [](QuickPlayJoin& j) { j.client->map_matches = false; }},
      {"no map status", [](QuickPlayJoin& j) { j.client->status.reset(); }},
      {"no arena shown", [](QuickPlayJoin& j) { j.app.parts.arena_presentation->activated = nullptr; }},
      {"no generation", [](QuickPlayJoin& j) { j.relay->generation = 0; }},
      {"no seat assigned", [](QuickPlayJoin& j) { j.relay->assigned.reset(); }},
      {"no live lobby", [](QuickPlayJoin& j) { j.relay->live = false; }},
      {"no lobby state", [](QuickPlayJoin& j) { j.relay->lobby.reset(); }},
      {"the seat is not in the roster", [](QuickPlayJoin& j) { j.relay->assigned = 9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuickPlayJoin j;
    c.change(j);
    const auto command = j.shape();
    ASSERT_TRUE(command);
    EXPECT_FALSE(command->lobby_ready);
    EXPECT_TRUE(j.lines().empty());
    EXPECT_FALSE(j.app.quick_play.ready_submitted);
  }
}

// The acknowledgement the relay stored is confirmed on the frame the lobby
// shows the player flying their ship; a confirmation or ready line the host
// refuses ends the frame with 65.
TEST(QuickPlayReady, TheStoredAcknowledgementIsConfirmedOnceThePlayerFlies) {
  QuickPlayJoin j;
  ASSERT_TRUE(j.shape());
  j.app.quick_play.acknowledgement = 9;
  j.app.quick_play.expected_player = 3;
  ASSERT_TRUE(j.shape());
  EXPECT_EQ(j.lines().size(), 1u) << "a bot still flies the seat";
  j.relay->lobby = lobby_with(3, qp::LobbyController::Human);
  ASSERT_TRUE(j.shape());
  EXPECT_EQ(j.lines().back(), "[quick-play] authoritative control confirmed generation=1 player=3 ack=9");
  EXPECT_EQ(j.app.quick_play.stage, gp::quick_play_stage::kControl);
  EXPECT_EQ(j.app.quick_play.confirmed, 1u);

  // A reconnect's generation is followed and confirmed afresh.
  j.relay->generation = 2;
  ASSERT_TRUE(j.shape());
  EXPECT_EQ(j.app.quick_play.stage, gp::quick_play_stage::kDeploying);
  j.app.quick_play.acknowledgement = 5;
  ASSERT_TRUE(j.shape());
  EXPECT_EQ(j.lines().back(), "[quick-play] authoritative control confirmed generation=2 player=3 ack=5");
  EXPECT_EQ(j.app.quick_play.confirmed, 2u);

  QuickPlayJoin refused;
  refused.host.rejected_log_category = "quick-play";
  EXPECT_EQ(refused.shape(), std::unexpected(65u));
  refused.host.rejected_log_category.clear();
  refused.app.quick_play.acknowledgement = 9;
  refused.app.quick_play.expected_player = 3;
  refused.relay->lobby = lobby_with(3, qp::LobbyController::Human);
  refused.host.rejected_log_category = "quick-play";
  EXPECT_EQ(refused.shape(), std::unexpected(65u));
  EXPECT_EQ(refused.app.quick_play.stage, gp::quick_play_stage::kControl) << "the confirmation stands";
}

// Through the frame's order: the ready the drivers set leaves with the
// command the client sends.
TEST(QuickPlayReady, TheReadyLeavesWithTheFramesCommand) {
  QuickPlayJoin j;
  j.app.parts.frontend->state.screen = gp::screen::kLiveMatch;
  ASSERT_TRUE(j.app.update(j.host, 0.0, 0.016f));
  ASSERT_FALSE(j.client->outgoing.empty());
  EXPECT_EQ(j.client->outgoing.back().lobby_ready, true);
  ASSERT_TRUE(j.app.update(j.host, 0.016, 0.016f));
  EXPECT_FALSE(j.client->outgoing.back().lobby_ready);
  EXPECT_EQ(j.lines(), std::vector<std::string>{ready_line(1)});
}

}  // namespace
}  // namespace official_actions_test
