// The desktop input state as the window's callbacks drive it, and the
// snapshot built from it (joysticks from a reader of the test's own), read
// back through the logic's decoder.
#include "qorv_native/desktop_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_native/input_callbacks.h"
#include "qorv_testing/counting_allocator.h"

namespace desktop_input_test {
namespace {

namespace di = qorv_entry_abi::desktop_input;
using namespace qorv_native;

class DesktopInput : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDesktopInputState();
    desktopInputFocus(1);
  }
  void TearDown() override { resetDesktopInputState(); }

  static di::DesktopInputSnapshot capture(JoystickReader joysticks = nullptr, void* context = nullptr) {
    return buildDesktopInputSnapshot(640, 360, joysticks, context);
  }
  static bool held(const di::DesktopInputSnapshot& s, int key) {
    return (s.held_keys[static_cast<std::size_t>(key / 64)] >> (key % 64) & 1) != 0;
  }
  static bool pressed(const di::DesktopInputSnapshot& s, int key) {
    return (s.pressed_keys[static_cast<std::size_t>(key / 64)] >> (key % 64) & 1) != 0;
  }
  // P pressed and held, H held only, - neither, ! pressed but not held.
  static char letter(const di::DesktopInputSnapshot& s, int key) {
    if (pressed(s, key)) return held(s, key) ? 'P' : '!';
    return held(s, key) ? 'H' : '-';
  }
};

TEST_F(DesktopInput, FocusLossDropsEverythingHeldOrQueued) {
  desktopInputKey(87, input_action::kPress);  // W
  desktopInputKey(kKeyF12, input_action::kPress);
  desktopInputCodepoint('a');
  desktopInputPrimaryButton(input_action::kPress, 3, 4);
  desktopInputScroll(0.0, 2.0, 3, 4);
  desktopInputFocus(0);
  desktopInputKey(87, input_action::kRelease);  // released elsewhere
  desktopInputFocus(1);
  EXPECT_EQ(isKeyPressed(87), -1);
  EXPECT_EQ(isScreenshotKeyPressed(), 0);
  EXPECT_EQ(consumeScreenshotKeyPressEdge(), 0);
  const di::DesktopInputSnapshot s = capture();
  EXPECT_EQ(s.held_keys, (std::array<std::uint64_t, 6>{}));
  EXPECT_EQ(s.pressed_keys, (std::array<std::uint64_t, 6>{}));
  EXPECT_EQ(s.text_count, 0u);
  EXPECT_EQ(s.primary_held, 0u);
  EXPECT_EQ(s.primary_pressed, 0u);
  EXPECT_EQ(s.scroll_y, 0.0f);
  EXPECT_EQ(s.pointer_present, 1u) << "the pointer stays known";
}

TEST_F(DesktopInput, KeysRepeatsAndTheScreenshotKey) {
  desktopInputKey(65, input_action::kPress);
  desktopInputKey(65, input_action::kRepeat);
  desktopInputKey(-1, input_action::kPress);  // an unknown key
  desktopInputKey(kSnapshotLastKey, input_action::kPress);
  desktopInputKey(1023, input_action::kPress);
  desktopInputKey(1024, input_action::kPress);
  EXPECT_EQ(isKeyPressed(65), 1);
  EXPECT_EQ(isKeyPressed(1023), 1);
  EXPECT_EQ(isKeyPressed(1024), -1);
  EXPECT_EQ(isKeyPressed(-1), -1);
  const di::DesktopInputSnapshot s = capture();
  EXPECT_TRUE(held(s, 65));
  EXPECT_TRUE(held(s, kSnapshotLastKey));
  desktopInputKey(65, input_action::kRepeat);
  desktopInputKey(65, input_action::kRelease);
  EXPECT_EQ(isKeyPressed(65), -1);

  // F12 is key 301 alone: the key whose scan code is 111 on X11 is the Up
  // arrow (key 265), which never takes a screenshot.
  desktopInputKey(265, input_action::kPress);
  EXPECT_EQ(consumeScreenshotKeyPressEdge(), 0);
  EXPECT_EQ(isScreenshotKeyPressed(), 0);
  desktopInputKey(kKeyF12, input_action::kPress);
  desktopInputKey(kKeyF12, input_action::kRepeat);
  EXPECT_EQ(isScreenshotKeyPressed(), 1);
  EXPECT_EQ(consumeScreenshotKeyPressEdge(), 1);
  EXPECT_EQ(consumeScreenshotKeyPressEdge(), 0) << "an edge is taken once";
  desktopInputKey(kKeyF12, input_action::kRelease);
  EXPECT_EQ(isScreenshotKeyPressed(), 0);
}

// Key events as GLFW delivers them between two captures (through the
// window's key callback), and what the snapshots after them say of key R,
// one letter a snapshot: P pressed (and held), H held only, - neither. Each
// press has a frame of its own, however quickly the presses came: a tap too
// short for any frame to see it still reads as one frame of pressing, and
// five taps inside one frame press five frames in a row.
TEST_F(DesktopInput, EachKeyPressIsDeliveredInAFrameOfItsOwn) {
  constexpr int kR = 82;
  constexpr int kScanR = 27;
  const auto press = [] { key_callback(nullptr, kR, kScanR, input_action::kPress, 0); };
  const auto release = [] { key_callback(nullptr, kR, kScanR, input_action::kRelease, 0); };
  const auto repeat = [] { key_callback(nullptr, kR, kScanR, input_action::kRepeat, 0); };
  const struct {
    const char* events;
    std::vector<void (*)()> between;
    std::string frames;
  } rows[] = {
      {"nothing", {}, "-------"},
      {"tap", {+press, +release}, "P------"},
      {"press", {+press}, "PHHHHHH"},
      {"press and repeats", {+press, +repeat, +repeat}, "PHHHHHH"},
      {"a release alone", {+release}, "-------"},
      {"a repeat alone", {+repeat}, "-------"},
      {"press, release, press", {+press, +release, +press}, "PPHHHHH"},
      {"two taps", {+press, +release, +press, +release}, "PP-----"},
      {"five taps",
       {+press, +release, +press, +release, +press, +release, +press, +release, +press, +release},
       "PPPPP--"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.events);
    resetDesktopInputState();
    desktopInputFocus(1);
    (void)capture();
    for (auto* event : row.between) event();
    std::string seen;
    for (std::size_t frame = 0; frame < row.frames.size(); ++frame) seen += letter(capture(), kR);
    EXPECT_EQ(seen, row.frames);
    EXPECT_EQ(isKeyPressed(kR) == 1, row.frames.back() == 'H')
        << "the held state itself is what the window system said last";
  }
}

// Presses keep their order across frames: a press waits behind an earlier
// press of another key that had to wait, and a key held down with its press
// still waiting reads as not held until that press arrives. Keys held
// through it all stay held, and losing focus drops what waits.
TEST_F(DesktopInput, PressesKeepTheirOrderAndFocusLossDropsThem) {
  constexpr int kDown = 264, kEnter = 257, kW = 87;
  const auto tap = [](int key) {
    desktopInputKey(key, input_action::kPress);
    desktopInputKey(key, input_action::kRelease);
  };
  desktopInputKey(kW, input_action::kPress);
  EXPECT_EQ(letter(capture(), kW), 'P');
  tap(kDown);
  tap(kDown);
  desktopInputKey(kEnter, input_action::kPress);  // and held
  std::string down, enter, w;
  for (int frame = 0; frame < 4; ++frame) {
    const di::DesktopInputSnapshot s = capture();
    down += letter(s, kDown);
    enter += letter(s, kEnter);
    w += letter(s, kW);
  }
  EXPECT_EQ(down, "PP--");
  EXPECT_EQ(enter, "-PHH");
  EXPECT_EQ(w, "HHHH");

  for (int i = 0; i < 5; ++i) tap(kDown);
  EXPECT_EQ(letter(capture(), kDown), 'P');
  desktopInputFocus(0);
  desktopInputFocus(1);
  for (int frame = 0; frame < 5; ++frame) {
    const di::DesktopInputSnapshot s = capture();
    EXPECT_EQ(s.pressed_keys, (std::array<std::uint64_t, 6>{})) << frame;
    EXPECT_EQ(s.held_keys, (std::array<std::uint64_t, 6>{})) << frame;
  }
  tap(kDown);
  EXPECT_EQ(letter(capture(), kDown), 'P') << "presses are queued again after the focus returns";

  // A key the snapshot does not report is held but never queued.
  desktopInputKey(1000, input_action::kPress);
  EXPECT_EQ(isKeyPressed(1000), 1);
  EXPECT_EQ(capture().pressed_keys, (std::array<std::uint64_t, 6>{}));
}

// The queue holds 64 presses. A press that finds it full is dropped: its
// key still reads as held while it is down (so a press held over a frame
// is still seen), a tap is lost. Once presses have left, new ones queue.
TEST_F(DesktopInput, AFullPressQueueDropsTheNewestPress) {
  constexpr int kDown = 264, kEnter = 257, kUp = 265;
  const auto tap = [](int key) {
    desktopInputKey(key, input_action::kPress);
    desktopInputKey(key, input_action::kRelease);
  };
  for (std::uint32_t i = 0; i < kKeyPressQueueSlots + 6; ++i) tap(kDown);
  tap(kUp);                                       // lost
  desktopInputKey(kEnter, input_action::kPress);  // held
  std::string down;
  std::string enter;
  std::string up;
  for (std::uint32_t frame = 0; frame < kKeyPressQueueSlots + 2; ++frame) {
    const di::DesktopInputSnapshot s = capture();
    down += letter(s, kDown);
    enter += letter(s, kEnter);
    up += letter(s, kUp);
    if (frame == 0) {  // one press has left: the first tap takes its place, the second is dropped
      tap(kUp);
      tap(kUp);
    }
  }
  EXPECT_EQ(down, std::string(kKeyPressQueueSlots, 'P') + "--");
  EXPECT_EQ(enter, std::string(kKeyPressQueueSlots + 2, 'H'));
  EXPECT_EQ(up, std::string(kKeyPressQueueSlots - 1, '-') + "P--") << "with the last Down press, another key";
}

TEST_F(DesktopInput, TextArrivesThirtyTwoCodePointsAFrame) {
  for (std::uint32_t i = 0; i < 40; ++i) desktopInputCodepoint(0x41 + i);
  di::DesktopInputSnapshot s = capture();
  ASSERT_EQ(s.text_count, 32u);
  EXPECT_EQ(s.text[0], 0x41u);
  EXPECT_EQ(s.text[31], 0x41u + 31);
  s = capture();
  ASSERT_EQ(s.text_count, 8u);
  EXPECT_EQ(s.text[0], 0x41u + 32);
  EXPECT_EQ(capture().text_count, 0u);

  // Between two captures the ring keeps the newest 127.
  for (std::uint32_t i = 0; i < 200; ++i) desktopInputCodepoint(0x1000 + i);
  std::uint32_t first = consumeTextInputCodepoint();
  std::uint32_t count = 1;
  while (consumeTextInputCodepoint() != 0) ++count;
  EXPECT_EQ(count, 127u);
  EXPECT_EQ(first, 0x1000u + 200 - 127);
}

TEST_F(DesktopInput, PointerEdgesAndScroll) {
  desktopInputPrimaryButton(input_action::kPress, 10, 20);
  desktopInputPrimaryButton(input_action::kRelease, 11, 21);
  desktopInputScroll(0.5, -1.0, 11, 21);
  desktopInputScroll(0.25, -2.0, 12, 22);
  desktopInputPrimaryButton(input_action::kRepeat, 99, 99);
  testing::internal::CaptureStdout();
  di::DesktopInputSnapshot s = capture();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[input-diagnostic] event=pointer-edge phase=press-release x=12 y=22 surface=640x360\n");
  EXPECT_EQ(s.primary_pressed, 1u);
  EXPECT_EQ(s.primary_released, 1u);
  EXPECT_EQ(s.primary_held, 0u);
  EXPECT_EQ(s.scroll_x, 0.75f);
  EXPECT_EQ(s.scroll_y, -3.0f);
  EXPECT_EQ(s.pointer_x, 12);
  s = capture();
  EXPECT_EQ(s.primary_pressed, 0u);
  EXPECT_EQ(s.scroll_y, 0.0f) << "the sums start again";

  std::int32_t x = 0;
  std::int32_t y = 0;
  convertCursorToFramebuffer(100.7, 50.2, 800, 600, 1600, 1200, &x, &y);
  EXPECT_EQ(x, 201);
  EXPECT_EQ(y, 100);
  convertCursorToFramebuffer(-3.9, 7.9, 0, 0, 10, 10, &x, &y);
  EXPECT_EQ(x, -3) << "truncated toward zero, scale 1 without a window size";
  EXPECT_EQ(y, 7);
}

// A name over the 96 bytes a snapshot holds.
constexpr const char kLongName[] =
    "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn";
static_assert(sizeof kLongName == 98);

// Three joysticks: a gamepad in slot 0, a joystick without a mapping and
// without a name in slot 2, and a gamepad whose state fails in slot 5.
void test_joysticks(void*, int slot, JoystickReading* out) {
  *out = JoystickReading{};
  if (slot == 0) {
    *out = JoystickReading{true, true, "Pad", "03000000de280000ff11000001000000", true,
                           {0.5f, -0.5f, 0.0f, 1.0f, -1.0f, 1.0f}, 0x4801};
  } else if (slot == 2) {
    out->present = true;
    out->name = "";
    out->guid = nullptr;
  } else if (slot == 5) {
    out->present = true;
    out->gamepad = true;
    out->name = kLongName;
    out->guid = "g";
  }
}

TEST_F(DesktopInput, JoysticksAndTheRecordTheLogicReads) {
  desktopInputKey(87, input_action::kPress);
  desktopInputCodepoint(0x17C);  // ż
  const di::DesktopInputSnapshot s = capture(&test_joysticks, nullptr);
  ASSERT_EQ(s.controller_count, 3u);
  EXPECT_EQ(s.controllers[0].slot, 0u);
  EXPECT_EQ(s.controllers[0].has_state, 1u);
  EXPECT_EQ(s.controllers[0].buttons, 0x4801);
  EXPECT_EQ(s.controllers[0].axes[5], 1.0f);
  EXPECT_EQ(s.controllers[1].slot, 2u);
  EXPECT_EQ(s.controllers[1].is_gamepad, 0u);
  EXPECT_EQ(s.controllers[1].has_state, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.controllers[1].name.data()), s.controllers[1].name_length),
            "Controller 3");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.controllers[1].identifier.data()),
                        s.controllers[1].identifier_length),
            "joystick-2");
  EXPECT_EQ(s.controllers[1].axes, (std::array<float, 6>{}));
  EXPECT_EQ(s.controllers[2].is_gamepad, 1u);
  EXPECT_EQ(s.controllers[2].has_state, 0u) << "its state was not read";
  EXPECT_EQ(s.controllers[2].name_length, 12u) << "a name over 96 bytes is replaced";

  // The encoded record passes the host's check and the logic's decoder.
  const di::RecordBytes bytes = di::encode(s);
  EXPECT_TRUE(di::host_accepts(bytes));
  const auto decoded = di::decode(bytes);
  ASSERT_TRUE(decoded.has_value());

  // Unfocused: only the header, the focus flag and the framebuffer size,
  // whatever is connected.
  desktopInputFocus(0);
  const di::DesktopInputSnapshot unfocused = buildDesktopInputSnapshot(640, 0, &test_joysticks, nullptr);
  EXPECT_EQ(unfocused.focused, 0u);
  EXPECT_EQ(unfocused.controller_count, 0u);
  EXPECT_EQ(unfocused.framebuffer_width, 0u) << "kept only with both sides positive";
  EXPECT_EQ(unfocused.held_keys, (std::array<std::uint64_t, 6>{}));
}

TEST_F(DesktopInput, SixHundredFramesOfInputAllocateNothing) {
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int frame = 0; frame < 600; ++frame) {
    desktopInputKey(65 + frame % 26, input_action::kPress);
    desktopInputCodepoint(0x61 + static_cast<std::uint32_t>(frame % 26));
    desktopInputScroll(0.0, 1.0, frame, frame);
    const di::DesktopInputSnapshot s = capture(&test_joysticks, nullptr);
    const di::RecordBytes bytes = di::encode(s);
    ASSERT_TRUE(di::host_accepts(bytes));
    desktopInputKey(65 + frame % 26, input_action::kRelease);
  }
  EXPECT_EQ(qorv_testing::allocation_count(), before);
}

}  // namespace

}  // namespace desktop_input_test
