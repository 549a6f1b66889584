// The console's "net-input" control texts and the controls they make.
#include <gtest/gtest.h>

#include <string>

#include "qorv_server/headless_client/trusted_client.h"

namespace debug_controls_test {
namespace {

using qorv_server::headless_client::debug_controls;
using qorv_server::headless_client::HeadlessPilotControls;

struct Expected {
  bool fire = false;
  bool thrust = false;
  bool boost = false;
  bool node = false;
  bool capture = false;
  std::int8_t yaw = 0;
  std::int8_t strafe = 0;
  std::int8_t longitudinal = 0;
};

// Only the fields a control text can set; everything else stays neutral.
HeadlessPilotControls controls(const Expected& e) {
  HeadlessPilotControls out;
  out.primary_fire = e.fire;
  out.thrust = e.thrust;
  out.boost = e.boost;
  out.node_placement = e.node;
  out.capture = e.capture;
  out.yaw = e.yaw;
  out.strafe = e.strafe;
  out.longitudinal = e.longitudinal;
  return out;
}

TEST(DebugControls, EveryTokenSeparatorAndConflict) {
  const struct Case {
    std::string text;
    Expected expected;
  } cases[] = {
      {"Fire, YL,thr", {.fire = true, .thrust = true, .yaw = -1}},
      {"", {}},
      {" ,\t\r\n\f, ", {}},
      // Both directions of an axis: the first listed wins.
      {"yl yr", {.yaw = -1}},
      {"yr,yl", {.yaw = 1}},
      {"yaw_right yaw_left", {.yaw = 1}},
      {"sr sl left", {.strafe = 1}},
      {"back fwd", {.longitudinal = -1}},
      // Each name of each control.
      {"fire", {.fire = true}},
      {"shoot", {.fire = true}},
      {"thrust", {.thrust = true}},
      {"boost", {.boost = true}},
      {"node", {.node = true}},
      {"power", {.node = true}},
      {"capture", {.capture = true}},
      {"cap", {.capture = true}},
      {"yaw_left", {.yaw = -1}},
      {"left", {.strafe = -1}},
      {"strafe_left", {.strafe = -1}},
      {"sl", {.strafe = -1}},
      {"right", {.strafe = 1}},
      {"strafe_right", {.strafe = 1}},
      {"forward", {.longitudinal = 1}},
      {"fw", {.longitudinal = 1}},
      {"reverse", {.longitudinal = -1}},
      {"rev", {.longitudinal = -1}},
      // Every separator, upper case, repeats.
      {"SHOOT\tBOOST\nNode\fCAP\rFwd Sr,Yr", {.fire = true, .boost = true, .node = true, .capture = true, .yaw = 1,
                                             .strafe = 1, .longitudinal = 1}},
      {"fire fire,,fire", {.fire = true}},
      // Unknown tokens, near misses and glued names are ignored; a vertical
      // tab or a hyphen is no separator.
      {"jump fires thrusts yaw-left fire;thr yl\vyr", {}},
      {"warp fire  hover", {.fire = true}},
      {"yaw_leftt strafe_lef fwd2", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_controls(c.text), controls(c.expected)) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace debug_controls_test
