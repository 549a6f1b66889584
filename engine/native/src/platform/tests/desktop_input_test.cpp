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
// window's key callback), and what the next two snapshots say of key R: a
// tap too short for any frame to see it held still reads as one frame of
// holding, which is what the logic's press edges need.
TEST_F(DesktopInput, AKeyPressedBetweenTwoFramesReadsAsHeldForOneFrame) {
  constexpr int kR = 82;
  constexpr int kScanR = 27;
  const auto press = [] { key_callback(nullptr, kR, kScanR, input_action::kPress, 0); };
  const auto release = [] { key_callback(nullptr, kR, kScanR, input_action::kRelease, 0); };
  const auto repeat = [] { key_callback(nullptr, kR, kScanR, input_action::kRepeat, 0); };
  const struct {
    const char* events;
    std::vector<void (*)()> between;
    bool next;   // held in the next snapshot
    bool after;  // held in the one after it, with no events between
  } rows[] = {
      {"nothing", {}, false, false},
      {"tap", {+press, +release}, true, false},
      {"press, release, press", {+press, +release, +press}, true, true},
      {"two taps", {+press, +release, +press, +release}, true, false},
      {"press", {+press}, true, true},
      {"a release alone", {+release}, false, false},
      {"a repeat alone", {+repeat}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.events);
    resetDesktopInputState();
    desktopInputFocus(1);
    (void)capture();
    for (auto* event : row.between) event();
    EXPECT_EQ(held(capture(), kR), row.next);
    EXPECT_EQ(held(capture(), kR), row.after);
    EXPECT_EQ(isKeyPressed(kR) == 1, row.after) << "the held state itself is what the window system said last";
  }

  // A tap whose window lost focus before the frame is gone with the rest.
  resetDesktopInputState();
  desktopInputFocus(1);
  press();
  release();
  desktopInputFocus(0);
  desktopInputFocus(1);
  EXPECT_FALSE(held(capture(), kR));

  // A tap while the key is held elsewhere changes nothing for other keys.
  press();
  release();
  key_callback(nullptr, 87, 25, input_action::kPress, 0);  // W, held
  const di::DesktopInputSnapshot both = capture();
  EXPECT_TRUE(held(both, kR));
  EXPECT_TRUE(held(both, 87));
  const di::DesktopInputSnapshot next = capture();
  EXPECT_FALSE(held(next, kR));
  EXPECT_TRUE(held(next, 87));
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
