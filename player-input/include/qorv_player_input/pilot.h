#pragma once
// Pilot routing: the pilot's share of the action states becomes the
// controls of the client's player control record, or a block while a menu
// (or another reason of the caller's) owns the input.
#include <cstdint>
#include <variant>

#include "qorv_player_input/runtime.h"
#include "qorv_protocol/control_state.h"

namespace qorv_player_input {

// The caller's "nothing blocks" reason.
inline constexpr std::uint8_t kNotBlocked = 255;
// The router's own reason: the pilot must let go of the controls first.
inline constexpr std::uint8_t kAwaitingRelease = 6;

// fire values of PilotControls.
inline constexpr std::uint8_t kFireIdle = 0;
inline constexpr std::uint8_t kFireHeld = 1;
inline constexpr std::uint8_t kFireTakenAway = 2;

struct PilotBlocked {
  std::uint8_t reason = kAwaitingRelease;
  friend bool operator==(const PilotBlocked&, const PilotBlocked&) = default;
};

struct PilotControls {
  bool place_relay = false;
  bool capture_hangar = false;
  std::int16_t cannon_pitch = 0;  // permille, -1000..1000
  std::uint8_t fire = kFireIdle;
  bool guided_ordnance = false;
  bool countermeasure = false;
  bool vertical_thrust = false;
  bool boost = false;
  std::int8_t forward = 0;  // -1, 0 or 1
  std::int8_t strafe = 0;
  std::int8_t yaw = 0;
  // One-frame triggers: the pressed edges of their actions.
  bool acquire_target = false;
  bool cycle_warhead = false;
  bool toggle_primary_weapon = false;
  bool designate_tower = false;
  bool deployable_request = false;
  friend bool operator==(const PilotControls&, const PilotControls&) = default;
};

using RoutedPilotInput = std::variant<PilotBlocked, PilotControls>;

struct PilotInputRouter {
  bool armed = false;              // pilot controls flow
  bool fire_release_sent = false;  // the one-frame fire release of this suppression went out
  bool lenient_resume = false;     // flight keys may stay held when the block ends

  // Routes one frame; `block_reason` is 255 when nothing blocks.
  RoutedPilotInput route(const InputRuntime& runtime, std::uint8_t block_reason);
};

// Bits of PilotControlResult::triggers.
inline constexpr std::uint8_t kTriggerAcquireTarget = 0x1;
inline constexpr std::uint8_t kTriggerDesignateTower = 0x2;
inline constexpr std::uint8_t kTriggerDeployableRequest = 0x4;

struct PilotControlResult {
  qorv_protocol::ControlState record;
  std::uint8_t block_reason = kNotBlocked;
  std::uint8_t triggers = 0;
  friend bool operator==(const PilotControlResult&, const PilotControlResult&) = default;
};

// The client's player control record; `record.fc_value` counts fire
// interruptions and, once advanced, never reads 0 again.
struct PilotControlOwner {
  qorv_protocol::ControlState record;

  PilotControlResult apply(const RoutedPilotInput& input);
};

// The fire-interruption count after `count`: one more, with 2,147,483,647 and
// 0xFFFFFFFF followed by 1.
std::uint32_t next_fire_interruption(std::uint32_t count);

}  // namespace qorv_player_input
