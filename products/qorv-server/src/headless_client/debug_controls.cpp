// The console's "net-input" control text turned into pilot controls.
#include <initializer_list>
#include <string_view>

#include "qorv_server/headless_client/trusted_client.h"

namespace qorv_server::headless_client {

namespace {

bool separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `token`, lower-cased (ASCII), is one of `names`.
bool names_one_of(std::string_view token, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (name.size() != token.size()) continue;
    bool same = true;
    // Only the token is lower-cased, so the names in apply must be written in lower case or they
    // will never match.
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(token[i]) == name[i];
    if (same) return true;
  }
  return false;
}

// An axis keeps the first direction it is given.
void steer(std::int8_t& axis, std::int8_t direction) {
  // With "left right" the strafe axis becomes -1 and the later token is ignored; opposite
  // directions do not cancel out.
  if (axis == 0) axis = direction;
}

// Each token is tried against all the lists, and one that matches none is silently ignored.
// Buttons are only ever switched on, so repeating a token changes nothing.
void apply(HeadlessPilotControls& controls, std::string_view token) {
  if (names_one_of(token, {"fire", "shoot"})) controls.primary_fire = true;
  if (names_one_of(token, {"thrust", "thr"})) controls.thrust = true;
  if (names_one_of(token, {"boost"})) controls.boost = true;
  if (names_one_of(token, {"node", "power"})) controls.node_placement = true;
  if (names_one_of(token, {"capture", "cap"})) controls.capture = true;
  if (names_one_of(token, {"yaw_left", "yl"})) steer(controls.yaw, -1);
  if (names_one_of(token, {"yaw_right", "yr"})) steer(controls.yaw, 1);
  if (names_one_of(token, {"left", "strafe_left", "sl"})) steer(controls.strafe, -1);
  if (names_one_of(token, {"right", "strafe_right", "sr"})) steer(controls.strafe, 1);
  if (names_one_of(token, {"forward", "fwd", "fw"})) steer(controls.longitudinal, 1);
  if (names_one_of(token, {"reverse", "back", "rev"})) steer(controls.longitudinal, -1);
}

}  // namespace

// Splits the text at whitespace and commas and applies the tokens in order, which matters only for
// the axes. "Fire, yl yr" sets primary_fire and leaves yaw at -1. Empty text returns the default
// controls.
HeadlessPilotControls debug_controls(std::string_view text) {
  HeadlessPilotControls controls;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && separator(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !separator(text[end])) ++end;
    // Trailing separators leave an empty range at the end of the text, which must not be applied
    // as a token.
    if (end > at) apply(controls, text.substr(at, end - at));
    at = end;
  }
  return controls;
}

}  // namespace qorv_server::headless_client
