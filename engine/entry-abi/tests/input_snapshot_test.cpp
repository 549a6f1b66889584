// read_input over a scripted input group: the layout of the 3,616-byte record
// pinned at its byte offsets, every decoding rule as a row of a table, the
// pointer position and the host's statuses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/desktop_input_snapshot.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_testing/files.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace input_snapshot_test {
namespace {

namespace b = bytes;
namespace di = desktop_input;
using qorv_host_api::GamepadAxis;
using qorv_host_api::GamepadButton;
using qorv_host_api::HostGroup;
using qorv_host_api::HostInputError;
namespace pf = qorv_host_api::pointer_flag;

// The scripted host: answers `status` after copying `record` over the
// caller's, and notes whether the caller's record was zero past its header.
struct Script {
  // The exact bytes the host will answer with, header included, so a test can also return a record
  // with a wrong version or size.
  di::RecordBytes record{};
  std::uint32_t status = 0;
  int calls = 0;
  bool handed_zeroed_record = false;
};
// Shared by the tests and the callback, which is a plain function and ignores its context
// argument. The helper read resets it before every scripted call.
Script script;

std::uint32_t read_input(void*, void* record) {
  ++script.calls;
  const auto* p = static_cast<const std::uint8_t*>(record);
  // This has to run before the copy below, which overwrites the caller's record. Bytes 0 to 7 hold
  // version and size, and the remaining 3608 must be zero.
  script.handed_zeroed_record = b::load_u32(p, 0) == 1 && b::load_u32(p, 4) == 3616 &&
                                std::all_of(p + 8, p + 3616, [](std::uint8_t v) { return v == 0; });
  // The copy happens for every status, so a test that expects an error or no input also shows that
  // the record's contents did not matter.
  std::memcpy(record, script.record.data(), script.record.size());
  return script.status;
}

RawProductHost input_host() {
  int context = 0;
  const HostFunction functions[] = {scripted::fn(&read_input)};
  return scripted::host_with(HostGroup::Input, &context, functions);
}

// A valid record of a focused window with a gamepad and a plain joystick, two
// held keys of which one is pressed, a pressed pointer, scroll and four typed
// characters.
di::DesktopInputSnapshot full_record() {
  // Version and size are left at their defaults, which have to be valid for this record to decode.
  // Tests change single fields of the returned copy.
  di::DesktopInputSnapshot r;
  r.focused = 1;
  r.held_keys[0] = std::uint64_t{1} << 32;           // space
  // Six words of 64 bits hold the keys. Code 348 is 5 * 64 + 28, so it is bit 28 of word 5.
  r.held_keys[5] = std::uint64_t{1} << (348 - 320);  // the last key code
  // Key 348 is held but not pressed, so a decoder that mixed up the two sets would be noticed.
  r.pressed_keys[0] = std::uint64_t{1} << 32;
  r.controller_count = 2;
  di::ControllerEntry& pad = r.controllers[0];
  pad.slot = 3;
  pad.is_gamepad = 1;
  pad.has_state = 1;
  pad.set_name("Wireless Controller");
  pad.set_identifier("030000004c050000cc09000011810000");
  // Both ends of the allowed range are included, as well as a negative zero, so the limits
  // themselves have to be accepted.
  pad.axes = {-1.0f, 0.25f, 0.0f, 1.0f, 0.5f, -0.0f};
  // Bits 0 to 14 are all fifteen buttons. Bit 15 is outside the set, and a row below expects it to
  // be refused.
  pad.buttons = 0x7FFF;
  di::ControllerEntry& stick = r.controllers[1];
  // Slot 0 follows slot 3, so entries need not be sorted by slot. The gamepad and state flags keep
  // their defaults, which makes this a plain joystick.
  stick.slot = 0;
  stick.set_name("Controller 0");
  stick.set_identifier("joystick-0");
  r.framebuffer_width = 1920;
  r.framebuffer_height = 1080;
  r.pointer_present = 1;
  r.pointer_x = 640;
  // A negative position is valid, so the field has to be read as signed.
  r.pointer_y = -12;
  r.primary_held = 1;
  r.primary_pressed = 1;
  r.scroll_x = 0.5f;
  r.scroll_y = -1.25f;
  // The four characters would take one, two, three and four bytes in UTF-8. The last is the
  // highest code point there is.
  r.text_count = 4;
  r.text[0] = U'H';
  r.text[1] = 0xE9;
  r.text[2] = 0x20AC;
  r.text[3] = 0x10FFFF;
  return r;
}

// The result has three outcomes: an error, a success without input, and a success with a snapshot.
// Callers have to test the outer value before the inner one.
std::expected<std::optional<qorv_host_api::HostInputSnapshot>, HostInputError> read(
    const di::DesktopInputSnapshot& record, std::uint32_t status = 0) {
  // Resetting the whole script clears the call count and the zeroed-record flag left by an earlier
  // call.
  script = Script{};
  // Encoding does not stand in the way of broken records, so the rule rows can send bad values
  // through to the decoder.
  script.record = di::encode(record);
  script.status = status;
  RawProductHost host = input_host();
  return host.read_input();
}

TEST(InputSnapshot, RecordLayoutAtItsByteOffsets) {
  di::DesktopInputSnapshot r = full_record();
  // These fields are zero in the full record, where a wrong offset could go unnoticed. The record
  // is encoded but not decoded here, so the non-zero reserved values do no harm.
  r.primary_released = 1;
  r.reserved = 0xA5A5A5A5;
  r.controllers[1].reserved = 0xBEEF;
  const di::RecordBytes bytes = di::encode(r);
  const std::uint8_t* p = bytes.data();
  EXPECT_EQ(b::load_u32(p, 0), 1u);
  EXPECT_EQ(b::load_u32(p, 4), 3616u);
  EXPECT_EQ(b::load_u32(p, 8), 1u);
  EXPECT_EQ(b::load_u32(p, 12), 2u);
  EXPECT_EQ(b::load_u64(p, 16), std::uint64_t{1} << 32);
  // Word 5 of the held keys lies at 16 + 5 * 8 = 56.
  EXPECT_EQ(b::load_u64(p, 56), std::uint64_t{1} << 28);
  // First controller entry at 64, second at 272.
  EXPECT_EQ(b::load_u32(p, 64), 3u);
  // Inside an entry the slot, the two flags and the two text lengths take 20 bytes. The name then
  // starts at 84 with 96 bytes, the identifier at 180 with 64, and the six axes at 244.
  EXPECT_EQ(b::load_u32(p, 68), 1u);
  EXPECT_EQ(b::load_u32(p, 72), 1u);
  EXPECT_EQ(b::load_u32(p, 76), 19u);
  EXPECT_EQ(b::load_u32(p, 80), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 84), 19), "Wireless Controller");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 180), 6), "030000");
  EXPECT_EQ(b::load_f32(p, 244), -1.0f);
  EXPECT_EQ(b::load_f32(p, 256), 1.0f);
  // Buttons and the reserved field are 16 bits each and are read here as one word. The low half is
  // the buttons.
  EXPECT_EQ(b::load_u32(p, 268), 0x7FFFu) << "buttons, then a zero reserved half-word";
  // The reserved field is the high half of the word, so 0xBEEF shows up as 0xBEEF0000 above
  // buttons that are zero.
  EXPECT_EQ(b::load_u32(p, 272 + 204), 0xBEEF0000u) << "the second entry's reserved half-word";
  // Sixteen entries of 208 bytes follow offset 64, and 64 + 16 * 208 is 3392. All entries take up
  // space, whatever the count says.
  EXPECT_EQ(b::load_u32(p, 3392), 1920u);
  EXPECT_EQ(b::load_u32(p, 3396), 1080u);
  EXPECT_EQ(b::load_u32(p, 3400), 1u);
  EXPECT_EQ(b::load_i32(p, 3404), 640);
  EXPECT_EQ(b::load_i32(p, 3408), -12);
  EXPECT_EQ(b::load_u32(p, 3412), 1u);
  EXPECT_EQ(b::load_u32(p, 3416), 1u);
  EXPECT_EQ(b::load_u32(p, 3420), 1u);
  EXPECT_EQ(b::load_f32(p, 3424), 0.5f);
  EXPECT_EQ(b::load_f32(p, 3428), -1.25f);
  EXPECT_EQ(b::load_u32(p, 3432), 4u);
  EXPECT_EQ(b::load_u32(p, 3436), 0x48u);
  // The characters start at 3436 with four bytes each, so the fourth is at 3436 + 3 * 4 = 3448.
  EXPECT_EQ(b::load_u32(p, 3448), 0x10FFFFu);
  // Room for 32 characters ends at 3436 + 32 * 4 = 3564, where the reserved word sits. It also
  // brings the pressed keys that follow to an 8-byte boundary.
  EXPECT_EQ(b::load_u32(p, 3564), 0xA5A5A5A5u);
  EXPECT_EQ(b::load_u64(p, 3568), std::uint64_t{1} << 32) << "the pressed keys";
  // The last word of the pressed keys, at 3568 + 5 * 8. It ends at 3616, the size of the record.
  EXPECT_EQ(b::load_u64(p, 3608), 0u);
}

TEST(InputSnapshot, GoldenBytes) {
  const di::RecordBytes bytes = di::encode(full_record());
  // The stored file pins the bytes of full_record itself, so changing a value in that helper needs
  // a matching file.
  const std::string golden = qorv_testing::read_text(std::string(QORV_TEST_DATA_DIR) + "/input-snapshot.bin");
  // The sizes have to agree before the comparison, which walks the file's bytes for the length of
  // the encoded record.
  ASSERT_EQ(golden.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(golden.data())));
}

TEST(InputSnapshot, FullRecordDecodes) {
  const auto read_back = read(full_record());
  ASSERT_TRUE(read_back.has_value()) << debug_string(read_back.error());
  // The outer value says that the read succeeded, the inner one that there was input. The double
  // dereference below relies on both.
  ASSERT_TRUE(read_back->has_value());
  EXPECT_EQ(script.calls, 1);
  EXPECT_TRUE(script.handed_zeroed_record) << "the host gets a zeroed record with the header {1, 3616}";
  const qorv_host_api::HostInputSnapshot& s = **read_back;
  EXPECT_TRUE(s.focused);
  EXPECT_EQ(s.framebuffer_width, 1920u);
  EXPECT_EQ(s.framebuffer_height, 1080u);
  EXPECT_TRUE(s.key_held(32));
  EXPECT_TRUE(s.key_held(348));
  EXPECT_FALSE(s.key_held(33));
  EXPECT_EQ(s.held_key_count(), 2u);
  EXPECT_TRUE(s.key_pressed(32));
  EXPECT_FALSE(s.key_pressed(348));
  // Code 384 is 6 * 64, the first one past the six words, so the lookup has to answer false
  // instead of indexing a seventh word.
  EXPECT_FALSE(s.key_pressed(384)) << "past the set";
  ASSERT_EQ(s.controller_list().size(), 2u);
  const auto& pad = s.controller_list()[0];
  EXPECT_EQ(pad.slot, 3);
  EXPECT_TRUE(pad.is_gamepad);
  EXPECT_EQ(pad.name.as_str(), "Wireless Controller");
  EXPECT_EQ(pad.identifier.as_str(), "030000004c050000cc09000011810000");
  ASSERT_TRUE(pad.gamepad.has_value());
  EXPECT_EQ(pad.gamepad->axis(GamepadAxis::LeftX), -1.0f);
  // The trigger is the fifth axis, whose value 0.5 occurs nowhere else among the axes, so a
  // shifted order would fail here.
  EXPECT_EQ(pad.gamepad->axis(GamepadAxis::LeftTrigger), 0.5f);
  EXPECT_TRUE(pad.gamepad->pressed(GamepadButton::DpadLeft));
  const auto& stick = s.controller_list()[1];
  EXPECT_EQ(stick.slot, 0);
  EXPECT_FALSE(stick.is_gamepad);
  EXPECT_FALSE(stick.gamepad.has_value());
  EXPECT_EQ(stick.name.as_str(), "Controller 0");
  // The released flag is absent because the record leaves it at zero. Equality, not a bit test,
  // makes an extra flag fail.
  EXPECT_EQ(s.pointer_flags, pf::kPresent | pf::kHeld | pf::kPressed);
  EXPECT_EQ(s.pointer_x, 640);
  EXPECT_EQ(s.pointer_y, -12);
  EXPECT_EQ(s.scroll_x, 0.5f);
  EXPECT_EQ(s.scroll_y, -1.25f);
  ASSERT_EQ(s.text_characters().size(), 4u);
  EXPECT_EQ(s.text_characters()[2], U'\u20AC');
  EXPECT_EQ(s.text_characters()[3], char32_t{0x10FFFF});
}

TEST(InputSnapshot, PointerPositionOnlyWhenPresent) {
  di::DesktopInputSnapshot r = full_record();
  r.pointer_present = 0;
  // Non-zero positions are sent on purpose, so the zeros expected below have to come from the
  // decoder.
  r.pointer_x = 500;
  r.pointer_y = 300;
  const auto s = read(r);
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->pointer_x, 0);
  EXPECT_EQ((*s)->pointer_y, 0);
  EXPECT_EQ((*s)->pointer_flags, pf::kHeld | pf::kPressed) << "the button flags stay";
}

// The change is applied to a valid full record, so a refused row has its own edit as the cause.
struct Rule {
  std::string name;
  std::function<void(di::DesktopInputSnapshot&)> change;
  bool accepted;
};

// A function instead of a constant array, because rows capture the NaN and infinity values and
// further rows are added in a loop.
std::vector<Rule> rules() {
  using R = di::DesktopInputSnapshot;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Limits come in pairs: 96 and 97 bytes for names, 64 and 65 for identifiers, 32 and 33
  // characters. Fields that do not apply are shown to be skipped, such as a NaN axis on a gamepad
  // whose state flag is 0.
  std::vector<Rule> rows = {
      {"version 2", [](R& r) { r.version = 2; }, false},
      {"size 3615", [](R& r) { r.size = 3615; }, false},
      {"focus 2", [](R& r) { r.focused = 2; }, false},
      {"pointer present 2", [](R& r) { r.pointer_present = 2; }, false},
      {"primary held 2", [](R& r) { r.primary_held = 2; }, false},
      {"primary pressed 2", [](R& r) { r.primary_pressed = 2; }, false},
      {"primary released 2", [](R& r) { r.primary_released = 2; }, false},
      {"unfocused without framebuffer", [](R& r) { r.focused = 0; r.framebuffer_width = r.framebuffer_height = 0; }, true},
      {"framebuffer width only", [](R& r) { r.framebuffer_height = 0; }, false},
      {"framebuffer height only", [](R& r) { r.framebuffer_width = 0; }, false},
      {"no controllers", [](R& r) { r.controller_count = 0; }, true},
      {"16 controllers", [](R& r) {
         r.controller_count = 16;
         for (std::uint32_t i = 0; i < 16; ++i) {
           // The slot is set after the copy, since the copied one would be a duplicate, which is
           // refused. 15 - i uses each slot from 15 down to 0 once, the full range with no
           // repeats.
           r.controllers[i] = r.controllers[1];
           r.controllers[i].slot = 15 - i;
         }
       }, true},
      {"17 controllers", [](R& r) { r.controller_count = 17; }, false},
      {"slot 3 twice", [](R& r) { r.controllers[1].slot = 3; }, false},
      {"slot 15", [](R& r) { r.controllers[1].slot = 15; }, true},
      {"slot 16", [](R& r) { r.controllers[1].slot = 16; }, false},
      {"entries past the count are not read", [](R& r) {
         // Slot 3 is already taken and 500 exceeds the name limit, so either value would be
         // refused if the entry counted. The count is 2, which leaves index 2 outside.
         r.controllers[2].slot = 3;
         r.controllers[2].name_length = 500;
       }, true},
      {"is-gamepad 2", [](R& r) { r.controllers[1].is_gamepad = 2; }, false},
      {"has-state 2", [](R& r) { r.controllers[0].has_state = 2; }, false},
      {"has-state without gamepad", [](R& r) { r.controllers[0].is_gamepad = 0; }, false},
      {"gamepad without state", [nan](R& r) { r.controllers[0].has_state = 0; r.controllers[0].axes[0] = nan; }, true},
      {"reserved word", [](R& r) { r.controllers[1].reserved = 1; }, false},
      {"name of 0 bytes", [](R& r) { r.controllers[1].set_name(""); }, false},
      {"name of 96 bytes", [](R& r) { r.controllers[1].set_name(std::string(96, 'n')); }, true},
      {"name of 97 bytes", [](R& r) { r.controllers[1].set_name(std::string(97, 'n')); }, false},
      {"name not UTF-8", [](R& r) { r.controllers[1].set_name("Pad \xC3"); }, false},
      {"identifier of 0 bytes", [](R& r) { r.controllers[1].set_identifier(""); }, false},
      {"identifier of 64 bytes", [](R& r) { r.controllers[1].set_identifier(std::string(64, 'i')); }, true},
      {"identifier of 65 bytes", [](R& r) { r.controllers[1].set_identifier(std::string(65, 'i')); }, false},
      {"identifier not UTF-8", [](R& r) { r.controllers[1].set_identifier("\xED\xA0\x80"); }, false},
      {"button bit 15", [](R& r) { r.controllers[0].buttons = 0x8000; }, false},
      {"NaN scroll x", [nan](R& r) { r.scroll_x = nan; }, false},
      {"infinite scroll y", [inf](R& r) { r.scroll_y = -inf; }, false},
      {"32 characters", [](R& r) { r.text_count = 32; }, true},
      {"33 characters", [](R& r) { r.text_count = 33; }, false},
      {"U+D800", [](R& r) { r.text[1] = 0xD800; }, false},
      {"U+DFFF", [](R& r) { r.text[1] = 0xDFFF; }, false},
      {"U+110000", [](R& r) { r.text[3] = 0x110000; }, false},
      {"a surrogate past the count is not read", [](R& r) { r.text[4] = 0xD800; }, true},
      {"a reserved trailing word is not a rule", [](R& r) { r.reserved = 7; }, true},
      {"keys above 348 are kept as given", [](R& r) { r.held_keys[5] |= std::uint64_t{1} << 63; }, true},
  };
  for (std::size_t axis = 0; axis < 6; ++axis) {
    // As a float the literal becomes the next value above 1, so the smallest possible step over
    // the limit is refused. The index is captured by value because the lambda runs after the loop
    // has ended.
    rows.push_back({"axis " + std::to_string(axis) + " of 1.0000001",
                    [axis](R& r) { r.controllers[0].axes[axis] = 1.0000001f; }, false});
    // The lower limit is the same -1 for all six axes, triggers included.
    rows.push_back({"axis " + std::to_string(axis) + " of -1", [axis](R& r) { r.controllers[0].axes[axis] = -1.0f; },
                    true});
  }
  return rows;
}

TEST(InputSnapshot, EveryDecodingRule) {
  for (const Rule& rule : rules()) {
    SCOPED_TRACE(rule.name);
    // Starts from a new full record for each row, so that edits do not add up.
    di::DesktopInputSnapshot r = full_record();
    rule.change(r);
    const auto result = read(r);
    if (rule.accepted) {
      // An ASSERT leaves the whole test, so the first row with the wrong verdict hides the rows
      // after it. The trace above names that row.
      ASSERT_TRUE(result.has_value()) << debug_string(result.error());
      EXPECT_TRUE(result->has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      // Every broken rule gives the same error kind, without saying which field was at fault.
      EXPECT_EQ(result.error(), HostInputError{HostInputError::Kind::InvalidSnapshot});
    }
  }
}

TEST(InputSnapshot, HostStatusesAndAbsentGroup) {
  // The record is valid and complete, so the missing snapshot can come only from status 1.
  const auto nothing = read(full_record(), 1);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value()) << "status 1: no input";
  // 0 and 1 are the two statuses with a meaning of their own. These samples, up to the largest
  // 32-bit value, become HostRejected and keep their number.
  for (const std::uint32_t status : {2u, 3u, 0xFFFFFFFFu}) {
    const auto r = read(full_record(), status);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (HostInputError{HostInputError::Kind::HostRejected, status}));
  }
  // A status-1 answer is not decoded, so a broken record does not matter.
  di::DesktopInputSnapshot broken = full_record();
  // With status 0 this focus value would be an invalid snapshot, since it is neither 0 nor 1.
  broken.focused = 9;
  EXPECT_TRUE(read(broken, 1).has_value());

  // An array cannot have zero elements, so it gets one null and the span below passes none of it.
  const HostFunction none[1] = {};
  RawProductHost host = scripted::host_with(HostGroup::Input, nullptr, std::span(none, 0));
  script = Script{};
  const auto r = host.read_input();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  // The absent group gives the same result as status 1, and the zero count shows that the reader
  // got there without calling the host.
  EXPECT_EQ(script.calls, 0);
  EXPECT_EQ(error_text(HostInputError{HostInputError::Kind::HostRejected, 3}),
            "input host rejected the read with status 3");
  EXPECT_EQ(debug_string(HostInputError{HostInputError::Kind::InvalidSnapshot}), "InvalidSnapshot");
}

}  // namespace
}  // namespace input_snapshot_test
}  // namespace qorv_entry_abi
