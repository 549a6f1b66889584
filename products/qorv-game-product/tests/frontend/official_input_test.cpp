// The official screen's input, frame by frame: codes typed into the focused
// field (letters bound to navigation included) and submitted with Enter,
// the editor keys acting once per press, the clipboard shortcuts, window
// focus, the interface actions beside their own keys, pointer clicks on the
// drawn buttons, and the party's primary option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/official_fixture.h"

namespace official_input_test {
namespace {

using namespace official_test;
using gp::OfficialOption;

// GLFW key codes.
constexpr std::uint32_t kEnter = 257;
constexpr std::uint32_t kBackspace = 259;
constexpr std::uint32_t kUp = 265;
constexpr std::uint32_t kDown = 264;
constexpr std::uint32_t kTab = 258;
constexpr std::uint32_t kControl = 341;
constexpr std::uint32_t kSuper = 343;
constexpr std::uint32_t kC = 67;
constexpr std::uint32_t kV = 86;
constexpr std::uint32_t kW = 87;
constexpr std::uint32_t kS = 83;

constexpr std::string_view kShortCode = "Enter all 8 characters from your code before continuing.";

// The key of each code character (the digits' and the letters' own codes).
std::uint32_t key_of(char32_t c) { return c >= U'a' && c <= U'z' ? static_cast<std::uint32_t>(c - U'a' + U'A') : c; }

// Types `code` one key per frame, with the interface action a letter is
// bound to pressed alongside it (W: UiUp, S: UiDown).
void type_code(Official& o, std::u32string_view code) {
  for (const char32_t c : code) {
    std::vector<InputAction> bound;
    if (c == U'W' || c == U'w') bound.push_back(InputAction::UiUp);
    if (c == U'S' || c == U's') bound.push_back(InputAction::UiDown);
    EXPECT_FALSE(o.type(c, key_of(c), bound));
  }
}

bool code_field_focused(Official& o) { return o.ui().text_field_focused(); }

TEST(OfficialInput, ACodeWithTheNavigationLettersStaysInItsFieldAndEnterSubmits) {
  const struct {
    const char* name;
    gp::CommunitySnapshot snapshot;
    bool party_entry;
    std::uint8_t kind;
  } cases[] = {
      {"device link", not_linked(), false, 1},
      {"party invite", linked(), true, 5},
  };
  for (const auto& c : cases) {
    Official o(c.snapshot);
    o.ui().party_code_visible = c.party_entry;
    o.sync();
    ASSERT_TRUE(code_field_focused(o)) << c.name;
    type_code(o, U"w2s4W2S4");
    EXPECT_TRUE(code_field_focused(o)) << c.name;
    EXPECT_EQ(o.code(), "W2S4W2S4") << c.name;
    // Enter raises UiActivate too; the request is made once.
    const auto submitted = o.tap(kEnter, {InputAction::UiActivate});
    ASSERT_TRUE(submitted) << c.name;
    EXPECT_EQ(submitted->tag, gp::action::kCommunityRequest) << c.name;
    EXPECT_EQ(submitted->community_kind, c.kind) << c.name;
    EXPECT_EQ(submitted->text, "W2S4W2S4") << c.name;
    EXPECT_EQ(o.front.state.typed_code, "W2S4W2S4") << c.name;
  }
  // A controller still moves the focus out of the field.
  Official o;
  o.client.press({InputAction::UiDown});
  EXPECT_FALSE(o.step());
  EXPECT_FALSE(code_field_focused(o));
}

TEST(OfficialInput, AShortCodeIsReportedUnderTheFieldAndAsksForNothing) {
  Official o;
  type_code(o, U"K7P2Q9W");
  EXPECT_FALSE(o.tap(kEnter, {InputAction::UiActivate}));
  EXPECT_EQ(o.ui().error_text, kShortCode);
  EXPECT_TRUE(o.front.state.typed_code.empty());
  EXPECT_EQ(o.front.state.status_copy, "OFFICIAL NETWORK // LINK A PLAYER PROFILE TO USE ONLINE PLAY");
  // Backspace edits the field and takes the error away.
  EXPECT_FALSE(o.tap(kBackspace));
  EXPECT_EQ(o.code(), "K7P2Q9");
  EXPECT_FALSE(o.ui().error_text);
  // The "Link profile" button checks the code the same way.
  EXPECT_FALSE(o.press_each({InputAction::UiDown, InputAction::UiDown, InputAction::UiActivate}));
  EXPECT_EQ(o.ui().error_text, kShortCode);
}

TEST(OfficialInput, EnterHeldActivatesOncePerPress) {
  Official o(linked());  // Quick Play holds the focus
  o.client.hold(kEnter);
  o.client.press({InputAction::UiActivate});
  const auto first = o.step();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->community_kind, 3);
  for (int frame = 0; frame < 4; ++frame) EXPECT_FALSE(o.step()) << frame;
  o.client.hold(kEnter, false);
  EXPECT_FALSE(o.step());
  o.client.hold(kEnter);
  o.client.press({InputAction::UiActivate});
  const auto again = o.step();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->community_kind, 3);
}

TEST(OfficialInput, LosingWindowFocusClearsTheKeys) {
  Official o(linked());
  o.client.hold(kEnter);
  ASSERT_TRUE(o.step());
  EXPECT_FALSE(o.step());
  o.client.input.focused = false;
  EXPECT_FALSE(o.step());
  EXPECT_TRUE(std::ranges::none_of(o.front.state.editor_keys, [](bool held) { return held; }));
  // Back with Enter still down: it acts again.
  o.client.input.focused = true;
  const auto again = o.step();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->community_kind, 3);
}

TEST(OfficialInput, ClipboardShortcutsAndCommandTextInTheCodeField) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> keys;
    std::u32string typed;
    std::optional<std::uint8_t> operation;
    const char* code;
  } cases[] = {
      {"control v pastes", {kControl, kV}, U"", 13, ""},
      {"control c copies", {kControl, kC}, U"", 11, ""},
      {"super v pastes", {kSuper, kV}, U"", 13, ""},
      {"v alone is typed", {kV}, U"v", std::nullopt, "V"},
      {"text with control is dropped", {kControl}, U"ab", std::nullopt, ""},
      {"text with super is dropped", {kSuper}, U"ab", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Official o;
    for (const std::uint32_t key : c.keys) o.client.hold(key);
    o.client.typed = c.typed;
    const auto action = o.step();
    if (c.operation) {
      ASSERT_TRUE(action) << c.name;
      EXPECT_EQ(action->tag, gp::action::kCodeClipboard) << c.name;
      EXPECT_EQ(action->clipboard_operation, *c.operation) << c.name;
    } else {
      EXPECT_FALSE(action) << c.name;
    }
    EXPECT_EQ(o.code(), c.code) << c.name;
  }
  // "Paste code" asks for the paste too.
  Official o;
  o.client.hold(kTab);
  EXPECT_FALSE(o.step());
  o.client.release_keys();
  const auto paste = o.tap(kEnter);
  ASSERT_TRUE(paste);
  EXPECT_EQ(paste->tag, gp::action::kCodeClipboard);
  EXPECT_EQ(paste->clipboard_operation, 13);
}

TEST(OfficialInput, AnArrowKeyMovesTheFocusOnceWithItsAction) {
  Official o(linked());
  // Two steps down by the arrow key, each raising UiDown as well.
  EXPECT_FALSE(o.tap(kDown, {InputAction::UiDown}));
  EXPECT_FALSE(o.tap(kDown, {InputAction::UiDown}));
  // Then one up: the focus is on Create a party.
  EXPECT_FALSE(o.tap(kUp, {InputAction::UiUp}));
  o.client.press({InputAction::UiActivate});
  const auto action = o.step();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->community_kind, 4);
}

TEST(OfficialInput, AClickOnADrawnButtonActivatesIt) {
  Official o(linked());
  Drawn drawn(o.front);
  const auto* label = drawn.text("Create a party");
  ASSERT_NE(label, nullptr);
  const auto& bounds = label->geometry.bounds;
  // A window twice the canvas: the click lands at twice the point.
  const std::int32_t x = 2 * (bounds.x + bounds.width / 2);
  const std::int32_t y = 2 * (bounds.y + bounds.height / 2);
  o.client.pointer = gp::PointerState{x, y, 4096, 2304, frontend_test::kPress};
  EXPECT_FALSE(o.step());
  o.client.pointer = gp::PointerState{x, y, 4096, 2304, frontend_test::kRelease};
  const auto action = o.step();
  ASSERT_TRUE(action);
  EXPECT_EQ(action->community_kind, 4);
  EXPECT_EQ(o.front.state.selected, 1u);
}

TEST(OfficialInput, TheCodeFieldTakesTheFocusBackWhileItShows) {
  Official o;
  EXPECT_FALSE(o.press_each({InputAction::UiDown, InputAction::UiDown}));
  ASSERT_FALSE(code_field_focused(o));
  EXPECT_TRUE(o.ui().focus_code_field());
  EXPECT_TRUE(code_field_focused(o));
  type_code(o, U"K7");
  EXPECT_EQ(o.code(), "K7");
  // Busy, the field is disabled and takes no focus; without a field there
  // is nothing to focus.
  gp::CommunitySnapshot busy = not_linked();
  busy.request_in_flight = true;
  o.front.synchronize_community(busy);
  o.sync();
  EXPECT_FALSE(o.ui().focus_code_field());
  Official calm(linked());
  EXPECT_FALSE(calm.ui().focus_code_field());
}

TEST(OfficialInput, ThePartysPrimaryOptionNamesItsNextStep) {
  const struct {
    bool ready;
    std::uint8_t role;
    std::uint64_t members;
    OfficialOption option;
    const char* label;
  } cases[] = {
      {true, gp::community_role::kMember, 3, OfficialOption::JoinPlaced, "JOIN AS TEAM // PLACEMENT READY"},
      {true, gp::community_role::kLeader, 3, OfficialOption::JoinPlaced, "JOIN AS TEAM // PLACEMENT READY"},
      {false, gp::community_role::kMember, 3, OfficialOption::CheckPlacement, "CHECK PLACEMENT // 3 OPERATOR(S)"},
      {false, gp::community_role::kLeader, 3, OfficialOption::PlaceParty, "PLACE PARTY // 3 OPERATOR(S)"},
      {false, gp::community_role::kLeader, 12, OfficialOption::PlaceParty, "PLACE PARTY // 12 OPERATOR(S)"},
  };
  for (const auto& c : cases) {
    const auto [option, label] = gp::official_party_primary(c.ready, in_party(c.role, c.members));
    EXPECT_EQ(option, c.option) << c.label;
    EXPECT_EQ(label, c.label);
  }
}

}  // namespace
}  // namespace official_input_test
