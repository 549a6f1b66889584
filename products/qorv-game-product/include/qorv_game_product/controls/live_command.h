#pragma once
// The frame's command as the live controls compose it and the network side
// (endpoint or same-process authority) takes it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qorv_protocol/control_state.h"

namespace qorv_game_product {

// Where the pilot-control block keeps each flight control, each in -1..1
// (lift: +1 up, -1 down), in the order of the protocol's flight control.
inline constexpr std::size_t kAxisForward = 0;
inline constexpr std::size_t kAxisStrafe = 1;
inline constexpr std::size_t kAxisYaw = 2;
inline constexpr std::size_t kAxisLift = 3;
inline constexpr std::size_t kAxisBoost = 4;
// The cannon pitch request, -1 fully down to 1 fully up.
inline constexpr std::size_t kAxisCannonPitch = 5;

// The pilot-control block's button bits.
inline constexpr std::uint32_t kButtonPrimaryFire = 1u << 0;
inline constexpr std::uint32_t kButtonGuidedOrdnance = 1u << 1;
inline constexpr std::uint32_t kButtonCountermeasure = 1u << 2;
inline constexpr std::uint32_t kButtonDeployPowerNode = 1u << 3;
inline constexpr std::uint32_t kButtonCaptureHangar = 1u << 4;
// Set while the shield beam, not the plasma, is the primary weapon.
inline constexpr std::uint32_t kButtonShieldBeam = 1u << 5;
// Set while the guided rockets carry the EMP warhead.
inline constexpr std::uint32_t kButtonEmpWarhead = 1u << 6;

// The pilot-control block of a command: axes in -1..1 and button bits.
struct PilotControls {
  std::array<float, 6> axes{};
  std::uint32_t buttons = 0;
  friend bool operator==(const PilotControls&, const PilotControls&) = default;
};

// A deployable-operator order block.
struct OperatorOrder {
  std::array<std::uint8_t, 16> block{};
  friend bool operator==(const OperatorOrder&, const OperatorOrder&) = default;
};

// What the client's map control reports to the server about the offered map:
// a status code 0 to 6 (1 admitted but not confirmed, 6 failed or declined).
struct MapStatus {
  std::uint8_t code = 0;
  bool confirmed = false;
  friend bool operator==(const MapStatus&, const MapStatus&) = default;
};

// A map-admission report on the offered map: its kind (the wire order of
// verified, failed, declined) and reason (none, missing-preinstalled,
// hash-mismatch, unsupported, transfer-disabled, validation-failed) bytes.
struct MapAdmissionReport {
  std::uint8_t kind = 0;
  std::uint8_t reason = 0;
  friend bool operator==(const MapAdmissionReport&, const MapAdmissionReport&) = default;
};

inline constexpr std::uint8_t kNoSelection = 2;

struct LiveCommand {
  // The local player's command for the server: the pilot's controls with
  // the target, the tactical designation and the deployable request.
  qorv_protocol::ControlState control{};
  // The client may act in the match this frame.
  bool map_admitted = false;
  PilotControls pilot;
  bool operator_panel_open = false;
  std::uint32_t control_flags = 0;
  bool has_order = false;
  OperatorOrder order;
  std::uint8_t selection = kNoSelection;  // 0 or 1, 2 none
  std::optional<MapAdmissionReport> map_report;
  std::optional<MapStatus> map_status;  // attached for the endpoint's next send
  std::uint8_t preferred_side = 0;
  std::uint32_t acceptance = 0;
  // The lobby requests of the match interface for the endpoint: readiness
  // declared or withdrawn, and the team asked for (0 team A, 1 team B).
  std::optional<bool> lobby_ready;
  std::optional<std::uint8_t> preferred_team;
  // For the same-process authority: whether its lane admits new LAN peers;
  // none leaves it as it is (only verification scenarios set it).
  std::optional<bool> admission;
};

}  // namespace qorv_game_product
