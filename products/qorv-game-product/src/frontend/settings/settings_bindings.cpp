// The keyboard and controller pages of the settings screen: the action sets
// they page through, capturing a key or a gamepad input for an action,
// moving a conflicting binding off its old action, clearing and restoring
// bindings, choosing the controller and shaping the sticks. Every change is
// made on a copy of the working binding profile that passes its check, and
// leaves the menu as a save event.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/frontend/settings_menu.h"
#include "qorv_game_product/match_ui/input_copy.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product {
namespace {

namespace pi = qorv_player_input;
using frontend::settings::controller_binding_label;
using frontend::settings::key_label;
using frontend::settings::keyboard_binding_label;
using pi::InputBindingProfile;
using qorv_host_api::HostController;
using KeySet = std::array<std::uint64_t, qorv_host_api::kInputKeyWords>;

// Actions per page of an action set.
constexpr std::size_t kActionsPerPage = 5;
// The highest key code a capture looks at.
constexpr std::uint32_t kLastKeyCode = 348;
constexpr std::uint32_t kEscape = 256;
// An axis beyond this magnitude is an input; one that was held when the
// capture began counts again only after falling back inside the release
// magnitude.
constexpr float kAxisPress = 0.72f;
constexpr float kAxisRelease = 0.35f;
// Stick shaping steps.
constexpr float kDeadZoneStep = 0.02f;
constexpr float kSensitivityStep = 0.05f;

// Rows of the controller page before its actions: the controller, the dead
// zone, the sensitivity and the action set.
constexpr std::size_t kControllerActionRow = 4;

// Position equals the button's bit number in the gamepad's button word, which a capture stores as
// the binding's index. Reordering the names would mislabel existing bindings.
constexpr std::array<std::string_view, pi::kControllerButtons> kButtonNames = {
    "SOUTH",       "EAST",      "WEST",       "NORTH",  "LEFTBUMPER", "RIGHTBUMPER", "BACK",    "START",
    "GUIDE",       "LEFTSTICK", "RIGHTSTICK", "DPADUP", "DPADRIGHT",  "DPADDOWN",    "DPADLEFT"};
// Indexed by the axis number that a capture casts to GamepadAxis, so the order matters in the same
// way.
constexpr std::array<std::string_view, pi::kControllerAxes> kAxisNames = {"LEFTX",  "LEFTY",       "RIGHTX",
                                                                          "RIGHTY", "LEFTTRIGGER", "RIGHTTRIGGER"};

// The order in which cycle_action_group steps through the groups.
constexpr std::array<pi::ActionGroup, pi::kActionGroupCount> kGroups = {
    pi::ActionGroup::Flight, pi::ActionGroup::Combat,    pi::ActionGroup::Tactical,
    pi::ActionGroup::Lobby,  pi::ActionGroup::Interface, pi::ActionGroup::Media};

std::string upper(std::string_view text) { return frontend::rendering::upper_case(text); }
std::string action_name(QorvAction action) { return upper(pi::label(action)); }

// The quotient picks the word and the remainder the bit: code 256 is bit 0 of word 4. Nothing
// checks the range, so codes must stay below 64 times the number of words; the loops in this code
// stop at kLastKeyCode.
bool has_key(const KeySet& set, std::uint32_t code) { return ((set[code / 64] >> (code % 64)) & 1u) != 0; }
void add_key(KeySet& set, std::uint32_t code) { set[code / 64] |= std::uint64_t{1} << (code % 64); }
void remove_key(KeySet& set, std::uint32_t code) { set[code / 64] &= ~(std::uint64_t{1} << (code % 64)); }

std::size_t group_size(pi::ActionGroup group) {
  return static_cast<std::size_t>(
      std::ranges::count_if(pi::all_actions(), [group](QorvAction a) { return pi::group(a) == group; }));
}

// Rounds up: seven actions give (7 + 4) / 5 = 2 pages. A group without actions has no page and is
// therefore skipped when cycling.
std::size_t group_pages(pi::ActionGroup group) { return (group_size(group) + kActionsPerPage - 1) / kActionsPerPage; }

// Zero counts as a step backwards, so callers should pass a real direction.
std::int8_t sign_of(std::int8_t direction) { return direction > 0 ? std::int8_t{1} : std::int8_t{-1}; }

// "{D}%" of a ratio: the whole percent, rounded.
std::string percent(float ratio) {
  // Repeated float steps can land just below a whole percent; rounding keeps the displayed number
  // from dropping by one.
  return std::to_string(veva_varu::numeric::f32_to_i32_saturating(std::round(ratio * 100.0f))) + "%";
}

// The keyboard binding `other` keeps once `key` moves to another action.
pi::KeyboardBinding without_key(const pi::KeyboardBinding& binding, pi::KeyCode key) {
  // Starts from an empty binding and copies what may stay. A remaining secondary key is not moved
  // up to primary, and one equal to the kept primary is dropped. If both slots used `key`, the
  // result is empty, and with_keyboard decides whether the action may have that.
  pi::KeyboardBinding kept;
  if (binding.primary != key) kept.primary = binding.primary;
  if (binding.secondary && *binding.secondary != key && (!kept.primary || *binding.secondary != *kept.primary)) {
    kept.secondary = binding.secondary;
  }
  return kept;
}

}  // namespace

// Skips the earlier pages of the current group, then takes up to five actions: page 1 of a group
// of seven skips five and returns two. The labels, the activation and the clearing of rows all
// index into this list, so they agree only while the group and page stay the same between them.
std::vector<QorvAction> PlayerSettingsMenu::visible_actions() const {
  std::vector<QorvAction> out;
  std::size_t skip = std::size_t{action_page} * kActionsPerPage;
  for (const QorvAction a : pi::all_actions()) {
    if (pi::group(a) != action_group) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    out.push_back(a);
    if (out.size() == kActionsPerPage) break;
  }
  return out;
}

// `page` counts from zero and is shown from one. A group that fits on one page gets no counter.
std::string PlayerSettingsMenu::action_set_label(std::uint8_t page, ActionGroup group) {
  const std::size_t pages = group_pages(group);
  std::string out(pi::label(group));
  if (pages <= 1) return out;
  return out + " " + std::to_string(std::size_t{page} + 1) + "/" + std::to_string(pages);
}

void PlayerSettingsMenu::cycle_action_group(std::int8_t direction) {
  // Every (group, page) pair in order: FLIGHT 1/2 .. MEDIA.
  std::array<std::pair<ActionGroup, std::uint8_t>, pi::kActionCount> sets{};
  std::size_t count = 0;
  std::size_t current = 0;
  for (const ActionGroup g : kGroups) {
    for (std::size_t p = 0; p < group_pages(g); ++p) {
      // If the current pair is not found, `current` stays 0 and the step starts from the first
      // pair.
      if (g == action_group && p == action_page) current = count;
      // Each page listed here holds at least one action and an action has one group, so the pairs
      // cannot outnumber kActionCount, the size of the array.
      sets[count++] = {g, static_cast<std::uint8_t>(p)};
    }
  }
  // Wraps at both ends. Adding `count` before taking one away keeps the unsigned value from
  // underflowing: from 0 of 8, a step back gives 7.
  const std::size_t next = sign_of(direction) > 0 ? (current + 1) % count : (current + count - 1) % count;
  action_group = sets[next].first;
  action_page = sets[next].second;
  // Puts the selection on the action set row of the open page. The new set may have fewer actions,
  // so an old row number could mean something else.
  selected = page == SettingsPage::Controller ? 3 : 0;
  notice = "ACTION SET // " + action_set_label(action_page, action_group);
}

// Prefers the chosen controller if it is connected, then the first one marked as a gamepad, then
// simply the first. The stored choice is left alone when its device is missing, so it takes effect
// again on return. The pointer refers into input.controllers and must not outlive it.
const HostController* PlayerSettingsMenu::active_controller(const SettingsInput& input) const {
  if (input.controllers.empty()) return nullptr;
  if (settings.selected_controller) {
    for (const HostController& c : input.controllers) {
      if (c.identifier.as_str() == *settings.selected_controller) return &c;
    }
  }
  for (const HostController& c : input.controllers) {
    if (c.is_gamepad) return &c;
  }
  return &input.controllers.front();
}

std::optional<SettingsEvent> PlayerSettingsMenu::cycle_controller(std::int8_t direction, const SettingsInput& input) {
  const std::span<const HostController> entries = input.controllers;
  if (entries.empty()) {
    notice = "NO CONTROLLER DETECTED // PAIR A STANDARD GAMEPAD";
    return std::nullopt;
  }
  // Without a stored choice, or when its device is gone, stepping starts from the first entry.
  // With a single device every step lands on that same device and stores its identifier.
  std::size_t i = 0;
  if (settings.selected_controller) {
    const auto found = std::ranges::find_if(
        entries, [this](const HostController& c) { return c.identifier.as_str() == *settings.selected_controller; });
    if (found != entries.end()) i = static_cast<std::size_t>(found - entries.begin());
  }
  i = sign_of(direction) > 0 ? (i + 1) % entries.size() : (i + entries.size() - 1) % entries.size();
  const HostController& chosen = entries[i];
  settings.selected_controller = std::string(chosen.identifier.as_str());
  notice = chosen.is_gamepad ? "ACTIVE // " + upper(chosen.name.as_str()) + " // STANDARD MAPPING"
                             : "CONNECTED BUT UNMAPPED // UPDATE GAMEPAD MAPPINGS";
  return apply_event();
}

// Works action by action, each step on top of the last accepted profile. A step that with_keyboard
// refuses leaves that action's keys as they are, and the others still go through. The caller
// raises the save event.
void PlayerSettingsMenu::reset_keyboard() {
  const InputBindingProfile& defaults = InputBindingProfile::defaults();
  for (const QorvAction a : pi::all_actions()) {
    if (auto next = settings.input.with_keyboard(a, defaults.keys(a))) settings.input = *next;
  }
  notice = "KEYBOARD CONTROLS RESTORED TO DEFAULTS";
}

// Unlike the keyboard reset, this replaces the bindings and both stick values in one piece, so the
// check accepts or refuses them together. Keyboard bindings stay untouched.
void PlayerSettingsMenu::reset_controller() {
  InputBindingProfile next = settings.input;
  next.controller = InputBindingProfile::defaults().controller;
  next.dead_zone = pi::kDefaultDeadZone;
  next.sensitivity = pi::kDefaultSensitivity;
  if (next.validate()) settings.input = next;
  notice = "CONTROLLER CONTROLS RESTORED TO DEFAULTS";
}

std::optional<SettingsEvent> PlayerSettingsMenu::clear_selected_binding() {
  const std::vector<QorvAction> actions = visible_actions();
  const std::size_t k = actions.size();
  std::optional<QorvAction> action;
  // Action rows start at 1 on this page and at kControllerActionRow on the controller page. Any
  // other row leaves `action` empty, and nothing is cleared.
  if (page == SettingsPage::Keyboard && selected >= 1 && selected <= k) action = actions[selected - 1];
  if (page == SettingsPage::Controller && selected >= kControllerActionRow && selected < kControllerActionRow + k) {
    action = actions[selected - kControllerActionRow];
  }
  if (!action) return std::nullopt;
  if (pi::is_required(*action)) {
    notice = action_name(*action) + " IS REQUIRED";
    return std::nullopt;
  }
  auto next = page == SettingsPage::Keyboard ? settings.input.with_keyboard(*action, pi::KeyboardBinding{})
                                             : settings.input.with_controller(*action, ControllerBinding::unbound());
  if (!next) return std::nullopt;
  settings.input = *next;
  notice = "CLEARED BINDING // " + action_name(*action);
  return apply_event();
}

// Ends a controller capture, as the two kinds must not listen at once, and records the keys
// already down. Without that record, the key that opened the capture could be taken as the answer
// in the next update.
void PlayerSettingsMenu::begin_keyboard_capture(QorvAction action, const SettingsInput& input) {
  controller_capture.reset();
  keyboard_capture = action;
  capture_held_keys = {};
  for (std::uint32_t code = 0; code <= kLastKeyCode; ++code) {
    if (pi::is_bindable_key(code) && input.key_held(code)) add_key(capture_held_keys, code);
  }
  notice = "LISTENING // " + action_name(action) + " // ESC CANCELS";
}

std::optional<SettingsEvent> PlayerSettingsMenu::update_keyboard_capture(const SettingsInput& input) {
  if (!keyboard_capture) return std::nullopt;
  const QorvAction action = *keyboard_capture;
  const auto cancel = [this] {
    keyboard_capture.reset();
    capture_held_keys = {};
    notice = "KEYBOARD REMAP CANCELLED";
    return std::nullopt;
  };

  // A controller never binds a key, but its back and cancel buttons leave
  // the capture: a player with only a gamepad has no Escape to press.
  if (const HostController* c = active_controller(input); c && c->gamepad) {
    // Bits that are set now and were clear in the previous frame: buttons 0110 after 0010 leave
    // 0100. A button still held from opening the capture thus does not cancel it.
    const std::uint16_t pressed_now = c->gamepad->buttons() & static_cast<std::uint16_t>(~previous_buttons);
    for (const QorvAction back : {QorvAction::UiCancel, QorvAction::MenuBack}) {
      const ControllerBinding& b = settings.input.control(back);
      // The index is tested before it is used as a shift. Bindings to an axis are not considered
      // here.
      if (b.kind == ControllerBinding::Kind::Button && b.index < pi::kControllerButtons &&
          ((pressed_now >> b.index) & 1u) != 0) {
        return cancel();
      }
    }
  }

  // Keys held since the capture began count again once released; the first
  // key that went down this frame is the captured one.
  std::optional<pi::KeyCode> key;
  for (std::uint32_t code = 0; code <= kLastKeyCode; ++code) {
    const bool bindable = pi::is_bindable_key(code);
    if (!bindable || !input.key_held(code)) {
      remove_key(capture_held_keys, code);
      continue;
    }
    // The loop goes on after a match because higher codes may still need their held mark removed.
    // When two keys go down in the same frame, the lower code wins.
    if (!key && !has_key(capture_held_keys, code) && !has_key(previous_keys, code)) {
      key = static_cast<pi::KeyCode>(code);
    }
  }
  if (!key) return std::nullopt;
  // Escape cancels, except while MenuBack is being rebound; there it can be captured like another
  // key.
  if (*key == kEscape && action != QorvAction::MenuBack) return cancel();

  // The key leaves the first other action of the class that uses it, unless
  // that would leave a required action unbound.
  InputBindingProfile profile = settings.input;
  std::optional<QorvAction> removed_from;
  if (const std::optional<QorvAction> other = profile.keyboard_conflict(*key, action)) {
    // Works on the copy, so settings.input stays as it was until the last step succeeds. If the
    // removal is refused, the copy is unchanged and the new binding is tried with the conflict in
    // place.
    if (auto next = profile.with_keyboard(*other, without_key(profile.keys(*other), *key))) {
      profile = *next;
      removed_from = other;
    }
  }
  const pi::KeyboardBinding former = profile.keys(action);
  pi::KeyboardBinding bound;
  bound.primary = *key;
  if (former.secondary && *former.secondary != *key) bound.secondary = former.secondary;
  auto next = profile.with_keyboard(action, bound);
  // A refused profile ends the capture with the stored bindings unchanged, including the key taken
  // from the other action in the copy.
  if (!next) return cancel();
  keyboard_capture.reset();
  capture_held_keys = {};
  settings.input = *next;
  notice = removed_from ? "BOUND " + key_label(*key) + " // REMOVED CONFLICT FROM " + action_name(*removed_from)
                        : "BOUND " + action_name(action) + " // " + key_label(*key);
  return apply_event();
}

void PlayerSettingsMenu::begin_controller_capture(QorvAction action, const SettingsInput& input) {
  const HostController* c = active_controller(input);
  if (c == nullptr) {
    notice = "NO CONTROLLER DETECTED // PAIR A STANDARD GAMEPAD";
    return;
  }
  if (!c->gamepad || !c->is_gamepad) {
    notice = "CONTROLLER HAS NO STANDARD GAMEPAD MAP";
    return;
  }
  // Placed after the controller checks, so a failed start leaves a running keyboard capture alone.
  keyboard_capture.reset();
  controller_capture = action;
  // Notes the buttons already down, usually the one that selected the row; the mask keeps just the
  // bits that stand for bindable buttons.
  capture_held_buttons = c->gamepad->buttons() & ((1u << pi::kControllerButtons) - 1u);
  capture_held_axes.clear();
  for (std::uint8_t axis = 0; axis < pi::kControllerAxes; ++axis) {
    const float v = c->gamepad->axis(static_cast<qorv_host_api::GamepadAxis>(axis));
    // The sign is stored with the axis, so a stick held to one side blocks that side alone and the
    // opposite direction counts at once.
    if (std::fabs(v) > kAxisPress) capture_held_axes.emplace_back(axis, v < 0.0f ? -1 : 1);
  }
  notice = "LISTENING // " + action_name(action) + " // PRESS A BUTTON OR MOVE AN AXIS";
}

std::optional<SettingsEvent> PlayerSettingsMenu::update_controller_capture(const SettingsInput& input) {
  if (!controller_capture) return std::nullopt;
  // Every way out that changes no binding goes through here, so no held input is carried over into
  // the next capture.
  const auto end = [this](const char* text) {
    controller_capture.reset();
    capture_held_buttons = 0;
    capture_held_axes.clear();
    notice = text;
    return std::nullopt;
  };
  if (input.key_held(kEscape)) return end("CONTROLLER REMAP CANCELLED");
  const HostController* c = active_controller(input);
  if (c == nullptr) return end("CONTROLLER DISCONNECTED");
  // A controller that is present but has no gamepad state this frame keeps the capture waiting
  // instead of ending it.
  if (!c->gamepad) return std::nullopt;
  const qorv_host_api::StandardGamepadState& pad = *c->gamepad;

  // Drops a button from the held set once it is released, so its next press counts. Buttons
  // pressed later are never added by this step.
  capture_held_buttons &= pad.buttons();
  for (std::uint8_t b = 0; b < pi::kControllerButtons; ++b) {
    // Buttons are looked at before axes, lowest index first, so a button wins over a stick moved
    // in the same frame.
    if (((pad.buttons() >> b) & 1u) != 0 && ((capture_held_buttons >> b) & 1u) == 0) {
      return commit_controller_binding(*controller_capture, ControllerBinding::button(b));
    }
  }
  const auto axis_value = [&pad](std::uint8_t axis) { return pad.axis(static_cast<qorv_host_api::GamepadAxis>(axis)); };
  std::erase_if(capture_held_axes, [&](const std::pair<std::uint8_t, std::int8_t>& held) {
    if (held.first >= pi::kControllerAxes) return true;
    const float v = axis_value(held.first);
    // A side held at -0.9 stays blocked at -0.5 and is freed above -0.35. The gap to kAxisPress
    // keeps a stick that trembles near the threshold from counting as a new movement.
    return std::isnan(v) || (held.second < 0 ? v > -kAxisRelease : v < kAxisRelease);
  });
  for (std::uint8_t axis = 0; axis < pi::kControllerAxes; ++axis) {
    const float v = axis_value(axis);
    // Written as a negated comparison so that a NaN reading is skipped too.
    if (!(std::fabs(v) >= kAxisPress)) continue;
    const std::int8_t sign = v < 0.0f ? -1 : 1;
    if (std::ranges::find(capture_held_axes, std::pair{axis, sign}) != capture_held_axes.end()) continue;
    const ControllerBinding input_bound =
        sign < 0 ? ControllerBinding::axis_negative(axis) : ControllerBinding::axis_positive(axis);
    return commit_controller_binding(*controller_capture, input_bound);
  }
  return std::nullopt;
}

std::optional<SettingsEvent> PlayerSettingsMenu::commit_controller_binding(QorvAction action,
                                                                           ControllerBinding binding) {
  // Only the first other action of the class that uses the same input loses
  // it, and only when no required action is left unbound by that.
  InputBindingProfile profile = settings.input;
  std::optional<QorvAction> removed_from;
  if (binding.is_bound()) {
    for (const QorvAction other : pi::all_actions()) {
      if (other == action || pi::conflict_class(other) != pi::conflict_class(action)) continue;
      if (profile.control(other) != binding) continue;
      // Unbinds on the copy. When the profile refuses, as for a required action, the other action
      // keeps the input and no conflict is reported.
      if (auto next = profile.with_controller(other, ControllerBinding::unbound())) {
        profile = *next;
        removed_from = other;
      }
      // Stands outside the inner test, so the search ends at the first match even if that action
      // could not be unbound.
      break;
    }
  }
  auto next = profile.with_controller(action, binding);
  // The capture ends whether or not the profile accepts the binding. A refusal changes no setting
  // and returns no event.
  controller_capture.reset();
  capture_held_buttons = 0;
  capture_held_axes.clear();
  if (!next) return std::nullopt;
  settings.input = *next;
  notice = removed_from ? "BOUND ACTION // REMOVED CONFLICT FROM " + action_name(*removed_from)
                        : "BOUND " + action_name(action) + " // " + controller_binding_label(binding);
  return apply_event();
}

// Builds the rows in the order that binding_details, binding_option_count and binding_activate
// also assume. With five actions, the keyboard page has the action set at row 0, actions at 1 to
// 5, the reset at 6 and the way back at 7. A new row has to be added in all four places.
std::vector<std::string> PlayerSettingsMenu::binding_labels(const SettingsInput& input) const {
  std::vector<std::string> rows;
  const std::string action_set = "ACTION SET // " + action_set_label(action_page, action_group);
  if (page == SettingsPage::Keyboard) {
    rows.push_back(action_set);
    for (const QorvAction a : visible_actions()) {
      rows.push_back(action_name(a) + " // " + keyboard_binding_label(settings.input.keys(a)));
    }
    rows.emplace_back("RESTORE KEYBOARD DEFAULTS // RESET");
    rows.emplace_back("BACK // ESC");
  } else if (page == SettingsPage::Controller) {
    const HostController* c = active_controller(input);
    rows.push_back("ACTIVE CONTROLLER // " + (c ? upper(c->name.as_str()) : std::string("NONE")));
    rows.push_back("STICK DEAD ZONE // " + percent(settings.input.dead_zone));
    rows.push_back("LOOK SENSITIVITY // " + percent(settings.input.sensitivity));
    rows.push_back(action_set);
    for (const QorvAction a : visible_actions()) {
      rows.push_back(action_name(a) + " // " + controller_binding_label(settings.input.control(a)));
    }
    rows.emplace_back("RESTORE CONTROLLER DEFAULTS // RESET");
    rows.emplace_back("BACK // ESC");
  }
  return rows;
}

std::vector<std::string> PlayerSettingsMenu::binding_details() const {
  std::vector<std::string> rows;
  const std::size_t k = visible_actions().size();
  const char* const action_set = "LEFT/RIGHT changes category or page";
  const char* const back_row = "Return to Settings";
  if (page == SettingsPage::Keyboard) {
    rows.emplace_back(action_set);
    // One identical line per visible action, which keeps the details level with the labels on a
    // short last page.
    rows.insert(rows.end(), k, "Select, then press a key; conflicts move to the new action");
    rows.emplace_back("Reset all keyboard bindings");
    rows.emplace_back(back_row);
  } else if (page == SettingsPage::Controller) {
    rows.emplace_back("LEFT/RIGHT cycles connected devices");
    rows.emplace_back("Filters small neutral-stick drift");
    rows.emplace_back("Scales mapped analogue input");
    rows.emplace_back(action_set);
    rows.insert(rows.end(), k, "Select, then press a button or move an axis");
    rows.emplace_back("Reset bindings, sensitivity and dead zone");
    rows.emplace_back(back_row);
  }
  return rows;
}

std::size_t PlayerSettingsMenu::binding_option_count() const {
  // Three fixed rows here: action set, reset and back. The controller page has four rows before
  // its actions and two after, so five actions give 8 and 11 options.
  if (page == SettingsPage::Keyboard) return visible_actions().size() + 3;
  if (page == SettingsPage::Controller) return visible_actions().size() + 6;
  return 0;
}

std::optional<SettingsEvent> PlayerSettingsMenu::binding_activate(const SettingsInput& input) {
  const std::vector<QorvAction> actions = visible_actions();
  const std::size_t k = actions.size();
  const std::size_t row = selected;
  if (page == SettingsPage::Keyboard) {
    if (row == 0) {
      cycle_action_group(+1);
    } else if (row <= k) {
      // Actions start at row 1, hence the minus one. The capture only begins here; later updates
      // read the key and return the save event.
      begin_keyboard_capture(actions[row - 1], input);
    } else if (row == k + 1) {
      reset_keyboard();
      return apply_event();
    } else if (row == k + 2) {
      return back();
    }
    return std::nullopt;
  }
  if (page != SettingsPage::Controller) return std::nullopt;
  // Activating the row steps forward, like moving right in binding_adjust.
  if (row == 0) return cycle_controller(+1, input);
  // The dead zone and sensitivity rows leave the page like its back row.
  if (row == 1 || row == 2) return back();
  if (row == 3) {
    cycle_action_group(+1);
  } else if (row < kControllerActionRow + k) {
    begin_controller_capture(actions[row - kControllerActionRow], input);
  } else if (row == k + 4) {
    reset_controller();
    return apply_event();
  } else if (row == k + 5) {
    return back();
  }
  return std::nullopt;
}

std::optional<SettingsEvent> PlayerSettingsMenu::binding_adjust(std::int8_t direction, const SettingsInput& input) {
  const float step = static_cast<float>(sign_of(direction));
  if (page == SettingsPage::Keyboard) {
    // Changing the action set alters only what is displayed, so there is nothing to save and no
    // event is returned.
    if (selected == 0) cycle_action_group(direction);
    return std::nullopt;
  }
  if (page != SettingsPage::Controller) return std::nullopt;
  switch (selected) {
    case 0:
      return cycle_controller(direction, input);
    case 1:
    case 2: {
      // Edits a copy and stores it only if it validates. At a bound the clamp gives the same value
      // again, and the event is still returned.
      InputBindingProfile next = settings.input;
      if (selected == 1) {
        next.dead_zone = std::clamp(next.dead_zone + kDeadZoneStep * step, pi::kMinDeadZone, pi::kMaxDeadZone);
      } else {
        next.sensitivity =
            std::clamp(next.sensitivity + kSensitivityStep * step, pi::kMinSensitivity, pi::kMaxSensitivity);
      }
      if (!next.validate()) return std::nullopt;
      settings.input = next;
      return apply_event();
    }
    case 3:
      cycle_action_group(direction);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

namespace frontend::settings {

// A name from punctuation_key_name goes first, then the named keys, function keys, letters and
// digits. A code that none of them covers still gets a distinct label, such as "KEY 320".
std::string key_label(std::uint16_t code) {
  if (const std::string_view name = match_ui::punctuation_key_name(code); !name.empty()) return std::string(name);
  switch (code) {
    case 32: return "SPACE";
    case 256: return "ESC";
    case 257:
    // Two codes share this label, as do the two for SHIFT, so the text alone does not tell which
    // of them is bound.
    case 335: return "ENTER";
    case 258: return "TAB";
    case 259: return "BACKSPACE";
    case 261: return "DELETE";
    case 262: return "RIGHT";
    case 263: return "LEFT";
    case 264: return "DOWN";
    case 265: return "UP";
    case 266: return "PAGE UP";
    case 267: return "PAGE DOWN";
    case 268: return "HOME";
    case 269: return "END";
    case 340:
    case 344: return "SHIFT";
    default: break;
  }
  // Code 290 gives F1 and 314 gives F25.
  if (code >= 290 && code <= 314) return "F" + std::to_string(code - 289);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
  return "KEY " + std::to_string(code);
}

std::string keyboard_binding_label(const KeyboardBinding& binding) {
  if (binding.primary && binding.secondary) return key_label(*binding.primary) + " / " + key_label(*binding.secondary);
  if (binding.primary) return key_label(*binding.primary);
  // A secondary key can stand alone, for instance after without_key has taken the primary away.
  if (binding.secondary) return key_label(*binding.secondary);
  return "UNBOUND";
}

std::string controller_binding_label(const ControllerBinding& binding) {
  using Kind = ControllerBinding::Kind;
  switch (binding.kind) {
    case Kind::Button:
      // The index is checked against the table, and one outside it falls through to "UNBOUND"
      // instead of reading past the end.
      if (binding.index < kButtonNames.size()) return std::string(kButtonNames[binding.index]);
      break;
    case Kind::AxisNegative:
    case Kind::AxisPositive:
      if (binding.index < kAxisNames.size()) {
        return std::string(kAxisNames[binding.index]) + (binding.kind == Kind::AxisNegative ? " -" : " +");
      }
      break;
    case Kind::Unbound:
      break;
  }
  return "UNBOUND";
}

}  // namespace frontend::settings

}  // namespace qorv_game_product
