/*
 * Writes the desktop input record to bytes and turns such bytes back into a HostInputSnapshot.
 * Encoding stores the fields as they stand and checks nothing, so the rules are enforced on the
 * way in: host_accepts looks at the header, focus flag and controller count, while decode checks
 * the values it uses. Decode builds a local snapshot and returns it only when every check has
 * passed, so a caller never sees a half-filled one.
 */
#include "qorv_entry_abi/desktop_input_snapshot.h"

#include <algorithm>
#include <cmath>

#include "qorv_entry_abi/boundary_bytes.h"

namespace qorv_entry_abi::desktop_input {

namespace {

namespace b = bytes;
using qorv_host_api::HostController;
using qorv_host_api::HostInputError;
using qorv_host_api::HostInputSnapshot;

constexpr std::uint32_t kMaxControllers = 16;
constexpr std::uint32_t kMaxSlot = 15;
constexpr std::uint32_t kMaxText = 32;

// Flags travel as 32-bit words, and a value other than 0 or 1 is refused rather than read as true.
bool flag(std::uint32_t value) { return value <= 1; }

// Clears the field first, so a shorter text leaves no bytes of an earlier, longer one behind.
template <std::size_t N>
void copy_text(std::array<std::uint8_t, N>& field, std::uint32_t& length, std::string_view text) {
  field.fill(0);
  std::copy_n(text.begin(), std::min(text.size(), N), field.begin());
  // The length is that of the whole text, not of the part copied. With N = 4, "abcdef" stores
  // "abcd" and length 6, and text_field refuses a length above its N instead of passing on a cut
  // name.
  length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xFFFFFFFFu));
}

// The first `length` bytes of a name field as inline text: 1 to N bytes of
// UTF-8, else nothing.
template <std::size_t N>
std::optional<veva_varu::InlineText<N>> text_field(const std::uint8_t* field, std::uint32_t length) {
  // The length is checked before the view is built, so the read cannot run past N bytes. An empty
  // name is refused too.
  if (length < 1 || length > N) return std::nullopt;
  auto text = veva_varu::InlineText<N>::from_str(std::string_view(reinterpret_cast<const char*>(field), length));
  if (!text) return std::nullopt;
  return *text;
}

// Unicode scalar values leave out the surrogates: 0xD7FF and 0xE000 pass, 0xD800 does not.
bool scalar_value(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

void ControllerEntry::set_name(std::string_view text) { copy_text(name, name_length, text); }
void ControllerEntry::set_identifier(std::string_view text) { copy_text(identifier, identifier_length, text); }

void encode(const DesktopInputSnapshot& r, std::span<std::uint8_t, kSize> out) {
  std::uint8_t* p = out.data();
  // Bytes that the writes below do not cover become 0 instead of keeping what the buffer held.
  std::fill(out.begin(), out.end(), 0);
  b::store_u32(p, 0, r.version);
  b::store_u32(p, 4, r.size);
  b::store_u32(p, kFocused, r.focused);
  b::store_u32(p, kControllerCount, r.controller_count);
  for (std::size_t i = 0; i < r.held_keys.size(); ++i) b::store_u64(p, kHeldKeys + 8 * i, r.held_keys[i]);
  // Every entry is written, including those past controller_count, so stale values in unused
  // entries reach the record as well.
  for (std::size_t i = 0; i < r.controllers.size(); ++i) {
    const ControllerEntry& c = r.controllers[i];
    std::uint8_t* e = p + kControllers + kControllerBytes * i;
    b::store_u32(e, controller::kSlot, c.slot);
    b::store_u32(e, controller::kIsGamepad, c.is_gamepad);
    b::store_u32(e, controller::kHasState, c.has_state);
    b::store_u32(e, controller::kNameLength, c.name_length);
    b::store_u32(e, controller::kIdentifierLength, c.identifier_length);
    std::copy(c.name.begin(), c.name.end(), e + controller::kName);
    std::copy(c.identifier.begin(), c.identifier.end(), e + controller::kIdentifier);
    for (std::size_t a = 0; a < c.axes.size(); ++a) b::store_f32(e, controller::kAxes + 4 * a, c.axes[a]);
    // Buttons and reserved are 16-bit values stored low byte first. Decode reads them back as one
    // 32-bit word, with buttons in the low half and reserved in the high half.
    e[controller::kButtons] = static_cast<std::uint8_t>(c.buttons);
    e[controller::kButtons + 1] = static_cast<std::uint8_t>(c.buttons >> 8);
    e[controller::kReserved] = static_cast<std::uint8_t>(c.reserved);
    e[controller::kReserved + 1] = static_cast<std::uint8_t>(c.reserved >> 8);
  }
  b::store_u32(p, kFramebufferWidth, r.framebuffer_width);
  b::store_u32(p, kFramebufferHeight, r.framebuffer_height);
  b::store_u32(p, kPointerPresent, r.pointer_present);
  b::store_i32(p, kPointerX, r.pointer_x);
  b::store_i32(p, kPointerY, r.pointer_y);
  b::store_u32(p, kPrimaryHeld, r.primary_held);
  b::store_u32(p, kPrimaryPressed, r.primary_pressed);
  b::store_u32(p, kPrimaryReleased, r.primary_released);
  b::store_f32(p, kScrollX, r.scroll_x);
  b::store_f32(p, kScrollY, r.scroll_y);
  b::store_u32(p, kTextCount, r.text_count);
  for (std::size_t i = 0; i < r.text.size(); ++i) b::store_u32(p, kText + 4 * i, r.text[i]);
  b::store_u32(p, kReserved, r.reserved);
  for (std::size_t i = 0; i < r.pressed_keys.size(); ++i) b::store_u64(p, kPressedKeys + 8 * i, r.pressed_keys[i]);
}

RecordBytes encode(const DesktopInputSnapshot& record) {
  RecordBytes out{};
  encode(record, out);
  return out;
}

// A cheap check of four words. A record that passes can still be refused by decode, for example
// for a repeated slot or a surrogate in the text.
bool host_accepts(std::span<const std::uint8_t, kSize> record) {
  const std::uint8_t* p = record.data();
  return b::load_u32(p, 0) == kVersion && b::load_u32(p, 4) == kSize && flag(b::load_u32(p, kFocused)) &&
         b::load_u32(p, kControllerCount) <= kMaxControllers;
}

std::expected<HostInputSnapshot, HostInputError> decode(std::span<const std::uint8_t, kSize> record) {
  const std::unexpected<HostInputError> invalid(HostInputError{HostInputError::Kind::InvalidSnapshot});
  const std::uint8_t* p = record.data();
  const std::uint32_t focused = b::load_u32(p, kFocused);
  const std::uint32_t present = b::load_u32(p, kPointerPresent);
  const std::uint32_t held = b::load_u32(p, kPrimaryHeld);
  const std::uint32_t pressed = b::load_u32(p, kPrimaryPressed);
  const std::uint32_t released = b::load_u32(p, kPrimaryReleased);
  const std::uint32_t width = b::load_u32(p, kFramebufferWidth);
  const std::uint32_t height = b::load_u32(p, kFramebufferHeight);
  const std::uint32_t count = b::load_u32(p, kControllerCount);
  // Width and height must be both zero or both non-zero: 0 by 0 passes, 1280 by 0 does not. The
  // limit on count also bounds the controller loop below.
  if (b::load_u32(p, 0) != kVersion || b::load_u32(p, 4) != kSize || !flag(focused) || !flag(present) ||
      !flag(held) || !flag(pressed) || !flag(released) || (width == 0) != (height == 0) || count > kMaxControllers) {
    return invalid;
  }

  HostInputSnapshot snapshot;
  snapshot.focused = focused == 1;
  snapshot.framebuffer_width = width;
  snapshot.framebuffer_height = height;
  // One loop fills both key arrays, so pressed_keys must be at least as long as held_keys.
  for (std::size_t i = 0; i < snapshot.held_keys.size(); ++i) {
    snapshot.held_keys[i] = b::load_u64(p, kHeldKeys + 8 * i);
    snapshot.pressed_keys[i] = b::load_u64(p, kPressedKeys + 8 * i);
  }

  // One bit per slot already used. Slot 3 sets 0x8, and a second entry with slot 3 finds that bit
  // and fails the record.
  std::uint32_t seen_slots = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = p + kControllers + kControllerBytes * i;
    const std::uint32_t slot = b::load_u32(e, controller::kSlot);
    const std::uint32_t is_gamepad = b::load_u32(e, controller::kIsGamepad);
    const std::uint32_t has_state = b::load_u32(e, controller::kHasState);
    // A word of 0x00010003 means buttons 0x0003 and reserved 1, which is refused.
    const std::uint32_t reserved = b::load_u32(e, controller::kButtons) >> 16;
    // The range test has to come first: shifting a 32-bit value by 32 or more is undefined, and
    // the slot comes straight from the record.
    if (slot > kMaxSlot || ((seen_slots >> slot) & 1u) != 0 || !flag(is_gamepad) || !flag(has_state) || reserved != 0) {
      return invalid;
    }
    seen_slots |= 1u << slot;
    HostController& c = snapshot.controllers[i];
    const auto name = text_field<qorv_host_api::kMaxControllerNameBytes>(e + controller::kName,
                                                                          b::load_u32(e, controller::kNameLength));
    const auto identifier = text_field<qorv_host_api::kMaxControllerIdentifierBytes>(
        e + controller::kIdentifier, b::load_u32(e, controller::kIdentifierLength));
    if (!name || !identifier) return invalid;
    c.slot = static_cast<std::uint8_t>(slot);
    c.is_gamepad = is_gamepad == 1;
    c.name = *name;
    c.identifier = *identifier;
    // Without state the axes are not read and the button bits are ignored, so leftovers there do
    // no harm. c.gamepad then keeps its initial value.
    if (has_state == 1) {
      // Only a gamepad may carry state; a plain controller that claims it fails the whole record.
      if (is_gamepad != 1) return invalid;
      std::array<float, 6> axes{};
      for (std::size_t a = 0; a < axes.size(); ++a) axes[a] = b::load_f32(e, controller::kAxes + 4 * a);
      const auto buttons = static_cast<std::uint16_t>(b::load_u32(e, controller::kButtons) & 0xFFFFu);
      const auto state = qorv_host_api::StandardGamepadState::try_new(axes, buttons);
      if (!state) return invalid;
      c.gamepad = *state;
    }
  }
  snapshot.controller_count = static_cast<std::uint8_t>(count);

  snapshot.scroll_x = b::load_f32(p, kScrollX);
  snapshot.scroll_y = b::load_f32(p, kScrollY);
  const std::uint32_t text_count = b::load_u32(p, kTextCount);
  // The text count is checked before the loop uses it as a bound. Code points past the count are
  // not examined.
  if (!std::isfinite(snapshot.scroll_x) || !std::isfinite(snapshot.scroll_y) || text_count > kMaxText) return invalid;
  for (std::uint32_t i = 0; i < text_count; ++i) {
    const std::uint32_t c = b::load_u32(p, kText + 4 * i);
    if (!scalar_value(c)) return invalid;
    snapshot.text[i] = static_cast<char32_t>(c);
  }
  snapshot.text_count = static_cast<std::uint8_t>(text_count);

  namespace flag_bits = qorv_host_api::pointer_flag;
  // The four words are known to be 0 or 1 here. The bits are independent: held, pressed or
  // released can be set while the pointer is not present.
  snapshot.pointer_flags = static_cast<std::uint8_t>((present ? flag_bits::kPresent : 0) |
                                                     (held ? flag_bits::kHeld : 0) |
                                                     (pressed ? flag_bits::kPressed : 0) |
                                                     (released ? flag_bits::kReleased : 0));
  // With no pointer present, the coordinates in the record are ignored and the snapshot keeps its
  // initial ones.
  if (present == 1) {
    snapshot.pointer_x = b::load_i32(p, kPointerX);
    snapshot.pointer_y = b::load_i32(p, kPointerY);
  }
  return snapshot;
}

}  // namespace qorv_entry_abi::desktop_input
