// The official play screen: its options and their activation in every
// stage of the player, the view the frontend's state describes, the drawn
// document, the code field's filter, and the frontend's entry points that
// feed the screen (community snapshot, quick-play recovery, clipboard
// feedback, code-entry fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/official_fixture.h"
#include "support/null_product_host.h"

namespace official_screen_test {
namespace {

using namespace official_test;
using gp::OfficialMessage;
using gp::OfficialOption;
using Tag = gp::OfficialMessage::Tag;

// A host whose fonts are missing: it records the text sizes asked for.
class MeasuringHost : public qorv_game_product_testing::NullProductHost {
 public:
  // Returning no measurement stands in for a font that cannot be found. The size is recorded
  // first, so a test can still see at which scale the screen asked, whatever it then does without
  // the answer.
  std::optional<qorv_host_api::TextMeasurement> measure_text(const qorv_host_api::TextMeasureRequest& r) override {
    sizes.push_back(r.size);
    return std::nullopt;
  }
  std::vector<float> sizes;
};

// Put into `status_text`, this puts the screen in its connecting stage: the cancel button becomes
// the sole option. The tests also check that entering a recovery removes it.
constexpr std::string_view kNotice = "Connecting securely to your game server\u2026";

// Builds the message a button carries for a frontend option, with the option's number as its
// value. Comparing whole messages therefore checks both that the button is an action and which
// option it stands for.
OfficialMessage action_of(OfficialOption option) { return {Tag::Action, static_cast<std::uint8_t>(option)}; }

// Walks the player through seven stages and compares two lists that are built separately: the
// frontend's options, which `state.selected` indexes, and the screen's buttons. They need not be
// equally long. A player who is not linked has three options but five buttons, because pasting a
// code and copying the account link are messages of the screen alone.
TEST(OfficialScreen, OptionsFollowThePlayersStage) {
  const struct {
    const char* name;
    // Empty while no community snapshot has arrived, which leaves the way back as the one option.
    std::optional<gp::CommunitySnapshot> snapshot;
    // Whether a connection notice is showing. In the connecting case it outranks the snapshot: the
    // player leads a party, yet none of the party options are listed.
    bool notice;
    bool recovery;
    std::vector<std::string> options;  // the frontend's labels
    std::vector<std::string> buttons;  // the screen's
  } cases[] = {
      {"no snapshot yet", std::nullopt, false, false, {"BACK TO LOCAL PLAY"}, {"Back to main menu"}},
      {"connecting",
       in_party(gp::community_role::kLeader, 1),
       true,
       false,
       {"Cancel connection"},
       {"Cancel connection"}},
      {"recovering",
       linked(),
       false,
       true,
       {"RETRY QUICK PLAY // FRESH SECURE JOIN", "RETURN TO OFFICIAL SERVER LIST",
        "COPY SAFE DIAGNOSTICS // CODE official-admission-timeout"},
       {"Try again", "Back to official play", "Copy connection details"}},
      {"not linked",
       not_linked(),
       false,
       false,
       {"LINK DEVICE // CODE ________", "REFRESH OFFICIAL SERVERS // 2 COMPATIBLE", "BACK TO LOCAL PLAY"},
       {"Paste code", "Link profile", "Refresh servers", "Back to main menu", "Copy account link"}},
      {"linked",
       linked(),
       false,
       false,
       {"QUICK PLAY // SOLO PLACEMENT", "PLAY AS TEAM // CREATE PARTY", "JOIN PARTY // CODE ________",
        "REFRESH OFFICIAL SERVERS // 2 COMPATIBLE", "UNLINK DEVICE // vexa", "BACK TO LOCAL PLAY"},
       {"Quick Play", "Create a party", "Join with party code", "Refresh servers", "Unlink this device",
        "Back to main menu"}},
      {"leading a party of three",
       in_party(gp::community_role::kLeader, 3),
       false,
       false,
       {"PLACE PARTY // 3 OPERATOR(S)", "REFRESH PARTY // CODE K7P2Q9WX // 3 OPERATOR(S)",
        "REFRESH OFFICIAL SERVERS // 2 COMPATIBLE", "LEAVE PARTY", "UNLINK DEVICE // vexa", "BACK TO LOCAL PLAY"},
       {"Find a server for this party", "Refresh party", "Refresh servers", "Leave party", "Unlink this device",
        "Back to main menu", "Copy party code"}},
      {"member of a party of three",
       in_party(gp::community_role::kMember, 3),
       false,
       false,
       {"CHECK PLACEMENT // 3 OPERATOR(S)", "REFRESH PARTY // CODE K7P2Q9WX // 3 OPERATOR(S)",
        "REFRESH OFFICIAL SERVERS // 2 COMPATIBLE", "LEAVE PARTY", "UNLINK DEVICE // vexa", "BACK TO LOCAL PLAY"},
       {"Check for our server", "Refresh party", "Refresh servers", "Leave party", "Unlink this device",
        "Back to main menu", "Copy party code"}},
  };
  for (const auto& c : cases) {
    Official o(c.snapshot);
    // The notice and the recovery are written after the fixture was built, so the `sync()` that
    // follows is what brings them to the screen. Without it `labels()` would still give the
    // buttons of the plain snapshot.
    if (c.notice) o.front.state.status_text = std::string(kNotice);
    if (c.recovery) o.front.enter_quick_play_recovery("official-admission-timeout", "QORV-QP-v1 stage=failed");
    o.sync();
    std::vector<std::string> options;
    for (const auto& [option, label] : o.front.official_options()) options.push_back(label);
    EXPECT_EQ(options, c.options) << c.name;
    // The count is asked for separately from the list, and the two have to agree because the
    // selection is an index into that list.
    EXPECT_EQ(o.front.option_count(), c.options.size()) << c.name;
    EXPECT_EQ(o.labels(), c.buttons) << c.name;
  }
}

// While a connection is being made the view shrinks to one enabled button, and activating it asks
// for the way back instead of for a cancel request of its own.
TEST(OfficialScreen, AConnectionLeavesOnlyItsCancelEnabled) {
  Official o(in_party(gp::community_role::kLeader, 1));
  o.front.state.status_text = std::string(kNotice);
  o.sync();
  // This is a reference to the view kept by the screen, so it is taken after `sync()` and read
  // before anything else changes the state.
  const gp::OfficialView& view = *o.ui().last_view();
  EXPECT_EQ(view.title, "Joining your official server");
  EXPECT_EQ(view.status, kNotice);
  EXPECT_TRUE(view.busy);
  ASSERT_EQ(view.options.size(), 1u);
  EXPECT_TRUE(view.options[0].enabled);
  // There is no option for cancelling: the button labelled "Cancel connection" carries the
  // ordinary Back action, and the state decides what that means.
  EXPECT_EQ(view.options[0].message, action_of(OfficialOption::Back));
  // Cancelling lands by the notice: back on this screen once the request is
  // carried out.
  o.front.state.selected = 0;
  const auto cancel = o.front.activate_official();
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->community_kind, 11);
  // The flag is what tells this Back from an ordinary one. Leaving a calm linked screen sends the
  // same kind 11 with flag 1, as the end of the activation test shows; cancelling a connection
  // sends 0.
  EXPECT_EQ(cancel->community_flag, 0);
  EXPECT_EQ(o.front.state.screen, gp::screen::kTitle);
  // The title opens on its own row 4 and does not inherit row 0, which was activated here.
  EXPECT_EQ(o.front.state.selected, 4u);
}

// A request that is still running blocks further requests but must not trap the player, so Back
// stays enabled at full opacity while the other buttons are disabled and drawn at 0.45.
TEST(OfficialScreen, ARequestInFlightDisablesAllButBackAndDimsThem) {
  gp::CommunitySnapshot snapshot = linked();
  snapshot.request_in_flight = true;
  snapshot.detail = "CREATING FRIEND PARTY";
  Official o(snapshot);
  const gp::OfficialView& view = *o.ui().last_view();
  EXPECT_EQ(view.status, "Please wait\u2026 CREATING FRIEND PARTY");
  // The view still holds both servers while busy. Leaving them out is up to the drawing, which is
  // why the end of this test looks for them in the drawn document and not in the view.
  EXPECT_TRUE(view.servers.size() == 2 && view.busy);
  Drawn drawn(o.front);
  for (const auto& option : view.options) {
    const bool back = option.message == action_of(OfficialOption::Back);
    EXPECT_EQ(option.enabled, back) << option.label;
    const auto* label = drawn.text(option.label);
    // The lookup gives null for a text that was not drawn, so this has to stop the test before the
    // pointer is used for the opacity.
    ASSERT_NE(label, nullptr) << option.label;
    EXPECT_FLOAT_EQ(label->geometry.opacity, back ? 1.0f : 0.45f) << option.label;
  }
  // No server rows while busy.
  EXPECT_EQ(drawn.text("Available official servers"), nullptr);
  // Looks for a server's own row as well as the heading, since a missing heading alone would not
  // show that the rows are gone.
  EXPECT_EQ(drawn.text("Harbor One"), nullptr);
}

TEST(OfficialScreen, NotLinkedOffersTheLinkCodeEntry) {
  Official o;
  // Asked for without a website origin. The account line then falls back to directions in words,
  // and the copy button has nothing to copy, so it is present but disabled.
  const gp::OfficialView without = o.view();
  EXPECT_EQ(without.title, "Link your player profile");
  EXPECT_EQ(without.code_mode, gp::official_code_mode::kDeviceLink);
  // The count follows the snapshot's server list, so the text changes if the fixture's two servers
  // do.
  EXPECT_EQ(without.status, "2 compatible server(s) available. Link your profile to join.");
  EXPECT_EQ(without.account, "Community website \u2192 Account");
  EXPECT_FALSE(without.options.back().enabled);
  EXPECT_EQ(without.options.back().message.tag, Tag::CopyAccountLink);
  EXPECT_EQ(without.options.front().message.tag, Tag::PasteCode);

  // An origin enables the account link and names it once, however many
  // slashes it ends in.
  const struct {
    const char* origin;
    const char* account;
  } origins[] = {{"https://c.example", "https://c.example/account"},
                 {"https://c.example/", "https://c.example/account"},
                 {"https://c.example///", "https://c.example/account"},
                 {"https://c.example/base//", "https://c.example/base/account"}};
  for (const auto& c : origins) {
    const gp::OfficialView view = o.view(c.origin);
    EXPECT_EQ(view.account, c.account) << c.origin;
    EXPECT_TRUE(view.options.back().enabled) << c.origin;
  }
  // The code field is drawn with its label and helper.
  Drawn drawn(o.front);
  EXPECT_NE(drawn.text("Device link code"), nullptr);
  EXPECT_NE(drawn.text("Type or paste 8 letters/numbers. Press Enter to continue."), nullptr);
  EXPECT_NE(drawn.text("VORTANIS / OFFICIAL PLAY"), nullptr);
}

// Joining a party takes two steps. The first press only opens the code field inside the screen,
// and the button that then appears under the same label is the one that carries the join request.
TEST(OfficialScreen, JoinWithPartyCodeFirstShowsThePartyCodeEntry) {
  Official o(linked());
  // Quick Play holds the focus; two steps down reach the join button.
  const gp::OfficialView& linked_view = *o.ui().last_view();
  EXPECT_EQ(linked_view.title, "Play online");
  // The position matters: Quick Play is 0 and creating a party is 1, so two steps down reach this
  // button. A new button above it would need another step below.
  EXPECT_EQ(linked_view.options[2].message.tag, Tag::ShowPartyCode);
  // No message comes out because the screen handles the opening itself. The frontend has nothing
  // to activate until a code can be entered.
  EXPECT_FALSE(o.press_each({InputAction::UiDown, InputAction::UiDown, InputAction::UiActivate}));
  ASSERT_TRUE(o.ui().party_code_visible);

  // Fetched again because the presses changed what the screen describes; the title, buttons and
  // code mode below belong to the new view.
  const gp::OfficialView& view = *o.ui().last_view();
  EXPECT_EQ(view.title, "Join a friend's party");
  EXPECT_EQ(view.code_mode, gp::official_code_mode::kPartyInvite);
  EXPECT_EQ(o.labels(), (std::vector<std::string>{"Paste code", "Join with party code", "Back to official play"}));
  // Same label as before the press, different message: now it asks the frontend to join with the
  // typed code.
  EXPECT_EQ(view.options[1].message, action_of(OfficialOption::JoinParty));
  EXPECT_EQ(view.options[2].message.tag, Tag::ClosePartyCode);
  Drawn drawn(o.front);
  EXPECT_NE(drawn.text("Party invite code"), nullptr);
}

// The reason selects two texts independently: the sentence in the view and the frontend's status
// line. The match depends on case, so "BUILD_MISMATCH" gets the version texts while
// "build_mismatch" falls through to the general ones. A reason may also have its own sentence but
// the general status line, as "official-admission-timeout" does.
TEST(OfficialScreen, ARecoveryNamesItsReasonInAttention) {
  const struct {
    const char* reason;
    const char* status;
    const char* status_line;
  } cases[] = {
      {"official-admission-timeout",
       "The connection took too long to prepare your arena and player slot. Try again to request a fresh reservation.",
       "QUICK PLAY STOPPED // START A FRESH ATTEMPT OR COPY SAFE DIAGNOSTICS"},
      {"BUILD_MISMATCH", "Your game version doesn't match this server. Install the current download before retrying.",
       "GAME VERSION MISMATCH // INSTALL THE SAME GAME BUILD AS THE SERVER"},
      {"secure-bootstrap-timeout",
       "The Community service responded, but the game server did not. Check your connection, then try again.",
       "QUICK PLAY STOPPED // SECURE SESSION COULD NOT BE ESTABLISHED AFTER BOUNDED RETRIES"},
      {"post-bootstrap-traffic-loss", "The connection to the game server was lost. Try again to reconnect.",
       "QUICK PLAY STOPPED // SECURE SETUP SUCCEEDED BUT GAMEPLAY TRAFFIC STOPPED"},
      {"build_mismatch",
       "The server could not complete this connection. Try again, or copy the connection details for support.",
       "QUICK PLAY STOPPED // START A FRESH ATTEMPT OR COPY SAFE DIAGNOSTICS"},
  };
  for (const auto& c : cases) {
    Official o(linked());
    // Starts on another screen, on another row and with a notice showing, so the checks below
    // prove that entering the recovery resets all three and does not merely find them right.
    o.front.state.screen = gp::screen::kTitle;
    o.front.state.selected = 3;
    o.front.state.status_text = std::string(kNotice);
    o.front.enter_quick_play_recovery(c.reason, "QORV-QP-v1 stage=failed");
    EXPECT_EQ(o.front.state.screen, gp::screen::kOfficial) << c.reason;
    EXPECT_EQ(o.front.state.selected, 0u) << c.reason;
    EXPECT_FALSE(o.front.state.status_text) << c.reason;
    EXPECT_EQ(o.front.state.status_copy, c.status_line) << c.reason;
    EXPECT_EQ(o.front.status_color(), gp::status_colour::kDanger) << c.reason;
    // A new snapshot leaves the recovery's status line alone.
    o.front.synchronize_community(linked());
    EXPECT_EQ(o.front.state.status_copy, c.status_line) << c.reason;
    // The view is brought up to date only after the second snapshot, so the title and sentence
    // below show that the recovery also outlived that snapshot on the screen.
    o.sync();
    const gp::OfficialView& view = *o.ui().last_view();
    EXPECT_EQ(view.title, "Couldn't join the server") << c.reason;
    EXPECT_EQ(view.status, c.status) << c.reason;
    EXPECT_TRUE(view.attention) << c.reason;
  }
}

// Activates options by their position in the list and checks the request that results: its tag,
// its kind and its text. In the recovery cases it also checks whether the recovery is dropped, and
// at the end what a selection past the list and a plain Back do.
TEST(OfficialScreen, ActivationAsksForTheOptionsRequest) {
  const struct {
    const char* name;
    gp::CommunitySnapshot snapshot;
    bool recovery;
    // Decides what a retry repeats: true asks for a fresh quick play (kind 3), false for the
    // placement again (kind 10). The other options ignore it here.
    bool retry_with_quick_play;
    OfficialOption option;
    std::uint8_t tag;
    // Compared only for community requests. Copying the diagnostics is an action of another tag,
    // and its 0 here is just a filler.
    std::uint8_t kind;
    const char* text;
  } cases[] = {
      {"link", not_linked(), false, true, OfficialOption::LinkDevice, gp::action::kCommunityRequest, 1, "W2S4W2S4"},
      {"refresh servers", not_linked(), false, true, OfficialOption::RefreshServers, gp::action::kCommunityRequest, 2,
       ""},
      {"quick play", linked(), false, true, OfficialOption::QuickPlay, gp::action::kCommunityRequest, 3, ""},
      {"create party", linked(), false, true, OfficialOption::CreateParty, gp::action::kCommunityRequest, 4, ""},
      {"join party", linked(), false, true, OfficialOption::JoinParty, gp::action::kCommunityRequest, 5, "W2S4W2S4"},
      {"unlink", linked(), false, true, OfficialOption::Unlink, gp::action::kCommunityRequest, 13, ""},
      {"refresh party", in_party(1, 2), false, true, OfficialOption::RefreshParty, gp::action::kCommunityRequest, 6,
       ""},
      {"place", in_party(1, 2), false, true, OfficialOption::PlaceParty, gp::action::kCommunityRequest, 7, ""},
      {"check", in_party(0, 2), false, true, OfficialOption::CheckPlacement, gp::action::kCommunityRequest, 8, ""},
      {"leave", in_party(0, 2), false, true, OfficialOption::LeaveParty, gp::action::kCommunityRequest, 12, ""},
      {"retry quick play", linked(), true, true, OfficialOption::RetryQuickPlay, gp::action::kCommunityRequest, 3, ""},
      {"retry placement", linked(), true, false, OfficialOption::RetryQuickPlay, gp::action::kCommunityRequest, 10, ""},
      {"return", linked(), true, true, OfficialOption::ReturnToServerList, gp::action::kCommunityRequest, 2, ""},
      {"diagnostics", linked(), true, true, OfficialOption::CopyDiagnostics, gp::action::kCopyDiagnostics, 0,
       "QORV-QP-v1 stage=failed"},
  };
  for (const auto& c : cases) {
    Official o(c.snapshot);
    // A code is present in all the cases, so an empty expected text proves that the request leaves
    // it out. Only linking and joining a party send it.
    o.front.state.typed_code = "W2S4W2S4";
    if (c.recovery) {
      o.front.enter_quick_play_recovery("secure-bootstrap-timeout", "QORV-QP-v1 stage=failed");
      // Has to come after the recovery was entered, because that is what creates the object being
      // changed here.
      o.front.state.recovery->retry_with_quick_play = c.retry_with_quick_play;
    }
    const auto options = o.front.official_options();
    // The row is looked up by option, not written as a number, since the same option sits at
    // different rows in different stages. The lambda's `o` is a list entry and hides the fixture
    // of the same name.
    const auto at = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == c.option; });
    ASSERT_NE(at, options.end()) << c.name;
    o.front.state.selected = static_cast<std::size_t>(at - options.begin());
    const auto action = o.front.activate_official();
    ASSERT_TRUE(action) << c.name;
    EXPECT_EQ(action->tag, c.tag) << c.name;
    if (c.tag == gp::action::kCommunityRequest) {
      EXPECT_EQ(action->community_kind, c.kind) << c.name;
    }
    EXPECT_EQ(action->text, c.text) << c.name;
    // Every way out of the recovery drops it, save copying its details.
    if (c.recovery) {
      EXPECT_EQ(o.front.state.recovery.has_value(), c.option == OfficialOption::CopyDiagnostics) << c.name;
    }
  }
  Official o(linked());
  // A linked player has six options, rows 0 to 5. Row 6 is just past the end and must give no
  // action, so a selection left over from a longer list does nothing.
  o.front.state.selected = 6;
  EXPECT_FALSE(o.front.activate_official());
  o.front.state.selected = 5;
  const auto back = o.front.activate_official();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->community_kind, 11);
  EXPECT_EQ(back->community_flag, 1);
  EXPECT_EQ(o.front.state.status_copy, "SELECT A DEPLOYMENT MODE");
}

// The view cuts the list to three servers, and the drawing shows those only while nothing needs
// the player's attention.
TEST(OfficialScreen, AtMostThreeServersShowAndOnlyWhenCalm) {
  gp::CommunitySnapshot snapshot = linked();
  snapshot.servers = {server("A"), server("B"), server("C"), server("D")};
  // Only B differs from the fixture's values, so its line shows that the count is read from its
  // own entry. The 8 spaces are not 12 minus 11: they come from a separate value.
  snapshot.servers[1].human_players = 11;
  Official o(snapshot);
  const gp::OfficialView& view = *o.ui().last_view();
  ASSERT_EQ(view.servers.size(), 3u);
  EXPECT_EQ(view.servers[1].name, "B");
  EXPECT_EQ(view.servers[1].detail, "eu-west \u00b7 11 / 12 players \u00b7 8 spaces");
  Drawn calm(o.front);
  EXPECT_NE(calm.text("Available official servers"), nullptr);
  EXPECT_NE(calm.text("C"), nullptr);
  EXPECT_EQ(calm.text("D"), nullptr);

  snapshot.attention = true;
  snapshot.detail = "OFFICIAL SERVER DIRECTORY UNAVAILABLE";
  // This updates the frontend's state alone. The following `sync()` passes it on to the screen,
  // and a new `Drawn` is needed to see the result.
  o.front.synchronize_community(snapshot);
  o.sync();
  EXPECT_EQ(o.ui().last_view()->status, "OFFICIAL SERVER DIRECTORY UNAVAILABLE");
  EXPECT_EQ(o.front.status_color(), gp::status_colour::kDanger);
  Drawn alarmed(o.front);
  EXPECT_EQ(alarmed.text("Available official servers"), nullptr);
  EXPECT_EQ(alarmed.text("A"), nullptr);
}

// Input is taken or refused as a whole. Lower case is raised, while one character outside the code
// alphabet, such as the 1 in "a1", discards the entire text, and nine characters are refused
// instead of being cut to eight.
TEST(OfficialScreen, TheCodeFieldTakesOnlyCodeCharacters) {
  const struct {
    const char* typed;
    const char* after;
  } cases[] = {
      {"ab29", "AB29"}, {"K7P2Q9WX", "K7P2Q9WX"}, {"a1", ""},        {"B0", ""},
      {"ab c", ""},     {"\u00e9", ""},           {"K7P2Q9WXY", ""},  // over the eight characters
  };
  for (const auto& c : cases) {
    Official o;
    o.ui().error_text = "Enter all 8 characters from your code before continuing.";
    const gp::OfficialEvent typed{gp::OfficialEvent::Kind::Text, {}, c.typed, 0, false};
    EXPECT_FALSE(o.ui().apply_events(std::span(&typed, 1))) << c.typed;
    EXPECT_EQ(o.code(), c.after) << c.typed;
  }
  // Copy leaves the field as it is and asks for the clipboard; Backspace
  // deletes and clears the error.
  Official o;
  const gp::OfficialEvent typed{gp::OfficialEvent::Kind::Text, {}, "ab29", 0, false};
  (void)o.ui().apply_events(std::span(&typed, 1));
  o.ui().error_text = "Clipboard unavailable.";
  // The number is the edit command, and the screen hands it back in its Clipboard message, so the
  // caller that owns the clipboard knows which operation to carry out.
  const gp::OfficialEvent copy{gp::OfficialEvent::Kind::Edit, {}, {}, 11, false};
  EXPECT_EQ(o.ui().apply_events(std::span(&copy, 1)), (OfficialMessage{Tag::Clipboard, 11}));
  EXPECT_EQ(o.code(), "AB29");
  // Copying changes nothing in the field, so the earlier error still applies. The erase below does
  // change it and takes the error away.
  EXPECT_TRUE(o.ui().error_text);
  const gp::OfficialEvent erase{gp::OfficialEvent::Kind::Edit, {}, {}, 6, false};
  EXPECT_FALSE(o.ui().apply_events(std::span(&erase, 1)));
  EXPECT_EQ(o.code(), "AB2");
  EXPECT_FALSE(o.ui().error_text);

  // With no code field shown nothing changes and no clipboard is asked for.
  Official calm(linked());
  // A linked player sees no code field until the party code entry is opened, so the same two
  // events that worked above must now have no effect.
  EXPECT_FALSE(calm.ui().apply_events(std::span(&copy, 1)));
  EXPECT_FALSE(calm.ui().apply_events(std::span(&typed, 1)));
  EXPECT_TRUE(calm.ui().device_code.text().empty());
}

// Building the document is the costly step, so `descriptions()` counts how often it happens.
// Repeated syncs with an unchanged state must leave the count alone.
TEST(OfficialScreen, OnlyAChangeDescribesTheDocumentAgain) {
  Official o(linked());
  // The starting count is remembered because building the fixture already describes the document;
  // the checks below count from here.
  const std::uint64_t described = o.ui().descriptions();
  o.sync();
  o.sync();
  EXPECT_EQ(o.ui().descriptions(), described);
  // A changed snapshot, a notice and a marked rebuild each describe once.
  gp::CommunitySnapshot moved = linked();
  // Dropping one server is enough to make the new snapshot's view differ from the one last
  // described.
  moved.servers.pop_back();
  o.front.synchronize_community(moved);
  o.sync();
  EXPECT_EQ(o.ui().descriptions(), described + 1);
  o.front.clipboard_feedback(false);
  o.sync();
  EXPECT_EQ(o.ui().descriptions(), described + 2);
  EXPECT_EQ(o.ui().last_view()->notice, "Clipboard unavailable. Please copy the displayed text manually.");
  o.sync();
  // The notice is still showing, yet an unchanged notice is no reason to describe again.
  EXPECT_EQ(o.ui().descriptions(), described + 2);
  o.front.clipboard_feedback(true);
  o.sync();
  EXPECT_EQ(o.ui().last_view()->notice, "Copied to clipboard.");
}

// A usable scale multiplies the text sizes, and an unusable one falls back to 1. The title shows
// which was used: 21 x 16 = 336 is accepted, while 17, zero, a negative number and NaN all give
// 21.
TEST(OfficialScreen, AHostMeasuresAtTheScaleItCanTake) {
  const struct {
    float scale;
    float title_size;  // the title's 21 pixels at the scale used
  } cases[] = {{2.0f, 42.0f}, {16.0f, 336.0f}, {17.0f, 21.0f}, {0.0f, 21.0f}, {NAN, 21.0f}, {-1.0f, 21.0f}};
  for (const auto& c : cases) {
    Official o(linked());
    MeasuringHost host;
    o.ui().scale = c.scale;
    // The host measures nothing, and the screen must still finish without reporting anything and
    // end up with something to paint.
    ASSERT_FALSE(o.ui().synchronize(o.view(), &host)) << c.scale;
    // Exact comparison of floats works here because 21 times a small whole number has no rounding.
    EXPECT_TRUE(std::ranges::find(host.sizes, c.title_size) != host.sizes.end()) << c.scale;
    EXPECT_TRUE(o.ui().has_paints());
  }
}

// Replays a series of snapshots on one frontend, so the order of the steps matters: the code is
// cleared by the change from the previous snapshot, not by the content of the new one.
TEST(OfficialScreen, TheSnapshotClearsTheTypedCodeAndKeepsTheSelectionInRange) {
  Official o(std::nullopt);
  EXPECT_EQ(o.front.option_count(), 1u);
  EXPECT_EQ(o.ui().last_view()->status, "Opening Community\u2026");
  EXPECT_EQ(o.ui().last_view()->title, "Official play is unavailable");

  // Linking clears the typed code, and so does a party appearing; a
  // snapshot that changes neither keeps it.
  o.front.state.typed_code = "W2S4W2S4";
  o.front.synchronize_community(not_linked());
  // Going from no snapshot to one without a profile is not a link, so the code the player may be
  // typing for the device link survives.
  EXPECT_EQ(o.front.state.typed_code, "W2S4W2S4");
  EXPECT_EQ(o.front.state.status_copy, "OFFICIAL NETWORK // LINK A PLAYER PROFILE TO USE ONLINE PLAY");
  o.front.synchronize_community(linked());
  EXPECT_TRUE(o.front.state.typed_code.empty());
  o.front.state.typed_code = "K7P2Q9WX";
  o.front.synchronize_community(linked());
  EXPECT_EQ(o.front.state.typed_code, "K7P2Q9WX");
  o.front.state.selected = 5;
  // Typed afresh so that the next snapshot has something to clear; the profile stays linked and
  // only the party is new.
  o.front.state.typed_code = "K7P2Q9WX";
  o.front.synchronize_community(in_party(gp::community_role::kLeader, 2));
  EXPECT_TRUE(o.front.state.typed_code.empty());
  // A party leader also has six options, so row 5 is still valid and is kept.
  EXPECT_EQ(o.front.state.selected, 5u);
  o.front.synchronize_community(not_linked());
  // Without a profile there are three options, so row 5 is pulled back to the last one, row 2.
  EXPECT_EQ(o.front.state.selected, 2u);

  // A first snapshot that is already linked clears it too.
  Official fresh(std::nullopt);
  fresh.front.state.typed_code = "W2S4W2S4";
  fresh.front.synchronize_community(linked());
  EXPECT_TRUE(fresh.front.state.typed_code.empty());

  // Off the official screen the status line stays.
  o.front.state.screen = gp::screen::kTitle;
  o.front.state.status_copy = "SELECT A DEPLOYMENT MODE";
  o.front.synchronize_community(linked());
  EXPECT_EQ(o.front.state.status_copy, "SELECT A DEPLOYMENT MODE");
}

// The fixture fills in a snapshot by itself, starting from none. The party code field needs a
// linked profile and the device code field needs one that is not, which is why `handle` is set
// exactly when `party` is.
TEST(OfficialScreen, TheCodeEntryFixtureShowsEitherCodeField) {
  for (const bool party : {false, true}) {
    Official o(std::nullopt);
    o.front.configure_code_entry_fixture(party);
    o.sync();
    const gp::OfficialView& view = *o.ui().last_view();
    EXPECT_EQ(view.code_mode, party ? gp::official_code_mode::kPartyInvite : gp::official_code_mode::kDeviceLink);
    // A busy or alarmed view would change the status and the buttons around the field, so the
    // fixture has to give a calm one.
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(view.attention);
    EXPECT_EQ(o.front.state.community->detail, "Choose Quick Play or play with friends.");
    EXPECT_EQ(o.front.state.community->handle.has_value(), party);
  }
}

}  // namespace
}  // namespace official_screen_test
