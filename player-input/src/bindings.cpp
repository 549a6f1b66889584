/*
 * Builds, checks and edits binding profiles. The defaults are made once from the action table and
 * shared by reference. An edit leaves the profile it is called on unchanged and returns a modified
 * copy, but only if that copy passes validate, so a caller that adopts successful results moves
 * from one valid profile to the next.
 */
#include "qorv_player_input/bindings.h"

#include <cmath>

#include "action_table.h"
#include "veva_varu/utf8.h"

namespace qorv_player_input {
namespace {

std::optional<KeyCode> default_key(std::int16_t code) {
  if (code < 0) return std::nullopt;
  return static_cast<KeyCode>(code);
}

InputBindingProfile make_defaults() {
  InputBindingProfile p;
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const detail::ActionRow& row = detail::kActionTable[i];
    p.keyboard[i] = {default_key(row.key1), default_key(row.key2)};
    p.controller[i] = row.control;
  }
  return p;
}

bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

// Codes in the gaps between these ranges are refused; a saved key part that falls in one is read
// as no key.
bool is_bindable_key(std::uint32_t c) {
  return c == 32 || c == 39 || (c >= 44 && c <= 57) || c == 59 || c == 61 || (c >= 65 && c <= 93) || c == 96 ||
         c == 161 || c == 162 || (c >= 256 && c <= 269) || (c >= 280 && c <= 284) || (c >= 290 && c <= 314) ||
         (c >= 320 && c <= 336) || (c >= 340 && c <= 348);
}

std::string debug_string(const InputBindingError& error) {
  switch (error.kind) {
    case InputBindingError::Kind::RequiredActionUnbound:
      return "RequiredActionUnbound(" + std::string(name(error.action)) + ")";
    case InputBindingError::Kind::InvalidDeadZone:
      return "InvalidDeadZone";
    case InputBindingError::Kind::InvalidSensitivity:
      return "InvalidSensitivity";
  }
  return "InvalidSensitivity";
}

const InputBindingProfile& InputBindingProfile::defaults() {
  // Built on the first call, and once only even if several threads arrive together.
  static const InputBindingProfile kDefaults = make_defaults();
  return kDefaults;
}

std::expected<InputBindingProfile, InputBindingError> InputBindingProfile::validate() const {
  using Kind = InputBindingError::Kind;
  if (!within(dead_zone, kMinDeadZone, kMaxDeadZone)) return std::unexpected(InputBindingError{Kind::InvalidDeadZone});
  if (!within(sensitivity, kMinSensitivity, kMaxSensitivity)) {
    return std::unexpected(InputBindingError{Kind::InvalidSensitivity});
  }
  // The required actions are the unbroken run of indices 19 to 24. Either device is enough, so
  // clearing the keys of UiUp passes while button 11 stays bound to it.
  for (std::size_t i = index(QorvAction::MenuBack); i <= index(QorvAction::UiActivate); ++i) {
    if (keyboard[i].empty() && !controller[i].is_bound()) {
      return std::unexpected(InputBindingError{Kind::RequiredActionUnbound, static_cast<QorvAction>(i)});
    }
  }
  return *this;
}

std::expected<InputBindingProfile, InputBindingError> InputBindingProfile::with_keyboard(
    QorvAction action, KeyboardBinding binding) const {
  InputBindingProfile copy = *this;
  copy.keyboard[index(action)] = binding;
  return copy.validate();
}

std::expected<InputBindingProfile, InputBindingError> InputBindingProfile::with_controller(
    QorvAction action, ControllerBinding binding) const {
  InputBindingProfile copy = *this;
  copy.controller[index(action)] = binding;
  return copy.validate();
}

// Without except, the first user of the key in any class is returned. With it, that action and the
// other classes are skipped: in the defaults, key 82 with GuidedOrdnance as except finds nothing,
// although LobbyReady uses it too.
std::optional<QorvAction> InputBindingProfile::keyboard_conflict(KeyCode key, std::optional<QorvAction> except) const {
  for (const QorvAction a : all_actions()) {
    if (except && (a == *except || conflict_class(a) != conflict_class(*except))) continue;
    if (keyboard[index(a)].uses(key)) return a;
  }
  return std::nullopt;
}

PlayerInputProfile PlayerInputProfile::defaults(InputProfileOrigin origin) {
  PlayerInputProfile p;
  p.bindings = InputBindingProfile::defaults();
  p.origin = origin;
  return p;
}

std::optional<std::string_view> PlayerInputProfile::selected_controller_guid() const {
  if (!selected_controller || selected_controller->empty() || selected_controller->size() > kMaxControllerIdBytes ||
      !veva_varu::utf8::is_valid(*selected_controller)) {
    return std::nullopt;
  }
  // The view points into this profile's own string, so it must not outlive the profile or a change
  // to the selection.
  return std::string_view(*selected_controller);
}

}  // namespace qorv_player_input
