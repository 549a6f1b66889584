#pragma once
// The pilot's controls of one input frame, as the input message carries them.
#include <cstdint>
#include <optional>

#include "qorv_simulation/deployable_control_action.h"
#include "qorv_simulation/ship_flight_control.h"
#include "qorv_simulation/ship_weapon_control.h"

namespace qorv_protocol {

// A request to mark a socket for the team, or to withdraw the mark. The
// revision orders requests (at least 1 on the wire); the socket is the
// topology index as it travels.
struct TacticalDesignationRequest {
  enum class Kind : std::uint8_t {
    None,          // no request
    RevisionOnly,  // a revision without a socket: withdraws the designation
    Socket,        // designates `socket`
  };
  Kind kind = Kind::None;
  std::uint32_t socket = 0;    // meaningful for Socket only
  std::uint32_t revision = 0;  // meaningful for RevisionOnly and Socket

  static constexpr TacticalDesignationRequest none() { return {}; }
  static constexpr TacticalDesignationRequest revision_only(std::uint32_t revision) {
    return {Kind::RevisionOnly, 0, revision};
  }
  static constexpr TacticalDesignationRequest at_socket(std::uint32_t socket, std::uint32_t revision) {
    return {Kind::Socket, socket, revision};
  }
  bool operator==(const TacticalDesignationRequest&) const = default;
};

// A deployable control action with the revision that orders the operator's
// requests (1..2,147,483,647 on the wire).
struct DeployableRequest {
  qorv_simulation::DeployableControlAction action;
  std::uint32_t revision = 1;
  bool operator==(const DeployableRequest&) const = default;
};

// The controls of one input frame. The default value is the neutral state:
// no designation, no deployable request, every flag, axis and number zero.
struct ControlState {
  qorv_simulation::ShipFlightControl flight;  // "forward", "strafe", "yaw", "thrust", "boost"
  // "firePrimary", "fireRocket", "fireCountermeasure", "wm", "rocketWarhead", "cp"
  qorv_simulation::ShipWeaponControl weapon;
  bool deploy_power_node = false;                   // "deployPowerNode"
  bool capture_hangar = false;                      // "captureHangar"
  std::optional<std::uint8_t> target_player;        // "targetPlayerId", player slot 0..23
  TacticalDesignationRequest tactical_designation;  // "tacticalDesignationSocketIndex", "...Revision"
  std::optional<DeployableRequest> deployable_request;  // "d"
  std::uint32_t fc_value = 0;  // "fc": a counter the authority's player control advances and compares
  bool operator==(const ControlState&) const = default;
};

}  // namespace qorv_protocol
