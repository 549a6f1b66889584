// The keyboard and controller pages of the settings screen: capturing keys
// and gamepad inputs frame by frame, conflicts moving off their old action,
// required actions kept bound, clears, resets, the action sets, the
// controller choice, stick shaping and the texts naming keys and inputs.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qorv_game_product/frontend/player_settings.h"
#include "qorv_game_product/frontend/settings_menu.h"
#include "qorv_game_product/match_ui/input_copy.h"
#include "qorv_host_api/host_input_snapshot.h"

namespace settings_bindings_test {
namespace {

namespace pi = qorv_player_input;
using qorv_game_product::PlayerSettings;
using qorv_game_product::PlayerSettingsMenu;
using qorv_game_product::SettingsEvent;
using qorv_game_product::SettingsInput;
using qorv_game_product::SettingsPage;
using qorv_host_api::HostController;
using pi::ActionGroup;
using pi::ControllerBinding;
using pi::KeyboardBinding;
using A = pi::QorvAction;
namespace text = qorv_game_product::frontend::settings;

// The letters have their ASCII values, so 87 is W. The tests rely on the order as well: of two
// keys pressed together the lower code wins, and P (80) comes before Y (89).
constexpr std::uint16_t kW = 87, kS = 83, kX = 88, kR = 82, kP = 80, kY = 89, kEsc = 256, kEnter = 257;
constexpr std::uint16_t kShift = 340, kUp = 265, kDelete = 261;
// Button numbers are also bit positions in `Pad::buttons`: East is 1u << 1 and Start is 1u << 7.
constexpr std::uint8_t kSouth = 0, kEast = 1, kNorth = 3, kStart = 7, kGuide = 8;
constexpr std::uint8_t kRightX = 2, kLeftTrigger = 4;

// One gamepad as the host reports it.
struct Pad {
  std::string name = "Wireless Controller";
  std::string guid = "030000004c050000e60c000000010000";
  // Becomes `is_gamepad`. A controller without a standard mapping is still listed and can be
  // chosen, but a capture refuses it.
  bool mapped = true;
  // False leaves the gamepad state empty, as for a frame in which the host could not read the pad.
  // At the start of a capture that is a refusal; during one it is only waited out.
  bool has_state = true;
  std::array<float, 6> axes{};
  std::uint16_t buttons = 0;
};

// Turns the plain description into the host's own type. The name, identifier and axes are assumed
// to be acceptable to it, since the results are unwrapped without a check.
HostController controller(const Pad& pad) {
  HostController c;
  c.is_gamepad = pad.mapped;
  c.name = decltype(c.name)::from_str(pad.name).value();
  c.identifier = decltype(c.identifier)::from_str(pad.guid).value();
  if (pad.has_state) c.gamepad = qorv_host_api::StandardGamepadState::try_new(pad.axes, pad.buttons).value();
  return c;
}

// Besides the kind this demands the settings pointer, so the tests can read `event->settings` once
// it has held.
bool is_save(const std::optional<SettingsEvent>& event) {
  return event && event->kind == SettingsEvent::Kind::Save && event->settings != nullptr;
}

// The settings screen opened on one of its pages with the default settings
// and armed, and the frames a player gives it: held keys, the row press and
// the connected gamepads, each run through the menu's own frame update.
struct Screen {
  PlayerSettingsMenu menu;
  std::vector<Pad> pads;
  // Refilled by each call of `input()`. As a member it stays alive after that call returns, while
  // the menu works with the input made from it.
  std::vector<HostController> controllers;  // of the last input built

  // `pads` is still empty here, so the menu opens with no controller connected, and tests that
  // need one add it afterwards. Arming by hand lets the first row press count without frames spent
  // on it beforehand.
  explicit Screen(SettingsPage page = SettingsPage::Keyboard) {
    menu.open(PlayerSettings::defaults(), {}, input());
    menu.enter(page);
    menu.armed = true;
  }

  // This is the menu's live profile. Writing through it changes the bindings without a save event
  // or conflict handling, which is how the tests set up states that a capture would not leave
  // behind.
  pi::InputBindingProfile& profile() { return menu.settings.input; }

  SettingsInput input(std::initializer_list<std::uint16_t> keys = {}) {
    controllers.clear();
    for (const Pad& p : pads) controllers.push_back(controller(p));
    SettingsInput in;
    // Held keys are a bit set in 64-bit words. W (87) is word 1, bit 23, and Enter (257) is word
    // 4, bit 1. The one being shifted has to be 64 bits wide for the upper half of a word.
    for (const std::uint16_t k : keys) in.held_keys[k / 64] |= std::uint64_t{1} << (k % 64);
    in.controllers = controllers;
    return in;
  }

  std::optional<SettingsEvent> frame(std::initializer_list<std::uint16_t> keys = {}) {
    return menu.update(input(keys), 1.0f / 60.0f);
  }

  // The selected row activated in a frame holding `keys`.
  std::optional<SettingsEvent> press_row(std::initializer_list<std::uint16_t> keys) {
    SettingsInput in = input(keys);
    // The press arrives as its own input, separate from the held keys. Enter in `keys` is
    // therefore just a key that happens to be down, which the capture must not mistake for the new
    // binding.
    in.activate = {1.0f, true, true};
    return menu.update(in, 1.0f / 60.0f);
  }

  // A keyboard capture for `action` begun from its row, with `keys` held.
  void capture_keys(A action, std::initializer_list<std::uint16_t> keys = {kEnter}) {
    select(action);
    EXPECT_FALSE(press_row(keys));
    EXPECT_EQ(menu.keyboard_capture, action);
  }

  // A controller capture begun from the action's row, if the pads allow.
  void capture_controls(A action) {
    select(action);
    EXPECT_FALSE(press_row({}));
  }

  // Shows the action set holding `action` and selects its row.
  void select(A action) {
    menu.action_group = pi::group(action);
    menu.action_page = 0;
    for (;;) {
      const std::vector<A> shown = menu.visible_actions();
      for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == action) {
          menu.selected = i + (menu.page == SettingsPage::Controller ? 4 : 1);
          return;
        }
      }
      ++menu.action_page;
      // The largest group has three pages, so page 3 means the action is not shown at all. Without
      // this bound the loop would not end.
      ASSERT_LT(menu.action_page, 3) << "no action set shows the action";
    }
  }
};

// Covers the naming of keys, keyboard bindings and controller inputs, above all the edges of the
// ranges. Function keys count from code 290, so 299 is F10 and 314 is F25, while 289 and 315 just
// outside fall back to their number. Labels are not unique: both Enter keys and both Shift keys
// read the same.
TEST(SettingsBindingTexts, KeysBindingsAndControllerInputsAreNamedOneWay) {
  const struct {
    std::uint16_t code;
    const char* label;
  } keys[] = {
      {32, "SPACE"},     {256, "ESC"},     {257, "ENTER"},     {335, "ENTER"},     {258, "TAB"},
      {259, "BACKSPACE"}, {261, "DELETE"}, {262, "RIGHT"},     {263, "LEFT"},      {264, "DOWN"},
      {265, "UP"},       {266, "PAGE UP"}, {267, "PAGE DOWN"}, {268, "HOME"},      {269, "END"},
      {340, "SHIFT"},    {344, "SHIFT"},   {290, "F1"},        {299, "F10"},       {314, "F25"},
      {48, "0"},         {57, "9"},        {65, "A"},          {90, "Z"},          {260, "KEY 260"},
      {289, "KEY 289"},  {315, "KEY 315"}, {39, "KEY 39"},     {341, "KEY 341"},   {91, "["},
      {93, "]"},         {45, "MINUS"},    {61, "EQUAL"},      {92, "KEY 92"},     {44, "KEY 44"},
  };
  for (const auto& c : keys) EXPECT_EQ(text::key_label(c.code), c.label) << c.code;
  // The punctuation keys read as the match's prompts name them.
  for (const std::uint16_t code : {45, 61, 91, 93}) {
    // The prompt is the match's own way of naming a key, so the settings screen and the prompts
    // are compared directly and not with a second list.
    qorv_game_product::match_ui::ActionPrompt prompt;
    prompt.key = code;
    EXPECT_EQ(text::key_label(code), prompt.label()) << code;
  }

  const struct {
    KeyboardBinding binding;
    const char* label;
  } bindings[] = {
      {{66, kShift}, "B / SHIFT"}, {{kW, std::nullopt}, "W"}, {{std::nullopt, kS}, "S"}, {{}, "UNBOUND"}};
  // A slash appears only when both slots are filled. A binding that has just a secondary key shows
  // that key alone.
  for (const auto& c : bindings) EXPECT_EQ(text::keyboard_binding_label(c.binding), c.label);

  const struct {
    ControllerBinding binding;
    const char* label;
  } controls[] = {
      {ControllerBinding::button(0), "SOUTH"},
      {ControllerBinding::button(3), "NORTH"},
      {ControllerBinding::button(4), "LEFTBUMPER"},
      {ControllerBinding::button(11), "DPADUP"},
      {ControllerBinding::button(14), "DPADLEFT"},
      {ControllerBinding::axis_negative(0), "LEFTX -"},
      {ControllerBinding::axis_positive(5), "RIGHTTRIGGER +"},
      {ControllerBinding::unbound(), "UNBOUND"},
      // Indices past the standard mapping name nothing.
      {ControllerBinding::button(15), "UNBOUND"},
      {ControllerBinding::axis_positive(6), "UNBOUND"},
  };
  for (const auto& c : controls) EXPECT_EQ(text::controller_binding_label(c.binding), c.label);
}

// A capture listens for a key going down, so one that is already held when it starts must first
// come up. The second half shows that such a key does not block others in the meantime.
TEST(SettingsKeyboardCapture, AKeyHeldFromTheRowPressBindsOnlyOnceReleasedAndPressedAgain) {
  Screen s;
  // Emptied first so that the result is exactly the captured key, with no secondary left from the
  // defaults.
  s.profile().keyboard[pi::index(A::MoveForward)] = {};
  s.capture_keys(A::MoveForward, {kEnter, kW});
  EXPECT_EQ(s.menu.notice, "LISTENING // MOVE FORWARD // ESC CANCELS");
  EXPECT_FALSE(s.frame({kEnter, kW}));
  EXPECT_FALSE(s.frame({kW}));
  // A key that is not bindable is never captured.
  EXPECT_FALSE(s.frame({kW, 285}));
  // All keys up: this releases W without ending the capture, so that the next W is a new press.
  EXPECT_FALSE(s.frame({}));
  EXPECT_EQ(s.menu.keyboard_capture, A::MoveForward);

  const auto event = s.frame({kW});
  ASSERT_TRUE(is_save(event));
  EXPECT_FALSE(s.menu.keyboard_capture);
  EXPECT_EQ(s.menu.notice, "BOUND MOVE FORWARD // W");
  EXPECT_EQ(event->settings->input.keys(A::MoveForward), (KeyboardBinding{kW, std::nullopt}));
  // The event and the menu must hold the same settings, or what is saved would differ from what
  // the screen shows.
  EXPECT_EQ(s.menu.settings, *event->settings);

  // A key going down while the held one still is binds at once; of two,
  // the lower code.
  Screen t;
  // Starts with W held; the next frame adds Y and P. W is ignored as not yet released, and of the
  // two new keys P (80) is taken before Y (89).
  t.capture_keys(A::Boost, {kEnter, kW});
  ASSERT_TRUE(is_save(t.frame({kW, kY, kP})));
  EXPECT_EQ(t.profile().keys(A::Boost), (KeyboardBinding{kP, kShift}));
}

// Escape has two meanings while listening. For the menu's back action it is a key like any other,
// and for the other actions tried here, interface cancel included, it ends the capture and leaves
// the settings as they were.
TEST(SettingsKeyboardCapture, EscapeBindsOnlyForMenuBackAndCancelsEveryOtherCapture) {
  Screen bind;
  // Moved to P first, so that finding Escape afterwards proves it was captured and was not simply
  // the default.
  bind.profile().keyboard[pi::index(A::MenuBack)] = {kP, std::nullopt};
  bind.capture_keys(A::MenuBack);
  ASSERT_TRUE(is_save(bind.frame({kEsc})));
  EXPECT_EQ(bind.profile().keys(A::MenuBack), (KeyboardBinding{kEsc, std::nullopt}));
  EXPECT_EQ(bind.menu.notice, "BOUND MENU / BACK // ESC");

  for (const A action : {A::Boost, A::UiCancel, A::UiActivate}) {
    Screen s;
    const PlayerSettings before = s.menu.settings;
    s.capture_keys(action);
    EXPECT_FALSE(s.frame({kEsc}));
    EXPECT_FALSE(s.menu.keyboard_capture);
    EXPECT_EQ(s.menu.notice, "KEYBOARD REMAP CANCELLED");
    EXPECT_EQ(s.menu.settings, before);
  }
}

// Binding a key takes it from another action only when both are of one conflict class, so a key
// may serve flight, lobby and interface at once. Only the slot that held the key is emptied; the
// other slot does not move up to fill it.
TEST(SettingsKeyboardCapture, AKeyLeavesOnlyTheFirstOtherActionOfItsConflictClass) {
  const auto keys = [](std::optional<std::uint16_t> p, std::optional<std::uint16_t> q) {
    return KeyboardBinding{p, q};
  };
  const std::optional<std::uint16_t> none;
  const struct {
    const char* name;
    A action;
    std::uint16_t key;
    // The notice has two forms. With a conflict it names the key and the action that lost it;
    // without one it names the bound action and its key.
    const char* notice;
    A other;
    KeyboardBinding other_after;
    // The new key goes into the primary slot and a secondary stays, which is why Delete is still
    // there after W or Up was bound.
    KeyboardBinding bound;
  } cases[] = {
      {"R moves off guided ordnance", A::PlaceRelay, kR, "BOUND R // REMOVED CONFLICT FROM GUIDED ORDNANCE",
       A::GuidedOrdnance, keys(none, none), keys(kR, none)},
      // The lobby is another class: guided ordnance keeps R.
      {"R for the lobby", A::LobbyReady, kR, "BOUND READY / UNREADY // R", A::GuidedOrdnance, keys(kR, none),
       keys(kR, none)},
      // A secondary key moves, the primary stays.
      {"W off navigate up", A::UiDelete, kW, "BOUND W // REMOVED CONFLICT FROM NAVIGATE UP", A::UiUp,
       keys(kUp, none), keys(kW, kDelete)},
      // A primary key moves, the secondary stays where it was.
      {"Up off navigate up", A::UiDelete, kUp, "BOUND UP // REMOVED CONFLICT FROM NAVIGATE UP", A::UiUp,
       keys(none, kW), keys(kUp, kDelete)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    // Given another key first, so that the lobby case has to change something to end with R.
    s.profile().keyboard[pi::index(A::LobbyReady)] = {kY, std::nullopt};
    s.capture_keys(c.action);
    ASSERT_TRUE(is_save(s.frame({c.key})));
    EXPECT_EQ(s.menu.notice, c.notice);
    EXPECT_EQ(s.profile().keys(c.other), c.other_after);
    EXPECT_EQ(s.profile().keys(c.action), c.bound);
    // The interface's own R stays: another class.
    EXPECT_EQ(s.profile().keys(A::ArchiveCycleState), keys(kR, none));
  }
}

// An action the menu cannot do without must keep at least one way to trigger it. When the key is
// its last, the conflict is left in place and both actions hold it.
TEST(SettingsKeyboardCapture, ARequiredActionKeepsItsLastBindingAndTheNoticeClaimsNoRemoval) {
  Screen s;
  s.profile().keyboard[pi::index(A::UiActivate)] = {kEnter, std::nullopt};
  // With the controller input gone as well, Enter is the only binding left. Had one remained on
  // the controller, Enter could have been taken away.
  s.profile().controller[pi::index(A::UiActivate)] = ControllerBinding::unbound();
  // No key is held at the start, so Enter in the next frame is a new press and can be captured at
  // once.
  s.capture_keys(A::UiDelete, {});
  ASSERT_TRUE(is_save(s.frame({kEnter})));
  EXPECT_EQ(s.profile().keys(A::UiActivate), (KeyboardBinding{kEnter, std::nullopt}));
  EXPECT_EQ(s.profile().keys(A::UiDelete), (KeyboardBinding{kEnter, kDelete}));
  EXPECT_EQ(s.menu.notice, "BOUND DELETE / CLEAR // ENTER");
  // A key shared by two actions of one class still counts as a valid profile, which this outcome
  // depends on.
  EXPECT_TRUE(s.profile().validate());
}

// Follows one action through two captures. Binding X turns W and S into X and S, and binding S
// then gives S alone, because a key is not kept in both slots of one action.
TEST(SettingsKeyboardCapture, TheNewKeyBecomesPrimaryAndTheSecondaryStaysUnlessItIsTheKey) {
  Screen s;
  s.profile().keyboard[pi::index(A::MoveForward)] = {kW, kS};
  s.capture_keys(A::MoveForward);
  ASSERT_TRUE(is_save(s.frame({kX})));
  EXPECT_EQ(s.profile().keys(A::MoveForward), (KeyboardBinding{kX, kS}));
  // X was this action's only key, so losing it leaves the binding empty.
  EXPECT_EQ(s.profile().keys(A::TogglePrimaryWeapon), KeyboardBinding{});
  EXPECT_EQ(s.menu.notice, "BOUND X // REMOVED CONFLICT FROM SWITCH PLASMA / BEAM");

  s.capture_keys(A::MoveForward);
  ASSERT_TRUE(is_save(s.frame({kS})));
  EXPECT_EQ(s.profile().keys(A::MoveForward), (KeyboardBinding{kS, std::nullopt}));
  // The default reverse key had been shared since the direct edit at the top; the capture of S
  // resolves that conflict as well.
  EXPECT_EQ(s.profile().keys(A::MoveReverse), KeyboardBinding{});
}

// Takes a rebinding all the way to the saved text and back, so a change in the encoding shows up
// here.
TEST(SettingsKeyboardCapture, TheSavedProfileLineCarriesTheMovedKey) {
  // P for Boost, as a player does it on the keyboard page's FLIGHT 2/2 set.
  Screen s;
  s.capture_keys(A::Boost);
  EXPECT_EQ(s.menu.selected, 3u);
  // Releases the Enter that activated the row before P is pressed.
  EXPECT_FALSE(s.frame({}));
  const auto event = s.frame({kP});
  ASSERT_TRUE(is_save(event));
  const std::string line = event->settings->encode();
  // An entry is the action's number, its primary key and its secondary key: P is 80 and Shift is
  // 340.
  EXPECT_NE(line.find("7,80,340"), std::string::npos) << line;
  // An empty slot is written as -1, so this entry belongs to an action with no key left.
  EXPECT_NE(line.find("12,-1,-1"), std::string::npos) << line;
  EXPECT_EQ(PlayerSettings::decode(line).input, event->settings->input);
}

// A player who started a keyboard capture from the gamepad can leave it the same way. The buttons
// follow the current bindings, so after cancel has moved to North, East no longer works, and only
// a button that goes down counts.
TEST(SettingsKeyboardCapture, TheGamepadsBackOrCancelButtonLeavesAKeyboardCapture) {
  const struct {
    const char* name;
    std::uint8_t bound_cancel;  // UiCancel's button
    std::uint16_t before;       // buttons of the frame before
    std::uint16_t now;
    bool cancels;
  } cases[] = {
      {"East, cancel's default", kEast, 0, 1u << kEast, true},
      {"Start, back's default", kEast, 0, 1u << kStart, true},
      {"East still held from before", kEast, 1u << kEast, 1u << kEast, false},
      {"South binds nothing", kEast, 0, 1u << kSouth, false},
      {"cancel moved to North", kNorth, 0, 1u << kNorth, true},
      {"East once cancel moved", kNorth, 0, 1u << kEast, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.profile().controller[pi::index(A::UiCancel)] = ControllerBinding::button(c.bound_cancel);
    s.pads.push_back({.buttons = c.before});
    s.capture_keys(A::Boost);
    // Runs one frame with the earlier buttons, so the next frame can tell a new press from one
    // still held.
    EXPECT_FALSE(s.frame({}));
    s.pads[0].buttons = c.now;
    const PlayerSettings before = s.menu.settings;
    EXPECT_FALSE(s.frame({}));
    EXPECT_EQ(!s.menu.keyboard_capture, c.cancels);
    EXPECT_EQ(s.menu.settings, before);
    if (c.cancels) {
      EXPECT_EQ(s.menu.notice, "KEYBOARD REMAP CANCELLED");
    } else {
      // Still listening: a key binds as written.
      ASSERT_TRUE(is_save(s.frame({kP})));
      // Shift is Boost's default secondary and stays, which shows that the ignored button did not
      // disturb the capture.
      EXPECT_EQ(s.profile().keys(A::Boost), (KeyboardBinding{kP, kShift}));
    }
  }
}

// A stick half that is already pushed when the capture starts must come back before it can be
// bound, or a resting thumb would bind itself. Halves are tracked apart, so pushing the same stick
// the other way counts at once.
TEST(SettingsControllerCapture, AStickHeldAtTheStartBindsOnlyAfterComingBack) {
  Screen s(SettingsPage::Controller);
  s.pads.push_back({});
  s.pads[0].axes[kRightX] = 0.8f;
  s.capture_controls(A::CaptureHangar);
  EXPECT_EQ(s.menu.notice, "LISTENING // CAPTURE HANGAR // PRESS A BUTTON OR MOVE AN AXIS");
  // The 0.5 in the middle is not far enough back, since the 0.8 after it still binds nothing.
  // After 0.3 the half is free again, and the push to exactly 0.72 below is enough.
  for (const float v : {0.8f, 1.0f, 0.5f, 0.8f, 0.36f, 0.3f}) {
    s.pads[0].axes[kRightX] = v;
    EXPECT_FALSE(s.frame()) << v;
  }
  s.pads[0].axes[kRightX] = 0.72f;
  ASSERT_TRUE(is_save(s.frame()));
  EXPECT_EQ(s.profile().control(A::CaptureHangar), ControllerBinding::axis_positive(kRightX));
  EXPECT_FALSE(s.menu.controller_capture);

  // Cases that bind in the first frame. The middle one fixes the edge of the rule: 0.72 at the
  // start does not count as held, yet 0.72 in the next frame counts as pushed.
  const struct {
    const char* name;
    std::uint8_t axis;
    float at_start;
    float then;
    ControllerBinding bound;
  } at_once[] = {
      {"the other half of a held stick", kRightX, 0.8f, -0.72f, ControllerBinding::axis_negative(kRightX)},
      {"resting exactly at the threshold", kRightX, 0.72f, 0.72f, ControllerBinding::axis_positive(kRightX)},
      {"a trigger pulled", kLeftTrigger, 0.0f, 1.0f, ControllerBinding::axis_positive(kLeftTrigger)},
  };
  for (const auto& c : at_once) {
    SCOPED_TRACE(c.name);
    Screen t(SettingsPage::Controller);
    t.pads.push_back({});
    t.pads[0].axes[c.axis] = c.at_start;
    t.capture_controls(A::CaptureHangar);
    t.pads[0].axes[c.axis] = c.then;
    ASSERT_TRUE(is_save(t.frame()));
    EXPECT_EQ(t.profile().control(A::CaptureHangar), c.bound);
  }
}

// Buttons follow the same rule as keys: one held from the start waits for its release, and another
// may be bound meanwhile.
TEST(SettingsControllerCapture, AButtonHeldAtTheStartWaitsAndAnotherBindsAtOnce) {
  Screen s(SettingsPage::Controller);
  s.pads.push_back({.buttons = 1u << kSouth});
  s.capture_controls(A::CaptureHangar);
  EXPECT_FALSE(s.frame());
  s.pads[0].buttons = 0;
  EXPECT_FALSE(s.frame());
  s.pads[0].buttons = (1u << kSouth) | (1u << kGuide);
  // Both went down: the first in button order.
  ASSERT_TRUE(is_save(s.frame()));
  // South is button 0 and Guide is button 8, so South is found first.
  EXPECT_EQ(s.profile().control(A::CaptureHangar), ControllerBinding::button(kSouth));

  Screen t(SettingsPage::Controller);
  t.pads.push_back({.buttons = 1u << kSouth});
  t.capture_controls(A::CaptureHangar);
  // South has not been released since the start, so Guide is the only new press although both bits
  // are set.
  t.pads[0].buttons = (1u << kSouth) | (1u << kGuide);
  ASSERT_TRUE(is_save(t.frame()));
  EXPECT_EQ(t.profile().control(A::CaptureHangar), ControllerBinding::button(kGuide));
  EXPECT_EQ(t.menu.notice, "BOUND CAPTURE HANGAR // GUIDE");
}

// The controller's counterpart of the keyboard conflicts. Inputs are compared by axis and
// direction, so the two halves of a stick axis are separate bindings, and South can serve Boost,
// the lobby and the interface at once because these are different classes.
TEST(SettingsControllerCapture, ConflictsLeaveTheFirstOtherActionOfTheClassUnlessItIsRequired) {
  const struct {
    const char* name;
    A action;
    ControllerBinding input;
    // Decides whether South is Activate's last binding. With keyboard keys left it can be taken
    // away; without them it stays and both actions share it.
    bool activate_keys;  // whether Activate keeps its keyboard keys
    const char* notice;
    A other;
    ControllerBinding other_after;
  } cases[] = {
      {"South off boost", A::CaptureHangar, ControllerBinding::button(kSouth), true,
       "BOUND ACTION // REMOVED CONFLICT FROM BOOST", A::Boost, ControllerBinding::unbound()},
      // The lobby's and the interface's South are other classes.
      {"the lobby keeps South", A::CaptureHangar, ControllerBinding::button(kSouth), true,
       "BOUND ACTION // REMOVED CONFLICT FROM BOOST", A::LobbyReady, ControllerBinding::button(kSouth)},
      {"a stick half", A::CaptureHangar, ControllerBinding::axis_negative(1), true,
       "BOUND ACTION // REMOVED CONFLICT FROM MOVE FORWARD", A::MoveForward, ControllerBinding::unbound()},
      // The other half of the same axis is no conflict.
      {"the other stick half", A::CaptureHangar, ControllerBinding::axis_negative(1), true,
       "BOUND ACTION // REMOVED CONFLICT FROM MOVE FORWARD", A::MoveReverse, ControllerBinding::axis_positive(1)},
      {"activate with keys", A::UiDelete, ControllerBinding::button(kSouth), true,
       "BOUND ACTION // REMOVED CONFLICT FROM ACTIVATE", A::UiActivate, ControllerBinding::unbound()},
      {"activate without keys", A::UiDelete, ControllerBinding::button(kSouth), false,
       "BOUND DELETE / CLEAR // SOUTH", A::UiActivate, ControllerBinding::button(kSouth)},
      {"no conflict", A::CaptureHangar, ControllerBinding::button(kGuide), true, "BOUND CAPTURE HANGAR // GUIDE",
       A::Boost, ControllerBinding::button(kSouth)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(SettingsPage::Controller);
    if (!c.activate_keys) s.profile().keyboard[pi::index(A::UiActivate)] = {};
    // Set by hand because the binding is committed directly here, with no frames run. It lets the
    // test see that committing also ends the capture.
    s.menu.controller_capture = c.action;
    ASSERT_TRUE(is_save(s.menu.commit_controller_binding(c.action, c.input)));
    EXPECT_FALSE(s.menu.controller_capture);
    EXPECT_EQ(s.menu.notice, c.notice);
    EXPECT_EQ(s.profile().control(c.action), c.input);
    EXPECT_EQ(s.profile().control(c.other), c.other_after);
    EXPECT_TRUE(s.profile().validate());
  }
}

// Goes through the ways a controller capture can fail to start or can end early, and checks at the
// end that none of them changed the settings.
TEST(SettingsControllerCapture, RefusalsAndEndsWithoutABinding) {
  Screen none(SettingsPage::Controller);
  none.capture_controls(A::Boost);
  EXPECT_FALSE(none.menu.controller_capture);
  EXPECT_EQ(none.menu.notice, "NO CONTROLLER DETECTED // PAIR A STANDARD GAMEPAD");

  // Both kinds of pad are connected but cannot report standard buttons, so the capture is refused
  // at once with a notice other than the one for no pad at all.
  for (const Pad& pad : {Pad{.mapped = false}, Pad{.has_state = false}}) {
    Screen s(SettingsPage::Controller);
    s.pads.push_back(pad);
    s.capture_controls(A::Boost);
    EXPECT_FALSE(s.menu.controller_capture);
    EXPECT_EQ(s.menu.notice, "CONTROLLER HAS NO STANDARD GAMEPAD MAP");
  }

  const PlayerSettings defaults = PlayerSettings::defaults();
  Screen s(SettingsPage::Controller);
  s.pads.push_back({});
  s.capture_controls(A::Boost);
  // A frame without the pad's state keeps listening, even with a button down.
  s.pads[0].has_state = false;
  EXPECT_FALSE(s.frame());
  EXPECT_EQ(s.menu.controller_capture, A::Boost);
  s.pads[0] = Pad{.buttons = 1u << kNorth};
  // North goes down in the same frame as Escape. Escape is looked at first, so the capture ends
  // and North is not bound.
  EXPECT_FALSE(s.frame({kEsc}));
  EXPECT_FALSE(s.menu.controller_capture);
  EXPECT_EQ(s.menu.notice, "CONTROLLER REMAP CANCELLED");

  s.pads[0] = Pad{};
  s.capture_controls(A::Boost);
  // A pad that is gone altogether ends the capture, unlike one that merely has no state for a
  // frame.
  s.pads.clear();
  EXPECT_FALSE(s.frame());
  EXPECT_FALSE(s.menu.controller_capture);
  EXPECT_EQ(s.menu.notice, "CONTROLLER DISCONNECTED");
  EXPECT_EQ(s.menu.settings, defaults);
}

// Clearing a required action is refused even when its other half is bound: Activate has South by
// default, and its keyboard row still cannot be cleared. That is stricter than a conflict, which
// may take one half as long as the other remains.
TEST(SettingsBindingPages, ClearingKeepsRequiredActionsAndSavesTheRest) {
  const struct {
    SettingsPage page;
    A action;
    const char* notice;
    bool saves;
  } cases[] = {
      {SettingsPage::Keyboard, A::UiActivate, "ACTIVATE IS REQUIRED", false},
      {SettingsPage::Keyboard, A::MenuBack, "MENU / BACK IS REQUIRED", false},
      {SettingsPage::Keyboard, A::Boost, "CLEARED BINDING // BOOST", true},
      {SettingsPage::Controller, A::UiUp, "NAVIGATE UP IS REQUIRED", false},
      {SettingsPage::Controller, A::Boost, "CLEARED BINDING // BOOST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    Screen s(c.page);
    s.select(c.action);
    const PlayerSettings before = s.menu.settings;
    const auto event = s.menu.clear_selected_binding();
    EXPECT_EQ(s.menu.notice, c.notice);
    // Whether an event arrives is the difference between a refusal and a clear, so nothing is
    // saved for a refused one.
    ASSERT_EQ(is_save(event), c.saves);
    if (!c.saves) {
      EXPECT_EQ(s.menu.settings, before);
      continue;
    }
    const pi::InputBindingProfile& saved = event->settings->input;
    if (c.page == SettingsPage::Keyboard) {
      EXPECT_TRUE(saved.keys(c.action).empty());
      // Only the half shown on the page is cleared; the action keeps its binding on the other
      // device.
      EXPECT_EQ(saved.control(c.action), before.input.control(c.action));
    } else {
      EXPECT_EQ(saved.control(c.action), ControllerBinding::unbound());
      EXPECT_EQ(saved.keys(c.action), before.input.keys(c.action));
    }
  }
  // Rows that show no action clear nothing.
  const std::pair<SettingsPage, std::size_t> rows[] = {{SettingsPage::Keyboard, 0},
                                                       {SettingsPage::Keyboard, 4},
                                                       {SettingsPage::Controller, 1},
                                                       {SettingsPage::Controller, 3},
                                                       {SettingsPage::Hub, 1}};
  for (const auto& [page, row] : rows) {
    Screen s(page);
    s.menu.action_group = ActionGroup::Flight;
    // With three actions shown, the keyboard's action rows are 1 to 3 and row 4 is the restore
    // row. On the controller page the actions start at row 4, so rows 1 and 3 lie above them.
    s.menu.action_page = 1;  // three actions
    s.menu.selected = row;
    // A marker text, so that even a refusal notice would be noticed.
    s.menu.notice = "unchanged";
    EXPECT_FALSE(s.menu.clear_selected_binding());
    EXPECT_EQ(s.menu.notice, "unchanged");
  }
}

// Sets are pairs of group and page in one long ring. Eleven steps forward from FLIGHT 1/2 visit
// them all and return to it, and one step back from there gives the last, MEDIA.
TEST(SettingsBindingPages, ActionSetsPageThroughEveryGroupAndWrap) {
  Screen s;
  const char* const forward[] = {"FLIGHT 2/2",    "COMBAT 1/2",    "COMBAT 2/2",    "TACTICAL 1/2",
                                 "TACTICAL 2/2",  "LOBBY",         "INTERFACE 1/3", "INTERFACE 2/3",
                                 "INTERFACE 3/3", "MEDIA",         "FLIGHT 1/2"};
  for (const char* label : forward) {
    // Moved off the action set row before each step, so the check below shows that cycling puts
    // the selection back on it: row 0 for the keyboard, row 3 for the controller.
    s.menu.selected = 2;
    s.menu.cycle_action_group(+1);
    EXPECT_EQ(s.menu.notice, std::string("ACTION SET // ") + label);
    EXPECT_EQ(s.menu.selected, 0u);
  }
  s.menu.page = SettingsPage::Controller;
  s.menu.cycle_action_group(-1);
  EXPECT_EQ(s.menu.notice, "ACTION SET // MEDIA");
  EXPECT_EQ(s.menu.selected, 3u);
  EXPECT_EQ(s.menu.visible_actions(), (std::vector<A>{A::MusicPrevious, A::MusicNext, A::MusicReplay,
                                                      A::MusicNowPlaying, A::ToggleRecording}));
  s.menu.action_group = ActionGroup::Interface;
  s.menu.action_page = 2;
  EXPECT_EQ(s.menu.visible_actions(), (std::vector<A>{A::ArchiveOrbitDown, A::ArchiveZoomIn, A::ArchiveZoomOut,
                                                      A::UiCancel, A::ArchiveCycleState}));
  s.menu.action_group = ActionGroup::Combat;
  s.menu.action_page = 1;
  // The last page of a group holds whatever is left over, here four actions where a full page has
  // five.
  EXPECT_EQ(s.menu.visible_actions(),
            (std::vector<A>{A::AimCannonUp, A::AimCannonDown, A::DecoyFlare, A::TogglePrimaryWeapon}));
  // A pair that is not in the list counts as the first.
  s.menu.action_page = 7;
  s.menu.cycle_action_group(+1);
  EXPECT_EQ(s.menu.notice, "ACTION SET // FLIGHT 2/2");
}

// Labels, details and the option count are made separately but describe the same rows, so they
// have to agree in number and order.
TEST(SettingsBindingPages, RowsNameEveryActionWithItsBindingAndDescribeTheirRole) {
  Screen keyboard;
  keyboard.menu.action_page = 1;  // FLIGHT 2/2: three actions
  const SettingsInput in = keyboard.input();
  EXPECT_EQ(keyboard.menu.binding_labels(in),
            (std::vector<std::string>{"ACTION SET // FLIGHT 2/2", "YAW RIGHT // RIGHT", "VERTICAL THRUST // UP",
                                      "BOOST // B / SHIFT", "RESTORE KEYBOARD DEFAULTS // RESET", "BACK // ESC"}));
  // One action set row, three actions, the restore row and BACK.
  EXPECT_EQ(keyboard.menu.binding_option_count(), 6u);
  const std::vector<std::string> details = keyboard.menu.binding_details();
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(details[3], "Select, then press a key; conflicts move to the new action");
  EXPECT_EQ(details[4], "Reset all keyboard bindings");
  EXPECT_EQ(details[5], "Return to Settings");

  Screen pad(SettingsPage::Controller);
  pad.menu.action_group = ActionGroup::Lobby;
  pad.pads.push_back({.name = "Pro Controller"});
  // Both values are shown as rounded percentages: 0.05 as 5% and 1.35 as 135%.
  pad.profile().dead_zone = 0.05f;
  pad.profile().sensitivity = 1.35f;
  EXPECT_EQ(pad.menu.binding_labels(pad.input()),
            (std::vector<std::string>{"ACTIVE CONTROLLER // PRO CONTROLLER", "STICK DEAD ZONE // 5%",
                                      "LOOK SENSITIVITY // 135%", "ACTION SET // LOBBY", "READY / UNREADY // SOUTH",
                                      "CHANGE TEAM // WEST", "RESTORE CONTROLLER DEFAULTS // RESET",
                                      "BACK // ESC"}));
  // Four rows above the actions, two lobby actions, the restore row and BACK.
  EXPECT_EQ(pad.menu.binding_option_count(), 8u);
  EXPECT_EQ(pad.menu.binding_details(),
            (std::vector<std::string>{"LEFT/RIGHT cycles connected devices", "Filters small neutral-stick drift",
                                      "Scales mapped analogue input", "LEFT/RIGHT changes category or page",
                                      "Select, then press a button or move an axis",
                                      "Select, then press a button or move an axis",
                                      "Reset bindings, sensitivity and dead zone", "Return to Settings"}));
  pad.pads.clear();
  EXPECT_EQ(pad.menu.binding_labels(pad.input()).front(), "ACTIVE CONTROLLER // NONE");

  Screen hub(SettingsPage::Hub);
  EXPECT_TRUE(hub.menu.binding_labels(hub.input()).empty());
  // The hub has no binding rows, so its count is 0 and not the two closing rows.
  EXPECT_EQ(hub.menu.binding_option_count(), 0u);
}

// The dead zone moves by 0.02 within 0.05 to 0.6 and the sensitivity by 0.05 within 0.5 to 2. A
// step past the end stops there: 0.59 + 0.02 gives 0.6, and 0.52 - 0.05 gives 0.5.
TEST(SettingsBindingPages, StickShapingStepsAndClamps) {
  const struct {
    std::uint8_t row;
    float before;
    std::int8_t direction;
    float after;
    const char* label;
  } cases[] = {
      {1, 0.05f, -1, 0.05f, "STICK DEAD ZONE // 5%"},   {1, 0.22f, +1, 0.24f, "STICK DEAD ZONE // 24%"},
      {1, 0.59f, +1, 0.6f, "STICK DEAD ZONE // 60%"},    {2, 2.0f, +1, 2.0f, "LOOK SENSITIVITY // 200%"},
      {2, 1.0f, -1, 0.95f, "LOOK SENSITIVITY // 95%"},   {2, 0.52f, -1, 0.5f, "LOOK SENSITIVITY // 50%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Screen s(SettingsPage::Controller);
    // A reference into the menu's own profile, so after the adjustment it reads the new value.
    float& value = c.row == 1 ? s.profile().dead_zone : s.profile().sensitivity;
    value = c.before;
    s.menu.selected = c.row;
    const auto event = s.menu.binding_adjust(c.direction, s.input());
    // A save is sent even when the value was already at its limit and did not change.
    ASSERT_TRUE(is_save(event));
    EXPECT_FLOAT_EQ(value, c.after);
    EXPECT_EQ(event->settings->input, s.profile());
    EXPECT_EQ(s.menu.binding_labels(s.input())[c.row], c.label);
  }
}

// Both halves and the stick values are moved off their defaults first, so the test can tell what
// was reset from what was kept. The stick values belong to the controller half.
TEST(SettingsBindingPages, RestoreRowsResetOneHalfAndKeepTheOther) {
  const pi::InputBindingProfile& defaults = pi::InputBindingProfile::defaults();
  for (const SettingsPage page : {SettingsPage::Keyboard, SettingsPage::Controller}) {
    Screen s(page);
    s.profile().keyboard[pi::index(A::Boost)] = {kP, std::nullopt};
    s.profile().controller[pi::index(A::Boost)] = ControllerBinding::button(kGuide);
    s.profile().dead_zone = 0.4f;
    s.profile().sensitivity = 1.5f;
    const pi::InputBindingProfile before = s.profile();
    // The last two rows are restore and BACK whatever the number of actions, so counting from the
    // end finds the restore row on both pages.
    s.menu.selected = s.menu.binding_option_count() - 2;  // the restore row
    const auto event = s.menu.binding_activate(s.input());
    ASSERT_TRUE(is_save(event));
    const pi::InputBindingProfile& saved = event->settings->input;
    if (page == SettingsPage::Keyboard) {
      EXPECT_EQ(s.menu.notice, "KEYBOARD CONTROLS RESTORED TO DEFAULTS");
      EXPECT_EQ(saved.keyboard, defaults.keyboard);
      EXPECT_EQ(saved.controller, before.controller);
      EXPECT_EQ(saved.dead_zone, 0.4f);
    } else {
      EXPECT_EQ(s.menu.notice, "CONTROLLER CONTROLS RESTORED TO DEFAULTS");
      EXPECT_EQ(saved.controller, defaults.controller);
      EXPECT_EQ(saved.keyboard, before.keyboard);
      EXPECT_EQ(saved.dead_zone, 0.22f);
      EXPECT_EQ(saved.sensitivity, 1.0f);
    }
  }
}

// Activating a stick row leaves the page just as BACK does; its value is changed with LEFT and
// RIGHT. With five actions shown BACK is row 1 + 5 + 1 = 7 on the keyboard page and 4 + 5 + 1 = 10
// on the controller page.
TEST(SettingsBindingPages, BackAndTheStickRowsLeaveForTheHub) {
  const struct {
    SettingsPage page;
    std::size_t row;
  } cases[] = {
      {SettingsPage::Keyboard, 7},     // BACK after five actions
      {SettingsPage::Controller, 1},   // dead zone
      {SettingsPage::Controller, 2},   // sensitivity
      {SettingsPage::Controller, 10},  // BACK after five actions
  };
  for (const auto& c : cases) {
    Screen s(c.page);
    s.pads.push_back({});
    s.menu.selected = c.row;
    EXPECT_FALSE(s.press_row({kEnter}));
    EXPECT_EQ(s.menu.page, SettingsPage::Hub) << c.row;
    EXPECT_EQ(s.menu.notice, "ALL CHANGES SAVE TO THIS PLAYER PROFILE");
    EXPECT_FALSE(s.menu.keyboard_capture || s.menu.controller_capture);
  }
}

// Calls the menu's activation directly, without a frame, and checks that the page decides which
// kind of capture starts.
TEST(SettingsBindingPages, ActivatingAnActionRowListensForIt) {
  Screen keyboard;
  keyboard.select(A::Boost);
  EXPECT_FALSE(keyboard.menu.binding_activate(keyboard.input({kEnter})));
  EXPECT_EQ(keyboard.menu.keyboard_capture, A::Boost);
  EXPECT_EQ(keyboard.menu.notice, "LISTENING // BOOST // ESC CANCELS");

  Screen pad(SettingsPage::Controller);
  pad.pads.push_back({});
  pad.select(A::ChangeTeam);
  // Second action of the lobby set, so index 1 plus the four rows above.
  EXPECT_EQ(pad.menu.selected, 5u);
  EXPECT_FALSE(pad.menu.binding_activate(pad.input()));
  EXPECT_EQ(pad.menu.controller_capture, A::ChangeTeam);
  EXPECT_FALSE(pad.menu.keyboard_capture);

  // The action set rows cycle on activation and with LEFT / RIGHT.
  Screen sets(SettingsPage::Controller);
  sets.menu.selected = 3;
  EXPECT_FALSE(sets.menu.binding_activate(sets.input()));
  EXPECT_EQ(sets.menu.notice, "ACTION SET // FLIGHT 2/2");
  EXPECT_FALSE(sets.menu.binding_adjust(-1, sets.input()));
  EXPECT_EQ(sets.menu.notice, "ACTION SET // FLIGHT 1/2");
}

// The stored identifier wins whenever that device is connected, even if it has no standard
// mapping. When it is absent or unknown, the first mapped device is used, so here the unmapped
// joystick at the front is passed over.
TEST(SettingsControllers, TheActiveControllerAndCyclingFollowTheStoredIdentifier) {
  Screen s(SettingsPage::Controller);
  s.pads = {Pad{.name = "Joystick", .guid = "a", .mapped = false}, Pad{.name = "Pad One", .guid = "b"},
            Pad{.name = "Pad Two", .guid = "c"}};
  // Without a stored identifier: the first with a standard mapping.
  EXPECT_EQ(s.menu.active_controller(s.input())->identifier.as_str(), "b");
  s.menu.settings.selected_controller = "missing";
  EXPECT_EQ(s.menu.active_controller(s.input())->identifier.as_str(), "b");
  s.menu.settings.selected_controller = "a";
  EXPECT_EQ(s.menu.active_controller(s.input())->identifier.as_str(), "a");

  // Cycling counts from the stored device's place in the list, and an absent or unknown one counts
  // as place 0, not as the active pad. From there +1 gives "b" and -1 wraps round to "c"; from
  // "c", +1 wraps to "a". Unmapped devices are not skipped.
  const struct {
    std::optional<std::string> stored;
    std::int8_t direction;
    const char* chosen;
    const char* notice;
  } cases[] = {
      {std::nullopt, +1, "b", "ACTIVE // PAD ONE // STANDARD MAPPING"},
      {std::nullopt, -1, "c", "ACTIVE // PAD TWO // STANDARD MAPPING"},
      {"c", +1, "a", "CONNECTED BUT UNMAPPED // UPDATE GAMEPAD MAPPINGS"},
      {"missing", -1, "c", "ACTIVE // PAD TWO // STANDARD MAPPING"},
  };
  for (const auto& c : cases) {
    s.menu.settings.selected_controller = c.stored;
    s.menu.selected = 0;
    const auto event = s.menu.binding_adjust(c.direction, s.input());
    ASSERT_TRUE(is_save(event));
    EXPECT_EQ(event->settings->selected_controller, c.chosen);
    EXPECT_EQ(s.menu.notice, c.notice);
  }

  Screen empty(SettingsPage::Controller);
  EXPECT_EQ(empty.menu.active_controller(empty.input()), nullptr);
  // With nothing connected the row only gives a notice: no save is sent and no identifier is
  // stored.
  EXPECT_FALSE(empty.menu.binding_activate(empty.input()));
  EXPECT_EQ(empty.menu.notice, "NO CONTROLLER DETECTED // PAIR A STANDARD GAMEPAD");
  EXPECT_FALSE(empty.menu.settings.selected_controller);
}

}  // namespace
}  // namespace settings_bindings_test
