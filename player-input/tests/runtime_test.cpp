// The input runtime: keys and gamepads through the binding profile into
// action states, with the controller choice, the d-pad and fire latches and
// the edges.
#include <gtest/gtest.h>

#include <cmath>

#include "input_frames.h"
#include "qorv_player_input/runtime.h"

namespace runtime_test {
namespace {

using namespace qorv_player_input;
using qorv_player_input::testing::button;
using qorv_player_input::testing::Frame;
using A = QorvAction;

constexpr std::uint8_t kLeftY = 1;
constexpr std::uint8_t kRightTrigger = 5;

std::array<float, 6> axis(std::uint8_t which, float v) {
  std::array<float, 6> axes{};
  axes[which] = v;
  return axes;
}

TEST(InputRuntime, StartsEmptyWithTheDefaultBindings) {
  const InputRuntime r = InputRuntime::defaults();
  EXPECT_EQ(r.controller_mapping, kNoController);
  EXPECT_FALSE(r.fire_armed);
  EXPECT_EQ(r.binding_profile, InputBindingProfile::defaults());
  for (const ActionState& s : r.actions) EXPECT_EQ(s, ActionState{});
}

TEST(InputRuntime, AKeyServesEveryActionItIsBoundToWithEdges) {
  InputRuntime r;
  r.update(Frame().keys({87}));
  EXPECT_EQ(r.state(A::MoveForward), (ActionState{1.0f, true, true, false}));
  EXPECT_TRUE(r.state(A::UiUp).held);  // its secondary key
  EXPECT_FALSE(r.state(A::MoveReverse).held);
  r.update(Frame().keys({87}));
  EXPECT_TRUE(r.state(A::MoveForward).held);
  EXPECT_FALSE(r.state(A::MoveForward).pressed);
  r.update(Frame());
  EXPECT_EQ(r.state(A::MoveForward), (ActionState{0.0f, false, false, true}));
}

// Presses quicker than the frames reach the runtime one a frame, the key
// held in each of those frames: every one presses each action bound to the
// key, though the action never goes unheld between them. Only a press does:
// a key that simply stays held, or a held action whose press was of another
// key, presses nothing, and fire held back by its latch stays unpressed.
TEST(InputRuntime, EachDeliveredKeyPressPressesItsActionsAgain) {
  constexpr std::uint32_t kDown = 264, kS = 83, kSpace = 32;
  InputRuntime r;
  for (int frame = 0; frame < 5; ++frame) {
    r.update(Frame().presses({kDown}));
    EXPECT_EQ(r.state(A::UiDown), (ActionState{1.0f, true, true, false})) << frame;
  }
  r.update(Frame().keys({kDown}));
  EXPECT_EQ(r.state(A::UiDown), (ActionState{1.0f, true, false, false}));
  r.update(Frame().keys({kDown}).presses({kS}));  // S serves UiDown and MoveReverse
  EXPECT_TRUE(r.state(A::UiDown).pressed) << "a second key of the action, newly pressed";
  EXPECT_TRUE(r.state(A::MoveReverse).pressed);
  r.update(Frame().keys({kDown, kS}).presses({kSpace}));
  EXPECT_FALSE(r.state(A::UiDown).pressed);
  EXPECT_FALSE(r.state(A::MoveReverse).pressed);
  EXPECT_TRUE(r.state(A::PrimaryFire).pressed);
  r.update(Frame());
  EXPECT_TRUE(r.state(A::UiDown).released);

  // Space held while a gamepad arrives must be let go before it fires, even
  // when the host delivers it as a press.
  r.update(Frame().keys({kSpace}));
  r.update(Frame().presses({kSpace}).pad("Pad", "pad-1"));
  EXPECT_FALSE(r.state(A::PrimaryFire).held);
  EXPECT_FALSE(r.state(A::PrimaryFire).pressed);
}

TEST(InputRuntime, SticksFollowTheDeadZoneAndSensitivity) {
  struct Row {
    float sensitivity;
    float left_y;
    float forward;
    float reverse;
  };
  const Row rows[] = {
      {1.0f, -0.22f, 0.0f, 0.0f}, {1.0f, -0.61f, 0.5f, 0.0f},   {1.0f, -1.0f, 1.0f, 0.0f},
      {1.0f, 0.9f, 0.0f, 0.8718f}, {2.0f, -0.61f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Row& row : rows) {
    InputRuntime r;
    InputBindingProfile p = InputBindingProfile::defaults();
    p.sensitivity = row.sensitivity;
    r.apply_settings(p, std::nullopt);
    r.update(Frame().pad("Pad", "pad-1", axis(kLeftY, row.left_y)));
    EXPECT_NEAR(r.state(A::MoveForward).value, row.forward, 1e-4f) << row.left_y << " x" << row.sensitivity;
    EXPECT_NEAR(r.state(A::MoveReverse).value, row.reverse, 1e-4f) << row.left_y << " x" << row.sensitivity;
    EXPECT_EQ(r.state(A::MoveForward).held, row.forward >= 0.42f);
  }
}

// The held threshold is 0.42 inclusive: walk the stick up to the first
// position that reads exactly 0.42.
TEST(InputRuntime, HeldStartsAtExactlyTheThreshold) {
  float v = 0.54f;
  float below = 0.0f;
  bool found = false;
  for (int step = 0; step < 200000 && !found; ++step) {
    InputRuntime r;
    r.update(Frame().pad("Pad", "pad-1", axis(kLeftY, -v)));
    const ActionState s = r.state(A::MoveForward);
    if (s.value == 0.42f) {
      found = true;
      EXPECT_TRUE(s.held);
      EXPECT_LT(below, 0.42f);
    } else {
      ASSERT_LT(s.value, 0.42f) << v;
      EXPECT_FALSE(s.held);
      below = s.value;
    }
    v = std::nextafter(v, 1.0f);
  }
  ASSERT_TRUE(found);
}

TEST(InputRuntime, ControllerFamilyComesFromTheName) {
  struct Row {
    const char* name;
    ControllerFamily family;
  };
  const Row rows[] = {
      {"Sony DualSense Wireless Controller", ControllerFamily::PlayStation},
      {"DUALSENSE", ControllerFamily::PlayStation},
      {"Microsoft XBOX 360 pad", ControllerFamily::Xbox},
      {"XInput Controller", ControllerFamily::Xbox},
      {"PS4 controller (Xbox mode)", ControllerFamily::PlayStation},
      {"Nintendo Switch Pro Controller", ControllerFamily::Nintendo},
      {"Joy-Con (L)", ControllerFamily::Nintendo},
      {"Logitech Dual Action", ControllerFamily::Standard},
      {"\xff\xfeps5", ControllerFamily::Standard},
  };
  for (const Row& row : rows) EXPECT_EQ(classify_controller(row.name), row.family) << row.name;

  InputRuntime r;
  r.update(Frame().pad("Wireless Controller DualShock 4", "pad-1"));
  EXPECT_EQ(r.controller_mapping, kControllerMapped);
  EXPECT_EQ(r.controller_family, ControllerFamily::PlayStation);
}

TEST(InputRuntime, ChoosesTheSelectedControllerThenTheFirstMappedOne) {
  const auto two_pads = [] {
    return Frame()
        .pad("First", "pad-a", {}, button(0))   // south face: Boost
        .pad("Second", "pad-b", {}, button(1));  // east face: DecoyFlare
  };
  InputRuntime r;
  r.apply_settings(InputBindingProfile::defaults(), "pad-b");
  r.update(two_pads());
  EXPECT_TRUE(r.state(A::DecoyFlare).held);
  EXPECT_FALSE(r.state(A::Boost).held);

  r.apply_settings(InputBindingProfile::defaults(), "pad-z");
  r.update(two_pads());
  EXPECT_TRUE(r.state(A::Boost).held);
  EXPECT_FALSE(r.state(A::DecoyFlare).held);

  // A joystick without the standard mapping ahead of a gamepad is passed over.
  r.update(Frame().joystick("Wheel", "wheel").pad("Pad", "pad-c", {}, button(1)));
  EXPECT_TRUE(r.state(A::DecoyFlare).held);

  // With only unmapped joysticks the first is chosen and gives nothing.
  r.update(Frame().joystick("Wheel", "wheel").keys({67}));
  EXPECT_EQ(r.controller_mapping, kControllerUnmapped);
  EXPECT_TRUE(r.state(A::DecoyFlare).held);
  r.update(Frame());
  EXPECT_EQ(r.controller_mapping, kNoController);
}

TEST(InputRuntime, AFireControlHeldAcrossAControllerChangeMustBeReleasedFirst) {
  InputRuntime r;
  r.update(Frame());
  EXPECT_TRUE(r.fire_armed);
  // The pad arrives with its right trigger already pulled.
  for (int frame = 0; frame < 3; ++frame) {
    r.update(Frame().pad("Pad", "pad-1", axis(kRightTrigger, 1.0f)));
    EXPECT_FALSE(r.fire_armed);
    EXPECT_EQ(r.state(A::PrimaryFire), ActionState{});
  }
  r.update(Frame().pad("Pad", "pad-1"));
  EXPECT_TRUE(r.fire_armed);
  r.update(Frame().pad("Pad", "pad-1", axis(kRightTrigger, 1.0f)));
  EXPECT_TRUE(r.state(A::PrimaryFire).held);
  EXPECT_TRUE(r.state(A::PrimaryFire).pressed);
  // Unplugged while firing: the space bar held meanwhile does not fire.
  r.update(Frame().keys({32}));
  EXPECT_FALSE(r.fire_armed);
  EXPECT_FALSE(r.state(A::PrimaryFire).held);
  EXPECT_TRUE(r.state(A::PrimaryFire).released);
}

TEST(InputRuntime, DpadLeftWaitsForTwoReleasedFramesAfterDpadDown) {
  InputRuntime r;
  r.update(Frame().pad("Pad", "pad-1", {}, button(13)));
  EXPECT_TRUE(r.state(A::UiDown).held);
  r.update(Frame().pad("Pad", "pad-1"));  // released one frame
  r.update(Frame().pad("Pad", "pad-1", {}, button(14)));
  EXPECT_FALSE(r.state(A::UiLeft).held);
  EXPECT_FALSE(r.state(A::TogglePrimaryWeapon).held);
  r.update(Frame().pad("Pad", "pad-1"));
  r.update(Frame().pad("Pad", "pad-1"));
  r.update(Frame().pad("Pad", "pad-1", {}, button(14)));
  EXPECT_TRUE(r.state(A::UiLeft).held);
  EXPECT_TRUE(r.state(A::UiLeft).pressed);
  // The keyboard is never latched.
  r.update(Frame().pad("Pad", "pad-1", {}, button(13)));
  r.update(Frame().pad("Pad", "pad-1").keys({263}));
  EXPECT_TRUE(r.state(A::UiLeft).held);
}

TEST(InputRuntime, LosingFocusReleasesEverythingAndDisarmsFire) {
  InputRuntime r;
  r.update(Frame().pad("Pad", "pad-1", {}, button(0)).keys({87}));
  ASSERT_TRUE(r.state(A::Boost).held);
  r.update(Frame().unfocused().keys({87}).pad("Pad", "pad-1", {}, button(0)));
  EXPECT_TRUE(r.state(A::Boost).released);
  EXPECT_TRUE(r.state(A::MoveForward).released);
  EXPECT_FALSE(r.fire_armed);
  EXPECT_EQ(r.controller_mapping, kNoController);
  for (const ActionState& s : r.actions) EXPECT_FALSE(s.held);
}

// Settings applied while a key is held (the settings pages apply on every
// change) neither press nor release it again.
TEST(InputRuntime, ApplyingSettingsMakesNoEdgeForAKeyHeldThroughIt) {
  InputRuntime r;
  r.update(Frame().keys({88, 87}));
  ASSERT_TRUE(r.state(A::TogglePrimaryWeapon).pressed);
  InputBindingProfile p = InputBindingProfile::defaults();
  p.dead_zone = 0.3f;
  for (int frame = 0; frame < 4; ++frame) {
    r.apply_settings(p, "pad-1");
    EXPECT_FALSE(r.state(A::TogglePrimaryWeapon).pressed);
    r.update(Frame().keys({88, 87}));
    EXPECT_TRUE(r.state(A::TogglePrimaryWeapon).held);
    EXPECT_FALSE(r.state(A::TogglePrimaryWeapon).pressed) << frame;
    EXPECT_FALSE(r.state(A::MoveForward).pressed) << frame;
  }
  EXPECT_EQ(r.binding_profile.dead_zone, 0.3f);
  EXPECT_EQ(r.selected_controller, "pad-1");
  r.update(Frame());
  EXPECT_TRUE(r.state(A::TogglePrimaryWeapon).released);

  // An identifier over 64 bytes, or an empty one, selects none.
  r.apply_settings(p, std::string(65, 'a'));
  EXPECT_FALSE(r.selected_controller);
  r.apply_settings(p, "");
  EXPECT_FALSE(r.selected_controller);
}

// The prompts follow the device the player last touched: new input on
// one device takes over, input that merely goes on does not.
TEST(InputRuntime, TheActiveDeviceIsTheOneWithTheNewestInput) {
  constexpr std::uint8_t kLeftTrigger = 4;
  const auto pad = [](std::array<float, 6> axes = {}, std::uint16_t buttons = 0) {
    // GLFW's triggers rest at -1.
    if (axes[kLeftTrigger] == 0.0f) axes[kLeftTrigger] = -1.0f;
    if (axes[kRightTrigger] == 0.0f) axes[kRightTrigger] = -1.0f;
    return Frame().pad("Sony DualSense Wireless Controller", "pad-1", axes, buttons);
  };
  using F = std::optional<ControllerFamily>;
  constexpr F kKeyboard = std::nullopt;
  constexpr F kPad = ControllerFamily::PlayStation;
  struct Step {
    const char* what;
    Frame frame;
    F active;
  };
  const Step steps[] = {
      {"a pad at rest, triggers released", pad(), kKeyboard},
      {"a stick inside the dead zone", pad(axis(kLeftY, -0.2f)), kKeyboard},
      {"a face button", pad({}, button(0)), kPad},
      {"a key goes down", pad().keys({87}), kKeyboard},
      {"the stick leaves its rest under the held key", pad(axis(kLeftY, -0.8f)).keys({87}), kPad},
      {"both go on", pad(axis(kLeftY, -0.8f)).keys({87}), kPad},
      {"a second key while the stick is held", pad(axis(kLeftY, -0.8f)).keys({87, 65}), kKeyboard},
      {"a new button while the stick is held", pad(axis(kLeftY, -0.8f), button(1)).keys({87, 65}), kPad},
      {"a click", pad().click(), kKeyboard},
      {"a trigger pulled", pad(axis(kRightTrigger, 0.5f)), kPad},
      {"focus lost", pad().unfocused().keys({87}), kPad},
      {"focus back with the pad at rest", pad(), kPad},
      {"the pad unplugged", Frame(), kKeyboard},
      {"an unmapped joystick", Frame().joystick("Wheel", "wheel"), kKeyboard},
  };
  InputRuntime r;
  EXPECT_EQ(r.active_controller(), kKeyboard);
  for (const Step& step : steps) {
    r.update(step.frame);
    EXPECT_EQ(r.active_controller(), step.active) << step.what;
  }

  // New settings keep the device, and a button held through them is not new.
  r.update(pad({}, button(2)));
  ASSERT_EQ(r.active_controller(), kPad);
  r.apply_settings(InputBindingProfile::defaults(), "pad-1");
  r.update(pad({}, button(2)).keys({87}));
  EXPECT_EQ(r.active_controller(), kKeyboard);
  r.update(pad({}, button(2)).keys({87}));
  EXPECT_EQ(r.active_controller(), kKeyboard);
}

}  // namespace

}  // namespace runtime_test
