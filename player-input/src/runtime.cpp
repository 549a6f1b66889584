/*
 * Combines the keyboard and one chosen controller into a value and held, pressed and released
 * flags per action. An update copies the previous states first, reads both devices, filters the
 * fire action, picks the active device and finally derives the edges by comparing new with old, so
 * it should run once per frame. Losing focus clears the inputs but still reports releases. New
 * settings are applied by building a fresh runtime and carrying over just what keeps held input
 * from looking new.
 */
#include "qorv_player_input/runtime.h"

#include <algorithm>
#include <cmath>

#include "veva_varu/utf8.h"

namespace qorv_player_input {
namespace {

namespace host = qorv_host_api;

constexpr std::uint16_t bit(std::uint8_t button) { return static_cast<std::uint16_t>(1u << button); }
constexpr std::uint8_t kDpadUp = 11, kDpadRight = 12, kDpadDown = 13, kDpadLeft = 14;

// The chosen controller: the selected identifier when it is connected, else
// the first with a standard mapping, else the first.
const host::HostController* choose_controller(const host::HostInputSnapshot& snapshot,
                                              const std::optional<std::string>& selected) {
  const auto list = snapshot.controller_list();
  if (list.empty()) return nullptr;
  if (selected) {
    for (const host::HostController& c : list) {
      if (c.identifier.as_str() == *selected) return &c;
    }
  }
  for (const host::HostController& c : list) {
    if (c.is_gamepad) return &c;
  }
  return &list.front();
}

float axis_value(float v, const ControllerBinding& binding, float dead_zone, float sensitivity) {
  const float magnitude = std::fabs(v);
  // Written as a negated test so that NaN also gives 0.
  if (!(magnitude > dead_zone)) return 0.0f;
  // Stretches the travel past the dead zone back to the range 0 to 1. With dead zone 0.22,
  // sensitivity 1 and v at -0.61 this is 0.39 / 0.78 = 0.5; a negative binding then returns 0.5
  // and a positive one 0.
  float scaled = std::min(1.0f, std::max(0.0f, (magnitude - dead_zone) / (1.0f - dead_zone) * sensitivity));
  if (v < 0.0f) scaled = -scaled;
  if (binding.kind == ControllerBinding::Kind::AxisNegative) scaled = -scaled;
  return std::clamp(scaled, 0.0f, 1.0f);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the haystack is folded, so the needle must already be lower case.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < needle.size() && match; ++i) match = ascii_lower(haystack[at + i]) == needle[i];
    if (match) return true;
  }
  return false;
}

// `key_pressed`: bit i set when a key of action i was pressed this frame, so
// that a key pressed again while its action stayed held (presses quicker than
// the frames, delivered one a frame) presses the action again.
void set_edges(std::array<ActionState, kActionCount>& now, const std::array<ActionState, kActionCount>& before,
               std::uint64_t key_pressed) {
  for (std::size_t i = 0; i < kActionCount; ++i) {
    now[i].pressed = now[i].held && (!before[i].held || ((key_pressed >> i) & 1u) != 0);
    now[i].released = !now[i].held && before[i].held;
  }
}

}  // namespace

ControllerFamily classify_controller(std::string_view name) {
  if (!veva_varu::utf8::is_valid(name)) return ControllerFamily::Standard;
  struct Rule {
    std::string_view needle;
    ControllerFamily family;
  };
  static constexpr Rule kRules[] = {
      {"dualsense", ControllerFamily::PlayStation}, {"dualshock", ControllerFamily::PlayStation},
      {"playstation", ControllerFamily::PlayStation}, {"ps5", ControllerFamily::PlayStation},
      {"ps4", ControllerFamily::PlayStation},         {"xbox", ControllerFamily::Xbox},
      {"xinput", ControllerFamily::Xbox},             {"nintendo", ControllerFamily::Nintendo},
      {"switch", ControllerFamily::Nintendo},         {"joy-con", ControllerFamily::Nintendo},
  };
  // Rules are tried in order, so a name that contains two needles takes the family of the earlier
  // rule.
  for (const Rule& rule : kRules) {
    if (contains_folded(name, rule.needle)) return rule.family;
  }
  return ControllerFamily::Standard;
}

void InputRuntime::update(const host::HostInputSnapshot& snapshot) {
  const std::array<ActionState, kActionCount> before = actions;

  // Without focus the actions read as up, and the edges are still computed so that held ones
  // report a release. Clearing fire_latch means that a fire control held on return must be let go
  // before it fires.
  if (!snapshot.focused) {
    for (ActionState& a : actions) {
      a.value = 0.0f;
      a.held = false;
    }
    dpad_latch = false;
    dpad_latch_frames = 0;
    fire_latch = false;
    fire_armed = false;
    controller_mapping = kNoController;
    previous_keys = {};
    previous_buttons = 0;
    controller_engaged = false;
    set_edges(actions, before, 0);
    return;
  }

  const host::HostController* chosen = choose_controller(snapshot, selected_controller);
  std::uint8_t presence = 0;
  // 0 is no controller, 1 one without the standard mapping, 2 a mapped one without gamepad data
  // and 3 a readable one.
  if (chosen) presence = !chosen->is_gamepad ? 1 : (chosen->gamepad ? 3 : 2);
  const bool readable = presence == 3;

  const std::uint16_t buttons = readable ? chosen->gamepad->buttons() : 0;
  std::uint16_t mask = buttons;
  // After D-pad down, left is ignored until no direction has been seen for two frames in a row.
  // For the frames down, left, none, none the left is masked, and the latch opens on the fourth.
  if (mask & bit(kDpadDown)) {
    dpad_latch = true;
    dpad_latch_frames = 0;
  } else if (dpad_latch) {
    if (mask & (bit(kDpadUp) | bit(kDpadRight) | bit(kDpadLeft))) {
      dpad_latch_frames = 0;
    } else {
      if (dpad_latch_frames < 255) ++dpad_latch_frames;
      if (dpad_latch_frames >= 2) dpad_latch = false;
    }
  }
  if (dpad_latch) mask = static_cast<std::uint16_t>(mask & ~bit(kDpadLeft));

  const InputBindingProfile& p = binding_profile;
  // Uses the raw buttons, so one that is unbound or masked still marks the controller as in use.
  bool from_pad = buttons != 0;
  std::uint64_t key_pressed = 0;
  static_assert(kActionCount <= 64);
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const KeyboardBinding& keys = p.keyboard[i];
    const bool key_held = (keys.primary && snapshot.key_held(*keys.primary)) ||
                          (keys.secondary && snapshot.key_held(*keys.secondary));
    if ((keys.primary && snapshot.key_pressed(*keys.primary)) ||
        (keys.secondary && snapshot.key_pressed(*keys.secondary))) {
      key_pressed |= std::uint64_t{1} << i;
    }
    float value = key_held ? 1.0f : 0.0f;
    if (readable) {
      const ControllerBinding& control = p.controller[i];
      float from_controller = 0.0f;
      switch (control.kind) {
        case ControllerBinding::Kind::Button:
          if (control.index < kControllerButtons && (mask & bit(control.index))) from_controller = 1.0f;
          break;
        case ControllerBinding::Kind::AxisNegative:
        case ControllerBinding::Kind::AxisPositive:
          if (control.index < kControllerAxes) {
            const float v = chosen->gamepad->axis(static_cast<host::GamepadAxis>(control.index));
            from_controller = axis_value(v, control, p.dead_zone, p.sensitivity);
          }
          break;
        case ControllerBinding::Kind::Unbound:
          break;
      }
      from_pad = from_pad || from_controller > 0.0f;
      // The stronger device wins, so a held key gives 1 whatever the stick says.
      value = std::max(value, from_controller);
    }
    actions[i].value = value;
    actions[i].held = value >= kHeldThreshold;
  }

  // A fire control held while the controller changes must be released once
  // before it fires again.
  if (presence != previous_presence && (readable || previous_presence == 3)) fire_latch = false;
  previous_presence = presence;
  ActionState& fire = actions[index(QorvAction::PrimaryFire)];
  // fire_latch records that fire has been seen up since it was last disarmed. Until then a held
  // fire is erased here, before the edges are computed, so it cannot count as a press;
  // PilotInputRouter reads fire_armed to report the loss.
  if (fire_latch) {
    fire_armed = true;
  } else if (fire.held) {
    fire.value = 0.0f;
    fire.held = false;
    fire_armed = false;
  } else {
    fire_latch = true;
    fire_armed = true;
  }

  controller_family = ControllerFamily::Standard;
  if (chosen) {
    controller_family = classify_controller(chosen->name.as_str());
    controller_mapping = chosen->is_gamepad ? kControllerMapped : kControllerUnmapped;
  } else {
    controller_mapping = kNoController;
  }

  // The active device: the one whose input is new this frame, the
  // controller first when both are.
  bool key_down = (snapshot.pointer_flags & host::pointer_flag::kPressed) != 0;
  for (std::size_t w = 0; w < previous_keys.size(); ++w) {
    key_down = key_down || (snapshot.held_keys[w] & ~previous_keys[w]) != 0 || snapshot.pressed_keys[w] != 0;
  }
  // A stick merely held over does not count as new. If a key is pressed meanwhile, the keyboard
  // becomes active and stays so until another button goes down or the controller falls idle and
  // starts again.
  const bool pad_started = from_pad && (!controller_engaged || (buttons & ~previous_buttons) != 0);
  if (controller_mapping != kControllerMapped) {
    active_device = InputDevice::Keyboard;
  } else if (pad_started) {
    active_device = InputDevice::Controller;
  } else if (key_down) {
    active_device = InputDevice::Keyboard;
  }
  previous_keys = snapshot.held_keys;
  previous_buttons = buttons;
  controller_engaged = from_pad;

  // Must come after the fire filter, which can still change a held flag.
  set_edges(actions, before, key_pressed);
}

std::optional<ControllerFamily> InputRuntime::active_controller() const {
  if (active_device != InputDevice::Controller) return std::nullopt;
  return controller_family;
}

void InputRuntime::apply_settings(const InputBindingProfile& profile, std::optional<std::string_view> controller) {
  // Whatever is not copied below, such as fire_latch and the D-pad latch, returns to its initial
  // value.
  InputRuntime fresh;
  fresh.binding_profile = profile;
  // An empty or overlong identifier selects nothing, which leaves the choice to the fallbacks in
  // choose_controller.
  if (controller && !controller->empty() && controller->size() <= kMaxControllerIdBytes) {
    fresh.selected_controller = std::string(*controller);
  }
  // What was held stays held until the next update reads the devices again,
  // so the update compares against it and a key held through the change
  // neither presses nor releases.
  for (std::size_t i = 0; i < kActionCount; ++i) {
    fresh.actions[i].held = actions[i].held;
    fresh.actions[i].value = actions[i].held ? actions[i].value : 0.0f;
  }
  fresh.active_device = active_device;
  fresh.previous_keys = previous_keys;
  fresh.previous_buttons = previous_buttons;
  fresh.controller_engaged = controller_engaged;
  *this = std::move(fresh);
}

}  // namespace qorv_player_input
