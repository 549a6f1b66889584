/*
 * Builds an input profile from the caller's random engine, which is the only state that varies
 * between calls. Keys come from a list gathered once by testing each code below 384, and each
 * action then draws its keyboard and controller bindings in turn. Adding, removing or reordering a
 * draw changes everything generated after it.
 */
#pragma once
// Random binding profiles that the profile line carries unchanged: bindable
// keys with a secondary unlike the primary, whole-percent stick tuning, and
// required actions that keep a key and a controller binding.
#include <cstdint>
#include <random>
#include <vector>

#include "qorv_player_input/bindings.h"

namespace qorv_player_input::testing {

inline std::vector<KeyCode> bindable_keys() {
  std::vector<KeyCode> keys;
  for (std::uint32_t code = 0; code < 384; ++code) {
    if (is_bindable_key(code)) keys.push_back(static_cast<KeyCode>(code));
  }
  return keys;
}

inline InputBindingProfile generated_bindings(std::mt19937& rng) {
  static const std::vector<KeyCode> keys = bindable_keys();
  // Gives 0 to n - 1; n must be at least 1, since 0 would wrap to the largest value.
  const auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  InputBindingProfile p;
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const bool required = is_required(static_cast<QorvAction>(i));
    KeyboardBinding k;
    if (required || pick(4) != 0) k.primary = keys[pick(static_cast<std::uint32_t>(keys.size()))];
    if (pick(3) == 0) {
      const KeyCode second = keys[pick(static_cast<std::uint32_t>(keys.size()))];
      if (second != k.primary) k.secondary = second;
    }
    p.keyboard[i] = k;
    // A required action draws 0 to 2 and so never reaches the unbound case.
    switch (pick(required ? 3 : 4)) {
      case 0: p.controller[i] = ControllerBinding::button(static_cast<std::uint8_t>(pick(kControllerButtons))); break;
      case 1: p.controller[i] = ControllerBinding::axis_negative(static_cast<std::uint8_t>(pick(kControllerAxes))); break;
      case 2: p.controller[i] = ControllerBinding::axis_positive(static_cast<std::uint8_t>(pick(kControllerAxes))); break;
      default: p.controller[i] = ControllerBinding::unbound(); break;
    }
  }
  // Gives 0.05 to 0.60 here and 0.50 to 2.00 for the sensitivity.
  p.dead_zone = static_cast<float>(5 + pick(56)) / 100.0f;
  p.sensitivity = static_cast<float>(50 + pick(151)) / 100.0f;
  return p;
}

}  // namespace qorv_player_input::testing
